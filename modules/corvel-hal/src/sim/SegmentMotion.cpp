#include <cmath>
#include <cstdio>

#include "IndexedMotion.hpp"
#include "ObstacleIndex.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::hal::sim {
namespace {

constexpr float kEpsilon = 1e-6F;
constexpr float kMaxPassLength = 1.0F;       // cm
constexpr float kMaxPassTurn = 0.08726647F;  // rad, 5 degrees

struct Vec2 {
    float x;
    float y;
};

float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

// The box's extent along a unit direction: its half-size projected onto it.
float projectedRadius(const OrientedBox& box, Vec2 direction) {
    return std::fabs(dot(direction, {box.axisVX, box.axisVY})) * box.halfWidth +
           std::fabs(dot(direction, {box.axisUX, box.axisUY})) * box.halfLength;
}

// Whether a contact holds back a pass that moves by `step`. A contact the step does not move
// into does not (moving away from or along the segment). Nor does an edge of a thick wall whose
// normal, taken towards the footprint's centre, points into the wall: that edge only pushes out
// of the wall. Were it to push inwards, the end of a thick wall would hold back a footprint
// sliding along the wall's side: the end's edge, seen along the wall, overlaps a footprint
// pressed against the side, and would push it back along the wall, pass after pass, against
// the side's push.
bool holdsBack(const Contact& contact, Vec2 step, bool translating) {
    const Vec2 normal{contact.normalX, contact.normalY};
    if (translating && dot(step, normal) >= -kEpsilon) {
        return false;
    }
    const Vec2 left{-contact.tangentY, contact.tangentX};  // away from the wall, when it has one
    return !(contact.segment.wallOnRight && dot(normal, left) < 0.0F);
}

// The contact chosen for one pass: the deepest that holds the step back, the earliest in list
// order among equally deep ones. Other contacts are ignored.
Contact deepestContact(const Pose& candidate, Vec2 step, const SimWorld& world,
                       const std::vector<TableElement>& obstacles) {
    Contact chosen;
    const bool translating = std::sqrt(step.y * step.y + step.x * step.x) > kEpsilon;
    for (const auto& segment : obstacles) {
        const Contact contact = boxSegmentContact(candidate, world, segment);
        if (!contact.hit || !holdsBack(contact, step, translating)) {
            continue;
        }
        if (!chosen.hit || contact.depth > chosen.depth) {
            chosen = contact;
        }
    }
    return chosen;
}

}  // namespace

OrientedBox robotBox(const Pose& pose, const SimWorld& world) {
    const float c = std::cos(pose.theta);
    const float s = std::sin(pose.theta);
    OrientedBox box;
    box.centerX = (c * (-world.pivotX) + pose.x) - s * world.pivotY;
    box.centerY = (s * (-world.pivotX) + pose.y) + c * world.pivotY;
    box.axisUX = c;
    box.axisUY = s;
    box.axisVX = -s;
    box.axisVY = c;
    box.halfLength = world.bodyLength * 0.5F;
    box.halfWidth = world.bodyWidth * 0.5F;
    return box;
}

Contact boxSegmentContact(const Pose& pose, const SimWorld& world, const TableElement& segment) {
    return boxSegmentContact(robotBox(pose, world), segment);
}

Contact boxSegmentContact(const OrientedBox& box, const TableElement& segment) {
    Contact contact;
    const float ex = segment.x2 - segment.x1;
    const float ey = segment.y2 - segment.y1;
    const float len = std::sqrt(ey * ey + ex * ex);
    if (len <= kEpsilon) {
        return contact;
    }
    const Vec2 tangent{ex * (1.0F / len), ey * (1.0F / len)};
    const Vec2 normal{-tangent.y, tangent.x};
    const Vec2 fromStart{box.centerX - segment.x1, box.centerY - segment.y1};

    // Tangent axis: the box lies wholly before the first end point or beyond the second.
    const float rT = projectedRadius(box, tangent);
    const float p = dot(fromStart, tangent);
    if (p + rT < 0.0F || p - rT > len) {
        return contact;
    }
    // Normal axis: the box does not reach the segment's line.
    const float rN = projectedRadius(box, normal);
    const float d = dot(fromStart, normal);
    if (rN - kEpsilon <= std::fabs(d)) {
        return contact;
    }
    contact.hit = true;
    contact.normalX = d >= 0.0F ? normal.x : -normal.x;
    contact.normalY = d >= 0.0F ? normal.y : -normal.y;
    contact.tangentX = tangent.x;
    contact.tangentY = tangent.y;
    contact.depth = rN - std::fabs(d);
    contact.segment = segment;
    return contact;
}

