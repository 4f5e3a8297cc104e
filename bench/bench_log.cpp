// The cost of one AppendToLog of a 64-character line, with an empty receive
// log and with one of a million lines: the main window in this process (its
// COM1 a pseudo-terminal nobody writes to), the big log built in large
// appends, then the same appends timed again.
//
//   bench_log [--lines=1000000] [--appends=2000] [--display=text|hex]
//             [--widget=log|qplaintextedit]
//
// Two figures for each log size: the append alone (what a received chunk
// costs; the window repaints later, at most 20 times a second), and the
// append followed by a repaint of the log forced at once (what one screen
// update costs with that much text). With --display=hex the log is one line
// that never ends, as the hex display makes it, and the appends are 128
// hexadecimal pairs each.
//
// With the log widget, it also times finding in the big log: one search for
// text that is not there (the whole log looked at, the worst case) and the
// longest of its slices, each of which the window runs between its events.
//
// --widget=qplaintextedit times the same appends on a QPlainTextEdit of the
// log's size, as the console's log was before (for comparison; use fewer
// lines, it is slow to fill).

#include "BenchSupport.h"
#include "WindowRig.h"

#include "console/LogEdit.h"
#include "console/Sondrel.h"
#include "console/SondrelDlg.h"
#include "logmodel/LogSearch.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <functional>
#include <memory>

using namespace bench;

namespace {

const char* kUsage = "usage: bench_log [--lines=1000000] [--appends=2000] [--display=text|hex]\n"
                     "                 [--widget=log|qplaintextedit]\n";

struct Cost {
    double cpuUs = 0;  // per append, thread CPU
    double wallUs = 0; // per append
};

Cost Time(int count, const std::function<void(int)>& step) {
    const double cpu0 = ThreadCpuSeconds();
    const double wall0 = NowSeconds();
    for (int i = 0; i < count; ++i) {
        step(i);
    }
    return {(ThreadCpuSeconds() - cpu0) * 1e6 / count, (NowSeconds() - wall0) * 1e6 / count};
}

// The hex display's text for one 64-byte message: 128 pairs and blanks.
std::string HexChunk(int i) {
    std::string s;
    static const char* digits = "0123456789ABCDEF";
    for (int k = 0; k < 128; ++k) {
        const auto b = static_cast<unsigned>((i + k) & 0xFF);
        s += digits[b >> 4];
        s += digits[b & 15];
        s += ' ';
    }
    return s;
}

// One log under test: how to append (as the main window does), how to force
// a repaint, and how much text it holds.
struct Target {
    std::function<void(const std::string&)> append;
    std::function<void()> repaint;
    std::function<std::size_t()> chars;
    std::function<std::size_t()> lines;
};

} // namespace

