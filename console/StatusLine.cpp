#include "console/StatusLine.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kCoalesceMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

void StatusLine::Changed() {
    if (!m_timer.isActive()) {
        m_timer.start();
    }
}

void StatusLine::Refresh() {
    m_timer.stop();
    if (!m_source) {
        return;
    }
    StatusFacts facts = m_source();
    facts.progress = m_progress;
    StatusText text = ComposeStatus(facts);
    const QString full = QString::fromUtf8(text.line);
    const QString tip = QString::fromUtf8(text.tip);
    if (full == m_full && tip == toolTip()) {
        return; // nothing to lay out or paint again
    }
    const QString oldTip = toolTip();
    m_full = full;
    m_facts = std::move(text.facts);
    setToolTip(tip);
    Elide();
    // A tooltip showing says what the line says, as it changes.
    if (QToolTip::isVisible() && QToolTip::text() == oldTip && tip != oldTip) {
        QToolTip::showText(m_tipAt, tip, this);
    }
}

bool StatusLine::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        m_tipAt = static_cast<QHelpEvent*>(event)->globalPos();
    }
    return QLabel::event(event);
}

void StatusLine::SetStatusProgress(const QString& progress) {
    m_progress = progress.toStdString();
    // A fast repeat reports every message: shown a few times a second, and
    // its end at once.
    if (m_progress.empty()) {
        Refresh();
    } else {
        Changed();
    }
}

void StatusLine::Elide() {
    // The facts needed first always, the rest as far as they fit; cut with
    // an ellipsis only when even the shortest of them do not fit.
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    const std::string fitted = FitStatusLine(m_facts, width, [&](std::string_view text) {
        return metrics.horizontalAdvance(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    });
    const QString shown = metrics.elidedText(QString::fromUtf8(fitted), Qt::ElideRight, width);
    if (shown != text()) {
        setText(shown);
    }
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void StatusLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Elide();
    }
}
