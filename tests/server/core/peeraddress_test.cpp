/*
 * Checks that peerAddressKey gives one text key per host. An IPv4-mapped IPv6 address keys as its
 * plain IPv4 form. Other IPv6 addresses, IPv4-compatible ones included, keep their IPv6 text, and
 * a non-IP family gives an empty key.
 */
#include "peeraddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

// Only the family and the address are set; the port and everything else stay zero, and for any
// other family the text is ignored.
sockaddr_storage addressOf(int family, const char* text) {
    sockaddr_storage address{};
    address.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET) {
        inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(address).sin_addr);
    } else if (family == AF_INET6) {
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
    }
    return address;
}

TEST(PeerAddressKey, OneHostIsOneKeyWhicheverWayItArrives) {
    struct Case {
        const char* name;
        int family;
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"IPv4", AF_INET, "192.0.2.7", "192.0.2.7"},
        {"IPv4-mapped IPv6 is its IPv4 address", AF_INET6, "::ffff:192.0.2.7", "192.0.2.7"},
        {"IPv6 whole", AF_INET6, "2001:db8::1:7", "2001:db8::1:7"},
        {"IPv6 loopback", AF_INET6, "::1", "::1"},
        {"IPv4-compatible is not mapped", AF_INET6, "::192.0.2.7", "::192.0.2.7"},
        {"another family", AF_UNIX, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peerAddressKey(addressOf(c.family, c.address)), c.key);
    }
}

}  // namespace
