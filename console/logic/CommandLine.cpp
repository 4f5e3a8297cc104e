/*
 * Turns the program's arguments into settings, or into one error text at the first argument it
 * cannot take. Beside the parser stand the help and version texts, a check of the environment for
 * a display, and the step that makes a --port value a device path, an address or a port name. The
 * functions keep no state between calls: what they need, such as the environment lookup and the
 * port map, is passed in.
 */
#include "console/logic/CommandLine.h"

#include "link/Ascii.h"
#include "serial/MyComm.h"
#include "serial/PortKind.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace {

// "[WxH]+X+Y" as X11 programs take it, with X and Y from the screen's
// top-left corner; the size is optional.
std::optional<WindowPosition> ParseGeometry(std::string_view spec) {
    // Also keeps the casts to int below within range.
    constexpr std::uint32_t kMaxCoordinate = 100000;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    // A '+' past the start means a size stands before it. "800x600+10+20" has it at 7: w is 800, h
    // is 600, and "+10+20" is left for the position. A size of 0 is refused, so w and h of 0 in
    // the result mean that no size was given.
    if (const auto plus = spec.find('+'); plus != 0 && plus != std::string_view::npos) {
        const std::string_view size = spec.substr(0, plus);
        const auto x = size.find('x');
        if (x == std::string_view::npos ||
            !ParseUnsigned<std::uint32_t>(size.substr(0, x), 1, kMaxCoordinate, w) ||
            !ParseUnsigned<std::uint32_t>(size.substr(x + 1), 1, kMaxCoordinate, h)) {
            return std::nullopt;
        }
        spec.remove_prefix(plus);
    }
    // Catches an empty text and a size without a position, such as "800x600", where no '+' was
    // found above.
    if (spec.empty() || spec.front() != '+') {
        return std::nullopt;
    }
    spec.remove_prefix(1);
    const auto plus = spec.find('+');
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    // Both coordinates are needed and count from the top left: "+10" alone and X11's "-10-20" are
    // refused.
    if (plus == std::string_view::npos ||
        !ParseUnsigned<std::uint32_t>(spec.substr(0, plus), 0, kMaxCoordinate, x) ||
        !ParseUnsigned<std::uint32_t>(spec.substr(plus + 1), 0, kMaxCoordinate, y)) {
        return std::nullopt;
    }
    return WindowPosition{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                          static_cast<int>(h)};
}

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

} // namespace

std::variant<CommandLine, std::string> ParseCommandLine(std::span<const char* const> args) {
    CommandLine o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A null entry is treated as an empty argument, which is refused below.
        const std::string_view arg = args[i] != nullptr ? args[i] : "";
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after this, so a bad option later in the line still gives an error
            // instead of the help.
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        // There are no positional arguments, and "--" does not end the options.
        if (!arg.starts_with("-") || arg == "-" || arg == "--") {
            return "unexpected argument '" + std::string(arg) + "'";
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first '=', so a value may itself contain one. "--port=" yields an empty
        // value, which is not the same as none: it is refused further down and does not take the
        // next argument. "-geometry=..." is not split and ends as an unknown option.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // The one single-dash option with a value, as X11 programs spell it.
        const bool geometry = name == "--geometry" || (name == "-geometry" && !value);
        if (name != "--profile" && name != "--port" && name != "--baud" && !geometry) {
            return "unknown option '" + std::string(arg) + "'";
        }
        if (!value) {
            if (i + 1 >= args.size() || args[i + 1] == nullptr) {
                return std::string(name) + " needs a value";
            }
            // The next argument is taken whatever it looks like: "--port --baud" asks for a port
            // called "--baud". The increment keeps the loop from reading it again as an option.
            value = args[++i];
        }
        // Reads the value, so it may be called only from here on, where one is certain to be
        // present.
        const auto wrong = [&](std::string_view expected) {
            return std::string(name) + " wants " + std::string(expected) + ", not '" +
                   std::string(*value) + "'";
        };
        if (name == "--profile" || name == "--port") {
            if (value->empty()) {
                return wrong(name == "--profile" ? "a file" : "a device or a port name");
            }
            (name == "--profile" ? o.profile : o.port) = std::string(*value);
        } else if (name == "--baud") {
            std::uint32_t baud = 0;
            if (!ParseUnsigned<std::uint32_t>(*value, kMinBaudRate, kMaxBaudRate, baud)) {
                return wrong("a whole number from " + std::to_string(kMinBaudRate) + " to " +
                             std::to_string(kMaxBaudRate));
            }
            o.baud = baud;
        } else {
            // As with the other options, a repeated one replaces the earlier value.
            o.position = ParseGeometry(*value);
            if (!o.position) {
                return wrong("[WxH]+X+Y");
            }
        }
    }
    return o;
}

