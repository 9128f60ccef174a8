// Line readings of painted tables: a step with four line-sensor readings on tables of 10 to
// 10 000 painted shapes, one reading through a spot and a filter against a reading at a point
// on the same plain table, and readings through spots of growing size over fine paint.
// bench/native/ratios.py prints the ratios.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "BenchWorlds.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

using corvel::bench::robotMoving;
using corvel::hal::sim::Colour;
using corvel::hal::sim::ElementKind;
using corvel::hal::sim::Pose;
using corvel::hal::sim::SimSensor;
using corvel::hal::sim::SimWorld;

namespace {

constexpr float kStep = 0.05F;

// The robot of robotMoving at 1 m/s in the middle of a square table painted with `count` shapes
// (lines, triangles and arcs in turn, of assorted colours) at random places, the table's side
// growing with the square root of the count so that the paint is as dense on every table; four
// line sensors across its front.
SimWorld paintedWorld(std::size_t count) {
    SimWorld world = robotMoving(4, 1.0F);
    const float side = 60.0F * std::sqrt(static_cast<float>(count));
    world.table.width = side;
    world.table.height = side;
    world.table.elements.clear();
    std::mt19937 random(20270101);
    std::uniform_real_distribution<float> at(0.0F, side);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = at(random);
        const float y = at(random);
        const Colour colour{static_cast<float>(i % 5) * 0.25F, 0.45F, 0.15F};
        switch (i % 3) {
            case 0: {
                corvel::hal::sim::TableElement line{ElementKind::Line, x,        y,
                                                    x + 20.0F,         y + 5.0F, 2.0F};
                line.colour = colour;
                world.table.elements.push_back(line);
                break;
            }
            case 1:
                world.table.areas.push_back(
                    {{{x, y}, {x + 15.0F, y}, {x + 5.0F, y + 12.0F}}, colour});
                break;
            default:
                world.table.arcs.push_back({x, y, 8.0F, 0.0F, 3.0F, 2.0F, colour});
                break;
        }
    }
    world.pose = {side * 0.5F, side * 0.5F, 0.3F};
    for (std::uint8_t port = 1; port <= 4; ++port) {
        SimSensor sensor;
        sensor.mountX = 8.0F;
        sensor.mountY = 2.0F * static_cast<float>(port) - 5.0F;
        world.sensors[port] = sensor;
    }
    return world;
}

// One 0.05 s step and a reading of each of the four line sensors, as the run loop makes a tick.
void BM_TickPaintedShapes(benchmark::State& state) {
    SimWorld world = paintedWorld(static_cast<std::size_t>(state.range(0)));
    const Pose start = world.pose;
    for (auto _ : state) {
        world.pose = start;
        world.step(kStep);
        for (std::uint8_t port = 1; port <= 4; ++port) {
            benchmark::DoNotOptimize(world.readAnalog(port));
        }
    }
}
BENCHMARK(BM_TickPaintedShapes)->ArgName("shapes")->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// One reading on a plain table (40 black lines across the robot's way) by a sensor 0.25 cm
// beside a line's edge: at a point (spot 0, no filter: the plain reading), or through a 1 cm
// spot and a green filter (the colour path: the spot reaches over the edge); 2: the same spot
// beside the line's end, where the spot is sampled rather than cut by a straight edge.
void BM_LineReading(benchmark::State& state) {
    SimWorld world = robotMoving(4, 0.0F);
    for (int i = 0; i < 40; ++i) {
        const float x = 20.0F + 9.0F * static_cast<float>(i);
        world.table.elements.push_back({ElementKind::Line, x, 10.0F, x, 290.0F, 2.0F});
    }
    world.pose = {102.25F, 150.0F, 0.0F};  // 0.25 cm beside the line at x = 101, 2 cm wide
    if (state.range(0) == 2) {
        world.pose.y = 290.0F;  // beside the line's end
    }
    SimSensor sensor;
    if (state.range(0) != 0) {
        sensor.spot = 1.0F;
        sensor.filter = corvel::hal::sim::ColourFilter::Green;
    }
    world.sensors[0] = sensor;
    const auto reading = world.readAnalog(0);
    if (state.range(0) != 0 && (!reading || *reading == 0 || *reading >= 1023)) {
        state.SkipWithError("the spot does not reach over the line's edge");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.readAnalog(0));
    }
}
BENCHMARK(BM_LineReading)->ArgName("spot_and_filter")->Arg(0)->Arg(1)->Arg(2);

// Readings through a green filter over fine paint: 100 000 triangles 1 cm wide at random on a
// 400 x 300 cm table, about 0.8 of them to a square centimetre, read at a point and through
// spots of 0.5 to 30 mm (spot_mm). A spot that few shapes come into is read shape by shape; one
// over more of them from its 256 points, whatever their number, so the time stops growing with
// the spot. Each iteration reads at 64 places along a row.
void BM_SpotOverFinePaint(benchmark::State& state) {
    SimWorld world = robotMoving(4, 0.0F);
    world.table.width = 400.0F;
    world.table.height = 300.0F;
    world.table.elements.clear();
    std::mt19937 random(20271214);
    std::uniform_real_distribution<float> alongX(0.0F, 400.0F);
    std::uniform_real_distribution<float> alongY(0.0F, 300.0F);
    for (int i = 0; i < 100000; ++i) {
        const float x = alongX(random);
        const float y = alongY(random);
        world.table.areas.push_back(
            {{{x, y}, {x + 1.0F, y}, {x + 0.5F, y + 0.8F}}, Colour{0.1F, 0.45F, 0.15F}});
    }
    SimSensor sensor;
    sensor.spot = static_cast<float>(state.range(0)) / 10.0F;
    sensor.filter = corvel::hal::sim::ColourFilter::Green;
    world.sensors[0] = sensor;
    benchmark::DoNotOptimize(world.readAnalog(0));  // builds the index
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            world.pose = {100.0F + 3.1F * static_cast<float>(i), 150.0F, 0.0F};
            benchmark::DoNotOptimize(world.readAnalog(0));
        }
    }
}
BENCHMARK(BM_SpotOverFinePaint)
    ->ArgName("spot_mm")
    ->Arg(0)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
