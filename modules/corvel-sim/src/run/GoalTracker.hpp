#pragma once

// Judging a run by its scene's goal: whether the robot is inside a zone, and a tracker that the
// run loop feeds once per tick and that says whether the goal is met, missed or still open.

#include <cstdint>
#include <optional>
#include <string>

#include "corvel/hal/sim/Goal.hpp"
#include "corvel/hal/sim/Pose.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::tools {

// Whether the robot of `world` (its footprint and pivot) at `pose` is inside `zone` by `rule`:
// the footprint's centre, or all four corners of the footprint, within the zone's rectangle,
// its edges included. A pose that is not a number is inside nothing.
bool insideZone(const hal::sim::Zone& zone, const hal::sim::SimWorld& world,
                const hal::sim::Pose& pose, hal::sim::InsideRule rule);

enum class GoalStatus : std::uint8_t { Open, Met, Missed };

// How a run stands against its scene's goal. Once met or missed, the status stays.
class GoalTracker {
public:
    // The tracker of `scene`'s goal; std::invalid_argument when the scene has no goal or the
    // goal names a zone the scene does not have (the loader refuses that in files).
    explicit GoalTracker(const hal::sim::Scene& scene);

    // One tick: its time (s since the start), the robot's pose after it, the wall contacts
    // since the start and the time it slid since the start (s). A reach goal is met on the
    // first tick inside the zone, at most within_s into the run and with at most
    // max_wall_contacts so far; a tick past the time limit, or more contacts than allowed,
    // misses it (contacts first, within one tick). An end_inside goal is missed by too many
    // contacts and otherwise waits for finish().
    GoalStatus update(double time, const hal::sim::Pose& pose, std::uint64_t wallContacts,
                      double slidSeconds);
    // The run ended after the last tick fed: an end_inside goal is met when the robot was
    // inside the zone on that tick; a goal still open is missed.
    GoalStatus finish();

    GoalStatus status() const { return status_; }
    // When the goal was met: the time of the tick that met it (for end_inside, the last tick).
    std::optional<double> metAt() const { return metAt_; }
    // Why the goal was missed, for people ("did not reach garage within 20 s", "3 wall contacts
    // by 1.430 s, at most 2 allowed": times of the run to three decimals, as the summary gives
    // them); empty otherwise.
    const std::string& whyMissed() const { return whyMissed_; }
    // How long the robot slid up to the verdict, s: by the tick that met or missed the goal,
    // or while it is open, by the last tick fed. What it does once judged (scraping a wall
    // past the finish, say) is no part of how it got there.
    double slidSeconds() const { return status_ == GoalStatus::Open ? lastSlid_ : slidByVerdict_; }
    // The goal, for people: "reach garage within 20 s with at most 2 wall contacts, the whole
    // footprint inside".
    std::string description() const;

private:
    void miss(std::string why);

    hal::sim::Goal goal_;
    hal::sim::Zone zone_;
    hal::sim::SimWorld footprint_;  // the robot's size and pivot, nothing else
    GoalStatus status_ = GoalStatus::Open;
    std::optional<double> metAt_;
    std::string whyMissed_;
    bool fed_ = false;
    double lastTime_ = 0.0;
    bool lastInside_ = false;
    double lastSlid_ = 0.0;
    double slidByVerdict_ = 0.0;
};

}  // namespace corvel::tools
