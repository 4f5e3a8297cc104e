// The link test's picture: the heat map's colours mean the same rate in every
// run, whatever the worst pair of that run.

#include "tools/linktest/Plot.h"

#include <QImage>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace linktest;

// Four boards each sending 20; pair 0 -> 1 loses `lost01`, 0 -> 2 `lost02`.
RunResult FourBoards(std::uint32_t lost01, std::uint32_t lost02) {
    RunResult r;
    r.settings.count = 20;
    r.boards = {{"COM1", "/dev/a"}, {"COM2", "/dev/b"}, {"COM3", "/dev/c"}, {"COM4", "/dev/d"}};
    r.senders = {0, 1, 2, 3};
    r.pairs = PairsOf(4, r.senders);
    r.strayBytes.assign(4, 0);
    r.portLost.assign(4, false);
    for (auto& p : r.pairs) {
        const std::uint32_t lost = p.Sender() != 0     ? 0
                                   : p.Receiver() == 1 ? lost01
                                   : p.Receiver() == 2 ? lost02
                                                       : 0;
        for (std::uint32_t k = 0; k < 20; ++k) {
            p.Send();
            if (k >= lost) {
                Verdict v;
                v.test = true;
                v.id = {static_cast<std::uint8_t>(p.Sender()), k};
                v.intact = true;
                v.messageBytes = 23;
                v.bitsCompared = 23 * 16;
                p.Receive(v, 2.0);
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

} // namespace
