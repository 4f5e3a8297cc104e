/*
 * Exercises the command-line parser, the help text and the default folder for the links. Parsing
 * gives a variant holding either filled-in Options or an error text, and each test takes the side
 * it expects; std::get throws if the other side is held, which fails the test. Number options are
 * walked by ExpectOptionRanges with Parse as its callback, while a table of bad command lines adds
 * missing values, an unknown option and a stray word.
 */
#include "tools/air/Options.h"

#include "tests/tools/OptionRanges.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using air::Options;
using air::ParseOptions;

std::variant<Options, std::string> Parse(std::vector<const char*> args) {
    return ParseOptions(args);
}

TEST(AirOptions, Defaults) {
    const auto o = std::get<Options>(Parse({}));
    EXPECT_EQ(o.boards, 2U);
    EXPECT_EQ(o.baud, 9600U);
    EXPECT_TRUE(o.dir.empty());
    EXPECT_FALSE(o.faults.Any());
    EXPECT_FALSE(o.seed);
    EXPECT_TRUE(o.report.empty());
    EXPECT_FALSE(o.help);
}

TEST(AirOptions, ValuesInBothSpellings) {
    const auto o =
        std::get<Options>(Parse({"--boards", "3", "--baud=115200", "--dir", "/tmp/x", "--drop=0.25",
                                 "--corrupt", "1", "--seed", "0", "--report=/tmp/r.txt"}));
    EXPECT_EQ(o.boards, 3U);
    EXPECT_EQ(o.baud, 115200U);
    EXPECT_EQ(o.dir, "/tmp/x");
    EXPECT_DOUBLE_EQ(o.faults.drop, 0.25);
    EXPECT_DOUBLE_EQ(o.faults.corrupt, 1.0);
    // The seed is optional, so a given 0 must stay distinct from no seed at all, which Defaults
    // checks.
    ASSERT_TRUE(o.seed);
    EXPECT_EQ(*o.seed, 0U);
    EXPECT_EQ(o.report, "/tmp/r.txt");
    EXPECT_TRUE(std::get<Options>(Parse({"-h"})).help);
    EXPECT_EQ(std::get<Options>(Parse({"--seed", "4294967295"})).seed, 4294967295U);
}

// Every number option walked across its range: the bounds are taken as
// given, one past them and junk are refused with the option's own message.
TEST(AirOptions, EveryNumberHasARange) {
    // A seed that was parsed but not stored would read as 12345, which matches neither bound.
    // Doubles hold every 32-bit integer exactly, so comparing through double loses nothing.
    const OptionRange<Options> ranges[] = {
        {"--boards", "0", "1", "1024", "1025", [](const Options& o) { return double(o.boards); }},
        {"--baud", "49", "50", "100000000", "100000001",
         [](const Options& o) { return double(o.baud); }},
        {"--drop", "-0.001", "0", "1", "1.001", [](const Options& o) { return o.faults.drop; }},
        {"--corrupt", "-1", "0", "1", "2", [](const Options& o) { return o.faults.corrupt; }},
        {"--seed", nullptr, "0", "4294967295", "4294967296",
         [](const Options& o) { return double(o.seed.value_or(12345)); }},
    };
    // Lenient number parsing would let most of these through: strtod stops after the 12 in
    // "12abc", skips the leading space and reads "0x10" as 16.
    ExpectOptionRanges<Options>(ranges, Parse, {}, {"12abc", "", " 1", "0x10"});
}

class AirOptionsRejects : public ::testing::TestWithParam<std::vector<const char*>> {};

TEST_P(AirOptionsRejects, WithAMessage) {
    const auto r = Parse(GetParam());
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_FALSE(std::get<std::string>(r).empty());
}

// "nan" needs its own case: it compares false with both bounds, so a check for below 0 or above 1
// alone would not catch it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AirOptionsRejects,
    ::testing::Values(
        std::vector<const char*>{"--boards", "0"}, std::vector<const char*>{"--boards", "1025"},
        std::vector<const char*>{"--boards", "-1"}, std::vector<const char*>{"--boards", "2x"},
        std::vector<const char*>{"--baud", "0"}, std::vector<const char*>{"--baud", "100000001"},
        std::vector<const char*>{"--baud", ""}, std::vector<const char*>{"--drop", "1.5"},
        std::vector<const char*>{"--drop", "-0.1"}, std::vector<const char*>{"--corrupt", "nan"},
        std::vector<const char*>{"--corrupt", "0.1x"},
        std::vector<const char*>{"--seed", "4294967296"}, std::vector<const char*>{"--dir", ""},
        std::vector<const char*>{"--dir"}, std::vector<const char*>{"--report", ""},
        std::vector<const char*>{"--report"}, std::vector<const char*>{"--bogus"},
        std::vector<const char*>{"board1"}));

TEST(AirOptions, HelpNamesTheOptionsAndTheMissingRtsLine) {
    const std::string help = air::HelpText("sondrel-air");
    for (const char* word : {"--boards", "--baud", "--dir", "--drop", "--corrupt", "--seed",
                             "--report", "undetected"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    EXPECT_NE(help.find("no RTS line"), std::string::npos);
    EXPECT_NE(help.find("regardless of"), std::string::npos);
}

TEST(AirOptions, DefaultLinkFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the first setenv, which may invalidate the pointer getenv returned; afterwards
    // saved only tells whether the variable was set.
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(air::DefaultLinkDir(), "/run/user/1234/sondrel");
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    // An empty variable counts as unset, giving the same per-user folder under /tmp.
    EXPECT_EQ(air::DefaultLinkDir(), "/tmp/sondrel-" + std::to_string(::getuid()));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(air::DefaultLinkDir(), "/tmp/sondrel-" + std::to_string(::getuid()));
    // If the variable was unset at the start, the unsetenv above has already restored that. The
    // checks use EXPECT, which carries on after a failure, so this step is still reached.
    if (saved != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    }
}

} // namespace
