/*
 * Splits a Telnet server's byte stream into port data, option requests and COM-PORT answers, and
 * builds the bytes to send back. Receive keeps its place in members between calls, so a command
 * may be cut anywhere between two reads. Option requests go to Negotiate, whose flags decide
 * Ready; finished subnegotiations go to Subnegotiation, which records acknowledgements. Start
 * comes first, as it marks which requests are ours and so need no reply when answered. The first
 * failure is final.
 */
#include "serial/TelnetComPort.h"

#include <utility>

namespace telnet {

namespace {

bool WeOffer(std::uint8_t option) {
    return option == kComPort || option == kBinary || option == kSuppressGoAhead;
}

// COM-PORT is missing here on purpose of direction: this side performs it, so a server offering to
// perform it gets DONT.
bool WeAccept(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

} // namespace

void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : data) {
        out.push_back(b);
        // A single 255 would be read as the start of a command; 01 FF 02 goes out as 01 FF FF 02.
        if (b == IAC) {
            out.push_back(IAC);
        }
    }
}

void AppendComCommand(ComCommand command, std::span<const std::uint8_t> value,
                      std::vector<std::uint8_t>& out) {
    // Only the value is escaped, since the framing must stay bare. A rate of 9600 becomes FF FA 2C
    // 01 00 00 25 80 FF F0.
    out.insert(out.end(), {IAC, SB, kComPort, command});
    AppendEscaped(value, out);
    out.insert(out.end(), {IAC, SE});
}

