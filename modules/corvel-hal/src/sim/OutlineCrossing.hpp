#pragma once

// Whether a polygon's outline crosses or touches itself: the check the scene loader makes of
// every painted area. A sweep line finds it in n log n; the straightforward scan it replaced
// stays as the reference that the two are tested against.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace corvel::hal::sim {

using Corner = std::array<float, 2>;
using EdgePair = std::pair<std::size_t, std::size_t>;

// The side of the line a -> b on which c lies: 1 to the left, -1 to the right, 0 on the line.
// Exact for any finite coordinates (the sign of the determinant, not of its rounding), so that
// every test built on it agrees with every other about which points are in line.
int orientation(const Corner& a, const Corner& b, const Corner& c);

// Two edges of the outline through `corners` (at least 3, none the same as the next) that
// cross, touch or overlap anywhere but at the corner that two neighbouring edges share, as
// (i, j) with i < j; edge i runs from corner i to the next, the last back to corner 0. None
// for an outline that does not meet itself.
//
// Of several such pairs, the one named is fixed: with the edges ordered by their leftmost x
// (ties by number), the first edge that meets an edge before it, and the first of those.
std::optional<EdgePair> crossingEdges(const std::vector<Corner>& corners);

// crossingEdges by a sweep line (Shamos and Hoey), whatever the number of corners: n log n for
// an outline that does not meet itself, n log^2 n for one that does.
std::optional<EdgePair> sweptCrossingEdges(const std::vector<Corner>& corners);

// crossingEdges by the straightforward scan: each edge, in order of leftmost x, against every
// earlier edge whose x range reaches it. Quadratic when many edges share an x range (an outline
// traced from a picture): the reference.
std::optional<EdgePair> referenceCrossingEdges(const std::vector<Corner>& corners);

}  // namespace corvel::hal::sim
