#pragma once
// The console's pictures, drawn in code so that no binary files are needed.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

inline constexpr int IDR_MAINFRAME = 128; // the program icon (32x32 and 16x16)
inline constexpr int IDB_WIRING = 133;    // 420x360 connection picture
inline constexpr int IDB_LAMP_ON = 137;   // 4x4 red lamp, white corners
inline constexpr int IDB_TXD = 138;       // 45x14 hollow lamp + "TXD"
inline constexpr int IDB_RXD = 139;       // 47x14 hollow lamp + "RXD"
inline constexpr int IDB_LAMP_OFF = 140;  // 4x4 white lamp
inline constexpr int IDS_ABOUTBOX = 101;  // "&About Sondrel..."

// A bitmap by number; a null pixmap for an unknown number.
QPixmap LoadBitmapResource(int id);
// The program icon by number (128), with its 32 and 16 pixel images.
QIcon LoadIconResource(int id);
// The program icon drawn at size x size pixels: the pixel picture at 16, the
// 32 pixel drawing at its own scale for any other size (not an enlarged
// image). Null for a size below 1.
QImage DrawIconImage(int size);
// The one string resource (101); empty for an unknown number.
QString LoadStringResource(int id);
