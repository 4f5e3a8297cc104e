// sondrel-linktest as a program, on the virtual air: the figures it reports
// must be what the air's seeded faults did to its messages.

#include "AirHarness.h"
#include "Ser2net.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SilentListener.h"

#include "link/FrameEncoder.h"
#include "tools/air/Board.h"
#include "tools/air/Faults.h"
#include "tools/linktest/FrameReader.h"
#include "tools/linktest/Message.h"
#include "tools/linktest/Stats.h"

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using airtest::AirProcess;
using airtest::Bytes;
using airtest::TempDir;

constexpr std::uint32_t kBaud = 115200;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Finished {
    int status = -1; // exit status; -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// Runs sondrel-linktest with its output captured; `meanwhile` runs
// once it has started (to pull a board or press Ctrl+C).
Finished RunLinktest(std::vector<std::string> args, std::chrono::seconds timeout = 60s,
                     const std::function<void(pid_t)>& meanwhile = {},
                     testsupport::ChildOptions options = {}) {
    std::vector<std::string> command(args.size() + 1);
    command[0] = SONDREL_LINKTEST_BIN;
    std::copy(args.begin(), args.end(), command.begin() + 1);
    Finished f;
    std::optional<testsupport::ChildProcess> child;
    try {
        child.emplace(std::move(command), std::move(options));
    } catch (const std::system_error&) {
        return f;
    }
    if (meanwhile) {
        meanwhile(child->Pid());
    }
    const auto status = child->Wait(timeout);
    child->Kill();
    if (status && WIFEXITED(*status)) {
        f.status = WEXITSTATUS(*status);
    }
    f.out = child->Output();
    f.err = child->Errors();
    return f;
}

// Waits until `count` of the link test's messages have been written to the
// board behind the server (seen by its modem-line shim); false after 60 s.
bool WritesThrough(const Ser2net& server, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        const auto log = server.Log();
        if (static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& e) {
                return e.what == "WRITE";
            })) >= count) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Every round of a pair has one cause: rounds = sent + not sent + not heard,
// sent = intact + damaged + late + lost.
void ExpectEveryRoundAccounted(const QJsonObject& p, int rounds) {
    const std::string where =
        p["sender"].toString().toStdString() + " -> " + p["receiver"].toString().toStdString();
    EXPECT_EQ(p["rounds"].toInt(), rounds) << where;
    EXPECT_EQ(p["rounds"].toInt(),
              p["sent"].toInt() + p["not_sent"].toInt() + p["not_heard"].toInt())
        << where;
    EXPECT_EQ(p["sent"].toInt(),
              p["intact"].toInt() + p["damaged"].toInt() + p["late"].toInt() + p["lost"].toInt())
        << where;
}

QJsonObject ReadJson(const std::filesystem::path& path) {
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(ReadAll(path)));
    return doc.object();
}

// The pair's object in the JSON report.
QJsonObject Pair(const QJsonObject& report, const std::string& from, const std::string& to) {
    for (const auto& p : report["pairs"].toArray()) {
        const auto o = p.toObject();
        if (o["sender"].toString().toStdString() == from &&
            o["receiver"].toString().toStdString() == to) {
            return o;
        }
    }
    ADD_FAILURE() << "no pair " << from << " -> " << to;
    return {};
}

// What the air's faults do to each message, judged by where they strike:
// anywhere in the sync, length or its complement the frame is lost; anywhere
// in the body it is damaged (each data/complement pair with a fault is a
// damaged byte when nothing was dropped); the preamble and marker may take
// faults unharmed. Each receiving board draws its own faults for every byte
// on the air that it did not send, in order.
struct Predicted {
    std::uint64_t intact = 0, damaged = 0, lost = 0;
    std::uint64_t damagedBytes = 0; // exact for corruption only
    std::uint64_t flippedBits = 0;  // in the bodies of frames that came
};

struct Message {
    std::size_t sender;
    Bytes frame;
};

// The run's identifier, as its report gives it.
std::uint16_t RunId(const QJsonObject& report) {
    return static_cast<std::uint16_t>(report["settings"].toObject()["run_id"].toInt());
}

std::vector<Message> Messages(const std::vector<std::size_t>& senders, std::uint32_t count,
                              std::size_t size, std::uint32_t seed, std::uint16_t run) {
    std::vector<Message> sent;
    for (std::uint32_t k = 0; k < count; ++k) {
        for (const std::size_t s : senders) {
            const auto body =
                linktest::MessageBody(seed, run, static_cast<std::uint16_t>(s), k, size);
            sent.push_back({s, BuildFrame(body, kBaud)});
        }
    }
    return sent;
}

