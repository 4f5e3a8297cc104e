// The profile file on its own: what a read takes from any text, what a
// write keeps and refuses, the size bound, and saves that replace the file
// whole and keep its permissions, or leave it as it was and say why.

#include "profile/IniFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Drives IniFile against real files in a temporary folder. The usual path is to plant bytes at a
// path, make a profile on it, read and write through the profile, then check the result through
// its getters and in the raw file. A refused write should show as a false result, a message in
// LastError and a file left as it was. GoogleTest builds a new fixture for each test, so tests
// share no files; inside a test, loops reuse one path and plant it afresh on each pass.
class IniFileTest : public ::testing::Test {
protected:
    // Reads the bytes unconverted, so CR, zero bytes and byte-order marks can be compared exactly.
    // A file that is missing and one that is empty both come back as an empty string.
    static std::string ReadText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::TempDir m_folder{"sondrel-profile"};
    // Must stay declared after m_folder: members are initialised in declaration order, and this
    // one is taken from the folder's path.
    const std::filesystem::path m_dir = m_folder.Path();
};

TEST_F(IniFileTest, MissingFolderReadsDefaultsAndIsCreatedByAWrite) {
    IniFile profile(m_dir / "a" / "b" / "test.ini");
    EXPECT_EQ(profile.GetString("Sondrel", "COM", "COM1"), "COM1");
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), 28800u);
    ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM3"));
    ASSERT_TRUE(profile.WriteUInt("Sondrel", "BAUD", 9600));
    // Section and key are looked up in another case than they were written in. The defaults here
    // and in the next check differ from the written values, so a lookup that fell back could not
    // pass.
    EXPECT_EQ(profile.GetString("sondrel", "com", "x"), "COM3");
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 1, 1, 4000000), 9600u);
}

TEST_F(IniFileTest, WritingKeepsEverythingElseAndSurvivesJunk) {
    const std::filesystem::path path = m_dir / "test.ini";
    {
        std::ofstream out(path, std::ios::binary);
        // Mixes LF and CR LF lines, spaces around the equals sign and lines that are no entry. The
        // junk starts with a zero byte, so its length is given: eight characters plus the
        // literal's closing zero make 9, where a plain C string would end at once.
        out << "; a comment\n[Other]\nKEY=1\n[Sondrel]\r\nbaud = 1200\r\n"
            << std::string("\0\xff\x01 junk", 9) << "\n[broken\n=novalue\nnoequals\n"
            << "[Ports]\nCOM1=/dev/ttyUSB0\nCOM2 = \"/dev/ttyACM0\"\n";
    }
    IniFile profile(path);
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), 1200u);
    // Taken before the writes and compared again after them, to show that this section came
    // through unchanged. The quotes around COM2's value are not part of what is read.
    const auto ports = profile.GetSection("Ports");
    EXPECT_EQ(ports.at("COM1"), "/dev/ttyUSB0");
    EXPECT_EQ(ports.at("COM2"), "/dev/ttyACM0");
    // The three writes take three different paths: replacing a key that exists, adding a key to a
    // section that exists, and adding a section.
    ASSERT_TRUE(profile.WriteUInt("Sondrel", "BAUD", 57600));
    ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM2"));
    ASSERT_TRUE(profile.WriteString("New", "K", "v"));
    EXPECT_EQ(profile.GetUInt("Sondrel", "BAUD", 28800, 1, 4000000), 57600u);
    EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
    EXPECT_EQ(profile.GetString("Other", "KEY", ""), "1");
    EXPECT_EQ(profile.GetString("New", "K", ""), "v");
    EXPECT_EQ(profile.GetSection("Ports"), ports);
    const std::string text = ReadText(path);
    EXPECT_NE(text.find("; a comment\n"), std::string::npos);
    EXPECT_NE(text.find("noequals\n"), std::string::npos);
    // The planted line was "baud = 1200" with CR LF. The line feed straight after 57600 shows that
    // the replaced line lost its CR as well as its spaces.
    EXPECT_NE(text.find("baud=57600\n"), std::string::npos); // the key keeps its spelling
}

