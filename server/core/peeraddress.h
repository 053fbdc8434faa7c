#pragma once

#include <sys/socket.h>

#include <string>

// The key by which connections from one host are counted: an IPv4 address in dotted form, also
// when it arrives as an IPv4-mapped IPv6 address, and any other IPv6 address whole (without a
// scope). Empty for an address of another family.
std::string peerAddressKey(const sockaddr_storage& address);

// The key of the peer of a connected socket; empty when the peer is not known.
std::string peerAddressKey(int socket);