std::map<std::pair<std::size_t, std::size_t>, Predicted> Predict(const std::vector<Message>& sent,
                                                                 std::size_t boards,
                                                                 air::FaultRates rates,
                                                                 std::uint32_t seed) {
    std::map<std::pair<std::size_t, std::size_t>, Predicted> out;
    const std::size_t header = PreambleLength(kBaud) + 1; // first sync byte
    for (std::size_t r = 0; r < boards; ++r) {
        air::FaultInjector faults(rates, seed, static_cast<std::uint32_t>(r + 1));
        for (const Message& m : sent) {
            if (m.sender == r) {
                continue;
            }
            bool headerHit = false, bodyHit = false;
            std::vector<bool> pairHit((m.frame.size() - header - 4) / 2, false);
            std::uint64_t flipped = 0;
            for (std::size_t i = 0; i < m.frame.size(); ++i) {
                const auto got = faults.Pass(m.frame[i]);
                const bool hit = !got || *got != m.frame[i];
                if (!hit || i < header) {
                    continue;
                }
                if (i < header + 4) {
                    headerHit = true;
                } else {
                    bodyHit = true;
                    pairHit[(i - header - 4) / 2] = true;
                    flipped += got ? 1U : 0U;
                }
            }
            Predicted& p = out[{m.sender, r}];
            if (headerHit) {
                ++p.lost;
            } else if (bodyHit) {
                ++p.damaged;
                p.damagedBytes +=
                    static_cast<std::uint64_t>(std::count(pairHit.begin(), pairHit.end(), true));
                p.flippedBits += flipped;
            } else {
                ++p.intact;
            }
        }
    }
    return out;
}

// A relay with `boards` boards at kBaud in a private folder.
struct Air {
    Air(unsigned boards, std::vector<std::string> extra = {})
        : process([&] {
              std::vector<std::string> args{"--boards", std::to_string(boards),
                                            "--baud",   std::to_string(kBaud),
                                            "--dir",    dir.Path().string()};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {}
    TempDir dir;
    AirProcess process;
    std::string Board(std::size_t i) const { return process.Links()[i]; }
};

// A frame not whole 400 ms after its line time is judged as it is; generous,
// so that a busy machine does not turn a late frame into a damaged one.
// A message is late only past the timeout here: the tests of lateness set
// their own bound.
std::vector<std::string> Common(std::uint32_t count, std::size_t size, const TempDir& out) {
    return {"--baud",    std::to_string(kBaud),
            "--count",   std::to_string(count),
            "--size",    std::to_string(size),
            "--timeout", "400",
            "--late",    "400",
            "--json",    (out.Path() / "r.json").string()};
}

// For the runs whose every outcome is predicted from the air's faults: a
// message is late or lost only 2 s on, so a slow or loaded machine (a
// sanitizer build) does not turn one the air left intact late or lost.
void JudgeFaultsNotPace(std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--timeout" || args[i] == "--late") {
            args[i + 1] = "2000";
        }
    }
}

TEST(LinktestOnAir, CleanAirOneToOneBoardsNamedInTheProfile) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    {
        std::ofstream ini(out.Path() / "p.ini");
        ini << "[Ports]\nCOM3=" << air.Board(0) << "\nbench=" << air.Board(1) << "\n";
    }
    auto args = Common(20, 16, out);
    args.insert(args.end(),
                {"--from", "COM3", "--to", "bench", "--profile", (out.Path() / "p.ini").string(),
                 "--csv", (out.Path() / "r.csv").string(), "--plot",
                 (out.Path() / "r.png").string(), "--max-per", "0"});
    const Finished f = RunLinktest(args);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");

    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const QJsonObject p = Pair(report, "COM3", "bench");
    EXPECT_EQ(p["sent"].toInt(), 20);
    EXPECT_EQ(p["intact"].toInt(), 20);
    EXPECT_EQ(p["damaged"].toInt(), 0);
    EXPECT_EQ(p["lost"].toInt(), 0);
    EXPECT_EQ(p["duplicated"].toInt(), 0);
    EXPECT_EQ(p["out_of_order"].toInt(), 0);
    EXPECT_EQ(p["per"].toDouble(), 0.0);
    EXPECT_NEAR(p["per_high"].toDouble(), linktest::Wilson(0, 20).high, 1e-9);
    EXPECT_EQ(p["bit_error_rate"].toDouble(), 0.0);
    EXPECT_TRUE(p["latency_median_ms"].isDouble());
    EXPECT_LT(p["latency_p95_ms"].toDouble(), 1000.0);
    EXPECT_EQ(report["boards"].toArray()[1].toObject()["stray_bytes"].toInt(), 0);
    EXPECT_EQ(report["boards"].toArray()[1].toObject()["device"].toString().toStdString(),
              air.Board(1));

    // The table a person reads and the CSV agree with it.
    EXPECT_NE(f.out.find("COM3  bench    20      20        0      0     0     0     0"),
              std::string::npos)
        << f.out;
    EXPECT_NE(ReadAll(out.Path() / "r.csv").find("\nCOM3,bench,20,20,0,0,0,0,0,0,0,"),
              std::string::npos);
    const QImage plot(QString::fromStdString((out.Path() / "r.png").string()));
    EXPECT_FALSE(plot.isNull());

    // The boards are free again.
    const auto fd = airtest::OpenPort(air.Board(0));
    EXPECT_EQ(::flock(fd.Get(), LOCK_EX | LOCK_NB), 0);
}