TEST_F(IniFileTest, BaudMustBeAWholeNumberInRange) {
    // 28800 is the default, so it marks a refused text. Both limits are accepted, and one step
    // outside gives the default, not the nearest limit: 4000001 reads as 28800, not 4000000. The
    // twenty nines do not fit in 64 bits and must not wrap round into the range.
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
    // One object serves all the cases while the file changes beneath it, so a getter that kept the
    // first text it read would fail here.
    IniFile profile(m_dir / "baud.ini");
    for (const auto& [text, expected] : cases) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the read below.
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
    // A directory iterator gives entries in no set order; sorting lets callers compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(IniFileTest, AProfileThatCannotBeReadIsNeverWrittenOver) {
    // An unreadable profile (mode 000 for its user) is not possible for root,
    // who runs CI; these fail the same read for anyone.
    const std::filesystem::path path = m_dir / "test.ini";
    // An ASSERT inside one of these functions leaves only that function, not the test, so the
    // checks in the loop still run after a failed plant.
    const std::function<void()> plant[] = {
        [&] { std::filesystem::create_directory(path); },           // a folder in its place
        [&] { std::filesystem::create_symlink("test.ini", path); }, // a link loop
        [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },          // a FIFO (never blocks)
        [&] {                                                       // larger than any profile
            // The comment characters alone fill the limit, so the two lines before them push the
            // file past it.
            std::ofstream(path) << "[Ports]\nCOM1=/dev/ttyUSB0\n"
                                << std::string(IniFile::kMaxSize, ';') << "\n";
        },
    };
    for (const auto& make : plant) {
        // Clears what the last pass planted, since the next plant needs the name free. A link is
        // removed itself, not followed.
        std::filesystem::remove_all(path);
        make();
        // Asks about the entry itself; following the link that leads to itself would fail.
        const auto before = std::filesystem::symlink_status(path).type();
        std::error_code ec;
        // The error code overload returns false for the link loop, where the other would throw.
        // Size 0 then means "not a regular file" and skips the size check below.
        const auto size = std::filesystem::is_regular_file(path, ec)
                              ? std::filesystem::file_size(path)
                              : std::uintmax_t{0};
        IniFile profile(path);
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
TEST_F(IniFileTest, AByteOrderMarkIsSkippedAndNotWrittenBack) {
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
        IniFile profile(path);
        // Read before any write: the first section has to be found with the mark still in the
        // file.
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "9600");
        ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM2")) << profile.LastError();
        const std::string written = ReadText(path);
        EXPECT_EQ(written.find(bom), std::string::npos) << written;
        // First and last match are the same only if the name occurs once. A header hidden by the
        // mark would make the write add a second [Sondrel].
        EXPECT_EQ(written.find("Sondrel"), written.rfind("Sondrel")) << written;
        EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "9600");
        EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
        EXPECT_EQ(profile.GetString("Ports", "COM1", ""), "/dev/ttyUSB0");
    }
    // The same four characters, "[S]" and a line feed, in little-endian and then big-endian order.
    // A mark of 2 bytes and 4 characters of 2 bytes make 10, given explicitly because the text
    // contains zero bytes.
    for (const std::string& utf16 :
         {std::string("\xFF\xFE[\0S\0]\0\n\0", 10), std::string("\xFE\xFF\0[\0S\0]\0\n", 10)}) {
        std::ofstream(path, std::ios::binary) << utf16;
        IniFile profile(path);
        EXPECT_FALSE(profile.WriteString("Sondrel", "COM", "COM2"));
        EXPECT_NE(profile.LastError().find("could not be read (UTF-16 text"), std::string::npos)
            << profile.LastError();
        EXPECT_EQ(ReadText(path), utf16);
    }
}

