#pragma once
// The rates the console offers (SETUP's list) and the one it starts on.

#include <array>
#include <cstdint>

inline constexpr std::array<std::uint32_t, 13> kBaudRates{
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

// The rate when the dialog offers it, else the fallback.
constexpr std::uint32_t OfferedRateOr(std::uint32_t baud, std::uint32_t fallback) {
    for (const std::uint32_t offered : kBaudRates) {
        if (offered == baud) {
            return baud;
        }
    }
    return fallback;
}

// The rate without a profile, or with one whose rate is not offered.
inline constexpr std::uint32_t kDefaultBaud = 28800;
