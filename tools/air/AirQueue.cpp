#include "tools/air/AirQueue.h"

#include <stdexcept>

namespace air {

namespace {
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
}

Nanos AirTime(std::uint64_t count, std::uint32_t baud) {
    // count * bits * 1e9 / baud, split so the product stays within 64 bits:
    // whole multiples of `baud` bytes take exactly `bits` seconds each.
    const std::uint64_t whole = count / baud;
    const std::uint64_t rest = count % baud;
    const std::uint64_t perWhole = kBitsPerByte * kNanosPerSecond;
    return static_cast<Nanos>(whole * perWhole + rest * perWhole / baud);
}

AirQueue::AirQueue(std::uint32_t baud) : m_baud(baud) {
    if (baud == 0 || baud > kMaxBaud) {
        throw std::invalid_argument("air rate out of range");
    }
}

void AirQueue::Push(std::size_t source, std::span<const std::uint8_t> bytes, Nanos now) {
    if (bytes.empty()) {
        return;
    }
    if (m_queue.empty()) {
        const Nanos freeAt = m_start + AirTime(m_sent, m_baud);
        if (now >= freeAt) {
            // The channel has been quiet: a new run starts now.
            m_start = now;
            m_sent = 0;
        }
    }
    for (const std::uint8_t b : bytes) {
        m_queue.push_back(AirByte{source, b});
    }
}

void AirQueue::Release(Nanos now, std::vector<AirByte>& out) {
    while (!m_queue.empty() && m_start + AirTime(m_sent + 1, m_baud) <= now) {
        out.push_back(m_queue.front());
        m_queue.pop_front();
        ++m_sent;
    }
}

std::optional<Nanos> AirQueue::NextDue() const {
    if (m_queue.empty()) {
        return std::nullopt;
    }
    return m_start + AirTime(m_sent + 1, m_baud);
}

} // namespace air
