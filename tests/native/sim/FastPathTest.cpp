// The obstacle index kept by a world between steps and readings must change no result: the fast
// step and reading against the straightforward reference, bit for bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzInput.hpp"
#include "SideBySide.hpp"
#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/RangerCurves.hpp"

namespace sim = corvel::hal::sim;
using corvel::fuzz::FuzzInput;
using corvel::fuzz::stateDifference;
using sim::ElementKind;
using sim::SimWorld;

namespace {

// Random worlds of every kind of wall, from seeded bytes, through the same harness as the fuzz
// target.
TEST(FastPath, MatchesTheReferenceOnRandomWorlds) {
    std::mt19937 random(20261212);
    std::vector<std::uint8_t> bytes(1500);
    for (int world = 0; world < 600; ++world) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        FuzzInput in(bytes.data(), bytes.size());
        testing::internal::CaptureStderr();  // the pass-limit warnings of runaway robots
        const std::string difference = corvel::fuzz::sideBySide(in);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(difference, "") << "world " << world;
    }
}

// A 20 x 16 cm robot at (x, y) heading `theta` on a 400 x 300 cm table, moving at `speed` m/s.
SimWorld robotAt(float x, float y, float theta, float speed) {
    SimWorld w;
    w.bodyWidth = 16;
    w.bodyLength = 20;
    w.wheelRadius = 0.03F;
    w.trackWidth = 0.16F;
    w.timeConstant = 0.1F;
    w.table = {400, 300, {}};
    w.pose = {x, y, theta};
    w.motorCommand = {speed / 0.03F, speed / 0.03F, 0, 0};
    w.wheelSpeed = w.motorCommand;
    sim::SimSensor nose;
    nose.kind = sim::SensorKind::DistanceSensor;
    nose.mountX = 10;
    nose.maxRange = 80;
    w.sensors[0] = nose;
    return w;
}

sim::TableElement wallFrom(float x1, float y1, float x2, float y2, float width = 0) {
    return {ElementKind::Wall, x1, y1, x2, y2, width};
}

struct WorldCase {
    const char* name;
    SimWorld world;
    bool warns = false;  // some step hits the pass limit
};

