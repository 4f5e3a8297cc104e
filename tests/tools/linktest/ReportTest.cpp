// What the link test writes: the table and matrix a person reads (short
// port labels and their key), JSON and CSV with every figure and what the run
// was, and files that are whole or not there.

#include "tools/linktest/Report.h"
#include "tests/support/SyntheticRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace linktest;
using testsupport::EmptyRun;
using testsupport::Heard;

// Three boards, each sending 10: board "a" reaches everyone, "b,c" loses
// 4 of 10 to "c", and "c" lost its port after 6 messages.
RunResult Sample() {
    RunResult r = EmptyRun({{"a", "/dev/a"}, {"b,c", "/dev/b"}, {"c", "/dev/c"}}, 10);
    r.strayBytes = {0, 5, 0};
    r.portLost = {false, false, true};
    r.seconds = 12.5;
    for (auto& p : r.pairs) {
        const std::uint32_t sent = p.Sender() == 2 || p.Receiver() == 2 ? 6 : 10;
        for (std::uint32_t k = 0; k < sent; ++k) {
            p.Send();
            const bool bad = p.Sender() == 1 && p.Receiver() == 2 && k < 4;
            if (!(bad && k < 2)) {
                p.Receive(Heard(p.Sender(), k, !bad), bad ? std::nullopt : std::optional(1.5 + k));
            }
        }
        if (p.Sender() == 2) {
            p.MarkLost(PortLoss::Sender);
        } else if (p.Receiver() == 2) {
            p.MarkLost(PortLoss::Receiver);
        }
    }
    return r;
}

TEST(LinktestReport, JsonHoldsEveryFigure) {
    const RunResult r = Sample();
    QJsonParseError error{};
    RunContext context;
    // 2026-12-16 18:36:33.750 UTC
    context.started =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1797446193750));
    context.options.count = 10;
    context.options.boards = {"a", "b,c", "c"};
    context.options.all = true;
    context.options.maxPer = 0.05;
    context.options.json = "out \"1\".json";
    const auto doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(Json(r, "9.8.7", context)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["version"].toString(), "9.8.7");
    EXPECT_EQ(root["started"].toString(), "2026-12-16T18:36:33Z");
    const QJsonObject options = root["options"].toObject();
    EXPECT_EQ(options["count"].toInt(), 10);
    EXPECT_EQ(options["baud"].toInt(), 9600);
    EXPECT_EQ(options["timeout_ms"].toInt(), 250);
    EXPECT_EQ(options["ports"].toArray().size(), 3);
    EXPECT_EQ(options["ports"].toArray()[1].toString(), "b,c");
    EXPECT_TRUE(options["all"].toBool());
    EXPECT_NEAR(options["max_per"].toDouble(), 0.05, 1e-12);
    EXPECT_EQ(options["json"].toString(), "out \"1\".json");
    EXPECT_TRUE(options["csv"].isNull());
    EXPECT_TRUE(options["profile"].isNull());
    EXPECT_EQ(root["settings"].toObject()["count"].toInt(), 10);
    EXPECT_FALSE(root["interrupted"].toBool());
    const QJsonArray boards = root["boards"].toArray();
    ASSERT_EQ(boards.size(), 3);
    EXPECT_EQ(boards[1].toObject()["name"].toString(), "b,c");
    EXPECT_EQ(boards[1].toObject()["stray_bytes"].toInt(), 5);
    EXPECT_TRUE(boards[2].toObject()["port_lost"].toBool());

    const QJsonArray pairs = root["pairs"].toArray();
    ASSERT_EQ(pairs.size(), 6);
    const QJsonObject bc = pairs[3].toObject(); // b,c -> c
    EXPECT_EQ(bc["sender"].toString(), "b,c");
    EXPECT_EQ(bc["receiver"].toString(), "c");
    EXPECT_EQ(bc["sent"].toInt(), 6);
    EXPECT_EQ(bc["intact"].toInt(), 2);
    EXPECT_EQ(bc["damaged"].toInt(), 2);
    EXPECT_EQ(bc["damaged_bytes"].toInt(), 4);
    EXPECT_EQ(bc["lost"].toInt(), 2);
    EXPECT_NEAR(bc["per"].toDouble(), 4.0 / 6.0, 1e-9);
    EXPECT_NEAR(bc["per_low"].toDouble(), Wilson(4, 6).low, 1e-9);
    EXPECT_NEAR(bc["per_high"].toDouble(), Wilson(4, 6).high, 1e-9);
    EXPECT_NEAR(bc["byte_error_rate"].toDouble(), 4.0 / (4 * 23), 1e-9);
    EXPECT_EQ(bc["port_lost"].toString(), "receiver");
    EXPECT_NEAR(bc["latency_median_ms"].toDouble(), 6.0, 1e-9);
    EXPECT_EQ(bc["per_over_run"].toArray().size(), 6);
    const QJsonObject ca = pairs[4].toObject();
    EXPECT_EQ(ca["port_lost"].toString(), "sender");
    EXPECT_TRUE(pairs[0].toObject()["port_lost"].isNull());
}

