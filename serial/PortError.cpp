/*
 * Turns an error code from opening or losing a port into the text the operator reads.
 * PortErrorText puts the fixed box lines above PortErrorLine, which names the port and device and
 * asks the device's port kind for the reason. That kind's function either words the reason itself
 * or falls back to PortErrorReason, the common table of codes. The functions keep no state, so a
 * text depends only on the arguments and, for codes outside the table, on the system's own
 * message.
 */
#include "serial/PortError.h"

#include "serial/PortKind.h"
#include "serial/RemoteAddress.h"

#include <cerrno>
#include <system_error>
#include <variant>

namespace {

// A name or path as a box shows it: control characters as '?', and one longer
// than kMaxShown characters cut in the middle, so the box stays narrower than
// the screen. Cuts fall between whole UTF-8 characters.
constexpr std::size_t kMaxShown = 60;

// True for the second and later bytes of a UTF-8 character, whose top two bits are 10. In "é" (C3
// A9), C3 masks to C0 and is a lead byte, while A9 masks to 80 and is a continuation.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Lengths here are counted in bytes. Replacing a control byte with '?' keeps the length, so the
// cut positions can be worked out on the cleaned copy.
std::string Shown(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20;
        // without the cast, UTF-8 text would turn into question marks.
        const auto u = static_cast<unsigned char>(c);
        clean += u < 0x20 || u == 0x7F ? '?' : c;
    }
    if (clean.size() <= kMaxShown) {
        return clean;
    }
    std::size_t head = kMaxShown / 2;
    // clean[head] is the first byte dropped. If it continues a character, head steps back to that
    // character's lead byte, so the character is dropped whole.
    while (head > 0 && IsContinuation(clean[head])) {
        --head;
    }
    // The 3 is the length of "...". For 100 bytes, head is 30 and tail is 73, which gives 30 + 3 +
    // 27 = 60. Both adjustments only remove more bytes, so the result never exceeds kMaxShown.
    std::size_t tail = clean.size() - (kMaxShown - kMaxShown / 2 - 3);
    while (tail < clean.size() && IsContinuation(clean[tail])) {
        ++tail;
    }
    return clean.substr(0, head) + "..." + clean.substr(tail);
}

} // namespace

