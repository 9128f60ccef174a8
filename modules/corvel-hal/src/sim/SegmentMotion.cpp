#include <cmath>
#include <cstdint>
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
// A side of the footprint takes the push from the segment's normal only where it separates them
// by more than this much less (cm). Where the two are about equal (a side flush with a wall) the
// segment's normal decides, so that sliding along a wall does not flicker between the two.
constexpr float kSidePreference = 1e-3F;
// Two walls whose ways out are closer to parallel than this (the sine of the angle between
// them) cannot both be cleared by one move: they are opposite sides of a gap.
constexpr float kLeastCrossing = 1e-2F;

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

// How a footprint's span [-half, half] along one of its axes overlaps a segment's span between
// a1 and a2 (the end points projected onto that axis, from the box centre): the shorter of the
// two moves along the axis that separate them, and its direction (+1 or -1 along the axis).
struct SideOverlap {
    float depth;
    float sign;
};

SideOverlap sideOverlap(float a1, float a2, float half) {
    const float up = std::fmax(a1, a2) + half;    // moving along +axis by this clears it
    const float down = half - std::fmin(a1, a2);  // along -axis
    return up <= down ? SideOverlap{up, 1.0F} : SideOverlap{down, -1.0F};
}

// The larger of a and b without a call into libm (b when either is NaN).
float larger(float a, float b) { return a > b ? a : b; }

// How far (cm) the footprint reaches outside the table's rectangle, 0 when wholly on it.
float outsideTable(const OrientedBox& box, float width, float height) {
    const float reachX =
        std::fabs(box.axisUX) * box.halfLength + std::fabs(box.axisVX) * box.halfWidth;
    const float reachY =
        std::fabs(box.axisUY) * box.halfLength + std::fabs(box.axisVY) * box.halfWidth;
    return larger(larger(larger(reachX - box.centerX, box.centerX + reachX - width),
                         larger(reachY - box.centerY, box.centerY + reachY - height)),
                  0.0F);
}

// The way back onto the table for a footprint outside it: the inward normal of the side it
// reaches farthest past.
Vec2 intoTable(const OrientedBox& box, float width, float height) {
    const float reachX =
        std::fabs(box.axisUX) * box.halfLength + std::fabs(box.axisVX) * box.halfWidth;
    const float reachY =
        std::fabs(box.axisUY) * box.halfLength + std::fabs(box.axisVY) * box.halfWidth;
    const float past[4] = {reachX - box.centerX, box.centerX + reachX - width, reachY - box.centerY,
                           box.centerY + reachY - height};
    const Vec2 inward[4] = {{1.0F, 0.0F}, {-1.0F, 0.0F}, {0.0F, 1.0F}, {0.0F, -1.0F}};
    int worst = 0;
    for (int i = 1; i < 4; ++i) {
        if (past[i] > past[worst]) {
            worst = i;
        }
    }
    return inward[worst];
}

// The largest coordinate the footprint's computations involve, for wallTolerance.
float scaleOf(const OrientedBox& box) {
    return larger(std::fabs(box.centerX), std::fabs(box.centerY)) + std::fabs(box.halfLength) +
           std::fabs(box.halfWidth);
}

// Whether the segment of a contact lies to the contact's side: an edge of a thick wall whose way
// out, taken towards the footprint, points into the wall only pushes out of the wall. Were it to
// push inwards, the end of a thick wall would hold back a footprint sliding along the wall's
// side, pass after pass, against the side's push.
bool pushesOutOfItsWall(const Contact& contact) {
    const Vec2 left{-contact.segment.y2 + contact.segment.y1,
                    contact.segment.x2 - contact.segment.x1};
    return !(contact.segment.wallOnRight && dot({contact.normalX, contact.normalY}, left) < 0.0F);
}

}  // namespace

