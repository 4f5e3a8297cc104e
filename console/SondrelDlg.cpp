#include "console/SondrelDlg.h"

#include "console/ComSetupDialog.h"
#include "console/HelpDlg.h"
#include "console/WindowLook.h"
#include "console/logic/PasteRules.h"
#include "console/logic/RunningNumber.h"
#include "console/logic/SendRules.h"
#include "link/FrameDecoder.h"
#include "link/HexText.h"
#include "logmodel/TimeStamps.h"
#include "res/Images.h"
#include "serial/PortError.h"
#include "toolkit/Placement.h"
#include "toolkit/Profile.h"
#include "toolkit/StopSignals.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScreen>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr int kRxLampHoldMs = 100;
// The receive log's bound: over 3 hours of text at 115200 baud.
constexpr std::string_view kLogSection = "Log";
constexpr std::uint32_t kDefaultLogMegabytes = 128;
// The most the log may keep: text a desktop's memory holds beside the rest.
constexpr std::uint32_t kMaxLogMegabytes = 4096;
// The window's place and size, in a section of their own.
constexpr std::string_view kWindowSection = "Window";
// The switches kept from one run to the next, in a section of their own.
constexpr std::string_view kSwitchSection = "Switches";
constexpr std::string_view kEchoKey = "ECHO";
constexpr std::string_view kBinaryKey = "BINARY";
constexpr std::string_view kPacketKey = "PACKET";

} // namespace

// ---------------------------------------------------------------- About box

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(IDD_ABOUTBOX, parent) {}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The version the program is built as, the one --version gives.
    if (auto* label = qobject_cast<QLabel*>(Controls().at(kVersionLabel).second)) {
        label->setText(QStringLiteral("Sondrel Version " SONDREL_VERSION));
    }
    return true;
}

// ---------------------------------------------------------------- Main window

namespace {

// The table that routes the main window's events.
const std::array kSondrelEvents{
    OnBnClicked(IDC_INFO, &CSondrelDlg::OnInfo),
    OnBnClicked(IDC_SETUP, &CSondrelDlg::OnSetup),
    OnEnSetFocus(IDC_EDIT_TEXT, &CSondrelDlg::OnSetfocusText),
    OnEnSetFocus(IDC_EDIT_BIN, &CSondrelDlg::OnSetfocusBinary),
    OnEnChange(IDC_EDIT_TEXT, &CSondrelDlg::OnChangeText),
    OnEnChange(IDC_EDIT_BIN, &CSondrelDlg::OnChangeBinary),
    OnBnClicked(IDC_SEND, &CSondrelDlg::OnSend),
    OnBnClicked(IDC_OFF, &CSondrelDlg::OnOff),
    OnBnClicked(IDC_CLEAR, &CSondrelDlg::OnClear),
    OnBnClicked(IDC_PACKET, &CSondrelDlg::OnPacket),
    OnBnClicked(IDC_BINARY, &CSondrelDlg::OnBinary),
    OnBnClicked(IDC_ECHO, &CSondrelDlg::OnEcho),
};

} // namespace

CSondrelDlg::CSondrelDlg(CMyComm& comm, RxFrameState& rxState)
    : CDialog(IDD_SONDREL_DIALOG), theComm(comm), m_session(comm, rxState),
      m_icon(LoadIconResource(IDR_MAINFRAME)), m_profilePath(Profile::DefaultPath()) {
    BuildMenuBar();
    BindControl(IDC_EDIT_RECV, &m_editRecv);
    BindControl(IDC_EDIT_BIN, &m_editBin);
    BindControl(IDC_EDIT_TEXT, &m_editText);
    BindControl(IDC_STATUS, &m_statusLine);
    m_statusLine.SetSource([this] { return CurrentStatus(); });
    m_logKeeper.SetCaptureObserver([this] { m_statusLine.Refresh(); });
    m_editRecv.SetMenuExtension([this](QMenu& menu) {
        m_logKeeper.AddMenuItems(menu);
        AddNumberCheckItem(menu);
    });
    SetEventTable(this, kSondrelEvents);
    m_session.SetObserver({
        .received =
            [this](std::string_view text, bool hex, const FrameBounds* frames) {
                m_logKeeper.Received(text, hex, frames, [this](std::string_view t, bool damaged) {
                    AppendBytesToLog(t, false, damaged);
                });
            },
        .stateChanged =
            [this] {
                UpdateTitle();
                m_statusLine.Refresh();
            },
        .error = [this](const std::string& text) { OnPortErrorReport(text); },
        .rxActivity =
            [this] {
                ShowRxActivity();
                m_statusLine.Changed(); // the counters, a few times a second at most
            },
        .note = [this](const std::string& note) { AppendNoteToLog(note); },
    });
    m_rxLampTimer.setSingleShot(true);
    m_rxLampTimer.setInterval(kRxLampHoldMs);
    connect(&m_rxLampTimer, &QTimer::timeout, this, [this] { OnRxLampTimer(); });
}

