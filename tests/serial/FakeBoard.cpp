/*
 * Simulates a serial device in memory, with one mutex guarding its state and one condition
 * variable waking the watcher. Calls from the port side append to an event log and change flags,
 * buffers or deadlines; WaitEvent turns those into event bits. No thread or timer runs here:
 * transmission is worked out from the steady clock whenever something asks. Written bytes go to
 * one of two sinks by the RTS state, and those on the air also pass through a timed line queue.
 * OpenFakePort wires a board into a port object and hands back both.
 */
#include "FakeBoard.h"

#include "serial/Tick.h"

#include <algorithm>

// The caller must already hold m_lock: it is not recursive, so locking here would deadlock the
// methods that record while holding it.
void FakeBoard::Record(std::string what, std::vector<std::uint8_t> bytes, std::string text) {
    m_events.push_back({std::move(what), CurrentTick(), std::move(bytes), std::move(text)});
}

void FakeBoard::Note(std::string what, std::string text) {
    std::lock_guard lock(m_lock);
    Record(std::move(what), {}, std::move(text));
}

// Returns a copy made under the lock, so a test can walk it while another thread goes on
// recording.
std::vector<BoardEvent> FakeBoard::Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

std::vector<std::string> FakeBoard::Names() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    for (const auto& e : m_events) {
        names.push_back(e.what);
    }
    return names;
}

// Only the records and the line queue are emptied. Unread input, line settings, RTS, the mask and
// a pending transmitter-empty report survive.
void FakeBoard::ClearEvents() {
    std::lock_guard lock(m_lock);
    m_events.clear();
    m_onAir.clear();
    m_dropped.clear();
    m_lineQueue.clear();
    m_heard.clear();
}

std::vector<std::uint8_t> FakeBoard::OnAir() const {
    std::lock_guard lock(m_lock);
    return m_onAir;
}

// Requires m_lock. It is const so that Heard can call it, which is why the line members are
// mutable.
void FakeBoard::Advance(std::chrono::steady_clock::time_point now) const {
    // A time at or before m_lineStart would give zero or a negative count, and the latter cannot
    // be converted to size_t.
    if (m_lineQueue.empty() || now <= m_lineStart) {
        return;
    }
    const double baud = m_line.baud == 0 ? 9600.0 : static_cast<double>(m_line.baud);
    const double seconds = std::chrono::duration<double>(now - m_lineStart).count();
    // Ten bit times per byte. At 9600 baud, 10 ms gives 9.6, so 9 bytes are done.
    const auto done = std::min(m_lineQueue.size(), static_cast<std::size_t>(seconds * baud / 10.0));
    if (done == 0) {
        return;
    }
    m_heard.insert(m_heard.end(), m_lineQueue.begin(),
                   m_lineQueue.begin() + static_cast<std::ptrdiff_t>(done));
    m_lineQueue.erase(m_lineQueue.begin(), m_lineQueue.begin() + static_cast<std::ptrdiff_t>(done));
    // Moves on by the time of whole bytes only, 9.375 ms for those 9, so the remaining fraction
    // counts towards the next byte instead of being lost at each call.
    m_lineStart += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(done) * 10.0 / baud));
}

std::vector<std::uint8_t> FakeBoard::Heard() const {
    std::lock_guard lock(m_lock);
    Advance(std::chrono::steady_clock::now());
    return m_heard;
}

std::vector<std::uint8_t> FakeBoard::Dropped() const {
    std::lock_guard lock(m_lock);
    return m_dropped;
}

std::uint32_t FakeBoard::Mask() const {
    std::lock_guard lock(m_lock);
    return m_mask;
}

bool FakeBoard::Rts() const {
    std::lock_guard lock(m_lock);
    return m_rtsAsserted;
}

std::uint32_t FakeBoard::Baud() const {
    std::lock_guard lock(m_lock);
    return m_line.baud;
}

LineSettings FakeBoard::Line() const {
    std::lock_guard lock(m_lock);
    return m_line;
}

void FakeBoard::Feed(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_lock);
    m_input.insert(m_input.end(), bytes.begin(), bytes.end());
    m_rxEdge = true;
    m_changed.notify_all();
}

void FakeBoard::ReportStaleArrival() {
    std::lock_guard lock(m_lock);
    m_rxEdge = true;
    m_changed.notify_all();
}

void FakeBoard::HangUp() {
    std::lock_guard lock(m_lock);
    m_lost = true;
    m_changed.notify_all();
}

int FakeBoard::Open(const std::string& device) {
    std::lock_guard lock(m_lock);
    // Recorded before the scripted error is looked at, so failed attempts show up in the log too.
    Record("open", {}, device);
    if (m_script.openError != 0) {
        return m_script.openError;
    }
    m_open = true;
    m_lost = false;
    m_errReported = false;
    m_rxEdge = false;
    m_txPending = false;
    return 0;
}

// A second close leaves no event. The notification lets a blocked WaitEvent see m_open false and
// return 0.
void FakeBoard::Close() {
    std::lock_guard lock(m_lock);
    if (!m_open) {
        return;
    }
    Record("close");
    m_open = false;
    m_changed.notify_all();
}

bool FakeBoard::IsOpen() const {
    std::lock_guard lock(m_lock);
    return m_open;
}

bool FakeBoard::Configure(const LineSettings& line) {
    std::lock_guard lock(m_lock);
    Record("configure " + std::to_string(line.baud));
    if (!m_open) {
        return false;
    }
    m_line = line;
    return true;
}

