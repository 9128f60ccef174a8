#pragma once

// A scene before it runs, to check it and to learn what its sensors read where the robot
// starts: the table with its lines and walls, a grid with centimetre coordinates, and the robot
// at its start pose with each sensor's ray and reading there.

#include <ostream>
#include <string>

#include "corvel/hal/sim/Scene.hpp"

namespace corvel::tools {

// The preview as an SVG picture, drawn as the run's picture draws the table and the sensors.
void writeSceneSvg(std::ostream& out, const hal::sim::Scene& scene, const std::string& title);

// The same picture in a page of the pages' style, with no outside references; the pointer's
// table coordinates show below it.
void writeSceneHtml(std::ostream& out, const hal::sim::Scene& scene, const std::string& title);

}  // namespace corvel::tools