// Three boards each sending in turn; bytes flipped on the air with a seed
// whose faults are predicted message by message.
TEST(LinktestOnAir, ManyToManyFiguresAreWhatTheSeededFaultsDid) {
    constexpr std::uint32_t kCount = 20, kSeed = 12;
    constexpr std::size_t kSize = 16;
    const air::FaultRates rates{0.0, 0.01};
    Air air(3, {"--corrupt", "0.01", "--seed", std::to_string(kSeed)});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    auto args = Common(kCount, kSize, out);
    JudgeFaultsNotPace(args);
    args.insert(args.end(), {"--all", air.Board(0), air.Board(1), air.Board(2)});
    const Finished f = RunLinktest(args);
    ASSERT_EQ(f.status, 0) << f.err;

    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const auto predicted =
        Predict(Messages({0, 1, 2}, kCount, kSize, 1, RunId(report)), 3, rates, kSeed);
    Predicted all;
    for (const auto& [pair, want] : predicted) {
        const std::string from = "board" + std::to_string(pair.first + 1);
        const std::string to = "board" + std::to_string(pair.second + 1);
        const QJsonObject got = Pair(report, from, to);
        const std::string where = from + " -> " + to;
        EXPECT_EQ(got["sent"].toInt(), kCount) << where;
        EXPECT_EQ(got["intact"].toInt(), want.intact) << where;
        EXPECT_EQ(got["damaged"].toInt(), want.damaged) << where;
        EXPECT_EQ(got["lost"].toInt(), want.lost) << where;
        EXPECT_EQ(got["damaged_bytes"].toInt(), want.damagedBytes) << where;
        const double bits = 16.0 * (kSize + linktest::kHeaderSize) *
                            static_cast<double>(want.intact + want.damaged);
        EXPECT_NEAR(got["bit_error_rate"].toDouble(), static_cast<double>(want.flippedBits) / bits,
                    1e-9)
            << where;
        EXPECT_NEAR(got["per"].toDouble(), static_cast<double>(want.damaged + want.lost) / kCount,
                    1e-9)
            << where;
        all.intact += want.intact;
        all.damaged += want.damaged;
        all.lost += want.lost;
    }
    // The seed gives every kind of outcome, so each is checked.
    EXPECT_GT(all.intact, 0U);
    EXPECT_GT(all.damaged, 0U);
    EXPECT_GT(all.lost, 0U);
    EXPECT_NE(f.out.find("PER from \\ to"), std::string::npos) << f.out;
}

// One board to two over an air that drops and flips bytes: the outcome of
// every message as predicted, the rate the faults imply within each pair's
// 95% interval, and --max-per failing the run.
TEST(LinktestOnAir, OneToManyOverDropsAndFlips) {
    constexpr std::uint32_t kCount = 60, kSeed = 3;
    constexpr std::size_t kSize = 16;
    const air::FaultRates rates{0.004, 0.004};
    Air air(3, {"--drop", "0.004", "--corrupt", "0.004", "--seed", std::to_string(kSeed)});
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    auto args = Common(kCount, kSize, out);
    JudgeFaultsNotPace(args);
    args.insert(args.end(), {"--from", air.Board(0), "--to", air.Board(1), "--to", air.Board(2),
                             "--max-per", "5%"});
    const Finished f = RunLinktest(args);
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find("board1 -> board2: PER "), std::string::npos) << f.err;
    EXPECT_NE(f.err.find(" is above 5.00%"), std::string::npos) << f.err;

    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const auto predicted = Predict(Messages({0}, kCount, kSize, 1, RunId(report)), 3, rates, kSeed);
    // Sync, length, complement and body must all come through unharmed.
    const double perByte = (1 - rates.drop) * (1 - rates.corrupt);
    const double expectedPer = 1 - std::pow(perByte, 4 + 2 * (kSize + linktest::kHeaderSize));
    for (const std::size_t r : {std::size_t{1}, std::size_t{2}}) {
        const Predicted& want = predicted.at({0, r});
        const std::string to = "board" + std::to_string(r + 1);
        const QJsonObject got = Pair(report, "board1", to);
        EXPECT_EQ(got["intact"].toInt(), want.intact) << to;
        EXPECT_EQ(got["damaged"].toInt(), want.damaged) << to;
        EXPECT_EQ(got["lost"].toInt(), want.lost) << to;
        EXPECT_GE(got["damaged_bytes"].toInt(), want.damaged) << to;
        EXPECT_LE(got["per_low"].toDouble(), expectedPer) << to;
        EXPECT_GE(got["per_high"].toDouble(), expectedPer) << to;
        EXPECT_GT(want.lost, 0U) << to;
        EXPECT_GT(want.damaged, 0U) << to;
    }
}

