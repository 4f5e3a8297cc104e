#include "logmodel/TimeStamps.h"

#include "logmodel/LogModel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

ClockTime LocalClockTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when);
    const auto s = floor<seconds>(ms);
    const std::time_t t = system_clock::to_time_t(system_clock::time_point(s));
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return {};
    }
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>((ms - s).count())};
}

std::string FormatStamp(const ClockTime& time) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d] ", time.hour, time.minute,
                                time.second, time.millisecond);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

LogEnd EndOf(const LogModel& log) {
    return {log.Empty() || log.At(log.Length() - 1) == '\n', log.EndsWithCr()};
}

std::string StampLines(std::string_view text, LogEnd end, std::string_view stamp) {
    std::string out;
    out.reserve(text.size() + stamp.size());
    for (const char c : text) {
        if (c == '\n' && end.crPending) {
            out += c; // the second half of a line end already made
            end.crPending = false;
            continue;
        }
        end.crPending = false;
        if (end.atLineStart) {
            out += stamp;
            end.atLineStart = false;
        }
        out += c;
        if (c == '\n' || c == '\r') {
            end = {true, c == '\r'};
        }
    }
    return out;
}

std::string StampChunk(std::string_view chunk, LogEnd end, std::string_view stamp) {
    std::string out;
    if (chunk.empty()) {
        return out;
    }
    if (!end.atLineStart) {
        // A LF right after a CR would only finish that line end (possible
        // once the log was edited by hand): then it takes two.
        out += end.crPending ? "\n\n" : "\n";
    }
    out += stamp;
    out += chunk;
    out += '\n';
    return out;
}

std::string StampFrames(std::string_view text, std::span<const std::size_t> frameEnds, LogEnd end,
                        std::string_view stamp, std::string_view firstStamp) {
    std::string out;
    out.reserve(text.size() + (frameEnds.size() + 1) * (stamp.size() + 2));
    std::size_t from = 0;
    const auto frame = [&](std::size_t to, std::string_view its) {
        to = std::clamp(to, from, text.size());
        if (to > from) {
            // On a line of its own: after what the log's last line holds (a
            // LF right after a CR takes two, see StampChunk), and ended.
            if (!end.atLineStart) {
                out += end.crPending ? "\n\n" : "\n";
            }
            out += its;
            out.append(text.substr(from, to - from));
            out += '\n';
            end = {true, false};
        }
        from = to;
    };
    std::string_view its = firstStamp.empty() ? stamp : firstStamp;
    for (const std::size_t e : frameEnds) {
        frame(e, its);
        its = stamp;
    }
    frame(text.size(), its);
    return out;
}
