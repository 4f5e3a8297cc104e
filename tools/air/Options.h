#pragma once
// Command line of sondrel-air.

#include "tools/air/Faults.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace air {

// Each board is a pseudo-terminal and two or three descriptors (the kernel
// allows 4096 pseudo-terminals in all by default, /proc/sys/kernel/pty/max),
// and each byte on the air is handed to every other board, so one air's work
// grows with the square of its boards: 1024 is where one air still keeps up
// with a busy lab at 115200 baud. Larger labs join airs (socat).
inline constexpr unsigned kMaxBoards = 1024;

struct Options {
    unsigned boards = 2;
    std::uint32_t baud = 9600;
    std::string dir; // empty: DefaultLinkDir()
    FaultRates faults;
    std::optional<std::uint32_t> seed; // none: a random one, reported at start
    std::string report;                // a file for the frame report; empty: none
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. "--name value" and
// "--name=value" are both accepted. Returns the options or an error message.
std::variant<Options, std::string> ParseOptions(std::span<const char* const> args);

std::string HelpText(std::string_view program);
// "sondrel-air (Sondrel) <version>"
std::string VersionText(std::string_view program);

// $XDG_RUNTIME_DIR/sondrel, or /tmp/sondrel-<uid> when XDG_RUNTIME_DIR is unset or empty.
std::string DefaultLinkDir();

} // namespace air