// A board unplugged in the middle of a many-to-many run: its pairs say so,
// the others run to the end, and the figures are written.
TEST(LinktestOnAir, ABoardUnpluggedMidRun) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    // The third board is a pseudo-terminal of the test's own, off the air;
    // what is written to it is taken away, and closing it unplugs it.
    air::Board loose = air::OpenBoard();
    loose.keepAlive.Reset();
    std::atomic<bool> unplug{false};
    std::jthread drain([&] {
        std::array<std::uint8_t, 512> buf{};
        while (!unplug) {
            pollfd p{loose.master.Get(), POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                [[maybe_unused]] const auto n = ::read(loose.master.Get(), buf.data(), buf.size());
            }
        }
        loose.master.Reset();
    });
    TempDir out;
    auto args = Common(30, 8, out);
    args.insert(args.end(), {"--all", air.Board(0), air.Board(1), loose.slavePath});
    const Finished f = RunLinktest(args, 60s, [&](pid_t) {
        std::this_thread::sleep_for(2s);
        unplug = true;
    });
    EXPECT_EQ(f.status, 1) << f.err;
    const std::string name = std::filesystem::path(loose.slavePath).filename().string();
    EXPECT_NE(f.err.find(name + " (" + loose.slavePath + "): port lost at "), std::string::npos)
        << f.err;
    EXPECT_NE(f.err.find(", down to the end"), std::string::npos) << f.err;

    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const QJsonObject board = report["boards"].toArray()[2].toObject();
    EXPECT_TRUE(board["port_lost"].toBool());
    ASSERT_EQ(board["outages"].toArray().size(), 1);
    const QJsonObject outage = board["outages"].toArray()[0].toObject();
    EXPECT_EQ(outage["cause"].toString(), "closed");
    EXPECT_GT(outage["lost_s"].toDouble(), 0.0);
    EXPECT_TRUE(outage["back_s"].isNull());
    for (const auto& [from, to] : {std::pair{"board1", "board2"}, std::pair{"board2", "board1"}}) {
        const QJsonObject p = Pair(report, from, to);
        EXPECT_EQ(p["sent"].toInt(), 30) << from;
        EXPECT_EQ(p["intact"].toInt(), 30) << from;
        EXPECT_TRUE(p["port_lost"].isNull()) << from;
    }
    // Every round of every pair, with its cause.
    for (const auto& v : report["pairs"].toArray()) {
        ExpectEveryRoundAccounted(v.toObject(), 30);
    }
    for (const auto* other : {"board1", "board2"}) {
        const QJsonObject in = Pair(report, other, name);
        EXPECT_EQ(in["port_lost"].toString(), "receiver");
        EXPECT_GT(in["sent"].toInt(), 0);
        EXPECT_GT(in["not_heard"].toInt(), 0);
        const QJsonObject outOf = Pair(report, name, other);
        EXPECT_EQ(outOf["port_lost"].toString(), "sender");
        EXPECT_GT(outOf["not_sent"].toInt(), 0);
    }
}

TEST(LinktestOnAir, CtrlCStopsAfterTheMessageInFlightAndWritesTheFigures) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    auto args = Common(1000, 16, out);
    args.insert(args.end(), {"--from", air.Board(0), "--to", air.Board(1)});
    airtest::Clock::time_point pressed;
    const Finished f = RunLinktest(args, 30s, [&](pid_t pid) {
        std::this_thread::sleep_for(1500ms);
        pressed = airtest::Clock::now();
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(f.status, 130) << f.err;
    EXPECT_LT(airtest::Clock::now() - pressed, 2s);
    EXPECT_NE(f.err.find("interrupted"), std::string::npos) << f.err;
    const QJsonObject report = ReadJson(out.Path() / "r.json");
    EXPECT_TRUE(report["interrupted"].toBool());
    const QJsonObject p = Pair(report, "board1", "board2");
    EXPECT_GT(p["sent"].toInt(), 0);
    EXPECT_LT(p["sent"].toInt(), 1000);
    EXPECT_EQ(p["intact"].toInt(), p["sent"].toInt()); // the last one was waited for
    const auto fd = airtest::OpenPort(air.Board(1));
    EXPECT_EQ(::flock(fd.Get(), LOCK_EX | LOCK_NB), 0);
}

// A board served over the network by a server that never confirms RTS
// changes (ser2net on a pseudo-terminal without modem lines): nothing shows
// the board was ever turned around, so the run warns and fails however its
// figures look.
TEST(LinktestOnAir, RtsChangesTheServerDidNotConfirmAreReported) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    Ser2net server;
    server.WithoutModemLines();
    std::string why;
    if (!server.Start(air.Board(0), kBaud, why)) {
        GTEST_SKIP() << why;
    }
    TempDir out;
    auto args = Common(5, 16, out);
    args.insert(args.end(), {"--from", server.Url(), "--to", air.Board(1)});
    const Finished f = RunLinktest(args, 60s);
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find("the server did not confirm"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find(server.Url()), std::string::npos) << f.err;
    // Said for the one board, once.
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
}

