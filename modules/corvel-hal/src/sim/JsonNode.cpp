// Reading one value of a document: its type, its range, and the message when it is wrong.

#include "sim/JsonInput.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/JsonMessages.hpp"

namespace corvel::hal::sim::json_input {

// Lets a Range serve as a reader for a node: it reads the number and checks it against these
// bounds.
float Range::operator()(const Node& node) const { return node.numberWithin(*this); }

// Records the problem at this node's position and path, then throws Abandoned, so no caller ever
// gets a value from a failed read.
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

// Checks the string character by character and stops at the first control character, reporting it
// by code point and by 1-based character position; "a\tb" fails with U+0009 at position 2.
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

// Accepts any finite number whose magnitude fits a float: 1e39 fails, while 1e-50 passes and
// rounds to 0.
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
    // The message depends on the shape of the range: with {0, 1}, -0.5 gives "must not be
    // negative" and 2 gives "must be at most 1"; with {-1, 1}, 2 gives "must be from -1 to 1".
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

// size() rejects negative and too-large values, and then the double is returned, so a duration
// keeps the precision a float would lose.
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
    // Unsigned values above the int64 maximum are clamped to that maximum rather than wrapping to
    // a negative number.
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
    // An expected count of 0 accepts any length.
    if (expected > 0 && value_->size() != expected) {
        fail(fmt::format("expected {} entries, got {}", expected, value_->size()));
    }
    const auto& layout = problems_->layout();
    std::vector<Node> elements;
    elements.reserve(value_->size());
    // The first element's layout entry sits right after the array's, at at_ + 1, and
    // layout[at].end is where the next element starts, so each child gets its own position for
    // messages.
    std::size_t at = at_ + 1;
    for (std::size_t i = 0; i < value_->size(); ++i) {
        elements.emplace_back((*value_)[i], joinPath(path_, std::to_string(i)), *problems_, at);
        at = layout[at].end;
    }
    return elements;
}

// Each element is read in its own attempt, and the array as a whole is abandoned only after all of
// them have been tried, so every bad entry gets its own report.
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

}  // namespace corvel::hal::sim::json_input
