#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Session.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"

using corvel::hal::platform::MockPlatform;
using corvel::hal::platform::platformBridge;
using corvel::hal::sim::parseScene;
using corvel::hal::sim::Scene;
using corvel::tools::ProgramStalled;
using corvel::tools::Session;
using corvel::tools::SessionDetached;

namespace {

// A mecanum robot with a distance sensor on port 1 facing a wall 40 cm ahead, and a sensor on
// port 7 that analog reads never reach.
Scene mecanumScene() {
    return parseScene(R"({
      "robot": {"width_cm": 10, "length_cm": 10, "wheel_radius_m": 0.03,
                "track_width_m": 0.2, "wheelbase_m": 0.2, "drive_mode": "mecanum",
                "time_constant_s": 0.05, "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0},
                "sensors": {"1": {"kind": "distance", "range_cm": 80},
                            "7": {"kind": "line"}}},
      "table": {"width_cm": 200, "height_cm": 100,
                "walls": [{"from_cm": [90, 0], "to_cm": [90, 100]}]}
    })",
                      "mecanum.json");
}

}  // namespace

TEST(Session, StepsAtMostALongestTickAtATimeAndRecordsEachStep) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    session.setWheelTarget(0, 5.0);
    session.advanceTo(0.12);  // 0.05, 0.05 and 0.02
    session.advanceTo(0.12);  // already there: nothing
    session.advanceTo(0.10);  // in the past: nothing
    const auto& ticks = session.ticks();
    ASSERT_EQ(ticks.size(), 3U);
    // Times on the nanosecond grid: 0.1, not the 0.05 + 0.05 of binary arithmetic.
    EXPECT_EQ(ticks[0].time, 0.05);
    EXPECT_EQ(ticks[1].time, 0.1);
    EXPECT_EQ(ticks[2].time, 0.12);
    EXPECT_EQ(session.tickCount(), 3U);
    EXPECT_GT(ticks[2].wheelSpeeds[0], ticks[0].wheelSpeeds[0]);
    // Only ports 0 to 5 are recorded; the reading is the world's after the step.
    ASSERT_EQ(ticks[2].readings.size(), 1U);
    EXPECT_EQ(ticks[2].readings[0], session.reading(1));
    EXPECT_EQ(session.reading(7), 1023);  // the world answers, even where reads never reach
    EXPECT_EQ(session.reading(3), -1);
    EXPECT_EQ(session.result().ports, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(session.result().skipped, (std::vector<std::uint8_t>{7}));
    EXPECT_THROW(session.advanceTo(std::nan("")), std::invalid_argument);
}

// However short, an advance past the clock takes a step, to exactly that time.
TEST(Session, ATinyAdvanceTakesOneTinyStep) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    for (const double from : {0.0, 0.5}) {
        session.advanceTo(from);
        const auto before = session.tickCount();
        session.advanceTo(from + 1e-12);
        EXPECT_EQ(session.tickCount(), before + 1) << from;
        EXPECT_EQ(session.time(), from + 1e-12);
        EXPECT_EQ(session.ticks().back().time, from + 1e-12);
    }
}

TEST(Session, LongRunsKeepTheirClockOnTheDecimalGridAndTheirMemoryBounded) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    session.keepTicks(10);
    session.advanceTo(6.47);
    session.advanceTo(60.0);  // 130 + 1071 steps, the last of each shorter, all on round times
    EXPECT_EQ(session.tickCount(), 1201U);
    ASSERT_EQ(session.ticks().size(), 10U);
    EXPECT_EQ(session.ticks().front().time, 59.57);
    EXPECT_EQ(session.ticks().back().time, 60.0);
    for (const auto& tick : session.ticks()) {
        EXPECT_EQ(tick.time, std::round(tick.time * 100.0) / 100.0) << tick.time;
    }
    // The world itself keeps no history while the session records the run.
    EXPECT_LE(session.state().historySize, 2U);
    const auto result = session.result();
    EXPECT_EQ(result.steps, 1201U);
    EXPECT_EQ(result.ticks.size(), 1201U);  // short enough to keep every step for the pictures
}

