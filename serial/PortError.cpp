#include "serial/PortError.h"

#include <cerrno>
#include <system_error>

std::string PortErrorReason(int error) {
    switch (error) {
    case kErrDeviceRemoved:
        return "device removed - it is opened again as soon as it is back";
    case kErrSystemConsole:
        return "this is the system console, where the kernel's messages and a login "
               "prompt go, not a board - it is not opened; choose the board's device "
               "under Device in SETUP";
    case EACCES:
    case EPERM:
        return "permission denied - join the dialout group "
               "(sudo usermod -aG dialout $USER) and log in again";
    case EBUSY:
        return "in use by another program - close that program or choose another device";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device - plug the adapter in or choose another device";
    case ENOTTY:
        return "not a serial port - choose another device";
    case 0:
        return "unknown error";
    default:
        return std::system_category().message(error);
    }
}

std::string PortErrorLine(const std::string& port, const std::string& device, int error) {
    std::string line = port;
    if (!device.empty() && device != port) {
        line += " (" + device + ")";
    }
    line += ": ";
    if (device.empty()) {
        line += "no device is mapped to this name - choose one under Device in SETUP";
    } else {
        line += PortErrorReason(error);
    }
    return line;
}

std::string PortErrorText(const std::string& port, const std::string& device, int error) {
    return std::string(kOpenErrorText) + "\r\n" + PortErrorLine(port, device, error);
}
