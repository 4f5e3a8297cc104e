#include "fileio/AppendFile.h"

#include "fileio/SafeFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int AppendFile::Open(const std::filesystem::path& path, Mode mode, mode_t newFileMode) {
    Close();
    // Anything but a regular file is refused before it is opened: opening a
    // device can change it (a serial port raises its lines), and a FIFO
    // would hold the writes up whenever its reader does.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    // Not waiting on the open either, should a FIFO take the name meanwhile.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               newFileMode);
    if (fd < 0) {
        return errno == ENXIO ? EINVAL : errno;
    }
    const auto refuse = [fd](int error) {
        ::close(fd);
        return error;
    };
    if (::fstat(fd, &st) != 0) {
        return refuse(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse(EINVAL);
    }
    if (mode == Mode::Replace && ::ftruncate(fd, 0) != 0) {
        return refuse(errno);
    }
    m_fd = fd;
    m_path = path;
    return 0;
}

int AppendFile::Write(std::string_view bytes) {
    if (m_fd < 0) {
        return EBADF;
    }
    return WriteAll(m_fd, bytes);
}

void AppendFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::string AppendFile::Reason(int error) {
    return error == EINVAL ? "not a regular file" : std::strerror(error);
}
