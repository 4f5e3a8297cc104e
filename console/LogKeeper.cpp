/*
 * Turns received and echoed text into the form the log is to show, with time stamps when they are
 * on, saves the log to a file, and copies text to a running capture. Received() stamps a read and
 * hands it to the caller's `append`, damaged frames apart; Appended() writes the text it is given
 * to the open capture. Stamping depends on how the log ends at that moment, so each piece has to
 * be in the log before the next one is made. The menu items switch the ticks, which live in
 * members and are written to the profile named in UseProfile().
 */
#include "console/LogKeeper.h"

#include "console/ComSetupDialog.h"
#include "console/LogEdit.h"
#include "fileio/SafeFile.h"
#include "link/FrameDecoder.h"
#include "logmodel/TimeStamps.h"
#include "toolkit/Profile.h"
#include "toolkit/Toolkit.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <system_error>

namespace {

constexpr std::string_view kLogSection = "Log";
constexpr std::string_view kTimestampsKey = "Timestamps";
constexpr std::string_view kHexDataOnlyKey = "HexDataOnly";

// Counterpart of the encodeName() in AskForFile(): both go through the file name's bytes.
QString PathText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QString LocalText(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

} // namespace

// Both are held by reference and have to outlive the keeper.
LogKeeper::LogKeeper(QWidget& window, LogEdit& log) : m_window(window), m_log(log) {}

LogKeeper::~LogKeeper() = default;

// Keeps the path for WriteTick(). The members are set directly because the setters would write the
// values straight back and call m_displayChanged.
void LogKeeper::UseProfile(const std::filesystem::path& profile) {
    m_profile = profile;
    const Profile read(profile);
    m_timestamps = read.GetUInt(kLogSection, kTimestampsKey, 0, 0, 1) != 0;
    m_hexDataOnly = read.GetUInt(kLogSection, kHexDataOnlyKey, 0, 0, 1) != 0;
}

// The actions capture `this`, so the keeper has to live as long as they can be triggered. Each
// tick is negated when the item is clicked, not when the menu is built.
void LogKeeper::AddMenuItems(QMenu& menu) {
    menu.addAction(QStringLiteral("Save Log &As..."), &m_window, [this] { SaveAs(); })
        ->setEnabled(!m_log.Model().Empty());
    QAction* capture = menu.addAction(QStringLiteral("Capture to &File..."), &m_window,
                                      [this] { ToggleCapture(); });
    capture->setCheckable(true);
    // setChecked() does not emit triggered(), so showing the present state here does not start or
    // stop a capture; the same holds for the two ticks below.
    capture->setChecked(Capturing());
    QAction* stamps = menu.addAction(QStringLiteral("Time&stamps"), &m_window,
                                     [this] { SetTimestamps(!m_timestamps); });
    stamps->setCheckable(true);
    stamps->setChecked(m_timestamps);
    QAction* dataOnly = menu.addAction(QStringLiteral("&Hex: Data Bytes Only"), &m_window,
                                       [this] { SetHexDataOnly(!m_hexDataOnly); });
    dataOnly->setCheckable(true);
    dataOnly->setChecked(m_hexDataOnly);
    dataOnly->setToolTip(QStringLiteral("In hex display, each frame's data bytes without their "
                                        "complements"));
}

// Returns nullopt when the operator cancels. A set m_chooseFile answers in place of the dialog,
// and m_lastFolder then stays as it was.
std::optional<std::filesystem::path> LogKeeper::AskForFile(FileQuestion question) {
    if (m_chooseFile) {
        return m_chooseFile(question);
    }
    const bool save = question == FileQuestion::SaveLog;
    const QString folder = m_lastFolder.empty() ? QDir::homePath() : PathText(m_lastFolder);
    // The time in the name goes down to the second, so names proposed at least a second apart
    // differ.
    const QString name = AfxGetAppName() + QLatin1Char('-') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".txt");
    // Saving asks before it replaces a file; a capture asks whether to append.
    const QString chosen = QFileDialog::getSaveFileName(
        &m_window, save ? QStringLiteral("Save Log As") : QStringLiteral("Capture to File"),
        folder + QLatin1Char('/') + name, QStringLiteral("Text files (*.txt *.log);;All files (*)"),
        nullptr, save ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    std::filesystem::path path(QFile::encodeName(chosen).toStdString());
    // Shared by saving and capturing, and kept even if writing the file fails afterwards.
    m_lastFolder = path.parent_path();
    return path;
}

void LogKeeper::SaveAs() {
    const std::optional<std::filesystem::path> path = AskForFile(FileQuestion::SaveLog);
    if (!path) {
        return;
    }
    // What the log holds when the file was chosen, byte for byte, but for
    // the mark before each echoed line and the escape of a heard line that
    // would read as one.
    const ReplaceResult written = ReplaceFile(*path, MarkedLogText(m_log.Model()));
    if (!written.Ok()) {
        ShowMessageBox(&m_window, QStringLiteral("The log was not saved.\r\n") + PathText(*path) +
                                      QStringLiteral(": ") + LocalText(written.Reason()));
    }
}

// Cancelling either question returns before Open(), leaving all as it was.
void LogKeeper::ToggleCapture() {
    if (Capturing()) {
        StopCapture();
        return;
    }
    const std::optional<std::filesystem::path> path = AskForFile(FileQuestion::Capture);
    if (!path) {
        return;
    }
    AppendFile::Mode mode = AppendFile::Mode::Replace;
    std::error_code ec;
    // A file that is there is kept unless the operator says otherwise; what
    // is not a file at all is refused by the open with its reason.
    if (std::filesystem::is_regular_file(*path, ec)) {
        QMessageBox box(QMessageBox::Question, AfxGetAppName(),
                        PathText(*path) +
                            QStringLiteral(" is already there.\nAdd the capture at its end, or "
                                           "replace what it holds?"),
                        QMessageBox::NoButton, &m_window);
        QPushButton* append = box.addButton(QStringLiteral("&Append"), QMessageBox::AcceptRole);
        QPushButton* replace =
            box.addButton(QStringLiteral("&Replace"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        // Enter picks the choice that keeps the file's contents; Escape counts as Cancel.
        box.setDefaultButton(append);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == append) {
            mode = AppendFile::Mode::Append;
        } else if (box.clickedButton() != replace) {
            return;
        }
    }
    const int error = m_capture.Open(*path, mode);
    // Marking state left from an earlier capture must not run on into this one.
    m_captureMarks.Reset();
    // Also called when the open failed, and before the message box, so the listener is up to date
    // while the box waits.
    if (m_captureChanged) {
        m_captureChanged();
    }
    if (error != 0) {
        ShowMessageBox(&m_window, QStringLiteral("The capture was not started.\r\n") +
                                      PathText(*path) + QStringLiteral(": ") +
                                      LocalText(AppendFile::Reason(error)));
    }
}

void LogKeeper::StopCapture() {
    // Read before Close(), so that the handler is called only if a capture was really running.
    const bool was = Capturing();
    m_capture.Close();
    if (was && m_captureChanged) {
        m_captureChanged();
    }
}

// Takes effect with the next text; lines already in the log keep their form.
void LogKeeper::SetTimestamps(bool on) {
    m_timestamps = on;
    WriteTick(kTimestampsKey, on);
}

void LogKeeper::SetHexDataOnly(bool on) {
    m_hexDataOnly = on;
    // Comes before WriteTick(), whose message box would otherwise hold up the display.
    if (m_displayChanged) {
        m_displayChanged();
    }
    WriteTick(kHexDataOnlyKey, on);
}

// Without a profile the tick lasts only as long as the keeper. A failed write is reported, but the
// member keeps its new value.
void LogKeeper::WriteTick(std::string_view key, bool on) {
    if (m_profile.empty()) {
        return;
    }
    Profile profile(m_profile);
    if (!profile.WriteUInt(kLogSection, key, on ? 1 : 0)) {
        ShowMessageBox(&m_window, std::string(kSettingsNotSaved) + "\r\n" + profile.LastError());
    }
}

void LogKeeper::Received(std::string_view text, bool hexDisplay, const FrameBounds* frames,
                         const Append& append) {
    std::string stamp;
    std::string first;
    if (m_timestamps) {
        stamp = FormatStamp(LocalClockTime(m_clock()));
        const bool earlier = frames != nullptr && frames->firstBegunEarlier;
        // Taken before m_openStamp is overwritten below, since one read can end an old frame and
        // open another. If a read at 10:00:01 opened a frame and one at 10:00:02 continues it,
        // `first` is the stamp of 10:00:01 and `stamp` that of 10:00:02. With no stamp remembered,
        // the present one serves.
        first = earlier && !m_openStamp.empty() ? m_openStamp : stamp;
        if (frames != nullptr && frames->opened) {
            m_openStamp = stamp;
        }
    } else {
        // Otherwise a stamp from before the switch-off could land on a frame received after stamps
        // are on again.
        m_openStamp.clear();
    }
    const bool anyDamaged =
        frames != nullptr &&
        std::find(frames->damaged.begin(), frames->damaged.end(), true) != frames->damaged.end();
    if (!anyDamaged) {
        append(Stamped(text, hexDisplay, frames, stamp, first), false);
        return;
    }
    // Each damaged frame on a line of its own, drawn apart; the whole ones
    // between them as ever.
    for (const FramePiece& piece : SplitDamaged(text, *frames)) {
        const std::string_view part = text.substr(piece.from, piece.to - piece.from);
        if (piece.damaged) {
            const std::string& its = piece.bounds.firstBegunEarlier ? first : stamp;
            // Runs with stamps off too, then with an empty stamp, whereas Stamped() would return
            // the text untouched.
            m_stamped = StampChunk(part, EndOf(m_log.Model()), its);
            append(m_stamped, true);
        } else {
            append(Stamped(part, hexDisplay, &piece.bounds, stamp, first), false);
        }
    }
}

// Returns `text` itself with stamps off, else a view of m_stamped, which the next call overwrites;
// use it before then.
std::string_view LogKeeper::Stamped(std::string_view text, bool hexDisplay,
                                    const FrameBounds* frames, const std::string& stamp,
                                    const std::string& first) {
    if (!m_timestamps) {
        return text;
    }
    const LogEnd end = EndOf(m_log.Model());
    // An empty `ends` counts as not earlier, because ends.front() is read below.
    const bool earlier = frames != nullptr && frames->firstBegunEarlier && !frames->ends.empty();
    if (hexDisplay && frames != nullptr) {
        m_stamped = StampFrames(text, frames->ends, end, stamp, earlier ? first : std::string());
    } else if (hexDisplay) {
        m_stamped = StampChunk(text, end, stamp);
    } else if (earlier && first != stamp) {
        // The first frame's lines are stamped with the read it began in.
        const std::size_t split = std::min(frames->ends.front(), text.size());
        m_stamped = StampLines(text.substr(0, split), end, first);
        // The first part is not in the log yet, so the end for the second is worked out from its
        // last character: "abc\r" gives {true, true}, "abc\n" {true, false}, "abc" {false, false}.
        // An empty first part leaves the log's own end.
        LogEnd after = end;
        if (!m_stamped.empty()) {
            const char last = m_stamped.back();
            after = {last == '\n' || last == '\r', last == '\r'};
        }
        m_stamped += StampLines(text.substr(split), after, stamp);
    } else {
        m_stamped = StampLines(text, end, stamp);
    }
    return m_stamped;
}

// Only builds the lines and adds nothing to the log. They fit the log's present end, so append
// them before anything else arrives.
EchoLines LogKeeper::Echo(std::string_view text) const {
    const std::string stamp = m_timestamps ? FormatStamp(LocalClockTime(m_clock())) : std::string();
    return PlaceEcho(text, EndOf(m_log.Model()), stamp);
}

void LogKeeper::Appended(std::string_view text, bool echo) {
    if (!Capturing() || text.empty()) {
        return;
    }
    if (const int error = m_capture.Write(m_captureMarks.Mark(text, echo)); error != 0) {
        // Stopped before the box: what arrives while it is open is not
        // written, and the failure is reported once.
        const QString path = PathText(m_capture.Path());
        StopCapture();
        ShowMessageBox(&m_window,
                       QStringLiteral("The capture stopped: the file could not be written.\r\n") +
                           path + QStringLiteral(": ") + LocalText(AppendFile::Reason(error)) +
                           QStringLiteral("\r\nWhat came before is in the file."));
    }
}
