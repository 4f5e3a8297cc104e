#pragma once
// The rules of the repeat send and the file send, without a window: the
// repeat's settings in the profile, the message each repeat puts out (with
// its running number), the echo of a file's pieces, the shortest interval a
// message allows, and what the progress reads.

#include "console/logic/SendJob.h"
#include "console/logic/SendRules.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class IniFile;

inline constexpr std::string_view kIntervalKey = "Interval"; // ms
inline constexpr std::string_view kCountKey = "Count";       // 0: until stopped

struct RepeatSettings {
    static constexpr std::uint32_t kMinInterval = 1;
    static constexpr std::uint32_t kMaxInterval = 3'600'000; // an hour
    static constexpr std::uint32_t kDefaultInterval = 1000;
    static constexpr std::uint32_t kMaxCount = 1'000'000;
    static constexpr std::uint32_t kDefaultCount = 10;

    std::uint32_t intervalMs = kDefaultInterval;
    std::uint32_t count = kDefaultCount;
    bool runningNumber = false;
};

// [Repeat] Interval (1 to 3600000), Count (0 to 1000000) and RunningNumber
// (0 or 1); a value out of its range, junk or missing reads as the default.
RepeatSettings ReadRepeatSettings(const IniFile& profile);
// False (the profile's LastError tells why) when it was not written.
bool WriteRepeatSettings(IniFile& profile, const RepeatSettings& settings);

// The log's copy of each piece of a file send, in the order they leave: its
// bytes as received bytes show (text, NUL left out, or with `hex` "XX " a
// byte). As text, a CR LF the pieces cut in two is one line end, as the
// receiver shows it: the LF starting the next piece adds nothing.
class FileEcho {
public:
    std::string Piece(std::span<const std::uint8_t> bytes, bool hex);

private:
    bool m_crEnded = false; // the last piece shown as text ended with a CR
};

// Message `number` of a repeat of `base` (as ComposeFieldMessage made it for
// the fields): with a running number, a text send gets " NNNN" before its
// line end (in the bytes and the echo), a hex send two bytes (and their hex
// in the echo, "12 34 "); without one, the base as it is.
SendJob::Message RepeatMessage(const FieldMessage& base, bool hexSend, LineEnd lineEnd,
                               std::optional<std::uint32_t> number);

// Why a repeat of a message of `dataBytes` every `interval` cannot start at
// `baud`: the interval is shorter than one turnaround; the text names the
// shortest. None when it can.
std::optional<std::string> IntervalRefusal(std::size_t dataBytes, Framing framing,
                                           std::uint32_t baud, std::chrono::milliseconds interval);

// "sent k of N" ("sent k" without an end); a file's also counts bytes.
std::string RepeatProgressText(const SendJob::Progress& progress);
std::string FileProgressText(const SendJob::Progress& progress);
