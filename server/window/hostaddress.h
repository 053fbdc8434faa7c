#pragma once

#include <string>

// The first IPv4 address the machine's own host name resolves to, in dotted decimal.
// Throws a LineError (TransportError 11001 when the name does not resolve to an IPv4 address)
// or std::runtime_error with the resolver's reason.
std::string localIpv4Address();
