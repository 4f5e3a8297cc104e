#pragma once
// The profile file: a small INI file a person can edit by hand.
//   [Sondrel]
//   COM=COM1
//   BAUD=28800
//   [Ports]
//   COM1=/dev/ttyUSB0
// Section and key names compare without regard to case; values are trimmed
// (ProfileText.h has the rules). Every read looks at the file as it is now;
// every write rewrites it and keeps all other sections, keys and lines. A
// missing file or folder reads as empty and is created by the first write; a
// malformed line is ignored. A UTF-8 byte-order mark before the first line is
// skipped, and not written back. A file that is there but cannot be read (a
// folder, a FIFO, UTF-16 text, one over kMaxSize) reads as empty and is never
// written over.
//
// A write goes to a new file of a unique name in the profile's folder
// (created exclusively, so never through a planted link), which is flushed to
// the disk and then renamed over the profile, taking over its permissions: the
// profile is at every moment either the old one or the new one, whole
// (fileio/SafeFile.h). A new profile is readable by its user only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The section that maps port names to devices.
inline constexpr std::string_view kPortsSection = "Ports";

// <$XDG_CONFIG_HOME or ~/.config>/<appName>.ini
std::filesystem::path ConfigFilePath(std::string_view appName);

// Changes to several sections, made by one save (IniFile::Apply): all of them
// or, when one is refused, none. In the order given.
class IniEdits {
public:
    using Pair = std::pair<std::string_view, std::string_view>;

    void Set(std::string_view section, std::string_view key, std::string_view value);
    void Set(std::string_view section, std::span<const Pair> values);
    // The section's keys made exactly these: keys not among them go.
    void Replace(std::string_view section, std::span<const Pair> values);
    // A list kept as a section: the values under the keys 1, 2, 3... in
    // order, and no other key.
    void ReplaceNumbered(std::string_view section, std::span<const std::string> values);

private:
    friend class IniFile;
    struct Edit {
        std::string section;
        bool replace = false;
        std::vector<std::pair<std::string, std::string>> values;
    };
    std::vector<Edit> m_edits;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path file);

    const std::filesystem::path& Path() const { return m_path; }

    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view fallback) const;
    // A whole decimal number from min to max, else the fallback.
    std::uint32_t GetUInt(std::string_view section, std::string_view key, std::uint32_t fallback,
                          std::uint32_t min, std::uint32_t max) const;
    // A bound the user may ask to lift: a whole decimal number from min to
    // max; one above max (of any length) reads as max, with `capped` set so
    // that the program can say so. Below min, junk or missing: the fallback.
    struct Capped {
        std::uint32_t value = 0;
        bool capped = false;
    };
    Capped GetUIntCapped(std::string_view section, std::string_view key, std::uint32_t fallback,
                         std::uint32_t min, std::uint32_t max) const;
    // Every key of a section with its value, keys as written.
    std::map<std::string, std::string> GetSection(std::string_view section) const;

    // False when the profile was left as it was; LastError() tells why.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteUInt(std::string_view section, std::string_view key, std::uint32_t value);
    // Several keys of a section in one save: all of them or, when one is
    // refused, none.
    bool WriteStrings(std::string_view section,
                      std::span<const std::pair<std::string_view, std::string_view>> values);
    // The section's keys made exactly these, in one save: keys not among
    // them go.
    bool ReplaceSection(std::string_view section,
                        std::span<const std::pair<std::string_view, std::string_view>> values);
    // A list kept as a section: the values under the keys 1, 2, 3... in
    // order, and no other key (an entry dropped from the list is gone).
    bool ReplaceNumbered(std::string_view section, std::span<const std::string> values);
    // Every edit in one save.
    bool Apply(const IniEdits& edits);

    // Why the last write failed, as one line naming the file; empty after a
    // good one.
    const std::string& LastError() const { return m_error; }

    // Profiles larger than this are not read (and so never written over), nor
    // written: a write that would make one larger leaves the file as it was.
    static constexpr std::size_t kMaxSize = 1 << 20;

private:
    std::filesystem::path m_path;
    std::string m_error;
};