// Worlds where the choice of contact or hit is delicate: equal depths, exact touching, walls
// outside the table, a robot placed across walls (deep push-outs), a robot fast enough for
// hundreds of passes, and the pass limit.
std::vector<WorldCase> delicateWorlds() {
    std::vector<WorldCase> cases;
    {
        SimWorld w = robotAt(100, 100, 0, 1);  // two equally deep walls at once, then a corner
        w.table.elements = {wallFrom(115, 50, 115, 150), wallFrom(115, 150, 115, 50)};
        cases.push_back({"equally deep walls", w});
    }
    {
        SimWorld w = robotAt(100, 8, 0, 1);  // the box's side exactly on the border
        w.driveMode = sim::DriveMode::Mecanum;
        w.motorCommand = {0, 40, 40, 0};
        w.wheelSpeed = w.motorCommand;
        cases.push_back({"touching the border, sliding", w});
    }
    {
        SimWorld w = robotAt(100, 100, 0.3F, 1);  // across a thick wall and a crossing wall
        w.table.elements = {wallFrom(90, 60, 110, 140, 15), wallFrom(60, 100, 140, 100)};
        cases.push_back({"placed across walls", w});
    }
    {
        SimWorld w = robotAt(100, 100, 0.7F, 1);  // walls outside the table and zero length
        w.table.elements = {wallFrom(-50, -50, -10, 320, 4), wallFrom(500, 10, 700, 10),
                            wallFrom(110, 100, 110, 100), wallFrom(130, 130, 130, 130, 3)};
        cases.push_back({"outside the table and zero length", w});
    }
    {
        SimWorld w = robotAt(200, 150, 0.2F, 60);  // 3 m per step: many passes, many walls
        for (int i = 0; i < 40; ++i) {
            const float x = 20.0F + 9.0F * static_cast<float>(i);
            w.table.elements.push_back(wallFrom(x, 20, x + 4.0F, 280, 2));
        }
        cases.push_back({"fast robot among many walls", w});
    }
    {
        // Rangers driving at a wall corner: a sampled cone, a noisy single ray measured at every
        // reading, and a curve of the team's own, in a seeded world.
        SimWorld w = robotAt(100, 100, 0.2F, 0.5F);
        w.table.elements = {wallFrom(150, 60, 150, 160), wallFrom(100, 150, 160, 150, 3)};
        w.sensors[0].ranger = sim::builtInRanger("ir_10_80cm");
        w.sensors[1] = w.sensors[0];
        w.sensors[1].mountAngle = 0.7F;
        w.sensors[1].ranger = sim::builtInRanger("ir_4_30cm", 3.3F);
        w.sensors[1].ranger->samplePeriod = 0.0F;
        w.sensors[1].ranger->beamDeg = 0.0F;
        w.sensors[2] = w.sensors[0];
        w.sensors[2].ranger = sim::RangerModel{"curve", {{0, 900}, {40, 100}}, 1000};
        w.sensors[2].ranger->beamDeg = 40.0F;
        sim::seedImperfections(w, 77);
        cases.push_back({"sampled and noisy rangers", w});
    }
    {
        SimWorld w = robotAt(100, 100, 0.2F, 0.5F);  // the same, never seeded: phase 0
        w.table.elements = {wallFrom(150, 60, 150, 160)};
        w.sensors[0].ranger = sim::builtInRanger("ir_10_80cm");
        cases.push_back({"unseeded sampled ranger", w});
    }
    {
        SimWorld w = robotAt(2, 2, 0.78F, 1);  // a table smaller than the robot
        w.table = {4, 3, {}};
        cases.push_back({"tiny table", w});
    }
    {
        SimWorld w = robotAt(45000, 30000, 2.0F, 8);  // a big table, robot far from the walls
        w.table = {90000, 60000, {wallFrom(45050, 29000, 45050, 31000, 2)}};
        cases.push_back({"big table", w});
    }
    {
        SimWorld w = robotAt(200, 150, 1.0F, 1);  // across two walls at 900 m/s: the pass limit
        w.table = {9000, 9000, {wallFrom(180, 150, 220, 150), wallFrom(180, 151, 220, 151)}};
        w.motorCommand = {3.0e4F, 3.0e4F, 0, 0};
        w.wheelSpeed = w.motorCommand;
        cases.push_back({"runaway speed across walls", w, true});
    }
    return cases;
}

class FastPathWorlds : public testing::TestWithParam<WorldCase> {};

TEST_P(FastPathWorlds, StepsReadsAndWarnsAsTheReference) {
    SimWorld fast = GetParam().world;
    SimWorld reference = fast;
    bool warned = false;
    for (int step = 0; step < 40; ++step) {
        testing::internal::CaptureStderr();
        fast.step(0.05F);
        const std::string fastWarning = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        sim::referenceStep(reference, 0.05F);
        const std::string referenceWarning = testing::internal::GetCapturedStderr();
        ASSERT_EQ(fastWarning, referenceWarning) << "step " << step;
        warned = warned || !fastWarning.empty();
        ASSERT_EQ(stateDifference(fast, reference), "") << "step " << step;
    }
    EXPECT_EQ(warned, GetParam().warns);
}

