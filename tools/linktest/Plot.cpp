/*
 * Draws a run's results as one picture, encoded as PNG and, where built in, as SVG. PlotFiles sets
 * up Qt for drawing off screen, builds a Picture and lets it draw once per format. Picture fixes
 * the whole layout in its constructor, because the image must have its size before anything is
 * painted; its drawing methods then only read that layout. The upper panel is a sender by receiver
 * matrix, or strips per board and a list of the worst pairs when there are too many boards; below
 * it the error rate is plotted over the run. One colour scale serves all the rates.
 */
#include "tools/linktest/Plot.h"

#include "tools/linktest/Report.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#ifdef SONDREL_LINKTEST_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace linktest {

namespace {

constexpr int kMargin = 24;
constexpr int kSeriesHeight = 340;
constexpr int kMinWidth = 1000;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// "2.5%": as short as the axis needs.
QString AxisPercent(double fraction) {
    // Three significant digits are enough for a quarter of a round top: a top of 5% has its first
    // line at 0.0125, shown as "1.25%".
    return QString::number(fraction * 100.0, 'g', 3) + QLatin1Char('%');
}

// The heat map's colour scale is the same in every run, so that two plots
// compare at a glance: green at 0, through yellow, to red at 20 % and over.
constexpr double kHeatTop = 0.20;

// Green at 0, through yellow, to red at `top` and above.
QColor Heat(double per, double top) {
    // The clamp holds rates over the top at red. With a top of 0.20, a rate of 0.05 gives t = 0.25
    // and a hue of 90 degrees, between green (120) and yellow (60).
    const double t = std::clamp(per / top, 0.0, 1.0);
    const double hue = (1.0 - t) * 120.0 / 360.0;
    return QColor::fromHsvF(static_cast<float>(hue), 0.75F, 0.92F);
}

// A colour and a line style per pair, told apart on white: ten colours,
// solid, then dashed, then dotted.
Qt::PenStyle PairLine(std::size_t i) {
    static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine};
    // Pair 12 gets style 1, dashed, and colour 2. The 10 has to equal the number of colours in
    // PairColour, or two pairs could look alike sooner; as it is, pair 30 is the first to repeat
    // pair 0.
    return kStyles[i / 10 % 3];
}

QColor PairColour(std::size_t i) {
    static const QColor kColours[] = {
        QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),   QColor(214, 39, 40),
        QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
        QColor(188, 189, 34),  QColor(23, 190, 207)};
    return kColours[i % std::size(kColours)];
}

// A round top for an axis: 1, 2 or 5 times a power of ten, at least `value`.
double NiceTop(double value) {
    // The logarithm below has no finite value at 0, so a rate of nothing gets a fixed top of 1%.
    if (value <= 0.0) {
        return 0.01;
    }
    // For 0.03 the power is 0.01; 0.01 and 0.02 are too low, so the top is 0.05. For 0.07 it is
    // 0.1. The small allowance keeps rounding from pushing an exact 0.02 up to 0.05.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (value <= step * power + 1e-12) {
            return step * power;
        }
    }
    return 10.0 * power;
}

QString Label(const RunResult& r, std::size_t board) {
    return Q(PortLabel(r.boards[board]));
}

QString PairLabel(const RunResult& r, const PairRecord& pair) {
    return Label(r, pair.Sender()) + QChar(0x2192) + Label(r, pair.Receiver());
}

// A cell's figure and marks: "12.50%", "!" for rounds missed while a port
// was down, "~" for late messages.
QString CellText(const PairRecord& pair) {
    // The constructor of Picture sizes the cells for "100.00%!~", the longest text this can give
    // for a rate up to 100%; another mark would need that sample widened.
    return Q(FormatPercent(pair.Per())) + (pair.Down() > 0 ? QStringLiteral("!") : QString()) +
           (pair.Late() > 0 ? QStringLiteral("~") : QString());
}

// Rounds missed for a port that was down: hatched. Late messages: a black
// corner.
void MarkCell(QPainter& p, const QRect& box, const PairRecord& pair) {
    // The two marks are independent and may share a cell, the corner lying over the hatching.
    if (pair.Down() > 0) {
        p.fillRect(box, QBrush(QColor(60, 60, 60), Qt::BDiagPattern));
    }
    if (pair.Late() > 0) {
        const int k = std::max(3, box.width() / 4);
        // QRect's right edge is its last pixel, one short of left plus width, so the added 1 puts
        // the triangle's corner on the cell's real edge.
        const QPoint corner = box.topRight() + QPoint(1, 0);
        const QPolygon tri({corner, corner - QPoint(k, 0), corner + QPoint(0, k)});
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(tri);
        // The brush has to be cleared: DrawMatrix outlines the cell with drawRect next, and a
        // brush left black would fill it.
        p.setBrush(Qt::NoBrush);
    }
}

