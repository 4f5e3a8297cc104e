/*
 * Turns a finished run into text: terminal summary, pair table, PER matrix, JSON and CSV, plus the
 * progress line shown while a run is going. The Write functions hand their output in pieces to a
 * sink, and Terminal, Table, Matrix, Json and Csv wrap them with Collect to return one string.
 * Tables go through StreamColumns, which asks for each row twice, so a large run is written
 * without holding all its rows. The pair figures come from PairRecord and are summed by Totals
 * where a board or the whole run is meant. Nothing here changes the result; the functions read it
 * by board index, and the per-board lists may be shorter than the board list.
 */
#include "tools/linktest/Report.h"

#include "fileio/SafeFile.h"
#include "serial/PortKind.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <numeric>

namespace linktest {

namespace {

// The format must take exactly one double, since nothing checks it against the argument. Text
// longer than 63 characters is cut by snprintf rather than overrunning the buffer.
std::string Printf(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A missing latency shows as "-", so that it cannot be read as 0.0 ms.
std::string Ms(const std::optional<double>& ms) {
    return ms ? Printf("%.1f", *ms) : "-";
}

// Three cases are kept apart: no rate gives "-", an exact zero gives "0", and the rest is in
// scientific form, so 0.00123 gives "1.2e-03".
std::string Rate(const std::optional<double>& rate) {
    if (!rate) {
        return "-";
    }
    return *rate == 0.0 ? "0" : Printf("%.1e", *rate);
}

// Minutes and seconds below an hour, hours in front from there on.
std::string Duration(double seconds) {
    // Rounding to whole seconds comes before the split, so a carry reaches the minutes: 59.6
    // becomes 60 and prints "1:00", never "0:60". Negative input counts as 0.
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char buf[32];
    // 3725 s prints as "1:02:05": 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5.
    if (total >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
    }
    return buf;
}

// Columns padded to their widest cell, the first `leftColumns` left-aligned,
// each row made by `row` when needed (twice: once for the widths, once to
// write it), so that a table of a million rows never stands whole in memory.
using RowFn = std::function<void(std::size_t, std::vector<std::string>&)>;
// `row` must give the same cells for an index both times. A cell wider in the second pass than in
// the first would make the unsigned padding length wrap around. Rows may differ in length, and
// widths are counted in bytes, so a name with multi-byte characters gets less padding than it
// needs on screen.
void StreamColumns(std::size_t count, const RowFn& row, std::size_t leftColumns,
                   const ReportSink& put) {
    std::vector<std::size_t> width;
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < count; ++i) {
        // The same vector serves every row; it is emptied here because `row` may append to it
        // instead of assigning.
        cells.clear();
        row(i, cells);
        // The width list only grows: a row longer than those before adds columns starting at 0,
        // and a shorter one leaves the later widths alone.
        width.resize(std::max(width.size(), cells.size()), 0);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            width[c] = std::max(width[c], cells[c].size());
        }
    }
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        cells.clear();
        row(i, cells);
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string pad(width[c] - cells[c].size(), ' ');
            if (c > 0) {
                line += "  ";
            }
            // Left-aligned cells get their padding behind them, the others in front, so that
            // figures line up at their last digit.
            line += c < leftColumns ? cells[c] + pad : pad + cells[c];
        }
        // Padding after the last filled cell is dropped. In the pair table the note column is
        // empty for most healthy rows and would otherwise leave blanks at the line's end.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
        // Pieces are cut only between lines, so one may exceed kReportPiece by up to a line. The
        // buffer is cleared and reused after the call, so a sink has to use or copy the text
        // before it returns.
        if (out.size() >= kReportPiece) {
            put(out);
            out.clear();
        }
    }
    // Sends the remainder. This call is made even when nothing is left, so a sink has to accept an
    // empty piece.
    put(out);
}

// For tables small enough to stand in memory: the rows are already there, and each is copied out
// when StreamColumns asks for it.
std::string Columns(const std::vector<std::vector<std::string>>& rows, std::size_t leftColumns) {
    std::string out;
    StreamColumns(
        rows.size(), [&](std::size_t i, std::vector<std::string>& cells) { cells = rows[i]; },
        leftColumns, [&](std::string_view piece) { out += piece; });
    return out;
}

// What a writer puts out, in one string.
template <typename Write> std::string Collect(const Write& write) {
    std::string out;
    write([&](std::string_view piece) { out += piece; });
    return out;
}