TEST(Session, RefusesAnAdvanceNoRunCouldFinishAndStopsALongOneWhenPolledToStop) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    for (const double time : {1e308, corvel::tools::kMaxAdvanceSeconds + 1.0}) {
        EXPECT_THROW(session.advanceTo(time), std::invalid_argument) << time;
    }
    EXPECT_EQ(session.tickCount(), 0U);

    struct Stop {};
    int polls = 0;
    EXPECT_THROW(session.advanceTo(1000.0,
                                   [&] {
                                       if (++polls == 2) {
                                           throw Stop{};
                                       }
                                   }),
                 Stop);
    // Stopped at the second look, after 2 x 4096 steps, each of them recorded.
    EXPECT_EQ(session.tickCount(), 8192U);
    EXPECT_EQ(session.time(), 8192 * 0.05);
    session.advanceTo(session.time() + 1.0);  // and it goes on from there
    EXPECT_EQ(session.tickCount(), 8212U);
}

TEST(Session, StreamsItsCsvRowByRowAsTheRecordKeptInMemoryWouldWriteIt) {
    const auto path = ::testing::TempDir() + "session-stream.csv";
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    session.setWheelTarget(0, 5.0);
    session.advanceTo(0.1);
    session.streamCsv(path);  // rows recorded so far come first
    session.advanceTo(0.5);
    session.finishCsv();
    std::ifstream file(path, std::ios::binary);
    const std::string streamed((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    std::ostringstream kept;
    session.writeCsv(kept);
    EXPECT_EQ(streamed, kept.str());
    EXPECT_EQ(std::count(streamed.begin(), streamed.end(), '\n'), 11);  // header and 10 steps

    Session unwritable(platformBridge(), mecanumScene(), "mecanum.json");
    EXPECT_THROW(unwritable.streamCsv(::testing::TempDir() + "no/such/folder/run.csv"),
                 std::runtime_error);
}

// The CSV's last column is each step's own share of the world's count of wall contacts: none
// while the robot drives free, and summing to the count once it is pressed against the wall.
TEST(Session, EachCsvRowCountsTheWallContactsOfItsOwnStep) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    for (int wheel = 0; wheel < 4; ++wheel) {
        session.setWheelTarget(wheel, 20.0);  // 60 cm/s at the wall 35 cm ahead of the nose
    }
    session.advanceTo(2.0);
    const auto total = session.state().wallContacts;
    ASSERT_GT(total, 3U);  // pressed against it for most of the second second

    std::ostringstream csv;
    session.writeCsv(csv);
    std::istringstream lines(csv.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(line.rfind(',')), ",wall_contacts_in_step");
    std::vector<std::uint64_t> column;
    while (std::getline(lines, line)) {
        column.push_back(std::stoull(line.substr(line.rfind(',') + 1)));
    }
    const auto& ticks = session.ticks();
    ASSERT_EQ(column.size(), ticks.size());
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(column[i], ticks[i].wallContacts - before) << ticks[i].time;
        before = ticks[i].wallContacts;
    }
    EXPECT_EQ(column.front(), 0U);
    EXPECT_EQ(std::accumulate(column.begin(), column.end(), std::uint64_t{0}), total);
}

TEST(Session, RefusesSlotsAndWheelsTheRobotDoesNotHave) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    EXPECT_THROW(session.setMotorCommand(4, 1.0), std::out_of_range);
    EXPECT_THROW(session.setMotorCommand(-1, 1.0), std::out_of_range);
    EXPECT_THROW(session.setWheelTarget(4, 1.0), std::out_of_range);
    session.setWheelTarget(3, 2.0);
    EXPECT_EQ(session.state().motorCommand[3], 2.0F);
}

TEST(Session, AReplacedOrClosedSessionRefusesFurtherUseButKeepsItsRecord) {
    Session first(platformBridge(), mecanumScene(), "mecanum.json");
    first.setWheelTarget(0, 3.0);
    first.advanceTo(0.1);
    {
        Session second(platformBridge(), mecanumScene(), "mecanum.json");
        EXPECT_FALSE(first.attached());
        EXPECT_THROW(first.advanceTo(0.2), SessionDetached);
        EXPECT_THROW(first.setWheelTarget(0, 1.0), SessionDetached);
        EXPECT_THROW(first.state(), SessionDetached);
        first.close();  // must not detach the second
        EXPECT_TRUE(second.attached());
        EXPECT_THROW(first.reading(1), SessionDetached);
    }
    // The first still reports its run, ending where its last step left the robot.
    const auto result = first.result();
    EXPECT_EQ(result.ticks.size(), 2U);
    EXPECT_EQ(result.finalWorld.pose.x, result.ticks.back().pose.x);
    EXPECT_FALSE(MockPlatform::instance().withWorld([](auto&) {}));
}

