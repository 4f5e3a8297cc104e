#include "res/Images.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRectF>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace {

QFont sansFont(int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Paints a picture given as rows of characters, one character a pixel, each
// looked up in a palette; characters missing from the palette are left as they are.
struct PaletteEntry {
    char key;
    QColor color;
};

void paintPixelArt(QImage& image, int left, int top, std::initializer_list<std::string_view> rows,
                   std::initializer_list<PaletteEntry> palette) {
    int y = top;
    for (std::string_view row : rows) {
        int x = left;
        for (char c : row) {
            for (const PaletteEntry& entry : palette) {
                if (entry.key == c) {
                    image.setPixelColor(x, y, entry.color);
                    break;
                }
            }
            ++x;
        }
        ++y;
    }
}

// ----------------------------------------------------------------- icon

const QColor kIconOutline(40, 40, 40);
const QColor kIconGreen(40, 190, 60);
const QColor kIconRed(230, 0, 0);
const QColor kIconYellow(255, 220, 0);

// Gives every transparent pixel that touches a drawn pixel (also diagonally)
// the outline colour, so that thin shapes stay visible on any background.
void outlineShapes(QImage& image, const QColor& outline) {
    const QImage drawn = image.copy();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (drawn.pixelColor(x, y).alpha() != 0) {
                continue;
            }
            bool touches = false;
            for (int dy = -1; dy <= 1 && !touches; ++dy) {
                for (int dx = -1; dx <= 1 && !touches; ++dx) {
                    const QPoint n(x + dx, y + dy);
                    touches = drawn.rect().contains(n) && drawn.pixelColor(n).alpha() != 0;
                }
            }
            if (touches) {
                image.setPixelColor(x, y, outline);
            }
        }
    }
}

// The small icon is drawn pixel by pixel: at 16 pixels smoothing only blurs.
QImage drawIcon16() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    paintPixelArt(
        image, 0, 0,
        {
            "................",
            ".......RrR....y.",
            ".......rrr...y..",
            ".......RrR..yyy.",
            "........w....y..",
            "........w...y...",
            "........w.......",
        },
        {{'r', kIconRed}, {'R', QColor(150, 0, 0)}, {'w', Qt::white}, {'y', kIconYellow}});
    outlineShapes(image, kIconOutline);
    paintPixelArt(image, 0, 7,
                  {
                      "kkkkkkkkkkkk",
                      "kggggggggggk",
                      "kgrrrggrrrgk",
                      "kgrggrgrgggk",
                      "kgrrrggrrggk",
                      "kgrgrggrgggk",
                      "kgrggrgrgggk",
                      "kggggggggggk",
                      "kkkkkkkkkkkk",
                  },
                  {{'k', kIconOutline}, {'g', kIconGreen}, {'r', kIconRed}});
    return image;
}