// Ctrl+C while a network port's server takes the connection and then says
// nothing ends the program as an interruption, not as a port that would
// not open.
TEST(LinktestOnAir, CtrlCWhileANetworkPortStallsIsAnInterruption) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    const testsupport::SilentListener server;
    const std::string url = server.Rfc2217Url();
    TempDir out;
    auto args = Common(5, 16, out);
    args.insert(args.end(), {"--from", url, "--to", air.Board(1)});
    const Finished f = RunLinktest(args, 20s, [](pid_t pid) {
        std::this_thread::sleep_for(500ms);
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(f.status, 130) << f.err;
    EXPECT_NE(f.err.find("interrupted"), std::string::npos) << f.err;
    EXPECT_FALSE(std::filesystem::exists(out.Path() / "r.json"));
}

TEST(LinktestOnAir, BadInputIsOneLineAndStatusTwo) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    // Another program holds board2.
    const auto held = airtest::OpenPort(air.Board(1));
    ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
    // A server that takes the connection and never answers.
    const testsupport::SilentListener silent;

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--from", air.Board(0), "--to", air.Board(1)}, "board2 (" + air.Board(1) + "): in use"},
        {{"--from", air.Board(0), "--to", "/nonexistent/board"}, "no such device"},
        {{"--from", air.Board(0), "--to", "radio", "--profile", (out.Path() / "none.ini").string()},
         "no such profile file"},
        {{"--from", air.Board(0), "--to", air.Board(0)}, "named twice"},
        {{"--from", air.Board(0), "--to", silent.Rfc2217Url()}, "no answer in time"},
        {{"--from", air.Board(0), "--count", "lots"}, "--count wants"},
    };
    for (const Case& c : cases) {
        // Asked for a report: a run refused at the start writes none.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", (out.Path() / "r.json").string()});
        const Finished f = RunLinktest(args, 10s);
        EXPECT_EQ(f.status, 2) << c.says << ": " << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
        EXPECT_EQ(f.out, "") << c.says;
        EXPECT_FALSE(std::filesystem::exists(out.Path() / "r.json"));
    }
    const Finished help = RunLinktest({"--help"}, 10s);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: sondrel-linktest"), std::string::npos);
    const Finished version = RunLinktest({"--version"}, 10s);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("sondrel-linktest (Sondrel) ") + SONDREL_VERSION + "\n");
}

// A report that could not be written is found out before the first
// message, not after the whole run: the run is refused with one line and
// status 2, and nothing is sent (no table).
TEST(LinktestOnAir, ReportTargetsThatCannotBeWrittenAreRefusedBeforeTheRun) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    const std::filesystem::path locked = out.Path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    struct Case {
        const char* option;
        std::string target;
        std::string says;
    };
    std::vector<Case> cases = {
        {"--json", "/dev/full", "--json /dev/full: cannot replace: not a regular file"},
        {"--csv", (out.Path() / "no-folder" / "r.csv").string(),
         "no new file can be made in its folder (No such file or directory)"},
        {"--plot", out.Path().string(), "not a regular file"},
    };
    if (::geteuid() != 0) { // the superuser writes in any folder
        cases.push_back({"--json", (locked / "r.json").string(), "(Permission denied)"});
    }
    for (const Case& c : cases) {
        const Finished f = RunLinktest(
            {"--count", "1000", "--from", air.Board(0), "--to", air.Board(1), c.option, c.target},
            20s);
        EXPECT_EQ(f.status, 2) << c.target << ": " << f.err;
        EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
        EXPECT_EQ(f.out, "") << "no run";
    }
    EXPECT_FALSE(std::filesystem::exists(locked / "r.json"));
    // The check leaves nothing in the folder it tried.
    const Finished ok = RunLinktest({"--count", "1", "--from", air.Board(0), "--to", air.Board(1),
                                     "--csv", (out.Path() / "r.csv").string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".sondrel")) << entry.path();
    }
    ::chmod(locked.c_str(), 0755);
}

