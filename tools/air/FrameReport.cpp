/*
 * Follows each sender's bytes through a small state machine and works out, per receiving board,
 * what became of each frame. Byte collects the sync and length bytes with their receptions; once
 * the complement fits, Start judges them for the boards, body bytes then update each Reception,
 * and Finish picks the fate, counts it and calls the sink. State is kept per sender, so frames
 * that overlap on the air do not mix. Each sender's bytes must come in the order they were sent.
 */
#include "tools/air/FrameReport.h"

#include "link/HexText.h"

namespace air {

namespace {

constexpr std::uint8_t kSync = 0xAA;
constexpr std::uint8_t kHunting = 0, kOneSync = 1, kLength = 2, kComplement = 3, kBody = 4;

} // namespace

const char* FateName(FrameFate fate) {
    switch (fate) {
    case FrameFate::Whole:
        return "whole";
    case FrameFate::Damaged:
        return "damaged";
    case FrameFate::Lost:
        return "lost";
    case FrameFate::Undetected:
        break;
    }
    return "undetected";
}

// A frame of length 0 gives a line that ends with the space after the fate.
std::string FormatRecord(const FrameRecord& r) {
    std::string line = "board" + std::to_string(r.receiver + 1) + " board" +
                       std::to_string(r.sender + 1) + " " + std::to_string(r.frame) + " " +
                       FateName(r.fate) + " ";
    for (const std::uint8_t b : r.data) {
        AppendHexPair(line, b);
    }
    return line;
}

std::string FormatCounts(std::size_t receiver, const FateCounts& c) {
    return "board" + std::to_string(receiver + 1) + ": " + std::to_string(c.Frames()) +
           " frames: " + std::to_string(c.whole) + " whole, " + std::to_string(c.damaged) +
           " damaged, " + std::to_string(c.lost) + " lost, " + std::to_string(c.undetected) +
           " undetected";
}

FrameReport::FrameReport(std::size_t boards, std::function<void(const FrameRecord&)> sink)
    : m_boards(boards), m_sink(std::move(sink)), m_senders(boards), m_counts(boards) {
    // One Reception per board, the sender's own included, so a board index can be used directly;
    // Finish skips the sender's.
    for (Sender& s : m_senders) {
        s.at.resize(boards);
    }
}

void FrameReport::Byte(std::size_t sender, std::uint8_t sent,
                       std::span<const std::optional<std::uint8_t>> received) {
    if (sender >= m_boards) {
        return;
    }
    Sender& s = m_senders[sender];
    // A board beyond the end of `received` counts as having lost the byte.
    const auto got = [&](std::size_t r) {
        return r < received.size() ? received[r] : std::optional<std::uint8_t>();
    };
    switch (s.state) {
    case kHunting:
    case kOneSync:
        // As a receiver hunts: two sync bytes in a row, any other byte starts over.
        if (sent != kSync) {
            s.state = kHunting;
            s.header.clear();
            return;
        }
        // Steps from 0 to 1 and from 1 to 2, so kHunting, kOneSync and kLength must stay
        // consecutive.
        ++s.state;
        break;
    case kLength:
        s.length = sent;
        s.state = kComplement;
        break;
    case kComplement:
        // Length 0x05 needs 0xFA here. The cast is needed because ~ works on an int.
        if (sent != static_cast<std::uint8_t>(~s.length)) {
            // No frame: what led up to it, and this byte, were outside frames.
            s.state = kHunting;
            s.header.clear();
            return;
        }
        // Added before Start, which judges all four bytes: two syncs, the length and its
        // complement.
        s.header.emplace_back(sent, std::vector(received.begin(), received.end()));
        Start(s, sender);
        return;
    default: {
        const bool isData = s.bodyAt % 2 == 0;
        if (isData) {
            s.data.push_back(sent);
        }
        for (std::size_t r = 0; r < m_boards; ++r) {
            Reception& at = s.at[r];
            const std::optional<std::uint8_t> b = got(r);
            // An empty optional differs from any value, so a lost byte is a hit too.
            at.bodyHit = at.bodyHit || b != sent;
            if (!b) {
                at.lostByte = true;
            } else if (isData) {
                at.data = b;
            } else if (!at.data || *b != static_cast<std::uint8_t>(~*at.data)) {
                // Data 0x30 is followed by 0xCF. Received as 0x31 and 0xCF the pair fails;
                // received as 0x31 and 0xCE it still checks, and only bodyHit shows the change.
                at.pairsCheck = false;
            }
            if (!isData) {
                // Cleared after each pair, so that a complement whose data byte was lost is not
                // compared with older data.
                at.data.reset();
            }
        }
        ++s.bodyAt;
        // Each data byte travels with its complement: length 255 makes 510 body bytes, more than
        // eight bits can count.
        if (s.bodyAt == 2 * s.length) {
            Finish(s, sender);
        }
        return;
    }
    }
    s.header.emplace_back(sent, std::vector(received.begin(), received.end()));
}

void FrameReport::Start(Sender& s, std::size_t sender) {
    ++s.frames;
    s.data.clear();
    s.bodyAt = 0;
    for (std::size_t r = 0; r < m_boards; ++r) {
        Reception& at = s.at[r];
        at = {};
        for (const auto& [sent, got] : s.header) {
            if (r >= got.size() || got[r] != sent) {
                at.headerHit = true;
            }
        }
    }
    s.header.clear();
    s.state = kBody;
    // Without a body no further byte would bring the frame to its end, so it finishes here.
    if (s.length == 0) {
        Finish(s, sender);
    }
}

void FrameReport::Finish(Sender& s, std::size_t sender) {
    s.state = kHunting;
    for (std::size_t r = 0; r < m_boards; ++r) {
        if (r == sender) {
            continue;
        }
        const Reception& at = s.at[r];
        FrameRecord record{r, sender, s.frames, FrameFate::Whole, s.data};
        // A header fault outranks body faults: a receiver that never found the frame cannot have
        // seen its body.
        if (at.headerHit) {
            record.fate = FrameFate::Lost;
        } else if (at.bodyHit) {
            record.fate =
                at.lostByte || !at.pairsCheck ? FrameFate::Damaged : FrameFate::Undetected;
        }
        FateCounts& c = m_counts[r];
        switch (record.fate) {
        case FrameFate::Whole:
            ++c.whole;
            break;
        case FrameFate::Damaged:
            ++c.damaged;
            break;
        case FrameFate::Lost:
            ++c.lost;
            break;
        case FrameFate::Undetected:
            ++c.undetected;
            break;
        }
        // The sink is optional, and calling an empty std::function throws. The count already
        // includes the frame when the sink runs.
        if (m_sink) {
            m_sink(record);
        }
    }
}

} // namespace air
