#pragma once
// The status line under the receive log: shows ComposeStatus's text in one
// line; where the window is too narrow the facts a user needs first stay
// (in shorter forms where needed) and the others yield to the tooltip,
// which holds the whole and is brought up to date while it shows.

#include "console/logic/StatusText.h"

#include <QLabel>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The label. Refresh composes the text now; Changed asks for it within
// kCoalesceMs, however often it is called meanwhile: a single-shot timer
// started by a change, so a console where nothing happens does no work.
class StatusLine : public QLabel {
public:
    static constexpr int kCoalesceMs = 250;

    explicit StatusLine(QWidget* parent = nullptr);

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
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();

    std::function<StatusFacts()> m_source;
    QTimer m_timer;
    QString m_full;
    std::vector<StatusFact> m_facts;
    std::string m_progress;
    QPoint m_tipAt; // where the tooltip was asked for
};