// Sums of many pairs.
struct Sum {
    std::uint64_t sent = 0;
    std::uint64_t intact = 0;
    std::uint64_t late = 0;
    std::uint64_t down = 0;
    void Add(const PairRecord& pair) {
        sent += pair.Sent();
        intact += pair.Intact();
        late += pair.Late();
        down += pair.Down();
    }
    double Per() const {
        // Whatever was sent and is not intact counts as an error, late messages included. The rate
        // weighs messages, not pairs: 10 errors in 100 and 10 in 10 give 20 of 110, about 18%, not
        // the 55% that averaging the two rates would give. With nothing sent it is 0, so
        // DrawBoards looks at `sent` first to tell that from a perfect rate.
        return sent == 0 ? 0.0 : static_cast<double>(sent - intact) / static_cast<double>(sent);
    }
};

// The whole picture: measured first (its size follows the board count and
// the labels), then drawn on whatever device.
class Picture {
public:
    // Keeps a reference to the result, which must outlive the picture. Everything is measured
    // here, so a font must already be usable, and a change to a distance in a drawing method
    // usually needs its match in these sums.
    explicit Picture(const RunResult& r) : m_r(r) {
        m_font.setPixelSize(14);
        m_small.setPixelSize(11);
        m_bold.setPixelSize(16);
        m_bold.setBold(true);
        const QFontMetrics fm(m_font);
        for (std::size_t b = 0; b < r.boards.size(); ++b) {
            m_labelWidth = std::max(m_labelWidth, fm.horizontalAdvance(Label(r, b)));
        }
        m_labelWidth += 12;
        const std::size_t n = r.boards.size();
        // Matrix or strips is decided once, for both the measuring here and the drawing in Draw.
        m_matrix = n <= kMatrixBoards;
        if (m_matrix) {
            const QFontMetrics sm(m_small);
            // Cells with figures are as wide as the text needs. Without figures they share about
            // 900 pixels: 50 boards give 18 pixels each, held between 12 and 28.
            m_numbers = n <= kNumberedCells;
            // A cell holds the widest figure it can show, or is as small as
            // the picture needs.
            m_cell = m_numbers ? sm.horizontalAdvance(QStringLiteral("100.00%!~")) + 8
                               : std::clamp(900 / static_cast<int>(n), 12, 28);
            // Rows are the senders and columns are all boards, so a run with one sender gets a
            // single row.
            const int rows = static_cast<int>(r.senders.size());
            // The 40 is taken off again wherever m_top is used, leaving 24 for the note and the
            // height of the turned labels above the first row. The 100 added to the panel below
            // the rows holds the colour scale and its marks.
            m_top = 40 + 24 + m_labelWidth; // title, note, column labels (turned)
            m_panelWidth = m_labelWidth + static_cast<int>(n) * m_cell;
            m_panelHeight = m_top - 40 + rows * m_cell + 100;
        } else {
            // 100 boards get strips of 6 pixels, 500 get 2 and 1000 get 1. The lower bound keeps a
            // strip from vanishing.
            m_strip = std::max(1, std::min(6, 1400 / static_cast<int>(n)));
            m_panelWidth = 60 + static_cast<int>(n) * m_strip;
            const int listed = static_cast<int>(std::min(kListedPairs, r.pairs.size()));
            // These terms follow the steps y takes in DrawBoards: heading, two strips of 30, board
            // numbers, scale, list title and the listed pairs. A step changed there has to be
            // changed here, or the series plot below will overlap.
            m_panelHeight = 24 + 24 + 2 * 30 + 24 + 80 + 24 + listed * (fm.height() + 2) + 10;
        }
        // The pairs are picked before the width is known, because their labels decide how wide the
        // legend is. The sample text for the mean has seven digits, as many as the 1047552 pairs
        // of 1024 boards.
        m_series = SeriesPairs();
        int legend = fm.horizontalAdvance(QStringLiteral("mean of 1000000 pairs"));
        for (const std::size_t i : m_series) {
            legend = std::max(legend, fm.horizontalAdvance(PairLabel(r, r.pairs[i])));
        }
        m_legendWidth = legend + 50;
        // Measures the line of marks that DrawScale writes, with 600000 as the longest limit
        // --late takes, so that the line fits even when the matrix is small.
        const int marks = fm.horizontalAdvance(QStringLiteral(
                              "rounds missed: a port was down (!)late messages (~), later than "
                              "600000 ms")) +
                          100;
        m_width = std::max(
            {kMinWidth, m_panelWidth + 2 * kMargin, 500 + m_legendWidth, marks + 2 * kMargin + 60});
        // Title 50, panel, gap 20, series, edge 10: the same offsets Draw uses to place them.
        m_height = 50 + m_panelHeight + 20 + kSeriesHeight + 10;
    }

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // Changes nothing in the picture, so it can be run once for each output. The white fill is
    // needed because a new QImage holds undefined pixels.
    void Draw(QPainter& p) const {
        p.fillRect(QRect(0, 0, m_width, m_height), Qt::white);
        p.setPen(Qt::black);
        const RunSettings& s = m_r.settings;
        p.setFont(m_bold);
        p.drawText(
            QRect(kMargin, 10, m_width - 2 * kMargin, 24), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral(
                "sondrel-linktest: %1 boards, %2 messages of %3 bytes per sender at %4 baud%5")
                .arg(m_r.boards.size())
                .arg(s.count)
                .arg(s.size)
                .arg(s.baud)
                .arg(m_r.interrupted ? QStringLiteral(" (interrupted)") : QString()));
        p.setFont(m_font);
        const QRect panel(kMargin, 50, m_width - 2 * kMargin, m_panelHeight);
        if (m_matrix) {
            DrawMatrix(p, panel);
        } else {
            DrawBoards(p, panel);
        }
        // Moved 40 to the right to leave room for the percentages, which DrawSeries writes to the
        // left of its axis.
        DrawSeries(p, QRect(kMargin + 40, 50 + m_panelHeight + 20, m_width - 2 * kMargin - 40,
                            kSeriesHeight));
    }

private:
    // Which pairs the PER over the run draws: all of a few, else the worst.
    std::vector<std::size_t> SeriesPairs() const {
        std::vector<std::size_t> order(m_r.pairs.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        if (order.size() <= kSeriesPairs) {
            return order;
        }
        // With too many pairs, three fewer than the limit are drawn, and DrawSeries adds the mean
        // of all. Since there are more pairs than kSeriesPairs, k lies within the list. The result
        // holds indexes into m_r.pairs, worst first; pairs with equal rates come in no fixed
        // order.
        const std::size_t k = kSeriesPairs - 3;
        std::partial_sort(
            order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
            [&](std::size_t a, std::size_t b) { return m_r.pairs[a].Per() > m_r.pairs[b].Per(); });
        order.resize(k);
        return order;
    }

    void DrawScale(QPainter& p, int x, int y, int width) const {
        // Painted one pixel column at a time through Heat itself, so the scale shows the very
        // colours used for the cells.
        for (int i = 0; i < width; ++i) {
            p.setPen(Heat(kHeatTop * i / width, kHeatTop));
            p.drawLine(x + i, y, x + i, y + 12);
        }
        p.setPen(Qt::black);
        // Measures with the font the painter has now, so the caller has to set m_font before the
        // call.
        const QFontMetrics fm(p.font());
        p.drawText(QPoint(x, y + 14 + fm.ascent()), QStringLiteral("0%"));
        const QString top = AxisPercent(kHeatTop) + QStringLiteral(" and over");
        p.drawText(QPoint(x + width - fm.horizontalAdvance(top), y + 14 + fm.ascent()), top);
        // The marks, on a line of their own below.
        const int markY = y + 40;
        // `at` is the running x position: a mark 16 wide, its text 22 in, then a gap of 20 before
        // the next mark.
        int at = x;
        const QRect hatch(at, markY - 2, 16, 16);
        p.fillRect(hatch, QColor(235, 235, 235));
        p.fillRect(hatch, QBrush(QColor(60, 60, 60), Qt::BDiagPattern));
        const QString down = QStringLiteral("rounds missed: a port was down (!)");
        p.drawText(QPoint(at + 22, markY + fm.ascent() - 2), down);
        at += 22 + fm.horizontalAdvance(down) + 20;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygon(
            {QPoint(at + 16, markY - 2), QPoint(at + 4, markY - 2), QPoint(at + 16, markY + 10)}));
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        p.drawText(QPoint(at + 22, markY + fm.ascent() - 2),
                   QStringLiteral("late messages (~), later than %1 ms").arg(m_r.settings.lateMs));
    }

