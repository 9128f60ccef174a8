#pragma once

// Strict reading of JSON documents for scene and program files: every problem is reported with
// the source name and the key path of the value at fault, and keys nobody asked for are errors.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::hal::sim::json_input {

using Json = nlohmann::json;

// Parses `text`; malformed JSON is reported with its line and column, and a key given twice in
// one object with its path.
Json parseDocument(const std::string& text, const std::string& source);

// Reads a whole file; a file that cannot be read is reported with the reason.
std::string readFile(const std::string& path);

// One value of the document and where it is.
class Node {
public:
    Node(const Json& value, std::string path, const std::string& source)
        : value_(&value), path_(std::move(path)), source_(&source) {}

    [[noreturn]] void fail(const std::string& what) const;

    const std::string& path() const { return path_; }
    const std::string& source() const { return *source_; }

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
    // The elements of an array of exactly `count` numbers.
    std::vector<float> numbers(std::size_t count) const;

private:
    const Json* value_;
    std::string path_;
    const std::string* source_;

    friend class Object;
};

// A JSON object with a fixed set of keys. Keys outside the set are refused at once, before any
// value is read, with the nearest accepted key as a suggestion; so a misspelt key is reported
// as such and not as the missing key it was meant to be.
class Object {
public:
    Object(const Node& node, std::vector<std::string> accepted);
    // An object keyed by data (port numbers) rather than by names: any key is accepted.
    static Object anyKeys(const Node& node);

    Node required(const std::string& key) const;
    std::optional<Node> optional(const std::string& key) const;
    std::vector<std::pair<std::string, Node>> entries() const;

private:
    explicit Object(const Node& node);

    Node node_;
};

// The key of an entry in a port-keyed object, checked to be a whole number 0 to `highest`.
std::uint8_t portKey(const std::string& key, const Node& entry, int highest);

}  // namespace corvel::hal::sim::json_input