// Under a file-size limit (ulimit -f) a report too large for it fails as any
// write does: reported, status 1, no file or temporary left. The program
// starts with SIGXFSZ at its default action, so only the program's own
// handling stands between the write and the signal that would end it.
TEST(LinktestOnAir, AReportPastTheFileSizeLimitIsAFailedWriteNotADeath) {
    Air air(2);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    TempDir out;
    const auto png = out.Path() / "r.png";
    // The table and messages fit, the picture does not.
    const Finished f = RunLinktest(
        {"--count", "5", "--from", air.Board(0), "--to", air.Board(1), "--plot", png.string()}, 60s,
        {}, {.limits = {{RLIMIT_FSIZE, 4096}}});
    EXPECT_EQ(f.status, 1) << "-1: killed, as by SIGXFSZ; " << f.err;
    EXPECT_NE(f.err.find("File too large"), std::string::npos) << f.err;
    EXPECT_FALSE(f.out.empty()) << "the table, as after any run";
    EXPECT_FALSE(std::filesystem::exists(png));
    for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "stdout" || name == "stderr") << "left behind: " << name;
    }
}

} // namespace

namespace {

// Two boards of the test's own joined by a relay it scripts: what the
// sender's PC writes reaches the receiver message by message (each message
// ends where its link frame ends), each as the script says: twice, late,
// with bytes before it.
class ScriptedLink {
public:
    struct Step {
        bool twice = false;
        std::chrono::milliseconds delay{0};
        Bytes before; // written to the receiver just before the message
    };
    // The message's number (from 0) and its frame as the relay read it.
    using Script = std::function<Step(std::size_t, const linktest::ReceivedFrame&)>;

    explicit ScriptedLink(Script script)
        : m_script(std::move(script)), m_from(air::OpenBoard()), m_to(air::OpenBoard()),
          m_relay([this](const std::stop_token& stop) { Relay(stop); }) {}

    const std::string& From() const { return m_from.slavePath; }
    const std::string& To() const { return m_to.slavePath; }

private:
    void Relay(const std::stop_token& stop) {
        linktest::FrameReader reader;
        Bytes pending;
        std::size_t message = 0;
        std::multimap<airtest::Clock::time_point, Bytes> due;
        std::array<std::uint8_t, 512> buf{};
        std::vector<linktest::ReceivedFrame> frames;
        while (!stop.stop_requested()) {
            std::array<pollfd, 2> fds{pollfd{m_from.master.Get(), POLLIN, 0},
                                      pollfd{m_to.master.Get(), POLLIN, 0}};
            ::poll(fds.data(), fds.size(), 5);
            // What the receiving PC writes goes nowhere.
            while (::read(m_to.master.Get(), buf.data(), buf.size()) > 0) {
            }
            for (ssize_t n; (n = ::read(m_from.master.Get(), buf.data(), buf.size())) > 0;) {
                for (ssize_t i = 0; i < n; ++i) {
                    pending.push_back(buf[static_cast<std::size_t>(i)]);
                    frames.clear();
                    reader.Feed(std::span(&buf[static_cast<std::size_t>(i)], 1), frames);
                    if (frames.empty()) {
                        continue;
                    }
                    const Step step = m_script(message++, frames.front());
                    Bytes out = step.before;
                    for (int copy = 0; copy < (step.twice ? 2 : 1); ++copy) {
                        out.insert(out.end(), pending.begin(), pending.end());
                    }
                    due.emplace(airtest::Clock::now() + step.delay, std::move(out));
                    pending.clear();
                }
            }
            while (!due.empty() && due.begin()->first <= airtest::Clock::now()) {
                const Bytes& out = due.begin()->second;
                for (std::size_t done = 0; done < out.size();) {
                    const ssize_t n =
                        ::write(m_to.master.Get(), out.data() + done, out.size() - done);
                    if (n > 0) {
                        done += static_cast<std::size_t>(n);
                    } else {
                        pollfd p{m_to.master.Get(), POLLOUT, 0};
                        ::poll(&p, 1, 5);
                    }
                }
                due.erase(due.begin());
            }
        }
    }

