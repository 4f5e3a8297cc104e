#pragma once
// The picture of a run: the sender x receiver packet error rates as a heat
// map, and each pair's packet error rate over the run. Drawn with Qt's
// painter on an image; needs no display.

#include "tools/linktest/Result.h"

#include <cstdint>
#include <string>
#include <variant>

namespace linktest {

// The PNG file's bytes, or why it could not be made.
struct PngBytes {
    std::string bytes;
};
std::variant<PngBytes, std::string> PlotPng(const RunResult& result);

// The heat map's colour for a packet error rate, 0xRRGGBB: the same in every
// run, green at 0 through yellow to red at 20 % and over.
std::uint32_t HeatRgb(double per);

} // namespace linktest