OrientedBox robotBox(const Pose& pose, const SimWorld& world) {
    const float c = std::cos(pose.theta);
    const float s = std::sin(pose.theta);
    OrientedBox box;
    box.centerX = (c * (-world.pivotX) + pose.x) + s * world.pivotY;
    box.centerY = (s * (-world.pivotX) + pose.y) - c * world.pivotY;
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
    // The box's own axes: beside an end of the segment a line along one of the box's sides may
    // separate them although the segment's line crosses the box.
    const Vec2 u{box.axisUX, box.axisUY};
    const Vec2 v{box.axisVX, box.axisVY};
    const Vec2 first{segment.x1 - box.centerX, segment.y1 - box.centerY};
    const Vec2 second{segment.x2 - box.centerX, segment.y2 - box.centerY};
    const SideOverlap alongU = sideOverlap(dot(first, u), dot(second, u), box.halfLength);
    if (alongU.depth <= kEpsilon) {
        return contact;
    }
    const SideOverlap alongV = sideOverlap(dot(first, v), dot(second, v), box.halfWidth);
    if (alongV.depth <= kEpsilon) {
        return contact;
    }

    contact.hit = true;
    contact.normalX = d >= 0.0F ? normal.x : -normal.x;
    contact.normalY = d >= 0.0F ? normal.y : -normal.y;
    contact.tangentX = tangent.x;
    contact.tangentY = tangent.y;
    contact.depth = rN - std::fabs(d);
    contact.segment = segment;

    // An end of the segment inside the box: the shorter way out may be across one of the box's
    // sides, not across the segment's line.
    const bool acrossU = alongU.depth <= alongV.depth;
    const SideOverlap side = acrossU ? alongU : alongV;
    if (side.depth < contact.depth - kSidePreference) {
        const Vec2 axis = acrossU ? u : v;
        contact.normalX = axis.x * side.sign;
        contact.normalY = axis.y * side.sign;
        contact.tangentX = -contact.normalY;
        contact.tangentY = contact.normalX;
        contact.depth = side.depth;
        contact.onSide = true;
    }
    return contact;
}

namespace {

// What the passes need of the obstacles: visit(pose, fn) calls fn(i, segment) for every segment
// that the footprint of a pose with pose's point can touch (i: its place in the obstacle list),
// and possibly for others, in any order but each once.

// Where the footprint is in a wall deeper than the tolerance and deeper than it was at the start
// of the pass (in `before`), or likewise off the table: the deepest such place, the earliest
// segment in the list among equally deep ones, the table's edge after every segment. Measured
// against the tolerance itself, not against what was plus the tolerance, so that many passes
// cannot creep in by a little each.
struct Excess {
    bool found = false;
    Vec2 normal{0.0F, 0.0F};  // the way out
    float depth = 0.0F;       // how far along it
    std::uint64_t order = 0;  // the segment's place in the list; the table's edge after them
};

void keepDeeper(Excess& worst, Vec2 normal, float depth, std::uint64_t order) {
    if (!worst.found || depth > worst.depth || (depth == worst.depth && order < worst.order)) {
        worst = {true, normal, depth, order};
    }
}

// How deep the footprint `box` overlaps `segment`, 0 when it does not.
float depthIn(const OrientedBox& box, const TableElement& segment) {
    const Contact contact = boxSegmentContact(box, segment);
    return contact.hit ? contact.depth : 0.0F;
}

// The contact a pass from `from` by (step, turn) makes with `segment` where the footprint first
// goes deeper than `already`: found by halving the pass, then measured at `to`, the pass's end,
// along that first contact's way out. A pass long beside the footprint's overlap with an end of
// a wall (a side grazing a post, a corner clipping a brick) ends with the footprint across the
// end, where the least way out runs sideways, along the pass, and would let the pass through;
// the way it went in is the way it comes out.
Contact firstContact(const Pose& from, Vec2 step, float turn, const OrientedBox& to,
                     const SimWorld& world, const TableElement& segment, float already) {
    float inside = 1.0F;
    float outside = 0.0F;
    for (int i = 0; i < 24; ++i) {
        const float half = 0.5F * (inside + outside);
        const Pose at{from.x + step.x * half, from.y + step.y * half,
                      wrapAngle(from.theta + turn * half)};
        if (depthIn(robotBox(at, world), segment) > already) {
            inside = half;
        } else {
            outside = half;
        }
    }
    const Pose touching{from.x + step.x * inside, from.y + step.y * inside,
                        wrapAngle(from.theta + turn * inside)};
    Contact contact = boxSegmentContact(robotBox(touching, world), segment);
    if (!contact.hit) {
        return contact;
    }
    // How far `to` must move along the way out to clear the segment.
    const Vec2 n{contact.normalX, contact.normalY};
    const float reach =
        std::fmax(dot({segment.x1, segment.y1}, n), dot({segment.x2, segment.y2}, n));
    contact.depth = reach - (dot({to.centerX, to.centerY}, n) - projectedRadius(to, n));
    contact.hit = contact.depth > 0.0F;
    return contact;
}

template <class Visit>
class Passes {
public:
    Passes(const SimWorld& world, Visit& visit) : world_(world), visit_(visit) {}

