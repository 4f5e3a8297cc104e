// The profile, start-up with it, settings saved at exit, and the port setup dialog.

#include "ConsoleFixture.h"

#include "console/ComSetupDialog.h"

#include <QAbstractButton>
#include <QComboBox>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// ------------------------------------------------------------------ profile file

class ProfileFileTest : public ConsoleTest {};

TEST_F(ProfileFileTest, MissingFolderReadsDefaultsAndIsCreatedByAWrite) {
    CProfile profile(m_dir / "a" / "b" / "test.ini");
    EXPECT_EQ(profile.GetString("Sondrel", "COM", "COM1"), "COM1");
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), 28800u);
    ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM3"));
    ASSERT_TRUE(profile.WriteUInt("Sondrel", "BAUD", 9600));
    EXPECT_EQ(profile.GetString("sondrel", "com", "x"), "COM3");
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 1, 1, 4000000), 9600u);
}

TEST_F(ProfileFileTest, WritingKeepsEverythingElseAndSurvivesJunk) {
    const std::filesystem::path path = m_dir / "test.ini";
    {
        std::ofstream out(path, std::ios::binary);
        out << "; a comment\n[Other]\nKEY=1\n[Sondrel]\r\nbaud = 1200\r\n"
            << std::string("\0\xff\x01 junk", 9) << "\n[broken\n=novalue\nnoequals\n"
            << "[Ports]\nCOM1=/dev/ttyUSB0\nCOM2 = \"/dev/ttyACM0\"\n";
    }
    CProfile profile(path);
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), 1200u);
    const auto ports = profile.GetSection("Ports");
    EXPECT_EQ(ports.at("COM1"), "/dev/ttyUSB0");
    EXPECT_EQ(ports.at("COM2"), "/dev/ttyACM0");
    ASSERT_TRUE(profile.WriteUInt("Sondrel", "BAUD", 57600));
    ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM2"));
    ASSERT_TRUE(profile.WriteString("New", "K", "v"));
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), 57600u);
    EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
    EXPECT_EQ(profile.GetString("Other", "KEY", ""), "1");
    EXPECT_EQ(profile.GetString("New", "K", ""), "v");
    EXPECT_EQ(profile.GetSection("Ports"), ports);
    const std::string text = ReadProfileText(path);
    EXPECT_NE(text.find("; a comment\n"), std::string::npos);
    EXPECT_NE(text.find("noequals\n"), std::string::npos);
    EXPECT_NE(text.find("baud=57600\n"), std::string::npos); // the key keeps its spelling
}

TEST_F(ProfileFileTest, BaudMustBeAWholeNumberInRange) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"9600", 9600},
        {" 115200 ", 115200},
        {"1", 1},
        {"4000000", 4000000},
        {"1000", 1000},
        {"0", 28800},
        {"4000001", 28800},
        {"-9600", 28800},
        {"96 00", 28800},
        {"9600baud", 28800},
        {"fast", 28800},
        {"", 28800},
        {"99999999999999999999", 28800},
    };
    CProfile profile(m_dir / "baud.ini");
    for (const auto& [text, expected] : cases) {
        std::ofstream(profile.Path()) << "[Sondrel]\nBAUD=" << text << "\n";
        EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), expected) << text;
    }
}

