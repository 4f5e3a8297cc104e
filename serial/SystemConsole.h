#pragma once
// The system console: the terminal the kernel writes its messages to and
// where a login prompt may run. On many PCs and virtual machines it is the
// first on-board serial port, /dev/ttyS0, which is also where a port name
// without a device of its own (COM1) leads. It is no board: the console
// neither opens it nor offers it. Judged from sysfs and procfs alone; nothing
// is opened.

#include <string>
#include <vector>

// Where the kernel tells about its consoles (tests point these at folders of
// their own).
struct ConsolePaths {
    std::string dev = "/dev";                    // the device nodes
    std::string sysClassTty = "/sys/class/tty";  // <name>/dev, console/active
    std::string procConsoles = "/proc/consoles"; // one console per line
};

// The kernel names of the terminals that are the system console: "console"
// and "tty0" always, those listed in <sysClassTty>/console/active and in
// <procConsoles> (ttyS0, say), and the virtual terminal that tty0 stands for
// when tty0 is one of them. Without those files, only the first two.
std::vector<std::string> SystemConsoleNames(const ConsolePaths& paths = {});

// Whether the device path (links followed) is the system console: a node of
// one of those names in paths.dev, or a character device with the number of
// one of them, whatever its name and folder. False for an empty path.
bool IsSystemConsole(const std::string& device, const ConsolePaths& paths = {});
