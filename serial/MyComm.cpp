#include "serial/MyComm.h"

#include "link/Ascii.h"
#include "serial/PortError.h"
#include "serial/PortKind.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

namespace {

constexpr std::uint32_t kReceivingMask = EV_RXCHAR | EV_TXEMPTY | EV_ERR;
constexpr std::uint32_t kSendOnlyMask = EV_TXEMPTY | EV_ERR;

} // namespace

CMyComm::CMyComm(std::unique_ptr<CommPort> port) : m_port(std::move(port)) {}

CMyComm::~CMyComm() {
    Close();
}

bool CMyComm::PrepareOpen() {
    // One port and one watcher at a time.
    Close();
    m_identity = {};
    m_controlNoticed = false;
    m_strDevice = ResolveDevice(m_strPort);
    m_kind = &PortKindOf(m_strDevice);
    if (m_strDevice.empty()) {
        m_nLastError = ENOENT;
        return false;
    }
    if (m_kind->mayBeSystemConsole && IsSystemConsole(m_strDevice, m_consolePaths)) {
        m_nLastError = kErrSystemConsole;
        return false;
    }
    if (!m_port) {
        m_nLastError = ENODEV;
        return false;
    }
    return true;
}

int CMyComm::Open() {
    if (!PrepareOpen()) {
        return 0;
    }
    const int error = m_port->Open(m_strDevice);
    if (error != 0) {
        m_nLastError = error;
        return 0;
    }
    return AdoptOpen();
}

CMyComm::OpenStart CMyComm::BeginOpen() {
    if (!PrepareOpen()) {
        return OpenStart::Failed;
    }
    if (!m_kind->opensInBackground) {
        const int error = m_port->Open(m_strDevice);
        if (error != 0) {
            m_nLastError = error;
            return OpenStart::Failed;
        }
        return AdoptOpen() != 0 ? OpenStart::Opened : OpenStart::Failed;
    }
    // Until FinishOpen or Close only the opener touches the port layer; every
    // other call here sees m_connecting and leaves it alone.
    m_openEnded = false;
    m_connecting = true;
    const LineSettings line{m_nBaudRate, m_byByteSize, m_byParity, m_byStopBits};
    try {
        m_opener = std::jthread([this, line, device = m_strDevice](std::stop_token stop) {
            const int error = m_port->OpenStoppable(device, stop);
            if (error == 0 && !stop.stop_requested()) {
                // The rate, and the board listening, as the window would set
                // them right after an open: their answers are waited for here.
                m_port->Configure(line);
                m_port->SetRts(true);
            }
            m_openError = error;
            m_openEnded = true;
            if (!stop.stop_requested()) {
                Post(WM_PORT_OPENED);
            }
        });
    } catch (const std::system_error& e) {
        m_connecting = false;
        m_nLastError = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return OpenStart::Failed;
    }
    return OpenStart::Connecting;
}

int CMyComm::FinishOpen() {
    if (!m_connecting || !m_openEnded) {
        return -1;
    }
    m_opener.join(); // it has ended: returns at once
    m_connecting = false;
    if (const int error = m_openError; error != 0) {
        m_nLastError = error;
        return 0;
    }
    m_bRts = 1;
    const int opened = AdoptOpen();
    if (opened != 0) {
        NoteControlLines();
    }
    return opened;
}

int CMyComm::AdoptOpen() {
    // What was opened, to know it again after a loss. Should the path have
    // led elsewhere a moment after the open, nothing is known of the device.
    m_identity = IdentifyDevice(m_strDevice, m_roots);
    const std::uint64_t opened = m_port->DeviceNumber();
    if (opened != 0 && opened != m_identity.rdev) {
        m_identity = {};
    }
    m_port->SetMask(kReceivingMask);
    m_port->PurgeOutput();
    m_port->PurgeInput();
    m_bRxPosted = false;
    m_bReceiving = true;
    m_callerWatches = false;
    m_bOpened = 1;
    m_watcherRunning = true;
    try {
        m_watcher = std::jthread([this] { WatchThread(); });
    } catch (const std::system_error& e) {
        m_watcherRunning = false;
        Close();
        m_nLastError = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return 0;
    }
    m_nLastError = 0;
    return 1;
}

void CMyComm::Close() {
    if (m_opener.joinable()) {
        // The attempt ends at its next look at the stop request; a port it
        // got open meanwhile is closed below.
        m_opener.request_stop();
        m_opener.join();
    }
    m_connecting = false;
    m_bOpened = 0;
    if (m_port) {
        m_port->SetMask(0); // releases the watcher's wait; it sees m_bOpened and ends
    }
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    if (m_port && m_port->IsOpen()) {
        m_port->PurgeOutput();
        m_port->PurgeInput();
        m_port->Close();
    }
    m_bRxPosted = false;
}