// Files in the folder besides the profile (a temporary one left behind would show).
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ProfileFileTest, AProfileThatCannotBeReadIsNeverWrittenOver) {
    // An unreadable profile (mode 000 for its user) is not possible for root,
    // who runs CI; these fail the same read for anyone.
    const std::filesystem::path path = m_dir / "test.ini";
    const std::function<void()> plant[] = {
        [&] { std::filesystem::create_directory(path); },           // a folder in its place
        [&] { std::filesystem::create_symlink("test.ini", path); }, // a link loop
        [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },          // a FIFO (never blocks)
        [&] {                                                       // larger than any profile
            std::ofstream(path) << "[Ports]\nCOM1=/dev/ttyUSB0\n"
                                << std::string(CProfile::kMaxSize, ';') << "\n";
        },
    };
    for (const auto& make : plant) {
        std::filesystem::remove_all(path);
        make();
        const auto before = std::filesystem::symlink_status(path).type();
        std::error_code ec;
        const auto size = std::filesystem::is_regular_file(path, ec)
                              ? std::filesystem::file_size(path)
                              : std::uintmax_t{0};
        CProfile profile(path);
        EXPECT_EQ(profile.GetString("Sondrel", "COM", "COM1"), "COM1");
        EXPECT_FALSE(profile.WriteString("Sondrel", "COM", "COM2"));
        EXPECT_NE(profile.LastError().find(path.string() + ": could not be read"),
                  std::string::npos)
            << profile.LastError();
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
        if (size != 0) {
            EXPECT_EQ(std::filesystem::file_size(path), size);
        }
        EXPECT_EQ(FolderEntries(m_dir), std::vector<std::string>{"test.ini"});
    }
}

// A byte-order mark an editor put before the first section hides nothing,
// and a save leaves one section of each name and no mark; UTF-16 text is
// not read and never written over.
TEST_F(ProfileFileTest, AByteOrderMarkIsSkippedAndNotWrittenBack) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"mark", bom + "[Sondrel]\nBAUD=9600\n[Ports]\nCOM1=/dev/ttyUSB0\n"},
        {"mark, CR LF", bom + "[Sondrel]\r\nBAUD=9600\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n"},
        {"two marks", bom + bom + "[Sondrel]\nBAUD=9600\n[Ports]\nCOM1=/dev/ttyUSB0\n"},
        {"mark, spaced header", bom + "  [ Sondrel ]\nBAUD=9600\n[Ports]\nCOM1=/dev/ttyUSB0\n"},
    };
    const std::filesystem::path path = m_dir / "test.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << c.text;
        CProfile profile(path);
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "9600");
        ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM2")) << profile.LastError();
        const std::string written = ReadProfileText(path);
        EXPECT_EQ(written.find(bom), std::string::npos) << written;
        EXPECT_EQ(written.find("Sondrel"), written.rfind("Sondrel")) << written;
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "9600");
        EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
        EXPECT_EQ(profile.GetString("Ports", "COM1", ""), "/dev/ttyUSB0");
    }
    for (const std::string& utf16 :
         {std::string("\xFF\xFE[\0S\0]\0\n\0", 10), std::string("\xFE\xFF\0[\0S\0]\0\n", 10)}) {
        std::ofstream(path, std::ios::binary) << utf16;
        CProfile profile(path);
        EXPECT_FALSE(profile.WriteString("Sondrel", "COM", "COM2"));
        EXPECT_NE(profile.LastError().find("could not be read (UTF-16 text"), std::string::npos)
            << profile.LastError();
        EXPECT_EQ(ReadProfileText(path), utf16);
    }
}

// A write never makes a profile the next read refuses: up to the limit it
// is written, one byte past it the file stays as it was and the error says so.
TEST_F(ProfileFileTest, AWriteNeverMakesAProfileLargerThanAReadTakes) {
    const std::filesystem::path path = m_dir / "test.ini";
    const std::string head = "[Ports]\nCOM1=/dev/ttyUSB0\n;";
    const std::string added = "\n[Sondrel]\nCOM=COM2\n"; // what the write adds
    for (const std::size_t over : {std::size_t{0}, std::size_t{1}, added.size()}) {
        SCOPED_TRACE(over);
        const std::size_t comment = CProfile::kMaxSize + over - head.size() - 1 - added.size();
        const std::string text = head + std::string(comment, 'x') + "\n";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        CProfile profile(path);
        EXPECT_EQ(profile.WriteString("Sondrel", "COM", "COM2"), over == 0) << profile.LastError();
        if (over == 0) {
            EXPECT_EQ(std::filesystem::file_size(path), CProfile::kMaxSize);
            EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
        } else {
            EXPECT_EQ(ReadProfileText(path), text);
            EXPECT_NE(profile.LastError().find("not written: it would be " +
                                               std::to_string(CProfile::kMaxSize + over) +
                                               " bytes"),
                      std::string::npos)
                << profile.LastError();
        }
        EXPECT_EQ(profile.GetString("Ports", "COM1", ""), "/dev/ttyUSB0");
    }
}

