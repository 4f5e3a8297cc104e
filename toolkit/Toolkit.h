#pragma once
// Program-wide window services: message boxes, calls queued from other
// threads (toolkit/core), and 8-bit text for the controls.

#include "toolkit/core/QueuedCall.h"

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
// CDialog at or above it that has one (CDialog::SetMessageBoxHook), else shown
// over `window`'s window.
using MessageBoxHook = std::function<void(const QString& text)>;
int ShowMessageBox(const QWidget* window, const QString& text);
int ShowMessageBox(const QWidget* window, std::string_view text);

// Text in the controls is 8-bit: one character is one byte (Latin-1), and
// a character beyond Latin-1 becomes one '?'.
std::string ToBytes(const QString& text);
QString FromBytes(std::string_view bytes);
