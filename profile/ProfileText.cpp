/*
 * Reads and edits INI text as a plain vector of lines, with no parsed copy beside it. SectionName
 * and KeyValue decide what a line is, and ForEachKey uses both to visit a section's pairs;
 * lookups, changes and removals are built on that walk. A save runs IniSplit, then the edits, then
 * IniJoin, so comments and malformed lines pass through in place. A section whose header occurs
 * more than once is treated as one section.
 */
#include "profile/ProfileText.h"

#include "link/Ascii.h"

#include <algorithm>

namespace {

// A fixed set rather than std::isspace, which depends on the locale and is undefined for the
// negative char values that UTF-8 bytes can have.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// "[name]" -> name
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    // The first ']' ends the name and what follows is ignored: "[Ports] x" gives Ports. "[]" gives
    // an empty name, which is still a header and so ends the section before it.
    const auto close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// "key=value" -> key, value (trimmed; matching quotes around the value dropped)
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
    const auto eq = line.find('=');
    // A header may hold '=' too: "[a=b]" is a section, not a key. The split is at the first '=',
    // so "a=b=c" gives a and "b=c".
    if (eq == std::string_view::npos || SectionName(line)) {
        return std::nullopt;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty() || key.front() == ';') {
        return std::nullopt;
    }
    // Two characters are needed, so a lone quote stays a value. One pair goes and the inside is
    // not trimmed again, which is how spaces at the ends survive.
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::pair{key, value};
}

// Calls fn(key, value, lineIndex) for each key of the section.
template <class Fn>
void ForEachKey(const std::vector<std::string>& lines, std::string_view section, Fn fn) {
    // Lines before the first header belong to no section. fn gets views into lines, so it must not
    // change the vector; callers note indices or copies and edit after the walk.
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

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The value as written after '=': quoted when reading would change it.
std::string Written(std::string_view value) {
    const bool trimmed = Trim(value) != value;
    const bool quoted =
        value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
    // KeyValue drops one outer pair, so one is added: the value 'x' with its quotes is written
    // "'x'" and reads back whole. Quotes inside need no escape, as reading looks only at the two
    // ends.
    if (trimmed || quoted) {
        return '"' + std::string(value) + '"';
    }
    return std::string(value);
}

} // namespace

std::vector<std::string> IniSplit(std::string_view text) {
    // A byte-order mark that an editor put before the first line is no part
    // of it (else it would hide the first section's header); it is not
    // written back.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    while (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<std::string> lines;
    // A final LF starts no extra line: "a\r\n\nb\n" gives "a", "" and "b". Splitting and joining
    // again therefore does not make the file grow.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
    }
    return lines;
}

std::string IniJoin(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::optional<std::string> IniGet(const std::vector<std::string>& lines, std::string_view section,
                                  std::string_view key) {
    std::optional<std::string> found;
    ForEachKey(lines, section, [&](std::string_view k, std::string_view v, std::size_t) {
        // The walk has no early stop, so the test on found is what makes the first value win.
        if (!found && EqualsIgnoringCase(k, key)) {
            found = std::string(v);
        }
    });
    return found;
}

std::map<std::string, std::string> IniSection(const std::vector<std::string>& lines,
                                              std::string_view section) {
    std::map<std::string, std::string> keys;
    ForEachKey(lines, section, [&](std::string_view k, std::string_view v, std::size_t) {
        // emplace leaves an existing entry alone, so the first value stays. The map tells case
        // apart: COM1 and com1 become two entries here, though IniGet takes them for one key.
        keys.emplace(std::string(k), std::string(v));
    });
    return keys;
}

// Each refusal mirrors a reading rule above: section "a]b" would read back as "a", and key "a=b"
// as key "a". Values are refused only for line breaks, since Written takes care of their ends.
std::string IniRefusal(std::string_view section, std::string_view key, std::string_view value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        return "a line break in a setting";
    }
    if (section.empty() || Trim(section) != section ||
        section.find(']') != std::string_view::npos) {
        return "a section name that is empty, holds ']' or starts or ends with a space";
    }
    if (key.empty() || Trim(key) != key || key.find('=') != std::string_view::npos ||
        key.front() == ';' || key.front() == '[') {
        return "a key that is empty, holds '=', starts with ';' or '[' or starts or ends with "
               "a space";
    }
    return {};
}

bool IniSet(std::vector<std::string>& lines, std::string_view section, std::string_view key,
            std::string_view value) {
    if (!IniRefusal(section, key, value).empty()) {
        return false;
    }
    std::optional<std::size_t> keyLine;
    std::string spelling; // a key already there keeps its spelling
    ForEachKey(lines, section, [&](std::string_view k, std::string_view, std::size_t i) {
        if (!keyLine && EqualsIgnoringCase(k, key)) {
            keyLine = i;
            spelling = std::string(k);
        }
    });
    // Changes the line IniGet would find, so later duplicates stay without effect. The line is
    // rebuilt: "Baud = 9600" set to 28800 becomes "Baud=28800".
    if (keyLine) {
        lines[*keyLine] = spelling + "=" + Written(value);
        return true;
    }
    std::string entry = std::string(key) + "=" + Written(value);
    // After the last non-blank line of the section, or in a new section at the end.
    std::optional<std::size_t> insertAt;
    bool inside = false;
    // For "[A]", "x=1", "", "[B]" the place for a key of A moves from 1 to 2, so the entry lands
    // above the blank line. A repeated header with nothing under it does not move the place.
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
    return true;
}

void IniDropKeys(std::vector<std::string>& lines, std::string_view section) {
    // Marked first and removed afterwards, since erasing during the walk would shift the indices
    // it hands out.
    std::vector<bool> drop(lines.size(), false);
    ForEachKey(lines, section,
               [&](std::string_view, std::string_view, std::size_t line) { drop[line] = true; });
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!drop[i]) {
            kept.push_back(std::move(lines[i]));
        }
    }
    lines = std::move(kept);
}