CSondrelDlg::~CSondrelDlg() {
    DestroyWindow();
}

void CSondrelDlg::SetCommandLine(const CommandLine& options) {
    if (options.profile) {
        m_profilePath = *options.profile;
    }
    m_runPort = options.port;
    m_runPosition = options.position;
    m_runBaud = options.baud;
}

bool CSondrelDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    BuildWindowMenu();
    AddWindowShortcuts();
    AddSendToolsShortcuts();
    AddMenuKeys();

    setWindowIcon(m_icon);

    m_strSection = "Sondrel";
    // OFF, BINARY and PACKET are the session's: reception on, text, frames.
    m_session.SetReceiveOff(false);
    m_session.SetHex(false);
    m_session.SetPacket(true);
    m_bEcho = false;
    if (auto* packet = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_PACKET))) {
        packet->setChecked(true);
    }
    m_bHexFocus = false;

    // N characters of text mirror into exactly 2N digits; no flow sets a
    // longer text from code (recalled and saved messages are checked first),
    // so the edit's own limit gives the typing and pasting limit.
    for (SendField* field :
         {static_cast<SendField*>(&m_editText), static_cast<SendField*>(&m_editBin)}) {
        const bool hex = field == &m_editBin;
        field->onHistoryKey = [this, hex](bool older) { return OnHistoryKey(older, hex); };
        field->extendMenu = [this, hex](QMenu& menu) {
            AddMessagesMenu(*menu.addMenu(QStringLiteral("&Messages")));
            AddHistoryMenu(*menu.addMenu(QStringLiteral("&History")),
                           hex ? MessageKind::Hex : MessageKind::Text);
            AddSendToolsMenu(menu);
        };
        field->onHistoryList = [this, hex] { ShowHistoryList(hex); };
    }

    OnCtlColor();

    DrawLamp(IDC_TXD, false, false);
    DrawLamp(IDC_RXD, false, false);

    const Profile profile(m_profilePath);
    RestorePlacement(profile);
    m_sender.SetLineEnding(ParseLineEnd(profile.GetString(kSendSection, kLineEndKey, "CRLF")));
    ApplyMaxBytes(ReadMaxBytes(profile));
    m_history.Load(profile);
    m_savedMessages.Load(profile);
    m_logKeeper.UseProfile(m_profilePath);
    RestoreSwitches(profile);
    m_session.SetHexDataOnly(m_logKeeper.HexDataOnly());
    m_logKeeper.SetDisplayObserver([this] {
        m_session.SetHexDataOnly(m_logKeeper.HexDataOnly());
        if (m_session.Hex()) {
            StartDisplayLine();
        }
    });
    // Running numbers in what arrives are followed as the log's menu says
    // ([Log] RunningNumbers); a profile without that key follows them when
    // this console's own repeats carry numbers.
    m_session.SetRunningNumberCheck(ReadNumberCheck(profile));
    // The log keeps hours of line-rate text; past its bound the oldest lines go.
    const auto logMegabytes = profile.GetUIntCapped(kLogSection, "MaxMegabytes",
                                                    kDefaultLogMegabytes, 1, kMaxLogMegabytes);
    m_editRecv.SetLimit(std::size_t{logMegabytes.value} * 1024 * 1024);
    m_keepPortAtExit = !m_runPort && !m_runBaud;

    // Asked to end by a signal, the program ends as OK ends it: the profile
    // saved, and never with the board keyed to transmit.
    m_stopSignals = std::make_unique<StopSignals>([this](int) { OnStopSignal(); });
    // Nothing more can be done when the display goes away, but this.
    SetFatalErrorHook([this] {
        theComm.SetRts(1);
        SaveProfile(); // a failure cannot be shown without a display
    });

    m_session.OpenAtStart(profile, m_strSection, m_runPort, m_runBaud);
    // A BAUD that is no rate is told, and left in the profile for the person
    // who wrote it until SETUP's OK chooses a rate.
    if (const auto& refused = m_session.RefusedRate()) {
        m_keepBaudAtExit = false;
        if (!m_runBaud) {
            ShowMessageBox(this, RefusedRateText(m_strSection, *refused));
        }
    }
    if (logMegabytes.capped) {
        ShowMessageBox(
            this, "The profile asks the log to keep more than it can: [Log] MaxMegabytes=" +
                      profile.GetString(kLogSection, "MaxMegabytes", "") + ".\r\nThe log keeps " +
                      std::to_string(kMaxLogMegabytes) + " MB, the most it keeps.");
    }
    return true;
}

