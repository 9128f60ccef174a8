#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Drawing.hpp"
#include "GoalTracker.hpp"
#include "Reports.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"

namespace corvel::tools {

std::string readableSeconds(double seconds) {
    if (seconds != 0.0 && std::fabs(seconds) < 0.001) {
        return fmt::format("{:.3g}", seconds);
    }
    return fmt::format("{:.3f}", seconds);
}

std::string goalSentence(const GoalJudgement& goal, bool described) {
    const std::string said = goal.status == "met"
                                 ? fmt::format("goal met at {:.3f} s", goal.metAt.value_or(0.0))
                                 : fmt::format("goal missed: {}", goal.whyMissed);
    return described ? fmt::format("{} ({})", said, goal.description) : said;
}

void writeSummary(std::ostream& out, const RunResult& result, std::optional<double> dt) {
    const double simulated = result.ticks.empty() ? 0.0 : result.ticks.back().time;
    const auto& pose = result.finalWorld.pose;
    if (dt) {
        const std::uint64_t ticks = stepCount(result);
        out << fmt::format("simulated   {} s in {} tick{} of {} s\n", readableSeconds(simulated),
                           ticks, ticks == 1 ? "" : "s", *dt);
    } else {
        const std::uint64_t steps = stepCount(result);
        out << fmt::format("simulated   {} s in {} step{}\n", readableSeconds(simulated), steps,
                           steps == 1 ? "" : "s");
    }
    out << fmt::format("travelled   {:.1f} cm\n", result.distance);
    out << fmt::format("final pose  x {:.2f} cm, y {:.2f} cm, heading {:.3f} rad ({:.1f} deg)\n",
                       pose.x, pose.y, pose.theta, pose.theta * 180.0 / M_PI);
    out << "collisions  " << drawing::collisions(result.finalWorld.wallContacts) << '\n';
    if (result.finalWorld.slidSeconds > 0.0) {
        // What it slid once the goal was judged (scraping a wall past the finish) had no part
        // in meeting or missing it: say how much came before.
        const std::string beforeVerdict =
            result.goal && result.goal->slidSeconds < result.finalWorld.slidSeconds
                ? fmt::format(" ({} s of it before the goal was {})",
                              readableSeconds(result.goal->slidSeconds), result.goal->status)
                : "";
        out << fmt::format(
            "slid        for {} s{}: the tyres could not give what the wheels asked (cornering, "
            "braking or speeding up too hard, or pushing against a wall), so the body went its "
            "own way\n",
            readableSeconds(result.finalWorld.slidSeconds), beforeVerdict);
    }
    if (result.cappedCommands > 0 && result.largestCapFactor) {
        const double factor = *result.largestCapFactor;
        // One decimal, unless that would hide how little a command was over.
        const std::string times = factor >= 100.0 ? fmt::format("{:.0f}", factor)
                                  : factor >= 1.1 ? fmt::format("{:.1f}", factor)
                                                  : fmt::format("{:.3f}", factor);
        out << fmt::format(
            "capped      {} of {} drive command{} asked more than the {:g} rad/s wheel-speed limit "
            "(up to {} times); they were scaled down\n",
            result.cappedCommands, result.driveCommands, result.driveCommands == 1 ? "" : "s",
            result.capLimit, times);
    }
    if (result.goal) {
        // "goal met at ..." as "goal        met at ...", in the summary's columns.
        out << "goal        " << goalSentence(*result.goal, true).substr(5) << '\n';
    }
    for (const auto port : result.storedReadPorts) {
        out << fmt::format("warning     port {} has no simulated sensor: it read stored values\n",
                           port);
    }
    if (!result.skipped.empty()) {
        out << "not read    sensors on ports";
        for (const auto port : result.skipped) {
            out << ' ' << static_cast<int>(port);
        }
        out << " (analog reads reach ports 0 to 5 only)\n";
    }
    if (simulated <= 0.0 || !(result.wallClockSeconds > 0.0)) {
        // No simulated time, or too little real time to measure: no speed to tell.
        out << fmt::format("wall clock  {} s\n", readableSeconds(result.wallClockSeconds));
        return;
    }
    const double factor = simulated / result.wallClockSeconds;
    // Below 1, whole numbers would show a run slower than real time as 0x.
    out << fmt::format(
        "wall clock  {} s ({}x real time)\n", readableSeconds(result.wallClockSeconds),
        factor >= 1.0 ? fmt::format("{:.0f}", factor) : fmt::format("{:.2g}", factor));
}

namespace {

// Which parts of the robot an imperfections block makes imperfect, for people: "start pose,
// wheels, distance sensors".
std::string imperfectParts(const hal::sim::Imperfections& i) {
    const std::pair<bool, const char*> parts[] = {
        {i.startXSpread > 0 || i.startYSpread > 0 || i.startThetaSpread > 0, "start pose"},
        {i.motorGainSpread > 0 || i.motorDeadBand > 0, "motors"},
        {i.wheelSlip > 0 || i.turnScrub > 0 || i.diameterRatio != 1 || i.trackWidthRatio != 1,
         "wheels"},
        {i.distanceNoise > 0 || i.distanceDropout > 0, "distance sensors"},
        {i.lineEdgeBand > 0 || i.lineNoise > 0 || i.lineFlip > 0, "line sensors"},
        {i.sleepLateMin > 0 || i.sleepLateSpread > 0, "sleeps"},
    };
    std::string text;
    for (const auto& [on, name] : parts) {
        if (on) {
            text += (text.empty() ? "" : ", ") + std::string(name);
        }
    }
    return text;
}

}  // namespace

std::string imperfectParts(const hal::sim::Scene& scene) {
    return scene.world.imperfections ? imperfectParts(*scene.world.imperfections) : std::string();
}

std::string dynamicsLine(const hal::sim::Scene& scene) {
    const auto& world = scene.world;
    const float speed = scene.maxWheelSpeed.value_or(hal::sim::kDefaultMaxWheelSpeed);
    std::string text =
        fmt::format("dynamics: wheels up to {:g} rad/s ({:.3g} m/s at the rim{})", speed,
                    speed * world.wheelRadius, scene.maxWheelSpeed ? "" : "; the default");
    const hal::sim::DriveLimits limits = world.driveLimits.value_or(hal::sim::DriveLimits{});
    text += limits.maxWheelAcceleration > 0
                ? fmt::format(", accelerating at most {:g} rad/s^2", limits.maxWheelAcceleration)
                : std::string(", torque unlimited");
    text += limits.frictionCoefficient > 0
                ? fmt::format(", grip {:g} (the body slides beyond {:.3g} m/s^2)",
                              limits.frictionCoefficient, limits.frictionCoefficient * 9.80665F)
                : std::string(", grip unlimited");
    return text;
}

std::string checkReport(const hal::sim::Scene& scene, const std::string& path) {
    const auto& world = scene.world;
    std::size_t walls = 0;
    for (const auto& element : world.table.elements) {
        walls += element.kind == hal::sim::ElementKind::Wall;
    }
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return fmt::format("{} {}", n, n == 1 ? one : many);
    };
    // Painted areas and arcs are named only where there are some: a table without them is
    // described as it always was.
    std::string paint = count(world.table.elements.size() - walls, "line", "lines");
    if (!world.table.areas.empty()) {
        paint += ", " + count(world.table.areas.size(), "painted area", "painted areas");
    }
    if (!world.table.arcs.empty()) {
        paint += ", " + count(world.table.arcs.size(), "arc", "arcs");
    }
    std::string text =
        fmt::format("{}: ok: {} drive, {} x {} cm table with {} and {}, {}", path,
                    world.driveMode == hal::sim::DriveMode::Mecanum ? "mecanum" : "differential",
                    world.table.width, world.table.height, paint, count(walls, "wall", "walls"),
                    count(world.sensors.size(), "simulated sensor", "simulated sensors"));
    if (!scene.zones.empty()) {
        text += ", " + count(scene.zones.size(), "zone", "zones");
    }
    if (world.imperfections) {
        const std::string parts = imperfectParts(*world.imperfections);
        text +=
            "; imperfect: " + (parts.empty() ? std::string("nothing (every value is 0)") : parts);
    }
    if (scene.goal) {
        text += "; goal: " + GoalTracker(scene).description();
    }
    return text + "\n" + dynamicsLine(scene);
}