    // Draws column labels, then row by row the cells, then the scale under the last row. Cells
    // that come later paint over the edges of earlier ones, which is why the fill, marks and
    // outline of a cell are done together.
    void DrawMatrix(QPainter& p, const QRect& area) const {
        const auto n = static_cast<int>(m_r.boards.size());
        const auto rows = static_cast<int>(m_r.senders.size());
        const QFontMetrics fm(m_font);
        p.drawText(QRect(area.left(), area.top(), area.width(), 20),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Packet error rate, sender (row) to receiver (column)"));
        if (!m_numbers) {
            p.drawText(QRect(area.left(), area.top() + 20, area.width(), 20),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("Past %1 boards the cells are too small for their "
                                      "figures: every figure is in the CSV and --table.")
                           .arg(kNumberedCells));
        }
        // The top left corner of the first cell; labels, cells and scale are all placed from it.
        const QPoint origin(area.left() + m_labelWidth, area.top() + m_top - 40);
        // Column labels, turned, whole.
        for (int c = 0; c < n; ++c) {
            // The turn moves the whole coordinate system, so it is undone after each label;
            // otherwise the next column would be placed in turned axes. The text then runs upwards
            // from just above its column.
            p.save();
            p.translate(origin.x() + c * m_cell + m_cell / 2 + fm.ascent() / 2 - 1, origin.y() - 6);
            p.rotate(-90);
            p.drawText(QPoint(0, 0), Label(m_r, static_cast<std::size_t>(c)));
            p.restore();
        }
        for (int row = 0; row < rows; ++row) {
            // A row number is not a board number: the list of senders translates it, while a
            // column number is the board itself.
            const auto s = m_r.senders[static_cast<std::size_t>(row)];
            p.setPen(Qt::black);
            p.setFont(m_font);
            p.drawText(QRect(area.left(), origin.y() + row * m_cell, m_labelWidth - 8, m_cell),
                       Qt::AlignRight | Qt::AlignVCenter, Label(m_r, s));
            for (int col = 0; col < n; ++col) {
                const QRect box(origin.x() + col * m_cell, origin.y() + row * m_cell, m_cell,
                                m_cell);
                const PairRecord* pair = m_r.Pair(s, static_cast<std::size_t>(col));
                // No record exists for these two boards, so the cell is plain grey without marks.
                if (pair == nullptr) {
                    p.fillRect(box, QColor(235, 235, 235));
                } else if (pair->Sent() == 0) {
                    // Grey and not green: with nothing sent there is no rate, and 0% would look
                    // like a perfect link. The marks still show when a port that was down is the
                    // reason.
                    p.fillRect(box, QColor(235, 235, 235));
                    MarkCell(p, box, *pair);
                } else {
                    p.fillRect(box, Heat(pair->Per(), kHeatTop));
                    MarkCell(p, box, *pair);
                    if (m_numbers) {
                        p.setPen(Qt::black);
                        p.setFont(m_small);
                        p.drawText(box, Qt::AlignCenter, CellText(*pair));
                    }
                }
                // The white outline goes on last, over fill and marks, and makes the grid. It
                // relies on the brush being off.
                p.setPen(Qt::white);
                p.drawRect(box);
            }
        }
        // The cells may have left the small font set, and DrawScale measures and writes with the
        // painter's current font.
        p.setFont(m_font);
        DrawScale(p, origin.x(), origin.y() + rows * m_cell + 24, std::max(n * m_cell, 200));
    }

    // Past the matrix's size: each board's rate as sender and as receiver,
    // its time down, and the worst pairs.
    void DrawBoards(QPainter& p, const QRect& area) const {
        const std::size_t n = m_r.boards.size();
        const QFontMetrics fm(m_font);
        p.drawText(QRect(area.left(), area.top(), area.width(), 20),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1 boards: past %2 the %1 x %1 matrix is left out; each "
                                  "board's packet error rate as sender and as receiver instead, "
                                  "and the worst pairs.")
                       .arg(n)
                       .arg(kMatrixBoards));
        p.drawText(QRect(area.left(), area.top() + 20, area.width(), 20),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Every pair's figures are in the CSV, the JSON and --table."));
        // A board's own rounds missed: not sent as sender, not heard as
        // receiver; the others' ports down are theirs.
        std::vector<Sum> asSender(n);
        // Each pair goes into two sums, one under its sender and one under its receiver, so a bad
        // link shows in both strips.
        std::vector<Sum> asReceiver(n);
        for (const auto& pair : m_r.pairs) {
            asSender[pair.Sender()].Add(pair);
            asSender[pair.Sender()].down += pair.NotSent() - pair.Down();
            asReceiver[pair.Receiver()].Add(pair);
            asReceiver[pair.Receiver()].down += pair.NotHeard() - pair.Down();
        }
        const int x0 = area.left() + 60;
        int y = area.top() + 50;
        const struct {
            const char* name;
            const std::vector<Sum>* sums;
        } strips[] = {{"sender", &asSender}, {"receiver", &asReceiver}};
        // Both strips put board b at the same x, so a board's two rates stand one above the other.
        for (const auto& strip : strips) {
            p.setPen(Qt::black);
            p.drawText(QRect(area.left(), y, 56, 24), Qt::AlignRight | Qt::AlignVCenter,
                       QString::fromLatin1(strip.name));
            for (std::size_t b = 0; b < n; ++b) {
                const Sum& sum = (*strip.sums)[b];
                const QRect box(x0 + static_cast<int>(b) * m_strip, y, m_strip, 24);
                p.fillRect(box, sum.sent == 0 ? QColor(235, 235, 235) : Heat(sum.Per(), kHeatTop));
                if (sum.down > 0) {
                    p.fillRect(box, QBrush(QColor(60, 60, 60), Qt::BDiagPattern));
                }
                // Late at one in twenty of its messages or more: a few
                // late at some other port's outage are that port's.
                if (sum.late > 0 && sum.late * 20 >= sum.sent) {
                    // Of 1000 messages sent, 50 late ones bring this bar and 49 do not. The test
                    // for late above 0 matters when nothing was sent, as 0 would otherwise pass as
                    // one in twenty of 0.
                    p.fillRect(QRect(box.left(), y, m_strip, 4), Qt::black);
                }
            }
            y += 30;
        }
        // The boards' places, numbered from 1 as on the command line.
        const int every =
            std::max<int>(1, (fm.horizontalAdvance(QStringLiteral("0000")) + 8) / m_strip);
        // Rounds the boards one label takes up to a handy step. If a label needs 40 pixels, strips
        // of 6 give 6 boards and a step of 10, while strips of 1 give 40 boards and a step of 50.
        const int step = every <= 10 ? 10 : every <= 50 ? 50 : 100;
        p.setPen(Qt::black);
        for (std::size_t b = 0; b < n; b += static_cast<std::size_t>(step)) {
            const int x = x0 + static_cast<int>(b) * m_strip;
            p.drawLine(x, y - 4, x, y);
            p.drawText(QPoint(x, y + fm.ascent()), QString::number(b + 1));
        }
        p.drawText(QRect(area.left(), y, 56, 20), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("board"));
        y += 24;
        DrawScale(p, x0, y + 10, std::min(static_cast<int>(n) * m_strip, 400));
        y += 80;

        // The worst pairs, in words.
        std::vector<const PairRecord*> worst;
        worst.reserve(m_r.pairs.size());
        for (const auto& pair : m_r.pairs) {
            worst.push_back(&pair);
        }
        // The shorter of the limit and the list, since partial_sort must not be given a middle
        // beyond the end. The pointers refer to records in the result, which stays unchanged while
        // drawing.
        const std::size_t k = std::min(kListedPairs, worst.size());
        std::partial_sort(
            worst.begin(), worst.begin() + static_cast<std::ptrdiff_t>(k), worst.end(),
            [](const PairRecord* a, const PairRecord* b) { return a->Per() > b->Per(); });
        p.setFont(m_bold);
        p.drawText(QPoint(area.left(), y + fm.ascent()),
                   QStringLiteral("The %1 worst pairs of %2").arg(k).arg(m_r.pairs.size()));
        p.setFont(m_font);
        y += fm.height() + 6;
        for (std::size_t i = 0; i < k; ++i) {
            const PairRecord& pair = *worst[i];
            // The swatch uses the scale of the strips above, so a listed pair can be matched to
            // them by colour.
            p.fillRect(QRect(area.left(), y + 2, 14, fm.height() - 4), Heat(pair.Per(), kHeatTop));
            p.setPen(Qt::black);
            p.drawText(QPoint(area.left() + 22, y + fm.ascent()),
                       QStringLiteral("%1  PER %2 of %3 sent; %4 late, %5 lost, %6 rounds missed "
                                      "(port down)")
                           .arg(PairLabel(m_r, pair))
                           .arg(Q(FormatPercent(pair.Per())))
                           .arg(pair.Sent())
                           .arg(pair.Late())
                           .arg(pair.Lost())
                           .arg(pair.Down()));
            y += fm.height() + 2;
        }
    }

    // Collects the values first, because the axis top depends on the highest of them, then draws
    // grid, axis labels, lines and legend in that order. Lines are numbered by their place in
    // m_series, and that number picks colour and style both in the plot and in the legend.
    void DrawSeries(QPainter& p, const QRect& area) const {
        const std::size_t count = m_r.settings.count;
        const std::size_t block = PerBlock(count);
        const QFontMetrics fm(m_font);
        // When all the pairs are drawn, the mean line and its sums are left out.
        const bool all = m_series.size() == m_r.pairs.size();
        QString title = QStringLiteral("Packet error rate over the run, per %1 message%2")
                            .arg(block)
                            .arg(block == 1 ? "" : "s");
        if (!all) {
            title += QStringLiteral(": the mean of all %1 pairs and the %2 worst; the other "
                                    "%3 are left out")
                         .arg(m_r.pairs.size())
                         .arg(m_series.size())
                         .arg(m_r.pairs.size() - m_series.size());
        }
        p.drawText(QRect(area.left() - 40, area.top(), area.width() + 40, 20),
                   Qt::AlignLeft | Qt::AlignVCenter, title);

        // The mean of every pair, block by block, over the messages sent.
        std::vector<double> failed;
        std::vector<double> sent;
        std::vector<std::vector<double>> series;
        for (const std::size_t i : m_series) {
            // Kept in step with m_series: series[i] belongs to pair m_series[i].
            series.push_back(m_r.pairs[i].PerOverRun(block));
        }
        if (!all) {
            for (const auto& pair : m_r.pairs) {
                const auto& outcomes = pair.Outcomes();
                // Rounds up, so a part block at the end counts: 105 outcomes in blocks of 10 make
                // 11 blocks, the last with 5. The sums only ever grow, as pairs may have differing
                // numbers of outcomes.
                const std::size_t blocks = (outcomes.size() + block - 1) / block;
                failed.resize(std::max(failed.size(), blocks), 0.0);
                sent.resize(std::max(sent.size(), blocks), 0.0);
                for (std::size_t k = 0; k < outcomes.size(); ++k) {
                    const Outcome o = outcomes[k];
                    // A round missed for a port that was down counts neither as sent nor as
                    // failed, so an outage does not raise the mean.
                    if (o == Outcome::NotSent || o == Outcome::NotHeard) {
                        continue;
                    }
                    sent[k / block] += 1;
                    // Any other outcome than intact is a failure, as in Sum::Per.
                    failed[k / block] += o == Outcome::Intact ? 0 : 1;
                }
            }
        }
        double highest = 0.0;
        for (const auto& s : series) {
            for (const double v : s) {
                // A value that is not finite marks a block without a rate; it must not reach the
                // axis top.
                if (std::isfinite(v)) {
                    highest = std::max(highest, v);
                }
            }
        }
        for (std::size_t k = 0; k < sent.size(); ++k) {
            if (sent[k] > 0) {
                highest = std::max(highest, failed[k] / sent[k]);
            }
        }
        // At least 1%, so a run without errors still gets an axis with a height to divide by. The
        // top is fitted to this run, unlike the colour scale.
        const double top = NiceTop(std::max(highest, 0.01));
        // The room taken off is for the title above, the tick numbers and the word "message"
        // below, and the legend on the right.
        const QRect plot(area.left() + 16, area.top() + 34, area.width() - 16 - m_legendWidth - 10,
                         area.height() - 34 - 44);
        p.setPen(QColor(225, 225, 225));
        for (int i = 0; i <= 4; ++i) {
            const int y = plot.bottom() - plot.height() * i / 4;
            p.drawLine(plot.left(), y, plot.right(), y);
        }
        p.setPen(Qt::black);
        p.drawRect(plot);
        for (int i = 0; i <= 4; ++i) {
            const int y = plot.bottom() - plot.height() * i / 4;
            const QString text = AxisPercent(top * i / 4);
            p.drawText(
                QPoint(plot.left() - 6 - fm.horizontalAdvance(text), y + fm.ascent() / 2 - 1),
                text);
        }
        // Never 0, as the tick and point positions divide by it.
        const double xs = static_cast<double>(std::max<std::size_t>(count, 1));
        // Whole messages only, each once (a short run has fewer than five).
        long long lastTick = -1;
        for (int i = 0; i <= 4; ++i) {
            // Two messages give 0, 1, 1, 2, 2, of which 0, 1 and 2 are written. The values never
            // fall, so comparing with the last one is enough.
            const auto value = static_cast<long long>(std::llround(xs * i / 4));
            if (value == lastTick) {
                continue;
            }
            lastTick = value;
            const int x =
                plot.left() +
                static_cast<int>(std::lround(plot.width() * static_cast<double>(value) / xs));
            const QString text = QString::number(value);
            p.drawText(QPoint(x - fm.horizontalAdvance(text) / 2, plot.bottom() + 4 + fm.ascent()),
                       text);
        }
        p.drawText(QRect(plot.left(), plot.bottom() + 22, plot.width(), 18), Qt::AlignCenter,
                   QStringLiteral("message"));

        // Each block's rate at the middle of the block; a block with nothing
        // sent (ports down) is a gap.
        const auto point = [&](std::size_t k, std::size_t rounds, double per) {
            // With blocks of 10 and 25 rounds, block 2 starts at 20 and holds 5, so its point
            // stands at 22.5. k * block must be below `rounds`, or the subtraction of unsigned
            // numbers would wrap. The x axis spans the messages asked for, so an interrupted run
            // ends short of the right edge.
            const std::size_t first = k * block;
            const std::size_t inBlock = std::min<std::size_t>(block, rounds - first);
            const double mid = static_cast<double>(first) + static_cast<double>(inBlock) / 2.0;
            return QPointF(plot.left() + plot.width() * mid / xs,
                           plot.bottom() - plot.height() * std::min(per, top) / top);
        };
        const auto path = [&](const std::vector<double>& values, std::size_t rounds) {
            QPainterPath line;
            bool open = false;
            for (std::size_t k = 0; k < values.size(); ++k) {
                // A gap closes the line, and the next finite value starts a new piece, so no line
                // is drawn across an outage.
                if (!std::isfinite(values[k])) {
                    open = false;
                    continue;
                }
                const QPointF pt = point(k, rounds, values[k]);
                if (open) {
                    line.lineTo(pt);
                } else {
                    line.moveTo(pt);
                    // Adding the ellipse moves the path's current position to its rim, hence the
                    // second moveTo: the line has to leave from the centre.
                    line.addEllipse(pt, 1.5, 1.5); // a lone block still shows
                    line.moveTo(pt);
                    open = true;
                }
            }
            return line;
        };
        // The paths are drawn with the brush off, as DrawScale left it; a brush would fill the
        // area under the lines.
        p.setRenderHint(QPainter::Antialiasing, true);
        for (std::size_t i = 0; i < series.size(); ++i) {
            p.setPen(QPen(PairColour(i), 2.0, PairLine(i)));
            p.drawPath(path(series[i], m_r.pairs[m_series[i]].Rounds()));
        }
        std::size_t longest = 0;
        if (!all) {
            // Starts as not-a-number, so blocks in which no pair sent anything stay gaps and do
            // not drop to 0%.
            std::vector<double> mean(sent.size(), std::nan(""));
            for (std::size_t k = 0; k < sent.size(); ++k) {
                if (sent[k] > 0) {
                    mean[k] = failed[k] / sent[k];
                }
            }
            // The mean has as many blocks as the longest pair, so its last block is placed by that
            // pair's number of rounds.
            for (const auto& pair : m_r.pairs) {
                longest = std::max<std::size_t>(longest, pair.Rounds());
            }
            // Drawn last, so that the thick black mean lies over the lines of the single pairs.
            p.setPen(QPen(Qt::black, 3.0));
            p.drawPath(path(mean, longest));
        }
        p.setRenderHint(QPainter::Antialiasing, false);

        // Legend: every line drawn, labels whole.
        const int lineHeight = fm.height() + 2;
        // The entries follow the drawing loop's numbering, so each gets the pen of its own line.
        // The labels cannot be cut off, because the constructor measured these same texts for
        // m_legendWidth.
        int y = plot.top();
        const int x = plot.right() + 14;
        if (!all) {
            p.fillRect(QRect(x, y + lineHeight / 2 - 2, 22, 4), Qt::black);
            p.setPen(Qt::black);
            p.drawText(QPoint(x + 28, y + fm.ascent()),
                       QStringLiteral("mean of %1 pairs").arg(m_r.pairs.size()));
            y += lineHeight;
        }
        for (std::size_t i = 0; i < m_series.size(); ++i, y += lineHeight) {
            p.setPen(QPen(PairColour(i), 2.0, PairLine(i)));
            p.drawLine(x, y + lineHeight / 2, x + 22, y + lineHeight / 2);
            p.setPen(Qt::black);
            p.drawText(QPoint(x + 28, y + fm.ascent()), PairLabel(m_r, m_r.pairs[m_series[i]]));
        }
    }

    const RunResult& m_r;
    QFont m_font;
    QFont m_small;
    QFont m_bold;
    // The layout in pixels, settled by the constructor and only read afterwards, which gives both
    // formats the same picture. m_cell and m_top serve the matrix, m_strip the strips.
    int m_labelWidth = 0;
    bool m_matrix = true;
    bool m_numbers = true;
    int m_cell = 24;
    int m_top = 0;
    int m_strip = 1;
    int m_panelWidth = 0;
    int m_panelHeight = 0;
    int m_legendWidth = 0;
    int m_width = kMinWidth;
    int m_height = 600;
    std::vector<std::size_t> m_series;
};

// Qt's notes about the session it runs in (no runtime folder, and the
// like) mean nothing for a picture drawn off screen.
void QuietNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Installing a handler replaces Qt's own output, so critical and fatal messages have to be
    // printed here; the other kinds are dropped.
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

} // namespace

