#include "WebAssets.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace corvel::tools {

std::string_view webAsset(std::string_view name) {
    std::string known;
    for (const auto& asset : webAssets()) {
        if (asset.name == name) {
            return asset.text;
        }
        known += fmt::format("{}{}", known.empty() ? "" : ", ", asset.name);
    }
    throw std::invalid_argument(
        fmt::format("there is no page file named '{}'; there are {}", name, known));
}

namespace {

// How deep a page may take in pieces that take in pieces: ours go one deep, and a piece that took
// itself in would never end.
constexpr int kMostNestedPieces = 4;

std::string fillPage(std::string_view page, const std::map<std::string, std::string>& values,
                     int depth) {
    std::string out;
    out.reserve(page.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t open = page.find("{{", at);
        if (open == std::string_view::npos) {
            out.append(page.substr(at));
            return out;
        }
        const std::size_t close = page.find("}}", open + 2);
        if (close == std::string_view::npos) {
            throw std::logic_error("the page template has a '{{' that nothing closes");
        }
        out.append(page.substr(at, open - at));
        const std::string name(page.substr(open + 2, close - open - 2));
        if (const auto value = values.find(name); value != values.end()) {
            out += value->second;  // what fills a name is never read as a template
        } else {
            std::string_view asset;
            try {
                asset = webAsset(name);
            } catch (const std::invalid_argument&) {
                throw std::logic_error(
                    fmt::format("the page template asks for '{}', which nothing fills", name));
            }
            // A piece of page (the head the pages share) is filled in turn; a stylesheet or a
            // script goes in as it is, whatever braces it holds.
            const std::string_view piece = ".html";
            if (name.size() > piece.size() &&
                name.compare(name.size() - piece.size(), piece.size(), piece) == 0) {
                if (depth >= kMostNestedPieces) {
                    throw std::logic_error(
                        fmt::format("the page template takes in '{}' too deeply", name));
                }
                out += fillPage(asset, values, depth + 1);
            } else {
                out.append(asset);
            }
        }
        at = close + 2;
    }
}

}  // namespace

std::string fillPage(std::string_view page, const std::map<std::string, std::string>& values) {
    return fillPage(page, values, 0);
}

std::string scriptJson(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 and E2 80 A9 in UTF-8) end a line inside a string in
        // scripts older than ES2019.
        if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
            (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace corvel::tools