namespace {

constexpr float kPi = 3.14159265F;
// cm: the narrowest paint a line sensor tells apart; narrower lines and arcs read as this wide.
constexpr float kNarrowestPaint = 1.5F;
// cm: the widest spot that a reflectance line sensor sees. It reads the patch that its emitter
// lights and its detector looks at: working at most about 1.5 cm above the table, each spread
// over some 30 degrees either side and a few millimetres apart, 2 cm across at most (1.5 x
// 2 tan 30 + 0.3); docs/scene-format.md says so under Spots.
constexpr float kWidestRealSpot = 3.0F;

// The kinds of warning that a scene may give many times over (one per line, arc, sensor, zone
// or wall edge).
enum class Repeated : std::uint8_t {
    No,
    UnreadPort,
    NoRange,
    MountAngleInDegrees,
    RangeBeyondCurve,
    NarrowLine,
    ArcAngleInDegrees,
    NarrowArc,
    ZoneOffTable,
    StartInWall,
    WideSpot,
};

// One warning: its line, and for one of a repeated kind, what names it among the others.
struct Warning {
    std::string text;
    Repeated kind = Repeated::No;
    std::string name;  // its key path, or the wall edge it is about
};

// A warning that a scene gives at most once or twice, never grouped.
Warning single(std::string text) { return {std::move(text), Repeated::No, {}}; }

// More than this many warnings of one kind come as one line that counts them and names the
// first of them: a thousand thin lines give one warning before a run, not a thousand.
constexpr std::size_t kWarningsNamed = 3;

// The line that stands for `count` warnings of `kind`, the first of them named in `names`.
std::string groupLine(Repeated kind, std::size_t count, const std::string& names,
                      const hal::sim::TableGeometry& table) {
    switch (kind) {
        case Repeated::UnreadPort:
            return fmt::format(
                "{}: analog reads reach ports 0 to 5 only; these {} sensors are never read", names,
                count);
        case Repeated::NoRange:
            return fmt::format("{}: a range of 0 cm sees nothing; these {} sensors always read 275",
                               names, count);
        case Repeated::MountAngleInDegrees:
        case Repeated::ArcAngleInDegrees:
            return fmt::format(
                "{}: {} angles are more than a whole turn (2 pi); if they are in degrees, write "
                "them in radians",
                names, count);
        case Repeated::RangeBeyondCurve:
            return fmt::format(
                "{}: {} ranges reach beyond their model's rated range or their curve's last "
                "point, from where a wall cannot be told from one at that end",
                names, count);
        case Repeated::NarrowLine:
            return fmt::format(
                "{}: {} lines narrower than {} cm are read as {} cm wide, the narrowest paint the "
                "line sensors see",
                names, count, kNarrowestPaint, kNarrowestPaint);
        case Repeated::NarrowArc:
            return fmt::format(
                "{}: {} arcs narrower than {} cm are read as {} cm wide, the narrowest paint the "
                "line sensors see",
                names, count, kNarrowestPaint, kNarrowestPaint);
        case Repeated::ZoneOffTable:
            return fmt::format("{}: {} zones reach or lie off the {} x {} cm table", names, count,
                               table.width, table.height);
        case Repeated::StartInWall:
            return fmt::format(
                "robot.start_pose: the robot starts in collision with {} wall edges ({}); it can "
                "only move away from them",
                count, names);
        case Repeated::WideSpot:
            return fmt::format(
                "{}: {} spots are wider than {} cm, more than a reflectance sensor sees (2 cm at "
                "most); if they are in millimetres, divide them by 10",
                names, count, kWidestRealSpot);
        case Repeated::No:
            break;
    }
    return names;
}

// The warnings' lines, in order, each kind of which there are more than kWarningsNamed as one
// line where its first one was.
std::vector<std::string> linesOf(const std::vector<Warning>& warnings,
                                 const hal::sim::TableGeometry& table) {
    std::map<Repeated, std::vector<const Warning*>> byKind;
    for (const Warning& warning : warnings) {
        if (warning.kind != Repeated::No) {
            byKind[warning.kind].push_back(&warning);
        }
    }
    std::vector<std::string> lines;
    for (const Warning& warning : warnings) {
        const auto kind = byKind.find(warning.kind);
        if (kind == byKind.end() || kind->second.size() <= kWarningsNamed) {
            lines.push_back(warning.text);
            continue;
        }
        const auto& all = kind->second;
        if (all.front() != &warning) {
            continue;  // said in its kind's line
        }
        std::string names;
        for (std::size_t i = 0; i < kWarningsNamed; ++i) {
            names += (i == 0 ? "" : ", ") + all[i]->name;
        }
        names += fmt::format(" and {} more", all.size() - kWarningsNamed);
        lines.push_back(groupLine(warning.kind, all.size(), names, table));
    }
    return lines;
}

// "if it is in degrees, write R" for an angle beyond a whole turn either way, or nothing.
std::optional<std::string> degreesHint(float radians) {
    if (!(std::fabs(radians) > 2.0F * kPi)) {
        return std::nullopt;
    }
    return fmt::format("{} rad is more than a whole turn (2 pi); if it is in degrees, write {:.4f}",
                       radians, radians * kPi / 180.0F);
}

// Spots wider than a line sensor's, mount angles in degrees, and distance sensors that see past
// the end of their model's curve.
void appendSensorWarnings(const hal::sim::SimWorld& world, std::vector<Warning>& out) {
    std::vector<std::uint8_t> ports;
    for (const auto& entry : world.sensors) {
        ports.push_back(entry.first);
    }
    std::sort(ports.begin(), ports.end());
    for (const auto port : ports) {
        const auto& sensor = world.sensors.at(port);
        if (sensor.kind == hal::sim::SensorKind::LineSensor && sensor.spot > kWidestRealSpot) {
            const std::string path = fmt::format("robot.sensors.{}.spot_cm", port);
            out.push_back({fmt::format("{}: a spot {} cm wide is wider than a reflectance sensor "
                                       "sees (2 cm at most); if it is in millimetres, write {}",
                                       path, sensor.spot, sensor.spot / 10.0F),
                           Repeated::WideSpot, path});
        }
        if (sensor.kind != hal::sim::SensorKind::DistanceSensor) {
            continue;
        }
        if (const auto hint = degreesHint(sensor.mountAngle)) {
            const std::string path = fmt::format("robot.sensors.{}.mount_angle_rad", port);
            out.push_back({path + ": " + *hint, Repeated::MountAngleInDegrees, path});
        }
        if (!sensor.ranger || sensor.ranger->curve.empty()) {
            continue;
        }
        const auto& last = sensor.ranger->curve.back();
        if (sensor.maxRange > last[0]) {
            const bool own = sensor.ranger->name == "curve";
            const std::string path = fmt::format("robot.sensors.{}.range_cm", port);
            out.push_back(
                {fmt::format("{}: {} cm is beyond {} ({} cm): from there to the range "
                             "it reads {}, as at {} cm, so a wall there cannot be told "
                             "from one at {} cm",
                             path, sensor.maxRange,
                             own ? std::string("the curve's last point")
                                 : fmt::format("the {} model's rated range", sensor.ranger->name),
                             last[0], static_cast<int>(last[1]), last[0], last[0]),
                 Repeated::RangeBeyondCurve, path});
        }
    }
}

// Lines and arcs narrower than a line sensor reads them.
void appendPaintWarnings(const hal::sim::TableGeometry& table, std::vector<Warning>& out) {
    std::size_t line = 0;
    for (const auto& element : table.elements) {
        if (element.kind != hal::sim::ElementKind::Line) {
            continue;
        }
        if (element.width < kNarrowestPaint) {
            const std::string path = fmt::format("table.lines.{}.width_cm", line);
            out.push_back({fmt::format("{}: a line {} cm wide is read as {} cm wide, the "
                                       "narrowest paint the line sensors see",
                                       path, element.width, kNarrowestPaint),
                           Repeated::NarrowLine, path});
        }
        ++line;
    }
    for (std::size_t i = 0; i < table.arcs.size(); ++i) {
        for (const auto& [key, angle] : {std::pair{"from_rad", table.arcs[i].fromRad},
                                         std::pair{"to_rad", table.arcs[i].toRad}}) {
            if (const auto hint = degreesHint(angle)) {
                const std::string path = fmt::format("table.arcs.{}.{}", i, key);
                out.push_back({path + ": " + *hint, Repeated::ArcAngleInDegrees, path});
            }
        }
        if (table.arcs[i].width < kNarrowestPaint) {
            const std::string path = fmt::format("table.arcs.{}.width_cm", i);
            out.push_back({fmt::format("{}: an arc {} cm wide is read as {} cm wide, the "
                                       "narrowest paint the line sensors see",
                                       path, table.arcs[i].width, kNarrowestPaint),
                           Repeated::NarrowArc, path});
        }
    }
}

// Whether a rectangle of sides p and q fits in one of sides a and b, turned any way: lying
// along the sides, or slanted (Wetzel, "Rectangles in rectangles", Math. Magazine 73, 2000).
bool rectangleFits(double p, double q, double a, double b) {
    if (p < q) {
        std::swap(p, q);
    }
    if (a < b) {
        std::swap(a, b);
    }
    if (p <= a && q <= b) {
        return true;
    }
    if (q > b) {
        return false;
    }
    // Longer than the zone, so only slanted: then its width across the zone decides.
    const double d2 = p * p + q * q;
    return b >= (2.0 * p * q * a + (p * p - q * q) * std::sqrt(d2 - a * a)) / d2;
}

// Zones off the table, and a goal's zone that the robot's whole footprint cannot fit in.
void appendZoneWarnings(const hal::sim::Scene& scene, std::vector<Warning>& out) {
    const auto& world = scene.world;
    const auto& table = world.table;
    for (std::size_t i = 0; i < scene.zones.size(); ++i) {
        const auto& zone = scene.zones[i];
        if (table.width > 0 && table.height > 0 &&
            (zone.minX < 0 || zone.minY < 0 || zone.maxX > table.width ||
             zone.maxY > table.height)) {
            const bool wholly = zone.maxX <= 0 || zone.maxY <= 0 || zone.minX >= table.width ||
                                zone.minY >= table.height;
            const std::string path = fmt::format("table.zones.{}", i);
            out.push_back(
                {fmt::format("{}: the zone \"{}\" {} off the {} x {} cm table", path, zone.name,
                             wholly ? "lies" : "reaches", table.width, table.height),
                 Repeated::ZoneOffTable, path});
        }
        const auto& goal = scene.goal;
        if (!goal || goal->zone != zone.name || goal->inside != hal::sim::InsideRule::Footprint) {
            continue;
        }
        const float w = zone.maxX - zone.minX;
        const float h = zone.maxY - zone.minY;
        const float along = world.bodyLength;
        const float across = world.bodyWidth;
        if (!rectangleFits(along, across, w, h)) {
            out.push_back(single(fmt::format(
                "table.zones.{}: the zone \"{}\" ({} x {} cm) is smaller than the robot's "
                "footprint ({} x {} cm), which the goal needs wholly inside it; it can never be "
                "met (goal.inside \"centre\" judges the footprint's centre)",
                i, zone.name, w, h, along, across)));
        }
    }
}

}  // namespace

