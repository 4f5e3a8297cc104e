#pragma once
// The client side of a Telnet connection carrying a serial port (the COM-PORT
// option, RFC 2217), as pure byte logic: bytes from the server go in, and out
// come the port's data bytes, the server's acknowledgements and notices, and
// the bytes to answer with. No socket here.
//
// Negotiation: the client offers COM-PORT and binary transmission both ways,
// accepts suppress-go-ahead, and refuses every other option. It answers only
// when an option's state changes (or to refuse), so two parties can never
// talk themselves into a loop; a server that keeps changing its mind is cut
// off after kMaxNegotiations answers. Subnegotiations longer than
// kMaxSubnegotiation bytes are a protocol error. Nothing here grows with the
// input but the data handed out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace telnet {

inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT commands as the client sends them; the server answers each with
// the same number plus kServerOffset.
enum ComCommand : std::uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;
inline constexpr std::size_t kCommandCount = 13;

// SET-CONTROL values used here.
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlRtsOff = 12;
// PURGE-DATA values.
inline constexpr std::uint8_t kPurgeReceive = 1;  // the server's buffer towards us
inline constexpr std::uint8_t kPurgeTransmit = 2; // the server's buffer towards the device
// NOTIFY-LINESTATE: the transmit shift register is empty.
inline constexpr std::uint8_t kLineStateTsre = 0x40;

inline constexpr std::size_t kMaxSubnegotiation = 64;
inline constexpr unsigned kMaxNegotiations = 64;

// Data as it goes on the connection: every 0xFF doubled.
void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// IAC SB COM-PORT command value... IAC SE, the value's 0xFF bytes doubled.
void AppendComCommand(ComCommand command, std::span<const std::uint8_t> value,
                      std::vector<std::uint8_t>& out);

// A 4-byte rate in network order, as SET-BAUDRATE carries it.
std::array<std::uint8_t, 4> RateBytes(std::uint32_t baud);

class ComPortSession {
public:
    // What the client offers at the start of the connection.
    void Start(std::vector<std::uint8_t>& out);

    // Takes bytes from the server: data bytes are appended to `data`,
    // answers to `out`; acknowledgements and notices are recorded below.
    void Receive(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& out);

    // Both sides agreed on COM-PORT and binary transmission both ways.
    bool Ready() const;
    // The server broke the protocol (see above); Error() says how. Once
    // failed, input is ignored.
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Whether the server refused COM-PORT or binary transmission.
    bool Refused() const { return m_refused; }

    // Called with each acknowledgement as it is taken, in the order the
    // server sent them (after AckCount and AckValue count it).
    void OnAck(std::function<void(ComCommand)> observer) { m_onAck = std::move(observer); }
    // Acknowledgements of each client command so far, and the value of the last.
    std::uint64_t AckCount(ComCommand command) const { return m_acks[command].count; }
    std::uint32_t AckValue(ComCommand command) const { return m_acks[command].value; }
    // Line-state notices so far, and the last one's bits.
    std::uint64_t LineStateCount() const { return m_lineStates; }
    std::uint8_t LineState() const { return m_lineState; }
    std::uint8_t ModemState() const { return m_modemState; }
    // Acknowledgements and notices of every kind so far: a change tells that
    // something a waiting command or the transmitter clock looks at came.
    std::uint64_t AnswerCount() const { return m_comAnswers; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    struct Side {
        bool on = false;
        bool asked = false; // we asked for it and await the answer
    };
    struct Ack {
        std::uint64_t count = 0;
        std::uint32_t value = 0;
    };

    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
    void Answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
    void Subnegotiation();
    void Fail(std::string why);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub; // at most kMaxSubnegotiation bytes
    std::array<Side, 256> m_us{};    // options this side performs
    std::array<Side, 256> m_him{};   // options the server performs
    unsigned m_answers = 0;
    bool m_refused = false;
    std::string m_error;
    std::array<Ack, kCommandCount> m_acks{};
    std::uint64_t m_lineStates = 0;
    std::uint64_t m_comAnswers = 0;
    std::uint8_t m_lineState = 0;
    std::uint8_t m_modemState = 0;
    std::function<void(ComCommand)> m_onAck;
};

} // namespace telnet
