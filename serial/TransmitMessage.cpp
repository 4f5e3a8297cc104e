#include "serial/TransmitMessage.h"

#include "link/FrameEncoder.h"
#include "link/HexText.h"
#include "serial/LineTime.h"
#include "serial/Tick.h"

#include <chrono>
#include <vector>

int g_bLowBaudWarned = 0;

namespace {

constexpr const char* kLowBaudWarning =
    "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater "
    "than 300bps.\r\n\r\nThis warning will not be repeated.";

// Waits for the watcher's transmitter-empty report, but never for ever: not at
// all when no report can come, else at most twice the line time of the bytes
// plus two seconds. It ends as soon as the report comes. A local port reports
// after about one line time; a port on another computer reports after the
// server's answer to a request sent behind the data (which comes once the
// server has handed the last byte to its device, so up to one line time, plus
// the network's round trip) and one line time more.
void WaitTxEmpty(CMyComm& comm, std::size_t written, std::uint32_t baud) {
    if (!comm.IsOpen() || written == 0) {
        return;
    }
    comm.WaitTxEmpty(std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         2 * LineTime(written, baud)) +
                     std::chrono::seconds(2));
}

void Call(const std::function<void(int)>& f, int value) {
    if (f) {
        f(value);
    }
}

void Call(const std::function<void(const std::string&)>& f, const std::string& value) {
    if (f) {
        f(value);
    }
}

} // namespace

void TransmitMessage(CMyComm& comm, const TxRequest& request, const TxOperations& ops) {
    // 1. Nothing to send: nothing happens.
    std::string s = request.hexText;
    if (s.empty()) {
        return;
    }
    const std::uint32_t baud = comm.m_nBaudRate;

    // 2. Below the board's pulse-width limits: say so once per run.
    if ((baud == 110 || baud == 300) && g_bLowBaudWarned == 0) {
        Call(ops.showWarning, std::string(kLowBaudWarning));
        g_bLowBaudWarned = 1;
    }

    // 3-6. Key the board into transmit and let it settle.
    Call(ops.txLamp, 1);
    comm.SetRts(0);
    comm.m_bTxEmpty = 0;
    WaitTickChanges(3);

    // 7. An odd digit count gets a '0' before the last digit, also in the field.
    if (s.size() % 2 != 0) {
        s = PadOddHex(s);
        Call(ops.writeBackHex, s);
    }
    const std::string fieldText = s;

    // 8. Typed as text: the line ends in CR LF (not written back).
    if (request.m_bHexFocus == 0) {
        s += "0D0A";
    }

    // 9-10. Digits to bytes (either letter case), framed or raw, in one write.
    const std::vector<std::uint8_t> data = HexToBytes(s);
    const std::vector<std::uint8_t> wire = request.m_bPacket != 0 ? BuildFrame(data, baud) : data;
    const std::size_t written = comm.Write(wire.data(), wire.size());

    // 11. Until the last byte has left the line.
    WaitTxEmpty(comm, written, baud);

    // 12. The message into the receive log.
    if (request.m_bEcho != 0) {
        Call(ops.echo, request.m_bHexFocus == 0 ? request.plainText + "\r\n" : fieldText);
    }

    // 13. Let the board finish: 3 tick changes, 15 below 1200 baud, 27 below 300,
    // counted on from one value to the next.
    unsigned settle = 3;
    if (baud < 1200) {
        settle += 12;
    }
    if (baud < 300) {
        settle += 12;
    }
    WaitTickChanges(settle);

    // 14-15. Back to listening.
    comm.SetRts(1);
    Call(ops.txLamp, 0);
}
