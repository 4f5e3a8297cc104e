#pragma once
// The picture of a run, sized to the board count: up to kMatrixBoards the
// sender x receiver packet error rates as a heat map, past that each board's
// rate as sender and as receiver and the worst pairs; below, the packet
// error rate over the run. Ports that were down and late messages are marked,
// and whatever is left out is said on the picture. Drawn with Qt's painter,
// as a PNG and as an SVG for zooming; needs no display.

#include "tools/linktest/Result.h"

#include <cstdint>
#include <string>
#include <variant>

namespace linktest {

// Past this many boards the matrix gives way to the per-board view.
inline constexpr std::size_t kMatrixBoards = 64;
// Cells carry their figure up to this many boards; past it they are too small.
inline constexpr std::size_t kNumberedCells = 16;
// Pairs drawn in the PER over the run; past it the mean and the worst ones.
inline constexpr std::size_t kSeriesPairs = 8;
// Worst pairs listed in the per-board view.
inline constexpr std::size_t kListedPairs = 20;

// The PNG file's bytes, or why it could not be made.
struct PngBytes {
    std::string bytes;
};
std::variant<PngBytes, std::string> PlotPng(const RunResult& result);

// Both files' bytes; `svg` is empty where the program was built without Qt SVG.
struct PlotBytes {
    std::string png;
    std::string svg;
};
std::variant<PlotBytes, std::string> PlotFiles(const RunResult& result);

// The heat map's colour for a packet error rate, 0xRRGGBB: the same in every
// run, green at 0 through yellow to red at 20 % and over.
std::uint32_t HeatRgb(double per);

} // namespace linktest
