#pragma once
// Time stamps in the receive log: the local time to the millisecond,
// "[14:03:07.123] ", before each line received in text display, before each
// frame received in hex display of frames, and before each chunk received in
// hex display of raw bytes.
//
// The stamps keep no state of their own: where the log's text ends (at the
// start of a line or inside one, and whether a LF would still pair with the
// last CR) says where a stamp goes, so a line that comes in several reads has
// one stamp, from the read with its first byte, and a CR LF cut between two
// reads stays one line end. Clearing or editing the log needs no reset.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

class LogModel;

// A time of day.
struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The local time of day of `when`, cut (not rounded) to the millisecond.
ClockTime LocalClockTime(std::chrono::system_clock::time_point when);

// "[hh:mm:ss.mmm] "
std::string FormatStamp(const ClockTime& time);

// Where the log's text ends.
struct LogEnd {
    bool atLineStart = true; // the log is empty or its last line has ended
    bool crPending = false;  // the last line ended with a CR: a LF next is part of that line end
};
LogEnd EndOf(const LogModel& log);

// Text display: `text` (with CR, LF or CR LF line ends) to append to a log
// ending at `end`, with `stamp` before the first byte of every line that
// starts in it (an empty line too; not the LF of a CR LF whose CR came before).
std::string StampLines(std::string_view text, LogEnd end, std::string_view stamp);

// Hex display: the chunk on a line of its own, after `stamp` (the line ended,
// so what comes next starts a line of its own too). Nothing for an empty chunk.
std::string StampChunk(std::string_view chunk, LogEnd end, std::string_view stamp);

// Hex display of frames: each frame of `text` (whole frames, ending at
// `frameEnds`) on a line of its own after the time of the read its first
// byte came in: `stamp`, or `firstStamp` for the first frame when that
// began in an earlier read.
std::string StampFrames(std::string_view text, std::span<const std::size_t> frameEnds, LogEnd end,
                        std::string_view stamp, std::string_view firstStamp = {});
