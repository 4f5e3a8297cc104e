#include "toolkit/Toolkit.h"

#include "toolkit/Dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

QString AfxGetAppName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

namespace {

int ShowBox(QWidget* over, const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Warning, AfxGetAppName(), shown, QMessageBox::Ok, over);
    box.exec();
    return IDOK;
}

} // namespace

int AfxMessageBox(const QString& text) {
    return ShowBox(QApplication::activeWindow(), text);
}

int AfxMessageBox(std::string_view text) {
    return AfxMessageBox(FromBytes(text));
}

int ShowMessageBox(const QWidget* window, const QString& text) {
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
        if (const auto* dialog = dynamic_cast<const CDialog*>(w);
            dialog != nullptr && dialog->MessageBoxHook()) {
            dialog->MessageBoxHook()(text);
            return IDOK;
        }
    }
    // Over the window that asked (centred on it), whichever window is active:
    // with consoles side by side, the box shows over its own.
    return ShowBox(window != nullptr ? window->window() : QApplication::activeWindow(), text);
}

int ShowMessageBox(const QWidget* window, std::string_view text) {
    return ShowMessageBox(window, FromBytes(text));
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