TEST_F(ProfileFileTest, SavesGoThroughAFreshFileAndKeepTheProfilesPermissions) {
    const std::filesystem::path path = m_dir / "test.ini";
    const std::filesystem::path victim = m_dir / "victim";
    std::ofstream(victim) << "precious\n";
    // A link planted where older versions put their temporary file.
    std::filesystem::create_symlink(victim, m_dir / "test.ini.tmp");
    std::ofstream(path) << "[Ports]\nCOM1=/dev/ttyUSB0\n";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    CProfile profile(path);
    ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM2")) << profile.LastError();
    EXPECT_TRUE(profile.LastError().empty());
    EXPECT_EQ(ReadProfileText(victim), "precious\n");
    EXPECT_EQ(ReadProfileText(path), "[Ports]\nCOM1=/dev/ttyUSB0\n\n[Sondrel]\nCOM=COM2\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino); // replaced whole, not rewritten in place
    EXPECT_EQ(FolderEntries(m_dir),
              (std::vector<std::string>{"test.ini", "test.ini.tmp", "victim"}));
}

TEST_F(ProfileFileTest, AFolderThatTakesNoFileFailsTheSaveAndSaysWhy) {
    // A read-only folder does not stop root; a "folder" that is a file stops anyone.
    const std::filesystem::path file = m_dir / "file";
    std::ofstream(file) << "x";
    CProfile profile(file / "test.ini");
    EXPECT_EQ(profile.GetString("Sondrel", "COM", "COM1"), "COM1");
    EXPECT_FALSE(profile.WriteString("Sondrel", "COM", "COM2"));
    EXPECT_NE(profile.LastError().find((file / "test.ini").string() + ": not written"),
              std::string::npos)
        << profile.LastError();
    EXPECT_EQ(ReadProfileText(file), "x");
}

TEST_F(ProfileFileTest, WhatIsWrittenReadsBackOrIsRefused) {
    struct Case {
        const char* section;
        const char* key;
        std::string value;
        bool written;
    };
    const Case cases[] = {
        {"Ports", "COM1", "/dev/ttyUSB0", true},
        {"Ports", "COM1", " spaced ", true},
        {"Ports", "COM1", "\"quoted\"", true},
        {"Ports", "COM1", "'single'", true},
        {"Ports", "COM1", "\"", true},
        {"Ports", "COM1", "a=b;c", true},
        {"Ports", "COM1", "", true},
        {"Ports", "COM1", "/dev/ttyUSB0\n[Sondrel]\nCOM=/dev/tty", false},
        {"Ports", "COM1", "x\ry", false},
        {"Ports", "COM1=x", "y", false},
        {"Ports", ";COM1", "y", false},
        {"Ports", "[COM1", "y", false},
        {"Ports", " COM1", "y", false},
        {"Po]rts", "COM1", "y", false},
        {"", "COM1", "y", false},
    };
    const std::filesystem::path path = m_dir / "test.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::ofstream(path) << "[Ports]\nCOM2=/dev/ttyACM0\n";
        const std::string before = ReadProfileText(path);
        CProfile profile(path);
        EXPECT_EQ(profile.WriteString(c.section, c.key, c.value), c.written);
        if (c.written) {
            EXPECT_EQ(profile.GetString(c.section, c.key, "<none>"), c.value);
        } else {
            EXPECT_EQ(ReadProfileText(path), before);
            EXPECT_NE(profile.LastError().find("not written"), std::string::npos);
        }
        EXPECT_EQ(profile.GetString("Ports", "COM2", ""), "/dev/ttyACM0");
    }
}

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
    const CProfile profile(ProfilePath());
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
            EXPECT_EQ(dlg.m_comboBaud.currentText(), QString::number(rate));
            EXPECT_EQ(dlg.m_comboBaud.count(), offered ? 13 : 14);
            // In order among the offered ones.
            for (int i = 1; i < dlg.m_comboBaud.count(); ++i) {
                EXPECT_LT(dlg.m_comboBaud.itemText(i - 1).toUInt(),
                          dlg.m_comboBaud.itemText(i).toUInt());
            }
            Press(dlg, IDOK);
        });
        EXPECT_EQ(theComm.m_nBaudRate, rate);
        Stop();
        theComm.Close();
        EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "BAUD", ""), std::to_string(rate));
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
            EXPECT_EQ(dlg.m_comboBaud.currentText(), QString::number(rate));
            Press(dlg, IDOK);
        });
        Stop();
        theComm.Close();
        EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "BAUD", ""), std::to_string(rate));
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
        const CProfile profile(ProfilePath());
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), text);
        EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM7");
    }
    // SETUP's OK chooses the rate the port runs at: that one is kept.
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.m_comboBaud.currentText(), "28800");
        Press(dlg, IDOK);
    });
    Stop();
    EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "28800");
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
    EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "2400");
}