void CSondrelDlg::RestoreSwitches(const Profile& profile) {
    // As they were at the last exit; without them, as the window starts
    // (ECHO and BINARY clear, PACKET ticked). Each goes through its box's
    // click, so that what follows it (the log's font, the decoder) follows.
    const auto restore = [&](std::string_view key, int id, bool now, void (CSondrelDlg::*flip)()) {
        const bool kept = profile.GetUInt(kSwitchSection, key, now ? 1 : 0, 0, 1) != 0;
        if (kept != now) {
            if (auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
                box->setChecked(kept);
            }
            (this->*flip)();
        }
    };
    restore(kEchoKey, IDC_ECHO, m_bEcho, &CSondrelDlg::OnEcho);
    restore(kBinaryKey, IDC_BINARY, m_session.Hex(), &CSondrelDlg::OnBinary);
    restore(kPacketKey, IDC_PACKET, m_session.Packet(), &CSondrelDlg::OnPacket);
}

void CSondrelDlg::UpdateTitle() {
    // The design's caption, then which port, device and rate this console
    // uses: consoles side by side tell apart. The state is on the status line.
    QString title =
        FromBytes(Template().caption) + QStringLiteral(" \u2013 ") + FromBytes(theComm.m_strPort);
    if (!theComm.m_strDevice.empty() && theComm.m_strDevice != theComm.m_strPort) {
        title += QLatin1Char(' ') + QString::fromLocal8Bit(theComm.m_strDevice);
    }
    title += QLatin1Char(' ') + QString::number(theComm.m_nBaudRate);
    setWindowTitle(title);
}

StatusFacts CSondrelDlg::CurrentStatus() const {
    StatusFacts facts;
    facts.port = theComm.m_strPort;
    facts.device = theComm.m_strDevice;
    facts.baud = theComm.m_nBaudRate;
    facts.state = m_session.State();
    if (facts.state == ConsoleSession::PortState::DeviceRemoved) {
        facts.why = m_session.DeviceGone() ? "it does not come back - choose another in SETUP"
                                           : "opened again as soon as it is back";
    } else if (facts.state == ConsoleSession::PortState::NotOpen && theComm.m_nLastError != 0) {
        facts.why = PortErrorReason(theComm.m_nLastError);
    }
    facts.packet = m_session.Packet();
    facts.unframedHint = m_session.UnframedHint();
    facts.counters = m_session.Counters();
    facts.numbersChecked = m_session.RunningNumberCheck();
    facts.missing = m_session.RunningNumbers().Missing();
    facts.duplicates = m_session.RunningNumbers().Duplicates();
    if (m_logKeeper.Capturing()) {
        facts.capture = m_logKeeper.CapturePath().string();
    }
    return facts;
}

void CSondrelDlg::OnDestroy() {
    m_session.Detach();
    m_rxLampTimer.stop();
    m_logKeeper.StopCapture();
    m_stopSignals.reset();
    SetFatalErrorHook({});
    if (const std::string error = SaveProfile(); !error.empty()) {
        if (m_bStopping) {
            // Ended by a signal: a box would be cancelled unseen (and nobody
            // may be there); the terminal that sent it gets the reason.
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(AfxGetAppName()),
                         std::string(kSettingsNotSaved).c_str(), error.c_str());
        } else {
            ShowMessageBox(this, std::string(kSettingsNotSaved) + "\r\n" + error);
        }
    }
}

