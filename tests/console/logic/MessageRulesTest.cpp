// The send fields' rules apart from any widget: what a paste into the
// hexadecimal field leaves, the limit and its counter, and the history and
// saved messages with their profile format.

#include "console/logic/MessageStores.h"
#include "console/logic/PasteRules.h"
#include "profile/IniFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PasteCase {
    const char16_t* pasted;
    const char* digits;  // kept, when taken
    const char* refusal; // part of the note, when refused
};

TEST(HexPasteTest, KeepsDigitsDropsSeparatorsOrRefusesWhole) {
    const PasteCase cases[] = {
        // The console's own hex log, and the usual ways bytes are written.
        {u"48 49 0D 0A", "48490D0A", nullptr},
        {u"48\t49\r\n0d,0a", "48490d0a", nullptr},
        {u"48:49-0D", "48490D", nullptr},
        {u" 4849 0D0A \n", "48490D0A", nullptr},
        {u"0x48, 0X49,0x0a", "48490a", nullptr},
        {u"4", "4", nullptr}, // one digit alone: a byte being typed
        {u"", "", nullptr},
        {u" ,\n", "", nullptr},
        // Refused whole, saying why.
        {u"48 4G", nullptr, "'G'"},
        {u"48 49h", nullptr, "'h'"},
        {u"48.49", nullptr, "'.'"},
        {u"0x", nullptr, "'x'"},
        {u"100x41", nullptr, "'x'"}, // "0x" only starts a byte
        {u"48\u00A049", nullptr, "'\u00A0'"},
        {u"48\x01", nullptr, "U+0001"},
        {u"48\u20AC", nullptr, "'\u20AC'"},
        // Bytes of one digit among others would run into each other.
        {u"0x1, 0x2", nullptr, "odd number of digits"},
        {u"48 4 49", nullptr, "odd number of digits"},
        {u"0xA", nullptr, "odd number of digits"},
    };
    for (const PasteCase& c : cases) {
        const QString pasted = QString::fromUtf16(c.pasted);
        SCOPED_TRACE(pasted.toStdString());
        const HexPaste result = FilterHexPaste(pasted);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(result.Refused()) << result.refusal.toStdString();
            EXPECT_EQ(result.digits, QString::fromLatin1(c.digits));
        } else {
            EXPECT_TRUE(result.Refused());
            EXPECT_TRUE(result.digits.isEmpty());
            EXPECT_TRUE(result.refusal.contains(QString::fromUtf8(c.refusal)))
                << result.refusal.toStdString();
        }
    }
}

TEST(FieldLimitTest, CounterShowsNearAndAtTheLimitOnly) {
    EXPECT_EQ(ByteCounter(15, 20), "");
    EXPECT_EQ(ByteCounter(16, 20), "16 / 20 bytes");
    EXPECT_EQ(ByteCounter(20, 20), "20 / 20 bytes");
    EXPECT_EQ(ByteCounter(0, 3), ""); // an empty field says nothing
    EXPECT_EQ(ByteCounter(1, 1), "1 / 1 bytes");
    EXPECT_EQ(TooLongNote(23, 20), "too long: 23 of 20 bytes");
    EXPECT_EQ(FieldBytes(5, true), 3); // an odd digit is a byte begun
    EXPECT_EQ(FieldBytes(5, false), 5);
}

class ProfileFileTest : public ::testing::Test {
protected:
    std::filesystem::path Path() const { return m_dir / "sondrel.ini"; }
    void Write(const std::string& text) const { std::ofstream(Path()) << text; }
    std::string Text() const {
        std::ifstream in(Path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testsupport::TempDir m_folder{"sondrel-messages"};
    const std::filesystem::path& m_dir = m_folder.Path();
};

TEST_F(ProfileFileTest, MaxBytesOutOfRangeOrJunkReadsAsTheDefault) {
    const std::pair<const char*, int> cases[] = {
        {"", 20},
        {"MaxBytes=200\n", 200},
        {"MaxBytes=1\n", 1},
        {"MaxBytes=253\n", 253},
        {"MaxBytes=0\n", 20},
        {"MaxBytes=254\n", 20},
        {"MaxBytes=-5\n", 20},
        {"MaxBytes=abc\n", 20},
        {"MaxBytes=40x\n", 20},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        Write(std::string("[Send]\n") + line);
        EXPECT_EQ(ReadMaxBytes(IniFile(Path())), expected);
    }
    IniFile profile(Path());
    ASSERT_TRUE(WriteMaxBytes(profile, 120));
    EXPECT_EQ(ReadMaxBytes(IniFile(Path())), 120);
}

TEST(EscapeTest, EveryByteComesBackAndTheValueIsOnePlainLine) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    all += "\\x41\\";
    const std::string escaped = EscapeValue(all, ":");
    for (const char c : escaped) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F && c != ':') << int(c);
    }
    EXPECT_EQ(UnescapeValue(escaped), all);
    for (const char* bad : {"\\", "\\x4", "\\xZZ", "\\q", "ab\\x"}) {
        EXPECT_EQ(UnescapeValue(bad), std::nullopt) << bad;
    }
}

