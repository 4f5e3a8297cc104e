// sondrel-linktest's command line and where board names lead.

#include "tools/linktest/Options.h"
#include "tools/linktest/Boards.h"
#include "tools/linktest/Message.h"

#include "tests/tools/OptionRanges.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace linktest;

// Checks the two steps that lead from a command line to ports: ParseOptions turns the arguments
// into Options or one error text, and ResolveBoards turns board names into devices or one error
// text. Both answer with a variant, so a test settles which side it holds before reading it. Parse
// wraps the first step so that braced argument lists can be passed directly and the range walk can
// take it as a callable. Boards are compared as written while parsing, and by the device they lead
// to while resolving.
std::variant<Options, std::string> Parse(std::vector<const char*> args) {
    return ParseOptions(args);
}

TEST(LinktestOptions, OneToManyAndManyToMany) {
    // Both spellings of a value are mixed here, "--baud=115200" and "--count" "5", and a repeated
    // --to adds a receiver instead of replacing the first.
    const auto one = Parse({"--baud=115200", "--count", "5", "--from", "COM1", "--to", "COM2",
                            "--to", "/dev/x", "--size", "245", "--max-per", "2.5%", "--seed", "0"});
    // The streamed std::get runs only when the assertion fails, that is, when the variant does
    // hold the error text.
    ASSERT_TRUE(std::holds_alternative<Options>(one)) << std::get<std::string>(one);
    const auto& o = std::get<Options>(one);
    EXPECT_EQ(o.baud, 115200U);
    EXPECT_EQ(o.count, 5U);
    EXPECT_EQ(o.size, 245U);
    EXPECT_EQ(o.seed, 0U);
    EXPECT_FALSE(o.all);
    // The sender comes first, then the receivers in the order given.
    EXPECT_EQ(o.boards, (std::vector<std::string>{"COM1", "COM2", "/dev/x"}));
    // A percent sign divides by 100, so "2.5%" is kept as 0.025; without the sign, as with "0.1"
    // below, the value is already a fraction.
    EXPECT_DOUBLE_EQ(*o.maxPer, 0.025);

    // With --all the boards are bare arguments, and options may still follow them.
    const auto many = Parse({"--all", "a", "b", "c", "--json", "out.json", "--max-per", "0.1"});
    ASSERT_TRUE(std::holds_alternative<Options>(many)) << std::get<std::string>(many);
    EXPECT_TRUE(std::get<Options>(many).all);
    EXPECT_EQ(std::get<Options>(many).boards, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(std::get<Options>(many).json, "out.json");
    EXPECT_DOUBLE_EQ(*std::get<Options>(many).maxPer, 0.1);

    // Asking for help needs no boards.
    EXPECT_TRUE(std::get<Options>(Parse({"--help"})).help);
    EXPECT_TRUE(std::get<Options>(Parse({"--version"})).version);
}

// Every number option walked across its range: the bounds are taken as
// given, one past them and junk are refused with the option's own message.
TEST(LinktestOptions, EveryNumberHasARange) {
    // Each row holds a value just below the range, its two bounds, a value just above, and a
    // getter. nullptr stands where the range starts at 0 and no lower value is tried. Getters
    // return double so that one table serves whole numbers and fractions; 4294967295 still fits a
    // double exactly. The fallbacks 0 for --late and -1 for --max-per lie outside their ranges, so
    // an unset option can't pass for a bound.
    const OptionRange<Options> ranges[] = {
        {"--baud", "49", "50", "4000000", "4000001",
         [](const Options& o) { return double(o.baud); }},
        {"--count", "0", "1", "1000000", "1000001",
         [](const Options& o) { return double(o.count); }},
        {"--size", nullptr, "0", "245", "246", [](const Options& o) { return double(o.size); }},
        {"--interval", nullptr, "0", "3600000", "3600001",
         [](const Options& o) { return double(o.intervalMs); }},
        {"--timeout", "0", "1", "60000", "60001",
         [](const Options& o) { return double(o.timeoutMs); }},
        {"--seed", nullptr, "0", "4294967295", "4294967296",
         [](const Options& o) { return double(o.seed); }},
        {"--late", "0", "1", "600000", "600001",
         [](const Options& o) { return double(o.lateMs.value_or(0)); }},
        {"--max-per", "-0.01", "0", "1", "1.01",
         [](const Options& o) { return o.maxPer.value_or(-1); }},
    };
    // The two boards complete the command line, since without them it would be refused whatever
    // the number.
    ExpectOptionRanges<Options>(ranges, Parse, {"--from", "a", "--to", "b"},
                                {"12abc", "", " 1", "1e0"});
    // A percentage has its own upper bound.
    EXPECT_DOUBLE_EQ(*std::get<Options>(Parse({"--all", "a", "b", "--max-per", "100%"})).maxPer,
                     1.0);
    EXPECT_TRUE(
        std::holds_alternative<std::string>(Parse({"--all", "a", "b", "--max-per", "100.1%"})));
}

TEST(LinktestOptions, ImpossibleOnesSayWhatIsWrong) {
    // `says` is only a fragment of the message, so the wording around it may change.
    struct Case {
        std::vector<const char*> args;
        const char* says;
    };
    // The value cases start from a valid --from and --to, which leaves the last option as the only
    // reason to refuse.
    const std::vector<Case> cases = {
        {{}, "no boards"},
        {{"--to", "a"}, "--to needs a --from"},
        {{"--from", "a"}, "--from needs at least one --to"},
        {{"--from", "a", "--from", "b", "--to", "c"}, "--from wants one board"},
        {{"--from", "a", "--to", "a"}, "'a' is named twice"},
        {{"--all", "a"}, "--all needs at least two boards"},
        {{"--all", "a", "b", "--to", "c"}, "do not go together"},
        {{"--all", "a", "b", "a"}, "named twice"},
        {{"--from", "a", "--to", "b", "stray"}, "unexpected argument 'stray'"},
        {{"--from", "a", "--to", "b", "--count"}, "--count needs a value"},
        {{"--from", "a", "--to", "b", "--count", "0"}, "--count wants"},
        {{"--from", "a", "--to", "b", "--count", "-3"}, "--count wants"},
        {{"--from", "a", "--to", "b", "--count", "12x"}, "--count wants"},
        {{"--from", "a", "--to", "b", "--size", "246"}, "--size wants"},
        {{"--from", "a", "--to", "b", "--baud", "99999999999"}, "--baud wants"},
        {{"--from", "a", "--to", "b", "--max-per", "1.5"}, "--max-per wants"},
        {{"--from", "a", "--to", "b", "--max-per", "nan"}, "--max-per wants"},
        {{"--from", "a", "--to", "b", "--max-per", "-1%"}, "--max-per wants"},
        {{"--from", "a", "--to", "b", "--json="}, "--json wants"},
        {{"--from", "a", "--to", "b", "--colour"}, "unknown option '--colour'"},
    };
    // Boards up to the limit are taken, one more is refused with the limit.
    std::vector<std::string> names;
    // `args` keeps pointers into the strings of `names`, so all names are made before the first
    // c_str() is taken: a growing vector moves its strings, and the pointers would dangle.
    std::vector<const char*> args{"--all"};
    // `<=` makes one name more than the limit: /dev/b0 to /dev/b1024, 1025 in all.
    for (std::size_t i = 0; i <= kMaxBoards; ++i) {
        names.push_back("/dev/b" + std::to_string(i));
    }
    for (const auto& name : names) {
        args.push_back(name.c_str());
    }
    const auto tooMany = ParseOptions(args);
    ASSERT_TRUE(std::holds_alternative<std::string>(tooMany));
    EXPECT_EQ(std::get<std::string>(tooMany), "at most 1024 boards (1025 given)");
    // Dropping the last name leaves exactly kMaxBoards, which must be accepted.
    args.pop_back();
    EXPECT_TRUE(std::holds_alternative<Options>(ParseOptions(args)));
    for (const Case& c : cases) {
        const auto r = ParseOptions(c.args);
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << joined;
        const std::string& error = std::get<std::string>(r);
        EXPECT_NE(error.find(c.says), std::string::npos) << joined << "-> " << error;
        // An error has to stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << joined;
    }
}

TEST(LinktestBoards, NamesLeadToDevices) {
    const std::map<std::string, std::string> ports{{"COM2", "/dev/ttyUSB7"}, {"bench", "/dev/b"}};
    // Names match the port map whatever their case, but the name shown stays as typed: "com2"
    // finds COM2 and is still called "com2".
    const auto ok = ResolveBoards({"com2", "BENCH", "/tmp/air/board1", "COM9"}, ports, "p.ini");
    ASSERT_TRUE(std::holds_alternative<std::vector<BoardInfo>>(ok)) << std::get<std::string>(ok);
    const auto& b = std::get<std::vector<BoardInfo>>(ok);
    EXPECT_EQ(b[0].device, "/dev/ttyUSB7");
    EXPECT_EQ(b[0].name, "com2");
    EXPECT_EQ(b[1].device, "/dev/b");
    EXPECT_EQ(b[2].device, "/tmp/air/board1");
    EXPECT_EQ(b[2].name, "board1"); // a path shows by its last part
    // COM9 isn't in the map, so it falls back to the serial device numbered one lower, ttyS8.
    EXPECT_EQ(b[3].device, "/dev/ttyS8");

    // Relative paths are taken from the working folder.
    const auto rel = ResolveBoards({"./x/board1", "y/board1"}, {}, "p.ini");
    const auto& r = std::get<std::vector<BoardInfo>>(rel);
    // The leading "./" is gone from the device, though the name below keeps it.
    EXPECT_EQ(r[0].device, (std::filesystem::current_path() / "x/board1").string());
    EXPECT_EQ(r[0].name, "./x/board1"); // the last parts are the same: the paths stay
    EXPECT_EQ(r[1].name, "y/board1");

    // One unknown name fails the whole call, even though COM1 resolves.
    const auto unknown = ResolveBoards({"COM1", "radio"}, {{"COM1", "/dev/a"}}, "p.ini");
    ASSERT_TRUE(std::holds_alternative<std::string>(unknown));
    EXPECT_EQ(std::get<std::string>(unknown),
              "radio: no such port (not a device path, and not in [Ports] of p.ini)");

    // The names differ; the clash shows only once COM1 has been mapped to /dev/a.
    const auto same = ResolveBoards({"COM1", "/dev/a"}, {{"COM1", "/dev/a"}}, "p.ini");
    ASSERT_TRUE(std::holds_alternative<std::string>(same));
    EXPECT_NE(std::get<std::string>(same).find("are the same port"), std::string::npos);
}

TEST(LinktestBoards, NetworkPortsStayAsWrittenAndBadOnesAreRefused) {
    const std::map<std::string, std::string> ports{{"far", "rfc2217://lab-pi:7001"}};
    const auto ok =
        ResolveBoards({"rfc2217://[::1]:7002", "far", "/tmp/air/board1"}, ports, "p.ini");
    ASSERT_TRUE(std::holds_alternative<std::vector<BoardInfo>>(ok)) << std::get<std::string>(ok);
    const auto& b = std::get<std::vector<BoardInfo>>(ok);
    EXPECT_EQ(b[0].device, "rfc2217://[::1]:7002");
    EXPECT_EQ(b[0].name, "rfc2217://[::1]:7002"); // not cut like a path
    EXPECT_EQ(b[1].device, "rfc2217://lab-pi:7001");
    EXPECT_EQ(b[2].name, "board1");

    const auto bad = ResolveBoards({"rfc2217://lab-pi"}, {}, "p.ini");
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    // rfind from position 0 tests for a prefix: the message must open with the refused address,
    // which lacks a port number, and the rest is left open.
    EXPECT_EQ(std::get<std::string>(bad).rfind("rfc2217://lab-pi: ", 0), 0U)
        << std::get<std::string>(bad);

    const auto same = ResolveBoards({"far", "rfc2217://lab-pi:7001"}, ports, "p.ini");
    ASSERT_TRUE(std::holds_alternative<std::string>(same));
    EXPECT_NE(std::get<std::string>(same).find("are the same port"), std::string::npos);
}

TEST(LinktestBoards, ALinkAndItsTargetAreTheSamePort) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("linktest-boards-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/dev/null", dir / "board1");
    // As text the two paths have nothing in common, so the clash is found only by following the
    // link.
    const auto r = ResolveBoards({(dir / "board1").string(), "/dev/null"}, {}, "p.ini");
    // Removed before the assertions, because a failing ASSERT leaves the test at once and would
    // leave the folder behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_NE(std::get<std::string>(r).find("are the same port"), std::string::npos);
}

} // namespace
