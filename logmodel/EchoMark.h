#pragma once
// Sent and heard told apart in a saved log and a capture: each line of an
// echo (a sent message copied into the log) starts with kEchoPrefix. An echo
// that comes in the middle of a received line starts a line of its own, and
// received text after an echo that did not end its line starts a new one,
// so every line is either sent or heard. Received lines are written as they
// are.

#include "logmodel/LogModel.h"

#include <string>
#include <string_view>

inline constexpr std::string_view kEchoPrefix = "TX> ";

class CEchoMarker {
public:
    // The next text as the log added it ('\n' line ends), and whether it is
    // an echo; returns it marked.
    std::string Mark(std::string_view text, bool echo);
    // As at the start of a file.
    void Reset() { *this = CEchoMarker(); }

private:
    bool m_atLineStart = true;
    bool m_lastEcho = false;
};

// The whole log with its echoes marked, for Save Log As.
std::string MarkedLogText(const CLogModel& log);
