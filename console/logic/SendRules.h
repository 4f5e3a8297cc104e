#pragma once
// The rules of the window's send fields, without the window: what SEND puts on
// the line for the hex and text fields, the odd-digit padding written back into
// the hex field, the line end of a text-field send, the echo, and the low-rate
// warning's text. Sending is console/logic/Sender; the turnaround itself is
// serial/Turnaround.

#include "serial/Turnaround.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ends a message typed in the text field.
enum class LineEnd { CrLf, Lf, Cr, None };

// The profile's key for it, in section [Send].
inline constexpr std::string_view kSendSection = "Send";
inline constexpr std::string_view kLineEndKey = "LineEnd";

// "CRLF", "LF", "CR" or "None" in any letter case; anything else (an empty
// or unknown value) reads as CRLF, the default.
LineEnd ParseLineEnd(std::string_view text);
// The profile's spelling: "CRLF", "LF", "CR", "None".
std::string_view LineEndName(LineEnd lineEnd);
// The characters: "\r\n", "\n", "\r" or none.
std::string_view LineEndChars(LineEnd lineEnd);
// As SETUP offers them, in its order, and their labels there: "CR LF", "LF",
// "CR", "None".
inline constexpr std::array kLineEndChoices{LineEnd::CrLf, LineEnd::Lf, LineEnd::Cr, LineEnd::None};
std::string_view LineEndLabel(LineEnd lineEnd);

inline constexpr std::string_view kLowBaudWarning =
    "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater "
    "than 300bps.\r\n\r\nThis warning will not be repeated.";

// The fields as they are when SEND is pressed.
struct SendFields {
    std::string hexText;   // the hexadecimal field (Latin-1 bytes)
    std::string plainText; // the text field, used only for the echo
    bool hexFocus = false; // the hex field was focused last
    bool packet = true;    // wrap in a link frame
    bool echo = false;     // copy the message into the receive log
};

// What one send of the fields puts out.
struct FieldMessage {
    std::vector<std::uint8_t> bytes;
    // The hex field's new text when an odd digit count was padded (in the
    // letter case typed).
    std::optional<std::string> writeBack;
    // The log's copy: the text and its line end for a text-field send; for a
    // hex-field send the bytes as received hex shows them ("48 69 0D 0A ").
    std::string echo;
};

// Empty bytes when the hex field is empty: nothing is sent.
FieldMessage ComposeFieldMessage(const SendFields& fields, LineEnd lineEnd);