std::vector<std::string> sceneWarnings(const hal::sim::Scene& scene) {
    std::vector<Warning> warnings;
    const auto& world = scene.world;
    // By port, so that a group of them names the lowest.
    std::map<std::uint8_t, const hal::sim::SimSensor*> sensors;
    for (const auto& [port, sensor] : world.sensors) {
        sensors.emplace(port, &sensor);
    }
    for (const auto& [port, sensor] : sensors) {
        if (port > 5) {
            const std::string path = fmt::format("robot.sensors.{}", port);
            warnings.push_back(
                {path + ": analog reads reach ports 0 to 5 only; this sensor is never read",
                 Repeated::UnreadPort, path});
        }
    }
    for (const auto& [port, sensor] : sensors) {
        if (sensor->kind == hal::sim::SensorKind::DistanceSensor && !(sensor->maxRange > 0.0F)) {
            const std::string path = fmt::format("robot.sensors.{}.range_cm", port);
            warnings.push_back(
                {path + ": a range of 0 cm sees nothing; this sensor always reads 275",
                 Repeated::NoRange, path});
        }
    }
    for (const auto& [key, size] :
         {std::pair{"width_cm", world.bodyWidth}, std::pair{"length_cm", world.bodyLength}}) {
        if (!(size > 0.0F)) {
            warnings.push_back(
                single(fmt::format("robot.{}: the footprint is {} cm {}; give the robot its real "
                                   "size so that it meets walls as it should",
                                   key, size, key[0] == 'w' ? "wide" : "long")));
        }
    }
    if (world.pivotY != 0.0F) {
        // The footprint moved to the other side of the pose's point when it came to be centred
        // on the sensor mounts' origin: a scene written before then has it mirrored.
        warnings.push_back(single(fmt::format(
            "robot.pivot_y_cm: the footprint's centre, the origin of the sensor mounts, lies {} "
            "cm to the {} of the pose's point; versions before 0.2 put the footprint on the "
            "other side (see CHANGELOG.md)",
            std::fabs(world.pivotY), world.pivotY > 0.0F ? "right" : "left")));
    }
    const auto& table = world.table;
    if (table.width > 0 && table.height > 0 &&
        (world.pose.x < 0 || world.pose.y < 0 || world.pose.x > table.width ||
         world.pose.y > table.height)) {
        warnings.push_back(
            single(fmt::format("robot.start_pose: ({}, {}) is off the {} x {} cm "
                               "table",
                               world.pose.x, world.pose.y, table.width, table.height)));
    }
    appendSensorWarnings(world, warnings);
    appendPaintWarnings(table, warnings);
    appendZoneWarnings(scene, warnings);
    if (const auto written = scene.startHeadingAsWritten) {
        if (const auto hint = degreesHint(*written)) {
            warnings.push_back(single("robot.start_pose.theta_rad: a heading of " + *hint));
        }
    }
    const auto obstacles = hal::sim::buildObstacles(table);
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        if (hal::sim::boxSegmentContact(world.pose, world, obstacles[i]).hit) {
            const auto& s = obstacles[i];
            const std::string edge = fmt::format("({}, {}) to ({}, {})", s.x1, s.y1, s.x2, s.y2);
            warnings.push_back({fmt::format("robot.start_pose: the robot starts in collision "
                                            "with the wall edge {}; it can only move away from it",
                                            edge),
                                Repeated::StartInWall, edge});
        }
    }
    return linesOf(warnings, table);
}

}  // namespace corvel::tools