void JsonString(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; the cast prevents that.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// JSON has no notation for NaN or infinity, so those become null just like a missing value.
std::string JsonNumber(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Printf("%.9g", *v) : "null";
}

// Quotes a field only if it holds a comma, a quote or a line break. Quotes inside are doubled:
// a,"b" becomes "a,""b""".
std::string CsvField(std::string_view s) {
    if (s.find_first_of(",\"\n\r") == std::string_view::npos) {
        return std::string(s);
    }
    std::string out = "\"";
    for (const char c : s) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// The counterpart of JsonNumber: a missing or non-finite value leaves the field empty, which keeps
// the column count of the row intact.
std::string CsvNumber(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Printf("%.9g", *v) : "";
}

// The board's name in tables.
std::string L(const RunResult& result, std::size_t board) {
    return PortLabel(result.boards[board]);
}

} // namespace

std::string PortLabel(const BoardInfo& board) {
    const std::string& name = board.name;
    if (const PortKind& kind = PortKindOf(name);
        kind.HasScheme() && name.size() > kind.scheme.size()) {
        // host:port, without a path or options after it.
        std::string rest = name.substr(kind.scheme.size());
        // Without a '/' or '?' the search gives npos, and substr then keeps the whole rest.
        rest = rest.substr(0, rest.find_first_of("/?"));
        return rest.empty() ? name : rest;
    }
    return name;
}

// Maps labels to devices, only for boards whose device is known and differs from the label. If
// there are none the result is empty, without the heading, and WriteTable relies on that to leave
// the section out.
std::string PortKey(const RunResult& result) {
    std::vector<std::vector<std::string>> rows;
    for (const BoardInfo& b : result.boards) {
        const std::string label = PortLabel(b);
        if (label != b.device && !b.device.empty()) {
            rows.push_back({"  " + label, b.device});
        }
    }
    return rows.empty() ? std::string() : "ports:\n" + Columns(rows, 2);
}

// Prints whole seconds in UTC. An empty string means the time could not be converted or formatted.
std::string IsoUtc(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    char buf[32];
    // gmtime_r fills the caller's struct, unlike gmtime, whose shared buffer another thread could
    // overwrite.
    if (::gmtime_r(&t, &utc) == nullptr ||
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        return {};
    }
    return buf;
}

// Takes a fraction, not a percentage: 0.0123 gives "1.23%". The short forms "0%" and "100%" are
// kept for the exact ends, so a tiny rate such as 0.00001 prints "0.00%" and can still be told
// from no errors at all.
std::string FormatPercent(double fraction) {
    if (fraction <= 0.0) {
        return "0%";
    }
    if (fraction >= 1.0) {
        return "100%";
    }
    return Printf("%.2f%%", fraction * 100.0);
}

namespace {

// Reads a per-board list that may be shorter than the board list; past its end the value is zero
// or false.
template <typename T> T At(const std::vector<T>& v, std::size_t i) {
    return i < v.size() ? v[i] : T{};
}

// Returns a reference, so the empty case needs a vector that outlives the call, hence the static
// one. Otherwise the reference points into `r` and is good only as long as `r` is.
const std::vector<Outage>& OutagesOf(const RunResult& r, std::size_t board) {
    static const std::vector<Outage> kNone;
    return board < r.outages.size() ? r.outages[board] : kNone;
}

std::string Seconds(double s) {
    return Printf("%.1f s", s);
}

// "closed at 12.3 s, back at 40.1 s; silent at 50.0 s, still down at the end"
std::string OutageText(const std::vector<Outage>& outages) {
    std::string out;
    for (const Outage& o : outages) {
        out += out.empty() ? "" : "; ";
        out += std::string(o.cause == Outage::Cause::Silent ? "server silent" : "closed") + " at " +
               Seconds(o.lostAt);
        // `backAt` is unset for an outage that had not ended when the run did.
        out += o.backAt ? ", back at " + Seconds(*o.backAt) : ", down to the end";
    }
    return out;
}

// "closed:12.300-40.100 silent:50.000-" for a CSV field.
std::string OutageField(const std::vector<Outage>& outages) {
    // Entries are separated by spaces, not commas. An outage still open ends in a bare '-', so a
    // reader of the CSV can tell it from one with a return time.
    std::string out;
    for (const Outage& o : outages) {
        out += out.empty() ? "" : " ";
        out += std::string(OutageCauseName(o.cause)) + ":" + Printf("%.3f", o.lostAt) + "-" +
               (o.backAt ? Printf("%.3f", *o.backAt) : std::string());
    }
    return out;
}

// The sums over many pairs.
struct Totals {
    std::uint64_t rounds = 0, sent = 0, intact = 0, damaged = 0, late = 0, lost = 0, notSent = 0,
                  notHeard = 0, duplicated = 0;
    void Add(const PairRecord& p) {
        rounds += p.Rounds();
        sent += p.Sent();
        intact += p.Intact();
        damaged += p.Damaged();
        late += p.Late();
        lost += p.Lost();
        notSent += p.NotSent();
        notHeard += p.NotHeard();
        duplicated += p.Duplicated();
    }
    // The rate is pooled over messages, not averaged over pairs: 90 of 100 intact and 300 of 300
    // intact give 10 / 400 = 2.5%, not the mean of 10% and 0%. Whatever was sent and is not intact
    // counts as an error. With nothing sent it is 0, so callers that must tell "no errors" from
    // "no messages" check `sent` first.
    double Per() const {
        return sent == 0 ? 0.0 : static_cast<double>(sent - intact) / static_cast<double>(sent);
    }
};

std::string TotalsLine(const Totals& t) {
    std::string line = std::to_string(t.sent) + " sent: " + std::to_string(t.intact) + " intact, " +
                       std::to_string(t.damaged) + " damaged, " + std::to_string(t.late) +
                       " late, " + std::to_string(t.lost) + " lost; PER " + FormatPercent(t.Per());
    return line;
}

// Decides the layout in WriteTerminal and WriteTable alike; the two must agree, as a small run
// gets its overall figures from the table alone.
bool Small(const RunResult& r) {
    return r.pairs.size() <= kSmallRunPairs;
}

// Marks after a matrix cell: '!' some rounds missed for a port that was down,
// '~' late messages among those sent.
std::string Marks(const PairRecord& p) {
    // Both marks may follow one figure, as in "1.25%!~". WriteMatrix prints the legend that
    // explains them.
    return std::string(p.Down() > 0 ? "!" : "") + (p.Late() > 0 ? "~" : "");
}

// The pair's note in the table.
std::string PairNote(const PairRecord& p) {
    if (p.Loss() == PortLoss::None) {
        return {};
    }
    return "port lost (" + std::string(PortLossName(p.Loss())) + ")";
}

// One line that ends in a newline. For a run that is not many-to-many it names the first sender,
// so `senders` must not be empty.
std::string Heading(const RunResult& result) {
    const RunSettings& s = result.settings;
    return std::to_string(s.count) + " messages of " + std::to_string(s.size) +
           " payload bytes from " +
           (result.ManyToMany() ? "each of " + std::to_string(result.senders.size()) + " boards"
                                : L(result, result.senders.front())) +
           " at " + std::to_string(s.baud) + " baud, seed " + std::to_string(s.seed) + ", " +
           Duration(result.seconds) + (result.interrupted ? " (interrupted)" : "") + "\n";
}

// Overall figures: the sums, what was missed for ports that were down, stale
// frames and bytes outside frames.
std::string Overall(const RunResult& result) {
    Totals t;
    for (const auto& p : result.pairs) {
        t.Add(p);
    }
    std::string out = std::to_string(result.pairs.size()) + " pair" +
                      (result.pairs.size() == 1 ? "" : "s") + ", " + std::to_string(t.rounds) +
                      " rounds: " + TotalsLine(t) + "\n";
    // Rounds missed because a port was down are told apart from the PER, which is taken over the
    // messages sent.
    if (t.notSent + t.notHeard > 0) {
        out += "missed for ports that were down: " + std::to_string(t.notSent) + " not sent, " +
               std::to_string(t.notHeard) + " not heard\n";
    }
    if (t.late > 0) {
        out += "late: later than " + std::to_string(result.settings.lateMs) +
               " ms after the line time (not intact)\n";
    }
    std::uint64_t stale = 0;
    std::uint64_t stray = 0;
    // These counts belong to a receiving board rather than to a pair, so they are summed over the
    // boards and not in Totals.
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        stale += At(result.staleFrames, b);
        stray += At(result.strayBytes, b);
    }
    if (t.duplicated + stale + stray > 0) {
        out += "also: " + std::to_string(t.duplicated) + " duplicates, " + std::to_string(stale) +
               " stale frames (from an earlier run), " + std::to_string(stray) +
               " bytes outside test frames";
        if (result.unidentifiedFrames > 0) {
            out += " (" + std::to_string(result.unidentifiedFrames) +
                   " of them frames too damaged to tell whose)";
        }
        out += "\n";
    }
    return out;
}

// Each board that was down, with its outages and the rounds it missed; at
// most `limit` lines (0: all).
std::string DownList(const RunResult& result, std::size_t limit) {
    std::vector<std::uint64_t> notSent(result.boards.size(), 0);
    std::vector<std::uint64_t> notHeard(result.boards.size(), 0);
    // A round not sent is charged to the pair's sender and one not heard to its receiver, so each
    // board is listed with the misses on its own side.
    for (const auto& p : result.pairs) {
        notSent[p.Sender()] += p.NotSent();
        notHeard[p.Receiver()] += p.NotHeard();
    }
    std::vector<std::string> lines;
    std::size_t more = 0;
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        const auto& outages = OutagesOf(result, b);
        // Either sign is enough to list a board: a recorded outage, or the lost flag without any
        // outage, which then reads "port lost".
        if (outages.empty() && !At(result.portLost, b)) {
            continue;
        }
        // The loop goes on after the limit to count the boards left out. With a limit of 5 and 8
        // boards down, 5 lines are followed by "and 3 more".
        if (limit != 0 && lines.size() >= limit) {
            ++more;
            continue;
        }
        std::string line = "  " + L(result, b) + ": " +
                           (outages.empty() ? std::string("port lost") : OutageText(outages));
        if (notSent[b] + notHeard[b] > 0) {
            line += " (" + std::to_string(notSent[b]) + " not sent, " +
                    std::to_string(notHeard[b]) + " not heard)";
        }
        lines.push_back(line);
    }
    // An empty string, without the heading, tells Summary and WriteTable to leave the section out.
    if (lines.empty()) {
        return {};
    }
    std::string out = "ports down during the run:\n";
    for (const auto& line : lines) {
        out += line + "\n";
    }
    if (more > 0) {
        out += "  and " + std::to_string(more) + " more (see --table or the JSON)\n";
    }
    return out;
}

