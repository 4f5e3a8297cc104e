#pragma once
// The profile's text apart from any file: INI lines read and changed the way
// Profile does it. No Qt and no file access, so the parsing can be fuzzed on
// its own.
//   [Section]        names compare without regard to ASCII letter case
//   key = value      trimmed; one pair of matching quotes around a value dropped
//   ; comment        and any other line are kept as they are

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lines split at LF; CRs ending a line are dropped, and so is a UTF-8
// byte-order mark (or several) before the first line: the lines, and so the
// text IniJoin makes of them, have none.
std::vector<std::string> IniSplit(std::string_view text);
// Each line ended with LF.
std::string IniJoin(const std::vector<std::string>& lines);

// The first value of the key in the section (any of its headers).
std::optional<std::string> IniGet(const std::vector<std::string>& lines, std::string_view section,
                                  std::string_view key);
// Every key of the section with its first value, keys as written.
std::map<std::string, std::string> IniSection(const std::vector<std::string>& lines,
                                              std::string_view section);

// Why the entry cannot be written so that it reads back as given (a line
// break anywhere, a section name with ']', a key with '=', ...); empty when
// it can.
std::string IniRefusal(std::string_view section, std::string_view key, std::string_view value);

// Sets the key: the first line holding it gets the value (the key keeps its
// spelling), else a line is added after the section's last non-blank line, or
// the section is added at the end. A value that would not read back as it is
// (spaces at its ends, quotes around it) is written in quotes. Every other
// line stays as it was. False, with nothing changed, when IniRefusal objects.
bool IniSet(std::vector<std::string>& lines, std::string_view section, std::string_view key,
            std::string_view value);

// Removes every key of the section (under any of its headers); headers,
// comments and other lines stay.
void IniDropKeys(std::vector<std::string>& lines, std::string_view section);
