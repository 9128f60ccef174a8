#pragma once

// Drive programs: a timeline of motor commands for a simulated robot, read from JSON (see
// docs/program-format.md).

#include <array>
#include <string>
#include <vector>

namespace corvel::hal::sim {

struct DriveProgram {
    struct Phase {
        double duration = 0.0;               // s
        std::array<float, 4> motorSpeeds{};  // target speed of motor slots 0 to 3, rad/s
    };
    std::vector<Phase> phases;

    // Total length of the program, s.
    double duration() const;
    // The commands in force at time t (s from the start): those of the phase that contains
    // t, phases being half-open [start, end); all zero before the start and after the end.
    std::array<float, 4> commandsAt(double t) const;
};

// Read a program; throw SceneError with every problem found, each with the source and key path.
DriveProgram loadDriveProgram(const std::string& path);
DriveProgram parseDriveProgram(const std::string& text,
                               const std::string& sourceName = "<program>");

}  // namespace corvel::hal::sim
