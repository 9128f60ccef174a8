// The scene and program loader against the length of its arrays: the time per element must stay
// flat from 1 000 to 200 000 walls, lines, zones, phases or corners of an area. bench/native/
// ratios.py prints each size's time per element against that of 1 000 elements in the same run,
// and the check of an area's outline by the straightforward scan against the sweep line.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "sim/OutlineCrossing.hpp"

namespace {

constexpr auto elementCounts = [](auto* bench) {
    bench->ArgName("elements")->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000);
    bench->Unit(benchmark::kMillisecond);
};

// A scene without sensors whose table holds `count` elements written by `element(i)` under
// `key`.
template <typename Element>
std::string sceneWith(const char* key, std::int64_t count, Element element) {
    std::string text = R"({"robot": {"width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03,
        "track_width_m": 0.14, "drive_mode": "differential", "time_constant_s": 0.1,
        "start_pose": {"x_cm": 50, "y_cm": 50, "theta_rad": 0}},
        "table": {"width_cm": 400, "height_cm": 300, ")";
    text += key;
    text += "\": [";
    for (std::int64_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ",\n") + element(i % 400, i / 400 % 300);
    }
    return text + "]}}";
}

void perElement(benchmark::State& state) {
    state.counters["per_element"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadSceneWalls(benchmark::State& state) {
    const std::string text = sceneWith("walls", state.range(0), [](auto x, auto y) {
        return fmt::format(R"({{"from_cm": [{}, {}], "to_cm": [{}.5, {}.5], "thickness_cm": 1}})",
                           x, y, x, y);
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::parseScene(text, "walls.json"));
    }
    perElement(state);
}
BENCHMARK(BM_LoadSceneWalls)->Apply(elementCounts);

void BM_LoadSceneLines(benchmark::State& state) {
    const std::string text = sceneWith("lines", state.range(0), [](auto x, auto y) {
        return fmt::format(R"({{"from_cm": [{}, {}], "to_cm": [{}.5, {}], "width_cm": 2.5}})", x, y,
                           x, y);
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::parseScene(text, "lines.json"));
    }
    perElement(state);
}
BENCHMARK(BM_LoadSceneLines)->Apply(elementCounts);

// Each zone's name is checked against every name before it: this shows whether that check is
// linear.
void BM_LoadSceneZones(benchmark::State& state) {
    std::int64_t next = 0;
    const std::string text = sceneWith("zones", state.range(0), [&](auto x, auto y) {
        return fmt::format(R"({{"name": "zone {}", "from_cm": [{}, {}], "to_cm": [{}.5, {}.5]}})",
                           next++, x, y, x, y);
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::parseScene(text, "zones.json"));
    }
    perElement(state);
}
BENCHMARK(BM_LoadSceneZones)->Apply(elementCounts);

void BM_LoadProgramPhases(benchmark::State& state) {
    std::string text = R"({"description": "many phases", "phases": [)";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        text += fmt::format(R"({}{{"duration_s": 0.05, "motor_speeds_rad_s": [{}, -{}, 0, 1.5]}})",
                            i == 0 ? "" : ",\n", i % 20, i % 7);
    }
    text += "]}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::parseDriveProgram(text, "phases.json"));
    }
    perElement(state);
}
BENCHMARK(BM_LoadProgramPhases)->Apply(elementCounts);

// The outline of an area traced from a picture: corner i zigzags between x = 1 and x = 400,
// rising 0.01 cm a corner, so that every edge shares one x range (what made the scan
// quadratic); a spine at x = 0 closes it. It does not meet itself.
std::vector<corvel::hal::sim::Corner> tracedOutline(std::int64_t corners) {
    std::vector<corvel::hal::sim::Corner> outline;
    for (std::int64_t i = 0; i + 2 < corners; ++i) {
        outline.push_back({i % 2 == 0 ? 1.0F : 400.0F, static_cast<float>(i) * 0.01F});
    }
    outline.push_back({0.0F, outline.back()[1]});
    outline.push_back({0.0F, 0.0F});
    return outline;
}

void BM_LoadSceneArea(benchmark::State& state) {
    std::string points;
    for (const auto& corner : tracedOutline(state.range(0))) {
        points += fmt::format("{}[{}, {}]", points.empty() ? "" : ", ", corner[0], corner[1]);
    }
    const std::string text = sceneWith(
        "areas", 1, [&](auto, auto) { return fmt::format(R"({{"points_cm": [{}]}})", points); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::parseScene(text, "area.json"));
    }
    perElement(state);
}
BENCHMARK(BM_LoadSceneArea)->Apply(elementCounts);

void BM_OutlineCrossingSwept(benchmark::State& state) {
    const auto outline = tracedOutline(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::sweptCrossingEdges(outline));
    }
}
BENCHMARK(BM_OutlineCrossingSwept)
    ->ArgName("corners")
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(32000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);

// The reference stops at 32 000 corners: at 64 000 one call takes some 20 s.
void BM_OutlineCrossingReference(benchmark::State& state) {
    const auto outline = tracedOutline(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvel::hal::sim::referenceCrossingEdges(outline));
    }
}
BENCHMARK(BM_OutlineCrossingReference)
    ->ArgName("corners")
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(32000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
