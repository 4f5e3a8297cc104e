#pragma once
// The console's rates. One rule for the profile's BAUD, --baud and SETUP:
// any whole number of baud from kMinBaudRate to kMaxBaudRate (link/Rates.h)
// is a rate, used as it is; SETUP's list offers the 13 rates below and, when
// the port runs at another one, that one as an entry of its own.

#include "link/Rates.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class IniFile;

inline constexpr std::array<std::uint32_t, 13> kBaudRates{
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

// The rate without a profile (or with one that gives none).
inline constexpr std::uint32_t kDefaultBaud = 28800;

// The profile's BAUD in `section`: a rate by the rule above, kDefaultBaud
// when it gives none, or, for anything else, kDefaultBaud with the value as
// written in `refused` (the console says so and leaves it in the profile).
struct ProfileRate {
    std::uint32_t baud = kDefaultBaud;
    std::optional<std::string> refused;
};
ProfileRate ReadProfileRate(const IniFile& profile, std::string_view section);

// What the console says of a refused value.
std::string RefusedRateText(std::string_view section, std::string_view written);
