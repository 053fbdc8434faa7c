/*
 * Runs a test scenario in a forked child that becomes root of new user and network namespaces.
 * There it may add and remove a blackhole queue on its own lo through the tc tool. The child
 * writes the scenario's returned string to a pipe and exits. The parent reads until end of stream,
 * then uses the exit status to return that string, nullopt when the setup was not possible, or a
 * failure message.
 */
#include "lossyloopback.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The parent reads this exit status as "the namespaces or tc are unavailable". It differs from the
// 0 and 1 the child otherwise exits with.
constexpr int Unavailable = 77;

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.close();
    // The stream's state after close reflects both the write and the flush, so a write the proc
    // file refuses shows up as false.
    return static_cast<bool>(file);
}

// Becomes root of a new user namespace with a network namespace of its own, whose lo is up.
bool enterOwnNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    // An unprivileged process must write "deny" to setgroups before it may write gid_map. Each map
    // ties id 0 inside the namespace to the caller's own uid or gid, a range of one.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads lo's current flags first so that setting IFF_UP keeps the others. Each later step runs
    // only if the one before it succeeded.
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return up;
}

bool tc(const std::string& arguments) {
    // Appends the sbin directories to PATH so tc is found there even when the caller's PATH lacks
    // them. Output is discarded, and only a zero status from system counts as success.
    const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" tc " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace

std::optional<std::string> LossyLoopback::run(const std::function<std::string(LossyLoopback&)>& scenario) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return std::string("no pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // A scenario that hangs ends here, and the parent sees a process killed by a signal.
        ::alarm(30);
        LossyLoopback network;
        // The drop must work once before the scenario may count on it.
        if (!enterOwnNetwork() || !network.dropAll(true) || !network.dropAll(false)) {
            ::_exit(Unavailable);
        }
        std::string outcome;
        try {
            outcome = scenario(network);
        } catch (const std::exception& error) {
            outcome = std::string("exception: ") + error.what();
        }
        // A write shorter than the outcome exits with 1, which the parent reports as a process
        // that could not report.
        const bool written =
            ::write(pipeFds[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string outcome;
    char chunk[512];
    // Reads until end of stream and retries on EINTR. End of stream comes once the child exits and
    // its write end closes, which works only because the parent closed its own copy above. If fork
    // failed, child is negative and nothing is read.
    for (ssize_t got = 0; child > 0 && (got = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        outcome.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // A child ended by a signal, including the 30-second alarm, fails WIFEXITED and is reported as
    // a failed process. A failed fork is reported the same way.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return std::string("the scenario's process failed");
    }
    if (WEXITSTATUS(status) == Unavailable) {
        return std::nullopt;
    }
    if (WEXITSTATUS(status) != 0) {
        return std::string("the scenario's process could not report");
    }
    return outcome;
}

bool LossyLoopback::dropAll(bool drop) {
    return drop ? tc("qdisc add dev lo root blackhole") : tc("qdisc del dev lo root");
}