    Script m_script;
    air::Board m_from;
    air::Board m_to;
    std::jthread m_relay;
};

// The system clock stepped an hour forward mid-run (as a time server may
// step it), with the monotonic clock going on as it was: no figure changes
// (every time is from the monotonic clock: nothing turns late or lost), the
// start time is the clock's reading before the step, and the step is told
// on standard error and in the JSON. libfaketime steps the clock when the
// relay passes the third message on.
TEST(LinktestOnAir, AClockStepMidRunChangesNoFigureAndIsTold) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libfaketime's own calls are not instrumented";
#endif
    const std::string lib = SONDREL_FAKETIME_LIB;
    if (lib.empty() || ::access(lib.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "libfaketime is missing (scripts/deps.sh test installs it)";
    }
    TempDir out;
    const auto stamp = out.Path() / "faketime";
    const auto setClock = [&](const char* offset) {
        const auto next = out.Path() / "faketime.new";
        std::ofstream(next) << offset << "\n";
        std::filesystem::rename(next, stamp);
    };
    setClock("+0");
    ScriptedLink link([&](std::size_t k, const linktest::ReceivedFrame&) {
        if (k == 2) {
            setClock("+3600");
        }
        return ScriptedLink::Step{};
    });
    const char* asan = std::getenv("ASAN_OPTIONS");
    testsupport::ChildOptions options;
    options.setEnv = {"LD_PRELOAD=" + lib, "FAKETIME_TIMESTAMP_FILE=" + stamp.string(),
                      "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                      // The sanitizer's runtime is not first with the library preloaded.
                      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          ":verify_asan_link_order=0"};
    const auto before = std::chrono::system_clock::now();
    const Finished f =
        RunLinktest({"--baud", std::to_string(kBaud), "--count", "6", "--size", "16", "--late",
                     "400", "--max-per", "0", "--json", (out.Path() / "r.json").string(), "--from",
                     link.From(), "--to", link.To()},
                    60s, {}, options);
    EXPECT_EQ(f.status, 0) << f.err;
    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const QJsonObject p = report["pairs"].toArray()[0].toObject();
    EXPECT_EQ(p["intact"].toInt(), 6);
    EXPECT_EQ(p["late"].toInt(), 0);
    EXPECT_EQ(p["lost"].toInt(), 0);
    EXPECT_LT(p["latency_p95_ms"].toDouble(), 400.0);
    EXPECT_NEAR(report["clock_step_s"].toDouble(), 3600.0, 60.0);
    EXPECT_LT(report["seconds"].toDouble(), 600.0);
    const QDateTime started = QDateTime::fromString(report["started"].toString(), Qt::ISODate);
    ASSERT_TRUE(started.isValid()) << report["started"].toString().toStdString();
    const auto beforeS =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(started.toSecsSinceEpoch()), static_cast<double>(beforeS),
                600.0);
    EXPECT_NE(f.err.find("the system clock was stepped by +36"), std::string::npos) << f.err;
}

} // namespace

// A board that hears everything twice, junk before the first message, a frame
// an earlier run left behind, and one message that comes long after its
// time: each counted once, as what it is. The late message is not intact; with
// --late-ok it passes --max-per 0 as received, the duplicates and the stale
// frame never count as messages.
TEST(LinktestOnAir, DuplicatesStaleFramesJunkAndALateMessageAreEachCountedOnce) {
    const Bytes junk{'j', 'u', 'n', 'k', '!', '\r', '\n'};
    ScriptedLink link([&](std::size_t k, const linktest::ReceivedFrame& frame) {
        ScriptedLink::Step step;
        step.twice = true;
        if (k == 0) {
            step.before = junk;
        }
        if (k == 2) {
            // The same header with another run's identifier.
            const auto run =
                static_cast<std::uint16_t>(((frame.body[4] << 8) | frame.body[6]) ^ 0x5A5A);
            step.before = BuildFrame(linktest::MessageBody(1, run, 0, 0, 16), kBaud);
        }
        if (k == 3) {
            step.delay = 1500ms;
        }
        return step;
    });
    TempDir out;
    std::vector<std::string> args{
        "--baud",    std::to_string(kBaud), "--count", "8",      "--size",
        "16",        "--timeout",           "5000",    "--late", "400",
        "--late-ok", "--max-per",           "0",       "--json", (out.Path() / "r.json").string(),
        "--from",    link.From(),           "--to",    link.To()};
    const Finished f = RunLinktest(args);
    EXPECT_EQ(f.status, 0) << f.err;
    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const auto pairs = report["pairs"].toArray();
    ASSERT_EQ(pairs.size(), 1);
    const QJsonObject p = pairs[0].toObject();
    EXPECT_EQ(p["rounds"].toInt(), 8);
    EXPECT_EQ(p["sent"].toInt(), 8);
    EXPECT_EQ(p["intact"].toInt(), 7);
    EXPECT_EQ(p["late"].toInt(), 1);
    EXPECT_EQ(p["late_intact"].toInt(), 1);
    EXPECT_EQ(p["damaged"].toInt(), 0);
    EXPECT_EQ(p["lost"].toInt(), 0);
    EXPECT_EQ(p["duplicated"].toInt(), 8);
    EXPECT_GT(p["late_max_ms"].toDouble(), 400.0);
    EXPECT_LT(p["latency_p95_ms"].toDouble(), 400.0); // the late one is not among them
    const QJsonObject receiver = report["boards"].toArray()[1].toObject();
    EXPECT_EQ(receiver["stale_frames"].toInt(), 1);
    EXPECT_EQ(receiver["stray_bytes"].toInt(), static_cast<int>(junk.size()));
    EXPECT_NE(f.out.find("7 intact, 0 damaged, 1 late, 0 lost"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("8 duplicates, 1 stale frames"), std::string::npos) << f.out;
}

// A server killed a little into the run and started again: its port is
// opened again once it answers, and takes part to the end; the rounds it
// missed are not sent (its own) and not heard (the others'), each port's
// time down is in the report, and every round adds up.
TEST(LinktestOnAir, AServerKilledAndRestartedIsOpenedAgainAndItsMissedRoundsCounted) {
    Air air(3);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    Ser2net server;
    std::string why;
    if (!server.Start(air.Board(0), kBaud, why)) {
        GTEST_SKIP() << why;
    }
    const std::uint16_t port = server.Port();
    const std::string url = server.Url();
    TempDir out;
    auto args = Common(40, 8, out);
    args.insert(args.end(), {"--all", url, air.Board(1), air.Board(2)});
    bool restarted = false;
    const Finished f = RunLinktest(args, 90s, [&](pid_t) {
        // Killed once messages have gone both ways through it.
        EXPECT_TRUE(WritesThrough(server, 3));
        server.Kill();
        std::this_thread::sleep_for(2s);
        restarted = server.Start(air.Board(0), kBaud, why, port);
    });
    ASSERT_TRUE(restarted) << why;
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find(url + ": port lost at "), std::string::npos) << f.err;
    EXPECT_NE(f.err.find(", back at "), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("did not confirm"), std::string::npos) << f.err;

    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const auto outages = report["boards"].toArray()[0].toObject()["outages"].toArray();
    ASSERT_EQ(outages.size(), 1);
    const QJsonObject outage = outages[0].toObject();
    EXPECT_EQ(outage["cause"].toString(), "closed");
    EXPECT_GT(outage["back_s"].toDouble(), outage["lost_s"].toDouble() + 1.0);
    int missed = 0;
    for (const auto& v : report["pairs"].toArray()) {
        const QJsonObject p = v.toObject();
        const std::string from = p["sender"].toString().toStdString();
        const std::string to = p["receiver"].toString().toStdString();
        const std::string where = from + " -> " + to;
        ExpectEveryRoundAccounted(p, 40);
        if (from == url) {
            // Its own rounds while it was down were not sent (how many
            // depends on where in the run the kill fell).
            EXPECT_EQ(p["not_heard"].toInt(), 0) << where;
            missed += p["not_sent"].toInt() + p["lost"].toInt() + p["late"].toInt();
        } else if (to == url) {
            missed += p["not_heard"].toInt() + p["lost"].toInt() + p["late"].toInt();
        } else {
            EXPECT_EQ(p["intact"].toInt(), 40) << where;
        }
        // Messages went both ways before the loss and after the return.
        EXPECT_GT(p["intact"].toInt(), 2) << where;
        const auto series = p["per_over_run"].toArray();
        EXPECT_EQ(series.last().toDouble(-1), 0.0) << where;
    }
    EXPECT_GT(missed, 0) << "the time down left no mark";
}

