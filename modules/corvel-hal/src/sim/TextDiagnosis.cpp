#include "sim/TextDiagnosis.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sim/MessageText.hpp"

namespace corvel::hal::sim {
namespace {

// Git's test for a binary file: a NUL byte among the first 8000.
constexpr std::size_t kBinaryWindow = 8000;
// Enough characters to tell UTF-16 from binary data by where its NUL bytes lie.
constexpr std::size_t kUtf16Window = 256;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Characters a word processor or a phone keyboard types for a straight quote.
bool isCurlyQuote(char32_t c) {
    return c == U'\u201C' || c == U'\u201D' || c == U'\u201E' || c == U'\u201F' || c == U'\u2018' ||
           c == U'\u2019' || c == U'\u201A' || c == U'\u201B' || c == U'\u00AB' || c == U'\u00BB' ||
           c == U'\u2033' || c == U'\uFF02';
}

// Whether the NUL bytes of `text` lie where UTF-16 puts them in text that is mostly ASCII:
// every other byte, on the same side of each pair.
bool looksLikeUtf16(std::string_view text) {
    const std::size_t pairs = std::min(text.size(), kUtf16Window) / 2;
    std::size_t nulFirst = 0;
    std::size_t nulSecond = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        nulFirst += text[2 * i] == '\0' ? 1 : 0;
        nulSecond += text[2 * i + 1] == '\0' ? 1 : 0;
    }
    return pairs > 0 &&
           ((nulSecond * 2 >= pairs && nulFirst == 0) || (nulFirst * 2 >= pairs && nulSecond == 0));
}

}  // namespace

TextPosition positionOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition position{1, 1};
    for (std::size_t at = 0; at < offset;) {
        if (text[at] == '\n') {
            ++position.line;
            position.column = 1;
            ++at;
            continue;
        }
        char32_t ignored = 0;
        at += std::max<std::size_t>(decodeUtf8(text, at, ignored), 1);
        ++position.column;
    }
    return position;
}

std::optional<TextFault> encodingFault(std::string_view text, std::size_t failedAt) {
    // UTF-32 first: its little-endian mark begins with UTF-16's.
    if (startsWith(text, std::string_view("\xFF\xFE\0\0", 4)) ||
        startsWith(text, std::string_view("\0\0\xFE\xFF", 4))) {
        return TextFault{0,
                         "this file is UTF-32 text (it starts with a UTF-32 byte-order mark): save "
                         "it as UTF-8"};
    }
    if (startsWith(text, "\xFF\xFE") || startsWith(text, "\xFE\xFF")) {
        return TextFault{0,
                         "this file is UTF-16 text (it starts with a UTF-16 byte-order mark): save "
                         "it as UTF-8"};
    }
    const std::size_t nul = text.substr(0, kBinaryWindow).find('\0');
    if (nul != std::string_view::npos) {
        if (looksLikeUtf16(text)) {
            return TextFault{0,
                             "this file looks like UTF-16 text (a NUL byte beside each letter): "
                             "save it as UTF-8"};
        }
        return TextFault{nul, "this is not a text file: it holds binary data (a NUL byte)"};
    }
    const std::size_t last = std::min(failedAt, text.size() - 1);
    for (std::size_t at = 0; !text.empty() && at <= last;) {
        char32_t ignored = 0;
        const std::size_t length = decodeUtf8(text, at, ignored);
        if (length == 0) {
            return TextFault{
                at, fmt::format("byte 0x{:02X} is not UTF-8: save the file as UTF-8 (it may be in "
                                "Latin-1 or another older encoding)",
                                static_cast<unsigned char>(text[at]))};
        }
        at += length;
    }
    return std::nullopt;
}

std::optional<std::size_t> curlyQuoteOnLine(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return std::nullopt;
    }
    // A failure at a line break belongs to the line that the break ends.
    const std::size_t newline = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    std::size_t at = newline == std::string_view::npos ? 0 : newline + 1;
    while (at <= offset) {
        char32_t c = 0;
        const std::size_t length = decodeUtf8(text, at, c);
        if (length > 0 && isCurlyQuote(c)) {
            return at;
        }
        at += std::max<std::size_t>(length, 1);
    }
    return std::nullopt;
}

std::optional<TextFault> jsonHabitFault(std::string_view text, std::size_t failedAt) {
    if (failedAt >= text.size()) {
        return std::nullopt;
    }
    const char here = text[failedAt];
    if (here == '/' && failedAt + 1 < text.size() &&
        (text[failedAt + 1] == '/' || text[failedAt + 1] == '*')) {
        return TextFault{failedAt,
                         "malformed JSON: JSON has no comments; remove this one (a scene may "
                         "say what it is in its \"name\")"};
    }
    if (here == ']' || here == '}') {
        const std::size_t before = text.find_last_not_of(" \t\r\n", failedAt - 1);
        if (failedAt > 0 && before != std::string_view::npos && text[before] == ',') {
            return TextFault{before, fmt::format("malformed JSON: a comma before the closing "
                                                 "'{}'; JSON allows none after the last {}",
                                                 here, here == ']' ? "element" : "member")};
        }
    }
    return std::nullopt;
}

std::string_view characterAt(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return {};
    }
    char32_t ignored = 0;
    return text.substr(offset, std::max<std::size_t>(decodeUtf8(text, offset, ignored), 1));
}

std::size_t openingOfLevel(std::string_view text, std::size_t depth) {
    std::size_t level = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++level == depth) {
                return at;
            }
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return text.size();
}

}  // namespace corvel::hal::sim
