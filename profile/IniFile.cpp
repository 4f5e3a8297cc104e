/*
 * Reads and rewrites an INI settings file without keeping its contents in memory. Each getter
 * loads the file again through ReadProfile and looks the key up in its lines; an unreadable file
 * yields no lines, so getters fall back without telling why. The write methods gather their
 * changes in an IniEdits and hand it to Apply, which loads the file, checks the edits, changes the
 * lines and replaces the file once. Apply alone looks at the read error, because saving over a
 * file it could not read would lose what that file holds.
 */
#include "profile/IniFile.h"

#include "fileio/SafeFile.h"
#include "fileio/UniqueFd.h"
#include "profile/ProfileText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ReadResult {
    std::vector<std::string> lines;
    int error = 0; // 0: read, or not there at all
};

// Gives lines or an error, not both: lines stays empty on each path that sets error. A missing
// file gives no lines and error 0, which is what lets Apply create it.
ReadResult ReadProfile(const std::filesystem::path& path) {
    ReadResult result;
    // Non-blocking, so a FIFO in its place cannot hang the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        // Missing, or a folder on the way missing or a file: nothing to keep.
        if (errno != ENOENT && errno != ENOTDIR) {
            result.error = errno;
        }
        return result;
    }
    // Asking the open descriptor, not the path, makes the checks below apply to the very file that
    // is read, even if the name is given to another file meanwhile.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    if (static_cast<std::uint64_t>(st.st_size) > IniFile::kMaxSize) {
        result.error = EFBIG;
        return result;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            // Checked again because the file may grow after fstat. Exactly kMaxSize (1048576)
            // bytes still pass, and text exceeds that by at most one buffer before the loop gives
            // up.
            if (text.size() > IniFile::kMaxSize) {
                result.error = EFBIG;
                return result;
            }
            continue;
        }
        // A signal cut the call short before any data came: try again instead of reporting an
        // error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.error = errno;
            return result;
        }
        break;
    }
    // UTF-16 text (as some editors save) holds no line this reads; a save
    // would put 8-bit lines among it and ruin the file for that editor.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        result.error = EILSEQ;
        return result;
    }
    result.lines = IniSplit(text);
    return result;
}

// The three codes worded here are the ones ReadProfile picks for its own refusals; the rest,
// EISDIR among them, take the system's text.
std::string Reason(int error) {
    if (error == EINVAL) {
        return "not a regular file";
    }
    if (error == EFBIG) {
        return "larger than a profile can be";
    }
    if (error == EILSEQ) {
        return "UTF-16 text; save it as UTF-8";
    }
    return std::strerror(error);
}

} // namespace

IniFile::IniFile(std::filesystem::path file) : m_path(std::move(file)) {}

std::filesystem::path ConfigFilePath(std::string_view appName) {
    std::filesystem::path folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is passed over, since it would tie the profile to the current
    // directory. With "/home/u/cfg" and the name "app" the result is /home/u/cfg/app.ini.
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else if (home != nullptr && home[0] != '\0') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        // Without a usable HOME the user database names the home folder; with no entry there the
        // folder becomes /.config.
        const passwd* user = ::getpwuid(::getuid());
        folder =
            std::filesystem::path(user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/") /
            ".config";
    }
    return folder / (std::string(appName) + ".ini");
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
    // The fallback stands for a missing key, a missing file and an unreadable one alike. A key
    // that is present with an empty value returns the empty string instead.
    const auto found = IniGet(ReadProfile(m_path).lines, section, key);
    return found ? *found : std::string(fallback);
}

std::uint32_t IniFile::GetUInt(std::string_view section, std::string_view key,
                               std::uint32_t fallback, std::uint32_t min, std::uint32_t max) const {
    const std::string text = GetString(section, key, "");
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum below. Leading zeros
    // count towards the ten, so "00000000005" gives the fallback here, while GetUIntCapped reads
    // it as 5.
    if (text.empty() || text.size() > 10) {
        return fallback;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return fallback;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Compared while still 64 bits wide: 4294967296 is refused here, where a cast first would have
    // turned it into 0.
    if (value < min || value > max) {
        return fallback;
    }
    return static_cast<std::uint32_t>(value);
}

IniFile::Capped IniFile::GetUIntCapped(std::string_view section, std::string_view key,
                                       std::uint32_t fallback, std::uint32_t min,
                                       std::uint32_t max) const {
    const std::string text = GetString(section, key, "");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return {fallback, false};
    }
    // Leading zeros are skipped so that the length tells the magnitude; npos means the text is
    // zeros only, which counts as 0.
    const auto digits = text.find_first_not_of('0');
    if (digits != std::string::npos && text.size() - digits > 10) {
        return {max, true}; // more than any 32-bit number
    }
    // At most ten digits are left, so stoull cannot go out of range and throw.
    const std::uint64_t value = digits == std::string::npos ? 0 : std::stoull(text.substr(digits));
    // With min 16 and max 1000, "5000" gives 1000 with capped set, while "8" gives the fallback
    // with capped clear.
    if (value > max) {
        return {max, true};
    }
    if (value < min) {
        return {fallback, false};
    }
    return {static_cast<std::uint32_t>(value), false};
}

