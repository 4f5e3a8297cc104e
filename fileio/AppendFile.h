#pragma once
// A file appended to as data come: every Write goes to the file at once with
// write(2), no buffer in between, so what was written survives a crash of the
// program (the kernel has it).
//
// Only a regular file is taken. The open never waits: a FIFO with no reader
// or a device that would block is refused at once, not waited on.

#include "fileio/SafeFile.h"

#include <filesystem>
#include <string>
#include <string_view>

class AppendFile {
public:
    enum class Mode { Append, Replace };

    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it, with `newFileMode` less the umask) for writes at its
    // end, after emptying it with Replace. 0, or the errno of the failure
    // (EINVAL: there, but not a regular file); on a failure nothing is open
    // and an existing file is left as it was.
    int Open(const std::filesystem::path& path, Mode mode, mode_t newFileMode = 0666);
    // Writes all of `bytes`. 0, or the errno of the failure; the file stays
    // open (the caller decides whether to go on).
    int Write(std::string_view bytes);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::filesystem::path& Path() const { return m_path; }

    // The words for an errno from Open or Write.
    static std::string Reason(int error);

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};
