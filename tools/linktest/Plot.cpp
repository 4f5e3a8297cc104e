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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace linktest {

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 560;
constexpr int kMargin = 24;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// "2.5%": as short as the axis needs.
QString AxisPercent(double fraction) {
    return QString::number(fraction * 100.0, 'g', 3) + QLatin1Char('%');
}

// The heat map's colour scale is the same in every run, so that two plots
// compare at a glance: green at 0, through yellow, to red at 20 % and over.
constexpr double kHeatTop = 0.20;

// Green at 0, through yellow, to red at `top` and above.
QColor Heat(double per, double top) {
    const double t = std::clamp(per / top, 0.0, 1.0);
    const double hue = (1.0 - t) * 120.0 / 360.0;
    return QColor::fromHsvF(static_cast<float>(hue), 0.75F, 0.92F);
}

// A colour and a line style per pair, told apart on white: ten colours,
// solid, then dashed, then dotted.
Qt::PenStyle PairLine(std::size_t i) {
    static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine};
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
    if (value <= 0.0) {
        return 0.01;
    }
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0}) {
        if (value <= step * power + 1e-12) {
            return step * power;
        }
    }
    return 10.0 * power;
}

void DrawHeatMap(QPainter& p, const RunResult& r, const QRect& area) {
    const double top = kHeatTop;
    const auto n = static_cast<int>(r.boards.size());
    QFont font = p.font();
    const QFontMetrics fm(font);
    int label = 0;
    for (const auto& b : r.boards) {
        label = std::max(label, fm.horizontalAdvance(Q(PortLabel(b))));
    }
    label += 10;
    const auto rows = static_cast<int>(r.senders.size());
    const int cell =
        std::clamp(std::min((area.width() - label) / n, (area.height() - 90) / rows), 24, 110);
    const QPoint origin(area.left() + label, area.top() + 40);

    p.drawText(QRect(area.left(), area.top(), area.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Packet error rate, sender (row) to receiver (column)"));
    for (int c = 0; c < n; ++c) {
        p.drawText(QRect(origin.x() + c * cell, origin.y() - 20, cell, 18), Qt::AlignCenter,
                   fm.elidedText(Q(PortLabel(r.boards[static_cast<std::size_t>(c)])),
                                 Qt::ElideMiddle, cell - 2));
    }
    QFont small = font;
    small.setPixelSize(cell < 48 ? 10 : 13);
    for (int row = 0; row < rows; ++row) {
        const auto s = r.senders[static_cast<std::size_t>(row)];
        p.drawText(QRect(area.left(), origin.y() + row * cell, label - 8, cell),
                   Qt::AlignRight | Qt::AlignVCenter, Q(PortLabel(r.boards[s])));
        for (int col = 0; col < n; ++col) {
            const QRect box(origin.x() + col * cell, origin.y() + row * cell, cell, cell);
            const PairRecord* pair = r.Pair(s, static_cast<std::size_t>(col));
            if (pair == nullptr || pair->Sent() == 0) {
                p.fillRect(box, QColor(235, 235, 235));
                p.setPen(QColor(150, 150, 150));
                p.drawText(box, Qt::AlignCenter,
                           row == col ? QStringLiteral("") : QStringLiteral("-"));
            } else {
                p.fillRect(box, Heat(pair->Per(), top));
                p.setPen(Qt::black);
                p.setFont(small);
                QString text = Q(FormatPercent(pair->Per()));
                if (pair->Loss() != PortLoss::None) {
                    text += QStringLiteral("\nport lost");
                }
                p.drawText(box, Qt::AlignCenter, text);
                p.setFont(font);
            }
            p.setPen(Qt::white);
            p.drawRect(box);
            p.setPen(Qt::black);
        }
    }
    // The colour scale.
    const int barTop = origin.y() + rows * cell + 24;
    const int barWidth = std::max(n * cell, 160);
    for (int x = 0; x < barWidth; ++x) {
        p.setPen(Heat(top * x / barWidth, top));
        p.drawLine(origin.x() + x, barTop, origin.x() + x, barTop + 12);
    }
    p.setPen(Qt::black);
    p.drawText(QRect(origin.x() - 40, barTop + 14, 80, 18), Qt::AlignCenter, QStringLiteral("0%"));
    p.drawText(QRect(origin.x() + barWidth - 60, barTop + 14, 120, 18), Qt::AlignCenter,
               AxisPercent(top) + (top < 1.0 ? QStringLiteral(" and over") : QString()));
}

void DrawSeries(QPainter& p, const RunResult& r, const QRect& area) {
    const std::size_t count = r.settings.count;
    const std::size_t block = PerBlock(count);
    std::vector<std::vector<double>> series;
    double highest = 0.0;
    std::size_t longest = 0;
    for (const auto& pair : r.pairs) {
        series.push_back(pair.PerOverRun(block));
        for (const double v : series.back()) {
            highest = std::max(highest, v);
        }
        longest = std::max<std::size_t>(longest, pair.Sent());
    }
    const double top = NiceTop(std::max(highest, 0.01));
    const QFontMetrics fm(p.font());

    p.drawText(QRect(area.left(), area.top(), area.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Packet error rate over the run, per %1 message%2")
                   .arg(block)
                   .arg(block == 1 ? "" : "s"));
    const int legendWidth = 170;
    const QRect plot(area.left() + 56, area.top() + 40, area.width() - 56 - legendWidth - 10,
                     area.height() - 40 - 44);
    p.setPen(QColor(225, 225, 225));
    for (int i = 0; i <= 4; ++i) {
        const int y = plot.bottom() - plot.height() * i / 4;
        p.drawLine(plot.left(), y, plot.right(), y);
    }
    p.setPen(Qt::black);
    p.drawRect(plot);
    for (int i = 0; i <= 4; ++i) {
        const int y = plot.bottom() - plot.height() * i / 4;
        p.drawText(QRect(area.left() - 10, y - 9, 60, 18), Qt::AlignRight | Qt::AlignVCenter,
                   AxisPercent(top * i / 4));
    }
    const double xs = static_cast<double>(std::max<std::size_t>(count, 1));
    for (int i = 0; i <= 4; ++i) {
        const int x = plot.left() + plot.width() * i / 4;
        p.drawText(QRect(x - 40, plot.bottom() + 4, 80, 18), Qt::AlignCenter,
                   QString::number(static_cast<long long>(std::llround(xs * i / 4))));
    }
    p.drawText(QRect(plot.left(), plot.bottom() + 22, plot.width(), 18), Qt::AlignCenter,
               QStringLiteral("message"));

    // Each block's rate at the middle of the block.
    const auto point = [&](std::size_t k, std::size_t sent, double per) {
        const std::size_t first = k * block;
        const std::size_t inBlock = std::min<std::size_t>(block, sent - first);
        const double mid = static_cast<double>(first) + static_cast<double>(inBlock) / 2.0;
        return QPointF(plot.left() + plot.width() * mid / xs,
                       plot.bottom() - plot.height() * std::min(per, top) / top);
    };
    // Many pairs: each drawn lighter, their mean on top in black.
    const bool many = series.size() > 4;
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const auto& s = series[i];
        if (s.empty()) {
            continue;
        }
        QColor colour = PairColour(i);
        if (many) {
            colour.setAlpha(150);
        }
        p.setPen(QPen(colour, many ? 1.5 : 2.0, PairLine(i)));
        QPainterPath path;
        for (std::size_t k = 0; k < s.size(); ++k) {
            const QPointF pt = point(k, r.pairs[i].Sent(), s[k]);
            if (k == 0) {
                path.moveTo(pt);
            } else {
                path.lineTo(pt);
            }
        }
        p.drawPath(path);
    }
    if (many) {
        QPainterPath mean;
        for (std::size_t k = 0; k * block < longest; ++k) {
            double sum = 0.0;
            std::size_t n = 0;
            for (const auto& s : series) {
                if (k < s.size()) {
                    sum += s[k];
                    ++n;
                }
            }
            const QPointF pt = point(k, longest, sum / static_cast<double>(n));
            if (k == 0) {
                mean.moveTo(pt);
            } else {
                mean.lineTo(pt);
            }
        }
        p.setPen(QPen(Qt::black, 3.0));
        p.drawPath(mean);
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    // Legend: as many pairs as fit.
    const int lineHeight = fm.height() + 2;
    const int fit = std::max(1, plot.height() / lineHeight - (many ? 1 : 0));
    int y = plot.top();
    if (many) {
        p.fillRect(QRect(plot.right() + 14, y + lineHeight / 2 - 2, 22, 4), Qt::black);
        p.setPen(Qt::black);
        p.drawText(QPoint(plot.right() + 42, y + fm.ascent()), QStringLiteral("mean of pairs"));
        y += lineHeight;
    }
    for (std::size_t i = 0; i < r.pairs.size(); ++i, y += lineHeight) {
        if (static_cast<int>(i) == fit - 1 && r.pairs.size() > static_cast<std::size_t>(fit)) {
            p.setPen(Qt::black);
            p.drawText(QPoint(plot.right() + 14, y + fm.ascent()),
                       QStringLiteral("... %1 more").arg(r.pairs.size() - i));
            break;
        }
        p.setPen(QPen(PairColour(i), 2.0, PairLine(i)));
        p.drawLine(plot.right() + 14, y + lineHeight / 2, plot.right() + 36, y + lineHeight / 2);
        p.setPen(Qt::black);
        const auto& pair = r.pairs[i];
        p.drawText(QPoint(plot.right() + 42, y + fm.ascent()),
                   fm.elidedText(Q(PortLabel(r.boards[pair.Sender()])) + QChar(0x2192) +
                                     Q(PortLabel(r.boards[pair.Receiver()])),
                                 Qt::ElideMiddle, legendWidth - 30));
    }
}

// Qt's notes about the session it runs in (no runtime folder, and the
// like) mean nothing for a picture drawn off screen.
void QuietNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

} // namespace

std::uint32_t HeatRgb(double per) {
    return Heat(per, kHeatTop).rgb() & 0xFFFFFFU;
}

std::variant<PngBytes, std::string> PlotPng(const RunResult& result) {
    const QtMessageHandler before = qInstallMessageHandler(QuietNotes);
    struct Restore {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{before};
    // Fonts need a GUI application; one that draws off screen needs no display.
    std::unique_ptr<QGuiApplication> app;
    int argc = 3;
    char arg0[] = "sondrel-linktest";
    char arg1[] = "-platform";
    char arg2[] = "offscreen";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    if (QGuiApplication::instance() == nullptr) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        QFont font = p.font();
        font.setPixelSize(14);
        p.setFont(font);
        p.setPen(Qt::black);

        const RunSettings& s = result.settings;
        QFont bold = font;
        bold.setBold(true);
        bold.setPixelSize(16);
        p.setFont(bold);
        p.drawText(
            QRect(kMargin, 10, kWidth - 2 * kMargin, 24), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("sondrel-linktest: %1 messages of %2 bytes per sender at %3 baud%4")
                .arg(s.count)
                .arg(s.size)
                .arg(s.baud)
                .arg(result.interrupted ? QStringLiteral(" (interrupted)") : QString()));
        p.setFont(font);

        const int split = 470;
        DrawHeatMap(p, result, QRect(kMargin, 50, split - kMargin, kHeight - 60));
        DrawSeries(p, result, QRect(split + 20, 50, kWidth - split - 20 - kMargin, kHeight - 60));
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::string("cannot encode the picture as PNG");
    }
    return PngBytes{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))};
}

} // namespace linktest
