// The stored-value analog read: no world attached, so every read is one noise draw on the
// port's stored value.

#include <benchmark/benchmark.h>

#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

using corvel::hal::platform::MockPlatform;

namespace {

void BM_PlatformStoredValueRead(benchmark::State& state) {
    auto& platform = MockPlatform::instance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform.readAnalog(2));
    }
}
BENCHMARK(BM_PlatformStoredValueRead);

// The same read as a robot program makes it: through the sensor's virtual read.
void BM_SensorStoredValueRead(benchmark::State& state) {
    corvel::sensors::et::ETSensor sensor(2);
    corvel::hal::analog::AnalogSensor& base = sensor;
    for (auto _ : state) {
        benchmark::DoNotOptimize(base.read());
    }
}
BENCHMARK(BM_SensorStoredValueRead);

}  // namespace