void CSondrelDlg::RestorePlacement(const Profile& profile) {
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->availableGeometry());
    }
    const std::optional<WindowPlacement> kept = ReadPlacement(profile, kWindowSection);
    if (m_runPosition) {
        // The command line's place and size; without a size, the kept one
        // where it fits there.
        QRect place(QPoint(m_runPosition->x, m_runPosition->y), size());
        if (m_runPosition->width > 0 && m_runPosition->height > 0) {
            place.setSize(
                QSize(m_runPosition->width, m_runPosition->height).expandedTo(minimumSize()));
        } else if (kept && FitsOnAScreen(QRect(place.topLeft(), kept->normal.size()), minimumSize(),
                                         screens)) {
            place.setSize(kept->normal.size());
        }
        // Never larger than the screens there are, nor off them: that is
        // also what goes into [Window] at exit.
        setGeometry(FitToScreens(place, minimumSize(), screens));
        return;
    }
    // Only where it is wholly on a screen there is now (one may have been
    // unplugged); else where the window manager puts a new window.
    if (kept && FitsOnAScreen(kept->normal, minimumSize(), screens)) {
        setGeometry(kept->normal);
        if (kept->maximised) {
            setWindowState(windowState() | Qt::WindowMaximized);
        }
    }
}

std::string CSondrelDlg::SaveProfile() const {
    // Everything in one save: one new file flushed to the disk and renamed
    // over the profile (each save waits for the disk, which a busy one makes
    // slow), and all of it or, when it fails, none.
    IniEdits edits;
    AddPlacement(edits, kWindowSection,
                 {normalGeometry().isValid() ? normalGeometry() : geometry(), isMaximized()});
    // Not the command line's port and rate, unless SETUP's OK chose them.
    if (m_keepPortAtExit) {
        edits.Set(m_strSection, "COM", theComm.m_strPort);
        if (m_keepBaudAtExit) {
            edits.Set(m_strSection, "BAUD", std::to_string(theComm.m_nBaudRate));
        }
    }
    for (const auto& [key, on] :
         {std::pair{kEchoKey, m_bEcho}, std::pair{kBinaryKey, m_session.Hex()},
          std::pair{kPacketKey, m_session.Packet()}}) {
        edits.Set(kSwitchSection, key, on ? "1" : "0");
    }
    m_history.AddTo(edits);
    Profile profile(m_profilePath);
    return profile.Apply(edits) ? std::string() : profile.LastError();
}

bool CSondrelDlg::CutSendShortAndHoldEnd() {
    // What has not left is discarded and RTS asserted; the window ends once
    // the send has ended (SendFinished takes up m_bEndHeld). The end is held
    // before the stop: between messages a send ends within Stop, and its end
    // takes up the held end there and then.
    if (!m_sender.Running()) {
        return false;
    }
    m_bEndHeld = true;
    m_sender.Stop(Sender::StopMode::Now);
    return true;
}

void CSondrelDlg::OnOK() {
    if (!CutSendShortAndHoldEnd()) {
        CDialog::OnOK();
    }
}

void CSondrelDlg::OnStopSignal() {
    if (std::exchange(m_bStopping, true)) {
        return; // already ending
    }
    // The boxes and dialogs open now are cancelled, and so is any that opens
    // on the way out (a cancelled dialog's caller may show one).
    m_modalCanceller = std::make_unique<ModalCanceller>(this);
    EndWhenAnswered();
}

void CSondrelDlg::EndWhenAnswered() {
    // Ended from the event loop once the cancelled boxes' loops have returned
    // to their callers, so the end never runs on a stack that is still in
    // one of them. A send in progress holds the end until RTS is asserted again.
    // While a box is still closing, looked at again shortly rather than at
    // once (which would spin the window's thread).
    const bool waiting = m_modalCanceller && m_modalCanceller->AnyOpen();
    QTimer::singleShot(waiting ? 10 : 0, this, [this] {
        if (m_modalCanceller && m_modalCanceller->AnyOpen()) {
            EndWhenAnswered();
            return;
        }
        OnOK();
    });
}

void CSondrelDlg::keyPressEvent(QKeyEvent* event) {
    // ESC leaves the console (and its log) alone; OK and the close box end
    // it. While a repeat or file send runs, Esc stops it (m_stopKey).
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    CDialog::keyPressEvent(event);
}

