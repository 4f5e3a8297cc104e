/*
 * Gathers the kernel's console names from sysfs and procfs text and matches a device path against
 * them, first by folder and name, then by device number. SystemConsoleNames builds the list afresh
 * on each call; IsSystemConsole starts from it and reads the procConsoles file again for the
 * numbers. A file that cannot be read counts as empty, so it shortens the list instead of raising
 * an error.
 */
#include "serial/SystemConsole.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

using DeviceNumber = std::pair<unsigned, unsigned>; // major, minor

// "4:64" -> {4, 64}
std::optional<DeviceNumber> ParseDeviceNumber(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    // The whole text must be digits: "4:64" gives 4 and 64, while "4:" and "4:64x" give nothing.
    const auto number = [](std::string_view digits, unsigned& out) {
        const char* last = digits.data() + digits.size();
        const auto [end, ec] = std::from_chars(digits.data(), last, out);
        return ec == std::errc{} && end == last && !digits.empty();
    };
    DeviceNumber n{};
    if (!number(text.substr(0, colon), n.first) || !number(text.substr(colon + 1), n.second)) {
        return std::nullopt;
    }
    return n;
}

// An unreadable file gives an empty string, which AddName drops and ParseDeviceNumber turns into
// no number.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

void AddName(std::vector<std::string>& names, std::string name) {
    // A name is a single file name in the device folder, nothing else.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
    }
}

// The /proc/consoles lines: "<name> <flags...> <major>:<minor>"; the number is
// missing for consoles without a terminal (netconsole).
std::vector<std::pair<std::string, std::optional<DeviceNumber>>>
ProcConsoles(const std::string& file) {
    std::vector<std::pair<std::string, std::optional<DeviceNumber>>> consoles;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        std::string word;
        std::string last;
        if (!(words >> name)) {
            continue;
        }
        // The flags can hold blanks, as in "ttyS0 -W- (EC p a) 4:64", so the number is taken as
        // the last word, not a fixed one.
        while (words >> word) {
            last = word;
        }
        consoles.emplace_back(name, ParseDeviceNumber(last));
    }
    return consoles;
}

fs::path Resolve(const std::string& path) {
    std::error_code ec;
    // Follows links for the part of the path that exists, so a missing node still resolves; on an
    // error the path is only tidied as text.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec || resolved.empty()) {
        resolved = fs::path(path).lexically_normal();
    }
    return resolved;
}

} // namespace

std::vector<std::string> SystemConsoleNames(const ConsolePaths& paths) {
    const fs::path sys(paths.sysClassTty);
    std::vector<std::string> listed;
    std::istringstream active(FirstLine(sys / "console" / "active"));
    for (std::string name; active >> name;) {
        AddName(listed, name);
    }
    for (auto& [name, number] : ProcConsoles(paths.procConsoles)) {
        AddName(listed, name);
    }
    // Kept apart from the listed names because tty0 is in here regardless, and the test below must
    // see only what the kernel reported.
    std::vector<std::string> names{"console", "tty0"};
    for (const std::string& name : listed) {
        AddName(names, name);
    }
    // A console on tty0 writes to whichever virtual terminal is shown.
    if (std::find(listed.begin(), listed.end(), "tty0") != listed.end()) {
        AddName(names, FirstLine(sys / "tty0" / "active"));
    }
    return names;
}

bool IsSystemConsole(const std::string& device, const ConsolePaths& paths) {
    if (device.empty()) {
        return false;
    }
    const std::vector<std::string> names = SystemConsoleNames(paths);
    const fs::path resolved = Resolve(device);
    if (resolved.parent_path() == Resolve(paths.dev) &&
        std::find(names.begin(), names.end(), resolved.filename().string()) != names.end()) {
        return true;
    }
    // A node of another name (or in another folder) for the same device.
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const DeviceNumber number{major(st.st_rdev), minor(st.st_rdev)};
    for (const auto& [name, listed] : ProcConsoles(paths.procConsoles)) {
        // An entry without a number is an empty optional and equals no device.
        if (listed == number) {
            return true;
        }
    }
    const fs::path sys(paths.sysClassTty);
    // Covers names that procConsoles did not match by number; a name without a dev file matches
    // nothing.
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return ParseDeviceNumber(FirstLine(sys / name / "dev")) == number;
    });
}
