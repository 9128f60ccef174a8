#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GoalTracker.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace sim = corvel::hal::sim;
using corvel::tools::GoalStatus;
using corvel::tools::GoalTracker;
using corvel::tools::insideZone;
using sim::InsideRule;
using sim::Pose;

namespace {

constexpr float kQuarterTurn = 1.5707964F;

// A 20 cm long, 10 cm wide robot whose pose is its centre, unless `pivotX` moves the footprint
// back along the heading.
sim::SimWorld robot(float pivotX = 0.0F) {
    sim::SimWorld world;
    world.bodyLength = 20.0F;
    world.bodyWidth = 10.0F;
    world.pivotX = pivotX;
    return world;
}

const sim::Zone kGarage{"garage", 100.0F, 0.0F, 150.0F, 30.0F};

struct InsideCase {
    const char* name;
    Pose pose;
    float pivotX;
    bool centre;     // inside by the footprint's centre
    bool footprint;  // inside with the whole footprint
};

class InsideZone : public testing::TestWithParam<InsideCase> {};

TEST_P(InsideZone, ByTheCentreOrTheWholeFootprint) {
    const auto& c = GetParam();
    EXPECT_EQ(insideZone(kGarage, robot(c.pivotX), c.pose, InsideRule::Centre), c.centre);
    EXPECT_EQ(insideZone(kGarage, robot(c.pivotX), c.pose, InsideRule::Footprint), c.footprint);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, InsideZone,
    testing::Values(
        InsideCase{"WellInside", {125, 15, 0}, 0, true, true},
        InsideCase{"NoseOverTheEdge", {145, 15, 0}, 0, true, false},
        InsideCase{"TouchingTheEdgeIsInside", {140, 15, 0}, 0, true, true},
        // Turned a quarter, the 20 cm length runs along y: 5 to 25 fits, 30 - 40 does not.
        InsideCase{"TurnedToFit", {145, 15, kQuarterTurn}, 0, true, true},
        InsideCase{"TurnedAndTooLong", {125, 25, kQuarterTurn}, 0, true, false},
        InsideCase{"Outside", {90, 15, 0}, 0, false, false},
        // The pose's point is inside, the footprint 30 cm behind it is not.
        InsideCase{"FootprintBehindThePivot", {110, 15, 0}, 30, false, false},
        InsideCase{"NotANumber", {NAN, 15, 0}, 0, false, false}),
    [](const testing::TestParamInfo<InsideCase>& info) { return info.param.name; });

// The scene's robot (as above, its footprint's centre moved by the pivot) with the garage and
// `goal`.
sim::Scene sceneWith(const sim::Goal& goal, float pivotX = 0.0F, float pivotY = 0.0F) {
    sim::Scene scene;
    scene.world = robot(pivotX);
    scene.world.pivotY = pivotY;
    scene.zones = {sim::Zone{"start", 0, 0, 40, 30}, kGarage};
    scene.goal = goal;
    return scene;
}

sim::Goal reach(std::optional<double> within = {}, std::optional<std::uint64_t> contacts = {}) {
    return {sim::GoalKind::Reach, "garage", InsideRule::Footprint, within, contacts};
}

sim::Goal endInside(std::optional<std::uint64_t> contacts = {}) {
    return {sim::GoalKind::EndInside, "garage", InsideRule::Footprint, {}, contacts};
}

struct Tick {
    double time;
    float x;  // along y = 15, heading +x
    std::uint64_t contacts;
    GoalStatus after;
};

struct TrackCase {
    const char* name;
    sim::Goal goal;
    std::vector<Tick> ticks;
    GoalStatus finished;
    std::optional<double> metAt;
    std::string whyMissed;
    float pivotX = 0.0F;  // the robot's pivot: where its footprint lies from its pose
    float pivotY = 0.0F;
};

void PrintTo(const TrackCase& c, std::ostream* out) { *out << c.name; }

class Tracking : public testing::TestWithParam<TrackCase> {};

TEST_P(Tracking, StatusAfterEachTickAndAtTheEnd) {
    const auto& c = GetParam();
    GoalTracker tracker(sceneWith(c.goal, c.pivotX, c.pivotY));
    for (const auto& tick : c.ticks) {
        EXPECT_EQ(tracker.update(tick.time, {tick.x, 15, 0}, tick.contacts, 0.0), tick.after)
            << "at " << tick.time;
    }
    EXPECT_EQ(tracker.finish(), c.finished);
    EXPECT_EQ(tracker.status(), c.finished);
    EXPECT_EQ(tracker.metAt(), c.metAt);
    EXPECT_EQ(tracker.whyMissed(), c.whyMissed);
}

constexpr auto Open = GoalStatus::Open;
constexpr auto Met = GoalStatus::Met;
constexpr auto Missed = GoalStatus::Missed;

INSTANTIATE_TEST_SUITE_P(
    Goals, Tracking,
    testing::Values(
        // Met on the first tick inside; leaving and crashing later change nothing.
        TrackCase{"ReachAndLeave",
                  reach(),
                  {{0.1, 80, 0, Open}, {0.2, 115, 0, Met}, {0.3, 200, 5, Met}},
                  Met,
                  0.2,
                  ""},
        // 0.1 + 0.2 is a rounding error past 0.3: still within the limit.
        TrackCase{"ReachOnTheTimeLimit",
                  reach(0.3),
                  {{0.1, 80, 0, Open}, {0.1 + 0.2, 115, 0, Met}},
                  Met,
                  0.1 + 0.2,
                  ""},
        TrackCase{"ReachTooLate",
                  reach(0.2),
                  {{0.1, 80, 0, Open}, {0.2, 95, 0, Open}, {0.3, 115, 0, Missed}},
                  Missed,
                  std::nullopt,
                  "did not reach garage within 0.2 s"},
        // Contacts are counted before the zone within one tick.
        TrackCase{"ReachAfterTooManyContacts",
                  reach(std::nullopt, 1),
                  {{0.1, 80, 1, Open}, {0.2, 115, 2, Missed}},
                  Missed,
                  std::nullopt,
                  "2 wall contacts by 0.200 s, at most 1 allowed"},
        // Times of the run to three decimals, as the summary prints them.
        TrackCase{"ContactsAtATimeOfManyDigits",
                  reach(std::nullopt, 0),
                  {{0.7, 80, 0, Open}, {1.42987, 90, 1, Missed}},
                  Missed,
                  std::nullopt,
                  "1 wall contact by 1.430 s, at most 0 allowed"},
        TrackCase{"NeverReached",
                  reach(5.0),
                  {{0.1, 80, 0, Open}, {0.25, 90, 0, Open}},
                  Missed,
                  std::nullopt,
                  "did not reach garage before the run ended at 0.250 s"},
        TrackCase{"EndInside",
                  endInside(0),
                  {{0.1, 80, 0, Open}, {0.2, 120, 0, Open}, {0.3, 125, 0, Open}},
                  Met,
                  0.3,
                  ""},
        TrackCase{"PassedThroughButEndedOutside",
                  endInside(),
                  {{0.1, 120, 0, Open}, {0.2, 170, 3, Open}},
                  Missed,
                  std::nullopt,
                  "ended outside garage"},
        TrackCase{"EndInsideAfterAContact",
                  endInside(0),
                  {{0.1, 120, 1, Missed}, {0.2, 125, 1, Missed}},
                  Missed,
                  std::nullopt,
                  "1 wall contact by 0.100 s, at most 0 allowed"},
        TrackCase{
            "EndInsideWithoutATick", endInside(), {}, Missed, std::nullopt, "ended outside garage"},
        // The footprint lies 30 cm behind the pose: at x 115 it spans 75 to 95, outside the
        // garage (100 to 150); at 150 it spans 110 to 130, inside.
        TrackCase{"ReachWithTheFootprintBehindThePivot",
                  reach(),
                  {{0.1, 115, 0, Open}, {0.2, 150, 0, Met}},
                  Met,
                  0.2,
                  "",
                  30.0F},
        // The footprint lies 12 cm to the left of the pose: y 22 to 32, over the garage's
        // edge at 30, wherever x puts it.
        TrackCase{"EndInsideWithTheFootprintBesideThePivot",
                  endInside(),
                  {{0.1, 120, 0, Open}, {0.2, 125, 0, Open}},
                  Missed,
                  std::nullopt,
                  "ended outside garage",
                  0.0F,
                  12.0F}),
    [](const testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// How long the robot slid by the verdict: what it slides after the goal was met or missed is
// no part of it. In every case the robot slides 0.1 s more on each tick, and the goal's zone
// (the garage, 100 to 150) is reached on the third.
struct SlidCase {
    const char* name;
    sim::Goal goal;
    std::uint64_t contactsFromSecondTick;
    double slidBeforeFinish;  // after the ticks (while open: by the last)
    double slidByVerdict;     // after finish()
};

void PrintTo(const SlidCase& c, std::ostream* out) { *out << c.name; }

class SlidByTheVerdict : public testing::TestWithParam<SlidCase> {};

TEST_P(SlidByTheVerdict, CountsNothingPastIt) {
    const auto& c = GetParam();
    GoalTracker tracker(sceneWith(c.goal));
    const std::vector<float> xs{60, 80, 115, 160, 170};
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double time = 0.1 * static_cast<double>(i + 1);
        tracker.update(time, {xs[i], 15, 0}, i >= 1 ? c.contactsFromSecondTick : 0, time);
    }
    EXPECT_DOUBLE_EQ(tracker.slidSeconds(), c.slidBeforeFinish);
    tracker.finish();
    EXPECT_DOUBLE_EQ(tracker.slidSeconds(), c.slidByVerdict);
}

INSTANTIATE_TEST_SUITE_P(
    Goals, SlidByTheVerdict,
    testing::Values(
        // Met on the third tick: the two that follow, outside the zone again, do not count.
        SlidCase{"ReachMet", reach(), 0, 0.3, 0.3},
        // Missed on the second tick, past the 0.15 s allowed.
        SlidCase{"ReachTooLate", reach(0.15), 0, 0.2, 0.2},
        // Missed by a contact on the second tick.
        SlidCase{"ReachAfterAContact", reach(std::nullopt, 0), 1, 0.2, 0.2},
        // Judged at the end, on the last tick: all of it counts.
        SlidCase{"EndInsideJudgedAtTheEnd", endInside(), 0, 0.5, 0.5},
        SlidCase{"EndInsideAfterAContact", endInside(0), 1, 0.2, 0.2}),
    [](const testing::TestParamInfo<SlidCase>& info) { return info.param.name; });

TEST(GoalTracker, DescribesItsGoal) {
    const std::vector<std::pair<sim::Goal, std::string>> cases{
        {reach(20, 0),
         "reach garage within 20 s without touching a wall, the whole footprint inside"},
        {reach(12.5), "reach garage within 12.5 s, the whole footprint inside"},
        {endInside(1),
         "end inside garage with at most 1 wall contact, the whole footprint "
         "inside"},
        {{sim::GoalKind::Reach, "garage", InsideRule::Centre, {}, {}},
         "reach garage, judged by the footprint's centre"},
    };
    for (const auto& [goal, description] : cases) {
        EXPECT_EQ(GoalTracker(sceneWith(goal)).description(), description);
    }
}

TEST(GoalTracker, NeedsAGoalWhoseZoneTheSceneHas) {
    sim::Scene scene = sceneWith(reach());
    scene.goal->zone = "shed";
    try {
        GoalTracker{scene};
        ADD_FAILURE() << "accepted a goal without its zone";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "the scene's goal names zone \"shed\", which the scene does not have");
    }
    scene.goal.reset();
    EXPECT_THROW(GoalTracker{scene}, std::invalid_argument);
}

}  // namespace