int main(int argc, char** argv) {
    Options options(argc, argv);
    const auto lines = static_cast<long>(options.Number("lines", 1e6));
    const auto appends = static_cast<int>(options.Number("appends", 2000));
    const std::string display = options.Get("display", "text");
    const std::string widget = options.Get("widget", "log");
    if (!options.Check(kUsage) || lines < 0 || appends <= 0 ||
        (display != "text" && display != "hex") ||
        (widget != "log" && widget != "qplaintextedit")) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    const bool hex = display == "hex";

    WindowRig rig(argc, argv, 115200);
    if (!rig.Ok()) {
        std::fprintf(stderr, "no profile folder or pseudo-terminal\n");
        return 1;
    }
    CSondrelDlg* dlg = &rig.Open();

    Target target;
    std::unique_ptr<QPlainTextEdit> plain;
    if (widget == "log") {
        target.append = [&](const std::string& s) { dlg->AppendToLog(FromBytes(s)); };
        target.repaint = [&] { dlg->Log().viewport()->repaint(); };
        target.chars = [&] { return dlg->Log().Length(); };
        target.lines = [&] { return dlg->Log().LineCount(); };
    } else {
        // The log as it was: a QPlainTextEdit, text inserted at the end with a
        // cursor, then scrolled to the end.
        plain = std::make_unique<QPlainTextEdit>(dlg);
        plain->setGeometry(dlg->Log().geometry());
        plain->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        plain->setUndoRedoEnabled(false);
        plain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        dlg->Log().hide();
        plain->show();
        target.append = [&](const std::string& s) {
            QString text = FromBytes(s);
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            QTextCursor cursor(plain->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
            QScrollBar* bar = plain->verticalScrollBar();
            if (bar->maximum() > 0) {
                bar->setValue(bar->maximum());
            }
        };
        target.repaint = [&] { plain->viewport()->repaint(); };
        target.chars = [&] {
            return static_cast<std::size_t>(plain->document()->characterCount() - 1);
        };
        target.lines = [&] { return static_cast<std::size_t>(plain->document()->blockCount()); };
    }
    QCoreApplication::processEvents();

    const auto chunk = [&](int i) {
        return hex ? HexChunk(i) : LineMessage(static_cast<std::uint32_t>(i));
    };
    const auto measure = [&](Cost& alone, Cost& painted) {
        alone = Time(appends, [&](int i) { target.append(chunk(i)); });
        painted = Time(appends, [&](int i) {
            target.append(chunk(i));
            target.repaint();
        });
        QCoreApplication::processEvents();
    };

    Cost emptyAlone, emptyPainted;
    measure(emptyAlone, emptyPainted);

    // Fill: a million lines (or, in hex, as many characters as a million
    // text lines hold), in appends of about 640 kB.
    dlg->OnClear();
    if (plain) {
        plain->clear();
    }
    QCoreApplication::processEvents();
    const long rss0 = RssKiB();
    const double fill0 = NowSeconds();
    {
        std::string big;
        const long perAppend = 10000;
        for (long done = 0; done < lines;) {
            big.clear();
            const long n = std::min(perAppend, lines - done);
            for (long k = 0; k < n; ++k) {
                big += hex ? HexChunk(static_cast<int>(done + k)).substr(0, kMessageSize)
                           : LineMessage(static_cast<std::uint32_t>(done + k));
            }
            target.append(big);
            done += n;
        }
    }
    QCoreApplication::processEvents();
    const double fillSeconds = NowSeconds() - fill0;
    const long rss1 = RssKiB();
    const std::size_t bigChars = target.chars();
    const std::size_t bigLines = target.lines();

    Cost bigAlone, bigPainted;
    measure(bigAlone, bigPainted);

    // Find in the big log: no match, so every byte is looked at.
    double findWholeMs = 0, findSliceMaxMs = 0;
    std::size_t findSlices = 0;
    if (widget == "log") {
        const LogModel& model = dlg->Log().Model();
        for (const char* query : {"no such text", "FF FE FD FC"}) {
            LogSearch search(MakeLogQuery(query, hex, false), 0, true);
            const double start = NowSeconds();
            for (;;) {
                const double slice0 = NowSeconds();
                const auto state = search.Step(model, LogEdit::kFindSliceBytes);
                findSliceMaxMs = std::max(findSliceMaxMs, (NowSeconds() - slice0) * 1e3);
                ++findSlices;
                if (state != LogSearch::State::Running) {
                    break;
                }
            }
            findWholeMs = std::max(findWholeMs, (NowSeconds() - start) * 1e3);
        }
    }

    std::printf("platform            %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("cpus_allowed        %d\n", CpusAllowed());
    std::printf("widget              %s\n",
                widget == "log" ? "LogEdit (receive log)" : "QPlainTextEdit");
    std::printf("display             %s (%s per append)\n", display.c_str(),
                hex ? "384 characters, no line end" : "one 64-character line");
    std::printf("appends_timed       %d alone + %d with a repaint, per log size\n", appends,
                appends);
    std::printf("big_log             %zu characters, %zu displayed lines, filled in %.2f s\n",
                bigChars, bigLines, fillSeconds);
    std::printf("big_log_memory      %.2f bytes per character (resident growth %ld kB)\n",
                bigChars == 0
                    ? 0.0
                    : 1024.0 * static_cast<double>(rss1 - rss0) / static_cast<double>(bigChars),
                rss1 - rss0);
    std::printf("append_us_empty     cpu %.2f  wall %.2f   (with repaint: cpu %.1f  wall %.1f)\n",
                emptyAlone.cpuUs, emptyAlone.wallUs, emptyPainted.cpuUs, emptyPainted.wallUs);
    std::printf("append_us_big       cpu %.2f  wall %.2f   (with repaint: cpu %.1f  wall %.1f)\n",
                bigAlone.cpuUs, bigAlone.wallUs, bigPainted.cpuUs, bigPainted.wallUs);
    std::printf("ratio_big_to_empty  %.2f (alone)  %.2f (with repaint)\n",
                bigAlone.cpuUs / emptyAlone.cpuUs, bigPainted.cpuUs / emptyPainted.cpuUs);
    if (widget == "log") {
        std::printf("find_no_match_ms    %.1f for the whole big log (worst of a text and a hex "
                    "query)\n",
                    findWholeMs);
        std::printf("find_slice_ms       %.2f at most per slice of %zu bytes (%zu slices)\n",
                    findSliceMaxMs, LogEdit::kFindSliceBytes, findSlices);
    }
    plain.reset();
    rig.Close();
    return 0;
}
