// A noisy air: sondrel-air drops and corrupts bytes on their way to the
// console's board. The decoder loses the damaged frames, finds the next
// header each time, and the frames after them show.

#include "AirConsole.h"

#include "link/FrameDecoder.h"
#include "tools/air/Faults.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace e2e {
namespace {

constexpr int kFrames = 200;
constexpr double kDrop = 0.01;
constexpr double kCorrupt = 0.01;
// The faults of this seed spare the last frames, so the log must end with them.
constexpr std::uint32_t kSeed = 7;

std::string Message(int i) {
    std::array<char, 8> s{};
    std::snprintf(s.data(), s.size(), "F%03d", i);
    return s.data();
}

// The log the console must show: the bytes as board1 receives them (its
// faults drawn per byte from the seed, so the same for any cutting into
// reads), decoded as a stream of reads, line ends as the log keeps them.
QString ExpectedLog(const Bytes& sent) {
    const Bytes received = airtest::Faulted(sent, {kDrop, kCorrupt}, kSeed, 1);
    RxFrameState state;
    std::string text;
    for (std::size_t at = 0; at < received.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, received.size() - at);
        if (const auto part = DecodeChunk(state, std::span(received).subspan(at, n), false)) {
            text += *part;
        }
    }
    QString log = FromBytes(text);
    log.replace("\r\n", "\n");
    log.replace('\r', '\n');
    return log;
}

TEST_F(AirConsoleTest, NoisyAirLosesSomeFramesAndTheRestShow) {
    StartAir(kFastAir, {"--drop", std::to_string(kDrop), "--corrupt", std::to_string(kCorrupt),
                        "--seed", std::to_string(kSeed)});
    StartConsole(9600);

    Bytes sent;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = FrameOf(Message(i) + "\r\n");
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(m_board2->Write(sent));

    // The console keeps up and ends exactly where the faults say.
    const QString expected = ExpectedLog(sent);
    EXPECT_TRUE(WaitUntil([&] { return Log() == expected; }, 15000))
        << "log:\n"
        << Log().toStdString() << "\nexpected:\n"
        << expected.toStdString();
    Settle(200);
    EXPECT_EQ(Log(), expected);

    // What that means, independent of the decoding above: the faults took
    // some messages, most came through whole and in order, and the decoder
    // was back in step for the last ones.
    const QStringList lines = Log().split('\n');
    std::vector<int> whole;
    for (int i = 0, line = 0; i < kFrames; ++i) {
        const int at = static_cast<int>(lines.indexOf(QString::fromStdString(Message(i)), line));
        if (at >= 0) {
            whole.push_back(i);
            line = at + 1;
        }
    }
    EXPECT_LT(whole.size(), static_cast<std::size_t>(kFrames)) << "no frame was damaged";
    EXPECT_GT(whole.size(), static_cast<std::size_t>(kFrames) / 2);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.back(), kFrames - 1);
    EXPECT_TRUE(Log().endsWith(
        QString::fromStdString(Message(kFrames - 2) + "\n" + Message(kFrames - 1) + "\n")))
        << Log().right(40).toStdString();
    RecordProperty("whole_messages", static_cast<int>(whole.size()));
}

} // namespace
} // namespace e2e
