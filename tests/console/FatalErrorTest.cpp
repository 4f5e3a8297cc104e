// A fatal Qt error (the display went away) ends the program at once; before it
// does, the board is keyed back to listening and the profile is saved.

#include "ConsoleFixture.h"
#include "FakeBoard.h"

#include <QtGlobal>

#include <cstdio>
#include <string>

namespace {

class FatalErrorTest : public ConsoleTest {
public:
    std::string ProfileText() const { return ReadProfileText(); }
    std::string LastBoardEvent() const {
        const auto names = m_board->Names();
        return names.empty() ? "nothing" : names.back();
    }

protected:
    FatalErrorTest() : ConsoleTest(std::make_unique<FakeBoard>()) {}
    void SetUp() override {
        ConsoleTest::SetUp();
        m_board = dynamic_cast<FakeBoard*>(theComm.m_port.get());
        ASSERT_NE(m_board, nullptr);
        // A profile without the window's place: one saved at the end holds it.
        WriteProfile("COM=COM1\nBAUD=9600\n", "/fake/board1");
        Start();
        ASSERT_TRUE(theComm.IsOpen());
    }
    FakeBoard* m_board = nullptr;
};

// What the dying program leaves behind, told on its last line of output:
// read by a message handler that runs after the console's own one.
FatalErrorTest* g_test = nullptr;
QtMessageHandler g_consoleHandler = nullptr;

void TellAfterConsole(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_consoleHandler != nullptr) {
        g_consoleHandler(type, context, text);
    }
    if (type == QtFatalMsg && g_test != nullptr) {
        const std::string profile = g_test->ProfileText();
        std::fprintf(stderr, "left: %s, profile %s\n", g_test->LastBoardEvent().c_str(),
                     profile.find("[Window]") != std::string::npos ? "saved" : "not saved");
    }
}

} // namespace

TEST_F(FatalErrorTest, TheBoardListensAndTheProfileIsSavedBeforeTheProgramDies) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // As in the middle of a send: the board keyed to transmit.
            theComm.SetRts(0);
            g_test = this;
            g_consoleHandler = qInstallMessageHandler(TellAfterConsole);
            qFatal("the display went away");
        },
        "left: rts 1, profile saved");
    // The test's own process is untouched.
    EXPECT_EQ(ReadProfileText().find("[Window]"), std::string::npos);
}
