#pragma once
// A whole file written safely: the bytes go to a new file of a unique name in
// the same folder (created exclusively, so never through a planted link),
// which is flushed to the disk and then renamed over the file. The file is at
// every moment either the old one or the new one, whole; a failed write
// leaves the old one as it was and no new file behind.
//
// An existing file keeps its permissions (and its owner, where that can be
// kept); a new one gets `newFileMode` less the process's umask. A link in the
// file's place is followed: the file it leads to is replaced, the link stays.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

struct ReplaceResult {
    enum class Step {
        Done,       // written
        NotRegular, // the file is there but is no regular file (a folder, a device, a FIFO)
        NewFile,    // no new file could be made in the folder
        Write,      // writing, flushing or renaming the new file failed
    };
    Step step = Step::Done;
    int error = 0; // errno of the failing call

    bool Ok() const { return step == Step::Done; }
    // Why, in a few words (e.g. "no new file can be made in its folder (Permission denied)").
    std::string Reason() const;
};

// Writes all of `bytes` to `fd`, going on after interrupted and partial
// writes: 0, or the errno of the write that failed (EIO for one that took
// nothing).
int WriteAll(int fd, std::string_view bytes);

ReplaceResult ReplaceFile(const std::filesystem::path& path, std::string_view bytes,
                          mode_t newFileMode = 0666);

// The same, for content made as it is written: `produce` hands each piece in
// order to the function it is given. A piece that cannot be written makes
// the rest go nowhere, and the file is left as it was.
using ReplacePiece = std::function<void(std::string_view)>;
ReplaceResult ReplaceFileWith(const std::filesystem::path& path,
                              const std::function<void(const ReplacePiece&)>& produce,
                              mode_t newFileMode = 0666);
