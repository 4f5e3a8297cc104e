#pragma once
// The one serial port the console talks through, and its watcher thread.

#include "serial/CommPort.h"
#include "serial/DeviceIdentity.h"
#include "serial/PortKind.h"
#include "serial/SystemConsole.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

// Messages the watcher posts to the main window.
inline constexpr std::uint32_t WM_RX_NOTIFY = 0x0401; // characters are waiting
inline constexpr std::uint32_t WM_PORT_LOST = 0x0402; // the device went away
// A network port's open, started with BeginOpen, has ended: FinishOpen adopts it.
inline constexpr std::uint32_t WM_PORT_OPENED = 0x0403;
// The port found that its server does not confirm RTS changes (once per
// connection; PortErrorLine(..., kErrNoControlLines) says it).
inline constexpr std::uint32_t WM_PORT_NOTICE = 0x0404;

// Posts a message to the main window; supplied by the console. Called from the
// watcher thread, from the thread that opens a network port, and from Read()
// and SetRts() on the caller's thread, so it must queue the message, never
// handle it on the spot.
using PostFn = std::function<void(std::uint32_t message)>;

// The setup dialog as the port object sees it: shown modally with the current
// name and rate, which it may change; true when closed with OK.
using SetupDialogFn = std::function<bool(std::string& port, std::uint32_t& baud)>;

// Where a port name leads: a name starting with '/' is a device path, and
// one with a port kind's scheme ("rfc2217://", a port on another computer)
// is taken as written; any other is looked up in the map ([Ports] of the profile; the exact
// spelling first, then regardless of letter case, as the profile compares keys), and "COMn" without
// an entry means <devRoot>/ttyS(n-1). A device in the map that is not an absolute path is one in
// the device folder (DevicePath). Empty when the name leads nowhere.
std::string ResolvePortDevice(const std::map<std::string, std::string>& map,
                              const std::string& name, const std::string& devRoot = "/dev");

// A device as the operator writes it: an absolute path or a network address
// as it is, a bare name ("ttyUSB0") or other relative path under the device
// folder. Empty stays empty.
std::string DevicePath(const std::string& text, const std::string& devRoot = "/dev");

class CMyComm {
public:
    explicit CMyComm(std::unique_ptr<CommPort> port = MakeCommPort());
    CMyComm(const CMyComm&) = delete;
    CMyComm& operator=(const CMyComm&) = delete;
    virtual ~CMyComm(); // closes the port

    // 1 / 0; on 0 m_nLastError tells why. Every open goes through here (or
    // BeginOpen), and none reaches the system console (kErrSystemConsole
    // instead). Blocks until a network port has connected or failed (up to
    // kRemoteOpenBound): for tools, not for a window's thread.
    int Open();

    // Open for a window's thread. A device port opens at once (Opened or
    // Failed, as Open). A network port is connected, negotiated and set to
    // the rate (m_nBaudRate) with RTS asserted on a thread of its own
    // (Connecting): the call returns at once, the port counts as not open
    // meanwhile (IsConnecting), and WM_PORT_OPENED is posted when the
    // attempt has ended. Any earlier port or attempt is closed first.
    enum class OpenStart { Failed, Opened, Connecting };
    OpenStart BeginOpen();
    // Adopts the attempt's outcome, on the thread that began it: 1 open
    // (the watcher runs), 0 failed (m_nLastError tells why), -1 when no
    // attempt has ended (still connecting, or none begun: a stale message).
    // Never waits.
    int FinishOpen();
    // True from a BeginOpen that connects until FinishOpen or Close.
    bool IsConnecting() const { return m_connecting.load(); }

    // Closes the port; ends an attempt in progress first (within a fiftieth
    // of a second).
    void Close();
    int ApplyState(); // 1 / 0
    int SetBaudRate(std::uint32_t baud);
    int SetParity(std::uint8_t parity);
    int SetStopBits(std::uint8_t stopBits);
    int SetRts(int on); // 1 / 0 as the device answered
    void SetPortName(const std::string& name);
    std::size_t Read(std::uint8_t* buffer, std::size_t max);
    std::size_t Write(const std::uint8_t* data, std::size_t count);
    void StopReceiving();
    void ResumeReceiving();
    // For a caller that waits on many ports in one loop: when the open port
    // has a descriptor (CommPort::ReadableFd), its watcher ends and the
    // caller reads the port as the descriptor polls readable; a hang-up
    // polls too (IsLost then says so). Nothing is posted any more, and
    // WaitTxEmpty waits on the port itself, on the calling thread. Until the
    // port is next opened. False, and the watcher carries on, for a port
    // without a descriptor or not open.
    bool HandWatchToCaller();
    // Runs the dialog; on OK reopens the port when the name (or the device it
    // maps to) changed or the port is not open or lost, then applies the rate.
    // 1 / 0 as the reopen went (1 when nothing was reopened).
    int RunSetup(const SetupDialogFn& dialog);

