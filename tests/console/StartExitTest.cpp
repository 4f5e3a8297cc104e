// The window and its profile: the port, rate and settings read at start
// (and from the command line for one run), what SETUP shows of them, and
// the settings saved at exit, whichever way the console ends. The profile
// file's own rules are tested in tests/profile.

#include "ConsoleFixture.h"

#include "console/ComSetupDialog.h"

#include <QComboBox>

#include <sys/inotify.h>

#include <algorithm>

namespace {

// ------------------------------------------------------------- start and exit

class StartExitTest : public ConsoleTest {};

TEST_F(StartExitTest, NoSettingsOpenCom1At28800AndAreWrittenAtExit) {
    WriteProfile("");
    Start();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM1");
    EXPECT_EQ(theComm.m_nBaudRate, 28800u);
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
    Stop();
    const Profile profile(ProfilePath());
    EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM1");
    EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "28800");
    EXPECT_EQ(profile.GetString("Ports", "COM1", ""), m_pty.Slave());
}

// One rate rule for the profile, --baud and SETUP: any whole number of baud
// from 50 to 4000000 is used as written, shown in SETUP's list (as an entry
// of its own when the list does not offer it), kept by OK and written back
// as it was read.
TEST_F(StartExitTest, EveryRateIsUsedShownInSetupAndWrittenBackAsItWasRead) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"50", 50},         {"75", 75},           {"110", 110},       {"1000", 1000},
        {"9600", 9600},     {"9601", 9601},       {"115200", 115200}, {"230400", 230400},
        {"921600", 921600}, {"4000000", 4000000}, {" 19200 ", 19200}, {"0600", 600},
    };
    for (const auto& [text, rate] : cases) {
        SCOPED_TRACE(text);
        WriteProfile(std::string("COM=COM1\nBAUD=") + text + "\n");
        m_boxes.clear();
        Start();
        EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].toStdString();
        EXPECT_EQ(theComm.m_nBaudRate, rate);
        const bool offered = std::ranges::find(kBaudRates, rate) != kBaudRates.end();
        RunSetup([&](CComSetupDialog& dlg) {
            EXPECT_EQ(dlg.BaudBox().currentText(), QString::number(rate));
            EXPECT_EQ(dlg.BaudBox().count(), offered ? 13 : 14);
            // In order among the offered ones.
            for (int i = 1; i < dlg.BaudBox().count(); ++i) {
                EXPECT_LT(dlg.BaudBox().itemText(i - 1).toUInt(),
                          dlg.BaudBox().itemText(i).toUInt());
            }
            Press(dlg, IDOK);
        });
        EXPECT_EQ(theComm.m_nBaudRate, rate);
        Stop();
        theComm.Close();
        EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "BAUD", ""), std::to_string(rate));
    }
}

// --baud takes the same rates; chosen with SETUP's OK it goes into the
// profile, and the next start reads it back.
TEST_F(StartExitTest, ARateFromTheCommandLineKeptBySetupIsTheNextStartsRate) {
    for (const std::uint32_t rate : {50u, 75u, 921600u}) {
        SCOPED_TRACE(rate);
        WriteProfile("COM=COM1\nBAUD=9600\n");
        CommandLine options;
        options.baud = rate;
        Start(options);
        RunSetup([&](CComSetupDialog& dlg) {
            EXPECT_EQ(dlg.BaudBox().currentText(), QString::number(rate));
            Press(dlg, IDOK);
        });
        Stop();
        theComm.Close();
        EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "BAUD", ""), std::to_string(rate));
        Start();
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_EQ(theComm.m_nBaudRate, rate);
        Stop();
        theComm.Close();
    }
}

// A BAUD that is no rate starts the port at 28800 and says so; the profile
// keeps what it says, until SETUP's OK chooses a rate.
TEST_F(StartExitTest, ABaudThatIsNoRateIsToldAndLeftAsWritten) {
    const char* cases[] = {
        "fast",  "0", "10", "49", "4000001", "96 00", "-9600", "9600baud", "99999999999999999999",
        "9600.0"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        WriteProfile(std::string("COM=COM7\nBAUD=") + text + "\n");
        m_boxes.clear();
        Start();
        EXPECT_EQ(theComm.m_nBaudRate, 28800u);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("[Sondrel] BAUD=") + text))
            << m_boxes[0].toStdString();
        EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("from 50 to 4000000")));
        EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("28800")));
        Stop();
        theComm.Close();
        const Profile profile(ProfilePath());
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), text);
        EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM7");
    }
    // SETUP's OK chooses the rate the port runs at: that one is kept.
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.BaudBox().currentText(), "28800");
        Press(dlg, IDOK);
    });
    Stop();
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "28800");
}

