/*
 * Serves the control socket on one thread of its own. open() makes private parent folders, binds
 * under a temporary name, sets the mode, renames the socket into place and starts run(). close()
 * wakes that thread through a pipe, joins it, and unlinks the socket file only if its device and
 * inode still match. run() polls the wake pipe, the listen socket while slots are free, and each
 * caller: it reads one line, hands it to the handler and writes the reply back, all non-blocking.
 * A caller is dropped by setting its deadline to the earliest time, so the sweep at the top of the
 * next turn removes it.
 */
#include "controllistener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// One accepted connection. It reads while replying is false, until a full line arrives, then
// writes output from written onward. The deadline bounds each phase, and time_point::min marks a
// caller to drop on the next turn.
struct ControlListener::Caller {
    FileDescriptor fd;
    Clock::time_point deadline;
    std::string input;
    std::string output;
    std::size_t written = 0;
    bool replying = false;
};

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::system_category(), what);
}

// The zeroed address keeps at least one NUL after the path because the path must be shorter than
// sun_path; a path of exactly that size is refused.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("The path is too long for a socket: " + path);
    }
    path.copy(address.sun_path, path.size());
    return address;
}

// Makes the folder and any missing folder above it, each 0700 whatever the umask.
void makePrivateFolders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        // For "/run/user/1000/x" this tries "/", "/run" and so on in turn. Existing folders give
        // EEXIST and are left as they are, so only folders made here get the chmod that undoes the
        // umask.
        if (::mkdir(made.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                fail("mkdir");
            }
            continue;
        }
        if (::chmod(made.c_str(), 0700) != 0) {
            fail("chmod");
        }
    }
}

// Whether a server is listening at path; false for a socket file nobody listens at, or none.
bool someoneListens(const std::string& path) {
    const FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) {
        fail("socket");
    }
    const sockaddr_un address = addressOf(path);
    if (retryOnInterrupt([&] {
            return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) == 0) {
        return true;
    }
    // ECONNREFUSED means a socket file with no listener and ENOENT means no file at all; any other
    // error is thrown rather than taken as an answer.
    if (errno == ECONNREFUSED || errno == ENOENT) {
        return false;
    }
    fail("connect");
}

}  // namespace

ControlListener::ControlListener(Handler handler, Replies replies, Log log, Limits limits)
    : m_handler(std::move(handler)), m_replies(std::move(replies)), m_log(std::move(log)), m_limits(limits) {}

ControlListener::ControlListener(Handler handler, Replies replies, Log log)
    : ControlListener(std::move(handler), std::move(replies), std::move(log), Limits{}) {}

ControlListener::~ControlListener() {
    close();
}

ControlListener::Opened ControlListener::open(const std::string& path) {
    if (path.empty()) {
        throw std::runtime_error("No path was given for the control socket.");
    }
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        makePrivateFolders(parent);
    }
    struct stat before {};
    // lstat does not follow links, so a symlink at the path counts as something in the way.
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    if (existed && !S_ISSOCK(before.st_mode)) {
        throw std::runtime_error("Something other than a socket is in the way at " + path + ".");
    }
    if (existed && someoneListens(path)) {
        return Opened::InUse;
    }

    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) {
        fail("socket");
    }
    // Bound under a name of its own and made private there, the socket only then takes its final
    // name, in one step that also replaces a stale socket file.
    const std::string fresh = path + "." + std::to_string(::getpid());
    // For path "/run/x/control" and pid 4242 the socket is bound as "/run/x/control.4242". A
    // leftover file under that name is unlinked first so that bind can succeed.
    const sockaddr_un address = addressOf(fresh);
    ::unlink(fresh.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("bind");
    }
    if (::chmod(fresh.c_str(), 0600) != 0 || ::listen(listener.get(), 64) != 0 ||
        ::rename(fresh.c_str(), path.c_str()) != 0) {
        // errno is saved across the unlink so the thrown error reports the step that failed.
        const int error = errno;
        ::unlink(fresh.c_str());
        errno = error;
        fail("control socket");
    }
    struct stat made {};
    // The device and inode let close() tell its own file apart from one that another server later
    // renamed over the name.
    if (::stat(path.c_str(), &made) == 0) {
        m_device = made.st_dev;
        m_inode = made.st_ino;
    }

    int ends[2];
    // The pipe wakes the serving thread: close() writes one byte into it and poll returns.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        fail("pipe2");
    }
    m_wakeRead = FileDescriptor(ends[0]);
    m_wakeWrite = FileDescriptor(ends[1]);
    m_listen = std::move(listener);
    m_path = path;
    // The thread starts last, once every descriptor and the path it uses are in place.
    m_thread = std::thread([this] { run(); });
    return existed ? Opened::ReplacedStale : Opened::Fresh;
}

void ControlListener::close() {
    if (m_thread.joinable()) {
        // Any readable event on the wake pipe ends run(); the byte's value is never read.
        const char byte = 0;
        (void)retryOnInterrupt([&] { return ::write(m_wakeWrite.get(), &byte, 1); });
        m_thread.join();
    }
    // Without a listen socket, open() never finished, so there is no file of this listener's to
    // remove.
    if (!m_listen.valid()) {
        return;
    }
    // Another server may have taken the name since; its socket stays.
    struct stat now {};
    if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode) {
        ::unlink(m_path.c_str());
    }
    m_listen.reset();
    m_wakeRead.reset();
    m_wakeWrite.reset();
}