// One switch serves both the kErr codes, which are negative, and the errno values, which are
// positive, so the two sets cannot collide. The reader changes only the remedy, and only in the
// cases that test console.
std::string PortErrorReason(int error, PortErrorReader reader) {
    const bool console = reader == PortErrorReader::Console;
    switch (error) {
    case kErrDeviceRemoved:
        return "device removed - it is opened again as soon as it is back";
    case kErrDeviceGone:
        // The std::string is needed because two character pointers cannot be added, and the
        // parentheses because + binds tighter than ?:.
        return std::string("device removed - a pseudo-terminal does not come back; ") +
               (console ? "choose the board's device under Device in SETUP"
                        : "give the board's device instead");
    case kErrSessionTerminal:
        return "a terminal in use by a login session, not a serial port - "
               "choose another device";
    case kErrSystemConsole:
        return std::string("this is the system console, where the kernel's messages and a "
                           "login prompt go, not a board - it is not opened; ") +
               (console ? "choose the board's device under Device in SETUP"
                        : "give the board's device instead");
    case kErrRemoteInUse:
        return "in use - the server serves this port to another console or program; close "
               "that one or choose another port";
    case kErrHostNotFound:
        return "host name not found - check the name, or use the computer's IP address";
    case kErrBadRemoteAddress:
        return "not a valid network address - write it as rfc2217://HOST:PORT";
    case kErrNotRfc2217:
        return "the server does not offer a serial port over RFC 2217 - check the port "
               "number and that the server's port uses telnet(rfc2217)";
    case kErrRemoteNoAnswer:
        return "no answer in time - the server took the connection but did not answer; check "
               "that the port number is the server's RFC 2217 port and that the server is not "
               "stalled";
    case kErrConnecting:
        return "still connecting - wait until the title no longer says connecting, then send "
               "again";
    case kErrNoControlLines:
        return "the server does not confirm RTS changes, so this port does not report its "
               "control lines - sends go on without waiting for the confirmations; check the "
               "board's RTS wiring and the server's device";
    case kErrRateRefused:
        return std::string("the driver refuses this baud rate - ") +
               (console ? "choose another rate in SETUP" : "give another rate");
    case ECONNREFUSED:
        return "connection refused - check the port number and that ser2net runs on that "
               "computer";
    case EHOSTUNREACH:
    case ENETUNREACH:
        return "no route to that computer - check the address and the network";
    case ETIMEDOUT:
        return "no answer in time - check the address and that the computer is on";
    case ECONNRESET:
    case EPIPE:
        return "the server closed the connection - check the server's settings and log";
    case EACCES:
    case EPERM:
        return "permission denied - join the dialout group "
               "(sudo usermod -aG dialout $USER) and log in again";
    case EBUSY:
        return "in use by another program - close that program or choose another device";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device - plug the adapter in or choose another device";
    case ENOTTY:
        return "not a serial port - choose another device";
    case EISDIR:
        return "a folder, not a device - choose a device in it, such as /dev/ttyUSB0";
    case ELOOP:
        return "its links lead round in a loop - correct the link or choose another device";
    case ENOTDIR:
        return "a part of the path is not a folder - check the path or choose another device";
    case ENAMETOOLONG:
        return "the path is too long - choose another device";
    // Caught here because the system's text for 0 would report success inside an error message.
    case 0:
        return "unknown error";
    default:
        return std::system_category().message(error);
    }
}

// Rewords just two codes for a network port, and leaves the rest to PortErrorReason.
std::string NetworkPortErrorReason(std::string_view device, int error, PortErrorReader reader) {
    if (error == kErrDeviceRemoved) {
        return "connection lost - it is opened again as soon as the server is back";
    }
    if (error == kErrBadRemoteAddress) {
        // The error code does not carry what was wrong with the address, so the address is parsed
        // again to recover the reason. If it parses this time, control falls through to the
        // general wording.
        const auto parsed = ParseRemoteAddress(device);
        if (const auto* why = std::get_if<std::string>(&parsed)) {
            return *why;
        }
    }
    return PortErrorReason(error, reader);
}

// With port COM1, device /dev/ttyUSB0 and EACCES, the line reads "COM1 (/dev/ttyUSB0): permission
// denied - ..." with the remedy after it.
std::string PortErrorLine(const std::string& port, const std::string& device, int error,
                          PortErrorReader reader) {
    const bool console = reader == PortErrorReader::Console;
    if (port.empty() && device.empty()) {
        return console ? "No port is chosen - choose one in SETUP" : "No port is given";
    }
    std::string line = port.empty() ? Shown(device) : Shown(port);
    // The comparison uses the full names, not the shortened ones, so two long names that differ
    // only in the part cut out still both appear.
    if (!port.empty() && !device.empty() && device != port) {
        line += " (" + Shown(device) + ")";
    }
    line += ": ";
    // Tested before the error is looked at: without a device there is no kind to ask, and the code
    // says nothing useful.
    if (device.empty()) {
        line += console ? "no device is mapped to this name - choose one under Device in SETUP"
                        : "no device is mapped to this name - give the device's path";
    } else {
        // The kind gets the device as written, not the Shown form, because the network kind parses
        // it again and a shortened address would give the wrong reason.
        line += PortKindOf(device).errorReason(device, error, reader);
    }
    return line;
}

// Passes no reader, so the remedies are those for the console's operator.
std::string PortErrorText(const std::string& port, const std::string& device, int error) {
    return std::string(kOpenErrorText) + "\r\n" + PortErrorLine(port, device, error);
}
