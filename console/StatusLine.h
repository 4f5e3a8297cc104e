#pragma once
// The status line under the receive log: which port and rate, whether it is
// open (and why not), what came since CLEAR, and what runs (a capture, a
// send's progress). ComposeStatus makes its text from the facts, without a
// widget; CStatusLine shows it in one line, cut with an ellipsis where the
// window is too narrow, the whole of it in its tooltip.

#include "console/ConsoleSession.h"

#include <QLabel>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

struct StatusFacts {
    std::string port;   // COM1, or the device path given on the command line
    std::string device; // where the name leads (left out when it is the name)
    std::uint32_t baud = 0;
    ConsoleSession::PortState state = ConsoleSession::PortState::NotOpen;
    std::string why;           // why it is not open (empty: not known)
    bool packet = true;        // frames are counted only while PACKET is ticked
    bool unframedHint = false; // bytes come and none of them is a frame
    ConsoleSession::ReceiveCounters counters;
    bool numbersChecked = false; // running numbers are followed: gaps are counted
    std::uint64_t missing = 0;
    std::uint64_t duplicates = 0;
    std::string capture;  // the running capture's file; empty: none
    std::string progress; // a send's progress ("sent 12 of 100"); empty: none
};

struct StatusText {
    std::string line; // UTF-8, the most telling first
    std::string tip;  // the same, one fact a line, nothing cut
};

StatusText ComposeStatus(const StatusFacts& facts);

// The label. Refresh composes the text now; Changed asks for it within
// kCoalesceMs, however often it is called meanwhile: a single-shot timer
// started by a change, so a console where nothing happens does no work.
class CStatusLine : public QLabel {
public:
    static constexpr int kCoalesceMs = 250;

    explicit CStatusLine(QWidget* parent = nullptr);

    // Where the facts come from (the window).
    void SetSource(std::function<StatusFacts()> source) { m_source = std::move(source); }
    void Changed();
    void Refresh();
    bool RefreshPending() const { return m_timer.isActive(); }
    // A send's progress, shown until it is set empty.
    void SetStatusProgress(const QString& progress);

    // The whole text, as the tooltip and the elided line are made from.
    const QString& FullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();

    std::function<StatusFacts()> m_source;
    QTimer m_timer;
    QString m_full;
    std::string m_progress;
};