int CMyComm::ApplyState() {
    if (!IsOpen()) {
        return 0;
    }
    const LineSettings line{m_nBaudRate, m_byByteSize, m_byParity, m_byStopBits};
    return m_port->Configure(line) ? 1 : 0;
}

int CMyComm::SetBaudRate(std::uint32_t baud) {
    m_nBaudRate = baud;
    return ApplyState();
}

int CMyComm::SetParity(std::uint8_t parity) {
    m_byParity = parity;
    return ApplyState();
}

int CMyComm::SetStopBits(std::uint8_t stopBits) {
    m_byStopBits = stopBits;
    return ApplyState();
}

int CMyComm::SetRts(int on) {
    m_bRts = on != 0 ? 1 : 0;
    if (!m_port || m_connecting) {
        return 0;
    }
    const bool confirmed = m_port->SetRts(on != 0);
    if (!confirmed) {
        NoteControlLines();
    }
    return confirmed ? 1 : 0;
}

void CMyComm::NoteControlLines() {
    if (m_port && m_port->ControlLinesUnconfirmed() && !m_controlNoticed.exchange(true)) {
        Post(WM_PORT_NOTICE);
    }
}

void CMyComm::SetPortName(const std::string& name) {
    m_strPort = name;
}

std::size_t CMyComm::Read(std::uint8_t* buffer, std::size_t max) {
    if (!IsOpen()) {
        return 0;
    }
    const std::size_t n = m_port->Read(buffer, max);
    // The notification that led here is handled. What is still waiting (more
    // than one read takes, or what arrived meanwhile) is announced again, so
    // it shows without waiting for the next arrival.
    m_bRxPosted = false;
    if (m_bOpened != 0 && m_bReceiving && m_port->Available() > 0 && !m_bRxPosted.exchange(true)) {
        Post(WM_RX_NOTIFY);
    }
    return n;
}

std::size_t CMyComm::Write(const std::uint8_t* data, std::size_t count) {
    if (!IsOpen() || count == 0) {
        return 0;
    }
    return m_port->Write(data, count);
}

void CMyComm::StopReceiving() {
    if (!m_port || m_connecting) {
        return;
    }
    m_bReceiving = false;
    m_port->SetMask(kSendOnlyMask);
    m_port->PurgeInput();
    m_bRxPosted = false;
}

void CMyComm::ResumeReceiving() {
    if (!m_port || m_connecting) {
        return;
    }
    m_port->PurgeInput();
    m_bRxPosted = false;
    m_bReceiving = true;
    m_port->SetMask(kReceivingMask);
}

bool CMyComm::HandWatchToCaller() {
    if (!IsOpen() || m_port->ReadableFd() < 0) {
        return false;
    }
    m_bReceiving = false;
    m_callerWatches = true;
    // Ends the watcher's wait, also one not begun yet: it sees the flag and ends.
    m_port->SetMask(kSendOnlyMask);
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    m_bRxPosted = false;
    return true;
}

int CMyComm::RunSetup(const SetupDialogFn& dialog) {
    int result = 1;
    std::string name = m_strPort;
    std::uint32_t baud = m_nBaudRate;
    if (!dialog || !dialog(name, baud)) {
        return result;
    }
    // Reopen when the name changed, when the profile now maps it elsewhere, or
    // when the port is not open or its device went away (so a port that
    // failed before is tried again and its failure reported).
    // A network port connects meanwhile (IsConnecting), at the new rate.
    if (name != m_strPort || ResolveDevice(name) != m_strDevice || !IsOpen() || IsLost()) {
        Close();
        SetPortName(name);
        m_nBaudRate = baud;
        result = BeginOpen() == OpenStart::Failed ? 0 : 1;
    }
    SetBaudRate(baud);
    return result;
}

int CMyComm::ReopenLost() {
    const DeviceIdentity lost = m_identity;
    const std::string device = ResolveDevice(m_strPort);
    if (device != m_strDevice || !IsSameDeviceBack(lost, IdentifyDevice(device, m_roots))) {
        return 0;
    }
    if (m_kind->opensInBackground) { // device is m_strDevice, of that kind
        if (!m_connecting) {
            BeginOpen();
            m_identity = lost; // the attempt's end is adopted by FinishOpen
        }
        return 0;
    }
    if (Open() == 0) {
        m_identity = lost; // there but not ready: the same device is awaited
        return 0;
    }
    // The name may have changed hands between the look and the open.
    if (!IsSameDeviceBack(lost, m_identity)) {
        Close();
        m_identity = lost;
        return 0;
    }
    return 1;
}

