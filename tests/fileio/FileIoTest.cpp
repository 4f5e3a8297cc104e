// Whole files replaced safely and files appended to as data come: what ends
// up on the disk, what is kept of an existing file, and every failure
// reported with its reason and nothing half done left behind.

#include "fileio/AppendFile.h"
#include "fileio/SafeFile.h"
#include "tests/support/TempDir.h"

#include "FileSizeLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Opens the file by its path each time, so it sees what has reached the file and not what a writer
// still holds. A missing file also reads as "", so an empty result alone does not prove that the
// file exists.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Includes NUL, CR and LF, which text handling would cut or change. The counter is an int because
// an 8-bit one could never reach 256.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

class FileIoTest : public ::testing::Test {
protected:
    // Sorted because a directory is listed in no fixed order. Comparing the whole list also shows
    // a temporary file left behind under whatever name.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    testsupport::TempDir m_folder{"sondrel-fileio"};
    // Must stay below m_folder: members are initialised in the order they are declared, and this
    // one reads the folder's path.
    fs::path m_dir = m_folder.Path();
};

TEST_F(FileIoTest, ReplaceWritesEveryByteAndLeavesOnlyTheFile) {
    // The mode checked below depends on the umask, so it is set to a known one. It is put back
    // before the first ASSERT, which would leave the test at once and keep the changed mask for
    // the tests that follow.
    const mode_t oldMask = ::umask(022);
    const fs::path path = m_dir / "log.txt";
    const std::string bytes = AllByteValues() + std::string(100000, 'x');
    const ReplaceResult written = ReplaceFile(path, bytes);
    ::umask(oldMask);
    ASSERT_TRUE(written.Ok()) << written.Reason();
    EXPECT_EQ(ReadAll(path), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u); // 0666 less the umask
    EXPECT_EQ(Entries(), std::vector<std::string>{"log.txt"});

    // Empty is a content too.
    ASSERT_TRUE(ReplaceFile(path, "").Ok());
    EXPECT_EQ(ReadAll(path), "");
}

TEST_F(FileIoTest, ReplaceKeepsTheFilesPermissionsAndWritesThroughALink) {
    const fs::path real = m_dir / "real.txt";
    std::ofstream(real) << "old";
    // Unlike the 0644 a new file gets under the common umask 022, so a mode that was not carried
    // over shows.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);
    const fs::path link = m_dir / "link.txt";
    fs::create_symlink(real, link);

    ASSERT_TRUE(ReplaceFile(link, "new").Ok());
    // Renaming onto the link's own path would have put a regular file in its place and left
    // real.txt with the old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(real), "new");
    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file renamed over, not rewritten in place
    EXPECT_EQ(Entries(), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST_F(FileIoTest, ReplaceThatFailsSaysWhyAndLeavesTheOldFileAlone) {
    const fs::path file = m_dir / "file";
    std::ofstream(file) << "keep";
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder");
    struct Case {
        fs::path path;
        ReplaceResult::Step step;
        int error;
        const char* reason;
    };
    // The step tells where it stopped and the error why. A regular file used as a folder gives
    // ENOTDIR, a missing folder ENOENT; a folder as the target gives EISDIR, where the FIFO gives
    // EINVAL.
    const Case cases[] = {
        {m_dir / "missing" / "log.txt", ReplaceResult::Step::NewFile, ENOENT,
         "no new file can be made in its folder (No such file or directory)"},
        {file / "log.txt", ReplaceResult::Step::NewFile, ENOTDIR,
         "no new file can be made in its folder (Not a directory)"},
        {m_dir / "folder", ReplaceResult::Step::NotRegular, EISDIR, "not a regular file"},
        {m_dir / "fifo", ReplaceResult::Step::NotRegular, EINVAL, "not a regular file"},
    };
    for (const Case& c : cases) {
        const ReplaceResult result = ReplaceFile(c.path, "text");
        EXPECT_EQ(result.step, c.step) << c.path;
        EXPECT_EQ(result.error, c.error) << c.path;
        EXPECT_EQ(result.Reason(), c.reason) << c.path;
    }
    EXPECT_EQ(ReadAll(file), "keep");

    // A write that fails half way (a full disk): the old file stays, the new
    // one goes.
    {
        // Only 1000 of the 5000 bytes fit. The limit holds for the whole process, so the block
        // ends it before the checks that follow.
        const FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.Ok());
        const ReplaceResult result = ReplaceFile(file, std::string(5000, 'y'));
        EXPECT_EQ(result.step, ReplaceResult::Step::Write);
        EXPECT_EQ(result.error, EFBIG);
    }
    EXPECT_EQ(ReadAll(file), "keep");
    // No half-written new file is left from the failed write, nor anything from the refused cases.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "file", "folder"}));
}

TEST_F(FileIoTest, AppendFileWritesEachPieceThroughAtOnce) {
    const fs::path path = m_dir / "capture.txt";
    std::ofstream(path) << "before\n";
    AppendFile file;
    ASSERT_EQ(file.Open(path, AppendFile::Mode::Append), 0);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Path(), path);
    std::string expected = "before\n";
    // Piece i is i bytes of value i, so a lost, doubled or misplaced piece changes the text. The
    // first is empty and must succeed too; together they add 32640 bytes.
    for (int i = 0; i < 256; ++i) {
        const std::string piece(static_cast<std::size_t>(i), static_cast<char>(i));
        ASSERT_EQ(file.Write(piece), 0);
        expected += piece;
        // In the file while it is still open: nothing waits in a buffer.
        ASSERT_EQ(ReadAll(path), expected) << i;
    }
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write("late"), EBADF);

    // The same object can be opened again after Close(). Replace empties the file on opening,
    // before anything is written.
    ASSERT_EQ(file.Open(path, AppendFile::Mode::Replace), 0);
    EXPECT_EQ(ReadAll(path), "");
    ASSERT_EQ(file.Write("fresh"), 0);
    EXPECT_EQ(ReadAll(path), "fresh");
    // Opened anew for appending, it appends.
    AppendFile again;
    // The first object still has the file open; the second starts after the 5 bytes of "fresh" and
    // does not cut them off.
    ASSERT_EQ(again.Open(path, AppendFile::Mode::Append), 0);
    ASSERT_EQ(again.Write("+more"), 0);
    EXPECT_EQ(ReadAll(path), "fresh+more");
}

