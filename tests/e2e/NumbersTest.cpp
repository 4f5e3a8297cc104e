// Running numbers over a lossy air: board2 repeats a numbered "Ping" with
// unnumbered chatter and a message sent twice mixed in, board3 (a second
// sender) a numbered "Pong", in turns. sondrel-air drops and corrupts bytes
// on the way to the console and reports what became of every frame. The
// console's missing and duplicate counts, and the numbers its notes name,
// are what the report says the console's board did not hear.

#include "AirConsole.h"
#include "AirTruth.h"

#include "console/logic/RunningNumber.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

constexpr double kDrop = 0.004;
constexpr double kCorrupt = 0.004;
constexpr std::uint32_t kSeed = 11;
constexpr std::uint32_t kTurns = 4;
constexpr std::uint32_t kPingsPerTurn = 50;
constexpr std::uint32_t kPongsPerTurn = 20;
constexpr std::uint32_t kSentTwice = 77; // Ping 0077 goes out twice in a row

// What board1 (the console's) heard of every frame, as the air reports it.
std::vector<air::FrameRecord> Reported(const std::filesystem::path& report) {
    std::vector<air::FrameRecord> records = airtruth::ReadReport(report.string());
    std::erase_if(records, [](const air::FrameRecord& r) { return r.receiver != 0; });
    return records;
}

// The truth, from the report: per message, the numbers never heard between
// the first and the last heard (what came before the first or after the
// last cannot be known missing), and the frames heard with a number heard
// before.
struct Truth {
    std::map<std::string, std::set<std::uint32_t>> missing;
    std::uint64_t duplicates = 0;
    std::uint64_t Missing() const {
        std::uint64_t n = 0;
        for (const auto& [stem, numbers] : missing) {
            n += numbers.size();
        }
        return n;
    }
};

Truth TruthOf(const std::vector<air::FrameRecord>& records) {
    std::map<std::string, std::set<std::uint32_t>> heard;
    Truth truth;
    for (const air::FrameRecord& r : records) {
        std::string_view line(reinterpret_cast<const char*>(r.data.data()), r.data.size());
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        const auto number = TextRunningNumber(line);
        if (!number || r.fate != air::FrameFate::Whole) {
            continue;
        }
        const std::string stem(line.substr(0, line.size() - 5));
        if (!heard[stem].insert(*number).second) {
            ++truth.duplicates;
        }
    }
    for (const auto& [stem, numbers] : heard) {
        for (std::uint32_t n = *numbers.begin(); n <= *numbers.rbegin(); ++n) {
            if (!numbers.contains(n)) {
                truth.missing[stem].insert(n);
            }
        }
    }
    return truth;
}

// The numbers the log's notes name, per message: "## missing 0017, 0018 of
// "Ping"" or "## missing 0017 to 0042 (26) of "Ping"".
std::map<std::string, std::set<std::uint32_t>> Named(std::string_view log) {
    std::map<std::string, std::set<std::uint32_t>> named;
    const std::string head = std::string(kNoteMark) + "missing ";
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        std::string_view line = log.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(head)) {
            continue;
        }
        line.remove_prefix(head.size());
        const std::size_t of = line.find(" of \"");
        const std::string stem(line.substr(of + 5, line.size() - of - 6));
        const std::string_view numbers = line.substr(0, of);
        const auto read = [](std::string_view digits) {
            std::uint32_t n = 0;
            std::from_chars(digits.data(), digits.data() + 4, n);
            return n;
        };
        if (const std::size_t to = numbers.find(" to "); to != std::string_view::npos) {
            for (std::uint32_t n = read(numbers); n <= read(numbers.substr(to + 4)); ++n) {
                named[stem].insert(n);
            }
        } else {
            for (std::size_t k = 0; k < numbers.size(); k += 6) {
                named[stem].insert(read(numbers.substr(k)));
            }
        }
    }
    return named;
}

Bytes Frames(std::string_view stem, std::uint32_t from, std::uint32_t count, bool chatter) {
    Bytes out;
    for (std::uint32_t n = from; n < from + count; ++n) {
        for (int copy = 0; copy < (n == kSentTwice && stem == "Ping" ? 2 : 1); ++copy) {
            const Bytes frame = FrameOf(WithRunningNumber(stem, n) + "\r\n");
            out.insert(out.end(), frame.begin(), frame.end());
        }
        if (chatter && n % 5 == 0) {
            const Bytes hello = FrameOf("hello\r\n"); // 0x0D0A where a number would be
            out.insert(out.end(), hello.begin(), hello.end());
        }
    }
    return out;
}

TEST_F(AirConsoleTest, LossyAirMissingAndDuplicateNumbersAreWhatTheAirDidNotDeliver) {
    const std::filesystem::path report = m_dir->Path() / "report.txt";
    StartAir(kFastAir, {"--drop", std::to_string(kDrop), "--corrupt", std::to_string(kCorrupt),
                        "--seed", std::to_string(kSeed), "--report", report.string()});
    StartConsole(9600);
    m_dlg->Session().SetRunningNumberCheck(true);

    // The two senders take turns; each turn is on the air before the next.
    std::size_t frames = 0;
    for (std::uint32_t turn = 0; turn < kTurns; ++turn) {
        const Bytes pings = Frames("Ping", 1 + turn * kPingsPerTurn, kPingsPerTurn, true);
        const Bytes pongs = Frames("Pong", 1 + turn * kPongsPerTurn, kPongsPerTurn, false);
        for (const auto& [board, bytes, count] :
             {std::tuple{m_board2.get(), &pings,
                         kPingsPerTurn + kPingsPerTurn / 5 + (turn == 1 ? 1 : 0)},
              std::tuple{m_board3.get(), &pongs, kPongsPerTurn}}) {
            ASSERT_TRUE(board->Write(*bytes));
            frames += count;
            ASSERT_TRUE(WaitUntil([&] { return Reported(report).size() == frames; }, 15000))
                << Reported(report).size() << " of " << frames << " frames reported";
        }
    }
    const std::vector<air::FrameRecord> records = Reported(report);
    const air::FateCounts fates = airtruth::Tally(records);
    ASSERT_EQ(fates.undetected, 0U) << "the seed alters no frame undetectably";
    ASSERT_GT(fates.lost + fates.damaged, 5U) << "the seed loses frames";
    const FrameCounts& counts = m_dlg->Session().Counters().frames;
    ASSERT_TRUE(WaitUntil(
        [&] { return counts.frames + counts.damaged == fates.whole + fates.damaged; }, 10000))
        << counts.frames << " whole, " << counts.damaged << " damaged shown";

    const Truth truth = TruthOf(records);
    const RunningNumberGaps& numbers = m_dlg->Session().RunningNumbers();
    EXPECT_EQ(numbers.Missing(), truth.Missing());
    EXPECT_EQ(numbers.Duplicates(), truth.duplicates);
    EXPECT_EQ(Named(m_dlg->Log().Model().Text()), truth.missing) << m_dlg->Log().Model().Text();
    RecordProperty("missing", static_cast<int>(truth.Missing()));
    RecordProperty("duplicates", static_cast<int>(truth.duplicates));
}

} // namespace
} // namespace e2e
