#include "console/StatusLine.h"

#include <QEvent>
#include <QFontMetrics>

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
    // A fast repeat reports every message: shown a few times a second, and
    // its end at once.
    if (m_progress.empty()) {
        Refresh();
    } else {
        Changed();
    }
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
