#pragma once
// Echoes (sent messages copied into the log) and how a saved log and a
// capture tell them from what was heard.
//
// In the log an echo has lines of its own: PlaceEcho ends the log's last line
// first when it holds something, and ends the echo's last line when the
// message has no line end of its own, so every line is either sent or heard.
//
// In a saved log and a capture each line of an echo starts with kEchoPrefix
// ("TX> "); heard lines are written as they are.

#include "logmodel/LogModel.h"
#include "logmodel/TimeStamps.h"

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

class CEchoMarker {
public:
    // The next text as the log added it ('\n' line ends), and whether it is
    // an echo; returns it as the file has it.
    std::string Mark(std::string_view text, bool echo);
    // As at the start of a file.
    void Reset() { *this = CEchoMarker(); }

private:
    bool m_atLineStart = true;
    bool m_lastEcho = false;
};

// The whole log as the file has it, for Save Log As.
std::string MarkedLogText(const CLogModel& log);