TEST_F(StartExitTest, AProfileWithAByteOrderMarkIsReadAndSavedWithOneSection) {
    WriteProfile("COM=COM7\nBAUD=2400\n");
    const std::string text = ReadProfileText();
    std::ofstream(ProfilePath(), std::ios::binary) << "\xEF\xBB\xBF" << text;
    Start();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM7");
    EXPECT_EQ(theComm.m_nBaudRate, 2400u);
    Stop();
    const std::string saved = ReadProfileText();
    EXPECT_EQ(saved.find("[Sondrel]"), saved.rfind("[Sondrel]")) << saved;
    EXPECT_FALSE(saved.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "2400");
}

// Whatever profile the console starts with, the one it leaves at exit is one
// it reads again with every setting: never larger than it reads, holding the
// port, the rate, the window's place and what history the fields can use.
// When the settings cannot be written without that (a profile at the limit
// whose values grow when written escaped), the profile stays as it was and
// the box says why.
TEST_F(StartExitTest, TheProfileLeftAtExitIsOneTheConsoleReadsBack) {
    const std::size_t kMax = Profile::kMaxSize;
    // n history entries of `bytes` raw bytes (a person's editor wrote them unescaped).
    const auto history = [](std::size_t n, std::size_t bytes, char kind = 'T') {
        std::string section = "[History]\n";
        for (std::size_t i = 1; i <= n; ++i) {
            section += std::to_string(i) + "=" + kind + ":" +
                       std::string(bytes, kind == 'T' ? '\xE9' : 'A') + "\n";
        }
        return section;
    };
    // A comment that makes the profile `size` bytes long.
    const auto padTo = [](std::string text, std::size_t size) {
        if (text.size() + 2 <= size) {
            text += ";" + std::string(size - text.size() - 2, 'x') + "\n";
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string extra;           // after the port sections
        std::size_t paddedTo = 0;    // the whole file, with a comment
        std::size_t historyKept = 0; // entries that come back
        bool written = true;
    };
    const Case cases[] = {
        {"900 KB of raw history, far longer than MaxBytes", history(100, 9000), 0, 0},
        {"history longer than MaxBytes=5, some usable",
         "[Send]\nMaxBytes=5\n[History]\n1=T:hello world\n2=T:abc\n3=H:0102030405\n"
         "4=H:010203040506\n5=H:010203040\n",
         0, 3},
        {"raw history the fields can use, well under the limit", history(100, 20), 0, 100},
        {"raw history at MaxBytes=253, well under the limit",
         "[Send]\nMaxBytes=253\n" + history(100, 253), 0, 100},
        {"raw history that grows past the limit when escaped", history(100, 20), kMax - 200, 100,
         false},
        {"a comment near the limit, nothing that grows", "", kMax - 400, 0},
        {"a byte-order mark", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteProfile("COM=COM7\nBAUD=2400\n");
        std::string text = ReadProfileText() + c.extra;
        if (c.paddedTo != 0) {
            text = padTo(text, c.paddedTo);
        }
        if (std::string_view(c.name) == "a byte-order mark") {
            text = "\xEF\xBB\xBF" + text;
        }
        std::ofstream(ProfilePath(), std::ios::binary | std::ios::trunc) << text;
        m_boxes.clear();
        Start();
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_EQ(theComm.m_nBaudRate, 2400u);
        Stop();
        theComm.Close();

        const std::string saved = ReadProfileText();
        EXPECT_LE(saved.size(), kMax);
        if (!c.written) {
            EXPECT_EQ(saved, text);
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("not written: it would be")))
                << m_boxes[0].toStdString();
            EXPECT_TRUE(m_boxes[0].contains(QString::number(kMax)));
        } else {
            EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].toStdString();
            EXPECT_TRUE(Profile(ProfilePath()).GetSection("Window").contains("Width"));
        }
        // The next start reads it: the port, the rate and the history come back.
        Start();
        EXPECT_TRUE(m_boxes.empty() || !c.written);
        EXPECT_EQ(theComm.m_strPort, "COM7");
        EXPECT_EQ(theComm.m_nBaudRate, 2400u);
        EXPECT_EQ(m_dlg->History().Entries().size(), c.historyKept);
        const std::size_t most =
            static_cast<std::size_t>(m_dlg->TextField().MaxBytes()); // the fields' limit
        for (const Message& m : m_dlg->History().Entries()) {
            EXPECT_LE(MessageBytes(m), most);
        }
        Stop();
        theComm.Close();
        EXPECT_LE(ReadProfileText().size(), kMax);
    }
}

