#pragma once
// The status line's text, made from the facts without a widget: which port
// and rate, whether it is open (and why not), what came since CLEAR, and what
// runs (a capture, a send's progress).

#include "console/logic/ConsoleSession.h"

#include <cstdint>
#include <string>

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

struct StatusText {
    std::string line; // UTF-8, the most telling first
    std::string tip;  // the same, one fact a line, nothing cut
};

StatusText ComposeStatus(const StatusFacts& facts);
