// The main window's side of sending: what it shows of a send (lamp, echo,
// progress, the SEND/STOP caption, boxes), the repeat and file send's menus
// and dialogs. The sending itself is the Sender's, on a thread of its own.
// While SEND's message is out, input to the window waits; while a repeat or
// file send runs, the window stays free, SEND reads STOP, and SETUP, INFO and
// other sends wait until it has ended.

#include "console/RepeatDialog.h"
#include "console/SondrelDlg.h"
#include "console/logic/PasteRules.h"
#include "console/logic/SendTools.h"
#include "console/logic/Sender.h"
#include "fileio/FileChunks.h"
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
    return m_sender.Running() && m_sender.CurrentKind() != Sender::Kind::Message;
}

void CSondrelDlg::ShowSendProgress(const std::string& text) {
    m_statusLine.SetStatusProgress(QString::fromStdString(text));
}

void CSondrelDlg::AddSendToolsMenu(QMenu& menu) {
    QAction* repeat = menu.addAction(QStringLiteral("R&epeat\u2026"), this, [this] { OnRepeat(); });
    repeat->setShortcut(QKeySequence(QString::fromLatin1(kRepeatKey)));
    QAction* file =
        menu.addAction(QStringLiteral("Send &File\u2026"), this, [this] { OnSendFile(); });
    file->setShortcut(QKeySequence(QString::fromLatin1(kSendFileKey)));
    const bool idle = !m_sender.Running();
    repeat->setEnabled(idle);
    file->setEnabled(idle);
}

void CSondrelDlg::AddSendToolsShortcuts() {
    AddWindowKey(QKeySequence(QString::fromLatin1(kRepeatKey)), [this] { OnRepeat(); });
    AddWindowKey(QKeySequence(QString::fromLatin1(kSendFileKey)), [this] { OnSendFile(); });
    // Esc stops a repeat or file send from any control (the fields keep Esc
    // to themselves otherwise): after the message in flight, as STOP does.
    m_stopKey = AddWindowKey(QKeySequence(Qt::Key_Escape),
                             [this] { m_sender.Stop(Sender::StopMode::AfterMessage); });
    m_stopKey->setEnabled(false);
}

void CSondrelDlg::OnRepeat() {
    if (m_sender.Running()) {
        return;
    }
    if (m_editBin.text().isEmpty()) {
        ShowMessageBox(this, std::string(kNothingToRepeat));
        return;
    }
    RepeatDialog dialog(ReadRepeatSettings(Profile(m_profilePath)), this);
    if (dialog.exec() != QDialog::Accepted || m_bStopping) {
        return;
    }
    const RepeatSettings settings = dialog.Settings();
    if (Profile profile(m_profilePath); !WriteRepeatSettings(profile, settings)) {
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
    if (m_sender.Running()) {
        return false;
    }
    if (const auto refusal = m_sender.Repeat(FieldsToSend(), settings)) {
        ShowMessageBox(this, *refusal);
        return false;
    }
    RememberSentMessage();
    return true;
}

void CSondrelDlg::OnSendFile() {
    if (m_sender.Running()) {
        return;
    }
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Send File"));
    if (chosen.isEmpty() || m_bStopping) {
        return;
    }
    SendFile(chosen.toStdString());
}

bool CSondrelDlg::SendFile(const std::filesystem::path& path) {
    if (m_sender.Running()) {
        return false;
    }
    const FileCheck check = CheckFileToSend(path);
    if (!check.error.empty()) {
        ShowMessageBox(this, check.error);
        return false;
    }
    const auto maxBytes = static_cast<std::size_t>(m_editText.MaxBytes());
    if (check.size > kLargeFileBytes) {
        const QString question =
            QStringLiteral("\"%1\" holds %2 bytes, more than 1 MB: %3 messages of up to %4 "
                           "bytes.\r\nSend it?")
                .arg(QString::fromStdString(path.string()))
                .arg(check.size)
                .arg(FileChunkCount(check.size, maxBytes))
                .arg(maxBytes);
        if (!AskYesNo(question)) {
            return false;
        }
    }
    if (const auto refusal = m_sender.SendFile(path, maxBytes, m_session.Packet(), m_bEcho)) {
        ShowMessageBox(this, *refusal);
        return false;
    }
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

Sender::Observer CSondrelDlg::SendObserver() {
    Sender::Observer observer;
    observer.warn = [this](const std::string& text) { ShowMessageBox(this, text); };
    observer.started = [this](Sender::Kind kind) {
        m_sendEndedByLoss.clear();
        if (kind == Sender::Kind::Message) {
            m_inputHold = std::make_unique<InputHold>(*this);
        } else {
            ShowJobRunning(true);
        }
    };
    observer.txLamp = [this](bool on) { DrawTxLamp(on); };
    observer.writeBack = [this](const std::string& hex) { m_editBin.setText(FromBytes(hex)); };
    observer.echo = [this](const std::string& text) { AppendEchoToLog(text); };
    observer.progress = [this](const std::string& text) { ShowSendProgress(text); };
    observer.finished = [this](const Sender::Ended& ended) { SendFinished(ended); };
    return observer;
}

void CSondrelDlg::OnPortErrorReport(const std::string& text) {
    // A send cannot go on without its port: it ends before the box shows
    // (SEND, SETUP and INFO are back meanwhile), and for a repeat or file
    // send the box says how far it got.
    std::string done;
    if (m_sender.Running()) {
        done = JobRunning() ? m_sender.ProgressText() : std::string();
        m_sender.Stop(Sender::StopMode::AfterMessage);
    } else {
        // A write the port refused may have ended the send a moment before
        // the loss was reported: the box still says how far it got.
        done = std::exchange(m_sendEndedByLoss, {});
    }
    ShowPortError(done.empty() ? text : text + "\r\nSending ended: " + done + ".");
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
    if (m_stopKey != nullptr) {
        m_stopKey->setEnabled(running);
    }
}

void CSondrelDlg::SendFinished(const Sender::Ended& ended) {
    // Input that waited for SEND's message is delivered now.
    m_inputHold.reset();
    if (ended.kind != Sender::Kind::Message) {
        ShowJobRunning(false);
        if (ended.end == SendJob::End::PortLost) {
            m_sendEndedByLoss = m_sender.ProgressText();
        }
    }
    if (std::exchange(m_bEndHeld, false)) {
        // Asked to end while it ran: now that RTS is asserted again.
        QTimer::singleShot(0, this, [this] { OnOK(); });
        return;
    }
    if (!ended.error.empty()) {
        ShowMessageBox(this, ended.error);
    }
}