TEST(Session, AWatchedProgramThatNeverLetsTheClockMoveIsStopped) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    session.note();  // not watching: nothing counts
    session.watch(true, 3);
    for (int i = 0; i < 3; ++i) {
        session.setWheelTarget(0, 1.0);
    }
    EXPECT_THROW(session.setWheelTarget(0, 1.0), ProgramStalled);
    EXPECT_TRUE(session.stalled());
    // A program that caught it and goes on gets it again, whatever it does.
    EXPECT_THROW(session.note(), ProgramStalled);
    session.advanceTo(0.02);
    EXPECT_THROW(session.note(), ProgramStalled);

    session.watch(true, 3);  // a new run: the count starts again, and moving the clock resets it
    session.note();
    session.note();
    session.advanceTo(0.04);
    session.note();
    session.note();
    session.note();
    EXPECT_FALSE(session.stalled());
    EXPECT_THROW(session.note(), ProgramStalled);
}

// Reads count as activity too: a program that only reads its sensors lets no time pass either.
// They cannot throw where they happen (the platform answers them), so the next advance does,
// and a watcher can ask.
TEST(Session, ReadsCountTowardsAStallWithTheProgramsOtherActivity) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    auto& platform = MockPlatform::instance();
    session.watch(true, 4);
    platform.readAnalog(1);
    platform.readAnalog(3);  // a port without a simulated sensor counts as well
    session.note();
    session.note();
    EXPECT_FALSE(session.activityExceeded());  // four: at the limit, not beyond it
    session.advanceTo(0.05);                   // the clock moves: the count starts again
    for (int i = 0; i < 4; ++i) {
        platform.readAnalog(1);
    }
    EXPECT_FALSE(session.activityExceeded());
    platform.readAnalog(1);
    EXPECT_TRUE(session.activityExceeded());
    EXPECT_TRUE(session.stalled());
    EXPECT_THROW(session.note(), ProgramStalled);

    session.watch(true, 2);
    for (int i = 0; i < 3; ++i) {
        platform.readAnalog(1);
    }
    EXPECT_THROW(session.advanceTo(0.1), ProgramStalled);  // found at the advance
    EXPECT_EQ(session.time(), 0.05);

    session.watch(false, 2);  // not watching: reads are only reads
    for (int i = 0; i < 3; ++i) {
        platform.readAnalog(1);
    }
    EXPECT_FALSE(session.activityExceeded());
    session.advanceTo(0.1);
}

// The seed puts the robot down and draws the readings; the record holds where the robot was put
// down, and the readings that the program reads through the platform, as irranger does.
TEST(Session, TheSeedScattersTheStartAndTheRecordReadsWhatTheProgramReads) {
    Scene scene = mecanumScene();
    scene.world.imperfections = corvel::hal::sim::Imperfections{};
    scene.world.imperfections->startXSpread = 2.0F;
    scene.world.imperfections->distanceNoise = 1.0F;
    scene.world.imperfections->sleepLateMin = 0.001F;
    const auto startOf = [&](std::uint64_t seed) {
        return Session(platformBridge(), scene, "imperfect.json", seed).result().start.x;
    };
    Session session(platformBridge(), scene, "imperfect.json", 5);
    const float start = session.result().start.x;
    EXPECT_EQ(start, session.state().pose.x);
    EXPECT_NE(start, 50.0F);
    session.setWheelTarget(0, 3.0);
    std::vector<int> readings;
    for (int i = 1; i <= 50; ++i) {
        session.advanceTo(0.02 * i);
        const int recorded = session.ticks().back().readings[0];
        ASSERT_EQ(MockPlatform::instance().readAnalog(1), recorded) << "tick " << i;
        readings.push_back(recorded);
    }
    EXPECT_GT(std::set<int>(readings.begin(), readings.end()).size(), 10U) << "noisy readings";
    EXPECT_EQ(session.sleepLateness(), 0.001F);
    session.close();
    EXPECT_THROW(session.sleepLateness(), SessionDetached);

    EXPECT_EQ(startOf(5), start);
    EXPECT_NE(startOf(6), start);
}

