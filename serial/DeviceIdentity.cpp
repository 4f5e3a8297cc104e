/*
 * Builds a description of the device behind a path and compares two such descriptions, so that a
 * device can be recognised after a loss. IdentifyDevice sorts the path into a kind with stat and
 * lstat, and asks AdapterIdentity to climb the sysfs tree for a serial number or a bus position.
 * IsSameDeviceBack and CanComeBack then work on the stored descriptions alone, without looking at
 * the system again. The two terminal checks at the end stand apart and need just a device number.
 * Failed lookups give empty or false results through error codes rather than exceptions.
 */
#include "serial/DeviceIdentity.h"

#include "serial/PortKind.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// Unix98 pseudo-terminal slaves use majors 136 to 143.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;

// A file that is missing or cannot be read gives an empty string, which AdapterIdentity takes as
// "no such attribute".
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Resolves every link and fails if the path does not exist, so an empty result doubles as the test
// for existence.
fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? fs::path() : real;
}

// "a/b" under "a" -> "b"; empty when not under it.
std::string Below(const fs::path& path, const fs::path& root) {
    const std::string p = path.string();
    const std::string r = root.string();
    // The character after the prefix must be a slash: "/sys/devices" is under "/sys", "/sysother"
    // is not. The root itself gives an empty result too, which ends the climb in AdapterIdentity.
    if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0 || p[r.size()] != '/') {
        return {};
    }
    return p.substr(r.size() + 1);
}

std::int64_t ChangeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(st.st_ctim.tv_nsec);
}

} // namespace

std::string AdapterIdentity(const std::string& sysRoot, unsigned major, unsigned minor) {
    // Below compares text, so the root must be resolved like the paths under it; a root reached
    // through a link would otherwise match nothing.
    const fs::path root = Canonical(sysRoot);
    if (root.empty()) {
        return {};
    }
    const fs::path classDir =
        Canonical(root / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor)));
    if (classDir.empty()) {
        return {};
    }
    // Virtual terminals and pseudo-terminals have no "device" link, so they leave here with an
    // empty identity.
    const fs::path device = Canonical(classDir / "device");
    if (device.empty() || Below(device, root).empty()) {
        return {};
    }
    // Up from the port towards the root: the interface number on the way,
    // then the USB device with its serial number.
    std::string interface;
    for (fs::path dir = device; !Below(dir, root).empty(); dir = dir.parent_path()) {
        // The first number met on the way up is kept. The interface folder lies below the USB
        // device's, so the number is known before idVendor is found.
        if (interface.empty() && Exists(dir / "bInterfaceNumber")) {
            interface = FirstLine(dir / "bInterfaceNumber");
        }
        if (Exists(dir / "idVendor")) {
            const std::string serial = FirstLine(dir / "serial");
            if (serial.empty()) {
                break; // a USB device without a serial number: told by its place
            }
            std::string id = "usb " + FirstLine(dir / "idVendor") + ":" +
                             FirstLine(dir / "idProduct") + " serial " + serial;
            // Tells apart the ports of one adapter that has several, since they share its serial
            // number.
            if (!interface.empty()) {
                id += " interface " + interface;
            }
            return id;
        }
    }
    // The place on the bus. A USB serial port's own folder is named after
    // its tty (ttyUSB0), which may be another one next time: its parent, the
    // interface, is the place.
    fs::path place = device;
    // For example, ".../1-2:1.0/ttyUSB0" becomes ".../1-2:1.0". Where the device folder is already
    // the interface, as for ttyACM0, the names differ and it stays.
    if (place.filename() == classDir.filename()) {
        place = place.parent_path();
    }
    return "at " + Below(place, root);
}