TEST_F(StartExitTest, TheLogsBoundHasAMostItKeepsAndSaysSoWhenAskedForMore) {
    constexpr std::size_t kMB = 1024 * 1024;
    const struct {
        const char* text;
        std::size_t megabytes;
        bool told;
    } cases[] = {
        {"0", 128, false},    {"1", 1, false},          {"4096", 4096, false},
        {"4097", 4096, true}, {"99999999", 4096, true}, {"99999999999999999999", 4096, true},
        {"lots", 128, false}, {"-5", 128, false},       {"", 128, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteProfile("COM=COM1\nBAUD=9600\n");
        std::ofstream(ProfilePath(), std::ios::app) << "[Log]\nMaxMegabytes=" << c.text << "\n";
        m_boxes.clear();
        Start();
        EXPECT_EQ(m_dlg->Log().Model().Limit(), c.megabytes * kMB);
        ASSERT_EQ(m_boxes.size(), c.told ? 1U : 0U);
        if (c.told) {
            EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("MaxMegabytes=") + c.text));
            EXPECT_TRUE(m_boxes[0].contains(QStringLiteral("4096 MB")));
        }
        Stop();
        theComm.Close();
    }
}

TEST_F(StartExitTest, ASaveThatFailsAtExitIsReported) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    ASSERT_TRUE(m_boxes.empty());
    // The profile turns into something that cannot be read: it is kept as it is.
    std::filesystem::remove(ProfilePath());
    std::filesystem::create_directory(ProfilePath());
    Stop();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].startsWith("The settings could not be saved.\r\n" +
                                      QString::fromStdString(ProfilePath().string()) +
                                      ": could not be read"))
        << m_boxes[0].toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(ProfilePath()));
}

TEST_F(StartExitTest, HandWrittenDevicePathIsOpened) {
    WriteProfile("COM=" + m_pty.Slave() + "\nBAUD=19200\n", Missing("COM1"));
    Start();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
    EXPECT_EQ(theComm.m_nBaudRate, 19200u);
    Stop();
    EXPECT_EQ(Profile(ProfilePath()).GetString("Sondrel", "COM", ""), m_pty.Slave());
}

TEST_F(StartExitTest, PortThatWillNotOpenIsReportedAndTheWindowStillRuns) {
    WriteProfile("COM=COM1\nBAUD=2400\n", Missing("COM1"));
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "Com Port Open Error!\r\nChange Setup!\r\nCOM1 (" +
                              QString::fromStdString(Missing("COM1")) +
                              "): no such device - plug the adapter in or choose another device");
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_FALSE(theComm.IsOpen());
    EXPECT_EQ(theComm.m_nBaudRate, 2400u); // kept for a later open
}

