#include "console/logic/ConsoleSession.h"

#include "console/logic/BaudRates.h"
#include "console/logic/CommandLine.h"
#include "link/Rates.h"
#include "serial/PortError.h"
#include "toolkit/core/QueuedCall.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

std::string PortBoxText(const std::string& port, const std::string& device, int error) {
    if (error == kErrDeviceRemoved) {
        return std::string(kPortLostText) + "\r\n" + PortErrorLine(port, device, error);
    }
    return PortErrorText(port, device, error);
}

struct ConsoleSession::PostTarget {
    std::mutex lock;
    ConsoleSession* session = nullptr;
};

ConsoleSession::ConsoleSession(CMyComm& comm, RxFrameState& rxState, Observer observer)
    : m_comm(comm), m_rxState(rxState), m_observer(std::move(observer)),
      m_postTarget(std::make_shared<PostTarget>()) {
    m_reconnectTimer.setInterval(kReconnectInterval);
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { ReopenLostPort(); });
    m_frameGapTimer.setSingleShot(true);
    connect(&m_frameGapTimer, &QTimer::timeout, this, [this] { CutFrameShort(); });
    m_postTarget->session = this;
}

ConsoleSession::~ConsoleSession() {
    Detach();
}

void ConsoleSession::Detach() {
    m_reconnectTimer.stop();
    // The port may keep the post function (another session may have put its
    // own there since): it leads nowhere now.
    const std::lock_guard lock(m_postTarget->lock);
    m_postTarget->session = nullptr;
}

void ConsoleSession::SetReconnectInterval(std::chrono::milliseconds interval) {
    m_reconnectTimer.setInterval(interval);
}

void ConsoleSession::customEvent(QEvent* event) {
    if (!RunQueuedCall(event)) {
        QObject::customEvent(event);
    }
}

