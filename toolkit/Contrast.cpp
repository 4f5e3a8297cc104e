/*
 * Measures the contrast of two colours and finds a text colour that reaches a wanted ratio.
 * ReadableOn tries blends one after another and tests each with ContrastRatio, which compares the
 * luminances built from linear channels. Nothing is kept between calls.
 */
#include "toolkit/Contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double RelativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Blend(const QColor& from, const QColor& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const QColor f = from.toRgb();
    const QColor g = to.toRgb();
    const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return {mix(f.red(), g.red()), mix(f.green(), g.green()), mix(f.blue(), g.blue())};
}

QColor ReadableOn(const QColor& wanted, const QColor& ground, const QColor& toward, double ratio) {
    constexpr int kSteps = 64;
    // Both ends are tried: step 0 is `wanted` itself and step 64 is `toward`. The first hit wins,
    // so a colour that already reads keeps its red, green and blue.
    for (int i = 0; i <= kSteps; ++i) {
        const QColor c = Blend(wanted, toward, static_cast<double>(i) / kSteps);
        if (ContrastRatio(c, ground) >= ratio) {
            return c;
        }
    }
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    return ContrastRatio(black, ground) >= ContrastRatio(white, ground) ? black : white;
}
