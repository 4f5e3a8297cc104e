// What the link test writes: the table and matrix a person reads, JSON and
// CSV with every figure, and files that are whole or not there.

#include "tools/linktest/Report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace linktest;

Verdict Got(std::size_t sender, std::uint32_t seq, bool intact) {
    Verdict v;
    v.test = true;
    v.id = {static_cast<std::uint8_t>(sender), seq};
    v.intact = intact;
    v.damagedBytes = intact ? 0 : 2;
    v.messageBytes = 23;
    v.bitsCompared = 23 * 16;
    v.bitErrors = intact ? 0 : 2;
    return v;
}

// Three boards, each sending 10: board "a" reaches everyone, "b,c" loses
// 4 of 10 to "c", and "c" lost its port after 6 messages.
RunResult Sample() {
    RunResult r;
    r.settings.count = 10;
    r.boards = {{"a", "/dev/a"}, {"b,c", "/dev/b"}, {"c", "/dev/c"}};
    r.senders = {0, 1, 2};
    r.pairs = PairsOf(3, r.senders);
    r.strayBytes = {0, 5, 0};
    r.portLost = {false, false, true};
    r.seconds = 12.5;
    for (auto& p : r.pairs) {
        const std::uint32_t sent = p.Sender() == 2 || p.Receiver() == 2 ? 6 : 10;
        for (std::uint32_t k = 0; k < sent; ++k) {
            p.Send();
            const bool bad = p.Sender() == 1 && p.Receiver() == 2 && k < 4;
            if (!(bad && k < 2)) {
                p.Receive(Got(p.Sender(), k, !bad), bad ? std::nullopt : std::optional(1.5 + k));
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
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(Json(r, "9.8.7")), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["version"].toString(), "9.8.7");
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
    EXPECT_EQ(lines[4].substr(lines[4].size() - 9), ",receiver") << lines[4];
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
    EXPECT_EQ(table.find(matrix), table.size() - matrix.size()); // it ends the table

    ProgressInfo at{1, 25, 30, 62};
    EXPECT_EQ(ProgressLine(r, at), "b,c -> a 0% c gone  25/30  1:02 left");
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

} // namespace
