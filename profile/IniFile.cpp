#include "profile/IniFile.h"

#include "link/Ascii.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace {

std::string_view Trim(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// "[name]" -> name
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    const auto close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

// "key=value" -> key, value (trimmed; matching quotes around the value dropped)
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || SectionName(line)) {
        return std::nullopt;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty() || key.front() == ';') {
        return std::nullopt;
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::pair{key, value};
}

// Calls fn(key, value, lineIndex) for each key of the section.
template <class Fn>
void ForEachKey(const std::vector<std::string>& lines, std::string_view section, Fn fn) {
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionName(lines[i])) {
            inside = EqualsIgnoringCase(*name, section);
            continue;
        }
        if (inside) {
            if (const auto kv = KeyValue(lines[i])) {
                fn(kv->first, kv->second, i);
            }
        }
    }
}

} // namespace

std::filesystem::path ConfigFilePath(std::string_view appName) {
    std::filesystem::path folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else if (home != nullptr && home[0] != '\0') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        const passwd* user = ::getpwuid(::getuid());
        folder =
            std::filesystem::path(user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/") /
            ".config";
    }
    return folder / (std::string(appName) + ".ini");
}

IniFile::IniFile(std::filesystem::path file) : m_path(std::move(file)) {}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
    std::optional<std::string> found;
    ForEachKey(ReadLines(m_path), section,
               [&](std::string_view k, std::string_view v, std::size_t) {
                   if (!found && EqualsIgnoringCase(k, key)) {
                       found = std::string(v);
                   }
               });
    return found ? *found : std::string(fallback);
}

std::uint32_t IniFile::GetUInt(std::string_view section, std::string_view key,
                               std::uint32_t fallback, std::uint32_t min, std::uint32_t max) const {
    const std::string text = GetString(section, key, "");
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
    if (value < min || value > max) {
        return fallback;
    }
    return static_cast<std::uint32_t>(value);
}

std::map<std::string, std::string> IniFile::GetSection(std::string_view section) const {
    std::map<std::string, std::string> keys;
    ForEachKey(ReadLines(m_path), section,
               [&](std::string_view k, std::string_view v, std::size_t) {
                   keys.emplace(std::string(k), std::string(v));
               });
    return keys;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::vector<std::string> lines = ReadLines(m_path);
    std::string entry = std::string(key) + "=" + std::string(value);

    std::optional<std::size_t> keyLine;
    std::string spelling; // a key already there keeps its spelling
    ForEachKey(lines, section, [&](std::string_view k, std::string_view, std::size_t i) {
        if (!keyLine && EqualsIgnoringCase(k, key)) {
            keyLine = i;
            spelling = std::string(k);
        }
    });
    if (keyLine) {
        lines[*keyLine] = spelling + "=" + std::string(value);
    } else {
        // After the last non-blank line of the section, or in a new section at the end.
        std::optional<std::size_t> insertAt;
        bool inside = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (const auto name = SectionName(lines[i])) {
                inside = EqualsIgnoringCase(*name, section);
                if (inside && !insertAt) {
                    insertAt = i + 1;
                }
                continue;
            }
            if (inside && !Trim(lines[i]).empty()) {
                insertAt = i + 1;
            }
        }
        if (insertAt) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAt), std::move(entry));
        } else {
            if (!lines.empty() && !Trim(lines.back()).empty()) {
                lines.emplace_back();
            }
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(std::move(entry));
        }
    }

    std::error_code ec;
    if (m_path.has_parent_path()) {
        std::filesystem::create_directories(m_path.parent_path(), ec);
    }
    std::filesystem::path temp = m_path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        out.flush();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::filesystem::rename(temp, m_path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

bool IniFile::WriteUInt(std::string_view section, std::string_view key, std::uint32_t value) {
    return WriteString(section, key, std::to_string(value));
}