// The large icon is drawn on a 32 unit grid, scaled to the size asked for
// (res/sondrel.svg is the same picture).
QImage drawIconScaled(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / 32.0, size / 32.0);

    // Antenna: a white mast with a dark edge, standing on the box, and its
    // red tip.
    painter.setPen(QPen(kIconOutline, 4.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(19.0, 16.0), QPointF(19.0, 6.0));
    painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(19.0, 16.0), QPointF(19.0, 7.0));
    painter.setPen(QPen(kIconOutline, 1.0));
    painter.setBrush(kIconRed);
    painter.drawEllipse(QPointF(19.0, 5.0), 3.5, 3.5);

    // The radio wave: a yellow zigzag beside the tip.
    const QPolygonF zigzag(
        {QPointF(24.0, 13.0), QPointF(29.5, 10.0), QPointF(25.0, 6.5), QPointF(30.0, 2.0)});
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kIconOutline, 4.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(zigzag);
    painter.setPen(QPen(kIconYellow, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(zigzag);

    // The box with the letters.
    painter.setPen(QPen(kIconOutline, 1.0));
    painter.setBrush(kIconGreen);
    painter.drawRoundedRect(QRectF(0.5, 14.5, 27.0, 17.0), 2.0, 2.0);
    painter.setFont(sansFont(14, true));
    painter.setPen(kIconRed);
    painter.drawText(QRectF(1.0, 15.0, 26.0, 16.0), Qt::AlignCenter, QStringLiteral("RF"));
    return image;
}

// --------------------------------------------------------- wiring picture

const QColor kInk(30, 30, 30);
const QColor kBoardGreen(30, 130, 70);
const QColor kWireGround(20, 20, 20);
const QColor kWireTx(220, 30, 30);
const QColor kWireRx(30, 80, 220);
const QColor kWireRts(230, 140, 0);

void drawLabel(QPainter& p, const QRectF& box, const QString& text, int pixelSize,
               bool bold = false, int flags = Qt::AlignCenter) {
    p.setFont(sansFont(pixelSize, bold));
    p.setPen(kInk);
    p.drawText(box, flags, text);
}

// A desktop PC: monitor on a base unit, keyboard in front. Returns the point
// at the back of the base unit where the cable leaves, on the side facing
// the board.
QPointF drawPc(QPainter& p, QPointF topLeft, bool cableOnRight) {
    const double x = topLeft.x();
    const double y = topLeft.y();
    p.setPen(QPen(kInk, 1.0));
    // Monitor.
    p.setBrush(QColor(225, 225, 225));
    p.drawRoundedRect(QRectF(x + 4.5, y + 0.5, 42.0, 32.0), 2.0, 2.0);
    p.setBrush(QColor(70, 110, 180));
    p.drawRect(QRectF(x + 8.5, y + 4.5, 34.0, 23.0));
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(QRectF(x + 20.5, y + 32.5, 10.0, 3.0));
    // Base unit.
    p.setBrush(QColor(225, 225, 225));
    p.drawRect(QRectF(x + 0.5, y + 35.5, 50.0, 9.0));
    p.setBrush(QColor(120, 120, 120));
    p.drawRect(QRectF(x + 30.5, y + 38.5, 14.0, 2.0));
    // Keyboard.
    p.setBrush(QColor(205, 205, 205));
    p.drawRect(QRectF(x + 2.5, y + 48.5, 46.0, 6.0));
    p.setPen(QPen(QColor(150, 150, 150), 1.0));
    for (double kx = x + 5.0; kx < x + 47.0; kx += 4.0) {
        p.drawLine(QPointF(kx, y + 50.5), QPointF(kx + 2.0, y + 50.5));
        p.drawLine(QPointF(kx + 1.0, y + 52.5), QPointF(kx + 3.0, y + 52.5));
    }
    drawLabel(p, QRectF(x - 10.0, y + 57.0, 71.0, 14.0), QStringLiteral("PC"), 11, true);
    return cableOnRight ? QPointF(x + 51.0, y + 40.0) : QPointF(x, y + 40.0);
}

// An RF board: a green card with a chip, a connector for the cable and an
// antenna. Returns the connector point; antennaTip receives the antenna's top.
QPointF drawBoard(QPainter& p, QPointF topLeft, bool antennaOnRight, QPointF* antennaTip) {
    const double x = topLeft.x();
    const double y = topLeft.y();
    const double antennaX = antennaOnRight ? x + 44.0 : x + 8.0;
    *antennaTip = QPointF(antennaX, y - 22.0);
    p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(antennaX, y), QPointF(antennaX, y - 20.0));
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(*antennaTip, 2.5, 2.5);

    p.setBrush(kBoardGreen);
    p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, 52.0, 28.0), 2.0, 2.0);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(x + 18.5, y + 8.5, 16.0, 12.0));
    p.setPen(QPen(QColor(200, 200, 200), 1.0));
    for (double cx = x + 20.5; cx < x + 34.0; cx += 3.0) {
        p.drawLine(QPointF(cx, y + 6.5), QPointF(cx, y + 8.0));
        p.drawLine(QPointF(cx, y + 21.0), QPointF(cx, y + 22.5));
    }
    // Header for the cable, on the side away from the antenna.
    const double headerX = antennaOnRight ? x + 3.5 : x + 43.5;
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(QColor(20, 20, 20));
    p.drawRect(QRectF(headerX, y + 6.5, 6.0, 16.0));
    p.setBrush(QColor(230, 190, 60));
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(headerX + 1.5, y + 8.0 + 3.6 * i, 3.0, 2.0));
    }
    drawLabel(p, QRectF(x - 14.0, y + 31.0, 81.0, 14.0), QStringLiteral("RF Board"), 11, true);
    return QPointF(antennaOnRight ? headerX : headerX + 6.0, y + 14.5);
}