std::array<std::uint8_t, 4> RateBytes(std::uint32_t baud) {
    return {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
}

void ComPortSession::Start(std::vector<std::uint8_t>& out) {
    for (const std::uint8_t option : {kComPort, kBinary}) {
        // Marked before the answer can come, so that the server's DO turns the option on without
        // another WILL.
        m_us[option].asked = true;
        out.insert(out.end(), {IAC, WILL, option});
    }
    m_him[kBinary].asked = true;
    out.insert(out.end(), {IAC, DO, kBinary});
}

bool ComPortSession::Ready() const {
    // Can turn false again later, when the server withdraws one of the three.
    return !Failed() && m_us[kComPort].on && m_us[kBinary].on && m_him[kBinary].on;
}

void ComPortSession::Fail(std::string why) {
    if (m_error.empty()) {
        m_error = std::move(why);
    }
}

void ComPortSession::Answer(std::uint8_t verb, std::uint8_t option,
                            std::vector<std::uint8_t>& out) {
    // Counted over the whole session and never reset: 64 answers go out, the 65th fails instead.
    if (++m_answers > kMaxNegotiations) {
        Fail("the server keeps renegotiating Telnet options");
        return;
    }
    out.insert(out.end(), {IAC, verb, option});
}

// One option request from the server, answered after RFC 1143 in its simple
// form: an answer only where the state changes, a refusal for what is not
// wanted, and none to the answer of our own request.
void ComPortSession::Negotiate(std::uint8_t verb, std::uint8_t option,
                               std::vector<std::uint8_t>& out) {
    switch (verb) {
    case WILL: {
        Side& him = m_him[option];
        // Taking the mark clears it, so only the first reply counts as the answer to our request.
        const bool asked = std::exchange(him.asked, false);
        if (!WeAccept(option)) {
            Answer(DONT, option, out);
        } else if (!him.on) {
            him.on = true;
            if (!asked) {
                Answer(DO, option, out);
            }
        }
        break;
    }
    case WONT: {
        Side& him = m_him[option];
        // If the option was never on, this is a plain refusal and needs no reply; only a
        // withdrawal is confirmed.
        him.asked = false;
        if (him.on) {
            him.on = false;
            Answer(DONT, option, out);
        }
        if (option == kBinary) {
            // Stays set even if the server offers the option later.
            m_refused = true; // the server will not send binary
        }
        break;
    }
    case DO: {
        Side& us = m_us[option];
        // After Start, DO 44 finds the mark and gets no reply; an unprompted DO 3 is answered with
        // WILL 3.
        const bool asked = std::exchange(us.asked, false);
        if (!WeOffer(option)) {
            Answer(WONT, option, out);
        } else if (!us.on) {
            us.on = true;
            if (!asked) {
                Answer(WILL, option, out);
            }
        }
        break;
    }
    case DONT: {
        Side& us = m_us[option];
        us.asked = false;
        if (us.on) {
            us.on = false;
            Answer(WONT, option, out);
        }
        if (option == kComPort || option == kBinary) {
            m_refused = true;
        }
        break;
    }
    default:
        break;
    }
}

void ComPortSession::Subnegotiation() {
    if (m_sub.size() < 2 || m_sub[0] != kComPort || m_sub[1] < kServerOffset) {
        return; // not for us, or a client command echoed: nothing to do
    }
    // Code 101 becomes command 1; the check below keeps the index inside m_acks.
    const std::uint8_t code = m_sub[1] - kServerOffset;
    if (code >= kCommandCount) {
        return;
    }
    std::uint32_t value = 0;
    // Takes at most four bytes, highest first: 00 00 25 80 gives 9600. A missing value gives 0,
    // and a longer one is cut to its first four bytes.
    for (std::size_t i = 2; i < m_sub.size() && i < 6; ++i) {
        value = (value << 8) | m_sub[i];
    }
    ++m_comAnswers;
    switch (code) {
    case kNotifyLineState:
        ++m_lineStates;
        m_lineState = static_cast<std::uint8_t>(value);
        return;
    case kNotifyModemState:
        m_modemState = static_cast<std::uint8_t>(value);
        return;
    default:
        break;
    }
    Ack& ack = m_acks[code];
    // Updated before the observer runs, so it sees the new count and value. Data bytes that came
    // ahead of the acknowledgement are already handed out, later ones not yet.
    ++ack.count;
    ack.value = value;
    if (m_onAck) {
        m_onAck(static_cast<ComCommand>(code));
    }
}

void ComPortSession::Receive(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
                             std::vector<std::uint8_t>& out) {
    for (const std::uint8_t b : in) {
        // Tested for each byte, so a failure in mid-buffer drops the rest but keeps the data
        // already taken.
        if (Failed()) {
            return;
        }
        switch (m_state) {
        case State::Data:
            if (b == IAC) {
                m_state = State::Iac;
            } else {
                data.push_back(b);
            }
            break;
        case State::Iac:
            if (b == IAC) {
                data.push_back(IAC);
                m_state = State::Data;
            } else if (b >= WILL) {
                // Only 251 to 254 get here, as 255 was handled above; the option byte follows.
                m_verb = b;
                m_state = State::Option;
            } else if (b == SB) {
                m_sub.clear();
                m_state = State::Sub;
            } else {
                m_state = State::Data; // NOP, GA, DM and the other one-byte commands
            }
            break;
        case State::Option:
            Negotiate(m_verb, b, out);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == IAC) {
                m_state = State::SubIac;
            } else if (m_sub.size() < kMaxSubnegotiation) {
                m_sub.push_back(b);
            } else {
                Fail("the server sent an overlong subnegotiation");
            }
            break;
        case State::SubIac:
            if (b == IAC) {
                if (m_sub.size() < kMaxSubnegotiation) {
                    // A doubled 255 is one value byte and counts once towards the limit.
                    m_sub.push_back(IAC);
                    m_state = State::Sub;
                } else {
                    Fail("the server sent an overlong subnegotiation");
                }
            } else if (b == SE) {
                Subnegotiation();
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the
                // command itself is taken as such.
                m_sub.clear();
                m_state = State::Iac;
                // Goes one level deep only: the state is now Iac, and that branch does not call
                // Receive.
                Receive(std::span(&b, 1), data, out);
            }
            break;
        }
    }
}

} // namespace telnet
