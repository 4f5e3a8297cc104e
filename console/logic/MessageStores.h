#pragma once
// The messages the console remembers: the history of sent ones (recalled
// with Up and Down, as in a shell) and the saved ones (sent again on a key of
// their own). Both are kept in the profile; no widgets here.
//
// A message is what one of the send fields held: 8-bit text (Latin-1 bytes)
// or hex digits as typed. In the profile each is one value, its kind first:
//   [History]            [Messages]
//   1=T:Hello            1=T:greeting:Hello
//   2=H:48490D0A         2=H:ping:FF00
// with '\' written "\\" and any byte outside printable ASCII (and ':' in a
// saved message's name) written "\xHH", so every value is one plain line.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniEdits;
class IniFile;

enum class MessageKind { Text, Hex };

struct Message {
    MessageKind kind = MessageKind::Text;
    std::string content; // text as Latin-1 bytes, or hex digits
    bool operator==(const Message&) const = default;
};

// The escaping used in the profile's values; Unescape gives back what Escape
// was given (and nullopt for a malformed value).
std::string EscapeValue(std::string_view bytes, std::string_view alsoEscaped = {});
std::optional<std::string> UnescapeValue(std::string_view value);

// The bytes a message stands for: its text, or its hex digits two a byte (an
// odd last digit counting as one).
std::size_t MessageBytes(const Message& message);

// The sent messages, newest first: at most kCapacity, a repeat of the newest
// not stored again. Browsing walks the messages of one kind from the newest,
// keeping the line being edited to come back to past the newest; a recalled
// message edited in its field leaves the stored one as it was. Only messages
// the fields can take are kept: one longer than the field limit (MaxBytes)
// could never be recalled, and is dropped (at load, and when the limit is
// lowered), never carried on in the profile.
class MessageHistory {
public:
    static constexpr std::size_t kCapacity = 100;

    // Keeps what the fields take at the largest MaxBytes until told the limit.
    MessageHistory();
    // The fields' limit in bytes; longer messages go.
    void SetMaxBytes(std::size_t maxBytes);

    // Stores a sent message and ends any browsing. An empty one is not stored.
    void Add(Message message);
    const std::deque<Message>& Entries() const { return m_entries; }

    // The next older message of `kind` (Up); `current` is the field's text,
    // kept when browsing starts. Nullopt when there is none older.
    std::optional<std::string> Older(MessageKind kind, std::string_view current);
    // The next newer one (Down), the kept line after the newest; nullopt when
    // not browsing.
    std::optional<std::string> Newer(MessageKind kind);
    // Browsing ends (the field was edited elsewhere, another field used).
    void EndBrowsing();

    void Load(const IniFile& profile);
    // The whole [History] section among the edits of a save.
    void AddTo(IniEdits& edits) const;
    // False when the profile refused it (its LastError() tells why).
    bool Save(IniFile& profile) const;

private:
    std::deque<Message> m_entries;
    std::size_t m_maxBytes;
    std::optional<std::size_t> m_cursor; // the entry shown, while browsing
    MessageKind m_browseKind = MessageKind::Text;
    std::string m_draft;
};

struct SavedMessage {
    // As typed, in UTF-8: any name comes back as it was, and two names that
    // differ stay two (a name read that is no UTF-8 is taken as Latin-1).
    std::string name;
    Message message;
    bool operator==(const SavedMessage&) const = default;
};

// The saved messages, in the order of their keys. One that no field could
// take at any MaxBytes is not loaded (nor written back).
class SavedMessages {
public:
    // One key each: Ctrl+1 ... Ctrl+9, Ctrl+0, Ctrl+- and Ctrl+=.
    static constexpr std::size_t kCapacity = 12;

    const std::vector<SavedMessage>& Entries() const { return m_entries; }
    // Stores a message under a name: a name already there gets the new
    // message and keeps its place. False when the name is empty or all places
    // are taken.
    bool Store(std::string name, Message message);
    // False when there is no such entry.
    bool Remove(std::size_t index);
    // A new name and content for an entry; false when out of range, the
    // name empty or another entry's.
    bool Change(std::size_t index, std::string name, Message message);

    void Load(const IniFile& profile);
    bool Save(IniFile& profile) const;

private:
    std::vector<SavedMessage> m_entries;
};

// The key of the saved message at `index`, as a key sequence's portable text
// ("Ctrl+1" ... "Ctrl+="), or empty past the last.
std::string SavedMessageKey(std::size_t index);
