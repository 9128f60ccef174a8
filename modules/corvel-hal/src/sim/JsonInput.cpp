#include "sim/JsonInput.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "corvel/hal/sim/Scene.hpp"
#include "sim/MessageText.hpp"
#include "sim/TextDiagnosis.hpp"

namespace corvel::hal::sim::json_input {
namespace {

// The parser's error for a number beyond a double's range.
constexpr int kNumberOverflow = 406;
// A token quoted in a message is cut to its last characters: where it went wrong.
constexpr std::size_t kLongestTokenShown = 40;

std::string joinPath(const std::string& path, const std::string& component) {
    return path.empty() ? component : path + "." + component;
}

// The path of the member `key` of the object at `path`.
std::string memberPath(const std::string& path, std::string_view key) {
    return joinPath(path, shownKey(key));
}

// One problem is one printable line, whatever keys or strings the document holds.
std::string message(const std::string& source, const std::string& path, const std::string& what) {
    return printable(fmt::format("{}: {}: {}", source, path.empty() ? "top level" : path, what));
}

std::string positioned(const std::string& source, std::string_view text, std::size_t offset,
                       const std::string& what) {
    const TextPosition where = positionOf(text, offset);
    return printable(fmt::format("{}:{}:{}: {}", source, where.line, where.column, what));
}

std::string article(const char* type) {
    const std::string name(type);
    return (name == "object" || name == "array" ? "an " : "a ") + name;
}

std::string typeName(const Json& value) {
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_null()) {
        return "null";
    }
    return article(value.type_name());
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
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

float Range::operator()(const Node& node) const { return node.numberWithin(*this); }

void Node::fail(const std::string& what) const {
    problems_->add(at_, path_, what);
    throw Abandoned{};
}

std::string Node::written() const {
    // The shortest decimal that reads back as the same double: 100000, not 100000.0.
    return value_->is_number_float() ? fmt::format("{}", value_->get<double>()) : value_->dump();
}

std::string Node::string() const {
    if (!value_->is_string()) {
        fail("expected a string, got " + typeName(*value_));
    }
    return value_->get<std::string>();
}

std::string Node::printableString(const char* what) const {
    std::string value = string();
    // The parser hands over valid UTF-8: C0 and DEL are single bytes, C1 (U+0080 to U+009F) is
    // 0xC2 followed by 0x80 to 0x9F. Positions count characters from 1.
    std::size_t position = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if ((byte & 0xC0U) == 0x80U) {
            continue;  // inside a character
        }
        ++position;
        unsigned control = 0x100;  // none
        if (byte < 0x20U || byte == 0x7FU) {
            control = byte;
        } else if (byte == 0xC2U && i + 1 < value.size()) {
            const auto next = static_cast<unsigned char>(value[i + 1]);
            if (next >= 0x80U && next <= 0x9FU) {
                control = next;
            }
        }
        if (control != 0x100) {
            fail(fmt::format("{} may not hold control characters (found U+{:04X} at position {})",
                             what, control, position));
        }
    }
    return value;
}

bool Node::boolean() const {
    if (!value_->is_boolean()) {
        fail("expected true or false, got " + typeName(*value_));
    }
    return value_->get<bool>();
}

float Node::number() const {
    const double value = real();
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        fail(fmt::format("{} is out of range (numbers must be finite single-precision values)",
                         written()));
    }
    return static_cast<float>(value);
}

float Node::numberWithin(Range range) const {
    // The bounds apply to the number as written: -1e-300 is negative, though its float is -0.
    // Bounds that are floats keep the float within them too, and so what dumpScene writes.
    const float kept = number();
    const double value = real();
    if (value >= range.lowest && value <= range.highest) {
        return kept;
    }
    if (range.lowest == 0.0F && value < 0.0) {
        fail(fmt::format("must not be negative (got {})", written()));
    }
    if (range.lowest == 0.0F) {
        fail(fmt::format("must be at most {:.10g} (got {})", range.highest, written()));
    }
    fail(fmt::format("must be from {:.10g} to {:.10g} (got {})", range.lowest, range.highest,
                     written()));
}