// A server that stops answering for a while (a network cut, or a hung
// server; here the process is stopped) and then answers again: an outage,
// named as one and not as a port without control lines, and the messages
// that waited through it are late, not intact.
TEST(LinktestOnAir, AServerSilentForAWhileIsAnOutageAndWhatWaitedIsLate) {
    Air air(3);
    ASSERT_TRUE(air.process.Ready()) << air.process.Output();
    Ser2net server;
    std::string why;
    if (!server.Start(air.Board(0), kBaud, why)) {
        GTEST_SKIP() << why;
    }
    const std::string url = server.Url();
    TempDir out;
    auto args = Common(30, 8, out);
    args.insert(args.end(), {"--all", url, air.Board(1), air.Board(2)});
    const Finished f = RunLinktest(args, 90s, [&](pid_t) {
        EXPECT_TRUE(WritesThrough(server, 3));
        ::kill(server.Pid(), SIGSTOP);
        std::this_thread::sleep_for(3s);
        ::kill(server.Pid(), SIGCONT);
    });
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find(url + ": server silent at "), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("did not confirm"), std::string::npos) << f.err;
    const QJsonObject report = ReadJson(out.Path() / "r.json");
    const auto outages = report["boards"].toArray()[0].toObject()["outages"].toArray();
    ASSERT_GE(outages.size(), 1);
    EXPECT_EQ(outages[0].toObject()["cause"].toString(), "silent");
    EXPECT_TRUE(outages[0].toObject()["back_s"].isDouble());
    // What the silence touched is late, lost, not sent or not heard (which
    // of them depends on where in a message the server stopped); never
    // intact and in time.
    int marked = 0;
    for (const auto& v : report["pairs"].toArray()) {
        const QJsonObject p = v.toObject();
        ExpectEveryRoundAccounted(p, 30);
        const std::string from = p["sender"].toString().toStdString();
        const std::string to = p["receiver"].toString().toStdString();
        if (from == url || to == url) {
            marked += p["late"].toInt() + p["lost"].toInt() + p["not_sent"].toInt() +
                      p["not_heard"].toInt();
        }
    }
    EXPECT_GT(marked, 0);
}
