#pragma once
// A port served over the network: "rfc2217://HOST:PORT", where HOST is a host
// name, an IPv4 address or an IPv6 address in brackets. Such a name stands
// wherever a device path does; it is never taken for a path under /dev
// (PortKind.h: which names are network ports is decided there).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

inline constexpr std::string_view kRemoteScheme = "rfc2217://";

struct RemoteAddress {
    std::string host; // without brackets
    std::uint16_t port = 0;
    bool operator==(const RemoteAddress&) const = default;
};

// The address, or why the text is not one (a sentence for the operator).
std::variant<RemoteAddress, std::string> ParseRemoteAddress(std::string_view text);
