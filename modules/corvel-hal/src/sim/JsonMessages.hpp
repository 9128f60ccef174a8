#pragma once

// How a message about a document names a value: by its key path and by what it is.

#include <string>
#include <string_view>

#include "sim/JsonInput.hpp"
#include "sim/MessageText.hpp"

namespace corvel::hal::sim::json_input {

inline std::string joinPath(const std::string& path, const std::string& component) {
    return path.empty() ? component : path + "." + component;
}

// The path of the member `key` of the object at `path`.
inline std::string memberPath(const std::string& path, std::string_view key) {
    return joinPath(path, shownKey(key));
}

// "a string", "an object", "a number", "null": what a value is, with its article.
inline std::string typeName(const Json& value) {
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_null()) {
        return "null";
    }
    const std::string name(value.type_name());
    return (name == "object" || name == "array" ? "an " : "a ") + name;
}

}  // namespace corvel::hal::sim::json_input
