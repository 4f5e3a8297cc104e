/*
 * Turns the command line into an Options value or a one-line error, and holds the help text.
 * ParseOptions works in two passes: a loop over the arguments fills the options and collects board
 * names in locals, then the names are checked together, because --from, --to and --all may come in
 * any order. Values go through a table of callbacks that write straight into those locals. Boards
 * reach the result only once the choice between the two forms is settled, and their order there
 * decides their indexes.
 */
#include "tools/linktest/Options.h"

#include "link/Ascii.h"
#include "link/Rates.h"
#include "tools/common/ToolCommandLine.h"

#include "tools/linktest/Message.h"

#include <algorithm>

namespace linktest {

namespace {

// "0.02" or "2%": digits and a point only.
bool ParseRate(std::string_view text, double& out) {
    // The sign changes the range, not just the scale: "2%" is read as 2 with an upper bound of 100
    // and stored as 0.02, while a plain number has an upper bound of 1.
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) {
        text.remove_suffix(1);
    }
    // Refuses signs, exponents and spaces before the number is parsed. A lone "%" leaves an empty
    // text, which gets past this test and is left to ParseDecimal.
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return false;
    }
    double value = 0;
    if (!ParseDecimal(text, 0.0, percent ? 100.0 : 1.0, value)) {
        return false;
    }
    // `out` is written on success only, so a caller's value survives a rejected text.
    out = percent ? value / 100.0 : value;
    return true;
}

} // namespace

