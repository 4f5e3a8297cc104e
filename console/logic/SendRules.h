#pragma once
// The rules of the window's send fields, without the window: what SEND puts on
// the line for the hex and text fields, the odd-digit padding written back into
// the hex field, the line end of a text-field send, the echo, and the low-rate
// warning shown once per run. The turnaround itself is serial/Turnaround.

#include "serial/Turnaround.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class CMyComm;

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
    int m_bHexFocus = 0;   // 1 when the hex field was focused last
    int m_bPacket = 1;     // wrap in a link frame
    int m_bEcho = 0;       // copy the message into the receive log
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

// What the window does during a send; any may be empty. Called on the sending
// thread, in the sequence's order.
struct FieldSendOps {
    std::function<void(const std::string& text)> showWarning;
    std::function<void(int on)> txLamp;
    std::function<void(const std::string& hex)> writeBackHex;
    std::function<void(const std::string& text)> echo;
};

// The window's SEND, owned by the window: one object per run.
class CSendRules {
public:
    // The line end of text-field sends ([Send] LineEnd).
    LineEnd m_lineEnd = LineEnd::CrLf;

    // The low-rate warning's text the first time it is asked at exactly 110
    // or 300 baud; nothing at other rates and after it was given once.
    std::optional<std::string> TakeLowBaudWarning(std::uint32_t baud);
    bool LowBaudWarned() const { return m_bLowBaudWarned; }

    // One SEND: nothing when the hex field is empty; else the warning (once,
    // before the lamp and RTS), then the turnaround with the padding written
    // back once the board has settled, right before the write, and the echo
    // after the line has drained, before RTS is asserted again.
    TurnaroundResult Send(CMyComm& comm, const SendFields& fields, const FieldSendOps& ops,
                          const std::stop_token& stop = {});

private:
    bool m_bLowBaudWarned = false;
};
