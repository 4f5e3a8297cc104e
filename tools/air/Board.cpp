/*
 * Opens pseudo-terminals and keeps a locked folder of symbolic links to their slave sides.
 * OpenBoard leaves a master and one raw slave descriptor open and records the slave's path, which
 * can serve as the target for LinkDir::Publish. LinkDir's constructor checks the folder and takes
 * the lock before it removes a link, and its destructor deals with its own links before it lets
 * the lock go. Terminal failures are thrown as std::system_error, folder failures as
 * std::runtime_error with the path in front.
 */
#include "tools/air/Board.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace air {

namespace {

// Reads errno when called, so it has to follow the failing call directly.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
    throw std::runtime_error(path.string() + ": " + what);
}

// O_NOCTTY keeps the slave from becoming this process's controlling terminal.
UniqueFd OpenSlave(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        ThrowErrno("open " + path);
    }
    MakeRaw(fd.Get());
    return fd;
}

} // namespace

void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ThrowErrno("tcgetattr");
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // With these two a blocking read returns as soon as one byte is there, and no timer runs.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ThrowErrno("tcsetattr");
    }
}

Board OpenBoard() {
    Board b;
    b.master.Reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!b.master) {
        ThrowErrno("posix_openpt");
    }
    const int m = b.master.Get();
    // The status flags are read first so that O_NONBLOCK is added to them and does not replace
    // them.
    if (::fcntl(m, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK) != 0) {
        ThrowErrno("fcntl");
    }
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        ThrowErrno("grantpt/unlockpt");
    }
    std::array<char, 128> name{};
    // ptsname_r returns its error number, so rc goes into the exception and not errno.
    if (const int rc = ::ptsname_r(m, name.data(), name.size()); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "ptsname_r");
    }
    b.slavePath = name.data();
    // Raw before anyone else can open it: a slave echoes by default, which
    // would turn every byte relayed to this board into a byte it sends.
    b.keepAlive = OpenSlave(b.slavePath);
    return b;
}

// The new slave is opened and set raw before the assignment, so when that throws, keepAlive still
// has its former value.
void ReopenKeepAlive(Board& board) {
    board.keepAlive = OpenSlave(board.slavePath);
}

LinkDir::LinkDir(std::filesystem::path dir) : m_dir(std::move(dir)) {
    // Trying mkdir first and accepting EEXIST leaves no gap between a check and the creation.
    // m_created stays false for a folder that was already there, so it is not removed later.
    if (::mkdir(m_dir.c_str(), 0700) == 0) {
        m_created = true;
    } else if (errno != EEXIST) {
        Fail(m_dir, std::string("cannot create folder: ") + std::strerror(errno));
    }
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and the next test could not see it.
    if (::lstat(m_dir.c_str(), &st) != 0) {
        Fail(m_dir, std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        Fail(m_dir, "a link, not a folder; give the folder itself");
    }
    if (!S_ISDIR(st.st_mode)) {
        Fail(m_dir, "not a folder");
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Fail(m_dir, "not a private folder of this user (it must be owned by this user and "
                    "writable by no one else); choose another with --dir");
    }
    m_lockPath = m_dir / ".sondrel-air.lock";
    // A leftover lock file is simply opened again: its presence means nothing, only the flock
    // below counts. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    m_lock.Reset(::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!m_lock) {
        // The destructor does not run when the constructor throws, so the folder is removed here;
        // the error text is taken first because rmdir may change errno.
        const std::string why = std::strerror(errno);
        if (m_created) {
            ::rmdir(m_dir.c_str());
        }
        Fail(m_lockPath, why);
    }
    // LOCK_NB fails at once instead of waiting. The kernel drops the lock when its holder dies,
    // even if the file stays behind.
    if (::flock(m_lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        m_lock.Reset();
        if (m_created) {
            ::rmdir(m_dir.c_str());
        }
        Fail(m_dir, "another sondrel-air is using this folder");
    }
    RemoveStaleLinks();
}

// "board12" and ".board3.tmp4711" match; "board" has no digits, and "board1.tmp5" lacks the
// leading dot.
bool LinkDir::IsBoardLinkName(std::string_view name) {
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (name.starts_with("board")) {
        return digits(name.substr(5));
    }
    if (!name.starts_with(".board")) {
        return false;
    }
    name.remove_prefix(6);
    const auto tmp = name.find(".tmp");
    return tmp != std::string_view::npos && digits(name.substr(0, tmp)) &&
           digits(name.substr(tmp + 4));
}

void LinkDir::RemoveStaleLinks() const {
    // The error_code forms make a folder that cannot be read end the loop quietly instead of
    // throwing.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (IsBoardLinkName(it->path().filename().string()) && it->is_symlink(typeError)) {
            ::unlink(it->path().c_str());
        }
    }
}

LinkDir::~LinkDir() {
    for (const auto& [link, target] : m_links) {
        std::array<char, 4096> buf{};
        // readlink adds no terminating zero, hence the string built from n. After board1 was
        // published to A and then to B, the entry for A no longer matches and the one for B
        // removes the link.
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
        if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target) {
            ::unlink(link.c_str());
        }
    }
    if (m_lock) {
        ::unlink(m_lockPath.c_str());
        m_lock.Reset();
    }
    if (m_created) {
        ::rmdir(m_dir.c_str()); // fails, as it should, if anything else is inside
    }
}

std::filesystem::path LinkDir::Publish(const std::string& name, const std::string& target) {
    const auto link = m_dir / name;
    struct stat st {};
    // A missing name makes lstat fail and passes; only something there that is not a link is
    // refused.
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        Fail(link, "exists and is not a link; not replacing it");
    }
    // A fresh link under a temporary name, renamed over the old one, so a
    // reader never sees the name missing or half made.
    const auto tmp = m_dir / ("." + name + ".tmp" + std::to_string(::getpid()));
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) {
        Fail(tmp, std::string("cannot create link: ") + std::strerror(errno));
    }
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        Fail(link, "cannot create link: " + why);
    }
    // Recorded only after the rename, so the destructor looks only at links that were really put
    // in place.
    m_links.emplace_back(link, target);
    return link;
}

} // namespace air
