/*
 * Judges whether a path can be sent, then reads the file in pieces. CheckFileToSend looks only at
 * the path, so Next checks the kind again on the descriptor it opens, as another file may have
 * taken the name in between. The first call to Next opens the file and fixes its size; later calls
 * go on from m_read, which moves only past whole pieces. The end is a chunk with neither bytes nor
 * error.
 */
#include "fileio/FileChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::string Named(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string NotRegular(const std::filesystem::path& path, mode_t mode) {
    return "Cannot send " + Named(path) + ": it is " + KindOf(mode) +
           ", and only regular files are sent.";
}

} // namespace

// The kind is judged before the size, since the size of a folder or a device says nothing of what
// could be read from it. stat follows links, so a link counts as the file it leads to.
FileCheck CheckFileToSend(const std::filesystem::path& path) {
    FileCheck check;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        check.error = "Cannot read " + Named(path) + ": " + std::strerror(errno) + ".";
    } else if (!S_ISREG(st.st_mode)) {
        check.error = NotRegular(path, st.st_mode);
    } else if (st.st_size == 0) {
        check.error = Named(path) + " is empty: there is nothing to send.";
    } else if (::access(path.c_str(), R_OK) != 0) {
        check.error = "Cannot read " + Named(path) + ": " + std::strerror(errno) + ".";
    } else {
        check.size = static_cast<std::uint64_t>(st.st_size);
    }
    return check;
}

// At least 1, because pieces of 0 bytes would leave m_read where it is and Next would never come
// to the end.
FileChunks::FileChunks(std::filesystem::path path, std::size_t maxBytes)
    : m_path(std::move(path)), m_maxBytes(std::max<std::size_t>(1, maxBytes)) {}

std::string FileChunks::Fail(const std::string& why) {
    return "Cannot read " + Named(m_path) + ": " + why + ".";
}

FileChunk FileChunks::Next() {
    FileChunk next;
    if (!m_opened) {
        // Set before the open, so a failed open is not tried again.
        m_opened = true;
        // Without blocking: a FIFO nobody writes to would hold the open.
        m_fd.Reset(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!m_fd) {
            next.error = Fail(std::strerror(errno));
            return next;
        }
        struct stat st {};
        if (::fstat(m_fd.Get(), &st) != 0) {
            next.error = Fail(std::strerror(errno));
            return next;
        }
        if (!S_ISREG(st.st_mode)) {
            next.error = NotRegular(m_path, st.st_mode);
            return next;
        }
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    // After a failed open or a refused kind m_size is still 0, so the calls that follow end here
    // and the error is told once.
    if (!m_fd || m_read >= m_size) {
        return next; // all of it sent
    }
    // 2500 bytes in pieces of 1000 give 1000, 1000 and 500.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_maxBytes, m_size - m_read));
    std::vector<std::uint8_t> bytes(want);
    std::size_t got = 0;
    // read may give less than asked for, so it is repeated until the piece is full or the file
    // ends.
    while (got < want) {
        const ssize_t n = ::read(m_fd.Get(), bytes.data() + got, want - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            next.error = Fail(std::strerror(errno));
            return next;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < want) {
        // Shorter now than when it was opened: what was read of it is not
        // sent as a short piece, so the receiver sees whole messages only.
        next.error = Named(m_path) +
                     " became shorter while it was sent: " + std::to_string(m_read) + " of " +
                     std::to_string(m_size) + " bytes were sent.";
        return next;
    }
    m_read += got;
    next.bytes = std::move(bytes);
    return next;
}