TEST(Session, ShowsEachSensorsReadingAndHowFarItsRaySeesWhereverTheRobotIsPut) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    // The distance sensor sits on the pose point and looks along the heading; the wall stands
    // at x = 90 and the table is 200 x 100 cm.
    struct Case {
        corvel::hal::sim::Pose pose;
        float reach;
    };
    const Case cases[] = {
        {{50.0F, 50.0F, 0.0F}, 40.0F},                        // the wall ahead
        {{70.0F, 50.0F, 0.0F}, 20.0F},                        // nearer
        {{50.0F, 50.0F, static_cast<float>(M_PI)}, 50.0F},    // the table's left edge behind
        {{50.0F, 30.0F, static_cast<float>(M_PI_2)}, 70.0F},  // its top edge
        {{150.0F, 50.0F, 0.0F}, 50.0F},                       // past the wall, the right edge
        {{110.0F, 50.0F, 0.0F}, 80.0F},                       // nothing within its range
    };
    for (const auto& c : cases) {
        session.placeRobot(c.pose);
        const auto view = session.sensorView();
        ASSERT_EQ(view.size(), 1U);  // port 7 is never read, so it is not shown
        EXPECT_EQ(view[0].port, 1);
        ASSERT_TRUE(view[0].reach.has_value());
        EXPECT_NEAR(*view[0].reach, c.reach, 1e-3) << c.pose.x << ", " << c.pose.theta;
        EXPECT_EQ(view[0].reading, session.reading(1));
        EXPECT_EQ(view[0].reading,
                  static_cast<int>(corvel::hal::sim::distanceToRaw(*view[0].reach, 80.0F)));
    }
}

TEST(Session, PutsTheRobotDownWithItsWheelsStoppedAndRefusesWhereItCannotStand) {
    Session session(platformBridge(), mecanumScene(), "mecanum.json");
    for (int wheel = 0; wheel < 4; ++wheel) {
        session.setWheelTarget(wheel, 10.0);
    }
    session.advanceTo(0.5);
    const double travelled = session.result().distance;
    ASSERT_GT(travelled, 5.0);

    // A 10 x 10 cm robot: (40, 50) is clear; a wall stands at x = 90, the table is 200 x 100.
    session.placeRobot({40.0F, 50.0F, 7.0F});
    const auto placed = session.state();
    EXPECT_EQ(placed.pose.x, 40.0F);
    EXPECT_NEAR(placed.pose.theta, 7.0F - 2 * M_PI, 1e-6);  // wrapped
    EXPECT_EQ(placed.wheelSpeed[0], 0.0F);
    EXPECT_EQ(placed.motorCommand[0], 0.0F);
    EXPECT_EQ(session.time(), 0.5);
    // Nothing is commanded, so the robot stays put; the jump is no distance travelled.
    session.advanceTo(1.0);
    EXPECT_EQ(session.state().pose.x, 40.0F);
    EXPECT_EQ(session.result().distance, travelled);

    struct Case {
        corvel::hal::sim::Pose pose;
        const char* message;
    };
    const Case refused[] = {
        {{std::nanf(""), 50.0F, 0.0F},
         "cannot put the robot at (nan, 50) cm, heading 0 rad: each must be a finite number"},
        {{20.0F, 50.0F, INFINITY},
         "cannot put the robot at (20, 50) cm, heading inf rad: each must be a finite number"},
        {{250.0F, 50.0F, 0.0F}, "(250.0, 50.0) cm is off the 200 x 100 cm table"},
        {{20.0F, -0.5F, 0.0F}, "(20.0, -0.5) cm is off the 200 x 100 cm table"},
        {{88.0F, 50.0F, 0.0F},
         "the robot does not fit at (88.0, 50.0) cm: it would overlap a wall"},
        {{50.0F, 97.0F, 0.0F},
         "the robot does not fit at (50.0, 97.0) cm: it would overlap the table's edge"},
    };
    for (const auto& c : refused) {
        try {
            session.placeRobot(c.pose);
            ADD_FAILURE() << "placed at " << c.pose.x << ", " << c.pose.y;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(session.state().pose.x, 40.0F);  // nothing changed
    }
    session.close();
    EXPECT_THROW(session.placeRobot({40.0F, 50.0F, 0.0F}), SessionDetached);
}
