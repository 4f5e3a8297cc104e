#pragma once
// Command line of sondrel-linktest.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace linktest {

struct Options {
    std::uint32_t baud = 9600;
    std::uint32_t count = 100; // messages per sender
    std::size_t size = 16;     // payload bytes
    std::uint32_t intervalMs = 0;
    std::uint32_t timeoutMs = 250;
    std::uint32_t seed = 1;
    std::optional<std::uint32_t> lateMs; // none: derived from the rate and the turnaround
    bool lateOk = false;                 // late messages that came whole pass --max-per
    bool full = false;                   // the whole table and matrix on the terminal too
    // The boards in command-line order and which of them send: --from and
    // --to give the sender first and only it sends; --all makes every board send.
    std::vector<std::string> boards;
    bool all = false;
    std::optional<double> maxPer; // a fraction, 0 to 1
    std::string json;
    std::string csv;
    std::string plot;
    std::string table;   // the whole table and matrix as text
    std::string profile; // empty: the console's own
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name ("--name value" or
// "--name=value"). Returns the options or a one-line error.
std::variant<Options, std::string> ParseOptions(std::span<const char* const> args);

std::string HelpText(std::string_view program);

} // namespace linktest