    bool IsOpen() const;
    bool IsLost() const;
    // Bytes waiting to be read (0 when closed).
    std::size_t Available() const;
    // Waits until the watcher has seen the transmitter empty (m_bTxEmpty) or
    // the deadline has passed or `stop` is requested; true when it was seen.
    bool WaitTxEmpty(std::chrono::steady_clock::time_point deadline,
                     const std::stop_token& stop = {});
    // Throws away what was written and has not left yet (the driver's output
    // queue; on a network port, the server's).
    void DiscardOutput();

    // After a loss (the port closed since): opens the port again only when
    // its name leads to the very device that was lost (IsSameDeviceBack), not
    // to whatever took the name meanwhile. 1 / 0; 0 also while it is not back.
    // A network port is opened as BeginOpen does: a call starts an attempt
    // (and returns 0) unless one is in progress, when it does nothing; the
    // attempt's end comes as WM_PORT_OPENED. One connection at a time, and a
    // server that does not answer never holds the caller up.
    int ReopenLost();
    // The device the last good Open reached, as it was then.
    const DeviceIdentity& Identity() const { return m_identity; }
    // Where devices, sysfs and the process table are (tests use trees of their own).
    void SetSystemRoots(SystemRoots roots);

    // Where port names lead (ResolvePortDevice over this object's map).
    void SetPortMap(std::map<std::string, std::string> map);
    const std::map<std::string, std::string>& PortMap() const { return m_portMap; }
    std::string ResolveDevice(const std::string& name) const;
    // Where Open looks to tell the system console (tests give folders of their own).
    void SetConsolePaths(ConsolePaths paths);
    // The notification sink (stand-in for posting to the main window).
    void SetPostFn(PostFn post);

    std::atomic<int> m_bTxEmpty{1};
    std::atomic<bool> m_watcherRunning{false}; // true while the watcher runs
    std::unique_ptr<CommPort> m_port;          // the port layer; open or not
    std::atomic<int> m_bOpened{0};
    std::string m_strPort = "COM1";
    std::uint32_t m_nBaudRate = 57600;
    std::uint8_t m_byByteSize = 8;
    std::uint8_t m_byParity = 0;
    std::uint8_t m_byStopBits = 0;
    int m_bRts = 0;
    int m_nLastError = 0;    // errno (or kErr...) of the last failed Open; 0 after a good one
    std::string m_strDevice; // the device the last Open tried

private:
    // Open's steps before and after the port layer's own open.
    bool PrepareOpen();
    int AdoptOpen();
    void WatchThread();
    void Post(std::uint32_t message);
    // Posts WM_PORT_NOTICE the first time the port says its RTS changes go
    // unconfirmed.
    void NoteControlLines();

    const PortKind* m_kind = &PortKindOf({}); // the kind of m_strDevice
    std::map<std::string, std::string> m_portMap;
    SystemRoots m_roots;
    DeviceIdentity m_identity;
    ConsolePaths m_consolePaths;
    std::mutex m_postLock; // SetPostFn may race with a post from the watcher
    PostFn m_post;
    std::atomic<bool> m_bReceiving{true};     // the mask holds the receive event
    std::atomic<bool> m_bRxPosted{false};     // one WM_RX_NOTIFY in flight at most
    std::atomic<bool> m_callerWatches{false}; // HandWatchToCaller: no watcher
    std::mutex m_txLock;                      // the watcher sets m_bTxEmpty holding it
    std::condition_variable_any m_txEmptied;  // ... and wakes WaitTxEmpty
    std::atomic<bool> m_connecting{false};    // a network open runs on m_opener
    std::atomic<bool> m_openEnded{false};     // ... and has ended, with m_openError
    std::atomic<int> m_openError{0};
    std::atomic<bool> m_controlNoticed{false}; // WM_PORT_NOTICE posted for this connection
    std::jthread m_opener;
    std::jthread m_watcher;
};
