// The simulator's costs against the length of the obstacle list: 4 segments (the borders
// alone), 40 and 400.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BenchWorlds.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

using corvel::bench::noseDistanceSensor;
using corvel::bench::robotAtOneMetrePerSecond;
using corvel::bench::tableWithSegments;
using corvel::hal::platform::MockPlatform;
using corvel::hal::sim::Pose;
using corvel::hal::sim::SimWorld;

namespace {

constexpr float kStep = 0.05F;  // the platform's longest step: 5 passes of 1 cm at 1 m/s

// Generic, so that it converts to whichever benchmark type this Google Benchmark release names.
constexpr auto segmentCounts = [](auto* bench) {
    bench->ArgName("segments")->Arg(4)->Arg(40)->Arg(400);
};

std::size_t segmentsOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

// Reports the passes that one step from `start` makes (the robot drives straight ahead 5 cm),
// and segments x passes, the unit of the step's cost model.
void reportPasses(benchmark::State& state, const SimWorld& world, const Pose& start) {
    const Pose target = corvel::hal::sim::composePose(start, 100.0F * kStep, 0.0F, 0.0F);
    corvel::hal::sim::SegmentStats stats;
    corvel::hal::sim::simulateSegment(start, target, world,
                                      corvel::hal::sim::buildObstacles(world.table), &stats);
    state.counters["passes"] = stats.passes;
    state.counters["segment_passes"] =
        static_cast<double>(stats.passes) * static_cast<double>(segmentsOf(state));
}

// A distance sensor read through the platform: the world is attached but not stepped, so each
// read is one obstacle-list build and one ray.
void BM_WorldDistanceRead(benchmark::State& state) {
    auto world = std::make_unique<SimWorld>(robotAtOneMetrePerSecond(segmentsOf(state)));
    world->sensors[0] = noseDistanceSensor();
    auto& platform = MockPlatform::instance();
    platform.attachWorld(std::move(world));
    platform.setSimulationEnabled(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform.readAnalog(0));
    }
    platform.attachWorld(nullptr);
}
BENCHMARK(BM_WorldDistanceRead)->Apply(segmentCounts);

// One 0.05 s step at 1 m/s in open space: 5 translating passes, each tested against every
// segment. The robot is put back at its start each time, so it never reaches a wall.
void BM_StepOpenSpace(benchmark::State& state) {
    SimWorld world = robotAtOneMetrePerSecond(segmentsOf(state));
    const Pose start = world.pose;
    for (auto _ : state) {
        world.pose = start;
        world.step(kStep);
        benchmark::DoNotOptimize(world.pose);
    }
    reportPasses(state, world, start);
}
BENCHMARK(BM_StepOpenSpace)->Apply(segmentCounts);

// One 0.05 s step at 1 m/s that meets the bottom border at 30 degrees and slides along it.
void BM_StepSlidingAlongWall(benchmark::State& state) {
    SimWorld world = robotAtOneMetrePerSecond(segmentsOf(state));
    // Heading -30 degrees; the box reaches 11.93 cm below its centre, so its lowest corner starts
    // just above the border y = 0 and meets it in the second pass.
    const Pose start{100.0F, 12.5F, -0.5235988F};
    std::uint64_t contacts = world.wallContacts;
    for (auto _ : state) {
        world.pose = start;
        world.step(kStep);
        benchmark::DoNotOptimize(world.pose);
    }
    contacts = world.wallContacts - contacts;
    if (contacts == 0) {
        state.SkipWithError("the robot never touched the wall");
    }
    reportPasses(state, world, start);
}
BENCHMARK(BM_StepSlidingAlongWall)->Apply(segmentCounts);

void BM_CastRay(benchmark::State& state) {
    const auto obstacles = buildObstacles(tableWithSegments(segmentsOf(state)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::castRay(100.0F, 100.0F, 0.3F, 80.0F, obstacles));
    }
}
BENCHMARK(BM_CastRay)->Apply(segmentCounts);

void BM_BuildObstacles(benchmark::State& state) {
    const auto table = tableWithSegments(segmentsOf(state));
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::buildObstacles(table));
    }
}
BENCHMARK(BM_BuildObstacles)->Apply(segmentCounts);

}  // namespace