// Gives 0xRRGGBB: the mask takes off the alpha byte that QRgb holds on top. It uses the picture's
// scale, so a caller's colours match the plot.
std::uint32_t HeatRgb(double per) {
    return Heat(per, kHeatTop).rgb() & 0xFFFFFFU;
}

// Runs all of PlotFiles, the SVG included where it is built, and keeps the PNG or hands on the
// error.
std::variant<PngBytes, std::string> PlotPng(const RunResult& result) {
    auto files = PlotFiles(result);
    if (auto* error = std::get_if<std::string>(&files)) {
        return std::move(*error);
    }
    return PngBytes{std::move(std::get<PlotBytes>(files).png)};
}

std::variant<PlotBytes, std::string> PlotFiles(const RunResult& result) {
    // The message handler belongs to the whole process, so Restore puts the former one back on
    // every way out. It is declared before `app` and therefore destroyed after it, which keeps Qt
    // quiet while the application shuts down.
    const QtMessageHandler before = qInstallMessageHandler(QuietNotes);
    struct Restore {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{before};
    // Fonts need a GUI application; one that draws off screen needs no display.
    std::unique_ptr<QGuiApplication> app;
    // QGuiApplication takes argc by reference and goes on using argv, so these must last as long
    // as it does and cannot be moved into the if block.
    int argc = 3;
    char arg0[] = "sondrel-linktest";
    char arg1[] = "-platform";
    char arg2[] = "offscreen";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    // A process may have one application object. One that exists already is used with whatever
    // platform it has and is left alone; one made here ends when the function returns.
    if (QGuiApplication::instance() == nullptr) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    // Built after the application, because its constructor measures fonts, and destroyed before
    // it.
    const Picture picture(result);
    QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is read for encoding.
        QPainter p(&image);
        picture.Draw(p);
    }
    PlotBytes out;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::string("cannot encode the picture as PNG");
    }
    // Copied by length, as PNG data contains zero bytes.
    out.png.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
#ifdef SONDREL_LINKTEST_SVG
    QByteArray svg;
    QBuffer svgBuffer(&svg);
    svgBuffer.open(QIODevice::WriteOnly);
    {
        QSvgGenerator generator;
        generator.setOutputDevice(&svgBuffer);
        // Size and view box are the same, so one drawing unit is one pixel and the layout holds as
        // it is. They have to be set before painting starts.
        generator.setSize(QSize(picture.Width(), picture.Height()));
        generator.setViewBox(QRect(0, 0, picture.Width(), picture.Height()));
        generator.setTitle(QStringLiteral("sondrel-linktest"));
        // The painter must be finished before `svg` is read, since the generator writes its
        // document when painting ends; the closing brace sees to that.
        QPainter p(&generator);
        picture.Draw(p);
    }
    out.svg.assign(svg.constData(), static_cast<std::size_t>(svg.size()));
#endif
    return out;
}

} // namespace linktest
