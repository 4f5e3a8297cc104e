#pragma once
// Watches what the main window appends to its receive log.

#include "console/SondrelDlg.h"

#include <functional>
#include <string_view>

class LogTap {
public:
    using Sink = std::function<void(std::string_view appended)>;

    LogTap(CSondrelDlg& dlg, Sink sink) : m_dlg(dlg) {
        m_dlg.Log().SetAppendObserver(std::move(sink));
    }
    ~LogTap() { m_dlg.Log().SetAppendObserver({}); }
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

    // Characters in the log, line ends counted as one each.
    std::size_t LogChars() const { return m_dlg.Log().Length(); }

private:
    CSondrelDlg& m_dlg;
};
