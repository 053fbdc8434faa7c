/*
 * Turns the limits in peersocket.h into setsockopt calls on one descriptor: keepalive's idle time,
 * probe interval and probe count, and the TCP user timeout.
 */
#include "peersocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace peersocket {

void setKeepAlive(int fd, std::chrono::seconds idle) {
    const int on = 1;
    // An idle time below one second becomes one, so zero still arms keepalive.
    const int idleSeconds = static_cast<int>(std::max<std::chrono::seconds::rep>(idle.count(), 1));
    // Probes come no further apart than the idle time; idle 30 s gives a 10 s interval, so six
    // silent probes end the connection about 90 s after the last traffic.
    const int interval = std::min(idleSeconds, static_cast<int>(KeepAliveMaxInterval.count()));
    const int probes = KeepAliveProbes;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void setUserTimeout(int fd, std::chrono::milliseconds unacknowledged) {
    // A negative wait becomes 0, which removes the timeout.
    const auto ms =
        static_cast<unsigned int>(std::max<std::chrono::milliseconds::rep>(unacknowledged.count(), 0));
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

}  // namespace peersocket