// Whatever profile the console starts with, the one it leaves at exit is one
// it reads again with every setting: never larger than it reads, holding the
// port, the rate, the window's place and what history the fields can use.
// When the settings cannot be written without that (a profile at the limit
// whose values grow when written escaped), the profile stays as it was and
// the box says why.
TEST_F(StartExitTest, TheProfileLeftAtExitIsOneTheConsoleReadsBack) {
    const std::size_t kMax = CProfile::kMaxSize;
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
            EXPECT_TRUE(CProfile(ProfilePath()).GetSection("Window").contains("Width"));
        }
        // The next start reads it: the port, the rate and the history come back.
        Start();
        EXPECT_TRUE(m_boxes.empty() || !c.written);
        EXPECT_EQ(theComm.m_strPort, "COM7");
        EXPECT_EQ(theComm.m_nBaudRate, 2400u);
        EXPECT_EQ(m_dlg->m_history.Entries().size(), c.historyKept);
        const std::size_t most =
            static_cast<std::size_t>(m_dlg->m_editText.MaxBytes()); // the fields' limit
        for (const Message& m : m_dlg->m_history.Entries()) {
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
        EXPECT_EQ(m_dlg->m_editRecv.Model().Limit(), c.megabytes * kMB);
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
    EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "COM", ""), m_pty.Slave());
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
        const CProfile profile(ProfilePath());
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
        m_dlg->m_history.Add({MessageKind::Text, "new"});
        ProfileReplacements replacements(ProfilePath());
        Stop();
        theComm.Close();
        EXPECT_EQ(replacements.Count(), 1);
        EXPECT_TRUE(m_boxes.empty());
        const CProfile profile(ProfilePath());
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
        const auto before = CProfile(ProfilePath()).GetSection("Sondrel");
        const auto portsBefore = CProfile(ProfilePath()).GetSection("Ports");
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
            const CProfile profile(ProfilePath());
            EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), m_pty.Slave());
            EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "19200");
        } else {
            // The port and rate as they were (the window's place is kept).
            EXPECT_EQ(CProfile(ProfilePath()).GetSection("Sondrel"), before);
            EXPECT_EQ(CProfile(ProfilePath()).GetSection("Ports"), portsBefore);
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
    EXPECT_EQ(CProfile(other).GetString("Sondrel", "BAUD", ""), "2400");

    // --port with a name the profile's [Ports] maps.
    options.port = "radio";
    Start(options);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "radio");
    EXPECT_EQ(theComm.m_strDevice, m_pty.Slave());
}

// ------------------------------------------------------------------ port setup

class SetupTest : public ConsoleTest {
protected:
    static bool Ticked(CComSetupDialog& dlg, int id) {
        return qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id))->isChecked();
    }
    QString Log() const { return m_dlg->m_editRecv.toPlainText(); }
};

