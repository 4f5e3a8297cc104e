/*
 * Turns the command line into an Options value or an error text, and supplies the help text, the
 * version line and the default link folder. ParseOptions handles the help and version switches
 * itself and gives other arguments to TakeValuedOption, with a table that pairs each option name
 * with a function that checks and stores the value and a phrase for what is accepted. Nothing here
 * prints or exits, so acting on the result is up to the caller.
 */
#include "tools/air/Options.h"

#include "link/Ascii.h"
#include "link/Rates.h"
#include "tools/common/ToolCommandLine.h"

#include "tools/air/AirQueue.h"

#include <unistd.h>

namespace air {

// Parsing starts at args[0], so the caller leaves out the program's name. DefaultLinkDir is not
// applied here.
std::variant<Options, std::string> ParseOptions(std::span<const char* const> args) {
    Options o;
    // The functions write straight into `o` through a reference, so the table must not outlive
    // this call. The limits are checked against constants but written out by hand in the phrases
    // and again in HelpText; a changed constant needs both texts changed. The upper baud limit is
    // the one AirQueue's constructor enforces by throwing.
    const OptionTable valued = {
        {"--boards",
         {[&](std::string_view v) { return ParseUnsigned(v, 1U, kMaxBoards, o.boards); },
          "a whole number from 1 to 1024"}},
        {"--baud",
         {[&](std::string_view v) { return ParseUnsigned(v, kMinBaudRate, kMaxBaud, o.baud); },
          "a whole number from 50 to 100000000"}},
        {"--dir",
         {[&](std::string_view v) {
              o.dir = v;
              // False marks an empty value as not accepted, although it has been stored by then.
              return !v.empty();
          },
          "a folder path"}},
        {"--drop",
         {[&](std::string_view v) { return ParseDecimal(v, 0.0, 1.0, o.faults.drop); },
          "a probability from 0 to 1"}},
        {"--corrupt",
         {[&](std::string_view v) { return ParseDecimal(v, 0.0, 1.0, o.faults.corrupt); },
          "a probability from 0 to 1"}},
        {"--report",
         {[&](std::string_view v) {
              o.report = v;
              return !v.empty();
          },
          "a file path"}},
        {"--seed",
         {[&](std::string_view v) {
              // Parsed into a local first, so o.seed is set only from an accepted number. Zero is
              // an ordinary seed, and without the option o.seed keeps its initial value.
              std::uint32_t seed = 0;
              if (!ParseUnsigned(v, std::uint32_t{0}, UINT32_MAX, seed)) {
                  return false;
              }
              o.seed = seed;
              return true;
          },
          "a whole number from 0 to 4294967295"}},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Does not end the loop: the arguments after it are still parsed, and an error in one of
        // them is returned in place of the options.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        // Gets the whole list and the position, not just the argument, since a value may stand
        // apart from its option. The first error ends the parsing and drops what `o` holds so far.
        if (auto error = TakeValuedOption(args, i, valued)) {
            return *std::move(error);
        }
    }
    return o;
}

std::string HelpText(std::string_view program) {
    std::string p(program);
    // Only the program's name is filled in; the raw string is output as it stands, line breaks and
    // indentation included, so notes for maintainers cannot go inside it. Its defaults and the
    // link folder are typed by hand and have to follow the code, as does the B/10 rate, which
    // rests on kBitsPerByte: 9600 baud gives 960 bytes/s.
    return "Usage: " + p + R"( [OPTION]...

Virtual RF boards for Sondrel: a set of pseudo-terminals sharing one radio
channel. Whatever a program writes to one board reaches every other board, in
order, at the air rate; nothing comes back to the board that sent it.

Options:
  --boards N     number of boards, 1 to 1024 (default 2); each is a pseudo-
                 terminal (the system's limit is /proc/sys/kernel/pty/max)
                 and every byte on the air goes to every other board, so
                 the air's work grows with the square of the boards
  --baud B       air rate in baud, 50 to 100000000, 10 bits a byte (default
                 9600); the channel is shared, so all boards together send
                 at most B/10 bytes/s
  --dir PATH     folder for the board links (default $XDG_RUNTIME_DIR/sondrel,
                 or /tmp/sondrel-<uid> when XDG_RUNTIME_DIR is not set); a
                 folder of this user that no one else may write to, made if
                 missing. Board links a stopped relay left there are replaced.
  --drop P       probability, 0 to 1, that a received byte is lost (default 0)
  --corrupt P    probability, 0 to 1, that a received byte has one bit
                 flipped (default 0)
  --seed S       seed for the faults; the same seed and the same input give
                 the same faults (default: random, shown at start)
  --report FILE  write to FILE, as each frame ends on the air, what every
                 other board received of it: one line per frame and board,
                 "RECEIVER SENDER N FATE DATA" (see below); replaced if there
  -h, --help     show this help and exit
      --version  show the version and exit

The boards appear as links PATH/board1 ... PATH/boardN to their pseudo-
terminals; one line per board is printed, then "ready". Point a console's
port at a link, for example in its profile:
  [Ports]
  COM1=PATH/board1

Pseudo-terminals carry no RTS line, so the virtual boards relay regardless of
RTS. A real board only transmits while RTS is cleared and listens while it is
asserted.

The air finds the link frames each board sends (sync AA AA, length and its
complement, each data byte and its complement) and tells, per receiving
board, what became of each: "whole" (every byte from the sync on arrived as
sent), "damaged" (the sync and length arrived, a body byte was lost or
changed), "lost" (a sync or length byte was lost or changed, so the frame
cannot be found) or "undetected" (a data byte and its complement changed
alike). DATA is the frame's data as sent, in hex; N counts the sender's
frames from 1. The counts per board are printed when the air stops, and
written at the end of the report ("# board2: 200 frames: 181 whole, ...").

Each board keeps its bytes raw (no echo, no line-end translation). A board
may be closed and opened again at any time. Bytes that reach a board no
program is reading wait in its pseudo-terminal's buffer; once that is full,
further bytes for that board are lost.

Ctrl+C or SIGTERM stops the boards and removes the links.
)";
}

std::string VersionText(std::string_view program) {
    // SONDREL_VERSION has to expand to a string literal, because it is joined to its neighbours at
    // compile time.
    return std::string(program) + " (Sondrel) " SONDREL_VERSION "\n";
}

// Only builds the path. LinkDir creates the last folder of it and no parents, so the runtime
// folder must already exist.
std::string DefaultLinkDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A variable that is set but empty counts as not set; otherwise the result would be "/sondrel"
    // in the root folder.
    if (runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/sondrel";
    }
    // /tmp is shared by all users, so the user id keeps their folders apart: user 1000 gets
    // /tmp/sondrel-1000.
    return "/tmp/sondrel-" + std::to_string(::getuid());
}

} // namespace air
