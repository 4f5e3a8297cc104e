// The main window's repeat and file send: SEND reads STOP while one runs, the
// window stays free (the job's messages go out on a thread of their own), and
// SETUP, INFO and other sends wait until it has ended.

#include "console/RepeatDialog.h"
#include "console/SondrelDlg.h"
#include "console/logic/PasteRules.h"
#include "console/logic/SendJob.h"
#include "console/logic/SendTools.h"
#include "link/FrameEncoder.h"
#include "toolkit/Profile.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr const char* kRepeatKey = "Ctrl+R";
constexpr const char* kSendFileKey = "Ctrl+Shift+F";

} // namespace

bool CSondrelDlg::JobRunning() const {
    return m_job && m_job->Running();
}

void CSondrelDlg::ShowSendProgress(const std::string& text) {
    m_statusLine.SetStatusProgress(QString::fromStdString(text));
}

void CSondrelDlg::AddSendToolsMenu(QMenu& menu) {
    QAction* repeat = menu.addAction(QStringLiteral("&Repeat\u2026"), this, [this] { OnRepeat(); });
    repeat->setShortcut(QKeySequence(QString::fromLatin1(kRepeatKey)));
    QAction* file =
        menu.addAction(QStringLiteral("Send &File\u2026"), this, [this] { OnSendFile(); });
    file->setShortcut(QKeySequence(QString::fromLatin1(kSendFileKey)));
    const bool idle = !JobRunning() && !m_session.Sending();
    repeat->setEnabled(idle);
    file->setEnabled(idle);
}

void CSondrelDlg::AddSendToolsShortcuts() {
    const auto add = [this](const char* key, void (CSondrelDlg::*run)()) {
        auto* action = new QAction(this); // owned by the window
        action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, run] { (this->*run)(); });
        addAction(action);
    };
    add(kRepeatKey, &CSondrelDlg::OnRepeat);
    add(kSendFileKey, &CSondrelDlg::OnSendFile);
}

namespace {

constexpr std::string_view kNothingToRepeat =
    "There is no message to repeat: type one in Text or Binary first.";

} // namespace

void CSondrelDlg::OnRepeat() {
    if (JobRunning() || m_session.Sending()) {
        return;
    }
    if (m_editBin.text().isEmpty()) {
        ShowMessageBox(this, std::string(kNothingToRepeat));
        return;
    }
    CRepeatDialog dialog(ReadRepeatSettings(CProfile(m_profilePath)), this);
    if (dialog.exec() != QDialog::Accepted || m_bStopping) {
        return;
    }
    const RepeatSettings settings = dialog.Settings();
    if (CProfile profile(m_profilePath); !WriteRepeatSettings(profile, settings)) {
        ShowMessageBox(this, std::string(kSettingsNotSaved) + "\r\n" + profile.LastError());
    }
    // Sending numbers, it follows them in what comes back too, from now on
    // (a count under way goes on). Unticked, the log menu's check stays as
    // the listener set it.
    if (settings.runningNumber && !m_session.RunningNumberCheck()) {
        SetNumberCheck(true);
    }
    StartRepeat(settings);
}

bool CSondrelDlg::StartRepeat(const RepeatSettings& settings) {
    if (JobRunning() || m_session.Sending()) {
        return false;
    }
    if (m_editBin.text().isEmpty()) {
        ShowMessageBox(this, std::string(kNothingToRepeat));
        return false;
    }
    if (const auto refusal = m_session.SendRefusal()) {
        ShowPortError(*refusal);
        return false;
    }
    const SendFields fields = FieldsToSend();
    const bool hex = m_bHexFocus;
    const LineEnd lineEnd = m_sendRules.m_lineEnd;
    const FieldMessage base = ComposeFieldMessage(fields, lineEnd);
    const Framing framing = m_bPacket ? Framing::Framed : Framing::Raw;
    // The longest message the repeat sends: the number adds four digits and
    // a space to text, two bytes to hex.
    const std::size_t longest = base.bytes.size() + (settings.runningNumber ? (hex ? 2 : 5) : 0);
    if (const auto refusal = framing == Framing::Framed ? FrameTooLong(longest) : std::nullopt) {
        ShowMessageBox(
            this,
            *refusal +
                (settings.runningNumber ? "\r\nThe running number is part of the message." : "") +
                "\r\nNothing was sent.");
        return false;
    }
    if (const auto refusal = IntervalRefusal(longest, framing, theComm.m_nBaudRate,
                                             std::chrono::milliseconds(settings.intervalMs))) {
        ShowMessageBox(this, *refusal);
        return false;
    }
    if (const auto warning = m_sendRules.TakeLowBaudWarning(theComm.m_nBaudRate)) {
        ShowMessageBox(this, *warning);
    }
    if (base.writeBack) {
        m_editBin.setText(FromBytes(*base.writeBack));
    }
    RememberSentMessage();

    SendJob::Plan plan;
    plan.framing = framing;
    plan.interval = std::chrono::milliseconds(settings.intervalMs);
    plan.count = settings.count;
    const bool numbered = settings.runningNumber;
    StartJob(
        plan,
        [base, hex, lineEnd, numbered](std::uint64_t index) {
            std::optional<std::uint32_t> number;
            if (numbered) {
                number = static_cast<std::uint32_t>(index + 1);
            }
            return SendJob::Next{RepeatMessage(base, hex, lineEnd, number), {}};
        },
        false);
    return true;
}

