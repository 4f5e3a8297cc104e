#pragma once
// The kinds of port a device name can lead to, in one table: a device path
// is a tty on this computer, "rfc2217://HOST:PORT" a port another computer
// serves. What sort of port a name is gets decided here alone, by the name's
// scheme; the rest of the program asks the kind's properties.

#include "serial/CommPort.h"
#include "serial/PortError.h"

#include <memory>
#include <string>
#include <string_view>

struct PortKind {
    // What the kind's names start with, in any letter case. Empty for the
    // device kind, which takes every name that has no scheme of the table.
    std::string_view scheme;
    // A closed port of this kind. procRoot is where the process table is
    // (a device port looks there for terminals that sessions use).
    std::unique_ptr<CommPort> (*make)(const std::string& procRoot);
    // Its open can take seconds (a connection, a name lookup): the console
    // opens it off the window's thread (CMyComm::BeginOpen), and its
    // OpenStoppable ends early on a stop request. A port of any other kind
    // opens at once and may ignore the stop token.
    bool opensInBackground;
    // The open device has a device number and a place on a bus
    // (DeviceIdentity, CommPort::DeviceNumber), by which it is known again
    // after a loss; a port of a kind without one is known by its name alone.
    bool hasDeviceIdentity;
    // Its device may be the system console, which is never opened
    // (SystemConsole.h).
    bool mayBeSystemConsole;
    // What is wrong with a name of this kind, as a sentence for the
    // operator; empty when the name is well formed.
    std::string (*nameError)(std::string_view name);
    // How an open's error reads after "PORT (DEVICE): " in the port error
    // line (PortErrorReason, where the kind words nothing its own way).
    std::string (*errorReason)(std::string_view device, int error, PortErrorReader reader);

    // A name with a scheme is taken as written: it is never looked up in the
    // port map and never put under the device folder.
    bool HasScheme() const { return !scheme.empty(); }
};

// The kind of port the name leads to (a device path, a network address,
// or anything else, which is the device kind's).
const PortKind& PortKindOf(std::string_view name);