void CSondrelDlg::OnCancel() {
    if (!CutSendShortAndHoldEnd()) {
        CDialog::OnCancel();
    }
}

void CSondrelDlg::OnSysCommand(unsigned id) {
    if (id == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
    }
}

void CSondrelDlg::contextMenuEvent(QContextMenuEvent* event) {
    // A right click on the window's free area (including labels and group
    // frames) offers the menu, and so does the menu key (or Shift+F10) on a
    // control that has no menu of its own.
    QWidget* child = childAt(event->pos());
    const bool free = child == nullptr || qobject_cast<QGroupBox*>(child) != nullptr ||
                      qobject_cast<QLabel*>(child) != nullptr;
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    if ((!free && !keyboard) || m_sysMenu == nullptr) {
        event->ignore();
        return;
    }
    m_sysMenu->exec(event->globalPos());
}

void CSondrelDlg::OnInfo() {
    if (JobRunning()) {
        return;
    }
    CHelpDlg dlg(this);
    dlg.DoModal();
}

void CSondrelDlg::OnSetup() {
    if (JobRunning()) {
        return;
    }
    bool chosen = false;
    LineEnd lineEnd = m_sender.LineEnding();
    const int result = theComm.RunSetup([&](std::string& port, std::uint32_t& baud) {
        chosen =
            CComSetupDialog::Run(theComm, m_profilePath, port, baud, this, m_deviceRoots, &lineEnd);
        return chosen;
    });
    m_sender.SetLineEnding(lineEnd);
    if (chosen) {
        m_keepPortAtExit = true;
        m_keepBaudAtExit = true;
        ApplyMaxBytes(ReadMaxBytes(Profile(m_profilePath)));
    }
    m_session.SetupDone(result);
}

void CSondrelDlg::ShowPortError(const std::string& text) const {
    ShowMessageBox(this, text);
}

void CSondrelDlg::OnSetfocusText() {
    m_bHexFocus = false;
}

void CSondrelDlg::OnSetfocusBinary() {
    m_bHexFocus = true;
}

void CSondrelDlg::OnChangeText() {
    if (m_bHexFocus) {
        return;
    }
    m_editBin.setText(FromBytes(TextToHex(ToBytes(m_editText.text()))));
}

void CSondrelDlg::OnChangeBinary() {
    if (!m_bHexFocus) {
        return;
    }
    m_editText.setText(FromBytes(HexToPreview(ToBytes(m_editBin.text()))));
}

SendFields CSondrelDlg::FieldsToSend() const {
    SendFields fields;
    fields.hexText = ToBytes(m_editBin.text());
    fields.plainText = ToBytes(m_editText.text());
    fields.hexFocus = m_bHexFocus;
    fields.packet = m_session.Packet();
    fields.echo = m_bEcho;
    return fields;
}

void CSondrelDlg::OnSend() {
    if (m_sender.Running()) {
        if (JobRunning()) {
            // SEND reads STOP: the repeat or file send ends after the message in flight.
            m_sender.Stop(Sender::StopMode::AfterMessage);
        }
        return;
    }
    RememberSentMessage();
    // The message goes out on the sender's thread, so that its waits
    // (seconds at low rates) keep their tick timing while this window goes on
    // painting; input to the window waits until it has gone (SendObserver).
    if (const auto refusal = m_sender.SendMessage(FieldsToSend())) {
        ShowPortError(*refusal);
    }
}

void CSondrelDlg::OnOff() {
    m_session.SetReceiveOff(!m_session.ReceiveOff());
    OnCtlColor();
    m_editRecv.viewport()->repaint();
}

void CSondrelDlg::OnClear() {
    m_editRecv.setPlainText(QString());
    m_session.ResetCounters();
    m_statusLine.Refresh();
}

void CSondrelDlg::OnPacket() {
    m_session.SetPacket(!m_session.Packet());
    m_statusLine.Refresh();
}

void CSondrelDlg::OnBinary() {
    m_session.SetHex(!m_session.Hex());
    m_editRecv.SetHexDisplay(m_session.Hex());
    StartDisplayLine();
}

void CSondrelDlg::StartDisplayLine() {
    // What comes in the new display starts a line of its own, so that hex
    // bytes stand in their columns from the line's start. (What the log
    // holds stays as it was shown: it keeps the text, not the bytes.)
    if (!EndOf(m_editRecv.Model()).atLineStart) {
        AppendBytesToLog("\n");
    }
}

