#pragma once
// Program-wide window services: message boxes, messages posted from other
// threads, and 8-bit text for the controls.

#include <QEvent>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

// The executable's base name ("sondrel"): caption of message boxes and name of
// the profile.
QString AfxGetAppName();

// A modal box with the warning icon, an OK button and the program's name as
// caption; CR LF in the text breaks the line. Returns IDOK.
int AfxMessageBox(const QString& text);
int AfxMessageBox(std::string_view text);

// The same box on behalf of `window`: given to the hook of the nearest
// CDialog at or above it that has one (CDialog::SetMessageBoxHook), else shown.
using MessageBoxHook = std::function<void(const QString& text)>;
int ShowMessageBox(const QWidget* window, const QString& text);
int ShowMessageBox(const QWidget* window, std::string_view text);

// An object handed from one thread to another through Qt's event queue: the
// receiver sees all the sender wrote before. Qt's own locks do not tell
// ThreadSanitizer so; in a build with it these two say it, elsewhere they do
// nothing. The sender marks before posting, the receiver before reading.
void MarkHandedOver(const void* object);
void MarkTakenOver(const void* object);

// The event that carries a posted message.
class CPostedMessage : public QEvent {
public:
    explicit CPostedMessage(std::uint32_t message) : QEvent(EventType()), m_message(message) {}
    static QEvent::Type EventType();
    std::uint32_t Message() const { return m_message; }

private:
    std::uint32_t m_message;
};

// Text in the controls is 8-bit: one character is one byte (Latin-1), and
// a character beyond Latin-1 becomes one '?'.
std::string ToBytes(const QString& text);
QString FromBytes(std::string_view bytes);
