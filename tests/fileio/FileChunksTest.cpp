// A file read in pieces to be sent: the checks before, and the pieces.

#include "fileio/FileChunks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// GoogleTest builds a new fixture for each test, so the folder starts out new every time and the
// files of one test can't be met by another.
class FileChunksTest : public ::testing::Test {
protected:
    std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
        return folder.Write(name, bytes);
    }
    static Bytes Pattern(std::size_t size) { return testsupport::BytePattern(size); }
    testsupport::TempDir folder{"sondrel-file-chunks"};
};

TEST_F(FileChunksTest, PiecesAroundMaxBytes) {
    constexpr std::size_t kMax = 20;
    // Sizes on both sides of each cut: with 20 bytes at most, 1, 19, 20, 21, 40 and 41 bytes come
    // in 1, 1, 1, 2, 2 and 3 pieces. Zero is left out, since an empty file is refused by the
    // check.
    for (const std::size_t size :
         {std::size_t{1}, kMax - 1, kMax, kMax + 1, 2 * kMax, 2 * kMax + 1}) {
        SCOPED_TRACE(size);
        const Bytes content = Pattern(size);
        const auto path = WriteFile("piece-" + std::to_string(size), content);
        EXPECT_EQ(CheckFileToSend(path).size, size);
        FileChunks chunks(path, kMax);
        Bytes joined;
        std::uint64_t count = 0;
        for (;;) {
            const FileChunk next = chunks.Next();
            // A failed read has no bytes either, so the error is looked at first; otherwise it
            // would pass for the end of the file.
            ASSERT_EQ(next.error, "");
            if (!next.bytes) {
                break;
            }
            ++count;
            const Bytes& piece = *next.bytes;
            // Runs before the piece is joined: only the last piece may be short. Of 41 bytes the
            // third piece has 1, and 40 + 1 is the size.
            EXPECT_TRUE(piece.size() == kMax || joined.size() + piece.size() == size);
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(joined, content);
        EXPECT_EQ(count, FileChunkCount(size, kMax));
    }
}

TEST_F(FileChunksTest, WhatCannotBeSentIsRefusedNamedWithTheReason) {
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test.
    const auto fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto empty = WriteFile("empty", {});
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {folder.File("missing"), "No such file or directory"},
        {folder.Path().string(), "a folder"},
        {fifo, "a FIFO"},
        {"/dev/zero", "a character device"},
        {empty.string(), "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileCheck check = CheckFileToSend(c.path);
        EXPECT_NE(check.error.find("\"" + c.path + "\""), std::string::npos) << check.error;
        EXPECT_NE(check.error.find(c.reason), std::string::npos) << check.error;
    }
    // Opened when the first piece is read as well, without blocking: a FIFO
    // nobody writes to, and one taken from under the check, are refused there too.
    for (const Case& c : {cases[0], cases[2], cases[3]}) {
        SCOPED_TRACE(c.path);
        // CheckFileToSend is not called here, so the refusal has to come from Next().
        FileChunks chunks(c.path, 20);
        const FileChunk next = chunks.Next();
        EXPECT_FALSE(next.bytes);
        EXPECT_NE(next.error.find(c.reason), std::string::npos) << next.error;
    }
}

} // namespace
