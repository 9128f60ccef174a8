// Reading an object: its keys, and the unknown and missing ones reported together, with what
// was most likely meant.

#include "sim/JsonInput.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "sim/JsonMessages.hpp"

namespace corvel::hal::sim::json_input {
namespace {

// Levenshtein distance kept in one row: row[j] holds the previous row's value until it is
// overwritten, and diagonal carries the previous row's j-1 entry; "colour" against "color" gives
// 1.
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

}  // namespace

// Indexes the direct members: stepping from at_ + 1 to each member's end skips its nested values,
// and a key listed twice keeps its later position.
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

// Sorting lets reportKeys search accepted_ by binary search and list the known keys
// alphabetically; setting anyKeys_ to false turns that report on.
Object::Object(const Node& node, std::vector<std::string> accepted) : Object(node) {
    std::sort(accepted.begin(), accepted.end());
    accepted_ = std::move(accepted);
    anyKeys_ = false;
}

// Keys are reported when the object goes away, after every required and missingOneOf call has
// recorded what it lacked.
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
        // The distance must be below 3, and the strict comparison keeps the first of equally near
        // candidates in sorted order, so "widht" suggests "width" at distance 2.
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
            // A missing key suggested here counts as answered by that misspelling, so it is not
            // also reported as missing.
            claimed.push_back(nearest);
        }
        unknown.push_back({key, at, nearest});
    }
    std::sort(unknown.begin(), unknown.end(),
              [](const Unknown& a, const Unknown& b) { return a.at < b.at; });

    // The missing keys that no misspelling stands for, and the unknown keys that are no
    // misspelling: these pair up.
    std::vector<const Missing*> open;
    // A group of alternatives stays open only when none of its keys was suggested for a
    // misspelling.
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
        // Pairs are ordered by distance, then by the positions of the unknown key and the missing
        // group; the stable sort keeps a group's keys in their listed order when distances are
        // equal. Pairing greedily from the front gives each loose key and each open group at most
        // one partner: with only loose "speed" and open "velocity", "speed" suggests 'velocity'
        // however far apart the two are.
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

    // Unknown keys are reported in document order, because unknown was sorted by position.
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
        // A group with no message of its own is reported as its first key missing, at the object's
        // position; a group with a message reports that message at the object's path.
        if (open[m]->what.empty()) {
            problems.addMissing(node_.at_, memberPath(node_.path(), open[m]->keys[0]));
        } else {
            problems.add(node_.at_, node_.path(), open[m]->what);
        }
    }
}

// Only called with keys taken from members_, so find always hits.
Node Object::child(std::string_view key, std::size_t at) const {
    return Node(*node_.value_->find(key), memberPath(node_.path(), key), node_.problems(), at);
}

// A missing key is recorded for the destructor's report rather than reported now, so it can still
// be paired with an unknown key; Abandoned stops the caller's read.
Node Object::required(const std::string& key) const {
    auto found = optional(key);
    if (!found) {
        missing_.push_back({{key}, ""});
        throw Abandoned{};
    }
    return *found;
}

// The what message replaces the default missing-key message when no unknown key answers the group.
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

// Allowing at most three digits keeps stoi from overflowing. With highest 255, "256" and "x" fail
// with the range, "0" passes, and "07" fails and is shown as "7" because of its leading zero.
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
