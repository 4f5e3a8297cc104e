#pragma once
// The console's port and what it hears, without a window: opening the port,
// its state for the title, getting it back after its device went away, and
// received bytes becoming log text. The window drives it and observes it.

#include "console/logic/RunningNumber.h"
#include "link/FrameDecoder.h"
#include "profile/IniFile.h"
#include "serial/MyComm.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The first lines of the box for a port whose device went away and is
// opened again by itself once it is back (an adapter unplugged, a board that
// restarts): nothing to change in SETUP. A port that cannot be opened gets
// kOpenErrorText (serial/PortError.h) instead.
inline constexpr std::string_view kPortLostText =
    "Com Port Lost!\r\nThe device will come back by itself.";

// The box text for a port error: kPortLostText for a device that comes back
// by itself, else kOpenErrorText; then the line naming the port and why.
std::string PortBoxText(const std::string& port, const std::string& device, int error);

class ConsoleSession : public QObject {
public:
    // What the session tells its window. Each may be empty.
    struct Observer {
        // Log text made from one read: rendered as hex (two digits and a
        // space a byte) or as 8-bit text.
        // With PACKET ticked, where the read's frames end in that text.
        std::function<void(std::string_view text, bool hex, const FrameBounds* frames)> received;
        // The port's state or the unframed hint changed: the title is stale.
        std::function<void()> stateChanged;
        // A port error for a box.
        std::function<void(const std::string& text)> error;
        // Bytes were read (the RXD lamp).
        std::function<void()> rxActivity;
        // A line for the log of its own, after what was received: running
        // numbers found missing ("missing 0017, 0018 of \"ping\"").
        std::function<void(const std::string& note)> note;
    };

    enum class PortState { Open, Connecting, NotOpen, DeviceRemoved };

    // Bytes read at a time.
    static constexpr std::size_t kReadChunk = 100;
    // Bytes with no frame in them after which the title says why nothing shows.
    static constexpr std::size_t kUnframedHintBytes = 64;
    static constexpr std::chrono::milliseconds kReconnectInterval{1000};

    // Drives `comm` and keeps the decoder's state in `rxState`; both outlive
    // the session. Once OpenPort has run, the port's reports (bytes waiting,
    // device lost) come to the session through the event loop of the thread
    // it lives on.
    ConsoleSession(CMyComm& comm, RxFrameState& rxState, Observer observer = {});
    ~ConsoleSession() override;
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    void SetObserver(Observer observer) { m_observer = std::move(observer); }
    // Ends the supervision: no reconnect attempts, and no report of the port
    // reaches the session from now on (also done as the session goes).
    void Detach();
    // How often a lost port is tried again.
    void SetReconnectInterval(std::chrono::milliseconds interval);

    // Opens the port a run starts on: the profile's `COM` and `BAUD` in
    // `section`, names leading where its [Ports] say (a BAUD that is no rate
    // reads as kDefaultBaud, see console/BaudRates.h), or the command line's
    // port and rate.
    bool OpenAtStart(const IniFile& profile, std::string_view section,
                     const std::optional<std::string>& runPort,
                     std::optional<std::uint32_t> runBaud);
    // The profile's BAUD as written, when OpenAtStart found it no rate.
    const std::optional<std::string>& RefusedRate() const { return m_refusedRate; }
    // Opens the port `name` at `baud` with RTS asserted (the board listens);
    // false, and the reason told, when it did not open. A network port
    // connects off this thread: true while it connects, and OnPortOpened
    // takes it from there. The name and rate are
    // kept either way (the title shows them; SETUP starts from them).
    bool OpenPort(const std::string& name, std::uint32_t baud);
    // One attempt to get a lost port back: only the very device that was lost,
    // at the rate it had, RTS asserted, receiving off if OFF is ticked. Runs
    // from the reconnect timer while the port is lost.
    void ReopenLostPort();
    // SETUP has run CMyComm::RunSetup with `result` (1 / 0 as its reopen went).
    void SetupDone(int result);

    // The port's reports.
    void OnRxNotify();
    void OnPortLost();
    // A network port's open, begun at start, by SETUP or by a reconnect, has ended.
    void OnPortOpened();
    // The port does not confirm RTS changes (said once per connection).
    void OnPortNotice();

