#include "console/logic/SendRules.h"

#include "link/FrameDecoder.h"
#include "link/FrameEncoder.h"
#include "link/HexText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {

struct LineEndEntry {
    LineEnd value;
    std::string_view name;
    std::string_view chars;
    std::string_view label;
};

constexpr std::array kLineEnds{
    LineEndEntry{LineEnd::CrLf, "CRLF", "\r\n", "CR LF"},
    LineEndEntry{LineEnd::Lf, "LF", "\n", "LF"},
    LineEndEntry{LineEnd::Cr, "CR", "\r", "CR"},
    LineEndEntry{LineEnd::None, "None", "", "None"},
};

const LineEndEntry& Entry(LineEnd lineEnd) {
    for (const LineEndEntry& e : kLineEnds) {
        if (e.value == lineEnd) {
            return e;
        }
    }
    return kLineEnds.front();
}

bool SameLetters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

LineEnd ParseLineEnd(std::string_view text) {
    for (const LineEndEntry& e : kLineEnds) {
        if (SameLetters(text, e.name)) {
            return e.value;
        }
    }
    return LineEnd::CrLf;
}

std::string_view LineEndName(LineEnd lineEnd) {
    return Entry(lineEnd).name;
}

std::string_view LineEndChars(LineEnd lineEnd) {
    return Entry(lineEnd).chars;
}

std::string_view LineEndLabel(LineEnd lineEnd) {
    return Entry(lineEnd).label;
}

FieldMessage ComposeFieldMessage(const SendFields& fields, LineEnd lineEnd) {
    FieldMessage message;
    if (fields.hexText.empty()) {
        return message;
    }
    // An odd digit count gets a '0' before the last digit, also in the field.
    std::string hex = fields.hexText;
    if (hex.size() % 2 != 0) {
        hex = PadOddHex(hex);
        message.writeBack = hex;
    }
    // Digits to bytes (either letter case); typed as text, the line end
    // follows (it is not written back: the hex field mirrors the text alone).
    message.bytes = HexToBytes(hex);
    if (!fields.hexFocus) {
        const std::string_view end = LineEndChars(lineEnd);
        message.bytes.insert(message.bytes.end(), end.begin(), end.end());
        message.echo = fields.plainText + std::string(end);
    } else {
        message.echo = RenderRaw(message.bytes, true); // as received hex shows
    }
    return message;
}
