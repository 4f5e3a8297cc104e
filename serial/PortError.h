#pragma once
// What the operator is told when the port will not open or goes away: the
// fixed first lines, then one line naming the port, its device, the reason
// and what to do about it.

#include <string>
#include <string_view>

// The first lines of every port error box.
inline constexpr std::string_view kOpenErrorText = "Com Port Open Error!\r\nChange Setup!";

// Not an errno: the open port's device went away (adapter unplugged).
inline constexpr int kErrDeviceRemoved = -1;
// Not an errno: the device is a terminal in use by a login session (or the
// system's own), which the console never takes over.
inline constexpr int kErrSessionTerminal = -2;
// Not an errno: the device is the system console (SystemConsole.h), which is
// never opened.
inline constexpr int kErrSystemConsole = -3;

// Not errnos, for ports on other computers (rfc2217://HOST:PORT): the server
// serves the port to another client; the host name is unknown; the name is
// not a well-formed address; the server does not speak RFC 2217.
inline constexpr int kErrRemoteInUse = -4;
inline constexpr int kErrHostNotFound = -5;
inline constexpr int kErrBadRemoteAddress = -6;
inline constexpr int kErrNotRfc2217 = -7;
// Not errnos, for network ports as well: the server took the connection but
// did not finish the greeting and first settings in time; the port is still
// being connected (a send then sends nothing); the server does not confirm
// RTS changes (a notice, not an open error: the port works, its turnaround
// is not confirmed).
inline constexpr int kErrRemoteNoAnswer = -8;
inline constexpr int kErrConnecting = -9;
inline constexpr int kErrNoControlLines = -10;
// Not an errno: the open port's device went away for good (a pseudo-terminal
// named by its own path: its number goes to whoever opens the next one).
inline constexpr int kErrDeviceGone = -11;
// Not an errno: the port opened, but its driver refuses the rate asked for.
inline constexpr int kErrRateRefused = -12;

// Who reads the text: the console's operator, whose remedy is in SETUP, or
// the user of a command-line tool, who names the device on its command line.
enum class PortErrorReader { Console, CommandLine };

// The reason for an errno from opening a port (or one of the two above), with the
// remedy for the usual causes; other errors give the system's own text.
std::string PortErrorReason(int error, PortErrorReader reader = PortErrorReader::Console);

// The reason as a network port words it: its loss (kErrDeviceRemoved) is a lost
// connection, and a bad address (kErrBadRemoteAddress) says what is wrong with
// the device's address; everything else as PortErrorReason.
std::string NetworkPortErrorReason(std::string_view device, int error, PortErrorReader reader);

// "COM1 (/dev/ttyUSB0): <reason>", the reason as the device's port kind words
// it (PortKind.h), or "/dev/ttyUSB0: <reason>" when the name is the device
// path. An empty device means the name leads nowhere, whatever the error.
std::string PortErrorLine(const std::string& port, const std::string& device, int error,
                          PortErrorReader reader = PortErrorReader::Console);

// The whole box text: kOpenErrorText, CR LF, then PortErrorLine.
std::string PortErrorText(const std::string& port, const std::string& device, int error);
