// The sondrel command line: what the options mean, which environments can
// show a window, and the built program answering without one.

#include "console/logic/CommandLine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------- parsing

struct ParseCase {
    // The arguments after the program's name, which these rows leave out. The pointers refer to
    // string literals, so they stay valid for the whole test.
    std::vector<const char*> args;
    CommandLine options; // when error is empty
    // The full expected message, compared word for word. Empty marks a row that has to parse, and
    // only then does `options` count.
    std::string error;
};

// Builds the expected result of a row from the options that take a value. An option given as {}
// stays unset, and `help` and `version` keep their defaults, so rows that need one of those use
// the two objects made in the test below.
CommandLine With(std::optional<std::string> profile, std::optional<std::string> port,
                 std::optional<std::uint32_t> baud,
                 std::optional<WindowPosition> position = std::nullopt) {
    CommandLine o;
    o.profile = std::move(profile);
    o.port = std::move(port);
    o.baud = baud;
    o.position = position;
    return o;
}

// Each row is one command line with either its parsed options or its exact error. ParseCommandLine
// gives back a variant, so a row checks first which alternative it holds and then the contents. To
// add an option, add rows for its two spellings (`--baud 50` and `--baud=50`), for a missing value
// and for both ends of its range.
TEST(CommandLineParse, OptionsAndTheirErrors) {
    CommandLine help;
    help.help = true;
    CommandLine version;
    version.version = true;
    const ParseCase cases[] = {
        {{}, {}, ""},
        {{"--help"}, help, ""},
        {{"-h", "--bogus"}, {}, "unknown option '--bogus'"}, // an error wins over help
        {{"--version"}, version, ""},
        {{"--profile", "bench.ini", "--port", "/dev/ttyUSB1", "--baud", "9600"},
         With("bench.ini", "/dev/ttyUSB1", 9600),
         ""},
        {{"--profile=a b.ini", "--port=COM2", "--baud=4000000"},
         With("a b.ini", "COM2", 4000000),
         ""},
        {{"--baud", "50", "--baud", "300"}, With({}, {}, 300), ""}, // the last one counts
        // The rate's range: the lowest every program takes, the highest a port does.
        {{"--baud", "49"}, {}, "--baud wants a whole number from 50 to 4000000, not '49'"},
        {{"--baud", "1"}, {}, "--baud wants a whole number from 50 to 4000000, not '1'"},
        {{"--baud=50"}, With({}, {}, 50), ""},
        {{"--port", "--baud"}, With({}, "--baud", {}), ""}, // a value may start with '-'
        {{"-geometry", "+520+20"}, With({}, {}, {}, WindowPosition{520, 20}), ""},
        {{"--geometry=640x480+0+7"}, With({}, {}, {}, WindowPosition{0, 7, 640, 480}), ""},
        {{"--baud"}, {}, "--baud needs a value"},
        {{"--port"}, {}, "--port needs a value"},
        {{"--baud", "0"}, {}, "--baud wants a whole number from 50 to 4000000, not '0'"},
        {{"--baud=4000001"}, {}, "--baud wants a whole number from 50 to 4000000, not '4000001'"},
        {{"--baud", "-9600"}, {}, "--baud wants a whole number from 50 to 4000000, not '-9600'"},
        {{"--baud", "96 00"}, {}, "--baud wants a whole number from 50 to 4000000, not '96 00'"},
        {{"--baud", "99999999999"},
         {},
         "--baud wants a whole number from 50 to 4000000, not '99999999999'"},
        {{"--baud="}, {}, "--baud wants a whole number from 50 to 4000000, not ''"},
        {{"--port="}, {}, "--port wants a device or a port name, not ''"},
        {{"--profile", ""}, {}, "--profile wants a file, not ''"},
        // Sizes 1 to 100000 and places 0 to 100000 (the window fits them to
        // the screens there are).
        {{"--geometry", "1x1+100000+100000"},
         With({}, {}, {}, WindowPosition{100000, 100000, 1, 1}),
         ""},
        {{"--geometry", "100000x100000+0+0"},
         With({}, {}, {}, WindowPosition{0, 0, 100000, 100000}),
         ""},
        {{"--geometry", "0x480+0+0"}, {}, "--geometry wants [WxH]+X+Y, not '0x480+0+0'"},
        {{"--geometry", "100001x480+0+0"}, {}, "--geometry wants [WxH]+X+Y, not '100001x480+0+0'"},
        {{"--geometry", "+100001+0"}, {}, "--geometry wants [WxH]+X+Y, not '+100001+0'"},
        {{"--geometry", "ax480+0+0"}, {}, "--geometry wants [WxH]+X+Y, not 'ax480+0+0'"},
        {{"--geometry", "+1"}, {}, "--geometry wants [WxH]+X+Y, not '+1'"},
        {{"--geometry", "-0+0"}, {}, "--geometry wants [WxH]+X+Y, not '-0+0'"},
        {{"--geometry", "640x+0+0"}, {}, "--geometry wants [WxH]+X+Y, not '640x+0+0'"},
        {{"--geometry", "+1+2+3"}, {}, "--geometry wants [WxH]+X+Y, not '+1+2+3'"},
        {{"-geometry=+1+2"}, {}, "unknown option '-geometry=+1+2'"},
        {{"-p", "x"}, {}, "unknown option '-p'"},
        {{"--help=yes"}, {}, "unknown option '--help=yes'"},
        {{"--ports", "x"}, {}, "unknown option '--ports'"},
        {{"COM1"}, {}, "unexpected argument 'COM1'"},
        {{"--"}, {}, "unexpected argument '--'"},
        {{"-"}, {}, "unexpected argument '-'"},
    };
    for (const ParseCase& c : cases) {
        // Brackets keep the argument boundaries visible in a failure: {"--baud", "96 00"} prints
        // as [--baud] [96 00], which can't be mistaken for three arguments.
        std::string shown;
        for (const char* a : c.args) {
            shown += std::string(" [") + a + "]";
        }
        const auto parsed = ParseCommandLine(c.args);
        if (c.error.empty()) {
            // The streamed std::get runs only when the assertion fails, which is when the variant
            // holds the message; on a row that passes it would throw. ASSERT also leaves the test
            // at once, so the rows after a failing one are not tried.
            ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed))
                << shown << ": " << std::get<std::string>(parsed);
            EXPECT_TRUE(std::get<CommandLine>(parsed) == c.options) << shown;
        } else {
            // Has to be an ASSERT: the std::get on the next line would throw if the parser had
            // accepted the arguments.
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << shown;
            EXPECT_EQ(std::get<std::string>(parsed), c.error) << shown;
        }
    }
}

