#pragma once

// The table as the pages show it: its static drawing (SVG markup, drawn here as the SVG
// picture draws it) and the numbers that the pages' script (web/table.js, which documents
// them) needs to draw the robot, its sensors, paths and labels on it.

#include <cstdint>
#include <string>
#include <vector>

#include "Drawing.hpp"

namespace corvel::tools {

// The <svg id="table"> element: the table, its lines and walls and the footprint at `start`,
// framed by drawing::pageViewBox.
std::string tableSvg(const hal::sim::SimWorld& world, const hal::sim::Pose& start,
                     const drawing::Canvas& canvas, const std::vector<hal::sim::Zone>& zones);

// The view as a JSON object: viewBox, scale, origin, table, start, robot and sensors (those
// on `ports`, in that order), and with `withSvg` the markup of tableSvg as "svg".
std::string tableViewJson(const hal::sim::SimWorld& world, const hal::sim::Pose& start,
                          const drawing::Canvas& canvas, const std::vector<std::uint8_t>& ports,
                          const std::vector<hal::sim::Zone>& zones, bool withSvg);

// The view of a scene before it runs, with its drawing: the table, its elements and the
// start footprint framed as a page shows them, and the sensors on ports 0 to 5 (the ones that
// analog reads reach and runs record).
std::string sceneTableViewJson(const hal::sim::Scene& scene);

}  // namespace corvel::tools