TEST(LinktestReport, CsvHasAHeaderAndOneLinePerPair) {
    const std::string csv = Csv(Sample());
    std::istringstream in(csv);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 7U);
    EXPECT_EQ(lines[0].rfind("sender,receiver,sent,intact,damaged,damaged_bytes,lost,", 0), 0U);
    EXPECT_EQ(lines[2].rfind("a,c,6,6,0,0,0,0,0,0,", 0), 0U) << lines[2];
    EXPECT_EQ(lines[3].rfind("\"b,c\",a,10,10,", 0), 0U) << lines[3]; // a comma is quoted
    EXPECT_EQ(lines[4].rfind("\"b,c\",c,6,2,2,4,2,0,0,", 0), 0U) << lines[4];
    EXPECT_NE(lines[4].find(",receiver,9600,16,10,1,0,6,0,0,,,0"), std::string::npos) << lines[4];
    // Rate, size, count and seed: named in the header, the same on every line.
    EXPECT_NE(lines[0].find(",port_lost,baud,size,count,seed,late,rounds,not_sent,not_heard,"
                            "sender_outages,receiver_outages,run_id"),
              std::string::npos)
        << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(",9600,16,10,1,"), std::string::npos) << lines[i];
    }
}

TEST(LinktestReport, PortsAreLabelledShortWithAKeyToTheirFullNames) {
    struct Case {
        BoardInfo board;
        const char* label;
        bool inKey; // the label does not say it all
    };
    const Case cases[] = {
        {{"COM2", "/dev/ttyUSB0"}, "COM2", true},
        {{"ttyUSB1", "/dev/ttyUSB1"}, "ttyUSB1", true}, // a device's file name
        {{"rfc2217://lab-pi.local:7001", "rfc2217://lab-pi.local:7001"}, "lab-pi.local:7001", true},
        {{"RFC2217://[fe80::1%eth0]:7002", "RFC2217://[fe80::1%eth0]:7002"},
         "[fe80::1%eth0]:7002",
         true},
        {{"COM3", "rfc2217://bench:7003"}, "COM3", true},    // a name mapped to a network port
        {{"/tmp/x/tty", "/tmp/x/tty"}, "/tmp/x/tty", false}, // its file name was not unique
    };
    RunResult r;
    for (const Case& c : cases) {
        EXPECT_EQ(PortLabel(c.board), c.label) << c.board.name;
        r.boards.push_back(c.board);
    }
    r.senders = {0, 2};
    r.pairs = PairsOf(r.boards.size(), r.senders);
    r.strayBytes.assign(r.boards.size(), 0);
    r.portLost.assign(r.boards.size(), false);
    const std::string table = Table(r);
    const std::string matrix = Matrix(r);
    const std::size_t key = table.find("\nports:\n");
    ASSERT_NE(key, std::string::npos) << table;
    EXPECT_GT(key, table.find(matrix)); // below the table and the matrix
    for (const Case& c : cases) {
        const std::string line = "  " + std::string(c.label) + " ";
        // The rows and the matrix use the label; the full name is in the key only.
        EXPECT_NE(matrix.find(c.label), std::string::npos) << matrix;
        const std::size_t inKey = table.find(line, key);
        EXPECT_EQ(inKey != std::string::npos, c.inKey) << c.label << "\n" << table;
        if (c.inKey) {
            const std::size_t end = table.find('\n', inKey);
            EXPECT_EQ(table.substr(end - c.board.device.size(), c.board.device.size()),
                      c.board.device);
        }
    }
    EXPECT_EQ(table.find("rfc2217://lab-pi.local:7001"), table.rfind("rfc2217://lab-pi.local:7001"))
        << "the full name only once, in the key";

    // Labels that say it all: no key.
    RunResult plain = r;
    plain.boards = {};
    for (const Case& c : cases) {
        plain.boards.push_back({c.label, c.label});
    }
    EXPECT_TRUE(PortKey(plain).empty());
    EXPECT_EQ(Table(plain).find("ports:"), std::string::npos);
}