std::map<std::string, std::string> IniFile::GetSection(std::string_view section) const {
    return IniSection(ReadProfile(m_path).lines, section);
}

void IniEdits::Set(std::string_view section, std::string_view key, std::string_view value) {
    const Pair one{key, value};
    Set(section, std::span(&one, 1));
}

// Copies the names and values, so the caller's views need not outlive the call. Apply works in the
// order given, so a later edit of the same key wins.
void IniEdits::Set(std::string_view section, std::span<const Pair> values) {
    Edit edit{std::string(section), false, {}};
    for (const auto& [key, value] : values) {
        edit.values.emplace_back(key, value);
    }
    m_edits.push_back(std::move(edit));
}

// Set adds exactly one edit, so back() is that one. With no values the edit just empties the
// section of its keys.
void IniEdits::Replace(std::string_view section, std::span<const Pair> values) {
    Set(section, values);
    m_edits.back().replace = true;
}

void IniEdits::ReplaceNumbered(std::string_view section, std::span<const std::string> values) {
    Edit edit{std::string(section), true, {}};
    for (std::size_t i = 0; i < values.size(); ++i) {
        edit.values.emplace_back(std::to_string(i + 1), values[i]);
    }
    m_edits.push_back(std::move(edit));
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    IniEdits edits;
    edits.Set(section, key, value);
    return Apply(edits);
}

bool IniFile::WriteStrings(std::string_view section,
                           std::span<const std::pair<std::string_view, std::string_view>> values) {
    IniEdits edits;
    edits.Set(section, values);
    return Apply(edits);
}

bool IniFile::ReplaceSection(
    std::string_view section,
    std::span<const std::pair<std::string_view, std::string_view>> values) {
    IniEdits edits;
    edits.Replace(section, values);
    return Apply(edits);
}

bool IniFile::ReplaceNumbered(std::string_view section, std::span<const std::string> values) {
    IniEdits edits;
    edits.ReplaceNumbered(section, values);
    return Apply(edits);
}

bool IniFile::Apply(const IniEdits& edits) {
    // Returns false so that each failing exit can record its reason and leave in one statement.
    const auto fail = [this](const std::string& why) {
        m_error = m_path.string() + ": " + why;
        return false;
    };
    ReadResult read = ReadProfile(m_path);
    if (read.error != 0) {
        return fail("could not be read (" + Reason(read.error) +
                    "), so it is not written over - correct or remove it");
    }
    // Goes over every edit before the first change. The loop below ignores what IniSet returns,
    // which is right only because the same refusal test has passed here.
    for (const IniEdits::Edit& edit : edits.m_edits) {
        for (const auto& [key, value] : edit.values) {
            if (const std::string refusal = IniRefusal(edit.section, key, value);
                !refusal.empty()) {
                return fail("not written: " + refusal);
            }
        }
    }
    for (const IniEdits::Edit& edit : edits.m_edits) {
        // The old keys go before the new ones are set, so a replaced key takes the new spelling
        // and order: "baud=9600" replaced with BAUD comes out as BAUD.
        if (edit.replace) {
            IniDropKeys(read.lines, edit.section);
        }
        for (const auto& [key, value] : edit.values) {
            IniSet(read.lines, edit.section, key, value);
        }
    }
    const std::string text = IniJoin(read.lines);
    // Never a profile the next read would refuse: that would lose every
    // setting in it. Values may come out longer than they were read (bytes
    // a person typed raw are written escaped).
    if (text.size() > kMaxSize) {
        return fail("not written: it would be " + std::to_string(text.size()) +
                    " bytes, more than a profile can be (" + std::to_string(kMaxSize) + ")");
    }

    const std::filesystem::path folder =
        m_path.has_parent_path() ? m_path.parent_path() : std::filesystem::path(".");
    // Passing ec keeps a failure to make the folder from throwing; whether the save worked is
    // judged by ReplaceFile's result.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A new profile is for its user's eyes only.
    if (const ReplaceResult written = ReplaceFile(m_path, text, 0600); !written.Ok()) {
        return fail(written.step == ReplaceResult::Step::NewFile
                        ? "not written, " + written.Reason()
                        : "not written (" + written.Reason() + ")");
    }
    m_error.clear();
    return true;
}

bool IniFile::WriteUInt(std::string_view section, std::string_view key, std::uint32_t value) {
    return WriteString(section, key, std::to_string(value));
}
