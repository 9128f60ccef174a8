// Arbitrary bytes as a scene file and as a drive program: each must give a result or a
// SceneError, never a crash, a hang or another exception. A scene that loads must also survive
// a round trip: what dumpScene writes, parseScene reads back into a scene that dumps the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace sim = corvel::hal::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const sim::Scene scene = sim::parseScene(text, "fuzz.json");
        const std::string dumped = sim::dumpScene(scene);
        if (sim::dumpScene(sim::parseScene(dumped, "dumped.json")) != dumped) {
            std::fprintf(stderr, "scene changed in a round trip:\n%s\n", dumped.c_str());
            std::abort();
        }
    } catch (const sim::SceneError&) {
        // a clear refusal is a good answer
    }
    try {
        (void)sim::parseDriveProgram(text, "fuzz.program.json");
    } catch (const sim::SceneError&) {
    }
    return 0;
}