TEST(LinktestReport, TableAndMatrixForAPerson) {
    const RunResult r = Sample();
    const std::string table = Table(r);
    EXPECT_NE(table.find("port lost (receiver)"), std::string::npos) << table;
    EXPECT_NE(table.find("bytes outside test frames: b,c 5"), std::string::npos) << table;
    const std::string matrix = Matrix(r);
    std::istringstream in(matrix);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4U) << matrix;
    EXPECT_EQ(lines[2].substr(lines[2].size() - 8), "  66.67%") << matrix;
    EXPECT_EQ(matrix.find('!'), std::string::npos) << "no round was missed";
    // The matrix ends the table, but for the key to the labels.
    EXPECT_EQ(table.find(matrix) + matrix.size(), table.find("\nports:\n"));
    // A small run: the table is the terminal's report.
    EXPECT_EQ(Terminal(r, false), table);

    ProgressInfo at{1, 25, 30, 62};
    EXPECT_EQ(ProgressLine(r, at), "b,c -> a 0% c gone  25/30  1:02 left");
    // A terminal too narrow for every receiver: the worst first, as many as
    // fit, how many more, and the counts; never wider than the terminal.
    EXPECT_EQ(ProgressLine(r, at, 36), "b,c -> a 0% c gone  25/30  1:02 left");
    EXPECT_EQ(ProgressLine(r, at, 35), "b,c -> +2 more  25/30  1:02 left");
    EXPECT_EQ(ProgressLine(r, at, 20).size(), 20U);
}

TEST(LinktestReport, FilesAreWholeOrUntouched) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("linktest-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "out.json";
    EXPECT_EQ(WriteFileAtomically(file, "first"), "");
    EXPECT_EQ(WriteFileAtomically(file, "second"), "");
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "second");

    // A folder where the file should go: refused, and nothing left behind.
    std::filesystem::create_directories(dir / "taken" / "inside");
    const std::string error = WriteFileAtomically(dir / "taken", "x");
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_NE(WriteFileAtomically(dir / "missing" / "out.csv", "x"), "");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2U); // out.json and the folder
    std::filesystem::remove_all(dir);
}

// Past a dozen pairs the terminal gets a summary that fits a screen however
// large the run and however much went wrong: the overall figures, the worst
// boards and pairs, and the ports that were down (a few, then how many more).
TEST(LinktestReport, TheSummaryOfALargeRunFitsFortyLines) {
    constexpr std::size_t kBoards = 300;
    std::vector<BoardInfo> boards;
    for (std::size_t b = 0; b < kBoards; ++b) {
        boards.push_back(
            {"rfc2217://lab-pc" + std::to_string(b / 16) + ":" + std::to_string(7000 + b), ""});
    }
    boards.back().device = boards.back().name;
    RunResult r = EmptyRun(std::move(boards), 4);
    r.strayBytes.assign(kBoards, 3);
    r.rtsConfirmed.assign(kBoards, true);
    r.staleFrames.assign(kBoards, 1);
    for (std::size_t b = 0; b < 20; ++b) {
        r.portLost[b] = true;
        r.outages[b].push_back({Outage::Cause::Closed, 12.0, 40.5});
        r.outages[b].push_back({Outage::Cause::Silent, 60.0, std::nullopt});
    }
    r.rtsUnconfirmed[299] = 8;
    r.rtsConfirmed[299] = false;
    for (auto& p : r.pairs) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (p.Sender() < 20 && k == 3) {
                p.Skip(Outcome::NotSent);
                continue;
            }
            p.Send();
            p.Receive(Heard(p.Sender(), k, (p.Sender() + p.Receiver() + k) % 7 != 0),
                      (p.Receiver() + k) % 11 == 0 ? 900.0 : 5.0, 300.0);
        }
    }
    const std::string summary = Terminal(r, false);
    EXPECT_LE(std::count(summary.begin(), summary.end(), '\n'), 40) << summary;
    EXPECT_EQ(summary, Summary(r));
    // Each part is there, and what does not fit is counted.
    for (const char* part : {"89700 pairs, 358800 rounds: 352820 sent:", "not sent", "worst boards",
                             "worst pairs", "ports down during the run:", "  and 14 more",
                             "never confirmed an RTS change", "--table FILE"}) {
        EXPECT_NE(summary.find(part), std::string::npos) << part << "\n" << summary;
    }
    // With --full the whole table follows, every pair on a line of its own.
    const std::string full = Terminal(r, true);
    EXPECT_GT(std::count(full.begin(), full.end(), '\n'), 89700);
    EXPECT_EQ(full.find("--full"), std::string::npos) << "the summary still points to --full";
}

} // namespace