void CSondrelDlg::OnEcho() {
    m_bEcho = !m_bEcho;
}

void CSondrelDlg::OnCtlColor() {
    // Blue text normally; while reception is off, a grey background with the
    // palette's text colour. Both are taken from the window's palette.
    const LogColours colours = LogColoursFor(palette(), m_session.ReceiveOff());
    QPalette log = m_editRecv.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        log.setColor(group, QPalette::Base, colours.base);
        log.setColor(group, QPalette::Text, colours.text);
    }
    m_editRecv.setPalette(log);
    m_editRecv.SetEchoColour(colours.echo);
    m_editRecv.SetDamagedColour(colours.damaged);
}

void CSondrelDlg::OnDisplayChange() {
    OnCtlColor();
    m_lampPictures = {};
    DrawLamp(IDC_TXD, m_bTxLamp, false);
    DrawLamp(IDC_RXD, m_bRxLamp, false);
}

void CSondrelDlg::AppendToLog(const QString& text) {
    AppendBytesToLog(std::string_view(ToBytes(text)));
}

void CSondrelDlg::AppendBytesToLog(std::string_view text, bool echo, bool damaged) {
    // Added at the end, the cost growing with the text added, not with the
    // log. The view follows the end while it shows the end; scrolled up to
    // read, it stays where it is (as a terminal does) until scrolled back.
    // A capture running gets it as the log added it.
    m_logKeeper.Appended(m_editRecv.AppendLatin1(text, m_editRecv.ShowsEnd(), echo, damaged), echo);
}

bool CSondrelDlg::ReadNumberCheck(const Profile& profile) {
    if (!profile.GetString(kLogSection, kNumberCheckKey, "").empty()) {
        return profile.GetUInt(kLogSection, kNumberCheckKey, 0, 0, 1) != 0;
    }
    return profile.GetUInt(kRepeatSection, kRunningNumberKey, 0, 0, 1) != 0;
}

void CSondrelDlg::SetNumberCheck(bool on) {
    m_session.SetRunningNumberCheck(on);
    m_statusLine.Refresh();
    if (Profile profile(m_profilePath);
        !profile.WriteUInt(kLogSection, kNumberCheckKey, on ? 1 : 0)) {
        ShowMessageBox(this, std::string(kSettingsNotSaved) + "\r\n" + profile.LastError());
    }
}

void CSondrelDlg::AddNumberCheckItem(QMenu& menu) {
    QAction* check = menu.addAction(QStringLiteral("Check &Running Numbers"), this,
                                    [this] { SetNumberCheck(!m_session.RunningNumberCheck()); });
    check->setCheckable(true);
    check->setChecked(m_session.RunningNumberCheck());
}

void CSondrelDlg::AppendNoteToLog(const std::string& note) {
    // On a line of its own, marked in its text, so that a copy, a saved log
    // and a capture carry it as the screen shows it.
    // Placed as an echo is, but heard: no echo colour, no echo mark.
    const EchoLines lines = PlaceEcho(std::string(kNoteMark) + note, EndOf(m_editRecv.Model()), {});
    AppendBytesToLog(lines.lineBreak + lines.echo);
}

void CSondrelDlg::AppendEchoToLog(std::string_view text) {
    const EchoLines lines = m_logKeeper.Echo(text);
    AppendBytesToLog(lines.lineBreak);
    AppendBytesToLog(lines.echo, true);
}

void CSondrelDlg::DrawLamp(int pictureId, bool on, bool now) {
    auto* picture = qobject_cast<QLabel*>(GetDlgItem(pictureId));
    if (picture == nullptr) {
        return;
    }
    const bool tx = pictureId == IDC_TXD;
    (tx ? m_bTxLamp : m_bRxLamp) = on;
    // Drawn for the screen's pixels and the palette, filling the picture's
    // rectangle.
    const std::size_t index = (tx ? 0U : 2U) + (on ? 1U : 0U);
    QPixmap& shown = m_lampPictures.at(index);
    if (shown.isNull()) {
        shown = DrawLampLabel(tx ? QStringLiteral("TXD") : QStringLiteral("RXD"), on,
                              picture->size(), PictureScale(), LampColoursFor(palette()));
    }
    picture->setPixmap(shown);
    if (now) {
        // Painted now: the send that lights the lamp blocks the event loop.
        picture->repaint();
    }
}

