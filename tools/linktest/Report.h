#pragma once
// What a person and a program read from a run: the live progress line, the
// table (and for many senders the sender x receiver matrix), JSON and CSV,
// each file written whole or not at all.

#include "tools/linktest/Result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace linktest {

// "1.25%"; "0%" and "100%" exactly at the ends.
std::string FormatPercent(double fraction);

// One line, no line end: "board1 -> board2 0.00% board3 1.20%  120/1000  0:42 left".
std::string ProgressLine(const RunResult& result, const ProgressInfo& progress);

// The end report: a heading, one row per pair, then for many senders the PER matrix.
std::string Table(const RunResult& result);
std::string Matrix(const RunResult& result);

std::string Json(const RunResult& result, std::string_view version);
std::string Csv(const RunResult& result);

// The pairs whose packet error rate is above `maxPer`.
std::vector<const PairRecord*> PairsAbove(const RunResult& result, double maxPer);

// Writes `content` safely (ReplaceFile: a new file renamed over `path`).
// Empty on success, else why not (the old file, if any, is untouched).
std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

} // namespace linktest
