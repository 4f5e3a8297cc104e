#pragma once
// What the two send fields accept besides typed keys: the hex digits a paste
// into the hexadecimal field leaves, the field limit in bytes, and the
// counter shown as a field nears its limit. No widgets.

#include <QString>
#include <QStringView>

class IniFile;

// [Send] MaxBytes: how many bytes a message may hold (the text field takes as
// many characters, the hexadecimal field twice as many digits).
inline constexpr int kDefaultMaxBytes = 20;
inline constexpr int kMinMaxBytes = 1;
inline constexpr int kMaxMaxBytes = 253;
// The profile's value; missing, out of range or not a number reads as the default.
int ReadMaxBytes(const IniFile& profile);
// False, with the profile's error in LastError(), when it could not be saved.
bool WriteMaxBytes(IniFile& profile, int maxBytes);

// A paste into the hexadecimal field: the digits it leaves, or why it is
// refused (then `digits` is empty and the field must stay as it was).
struct HexPaste {
    QString digits;
    QString refusal;
    bool Refused() const { return !refusal.isEmpty(); }
};
// Hex digits are kept and separators dropped: spaces, tabs, line breaks,
// commas, colons and dashes, and a "0x" or "0X" that starts a byte. Any other
// character refuses the whole paste. So does a paste of several bytes, split
// by separators, where one of them has an odd number of digits ("0x1, 0x2"
// would otherwise run together into the one byte 12).
HexPaste FilterHexPaste(QStringView pasted);

// The note for a message that would not fit: "too long: 23 of 20 bytes".
QString TooLongNote(int bytes, int maxBytes);

// Bytes a field's text stands for: characters of text, or digits of hex
// (an odd last digit counts as a byte being typed).
int FieldBytes(int length, bool hex);

// What the counter beside a field says, e.g. "18 / 20 bytes": shown when the
// message has at most kCounterMargin bytes to go, empty otherwise (and for an
// empty field).
inline constexpr int kCounterMargin = 4;
QString ByteCounter(int usedBytes, int maxBytes);