// Appends one row whose cells must stay in the order and number of kPairHead, the last being the
// note under an empty heading. A column added to one has to be added to the other.
void PairRow(const RunResult& result, const PairRecord& p,
             std::vector<std::vector<std::string>>& rows) {
    const Interval ci = p.PerInterval();
    rows.push_back(
        {L(result, p.Sender()), L(result, p.Receiver()), std::to_string(p.Sent()),
         std::to_string(p.Intact()), std::to_string(p.Damaged()), std::to_string(p.DamagedBytes()),
         std::to_string(p.Late()), std::to_string(p.Lost()), std::to_string(p.Down()),
         std::to_string(p.Duplicated()), std::to_string(p.OutOfOrder()), FormatPercent(p.Per()),
         FormatPercent(ci.low) + " - " + FormatPercent(ci.high), Rate(p.ByteErrorRate()),
         Rate(p.BitErrorRate()), Ms(p.LatencyMedianMs()), Ms(p.LatencyP95Ms()), PairNote(p)});
}

const std::vector<std::string> kPairHead{
    "from", "to",    "sent", "intact",       "damaged",  "bytes",   "late",      "lost",   "down",
    "dup",  "order", "PER",  "95% interval", "byte err", "bit err", "median ms", "p95 ms", ""};

// The `count` worst of `items` by `worse` (worst first).
template <typename T, typename Worse>
std::vector<T> Worst(std::vector<T> items, std::size_t count, Worse worse) {
    const std::size_t n = std::min(count, items.size());
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n), items.end(),
                      worse);
    items.resize(n);
    return items;
}

} // namespace

