#pragma once
// The console's pictures, drawn in code so that no binary files are needed.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

inline constexpr int IDR_MAINFRAME = 128; // the program icon
inline constexpr int IDB_WIRING = 133;    // 420x360 connection picture
inline constexpr int IDS_ABOUTBOX = 101;  // "&About Sondrel..."

// A picture by number, drawn for a screen with `scale` pixels per layout
// pixel (its device pixel ratio): 420x360 layout pixels of IDB_WIRING are
// 840x720 pixels at 2. A null pixmap for an unknown number or a scale
// outside 0.5 to 8.
QPixmap LoadBitmapResource(int id, qreal scale = 1.0);
// The program icon by number (128), with images of 16 to 128 pixels, each
// drawn at its size.
QIcon LoadIconResource(int id);

// The colours of a lamp and its name.
struct LampColours {
    QColor name;   // the name beside the lamp
    QColor lit;    // the lamp while lit
    QColor out;    // the lamp while out
    QColor shadow; // the sunken ring: its upper left
    QColor light;  // and its lower right
};

// A round lamp with its name beside it ("TXD"), drawn for a rectangle of
// `size` layout pixels at `scale` (as LoadBitmapResource) on a transparent
// ground: the lamp as large as the height allows, the name in bold as large
// as the rest of the width allows. Null for an empty size or a bad scale.
QPixmap DrawLampLabel(const QString& name, bool lit, QSize size, qreal scale,
                      const LampColours& colours);
// The program icon drawn at size x size pixels: the pixel picture at 16, the
// 32 pixel drawing at its own scale for any other size (not an enlarged
// image). Null for a size below 1.
QImage DrawIconImage(int size);
// The one string resource (101); empty for an unknown number.
QString LoadStringResource(int id);
