#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "filedescriptor.h"

// Opens one client TCP connection: looks the host up ("LOCALHOST" in any case means 127.0.0.1,
// a dotted address is taken as it is, other names are looked up) and connects, on the calling
// thread. A limit bounds the whole attempt, and cancel() from another thread calls it off, so a
// window can run it on a helper thread and never wait for the network itself.
class Dialer {
public:
    Dialer();
    ~Dialer();

    Dialer(const Dialer&) = delete;
    Dialer& operator=(const Dialer&) = delete;

    // The connected socket, blocking as sockets usually are; nullptr when cancel() came first.
    // Throws TransportError: 11001 for a name that cannot be looked up, 10060 when the limit
    // passes first, and the connect's own error otherwise. Without a limit the system's own
    // connect time-out applies.
    std::shared_ptr<FileDescriptor> dial(const std::string& host, int port,
                                   std::optional<std::chrono::milliseconds> limit);

    // Makes a dial under way return nullptr at once, or as soon as its name lookup is done (a
    // lookup cannot be interrupted; a limited dial keeps it short). Safe from any thread.
    void cancel();

private:
    bool cancelled() const;

    FileDescriptor m_wake;  // an eventfd that becomes readable on cancel()
};