// Makes the one-line state of the current sender towards its receivers, at most `width` bytes
// long; a width of 0 means no limit. It first tries all receivers in board order and only
// rearranges them when that is too long.
std::string ProgressLine(const RunResult& result, const ProgressInfo& progress, std::size_t width) {
    const std::string suffix = "  " + std::to_string(progress.done) + "/" +
                               std::to_string(progress.total) + "  " +
                               Duration(progress.secondsLeft) + " left";
    const std::string prefix = L(result, progress.sender) + " ->";
    std::vector<const PairRecord*> mine;
    for (std::size_t r = 0; r < result.boards.size(); ++r) {
        // Pair gives null where the sender has no record with that board, and such boards are
        // skipped.
        if (const PairRecord* p = result.Pair(progress.sender, r)) {
            mine.push_back(p);
        }
    }
    const auto cell = [&](const PairRecord& p) {
        return " " + L(result, p.Receiver()) + " " +
               (At(result.portLost, p.Receiver()) ? std::string("gone") : FormatPercent(p.Per()));
    };
    std::string all = prefix;
    for (const auto* p : mine) {
        all += cell(*p);
    }
    if (width == 0 || all.size() + suffix.size() <= width) {
        return all + suffix;
    }
    // Too wide: the worst receivers first, as many as fit, and how many more.
    std::stable_sort(mine.begin(), mine.end(),
                     [&](const PairRecord* a, const PairRecord* b) { return a->Per() > b->Per(); });
    std::string line = prefix;
    std::size_t shown = 0;
    for (const auto* p : mine) {
        const std::string c = cell(*p);
        // Room is kept for the count that would remain if this cell were taken. With 5 receivers
        // and 2 shown, trying the third reserves " +2 more", which is just what is added should
        // the fourth not fit. So a line that takes a cell can always still carry its count.
        const std::string rest = " +" + std::to_string(mine.size() - shown - 1) + " more";
        if (line.size() + c.size() + rest.size() + suffix.size() > width) {
            break;
        }
        line += c;
        ++shown;
    }
    if (shown < mine.size()) {
        line += " +" + std::to_string(mine.size() - shown) + " more";
    }
    line += suffix;
    if (line.size() > width) {
        // Not even the counts fit: what is left of the right end.
        line = line.substr(line.size() - width);
    }
    return line;
}

