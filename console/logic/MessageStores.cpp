/*
 * Keeps two lists of messages, a history with the newest first and a set of messages under unique
 * names, and moves both to and from numbered profile sections. A value is written as a kind prefix
 * plus escaped content and read back through the reverse steps, where an entry that does not parse
 * is skipped and the rest still load. Browsing the history rests on a cursor, an index into its
 * entries, and on a draft kept beside it, so whatever shifts the entries must end browsing first.
 */
#include "console/logic/MessageStores.h"

#include "console/logic/PasteRules.h"
#include "profile/IniFile.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

namespace {

constexpr std::string_view kHistorySection = "History";
constexpr std::string_view kMessagesSection = "Messages";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// SplitKind accepts exactly these two prefixes, so the two functions change together.
std::string_view KindPrefix(MessageKind kind) {
    return kind == MessageKind::Hex ? "H:" : "T:";
}

// "T:..." or "H:..." into its kind and the rest.
std::optional<std::pair<MessageKind, std::string_view>> SplitKind(std::string_view value) {
    if (value.size() < 2 || value[1] != ':' || (value[0] != 'T' && value[0] != 'H')) {
        return std::nullopt;
    }
    return std::pair{value[0] == 'H' ? MessageKind::Hex : MessageKind::Text, value.substr(2)};
}

// Hex content is digits only, without spaces; an odd count passes, as does empty content.
bool ValidContent(const Message& m) {
    return m.kind == MessageKind::Text ||
           std::all_of(m.content.begin(), m.content.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

// The section's values under the keys 1, 2, ..., in the order of their numbers.
std::vector<std::string> NumberedValues(const IniFile& profile, std::string_view section,
                                        std::size_t most) {
    // Sorted as numbers, so key 10 comes after key 2. Of two keys with the same number, such as
    // "1" and "01", emplace keeps the one met first.
    std::map<std::size_t, std::string> numbered;
    for (auto& [key, value] : profile.GetSection(section)) {
        std::size_t n = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), n);
        // The whole key must be the number: "3x" parses as 3 but stops before the end, so it is
        // passed over.
        if (error == std::errc() && end == key.data() + key.size() && n >= 1 && n <= most) {
            numbered.emplace(n, value);
        }
    }
    // Gaps close up: keys 1 and 4 give the values 0 and 1 of the result.
    std::vector<std::string> values;
    for (auto& [n, value] : numbered) {
        values.push_back(std::move(value));
    }
    return values;
}

// Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates).
bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        std::uint32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, and F5 upwards lies past U+10FFFF, so neither
        // is taken as a lead byte. Nor is a stray continuation byte (80 to BF).
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            c = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            c = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            c = b & 0x07u;
        } else {
            return false;
        }
        // The lead byte and its `more` followers must all be there; this keeps s[i + k] below
        // within the string.
        if (s.size() - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (t & 0x3Fu);
        }
        // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; F4 90 80 80 gives
        // 0x110000 and is too large. Two-byte forms need no check, since their lead starts at C2.
        if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (more == 3 && (c < 0x10000 || c > 0x10FFFF))) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// Each byte from 0x80 up becomes two: E9 turns into C3 A9.
std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

} // namespace

// The result is printable ASCII only, so a line break in a message cannot split its profile line:
// a newline becomes \x0A. `alsoEscaped` names further characters to hide, such as a separator the
// caller puts between fields.
std::string EscapeValue(std::string_view bytes, std::string_view alsoEscaped) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b >= 0x7F || alsoEscaped.find(ch) != std::string_view::npos) {
            out += "\\x";
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::string> UnescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        unsigned b = 0;
        if (i + 3 >= value.size() || value[i + 1] != 'x') {
            return std::nullopt;
        }
        const auto [end, error] =
            std::from_chars(value.data() + i + 2, value.data() + i + 4, b, 16);
        // from_chars is content with one digit, so the end is checked too: "\x4g" stops early and
        // is refused.
        if (error != std::errc() || end != value.data() + i + 4) {
            return std::nullopt;
        }
        out += static_cast<char>(b);
        // With the loop's own ++i this passes the four characters of \xNN.
        i += 3;
    }
    return out;
}

