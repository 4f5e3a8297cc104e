// Ending on request: a stop signal reaches its handler from the event loop
// (never from inside the signal or the watch's own code, so the handler may
// end the watch), and the modal canceller unwinds every box, dialog and menu
// that is open or opens later.

#include "toolkit/StopSignals.h"
#include "res/DialogTemplates.h"
#include "toolkit/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(StopSignals, EachReachesTheHandlerFromTheEventLoop) {
    std::vector<int> seen;
    const StopSignals stop([&](int signal) { seen.push_back(signal); });
    ASSERT_TRUE(stop.Active());
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        seen.clear();
        ::raise(signal);
        EXPECT_TRUE(seen.empty()) << "not from the signal itself";
        QTest::qWait(0);
        QApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 2000)) << signal;
        EXPECT_EQ(seen, std::vector<int>{signal});
    }
}

TEST(StopSignals, TheHandlerMayEndTheWatchAndWhatWasBeforeComesBack) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);

    int calls = 0;
    std::unique_ptr<StopSignals> stop;
    stop = std::make_unique<StopSignals>([&](int) {
        ++calls;
        stop.reset(); // as the window's end does, destroying the watch
    });
    // Both wait in the pipe together: the first ends the watch, the second
    // finds it gone and is dropped.
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stop == nullptr; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);

    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &before, nullptr);
}

// A dialog of the program's own: its Cancel path is what ends it.
class CancelDialog : public CDialog {
public:
    explicit CancelDialog(std::vector<std::string>& log) : CDialog(IDD_ABOUTBOX), m_log(log) {}

protected:
    void OnCancel() override {
        m_log.push_back("dialog OnCancel");
        CDialog::OnCancel();
    }

private:
    std::vector<std::string>& m_log;
};

TEST(ModalCanceller, UnwindsNestedBoxesAndCancelsLaterOnes) {
    QWidget main;
    main.show();
    std::vector<std::string> log;
    std::unique_ptr<ModalCanceller> canceller;
    // dialog > box > menu, then the canceller made from the menu's loop.
    QTimer::singleShot(0, [&] {
        {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("box"),
                            QMessageBox::Ok);
            QTimer::singleShot(0, [&] {
                QMenu menu;
                menu.addAction(QStringLiteral("item"));
                QTimer::singleShot(0, [&] {
                    canceller = std::make_unique<ModalCanceller>(&main);
                    EXPECT_FALSE(canceller->AnyOpen());
                });
                const QAction* chosen = menu.exec(QPoint(10, 10));
                log.push_back(chosen == nullptr ? "menu none" : "menu item");
            });
            const int answer = box.exec();
            log.push_back(box.clickedButton() == nullptr && answer != QMessageBox::Ok
                              ? "box cancelled"
                              : "box answered");
            // Opened after the stop: ends at once, unanswered.
            QMessageBox later(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("later"),
                              QMessageBox::Ok);
            later.exec();
            log.push_back(later.clickedButton() == nullptr ? "later cancelled" : "later answered");
        }
    });
    CancelDialog dialog(log);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        log.push_back("hung");
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != &main) {
                w->hide();
            }
        }
    });
    watchdog.start(5000);
    const int result = dialog.DoModal();
    log.push_back(result == IDCANCEL ? "dialog IDCANCEL" : "dialog " + std::to_string(result));
    // All cancelled at once (the dialog through its own Cancel), then each
    // loop returned to its caller in turn.
    EXPECT_EQ(log, (std::vector<std::string>{"dialog OnCancel", "menu none", "box cancelled",
                                             "later cancelled", "dialog IDCANCEL"}));
    EXPECT_TRUE(main.isVisible()) << "the kept window stays";

    // Gone, it cancels nothing more.
    canceller.reset();
    QMessageBox after(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("after"),
                      QMessageBox::Ok);
    QTimer::singleShot(50, [&] { after.button(QMessageBox::Ok)->click(); });
    after.exec();
    EXPECT_EQ(after.clickedButton(), after.button(QMessageBox::Ok));
}

} // namespace
