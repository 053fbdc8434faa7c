/*
 * Finds the machine's own IPv4 address by resolving its host name with getaddrinfo, asking only
 * for IPv4 stream entries, and returns the first entry inet_ntop can turn into text. Resolver
 * answers that mean the name has no usable address become a HostNotFound TransportError; other
 * resolver failures carry gai_strerror's text.
 */
#include "hostaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "lineerrors.h"

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

std::string localIpv4Address() {
    std::array<char, 256> name{};
    // Passing one byte less than the zeroed buffer keeps its last byte zero, so the name stays
    // terminated even when gethostname truncates it.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(name.data(), nullptr, &hints, &found);
    // The result list is owned at once, so freeaddrinfo runs on every throw and return below.
    const std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);
    if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAMILY) {
        throw TransportError(SocketErrorCode::HostNotFound);
    }
    if (status != 0) {
        throw std::runtime_error(gai_strerror(status));
    }
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        if (info->ai_family != AF_INET) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr) {
            return text.data();
        }
    }
    // Reached when no entry was IPv4 or none could be converted.
    throw TransportError(SocketErrorCode::HostNotFound);
}