TEST(MessageHistoryTest, NewestFirstBoundedAndNoRepeatOfTheNewest) {
    MessageHistory h;
    h.Add({MessageKind::Text, "a"});
    h.Add({MessageKind::Text, "a"}); // the same again: once
    h.Add({MessageKind::Hex, "61"}); // the same bytes as hex: another message
    h.Add({MessageKind::Text, "b"});
    h.Add({MessageKind::Text, "a"}); // not a repeat of the one before
    h.Add({MessageKind::Text, ""});  // nothing sent
    const std::vector<Message> expected{{MessageKind::Text, "a"},
                                        {MessageKind::Text, "b"},
                                        {MessageKind::Hex, "61"},
                                        {MessageKind::Text, "a"}};
    EXPECT_EQ(std::vector<Message>(h.Entries().begin(), h.Entries().end()), expected);

    for (int i = 0; i < 150; ++i) {
        h.Add({MessageKind::Text, std::to_string(i)});
    }
    ASSERT_EQ(h.Entries().size(), MessageHistory::kCapacity);
    EXPECT_EQ(h.Entries().front().content, "149");
    EXPECT_EQ(h.Entries().back().content, "50");
}

TEST(MessageHistoryTest, BrowsingLikeAShellKeepsTheEditedLineAndTheStore) {
    MessageHistory h;
    h.Add({MessageKind::Text, "one"});
    h.Add({MessageKind::Hex, "FF"});
    h.Add({MessageKind::Text, "two"});
    EXPECT_EQ(h.Newer(MessageKind::Text), std::nullopt); // not browsing
    EXPECT_EQ(h.Older(MessageKind::Text, "draft"), "two");
    // The recalled message edited in the field: what is stored stays.
    EXPECT_EQ(h.Older(MessageKind::Text, "two, edited"), "one"); // hex skipped
    EXPECT_EQ(h.Older(MessageKind::Text, "one"), std::nullopt);  // the oldest
    EXPECT_EQ(h.Newer(MessageKind::Text), "two");
    EXPECT_EQ(h.Newer(MessageKind::Text), "draft"); // the line being typed
    EXPECT_EQ(h.Newer(MessageKind::Text), std::nullopt);
    // The other field browses its own kind, from the newest.
    EXPECT_EQ(h.Older(MessageKind::Text, ""), "two");
    EXPECT_EQ(h.Older(MessageKind::Hex, "0"), "FF");
    EXPECT_EQ(h.Newer(MessageKind::Hex), "0");
    EXPECT_EQ(h.Entries().at(0).content, "two");
    // Sending ends browsing: Up starts again at the newest.
    EXPECT_EQ(h.Older(MessageKind::Text, ""), "two");
    h.Add({MessageKind::Text, "three"});
    EXPECT_EQ(h.Older(MessageKind::Text, ""), "three");
}

TEST_F(ProfileFileTest, HistoryComesBackExactlyFromTheProfile) {
    Write("[Sondrel]\nCOM=COM1\n");
    MessageHistory h;
    const std::vector<Message> sent{
        {MessageKind::Text, std::string("\0\r\n\"q\" \\x41 \xFF;", 14)},
        {MessageKind::Text, "  spaced  "},
        {MessageKind::Hex, "0d0A"},
        {MessageKind::Text, "T:H:=[x]"},
    };
    for (const Message& m : sent) {
        h.Add(m);
    }
    IniFile profile(Path());
    ASSERT_TRUE(h.Save(profile)) << profile.LastError();
    MessageHistory loaded;
    loaded.Load(IniFile(Path()));
    EXPECT_EQ(loaded.Entries(), h.Entries());
    EXPECT_NE(Text().find("COM=COM1"), std::string::npos); // the rest is kept
}

