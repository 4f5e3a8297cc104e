// A stop signal (SIGTERM, SIGINT, SIGHUP) ends the console as OK does in
// whatever state it is in: every box, dialog and menu open is cancelled, a
// send in progress finishes with RTS asserted, and the profile is saved. The
// window runs its own modal loop here, as in the program; the signal is
// raised in this process once the state is showing.

#include "ConsoleFixture.h"
#include "FakeBoard.h"

#include "console/HelpDlg.h"
#include "console/RepeatDialog.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <tuple>

namespace {

struct StopState {
    const char* name;
    BoardScript board;
    std::string sondrel; // the profile's [Sondrel] section
    // Run from the window's loop; opens the state (and may block in it).
    std::function<void(CSondrelDlg&, FakeBoard&)> open;
    // True once the state shows: the signal goes then.
    std::function<bool(CSondrelDlg&)> showing;
    bool portOpenAtEnd = true; // RTS can be asserted at the end
    int writesAtMost = -1;     // messages the board may see in all (-1: any)
};

template <class T> bool Modal() {
    return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr;
}

template <class T> bool ModalOf() {
    return dynamic_cast<T*>(QApplication::activeModalWidget()) != nullptr;
}

// Between two messages of a repeat, after the first.
bool InRepeatPause(CSondrelDlg& dlg) {
    return dlg.JobRunning() && !dlg.IsSending() && dlg.Job()->CurrentProgress().sent == 1;
}

struct ModalRun {
    int result = 0;
    bool acted = false; // the state showed and `act` ran
    bool hung = false;  // the window did not end, and was ended here
};

// Runs the window modally, as the program does: `open` from its loop, then
// `act` once `showing` holds (polled from whatever loop runs: the window's
// or a box's). A window that does not end is ended after 10 s, so that the
// run goes on to report it.
ModalRun RunModal(CSondrelDlg& dlg, const std::function<void()>& open,
                  const std::function<bool()>& showing, const std::function<void()>& act) {
    ModalRun run;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!run.acted && showing()) {
            run.acted = true;
            poll.stop();
            act();
        }
    });
    poll.start();
    QTimer watchdog;
    watchdog.setInterval(10000);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        run.hung = true;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != &dlg && w->isVisible()) {
                w->hide();
            }
        }
        dlg.done(IDCANCEL);
    });
    watchdog.start();
    QTimer::singleShot(0, &dlg, open);
    run.result = dlg.DoModal();
    return run;
}

void SetText(CSondrelDlg& dlg, const char* text) {
    dlg.TextField().setFocus();
    dlg.TextField().setText(QString::fromLatin1(text));
}