void drawCable(QPainter& p, QPointF from, QPointF to) {
    const double midX = (from.x() + to.x()) / 2.0;
    QPainterPath path(from);
    path.cubicTo(QPointF(midX, from.y()), QPointF(midX, to.y()), to);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(90, 90, 90), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

// Radio waves: arcs spreading from an antenna tip towards one side.
void drawWaves(QPainter& p, QPointF tip, bool towardsRight) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 120, 0), 1.8, Qt::SolidLine, Qt::RoundCap));
    const int start = towardsRight ? -40 : 140;
    for (int i = 1; i <= 4; ++i) {
        const double r = 6.0 * i;
        p.drawArc(QRectF(tip.x() - r, tip.y() - r, 2.0 * r, 2.0 * r), start * 16, 80 * 16);
    }
}

void drawNode(QPainter& p, QPointF centre) {
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(kBoardGreen);
    p.drawEllipse(centre, 6.0, 6.0);
}

void drawLink(QPainter& p, QPointF a, QPointF b) {
    p.setPen(QPen(QColor(230, 120, 0), 1.5, Qt::DashLine));
    p.drawLine(a, b);
}

void drawTopology(QPainter& p, double centreX, const QString& title,
                  const std::initializer_list<QPointF>& nodes,
                  const std::initializer_list<std::pair<std::size_t, std::size_t>>& links) {
    drawLabel(p, QRectF(centreX - 60.0, 104.0, 120.0, 16.0), title, 13, true);
    const std::vector<QPointF> at(nodes);
    for (const auto& [a, b] : links) {
        drawLink(p, at[a], at[b]);
    }
    for (const QPointF& node : at) {
        drawNode(p, node);
    }
}

void drawUpperHalf(QPainter& p) {
    drawLabel(p, QRectF(0.0, 2.0, 420.0, 16.0), QStringLiteral("Radio link"), 13, true);

    const QPointF pc1 = drawPc(p, QPointF(6.0, 24.0), true);
    const QPointF pc2 = drawPc(p, QPointF(363.0, 24.0), false);
    QPointF tip1;
    QPointF tip2;
    const QPointF board1 = drawBoard(p, QPointF(92.0, 42.0), true, &tip1);
    const QPointF board2 = drawBoard(p, QPointF(275.0, 42.0), false, &tip2);
    drawCable(p, pc1, board1);
    drawCable(p, pc2, board2);
    drawWaves(p, tip1, true);
    drawWaves(p, tip2, false);
    p.setPen(QPen(QColor(230, 120, 0), 1.5, Qt::DashLine));
    p.drawLine(QPointF(tip1.x() + 30.0, tip1.y()), QPointF(tip2.x() - 30.0, tip2.y()));

    p.setPen(QPen(QColor(170, 170, 170), 1.0));
    p.drawLine(QPointF(10.0, 100.5), QPointF(410.0, 100.5));

    // One to one, one to many, many to many.
    drawTopology(p, 70.0, QStringLiteral("1 : 1"), {QPointF(40.0, 148.0), QPointF(100.0, 148.0)},
                 {{0, 1}});
    drawTopology(p, 210.0, QStringLiteral("1 : n"),
                 {QPointF(180.0, 148.0), QPointF(240.0, 128.0), QPointF(240.0, 148.0),
                  QPointF(240.0, 168.0)},
                 {{0, 1}, {0, 2}, {0, 3}});
    drawTopology(p, 350.0, QStringLiteral("n : n"),
                 {QPointF(320.0, 128.0), QPointF(380.0, 128.0), QPointF(320.0, 168.0),
                  QPointF(380.0, 168.0)},
                 {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}});
}

