// A noisy air: sondrel-air drops and corrupts bytes on their way to the
// console's board, and reports what became of each frame. The console shows
// every damaged frame on a line of its own, marked, and counts it; every
// whole frame as it was sent; nothing of the lost ones: exactly as the air
// reports. The screen, Save Log As and Capture to File hold the same lines.

#include "AirConsole.h"
#include "AirTruth.h"

#include "link/FrameDecoder.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

constexpr int kFrames = 200;
constexpr double kDrop = 0.01;
constexpr double kCorrupt = 0.01;
constexpr std::uint32_t kSeed = 7;

std::string Message(int i) {
    std::array<char, 8> s{};
    std::snprintf(s.data(), s.size(), "F%03d", i);
    return s.data();
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the report says board1 received of board2's frames, so far.
std::vector<air::FrameRecord> Reported(const std::filesystem::path& report) {
    std::vector<air::FrameRecord> records = airtruth::ReadReport(report.string());
    std::erase_if(records,
                  [](const air::FrameRecord& r) { return r.receiver != 0 || r.sender != 1; });
    return records;
}

TEST_F(AirConsoleTest, NoisyAirDamagedFramesAreMarkedAndCountedAsTheAirReports) {
    const std::filesystem::path report = m_dir->Path() / "report.txt";
    StartAir(kFastAir, {"--drop", std::to_string(kDrop), "--corrupt", std::to_string(kCorrupt),
                        "--seed", std::to_string(kSeed), "--report", report.string()});
    StartConsole(9600);
    LogKeeper& keeper = m_dlg->Keeper();
    std::optional<std::filesystem::path> choice = m_dir->Path() / "capture.txt";
    const std::filesystem::path capture = *choice;
    keeper.SetFileChooser([&](LogKeeper::FileQuestion) { return choice; });
    keeper.ToggleCapture();
    ASSERT_TRUE(keeper.Capturing());

    Bytes sent;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = FrameOf(Message(i) + "\r\n");
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(m_board2->Write(sent));

    // Every frame reported, and the console has shown as many (a frame that
    // lost its last bytes shows once cut short).
    std::vector<air::FrameRecord> truth;
    ASSERT_TRUE(WaitUntil(
        [&] {
            truth = Reported(report);
            return truth.size() == static_cast<std::size_t>(kFrames);
        },
        15000))
        << truth.size() << " frames reported";
    const air::FateCounts fates = airtruth::Tally(truth);
    EXPECT_GT(fates.damaged, 5U) << "the seed damages frames";
    EXPECT_GT(fates.lost, 0U) << "and loses some";
    const FrameCounts& counts = m_dlg->Session().Counters().frames;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return counts.frames + counts.damaged == fates.whole + fates.undetected + fates.damaged;
        },
        10000))
        << counts.frames << " whole, " << counts.damaged << " damaged";
    EXPECT_EQ(counts.damaged, fates.damaged);
    EXPECT_EQ(counts.frames, fates.whole + fates.undetected);

    const std::string log(m_dlg->Log().Model().Text());
    EXPECT_TRUE(airtruth::LogMatches(log, truth, false)) << log;
    choice = m_dir->Path() / "saved.txt";
    keeper.SaveAs();
    EXPECT_EQ(FileText(*choice), log);
    keeper.StopCapture();
    EXPECT_EQ(FileText(capture), log);
    RecordProperty("damaged_frames", static_cast<int>(fates.damaged));
    RecordProperty("whole_frames", static_cast<int>(fates.whole));
}

} // namespace
} // namespace e2e
