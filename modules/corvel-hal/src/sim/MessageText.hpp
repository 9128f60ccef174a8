#pragma once

// Text from a document, made fit for a message on a terminal: one line, valid UTF-8, and no
// character that a terminal would act on rather than show.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvel::hal::sim {

// The length of the well-formed UTF-8 character that starts at `at` (1 to 4), with its code
// point in `codePoint`; 0 where the bytes there are not UTF-8 (a stray continuation byte, a
// truncated, overlong or surrogate sequence, or a code point beyond U+10FFFF).
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint);

// `text` with every control character written as an escape (\n, \r, \t, or \u followed by
// four hex digits: C0, DEL, C1, the Unicode line and paragraph separators and the
// bidirectional overrides) and every byte that is not UTF-8 as \x followed by two hex digits.
// Backslashes stay as they are, so that escaping twice changes nothing more.
std::string printable(std::string_view text);

// A key as a key path shows it: printable, and cut to its first 60 bytes, "...", when longer
// than 64, so that a huge key does not fill every message about the values under it.
std::string shownKey(std::string_view key);

}  // namespace corvel::hal::sim