INSTANTIATE_TEST_SUITE_P(Delicate, FastPathWorlds, testing::ValuesIn(delicateWorlds()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (auto& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// The table is a public member: a change between calls must be seen by the next one.
TEST(FastPath, SeesATableChangedBetweenCalls) {
    SimWorld w = robotAt(100, 100, 0, 1);
    const auto open = w.readAnalog(0);
    w.step(0.05F);
    w.table.elements.push_back(wallFrom(125, 50, 125, 150));  // 10 cm ahead of the nose
    const auto blocked = w.readAnalog(0);
    EXPECT_NE(open, blocked);
    EXPECT_EQ(blocked, sim::referenceReadAnalog(w, 0));
    w.table.elements.back().x1 = 300;  // changed in place, same length: a new revision
    w.table.elements.back().x2 = 300;
    ++w.table.revision;
    EXPECT_EQ(w.readAnalog(0), open);
    w.table.elements.back().x1 = 112;
    w.table.elements.back().x2 = 112;  // into the robot's way
    ++w.table.revision;
    SimWorld reference = w;
    w.step(0.05F);
    sim::referenceStep(reference, 0.05F);
    EXPECT_EQ(stateDifference(w, reference), "");
    EXPECT_EQ(w.wallContacts, 1U);
}

// In builds with assertions the constant-time check of the table is backed by a full one: an
// edit in place that forgets the revision fails loudly at the next step or reading, for walls
// (the obstacle index) and for paint (the paint index) alike.
TEST(FastPath, AnEditWithoutANewRevisionIsCaughtInCheckedBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "only builds with assertions compare the whole table";
#else
    SimWorld w = robotAt(100, 100, 0, 1);
    w.table.elements.push_back(wallFrom(125, 50, 125, 150));
    w.table.elements.push_back({ElementKind::Line, 0, 100, 400, 100, 2});
    sim::SimSensor belly;
    w.sensors[1] = belly;
    w.step(0.05F);
    (void)w.readAnalog(0);
    (void)w.readAnalog(1);

    SimWorld walls = w;  // a copy builds its own indexes at its first use
    (void)walls.readAnalog(0);
    walls.table.elements[0].x1 = 300;
    EXPECT_THROW(walls.step(0.05F), std::logic_error);
    EXPECT_THROW((void)walls.readAnalog(0), std::logic_error);
    ++walls.table.revision;
    EXPECT_NO_THROW(walls.step(0.05F));

    SimWorld paint = w;
    (void)paint.readAnalog(1);
    paint.table.elements[1].colour = {0.5F, 0.5F, 0.5F};
    EXPECT_THROW((void)paint.readAnalog(1), std::logic_error);
    ++paint.table.revision;
    EXPECT_EQ(paint.readAnalog(1), sim::referenceReadAnalog(paint, 1));
    EXPECT_EQ(paint.readAnalog(1), 511);
#endif
}

// A copy is a world of its own: changing its table leaves the original's readings alone, and
// assigning a world over another takes the new table.
TEST(FastPath, CopiedWorldsKeepTheirOwnTables) {
    SimWorld original = robotAt(100, 100, 0, 1);
    const auto open = original.readAnalog(0);
    SimWorld copy = original;
    copy.table.elements.push_back(wallFrom(125, 50, 125, 150));
    EXPECT_NE(copy.readAnalog(0), open);
    EXPECT_EQ(original.readAnalog(0), open);
    original = copy;
    EXPECT_EQ(original.readAnalog(0), copy.readAnalog(0));
    SimWorld moved = std::move(copy);
    EXPECT_EQ(moved.readAnalog(0), original.readAnalog(0));
}

// Assigned over a world whose table has as many walls and lines, at the same revision, a world
// takes the other's table into the same storage: only a cache emptied by the assignment tells
// the new table from the old one (a build without assertions does not compare them whole).
TEST(FastPath, AWorldAssignedOverOneWithATableOfTheSameSizeReadsItsOwnTable) {
    const auto world = [](float wallX, float grey) {
        SimWorld w = robotAt(100, 100, 0, 0);
        w.table.elements.push_back(wallFrom(wallX, 50, wallX, 150));
        sim::TableElement line{ElementKind::Line, 105, 50, 105, 150, 4};
        line.colour = {grey, grey, grey};
        w.table.elements.push_back(line);
        sim::SimSensor belly;
        belly.mountX = 5;
        w.sensors[1] = belly;
        return w;
    };
    SimWorld near = world(130, 0.0F);
    SimWorld far = world(160, 0.5F);
    const auto nearReadings = std::vector{near.readAnalog(0), near.readAnalog(1)};
    const auto farReadings = std::vector{far.readAnalog(0), far.readAnalog(1)};
    ASSERT_NE(nearReadings[0], farReadings[0]);
    ASSERT_NE(nearReadings[1], farReadings[1]);
    near = far;
    EXPECT_EQ((std::vector{near.readAnalog(0), near.readAnalog(1)}), farReadings);
    EXPECT_EQ(near.readAnalog(0), sim::referenceReadAnalog(near, 0));
    EXPECT_EQ(near.readAnalog(1), sim::referenceReadAnalog(near, 1));
}

}  // namespace