DeviceIdentity IdentifyDevice(const std::string& path, const SystemRoots& roots) {
    DeviceIdentity id;
    if (!PortKindOf(path).hasDeviceIdentity) {
        // Known by its address alone.
        id.kind = DeviceIdentity::Kind::Network;
        id.adapter = path;
        return id;
    }
    struct stat st {};
    // stat follows links, so this judges the target. A path that leads nowhere or to an ordinary
    // file keeps Kind::None.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return id;
    }
    id.rdev = st.st_rdev;
    struct stat link {};
    // lstat looks at the link itself. Its inode and change time are what IsSameDeviceBack needs to
    // see that a link was made anew.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        id.viaLink = true;
        id.linkDevice = link.st_dev;
        id.linkInode = link.st_ino;
        id.linkChangeNs = ChangeNs(link);
    }
    const unsigned maj = ::major(st.st_rdev);
    id.adapter = AdapterIdentity(roots.sys, maj, ::minor(st.st_rdev));
    // Hardware found in sysfs decides first; the major number is consulted only when there is
    // none.
    if (!id.adapter.empty()) {
        id.kind = DeviceIdentity::Kind::Adapter;
    } else if (maj >= kPtySlaveFirstMajor && maj <= kPtySlaveLastMajor) {
        id.kind = DeviceIdentity::Kind::PseudoTerminal;
    } else {
        id.kind = DeviceIdentity::Kind::Other;
    }
    return id;
}

bool IsSameDeviceBack(const DeviceIdentity& lost, const DeviceIdentity& now) {
    using Kind = DeviceIdentity::Kind;
    if (lost.kind == Kind::None || now.kind != lost.kind) {
        return false;
    }
    switch (lost.kind) {
    case Kind::Adapter:
    case Kind::Network:
        return now.adapter == lost.adapter;
    case Kind::PseudoTerminal:
        // The device number is left out, as a new pseudo-terminal may get the old number. Both
        // looks must have gone through a link, and one difference in device, inode or change time
        // is enough.
        return lost.viaLink && now.viaLink &&
               (now.linkDevice != lost.linkDevice || now.linkInode != lost.linkInode ||
                now.linkChangeNs != lost.linkChangeNs);
    case Kind::Other:
        return now.rdev == lost.rdev;
    case Kind::None:
        break;
    }
    return false;
}

bool CanComeBack(const DeviceIdentity& lost) {
    using Kind = DeviceIdentity::Kind;
    return lost.kind != Kind::None && !(lost.kind == Kind::PseudoTerminal && !lost.viaLink);
}

bool IsSessionTerminal(const std::string& procRoot, std::uint64_t rdev) {
    const unsigned wantMajor = ::major(rdev);
    const unsigned wantMinor = ::minor(rdev);
    std::error_code ec;
    // A procRoot that cannot be read sets ec and ends the loop, so the answer is then false.
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only folders named entirely in digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(it->path() / "stat");
        std::string line;
        if (!std::getline(in, line)) {
            continue; // the process ended meanwhile
        }
        // "pid (name) state ppid pgrp session tty_nr ...": the name may hold
        // anything, so the fields are counted from its closing parenthesis.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::string_view rest = std::string_view(line).substr(close + 1);
        std::string_view field;
        // In "12 (sh) S 1 12 12 34819" the fifth field after the parenthesis is 34819. A line with
        // too few fields leaves the field empty, and the number check below skips it.
        for (int i = 0; i < 5; ++i) { // state, ppid, pgrp, session, tty_nr
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) {
                field = {};
                break;
            }
            rest.remove_prefix(start);
            const auto stop = rest.find(' ');
            field = rest.substr(0, stop);
            rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
        }
        long long tty = 0;
        const auto [ptr, err] = std::from_chars(field.data(), field.data() + field.size(), tty);
        // The whole field must be a number; 0 stands for a process without a controlling terminal.
        if (err != std::errc{} || ptr != field.data() + field.size() || tty <= 0) {
            continue;
        }
        const auto nr = static_cast<unsigned long long>(tty);
        // The minor number is split around the major: its low 8 bits are at the bottom, the rest
        // from bit 20 up. 34819 is 0x8803, major 136 and minor 3; 0x108803 is major 136 and minor
        // 259.
        const auto ttyMajor = static_cast<unsigned>((nr >> 8) & 0xfff);
        const auto ttyMinor = static_cast<unsigned>((nr & 0xff) | ((nr >> 12) & 0xfff00));
        if (ttyMajor == wantMajor && ttyMinor == wantMinor) {
            return true;
        }
    }
    return false;
}

bool IsSystemTerminal(std::uint64_t rdev) {
    const unsigned maj = ::major(rdev);
    const unsigned min = ::minor(rdev);
    // Major 4 is shared: minors below 64 are virtual consoles, and ttyS0 starts at 64.
    return maj == 5 || (maj == 4 && min < 64);
}
