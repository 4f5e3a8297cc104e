/*
 * Splits a network port's address into host and port, checking the form of both without looking up
 * the host or connecting. ParseRemoteAddress cuts off the scheme, takes the host with or without
 * brackets, and checks the port last. It returns at the first failed check with the operator's
 * message, so an address comes back only when every check has passed.
 */
#include "serial/RemoteAddress.h"

#include "serial/PortKind.h"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>

namespace {

// Host names: letters, digits, '-' and '.', labels of 1 to 63 characters,
// at most 253 in all (the limits of the name system).
bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    std::size_t label = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            // The label test comes first, so a leading dot is refused before host[i - 1] could
            // reach in front of the text. It also refuses "a..b".
            if (label == 0 || host[i - 1] == '-') {
                return false;
            }
            label = 0;
            continue;
        }
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A hyphen counts only after another character of its label, so "-a" is refused.
        if (!letterOrDigit && !(c == '-' && label > 0)) {
            return false;
        }
        if (++label > 63) {
            return false;
        }
    }
    // No dot follows the last label, so its final hyphen is caught here. A single trailing dot, as
    // in "host.", is accepted.
    return host.back() != '-';
}

bool AllDigitsAndDots(std::string_view host) {
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

} // namespace

std::variant<RemoteAddress, std::string> ParseRemoteAddress(std::string_view text) {
    const std::string form = "write it as rfc2217://HOST:PORT";
    if (PortKindOf(text).scheme != kRemoteScheme) {
        return "not a network address - " + form;
    }
    std::string_view rest = text.substr(kRemoteScheme.size());
    if (rest.find('@') != std::string_view::npos) {
        return "a user name has no place in the address - " + form;
    }
    RemoteAddress address;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return "the IPv6 address lacks its closing bracket - " + form;
        }
        address.host = std::string(rest.substr(1, close - 1));
        in6_addr v6{};
        // Only the verdict is used; the host is kept as text, so "[::1]:2000" gives host "::1".
        if (inet_pton(AF_INET6, address.host.c_str(), &v6) != 1) {
            return "not a valid IPv6 address in the brackets";
        }
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':') {
            return "the port number is missing - " + form;
        }
        portText = rest.substr(1);
    } else {
        // Splitting at the last colon leaves "::1" as the host of an unbracketed "::1:2000"; the
        // colons still in it lead to the message about brackets.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return "the port number is missing - " + form;
        }
        address.host = std::string(rest.substr(0, colon));
        portText = rest.substr(colon + 1);
        if (address.host.empty()) {
            return "the host is missing - " + form;
        }
        if (address.host.find(':') != std::string::npos) {
            return "an IPv6 address goes in brackets - rfc2217://[ADDRESS]:PORT";
        }
        if (AllDigitsAndDots(address.host)) {
            in_addr v4{};
            if (inet_pton(AF_INET, address.host.c_str(), &v4) != 1) {
                return "not a valid IPv4 address";
            }
        } else if (!IsHostName(address.host)) {
            return "not a valid host name";
        }
    }
    unsigned port = 0;
    const char* first = portText.data();
    const char* last = portText.data() + portText.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    // Parsing stops at the first non-digit, so the end test refuses "2000x". Six characters are
    // too many even for "002000", while "65536" fails on range. After these tests the cast to 16
    // bits loses nothing.
    if (portText.empty() || portText.size() > 5 || ec != std::errc{} || end != last || port == 0 ||
        port > 65535) {
        return "the port must be a number from 1 to 65535 - " + form;
    }
    address.port = static_cast<std::uint16_t>(port);
    return address;
}