void CSondrelDlg::ShowRxActivity() {
    if (!m_rxLampTimer.isActive()) {
        DrawLamp(IDC_RXD, true, false);
    }
    // Each arrival holds the lamp lit for another while: in a steady stream
    // its timer never runs out.
    m_rxLampTimer.start();
}

void CSondrelDlg::OnRxLampTimer() {
    DrawLamp(IDC_RXD, false, false);
}

void CSondrelDlg::DrawTxLamp(bool on) {
    DrawLamp(IDC_TXD, on);
}

void CSondrelDlg::DrawRxLamp(bool on) {
    DrawLamp(IDC_RXD, on);
}

// ---------------------------------------------------------------- Messages

void CSondrelDlg::ApplyMaxBytes(int maxBytes) {
    m_editText.SetMaxBytes(maxBytes);
    m_editBin.SetMaxBytes(maxBytes);
    m_history.SetMaxBytes(static_cast<std::size_t>(maxBytes));
}

void CSondrelDlg::RememberSentMessage() {
    if (m_bHexFocus != 0) {
        m_history.Add({MessageKind::Hex, ToBytes(m_editBin.text())});
    } else {
        m_history.Add({MessageKind::Text, ToBytes(m_editText.text())});
    }
}

bool CSondrelDlg::OnHistoryKey(bool older, bool hex) {
    const MessageKind kind = hex ? MessageKind::Hex : MessageKind::Text;
    SendField& field = hex ? static_cast<SendField&>(m_editBin) : m_editText;
    const std::optional<std::string> recalled =
        older ? m_history.Older(kind, ToBytes(field.text())) : m_history.Newer(kind);
    if (!recalled) {
        return false;
    }
    PutMessage({kind, *recalled});
    return true;
}

bool CSondrelDlg::PutMessage(const Message& message) {
    const bool hex = message.kind == MessageKind::Hex;
    SendField& field = hex ? static_cast<SendField&>(m_editBin) : m_editText;
    const int length = static_cast<int>(message.content.size());
    if (length > field.maxLength()) {
        field.ShowNote(TooLongNote(FieldBytes(length, hex), field.MaxBytes()) +
                       QStringLiteral(" (Max bytes is in SETUP)"));
        return false;
    }
    // The field's mode first, so that the other field mirrors it.
    m_bHexFocus = hex ? 1 : 0;
    field.setText(FromBytes(message.content));
    return true;
}

void CSondrelDlg::SendSavedMessage(std::size_t index) {
    if (m_session.Sending() || JobRunning() || index >= m_savedMessages.Entries().size()) {
        return;
    }
    const Message message = m_savedMessages.Entries()[index].message;
    const bool hex = message.kind == MessageKind::Hex;
    if (!PutMessage(message)) {
        return;
    }
    // Into its field, with the focus there, as if typed and sent by the operator.
    (hex ? static_cast<QWidget&>(m_editBin) : m_editText).setFocus(Qt::ShortcutFocusReason);
    m_bHexFocus = hex ? 1 : 0;
    OnSend();
}

void CSondrelDlg::SaveMessages() {
    Profile profile(m_profilePath);
    if (!m_savedMessages.Save(profile)) {
        ShowMessageBox(this, std::string(kSettingsNotSaved) + "\r\n" + profile.LastError());
    }
}

namespace {

// Asks for a saved message's name; nullopt when cancelled.
std::optional<std::string> AskName(QWidget* parent, const QString& title, const QString& name) {
    bool ok = false;
    const QString given =
        QInputDialog::getText(parent, title, QStringLiteral("Name:"), QLineEdit::Normal, name, &ok)
            .trimmed();
    if (!ok || given.isEmpty()) {
        return std::nullopt;
    }
    return given.toStdString(); // a name is any text (UTF-8), unlike a message's bytes
}

} // namespace

