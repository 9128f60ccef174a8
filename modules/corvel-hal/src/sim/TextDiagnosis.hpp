#pragma once

// Where in a document's text a byte lies, and why a text that does not parse may not be JSON
// text at all: the words a robot programmer needs when an editor saved the file in the wrong
// encoding, a word processor curled the quotes, or the file is not text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::hal::sim {

struct TextPosition {
    std::size_t line;    // from 1; lines end at '\n'
    std::size_t column;  // from 1, in characters (a byte that is not UTF-8 counts as one)
};

// The position of the byte at `offset`; an offset at or past the end is the end of the text.
TextPosition positionOf(std::string_view text, std::size_t offset);

// A fault of the whole text, or of its bytes, that makes it unreadable as JSON, and the byte to
// report it at.
struct TextFault {
    std::size_t offset;
    std::string what;
};

// Why `text`, whose parse failed at byte `failedAt`, is not UTF-8 text: a UTF-16 or UTF-32
// file (a byte-order mark, or NUL bytes between the letters), binary data (a NUL byte in the
// first 8000 bytes, the test git uses), or a byte that is not UTF-8 at or before the failure.
// Nothing when the text is UTF-8 as far as the failure and the failure is one of JSON syntax.
std::optional<TextFault> encodingFault(std::string_view text, std::size_t failedAt);

// The offset of the first curly quote (such as “ ” ‘ ’ „ « ») on the line of `offset`, at or
// before it; nothing when there is none.
std::optional<std::size_t> curlyQuoteOnLine(std::string_view text, std::size_t offset);

// What people write in JSON that JSON does not allow, found where a parse failed at `failedAt`:
// a comma after the last element of an array or object (the offset of that comma), or a
// comment, // or /* (the offset of its slash). Nothing for any other failure.
std::optional<TextFault> jsonHabitFault(std::string_view text, std::size_t failedAt);

// The character that starts at `offset`, as text (empty past the end).
std::string_view characterAt(std::string_view text, std::size_t offset);

// The offset of the '[' or '{' that opens nesting level `depth` (the outermost value's is level
// 1) in JSON text that is well formed up to there; the text's size when no value nests so deep.
std::size_t openingOfLevel(std::string_view text, std::size_t depth);

}  // namespace corvel::hal::sim
