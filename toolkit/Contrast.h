#pragma once
// Colour contrast as the web's accessibility guidelines measure it: text is
// readable at a ratio of at least 4.5 between its colour and the ground's.

#include <QColor>

// The relative luminance of a colour, 0 (black) to 1 (white), from its sRGB
// channels made linear.
double RelativeLuminance(const QColor& colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b);
// The colour `t` of the way from `from` to `to` (t from 0 to 1), opaque.
QColor Blend(const QColor& from, const QColor& to, double t);

// The text contrast the console's colours keep.
inline constexpr double kReadableContrast = 4.5;

// `wanted` when it reads on `ground` at `ratio`; else the least blend of it
// toward `toward` that does; else black or white, whichever reads better
// (one of them always has 4.58 or more).
QColor ReadableOn(const QColor& wanted, const QColor& ground, const QColor& toward,
                  double ratio = kReadableContrast);
