#pragma once

// What the SVG drawing and the pages draw alike: the mapping from table centimetres to drawing
// pixels, the table with its lines and walls, footprints, text, the sensors' colours, the
// stretches of a run along which walls stopped the robot.

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "SimulationRun.hpp"

namespace corvel::tools::drawing {

inline constexpr double kDrawingWidth = 900.0;  // px for the widest extent
inline constexpr double kMargin = 24.0;
inline constexpr double kTitleHeight = 44.0;
inline constexpr double kFooterHeight = 40.0;

struct Point {
    double x;
    double y;
};

// Table centimetres to drawing pixels: y points up on the table, down in the drawing.
class Canvas {
public:
    // `labelRoom`: px on the right for labels past the table.
    explicit Canvas(double labelRoom = 0.0) : labelRoom_(labelRoom) {}
    void include(double x, double y);
    void fix();
    // Leaves `height` px above the drawing for the title and whatever is written under it
    // (kTitleHeight unless told).
    void setTitleHeight(double height) { titleHeight_ = height; }
    double titleHeight() const { return titleHeight_; }
    // Leaves `height` px below the drawing for the scale bar and the legend (kFooterHeight
    // unless told).
    void setFooterHeight(double height) { footerHeight_ = height; }
    double footerHeight() const { return footerHeight_; }
    Point at(double x, double y) const {
        return {kMargin + (x - minX_) * scale_, titleHeight_ + (maxY_ - y) * scale_};
    }
    double length(double cm) const { return cm * scale_; }
    double scale() const { return scale_; }
    double width() const { return 2 * kMargin + (maxX_ - minX_) * scale_ + labelRoom_; }
    double height() const { return titleHeight_ + (maxY_ - minY_) * scale_ + footerHeight_; }

private:
    double labelRoom_;
    double titleHeight_ = kTitleHeight;
    double footerHeight_ = kFooterHeight;
    double minX_ = std::numeric_limits<double>::infinity();
    double maxX_ = -std::numeric_limits<double>::infinity();
    double minY_ = std::numeric_limits<double>::infinity();
    double maxY_ = -std::numeric_limits<double>::infinity();
    double scale_ = 1.0;
};

// A canvas that holds the table, its elements and the footprint at `start`, with `labelRoom` px
// on the right for labels past the table.
Canvas sceneCanvas(const hal::sim::SimWorld& world, const hal::sim::Pose& start,
                   double labelRoom = 0.0);

// A canvas that holds the table, its elements and every footprint of the run.
Canvas runCanvas(const RunResult& result, double labelRoom);

// The part of a canvas that the pages show (x, y, width, height): the table with a margin all
// round, without the room the SVG picture keeps for its title and footer.
std::array<double, 4> pageViewBox(const Canvas& canvas);

// Text for an XML or HTML element or attribute. Scene names and file names may hold control
// characters or bytes that are not UTF-8; those become U+FFFD, so that the document stays
// well-formed.
std::string escape(const std::string& text);

// "x,y x,y ..." in drawing pixels.
std::string points(const Canvas& canvas, const std::vector<Point>& table);

// The footprint's corners in table centimetres.
std::vector<Point> footprint(const hal::sim::Pose& pose, const hal::sim::SimWorld& world);

// The footprint as a polygon of `cssClass`, with its heading mark.
void drawFootprint(std::ostream& out, const Canvas& canvas, const hal::sim::Pose& pose,
                   const hal::sim::SimWorld& world, const char* cssClass);

void text(std::ostream& out, Point at, const std::string& content, const char* cssClass,
          const char* anchor = "start");

// The table's surface and its paint in painting order (PaintDrawing.hpp), then its walls over
// the paint.
void drawTable(std::ostream& out, const Canvas& canvas, const hal::sim::TableGeometry& table);

// The scene's zones: each a dashed rectangle with its name in its top left corner.
void drawZones(std::ostream& out, const Canvas& canvas, const std::vector<hal::sim::Zone>& zones);

// The colour of the i-th sensor of a run's ports, in the pages' plot and on their table.
const char* sensorColour(std::size_t i);

// A stretch of a run's frames (frame 0: the start, frame k: after tick k - 1) whose steps each
// had a collision with a wall.
struct ContactStretch {
    std::size_t first;
    std::size_t last;
};

// Every such stretch, in order.
std::vector<ContactStretch> contactStretches(const RunResult& result);

// The time of frame k of a run, s.
double frameTime(const RunResult& result, std::size_t k);

// A sensor's name for people: "port 0 (front)", or "port 0" without a label.
std::string sensorName(std::uint8_t port, const hal::sim::SimSensor& sensor);

// `value` rounded to `decimals` places, for the pages' data (shorter, and the same to the
// eye); never -0. NaN stays NaN.
double rounded(double value, int decimals);

// An angle in whole degrees, for captions: never "-0".
double wholeDegrees(double radians);

// "1st", "2nd", "3rd", "4th", "11th", "21st", ...
std::string ordinal(std::uint64_t n);

// "192,000": digits in groups of three.
std::string groupedDigits(std::uint64_t n);

// "1 collision with a wall", "2 collisions with walls": the one way collisions are named.
std::string collisions(std::uint64_t count);

}  // namespace corvel::tools::drawing
