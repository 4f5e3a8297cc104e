#include "console/WindowLook.h"

#include "toolkit/Contrast.h"

namespace {

// How far the log's ground moves toward the text while reception is off: far
// enough to be seen at a glance as grey.
constexpr double kOffGrey = 0.22;

const QColor kLampRed(230, 0, 0);
// Echoed text: a hue far from the log's blue and from the selection's.
const QColor kEchoOrange(196, 84, 0);
// Damaged frames: a red far enough from the orange and the blue to tell
// the three apart.
const QColor kDamagedCrimson(204, 0, 102);
// An unlit lamp's sunken ring (upper left, lower right), as blends from the
// window's colour toward its text.
constexpr double kLampRingShadow = 0.55;
constexpr double kLampRingLight = 0.3;

} // namespace

LogColours LogColoursFor(const QPalette& palette, bool off) {
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    if (off) {
        const QColor grey = Blend(base, text, kOffGrey);
        return {ReadableOn(text, grey, text), grey, ReadableOn(kEchoOrange, grey, text),
                ReadableOn(kDamagedCrimson, grey, text)};
    }
    const QColor link = palette.color(QPalette::Active, QPalette::Link);
    return {ReadableOn(link, base, text), base, ReadableOn(kEchoOrange, base, text),
            ReadableOn(kDamagedCrimson, base, text)};
}

LampColours LampColoursFor(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor windowText = palette.color(QPalette::Active, QPalette::WindowText);
    LampColours colours;
    colours.name = ReadableOn(kLampRed, window, windowText);
    colours.lit = kLampRed;
    // Out, the glass has the colour of a field (white on light themes) and
    // its ring is a whole circle in greys taken between the window and its
    // text, so the lamp reads as a lamp on light and dark windows alike (the
    // palette's Light is the window itself on many light themes, which left
    // half the ring unseen).
    colours.out = palette.color(QPalette::Active, QPalette::Base);
    colours.shadow = Blend(window, windowText, kLampRingShadow);
    colours.light = Blend(window, windowText, kLampRingLight);
    return colours;
}