std::string HelpText(std::string_view program) {
    const std::string p(program);
    // The raw strings are printed with their line breaks and indentation as they stand here. The
    // rate limits come from the constants the parser checks against, so the two agree.
    return "Usage: " + p + R"( [OPTION]...
Test console for RF radio boards on a serial port. Type a message as text or
hex, send it through the local board and watch what the boards hear; the
console clears RTS while the board transmits and asserts it again after.

Options:
      --profile FILE  keep the settings in FILE instead of
                      $XDG_CONFIG_HOME/)" +
           p + R"(.ini (by default
                      ~/.config/)" +
           p + R"(.ini); a missing FILE is made when
                      settings are kept
      --port PORT     use PORT for this run: a device (/dev/ttyUSB0, or
                      ttyUSB0 for short, or a path with a slash), a port
                      on another computer (rfc2217://HOST:PORT) or a
                      port name (COM1 to COM4, as [Ports] in the profile
                      maps it; COMn without an entry is /dev/ttyS<n-1>)
      --baud N        use N baud for this run ()" +
           std::to_string(kMinBaudRate) + " to " + std::to_string(kMaxBaudRate) + R"()
      --geometry [WxH]+X+Y, -geometry [WxH]+X+Y
                      put the window's top-left corner at X,Y and
                      make it W by H (never smaller than it can be)
  -h, --help          show this help and exit
      --version       show the version and exit

At exit the console keeps the port and rate it used in the profile, for the
next start. With --port or --baud it does not: the profile stays as it was,
unless a port and rate were chosen with SETUP's OK during the run. A device
chosen in SETUP for a port name goes into [Ports] at once, either way.

Without a profile the port is COM1, which means /dev/ttyS0. When a device is
the system console (/dev/ttyS0 on many PCs and virtual machines) the console
does not open it and says so: choose the board's device in SETUP.

The window needs a display: a desktop session, or a virtual one with
xvfb-run (Debian package xvfb), e.g. "xvfb-run -a )" +
           p + R"(".

Exit status: 0 when the window was closed, 1 when no window could be shown,
2 for a bad option.
)";
}

std::string VersionText(std::string_view program) {
    // The version macro has to be a string literal, since it is joined to its neighbours at
    // compile time.
    return std::string(program) + " (Sondrel) " SONDREL_VERSION "\n";
}

std::string ProgramName(const char* argv0) {
    const std::string_view s = argv0 != nullptr && *argv0 != '\0' ? argv0 : "sondrel";
    // "/usr/bin/sondrel" gives "sondrel"; a path ending in a slash leaves nothing, and the fixed
    // name is used.
    const auto slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    return name.empty() ? "sondrel" : std::string(name);
}

// Returns the message to show when no window can be opened, or nothing when one may be tried. It
// looks only at whether the variables are set and connects to no display, so a set but stale
// DISPLAY passes.
std::optional<std::string> MissingDisplay(const EnvLookup& env) {
    const char* display = env("DISPLAY");
    const char* wayland = env("WAYLAND_DISPLAY");
    const std::string xvfb =
        "; start it from a desktop session, or on a virtual display with xvfb-run "
        "(Debian package xvfb): xvfb-run -a sondrel";
    const char* platform = env("QT_QPA_PLATFORM");
    // With no platform asked for, either display variable is enough.
    if (!IsSet(platform)) {
        if (IsSet(display) || IsSet(wayland)) {
            return std::nullopt;
        }
        return "cannot show a window: there is no display (DISPLAY and WAYLAND_DISPLAY are "
               "not set)" +
               xvfb;
    }
    // A list of platforms tried in turn ("wayland;xcb"), each perhaps with
    // options after a colon.
    std::string_view list = platform;
    // Holds the variable lacked by the last entry that failed: "wayland;xcb" with neither set
    // reports DISPLAY.
    std::string missing;
    while (!list.empty()) {
        const auto semicolon = list.find(';');
        std::string_view entry = list.substr(0, semicolon);
        list =
            semicolon == std::string_view::npos ? std::string_view{} : list.substr(semicolon + 1);
        // Cuts off the options; without a colon find gives npos and the entry stays whole.
        entry = entry.substr(0, entry.find(':'));
        if (entry.empty()) {
            continue;
        }
        if (entry == "xcb") {
            if (IsSet(display)) {
                return std::nullopt;
            }
            missing = "DISPLAY";
        } else if (entry.starts_with("wayland")) {
            // The prefix also takes in variants such as "wayland-egl".
            if (IsSet(wayland)) {
                return std::nullopt;
            }
            missing = "WAYLAND_DISPLAY";
        } else {
            return std::nullopt; // offscreen, vnc, eglfs, ...: no display server needed
        }
    }
    if (missing.empty()) {
        // Reached when the list holds only empty entries, such as ";".
        return "cannot show a window: QT_QPA_PLATFORM names no platform" + xvfb;
    }
    return "cannot show a window: QT_QPA_PLATFORM=" + std::string(platform) + " needs " + missing +
           ", which is not set" + xvfb;
}

std::string PortFromOption(const std::string& value,
                           const std::map<std::string, std::string>& portMap) {
    if (PortKindOf(value).HasScheme()) {
        return value; // an address (a port on another computer), as written
    }
    if (value.find('/') != std::string::npos) {
        if (value.front() == '/') {
            return value;
        }
        std::error_code ec;
        // A relative path is fixed against the current directory: "../dev/x" from /tmp becomes
        // "/dev/x". The error_code form does not throw; on failure the value stays as written. The
        // normalising works on the text alone and follows no symbolic links.
        const std::filesystem::path absolute = std::filesystem::absolute(value, ec);
        return ec ? value : absolute.lexically_normal().string();
    }
    if (!ResolvePortDevice(portMap, value).empty()) {
        return value; // COMn, or a name [Ports] maps
    }
    // What is left is the short form: "ttyUSB0", if no port name matches it, becomes
    // "/dev/ttyUSB0".
    return "/dev/" + value;
}
