#pragma once
// The main window: the control panel for one serial port and the RF board
// behind it. Also the About box.

#include "console/ComSetupDialog.h"
#include "console/LogEdit.h"
#include "console/LogKeeper.h"
#include "console/MyEditBin.h"
#include "console/MyEditText.h"
#include "console/StatusLine.h"
#include "console/logic/CommandLine.h"
#include "console/logic/ConsoleSession.h"
#include "console/logic/MessageStores.h"
#include "console/logic/SendJob.h"
#include "console/logic/SendRules.h"
#include "console/logic/SendTools.h"
#include "console/logic/Sender.h"
#include "link/FrameDecoder.h"
#include "serial/MyComm.h"
#include "toolkit/Dialog.h"
#include "toolkit/InputHold.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class Profile;
class StopSignals;
class QAction;
class QContextMenuEvent;
class QKeyEvent;
class QKeySequence;
class QMenu;

inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The template's place of the label that names the version.
    static constexpr std::size_t kVersionLabel = 1;

protected:
    bool OnInitDialog() override;
};

class CSondrelDlg : public CDialog {
public:
    // The window drives `comm` and keeps the receive decoder's state in
    // `rxState`; both outlive it.
    CSondrelDlg(CMyComm& comm, RxFrameState& rxState);
    ~CSondrelDlg() override;

    // What the command line asked for (before the window is created): another
    // profile file, and a port and rate for this run only.
    void SetCommandLine(const CommandLine& options);
    // Where SETUP looks for devices (before SETUP runs).
    void SetDeviceRoots(DeviceRoots roots) { m_deviceRoots = std::move(roots); }

    // Drawing and log operations, also used by the send sequence.
    void DrawTxLamp(bool on);
    void DrawRxLamp(bool on);
    void AppendToLog(const QString& text);
    // The same for 8-bit text, as the receive path renders it; `echo` for a
    // sent message copied into the log (its own colour, marked when saved),
    // `damaged` for a damaged frame (its own colour).
    void AppendBytesToLog(std::string_view text, bool echo = false, bool damaged = false);
    // A note of the console's own (running numbers missing), on a line of
    // its own that starts with kNoteMark.
    void AppendNoteToLog(const std::string& note);
    // A sent message copied into the log (its text, or its bytes as spaced
    // hex): on lines of its own, stamped when Timestamps is ticked.
    void AppendEchoToLog(std::string_view text);

    void OnSysCommand(unsigned id);
    // The menu a right click on the window's free area opens.
    QMenu* SystemMenu() const { return m_sysMenu; }

    // Event table handlers.
    void OnInfo();
    void OnSetup();
    void OnSetfocusText();
    void OnSetfocusBinary();
    void OnChangeText();
    void OnChangeBinary();
    void OnSend();
    // Whether a message is out (a turnaround runs).
    bool IsSending() const { return m_session.Sending(); }
    // Whether any send runs: SEND's message (input waits until it has gone),
    // a repeat or a file send.
    bool Sending() const { return m_sender.Running(); }
    void OnOff();
    void OnClear();
    void OnPacket();
    void OnBinary();
    void OnEcho();

    // The longest message in bytes ([Send] MaxBytes): the text field takes as
    // many characters, the hexadecimal field twice as many digits.
    void ApplyMaxBytes(int maxBytes);
    // The message about to be sent into the history (from the field the
    // operator used).
    void RememberSentMessage();
    // Up (older) or Down in a field: the history's next message of the
    // field's kind; false when there is none (the key does what it does).
    bool OnHistoryKey(bool older, bool hex);
    // Puts a message into its field (text or hex) as if typed there; false,
    // with a note at the field, when it is longer than the limit.
    bool PutMessage(const Message& message);
    // The saved message at `index` into its field, then sent.
    void SendSavedMessage(std::size_t index);
    // The fields' message stored under a name asked for.
    void SaveCurrentMessage();
    void EditSavedMessage(std::size_t index);
    void RemoveSavedMessage(std::size_t index);
    // The "Messages" submenu (the window's menu and the fields' menus).
    void AddMessagesMenu(QMenu& menu);

