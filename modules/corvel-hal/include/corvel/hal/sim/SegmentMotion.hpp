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
    // The way out: a unit vector along which moving the footprint by `depth` separates it from
    // the segment. Along the segment's normal, towards the side on which the box centre lies;
    // or, where an end of the segment pokes into a side of the footprint (onSide), along the
    // normal of that side, away from the segment.
    float normalX = 0.0F;
    float normalY = 0.0F;
    // The way along the contact: from the segment's first end point to its second, or, on a
    // side, along that side (normal turned a quarter counter-clockwise).
    float tangentX = 0.0F;
    float tangentY = 0.0F;
    float depth = 0.0F;  // how far the footprint reaches past the segment along the normal, cm
    bool onSide = false;
    bool hit = false;
};

// Passes per move are capped so that a motion that never settles still ends.
inline constexpr int kMaxSegmentPasses = 4000;

// How far (cm) a footprint may end a pass inside a wall, or outside the table, beyond where it
// already was: float rounding of the push out of a wall, nothing more. It grows with the
// distance from the table's origin (`scale`, cm), as float's resolution does: 0.0113 cm at 1 m,
// 0.02 cm at 10 m.
inline float wallTolerance(float scale) { return 0.01F + 1e-6F * scale; }

// What one simulateSegment call did, for callers that count or measure.
struct SegmentStats {
    int passes = 0;          // passes made, the settling check included
    int wallContacts = 0;    // passes stopped, pushed or slid by a wall
    bool truncated = false;  // the pass limit was hit
};

// The footprint at `pose`: centred at body offset (-pivotX, -pivotY) from the pose's point,
// which is where the body frame's origin lies (the origin that sensor mounts are measured from).
OrientedBox robotBox(const Pose& pose, const SimWorld& world);

// Whether the footprint at `pose` overlaps one segment, and how it gets out: a separating-axis
// test on the segment's two axes and the footprint's two, so that a contact exists exactly where
// the two overlap (by more than 1e-6 cm). The push goes along the segment's normal unless an end
// of the segment pokes into a side of the footprint, where moving along that side's normal
// separates them by clearly less. Segments of length 1e-6 cm or less never touch.
Contact boxSegmentContact(const Pose& pose, const SimWorld& world, const TableElement& segment);

// Moves from `start` towards `target` in passes of at most 1 cm and 5 degrees, stopping at or
// sliding along the obstacles that a pass moves into (an edge of a thick wall only when the
// footprint's centre lies on its outer side), and pushed out of those that a turn swings it
// into; returns the poses passed through, the last being where the robot ends. No pass ends
// with the footprint deeper in a segment, or farther outside the table (`world.table`'s width
// and height, when both are positive), than it was, by more than wallTolerance: a push out of
// one wall into another is resolved against both, or the motion ends where it was. After
// kMaxSegmentPasses passes it stops and warns on standard error. `stats`, when given, receives
// what the call did.
std::vector<Pose> simulateSegment(const Pose& start, const Pose& target, const SimWorld& world,
                                  const std::vector<TableElement>& obstacles,
                                  SegmentStats* stats = nullptr);

}  // namespace corvel::hal::sim
