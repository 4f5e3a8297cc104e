/*
 * Provides message boxes, a shared pointer to the main window, and conversion between byte strings
 * and QString. Message boxes go through a replaceable hook, so a caller can receive the text
 * instead of opening a modal box. Posting to the window and changing its pointer take the same
 * mutex.
 */
#include "console/Toolkit.h"

#include "console/Dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>
#include <mutex>

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

std::mutex g_mainWndMutex;
CDialog* g_hMainWnd = nullptr; // guarded by g_mainWndMutex

} // namespace

QString AfxGetAppName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

int AfxMessageBox(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The hook gets the text as passed, with any "\r\n" intact; only the box shows the replaced
    // line ends.
    if (Hook()) {
        Hook()(text);
        return IDOK;
    }
    QMessageBox box(QMessageBox::Warning, AfxGetAppName(), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
    return IDOK;
}

int AfxMessageBox(std::string_view text) {
    return AfxMessageBox(FromBytes(text));
}

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

void SetMainWnd(CDialog* wnd) {
    const std::lock_guard lock(g_mainWndMutex);
    g_hMainWnd = wnd;
}

CDialog* GetMainWnd() {
    const std::lock_guard lock(g_mainWndMutex);
    return g_hMainWnd;
}

void PostToMainWnd(std::uint32_t message) {
    // Held while posting, so the window cannot be destroyed in between; its
    // destruction then removes whatever is still queued for it.
    const std::lock_guard lock(g_mainWndMutex);
    // With no main window set, the message is dropped, not kept for a later one.
    if (g_hMainWnd != nullptr) {
        // The event queue takes ownership of the event.
        QCoreApplication::postEvent(g_hMainWnd,
                                    std::make_unique<CPostedMessage>(message).release());
    }
}

QEvent::Type CPostedMessage::EventType() {
    // Registered once, on the first call, so that posting and receiving compare the same number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::string ToBytes(const QString& text) {
    return text.toLatin1().toStdString();
}

QString FromBytes(std::string_view bytes) {
    // Each byte becomes one character, 0xE9 becoming U+00E9, so ToBytes gives the same bytes back.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