    // The menus (WindowMenus.cpp): the menu bar's, and the history as a list
    // under its field (Alt+Down).
    void AddFileMenu(QMenu& menu);
    void AddSendMenu(QMenu& menu);
    void AddViewMenu(QMenu& menu);
    void AddHelpMenu(QMenu& menu);
    // The history's messages, newest first: of one kind, or both (marked).
    void AddHistoryMenu(QMenu& menu, std::optional<MessageKind> kind);
    void ShowHistoryList(bool hex);
    // A message from the history into its field, with the focus there.
    void RecallMessage(const Message& message);
    // The menu of the control that has the focus (Shift+F10, the menu key).
    void OpenFocusedMenu();
    // The keys of the window, in a box.
    void ShowKeys();

    // Repeat and file send (SondrelSendTools.cpp). "Repeat…" and "Send
    // File…" in a menu (the window's and the fields').
    void AddSendToolsMenu(QMenu& menu);
    // The dialog, then the repeat of the fields' message.
    void OnRepeat();
    // The fields' message every interval, count times (0: until stopped);
    // false, with a box saying why where there is one, when it did not start.
    bool StartRepeat(const RepeatSettings& settings);
    // A file dialog, then SendFile.
    void OnSendFile();
    // The file in messages of up to MaxBytes; false when it did not start.
    bool SendFile(const std::filesystem::path& path);
    // A repeat or a file send is running (SEND reads STOP).
    bool JobRunning() const;
    const SendJob* Job() const { return m_sender.Job(); }
    // What a repeat or file send has done so far; empty: nothing runs.
    void ShowSendProgress(const std::string& text);
    // Answers a yes/no question instead of a box (tests); empty: a box.
    void SetAskHook(std::function<bool(const QString& question)> hook) {
        m_askHook = std::move(hook);
    }

    // The window's parts, for what drives and watches it from outside (tests,
    // benchmarks): the session behind it, the receive log and its keeper, the
    // two send fields, the status line and the message stores.
    ConsoleSession& Session() { return m_session; }
    const ConsoleSession& Session() const { return m_session; }
    LogEdit& Log() { return m_editRecv; }
    LogKeeper& Keeper() { return m_logKeeper; }
    CMyEditText& TextField() { return m_editText; }
    CMyEditBin& HexField() { return m_editBin; }
    StatusLine& Status() { return m_statusLine; }
    MessageHistory& History() { return m_history; }
    const SavedMessages& Saved() const { return m_savedMessages; }
    // Whether SEND sends the hexadecimal field (the one focused last) and
    // whether ECHO is ticked.
    bool HexFocus() const { return m_bHexFocus; }
    bool EchoOn() const { return m_bEcho; }
    // Keeps the RXD lamp lit while data keep arriving (running while it is).
    const QTimer& RxLampTimer() const { return m_rxLampTimer; }

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    // New palette or pixel density: the log's colours and the lamps anew.
    void OnDisplayChange() override;
    // OK, Cancel and a request to end (a stop signal) end the window at once,
    // or once a send in progress is done.
    void OnOK() override;
    void OnCancel() override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // `now` paints at once (needed while a send blocks the event loop);
    // otherwise the lamp shows with the window's next paint.
    void DrawLamp(int pictureId, bool on, bool now = true);
    void ShowRxActivity();
    void OnRxLampTimer();
    void OnCtlColor(); // the receive log's colours for the OFF state
    // The log's current line ended, for a display just chosen.
    void StartDisplayLine();
    // What the session tells: a box, the title anew.
    void ShowPortError(const std::string& text) const;
    // What the profile keeps at exit (the window's place, the port name and
    // rate, the history) in one save; why they were not saved, or empty when
    // they were.
    std::string SaveProfile() const;
    // The title: the caption, port, device and rate.
    void UpdateTitle();
    // What the status line shows, as things are now.
    StatusFacts CurrentStatus() const;
    // A stop signal: every box and dialog cancelled, then ended as OK ends it.
    void OnStopSignal();
    void EndWhenAnswered();
    // A send in progress (SEND's, a repeat, a file send) is cut short and
    // the end held until it has returned; false when none runs.
    bool CutSendShortAndHoldEnd();
    // What the send fields and switches hold now, for SEND and a repeat.
    SendFields FieldsToSend() const;

