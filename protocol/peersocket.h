#pragma once

#include <chrono>

// Limits the server puts on every accepted socket so that no peer can hold a connection, or a
// thread writing to it, for ever.
namespace peersocket {

// Makes the kernel abort the connection (the next or a blocked send or receive fails with
// ETIMEDOUT) once data sent to the peer has stayed unacknowledged for `unacknowledged`; this
// holds while the peer's window is closed because it reads nothing, and whether or not a write
// is waiting at that moment.
void setWriteDeadline(int fd, std::chrono::milliseconds unacknowledged);

// Turns on TCP keepalive: after `idle` without traffic the kernel probes the peer, and a peer
// that has vanished without closing is found by a failing receive.
void setKeepAlive(int fd, std::chrono::seconds idle);

}  // namespace peersocket
