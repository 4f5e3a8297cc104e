#pragma once
// ASCII-only text helpers shared by the port names, the profile's keys and
// the programs' command lines.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

// Equal but for the letter case of A-Z (other bytes compare as they are).
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// A whole decimal number from lo to hi, digits only (no sign, no spaces): into
// `out` and true, or false with `out` untouched.
template <typename T> bool ParseUnsigned(std::string_view text, T lo, T hi, T& out) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}

// A decimal number from lo to hi written with digits and at most one point
// ("0.25", ".5", "1"; no sign, spaces, exponent or hex): into `out` and true,
// or false with `out` untouched. (std::from_chars for double is not in every
// library this builds with.)
inline bool ParseDecimal(std::string_view text, double lo, double hi, double& out) {
    const std::string copy(text);
    if (copy.find_first_not_of("0123456789.") != std::string::npos ||
        copy.find_first_of("0123456789") == std::string::npos ||
        copy.find('.') != copy.rfind('.')) {
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}
