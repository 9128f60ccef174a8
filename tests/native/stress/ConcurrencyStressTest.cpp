// Many threads use the hardware layer at once, as native callers without the interpreter lock
// may: sensors on overlapping ports are built, read and dropped while their reads step an
// attached world, and another thread flips the simulation, clock and logging switches. Run
// under ThreadSanitizer this shows data races; in any build it shows deadlocks (the test's
// time limit) and a registry left inconsistent.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "SimWorlds.hpp"
#include "corvel/hal/analog/AnalogSensor.hpp"
#include "corvel/hal/logging/Logging.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

using corvel::hal::platform::MockPlatform;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableGeometry;
using corvel::sensors::et::ETSensor;
namespace logging = corvel::hal::logging;

namespace {

constexpr int kWorkers = 4;
constexpr int kRoundsPerWorker = 1000;
constexpr int kSwitchRounds = 300;

// A robot in a walled box with distance sensors on ports 0 and 1, driving in circles.
std::unique_ptr<SimWorld> circlingWorld() {
    auto world = std::make_unique<SimWorld>(corvel::testing::differentialRobot());
    world->bodyWidth = 16;
    world->bodyLength = 20;
    world->table = TableGeometry{200, 100, {corvel::testing::wall(100, 20, 100, 80, 2)}};
    world->pose = {50, 50, 0};
    world->motorCommand = {8, 10, 0, 0};
    world->poseHistoryLimit = 64;
    world->sensors[0] = corvel::testing::distanceSensor(80, 10, 0, 0.0F);
    world->sensors[1] = corvel::testing::distanceSensor(80, 10, 0, 1.5F);
    return world;
}

TEST(ConcurrencyStress, SensorsReadsWorldAndSwitchesFromManyThreads) {
    auto& platform = MockPlatform::instance();
    const auto originalLogger = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));

    // Clocks that only move forwards; each read advances them a little.
    std::atomic<long> ticks{0};
    const auto tickClock = [&ticks] { return static_cast<double>(++ticks) * 0.01; };
    platform.attachWorld(circlingWorld());
    platform.setTimeSource(tickClock);
    platform.setSimulationEnabled(true);

    std::atomic<bool> badReading{false};
    std::atomic<int> workersDone{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            for (int round = 0; round < kRoundsPerWorker; ++round) {
                // Ports 0 to 3 overlap between workers: double claims and early releases.
                ETSensor first((w + round) % 4);
                auto second = std::make_unique<ETSensor>((w + 2 * round) % 4);
                for (int r = 0; r < 3; ++r) {
                    for (const int value : {first.read(), second->read()}) {
                        if (value < 0 || value > 1023) {
                            badReading = true;
                        }
                    }
                }
                second.reset();
            }
            ++workersDone;
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < kSwitchRounds || workersDone < kWorkers; ++round) {
            platform.setSimulationEnabled(round % 3 != 0);
            switch (round % 4) {
                case 0:
                    platform.setTimeSource(tickClock);
                    break;
                case 1:
                    platform.setTimeSource(nullptr);
                    break;
                case 2:
                    platform.setTimeSource(corvel::hal::platform::defaultTimeSource);
                    break;
                default:
                    platform.setTimeSource(tickClock);
                    break;
            }
            platform.withWorld([round](SimWorld& world) {
                world.motorCommand[0] = static_cast<float>(round % 11);
            });
            if (round % 50 == 0) {
                platform.attachWorld(circlingWorld());
            }
            platform.setAnalogValue(round % 6, round % 1024);
            logging::setLoggingEnabled(round % 2 == 0);
            logging::setLoggingShutDown(round % 7 == 0);
            logging::setDefaultLogLevel(round % 5);
            logging::setFileLogLevel("Analog.cpp", round % 6);
            if (round % 3 == 0) {
                logging::addPatternLogLevel("corvel-hal/", round % 4);
            } else {
                logging::clearPatternLogLevels();
            }
            std::this_thread::yield();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_FALSE(badReading);
    EXPECT_TRUE(corvel::hal::analog::portsInUse().empty());
    EXPECT_TRUE(
        platform.withWorld([](SimWorld& world) { EXPECT_LE(world.poseHistory.size(), 128U); }));

    platform.attachWorld(nullptr);
    platform.setSimulationEnabled(false);
    platform.setTimeSource(corvel::hal::platform::defaultTimeSource);
    for (int port = 0; port < 6; ++port) {
        platform.setAnalogValue(port, 512);
    }
    logging::setLoggingEnabled(false);
    logging::setLoggingShutDown(false);
    logging::setDefaultLogLevel(2);
    logging::clearFileLogLevel("Analog.cpp");
    logging::clearPatternLogLevels();
    spdlog::set_default_logger(originalLogger);
}

}  // namespace
