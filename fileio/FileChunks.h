#pragma once
// A file read in pieces for sending, without Qt: the checks before it is
// sent (only a regular, readable, non-empty file), and the pieces themselves.

#include "fileio/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One piece of a file: its bytes, or none when there is no more (with the
// reason when that is an error).
struct FileChunk {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string error;
};

// A file read in pieces of up to `maxBytes` (a file send's messages), on
// whatever thread asks. It is opened without blocking (a FIFO with no writer does not hang the
// open); only a regular file is sent, one that is not is refused with a message. A file that ends
// early (it shrank) ends it with how much was read; one that grows is sent as long as it was when
// opened.
class FileChunks {
public:
    FileChunks(std::filesystem::path path, std::size_t maxBytes);

    FileChunk Next();

private:
    std::string Fail(const std::string& why);

    std::filesystem::path m_path;
    std::size_t m_maxBytes;
    UniqueFd m_fd;
    bool m_opened = false;
    std::uint64_t m_size = 0;
    std::uint64_t m_read = 0;
};

// What is checked before a file is sent, without opening it: its
// size, or why it cannot be sent (named, with the reason).
struct FileCheck {
    std::uint64_t size = 0;
    std::string error;
};
FileCheck CheckFileToSend(const std::filesystem::path& path);

// Files larger than this are sent only once the operator says so.
inline constexpr std::uint64_t kLargeFileBytes = 1024 * 1024;

// Pieces a file of `size` bytes makes in pieces of `maxBytes`.
inline std::uint64_t FileChunkCount(std::uint64_t size, std::size_t maxBytes) {
    return maxBytes == 0 ? 0 : (size + maxBytes - 1) / maxBytes;
}
