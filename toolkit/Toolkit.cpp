#include "toolkit/Toolkit.h"

#include "toolkit/Dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <atomic>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

void MarkHandedOver([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

void MarkTakenOver([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

// Changed (on the window's thread) only with the mutex held, which a post
// from another thread holds too; read without it, so that the window's thread
// never waits for a watcher that is in the middle of a post.
std::mutex g_mainWndMutex;
std::atomic<CDialog*> g_hMainWnd = nullptr;

} // namespace

QString AfxGetAppName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

int AfxMessageBox(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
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
    return g_hMainWnd.load();
}

void PostToMainWnd(std::uint32_t message) {
    // Held while posting, so the window cannot be destroyed in between; its
    // destruction then removes whatever is still queued for it.
    const std::lock_guard lock(g_mainWndMutex);
    if (CDialog* wnd = g_hMainWnd.load()) {
        // The event queue takes ownership of the event.
        auto event = std::make_unique<CPostedMessage>(message);
        MarkHandedOver(event.get());
        QCoreApplication::postEvent(wnd, event.release());
    }
}

QEvent::Type CPostedMessage::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::string ToBytes(const QString& text) {
    // One byte a character: a character beyond Latin-1 is one '?', also one
    // written with two UTF-16 units (beyond the 16-bit range).
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    }
    return out;
}

QString FromBytes(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
