#pragma once
// What the helper programs' command lines and mains share: options that take
// a value ("--name value" or "--name=value") checked through a table, the
// program's name for messages, and the stop signals taken over as a
// descriptor.

#include "fileio/UniqueFd.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// An option that takes a value: what stores it (false when the value is not
// acceptable) and what it expects, for the error message.
struct ValuedOption {
    std::function<bool(std::string_view)> set;
    std::string_view expected;
};
using OptionTable = std::map<std::string_view, ValuedOption>;

// Takes args[i] as an option of the table, with its value after '=' or in the
// next argument (then i moves on to it). An error message, or nothing when the
// option was taken.
std::optional<std::string> TakeValuedOption(std::span<const char* const> args, std::size_t& i,
                                            const OptionTable& table);

// The last part of argv[0], or `fallback` when there is none.
std::string ProgramName(const char* argv0, std::string_view fallback);

// Blocks SIGINT, SIGTERM and SIGHUP and returns a descriptor on which they
// arrive instead (invalid when the system refuses). `flags` are signalfd's
// (SFD_CLOEXEC is always added).
UniqueFd BlockStopSignals(int flags = 0);
