#pragma once
// The sondrel command line, read before anything of the window system is set
// up, so that --help, --version and a bad option need no display. In the GNU
// manner: "--name value" or "--name=value", the last of a repeated option
// counts, -h for --help.

#include "link/Rates.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct WindowPosition {
    int x = 0;
    int y = 0;
    int width = 0; // 0: no size given
    int height = 0;
    bool operator==(const WindowPosition&) const = default;
};

struct CommandLine {
    bool help = false;
    bool version = false;
    std::optional<std::string> profile;     // --profile FILE
    std::optional<std::string> port;        // --port PORT, this run only
    std::optional<std::uint32_t> baud;      // --baud N, this run only
    std::optional<WindowPosition> position; // --geometry [WxH]+X+Y (also -geometry)
    bool operator==(const CommandLine&) const = default;
};

// Reads the arguments after the program name. Returns the options, or the
// one-line reason they are wrong.
std::variant<CommandLine, std::string> ParseCommandLine(std::span<const char* const> args);

std::string HelpText(std::string_view program);
// "sondrel (Sondrel) <version>"
std::string VersionText(std::string_view program);
// The name the program was started by, without its folder ("sondrel" when
// there is none).
std::string ProgramName(const char* argv0);

// Looks up an environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// Why no window can be shown, judged from the environment the way Qt picks
// its platform (QT_QPA_PLATFORM, else X11 or Wayland): one line naming what
// is missing and the way out (a desktop session or xvfb-run). Nothing when a
// window can be tried.
std::optional<std::string> MissingDisplay(const EnvLookup& env);

// The port name that --port PORT stands for: a path with a slash as given (a
// relative one made absolute), a name the profile's [Ports] maps or COMn as
// it is, and any other bare name a device in /dev ("ttyUSB0").
std::string PortFromOption(const std::string& value,
                           const std::map<std::string, std::string>& portMap);
