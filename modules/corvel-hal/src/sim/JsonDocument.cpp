// The document: parsing it with the place of every value, and the problems found in it, sorted
// into its order.

#include "sim/JsonInput.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "corvel/hal/sim/Scene.hpp"
#include "sim/JsonMessages.hpp"
#include "sim/MessageText.hpp"
#include "sim/TextDiagnosis.hpp"

namespace corvel::hal::sim::json_input {
namespace {

// The parser's error for a number beyond a double's range.
constexpr int kNumberOverflow = 406;
// A token quoted in a message is cut to its last characters: where it went wrong.
constexpr std::size_t kLongestTokenShown = 40;

// One problem is one printable line, whatever keys or strings the document holds.
std::string message(const std::string& source, const std::string& path, const std::string& what) {
    return printable(fmt::format("{}: {}: {}", source, path.empty() ? "top level" : path, what));
}

std::string positioned(const std::string& source, std::string_view text, std::size_t offset,
                       const std::string& what) {
    const TextPosition where = positionOf(text, offset);
    return printable(fmt::format("{}:{}:{}: {}", source, where.line, where.column, what));
}

// The reason in the parser's "[json.exception.parse_error.101] parse error at line L, column C:
// reason", with the token it last read cut to its end and made printable: the parser quotes
// the bytes it read, which may end inside a UTF-8 character or hold a whole file.
std::string parserReason(const std::string& what, const std::string& token) {
    static const std::string columnTag = ", column ";
    std::string reason = what;
    const auto column = what.find(columnTag);
    const auto colon = column == std::string::npos ? column : what.find(": ", column);
    if (colon != std::string::npos) {
        reason = what.substr(colon + 2);
    }
    const std::string quoted = "; last read: '" + token + "'";
    const auto at = reason.find(quoted);
    if (at != std::string::npos && token.size() > kLongestTokenShown) {
        std::size_t from = token.size() - kLongestTokenShown;
        while (from < token.size() && (static_cast<unsigned char>(token[from]) & 0xC0U) == 0x80U) {
            ++from;
        }
        reason.replace(at, quoted.size(), "; last read: '..." + token.substr(from) + "'");
    }
    return printable(reason);
}

}  // namespace

// Builds the document from the parser's events and, beside it, the layout: every value in the
// order of the document. Each event costs constant time (a key, its length); the key path of
// a value is built only for a message.
class DocumentBuilder {
public:
    DocumentBuilder(Json& root, Problems& problems) : root_(root), problems_(problems) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key) {
        Frame& top = frames_.back();
        auto& members = *top.container->get_ptr<Json::object_t*>();
        const auto [member, added] = members.emplace(std::move(key), Json());
        top.key = &member->first;
        top.member = &member->second;
        if (!added) {
            // The later value replaces the earlier; the earlier's placements stay in the layout,
            // skipped over as a whole, and its own keys are never looked at again.
            problems_.record(2 * problems_.layout_.size(), 0, path(true),
                             "key given more than once");
            duplicates_.push_back(problems_.layout_.size());
            member->second = Json();
        }
        return true;
    }

    bool parse_error(std::size_t byte, const std::string& token, const Json::exception& error) {
        failure_ = Failure{byte, token, error.id, error.what(), path(false)};
        return false;
    }

    // After a parse: the ranges of orders that the values of duplicate keys cover.
    std::vector<std::pair<std::size_t, std::size_t>> duplicateRanges() const {
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (const std::size_t at : duplicates_) {
            // Duplicates come in the order of the document: a range that starts inside the last
            // one lies wholly inside it.
            if (ranges.empty() || 2 * at >= ranges.back().second) {
                ranges.emplace_back(2 * at, 2 * problems_.layout_[at].end);
            }
        }
        return ranges;
    }

    // After a failed parse: why, as a SceneError.
    [[noreturn]] void throwFailure(const std::string& text) const {
        const std::string& source = problems_.source();
        if (tooDeep_) {
            throw SceneError(positioned(
                source, text, openingOfLevel(text, kMaxDepth + 1),
                fmt::format("too deeply nested: more than {} levels of objects and arrays",
                            kMaxDepth)));
        }
        if (!failure_) {
            throw SceneError(printable(source + ": malformed JSON"));
        }
        if (failure_->id == kNumberOverflow) {
            throw SceneError(
                message(source, failure_->path, "number out of range (numbers must be finite)"));
        }
        // The parser counts the bytes it has read: the last is where it stopped.
        const std::size_t failedAt =
            std::clamp<std::size_t>(failure_->byte, 1, text.size() + 1) - 1;
        if (const auto fault = encodingFault(text, failedAt)) {
            throw SceneError(positioned(source, text, fault->offset, fault->what));
        }
        if (const auto habit = jsonHabitFault(text, failedAt)) {
            throw SceneError(positioned(source, text, habit->offset, habit->what));
        }
        const auto quote = curlyQuoteOnLine(text, failedAt);
        if (quote && *quote == failedAt) {
            throw SceneError(positioned(
                source, text, failedAt,
                fmt::format("malformed JSON: {} is a curly quote; JSON strings and keys need "
                            "straight double quotes (\")",
                            characterAt(text, failedAt))));
        }
        std::string what = "malformed JSON: " + parserReason(failure_->what, failure_->token);
        if (quote) {
            what += fmt::format(
                "; the curly quote {} at column {} may be the cause: JSON strings need straight "
                "double quotes (\")",
                characterAt(text, *quote), positionOf(text, *quote).column);
        }
        throw SceneError(positioned(source, text, failedAt, what));
    }

private:
    struct Frame {
        Json* container;
        std::size_t at;                    // its index in the layout
        const std::string* key = nullptr;  // an object's latest key ...
        Json* member = nullptr;            // ... and the slot for its value
    };

