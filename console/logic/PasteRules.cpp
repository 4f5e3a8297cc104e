/*
 * Reads and writes the byte limit in the profile, filters what is pasted into the hexadecimal
 * field, and words the notes that measure a message against the limit. The functions share no
 * state. FieldBytes turns a field's length into the byte count that ByteCounter and TooLongNote
 * take beside the limit; FilterHexPaste knows nothing of the limit and judges the digits alone.
 */
#include "console/logic/PasteRules.h"

#include "profile/IniFile.h"

#include <string>

namespace {

constexpr std::string_view kSendSection = "Send";
constexpr std::string_view kMaxBytesKey = "MaxBytes";

bool IsHexDigit(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsSeparator(char16_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '-';
}

// How a refused character is named in the note.
QString Shown(char16_t c) {
    // A control character would show as nothing between quotes, so it is named by its code: a null
    // character reads U+0000.
    if (c < 0x20 || c == 0x7F) {
        return QStringLiteral("U+%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
    }
    return QStringLiteral("'%1'").arg(QChar(c));
}

} // namespace

int ReadMaxBytes(const IniFile& profile) {
    return static_cast<int>(
        profile.GetUInt(kSendSection, kMaxBytesKey, kDefaultMaxBytes, kMinMaxBytes, kMaxMaxBytes));
}

bool WriteMaxBytes(IniFile& profile, int maxBytes) {
    return profile.WriteString(kSendSection, kMaxBytesKey, std::to_string(maxBytes));
}

HexPaste FilterHexPaste(QStringView pasted) {
    HexPaste result;
    int groups = 0;
    bool oddGroup = false;
    bool prefixed = false;
    int run = 0; // digits in the current group
    // Closes a group only when it holds digits, so the comma and space in "01, 02" end one group,
    // not two.
    const auto endGroup = [&] {
        if (run > 0) {
            ++groups;
            oddGroup = oddGroup || run % 2 != 0;
        }
        run = 0;
    };
    const qsizetype n = pasted.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = pasted[i].unicode();
        if (IsSeparator(c)) {
            endGroup();
            continue;
        }
        // "0x" starting a byte: at the start or after a separator, before a digit.
        if (c == '0' && run == 0 && i + 2 < n &&
            (pasted[i + 1] == QLatin1Char('x') || pasted[i + 1] == QLatin1Char('X')) &&
            IsHexDigit(pasted[i + 2].unicode())) {
            // Only the x is stepped over besides this 0; run stays 0, so the digits after the
            // prefix are counted as a group of their own.
            prefixed = true;
            ++i;
            continue;
        }
        if (!IsHexDigit(c)) {
            return {QString(), QStringLiteral("not pasted: %1 is not a hex digit").arg(Shown(c))};
        }
        result.digits += QChar(c);
        ++run;
    }
    endGroup();
    // One unprefixed group may be odd, as half a byte typed by hand may be: "123" is kept, while
    // "1 23" (two groups) and "0x1" (prefixed) are refused.
    if (oddGroup && (groups > 1 || prefixed)) {
        result.digits.clear();
        result.refusal = QStringLiteral("not pasted: a byte with an odd number of digits");
    }
    return result;
}

QString TooLongNote(int bytes, int maxBytes) {
    return QStringLiteral("too long: %1 of %2 bytes").arg(bytes).arg(maxBytes);
}

int FieldBytes(int length, bool hex) {
    // Rounds up for hex: 3 digits give (3 + 1) / 2 = 2 bytes.
    return hex ? (length + 1) / 2 : length;
}

QString ByteCounter(int usedBytes, int maxBytes) {
    // With a limit of 20, 15 bytes leave 5 and show nothing, while 16 leave 4 and show "16 / 20
    // bytes".
    if (usedBytes <= 0 || maxBytes - usedBytes > kCounterMargin) {
        return {};
    }
    return QStringLiteral("%1 / %2 bytes").arg(usedBytes).arg(maxBytes);
}
