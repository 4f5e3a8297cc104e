#pragma once
// Which device a path leads to, told apart well enough to recognise it when
// it comes back after a loss, and whether a terminal belongs to a login
// session. Judged from stat, sysfs and /proc alone: nothing is opened here.

#include <cstdint>
#include <string>

// Where the system's folders are; tests point them at trees of their own.
struct SystemRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::string proc = "/proc";
};

struct DeviceIdentity {
    enum class Kind {
        None,           // nothing there, or not a character device
        Adapter,        // a device sysfs knows the hardware of (USB adapter, UART)
        PseudoTerminal, // the slave side of a pty
        Other,          // a terminal without hardware behind it
        Network,        // a port on another computer (rfc2217://HOST:PORT)
    };
    Kind kind = Kind::None;
    std::uint64_t rdev = 0; // the device number
    // Network ports: the address as written.
    // Adapters: "usb <vendor>:<product> serial <number>[ interface <n>]" when
    // the USB device has a serial number, else "at <place on the bus>".
    std::string adapter;
    // Whether the path is a link, and which one: a link made again in its
    // place has another inode or change time.
    bool viaLink = false;
    std::uint64_t linkDevice = 0;
    std::uint64_t linkInode = 0;
    std::int64_t linkChangeNs = 0;
};

// What `path` leads to now (links followed, nothing opened). A network
// address is a network port, the same one whenever it is written the same.
DeviceIdentity IdentifyDevice(const std::string& path, const SystemRoots& roots);

// The hardware behind the character device major:minor, from
// <sysRoot>/dev/char/<major>:<minor>: an adapter's serial number where its USB
// device has one, else its place on the bus. Empty when sysfs shows no
// hardware behind it (virtual terminals, pseudo-terminals).
std::string AdapterIdentity(const std::string& sysRoot, unsigned major, unsigned minor);

// Whether reopening what `now` describes, after the device `lost` described
// went away, opens that same device again. An adapter must be the same
// adapter. A pseudo-terminal that hung up is gone for good, and a new one
// under its number belongs to whoever opened it: it is taken again only
// through a link made again since (a program re-creating its boards), never
// through its bare /dev/pts path, never through a link left as it was.
bool IsSameDeviceBack(const DeviceIdentity& lost, const DeviceIdentity& now);

// Whether a device lost as `lost` describes can ever come back by
// IsSameDeviceBack: not a pseudo-terminal named by its own path.
bool CanComeBack(const DeviceIdentity& lost);

// Whether the character device `rdev` is the controlling terminal of any
// process, judged from the tty field of <procRoot>/<pid>/stat.
bool IsSessionTerminal(const std::string& procRoot, std::uint64_t rdev);

// Terminals that are never a serial port: /dev/tty, /dev/console, /dev/ptmx
// and the virtual consoles.
bool IsSystemTerminal(std::uint64_t rdev);
