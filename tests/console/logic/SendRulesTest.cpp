// The send fields' rules without a window: padding, line end and echo of what
// SEND composes, and the line end as the profile spells it.

#include "console/logic/SendRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the fields compose into, by focus, padding and line end.
struct ComposeCase {
    const char* name;
    SendFields fields;
    LineEnd lineEnd;
    Bytes bytes;
    std::optional<std::string> writeBack;
    std::string echo;
};

class ComposeTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTest, FieldsBecomeTheseBytes) {
    const ComposeCase& c = GetParam();
    const FieldMessage m = ComposeFieldMessage(c.fields, c.lineEnd);
    EXPECT_EQ(m.bytes, c.bytes);
    EXPECT_EQ(m.writeBack, c.writeBack);
    EXPECT_EQ(m.echo, c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ComposeTest,
    ::testing::Values(
        ComposeCase{
            "OddHexIsPadded", {"ABC", "", 1}, LineEnd::CrLf, {0xAB, 0x0C}, "AB0C", "AB 0C "},
        // The field keeps the letter case typed; the echo shows the bytes as
        // received hex shows them.
        ComposeCase{"LowerCaseKeptInTheField",
                    {"abc", "**", 1},
                    LineEnd::CrLf,
                    {0xAB, 0x0C},
                    "ab0c",
                    "AB 0C "},
        ComposeCase{
            "HexHasNoLineEnd", {"4869", "Hi", 1}, LineEnd::CrLf, {0x48, 0x69}, {}, "48 69 "},
        ComposeCase{
            "TextCrLf", {"4869", "Hi", 0}, LineEnd::CrLf, {0x48, 0x69, 0x0D, 0x0A}, {}, "Hi\r\n"},
        ComposeCase{"TextLf", {"4869", "Hi", 0}, LineEnd::Lf, {0x48, 0x69, 0x0A}, {}, "Hi\n"},
        ComposeCase{"TextCr", {"4869", "Hi", 0}, LineEnd::Cr, {0x48, 0x69, 0x0D}, {}, "Hi\r"},
        ComposeCase{"TextNone", {"4869", "Hi", 0}, LineEnd::None, {0x48, 0x69}, {}, "Hi"},
        // The text field's preview of an odd hex entry: padded, then the line end.
        ComposeCase{
            "OddHexWithTextFocus", {"414", "A", 0}, LineEnd::Lf, {0x41, 0x04, 0x0A}, "4104", "A\n"},
        ComposeCase{"EmptyHexSendsNothing", {"", "Hi", 0}, LineEnd::CrLf, {}, {}, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(LineEndTest, ProfileValuesInAnyCaseAndUnknownAsDefault) {
    const std::vector<std::pair<const char*, LineEnd>> cases{
        {"CRLF", LineEnd::CrLf}, {"crlf", LineEnd::CrLf}, {"LF", LineEnd::Lf},
        {"lf", LineEnd::Lf},     {"Cr", LineEnd::Cr},     {"NONE", LineEnd::None},
        {"none", LineEnd::None}, {"", LineEnd::CrLf},     {"CR LF", LineEnd::CrLf},
        {"LFX", LineEnd::CrLf},  {"C", LineEnd::CrLf},    {"\r\n", LineEnd::CrLf},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(ParseLineEnd(text), want) << '"' << text << '"';
    }
    // What is written reads back as the same choice.
    for (const LineEnd end : kLineEndChoices) {
        EXPECT_EQ(ParseLineEnd(LineEndName(end)), end) << LineEndName(end);
    }
}

} // namespace
