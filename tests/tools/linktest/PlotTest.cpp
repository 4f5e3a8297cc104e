// The link test's picture: the heat map's colours mean the same rate in every
// run, whatever the worst pair of that run.

#include "tools/linktest/Plot.h"
#include "tests/support/SyntheticRun.h"

#include <QImage>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace linktest;

// Four boards each sending 20; pair 0 -> 1 loses `lost01`, 0 -> 2 `lost02`.
RunResult FourBoards(std::uint32_t lost01, std::uint32_t lost02) {
    RunResult r = testsupport::EmptyRun(
        {{"COM1", "/dev/a"}, {"COM2", "/dev/b"}, {"COM3", "/dev/c"}, {"COM4", "/dev/d"}}, 20);
    for (auto& p : r.pairs) {
        const std::uint32_t lost = p.Sender() != 0     ? 0
                                   : p.Receiver() == 1 ? lost01
                                   : p.Receiver() == 2 ? lost02
                                                       : 0;
        for (std::uint32_t k = 0; k < 20; ++k) {
            p.Send();
            if (k >= lost) {
                p.Receive(testsupport::Heard(p.Sender(), k), 2.0);
            }
        }
    }
    return r;
}

// How many pixels of each colour of interest the picture has.
std::map<std::uint32_t, int> Count(const RunResult& r, const std::vector<std::uint32_t>& colours) {
    const auto png = PlotPng(r);
    const auto* bytes = std::get_if<PngBytes>(&png);
    EXPECT_NE(bytes, nullptr);
    std::map<std::uint32_t, int> out;
    if (bytes == nullptr) {
        return out;
    }
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes->bytes.data()),
                                          static_cast<int>(bytes->bytes.size()), "PNG");
    EXPECT_FALSE(image.isNull());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t rgb = image.pixel(x, y) & 0xFFFFFFU;
            for (const std::uint32_t c : colours) {
                out[c] += rgb == c ? 1 : 0;
            }
        }
    }
    return out;
}

TEST(LinktestPlot, TheHeatMapsColoursAreFixedFromNoneToTwentyPercentAndOver) {
    EXPECT_NE(HeatRgb(0.0), HeatRgb(0.10));
    EXPECT_NE(HeatRgb(0.10), HeatRgb(0.20));
    EXPECT_EQ(HeatRgb(0.20), HeatRgb(0.75)); // 20 % and over: one colour
    const std::uint32_t ten = HeatRgb(0.10);
    const std::uint32_t top = HeatRgb(0.20);
    // 10 % on its own, and 10 % beside a pair at 50 %: the same colour.
    const auto mild = Count(FourBoards(2, 0), {ten, top});
    const auto harsh = Count(FourBoards(2, 10), {ten, top});
    const int cell = 24 * 24 / 2; // the smallest cell, less its text
    EXPECT_GT(mild.at(ten), cell);
    EXPECT_GT(harsh.at(ten), cell);
    EXPECT_GT(harsh.at(top) - mild.at(top), cell); // the 50 % cell, in the top colour
}

// `n` boards all-to-all sending `count` each, clean but for pair 0 -> 1,
// which loses `lost` and whose receiver was down for the last round.
RunResult AllToAll(std::size_t n, std::uint32_t count, std::uint32_t lost) {
    RunResult r = testsupport::EmptyRun(testsupport::NumberedBoards(n), count);
    for (auto& p : r.pairs) {
        const bool odd = p.Sender() == 0 && p.Receiver() == 1;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (odd && k + 1 == count) {
                p.Skip(Outcome::NotHeard);
                continue;
            }
            p.Send();
            if (!odd || k >= lost) {
                p.Receive(testsupport::Heard(p.Sender(), k), 2.0);
            }
        }
    }
    return r;
}

// The picture grows with the boards rather than cutting them: at 16 boards
// every cell's figure is there whole (15.00% never reads 5.00%), every label
// whole, the missed round marked; past 64 boards the matrix is left out, and
// the picture says so, with the worst pair named in words.
TEST(LinktestPlot, SizedToTheBoardsAndSaysWhatItLeavesOut) {
    const auto small = PlotFiles(AllToAll(16, 21, 3)); // 3 of 20 sent lost: 15.00%
    ASSERT_TRUE(std::holds_alternative<PlotBytes>(small));
    const auto& files = std::get<PlotBytes>(small);
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(files.png.data()),
                                          static_cast<int>(files.png.size()), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 16 * 40);
    if (files.svg.empty()) {
        GTEST_SKIP() << "built without Qt SVG: the texts are checked in the SVG";
    }
    EXPECT_NE(files.svg.find(">15.00%!<"), std::string::npos);
    EXPECT_NE(files.svg.find(">board16<"), std::string::npos);
    EXPECT_NE(files.svg.find("rounds missed: a port was down"), std::string::npos);
    EXPECT_EQ(files.svg.find("matrix is left out"), std::string::npos);
    EXPECT_EQ(files.svg.find("too small for their figures"), std::string::npos);
    // 240 pairs over the run: the mean and the worst, and it says so.
    EXPECT_NE(files.svg.find("the other 235 are left out"), std::string::npos);

    const auto large = PlotFiles(AllToAll(kMatrixBoards + 1, 2, 1));
    ASSERT_TRUE(std::holds_alternative<PlotBytes>(large));
    const auto& big = std::get<PlotBytes>(large);
    EXPECT_NE(big.svg.find("the 65 x 65 matrix is left out"), std::string::npos);
    EXPECT_NE(big.svg.find("board1\u2192board2"), std::string::npos);
}

} // namespace