void CMyComm::SetSystemRoots(SystemRoots roots) {
    m_roots = std::move(roots);
}

bool CMyComm::IsOpen() const {
    return !m_connecting && m_port && m_port->IsOpen();
}

std::size_t CMyComm::Available() const {
    return IsOpen() ? m_port->Available() : 0;
}

bool CMyComm::WaitTxEmpty(std::chrono::steady_clock::time_point deadline,
                          const std::stop_token& stop) {
    if (m_callerWatches) {
        // No watcher: the port's own wait, which reports the transmitter
        // empty by the port's own bound after a write (about the deadline's
        // two line times and two seconds), or the loss. A stop request
        // changes the mask, which ends the wait.
        const std::stop_callback onStop(stop, [this] { m_port->SetMask(kSendOnlyMask); });
        while (m_bTxEmpty == 0 && IsOpen() && !m_port->IsLost() && !stop.stop_requested() &&
               std::chrono::steady_clock::now() < deadline) {
            const std::uint32_t bits = m_port->WaitEvent();
            if ((bits & EV_TXEMPTY) != 0) {
                m_bTxEmpty = 1;
            }
        }
        return m_bTxEmpty != 0;
    }
    std::unique_lock lock(m_txLock);
    return m_txEmptied.wait_until(lock, stop, deadline, [this] { return m_bTxEmpty.load() != 0; });
}

void CMyComm::DiscardOutput() {
    if (IsOpen()) {
        m_port->PurgeOutput();
    }
}

bool CMyComm::IsLost() const {
    return !m_connecting && m_port && m_port->IsLost();
}

void CMyComm::SetPortMap(std::map<std::string, std::string> map) {
    m_portMap = std::move(map);
}

std::string CMyComm::ResolveDevice(const std::string& name) const {
    return ResolvePortDevice(m_portMap, name, m_roots.dev);
}

std::string DevicePath(const std::string& text, const std::string& devRoot) {
    if (text.empty() || text.front() == '/' || PortKindOf(text).HasScheme()) {
        return text;
    }
    return devRoot + "/" + text;
}

std::string ResolvePortDevice(const std::map<std::string, std::string>& map,
                              const std::string& name, const std::string& devRoot) {
    if (name.empty()) {
        return {};
    }
    if (name.front() == '/' || PortKindOf(name).HasScheme()) {
        return name;
    }
    if (const auto it = map.find(name); it != map.end()) {
        return DevicePath(it->second, devRoot);
    }
    for (const auto& [key, device] : map) {
        if (EqualsIgnoringCase(key, name)) {
            return DevicePath(device, devRoot);
        }
    }
    // "COMn" (any letter case, as the original platform takes it) is the n-th
    // on-board serial port.
    if (name.size() > 3 && EqualsIgnoringCase(std::string_view(name).substr(0, 3), "COM")) {
        unsigned n = 0;
        const char* first = name.data() + 3;
        const char* last = name.data() + name.size();
        const auto [end, ec] = std::from_chars(first, last, n);
        if (ec == std::errc{} && end == last && n >= 1 && *first != '0' && n <= 256) {
            return devRoot + "/ttyS" + std::to_string(n - 1);
        }
    }
    return {};
}

void CMyComm::SetConsolePaths(ConsolePaths paths) {
    m_consolePaths = std::move(paths);
}

void CMyComm::SetPostFn(PostFn post) {
    std::lock_guard lock(m_postLock);
    m_post = std::move(post);
}

void CMyComm::Post(std::uint32_t message) {
    PostFn post;
    {
        std::lock_guard lock(m_postLock);
        post = m_post;
    }
    if (post) {
        post(message);
    }
}

void CMyComm::WatchThread() {
    bool lostPosted = false;
    while (m_bOpened != 0 && !m_callerWatches) {
        const std::uint32_t bits = m_port->WaitEvent();
        if ((bits & EV_RXCHAR) != 0 && !m_bRxPosted.exchange(true)) {
            // The handler of the notification before may have read these
            // bytes since the wait returned (its read takes all that waits):
            // announce only bytes still there. Bytes arriving after this check
            // end the next wait, so none goes unannounced.
            if (m_port->Available() > 0) {
                Post(WM_RX_NOTIFY);
            } else {
                m_bRxPosted = false;
            }
        }
        if ((bits & EV_TXEMPTY) != 0) {
            {
                const std::lock_guard lock(m_txLock);
                m_bTxEmpty = 1;
            }
            m_txEmptied.notify_all();
        }
        if ((bits & EV_ERR) != 0 && !lostPosted) {
            lostPosted = true;
            Post(WM_PORT_LOST);
        }
    }
    m_watcherRunning = false;
}