// The short report for large runs: heading, sums, worst boards, worst pairs and ports down. `full`
// does not add figures here; it only leaves out the closing hint, because WriteTerminal then
// prints the table itself.
std::string Summary(const RunResult& result, bool full) {
    std::string out = Heading(result) + "\n" + Overall(result);

    // Boards by their PER as sender and as receiver.
    const std::size_t n = result.boards.size();
    // Each pair is added twice, to its sender's sums and to its receiver's, so the late and lost
    // columns of all boards together come to more than the run's totals.
    std::vector<Totals> asSender(n);
    std::vector<Totals> asReceiver(n);
    for (const auto& p : result.pairs) {
        asSender[p.Sender()].Add(p);
        asReceiver[p.Receiver()].Add(p);
    }
    if (n > 2) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        // A board ranks by the worse of its two rates: 1% as sender and 8% as receiver puts it
        // ahead of one with 5% in both. Indices are sorted, not the sums themselves, so that both
        // lists can be looked up afterwards.
        const auto worst = Worst(order, kSummaryBoards, [&](std::size_t a, std::size_t b) {
            return std::max(asSender[a].Per(), asReceiver[a].Per()) >
                   std::max(asSender[b].Per(), asReceiver[b].Per());
        });
        std::vector<std::vector<std::string>> rows{
            {"worst boards", "PER as sender", "as receiver", "late", "lost", "down"}};
        for (const std::size_t b : worst) {
            const Totals& s = asSender[b];
            const Totals& r = asReceiver[b];
            rows.push_back({"  " + L(result, b),
                            s.sent == 0 ? std::string("-") : FormatPercent(s.Per()),
                            r.sent == 0 ? std::string("-") : FormatPercent(r.Per()),
                            std::to_string(s.late + r.late), std::to_string(s.lost + r.lost),
                            std::to_string(s.notSent + r.notHeard)});
        }
        out += "\n" + Columns(rows, 1);
    }

    // Pointers are sorted so that no record is copied; they point into `result.pairs`, which must
    // not change while they are in use.
    std::vector<const PairRecord*> all;
    all.reserve(result.pairs.size());
    for (const auto& p : result.pairs) {
        all.push_back(&p);
    }
    const auto worst = Worst(all, kSummaryPairs, [](const PairRecord* a, const PairRecord* b) {
        // Among equal rates the pair with more rounds missed for ports that were down comes first.
        if (a->Per() != b->Per()) {
            return a->Per() > b->Per();
        }
        return a->Down() > b->Down();
    });
    std::vector<std::vector<std::string>> rows{{"worst pairs", "to", "sent", "intact", "damaged",
                                                "late", "lost", "down", "PER", "95% interval"}};
    for (const auto* p : worst) {
        const Interval ci = p->PerInterval();
        rows.push_back(
            {"  " + L(result, p->Sender()), L(result, p->Receiver()), std::to_string(p->Sent()),
             std::to_string(p->Intact()), std::to_string(p->Damaged()), std::to_string(p->Late()),
             std::to_string(p->Lost()), std::to_string(p->Down()), FormatPercent(p->Per()),
             FormatPercent(ci.low) + " - " + FormatPercent(ci.high)});
    }
    out += "\n" + Columns(rows, 2);

    if (const std::string down = DownList(result, kSummaryDown); !down.empty()) {
        out += "\n" + down;
    }
    for (std::size_t b = 0; b < n; ++b) {
        if (result.NoControlLines(b)) {
            out += "\n" + L(result, b) +
                   ": its server never confirmed an RTS change (see the warning)\n";
            // One board is enough for this notice, so only the first one found is named.
            break;
        }
    }
    if (!full) {
        out += "\nThe whole table and matrix: --full, or --table FILE.\n";
    }
    return out;
}

std::string Terminal(const RunResult& result, bool full) {
    return Collect([&](const ReportSink& put) { WriteTerminal(result, full, put); });
}

// A small run gets the whole table whatever `full` says. A larger one gets the summary, followed
// by the table only on request.
void WriteTerminal(const RunResult& result, bool full, const ReportSink& put) {
    if (Small(result)) {
        WriteTable(result, put);
        return;
    }
    put(Summary(result, full));
    if (full) {
        put("\n");
        WriteTable(result, put);
    }
}

std::string Table(const RunResult& result) {
    return Collect([&](const ReportSink& put) { WriteTable(result, put); });
}

// Writes heading, pair rows, per-board notes, matrix and port key in that order. The overall
// figures stand above the rows of a large run and below those of a small one.
void WriteTable(const RunResult& result, const ReportSink& put) {
    std::string out = Heading(result) + "\n";
    if (!Small(result)) {
        out += Overall(result) + "\n";
    }
    // StreamColumns writes straight to `put`, so the text collected so far has to go out first or
    // it would land behind the rows.
    put(out);
    out.clear();
    std::vector<std::vector<std::string>> scratch;
    // Row 0 is the head, which is why there is one row more than pairs and pair i - 1 is read for
    // row i.
    StreamColumns(
        result.pairs.size() + 1,
        [&](std::size_t i, std::vector<std::string>& cells) {
            if (i == 0) {
                cells = kPairHead;
                return;
            }
            // PairRow appends, so `scratch` is emptied before each row; its last and only entry is
            // then moved out.
            scratch.clear();
            PairRow(result, result.pairs[i - 1], scratch);
            cells = std::move(scratch.back());
        },
        2, put);
    if (Small(result)) {
        out += "\n" + Overall(result);
    }

    std::string stray;
    std::string stale;
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        if (At(result.strayBytes, b) != 0) {
            // Direct indexing is within range here, because At gives a non-zero value only for an
            // index inside the list.
            stray += " " + L(result, b) + " " + std::to_string(result.strayBytes[b]);
        }
        if (At(result.staleFrames, b) != 0) {
            stale += " " + L(result, b) + " " + std::to_string(result.staleFrames[b]);
        }
    }
    if (!stray.empty()) {
        out += "\nbytes outside test frames:" + stray + "\n";
    }
    if (!stale.empty()) {
        out += "\nstale frames (from an earlier run):" + stale + "\n";
    }
    // A limit of 0 lists every board that was down, unlike the summary's shortened list.
    if (const std::string down = DownList(result, 0); !down.empty()) {
        out += "\n" + down;
    }
    if (result.ManyToMany()) {
        out += "\n";
        // The matrix is streamed as well, so the notes above it are sent first to keep the order.
        put(out);
        out.clear();
        WriteMatrix(result, put);
    }
    if (const std::string key = PortKey(result); !key.empty()) {
        out += "\n" + key;
    }
    put(out);
}

