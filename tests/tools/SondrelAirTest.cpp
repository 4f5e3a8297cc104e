// sondrel-air as a program: started as a console user would start it, its
// boards opened through the links it publishes.

#include "AirHarness.h"

#include "tools/air/Faults.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace airtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A running relay in a private folder.
struct Air {
    explicit Air(unsigned boards, std::vector<std::string> extra = {})
        : dir(), process([&] {
              std::vector<std::string> args{"--boards", std::to_string(boards), "--dir",
                                            dir.Path().string()};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {}
    TempDir dir;
    AirProcess process;
};

// A folder with the given mode (set after creation, so no umask applies).
fs::path Made(const fs::path& path, mode_t mode) {
    fs::create_directory(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Keeps only the bytes with the high bit equal to `high`.
Bytes Only(const Bytes& in, bool high) {
    Bytes out;
    for (const auto b : in) {
        if (((b & 0x80) != 0) == high) {
            out.push_back(b);
        }
    }
    return out;
}

TEST(SondrelAir, PublishesOneLinkPerBoardThenReady) {
    Air air(3);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    ASSERT_EQ(air.process.Links().size(), 3U) << air.process.Output();
    for (std::size_t i = 0; i < 3; ++i) {
        const fs::path link = air.dir.Path() / ("board" + std::to_string(i + 1));
        EXPECT_EQ(air.process.Links()[i], link.string());
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), air.process.Slaves()[i]);
        const auto fd = OpenPort(link);
        EXPECT_TRUE(::isatty(fd.Get()));
    }
}

// Every byte value, control characters included, must cross unchanged: the
// boards are raw (no echo, no CR/LF translation, no flow-control or signal
// characters), and nothing comes back to the sender.
TEST(SondrelAir, OneToManyCarriesEveryByteValueToTheOthersOnly) {
    Air air(3, {"--baud", "115200"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const auto b1 = OpenPort(air.process.Links()[0]);
    const auto b2 = OpenPort(air.process.Links()[1]);
    const auto b3 = OpenPort(air.process.Links()[2]);

    Bytes sent = Pattern(256);
    const Bytes again = Pattern(256, 0x80);
    sent.insert(sent.end(), again.begin(), again.end());
    Port tx{b1.Get(), sent};
    Port rx2{b2.Get(), {}, sent.size()};
    Port rx3{b3.Get(), {}, sent.size()};
    Exchange({&tx, &rx2, &rx3}, 300ms, 5s);

    EXPECT_EQ(rx2.in, sent);
    EXPECT_EQ(rx3.in, sent);
    EXPECT_TRUE(tx.in.empty()) << tx.in.size() << " bytes came back to the sender";
}

TEST(SondrelAir, ManyToManyKeepsEachWritersOrder) {
    Air air(3, {"--baud", "230400"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const auto b1 = OpenPort(air.process.Links()[0]);
    const auto b2 = OpenPort(air.process.Links()[1]);
    const auto b3 = OpenPort(air.process.Links()[2]);

    // Board 1 sends 0x00..0x7F, board 2 0x80..0xFF, over and over, at the
    // same time; the high bit tells the receiver whose byte it is.
    Bytes low, high;
    for (int i = 0; i < 2000; ++i) {
        low.push_back(static_cast<std::uint8_t>(i % 128));
        high.push_back(static_cast<std::uint8_t>(0x80 + (i * 7) % 128));
    }
    Port p1{b1.Get(), low, high.size()};
    Port p2{b2.Get(), high, low.size()};
    Port p3{b3.Get(), {}, low.size() + high.size()};
    Exchange({&p1, &p2, &p3}, 300ms, 10s);

    EXPECT_EQ(p1.in, high);
    EXPECT_EQ(p2.in, low);
    ASSERT_EQ(p3.in.size(), low.size() + high.size());
    EXPECT_EQ(Only(p3.in, false), low);
    EXPECT_EQ(Only(p3.in, true), high);
}

// The air holds a limited backlog; a writer far ahead of the air rate is held
// back by the pseudo-terminal instead of losing bytes.
TEST(SondrelAir, AStreamLongerThanTheAirBacklogArrivesWhole) {
    // A rate a loaded machine keeps up with when reading: what the relay
    // delivers while the reader is stalled waits in the pseudo-terminal.
    Air air(2, {"--baud", "460800"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const auto b1 = OpenPort(air.process.Links()[0]);
    const auto b2 = OpenPort(air.process.Links()[1]);
    Bytes sent;
    for (int i = 0; i < 120; ++i) { // 30 KB, several times the backlog
        const Bytes chunk = Pattern(251, static_cast<std::uint8_t>(i));
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    Port tx{b1.Get(), sent};
    Port rx{b2.Get(), {}, sent.size()};
    Exchange({&tx, &rx}, 300ms, 10s);
    EXPECT_EQ(tx.written, sent.size());
    EXPECT_EQ(rx.in, sent);
}

// Bytes leave at the air rate, 10 bits a byte, on one channel shared by all
// boards: two writers together take as long as their bytes added up. Only a
// lower bound is checked; it shows pacing is on and the channel is shared.
struct PacingCase {
    int writers;
};

void PrintTo(const PacingCase& c, std::ostream* os) {
    *os << c.writers << " writer(s)";
}

class SondrelAirPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(SondrelAirPacing, TakesAtLeastTheAirTime) {
    constexpr unsigned kBaud = 9600;
    constexpr std::size_t kEach = 300;
    Air air(3, {"--baud", std::to_string(kBaud)});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const auto b1 = OpenPort(air.process.Links()[0]);
    const auto b2 = OpenPort(air.process.Links()[1]);
    const auto b3 = OpenPort(air.process.Links()[2]);

    const int writers = GetParam().writers;
    Port p1{b1.Get(), Pattern(kEach)};
    Port p2{b2.Get(), writers == 2 ? Pattern(kEach) : Bytes{}};
    const std::size_t total = kEach * static_cast<std::size_t>(writers);
    Port p3{b3.Get(), {}, total};

    const auto start = Clock::now();
    Exchange({&p1, &p2, &p3}, 100ms, 10s);
    ASSERT_EQ(p3.in.size(), total);
    ASSERT_TRUE(p3.complete);

    const double nominal = static_cast<double>(total) * 10.0 / kBaud;
    const double took = std::chrono::duration<double>(*p3.complete - start).count();
    EXPECT_GE(took, 0.8 * nominal) << "nominal " << nominal << " s";
}

INSTANTIATE_TEST_SUITE_P(Writers, SondrelAirPacing, ::testing::Values(PacingCase{1}, PacingCase{2}),
                         [](const auto& p) { return std::to_string(p.param.writers) + "Writers"; });

// With faults on, what a board receives depends only on the seed and the
// input: the same run twice gives the same bytes, another seed other bytes.
TEST(SondrelAir, FaultsAreReproducibleForASeed) {
    const Bytes sent = [] {
        Bytes b;
        for (int i = 0; i < 8; ++i) {
            const Bytes chunk = Pattern(250, static_cast<std::uint8_t>(i * 3));
            b.insert(b.end(), chunk.begin(), chunk.end());
        }
        return b;
    }();
    // What board2 receives: board N draws its faults from stream N of the seed.
    const auto faulted = [&](std::uint32_t seed) { return Faulted(sent, {0.05, 0.05}, seed, 2); };
    const auto receive = [&](std::uint32_t seed) {
        Air air(2, {"--baud", "115200", "--drop", "0.05", "--corrupt", "0.05", "--seed",
                    std::to_string(seed)});
        EXPECT_TRUE(air.process.Ready()) << air.process.Output();
        if (!air.process.Ready()) {
            return Bytes{};
        }
        const auto b1 = OpenPort(air.process.Links()[0]);
        const auto b2 = OpenPort(air.process.Links()[1]);
        Port tx{b1.Get(), sent};
        // Read until as many bytes as the faults leave have come, and then
        // a while longer, so missing and extra bytes both show.
        Port rx{b2.Get(), {}, faulted(seed).size()};
        Exchange({&tx, &rx}, 400ms, 10s);
        return rx.in;
    };

    const Bytes first = receive(42);
    const Bytes second = receive(42);
    const Bytes other = receive(43);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, faulted(42));
    EXPECT_EQ(other, faulted(43));
    EXPECT_NE(first, other);
    EXPECT_NE(first, sent);
    // About 5 % dropped: a loose window around 100 of 2000.
    EXPECT_LT(first.size(), sent.size() - 40);
    EXPECT_GT(first.size(), sent.size() - 200);
}

// A console closes its board and opens it again (a setup change, a restart):
// the relay goes on for both the receiving and the sending side.
TEST(SondrelAir, BoardsClosedAndReopenedStillRelay) {
    Air air(2, {"--baud", "115200"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const std::string link1 = air.process.Links()[0];
    const std::string link2 = air.process.Links()[1];

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto b1 = OpenPort(link1);
        const auto b2 = OpenPort(link2);
        const Bytes hello = Pattern(64, static_cast<std::uint8_t>(round * 64));
        Port tx{b1.Get(), hello};
        Port rx{b2.Get(), {}, hello.size()};
        Exchange({&tx, &rx}, 100ms, 3s);
        EXPECT_EQ(rx.in, hello);
        // Both close here; nothing is open on either board until the next round.
    }
    EXPECT_FALSE(air.process.WaitExit(0ms)) << "sondrel-air ended";
}

// A program hanging the board up (vhangup, as login programs do) kills every
// open descriptor and puts the terminal settings back to their defaults,
// echo included. The relay takes the board back, raw again.
TEST(SondrelAir, SurvivesABoardBeingHungUp) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "hanging up a terminal needs root";
    }
    Air air(2, {"--baud", "115200"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    {
        const auto victim = OpenPort(air.process.Links()[0]);
        ASSERT_EQ(::ioctl(victim.Get(), TIOCVHANGUP), 0) << std::strerror(errno);
    }
    // The hang-up has put the defaults back by now; the relay makes the board
    // raw again once it has seen the hang-up.
    const auto b1 = OpenPort(air.process.Links()[0]);
    const auto b2 = OpenPort(air.process.Links()[1]);
    termios t{};
    const auto deadline = Clock::now() + 5s;
    for (;;) {
        ASSERT_EQ(::tcgetattr(b1.Get(), &t), 0) << std::strerror(errno);
        if ((t.c_lflag & (ECHO | ICANON)) == 0 || Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0U);

    const Bytes there = Pattern(32, 0x0A), back = Pattern(32, 0x80);
    Port p1(b1.Get(), there, back.size());
    Port p2(b2.Get(), back, there.size());
    Exchange({&p1, &p2}, 200ms, 3s);
    EXPECT_EQ(p1.in, back);
    EXPECT_EQ(p2.in, there);
}

// What a console does on open, as an ordinary user: open, lock, make the
// port exclusive. Returns 0 on success or a step number that failed.
int OpenLikeAConsole(const std::string& path, bool expectBusyAfter) {
    // Another open may succeed only after the relay has seen the last close;
    // allow it a moment (up to 5 s, for a busy machine).
    int fd = -1;
    for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && errno != EBUSY) {
            return 10;
        }
        if (fd < 0) {
            ::usleep(10'000);
        }
    }
    if (fd < 0) {
        return 11; // still EBUSY: the board stayed exclusive after its last user left
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return 12;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return 13;
    }
    if (expectBusyAfter) {
        // Proves the exclusive mark is in force for this user, so the reopen
        // below really depends on the relay clearing it.
        const int second = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (second >= 0 || errno != EBUSY) {
            return 14;
        }
    }
    ::close(fd);
    return 0;
}

// Runs OpenLikeAConsole in a child process as an ordinary user (root is not
// bound by the exclusive mark, so a test run as root drops to nobody).
int OpenLikeAConsoleAsUser(const std::string& slave, bool expectBusyAfter) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(20);
            }
        }
        ::_exit(OpenLikeAConsole(slave, expectBusyAfter));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(SondrelAir, AnExclusiveConsoleCanReopenItsBoard) {
    Air air(2, {"--baud", "115200"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const std::string slave = air.process.Slaves()[1];
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(slave.c_str(), 65534, 65534), 0);
    }
    // The relay holds the board open itself; a console's open must still succeed.
    ASSERT_EQ(OpenLikeAConsoleAsUser(slave, true), 0);
    // The first console has closed: the next one (same user) gets in.
    ASSERT_EQ(OpenLikeAConsoleAsUser(slave, false), 0);

    const auto b1 = OpenPort(air.process.Links()[0]);
    const auto b2 = OpenPort(air.process.Links()[1]);
    const Bytes hello = Pattern(16);
    Port tx{b1.Get(), hello};
    Port rx{b2.Get(), {}, hello.size()};
    Exchange({&tx, &rx}, 100ms, 3s);
    EXPECT_EQ(rx.in, hello);
}

// SIGTERM or Ctrl+C: a clean exit that takes the links away, and the folder
// too when the relay made it and nothing else is in it.
struct StopCase {
    int signal;
    bool folderExists;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << ::strsignal(c.signal) << (c.folderExists ? ", folder existed" : ", folder made");
}

class SondrelAirStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(SondrelAirStop, RemovesItsLinks) {
    const auto [sig, exists] = GetParam();
    TempDir tmp;
    const fs::path dir = tmp.Path() / "boards";
    const fs::path other = dir / "notes.txt";
    if (exists) {
        fs::create_directory(dir);
        std::ofstream(other) << "not ours\n";
    }
    AirProcess air({"--boards", "2", "--dir", dir.string()});
    ASSERT_TRUE(air.Ready()) << air.Output();
    ASSERT_TRUE(fs::is_symlink(dir / "board1"));
    {
        // A board still open when the signal comes does not hold things up.
        const auto b1 = OpenPort(air.Links()[0]);
        const auto status = air.Stop(sig, 3s);
        ASSERT_TRUE(status) << "did not stop";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "board1")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "board2")));
    if (exists) {
        EXPECT_TRUE(fs::exists(other));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    } else {
        EXPECT_FALSE(fs::exists(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SondrelAirStop,
                         ::testing::Values(StopCase{SIGTERM, false}, StopCase{SIGINT, false},
                                           StopCase{SIGTERM, true}),
                         [](const auto& p) {
                             return std::string(p.param.signal == SIGTERM ? "Term" : "Int") +
                                    (p.param.folderExists ? "InOwnFolder" : "InNewFolder");
                         });

TEST(SondrelAir, ASecondRelayInTheSameFolderIsRefused) {
    Air first(2);
    ASSERT_TRUE(first.process.Ready()) << first.process.Output();
    AirProcess second({"--dir", first.dir.Path().string()});
    EXPECT_FALSE(second.Ready());
    const auto status = second.WaitExit(3s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    // The first one's links are untouched.
    EXPECT_EQ(fs::read_symlink(first.dir.Path() / "board1").string(), first.process.Slaves()[0]);
}

// Idle means blocked: after traffic, and with every console gone from its
// board (when a busy loop would show), the relay takes next to no CPU.
TEST(SondrelAir, IdleUsesNoCpu) {
    Air air(2, {"--baud", "115200"});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    {
        const auto b1 = OpenPort(air.process.Links()[0]);
        const auto b2 = OpenPort(air.process.Links()[1]);
        Port tx{b1.Get(), Pattern(100)};
        Port rx{b2.Get(), {}, 100};
        Exchange({&tx, &rx}, 50ms, 3s);
        ASSERT_EQ(rx.in.size(), 100U);
    }
    std::this_thread::sleep_for(100ms);
    const auto before = air.process.CpuTime();
    std::this_thread::sleep_for(1s);
    const auto used = air.process.CpuTime() - before;
    EXPECT_LE(used.count(), 50) << "ms of CPU in 1 s idle";
}

TEST(SondrelAir, CommandLine) {
    {
        AirProcess help({"--help"});
        EXPECT_FALSE(help.Ready());
        EXPECT_NE(help.Output().find("Usage:"), std::string::npos) << help.Output();
        const auto status = help.WaitExit(3s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    {
        AirProcess version({"--version"});
        EXPECT_FALSE(version.Ready());
        EXPECT_EQ(version.Output(), "sondrel-air (Sondrel) " SONDREL_VERSION "\n");
        const auto status = version.WaitExit(3s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    {
        TempDir tmp;
        AirProcess bad({"--drop", "1.5", "--dir", tmp.Path().string()});
        EXPECT_FALSE(bad.Ready());
        const auto status = bad.WaitExit(3s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
        EXPECT_TRUE(fs::is_empty(tmp.Path())); // nothing published
    }
}

// --dir is held to what the default folder is: a real folder of this user
// that no one else may write to (whoever can change the links chooses what
// the consoles open).
TEST(SondrelAir, AFolderOthersCouldChangeIsRefused) {
    TempDir tmp;
    const fs::path mine = tmp.Path() / "mine";
    fs::create_directory(mine);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<fs::path()> make;
    };
    std::vector<Case> cases = {
        {"group-writable", [&] { return Made(tmp.Path() / "group", 0770); }},
        {"writable by all", [&] { return Made(tmp.Path() / "all", 01777); }},
        {"a link to a private folder",
         [&] {
             fs::create_directory_symlink(mine, tmp.Path() / "link");
             return tmp.Path() / "link";
         }},
        {"a file",
         [&] {
             std::ofstream(tmp.Path() / "file") << "x";
             return tmp.Path() / "file";
         }},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's", [&] {
                             const fs::path p = Made(tmp.Path() / "theirs", 0700);
                             EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                             return p;
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = c.make();
        AirProcess air({"--boards", "1", "--dir", dir.string()});
        EXPECT_FALSE(air.Ready()) << air.Output();
        const auto status = air.WaitExit(3s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "board1", ec)));
    }
    EXPECT_TRUE(fs::is_empty(mine));
}

// A relay killed outright leaves its links behind, leading to pseudo-terminals
// that anyone may get next. The next relay in the folder removes them all and
// publishes its own; nothing else in the folder is touched.
TEST(SondrelAir, LinksLeftByAKilledRelayAreReplacedAtTheNextStart) {
    TempDir tmp;
    const fs::path dir = tmp.Path();
    {
        AirProcess killed({"--boards", "3", "--dir", dir.string()});
        ASSERT_TRUE(killed.Ready()) << killed.Output();
        const auto status = killed.Stop(SIGKILL, 3s);
        ASSERT_TRUE(status);
    }
    ASSERT_TRUE(fs::is_symlink(dir / "board3"));
    fs::create_symlink("/dev/pts/9999", dir / ".board2.tmp99999"); // one half made
    fs::create_symlink("/dev/null", dir / "notes");                // not one of ours
    std::ofstream(dir / "board7") << "a file, not a link\n";

    AirProcess next({"--boards", "2", "--dir", dir.string()});
    ASSERT_TRUE(next.Ready()) << next.Output();
    for (std::size_t i = 0; i < 2; ++i) {
        const fs::path link = dir / ("board" + std::to_string(i + 1));
        EXPECT_EQ(fs::read_symlink(link).string(), next.Slaves()[i]);
    }
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "board3", ec)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".board2.tmp99999", ec)));
    EXPECT_TRUE(fs::is_symlink(dir / "notes"));
    EXPECT_TRUE(fs::is_regular_file(dir / "board7"));
}

} // namespace
