#pragma once
// Where a resizable window was, kept in a profile section of its own:
//   [Window]
//   X=120
//   Y=80
//   Width=640
//   Height=560
//   Maximized=0
// X and Y are the window's inside (without the frame the window manager
// adds), as its geometry is given to it; Width and Height are its size when
// not maximised.

#include "profile/IniFile.h"

#include <QRect>
#include <QSize>

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct WindowPlacement {
    QRect normal; // place and size when not maximised
    bool maximised = false;
    bool operator==(const WindowPlacement&) const = default;
};

// The placement in `section`; nothing when a key is missing or not a whole
// number in range (coordinates within +-100000, sizes from 1 to 100000).
std::optional<WindowPlacement> ReadPlacement(const IniFile& profile, std::string_view section);
// Its keys among the edits of a save.
void AddPlacement(IniEdits& edits, std::string_view section, const WindowPlacement& placement);
// Writes it in one save; false with the profile unchanged (profile.LastError()).
bool WritePlacement(IniFile& profile, std::string_view section, const WindowPlacement& placement);

// Whether a window of `rect` would be wholly on one of the screens (their
// areas free of panels) and no smaller than `minimum`: only then is a kept
// placement used.
bool FitsOnAScreen(const QRect& rect, QSize minimum, std::span<const QRect> screens);

// `rect` made to fit the screen its top-left corner is on (or the nearest
// one): no larger than that screen and moved onto it, though never smaller
// than `minimum`. A window placed from the command line goes there.
QRect FitToScreens(const QRect& rect, QSize minimum, std::span<const QRect> screens);
