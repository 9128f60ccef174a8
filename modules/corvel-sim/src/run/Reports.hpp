#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "SimulationRun.hpp"

namespace corvel::tools {

// One row per tick: time, pose, wheel speeds, each simulated port's reading and the collisions
// with walls in that step, with a header.
void writeCsv(std::ostream& out, const RunResult& result);
// The CSV's header line for the simulated ports `ports` of `world`'s robot (each port's column
// is "port0", or "port0 (front)" for a sensor labelled "front"), and the row of one tick.
void writeCsvHeader(std::ostream& out, const std::vector<std::uint8_t>& ports,
                    const hal::sim::SimWorld& world);
void writeCsvRow(std::ostream& out, const Tick& tick);

// The table with its lines and walls, the path, the footprint at regular intervals and at the
// end, and each distance sensor's ray at the end, to scale.
void writeSvg(std::ostream& out, const RunResult& result, const std::string& title);

// A replay of the run in one HTML file with no outside references: the table as the SVG draws
// it, the robot moving along its path with play, pause, speed and a time slider, each sensor's
// ray and reading at the current moment, where the robot touched a wall, and a plot of the
// readings over time.
void writeHtml(std::ostream& out, const RunResult& result, const std::string& title);

// What happened, for a person: simulated and real time, distance, final pose, collisions, the
// drive commands scaled down to the wheel-speed limit (a line only when there were any).
// `dt` is the tick of a timeline run; a program's run, whose steps follow its sleeps, has none.
void writeSummary(std::ostream& out, const RunResult& result, std::optional<double> dt);

// How the run went against its scene's goal, for people: "goal met at 15.720 s" or "goal
// missed: did not reach garage within 20 s"; with `described`, the goal itself in brackets.
std::string goalSentence(const GoalJudgement& goal, bool described);

// Seconds for people: "4.000" in general, three significant digits ("2e-06") below a
// millisecond, where three decimals would show nothing.
std::string readableSeconds(double seconds);

// Things in a valid scene that are probably mistakes: sensors no analog read reaches, a start
// pose off the table or overlapping a wall, paint thinner than a sensor reads, and more (see
// docs/scene-format.md). More than three of one kind come as one line that counts them.
std::vector<std::string> sceneWarnings(const hal::sim::Scene& scene);

// What `corvel-sim check` says of a scene that loaded: its drive, table, lines, walls and
// sensors in one line, then its dynamicsLine.
std::string checkReport(const hal::sim::Scene& scene, const std::string& path);
// The robot's wheel-speed limit, torque and grip, for people, in one line.
std::string dynamicsLine(const hal::sim::Scene& scene);
// The parts of the robot that the scene's imperfections block makes imperfect, for people
// ("start pose, wheels"); empty when it has none, or all of its values are 0.
std::string imperfectParts(const hal::sim::Scene& scene);

}  // namespace corvel::tools