    struct Failure {
        std::size_t byte;
        std::string token;
        int id;
        std::string what;
        std::string path;
    };

    // Where the next value goes; a member's slot was made by its key.
    Json* slot() {
        if (frames_.empty()) {
            return &root_;
        }
        Frame& top = frames_.back();
        if (top.container->is_array()) {
            auto& elements = *top.container->get_ptr<Json::array_t*>();
            elements.emplace_back();
            return &elements.back();
        }
        return top.member;
    }

    const std::string* memberKey() const {
        return frames_.empty() || frames_.back().container->is_array() ? nullptr
                                                                       : frames_.back().key;
    }

    template <typename Value>
    bool scalar(Value&& value) {
        const std::string* key = memberKey();
        *slot() = Json(std::forward<Value>(value));
        problems_.layout_.push_back({problems_.layout_.size() + 1, key});
        return true;
    }

    bool open(Json::value_t type) {
        if (frames_.size() == kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        const std::string* key = memberKey();
        Json* container = slot();
        *container = Json(type);
        frames_.push_back({container, problems_.layout_.size()});
        problems_.layout_.push_back({0, key});
        return true;
    }

    bool close() {
        problems_.layout_[frames_.back().at].end = problems_.layout_.size();
        frames_.pop_back();
        return true;
    }

    // The key path of the value being read: of its key in an object; in an array, of the element
    // that comes next, or with `latest` of the last one.
    std::string path(bool latest) const {
        std::string joined;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const Frame& frame = frames_[i];
            if (!frame.container->is_array()) {
                if (frame.key != nullptr) {
                    joined = memberPath(joined, *frame.key);
                }
                continue;
            }
            const std::size_t size = frame.container->size();
            const bool innermost = i + 1 == frames_.size();
            joined = joinPath(joined, std::to_string(innermost && !latest ? size : size - 1));
        }
        return joined;
    }

    Json& root_;
    Problems& problems_;
    std::vector<Frame> frames_;
    std::vector<std::size_t> duplicates_;  // the layout index of each duplicate key's value
    bool tooDeep_ = false;
    std::optional<Failure> failure_;
};

void Problems::record(std::size_t order, std::size_t inner, const std::string& path,
                      const std::string& what) {
    problems_.push_back({order, inner, message(source_, path, what)});
}

bool Problems::hidden(std::size_t order) const {
    const auto after =
        std::upper_bound(hidden_.begin(), hidden_.end(), order,
                         [](std::size_t value, const std::pair<std::size_t, std::size_t>& range) {
                             return value < range.first;
                         });
    return after != hidden_.begin() && order < std::prev(after)->second;
}

void Problems::add(std::size_t at, const std::string& path, const std::string& what) {
    if (!hidden(2 * at)) {
        record(2 * at, 0, path, what);
    }
}

void Problems::addMissing(std::size_t object, const std::string& path) {
    const std::size_t order = 2 * layout_[object].end - 1;
    if (!hidden(order)) {
        // An object nested in another starts after it.
        record(order, std::numeric_limits<std::size_t>::max() - object, path,
               "missing required key");
    }
}

void Problems::throwIfAny() const {
    if (problems_.empty()) {
        return;
    }
    std::vector<const Problem*> sorted;
    for (const auto& problem : problems_) {
        sorted.push_back(&problem);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Problem* a, const Problem* b) {
        return std::tie(a->order, a->inner) < std::tie(b->order, b->inner);
    });
    std::vector<std::string> messages;
    for (const Problem* problem : sorted) {
        messages.push_back(problem->message);
    }
    throw SceneError(std::move(messages));
}

Json parseDocument(const std::string& text, Problems& problems) {
    Json document;
    DocumentBuilder builder(document, problems);
    if (!Json::sax_parse(text, &builder)) {
        builder.throwFailure(text);
    }
    problems.hidden_ = builder.duplicateRanges();
    return document;
}

std::string readFile(const std::string& path) {
    // A directory opens as a stream that reads nothing, which would pass for empty JSON.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw SceneError(
            printable(fmt::format("{}: cannot open: {}", path, std::strerror(EISDIR))));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SceneError(printable(fmt::format("{}: cannot open: {}", path, std::strerror(errno))));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw SceneError(printable(fmt::format("{}: cannot read: {}", path, std::strerror(errno))));
    }
    return content.str();
}

}  // namespace corvel::hal::sim::json_input
