#include "console/WindowLook.h"

#include "toolkit/Contrast.h"

namespace {

// How far the log's ground moves toward the text while reception is off: far
// enough to be seen at a glance as grey.
constexpr double kOffGrey = 0.22;

const QColor kLampRed(230, 0, 0);

} // namespace

LogColours LogColoursFor(const QPalette& palette, bool off) {
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    if (off) {
        const QColor grey = Blend(base, text, kOffGrey);
        return {ReadableOn(text, grey, text), grey};
    }
    const QColor link = palette.color(QPalette::Active, QPalette::Link);
    return {ReadableOn(link, base, text), base};
}

LampColours LampColoursFor(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor windowText = palette.color(QPalette::Active, QPalette::WindowText);
    LampColours colours;
    colours.name = ReadableOn(kLampRed, window, windowText);
    colours.lit = kLampRed;
    colours.out = palette.color(QPalette::Active, QPalette::Base);
    colours.shadow = palette.color(QPalette::Active, QPalette::Dark);
    colours.light = palette.color(QPalette::Active, QPalette::Light);
    return colours;
}
