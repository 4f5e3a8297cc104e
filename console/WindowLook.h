#pragma once
// The main window's colours, taken from the palette so that they read in
// light and dark desktops alike: every text keeps a contrast of 4.5 or more
// (toolkit/Contrast.h) with its ground.

#include "res/Images.h"

#include <QColor>
#include <QPalette>

struct LogColours {
    QColor text;
    QColor base;
    QColor echo;    // a sent message copied into the log
    QColor damaged; // a damaged frame
};

// The receive log: blue text (the palette's link colour, drawn toward its
// text colour as far as needed) on the palette's base; while reception is
// off, the palette's text on the base greyed toward the text. Echoes in
// orange and damaged frames in crimson, each drawn toward the text as far as
// needed to read on either ground.
LogColours LogColoursFor(const QPalette& palette, bool off);

// The lamps and their names: red names (drawn toward the window's text as far
// as needed) on the window's colour, a red lamp when lit, the base colour when out.
LampColours LampColoursFor(const QPalette& palette);