    // ECHO, BINARY and PACKET as the profile kept them.
    void RestoreSwitches(const Profile& profile);
    // Where the window was last time, unless the command line places it.
    void RestorePlacement(const Profile& profile);
    // The saved messages into the profile; a failure is told.
    void SaveMessages();
    // A key that works from any control of the window; the action is the window's.
    QAction* AddWindowKey(const QKeySequence& key, std::function<void()> run);
    // The keys that work from any control: the saved messages' and About's.
    void AddWindowShortcuts();
    void AddSendToolsShortcuts();
    bool AskYesNo(const QString& question);
    // What the window does for the sender: lamp, write-back, echo, progress, end.
    Sender::Observer SendObserver();
    // SEND reads STOP while a repeat or file send runs; SETUP and INFO wait.
    void ShowJobRunning(bool running);
    void SendFinished(const Sender::Ended& ended);
    // The session's port error: a repeat or file send under way ends first.
    void OnPortErrorReport(const std::string& text);
    void BuildMenuBar();
    void BuildWindowMenu();
    void AddMenuKeys();
    void AddLogFileItems(QMenu& menu);
    void AddLogViewItems(QMenu& menu);
    // Neither a send nor a repeat or file send runs.
    bool SendToolsIdle() const;
    // The log menu's "Check running numbers" and its profile key.
    void AddNumberCheckItem(QMenu& menu);
    static bool ReadNumberCheck(const Profile& profile);
    void SetNumberCheck(bool on);

    // SetAskHook's answerer; empty: a box asks.
    std::function<bool(const QString& question)> m_askHook;
    CMyComm& theComm;
    // The port's supervision and the receive pipeline; the window shows what
    // it tells.
    ConsoleSession m_session;
    bool m_bHexFocus = false;
    bool m_bEcho = false;
    std::string m_strSection = "Sondrel";
    LogEdit m_editRecv;
    // Under the log: the port's state and the counters since CLEAR.
    StatusLine m_statusLine;
    // The log's Save, Capture and Timestamps (its context menu).
    LogKeeper m_logKeeper{*this, m_editRecv};
    CMyEditBin m_editBin;
    CMyEditText m_editText;
    // The messages sent (Up and Down in a field) and the saved ones (each on
    // a key of its own), both kept in the profile.
    MessageHistory m_history;
    SavedMessages m_savedMessages;
    QIcon m_icon;
    // Keeps the RXD lamp lit while data keep arriving, and puts it out
    // shortly after the last of them; runs only while the lamp is lit.
    QTimer m_rxLampTimer;
    bool m_bTxLamp = false;
    bool m_bRxLamp = false;
    // The lamps as drawn for the palette and the screen: TXD out, TXD lit,
    // RXD out, RXD lit (drawn when first needed).
    std::array<QPixmap, 4> m_lampPictures;
    std::filesystem::path m_profilePath;
    std::optional<WindowPosition> m_runPosition;
    std::optional<std::string> m_runPort;
    std::optional<std::uint32_t> m_runBaud;
    DeviceRoots m_deviceRoots;
    // The port and rate at exit go into the profile: not while they are the
    // command line's, until SETUP's OK chooses them.
    bool m_keepPortAtExit = true;
    // And the rate with it, unless the profile's was refused (it stays as
    // written until SETUP's OK chooses one).
    bool m_keepBaudAtExit = true;
    QMenu* m_sysMenu = nullptr; // owned by the window
    // Esc while a repeat or file send runs (owned by the window).
    QAction* m_stopKey = nullptr;
    // A request to end that came while a send was in progress, handled
    // when it has ended.
    bool m_bEndHeld = false;
    // How far a repeat or file send had got when the port took no more:
    // said in the box of the loss reported after it.
    std::string m_sendEndedByLoss;
    // While SEND's message is out, input to the window waits.
    std::unique_ptr<InputHold> m_inputHold;
    std::unique_ptr<StopSignals> m_stopSignals;
    // Set by a stop signal: nobody is there to answer a box any more.
    bool m_bStopping = false;
    std::unique_ptr<ModalCanceller> m_modalCanceller;
    // SEND, the repeat and the file send; last, so that it goes (a job's
    // thread joined) before what its observer uses.
    Sender m_sender{theComm, m_session, SendObserver()};
};
