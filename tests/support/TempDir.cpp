/*
 * Gives a test its scratch folder: the constructor makes it, the other methods build paths or
 * files inside it, and the destructor deletes it.
 */
#include "tests/support/TempDir.h"

#include <fstream>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    // mkdtemp replaces the X's in the buffer itself, so `pattern` is the real path only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::File(std::string_view name) const {
    return (m_path / name).string();
}

std::filesystem::path TempDir::Write(std::string_view name,
                                     const std::vector<std::uint8_t>& bytes) const {
    const std::filesystem::path path = File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<std::uint8_t> BytePattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // `i / 256` shifts each 256-byte block by one: byte 0 is 0, byte 256 is 1.
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

} // namespace testsupport