TEST_F(FileIoTest, AppendFileTakesOnlyARegularFileAndNeverWaits) {
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder");
    struct Case {
        fs::path path;
        int error;
    };
    // A folder gives EINVAL here, not the EISDIR that ReplaceFile reports. Replace mode is used,
    // which must not create or empty anything before the kind of file is known.
    const Case cases[] = {
        {fifo, EINVAL}, // no reader: refused, not waited on
        {m_dir / "folder", EINVAL},
        {"/dev/null", EINVAL},
        {m_dir / "missing" / "capture.txt", ENOENT},
    };
    for (const Case& c : cases) {
        AppendFile file;
        EXPECT_EQ(file.Open(c.path, AppendFile::Mode::Replace), c.error) << c.path;
        EXPECT_FALSE(file.IsOpen()) << c.path;
    }
    // With a reader, the FIFO is still refused (and the reader sees nothing).
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the reading end open although there is no writer.
    ASSERT_GE(reader, 0);
    AppendFile file;
    EXPECT_EQ(file.Open(fifo, AppendFile::Mode::Append), EINVAL);
    char c = 0;
    // Zero is the end of file: no data came and no writer is left. Data would give 1, and a
    // writing end still open would give -1 with EAGAIN.
    EXPECT_EQ(::read(reader, &c, 1), 0);
    ::close(reader);
    // EINVAL has words of its own in place of the system's general text; ENOENT keeps the
    // system's.
    EXPECT_EQ(AppendFile::Reason(EINVAL), "not a regular file");
    EXPECT_EQ(AppendFile::Reason(ENOENT), "No such file or directory");
}

TEST_F(FileIoTest, AppendFileReportsAWriteThatFailsAndKeepsWhatWasWritten) {
    const fs::path path = m_dir / "capture.txt";
    AppendFile file;
    ASSERT_EQ(file.Open(path, AppendFile::Mode::Replace), 0);
    ASSERT_EQ(file.Write(std::string(900, 'a')), 0);
    {
        const FileSizeLimit limit(1000); // the disk is full at 1000 bytes
        ASSERT_TRUE(limit.Ok());
        // 900 + 200 would pass the limit by 100. The system takes the first 100 bytes as a short
        // write and fails the next one, so the error is reported although part of the piece is in
        // the file.
        EXPECT_EQ(file.Write(std::string(200, 'b')), EFBIG);
    }
    // The part that fitted is there; nothing before it was lost.
    EXPECT_EQ(ReadAll(path), std::string(900, 'a') + std::string(100, 'b'));
}

} // namespace