    // The deepest excess of the footprint at `pose` over what it was in `before`.
    Excess excessAt(const Pose& pose, const OrientedBox& before) {
        const OrientedBox box = robotBox(pose, world_);
        const float tolerance = wallTolerance(scaleOf(box));
        Excess worst;
        visit_(pose, [&](std::uint32_t i, const TableElement& segment) {
            const Contact contact = boxSegmentContact(box, segment);
            if (contact.hit && contact.depth > std::fmax(depthIn(before, segment), tolerance)) {
                keepDeeper(worst, {contact.normalX, contact.normalY}, contact.depth, i);
            }
        });
        tableExcess(box, [&]() -> const OrientedBox& { return before; }, tolerance, worst);
        return worst;
    }

    // Adds the table's edge to `worst` when the footprint `box` reaches farther off the table
    // than the footprint `before()` did.
    template <class Before>
    void tableExcess(const OrientedBox& box, Before&& before, float tolerance,
                     Excess& worst) const {
        const float width = world_.table.width;
        const float height = world_.table.height;
        if (!(width > 0.0F) || !(height > 0.0F)) {
            return;  // a table without borders has no edge to hold
        }
        const float reach = std::fabs(box.halfLength) + std::fabs(box.halfWidth);
        if (box.centerX >= reach && box.centerY >= reach && box.centerX + reach <= width &&
            box.centerY + reach <= height) {
            return;  // on the table whichever way it is turned
        }
        const float out = outsideTable(box, width, height);
        if (out > tolerance && out > outsideTable(before(), width, height)) {
            keepDeeper(worst, intoTable(box, width, height), out, ~std::uint64_t{0});
        }
    }

    // Moves `pose` (its point only) out of every excess over `before`: out of the deepest, then,
    // if that runs into another, by the least move that clears both. False, with `pose` as it
    // was, when no such move clears them all: a gap narrower than the footprint, or a third wall.
    bool clear(Pose& pose, const OrientedBox& before) {
        return clear(pose, before, excessAt(pose, before));
    }

