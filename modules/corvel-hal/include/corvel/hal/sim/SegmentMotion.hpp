#pragma once

#include <vector>

#include "corvel/hal/sim/Pose.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace corvel::hal::sim {

class SimWorld;

// The robot's footprint: a rectangle around (centerX, centerY) with the unit axes u (along the
// heading) and v (to the left).
struct OrientedBox {
    float centerX = 0.0F;
    float centerY = 0.0F;
    float axisUX = 1.0F;
    float axisUY = 0.0F;
    float axisVX = 0.0F;
    float axisVY = 1.0F;
    float halfLength = 0.0F;  // along u
    float halfWidth = 0.0F;   // along v
};

// The overlap of the footprint with one obstacle segment. When hit is false the other members
// mean nothing.
struct Contact {
    TableElement segment;
    float normalX = 0.0F;  // unit normal of the segment's line, towards the box centre
    float normalY = 0.0F;
    float tangentX = 0.0F;  // unit direction from the segment's first end point to its second
    float tangentY = 0.0F;
    float depth = 0.0F;  // how far the box reaches past the line along the normal, cm
    bool hit = false;
};

// Passes per move are capped so that a motion that never settles still ends.
inline constexpr int kMaxSegmentPasses = 4000;

// What one simulateSegment call did, for callers that count or measure.
struct SegmentStats {
    int passes = 0;          // passes made, the settling check included
    int wallContacts = 0;    // passes stopped or slid by a wall
    bool truncated = false;  // the pass limit was hit
};

// The footprint at `pose`: centred at body offset (-pivotX, +pivotY) from the pose's point.
OrientedBox robotBox(const Pose& pose, const SimWorld& world);

// Separating-axis test of the footprint at `pose` against one segment, on the segment's two
// axes only. Segments of length 1e-6 cm or less never touch.
Contact boxSegmentContact(const Pose& pose, const SimWorld& world, const TableElement& segment);

// Moves from `start` towards `target` in passes of at most 1 cm and 5 degrees, stopping at or
// sliding along the obstacles that a pass moves into (an edge of a thick wall only when the
// footprint's centre lies on its outer side); returns the poses passed through, the
// last being where the robot ends. After kMaxSegmentPasses passes it stops and warns on standard
// error. `stats`, when given, receives what the call did.
std::vector<Pose> simulateSegment(const Pose& start, const Pose& target, const SimWorld& world,
                                  const std::vector<TableElement>& obstacles,
                                  SegmentStats* stats = nullptr);

}  // namespace corvel::hal::sim
