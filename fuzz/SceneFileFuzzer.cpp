// Arbitrary bytes as a scene file and as a drive program: each must give a result or a
// SceneError, never a crash, a hang or another exception. A scene that loads must also survive
// a round trip: what dumpScene writes, parseScene reads back into a scene that dumps the same.
// Every problem a SceneError reports must be one printable line of UTF-8, whatever the bytes:
// it goes to a terminal and through Python's strict conversion.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace sim = corvel::hal::sim;

namespace {

// Whether `text` is well-formed UTF-8 without C0 controls or DEL (written out independently of
// the loader's own escaping, as a second opinion on it).
bool printableUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x20U || lead == 0x7FU) {
            return false;
        }
        std::size_t length = 1;
        std::uint32_t value = lead;
        std::uint32_t smallest = 0;
        if (lead >= 0xF0U && lead <= 0xF4U) {
            length = 4;
            value = lead & 0x07U;
            smallest = 0x10000;
        } else if (lead >= 0xE0U && lead <= 0xEFU) {
            length = 3;
            value = lead & 0x0FU;
            smallest = 0x800;
        } else if (lead >= 0xC2U && lead <= 0xDFU) {
            length = 2;
            value = lead & 0x1FU;
            smallest = 0x80;
        } else if (lead >= 0x80U) {
            return false;
        }
        if (text.size() - at < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(text[at + i]);
            if ((byte & 0xC0U) != 0x80U) {
                return false;
            }
            value = (value << 6U) | (byte & 0x3FU);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

void checkProblems(const sim::SceneError& error) {
    for (const auto& problem : error.problems()) {
        if (!printableUtf8(problem)) {
            std::fprintf(stderr, "a problem that is not one printable line of UTF-8: %s\n",
                         problem.c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const sim::Scene scene = sim::parseScene(text, "fuzz.json");
        const std::string dumped = sim::dumpScene(scene);
        if (sim::dumpScene(sim::parseScene(dumped, "dumped.json")) != dumped) {
            std::fprintf(stderr, "scene changed in a round trip:\n%s\n", dumped.c_str());
            std::abort();
        }
    } catch (const sim::SceneError& error) {
        checkProblems(error);  // a clear refusal is a good answer
    }
    try {
        (void)sim::parseDriveProgram(text, "fuzz.program.json");
    } catch (const sim::SceneError& error) {
        checkProblems(error);
    }
    return 0;
}