void CSondrelDlg::SaveCurrentMessage() {
    const bool hex = m_bHexFocus != 0;
    const Message message{hex ? MessageKind::Hex : MessageKind::Text,
                          ToBytes(hex ? m_editBin.text() : m_editText.text())};
    if (message.content.empty()) {
        ShowMessageBox(this, std::string_view("There is no message in the fields to save."));
        return;
    }
    const std::optional<std::string> name =
        AskName(this, QStringLiteral("Save Message"), QString());
    if (!name) {
        return;
    }
    if (!m_savedMessages.Store(*name, message)) {
        ShowMessageBox(this, "All " + std::to_string(SavedMessages::kCapacity) +
                                 " places are taken: remove a saved message first.");
        return;
    }
    SaveMessages();
}

void CSondrelDlg::EditSavedMessage(std::size_t index) {
    if (index >= m_savedMessages.Entries().size()) {
        return;
    }
    const SavedMessage old = m_savedMessages.Entries()[index];
    const std::optional<std::string> name =
        AskName(this, QStringLiteral("Edit Message"), QString::fromStdString(old.name));
    if (!name) {
        return;
    }
    const bool hex = old.message.kind == MessageKind::Hex;
    bool ok = false;
    const QString content =
        QInputDialog::getText(this, QStringLiteral("Edit Message"),
                              hex ? QStringLiteral("Hex:") : QStringLiteral("Text:"),
                              QLineEdit::Normal, FromBytes(old.message.content), &ok);
    if (!ok) {
        return;
    }
    Message changed{old.message.kind, ToBytes(content)};
    if (hex) {
        // Written as the hexadecimal field takes a paste.
        const HexPaste digits = FilterHexPaste(content);
        if (digits.Refused()) {
            ShowMessageBox(this, "The message was not changed: " + ToBytes(digits.refusal));
            return;
        }
        changed.content = ToBytes(digits.digits);
    }
    if (!m_savedMessages.Change(index, *name, std::move(changed))) {
        ShowMessageBox(this,
                       std::string_view("The message was not changed: another one has that name."));
        return;
    }
    SaveMessages();
}

void CSondrelDlg::RemoveSavedMessage(std::size_t index) {
    if (index >= m_savedMessages.Entries().size()) {
        return;
    }
    m_savedMessages.Remove(index);
    SaveMessages();
}

void CSondrelDlg::AddMessagesMenu(QMenu& menu) {
    const auto& entries = m_savedMessages.Entries();
    QAction* save = menu.addAction(QStringLiteral("&Save current message as\u2026"), this,
                                   [this] { SaveCurrentMessage(); });
    save->setEnabled(entries.size() < SavedMessages::kCapacity);
    if (entries.empty()) {
        return;
    }
    menu.addSeparator();
    // Each with its key beside its name; the key itself belongs to the window.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString name =
            QString::fromStdString(entries[i].name).replace(QLatin1Char('&'), "&&");
        const QString kind = entries[i].message.kind == MessageKind::Hex ? QStringLiteral("hex")
                                                                         : QStringLiteral("text");
        menu.addAction(QStringLiteral("%1 (%2)\t%3")
                           .arg(name, kind,
                                QKeySequence(QString::fromStdString(SavedMessageKey(i)))
                                    .toString(QKeySequence::NativeText)),
                       this, [this, i] { SendSavedMessage(i); });
    }
    menu.addSeparator();
    QMenu* edit = menu.addMenu(QStringLiteral("&Edit\u2026"));
    QMenu* remove = menu.addMenu(QStringLiteral("&Remove"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString name =
            QString::fromStdString(entries[i].name).replace(QLatin1Char('&'), "&&");
        edit->addAction(name, this, [this, i] { EditSavedMessage(i); });
        remove->addAction(name, this, [this, i] { RemoveSavedMessage(i); });
    }
}

QAction* CSondrelDlg::AddWindowKey(const QKeySequence& key, std::function<void()> run) {
    // From any control of the window (a box or a menu over it has its own keys).
    auto* action = new QAction(this); // owned by the window
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(run));
    addAction(action);
    return action;
}

void CSondrelDlg::AddWindowShortcuts() {
    const auto add = [this](const QKeySequence& key, std::function<void()> run) {
        AddWindowKey(key, std::move(run));
    };
    add(QKeySequence(Qt::Key_F1), [this] { OnSysCommand(IDM_ABOUTBOX); });
    for (std::size_t i = 0; i < SavedMessages::kCapacity; ++i) {
        add(QKeySequence(QString::fromStdString(SavedMessageKey(i))),
            [this, i] { SendSavedMessage(i); });
    }
}
