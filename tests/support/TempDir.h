#pragma once
// A fresh folder under the system's temporary folder ($TMPDIR or /tmp), made
// with mkdtemp (mode 0700) and removed with everything in it on destruction.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class TempDir {
public:
    // The folder's name starts with `prefix`; throws std::system_error when
    // it cannot be made.
    explicit TempDir(std::string_view prefix = "sondrel-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& Path() const { return m_path; }
    // The path of `name` inside the folder, as a string.
    std::string File(std::string_view name) const;
    // A file `name` inside the folder holding `bytes`; its path.
    std::filesystem::path Write(std::string_view name,
                                const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path m_path;
};

// `size` bytes that repeat only after 64 KiB, so a piece out of place shows.
std::vector<std::uint8_t> BytePattern(std::size_t size);

} // namespace testsupport
