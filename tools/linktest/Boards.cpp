/*
 * Resolves each name to a device in one pass, refusing duplicates as it goes, then shortens the
 * displayed names in a second pass. The second pass needs the complete list, because a short name
 * is kept only if no other board would show the same one. The boards stay in the order of the
 * names given.
 */
#include "tools/linktest/Boards.h"

#include "serial/MyComm.h"
#include "serial/PortKind.h"

#include <filesystem>
#include <system_error>

namespace linktest {

namespace {

// Follows symbolic links, so a link and its target compare equal. A path that cannot be resolved
// is compared as written.
std::string SameFile(const std::string& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

} // namespace

std::variant<std::vector<BoardInfo>, std::string>
ResolveBoards(const std::vector<std::string>& names,
              const std::map<std::string, std::string>& ports, const std::string& profileName) {
    std::vector<BoardInfo> boards;
    std::vector<std::string> files;
    for (const std::string& name : names) {
        std::string device;
        if (const PortKind& kind = PortKindOf(name); kind.HasScheme()) {
            // A port on another computer: as written, once it is well formed.
            if (const std::string why = kind.nameError(name); !why.empty()) {
                return name + ": " + why;
            }
            device = name;
        } else if (name.find('/') != std::string::npos) {
            std::error_code ec;
            // Normalising is textual: "/dev/./x" becomes "/dev/x", while links are left for
            // SameFile.
            device = std::filesystem::absolute(name, ec).lexically_normal().string();
            if (ec) {
                device = name;
            }
        } else {
            device = ResolvePortDevice(ports, name);
            if (device.empty()) {
                return name + ": no such port (not a device path, and not in [Ports] of " +
                       profileName + ")";
            }
        }
        const std::string file = SameFile(device);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i] == file) {
                return name + " and " + names[i] + " are the same port (" + device + ")";
            }
        }
        files.push_back(file);
        boards.push_back({name, device});
    }
    // Paths are long; their last part usually tells them apart.
    for (std::size_t i = 0; i < boards.size(); ++i) {
        if (names[i].find('/') == std::string::npos || PortKindOf(names[i]).HasScheme()) {
            continue;
        }
        const std::string shortName = std::filesystem::path(names[i]).filename().string();
        // A path ending in '/' has no last part and keeps its full name.
        bool unique = !shortName.empty();
        for (std::size_t j = 0; j < boards.size() && unique; ++j) {
            const std::string other = names[j].find('/') == std::string::npos
                                          ? names[j]
                                          : std::filesystem::path(names[j]).filename().string();
            // "/tmp/a/p1" and "/tmp/b/p1" both stay long, while "/tmp/a/p1" and "/tmp/a/p2" become
            // "p1" and "p2".
            unique = j == i || other != shortName;
        }
        if (unique) {
            boards[i].name = shortName;
        }
    }
    return boards;
}

} // namespace linktest