float Node::size() const { return numberWithin(Range{0.0F, std::numeric_limits<float>::max()}); }

double Node::seconds() const {
    size();
    return real();
}

double Node::real() const {
    if (!value_->is_number()) {
        fail("expected a number, got " + typeName(*value_));
    }
    return value_->get<double>();
}

std::int64_t Node::integer(std::int64_t low, std::int64_t high, const char* what) const {
    const bool whole = value_->is_number_integer() ||
                       (value_->is_number_float() && std::isfinite(value_->get<double>()) &&
                        std::trunc(value_->get<double>()) == value_->get<double>() &&
                        std::fabs(value_->get<double>()) < 1e15);
    if (!whole) {
        fail(fmt::format("{} must be a whole number from {} to {} (got {})", what, low, high,
                         written()));
    }
    const auto value =
        value_->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                  value_->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
        : value_->is_number_integer() ? value_->get<std::int64_t>()
                                      : static_cast<std::int64_t>(value_->get<double>());
    if (value < low || value > high) {
        fail(fmt::format("{} must be a whole number from {} to {} (got {})", what, low, high,
                         written()));
    }
    return value;
}

std::vector<Node> Node::array(std::size_t expected) const {
    if (!value_->is_array()) {
        fail("expected an array, got " + typeName(*value_));
    }
    if (expected > 0 && value_->size() != expected) {
        fail(fmt::format("expected {} entries, got {}", expected, value_->size()));
    }
    const auto& layout = problems_->layout();
    std::vector<Node> elements;
    elements.reserve(value_->size());
    std::size_t at = at_ + 1;
    for (std::size_t i = 0; i < value_->size(); ++i) {
        elements.emplace_back((*value_)[i], joinPath(path_, std::to_string(i)), *problems_, at);
        at = layout[at].end;
    }
    return elements;
}

std::vector<float> Node::numbersWithin(std::size_t count, Range range) const {
    std::vector<float> values;
    bool complete = true;
    for (const auto& element : array(count)) {
        complete &= attempt([&] { values.push_back(element.numberWithin(range)); });
    }
    if (!complete) {
        throw Abandoned{};
    }
    return values;
}

std::vector<float> Node::numbers(std::size_t count) const {
    return numbersWithin(
        count, Range{-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()});
}

Object::Object(const Node& node) : node_(node) {
    if (!node.value_->is_object()) {
        node.fail("expected an object, got " + typeName(*node.value_));
    }
    const auto& layout = node.problems().layout();
    for (std::size_t at = node.at_ + 1; at < layout[node.at_].end; at = layout[at].end) {
        members_[*layout[at].key] = at;
    }
}

Object Object::anyKeys(const Node& node) { return Object(node); }

Object::Object(const Node& node, std::vector<std::string> accepted) : Object(node) {
    std::sort(accepted.begin(), accepted.end());
    accepted_ = std::move(accepted);
    anyKeys_ = false;
}

Object::~Object() { reportKeys(); }

