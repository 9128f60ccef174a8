/*
 * Tests printable and shownKey from MessageText. printable is run over a table of cases. Valid
 * UTF-8 text, including non-ASCII, passes unchanged. Control characters, DEL, C1 codes, line
 * separators and bidi marks become escapes. Each byte that is not part of valid UTF-8 becomes its
 * own \xHH escape. shownKey is checked for its length cut and its escaping.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/MessageText.hpp"

using corvel::hal::sim::printable;
using corvel::hal::sim::shownKey;

namespace {

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};

// Makes gtest show only the case name when a case fails, instead of dumping the struct's bytes.
void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }

class Printable : public testing::TestWithParam<ShownCase> {};

TEST_P(Printable, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
    EXPECT_EQ(printable(GetParam().text), GetParam().shown);
    // Escaping twice changes nothing more: a message may pass through twice.
    EXPECT_EQ(printable(GetParam().shown), GetParam().shown);
}

// The last argument names each test after its name field, so every name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    testing::Values(ShownCase{"PlainText", "robot.sensors.3 \\ \"x\"", "robot.sensors.3 \\ \"x\""},
                    ShownCase{"UnicodeText", "Aréna “1” 日本 🤖", "Aréna “1” 日本 🤖"},
                    ShownCase{"LineBreaksAndTabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
                    ShownCase{"TerminalEscape", "\x1b[2J\x07", "\\u001b[2J\\u0007"},
                    ShownCase{"NulByte", std::string("a\0b", 3), "a\\u0000b"},
                    ShownCase{"DeleteAndC1", "\x7f\xc2\x85\xc2\x9b", "\\u007f\\u0085\\u009b"},
                    ShownCase{"SeparatorsAndBidiOverrides", "\u2028\u2029\u202eabc\u2066",
                              "\\u2028\\u2029\\u202eabc\\u2066"},
                    ShownCase{"Latin1Byte", "Caf\xe9!", "Caf\\xE9!"},
                    ShownCase{"CutShort", "\xe2\x80", "\\xE2\\x80"},
                    ShownCase{"StrayContinuation", "\x80x", "\\x80x"},
                    ShownCase{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
                    ShownCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
                    ShownCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}),
    [](const testing::TestParamInfo<ShownCase>& info) { return info.param.name; });

TEST(ShownKey, ShortensHugeKeysOnACharacterBoundary) {
    const std::string sixtyFour(64, 'k');
    EXPECT_EQ(shownKey(sixtyFour), sixtyFour);
    // At 65 bytes the key is cut to 60 bytes and "..." is added, so 64 is the longest key shown
    // whole.
    EXPECT_EQ(shownKey(sixtyFour + "k"), std::string(60, 'k') + "...");
    // "é" takes two bytes; the cut at byte 60 would split the one that starts at byte 59.
    EXPECT_EQ(shownKey(std::string(59, 'k') + "éééé"), std::string(59, 'k') + "...");
    // Keys are escaped in the same way as printable escapes text.
    EXPECT_EQ(shownKey("a\nb"), "a\\nb");
}

}  // namespace
