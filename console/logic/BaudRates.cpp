/*
 * Reads a section's BAUD as a rate the port can run at, and words the message for a value that is
 * not one. An absent or empty value gives the default without complaint.
 */
#include "console/logic/BaudRates.h"

#include "profile/IniFile.h"

ProfileRate ReadProfileRate(const IniFile& profile, std::string_view section) {
    const std::string written = profile.GetString(section, "BAUD", "");
    if (written.empty()) {
        return {};
    }
    const std::uint32_t baud = profile.GetUInt(section, "BAUD", 0, kMinBaudRate, kMaxBaudRate);
    // 0 is the fallback passed above, so here it means that the written text gave no rate.
    if (baud == 0) {
        return {kDefaultBaud, written};
    }
    return {baud, std::nullopt};
}

std::string RefusedRateText(std::string_view section, std::string_view written) {
    // A value of any length a person may have typed: its start tells it.
    constexpr std::size_t kShown = 40;
    // substr stops at the end of a shorter value; 41 characters show as the first 40 and "...".
    std::string shown(written.substr(0, kShown));
    if (written.size() > kShown) {
        shown += "...";
    }
    return "The profile's rate is not one the console takes: [" + std::string(section) +
           "] BAUD=" + shown + "\r\nA rate is a whole number of baud from " +
           std::to_string(kMinBaudRate) + " to " + std::to_string(kMaxBaudRate) +
           ". The port runs at " + std::to_string(kDefaultBaud) +
           " baud; the profile keeps what it says until a rate is chosen in SETUP.";
}
