#pragma once

// What the SVG pictures draw alike (the run's picture and the scene's preview): the document's
// head and style, texts at fixed places, the sensors at a pose with their labels, the scale bar,
// and labels placed clear of each other.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Drawing.hpp"
#include "LabelPlacement.hpp"

namespace corvel::tools::picture {

// A label to place: its text, the point it names, and the side to try first (radians,
// counter-clockwise from east as seen on the picture).
struct Label {
    std::string text;
    drawing::Point anchor;
    double direction;
};

// A picture's title and the line under it that says what it shows, each broken into lines
// that fit the picture's width: a long title (settings) or subtitle (a goal's verdict) must
// not run past the right edge, where the reader would lose its end.
struct Heading {
    std::vector<std::string> title;
    std::vector<std::string> subtitle;
};

// `title` and `subtitle` in lines of at most `width` px.
Heading heading(const std::string& title, const std::string& subtitle, double width);

// The px the heading takes above the drawing: drawing::kTitleHeight for a line of each, and a
// line's height more for every further line.
double headingHeight(const Heading& heading);

// Draws the heading at the top left of the picture (the title bold, the subtitle under it) and
// notes each line's box in `taken`, for labels to keep clear of.
void drawHeading(std::ostream& out, std::vector<drawing::Box>& taken, const Heading& heading);

// The <svg> start tag sized `width` x `height` px, the title and the pictures' style sheet,
// with the rules of `extraStyle` (lines of CSS) at its end.
void writeHead(std::ostream& out, double width, double height, const std::string& title,
               const char* extraStyle = "");

// Draws `content` at `at` (its baseline) and notes its box in `taken`, for labels to keep
// clear of.
void fixedText(std::ostream& out, std::vector<drawing::Box>& taken, drawing::Point at,
               const std::string& content, const char* cssClass, double size, const char* anchor);

// Each sensor of `world` on `ports` on the robot at `pose`: a distance sensor's ray as far as
// it sees, a line sensor's dot (dark over a line). Adds one label per sensor to `labels`,
// with its reading when `readings` (one per port) is given: a distance sensor's gives the
// distance it sees ("front: 35.0 cm reads 301") or says that nothing is within its range
// ("front: nothing within 80 cm, reads 275").
void drawSensors(std::ostream& out, const drawing::Canvas& canvas, const hal::sim::SimWorld& world,
                 const hal::sim::Pose& pose, const std::vector<std::uint8_t>& ports,
                 const std::vector<int>* readings, std::vector<Label>& labels);

// The top middle of the footprint at `pose` on the picture: where its caption hangs.
drawing::Point aboveFootprint(const drawing::Canvas& canvas, const hal::sim::Pose& pose,
                              const hal::sim::SimWorld& world);

// The legend that says what the picture's colours mean: one line at the bottom right, beside
// the scale bar, where it fits there; else in lines of the picture's width under the bar.
struct Legend {
    std::vector<std::string> lines;
    bool besideBar;
};

Legend legend(const drawing::Canvas& canvas, const std::string& text);

// The px the scale bar and `legend` take below the drawing: drawing::kFooterHeight with the
// legend beside the bar, and a line's height more for each line under it.
double footerHeight(const Legend& legend);

// A scale bar of a round length, about a tenth of the drawing, at the bottom left, with its
// length written beside it, and the legend.
void drawFooter(std::ostream& out, const drawing::Canvas& canvas, const Legend& legend,
                std::vector<drawing::Box>& taken);

// A label in its place: its box, the lines of its text, and the point it names.
struct PlacedLabel {
    drawing::Box box;
    std::vector<std::string> lines;
    drawing::Point anchor;
};

// Places each label in turn beside its anchor, clear of the labels before it and of `taken`,
// inside `frame` (drawing::placeLabels): a label wider than the frame is broken into lines
// that fit it, and where the picture has no room left, `frame` grows downwards to hold the
// label. The picture is then as large as `frame` ends.
std::vector<PlacedLabel> placeLabels(const std::vector<Label>& labels,
                                     const std::vector<drawing::Box>& taken, drawing::Box& frame);

// Draws each label on a box of its own (text on tape or a wall stays readable), with a
// leader back to its anchor when it had to move away.
void drawLabels(std::ostream& out, const std::vector<PlacedLabel>& labels);

// The whole picture: its head sized to hold `canvas` and `labels` (placed clear of `taken`),
// then `body`, the labels over it, and its end.
void writePicture(std::ostream& out, const drawing::Canvas& canvas, const std::string& title,
                  const char* extraStyle, const std::string& body, const std::vector<Label>& labels,
                  const std::vector<drawing::Box>& taken);

}  // namespace corvel::tools::picture
