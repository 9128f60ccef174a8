#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "TextLines.hpp"

using corvel::tools::drawing::textLines;

namespace {

struct Case {
    const char* name;
    std::string text;
    double width;  // px, at 10 px: "n" is 6.6 px wide, a space 4.2 px, "é" 10 px
    std::vector<std::string> lines;
};

class TextLinesCase : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(TextLinesCase, BreaksAtSpacesAndWithinWordsTooWideForALine) {
    const Case& c = GetParam();
    EXPECT_EQ(textLines(c.text, c.width, 10.0), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    TextLines, TextLinesCase,
    ::testing::Values(
        Case{"fits", "nn nn nn", 100.0, {"nn nn nn"}}, Case{"empty", "", 100.0, {""}},
        // "nn nn" is 30.6 px.
        Case{"one word a line", "nn nn nn", 30.0, {"nn", "nn", "nn"}},
        Case{"two words then one", "nn nn nn", 31.0, {"nn nn", "nn"}},
        Case{"spaces kept inside a line", "nn  nn", 100.0, {"nn  nn"}},
        // "nnnnn" is 33 px: three characters (19.8 px) on the first line, the rest on the
        // next, where the following word does not fit beside it.
        Case{"a word wider than a line", "nnnnn nn", 20.0, {"nnn", "nn", "nn"}},
        Case{"the end of a broken word takes the next", "nnnnn n", 25.0, {"nnn", "nn n"}},
        // Two bytes a character, 10 px each: never split between its bytes.
        Case{"characters not bytes",
             "\xC3\xA9\xC3\xA9\xC3\xA9",
             25.0,
             {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        Case{"at least a character a line", "nn", 1.0, {"n", "n"}}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });
