#include "console/StatusLine.h"

#include <QEvent>
#include <QFontMetrics>

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSep = " \u00B7 ";

std::string StateWord(ConsoleSession::PortState state) {
    switch (state) {
    case ConsoleSession::PortState::Open:
        return "open";
    case ConsoleSession::PortState::Connecting:
        return "connecting\u2026";
    case ConsoleSession::PortState::DeviceRemoved:
        return "device removed";
    case ConsoleSession::PortState::NotOpen:
        break;
    }
    return "not open";
}

} // namespace

StatusText ComposeStatus(const StatusFacts& f) {
    // Each fact once, in the order an operator looks for them: which port,
    // its state, what came, then what runs and the hints.
    std::vector<std::string> facts;
    std::string where = f.port;
    if (!f.device.empty() && f.device != f.port) {
        where += " " + f.device;
    }
    facts.push_back(where + " " + std::to_string(f.baud) + " " + StateWord(f.state));
    const ConsoleSession::ReceiveCounters& c = f.counters;
    if (f.packet) {
        facts.push_back("frames " + std::to_string(c.frames.frames));
        facts.push_back("bad headers " + std::to_string(c.frames.badHeaders));
        facts.push_back("outside frames " + std::to_string(c.frames.outsideBytes) + " B");
    }
    facts.push_back("received " + std::to_string(c.bytes) + " B");
    if (f.numbersChecked) {
        facts.push_back("missing " + std::to_string(f.missing));
    }
    if (!f.progress.empty()) {
        facts.push_back(f.progress);
    }
    if (!f.capture.empty()) {
        facts.push_back("capture " + f.capture);
    }
    if (f.unframedHint) {
        facts.push_back("receiving unframed bytes \u2013 untick PACKET to see them");
    }
    if (f.state != ConsoleSession::PortState::Open && !f.why.empty()) {
        facts.push_back(f.why);
    }
    StatusText text;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        text.line += (i == 0 ? "" : std::string(kSep)) + facts[i];
        text.tip += (i == 0 ? "" : "\n") + facts[i];
    }
    return text;
}

CStatusLine::CStatusLine(QWidget* parent) : QLabel(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kCoalesceMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

void CStatusLine::Changed() {
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void CStatusLine::Refresh() {
    m_timer.stop();
    if (!m_source) {
        return;
    }
    StatusFacts facts = m_source();
    facts.progress = m_progress;
    const StatusText text = ComposeStatus(facts);
    const QString full = QString::fromUtf8(text.line);
    const QString tip = QString::fromUtf8(text.tip);
    if (full == m_full && tip == toolTip()) {
        return; // nothing to lay out or paint again
    }
    m_full = full;
    setToolTip(tip);
    Elide();
}

void CStatusLine::SetStatusProgress(const QString& progress) {
    m_progress = progress.toStdString();
    Refresh();
}

void CStatusLine::Elide() {
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width());
    if (shown != text()) {
        setText(shown);
    }
}

void CStatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void CStatusLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Elide();
    }
}