TEST_F(ProfileFileTest, HistoryReadsInNumberOrderAndSkipsWhatItCannotUse) {
    Write("[History]\n10=T:ten\n2=T:two\n1=H:01\nx=T:junk\n0=T:junk\n101=T:junk\n3=Q:junk\n"
          "4=H:zz\n5=T:bad\\x4\n6=\n");
    MessageHistory h;
    h.Load(IniFile(Path()));
    const std::vector<Message> expected{
        {MessageKind::Hex, "01"}, {MessageKind::Text, "two"}, {MessageKind::Text, "ten"}};
    EXPECT_EQ(std::vector<Message>(h.Entries().begin(), h.Entries().end()), expected);
}

// The history keeps only what the fields can take: a message longer than the
// limit is dropped at load and when the limit is lowered, and so is never
// written back.
TEST_F(ProfileFileTest, HistoryDropsWhatTheFieldsCannotTake) {
    Write("[History]\n1=T:12345\n2=T:123456\n3=H:0102030405\n4=H:010203040506\n"
          "5=H:010203040\n6=T:\xE9\xE9\xE9\xE9\xE9\xE9\n7=T:\\xE9\\xE9\\xE9\n");
    MessageHistory h;
    h.SetMaxBytes(5);
    h.Load(IniFile(Path()));
    const std::vector<Message> kept{{MessageKind::Text, "12345"},
                                    {MessageKind::Hex, "0102030405"},
                                    {MessageKind::Hex, "010203040"},
                                    {MessageKind::Text, "\xE9\xE9\xE9"}};
    EXPECT_EQ(std::vector<Message>(h.Entries().begin(), h.Entries().end()), kept);

    // Browsing, then the limit lowered: the longer ones go, browsing ends.
    EXPECT_EQ(h.Older(MessageKind::Text, "draft"), "12345");
    h.SetMaxBytes(3);
    EXPECT_EQ(h.Newer(MessageKind::Text), std::nullopt);
    EXPECT_EQ(std::vector<Message>(h.Entries().begin(), h.Entries().end()),
              (std::vector<Message>{{MessageKind::Text, "\xE9\xE9\xE9"}}));
    IniFile profile(Path());
    ASSERT_TRUE(h.Save(profile)) << profile.LastError();
    EXPECT_EQ(IniFile(Path()).GetSection("History"),
              (std::map<std::string, std::string>{{"1", "T:\\xE9\\xE9\\xE9"}}));
}

// A saved message no field could take at any MaxBytes is not loaded.
TEST_F(ProfileFileTest, SavedMessagesNoFieldCanTakeAreNotLoaded) {
    const std::string most(static_cast<std::size_t>(kMaxMaxBytes), 'a');
    Write("[Messages]\n1=T:fits:" + most + "\n2=T:over:" + most +
          "a\n3=H:hex:" + std::string(2 * most.size(), '0') +
          "\n4=H:hex over:" + std::string(2 * most.size() + 1, '0') + "\n");
    SavedMessages s;
    s.Load(IniFile(Path()));
    ASSERT_EQ(s.Entries().size(), 2U);
    EXPECT_EQ(s.Entries()[0].name, "fits");
    EXPECT_EQ(s.Entries()[1].name, "hex");
}

