#include "sim/JsonInput.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "corvel/hal/sim/Scene.hpp"

namespace corvel::hal::sim::json_input {
namespace {

std::string joinPath(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

std::string message(const std::string& source, const std::string& path, const std::string& what) {
    return fmt::format("{}: {}: {}", source, path.empty() ? "top level" : path, what);
}

// One problem is one line of the report, whatever keys or strings the document holds.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        line += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return line;
}

// The path of the object that holds `path`.
std::string parentOf(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(0, dot);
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

// Tracks where the parser is, to name the key path of a duplicate key or an overflowing
// number.
class PathTracker {
public:
    // The path of the innermost open object or array.
    std::string containerPath() const {
        std::string joined;
        for (const auto& frame : frames_) {
            if (!frame.component.empty()) {
                joined = joinPath(joined, frame.component);
            }
        }
        return joined;
    }

    // The path of the value being read: in an object, the last key's.
    std::string path() const {
        std::string joined = containerPath();
        if (!frames_.empty() && !frames_.back().isArray && !frames_.back().key.empty()) {
            joined = joinPath(joined, frames_.back().key);
        }
        return joined;
    }

    // The path the next element of the innermost array gets, if an array is innermost.
    std::optional<std::string> nextElementPath() const {
        if (frames_.empty() || !frames_.back().isArray) {
            return std::nullopt;
        }
        return joinPath(containerPath(), std::to_string(frames_.back().index));
    }

    // Returns false for a key given twice in one object.
    bool onEvent(Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                frames_.push_back({event == Json::parse_event_t::array_start, nextComponent()});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                frames_.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto& frame = frames_.back();
                frame.key = parsed.get<std::string>();
                if (!frame.keys.insert(frame.key).second) {
                    return false;
                }
                break;
            }
            case Json::parse_event_t::value:
                nextComponent();
                break;
        }
        return true;
    }

private:
    struct Frame {
        bool isArray;
        std::string component;  // this container's key or index in its parent
        std::set<std::string> keys = {};
        std::string key = {};
        std::size_t index = 0;
    };

    std::string nextComponent() {
        if (frames_.empty()) {
            return {};
        }
        auto& parent = frames_.back();
        return parent.isArray ? std::to_string(parent.index++) : parent.key;
    }

    std::vector<Frame> frames_;
};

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

struct ErrorPosition {
    unsigned long line;
    unsigned long column;
    std::string reason;
};

// Line, column and reason from nlohmann's "... parse error at line L, column C: reason".
std::optional<ErrorPosition> parseErrorPosition(const std::string& what) {
    static const std::string lineTag = "parse error at line ";
    static const std::string columnTag = ", column ";
    const auto lineAt = what.find(lineTag);
    if (lineAt == std::string::npos) {
        return std::nullopt;
    }
    const char* cursor = what.c_str() + lineAt + lineTag.size();
    char* end = nullptr;
    const unsigned long line = std::strtoul(cursor, &end, 10);
    if (end == cursor || std::string_view(end).substr(0, columnTag.size()) != columnTag) {
        return std::nullopt;
    }
    cursor = end + columnTag.size();
    const unsigned long column = std::strtoul(cursor, &end, 10);
    if (end == cursor || std::string_view(end).substr(0, 2) != ": ") {
        return std::nullopt;
    }
    return ErrorPosition{line, column, std::string(end + 2)};
}

// Where each value of a well-formed document begins and where each object and array ends, in
// parser events: enough to sort problems into the order of the document.
struct Positions {
    std::map<std::string, std::size_t> start;
    std::map<std::string, std::size_t> end;
};

Positions positionsIn(const std::string& text) {
    Positions positions;
    PathTracker tracker;
    std::size_t count = 0;
    const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        const std::size_t at = count++;
        switch (event) {
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                positions.end.emplace(tracker.containerPath(), at);
                tracker.onEvent(event, parsed);
                break;
            case Json::parse_event_t::value:
                if (const auto element = tracker.nextElementPath()) {
                    positions.start.emplace(*element, at);
                } else {
                    positions.start.emplace(tracker.path(), at);
                }
                tracker.onEvent(event, parsed);
                break;
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                tracker.onEvent(event, parsed);
                positions.start.emplace(tracker.containerPath(), at);
                break;
            case Json::parse_event_t::key:
                tracker.onEvent(event, parsed);
                positions.start.emplace(tracker.path(), at);
                break;
        }
        return true;
    };
    [[maybe_unused]] const Json reparsed = Json::parse(text, callback);
    return positions;
}

}  // namespace

