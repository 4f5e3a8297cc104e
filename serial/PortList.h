#pragma once
// The serial devices present on this machine, for the operator to choose
// from. Found by looking at directory entries and sysfs attributes only: no
// device is opened while listing (on many machines /dev/ttyS0 is the system
// console).

#include <string>
#include <string_view>
#include <vector>

struct SerialDevice {
    std::string path;   // what to open: <dev>/serial/by-id/<name>, <dev>/ttyUSB0, ...
    std::string name;   // by-id links: the link's readable name; else empty
    std::string target; // by-id links: the device the link leads to; else empty
};

// In this order: the links in <devRoot>/serial/by-id (by name), then
// <devRoot>/ttyUSB<n>, <devRoot>/ttyACM<n>, and the <devRoot>/ttyS<n> that
// have a UART behind them (HasUart), each group in natural number order.
// Entries that lead nowhere (a dangling link) and the system console (as
// <sysRoot> and <procConsoles> tell, see SystemConsole.h) are left out.
std::vector<SerialDevice> ListSerialDevices(const std::string& devRoot = "/dev",
                                            const std::string& sysRoot = "/sys/class/tty",
                                            const std::string& procConsoles = "/proc/consoles");

// Whether ttyS<n> has a UART behind it, judged from sysfs alone. The 8250
// driver registers a fixed number of ttyS ports whether or not hardware is
// there; their "type" attribute holds the UART type, 0 (unknown) for an empty
// slot. Without a "type" attribute, the port counts when a driver other than
// the legacy "serial8250" placeholder owns its device.
bool HasUart(const std::string& sysRoot, const std::string& ttyName);

// How a device reads in a list: "<name> -> <target>" for a by-id link, else
// its path.
std::string DeviceLabel(const SerialDevice& device);

// Whether a device path leads to something that exists now (links followed,
// nothing opened).
bool DevicePresent(const std::string& path);

// Orders names with numbers by their value: "ttyUSB2" before "ttyUSB10".
bool NaturalLess(std::string_view a, std::string_view b);
