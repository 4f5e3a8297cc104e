#pragma once
// What a person and a program read from a run: the live progress line, the
// table (and for many senders the sender x receiver matrix), JSON and CSV,
// each file written whole or not at all.

#include "tools/linktest/Options.h"
#include "tools/linktest/Result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace linktest {

// "1.25%"; "0%" and "100%" exactly at the ends.
std::string FormatPercent(double fraction);

// What a board is called in the table, the matrix and the plot: its name,
// short (COM2, a device's file name, host:port for a network port).
std::string PortLabel(const BoardInfo& board);
// Below the table: each label that is not the whole name, with the port's
// device (or network address) in full. Empty when every label says it all.
std::string PortKey(const RunResult& result);

// The run as a program reads it back: when it started and how it was asked for.
struct RunContext {
    std::chrono::system_clock::time_point started; // the system clock at the start
    Options options;
    // How far the system clock moved during the run beyond the run's own
    // time (a step, or an adjustment): every time in the figures is from the
    // monotonic clock and does not move with it; only `started` is read from
    // the system clock.
    double clockStepS = 0.0;
};
// A clock step at least this large is told of.
inline constexpr double kClockStepToldS = 1.0;
// "the system clock was stepped by +3600.0 s during the run (...)"; empty
// for a step under kClockStepToldS.
std::string ClockStepNote(double stepS);
// "2026-12-16T18:36:33Z"
std::string IsoUtc(std::chrono::system_clock::time_point when);

// One line, no line end: "board1 -> board2 0.00% board3 1.20%  120/1000  0:42 left".
// Past `width` characters (0: no limit) the worst receivers first, as many
// as fit, and how many more.
std::string ProgressLine(const RunResult& result, const ProgressInfo& progress,
                         std::size_t width = 0);

// Up to this many pairs the whole table is the terminal's report; past it a
// summary of at most 40 lines: the overall figures, these many worst boards
// and worst pairs, and these many ports that were down.
inline constexpr std::size_t kSmallRunPairs = 12;
inline constexpr std::size_t kSummaryBoards = 5;
inline constexpr std::size_t kSummaryPairs = 8;
inline constexpr std::size_t kSummaryDown = 6;

// Where a report goes a piece at a time as it is made: a file as it is
// written, or a string. The pieces are about kReportPiece bytes, so that the
// report of a large run never stands whole in memory.
using ReportSink = std::function<void(std::string_view)>;
inline constexpr std::size_t kReportPiece = 64 * 1024;

// What the terminal shows at the end: the table for a small run, else the
// summary (and with `full` the table after it).
std::string Terminal(const RunResult& result, bool full);
void WriteTerminal(const RunResult& result, bool full, const ReportSink& put);
// `full`: the table follows, so the summary does not point to it.
std::string Summary(const RunResult& result, bool full = false);

// The end report: a heading, one row per pair, the ports that were down,
// then for many senders the PER matrix, then the key to the port labels.
std::string Table(const RunResult& result);
void WriteTable(const RunResult& result, const ReportSink& put);
// The matrix; '!' marks a pair that missed rounds for a port that was down,
// '~' one with late messages.
std::string Matrix(const RunResult& result);
void WriteMatrix(const RunResult& result, const ReportSink& put);

// Every figure, with the program's version, the start time (UTC) and every
// option of the run.
std::string Json(const RunResult& result, std::string_view version, const RunContext& context);
void WriteJson(const RunResult& result, std::string_view version, const RunContext& context,
               const ReportSink& put);
// One row per pair; each row also carries the run's rate, message size,
// count and seed, so that rows from many runs can go in one table.
std::string Csv(const RunResult& result);
void WriteCsv(const RunResult& result, const ReportSink& put);

// The pairs whose packet error rate is above `maxPer` (with `lateOk` a late
// message that came whole counts as received).
std::vector<const PairRecord*> PairsAbove(const RunResult& result, double maxPer,
                                          bool lateOk = false);

// Writes `content` safely (ReplaceFile: a new file renamed over `path`).
// Empty on success, else why not (the old file, if any, is untouched).
std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view content);
// The same, with the content put out piece by piece by `write` as it goes to
// the new file.
std::string WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<void(const ReportSink&)>& write);

} // namespace linktest