const StopState kStates[] = {
    {"Idle",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg&, FakeBoard&) {},
     [](CSondrelDlg& dlg) { return dlg.isVisible(); }},
    // Shown before the window is: the signal's end must not destroy the
    // window (and the signal watch) on the stack that is still in the box.
    {"OpenErrorBoxAtStart",
     {.openError = ENOENT},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg&, FakeBoard&) {},
     [](CSondrelDlg&) { return Modal<QMessageBox>(); },
     false},
    {"DeviceRemovedBox",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg&, FakeBoard& board) { board.HangUp(); },
     [](CSondrelDlg&) { return Modal<QMessageBox>(); },
     false},
    {"InfoDialog",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) { dlg.OnInfo(); },
     [](CSondrelDlg&) { return ModalOf<CHelpDlg>(); }},
    {"SetupDialog",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) { dlg.OnSetup(); },
     [](CSondrelDlg&) { return ModalOf<CComSetupDialog>(); }},
    {"SaveLogAsFileDialog",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) {
         dlg.AppendToLog(QStringLiteral("heard\r\n"));
         dlg.Keeper().SaveAs();
     },
     [](CSondrelDlg&) { return Modal<QFileDialog>(); }},
    {"AboutMenu",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) { dlg.SystemMenu()->exec(dlg.geometry().center()); },
     [](CSondrelDlg&) {
         return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
     }},
    // The board takes long to drain: the end waits for the send.
    {"SendInProgress",
     {.txEmptyAfter = std::chrono::milliseconds(400)},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) {
         SetText(dlg, "Hi");
         dlg.OnSend();
     },
     [](CSondrelDlg& dlg) { return dlg.IsSending(); }},
    // The send's own warning box (a rate this low), shown before the board is keyed.
    {"SendWarningBox",
     {},
     "COM=COM1\nBAUD=300\n",
     [](CSondrelDlg& dlg, FakeBoard&) {
         SetText(dlg, "Hi");
         dlg.OnSend();
     },
     [](CSondrelDlg&) { return Modal<QMessageBox>(); }},
    // A repeat and a file send: the message in flight cut short.
    {"SendRepeating",
     {.txEmptyAfter = std::chrono::milliseconds(400)},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) {
         SetText(dlg, "Hi");
         dlg.StartRepeat({.intervalMs = 1000, .count = 0, .runningNumber = true});
     },
     [](CSondrelDlg& dlg) { return dlg.JobRunning() && dlg.IsSending(); }},
    {"SendingAFile",
     {.txEmptyAfter = std::chrono::milliseconds(400)},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) { dlg.SendFile(SONDREL_SOURCE_DIR "/README.md"); },
     [](CSondrelDlg& dlg) { return dlg.JobRunning() && dlg.IsSending(); }},
    // Between two messages of a repeat: the stop must not wait for the next
    // one (a minute away), nor be lost because the job ends at once.
    {"RepeatPause",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) {
         SetText(dlg, "Hi");
         dlg.StartRepeat({.intervalMs = 60000, .count = 0, .runningNumber = false});
     },
     InRepeatPause,
     true,
     1},
    // The port lost during a repeat: the job has ended, its box shows.
    {"LostPortBoxAfterARepeat",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard& board) {
         SetText(dlg, "Hi");
         dlg.StartRepeat({.intervalMs = 60000, .count = 0, .runningNumber = false});
         board.HangUp();
     },
     [](CSondrelDlg& dlg) { return !dlg.JobRunning() && Modal<QMessageBox>(); },
     false},
    {"RepeatDialog",
     {},
     "COM=COM1\nBAUD=9600\n",
     [](CSondrelDlg& dlg, FakeBoard&) {
         SetText(dlg, "Hi");
         dlg.OnRepeat();
     },
     [](CSondrelDlg&) { return ModalOf<RepeatDialog>(); }},
};

using StopParam = std::tuple<int, int>; // index into kStates, signal

class StopSignalTest : public ConsoleTest, public ::testing::WithParamInterface<StopParam> {
protected:
    StopSignalTest() : ConsoleTest(std::make_unique<FakeBoard>(State().board)) {}
    static const StopState& State() { return kStates[std::get<0>(GetParam())]; }
    static int Signal() { return std::get<1>(GetParam()); }

    void SetUp() override {
        ConsoleTest::SetUp();
        m_board = dynamic_cast<FakeBoard*>(theComm.m_port.get());
        ASSERT_NE(m_board, nullptr);
        WriteProfile(State().sondrel, "/fake/board1");
        // Real boxes (the window below gets no hook): the signal must get past them.
    }

    FakeBoard* m_board = nullptr;
};