void Problems::addDuplicate(const std::string& path) {
    if (duplicates_.insert(path).second) {
        problems_.push_back(
            {path, oneLine(message(source_, path, "key given more than once")), false});
    }
}

void Problems::add(const std::string& path, const std::string& what, bool absent) {
    for (std::string enclosing = path; !duplicates_.empty(); enclosing = parentOf(enclosing)) {
        if (duplicates_.count(enclosing) > 0) {
            return;
        }
        if (enclosing.empty()) {
            break;
        }
    }
    problems_.push_back({path, oneLine(message(source_, path, what)), absent});
}

void Problems::throwIfAny() const {
    if (problems_.empty()) {
        return;
    }
    // Only a document that parsed has problems to sort, so parsing it again cannot fail.
    const Positions positions = positionsIn(*text_);
    const auto positionOf = [&](const Problem& problem) {
        if (problem.absent) {
            const auto end = positions.end.find(parentOf(problem.path));
            if (end != positions.end.end()) {
                return end->second;
            }
        }
        for (std::string path = problem.path;; path = parentOf(path)) {
            const auto start = positions.start.find(path);
            if (start != positions.start.end()) {
                return start->second;
            }
            if (path.empty()) {
                return std::size_t{0};
            }
        }
    };
    std::vector<std::pair<std::size_t, const Problem*>> sorted;
    for (const auto& problem : problems_) {
        sorted.emplace_back(positionOf(problem), &problem);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> messages;
    for (const auto& [position, problem] : sorted) {
        messages.push_back(problem->message);
    }
    throw SceneError(std::move(messages));
}

Json parseDocument(const std::string& text, Problems& problems) {
    const std::string& source = problems.source();
    PathTracker tracker;
    const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (!tracker.onEvent(event, parsed)) {
            problems.addDuplicate(tracker.path());
        }
        return true;
    };
    Json document;
    try {
        document = Json::parse(text, callback);
    } catch (const Json::parse_error& error) {
        const auto where = parseErrorPosition(error.what());
        if (where) {
            throw SceneError(fmt::format("{}:{}:{}: malformed JSON: {}", source, where->line,
                                         where->column, where->reason));
        }
        throw SceneError(
            fmt::format("{}: malformed JSON at byte {}: {}", source, error.byte, error.what()));
    } catch (const Json::out_of_range&) {
        throw SceneError(
            message(source, tracker.path(), "number out of range (numbers must be finite)"));
    }
    return document;
}

std::string readFile(const std::string& path) {
    // A directory opens as a stream that reads nothing, which would pass for empty JSON.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw SceneError(fmt::format("{}: cannot open: {}", path, std::strerror(EISDIR)));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SceneError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw SceneError(fmt::format("{}: cannot read: {}", path, std::strerror(errno)));
    }
    return content.str();
}

void Node::fail(const std::string& what) const {
    problems_->add(path_, what);
    throw Abandoned{};
}

std::string Node::string() const {
    if (!value_->is_string()) {
        fail("expected a string, got " + typeName(*value_));
    }
    return value_->get<std::string>();
}

bool Node::boolean() const {
    if (!value_->is_boolean()) {
        fail("expected true or false, got " + typeName(*value_));
    }
    return value_->get<bool>();
}