std::string Matrix(const RunResult& result) {
    return Collect([&](const ReportSink& put) { WriteMatrix(result, put); });
}

// One row per sender and one column per board, "-" where there is no pair. The legend follows the
// table and explains only the marks that occurred.
void WriteMatrix(const RunResult& result, const ReportSink& put) {
    // Set by the row function while StreamColumns runs and read after it returns. Each row is made
    // twice, which does no harm as the flags only ever go from false to true.
    bool down = false;
    bool late = false;
    StreamColumns(
        result.senders.size() + 1,
        [&](std::size_t i, std::vector<std::string>& row) {
            if (i == 0) {
                row.emplace_back("PER from \\ to");
                for (const auto& b : result.boards) {
                    row.push_back(PortLabel(b));
                }
                return;
            }
            const std::size_t s = result.senders[i - 1];
            row.push_back(L(result, s));
            for (std::size_t r = 0; r < result.boards.size(); ++r) {
                const PairRecord* p = result.Pair(s, r);
                if (p == nullptr) {
                    row.emplace_back("-");
                    continue;
                }
                down = down || p->Down() > 0;
                late = late || p->Late() > 0;
                // With no message sent there is no rate to show, so the cell reads "down" instead
                // of the 0% a rate over nothing might suggest, and it carries no marks.
                row.push_back(p->Sent() == 0 ? "down" : FormatPercent(p->Per()) + Marks(*p));
            }
        },
        1, put);
    std::string out;
    if (down) {
        out += "! some rounds not sent or not heard: a port was down\n";
    }
    if (late) {
        out += "~ late messages among those sent (counted as not intact)\n";
    }
    put(out);
}

// Empty if the step is below kClockStepToldS in either direction. Otherwise the sign is always
// printed, so a clock set back by 2.5 s reads "-2.5" and one set forward "+2.5".
std::string ClockStepNote(double stepS) {
    if (std::abs(stepS) < kClockStepToldS) {
        return {};
    }
    char step[48];
    std::snprintf(step, sizeof step, "%+.1f", stepS);
    return std::string("the system clock was stepped by ") + step +
           " s during the run (the figures are timed by the monotonic clock and are not "
           "affected; the start time is the clock's reading before the step)";
}

std::string Json(const RunResult& result, std::string_view version, const RunContext& context) {
    return Collect([&](const ReportSink& put) { WriteJson(result, version, context, put); });
}