// Two hex digits make a byte and a single last digit counts as one: "ABC" is 2 bytes.
std::size_t MessageBytes(const Message& message) {
    const std::size_t length = message.content.size();
    return message.kind == MessageKind::Hex ? (length + 1) / 2 : length;
}

// ---------------------------------------------------------------- History

MessageHistory::MessageHistory() : m_maxBytes(static_cast<std::size_t>(kMaxMaxBytes)) {}

// Entries already held are dropped when they exceed the new limit. Browsing ends only if something
// is dropped, because only then do the indices move.
void MessageHistory::SetMaxBytes(std::size_t maxBytes) {
    m_maxBytes = maxBytes;
    const auto tooLong = [maxBytes](const Message& m) { return MessageBytes(m) > maxBytes; };
    if (std::any_of(m_entries.begin(), m_entries.end(), tooLong)) {
        EndBrowsing();
        std::erase_if(m_entries, tooLong);
    }
}

// Browsing ends even when the message is then not added. Only the newest entry is compared, so A,
// B, A stays as three entries while A, A becomes one.
void MessageHistory::Add(Message message) {
    EndBrowsing();
    if (message.content.empty() || (!m_entries.empty() && m_entries.front() == message)) {
        return;
    }
    m_entries.push_front(std::move(message));
    if (m_entries.size() > kCapacity) {
        m_entries.pop_back();
    }
}

// Steps to the next older entry of `kind`, passing over the other kind. With text at 0 and 2 and
// hex at 1, text goes to 0, then 2, then nothing, and the cursor stays at 2. The first step that
// finds an entry keeps `current` as the draft for Newer to give back.
std::optional<std::string> MessageHistory::Older(MessageKind kind, std::string_view current) {
    if (m_cursor && kind != m_browseKind) {
        EndBrowsing();
    }
    const std::size_t from = m_cursor ? *m_cursor + 1 : 0;
    for (std::size_t i = from; i < m_entries.size(); ++i) {
        if (m_entries[i].kind == kind) {
            if (!m_cursor) {
                m_draft = std::string(current);
                m_browseKind = kind;
            }
            m_cursor = i;
            return m_entries[i].content;
        }
    }
    return std::nullopt;
}

std::optional<std::string> MessageHistory::Newer(MessageKind kind) {
    if (!m_cursor || kind != m_browseKind) {
        return std::nullopt;
    }
    // The test comes before the decrement, so a cursor of 2 visits 1 and 0 and the unsigned index
    // never wraps within the body.
    for (std::size_t i = *m_cursor; i-- > 0;) {
        if (m_entries[i].kind == kind) {
            m_cursor = i;
            return m_entries[i].content;
        }
    }
    // Past the newest entry browsing is over and the draft returns; it may be an empty string,
    // which differs from the nullopt given when not browsing.
    m_cursor.reset();
    return std::exchange(m_draft, {});
}

void MessageHistory::EndBrowsing() {
    m_cursor.reset();
    m_draft.clear();
}

void MessageHistory::Load(const IniFile& profile) {
    m_entries.clear();
    EndBrowsing();
    for (const std::string& value : NumberedValues(profile, kHistorySection, kCapacity)) {
        const auto split = SplitKind(value);
        if (!split) {
            continue;
        }
        auto content = UnescapeValue(split->second);
        if (content && !content->empty()) {
            Message m{split->first, std::move(*content)};
            // The limit set by SetMaxBytes applies here as well, so a longer entry in the profile
            // is not loaded.
            if (ValidContent(m) && MessageBytes(m) <= m_maxBytes) {
                m_entries.push_back(std::move(m));
            }
        }
    }
}

