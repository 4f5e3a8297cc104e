// 8-bit text in the controls: one byte a character, whatever Qt holds.

#include "toolkit/Toolkit.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(ControlText, EveryLatin1CharacterIsItsByteAndAnyOtherOneQuestionMark) {
    for (int c = 0; c < 256; ++c) {
        const std::string bytes = ToBytes(QString(QChar(c)));
        ASSERT_EQ(bytes.size(), 1u) << c;
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), c);
        EXPECT_EQ(FromBytes(bytes), QString(QChar(c)));
    }
    struct Case {
        QString text;
        std::string bytes;
    };
    const Case cases[] = {
        {QString::fromUtf8("a\u20acb"), "a?b"},     // beyond Latin-1
        {QString::fromUtf8("a\U0001F600b"), "a?b"}, // beyond 16 bits: still one
        {QString::fromUtf8("\U0001F600\U0001F600"), "??"},
        {QString(QChar(0xD83D)) + QLatin1Char('x'), "?x"}, // a lone high surrogate
        {QString(QChar(0xDE00)), "?"},                     // a lone low surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToBytes(c.text), c.bytes) << c.text.toStdString();
    }
}

} // namespace