float Node::number() const {
    if (!value_->is_number()) {
        fail("expected a number, got " + typeName(*value_));
    }
    const double value = value_->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        fail(fmt::format("{} is out of range (numbers must be finite single-precision values)",
                         value_->dump()));
    }
    return static_cast<float>(value);
}

float Node::size() const {
    const float value = number();
    if (value < 0.0F) {
        fail(fmt::format("must not be negative (got {})", value_->dump()));
    }
    return value;
}

double Node::seconds() const {
    size();
    return value_->get<double>();
}

std::int64_t Node::integer(std::int64_t low, std::int64_t high, const char* what) const {
    const bool whole = value_->is_number_integer() ||
                       (value_->is_number_float() && std::isfinite(value_->get<double>()) &&
                        std::trunc(value_->get<double>()) == value_->get<double>() &&
                        std::fabs(value_->get<double>()) < 1e15);
    if (!whole) {
        fail(fmt::format("{} must be a whole number from {} to {} (got {})", what, low, high,
                         value_->dump()));
    }
    const auto value =
        value_->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                  value_->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
        : value_->is_number_integer() ? value_->get<std::int64_t>()
                                      : static_cast<std::int64_t>(value_->get<double>());
    if (value < low || value > high) {
        fail(fmt::format("{} must be a whole number from {} to {} (got {})", what, low, high,
                         value_->dump()));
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
    std::vector<Node> elements;
    for (std::size_t i = 0; i < value_->size(); ++i) {
        elements.emplace_back((*value_)[i], joinPath(path_, std::to_string(i)), *problems_);
    }
    return elements;
}

std::vector<float> Node::numbers(std::size_t count) const {
    std::vector<float> values;
    bool complete = true;
    for (const auto& element : array(count)) {
        complete &= attempt([&] { values.push_back(element.number()); });
    }
    if (!complete) {
        throw Abandoned{};
    }
    return values;
}

Object::Object(const Node& node) : node_(node) {
    if (!node.value_->is_object()) {
        node.fail("expected an object, got " + typeName(*node.value_));
    }
}

Object Object::anyKeys(const Node& node) { return Object(node); }

Object::Object(const Node& node, std::vector<std::string> accepted) : Object(node) {
    std::sort(accepted.begin(), accepted.end());
    for (const auto& [key, value] : node_.value_->items()) {
        if (std::binary_search(accepted.begin(), accepted.end(), key)) {
            continue;
        }
        std::string nearest;
        std::size_t best = 3;  // suggest only close matches
        for (const auto& known : accepted) {
            const std::size_t distance = editDistance(key, known);
            if (distance < best) {
                best = distance;
                nearest = known;
            }
        }
        std::string known;
        for (const auto& name : accepted) {
            known += (known.empty() ? "" : ", ") + name;
        }
        if (!nearest.empty()) {
            suggested_.insert(nearest);
        }
        node_.problems().add(joinPath(node_.path(), key),
                             nearest.empty() ? "unknown key (known keys here: " + known + ")"
                                             : "unknown key (did you mean '" + nearest + "'?)");
    }
}

Node Object::required(const std::string& key) const {
    auto found = optional(key);
    if (!found) {
        // A key suggested for an unknown one is most likely that key misspelt: already reported.
        if (suggested_.count(key) == 0) {
            node_.problems().add(joinPath(node_.path(), key), "missing required key", true);
        }
        throw Abandoned{};
    }
    return *found;
}

std::optional<Node> Object::optional(const std::string& key) const {
    const auto entry = node_.value_->find(key);
    if (entry == node_.value_->end()) {
        return std::nullopt;
    }
    return Node(*entry, joinPath(node_.path(), key), node_.problems());
}

std::vector<std::pair<std::string, Node>> Object::entries() const {
    std::vector<std::pair<std::string, Node>> all;
    for (const auto& [key, value] : node_.value_->items()) {
        all.emplace_back(key, Node(value, joinPath(node_.path(), key), node_.problems()));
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
