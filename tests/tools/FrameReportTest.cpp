// The air's account of each frame per receiving board: which faults leave
// a frame whole, which damage it, which lose it, and which a receiver cannot
// see.

#include "tools/air/FrameReport.h"

#include "link/FrameEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using air::FrameFate;
using air::FrameRecord;
using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Board 1 sends `sent`; board 2 receives it as sent, board 3 with `fault`
// applied to the byte at each position (nullopt: lost).
std::vector<FrameRecord>
Report(const Bytes& sent,
       const std::function<std::optional<std::uint8_t>(std::size_t, std::uint8_t)>& fault) {
    std::vector<FrameRecord> records;
    air::FrameReport report(3, [&](const FrameRecord& r) { records.push_back(r); });
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::optional<std::uint8_t> got[] = {std::nullopt, sent[i], fault(i, sent[i])};
        report.Byte(0, sent[i], got);
    }
    return records;
}

struct FateCase {
    const char* what;
    std::size_t at; // in the 9600-baud frame of "Ping": 5 preamble, FF, AA AA, L, ~L, body
    std::optional<std::uint8_t> flip; // none: the byte is lost
    FrameFate fate;
};

TEST(FrameReport, EachFaultPutDownToItsFrameAndBoard) {
    const Bytes ping = BuildFrame(Text("Ping"), 9600);
    ASSERT_EQ(ping.size(), 18U);
    const FateCase cases[] = {
        {"a preamble byte lost", 0, std::nullopt, FrameFate::Whole},
        {"a preamble byte changed", 4, 0x01, FrameFate::Whole},
        {"the marker lost", 5, std::nullopt, FrameFate::Whole},
        {"a sync byte lost", 6, std::nullopt, FrameFate::Lost},
        {"a sync byte changed", 7, 0x40, FrameFate::Lost},
        {"the length changed", 8, 0x02, FrameFate::Lost},
        {"the length's complement lost", 9, std::nullopt, FrameFate::Lost},
        {"a data byte changed", 10, 0x20, FrameFate::Damaged},
        {"a data byte lost", 12, std::nullopt, FrameFate::Damaged},
        {"a complement lost", 13, std::nullopt, FrameFate::Damaged},
        {"the last complement changed", 17, 0x80, FrameFate::Damaged},
    };
    for (const FateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The faulted frame between two whole ones, back to back.
        const Bytes stream = [&] {
            Bytes all = ping;
            all.insert(all.end(), ping.begin(), ping.end());
            all.insert(all.end(), ping.begin(), ping.end());
            return all;
        }();
        const auto records =
            Report(stream, [&](std::size_t i, std::uint8_t b) -> std::optional<std::uint8_t> {
                if (i != ping.size() + c.at) {
                    return b;
                }
                if (!c.flip) {
                    return std::nullopt;
                }
                return static_cast<std::uint8_t>(b ^ *c.flip);
            });
        ASSERT_EQ(records.size(), 6U); // three frames, for boards 2 and 3 each
        for (std::size_t k = 0; k < records.size(); ++k) {
            const FrameRecord& r = records[k];
            EXPECT_EQ(r.sender, 0U);
            EXPECT_EQ(r.frame, k / 2 + 1);
            EXPECT_EQ(r.receiver, 1 + k % 2);
            EXPECT_EQ(r.data, Text("Ping"));
            const bool hit = r.receiver == 2 && r.frame == 2;
            EXPECT_EQ(r.fate, hit ? c.fate : FrameFate::Whole) << air::FormatRecord(r);
        }
    }
}

// A data byte and its complement changed alike still pair: the receiver
// cannot tell, and the report says so; two changes that do not pair are
// damage.
TEST(FrameReport, DataAndComplementChangedAlikeAreUndetected) {
    const Bytes ok = BuildFrame(Text("ok"), 300); // 2 preamble, FF, AA AA, L, ~L, body
    const auto fateOf = [&](std::uint8_t dataFlip, std::uint8_t complementFlip) {
        const auto records = Report(ok, [&](std::size_t i, std::uint8_t b) {
            return static_cast<std::uint8_t>(b ^ (i == 7 ? dataFlip : i == 8 ? complementFlip : 0));
        });
        return records.at(1).fate;
    };
    EXPECT_EQ(fateOf(0x04, 0x04), FrameFate::Undetected);
    EXPECT_EQ(fateOf(0x04, 0x08), FrameFate::Damaged);
    EXPECT_EQ(fateOf(0x00, 0x00), FrameFate::Whole);
}

// Bytes outside frames are no frame; a frame of length 0 is one; the
// counts add up per receiving board; the lines read as documented.
TEST(FrameReport, NoiseIsNoFrameAndCountsAddUp) {
    Bytes stream = Text("noise\xAA\xAA\x05");
    const Bytes empty = BuildFrame({}, 300);
    const Bytes ok = BuildFrame(Text("ok"), 300);
    for (const Bytes* f : {&empty, &ok, &ok}) {
        stream.insert(stream.end(), f->begin(), f->end());
    }
    std::vector<FrameRecord> records;
    air::FrameReport report(2, [&](const FrameRecord& r) { records.push_back(r); });
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // The last byte of the last frame lost on its way to board 1.
        const std::optional<std::uint8_t> got[] = {
            i + 1 == stream.size() ? std::nullopt : std::optional(stream[i]), std::nullopt};
        report.Byte(1, stream[i], got);
    }
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(air::FormatRecord(records[0]), "board1 board2 1 whole ");
    EXPECT_EQ(air::FormatRecord(records[1]), "board1 board2 2 whole 6F6B");
    EXPECT_EQ(air::FormatRecord(records[2]), "board1 board2 3 damaged 6F6B");
    EXPECT_EQ(report.Counts()[0].Frames(), 3U);
    EXPECT_EQ(report.Counts()[1].Frames(), 0U);
    EXPECT_EQ(air::FormatCounts(0, report.Counts()[0]),
              "board1: 3 frames: 2 whole, 1 damaged, 0 lost, 0 undetected");
}

} // namespace
