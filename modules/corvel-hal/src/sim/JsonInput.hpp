#pragma once

// Strict reading of JSON documents for scene and program files: every problem is reported with
// the source name and the key path of the value at fault, and keys nobody asked for are errors.
// Reading goes on past a problem wherever the rest of the document can still be checked, so
// that a file with several mistakes is reported whole in one go.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::hal::sim::json_input {

using Json = nlohmann::json;

// The problems found in one document so far.
class Problems {
public:
    // `text` is the document's text; it must outlive this object.
    Problems(const std::string& text, std::string source)
        : text_(&text), source_(std::move(source)) {}

    const std::string& source() const { return source_; }

    // Records that the value at `path` is wrong. `absent`: the key is missing, and the problem
    // sorts at the end of the object that lacks it. Problems inside the value of a key given
    // twice are left out: which of the two values was meant is not known.
    void add(const std::string& path, const std::string& what, bool absent = false);
    // Records a key given twice in one object.
    void addDuplicate(const std::string& path);

    // Throws SceneError with every recorded problem, in the order of the document, if any.
    void throwIfAny() const;

private:
    struct Problem {
        std::string path;
        std::string message;
        bool absent;
    };

    const std::string* text_;
    std::string source_;
    std::vector<Problem> problems_;
    std::set<std::string> duplicates_;
};

// Thrown after a problem has been recorded, to abandon the read that met it; attempt() catches
// it. It never leaves the loader: a failed load ends in a SceneError with every problem.
struct Abandoned {};

// Runs `read`; a problem inside it ends only this read, so that the caller goes on to check the
// rest of the document. Returns whether `read` finished.
template <typename Read>
bool attempt(Read&& read) {
    try {
        std::forward<Read>(read)();
        return true;
    } catch (const Abandoned&) {
        return false;
    }
}

// Parses `text`; malformed JSON throws SceneError at once with its line and column. A key given
// twice in one object is recorded in `problems` with its path, and parsing goes on.
Json parseDocument(const std::string& text, Problems& problems);

// Reads a whole file; a file that cannot be read is reported with the reason.
std::string readFile(const std::string& path);

// One value of the document and where it is. A read that finds the value wrong records the
// problem and throws Abandoned.
class Node {
public:
    Node(const Json& value, std::string path, Problems& problems)
        : value_(&value), path_(std::move(path)), problems_(&problems) {}

    [[noreturn]] void fail(const std::string& what) const;

    const std::string& path() const { return path_; }
    Problems& problems() const { return *problems_; }

    std::string string() const;
    bool boolean() const;
    // A number that is finite as a float.
    float number() const;
    // A finite number of at least 0.
    float size() const;
    // A finite number of at least 0, as double.
    double seconds() const;
    // A whole number from `low` to `high`; `what` names it in the message.
    std::int64_t integer(std::int64_t low, std::int64_t high, const char* what) const;
    // An array; with `expected` > 0 exactly that many elements.
    std::vector<Node> array(std::size_t expected = 0) const;
    // The elements of an array of exactly `count` numbers; every element is checked.
    std::vector<float> numbers(std::size_t count) const;

private:
    const Json* value_;
    std::string path_;
    Problems* problems_;

    friend class Object;
};

// A JSON object with a fixed set of keys. Each key outside the set is recorded as a problem, with
// the nearest accepted key as a suggestion; a required key that was suggested so is not reported
// missing as well, so a misspelt key is reported once, as such.
class Object {
public:
    Object(const Node& node, std::vector<std::string> accepted);
    // An object keyed by data (port numbers) rather than by names: any key is accepted.
    static Object anyKeys(const Node& node);

    Node required(const std::string& key) const;
    std::optional<Node> optional(const std::string& key) const;
    std::vector<std::pair<std::string, Node>> entries() const;

    // Stores read(node of `key`) in `target`; a missing key or a wrong value is recorded and
    // leaves `target` as it was. Returns whether `target` was set.
    template <typename T, typename Read>
    bool read(const std::string& key, T& target, Read&& read) const {
        return attempt([&] { target = std::invoke(read, required(key)); });
    }
    // As read(), where the key may be left out.
    template <typename T, typename Read>
    bool readIfPresent(const std::string& key, T& target, Read&& read) const {
        const auto node = optional(key);
        return node && attempt([&] { target = std::invoke(read, *node); });
    }

private:
    explicit Object(const Node& node);

    Node node_;
    std::set<std::string> suggested_;
};

// The key of an entry in a port-keyed object, checked to be a whole number 0 to `highest`.
std::uint8_t portKey(const std::string& key, const Node& entry, int highest);

}  // namespace corvel::hal::sim::json_input
