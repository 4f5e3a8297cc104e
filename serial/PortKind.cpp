/*
 * Holds one constant record of properties and functions for each kind of port, and picks the
 * record from the scheme at the start of a name. Callers then work through the record's function
 * pointers and flags, without testing the name themselves.
 */
#include "serial/PortKind.h"

#include "link/Ascii.h"
#include "serial/RemoteAddress.h"
#include "serial/RemoteCommPort.h"

#include <array>
#include <variant>

namespace {

std::unique_ptr<CommPort> MakeDevicePort(const std::string& procRoot) {
    return MakePosixCommPort(procRoot);
}

std::unique_ptr<CommPort> MakeNetworkPort(const std::string&) {
    return MakeRemoteCommPort();
}

std::string DeviceNameError(std::string_view) {
    return {};
}

// The parse result is not const so that the reason can be moved out of it. A well-formed address
// holds no string, which gives the empty answer.
std::string NetworkNameError(std::string_view name) {
    auto parsed = ParseRemoteAddress(name);
    auto* why = std::get_if<std::string>(&parsed);
    return why != nullptr ? std::move(*why) : std::string();
}

std::string DeviceErrorReason(std::string_view, int error, PortErrorReader reader) {
    return PortErrorReason(error, reader);
}

constexpr PortKind kDevice{
    .scheme = {},
    .make = MakeDevicePort,
    .opensInBackground = false,
    .hasDeviceIdentity = true,
    .mayBeSystemConsole = true,
    .nameError = DeviceNameError,
    .errorReason = DeviceErrorReason,
};

constexpr PortKind kNetwork{
    .scheme = kRemoteScheme,
    .make = MakeNetworkPort,
    .opensInBackground = true,
    .hasDeviceIdentity = false,
    .mayBeSystemConsole = false,
    .nameError = NetworkNameError,
    .errorReason = NetworkPortErrorReason,
};

// The kinds with a scheme; a name with none of theirs is the device kind's.
constexpr std::array kSchemeKinds{&kNetwork};

} // namespace

const PortKind& PortKindOf(std::string_view name) {
    for (const PortKind* kind : kSchemeKinds) {
        if (name.size() >= kind->scheme.size() &&
            EqualsIgnoringCase(name.substr(0, kind->scheme.size()), kind->scheme)) {
            return *kind;
        }
    }
    return kDevice;
}