    // The window's receive settings: OFF (nothing taken in), PACKET (frames
    // are hunted for) and BINARY (shown as hex).
    void SetReceiveOff(bool off);
    bool ReceiveOff() const { return m_receiveOff; }
    void SetPacket(bool packet);
    bool Packet() const { return m_packet; }
    void SetHex(bool hex) { m_hex = hex; }
    bool Hex() const { return m_hex; }
    // Hex display of frames: their data bytes only, not data and complement pairs.
    void SetHexDataOnly(bool dataOnly) { m_hexDataOnly = dataOnly; }
    // How frames are shown, as BINARY and the log's choice say.
    FrameDisplay Display() const {
        return !m_hex          ? FrameDisplay::Text
               : m_hexDataOnly ? FrameDisplay::HexData
                               : FrameDisplay::HexPairs;
    }

    // A frame whose bytes stop coming is shown, cut short (damaged), once
    // none has come for this long: a second and 20 characters' time at
    // `baud`, longer than the bytes of a frame are ever apart on the line.
    static std::chrono::milliseconds FrameGap(std::uint32_t baud);
    // Another wait than FrameGap's (tests).
    void SetFrameGap(std::chrono::milliseconds gap) { m_frameGap = gap; }
    // The frame open is cut short now (what the gap's timer does).
    void CutFrameShort();

    PortState State() const;
    bool Reconnecting() const { return m_reconnectTimer.isActive(); }
    // The lost device cannot come back: SETUP must choose another.
    bool DeviceGone() const { return m_gone; }
    // Bytes keep coming with PACKET ticked and none of them is a frame.
    bool UnframedHint() const { return m_unframedHint; }
    // Why a send cannot go out now (the box's text); none while it can.
    std::optional<std::string> SendRefusal() const;

    // A send has the port to itself: reports and reconnect attempts that come
    // meanwhile wait, and EndSend handles them (what was read, then a loss).
    void BeginSend() { m_sending = true; }
    void EndSend();
    bool Sending() const { return m_sending; }

    // What came since CLEAR (ResetCounters).
    struct ReceiveCounters {
        std::uint64_t bytes = 0; // every byte read, PACKET ticked or not
        FrameCounts frames;      // what the frame decoder saw (PACKET ticked)
    };
    const ReceiveCounters& Counters() const { return m_counters; }
    // CLEAR: the counters and the running numbers seen start again.
    void ResetCounters();
    // Whether what arrives is checked for running numbers ([Repeat]
    // RunningNumber): frame payloads with PACKET ticked, text otherwise.
    void SetRunningNumberCheck(bool on);
    bool RunningNumberCheck() const { return m_checkNumbers; }
    const RunningNumberGaps& RunningNumbers() const { return m_gaps; }

    // What one read becomes in the log, with PACKET and BINARY as set; none
    // when nothing shows (bytes outside frames, a frame of length 0). Keeps
    // the decoder's state and the unframed count. With PACKET ticked,
    // `frames` (if given) learns where the read's frames end in the text.
    std::optional<std::string> Render(std::span<const std::uint8_t> chunk,
                                      FrameBounds* frames = nullptr);

protected:
    void customEvent(QEvent* event) override;

private:
    void Tell(const std::function<void()>& f) const {
        if (f) {
            f();
        }
    }
    void ReportError(int error) const;
    void ShowUnframedHint(bool show);
    // A report the port queued (WM_RX_NOTIFY, WM_PORT_LOST, ...), on this thread.
    void OnPortMessage(std::uint32_t message);

    CMyComm& m_comm;
    RxFrameState& m_rxState;
    Observer m_observer;
    // Runs exactly while the port is lost, so an idle console wakes for nothing.
    QTimer m_reconnectTimer;
    std::optional<std::string> m_refusedRate;
    // Runs while a frame is open: when no byte has come for the frame gap.
    QTimer m_frameGapTimer;
    std::optional<std::chrono::milliseconds> m_frameGap;
    bool m_cutHeld = false; // the gap ended while a send was in progress
    bool m_receiveOff = false;
    bool m_packet = true;
    bool m_hex = false;
    bool m_hexDataOnly = false;
    bool m_sending = false;
    // What came while a send was in progress, handled after it.
    bool m_rxHeld = false;
    bool m_lostHeld = false;
    // The lost device never comes back (a pseudo-terminal by its own path):
    // no reconnect, until a port is opened again.
    bool m_gone = false;
    bool m_noticeHeld = false;
    // Bytes read with PACKET ticked since the last sign of a frame.
    std::size_t m_unframedBytes = 0;
    bool m_unframedHint = false;
    ReceiveCounters m_counters;
    bool m_checkNumbers = false;
    RunningNumberGaps m_gaps;
    // The data of a frame begun in an earlier read (running numbers checked).
    std::vector<std::uint8_t> m_frameData;
    // Where the port's watcher posts; cleared (under its lock) as the
    // session goes, so no post reaches a session that is gone.
    struct PostTarget;
    std::shared_ptr<PostTarget> m_postTarget;
};