std::variant<Options, std::string> ParseOptions(std::span<const char* const> args) {
    Options o;
    // Boards are kept apart from `o` until the loop is over, since whether they fit together
    // depends on arguments still to come. `allGiven` is separate from `all` so that --all without
    // a board is still noticed.
    std::optional<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> all;
    bool allGiven = false;

    // Makes a setter for one text option. The inner lambda refers to the field inside `o`, not to
    // a copy, so it may be used only while `o` lives. An empty value is refused, because an empty
    // name in Options stands for an option not given.
    const auto text = [](std::string& field) {
        return [&field](std::string_view v) {
            field = v;
            return !v.empty();
        };
    };
    // Each entry pairs a callback, which stores the value or returns false, with the wording of
    // what it accepts. The numbers in the wording are typed by hand: a changed bound, such as
    // kMaxPayload behind the 245, has to be changed there and in HelpText too.
    const OptionTable valued = {
        {"--baud",
         {[&](std::string_view v) { return ParseUnsigned(v, kMinBaudRate, kMaxBaudRate, o.baud); },
          "a whole number from 50 to 4000000"}},
        {"--count",
         {[&](std::string_view v) { return ParseUnsigned(v, 1U, 1'000'000U, o.count); },
          "a whole number from 1 to 1000000"}},
        {"--size",
         {[&](std::string_view v) { return ParseUnsigned<std::size_t>(v, 0, kMaxPayload, o.size); },
          "a whole number from 0 to 245 (what a frame holds besides the test header)"}},
        {"--interval",
         {[&](std::string_view v) { return ParseUnsigned(v, 0U, 3'600'000U, o.intervalMs); },
          "milliseconds, 0 to 3600000"}},
        {"--timeout",
         {[&](std::string_view v) { return ParseUnsigned(v, 1U, 60'000U, o.timeoutMs); },
          "milliseconds, 1 to 60000"}},
        {"--late",
         {[&](std::string_view v) {
              // Parsed into a plain number first, because lateMs is an optional: it stays empty
              // unless a valid value came, and empty means the limit is derived.
              std::uint32_t ms = 0;
              if (!ParseUnsigned(v, 1U, 600'000U, ms)) {
                  return false;
              }
              o.lateMs = ms;
              return true;
          },
          "milliseconds, 1 to 600000"}},
        {"--seed",
         {[&](std::string_view v) { return ParseUnsigned(v, 0U, UINT32_MAX, o.seed); },
          "a whole number from 0 to 4294967295"}},
        {"--max-per",
         {[&](std::string_view v) {
              // Goes through a local so that maxPer stays unset without a valid value. Unset and 0
              // differ: 0 is a limit that allows no errors at all.
              double rate = 0;
              if (!ParseRate(v, rate)) {
                  return false;
              }
              o.maxPer = rate;
              return true;
          },
          "a fraction from 0 to 1, or a percentage such as 2%"}},
        {"--from",
         {[&](std::string_view v) {
              // A second --from is refused here, since a run of this form has one sender; --to may
              // be repeated and adds a receiver each time.
              if (from || v.empty()) {
                  return false;
              }
              from = std::string(v);
              return true;
          },
          "one board (given once)"}},
        {"--to",
         {[&](std::string_view v) {
              to.emplace_back(v);
              return !v.empty();
          },
          "a board"}},
        {"--json", {text(o.json), "a file name"}},
        {"--csv", {text(o.csv), "a file name"}},
        {"--plot", {text(o.plot), "a file name"}},
        {"--table", {text(o.table), "a file name"}},
        {"--profile", {text(o.profile), "a file name"}},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--late-ok") {
            o.lateOk = true;
            continue;
        }
        if (arg == "--full") {
            o.full = true;
            continue;
        }
        if (arg == "--all") {
            allGiven = true;
            // Takes names up to the next argument that starts with "-": in "--all A B --count 5"
            // it takes A and B. The index is left on the last name taken, so the outer loop moves
            // on to --count. A second --all adds to the same list.
            while (i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("-")) {
                all.emplace_back(args[++i]);
            }
            continue;
        }
        // A bare word is accepted only straight after --all or as an option's value, so in "--all
        // A B --count 5 C" the C is an error, not a third board.
        if (!arg.starts_with("-")) {
            return "unexpected argument '" + std::string(arg) + "'";
        }
        // The index goes along because the value may be the next argument, as in "--count 5", or
        // part of this one, as in "--count=5".
        if (auto error = TakeValuedOption(args, i, valued)) {
            return *std::move(error);
        }
    }
    // Comes before the board checks, so that --help or --version works with no boards named. An
    // argument the loop could not accept has already returned its error by now.
    if (o.help || o.version) {
        return o;
    }

    if (allGiven && (from || !to.empty())) {
        return "--all and --from/--to do not go together";
    }
    if (allGiven) {
        if (all.size() < 2) {
            return "--all needs at least two boards";
        }
        o.all = true;
        o.boards = std::move(all);
    } else {
        // The case with neither is tested first, so an empty command line gets the full hint; the
        // two tests after it can then name the one half that is absent.
        if (!from && to.empty()) {
            return "no boards: give --from BOARD --to BOARD [--to BOARD ...], or --all BOARD "
                   "BOARD ...";
        }
        if (!from) {
            return "--to needs a --from";
        }
        if (to.empty()) {
            return "--from needs at least one --to";
        }
        // The sender is put at index 0 wherever it stood: "--to B --from A --to C" gives A, B, C.
        o.boards.push_back(*from);
        o.boards.insert(o.boards.end(), to.begin(), to.end());
    }
    if (o.boards.size() > kMaxBoards) {
        return "at most " + std::to_string(kMaxBoards) + " boards (" +
               std::to_string(o.boards.size()) + " given)";
    }
    // Sorting brings equal names side by side for adjacent_find. It is done on views, so o.boards
    // keeps the command-line order that numbers the boards, and o.boards must not change while the
    // views are in use. Names are compared exactly as typed.
    std::vector<std::string_view> sorted(o.boards.begin(), o.boards.end());
    std::sort(sorted.begin(), sorted.end());
    if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
        twice != sorted.end()) {
        return "board '" + std::string(*twice) + "' is named twice";
    }
    return o;
}

std::string HelpText(std::string_view program) {
    // The raw text is printed as it stands, line breaks and indents included. It repeats ranges,
    // defaults and limits that live in ParseOptions, Options and Message.h, so a change there
    // needs one here.
    std::string p(program);
    return "Usage: " + p +
           " [options] --from BOARD --to BOARD [--to BOARD ...]\n"
           "       " +
           p + R"( [options] --all BOARD BOARD [BOARD ...]

Measures how well RF boards talk: sends numbered test messages (link frames,
each body byte followed by its complement) through the half-duplex turnaround
the console uses, and counts per sender and receiver what arrived intact,
damaged or not at all. --from/--to: one board sends to the others; --all:
each board sends in turn while all the others listen.

A BOARD is a device path (/dev/ttyUSB0, or any path with a '/'), a network
port (rfc2217://HOST:PORT, served by ser2net for instance: rate and RTS go
over the network) or a port name (COM1 ... or any key) from [Ports] of the
profile; COMn without an entry means /dev/ttyS(n-1). Tables label ports short
(COM2, ttyUSB0, HOST:PORT) with a key to the full names below.

Options:
  --baud B         line rate, 50 to 4000000 (default 9600)
  --count N        messages each sender sends, 1 to 1000000 (default 100)
  --size N         payload bytes per message, 0 to 245 (default 16); the
                   frame body holds 10 more for the test header
  --interval MS    pause between messages (default 0)
  --timeout MS     how long after a message's line time its frames may take
                   to arrive before the next message goes (default 250)
  --late MS        a message that comes later than MS after its line time
                   is late, not intact, whole or not (default: twice the
                   longest turnaround of one message at the rate, plus 100)
  --seed S         seed of the payload bytes (default 1)
  --max-per P      exit with status 1 when any pair's packet error rate is
                   above P (a fraction such as 0.01, or a percentage, 1%);
                   late messages count as errors
  --late-ok        for --max-per, a late message that came whole counts as
                   received
  --json FILE      write every figure as JSON, with the version, the start
                   time (UTC) and every option
  --csv FILE       write one line of figures per pair as CSV (each with the
                   rate, size, count and seed)
  --plot FILE      draw a PNG, and an SVG beside it (FILE with .svg for
                   its ending): the sender x receiver PER matrix (colours
                   fixed, 0 to 20% and over) up to 64 boards, past that the
                   PER of each board as sender and as receiver and the worst
                   pairs; the PER over the run
  --table FILE     write the whole per-pair table and the matrix as text
  --full           print the whole table and matrix after the summary
                   (printed anyway for up to 12 pairs)
  --profile FILE   profile with [Ports] (default: the console's,
                   $XDG_CONFIG_HOME/sondrel.ini or ~/.config/sondrel.ini)
  -h, --help       show this text and exit
      --version    show the version and exit

Every round of every pair is accounted for: rounds = sent + not sent (the
sender's port was down) + not heard (the receiver's port was down), and
sent = intact + damaged + late + lost. Also per pair: damaged bytes,
duplicates, out of order, packet error rate (not intact in time / sent)
with its 95% Wilson interval, byte and bit error estimates, latency from the
end of the sender's line time to the whole frame at the receiver (median,
95th percentile, of the messages in time). Frames of an earlier run (each
run has its own identifier in every message) are counted as stale, per
receiver. A port that goes down (device gone, connection closed, or a server
that confirmed RTS changes and stops answering) is tried again about once a
second and takes part again once it is back; each port's outages are in the
JSON and CSV, in seconds from the start of the run.

The terminal shows a summary that fits 40 lines: overall figures, the worst
boards, the worst pairs and the ports that were down. Output files are
written whole or not at all.

Limits: 1024 boards (the figures of every pair are kept: about a million
pairs at 1024 boards), 245 payload bytes (one link frame carries 255 data
bytes, 10 of them the test header), 1000000 messages per sender.

Ctrl+C stops after the message in flight and writes the figures so far.
Exit status: 0 done; 1 a pair above --max-per, a port down during the run,
RTS changes a network port's server never confirmed, or a file not written;
2 bad options or a port that will not open; 130 Ctrl+C.
)";
}

} // namespace linktest