void Object::reportKeys() {
    if (anyKeys_) {
        return;
    }
    Problems& problems = node_.problems();
    std::string known;
    for (const auto& name : accepted_) {
        known += (known.empty() ? "" : ", ") + name;
    }
    struct Unknown {
        std::string_view key;
        std::size_t at;
        std::string suggestion;
    };
    std::vector<Unknown> unknown;      // in the order of the document
    std::vector<std::string> claimed;  // keys suggested for a misspelling
    for (const auto& [key, at] : members_) {
        if (std::binary_search(accepted_.begin(), accepted_.end(), key)) {
            continue;
        }
        std::string nearest;
        std::size_t best = 3;  // a misspelling is this close
        for (const auto& candidate : accepted_) {
            // Keys far longer than any accepted one are no misspelling of it.
            if (key.size() > candidate.size() + best) {
                continue;
            }
            const std::size_t distance = editDistance(std::string(key), candidate);
            if (distance < best) {
                best = distance;
                nearest = candidate;
            }
        }
        if (!nearest.empty()) {
            claimed.push_back(nearest);
        }
        unknown.push_back({key, at, nearest});
    }
    std::sort(unknown.begin(), unknown.end(),
              [](const Unknown& a, const Unknown& b) { return a.at < b.at; });

    // The missing keys that no misspelling stands for, and the unknown keys that are no
    // misspelling: these pair up.
    std::vector<const Missing*> open;
    for (const auto& missing : missing_) {
        const bool spelt =
            std::any_of(missing.keys.begin(), missing.keys.end(), [&](const auto& k) {
                return std::find(claimed.begin(), claimed.end(), k) != claimed.end();
            });
        if (!spelt) {
            open.push_back(&missing);
        }
    }
    std::vector<Unknown*> loose;
    for (auto& entry : unknown) {
        if (entry.suggestion.empty()) {
            loose.push_back(&entry);
        }
    }
    std::vector<bool> answered(open.size(), false);
    if (!loose.empty() && !open.empty()) {
        // Every pair (unknown key, missing key) by distance, paired nearest first: one of each
        // pairs whatever the distance. An unknown key is compared by its first characters
        // only, as a message shows it.
        struct Pair {
            std::size_t distance, unknown, missing;
            const std::string* key;
        };
        std::vector<Pair> pairs;
        for (std::size_t u = 0; u < loose.size(); ++u) {
            const std::string shown(loose[u]->key.substr(0, 64));
            for (std::size_t m = 0; m < open.size(); ++m) {
                for (const auto& key : open[m]->keys) {
                    pairs.push_back({editDistance(shown, key), u, m, &key});
                }
            }
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            return std::tie(a.distance, a.unknown, a.missing) <
                   std::tie(b.distance, b.unknown, b.missing);
        });
        std::vector<bool> paired(loose.size(), false);
        for (const auto& pair : pairs) {
            if (!paired[pair.unknown] && !answered[pair.missing]) {
                paired[pair.unknown] = answered[pair.missing] = true;
                loose[pair.unknown]->suggestion = *pair.key;
            }
        }
    }

    for (const auto& entry : unknown) {
        problems.add(entry.at, memberPath(node_.path(), entry.key),
                     entry.suggestion.empty()
                         ? "unknown key (known keys here: " + known + ")"
                         : "unknown key (did you mean '" + entry.suggestion + "'?)");
    }
    for (std::size_t m = 0; m < open.size(); ++m) {
        if (answered[m]) {
            continue;
        }
        if (open[m]->what.empty()) {
            problems.addMissing(node_.at_, memberPath(node_.path(), open[m]->keys[0]));
        } else {
            problems.add(node_.at_, node_.path(), open[m]->what);
        }
    }
}

Node Object::child(std::string_view key, std::size_t at) const {
    return Node(*node_.value_->find(key), memberPath(node_.path(), key), node_.problems(), at);
}

Node Object::required(const std::string& key) const {
    auto found = optional(key);
    if (!found) {
        missing_.push_back({{key}, ""});
        throw Abandoned{};
    }
    return *found;
}

void Object::missingOneOf(std::vector<std::string> keys, const std::string& what) const {
    missing_.push_back({std::move(keys), what});
    throw Abandoned{};
}

std::optional<Node> Object::optional(const std::string& key) const {
    const auto member = members_.find(key);
    if (member == members_.end()) {
        return std::nullopt;
    }
    return child(member->first, member->second);
}

std::vector<std::pair<std::string, Node>> Object::entries() const {
    std::vector<std::pair<std::string, Node>> all;
    for (const auto& [key, at] : members_) {
        all.emplace_back(std::string(key), child(key, at));
    }
    return all;
}

std::uint8_t portKey(const std::string& key, const Node& entry, int highest) {
    const bool digits =
        !key.empty() && key.size() <= 3 &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(key) > highest) {
        entry.fail(fmt::format("port must be a whole number from 0 to {}", highest));
    }
    // "03" and "3" would name the same port, and one entry would silently replace the other.
    if (key.size() > 1 && key[0] == '0') {
        entry.fail(
            fmt::format("port must be written without leading zeros (\"{}\")", std::stoi(key)));
    }
    return static_cast<std::uint8_t>(std::stoi(key));
}

}  // namespace corvel::hal::sim::json_input
