#pragma once
// ASCII-only text helpers shared by the port names and the profile's keys.

#include <algorithm>
#include <string_view>

// Equal but for the letter case of A-Z (other bytes compare as they are).
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}
