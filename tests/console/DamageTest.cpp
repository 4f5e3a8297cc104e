// Frames over the faults sondrel-air makes, in the window: each damaged
// frame on a line of its own, marked, drawn in its colour and counted, each
// whole frame as it was sent, exactly as the air says it treated them; the
// screen, Save Log As and Capture to File hold the same lines.

#include "AirTruth.h"
#include "ConsoleFixture.h"
#include "DarkPalette.h"

#include "console/WindowLook.h"
#include "link/FrameEncoder.h"
#include "logmodel/TimeStamps.h"
#include "toolkit/Contrast.h"
#include "tools/air/Faults.h"
#include "tools/air/FrameReport.h"

#include <QAbstractButton>
#include <QStyle>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 200;
constexpr air::FaultRates kFaults{0.01, 0.01};
constexpr std::uint32_t kSeed = 7;

// What board1 of `sondrel-air --drop 0.01 --corrupt 0.01 --seed 7` receives
// of frames board2 sends, and what the air says became of each: the relay's
// own fault stream for board1 and its own account of the frames.
struct OverTheAir {
    Bytes received;
    std::vector<air::FrameRecord> truth;
};

OverTheAir SendOverTheAir() {
    OverTheAir a;
    air::FaultInjector faults(kFaults, kSeed, 1);
    air::FrameReport report(2, [&](const air::FrameRecord& r) { a.truth.push_back(r); });
    for (int i = 0; i < kFrames; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "F%03d\r\n", i);
        const std::string message = text;
        for (const std::uint8_t b : BuildFrame(Bytes(message.begin(), message.end()), 9600)) {
            const std::optional<std::uint8_t> got = faults.Pass(b);
            const std::optional<std::uint8_t> received[] = {got, std::nullopt};
            report.Byte(1, b, received);
            if (got) {
                a.received.push_back(*got);
            }
        }
    }
    return a;
}

class DamageTest : public ConsoleTest {
protected:
    // The bytes, a few hundred at a time, each part once the console has read
    // the ones before (the pseudo-terminal holds a few kilobytes).
    void Receive(const Bytes& bytes) {
        const std::uint64_t start = m_dlg->Session().Counters().bytes;
        for (std::size_t at = 0; at < bytes.size(); at += 256) {
            const std::size_t n = std::min<std::size_t>(256, bytes.size() - at);
            m_pty.Write(Bytes(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(at + n)));
            ASSERT_TRUE(
                WaitUntil([&] { return m_dlg->Session().Counters().bytes >= start + at + n; }));
        }
    }
};

TEST_F(DamageTest, EveryDamagedFrameIsMarkedCountedAndDrawnApartAsTheAirDamagedIt) {
    const OverTheAir air = SendOverTheAir();
    const air::FateCounts fates = airtruth::Tally(air.truth);
    ASSERT_EQ(fates.Frames(), static_cast<std::uint64_t>(kFrames));
    // This seed damages some frames (drops and flips), loses some.
    ASSERT_GT(fates.damaged, 5U);
    ASSERT_GT(fates.lost, 0U);

    const auto now = std::chrono::system_clock::now();
    const std::string stamp = FormatStamp(LocalClockTime(now));
    WriteProfile("COM=COM1\nBAUD=9600\n");
    for (const bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "hex display, stamped" : "text display");
        m_rxState = RxFrameState{};
        CSondrelDlg& dlg = Start();
        ASSERT_TRUE(theComm.IsOpen());
        // The last frame may have lost its last byte: it shows when cut short.
        dlg.Session().SetFrameGap(std::chrono::milliseconds(50));
        LogKeeper& keeper = dlg.Keeper();
        std::optional<fs::path> choice = m_dir / (hex ? "capture-hex.txt" : "capture.txt");
        const fs::path capture = *choice;
        keeper.SetFileChooser([&](LogKeeper::FileQuestion) { return choice; });
        keeper.SetClock([now] { return now; });
        if (hex) {
            QTest::mouseClick(dlg.GetDlgItem(IDC_BINARY), Qt::LeftButton);
            keeper.SetTimestamps(true);
        }
        keeper.ToggleCapture();
        ASSERT_TRUE(keeper.Capturing());

        Receive(air.received);
        const FrameCounts& counts = dlg.Session().Counters().frames;
        ASSERT_TRUE(WaitUntil([&] {
            return counts.frames + counts.damaged == fates.whole + fates.undetected + fates.damaged;
        }));
        EXPECT_EQ(counts.damaged, fates.damaged);
        EXPECT_EQ(counts.frames, fates.whole + fates.undetected);
        EXPECT_LE(counts.badHeaders, fates.lost);

        const LogModel& model = dlg.Log().Model();
        const std::string log(model.Text());
        EXPECT_TRUE(airtruth::LogMatches(log, air.truth, hex, hex ? stamp : "")) << log;
        // Drawn apart: exactly the damaged lines are in the damaged colour's ranges.
        for (std::size_t from = 0; from < log.size();) {
            const std::size_t to = std::min(log.find('\n', from), log.size());
            const std::string_view text = std::string_view(log).substr(from, to - from);
            const bool marked = text.find(kDamagedMark) != std::string_view::npos;
            EXPECT_EQ(!model.DamagedIn(from, to).empty(), marked) << text;
            from = to + 1;
        }
        dlg.Status().Refresh();
        EXPECT_TRUE(dlg.Status().FullText().contains(
            QStringLiteral("damaged %1 \u00B7").arg(fates.damaged)))
            << dlg.Status().FullText().toStdString();

        // The same lines in the capture and in a saved log.
        choice = m_dir / "saved.txt";
        keeper.SaveAs();
        EXPECT_EQ(ReadProfileText(*choice), log);
        keeper.StopCapture();
        EXPECT_EQ(ReadProfileText(capture), log);
        EXPECT_TRUE(m_boxes.empty());
        Stop();
    }
}

// The damaged frames' colour reads on the log's ground at 4.5:1 or more in a
// light and a dark palette, with reception on and OFF, and stands apart from
// the received text and the echoes by its hue.
TEST(DamagedColour, ReadsOnTheLogAndStandsApartFromTextAndEchoes) {
    for (const auto& [name, palette] :
         {std::pair{"light", QApplication::style()->standardPalette()},
          std::pair{"dark", DarkPalette()}}) {
        for (const bool off : {false, true}) {
            const LogColours colours = LogColoursFor(palette, off);
            SCOPED_TRACE(std::string(name) + (off ? " off" : " on"));
            EXPECT_GE(ContrastRatio(colours.damaged, colours.base), kReadableContrast);
            const auto apart = [&](const QColor& other, int degrees) {
                const std::string both =
                    colours.damaged.name().toStdString() + " vs " + other.name().toStdString();
                if (other.hsvHue() < 0) {
                    EXPECT_GE(colours.damaged.hsvSaturation(), 50) << both;
                } else {
                    const int d = std::abs(colours.damaged.hsvHue() - other.hsvHue());
                    EXPECT_GT(std::min(d, 360 - d), degrees) << both;
                }
            };
            apart(colours.text, 60);
            apart(colours.echo, 40);
        }
    }
}

} // namespace
