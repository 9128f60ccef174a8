#pragma once

// Where a label goes beside the point it names: the first of the places around the point that
// overlaps no label placed before it and stays inside the picture, or else the nearest free
// place, or else below the picture, which grows to hold it. The pages' script (web/table.js)
// places its labels by the same rule, with boxes it measures instead of estimating, in a
// drawing whose size the page sets, which cannot grow.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "Drawing.hpp"

namespace corvel::tools::drawing {

inline constexpr double kLabelGap = 4.0;        // px between a label's box and its anchor
inline constexpr double kLabelPadding = 3.0;    // px between a label's text and its box
inline constexpr double kLabelFontSize = 12.0;  // px

// A rectangle in drawing pixels (y down).
struct Box {
    double left;
    double top;
    double right;
    double bottom;
};

// Whether a and b share some interior; boxes that only touch along an edge do not.
bool overlaps(const Box& a, const Box& b);

// Whether `box` lies inside `frame`, edges included.
bool within(const Box& box, const Box& frame);

inline constexpr int kLabelSides = 16;

// A width x height box on side `side` of `anchor`: side k lies at k x 22.5 degrees
// counter-clockwise from east as seen on the picture (0 east, 4 north, 8 west, 12 south).
// Along each axis the box is `gap` px beyond the anchor where the side points well off that
// axis (more than 0.6 of the way), flush with the anchor's line where it points a little off it
// (side 1: above the horizontal line through the anchor, to its right), and centred on the
// anchor where it points along it.
Box beside(Point anchor, double width, double height, int side, double gap);

// The sides 0 to 15, nearest to `direction` first (radians, counter-clockwise from east as
// seen on the picture); sides equally near keep their order.
std::array<int, kLabelSides> sidesFrom(double direction);

// The nearest box to `anchor` among those on a grid of half a label's height over `frame`
// (the frame's right and bottom edges included) that overlaps none of `taken`, lies inside
// `frame` and keeps at least kLabelGap off the anchor. Nearest: by the distance from the anchor
// to the box, then from the anchor to the box's centre, then top, then left. Nothing when no
// grid box is free.
std::optional<Box> nearestFree(Point anchor, double width, double height,
                               const std::vector<Box>& taken, const Box& frame);

// Where a label goes: the first of its 16 sides at kLabelGap, in sidesFrom(direction)'s
// order, that overlaps none of `taken` and lies inside `frame`; else nearestFree's box.
// Nothing when neither finds room.
std::optional<Box> placeLabel(Point anchor, double width, double height, double direction,
                              const std::vector<Box>& taken, const Box& frame);

// A label to place: the point it names, its box's size, and the side to try first (radians,
// counter-clockwise from east as seen on the picture).
struct LabelRequest {
    Point anchor;
    double width;
    double height;
    double direction;
};

// Places each label in turn by placeLabel, clear of `taken` and of the labels placed before
// it, inside `frame`. A label that finds no room there goes below the frame, whose bottom
// moves down to hold it (by nearestFree over the frame grown by its height and a gap): no two
// labels ever overlap, nor overlap `taken`, and each lies inside `frame` as it is in the end,
// provided none is wider than the frame. Returns the boxes, in the labels' order.
std::vector<Box> placeLabels(const std::vector<LabelRequest>& labels, std::vector<Box> taken,
                             Box& frame);

// Width in px of `text` at `fontSize` px in a sans-serif face, estimated from character classes
// and on the generous side (as wide as DejaVu Sans, wider than Arial or Helvetica), so that a
// box of this width holds the text wherever the picture is shown. Invalid UTF-8 counts a byte
// as a wide character.
double textWidth(std::string_view text, double fontSize);

}  // namespace corvel::tools::drawing
