#pragma once
// A port that forwards every call to another and tells when each write
// begins; the link test's boards are these over the real port.

#include "serial/CommPort.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace linktest {

// The real port with two additions: the run learns when each write begins, so
// that it can time the end of the line, and how many RTS changes a network
// port's server left unconfirmed.
class TimedPort final : public CommPort {
public:
    using Clock = std::chrono::steady_clock;
    using WriteFn = std::function<void(Clock::time_point start, std::size_t count)>;

    TimedPort(std::unique_ptr<CommPort> inner, WriteFn onWrite)
        : m_inner(std::move(inner)), m_onWrite(std::move(onWrite)) {}

    int Open(const std::string& device) override { return m_inner->Open(device); }
    int OpenStoppable(const std::string& device, std::stop_token stop) override {
        return m_inner->OpenStoppable(device, std::move(stop));
    }
    void Close() override { m_inner->Close(); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    bool Configure(const LineSettings& line) override { return m_inner->Configure(line); }
    bool SetRts(bool asserted) override {
        const bool confirmed = m_inner->SetRts(asserted);
        if (confirmed) {
            ++m_rtsConfirmed;
        } else if (m_inner->ControlLinesUnconfirmed()) {
            ++m_rtsUnconfirmed;
        } else if (m_inner->IsOpen() && !m_inner->IsLost()) {
            ++m_rtsUnanswered;
        }
        return confirmed;
    }
    bool ControlLinesUnconfirmed() const override { return m_inner->ControlLinesUnconfirmed(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        return m_inner->Read(buffer, max);
    }
    std::size_t Available() override { return m_inner->Available(); }
    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        m_onWrite(Clock::now(), count);
        return m_inner->Write(data, count);
    }
    void PurgeInput() override { m_inner->PurgeInput(); }
    void PurgeOutput() override { m_inner->PurgeOutput(); }
    void SetMask(std::uint32_t mask) override { m_inner->SetMask(mask); }
    std::uint32_t WaitEvent() override { return m_inner->WaitEvent(); }
    bool IsLost() const override { return m_inner->IsLost(); }
    // The port's reopen after a loss opens only the same device again.
    std::uint64_t DeviceNumber() const override { return m_inner->DeviceNumber(); }
    int ReadableFd() const override { return m_inner->ReadableFd(); }

    // RTS changes the device confirmed; those a server did not confirm
    // (it answers other commands); those that went unanswered (no answer at
    // all in time: a stalled server, or a device without modem lines, which
    // never confirms one). The run's thread only.
    std::uint64_t RtsConfirmed() const { return m_rtsConfirmed; }
    std::uint64_t RtsUnconfirmed() const { return m_rtsUnconfirmed; }
    std::uint64_t RtsUnanswered() const { return m_rtsUnanswered; }

private:
    std::unique_ptr<CommPort> m_inner;
    WriteFn m_onWrite;
    std::uint64_t m_rtsConfirmed = 0;
    std::uint64_t m_rtsUnconfirmed = 0;
    std::uint64_t m_rtsUnanswered = 0;
};

} // namespace linktest