void CSondrelDlg::OnSendFile() {
    if (JobRunning() || m_session.Sending()) {
        return;
    }
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Send File"));
    if (chosen.isEmpty() || m_bStopping) {
        return;
    }
    SendFile(chosen.toStdString());
}

bool CSondrelDlg::SendFile(const std::filesystem::path& path) {
    if (JobRunning() || m_session.Sending()) {
        return false;
    }
    const FileCheck check = CheckFileToSend(path);
    if (!check.error.empty()) {
        ShowMessageBox(this, check.error);
        return false;
    }
    const auto maxBytes = static_cast<std::size_t>(m_editText.MaxBytes());
    const std::uint64_t messages = FileMessageCount(check.size, maxBytes);
    if (check.size > kLargeFileBytes) {
        const QString question =
            QStringLiteral("\"%1\" holds %2 bytes, more than 1 MB: %3 messages of up to %4 "
                           "bytes.\r\nSend it?")
                .arg(QString::fromStdString(path.string()))
                .arg(check.size)
                .arg(messages)
                .arg(maxBytes);
        if (!AskYesNo(question)) {
            return false;
        }
    }
    if (const auto refusal = m_session.SendRefusal()) {
        ShowPortError(*refusal);
        return false;
    }
    // Below the board's pulse-width limits: said once, as for SEND.
    if (const auto warning = m_sendRules.TakeLowBaudWarning(theComm.m_nBaudRate)) {
        ShowMessageBox(this, *warning);
    }
    SendJob::Plan plan;
    plan.framing = m_bPacket ? Framing::Framed : Framing::Raw;
    plan.count = messages;
    plan.totalBytes = check.size;
    auto chunks = std::make_shared<FileChunks>(path, maxBytes);
    StartJob(
        plan, [chunks](std::uint64_t index) { return chunks->Next(index); }, true);
    return true;
}

bool CSondrelDlg::AskYesNo(const QString& question) {
    if (m_askHook) {
        return m_askHook(question);
    }
    return QMessageBox::question(this, AfxGetAppName(), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void CSondrelDlg::StartJob(const SendJob::Plan& plan, SendJob::Source source, bool file) {
    SendJob::Hooks hooks;
    hooks.hold = [this](bool sending) {
        if (sending) {
            m_session.BeginSend();
        } else {
            m_session.EndSend();
        }
    };
    hooks.portUsable = [this] { return !m_session.SendRefusal(); };
    hooks.txLamp = [this](bool on) { DrawTxLamp(on); };
    // ECHO as it is when the job starts; a file's pieces shown as BINARY
    // shows what arrives, as each leaves.
    hooks.drained = [this, file, echo = m_bEcho,
                     pieces = std::make_shared<FileEcho>()](const SendJob::Message& message) {
        if (echo) {
            AppendEchoToLog(file ? pieces->Piece(message.bytes, m_bRxBinary) : message.echo);
        }
    };
    hooks.progress = [this, file](const SendJob::Progress& progress) {
        ShowSendProgress(file ? FileProgressText(progress) : RepeatProgressText(progress));
    };
    hooks.finished = [this](SendJob::End end, const std::string& error) {
        JobFinished(end, error);
    };
    m_jobFile = file;
    // The one before has ended; it goes (its thread has been joined).
    m_job = std::make_unique<SendJob>(theComm, plan, std::move(source), std::move(hooks));
    ShowJobRunning(true);
    m_job->Start();
}

void CSondrelDlg::OnPortErrorReport(const std::string& text) {
    // A repeat or file send cannot go on without its port: it ends before the
    // box shows (SEND, SETUP and INFO are back meanwhile), and the box says
    // how far it got.
    if (!JobRunning()) {
        ShowPortError(text);
        return;
    }
    const SendJob::Progress progress = m_job->CurrentProgress();
    const std::string done = m_jobFile ? FileProgressText(progress) : RepeatProgressText(progress);
    m_job->Stop();
    ShowPortError(text + "\r\nSending ended: " + done + ".");
}

void CSondrelDlg::ShowJobRunning(bool running) {
    if (auto* send = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_SEND))) {
        // Alt+S presses it either way: it sends, or it stops what runs.
        send->setText(running ? QStringLiteral("&STOP") : QStringLiteral("&SEND"));
    }
    for (const int id : {IDC_SETUP, IDC_INFO}) {
        if (QWidget* button = GetDlgItem(id)) {
            button->setEnabled(!running);
        }
    }
}

void CSondrelDlg::JobFinished(SendJob::End end, const std::string& error) {
    ShowJobRunning(false);
    ShowSendProgress({});
    DrawTxLamp(false);
    if (std::exchange(m_bEndHeld, false)) {
        // Asked to end while it ran: now that RTS is asserted again.
        QTimer::singleShot(0, this, [this] { OnOK(); });
        return;
    }
    if (end == SendJob::End::Failed) {
        ShowMessageBox(this, error);
    } else if (end == SendJob::End::PortLost && !m_session.SendRefusal()) {
        // A lost port has had its box from the session; a port that took
        // fewer bytes than it was given had not.
        ShowMessageBox(this, "The port did not take the whole message: sending ended after " +
                                 std::to_string(m_job->CurrentProgress().sent) + " messages.");
    }
}