void ControlListener::noteRefusal(uid_t uid) {
    ++m_refused;
    const auto now = Clock::now();
    // The first refusal is always logged. With the 60-second interval, refusals at 0 s, 10 s, 20 s
    // and 70 s give a line at 0 s and one at 70 s that says "and 2 more".
    if (m_refusalLogged && now - m_lastRefusalLog < m_limits.refusalLogInterval) {
        ++m_refusalsUnlogged;
        return;
    }
    std::string text = ": The control socket refused a caller of uid " + std::to_string(uid);
    if (m_refusalsUnlogged > 0) {
        text += " (and " + std::to_string(m_refusalsUnlogged) + " more since the last such line)";
    }
    m_refusalLogged = true;
    m_lastRefusalLog = now;
    m_refusalsUnlogged = 0;
    m_log(text + ".");
}

bool ControlListener::acceptOne(std::vector<Caller>& callers) {
    FileDescriptor fd(retryOnInterrupt(
        [&] { return ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
    if (!fd.valid()) {
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        // A caller whose credentials cannot be read gets no reply and is not kept; true lets the
        // accept loop try the next one.
        return true;
    }
    // Root and the server's own effective user pass; any other uid gets the refusal reply and is
    // not added to callers.
    if (peer.uid != ::geteuid() && peer.uid != 0) {
        // A fresh socket's buffer always takes this short reply; it is not waited for.
        (void)::send(fd.get(), m_replies.refused.data(), m_replies.refused.size(),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
        noteRefusal(peer.uid);
        return true;
    }
    Caller& caller = callers.emplace_back();
    caller.fd = std::move(fd);
    // The deadline gives the new caller callerTime to send its whole request line.
    caller.deadline = Clock::now() + m_limits.callerTime;
    return true;
}

void ControlListener::run() {
    std::vector<Caller> callers;
    std::vector<pollfd> polled;
    try {
        for (;;) {
            const auto now = Clock::now();
            // Callers whose time is up go without a word.
            std::erase_if(callers, [&](const Caller& caller) { return caller.deadline <= now; });
            polled.clear();
            polled.push_back({m_wakeRead.get(), POLLIN, 0});
            // At maxCallers the listen socket is left out of poll, so further connections wait in
            // the kernel's listen queue (backlog 64).
            const bool room = callers.size() < m_limits.maxCallers;
            if (room) {
                polled.push_back({m_listen.get(), POLLIN, 0});
            }
            auto earliest = Clock::time_point::max();
            for (const Caller& caller : callers) {
                polled.push_back(
                    {caller.fd.get(), static_cast<short>(caller.replying ? POLLOUT : POLLIN), 0});
                earliest = std::min(earliest, caller.deadline);
            }
            int timeout = -1;
            if (!callers.empty()) {
                // A deadline 1500.2 ms away gives 1501 ms, so poll never wakes just before it. The
                // value is clamped to 0–60000. With no callers the timeout stays -1 and poll waits
                // for the pipe or a connection.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
            }
            if (retryOnInterrupt([&] { return ::poll(polled.data(), polled.size(), timeout); }) < 0) {
                fail("poll");
            }
            if (polled[0].revents != 0) {
                return;
            }
            // polled holds the wake pipe, then the listen socket only if there was room, then the
            // callers in order; first is where the callers begin.
            const std::size_t first = room ? 2 : 1;
            for (std::size_t i = 0; i < callers.size(); ++i) {
                const short events = polled[first + i].revents;
                if (events == 0) {
                    continue;
                }
                Caller& caller = callers[i];
                if (!caller.replying) {
                    char buffer[4096];
                    const ssize_t got = retryOnInterrupt(
                        [&] { return ::recv(caller.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT); });
                    // got 0 means the peer closed and any other error ends the caller. EAGAIN only
                    // waits for the next turn.
                    if (got <= 0) {
                        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                            caller.deadline = Clock::time_point::min();
                        }
                        continue;
                    }
                    caller.input.append(buffer, static_cast<std::size_t>(got));
                    const std::size_t end = caller.input.find('\n');
                    // The limit counts the line end. With 65536, 65535 bytes followed by '\n' are
                    // accepted. A longer line, or 65536 bytes without a newline, gets tooLarge.
                    // Bytes after the first newline are dropped.
                    if (end != std::string::npos && end < m_limits.maxRequest) {
                        caller.input.resize(end);
                        try {
                            caller.output = m_handler(caller.input);
                        } catch (...) {
                            // The handler answers every failure itself; whatever escapes it
                            // ends this caller only.
                            caller.deadline = Clock::time_point::min();
                            continue;
                        }
                    } else if (caller.input.size() >= m_limits.maxRequest) {
                        caller.output = m_replies.tooLarge;
                    } else {
                        continue;
                    }
                    caller.replying = true;
                    // The reply gets a fresh callerTime, counted from when it is ready.
                    caller.deadline = Clock::now() + m_limits.callerTime;
                    continue;
                }
                const ssize_t sent = retryOnInterrupt([&] {
                    return ::send(caller.fd.get(), caller.output.data() + caller.written,
                                  caller.output.size() - caller.written, MSG_NOSIGNAL | MSG_DONTWAIT);
                });
                // A full send buffer only waits for the next POLLOUT.
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    continue;
                }
                if (sent > 0) {
                    caller.written += static_cast<std::size_t>(sent);
                }
                // The caller ends after a send error, a send of zero bytes, or once the whole
                // reply is written.
                if (sent <= 0 || caller.written == caller.output.size()) {
                    caller.deadline = Clock::time_point::min();
                }
            }
            // Accepting after the caller loop appends new callers past the indexes that loop used,
            // so polled and callers stay aligned for this turn.
            if (room && polled[1].revents != 0) {
                while (callers.size() < m_limits.maxCallers && acceptOne(callers)) {
                }
            }
        }
    } catch (const std::exception& error) {
        // Nothing may end the process from here; the server goes on without its control socket.
        m_log(std::string(": The control socket failed and is closed: ") + error.what());
    } catch (...) {
        m_log(": The control socket failed and is closed.");
    }
}