// Only collects the edit, so a caller can apply it together with others; Save applies it alone.
void MessageHistory::AddTo(IniEdits& edits) const {
    std::vector<std::string> values;
    for (const Message& m : m_entries) {
        values.push_back(std::string(KindPrefix(m.kind)) + EscapeValue(m.content));
    }
    // The whole section: an entry dropped is gone from the profile too.
    edits.ReplaceNumbered(kHistorySection, values);
}

bool MessageHistory::Save(IniFile& profile) const {
    IniEdits edits;
    AddTo(edits);
    return profile.Apply(edits);
}

// ---------------------------------------------------------------- Saved messages

bool SavedMessages::Store(std::string name, Message message) {
    if (name.empty() || !ValidContent(message)) {
        return false;
    }
    // A known name is replaced in place and keeps its index, even when the list is full; the
    // capacity holds back new names only.
    for (SavedMessage& s : m_entries) {
        if (s.name == name) {
            s.message = std::move(message);
            return true;
        }
    }
    if (m_entries.size() >= kCapacity) {
        return false;
    }
    m_entries.push_back({std::move(name), std::move(message)});
    return true;
}

// Later messages move down by one, so the index passed to SavedMessageKey changes for them.
bool SavedMessages::Remove(std::size_t index) {
    if (index >= m_entries.size()) {
        return false;
    }
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool SavedMessages::Change(std::size_t index, std::string name, Message message) {
    if (index >= m_entries.size() || name.empty() || !ValidContent(message)) {
        return false;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // The entry may keep its own name; a name held by another entry is refused, since names
        // are unique.
        if (i != index && m_entries[i].name == name) {
            return false;
        }
    }
    m_entries[index] = {std::move(name), std::move(message)};
    return true;
}

void SavedMessages::Load(const IniFile& profile) {
    m_entries.clear();
    const std::vector<std::string> values = NumberedValues(profile, kMessagesSection, kCapacity);
    for (const std::string& value : values) {
        const auto split = SplitKind(value);
        if (!split) {
            continue;
        }
        // Save escapes a colon in the name as \x3A, so the first one left is the separator and the
        // content may hold more: "a\x3Ab:c:d" is the name "a:b" with the content "c:d".
        const std::size_t colon = split->second.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        auto name = UnescapeValue(split->second.substr(0, colon));
        auto content = UnescapeValue(split->second.substr(colon + 1));
        if (name && !IsUtf8(*name)) {
            *name = Latin1ToUtf8(*name); // written by a console that kept names in Latin-1
        }
        if (name && content &&
            MessageBytes({split->first, *content}) <= static_cast<std::size_t>(kMaxMaxBytes)) {
            // Store also refuses empty names and bad hex. When a name occurs twice, the later
            // message takes the earlier one's place.
            Store(std::move(*name), {split->first, std::move(*content)});
        }
    }
}

bool SavedMessages::Save(IniFile& profile) const {
    std::vector<std::string> values;
    for (const SavedMessage& s : m_entries) {
        values.push_back(std::string(KindPrefix(s.message.kind)) + EscapeValue(s.name, ":") + ":" +
                         EscapeValue(s.message.content));
    }
    // The whole section: a removed message stays removed.
    return profile.ReplaceNumbered(kMessagesSection, values);
}

// Follows the number row: index 0 is Ctrl+1, 9 is Ctrl+0, 11 is Ctrl+=. An index beyond the
// capacity gives an empty string, and so would any slot added to kCapacity without a key here.
std::string SavedMessageKey(std::size_t index) {
    static constexpr std::string_view kKeys[SavedMessages::kCapacity] = {
        "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5", "Ctrl+6",
        "Ctrl+7", "Ctrl+8", "Ctrl+9", "Ctrl+0", "Ctrl+-", "Ctrl+="};
    return index < SavedMessages::kCapacity ? std::string(kKeys[index]) : std::string();
}
