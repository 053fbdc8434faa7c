#pragma once

#include <chrono>

// Limits the server puts on every accepted socket so that no peer can hold a connection, or a
// thread writing to it, for ever.
namespace peersocket {

// Keepalive's probes of a silent peer come at most this far apart...
inline constexpr std::chrono::seconds KeepAliveMaxInterval{10};
// ...and this many must go unanswered before the peer counts as gone, so a probe or two lost on
// the way never ends a healthy idle connection.
inline constexpr int KeepAliveProbes = 6;

// Turns on TCP keepalive: after `idle` without traffic the kernel probes the peer, and a peer
// that has vanished without closing is found by a receive failing with ETIMEDOUT. It judges by
// the probe count only while no user timeout is set (see setUserTimeout).
void setKeepAlive(int fd, std::chrono::seconds idle);

// Sets TCP_USER_TIMEOUT: the kernel aborts the connection (the next or a blocked send or receive
// fails with ETIMEDOUT) once output has waited this long unacknowledged, be it retransmitted to a
// vanished peer or held back by a peer whose window stays shut because it reads nothing. Zero
// removes it. While set it also overrides keepalive's probe count (an idle connection is aborted
// at the first unanswered probe once this much time passed without a word from the peer), so
// LineConnection sets it only while output is queued.
void setUserTimeout(int fd, std::chrono::milliseconds unacknowledged);

}  // namespace peersocket