// A write never makes a profile the next read refuses: up to the limit it
// is written, one byte past it the file stays as it was and the error says so.
TEST_F(IniFileTest, AWriteNeverMakesAProfileLargerThanAReadTakes) {
    const std::filesystem::path path = m_dir / "test.ini";
    // Ends in a semicolon, so the filler that follows is one long comment line.
    const std::string head = "[Ports]\nCOM1=/dev/ttyUSB0\n;";
    const std::string added = "\n[Sondrel]\nCOM=COM2\n"; // what the write adds
    // The write adds 20 bytes. With 0 over, the file starts 20 below the limit and ends exactly on
    // it; with 1 it would end one byte past. With 20 the planted file is already exactly full, so
    // it can still be read but takes nothing more.
    for (const std::size_t over : {std::size_t{0}, std::size_t{1}, added.size()}) {
        SCOPED_TRACE(over);
        // Solves for the filler: the head, the filler, its line feed and the added text must total
        // the limit plus the excess. With 27, 1 and 20 bytes for the fixed parts, the filler is
        // the limit plus the excess less 48.
        const std::size_t comment = IniFile::kMaxSize + over - head.size() - 1 - added.size();
        const std::string text = head + std::string(comment, 'x') + "\n";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        IniFile profile(path);
        EXPECT_EQ(profile.WriteString("Sondrel", "COM", "COM2"), over == 0) << profile.LastError();
        if (over == 0) {
            EXPECT_EQ(std::filesystem::file_size(path), IniFile::kMaxSize);
            EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
        } else {
            EXPECT_EQ(ReadText(path), text);
            EXPECT_NE(profile.LastError().find("not written: it would be " +
                                               std::to_string(IniFile::kMaxSize + over) + " bytes"),
                      std::string::npos)
                << profile.LastError();
        }
        EXPECT_EQ(profile.GetString("Ports", "COM1", ""), "/dev/ttyUSB0");
    }
}

TEST_F(IniFileTest, SavesGoThroughAFreshFileAndKeepTheProfilesPermissions) {
    const std::filesystem::path path = m_dir / "test.ini";
    const std::filesystem::path victim = m_dir / "victim";
    std::ofstream(victim) << "precious\n";
    // A link planted where older versions put their temporary file.
    std::filesystem::create_symlink(victim, m_dir / "test.ini.tmp");
    std::ofstream(path) << "[Ports]\nCOM1=/dev/ttyUSB0\n";
    // 0640 is neither the 0644 a new file gets under the common umask 022 nor the 0600 that
    // mkstemp gives, so the mode can only match if it was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    IniFile profile(path);
    ASSERT_TRUE(profile.WriteString("Sondrel", "COM", "COM2")) << profile.LastError();
    EXPECT_TRUE(profile.LastError().empty());
    // A save that opened the planted link would have written through it into this file.
    EXPECT_EQ(ReadText(victim), "precious\n");
    EXPECT_EQ(ReadText(path), "[Ports]\nCOM1=/dev/ttyUSB0\n\n[Sondrel]\nCOM=COM2\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino); // replaced whole, not rewritten in place
    // The planted link is still there, neither used nor cleaned up, and the save left no temporary
    // file of its own.
    EXPECT_EQ(FolderEntries(m_dir),
              (std::vector<std::string>{"test.ini", "test.ini.tmp", "victim"}));
}

TEST_F(IniFileTest, AFolderThatTakesNoFileFailsTheSaveAndSaysWhy) {
    // A read-only folder does not stop root; a "folder" that is a file stops anyone.
    const std::filesystem::path file = m_dir / "file";
    std::ofstream(file) << "x";
    // No path can lead through a regular file, so neither the profile nor a temporary file beside
    // it can be created.
    IniFile profile(file / "test.ini");
    EXPECT_EQ(profile.GetString("Sondrel", "COM", "COM1"), "COM1");
    EXPECT_FALSE(profile.WriteString("Sondrel", "COM", "COM2"));
    EXPECT_NE(profile.LastError().find((file / "test.ini").string() + ": not written"),
              std::string::npos)
        << profile.LastError();
    EXPECT_EQ(ReadText(file), "x");
}

TEST_F(IniFileTest, WhatIsWrittenReadsBackOrIsRefused) {
    struct Case {
        const char* section;
        const char* key;
        std::string value;
        bool written;
    };
    // Accepted values must come back exactly, although a read trims spaces and strips quotes. The
    // refused ones would change the file's structure: a line feed in the value would start a
    // [Sondrel] section of its own, and the key "COM1=x" with value "y" would read back as COM1
    // with "x=y".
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
        const std::string before = ReadText(path);
        IniFile profile(path);
        EXPECT_EQ(profile.WriteString(c.section, c.key, c.value), c.written);
        if (c.written) {
            // The default is a text no case writes, so an empty value that was stored is told
            // apart from a key that is missing.
            EXPECT_EQ(profile.GetString(c.section, c.key, "<none>"), c.value);
        } else {
            EXPECT_EQ(ReadText(path), before);
            EXPECT_NE(profile.LastError().find("not written"), std::string::npos);
        }
        // The neighbouring key must survive accepted and refused writes alike.
        EXPECT_EQ(profile.GetString("Ports", "COM2", ""), "/dev/ttyACM0");
    }
}

} // namespace
