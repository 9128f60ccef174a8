/*
 * Judges one run against a scene's goal, tick by tick. The constructor finds the goal's zone by
 * name, throws if the goal or the zone is absent, and keeps the robot's body size and pivot for
 * the inside tests. update() is called with each tick's time, pose, wall-contact count and slid
 * seconds. finish() is called once the run ends, to settle a goal still open. The first verdict,
 * Met or Missed, sticks: later calls return it unchanged.
 */
#include "GoalTracker.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {
namespace {

using hal::sim::GoalKind;
using hal::sim::InsideRule;

// Two times closer than this are one: a tick that lands a rounding error past the time limit
// (0.1 + 0.2 s) still counts as within it.
constexpr double kTimeTolerance = 1e-9;

// The bounds are inclusive, so a point on the zone's edge counts as inside.
bool within(const hal::sim::Zone& zone, float x, float y) {
    return x >= zone.minX && x <= zone.maxX && y >= zone.minY && y <= zone.maxY;
}

std::string contacts(std::uint64_t count) {
    return fmt::format("{} wall contact{}", count, count == 1 ? "" : "s");
}

}  // namespace

bool insideZone(const hal::sim::Zone& zone, const hal::sim::SimWorld& world,
                const hal::sim::Pose& pose, InsideRule rule) {
    const hal::sim::OrientedBox box = hal::sim::robotBox(pose, world);
    if (rule == InsideRule::Centre) {
        return within(zone, box.centerX, box.centerY);
    }
    // The zone is an axis-aligned rectangle, so if all four corners are inside it, the whole
    // footprint is inside.
    for (const float along : {-box.halfLength, box.halfLength}) {
        for (const float across : {-box.halfWidth, box.halfWidth}) {
            const float x = box.centerX + box.axisUX * along + box.axisVX * across;
            const float y = box.centerY + box.axisUY * along + box.axisVY * across;
            if (!within(zone, x, y)) {
                return false;
            }
        }
    }
    return true;
}

GoalTracker::GoalTracker(const hal::sim::Scene& scene) {
    if (!scene.goal) {
        throw std::invalid_argument("the scene has no goal");
    }
    goal_ = *scene.goal;
    const auto zone =
        std::find_if(scene.zones.begin(), scene.zones.end(),
                     [&](const hal::sim::Zone& candidate) { return candidate.name == goal_.zone; });
    if (zone == scene.zones.end()) {
        throw std::invalid_argument(fmt::format(
            "the scene's goal names zone \"{}\", which the scene does not have", goal_.zone));
    }
    zone_ = *zone;
    footprint_.bodyWidth = scene.world.bodyWidth;
    footprint_.bodyLength = scene.world.bodyLength;
    footprint_.pivotX = scene.world.pivotX;
    footprint_.pivotY = scene.world.pivotY;
}

void GoalTracker::miss(std::string why) {
    status_ = GoalStatus::Missed;
    whyMissed_ = std::move(why);
    // The slid time is recorded as it stood at the verdict, not at the end of the run.
    slidByVerdict_ = lastSlid_;
}

GoalStatus GoalTracker::update(double time, const hal::sim::Pose& pose, std::uint64_t wallContacts,
                               double slidSeconds) {
    if (status_ != GoalStatus::Open) {
        return status_;
    }
    fed_ = true;
    lastTime_ = time;
    lastSlid_ = slidSeconds;
    // The inside flag is kept on every tick, Reach or not, because finish() judges EndInside goals
    // by the last one.
    lastInside_ = insideZone(zone_, footprint_, pose, goal_.inside);
    // The wall limit is checked before the zone. With at most 2 allowed, a tick that brings 3
    // contacts at 4.2 s misses even if it also enters the zone.
    if (goal_.maxWallContacts && wallContacts > *goal_.maxWallContacts) {
        miss(fmt::format("{} by {:.3f} s, at most {} allowed", contacts(wallContacts), time,
                         *goal_.maxWallContacts));
    } else if (goal_.kind == GoalKind::Reach) {
        // The deadline is checked before the inside test, so a tick past the limit misses even if
        // it lands inside. A limit of 0.3 s still accepts a tick at 0.1 + 0.2 s.
        if (goal_.withinSeconds && time > *goal_.withinSeconds + kTimeTolerance) {
            miss(fmt::format("did not reach {} within {:g} s", goal_.zone, *goal_.withinSeconds));
        } else if (lastInside_) {
            status_ = GoalStatus::Met;
            metAt_ = time;
            slidByVerdict_ = lastSlid_;
        }
    }
    return status_;
}

GoalStatus GoalTracker::finish() {
    if (status_ != GoalStatus::Open) {
        return status_;
    }
    // An EndInside goal needs at least one update(). With none, it misses as "ended outside". A
    // Reach goal still open here has never been inside in time.
    if (goal_.kind == GoalKind::EndInside && fed_ && lastInside_) {
        status_ = GoalStatus::Met;
        metAt_ = lastTime_;
        slidByVerdict_ = lastSlid_;
    } else if (goal_.kind == GoalKind::EndInside) {
        miss(fmt::format("ended outside {}", goal_.zone));
    } else {
        miss(fmt::format("did not reach {} before the run ended at {:.3f} s", goal_.zone,
                         lastTime_));
    }
    return status_;
}

std::string GoalTracker::description() const {
    std::string text =
        fmt::format("{} {}", goal_.kind == GoalKind::Reach ? "reach" : "end inside", goal_.zone);
    if (goal_.withinSeconds) {
        text += fmt::format(" within {:g} s", *goal_.withinSeconds);
    }
    // Comparing the optional with 0U holds only when a limit is set and is zero. The next branch
    // takes any other set limit.
    if (goal_.maxWallContacts == 0U) {
        text += " without touching a wall";
    } else if (goal_.maxWallContacts) {
        text += fmt::format(" with at most {}", contacts(*goal_.maxWallContacts));
    }
    text += goal_.inside == InsideRule::Centre ? ", judged by the footprint's centre"
                                               : ", the whole footprint inside";
    return text;
}

}  // namespace corvel::tools