// The 9-pin connector seen from the front: pins 1-5 in the upper row, 6-9 in
// the lower one. Fills pinCentres[1..9].
void drawDb9(QPainter& p, const QRectF& shell, std::array<QPointF, 10>& pinCentres) {
    const double inset = 9.0;
    const QPolygonF outline({shell.topLeft(), shell.topRight(),
                             QPointF(shell.right() - inset, shell.bottom()),
                             QPointF(shell.left() + inset, shell.bottom())});
    p.setPen(QPen(kInk, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(QColor(200, 200, 205));
    p.drawPolygon(outline);

    const double pitch = 24.0;
    const double cx = shell.center().x();
    const double topY = shell.top() + 17.0;
    const double bottomY = shell.bottom() - 17.0;
    for (int pin = 1; pin <= 5; ++pin) {
        pinCentres[static_cast<std::size_t>(pin)] = QPointF(cx + (pin - 3) * pitch, topY);
    }
    for (int pin = 6; pin <= 9; ++pin) {
        pinCentres[static_cast<std::size_t>(pin)] = QPointF(cx + (pin - 7.5) * pitch, bottomY);
    }
    p.setFont(sansFont(10));
    for (int pin = 1; pin <= 9; ++pin) {
        const QPointF c = pinCentres[static_cast<std::size_t>(pin)];
        p.setPen(QPen(kInk, 1.0));
        p.setBrush(QColor(230, 190, 60));
        p.drawEllipse(c, 4.0, 4.0);
        // Numbers sit above the upper row and below the lower one, a little to
        // the left so that the wires leaving the pins do not cover them.
        const double textY = pin <= 5 ? c.y() - 16.0 : c.y() + 5.0;
        p.drawText(QRectF(c.x() - 14.0, textY, 12.0, 11.0), Qt::AlignCenter, QString::number(pin));
    }
}

void drawWire(QPainter& p, const QPainterPath& path, const QColor& color) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void drawLowerHalf(QPainter& p) {
    p.setPen(QPen(QColor(120, 120, 120), 1.5));
    p.drawLine(QPointF(0.0, 183.0), QPointF(420.0, 183.0));
    drawLabel(p, QRectF(10.0, 188.0, 150.0, 18.0), QStringLiteral("Serial Cable"), 14, true,
              Qt::AlignLeft | Qt::AlignVCenter);

    // PC side.
    std::array<QPointF, 10> pin{};
    drawDb9(p, QRectF(20.5, 224.5, 136.0, 50.0), pin);
    drawLabel(p, QRectF(8.0, 289.0, 160.0, 13.0), QStringLiteral("PC: 9-pin serial port"), 10);

    // Board side: a card with a 4-pin header.
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(QColor(205, 232, 210));
    p.drawRoundedRect(QRectF(296.5, 205.5, 115.0, 92.0), 4.0, 4.0);
    drawLabel(p, QRectF(296.0, 207.0, 115.0, 14.0), QStringLiteral("RF Board"), 11, true);
    p.setPen(QPen(kInk, 1.0));
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(306.5, 224.5, 14.0, 66.0));
    std::array<QPointF, 5> header{};
    const std::array<QString, 5> headerNames{QString(), QStringLiteral("1  G"),
                                             QStringLiteral("2  T"), QStringLiteral("3  R"),
                                             QStringLiteral("4  RTS")};
    for (std::size_t i = 1; i <= 4; ++i) {
        header[i] = QPointF(313.5, 233.5 + 16.0 * static_cast<double>(i - 1));
        p.setPen(QPen(kInk, 1.0));
        p.setBrush(QColor(230, 190, 60));
        p.drawRect(QRectF(header[i].x() - 3.0, header[i].y() - 3.0, 6.0, 6.0));
        drawLabel(p, QRectF(326.0, header[i].y() - 6.0, 80.0, 12.0), headerNames[i], 10, false,
                  Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Wires: the upper-row pins leave over the top of the connector, pin 7
    // under its bottom edge; each runs right along its own lane and turns
    // down to its header contact at its own column, so that the wires cross
    // only at right angles.
    auto route = [](QPointF from, double laneY, double turnX, QPointF to) {
        const double r = 5.0;
        const double up = laneY < from.y() ? -1.0 : 1.0;
        const double down = to.y() > laneY ? 1.0 : -1.0;
        QPainterPath path(from);
        path.lineTo(from.x(), laneY - up * r);
        if (to.y() == laneY) {
            path.quadTo(QPointF(from.x(), laneY), QPointF(from.x() + r, laneY));
            path.lineTo(to);
            return path;
        }
        path.quadTo(QPointF(from.x(), laneY), QPointF(from.x() + r, laneY));
        path.lineTo(turnX - r, laneY);
        path.quadTo(QPointF(turnX, laneY), QPointF(turnX, laneY + down * r));
        path.lineTo(turnX, to.y() - down * r);
        path.quadTo(QPointF(turnX, to.y()), QPointF(turnX + r, to.y()));
        path.lineTo(to);
        return path;
    };
    drawWire(p, route(pin[5], 219.0, 262.0, header[1]), kWireGround);
    drawWire(p, route(pin[3], 213.0, 242.0, header[2]), kWireTx);
    drawWire(p, route(pin[2], 207.0, 222.0, header[3]), kWireRx);
    drawWire(p, route(pin[7], header[4].y(), 0.0, header[4]), kWireRts);
    // Pins and header contacts on top of the wire ends.
    for (const std::size_t i : {2U, 3U, 5U, 7U}) {
        p.setPen(QPen(kInk, 1.0));
        p.setBrush(QColor(230, 190, 60));
        p.drawEllipse(pin[i], 4.0, 4.0);
    }
    for (std::size_t i = 1; i <= 4; ++i) {
        p.setPen(QPen(kInk, 1.0));
        p.setBrush(QColor(230, 190, 60));
        p.drawRect(QRectF(header[i].x() - 3.0, header[i].y() - 3.0, 6.0, 6.0));
    }

    // The table of connections.
    struct Row {
        const char* pcPin;
        const char* signal;
        const char* boardPin;
        QColor wire;
    };
    const std::array<Row, 4> rows{{{"5", "G (ground)", "1", kWireGround},
                                   {"3", "T (PC transmit)", "2", kWireTx},
                                   {"2", "R (PC receive)", "3", kWireRx},
                                   {"7", "RTS", "4", kWireRts}}};
    const double tableX = 10.5;
    const double tableY = 303.5;
    const std::array<double, 4> colWidth{22.0, 48.0, 96.0, 90.0};
    const double rowHeight = 11.0;
    const double tableWidth = colWidth[0] + colWidth[1] + colWidth[2] + colWidth[3];
    p.setPen(QPen(QColor(120, 120, 120), 1.0));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(tableX, tableY, tableWidth, rowHeight + 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(tableX, tableY, tableWidth, rowHeight * 5.0 + 1.0));
    auto cell = [&](int column, double y, const QString& text, bool bold) {
        double x = tableX;
        for (int c = 0; c < column; ++c) {
            x += colWidth[static_cast<std::size_t>(c)];
        }
        drawLabel(
            p,
            QRectF(x + 3.0, y, colWidth[static_cast<std::size_t>(column)] - 4.0, rowHeight + 1.0),
            text, 10, bold, Qt::AlignLeft | Qt::AlignVCenter);
    };
    cell(1, tableY, QStringLiteral("PC pin"), true);
    cell(2, tableY, QStringLiteral("Signal"), true);
    cell(3, tableY, QStringLiteral("Board header"), true);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double y = tableY + rowHeight * static_cast<double>(r + 1);
        p.setPen(QPen(rows[r].wire, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(tableX + 5.0, y + 6.0), QPointF(tableX + 17.0, y + 6.0));
        cell(1, y, QString::fromLatin1(rows[r].pcPin), false);
        cell(2, y, QString::fromLatin1(rows[r].signal), false);
        cell(3, y, QStringLiteral("pin ") + QString::fromLatin1(rows[r].boardPin), false);
    }

    // The note on RTS.
    p.setPen(QPen(kWireRts, 1.0));
    p.setBrush(QColor(255, 245, 220));
    p.drawRoundedRect(QRectF(276.5, 306.5, 135.0, 48.0), 4.0, 4.0);
    drawLabel(p, QRectF(280.0, 308.0, 128.0, 44.0),
              QStringLiteral("RTS switches the board automatically between Rx and Tx"), 10, false,
              Qt::AlignCenter | Qt::TextWordWrap);
}

QImage drawWiring(qreal scale) {
    // Drawn in layout pixels, scaled by the painter (also below 1, where the
    // picture is drawn smaller to fit a window).
    QImage image(QSize(420, 360) * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawUpperHalf(painter);
    drawLowerHalf(painter);
    painter.end();
    // The picture is 24-bit colour, without alpha.
    return image.convertToFormat(QImage::Format_RGB888);
}

bool usableScale(qreal scale) {
    return scale >= 0.5 && scale <= 8.0;
}

} // namespace

QPixmap LoadBitmapResource(int id, qreal scale) {
    if (id != IDB_WIRING || !usableScale(scale)) {
        return {};
    }
    // Drawn on first use at each scale: pixmaps need the application object,
    // which does not exist yet while statics are initialised. Used from the
    // GUI thread only.
    static std::map<qreal, QPixmap> drawn;
    QPixmap& pixmap = drawn[scale];
    if (pixmap.isNull()) {
        pixmap = QPixmap::fromImage(drawWiring(scale));
        pixmap.setDevicePixelRatio(scale);
    }
    return pixmap;
}

QPixmap DrawLampLabel(const QString& name, bool lit, QSize size, qreal scale,
                      const LampColours& colours) {
    if (size.isEmpty() || !usableScale(scale)) {
        return {};
    }
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The lamp: a sunken ring (shadow on the upper left, light on the lower
    // right) around the glass, as high as the rectangle and at most a third
    // of its width.
    const qreal diameter = std::min<qreal>(size.height(), size.width() / 3.0);
    const qreal ring = std::max<qreal>(1.0, diameter / 10.0);
    const QRectF outer(ring / 2, (size.height() - diameter) / 2 + ring / 2, diameter - ring,
                       diameter - ring);
    painter.setPen(Qt::NoPen);
    const QRectF& glass = outer; // the ring's inner half lies on its edge
    if (lit) {
        QRadialGradient glow(glass.center() - QPointF(glass.width() / 6, glass.height() / 6),
                             glass.width() / 1.5);
        glow.setColorAt(0.0, colours.lit.lighter(130));
        glow.setColorAt(1.0, colours.lit);
        painter.setBrush(glow);
    } else {
        painter.setBrush(colours.out);
    }
    painter.drawEllipse(glass);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.shadow, ring));
    painter.drawArc(outer, 45 * 16, 180 * 16);
    painter.setPen(QPen(colours.light, ring));
    painter.drawArc(outer, 225 * 16, 180 * 16);

    // The name, bold, as large as fits beside the lamp.
    const qreal left = diameter + std::max<qreal>(2.0, diameter / 5.0);
    const QRectF room(left, 0, size.width() - left, size.height());
    QFont font = sansFont(1, true);
    for (int pixels = std::max(6, size.height() - 2); pixels >= 6; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetricsF fm(font);
        const qreal wide =
            std::max(fm.horizontalAdvance(name), fm.tightBoundingRect(name).right() + 1);
        if (wide <= room.width() && fm.capHeight() <= room.height() * 0.8) {
            break;
        }
    }
    painter.setFont(font);
    painter.setPen(colours.name);
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, name);
    painter.end();
    return QPixmap::fromImage(image);
}

QImage DrawIconImage(int size) {
    if (size <= 0) {
        return {};
    }
    return size == 16 ? drawIcon16() : drawIconScaled(size);
}

QIcon LoadIconResource(int id) {
    if (id != IDR_MAINFRAME) {
        return {};
    }
    static const QIcon icon = [] {
        QIcon result;
        for (const int size : {16, 24, 32, 48, 64, 96, 128}) {
            result.addPixmap(QPixmap::fromImage(DrawIconImage(size)));
        }
        return result;
    }();
    return icon;
}

QString LoadStringResource(int id) {
    if (id == IDS_ABOUTBOX) {
        return QStringLiteral("&About Sondrel...");
    }
    return {};
}
