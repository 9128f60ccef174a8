#pragma once

// Named zones on the table and what a run of the scene should achieve: reach a zone (within a
// time, with at most so many wall contacts) or end the run inside one. The simulator never reads
// them; the run library judges a run by them.

#include <cstdint>
#include <optional>
#include <string>

namespace corvel::hal::sim {

// An axis-aligned rectangle of the table, cm, with minX < maxX and minY < maxY.
struct Zone {
    std::string name;
    float minX = 0.0F;
    float minY = 0.0F;
    float maxX = 0.0F;
    float maxY = 0.0F;
};

enum class GoalKind : std::uint8_t { Reach = 0, EndInside = 1 };

// What counts as the robot being inside a zone: its whole footprint, or the footprint's centre.
enum class InsideRule : std::uint8_t { Footprint = 0, Centre = 1 };

struct Goal {
    GoalKind kind = GoalKind::Reach;
    std::string zone;  // the name of one of the scene's zones
    InsideRule inside = InsideRule::Footprint;
    std::optional<double> withinSeconds;           // reach goals only; none: no time limit
    std::optional<std::uint64_t> maxWallContacts;  // none: any number
};

}  // namespace corvel::hal::sim
