#pragma once
// Line settings through termios2, which takes any rate (BOTHER), not only the
// classic B-constants. The kernel's termios2 header clashes with the C
// library's <termios.h>, so its types stay inside LineTermios.cpp.

#include "serial/CommPort.h"

#include <cstdint>
#include <optional>

// Raw bytes, no echo, no flow control, HUPCL cleared, CREAD|CLOCAL set; the
// rate and the character format are left as they are. False when the call fails.
bool MakeLineRaw(int fd);

// Raw (as above) at the given rate and format. Returns the rate the driver
// reports after the change, or 0 when a call fails.
std::uint32_t ApplyLine(int fd, const LineSettings& line);

// What the line is set to, for checks and diagnostics.
struct LineReadBack {
    std::uint32_t inputBaud = 0;
    std::uint32_t outputBaud = 0;
    unsigned dataBits = 0; // 5 to 8
    bool parity = false;
    bool twoStopBits = false;
    bool hardwareFlow = false;     // CRTSCTS
    bool softwareFlow = false;     // any of IXON, IXOFF, IXANY
    bool hangUpOnClose = false;    // HUPCL
    bool receiverOn = false;       // CREAD
    bool ignoreModemCtl = false;   // CLOCAL
    bool canonical = false;        // ICANON
    bool echo = false;             // ECHO
    bool outputProcessing = false; // OPOST
    bool inputTranslation = false; // ICRNL, INLCR, IGNCR or ISTRIP
};
std::optional<LineReadBack> ReadLine(int fd);
