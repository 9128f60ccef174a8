/*
 * Makes document text fit for a one-line terminal message. decodeUtf8 reads one well-formed UTF-8
 * character at a time. printable uses it to copy each character or replace it with an escape, and
 * isControl decides which decoded code points are escaped. Bytes that fail to decode are escaped
 * one at a time and decoding resumes at the next byte. shownKey runs a key through printable and
 * then bounds its length.
 */
#include "sim/MessageText.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvel::hal::sim {
namespace {

constexpr std::size_t kLongestKeyShown = 64;
// A cut key keeps at most 60 bytes plus three dots, 63 bytes, which is below the 64 bytes that are
// shown whole.
constexpr std::size_t kShortenedKey = 60;

bool isContinuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// Characters a terminal acts on, or that break or reorder a line.
bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;  // below this the sequence is overlong
    if (lead < 0x80U) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0U) == 0xC0U) {
        length = 2;
        value = lead & 0x1FU;
        smallest = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3;
        value = lead & 0x0FU;
        smallest = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4;
        value = lead & 0x07U;
        smallest = 0x10000;
    } else {
        return 0;
    }
    // Truncation is caught before any continuation byte is read; for example, a lone 0xE2 at the
    // end of the text returns 0.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(byte)) {
            return 0;
        }
        value = (value << 6U) | (byte & 0x3FU);
    }
    // C0 80 decodes to 0, which is below the 0x80 a two-byte sequence needs, so overlong forms
    // fail here, as do UTF-16 surrogates.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    codePoint = value;
    return length;
}

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decodeUtf8(text, at, c);
        if (length == 0) {
            shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at]));
            at += 1;
            continue;
        }
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (isControl(c)) {
            shown += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    return shown;
}

std::string shownKey(std::string_view key) {
    std::string shown = printable(key);
    if (shown.size() <= kLongestKeyShown) {
        return shown;
    }
    std::size_t cut = kShortenedKey;
    // printable's output is valid UTF-8, so backing up from a continuation byte reaches a lead
    // byte and the cut never splits a character.
    while (cut > 0 && isContinuation(static_cast<unsigned char>(shown[cut]))) {
        --cut;
    }
    shown.resize(cut);
    return shown + "...";
}

}  // namespace corvel::hal::sim