TEST_F(SetupTest, CancelChangesNothing) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Comm Setup(N81:No parity, 8 bit data, 1 stop bit)");
        EXPECT_TRUE(Ticked(dlg, IDC_COM1));
        EXPECT_EQ(dlg.m_comboBaud.count(), 13);
        EXPECT_EQ(dlg.m_comboBaud.currentText(), "9600");
        Press(dlg, IDC_COM3);
        QTest::keyClick(&dlg.m_comboBaud, Qt::Key_Down);
        Press(dlg, IDCANCEL);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM1");
    EXPECT_EQ(theComm.m_nBaudRate, 9600u);
    EXPECT_TRUE(theComm.IsOpen());
}

TEST_F(SetupTest, RateOnlyKeepsThePortOpen) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        QTest::keyClick(&dlg.m_comboBaud, Qt::Key_Down);
        EXPECT_EQ(dlg.m_nBaudRate, 14400u);
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_nBaudRate, 14400u);
    EXPECT_TRUE(theComm.IsOpen());
    m_pty.Write({0xAA, 0xAA, 0x01, 0xFE, 0x5A, 0xA5});
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Z"; })) << Log().toStdString();
    Stop();
    EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "BAUD", ""), "14400");
}

TEST_F(SetupTest, SameNameWhileClosedOpensItNowOrReportsTheError) {
    const std::string link = Missing("COM1");
    WriteProfile("COM=COM1\nBAUD=9600\n", link);
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    ASSERT_FALSE(theComm.IsOpen());

    // Still missing: the error again.
    RunSetup([](CComSetupDialog& dlg) { Press(dlg, IDOK); });
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_FALSE(theComm.IsOpen());

    // The adapter is plugged in: OK opens it.
    std::filesystem::create_symlink(m_pty.Slave(), link);
    RunSetup([](CComSetupDialog& dlg) { Press(dlg, IDOK); });
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(theComm.IsOpen());
    m_pty.Write({0xAA, 0xAA, 0x01, 0xFE, 0x5A, 0xA5});
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Z"; })) << Log().toStdString();
}

TEST_F(SetupTest, PortThatDoesNotExistIsReportedAndStillSaved) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    RunSetup([](CComSetupDialog& dlg) {
        Press(dlg, IDC_COM2);
        EXPECT_EQ(dlg.m_strPort, "COM2");
        EXPECT_FALSE(Ticked(dlg, IDC_COM1));
        Press(dlg, IDOK);
    });
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].startsWith("Com Port Open Error!\r\nChange Setup!\r\nCOM2 (" +
                                      QString::fromStdString(Missing("COM2")) +
                                      "): no such device"))
        << m_boxes[0].toStdString();
    EXPECT_FALSE(theComm.IsOpen());
    Stop();
    EXPECT_EQ(CProfile(ProfilePath()).GetString("Sondrel", "COM", ""), "COM2");
}

TEST_F(SetupTest, NamesOutsideTheListAreKeptByOk) {
    WriteProfile("COM=COM7\nBAUD=1000\n");
    Start();
    ASSERT_TRUE(theComm.IsOpen());
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_TRUE(Ticked(dlg, IDC_COM1));
        EXPECT_EQ(dlg.m_comboBaud.currentText(), "1000"); // not offered: its own entry
        EXPECT_EQ(dlg.m_strPort, "COM7");
        Press(dlg, IDOK);
    });
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(theComm.m_strPort, "COM7");
    EXPECT_EQ(theComm.m_nBaudRate, 1000u);
    EXPECT_TRUE(theComm.IsOpen());
}

TEST_F(SetupTest, EveryRadioTicksItsOwnPort) {
    const std::pair<const char*, int> cases[] = {
        {"COM1", IDC_COM1}, {"COM2", IDC_COM2}, {"COM3", IDC_COM3},
        {"COM4", IDC_COM4}, {"com2", IDC_COM1}, {"/dev/x", IDC_COM1},
    };
    for (const auto& [port, radio] : cases) {
        CComSetupDialog dlg(port, 300);
        dlg.m_roots = TestRoots();
        dlg.Create();
        for (int id : {IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4}) {
            EXPECT_EQ(Ticked(dlg, id), id == radio) << port << " " << id;
        }
        EXPECT_EQ(dlg.m_comboBaud.currentText(), "300");
        dlg.EndDialog(IDCANCEL);
    }
}

} // namespace