namespace {

// The passes of one motion. `findContact(candidate, step)` answers with the contact the pass
// meets (deepestContact's choice), `record(pose)` receives each pose passed through.
template <class FindContact, class Record>
void runPasses(const Pose& start, const Pose& target, const SimWorld& world,
               FindContact&& findContact, Record&& record, SegmentStats& stats) {
    Pose cur = start;
    Vec2 rem{target.x - start.x, target.y - start.y};
    float remTurn = wrapAngle(target.theta - start.theta);

    for (int pass = 1;; ++pass) {
        stats.passes = pass;
        const float dist = std::sqrt(rem.y * rem.y + rem.x * rem.x);
        if (dist <= kEpsilon && std::fabs(remTurn) <= kEpsilon) {
            break;  // settled
        }

        const float stepLen = dist > kEpsilon ? std::fmin(dist, kMaxPassLength) : 0.0F;
        float stepTurn = 0.0F;
        if (std::fabs(remTurn) > kEpsilon) {
            stepTurn = std::copysign(std::fmin(std::fabs(remTurn), kMaxPassTurn), remTurn);
        }
        Vec2 step{0.0F, 0.0F};
        if (dist > kEpsilon) {
            step = {rem.x * (1.0F / dist) * stepLen, rem.y * (1.0F / dist) * stepLen};
        }
        const Pose cand{cur.x + step.x, cur.y + step.y, wrapAngle(cur.theta + stepTurn)};

        // A pure turn is never tested against the obstacles.
        const Contact contact = stepLen > kEpsilon ? findContact(cand, step) : Contact{};
        if (!contact.hit) {
            cur = cand;
            rem = {rem.x - step.x, rem.y - step.y};
            remTurn = wrapAngle(remTurn - stepTurn);
            if (stepLen > kEpsilon || std::fabs(stepTurn) > kEpsilon) {
                record(cur);
            }
        } else {
            // Push the candidate back out along the normal, then slide along the segment
            // with what remains of the motion in its direction.
            ++stats.wallContacts;
            const Vec2 n{contact.normalX, contact.normalY};
            const OrientedBox box = robotBox(cand, world);
            const Vec2 fromStart{box.centerX - contact.segment.x1,
                                 box.centerY - contact.segment.y1};
            const float gap =
                dot(fromStart, n) - (std::fabs(dot(n, {box.axisUX, box.axisUY})) * box.halfLength +
                                     std::fabs(dot(n, {box.axisVX, box.axisVY})) * box.halfWidth);
            Vec2 resolved{cand.x, cand.y};
            if (gap < 0.0F) {
                resolved = {cand.x + n.x * (-gap), cand.y + n.y * (-gap)};
            }
            const Vec2 moved{resolved.x - cur.x, resolved.y - cur.y};
            rem = {rem.x - moved.x, rem.y - moved.y};
            Vec2 slideDir{contact.tangentX, contact.tangentY};
            if (!(dot(rem, slideDir) >= 0.0F)) {
                slideDir = {-slideDir.x, -slideDir.y};
            }
            const float slide = dot(rem, slideDir);
            const bool hasMoved = std::fabs(moved.x) > kEpsilon || std::fabs(moved.y) > kEpsilon;

            if (slide <= kEpsilon) {
                // Nothing of the motion runs along the segment: it ends at the wall.
                if (hasMoved || std::fabs(wrapAngle(cand.theta - cur.theta)) > kEpsilon) {
                    record({resolved.x, resolved.y, cand.theta});
                }
                break;
            }
            const float heading = std::atan2(slideDir.y, slideDir.x);
            if (hasMoved || std::fabs(wrapAngle(heading - cur.theta)) > kEpsilon) {
                record({resolved.x, resolved.y, heading});
            }
            cur = {resolved.x, resolved.y, heading};
            rem = {slideDir.x * slide, slideDir.y * slide};
            remTurn = 0.0F;
        }

        if (pass >= kMaxSegmentPasses) {
            std::fprintf(stderr,
                         "[tovana-sim] simulateSegment: hit iteration limit (%d); physics "
                         "truncated at (%.1f, %.1f)\n",
                         kMaxSegmentPasses, static_cast<double>(cur.x), static_cast<double>(cur.y));
            stats.truncated = true;
            break;
        }
    }
}

}  // namespace

std::vector<Pose> simulateSegment(const Pose& start, const Pose& target, const SimWorld& world,
                                  const std::vector<TableElement>& obstacles, SegmentStats* stats) {
    SegmentStats counted;
    std::vector<Pose> path;
    runPasses(
        start, target, world,
        [&](const Pose& candidate, Vec2 step) {
            return deepestContact(candidate, step, world, obstacles);
        },
        [&](const Pose& pose) { path.push_back(pose); }, counted);
    if (stats != nullptr) {
        *stats = counted;
    }
    return path;
}

bool simulateSegmentIndexed(const Pose& start, const Pose& target, const SimWorld& world,
                            ObstacleIndex& index, MotionEnd& end, SegmentStats* stats) {
    if (!index.beginMotion(start, target, world)) {
        return false;
    }
    const std::vector<TableElement>& obstacles = index.obstacles();
    SegmentStats counted;
    MotionEnd reached;
    runPasses(
        start, target, world,
        [&](const Pose& candidate, Vec2 step) {
            // deepestContact's choice among the candidates, which come in no particular order:
            // the deepest, and among equally deep ones the earliest in the list. Every depth
            // is finite here (all coordinates are within the index's limit).
            Contact chosen;
            std::uint32_t chosenIndex = 0;
            const OrientedBox box = robotBox(candidate, world);
            const bool translating = std::sqrt(step.y * step.y + step.x * step.x) > kEpsilon;
            for (const std::uint32_t i : index.candidatesAt(candidate.x, candidate.y)) {
                const Contact contact = boxSegmentContact(box, obstacles[i]);
                if (!contact.hit || !holdsBack(contact, step, translating)) {
                    continue;
                }
                if (!chosen.hit || contact.depth > chosen.depth ||
                    (contact.depth == chosen.depth && i < chosenIndex)) {
                    chosen = contact;
                    chosenIndex = i;
                }
            }
            return chosen;
        },
        [&](const Pose& pose) {
            reached.last = pose;
            reached.moved = true;
        },
        counted);
    end = reached;
    if (stats != nullptr) {
        *stats = counted;
    }
    return true;
}

}  // namespace corvel::hal::sim