bool FakeBoard::SetRts(bool asserted) {
    std::lock_guard lock(m_lock);
    Record(asserted ? "rts 1" : "rts 0");
    if (!m_open || m_lost || !m_script.modemLines) {
        return false;
    }
    m_rtsAsserted = asserted;
    return true;
}

// Takes at most what is there and returns 0 at once when the input is empty. m_rxEdge stays as it
// is, so a wait may still report an arrival whose bytes are already gone.
std::size_t FakeBoard::Read(std::uint8_t* buffer, std::size_t max) {
    std::lock_guard lock(m_lock);
    const std::size_t n = std::min(max, m_input.size());
    std::copy_n(m_input.begin(), n, buffer);
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t FakeBoard::Available() {
    std::lock_guard lock(m_lock);
    return m_input.size();
}

std::size_t FakeBoard::Write(const std::uint8_t* data, std::size_t count) {
    std::lock_guard lock(m_lock);
    std::vector<std::uint8_t> bytes(data, data + count);
    // Logged ahead of the checks: a refused write returns 0 but still appears with its bytes.
    Record("write", bytes);
    if (!m_open || m_lost || !m_script.acceptWrites) {
        return 0;
    }
    // The board only transmits while RTS is cleared; otherwise it is listening
    // and what the PC sends goes nowhere.
    auto& sink = m_rtsAsserted ? m_dropped : m_onAir;
    sink.insert(sink.end(), bytes.begin(), bytes.end());
    if (!m_rtsAsserted) {
        const auto now = std::chrono::steady_clock::now();
        // Finished bytes must leave the queue before the emptiness test. If the line has gone
        // idle, its clock restarts now; otherwise the new bytes would be credited with the idle
        // time and be heard too early.
        Advance(now);
        if (m_lineQueue.empty()) {
            m_lineStart = now;
        }
        m_lineQueue.insert(m_lineQueue.end(), bytes.begin(), bytes.end());
    }
    const double baud = m_line.baud == 0 ? 9600.0 : static_cast<double>(m_line.baud);
    // Without a scripted delay, 96 bytes at 9600 baud give 100 ms. Dropped bytes set this deadline
    // as well.
    m_txDone = std::chrono::steady_clock::now() +
               (m_script.txEmptyAfter
                    ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          *m_script.txEmptyAfter)
                    : std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(count) * 10.0 / baud)));
    m_txPending = true;
    m_changed.notify_all();
    return count;
}

void FakeBoard::PurgeInput() {
    std::lock_guard lock(m_lock);
    m_input.clear();
    // Forgets the arrival along with its bytes, so a later wait does not report it.
    m_rxEdge = false;
}

void FakeBoard::PurgeOutput() {
    std::lock_guard lock(m_lock);
    // Bytes whose time has already passed are moved to m_heard first; only the rest are discarded.
    Advance(std::chrono::steady_clock::now());
    m_lineQueue.clear();
}

void FakeBoard::SetMask(std::uint32_t mask) {
    std::lock_guard lock(m_lock);
    m_mask = mask;
    m_wake = true;
    m_changed.notify_all();
}

// Blocks until there is something to report. 0 means closed or mask changed, otherwise the result
// holds EV_ bits, possibly several at once. Waiting releases the lock, and the loop rechecks
// everything after each wakeup, so spurious ones do no harm.
std::uint32_t FakeBoard::WaitEvent() {
    std::unique_lock lock(m_lock);
    for (;;) {
        // Tested before the events, which stay pending for the next call.
        if (!m_open || m_wake) {
            m_wake = false;
            return 0;
        }
        if (m_lost) {
            // Loss is reported once per Open, and only if the mask asks for it. After that the
            // wait sleeps until a close or a mask change, and arrivals are no longer reported.
            if ((m_mask & EV_ERR) != 0 && !m_errReported) {
                m_errReported = true;
                return EV_ERR;
            }
            m_changed.wait(lock);
            continue;
        }
        std::uint32_t bits = 0;
        if (m_rxEdge) {
            m_rxEdge = false; // an arrival outside the mask is not reported later
            if ((m_mask & EV_RXCHAR) != 0) {
                bits |= EV_RXCHAR;
            }
        }
        // While unwatched, m_txPending stays set, so a later mask with EV_TXEMPTY can still
        // collect the report.
        const bool txWatched = m_txPending && m_script.reportTxEmpty && (m_mask & EV_TXEMPTY) != 0;
        if (txWatched && std::chrono::steady_clock::now() >= m_txDone) {
            m_txPending = false;
            Record("txempty");
            bits |= EV_TXEMPTY;
        }
        if (bits != 0) {
            return bits;
        }
        if (txWatched) {
            // Nobody notifies when the deadline passes, so the wait has to time out by itself.
            m_changed.wait_until(lock, m_txDone);
        } else {
            m_changed.wait(lock);
        }
    }
}

bool FakeBoard::IsLost() const {
    std::lock_guard lock(m_lock);
    return m_lost;
}

FakePort OpenFakePort(std::uint32_t baud, BoardScript script, bool open) {
    FakePort port;
    auto fake = std::make_unique<FakeBoard>(std::move(script));
    // The raw pointer must be taken before the move below empties the unique_ptr.
    port.board = fake.get();
    port.comm = std::make_unique<CMyComm>(std::move(fake));
    port.comm->SetPortMap({{"BOARD", "/fake/board"}});
    port.comm->SetPortName("BOARD");
    port.opened = open && port.comm->Open() == 1;
    port.comm->SetBaudRate(baud);
    port.comm->SetRts(1);
    // Comes last so that tests start with a log free of the set-up calls.
    port.board->ClearEvents();
    return port;
}