void ConsoleSession::OnPortMessage(std::uint32_t message) {
    switch (message) {
    case WM_RX_NOTIFY:
        OnRxNotify();
        break;
    case WM_PORT_LOST:
        OnPortLost();
        break;
    case WM_PORT_OPENED:
        OnPortOpened();
        break;
    case WM_PORT_NOTICE:
        OnPortNotice();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- the port

bool ConsoleSession::OpenPort(const std::string& name, std::uint32_t baud) {
    // The port's reports come here from now on. Called on the watcher's thread
    // (and from Read on this one): queued, to be handled by this thread's
    // event loop. The lock is held while posting, so the session cannot go in
    // between; its destruction drops whatever is still queued for it.
    m_comm.SetPostFn([target = m_postTarget](std::uint32_t message) {
        const std::lock_guard lock(target->lock);
        if (target->session != nullptr) {
            ConsoleSession* session = target->session;
            PostCall(
                *session, [session, message] { session->OnPortMessage(message); }, message);
        }
    });
    m_gone = false;
    m_comm.SetPortName(name);
    m_comm.SetBaudRate(baud); // the rate to open at
    const CMyComm::OpenStart start = m_comm.BeginOpen();
    if (start == CMyComm::OpenStart::Opened) {
        m_comm.ApplyState();
        m_comm.SetRts(1);
    }
    Tell(m_observer.stateChanged);
    if (start == CMyComm::OpenStart::Failed) {
        ReportError(m_comm.m_nLastError);
        return false;
    }
    return true;
}

void ConsoleSession::OnPortOpened() {
    // The port is already at its rate and listening: the worker that
    // connected set both.
    const int opened = m_comm.FinishOpen();
    if (opened < 0) {
        return; // an attempt closed before its end
    }
    if (opened == 1) {
        if (m_receiveOff) {
            m_comm.StopReceiving();
        }
        m_reconnectTimer.stop();
    }
    // The state first: the box that tells of a failure finds the title and
    // status line no longer saying "connecting".
    Tell(m_observer.stateChanged);
    if (opened == 0 && !m_reconnectTimer.isActive()) {
        // A failed reconnect stays quiet: the timer tries again.
        ReportError(m_comm.m_nLastError);
    }
}

void ConsoleSession::OnPortNotice() {
    // After the send that found it.
    if (m_sending) {
        m_noticeHeld = true;
        return;
    }
    if (m_observer.error) {
        m_observer.error(PortErrorLine(m_comm.m_strPort, m_comm.m_strDevice, kErrNoControlLines));
    }
}

bool ConsoleSession::OpenAtStart(const IniFile& profile, std::string_view section,
                                 const std::optional<std::string>& runPort,
                                 std::optional<std::uint32_t> runBaud) {
    m_comm.SetPortMap(profile.GetSection(kPortsSection));
    std::string port = profile.GetString(section, "COM", "COM1");
    const ProfileRate rate = ReadProfileRate(profile, section);
    m_refusedRate = rate.refused;
    std::uint32_t baud = rate.baud;
    if (runPort) {
        port = PortFromOption(*runPort, m_comm.PortMap());
    }
    if (runBaud) {
        baud = *runBaud;
    }
    return OpenPort(port, baud);
}

void ConsoleSession::ReopenLostPort() {
    if (m_sending) {
        return;
    }
    // Only the device that was lost is opened again; while it is not back (or
    // not ready, or something else holds its name) the next tick asks again.
    if (m_comm.ReopenLost() == 0) {
        return;
    }
    m_comm.SetBaudRate(m_comm.m_nBaudRate);
    m_comm.SetRts(1);
    if (m_receiveOff) {
        m_comm.StopReceiving();
    }
    m_reconnectTimer.stop();
    Tell(m_observer.stateChanged);
}

void ConsoleSession::SetupDone(int result) {
    m_gone = false; // SETUP has opened a port again, or said why not
    if (m_comm.IsConnecting()) {
        // OnPortOpened takes it from here.
    } else if (result == 1) {
        m_comm.SetRts(1);
    }
    // A port that SETUP got open again ends the wait for a lost one.
    if (m_comm.IsOpen() && !m_comm.IsLost()) {
        m_reconnectTimer.stop();
    }
    Tell(m_observer.stateChanged);
    if (!m_comm.IsConnecting() && result != 1) {
        ReportError(m_comm.m_nLastError);
    }
}

void ConsoleSession::OnPortLost() {
    if (m_sending) {
        m_lostHeld = true;
        return;
    }
    // One report per loss. A report that arrives once the port is open again
    // (SETUP was quicker) or while the loss is already handled is stale.
    if (m_gone || m_reconnectTimer.isActive() || !m_comm.IsLost()) {
        return;
    }
    // Let go of the device now: while it is held open the kernel keeps its
    // name, and a replugged adapter would come back under another one. What
    // was read before stays in the log; a hung-up tty has nothing more to read.
    const bool comesBack = CanComeBack(m_comm.Identity());
    m_comm.Close();
    if (!comesBack) {
        // Nothing to wait for: the port stays closed, saying why.
        m_gone = true;
        Tell(m_observer.stateChanged);
        ReportError(kErrDeviceGone);
        return;
    }
    // Started before the box: its modal loop runs the timer too, so the port
    // comes back whether or not the operator has closed the box.
    m_reconnectTimer.start();
    Tell(m_observer.stateChanged);
    ReportError(kErrDeviceRemoved);
}

ConsoleSession::PortState ConsoleSession::State() const {
    if (m_comm.IsLost() || m_reconnectTimer.isActive()) {
        return PortState::DeviceRemoved;
    }
    if (m_comm.IsConnecting()) {
        return PortState::Connecting;
    }
    return m_comm.IsOpen() ? PortState::Open : PortState::NotOpen;
}

std::optional<std::string> ConsoleSession::SendRefusal() const {
    if (m_comm.IsOpen() && !m_comm.IsLost()) {
        return std::nullopt;
    }
    const int error = m_gone                                           ? kErrDeviceGone
                      : m_comm.IsLost() || m_reconnectTimer.isActive() ? kErrDeviceRemoved
                      : m_comm.IsConnecting()                          ? kErrConnecting
                                                                       : m_comm.m_nLastError;
    return PortBoxText(m_comm.m_strPort, m_comm.m_strDevice, error);
}

void ConsoleSession::ReportError(int error) const {
    if (m_observer.error) {
        m_observer.error(PortBoxText(m_comm.m_strPort, m_comm.m_strDevice, error));
    }
}

void ConsoleSession::EndSend() {
    m_sending = false;
    // What arrived before a loss is read before the port is let go: what the
    // port still holds would go with it.
    if (std::exchange(m_rxHeld, false)) {
        OnRxNotify();
    }
    if (std::exchange(m_lostHeld, false)) {
        OnPortLost();
    }
    if (std::exchange(m_noticeHeld, false)) {
        OnPortNotice();
    }
    if (std::exchange(m_cutHeld, false)) {
        CutFrameShort();
    }
}

// ---------------------------------------------------------------- receiving

void ConsoleSession::SetReceiveOff(bool off) {
    m_receiveOff = off;
    if (off) {
        m_comm.StopReceiving();
    } else {
        m_comm.ResumeReceiving();
    }
}

void ConsoleSession::SetPacket(bool packet) {
    m_packet = packet;
    m_unframedBytes = 0;
    ShowUnframedHint(false);
}

void ConsoleSession::OnRxNotify() {
    if (m_sending) {
        m_rxHeld = true;
        return;
    }
    if (m_receiveOff) {
        m_comm.StopReceiving();
        return;
    }
    std::array<std::uint8_t, kReadChunk> buffer{};
    const std::size_t n = m_comm.Read(buffer.data(), buffer.size());
    if (n == 0) {
        return; // taken meanwhile (a purge before a send)
    }
    Tell(m_observer.rxActivity);
    FrameBounds frames;
    const std::optional<std::string> text = Render(std::span(buffer.data(), n), &frames);
    if (text && m_observer.received) {
        m_observer.received(*text, m_hex, m_packet ? &frames : nullptr);
    }
    for (const RunningNumberGaps::Gap& gap : m_gaps.TakeGaps()) {
        if (m_observer.note) {
            m_observer.note(DescribeGap(gap));
        }
    }
}

void ConsoleSession::ResetCounters() {
    m_counters = {};
    m_gaps.Reset();
    m_frameData.clear();
}

void ConsoleSession::SetRunningNumberCheck(bool on) {
    m_checkNumbers = on;
    m_gaps.Reset();
    m_frameData.clear();
}

std::optional<std::string> ConsoleSession::Render(std::span<const std::uint8_t> chunk,
                                                  FrameBounds* frames) {
    m_counters.bytes += chunk.size();
    if (!m_packet) {
        if (m_checkNumbers) {
            m_gaps.SeeText(
                std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
        }
        return RenderRaw(chunk, m_hex);
    }
    FrameBounds own;
    if (m_checkNumbers && frames == nullptr) {
        frames = &own;
    }
    if (frames != nullptr) {
        frames->collectData = m_checkNumbers;
    }
    std::optional<std::string> text =
        DecodeChunk(m_rxState, chunk, Display(), frames, &m_counters.frames);
    if (m_checkNumbers) {
        // Each frame's payload whole, however the reads cut it; a damaged
        // frame's number may be anything.
        std::size_t from = 0;
        for (std::size_t k = 0; k < frames->dataEnds.size(); ++k) {
            const std::size_t end = frames->dataEnds[k];
            m_frameData.insert(m_frameData.end(),
                               frames->data.begin() + static_cast<std::ptrdiff_t>(from),
                               frames->data.begin() + static_cast<std::ptrdiff_t>(end));
            if (!frames->damaged[k]) {
                m_gaps.SeeFrame(m_frameData);
            }
            m_frameData.clear();
            from = end;
        }
        m_frameData.insert(m_frameData.end(),
                           frames->data.begin() + static_cast<std::ptrdiff_t>(from),
                           frames->data.end());
    }
    // Bytes keep coming and none of them starts a frame: say why the log
    // stays empty, until a frame comes.
    m_unframedBytes = text || m_rxState.state != 0 ? 0 : m_unframedBytes + chunk.size();
    ShowUnframedHint(m_unframedBytes >= kUnframedHintBytes);
    // A frame is shown when it ends; one whose bytes stop coming, once the gap is over.
    if (FrameOpen(m_rxState)) {
        m_frameGapTimer.start(m_frameGap.value_or(FrameGap(m_comm.m_nBaudRate)));
    } else {
        m_frameGapTimer.stop();
    }
    return text;
}

std::chrono::milliseconds ConsoleSession::FrameGap(std::uint32_t baud) {
    constexpr std::uint64_t kCharacters = 20, kBitsPerCharacter = 10;
    const std::uint64_t characterTimes =
        kCharacters * kBitsPerCharacter * 1000 / std::max<std::uint32_t>(baud, 1);
    return std::chrono::milliseconds(1000 + characterTimes);
}

void ConsoleSession::CutFrameShort() {
    m_frameGapTimer.stop();
    if (m_sending) {
        m_cutHeld = true;
        return;
    }
    if (!m_packet) {
        return; // the frame goes on when PACKET is ticked again
    }
    FrameBounds frames;
    const std::optional<std::string> text =
        ::CutFrameShort(m_rxState, Display(), &frames, &m_counters.frames);
    if (!text) {
        return;
    }
    if (m_observer.received) {
        m_observer.received(*text, m_hex, &frames);
    }
    Tell(m_observer.stateChanged); // the counters
}

void ConsoleSession::ShowUnframedHint(bool show) {
    if (show != m_unframedHint) {
        m_unframedHint = show;
        Tell(m_observer.stateChanged);
    }
}