TEST_F(StartExitTest, EveryWayOutSavesTheSettings) {
    const std::pair<const char*, std::function<void(CSondrelDlg&)>> ways[] = {
        {"OK", [](CSondrelDlg& d) { QTest::mouseClick(d.GetDlgItem(IDOK), Qt::LeftButton); }},
        {"close box", [](CSondrelDlg& d) { d.close(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        WriteProfile("COM=COM7\nBAUD=600\n");
        Start();
        std::filesystem::remove(ProfilePath());
        leave(*m_dlg);
        EXPECT_FALSE(m_dlg->isVisible());
        const Profile profile(ProfilePath());
        EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM7");
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "600");
        m_dlg.reset();
        theComm.Close();
    }
}

// The profile's replacements (a new file renamed over it) while this watches
// its folder; the kernel queues each as the rename happens. Both ends of each
// rename are watched: the kernel merges an event into the one before it when
// they are alike, and two renames onto the profile would otherwise be one.
class ProfileReplacements {
public:
    explicit ProfileReplacements(const std::filesystem::path& profile)
        : m_name(profile.filename().string()), m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(
            inotify_add_watch(m_fd, profile.parent_path().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    }
    ~ProfileReplacements() { close(m_fd); }
    ProfileReplacements(const ProfileReplacements&) = delete;
    ProfileReplacements& operator=(const ProfileReplacements&) = delete;

    int Count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                return m_count;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && m_name == event->name) {
                    ++m_count;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    std::string m_name;
    int m_fd;
    int m_count = 0;
};

// The settings kept at exit (the window's place, port and rate, the history)
// go in one save: one new file flushed to the disk and renamed over the
// profile, however the console ends and whether or not it keeps the port.
TEST_F(StartExitTest, ExitSavesTheProfileOnce) {
    for (const bool runPort : {false, true}) {
        SCOPED_TRACE(runPort ? "--port" : "the profile's port");
        WriteProfile("COM=COM7\nBAUD=600\n");
        std::ofstream(ProfilePath(), std::ios::app) << "[History]\n1=T:old\n";
        CommandLine options;
        if (runPort) {
            options.port = m_pty.Slave();
        }
        Start(options);
        m_dlg->History().Add({MessageKind::Text, "new"});
        ProfileReplacements replacements(ProfilePath());
        Stop();
        theComm.Close();
        EXPECT_EQ(replacements.Count(), 1);
        EXPECT_TRUE(m_boxes.empty());
        const Profile profile(ProfilePath());
        EXPECT_EQ(profile.GetString("History", "1", ""), "T:new");
        EXPECT_EQ(profile.GetString("History", "2", ""), "T:old");
        EXPECT_TRUE(profile.GetSection("Window").contains("Width"));
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "600");
    }
}

// The command line: another profile file, and a port and rate for this run
// that leave the profile as it was unless SETUP's OK chooses them.
TEST_F(StartExitTest, CommandLinePortAndRateAreForThisRunOnly) {
    for (const bool setupOk : {false, true}) {
        SCOPED_TRACE(setupOk ? "SETUP OK" : "no SETUP");
        WriteProfile("COM=COM2\nBAUD=600\n");
        const auto before = Profile(ProfilePath()).GetSection("Sondrel");
        const auto portsBefore = Profile(ProfilePath()).GetSection("Ports");
        CommandLine options;
        options.port = m_pty.Slave();
        options.baud = 19200;
        Start(options);
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_TRUE(theComm.IsOpen());
        EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
        EXPECT_EQ(theComm.m_nBaudRate, 19200u);
        if (setupOk) {
            RunSetup([](CComSetupDialog& dlg) { Press(dlg, IDOK); });
        }
        Stop();
        theComm.Close();
        if (setupOk) {
            const Profile profile(ProfilePath());
            EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), m_pty.Slave());
            EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "19200");
        } else {
            // The port and rate as they were (the window's place is kept).
            EXPECT_EQ(Profile(ProfilePath()).GetSection("Sondrel"), before);
            EXPECT_EQ(Profile(ProfilePath()).GetSection("Ports"), portsBefore);
        }
    }
}

TEST_F(StartExitTest, CommandLineProfileAndPortName) {
    const std::filesystem::path other = m_dir / "bench" / "radio.ini";
    std::filesystem::create_directories(other.parent_path());
    std::ofstream(other) << "[Sondrel]\nCOM=COM2\nBAUD=2400\n[Ports]\nRadio=" << m_pty.Slave()
                         << "\nCOM2=" << m_pty.Slave() << "\n";
    CommandLine options;
    options.profile = other.string();
    Start(options);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM2");
    EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
    EXPECT_EQ(theComm.m_nBaudRate, 2400u);
    Stop();
    theComm.Close();
    theComm.SetPortMap({});
    EXPECT_FALSE(std::filesystem::exists(ProfilePath())); // the usual one is not touched
    EXPECT_EQ(Profile(other).GetString("Sondrel", "BAUD", ""), "2400");

    // --port with a name the profile's [Ports] maps.
    options.port = "radio";
    Start(options);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "radio");
    EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
}

} // namespace