// PortFromOption turns the value of --port into what a port is known by. COM names, [Ports] keys,
// absolute paths and URLs come back as they were given, a bare word such as ttyUSB0 gets /dev/ in
// front, and a value with a slash inside becomes an absolute path with its ".." resolved.
TEST(CommandLineParse, PortOptionMeansADeviceOrAName) {
    // One known name, mapped to a device. The "radio" row expects the name back and not
    // /dev/ttyUSB4, so looking up the device is not part of this step.
    const std::map<std::string, std::string> ports{{"Radio", "/dev/ttyUSB4"}};
    // Relative paths are taken from the working folder, so the expected values are built from
    // wherever the test happens to run.
    const std::string here = std::filesystem::current_path().string();
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"COM2", "COM2"},
        {"com3", "com3"},
        {"radio", "radio"}, // [Ports] keys compare without regard to case
        {"COM0", "/dev/COM0"},
        {"boards/board1", here + "/boards/board1"},
        {"./boards/../board2", here + "/board2"},
        {"rfc2217://lab-pi:7001", "rfc2217://lab-pi:7001"}, // not a relative path
    };
    for (const auto& [value, port] : cases) {
        EXPECT_EQ(PortFromOption(value, ports), port) << value;
    }
}

// ------------------------------------------------------------------- display

