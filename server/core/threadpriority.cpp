#include "threadpriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <utility>

namespace threadpriority {

namespace {

// The kernel's argument of sched_setattr, which the C library does not declare.
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    // For the normal policy: the length of turn the thread asks for.
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

int ownNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
}

// Starts threads on request from a thread of its own, so they take that thread's priority
// rather than the caller's.
class Starter {
public:
    Starter() : m_normalNice(ownNice()), m_thread([this] { run(); }) {}
    ~Starter() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    int normalNice() const { return m_normalNice; }

    std::thread start(std::function<void()> work) {
        std::future<std::thread> started;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(Request{std::move(work), {}});
            started = m_requests.back().started.get_future();
        }
        m_wake.notify_one();
        return started.get();
    }

private:
    struct Request {
        std::function<void()> work;
        std::promise<std::thread> started;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_requests.empty(); });
            if (m_requests.empty()) {
                return;
            }
            Request request = std::move(m_requests.front());
            m_requests.pop_front();
            lock.unlock();
            try {
                request.started.set_value(std::thread(std::move(request.work)));
            } catch (...) {
                request.started.set_exception(std::current_exception());
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    bool m_stopping = false;
    const int m_normalNice;
    std::thread m_thread;  // last: it starts once the rest is ready
};

Starter& starter() {
    static Starter instance;
    return instance;
}

}  // namespace

void prepare() {
    starter();
}

std::thread start(std::function<void()> work) {
    return starter().start(std::move(work));
}

void lowerCallingThread(int steps) {
    // On Linux a thread id names one thread to setpriority, so only the caller is lowered. The
    // level is counted from the starter's, so lowering twice lowers once.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), starter().normalNice() + steps);
}

void preferShortTurns() {
    SchedulingAttributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.nice = ownNice();  // unchanged
    attributes.runtime = ShortTurnNs;
    ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace threadpriority
