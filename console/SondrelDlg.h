#pragma once
// The main window: the control panel for one serial port and the RF board
// behind it. Also the About box.

#include "console/CommandLine.h"
#include "console/LogEdit.h"
#include "console/LogKeeper.h"
#include "console/MessageStores.h"
#include "console/MyEditBin.h"
#include "console/MyEditText.h"
#include "link/FrameDecoder.h"
#include "serial/MyComm.h"
#include "toolkit/Dialog.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CProfile;
class CStopSignals;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;

inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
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

    // Drawing and log operations, also used by the send sequence.
    void DrawTxLamp(int on);
    void DrawRxLamp(int on);
    void AppendToLog(const QString& text);
    // The same for 8-bit text, as the receive path renders it.
    void AppendBytesToLog(std::string_view text);

    void OnSysCommand(unsigned id);
    // The menu a right click on the window's free area opens.
    QMenu* SystemMenu() const { return m_sysMenu; }

    // Event table handlers.
    void OnInfo();
    void OnSetup();
    void OnRxNotify();
    // The port's device went away (posted once per loss by the watcher).
    void OnPortLost();
    // About once a second while the port is lost: reopens it once its device is back.
    void OnReconnectTimer();
    void OnSetfocusText();
    void OnSetfocusBinary();
    void OnChangeText();
    void OnChangeBinary();
    void OnSend();
    // Whether a send is in progress (its sequence runs; input waits).
    bool IsSending() const { return m_bSending; }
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

    CMyComm& theComm;
    RxFrameState& m_rxState;
    int m_bHexFocus = 0;
    int m_bRxBinary = 0;
    int m_bEcho = 0;
    int m_bRxOff = 0;
    int m_bPacket = 1;
    std::string m_strSection = "Sondrel";
    CLogEdit m_editRecv;
    // The log's Save, Capture and Timestamps (its context menu).
    CLogKeeper m_logKeeper{*this, m_editRecv};
    CMyEditBin m_editBin;
    CMyEditText m_editText;
    // The messages sent (Up and Down in a field) and the saved ones (each on
    // a key of its own), both kept in the profile.
    MessageHistory m_history;
    SavedMessages m_savedMessages;
    QIcon m_hIcon;
    // The reopen attempts: runs exactly while the port is lost, so an idle
    // console wakes for nothing.
    QTimer m_reconnectTimer;
    // Keeps the RXD lamp lit while data keep arriving, and puts it out
    // shortly after the last of them; runs only while the lamp is lit.
    QTimer m_rxLampTimer;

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
    void DrawLamp(int pictureId, int on, bool now = true);
    void ShowRxActivity();
    void OnRxLampTimer();
    void OnCtlColor(); // the receive log's colours for the OFF state
    void ShowOpenError(int error) const;
    // The port name and rate into the profile; why they were not saved, or
    // empty when they were.
    std::string SaveProfile() const;
    // The title: the caption, port, device and rate, and the port's state.
    void UpdateTitle();
    void ShowUnframedHint(bool show);

    // Where the window was last time, unless the command line places it.
    void RestorePlacement(const CProfile& profile);
    // The saved messages into the profile; a failure is told.
    void SaveMessages();
    // The keys that work from any control: the saved messages' and About's.
    void AddWindowShortcuts();

    int m_bTxLamp = 0;
    int m_bRxLamp = 0;
    // The lamps as drawn for the palette and the screen: TXD out, TXD lit,
    // RXD out, RXD lit (drawn when first needed).
    std::array<QPixmap, 4> m_lampPictures;
    std::filesystem::path m_profilePath;
    std::optional<WindowPosition> m_runPosition;
    std::optional<std::string> m_runPort;
    std::optional<std::uint32_t> m_runBaud;
    // The port and rate at exit go into the profile: not while they are the
    // command line's, until SETUP's OK chooses them.
    bool m_keepPortAtExit = true;
    QMenu* m_sysMenu = nullptr; // owned by the window
    bool m_bSending = false;
    // What came while a send was in progress, handled after it.
    bool m_bRxHeld = false;
    bool m_bLostHeld = false;
    bool m_bEndHeld = false;
    // Bytes read with PACKET ticked since the last sign of a frame.
    std::size_t m_unframedBytes = 0;
    bool m_bUnframedHint = false;
    std::unique_ptr<CStopSignals> m_stopSignals;
};
