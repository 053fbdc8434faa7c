#pragma once

#include <functional>
#include <optional>
#include <string>

// A loopback network of its own where every packet can be made to vanish, for tests of what the
// kernel does when segments are lost. It lives in a child process that enters a new user and
// network namespace, where the process may change its own lo: a blackhole queue on lo drops
// everything sent, as a broken path would, and taking it away heals the path.
class LossyLoopback {
public:
    // Runs scenario in a child process inside such a network and returns what it returned (by
    // convention "" for success, else what went wrong); nullopt when this system allows no such
    // namespace or has no `tc` to drop packets with.
    static std::optional<std::string> run(const std::function<std::string(LossyLoopback&)>& scenario);

    // Starts or stops dropping every packet on lo; false when the change failed.
    bool dropAll(bool drop);

private:
    LossyLoopback() = default;
};
