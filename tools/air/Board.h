#pragma once
// One virtual board: a pseudo-terminal whose slave side a console opens as
// its serial port, and the folder of stable links that name the boards.

#include "fileio/UniqueFd.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace air {

struct Board {
    UniqueFd master;    // the air side, non-blocking
    UniqueFd keepAlive; // a slave descriptor held so the master never hangs up
    std::string slavePath;
};

// Creates a pseudo-terminal, opens its slave once and sets it raw (no echo,
// no translation). The slave is not made exclusive, so a console can open it
// while the keep-alive descriptor is held. Throws std::system_error.
Board OpenBoard();

// Reopens the keep-alive descriptor (after the slave was hung up). Throws std::system_error.
void ReopenKeepAlive(Board& board);

// Sets a terminal raw: 8 bits through unchanged both ways, no echo, no signals.
void MakeRaw(int fd);

// The folder of board links. Creates the folder when it is missing and
// guards it with a lock file, so two relays cannot publish into one folder.
// The folder must be a real folder (not a link) of this user that no one else
// may write to: whoever can change the links chooses what consoles open.
// Board links found at the start were left by a relay that is gone (it no
// longer holds the lock) and lead to pseudo-terminals that may belong to
// anyone now: they are removed, and the boards of this run published anew.
// On destruction removes the links that still point where they were set,
// the lock file, and the folder if this object created it and it is empty.
class LinkDir {
public:
    // Throws std::runtime_error.
    explicit LinkDir(std::filesystem::path dir);
    LinkDir(const LinkDir&) = delete;
    LinkDir& operator=(const LinkDir&) = delete;
    ~LinkDir();

    // Points dir/name at target, replacing an older link of that name (but
    // never a file or folder). Returns the link path. Throws std::runtime_error.
    std::filesystem::path Publish(const std::string& name, const std::string& target);

    const std::filesystem::path& Dir() const { return m_dir; }

    // Whether a name in the folder is one this program publishes
    // ("board<n>") or uses on the way (".board<n>.tmp<pid>").
    static bool IsBoardLinkName(std::string_view name);

private:
    void RemoveStaleLinks() const;

    std::filesystem::path m_dir;
    bool m_created = false;
    std::filesystem::path m_lockPath;
    UniqueFd m_lock;
    std::vector<std::pair<std::filesystem::path, std::string>> m_links;
};

} // namespace air
