#include "serial/Turnaround.h"

#include "link/FrameEncoder.h"
#include "serial/LineTime.h"
#include "serial/Tick.h"

#include <chrono>
#include <vector>

namespace {

// Waits for the watcher's transmitter-empty report, but never for ever: not at
// all when no report can come, else at most twice the line time of the bytes
// plus two seconds. It ends as soon as the report comes (true) or a stop is
// requested. A local port reports after about one line time; a port on
// another computer reports after the server's answer to a request sent behind
// the data (which comes once the server has handed the last byte to its
// device, so up to one line time, plus the network's round trip) and one line
// time more.
bool WaitTxEmpty(CMyComm& comm, std::size_t written, std::uint32_t baud,
                 const std::stop_token& stop) {
    if (!comm.IsOpen() || written == 0) {
        return false;
    }
    return comm.WaitTxEmpty(std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    2 * LineTime(written, baud)) +
                                std::chrono::seconds(2),
                            stop);
}

void Call(const std::function<void()>& f) {
    if (f) {
        f();
    }
}

void Call(const std::function<void(bool)>& f, bool value) {
    if (f) {
        f(value);
    }
}

// What is not on the line yet goes; the board listens again at once.
TurnaroundResult CutShort(CMyComm& comm, const TurnaroundHooks& hooks, TurnaroundResult result) {
    comm.DiscardOutput();
    comm.SetRts(1);
    Call(hooks.txLamp, false);
    result.cutShort = true;
    return result;
}

} // namespace

unsigned FinalSettleTicks(std::uint32_t baud) {
    unsigned settle = 3;
    if (baud < 1200) {
        settle += 12;
    }
    if (baud < 300) {
        settle += 12;
    }
    return settle;
}

std::size_t WireBytes(std::size_t dataBytes, Framing framing, std::uint32_t baud) {
    if (framing == Framing::Raw || dataBytes == 0) {
        return dataBytes;
    }
    return FrameLength(dataBytes, baud);
}

std::chrono::milliseconds LongestTurnaround(std::size_t dataBytes, Framing framing,
                                            std::uint32_t baud) {
    if (dataBytes == 0) {
        return std::chrono::milliseconds(0);
    }
    // A tick is 1/64 s; k changes take at most k whole ticks.
    const unsigned ticks = 3 + FinalSettleTicks(baud);
    const std::chrono::nanoseconds settle =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(ticks)) / 64;
    const std::chrono::nanoseconds total =
        settle + LineTime(WireBytes(dataBytes, framing, baud), baud);
    return std::chrono::ceil<std::chrono::milliseconds>(total);
}

TurnaroundResult SendThroughTurnaround(CMyComm& comm, std::span<const std::uint8_t> data,
                                       Framing framing, const TurnaroundHooks& hooks,
                                       const std::stop_token& stop) {
    TurnaroundResult result;
    if (data.empty()) {
        return result;
    }
    if (framing == Framing::Framed && FrameTooLong(data.size())) {
        result.tooLong = true;
        return result;
    }
    const std::uint32_t baud = comm.m_nBaudRate;

    // Key the board into transmit and let it settle.
    Call(hooks.txLamp, true);
    comm.SetRts(0);
    comm.m_bTxEmpty = 0;
    if (!WaitTickChanges(3, stop)) {
        return CutShort(comm, hooks, result);
    }
    Call(hooks.settled);

    // Framed or raw, in one write.
    if (framing == Framing::Framed) {
        const std::vector<std::uint8_t> frame = BuildFrame(data, baud);
        result.written = comm.Write(frame.data(), frame.size());
    } else {
        result.written = comm.Write(data.data(), data.size());
    }

    // Until the last byte has left the line.
    result.txEmptyReported = WaitTxEmpty(comm, result.written, baud, stop);
    if (stop.stop_requested()) {
        return CutShort(comm, hooks, result);
    }
    Call(hooks.drained);

    // Let the board finish: the tick changes are counted on from one value
    // to the next.
    if (!WaitTickChanges(FinalSettleTicks(baud), stop)) {
        return CutShort(comm, hooks, result);
    }

    // Back to listening.
    comm.SetRts(1);
    Call(hooks.txLamp, false);
    return result;
}
