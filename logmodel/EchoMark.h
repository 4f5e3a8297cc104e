#pragma once
// Echoes (sent messages copied into the log) and how a saved log and a
// capture tell them from what was heard.
//
// In the log an echo has lines of its own: PlaceEcho ends the log's last line
// first when it holds something, and ends the echo's last line when the
// message has no line end of its own, so every line is either sent or heard.
//
// In a file each line of an echo starts with kEchoPrefix ("TX> "). A heard
// line is written as it is, but for one that begins with "TX>", any number of
// backslashes and a space: it gets one more backslash before that space
// ("TX> hi" heard is written "TX>\ hi"). Reading a file back, a line starting
// with "TX> " is sent (the rest of it is the echo's line), one starting with
// "TX>", one or more backslashes and a space is heard with one backslash
// fewer, and any other line is heard as it is. The backslash goes at the end
// of what it escapes, so a capture writes every byte as it comes: nothing is
// held back waiting for the bytes that would decide.

#include "logmodel/LogModel.h"
#include "logmodel/TimeStamps.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kEchoPrefix = "TX> ";

// An echo as the log shows it.
struct EchoLines {
    std::string lineBreak; // ends the log's last line (heard text: not echo)
    std::string echo;      // the message on lines of its own (echo)
};
// `echo` to append to a log ending at `end`: each of its lines after `stamp`
// (empty: unstamped), its last line ended ('\n' when it has no line end).
// Nothing for an empty echo.
EchoLines PlaceEcho(std::string_view echo, LogEnd end, std::string_view stamp);

class EchoMarker {
public:
    // The next text as the log added it ('\n' line ends), and whether it is
    // an echo; returns it as the file has it.
    std::string Mark(std::string_view text, bool echo);
    // As at the start of a file.
    void Reset() { *this = EchoMarker(); }

private:
    bool m_atLineStart = true;
    bool m_lastEcho = false;
    // How much of a heard line's start reads as "TX>" and backslashes: 0 to
    // 3 characters of "TX>" (3: then any backslashes), or kSettled once the
    // line can no longer need the escape.
    std::uint8_t m_matched = 0;
    static constexpr std::uint8_t kSettled = 0xFF;
};

// The whole log as the file has it, for Save Log As.
std::string MarkedLogText(const LogModel& log);
