/*
 * Replaces a file's content by way of a new file beside it. ReplaceFile hands its bytes as one
 * piece to ReplaceFileWith, which finds the real target, has CreateUnique make the new file,
 * writes each piece with WriteAll, then flushes, closes and renames. That order matters: until the
 * rename the target is untouched, so a step that fails before it only has to remove the new file.
 */
#include "fileio/SafeFile.h"

#include "fileio/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a new file of a name no file has, ".<name>.XXXXXX" in `folder`,
// exclusively and without following a link. The descriptor, or -1 with errno set.
int CreateUnique(const std::filesystem::path& folder, const std::string& name, mode_t mode,
                 std::string& created) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 rng(seed());
    // sizeof counts the closing NUL too: 62 letters make it 63, so the last index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, ' ');
        for (char& c : suffix) {
            c = kLetters[pick(rng)];
        }
        created = (folder / ("." + name + "." + suffix)).string();
        const int fd =
            ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken is worth another draw; other errors go to the caller with
        // errno as open set it.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int WriteAll(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing sets no errno and would keep this loop going for ever, so it
        // ends as EIO.
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string ReplaceResult::Reason() const {
    switch (step) {
    case Step::Done:
        return {};
    case Step::NotRegular:
        return "not a regular file";
    case Step::NewFile:
        return std::string("no new file can be made in its folder (") + std::strerror(error) + ")";
    case Step::Write:
        break;
    }
    return std::strerror(error);
}

ReplaceResult ReplaceFile(const std::filesystem::path& path, std::string_view bytes,
                          mode_t newFileMode) {
    return ReplaceFileWith(
        path, [bytes](const ReplacePiece& put) { put(bytes); }, newFileMode);
}

ReplaceResult ReplaceFileWith(const std::filesystem::path& path,
                              const std::function<void(const ReplacePiece&)>& produce,
                              mode_t newFileMode) {
    std::filesystem::path target = path;
    std::error_code ec;
    // rename replaces a link itself, not what it leads to, so the link is resolved first; the new
    // file then also lies in the real file's folder.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        // The file the link leads to (a link that leads nowhere is replaced itself).
        if (std::filesystem::path resolved = std::filesystem::canonical(path, ec); !ec) {
            target = std::move(resolved);
        }
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        return {ReplaceResult::Step::NotRegular, S_ISDIR(old.st_mode) ? EISDIR : EINVAL};
    }
    // A bare name has no parent path. The new file has to be in the target's folder because rename
    // does not work across file systems.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temp;
    // In place of an existing file it starts as 0600, so others cannot open it before it has the
    // old file's permissions.
    UniqueFd fd(
        CreateUnique(folder, target.filename().string(), exists ? 0600 : newFileMode, temp));
    if (fd.Get() < 0) {
        return {ReplaceResult::Step::NewFile, errno};
    }
    const auto abandon = [&](int error) {
        fd.Close();
        ::unlink(temp.c_str());
        return ReplaceResult{ReplaceResult::Step::Write, error};
    };
    if (exists) {
        // The file keeps its owner where that can be kept, and its permissions.
        [[maybe_unused]] const int owned = ::fchown(fd.Get(), old.st_uid, old.st_gid);
        // After fchown, since a change of owner can clear the set-user-ID and set-group-ID bits.
        // The mask drops the file type from st_mode.
        if (::fchmod(fd.Get(), old.st_mode & 07777) != 0) {
            return abandon(errno);
        }
    }
    int writeError = 0;
    // `produce` cannot be told to stop, so after the first error its pieces are skipped and that
    // error is kept.
    produce([&](std::string_view piece) {
        if (writeError == 0) {
            writeError = WriteAll(fd.Get(), piece);
        }
    });
    if (writeError != 0) {
        return abandon(writeError);
    }
    // Flushed before the rename, or a system crash could leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(fd.Get()) != 0) {
        return abandon(errno);
    }
    // Close gives up the descriptor even when it fails, so the second Close in `abandon` does
    // nothing.
    if (const int error = fd.Close(); error != 0) {
        return abandon(error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return abandon(errno);
    }
    // The rename itself on the disk as well.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target is already replaced here, so a folder that cannot be opened or flushed does not
    // make the result a failure.
    if (dir.Get() >= 0) {
        ::fsync(dir.Get());
    }
    return {};
}
