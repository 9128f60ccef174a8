#pragma once

// The paint of a table as a line sensor sees it: each painted shape's edge and cover, the colour
// that a point, a ramped edge band or a spot sees, and the straightforward scan over every shape
// that the paint index is checked against.

#include <array>
#include <cstddef>
#include <cstdint>

#include "corvel/hal/sim/Colour.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace corvel::hal::sim {

// Which list a painted shape is in.
enum class PaintKind : std::uint8_t { Area = 0, Line = 1, Arc = 2 };

// One painted shape: an entry of table.areas, table.elements (a line) or table.arcs.
struct PaintShape {
    PaintKind kind = PaintKind::Area;
    std::uint32_t index = 0;
};

// How a sensor looks at the table: a point; a point whose cover ramps across every edge over
// `band` cm (an imperfect sensor's edge band); or a disc of radius `spotRadius` cm.
struct Sampling {
    float spotRadius = 0.0F;  // > 0: a disc
    float band = 0.0F;        // > 0 without a disc: the ramp
};

// Distance (cm) from (x, y) to the nearest point of `line`'s segment, end points included.
float distanceToSegment(const TableElement& line, float x, float y);

// Half the width that a line or an arc counts as: at least 0.75 cm, a NaN width too.
float paintedHalfWidth(float width);

// Whether a table is plain: white, with black lines only and neither areas nor arcs. Its line
// sensors without filter, spot or darkReadsHigh read as they did before paint had colours.
bool isPlain(const TableGeometry& table);

// Signed distance (cm) from (x, y) to the edge of `shape`: 0 or less where the shape covers the
// point (edges included), negative inside. A line's edge lies half its width (at least 0.75 cm)
// from its segment, as isOnLine takes it; an arc's on the circles `width / 2` (at least 0.75 cm)
// either side of its own and on its square ends; an area's on its polygon.
float paintEdgeDistance(const TableGeometry& table, PaintShape shape, float x, float y);

// The part of the sensor's view that `shape` covers, 0 to 1, exactly 0 where it does not reach:
// for a point, 1 where the shape covers it; for a band, 0 half a band outside the edge, 1 half a
// band inside and a straight ramp between; for a disc, the part that a straight edge at the
// centre's signed distance cuts off.
float paintCover(const TableGeometry& table, PaintShape shape, float x, float y,
                 const Sampling& sampling);

// The fraction of a disc of radius 1 lying beyond a straight edge at signed distance t from its
// centre (negative: the centre is beyond it): 1/2 at 0, 0 from 1, 1 up to -1.
float discCut(float t);

// The shape's paint.
const Colour& paintColour(const TableGeometry& table, PaintShape shape);

// `seen` with `paint` laid over the part `cover` of the view; a cover of 0 leaves it exactly as
// it was, a cover of 1 (or more) replaces it.
void paintOver(Colour& seen, const Colour& paint, float cover);

// Points spread evenly over the unit disc, each standing for an equal share of its area: where
// a spot is sampled.
constexpr int kSpotSamples = 256;
const std::array<std::array<float, 2>, kSpotSamples>& spotSamples();

// A spot that more than this many shapes reach into is read as a whole from its samples
// (sampledSpot), not shape by shape: it then costs kSpotSamples point readings however many
// shapes lie under it. A real sensor's spot over a real table reaches a few (a tape, the edge
// of a tile, a marker).
constexpr std::size_t kSpotShapesExact = 16;

// Whether `shape` comes into the disc of radius r about (x, y): without that, its cover of the
// disc is 0.
bool reachesSpot(const TableGeometry& table, PaintShape shape, float x, float y, float r);

// A spot read as a whole: the mean of the colours at the points of spotSamples() on the disc of
// radius r about (x, y), each as pointColour(px, py) gives it. A spot on one colour reads that
// colour exactly.
template <class PointColour>
Colour sampledSpot(float x, float y, float r, PointColour&& pointColour) {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    for (const auto& p : spotSamples()) {
        const Colour seen = pointColour(x + r * p[0], y + r * p[1]);
        red += seen.red;
        green += seen.green;
        blue += seen.blue;
    }
    return {static_cast<float>(red / kSpotSamples), static_cast<float>(green / kSpotSamples),
            static_cast<float>(blue / kSpotSamples)};
}

// The colour a sensor at (x, y) sees on `table`: the table's colour with every shape laid over
// it in painting order (areas, lines, then arcs); a spot that more than kSpotShapesExact shapes
// reach into, sampledSpot of the colours at its points. Visits every shape: the reference.
Colour referenceSeenColour(const TableGeometry& table, float x, float y, const Sampling& sampling);

}  // namespace corvel::hal::sim
