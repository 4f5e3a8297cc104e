// Port names: any name and [Ports] map resolve to nothing, an absolute path
// or a network address, a name that is a path or an address is itself, COMn without an entry is an
// on-board port; and the error box line for any name and device stays short and free of control
// characters.
#include "FuzzSupport.h"

#include "serial/MyComm.h"
#include "serial/PortError.h"
#include "serial/PortKind.h"
#include "serial/RemoteAddress.h"

#include <cerrno>
#include <map>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = Fields(data, size, 2);
    const std::string& name = f[0];
    std::map<std::string, std::string> map;
    for (std::size_t i = 1; i + 1 < f.size(); i += 2) {
        map[f[i]] = f[i + 1];
    }

    const std::string device = ResolvePortDevice(map, name);
    Check(device.empty() || device.front() == '/' || PortKindOf(device).HasScheme());
    if (!name.empty() && (name.front() == '/' || PortKindOf(name).HasScheme())) {
        Check(device == name);
    }
    if (const auto it = map.find(name);
        it != map.end() && !name.empty() && name.front() != '/' && !PortKindOf(name).HasScheme()) {
        Check(device == DevicePath(it->second));
    }
    // Without any entry for it, COMn is /dev/ttyS(n-1) for n from 1 to 256.
    const std::string onBoard = ResolvePortDevice({}, name);
    if (!name.empty() && name.front() != '/' && !PortKindOf(name).HasScheme() && !onBoard.empty()) {
        Check(onBoard.starts_with("/dev/ttyS"));
        const unsigned n = static_cast<unsigned>(std::stoul(onBoard.substr(9)));
        Check(n < 256 && std::to_string(n + 1) == name.substr(3));
    }
    Check(DevicePath(name).empty() == name.empty());
    Check(DevicePath(DevicePath(name)) == DevicePath(name));

    for (const int error :
         {ENOENT, EISDIR, kErrSessionTerminal, kErrBadRemoteAddress, kErrDeviceRemoved, 12345}) {
        const std::string line = PortErrorLine(name, device, error);
        Check(line.size() <= 2 * 70 + 200);
        for (const char c : line) {
            Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
    }
    return 0;
}
