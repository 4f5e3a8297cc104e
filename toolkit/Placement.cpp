/*
 * Keeps a window's position, size and maximised state as five text keys in a profile section, and
 * checks or corrects such a rectangle against a list of screens. Reading is all or nothing, so one
 * bad key discards the whole placement. Writing goes through a set of edits, which lets a caller
 * join the placement to a larger save. The screen functions work purely on the rectangles passed
 * in.
 */
#include "toolkit/Placement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace {

constexpr int kLimit = 100000;

std::optional<int> ReadInt(const IniFile& profile, std::string_view section, std::string_view key,
                           int min) {
    // A missing key reads as empty text and fails below like a malformed one. The whole text must
    // be the number: "12px" stops before the end, and a value too big for an int sets the error.
    const std::string text = profile.GetString(section, key, "");
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end || value < min || value > kLimit) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<WindowPlacement> ReadPlacement(const IniFile& profile, std::string_view section) {
    const auto x = ReadInt(profile, section, "X", -kLimit);
    const auto y = ReadInt(profile, section, "Y", -kLimit);
    const auto w = ReadInt(profile, section, "Width", 1);
    const auto h = ReadInt(profile, section, "Height", 1);
    const auto maximised = ReadInt(profile, section, "Maximized", 0);
    // ReadInt's upper limit is kLimit for every key, so a Maximized of 2 gets through it and is
    // refused here.
    if (!x || !y || !w || !h || !maximised || *maximised > 1) {
        return std::nullopt;
    }
    return WindowPlacement{QRect(*x, *y, *w, *h), *maximised == 1};
}

void AddPlacement(IniEdits& edits, std::string_view section, const WindowPlacement& placement) {
    const QRect& r = placement.normal;
    const std::array<std::string, 5> text{std::to_string(r.x()), std::to_string(r.y()),
                                          std::to_string(r.width()), std::to_string(r.height()),
                                          placement.maximised ? "1" : "0"};
    // These views point into `text`, which must stay alive until Set returns.
    const std::array<std::pair<std::string_view, std::string_view>, 5> values{{
        {"X", text[0]},
        {"Y", text[1]},
        {"Width", text[2]},
        {"Height", text[3]},
        {"Maximized", text[4]},
    }};
    edits.Set(section, values);
}

bool WritePlacement(IniFile& profile, std::string_view section, const WindowPlacement& placement) {
    IniEdits edits;
    AddPlacement(edits, section, placement);
    return profile.Apply(edits);
}

bool FitsOnAScreen(const QRect& rect, QSize minimum, std::span<const QRect> screens) {
    if (rect.width() < minimum.width() || rect.height() < minimum.height()) {
        return false;
    }
    // A rectangle straddling two adjoining screens fails, since a single screen has to contain it
    // all.
    for (const QRect& screen : screens) {
        if (screen.contains(rect)) {
            return true;
        }
    }
    return false;
}

QRect FitToScreens(const QRect& rect, QSize minimum, std::span<const QRect> screens) {
    if (screens.empty()) {
        return rect;
    }
    // The screen the top-left corner is on, else the one nearest to it.
    const QPoint corner = rect.topLeft();
    const auto distance = [&](const QRect& s) {
        const long long dx = corner.x() < s.left()    ? s.left() - corner.x()
                             : corner.x() > s.right() ? corner.x() - s.right()
                                                      : 0;
        // Squared distance, 0 inside the screen; 64 bits because 100000 squared overflows an int.
        const long long dy = corner.y() < s.top()      ? s.top() - corner.y()
                             : corner.y() > s.bottom() ? corner.y() - s.bottom()
                                                       : 0;
        return dx * dx + dy * dy;
    };
    const QRect* screen = &screens.front();
    for (const QRect& s : screens) {
        // Strictly nearer, so the earlier screen wins a tie.
        if (distance(s) < distance(*screen)) {
            screen = &s;
        }
    }
    // No larger than the screen, no smaller than the window can be (which
    // wins on a screen too small for it), and then moved onto the screen.
    const QSize size = rect.size().boundedTo(screen->size()).expandedTo(minimum);
    // With a screen from 0 to 1919, a 640 wide window at 1800 moves to 1280. The outer max keeps
    // the left edge on screen when the window is wider.
    const int x =
        std::max(screen->left(), std::min(corner.x(), screen->right() + 1 - size.width()));
    const int y =
        std::max(screen->top(), std::min(corner.y(), screen->bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}