    // clear, with the deepest excess at `pose` already found.
    bool clear(Pose& pose, const OrientedBox& before, const Excess& first) {
        if (!first.found) {
            return true;
        }
        const Pose once{pose.x + first.normal.x * first.depth,
                        pose.y + first.normal.y * first.depth, pose.theta};
        const Excess second = excessAt(once, before);
        if (!second.found) {
            pose = once;
            return true;
        }
        // From `pose`: move by m with m.n1 = depth1 and m.n2 = depth2 + (once - pose).n2.
        const Vec2 n1 = first.normal;
        const Vec2 n2 = second.normal;
        const float cross = n1.x * n2.y - n1.y * n2.x;
        if (!(std::fabs(cross) >= kLeastCrossing)) {
            return false;
        }
        const float d1 = first.depth;
        const float d2 = second.depth + first.depth * dot(n1, n2);
        const Pose both{pose.x + (d1 * n2.y - d2 * n1.y) / cross,
                        pose.y + (d2 * n1.x - d1 * n2.x) / cross, pose.theta};
        if (excessAt(both, before).found) {
            return false;
        }
        pose = both;
        return true;
    }

private:
    const SimWorld& world_;
    Visit& visit_;
};

// The passes of one motion. `visit` finds the segments near a pose (see above), `record(pose)`
// receives each pose passed through.
template <class Visit, class Record>
void runPasses(const Pose& start, const Pose& target, const SimWorld& world, Visit&& visit,
               Record&& record, SegmentStats& stats) {
    Passes<Visit> passes(world, visit);
    Pose cur = start;
    // The footprint at cur, worked out only when a pass needs it: after a free pass it is the
    // pass's own.
    OrientedBox curBox;
    bool curBoxKnown = false;
    const auto footprintAtCur = [&]() -> const OrientedBox& {
        if (!curBoxKnown) {
            curBox = robotBox(cur, world);
            curBoxKnown = true;
        }
        return curBox;
    };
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
        const bool translating = stepLen > kEpsilon;
        const bool turning = std::fabs(stepTurn) > kEpsilon;

        // The contact that holds the pass back: the deepest that the pass moves into, the
        // earliest in the list among equally deep ones. A pass moves into a contact when its
        // translation runs against the way out, or when its turn swings the footprint deeper in
        // than it was. Where a thick wall's edge is passed over (its way out points into its
        // wall), the footprint must not end deeper in it either.
        const OrientedBox box = robotBox(cand, world);
        const float tolerance = wallTolerance(scaleOf(box));
        Contact contact;
        std::uint32_t contactIndex = 0;
        Excess excess;
        if (translating || turning) {
            const bool movesAlong = std::sqrt(step.y * step.y + step.x * step.x) > kEpsilon;
            visit(cand, [&](std::uint32_t i, const TableElement& segment) {
                Contact found = boxSegmentContact(box, segment);
                if (!found.hit) {
                    return;
                }
                const float against = -dot(step, {found.normalX, found.normalY});
                bool into = movesAlong && against > kEpsilon;
                if (!into && turning) {
                    into = found.depth > depthIn(footprintAtCur(), segment) + kEpsilon;
                }
                if (pushesOutOfItsWall(found) && (!into || (!turning && against < tolerance))) {
                    // A pass that runs along this way out, or against it by less than the
                    // tolerance, cannot take the footprint deeper along it than the tolerance
                    // allows. Deeper still, it went in across another side (a pass long beside
                    // the overlap of a side with a wall's end, where the least way out runs
                    // sideways, along the pass): it is held where it went in.
                    const float was = depthIn(footprintAtCur(), segment);
                    if (found.depth > std::fmax(was, tolerance) + (into ? against : 0.0F)) {
                        const Contact first = firstContact(cur, step, stepTurn, box, world, segment,
                                                           std::fmax(was, tolerance));
                        if (first.hit) {
                            found = first;
                            into =
                                movesAlong && dot(step, {found.normalX, found.normalY}) < -kEpsilon;
                        }
                        if (!into) {
                            keepDeeper(excess, {found.normalX, found.normalY}, found.depth, i);
                            return;
                        }
                    }
                }
                if (!pushesOutOfItsWall(found)) {
                    if (found.depth > std::fmax(depthIn(footprintAtCur(), segment), tolerance)) {
                        keepDeeper(excess, {found.normalX, found.normalY}, found.depth, i);
                    }
                    return;
                }
                if (!into) {
                    return;
                }
                if (!contact.hit || found.depth > contact.depth ||
                    (found.depth == contact.depth && i < contactIndex)) {
                    contact = found;
                    contactIndex = i;
                }
            });
            passes.tableExcess(box, footprintAtCur, tolerance, excess);
        }

        if (!contact.hit && !excess.found) {
            cur = cand;
            curBox = box;
            curBoxKnown = true;
            rem = {rem.x - step.x, rem.y - step.y};
            remTurn = wrapAngle(remTurn - stepTurn);
            if (translating || turning) {
                record(cur);
            }
        } else if (!contact.hit) {
            const OrientedBox before = footprintAtCur();
            // Nothing pushes back, yet the pass would end deeper in a wall's edge or off the
            // table: out of it again, and the motion ends there, or where it was.
            ++stats.wallContacts;
            Pose held = cand;
            if (passes.clear(held, before)) {
                record(held);
            }
            break;
        } else {
            const OrientedBox before = footprintAtCur();
            ++stats.wallContacts;
            const Vec2 n{contact.normalX, contact.normalY};
            // Push the candidate back out along the way out.
            float gap = -contact.depth;
            if (!contact.onSide) {
                const Vec2 fromStart{box.centerX - contact.segment.x1,
                                     box.centerY - contact.segment.y1};
                gap = dot(fromStart, n) -
                      (std::fabs(dot(n, {box.axisUX, box.axisUY})) * box.halfLength +
                       std::fabs(dot(n, {box.axisVX, box.axisVY})) * box.halfWidth);
            }
            Vec2 resolved{cand.x, cand.y};
            if (gap < 0.0F) {
                resolved = {cand.x + n.x * (-gap), cand.y + n.y * (-gap)};
            }

            if (!translating) {
                // A turn that swings the footprint into a wall is not stopped: the wall pushes
                // the body out of its way, and the turn goes on.
                Pose turned{resolved.x, resolved.y, cand.theta};
                if (!passes.clear(turned, before)) {
                    break;  // wedged: it cannot turn here
                }
                cur = turned;
                curBoxKnown = false;
                remTurn = wrapAngle(remTurn - stepTurn);
                record(cur);
            } else {
                // Then slide along the contact with what remains of the motion in its direction.
                const Vec2 moved{resolved.x - cur.x, resolved.y - cur.y};
                rem = {rem.x - moved.x, rem.y - moved.y};
                Vec2 slideDir{contact.tangentX, contact.tangentY};
                if (!(dot(rem, slideDir) >= 0.0F)) {
                    slideDir = {-slideDir.x, -slideDir.y};
                }
                const float slide = dot(rem, slideDir);
                const bool hasMoved =
                    std::fabs(moved.x) > kEpsilon || std::fabs(moved.y) > kEpsilon;

                if (slide <= kEpsilon) {
                    // Nothing of the motion runs along the contact: it ends there.
                    Pose stopped{resolved.x, resolved.y, cand.theta};
                    if (!passes.clear(stopped, before)) {
                        break;
                    }
                    if (hasMoved || std::fabs(wrapAngle(stopped.theta - cur.theta)) > kEpsilon ||
                        stopped.x != resolved.x || stopped.y != resolved.y) {
                        record(stopped);
                    }
                    break;
                }
                // Along a wall the robot turns to face the way it slides, unless that turn alone
                // would swing it into a wall (a footprint wider than long, or turning about a
                // point far from its centre); past an end of a segment, along its own side, it
                // keeps its heading.
                float heading = contact.onSide ? cand.theta : std::atan2(slideDir.y, slideDir.x);
                Pose slid{resolved.x, resolved.y, heading};
                Excess beyond = passes.excessAt(slid, before);
                if (beyond.found && heading != cand.theta) {
                    const Pose unturned{resolved.x, resolved.y, cand.theta};
                    const Excess unturnedBeyond = passes.excessAt(unturned, before);
                    if (!unturnedBeyond.found) {
                        heading = cand.theta;
                        slid = unturned;
                        beyond = unturnedBeyond;
                    }
                }
                if (!passes.clear(slid, before, beyond)) {
                    break;
                }
                if (slid.x != resolved.x || slid.y != resolved.y) {
                    record(slid);  // pushed into a second wall and out of both: it ends there
                    break;
                }
                if (hasMoved || std::fabs(wrapAngle(heading - cur.theta)) > kEpsilon) {
                    record(slid);
                }
                cur = slid;
                curBoxKnown = false;
                rem = {slideDir.x * slide, slideDir.y * slide};
                remTurn = 0.0F;
            }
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
    auto everySegment = [&](const Pose&, auto&& fn) {
        for (std::size_t i = 0; i < obstacles.size(); ++i) {
            fn(static_cast<std::uint32_t>(i), obstacles[i]);
        }
    };
    runPasses(
        start, target, world, everySegment, [&](const Pose& pose) { path.push_back(pose); },
        counted);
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
    auto nearbySegments = [&](const Pose& at, auto&& fn) {
        for (const std::uint32_t i : index.candidatesAt(at.x, at.y)) {
            fn(i, obstacles[i]);
        }
    };
    runPasses(
        start, target, world, nearbySegments,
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
