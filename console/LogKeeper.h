#pragma once
// Keeping the receive log: the items the log's context menu adds to its
// editing ones.
//
//   Save Log As...     what the log shows, written to a file safely (a new
//                      file renamed over the old one; fileio/SafeFile.h),
//                      each echoed line marked and a heard line that would
//                      read as one escaped (logmodel/EchoMark.h).
//   Capture to File... from now on everything appended to the log goes to a
//                      file as it comes, one write per append and no buffer,
//                      so a crash loses nothing already shown. Ticked while
//                      it runs; chosen again, it stops. A file that is there
//                      is appended to or replaced, as the operator says. A
//                      write that fails stops the capture, once, and says why.
//   Timestamps         received lines (text display), frames (hex display
//                      of frames: a line each), chunks (hex display of raw
//                      bytes) and the lines of echoes start with the local
//                      time to the millisecond (logmodel/TimeStamps.h). Kept
//                      in the profile, [Log] Timestamps.
//   Hex: Data Bytes Only
//                      hex display of frames shows their data bytes, not
//                      data and complement pairs. Kept in the profile, [Log]
//                      HexDataOnly.
//
// Everything runs on the window's thread; failures are shown in message
// boxes with their reason.

#include "fileio/AppendFile.h"
#include "logmodel/EchoMark.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class LogEdit;
class QMenu;
struct FrameBounds;
class QWidget;

class LogKeeper {
public:
    enum class FileQuestion { SaveLog, Capture };
    // Asks the operator for a file (nothing: cancelled). The default shows a
    // file dialog over the window; for saving, it asks before a file is
    // replaced. Tests give a function of their own.
    using FileChooser = std::function<std::optional<std::filesystem::path>(FileQuestion)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `window` parents the dialogs; both outlive the keeper.
    LogKeeper(QWidget& window, LogEdit& log);
    ~LogKeeper();
    LogKeeper(const LogKeeper&) = delete;
    LogKeeper& operator=(const LogKeeper&) = delete;

    // Reads the Timestamps tick from the profile; a change of it is written there.
    void UseProfile(const std::filesystem::path& profile);
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // The menu's items, after the ones there.
    void AddMenuItems(QMenu& menu);

    void SaveAs();
    // Starts a capture (asking for the file) or stops the one running.
    void ToggleCapture();
    void StopCapture();
    bool Capturing() const { return m_capture.IsOpen(); }
    const std::filesystem::path& CapturePath() const { return m_capture.Path(); }
    // Told when a capture starts or stops.
    void SetCaptureObserver(std::function<void()> observer) {
        m_captureChanged = std::move(observer);
    }
    void SetTimestamps(bool on);
    bool Timestamps() const { return m_timestamps; }
    void SetHexDataOnly(bool on);
    bool HexDataOnly() const { return m_hexDataOnly; }
    // Told when Hex: Data Bytes Only is chosen.
    void SetDisplayObserver(std::function<void()> observer) {
        m_displayChanged = std::move(observer);
    }

    // Received text as displayed, handed to `append` as the log is to take
    // it: with its stamps when they are ticked, else as it is. With `frames`
    // (decoded frames), each damaged frame comes alone (`damaged`), on a line
    // of its own, and hex display puts every frame on a line of its own; a
    // frame is stamped with the time of the read its first byte came in.
    using Append = std::function<void(std::string_view text, bool damaged)>;
    void Received(std::string_view text, bool hexDisplay, const FrameBounds* frames,
                  const Append& append);
    // A sent message's copy (its text or spaced hex), to append to the log:
    // on lines of its own, stamped when stamps are ticked
    // (logmodel/EchoMark.h).
    EchoLines Echo(std::string_view text) const;
    // Each text as the log added it (line ends made '\n'), for the capture;
    // `echo` for a sent message copied into the log (each of its lines
    // marked with kEchoPrefix in the file, and heard lines escaped, as Save
    // Log As writes them).
    void Appended(std::string_view text, bool echo = false);

private:
    std::optional<std::filesystem::path> AskForFile(FileQuestion question);
    // Received text (no damaged frame in it) with its stamps: `stamp`, or
    // `first` for the first frame when it began in an earlier read.
    std::string_view Stamped(std::string_view text, bool hexDisplay, const FrameBounds* frames,
                             const std::string& stamp, const std::string& first);

    QWidget& m_window;
    LogEdit& m_log;
    AppendFile m_capture;
    EchoMarker m_captureMarks;
    // A tick kept in the profile's [Log] section, and its change written there.
    void WriteTick(std::string_view key, bool on);

    bool m_timestamps = false;
    bool m_hexDataOnly = false;
    std::function<void()> m_displayChanged;
    std::string m_stamped;
    // The stamp of the read in which the frame still open began (Timestamps
    // ticked).
    std::string m_openStamp;
    std::filesystem::path m_profile;
    std::filesystem::path m_lastFolder;
    FileChooser m_chooseFile;
    std::function<void()> m_captureChanged;
    Clock m_clock = [] { return std::chrono::system_clock::now(); };
};