TEST(CommandLineDisplay, WhatAWindowNeeds) {
    // QT_QPA_PLATFORM decides first when it is set: xcb needs DISPLAY, wayland needs
    // WAYLAND_DISPLAY, offscreen and vnc need neither. In a list one usable entry is enough, so
    // "wayland;xcb" passes with DISPLAY alone. Without it, either display variable will do.
    struct Case {
        std::map<std::string, std::string> env;
        std::string missing; // a part of the message; empty: a window can be tried
    };
    const std::string none = "there is no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    const Case cases[] = {
        {{}, none},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, none},
        {{{"DISPLAY", ":0"}}, ""},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, ""},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, ""},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, ""},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         "QT_QPA_PLATFORM=xcb needs DISPLAY, which is not set"},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}},
         "QT_QPA_PLATFORM=wayland needs WAYLAND_DISPLAY, which is not set"},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, ""},
        {{{"QT_QPA_PLATFORM", "wayland-egl;offscreen"}}, ""},
        {{{"QT_QPA_PLATFORM", ";"}}, "QT_QPA_PLATFORM names no platform"},
    };
    for (const Case& c : cases) {
        // Stands in for getenv, so the test's own environment has no say: nullptr for a variable
        // that is not in the map, otherwise a pointer into `c.env`, which outlives the call. A
        // variable set to "" does return a string, and the second row expects it to count as not
        // set.
        const auto missing = MissingDisplay([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        std::string shown;
        for (const auto& [k, v] : c.env) {
            shown += k + "=" + v + " ";
        }
        if (c.missing.empty()) {
            // `*missing` is read only if the expectation fails, that is, when there is a message
            // to show.
            EXPECT_FALSE(missing) << shown << *missing;
            continue;
        }
        // Stops here when there is no message, since the checks below dereference it.
        ASSERT_TRUE(missing) << shown;
        EXPECT_NE(missing->find(c.missing), std::string::npos) << *missing;
        EXPECT_NE(missing->find("xvfb-run"), std::string::npos) << *missing;
        // The program prints this text as a single line, so it must not hold a line break of its
        // own.
        EXPECT_EQ(missing->find('\n'), std::string::npos) << *missing;
    }
}

// ------------------------------------------------------- the built program

struct Ran {
    // Stays -1 when there is no exit code to report, a value that none of the tests expects.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs sondrel in an empty environment (plus `env`) and a home of its own,
// which is also its working folder, so that no display and no profile of the
// user's is there.
Ran RunProgram(std::vector<std::string> env, std::vector<std::string> args) {
    // Has to outlive the child, whose home and working folder it is.
    const testsupport::TempDir folder("sondrel-cli");
    const std::filesystem::path& dir = folder.Path();
    env.push_back("HOME=" + dir.string());
    // Callers pass only the options; the program's path goes in front as the first argument.
    args.insert(args.begin(), SONDREL_BIN);
    testsupport::ChildProcess program(
        std::move(args), {.setEnv = std::move(env), .emptyEnv = true, .workDir = dir.string()});
    const std::optional<int> status = program.Wait(std::chrono::seconds(30));
    // Two ways lead to -1: no status within the 30 seconds, or a status that ExitCode finds no
    // exit code in. The output is collected after the wait.
    Ran ran{status ? testsupport::ExitCode(*status).value_or(-1) : -1, program.Output(),
            program.Errors()};
    // With an error code, exists() returns false on a failure instead of throwing.
    std::error_code ec;
    // Nothing of the user's kind is left behind by these: no profile written.
    if (std::filesystem::exists(dir / ".config", ec)) {
        // Added to the error text so that tests comparing `err` exactly fail and show the reason.
        ran.err += "[a profile folder was made]";
    }
    return ran;
}

TEST(SondrelProgram, HelpAndVersionNeedNoDisplay) {
    const Ran help = RunProgram({}, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: sondrel [OPTION]...\n")) << help.out;
    for (const char* word : {"--profile", "--port", "--baud", "--geometry", "--version", "SETUP",
                             "system console", "xvfb-run", "Exit status"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(help.err, "");
    // getline drops the line break, so `line.size()` is the visible width: 79 characters pass, 80
    // do not.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79U) << "fits a terminal: " << line;
    }

    // A valid --port ahead of --version doesn't get in its way: the version is printed and the
    // program ends with 0.
    const Ran version = RunProgram({}, {"--port", "/dev/null", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "sondrel (Sondrel) " SONDREL_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// Status 2 means the command line was wrong, 1 that no window could be shown. The last row has
// --help in front of a faulty option and still expects the error, with nothing on standard output.
TEST(SondrelProgram, BadOptionIsTheReasonAndAHintAndStatusTwo) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--bogus"}, "sondrel: unknown option '--bogus'\n"},
        {{"--baud", "fast"},
         "sondrel: --baud wants a whole number from 50 to 4000000, not 'fast'\n"},
        {{"--profile", "/tmp"}, "sondrel: --profile wants a file, not the folder '/tmp'\n"},
        {{"--help", "--port"}, "sondrel: --port needs a value\n"},
    };
    for (const auto& [args, line] : cases) {
        // DISPLAY is set so that a missing display can't be the reason for the failure.
        const Ran ran = RunProgram({"DISPLAY=:0"}, args);
        EXPECT_EQ(ran.status, 2) << args.front();
        EXPECT_EQ(ran.out, "") << args.front();
        EXPECT_EQ(ran.err, std::string(line) + "Try 'sondrel --help'.\n") << args.front();
    }
}

TEST(SondrelProgram, NoDisplayIsOneLineAndStatusOne) {
    const std::string none = "sondrel: cannot show a window: there is no display (DISPLAY and "
                             "WAYLAND_DISPLAY are not set); start it from a desktop session, or on "
                             "a virtual display with xvfb-run (Debian package xvfb): xvfb-run -a "
                             "sondrel\n";
    // Told before anything is opened: the port given is never looked at.
    const Ran unset = RunProgram({}, {"--port", "/dev/ttyS0"});
    // The --port value itself is valid, so this is status 1 for the display and not 2 for the
    // options.
    EXPECT_EQ(unset.status, 1);
    EXPECT_EQ(unset.err, none);
    EXPECT_EQ(unset.out, "");

    // A display that is set but leads nowhere: Qt finds out, the program
    // says so in one line instead of aborting.
    const Ran dead = RunProgram({"DISPLAY=:9876", "XDG_RUNTIME_DIR=/nonexistent"}, {});
    // Here the check of the variables passes, as DISPLAY has a value, and the failure comes only
    // when a connection is tried.
    EXPECT_EQ(dead.status, 1) << dead.err;
    EXPECT_TRUE(dead.err.starts_with("sondrel: cannot show a window: ")) << dead.err;
    EXPECT_NE(dead.err.find(":9876"), std::string::npos) << dead.err;
    EXPECT_NE(dead.err.find("xvfb-run"), std::string::npos) << dead.err;
    // Counts the line breaks in all of standard error, so a further line from Qt next to the
    // program's own would fail here.
    EXPECT_EQ(std::count(dead.err.begin(), dead.err.end(), '\n'), 1) << dead.err;
}

} // namespace