TEST_P(StopSignalTest, EndsAsOkWithEveryBoxCancelledRtsAssertedAndTheProfileSaved) {
    struct sigaction before {};
    sigaction(Signal(), nullptr, &before);
    m_dlg = std::make_unique<CSondrelDlg>(theComm, m_rxState);
    CSondrelDlg& dlg = *m_dlg;
    dlg.SetDeviceRoots(TestRoots());
    const ModalRun run = RunModal(
        dlg, [&] { State().open(dlg, *m_board); }, [&] { return State().showing(dlg); },
        [] { ::raise(Signal()); });
    const int result = run.result;

    EXPECT_TRUE(run.acted) << "the state never showed";
    EXPECT_FALSE(run.hung) << "the console did not end on the signal";
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(dlg.IsSending());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible()) << "still open: " << w->metaObject()->className() << " "
                                     << w->windowTitle().toStdString();
    }
    // Saved at exit: the window's place is in the profile now.
    EXPECT_NE(ReadProfileText().find("[Window]"), std::string::npos) << ReadProfileText();
    const std::vector<std::string> events = m_board->Names();
    std::string lastRts = "none";
    for (const std::string& e : events) {
        if (e.starts_with("rts ")) {
            lastRts = e;
        }
    }
    if (State().portOpenAtEnd) {
        EXPECT_EQ(lastRts, "rts 1");
    }
    if (State().writesAtMost >= 0) {
        EXPECT_LE(std::ranges::count(events, std::string("write")), State().writesAtMost);
    }
    if (std::string(State().name).starts_with("Send")) {
        // The send was cut short (what had not left discarded), and the board
        // listens again: the last RTS change asserts it.
        EXPECT_EQ(lastRts, "rts 1");
    }
    m_dlg.reset();
    // The signal is handled as before the window again.
    struct sigaction now {};
    sigaction(Signal(), nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(States, StopSignalTest,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(std::size(kStates))),
                                            ::testing::Values(SIGTERM, SIGINT, SIGHUP)),
                         [](const ::testing::TestParamInfo<StopParam>& paramInfo) {
                             const int signal = std::get<1>(paramInfo.param);
                             return std::string(kStates[std::get<0>(paramInfo.param)].name) +
                                    (signal == SIGTERM  ? "_SIGTERM"
                                     : signal == SIGINT ? "_SIGINT"
                                                        : "_SIGHUP");
                         });

} // namespace

namespace {

// OK and the close box between two messages of a repeat end the console at once,
// as they do during a message, with nothing more sent.
class RepeatPauseEndTest : public ConsoleTest, public ::testing::WithParamInterface<bool> {
protected:
    RepeatPauseEndTest() : ConsoleTest(std::make_unique<FakeBoard>()) {}
    void SetUp() override {
        ConsoleTest::SetUp();
        m_board = dynamic_cast<FakeBoard*>(theComm.m_port.get());
        ASSERT_NE(m_board, nullptr);
        WriteProfile("COM=COM1\nBAUD=9600\n", "/fake/board1");
    }
    FakeBoard* m_board = nullptr;
};

TEST_P(RepeatPauseEndTest, EndsTheConsoleWithRtsAssertedAndNothingMoreSent) {
    const bool ok = GetParam();
    m_dlg = std::make_unique<CSondrelDlg>(theComm, m_rxState);
    CSondrelDlg& dlg = *m_dlg;
    dlg.SetDeviceRoots(TestRoots());
    const ModalRun run = RunModal(
        dlg,
        [&] {
            SetText(dlg, "Hi");
            dlg.StartRepeat({.intervalMs = 60000, .count = 0, .runningNumber = false});
        },
        [&] { return InRepeatPause(dlg); },
        [&] {
            if (ok) {
                QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
            } else {
                dlg.close(); // the close box
            }
        });

    EXPECT_TRUE(run.acted) << "the pause never came";
    EXPECT_FALSE(run.hung) << "the console did not end";
    EXPECT_EQ(run.result, IDOK);
    EXPECT_FALSE(dlg.JobRunning());
    const std::vector<std::string> events = m_board->Names();
    EXPECT_EQ(std::ranges::count(events, std::string("write")), 1);
    const auto lastRts = std::ranges::find_if(
        events.rbegin(), events.rend(), [](const std::string& e) { return e.starts_with("rts "); });
    ASSERT_NE(lastRts, events.rend());
    EXPECT_EQ(*lastRts, "rts 1");
    EXPECT_NE(ReadProfileText().find("[Window]"), std::string::npos) << ReadProfileText();
}

INSTANTIATE_TEST_SUITE_P(Buttons, RepeatPauseEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& paramInfo) {
                             return std::string(paramInfo.param ? "OK" : "CloseBox");
                         });

} // namespace
