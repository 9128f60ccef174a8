#pragma once

// A text broken into lines that fit a width, by the pictures' estimate of text widths
// (textWidth), so that a caption or a label longer than its picture is wide stays inside it.

#include <string>
#include <string_view>
#include <vector>

namespace corvel::tools::drawing {

// `text` in lines no wider than `width` px at `fontSize` px: broken at spaces, each line
// holding as many words as fit, and within a word wider than a whole line between two
// characters (never inside a character's UTF-8 bytes). Only the spaces at the breaks are
// dropped; every line holds at least one character, however narrow `width`. An empty text is
// one empty line.
std::vector<std::string> textLines(std::string_view text, double width, double fontSize);

}  // namespace corvel::tools::drawing