// Builds the JSON by hand, in a fixed order. Strings from outside the program text go through
// JsonString and measured figures through JsonNumber. The pieces form valid JSON only once the
// last one, with the closing brackets, has been sent.
void WriteJson(const RunResult& result, std::string_view version, const RunContext& context,
               const ReportSink& put) {
    const RunSettings& s = result.settings;
    const Options& opt = context.options;
    std::string o = "{\n  \"program\": \"sondrel-linktest\",\n  \"version\": ";
    JsonString(o, version);
    o += ",\n  \"started\": ";
    JsonString(o, IsoUtc(context.started));
    char step[32];
    std::snprintf(step, sizeof step, "%.3f", context.clockStepS);
    o += ",\n  \"clock_step_s\": " + std::string(step);
    // `options` holds the values from the context and `settings` further down those stored with
    // the result. They can differ: `late_ms` is null here if it was not given, while the settings
    // always carry a number.
    o += ",\n  \"options\": {\"baud\": " + std::to_string(opt.baud) +
         ", \"count\": " + std::to_string(opt.count) + ", \"size\": " + std::to_string(opt.size) +
         ", \"interval_ms\": " + std::to_string(opt.intervalMs) +
         ", \"timeout_ms\": " + std::to_string(opt.timeoutMs) +
         ", \"late_ms\": " + (opt.lateMs ? std::to_string(*opt.lateMs) : std::string("null")) +
         ", \"late_ok\": " + (opt.lateOk ? "true" : "false") +
         ", \"seed\": " + std::to_string(opt.seed) + ", \"ports\": [";
    for (std::size_t b = 0; b < opt.boards.size(); ++b) {
        o += b == 0 ? "" : ", ";
        JsonString(o, opt.boards[b]);
    }
    o += "], \"all\": ";
    o += opt.all ? "true" : "false";
    o += ", \"max_per\": " + (opt.maxPer ? JsonNumber(*opt.maxPer) : std::string("null"));
    // The pairs hold pointers to the option strings, so no path is copied; an empty path is
    // written as null rather than "".
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"json", &opt.json},
                                     {"csv", &opt.csv},
                                     {"plot", &opt.plot},
                                     {"table", &opt.table},
                                     {"profile", &opt.profile}}) {
        o += ", \"" + std::string(key) + "\": ";
        if (value->empty()) {
            o += "null";
        } else {
            JsonString(o, *value);
        }
    }
    o += "}";
    o += ",\n  \"settings\": {\"baud\": " + std::to_string(s.baud) +
         ", \"count\": " + std::to_string(s.count) + ", \"size\": " + std::to_string(s.size) +
         ", \"interval_ms\": " + std::to_string(s.intervalMs) +
         ", \"timeout_ms\": " + std::to_string(s.timeoutMs) +
         ", \"late_ms\": " + std::to_string(s.lateMs) +
         ", \"late_ok\": " + (s.lateOk ? "true" : "false") +
         ", \"seed\": " + std::to_string(s.seed) + ", \"run_id\": " + std::to_string(s.runId) +
         "},\n";
    o += "  \"interrupted\": ";
    o += result.interrupted ? "true" : "false";
    o += ",\n  \"seconds\": " + JsonNumber(result.seconds) +
         ",\n  \"unidentified_frames\": " + std::to_string(result.unidentifiedFrames) +
         ",\n  \"boards\": [";
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        o += b == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
        JsonString(o, result.boards[b].name);
        o += ", \"label\": ";
        JsonString(o, PortLabel(result.boards[b]));
        o += ", \"device\": ";
        JsonString(o, result.boards[b].device);
        o += ", \"sends\": ";
        // Looks the board up in the list of senders, which holds board indices.
        o += std::find(result.senders.begin(), result.senders.end(), b) != result.senders.end()
                 ? "true"
                 : "false";
        o += ", \"stray_bytes\": " + std::to_string(At(result.strayBytes, b));
        o += ", \"stale_frames\": " + std::to_string(At(result.staleFrames, b));
        o += ", \"rts_unconfirmed\": " + std::to_string(At(result.rtsUnconfirmed, b));
        o += ", \"port_lost\": ";
        // True also for a port that came back, as a single outage is enough. ProgressLine goes by
        // the flag alone.
        o += At(result.portLost, b) || !OutagesOf(result, b).empty() ? "true" : "false";
        o += ", \"outages\": [";
        bool first = true;
        for (const Outage& out : OutagesOf(result, b)) {
            o += first ? "{\"cause\": \"" : ", {\"cause\": \"";
            first = false;
            o += std::string(OutageCauseName(out.cause)) +
                 "\", \"lost_s\": " + JsonNumber(out.lostAt) +
                 ", \"back_s\": " + (out.backAt ? JsonNumber(*out.backAt) : "null") + "}";
        }
        o += "]}";
        // Checked after a whole board or pair, so a piece may exceed kReportPiece by one such
        // entry, but `o` never grows with the size of the run.
        if (o.size() >= kReportPiece) {
            put(o);
            o.clear();
        }
    }
    o += "\n  ],\n  \"pairs\": [";
    // The block length follows from the message count alone, so it is the same for all pairs and
    // their series can be compared point by point.
    const std::size_t block = PerBlock(s.count);
    for (std::size_t i = 0; i < result.pairs.size(); ++i) {
        const PairRecord& p = result.pairs[i];
        const Interval ci = p.PerInterval();
        o += i == 0 ? "\n    {" : ",\n    {";
        o += "\"sender\": ";
        JsonString(o, result.boards[p.Sender()].name);
        o += ", \"receiver\": ";
        JsonString(o, result.boards[p.Receiver()].name);
        o += ", \"rounds\": " + std::to_string(p.Rounds()) +
             ", \"sent\": " + std::to_string(p.Sent()) +
             ", \"intact\": " + std::to_string(p.Intact()) +
             ", \"damaged\": " + std::to_string(p.Damaged()) +
             ", \"damaged_bytes\": " + std::to_string(p.DamagedBytes()) +
             ", \"late\": " + std::to_string(p.Late()) +
             ", \"late_intact\": " + std::to_string(p.LateIntact()) +
             ", \"lost\": " + std::to_string(p.Lost()) +
             ", \"not_sent\": " + std::to_string(p.NotSent()) +
             ", \"not_heard\": " + std::to_string(p.NotHeard()) +
             ", \"duplicated\": " + std::to_string(p.Duplicated()) +
             ", \"out_of_order\": " + std::to_string(p.OutOfOrder()) +
             ", \"per\": " + JsonNumber(p.Per()) + ", \"per_low\": " + JsonNumber(ci.low) +
             ", \"per_high\": " + JsonNumber(ci.high) +
             ", \"byte_error_rate\": " + JsonNumber(p.ByteErrorRate()) +
             ", \"bit_error_rate\": " + JsonNumber(p.BitErrorRate()) +
             ", \"latency_median_ms\": " + JsonNumber(p.LatencyMedianMs()) +
             ", \"latency_p95_ms\": " + JsonNumber(p.LatencyP95Ms()) +
             ", \"late_max_ms\": " + JsonNumber(p.LateMaxMs()) + ", \"port_lost\": ";
        // No loss is null here, whereas the CSV writes PortLossName for that case too.
        if (p.Loss() == PortLoss::None) {
            o += "null";
        } else {
            JsonString(o, PortLossName(p.Loss()));
        }
        o += ", \"per_block\": " + std::to_string(block) + ", \"per_over_run\": [";
        const auto series = p.PerOverRun(block);
        for (std::size_t k = 0; k < series.size(); ++k) {
            o += (k == 0 ? "" : ", ") + JsonNumber(series[k]);
        }
        o += "]}";
        if (o.size() >= kReportPiece) {
            put(o);
            o.clear();
        }
    }
    o += "\n  ]\n}\n";
    put(o);
}

std::string Csv(const RunResult& result) {
    return Collect([&](const ReportSink& put) { WriteCsv(result, put); });
}

// One row per pair. The run's settings and id are repeated in each row, so rows from several runs
// can be put into one table and still be told apart.
void WriteCsv(const RunResult& result, const ReportSink& put) {
    std::string o = "sender,receiver,sent,intact,damaged,damaged_bytes,lost,duplicated,"
                    "out_of_order,per,per_low,per_high,byte_error_rate,bit_error_rate,"
                    "latency_median_ms,latency_p95_ms,receiver_stray_bytes,port_lost,"
                    "baud,size,count,seed,late,rounds,not_sent,not_heard,"
                    "sender_outages,receiver_outages,run_id\n";
    const RunSettings& s = result.settings;
    for (const PairRecord& p : result.pairs) {
        const Interval ci = p.PerInterval();
        // The fields must match the header above in order and number, 29 of each; nothing checks
        // this. Names and outage lists go through CsvField because a port name may hold a comma or
        // a quote.
        const std::vector<std::string> fields{
            CsvField(result.boards[p.Sender()].name),
            CsvField(result.boards[p.Receiver()].name),
            std::to_string(p.Sent()),
            std::to_string(p.Intact()),
            std::to_string(p.Damaged()),
            std::to_string(p.DamagedBytes()),
            std::to_string(p.Lost()),
            std::to_string(p.Duplicated()),
            std::to_string(p.OutOfOrder()),
            CsvNumber(p.Per()),
            CsvNumber(ci.low),
            CsvNumber(ci.high),
            CsvNumber(p.ByteErrorRate()),
            CsvNumber(p.BitErrorRate()),
            CsvNumber(p.LatencyMedianMs()),
            CsvNumber(p.LatencyP95Ms()),
            std::to_string(At(result.strayBytes, p.Receiver())),
            std::string(PortLossName(p.Loss())),
            std::to_string(s.baud),
            std::to_string(s.size),
            std::to_string(s.count),
            std::to_string(s.seed),
            std::to_string(p.Late()),
            std::to_string(p.Rounds()),
            std::to_string(p.NotSent()),
            std::to_string(p.NotHeard()),
            CsvField(OutageField(OutagesOf(result, p.Sender()))),
            CsvField(OutageField(OutagesOf(result, p.Receiver()))),
            std::to_string(s.runId)};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            o += (f == 0 ? "" : ",") + fields[f];
        }
        o += "\n";
        if (o.size() >= kReportPiece) {
            put(o);
            o.clear();
        }
    }
    put(o);
}

// The pairs that fail a limit, in the order of the result. `maxPer` is a fraction, so 0.01 means
// 1%, and a pair exactly at the limit is not returned. With `lateOk` the rate comes from PerLateOk
// instead of Per. The pointers are good only as long as `result` is.
std::vector<const PairRecord*> PairsAbove(const RunResult& result, double maxPer, bool lateOk) {
    std::vector<const PairRecord*> out;
    for (const auto& p : result.pairs) {
        if ((lateOk ? p.PerLateOk() : p.Per()) > maxPer) {
            out.push_back(&p);
        }
    }
    return out;
}

// Returns an empty string on success, otherwise the path and the reason, ready to be shown.
std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
    const ReplaceResult written = ReplaceFile(path, content);
    return written.Ok() ? std::string() : path.string() + ": cannot replace: " + written.Reason();
}

// The same for content made in pieces: `write` is given a sink that passes each piece on to
// ReplaceFileWith, so a large JSON or CSV need not stand in memory first.
std::string WriteFileAtomically(const std::filesystem::path& path,
                                const std::function<void(const ReportSink&)>& write) {
    const ReplaceResult written =
        ReplaceFileWith(path, [&](const ReplacePiece& piece) { write(piece); });
    return written.Ok() ? std::string() : path.string() + ": cannot replace: " + written.Reason();
}

} // namespace linktest
