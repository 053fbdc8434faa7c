/*
 * Turns a peer's address into the text key by which connections from one host are counted, taking
 * it from a connected socket with getpeername when given a descriptor.
 */
#include "peeraddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

std::string peerAddressKey(const sockaddr_storage& address) {
    // Zero-filled and sized for the longest IPv6 text, so an address of another family returns an
    // empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
        // A host that reaches an IPv6 socket over IPv4 is the same host as over an IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) {
            ::inet_ntop(AF_INET, ipv6.sin6_addr.s6_addr + 12, text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        }
    }
    return text;
}

std::string peerAddressKey(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A socket whose peer cannot be read gives an empty key.
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return peerAddressKey(address);
}
