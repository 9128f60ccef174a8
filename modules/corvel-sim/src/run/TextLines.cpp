#include "TextLines.hpp"

#include "LabelPlacement.hpp"

namespace corvel::tools::drawing {
namespace {

// The length in bytes of the character that starts at text[i]: its lead byte and the
// continuation bytes after it.
std::size_t characterLength(std::string_view text, std::size_t i) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

// Splits `word`, wider than a line, between characters into lines of `width`; the last piece
// is left in `rest` for the words after it to join.
void breakWord(std::string_view word, double width, double fontSize,
               std::vector<std::string>& lines, std::string& rest) {
    rest.clear();
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t length = characterLength(word, i);
        const std::string_view character = word.substr(i, length);
        if (!rest.empty() && textWidth(rest, fontSize) + textWidth(character, fontSize) > width) {
            lines.push_back(rest);
            rest.clear();
        }
        rest.append(character);
        i += length;
    }
}

}  // namespace

std::vector<std::string> textLines(std::string_view text, double width, double fontSize) {
    std::vector<std::string> lines;
    std::string line;
    bool started = false;  // whether `line` holds a word, even an empty one
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t space = text.find(' ', from);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        const std::string_view word = text.substr(from, end - from);
        const std::string joined = started ? line + " " + std::string(word) : std::string(word);
        if (!started || textWidth(joined, fontSize) <= width) {
            line = joined;
        } else {
            lines.push_back(line);
            line = std::string(word);
        }
        started = true;
        if (textWidth(line, fontSize) > width) {
            // Only a word alone on its line is too wide: it is broken where it has to be.
            const std::string whole = line;
            breakWord(whole, width, fontSize, lines, line);
        }
        if (space == std::string_view::npos) {
            break;
        }
        from = space + 1;
    }
    lines.push_back(line);
    return lines;
}

}  // namespace corvel::tools::drawing
