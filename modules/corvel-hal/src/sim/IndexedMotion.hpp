#pragma once

// The fast paths of a step and a reading, and the straightforward ones they are checked against.

#include <cstdint>
#include <optional>

#include "corvel/hal/sim/Pose.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::hal::sim {

class ObstacleIndex;
class SimWorld;

// Where a motion ended: the last pose it passed through, if it passed through any.
struct MotionEnd {
    Pose last;
    bool moved = false;
};

// boxSegmentContact for a footprint already placed.
Contact boxSegmentContact(const OrientedBox& box, const TableElement& segment);

// simulateSegment(start, target, world, index.obstacles(), stats) with the contacts found
// through the index: the same passes, statistics, warning and last pose, without keeping the
// path and without allocating. False, with nothing done, when the motion is out of the index's
// reach; the caller then runs simulateSegment.
bool simulateSegmentIndexed(const Pose& start, const Pose& target, const SimWorld& world,
                            ObstacleIndex& index, MotionEnd& end, SegmentStats* stats = nullptr);

// SimWorld::step and SimWorld::readAnalog as written first: an obstacle list built on every call
// and every segment tested. The reference that the fast paths must match bit for bit.
void referenceStep(SimWorld& world, float dt);
std::optional<std::uint16_t> referenceReadAnalog(const SimWorld& world, std::uint8_t port);

}  // namespace corvel::hal::sim