TEST(SavedMessagesTest, NamesKeepTheirPlacesUpToTwelveKeys) {
    SavedMessages s;
    EXPECT_FALSE(s.Store("", {MessageKind::Text, "x"}));
    EXPECT_FALSE(s.Store("bad", {MessageKind::Hex, "4G"}));
    ASSERT_TRUE(s.Store("ping", {MessageKind::Hex, "FF00"}));
    ASSERT_TRUE(s.Store("hello", {MessageKind::Text, "Hello"}));
    ASSERT_TRUE(s.Store("ping", {MessageKind::Hex, "FF01"})); // replaced in its place
    ASSERT_EQ(s.Entries().size(), 2U);
    EXPECT_EQ(s.Entries()[0], (SavedMessage{"ping", {MessageKind::Hex, "FF01"}}));
    EXPECT_FALSE(s.Change(1, "ping", {MessageKind::Text, "x"})); // another's name
    EXPECT_TRUE(s.Change(1, "hi", {MessageKind::Text, "Hi"}));
    EXPECT_FALSE(s.Remove(2));
    for (std::size_t i = s.Entries().size(); i < SavedMessages::kCapacity; ++i) {
        ASSERT_TRUE(s.Store("m" + std::to_string(i), {MessageKind::Text, "x"}));
    }
    EXPECT_FALSE(s.Store("one too many", {MessageKind::Text, "x"}));
    // A key each, all different.
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < SavedMessages::kCapacity; ++i) {
        keys.push_back(SavedMessageKey(i));
        EXPECT_FALSE(keys.back().empty());
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    EXPECT_EQ(SavedMessageKey(SavedMessages::kCapacity), "");
}

TEST_F(ProfileFileTest, SavedMessagesRoundTripAndRemovedOnesStayRemoved) {
    SavedMessages s;
    ASSERT_TRUE(s.Store("a:b \\ c", {MessageKind::Text, std::string("x:\0y\r\n", 6)}));
    ASSERT_TRUE(s.Store("ping", {MessageKind::Hex, "FF00"}));
    ASSERT_TRUE(s.Store("last", {MessageKind::Text, "z"}));
    {
        IniFile profile(Path());
        ASSERT_TRUE(s.Save(profile)) << profile.LastError();
    }
    SavedMessages loaded;
    loaded.Load(IniFile(Path()));
    EXPECT_EQ(loaded.Entries(), s.Entries());

    // Removed after a restart: the profile must not bring it back.
    ASSERT_TRUE(loaded.Remove(0));
    {
        IniFile profile(Path());
        ASSERT_TRUE(loaded.Save(profile));
    }
    SavedMessages again;
    again.Load(IniFile(Path()));
    ASSERT_EQ(again.Entries().size(), 2U);
    EXPECT_EQ(again.Entries()[0].name, "ping");
    EXPECT_EQ(again.Entries()[1].name, "last");
}

// Names are text in any script: each comes back as typed, and names that
// differ stay apart. A name an older console wrote in Latin-1 (no UTF-8)
// reads as those Latin-1 characters.
TEST_F(ProfileFileTest, SavedMessageNamesComeBackAsTypedInAnyScript) {
    const std::vector<std::string> names{"\u041f\u0440\u0438\u0432\u0435\u0442", // Cyrillic
                                         "\u4f60\u597d",                         // Chinese
                                         "\u65e5\u672c",
                                         "\u20acuro",
                                         "\u00e9t\u00e9",
                                         "\U0001F642 smile",
                                         "a:b \\ c"};
    SavedMessages s;
    for (const std::string& name : names) {
        ASSERT_TRUE(s.Store(name, {MessageKind::Text, "x"})) << name;
    }
    ASSERT_EQ(s.Entries().size(), names.size());
    {
        IniFile profile(Path());
        ASSERT_TRUE(s.Save(profile)) << profile.LastError();
    }
    SavedMessages loaded;
    loaded.Load(IniFile(Path()));
    EXPECT_EQ(loaded.Entries(), s.Entries());

    const struct {
        const char* written;
        const char* name;
    } legacy[] = {
        {"\\xE9t\\xE9", "\u00e9t\u00e9"},           // Latin-1
        {"\\xC3\\xA9t\\xC3\\xA9", "\u00e9t\u00e9"}, // UTF-8
        {"\\xC0\\x80", "\u00c0\u0080"},             // an overlong form is no UTF-8
        {"\\xED\\xA0\\x80", "\u00ed\u00a0\u0080"},  // nor a surrogate
        {"\\xE2\\x82", "\u00e2\u0082"},             // nor a cut sequence
    };
    for (const auto& c : legacy) {
        SCOPED_TRACE(c.written);
        Write(std::string("[Messages]\n1=T:") + c.written + ":x\n");
        loaded.Load(IniFile(Path()));
        ASSERT_EQ(loaded.Entries().size(), 1U);
        EXPECT_EQ(loaded.Entries()[0].name, c.name);
    }
}

} // namespace
