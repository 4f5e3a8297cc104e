#include "toolkit/Placement.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace {

constexpr int kLimit = 100000;

std::optional<int> ReadInt(const IniFile& profile, std::string_view section, std::string_view key,
                           int min) {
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
    if (!x || !y || !w || !h || !maximised || *maximised > 1) {
        return std::nullopt;
    }
    return WindowPlacement{QRect(*x, *y, *w, *h), *maximised == 1};
}

bool WritePlacement(IniFile& profile, std::string_view section, const WindowPlacement& placement) {
    const QRect& r = placement.normal;
    const std::array<std::string, 5> text{std::to_string(r.x()), std::to_string(r.y()),
                                          std::to_string(r.width()), std::to_string(r.height()),
                                          placement.maximised ? "1" : "0"};
    const std::array<std::pair<std::string_view, std::string_view>, 5> values{{
        {"X", text[0]},
        {"Y", text[1]},
        {"Width", text[2]},
        {"Height", text[3]},
        {"Maximized", text[4]},
    }};
    return profile.WriteStrings(section, values);
}

bool FitsOnAScreen(const QRect& rect, QSize minimum, std::span<const QRect> screens) {
    if (rect.width() < minimum.width() || rect.height() < minimum.height()) {
        return false;
    }
    for (const QRect& screen : screens) {
        if (screen.contains(rect)) {
            return true;
        }
    }
    return false;
}
