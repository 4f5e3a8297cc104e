#pragma once
// The status line's text, made from the facts without a widget: which port
// and rate, whether it is open (and why not), what came since CLEAR, and what
// runs (a capture, a send's progress).

#include "console/logic/ConsoleSession.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct StatusFacts {
    std::string port;   // COM1, or the device path given on the command line
    std::string device; // where the name leads (left out when it is the name)
    std::uint32_t baud = 0;
    ConsoleSession::PortState state = ConsoleSession::PortState::NotOpen;
    std::string why;           // why it is not open (empty: not known)
    bool packet = true;        // frames are counted only while PACKET is ticked
    bool unframedHint = false; // bytes come and none of them is a frame
    ConsoleSession::ReceiveCounters counters;
    bool numbersChecked = false; // running numbers are followed: gaps are counted
    std::uint64_t missing = 0;
    std::uint64_t duplicates = 0;
    std::string capture;  // the running capture's file; empty: none
    std::string progress; // a send's progress ("sent 12 of 100"); empty: none
};

// One fact: as the line shows it, in shorter forms for a narrow line, and in
// words for the tooltip. `first`: one of the facts a user needs first (the
// port's state, a send's progress, the frames whole and damaged, the
// messages missing), which a narrow line never leaves out.
struct StatusFact {
    std::vector<std::string> forms; // UTF-8, longest first; never empty
    std::string tip;
    bool first = false;
};

struct StatusText {
    std::string line; // UTF-8, every fact in its longest form, the most telling first
    std::string tip;  // the same, one fact a line, nothing cut
    std::vector<StatusFact> facts;
};

StatusText ComposeStatus(const StatusFacts& facts);

// What a line `width` wide shows of the facts, `measure` giving a text's
// width: every fact at its longest where they all fit. Where they do not,
// the others yield, the last first, and then the first facts take their
// shorter forms, the last first, until the line fits; the facts left out
// are marked by a closing ellipsis (they are in the tooltip). `dropped`
// gets how many facts were left out.
std::string FitStatusLine(const std::vector<StatusFact>& facts, int width,
                          const std::function<int(std::string_view)>& measure,
                          std::size_t* dropped = nullptr);

// Between two facts on the line.
inline constexpr std::string_view kStatusSeparator = " \u00B7 ";
// After the line when facts were left out.
inline constexpr std::string_view kStatusMore = " \u2026";
