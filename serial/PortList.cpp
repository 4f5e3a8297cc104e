/*
 * Builds the list of serial ports in two passes over the device directory, then filters it.
 * ListSerialDevices first takes the by-id links, then sorts the numbered tty names into three
 * groups, drops those that lead nowhere or have no UART, and at the end removes system consoles
 * from the joined list. Nothing merges the passes, so an adapter can appear both as a link and as
 * its ttyUSB entry. File system errors are not passed on: a folder that can't be read adds no
 * entries.
 */
#include "serial/PortList.h"

#include "serial/SystemConsole.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "ttyUSB12" with prefix "ttyUSB": digits only after it.
bool IsNumbered(std::string_view name, std::string_view prefix) {
    // A bare prefix is refused here, so the digit check below has at least one character to look
    // at: "ttyS" fails, "ttyS0" passes.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       IsDigit);
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    // With an error code the call doesn't throw; a path that can't be examined counts as absent.
    return fs::exists(path, ec); // follows links
}

// The by-id links, sorted by name.
std::vector<SerialDevice> ByIdLinks(const fs::path& folder) {
    std::vector<SerialDevice> links;
    std::error_code ec;
    // A missing folder sets ec at once and gives an empty list; an error midway ends the loop but
    // keeps the links found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& link = it->path();
        if (!Exists(link)) {
            continue;
        }
        SerialDevice device{link.string(), link.filename().string(), {}};
        std::error_code linkError;
        const fs::path target = fs::read_symlink(link, linkError);
        if (!linkError) {
            // A relative target counts from the link's folder: "../../ttyUSB0" in
            // /dev/serial/by-id becomes /dev/ttyUSB0. If the link can't be read, the entry stays,
            // with an empty target.
            device.target = (target.is_absolute() ? target : (folder / target)).lexically_normal();
        }
        links.push_back(std::move(device));
    }
    std::sort(links.begin(), links.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return NaturalLess(a.name, b.name);
    });
    return links;
}

} // namespace

// Walks both names together, taking a run of digits as one number wherever both have one.
// "ttyUSB2" comes before "ttyUSB10" because 2 has fewer digits than 10. Names that differ only in
// leading zeros, such as "a07" and "a7", are equal: neither is less.
bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the two numbers by value: without leading zeros, the
            // longer one is larger, else the digits decide.
            std::size_t ei = i;
            while (ei < a.size() && IsDigit(a[ei])) {
                ++ei;
            }
            std::size_t ej = j;
            while (ej < b.size() && IsDigit(b[ej])) {
                ++ej;
            }
            std::string_view na = a.substr(i, ei - i);
            std::string_view nb = b.substr(j, ej - j);
            const auto strip = [](std::string_view& n) {
                // The last digit stays, so "000" becomes "0". Comparing lengths and then text
                // needs no conversion, so a long run of digits can't overflow.
                while (n.size() > 1 && n.front() == '0') {
                    n.remove_prefix(1);
                }
            };
            strip(na);
            strip(nb);
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // At least one name is used up here; if the other has characters left, the used-up one comes
    // first: "ttyS" before "ttyS1".
    return a.size() - i < b.size() - j;
}

bool HasUart(const std::string& sysRoot, const std::string& ttyName) {
    const fs::path port = fs::path(sysRoot) / ttyName;
    std::ifstream typeFile(port / "type");
    if (typeFile) {
        std::string text;
        std::getline(typeFile, text);
        int type = 0;
        const char* first = text.data();
        const char* last = text.data() + text.size();
        const auto [end, ec] = std::from_chars(first, last, type);
        // A type of "4" gives true and "0" false; an empty or non-numeric text fails to parse and
        // also gives false.
        return ec == std::errc{} && end != first && type != 0;
    }
    std::error_code ec;
    const fs::path driver = fs::read_symlink(port / "device" / "driver", ec);
    // Only the last part of the link's target is compared, so the driver's folder doesn't matter.
    // A port without a driver link gives false.
    return !ec && !driver.empty() && driver.filename() != "serial8250";
}

std::vector<SerialDevice> ListSerialDevices(const std::string& devRoot, const std::string& sysRoot,
                                            const std::string& procConsoles) {
    const fs::path dev(devRoot);
    std::vector<SerialDevice> devices = ByIdLinks(dev / "serial" / "by-id");

    std::vector<std::string> usb;
    std::vector<std::string> acm;
    std::vector<std::string> onBoard;
    std::error_code ec;
    for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsNumbered(name, "ttyUSB")) {
            usb.push_back(name);
        } else if (IsNumbered(name, "ttyACM")) {
            acm.push_back(name);
        } else if (IsNumbered(name, "ttyS")) {
            onBoard.push_back(name);
        }
    }
    // Pointers let the sort work on the vectors themselves and let the loop recognise the onBoard
    // group by its address.
    for (auto* group : {&usb, &acm, &onBoard}) {
        std::sort(group->begin(), group->end(),
                  [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
        for (const std::string& name : *group) {
            const fs::path path = dev / name;
            if (!Exists(path) || (group == &onBoard && !HasUart(sysRoot, name))) {
                continue;
            }
            devices.push_back({path.string(), {}, {}});
        }
    }
    const ConsolePaths consoles{devRoot, sysRoot, procConsoles};
    // Runs after both passes are joined, so by-id links are checked by their path just like the
    // plain entries.
    std::erase_if(devices, [&](const SerialDevice& device) {
        return IsSystemConsole(device.path, consoles);
    });
    return devices;
}

std::string DeviceLabel(const SerialDevice& device) {
    // An empty name marks a plain tty entry, since only ByIdLinks fills it in.
    if (device.name.empty()) {
        return device.path;
    }
    return device.target.empty() ? device.name : device.name + " -> " + device.target;
}

bool DevicePresent(const std::string& path) {
    return !path.empty() && Exists(path);
}
