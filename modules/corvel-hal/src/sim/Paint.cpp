#include "Paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvel::hal::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// Steps of the table that discCut interpolates, from t = -1 to 1.
constexpr int kCutSteps = 4096;

// The share of a unit disc beyond a chord at t = -1 + 2 k / kCutSteps from its centre, made
// when the library loads so that a reading never waits on a first-use guard.
const std::array<float, kCutSteps + 1> kCutTable = [] {
    std::array<float, kCutSteps + 1> values{};
    for (int k = 0; k <= kCutSteps; ++k) {
        const double u = -1.0 + 2.0 * k / kCutSteps;
        values[static_cast<std::size_t>(k)] =
            static_cast<float>((std::acos(u) - u * std::sqrt(1.0 - u * u)) / kPi);
    }
    return values;
}();

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameColour(const Colour& a, const Colour& b) {
    return sameBits(a.red, b.red) && sameBits(a.green, b.green) && sameBits(a.blue, b.blue);
}

// Distance from (x, y) to the segment a-b, in double.
double segmentDistance(double x, double y, double ax, double ay, double bx, double by) {
    const double ex = bx - ax;
    const double ey = by - ay;
    const double dot = (x - ax) * ex + (y - ay) * ey;
    const double lengthSquared = ex * ex + ey * ey;
    if (dot <= 0.0) {
        return std::hypot(x - ax, y - ay);
    }
    if (dot >= lengthSquared) {
        return std::hypot(x - bx, y - by);
    }
    const double along = dot / lengthSquared;
    return std::hypot(x - (ax + along * ex), y - (ay + along * ey));
}

// Signed distance to a polygon's outline, negative inside. Inside is decided by the crossings
// of a ray towards +x (even-odd, which is the polygon for an outline that does not cross
// itself); a point on the outline (distance 0) counts as inside.
double areaEdgeDistance(const PaintedArea& area, double x, double y) {
    const std::size_t n = area.points.size();
    if (n == 0) {
        return std::numeric_limits<double>::infinity();
    }
    double nearest = std::numeric_limits<double>::infinity();
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = area.points[j][0], ay = area.points[j][1];
        const double bx = area.points[i][0], by = area.points[i][1];
        nearest = std::min(nearest, segmentDistance(x, y, ax, ay, bx, by));
        if ((ay > y) != (by > y)) {
            // Where the edge crosses the horizontal through the point.
            const double crossX = ax + (y - ay) / (by - ay) * (bx - ax);
            if (x < crossX) {
                inside = !inside;
            }
        }
    }
    return inside || nearest == 0.0 ? -nearest : nearest;
}

// Whether the area covers the point, as areaEdgeDistance(area, x, y) <= 0 in float says (inside,
// or on the outline to within float's smallest step), without the distance to every edge:
// only an edge whose box lies within kOnEdge of the point can put it on the outline, since
// the distance is computed within far less than kOnEdge of the truth. A sampled spot tests
// hundreds of points.
bool areaCoversPoint(const PaintedArea& area, double x, double y) {
    constexpr double kOnEdge = 1e-3;  // cm
    const std::size_t n = area.points.size();
    bool inside = false;
    bool onEdge = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = area.points[j][0], ay = area.points[j][1];
        const double bx = area.points[i][0], by = area.points[i][1];
        if ((ay > y) != (by > y)) {
            const double crossX = ax + (y - ay) / (by - ay) * (bx - ax);
            if (x < crossX) {
                inside = !inside;
            }
        }
        if (!onEdge && x >= std::min(ax, bx) - kOnEdge && x <= std::max(ax, bx) + kOnEdge &&
            y >= std::min(ay, by) - kOnEdge && y <= std::max(ay, by) + kOnEdge) {
            onEdge = static_cast<float>(segmentDistance(x, y, ax, ay, bx, by)) == 0.0F;
        }
    }
    return inside || onEdge;
}

// Signed distance to an arc's band, as the band of half-width h about the circle of `radius`,
// cut square at its ends along the radius (an inner circle of radius 0 or less is none).
//
// Within the sweep the nearest edge outside the band is a circle, straight out along the
// radius; inside it, a circle or an end. Outside the sweep the nearest point of the band lies on
// an end: the arcs' points nearest to a point outside the sweep are their ends.
double arcEdgeDistance(const PaintedArc& arc, double x, double y) {
    const double h = paintedHalfWidth(arc.width);
    const double radius = arc.radius;
    const double outer = radius + h;
    const double inner = radius - h;
    const double dx = x - arc.centreX;
    const double dy = y - arc.centreY;
    const double rho = std::hypot(dx, dy);
    const double radial = inner > 0.0 ? std::max(rho - outer, inner - rho) : rho - outer;
    const double sweep = static_cast<double>(arc.toRad) - arc.fromRad;
    if (!(std::fabs(sweep) < kTwoPi)) {
        return radial;  // the whole ring
    }
    const double phi = std::atan2(dy, dx);
    double along = std::fmod(sweep >= 0.0 ? phi - arc.fromRad : arc.fromRad - phi, kTwoPi);
    if (along < 0.0) {
        along += kTwoPi;
    }
    const double start = std::max(inner, 0.0);
    double ends = std::numeric_limits<double>::infinity();
    for (const double angle : {static_cast<double>(arc.fromRad), static_cast<double>(arc.toRad)}) {
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        ends =
            std::min(ends, segmentDistance(x, y, arc.centreX + start * c, arc.centreY + start * s,
                                           arc.centreX + outer * c, arc.centreY + outer * s));
    }
    if (along <= std::fabs(sweep)) {
        return radial > 0.0 ? radial : std::max(radial, -ends);
    }
    return ends;
}

// Distance (cm) from (x, y) to the far edge of a line or of an arc's band, across the paint
// from the near one: the distance to its middle plus half its width. +infinity for an area, for
// a point off an arc's sweep and for an arc whose band covers its centre, which have no far edge
// across a straight strip.
float farEdgeDistance(const TableGeometry& table, PaintShape shape, float x, float y);

// Whether the outline of `shape` crosses the disc of radius r about (x, y) only along straight
// edges that run right across it (one edge of an area; the sides of a line or an arc's band away
// from their ends), where the cut-off part of a disc gives the cover. A corner or an end within
// the disc needs the disc sampled instead.
bool onlyStraightEdgesIn(const TableGeometry& table, PaintShape shape, float x, float y, float r);

// The part of the disc of radius r about (x, y) that `shape` covers, from kSpotSamples points
// spread evenly over it.
float sampledCover(const TableGeometry& table, PaintShape shape, float x, float y, float r);

}  // namespace

float paintedHalfWidth(float width) {
    const float h = width * 0.5F;
    return h >= 0.75F ? h : 0.75F;  // a NaN width too
}

bool isPlain(const TableGeometry& table) {
    if (!sameColour(table.colour, kWhite) || !table.areas.empty() || !table.arcs.empty()) {
        return false;
    }
    return std::all_of(table.elements.begin(), table.elements.end(), [](const TableElement& e) {
        return e.kind != ElementKind::Line || sameColour(e.colour, kBlack);
    });
}

float paintEdgeDistance(const TableGeometry& table, PaintShape shape, float x, float y) {
    switch (shape.kind) {
        case PaintKind::Line: {
            const TableElement& line = table.elements[shape.index];
            return distanceToSegment(line, x, y) - paintedHalfWidth(line.width);
        }
        case PaintKind::Area:
            return static_cast<float>(areaEdgeDistance(table.areas[shape.index], x, y));
        case PaintKind::Arc:
            return static_cast<float>(arcEdgeDistance(table.arcs[shape.index], x, y));
    }
    return std::numeric_limits<float>::infinity();
}

float discCut(float t) {
    if (!(t < 1.0F)) {
        return 0.0F;  // NaN too: nothing is seen of a shape at no known distance
    }
    if (t <= -1.0F) {
        return 1.0F;
    }
    // The circular segment beyond a chord at distance t from the centre of a unit disc has area
    // acos(t) - t sqrt(1 - t^2), out of the disc's pi: tabulated once at kCutSteps + 1 evenly
    // spaced t from -1 to 1 and interpolated, within 1e-6 of the formula and several times
    // cheaper than acos (a spot reading would otherwise spend a third of its time there).
    const auto& table = kCutTable;
    const float at = (t + 1.0F) * (kCutSteps / 2.0F);
    const int k = std::min(static_cast<int>(at), kCutSteps - 1);
    const float f = at - static_cast<float>(k);
    const auto i = static_cast<std::size_t>(k);
    return table[i] + (table[i + 1] - table[i]) * f;
}

float paintCover(const TableGeometry& table, PaintShape shape, float x, float y,
                 const Sampling& sampling) {
    if (sampling.spotRadius > 0.0F) {
        const float r = sampling.spotRadius;
        // A line's distance from its middle serves both its edges: found once.
        const bool line = shape.kind == PaintKind::Line;
        const float middle = line ? distanceToSegment(table.elements[shape.index], x, y) : 0.0F;
        const float half = line ? paintedHalfWidth(table.elements[shape.index].width) : 0.0F;
        const float near =
            discCut((line ? middle - half : paintEdgeDistance(table, shape, x, y)) / r);
        if (!(near > 0.0F && near < 1.0F)) {
            return near;  // the disc clear of the shape, or wholly on it
        }
        if (!onlyStraightEdgesIn(table, shape, x, y, r)) {
            return sampledCover(table, shape, x, y, r);  // a corner or an end in the disc
        }
        // A spot wider than a line or an arc reaches past its far edge too: less what lies
        // beyond that (0 unless the spot reaches it, so a narrow spot reads as before).
        const float far = line ? middle + half : farEdgeDistance(table, shape, x, y);
        const float beyond = far < r ? discCut(far / r) : 0.0F;
        return near > beyond ? near - beyond : 0.0F;
    }
    if (sampling.band > 0.0F) {
        // As the edge band of a plain table ramps the reading: 0 half a band outside the edge,
        // whole half a band inside.
        const float across =
            (sampling.band * 0.5F - paintEdgeDistance(table, shape, x, y)) / sampling.band;
        return across > 0.0F ? (across < 1.0F ? across : 1.0F) : 0.0F;
    }
    if (shape.kind == PaintKind::Line) {
        const TableElement& line = table.elements[shape.index];
        return paintedHalfWidth(line.width) >= distanceToSegment(line, x, y) ? 1.0F : 0.0F;
    }
    if (shape.kind == PaintKind::Area) {
        return areaCoversPoint(table.areas[shape.index], x, y) ? 1.0F : 0.0F;
    }
    return paintEdgeDistance(table, shape, x, y) <= 0.0F ? 1.0F : 0.0F;
}

const Colour& paintColour(const TableGeometry& table, PaintShape shape) {
    switch (shape.kind) {
        case PaintKind::Line:
            return table.elements[shape.index].colour;
        case PaintKind::Area:
            return table.areas[shape.index].colour;
        case PaintKind::Arc:
            break;
    }
    return table.arcs[shape.index].colour;
}

void paintOver(Colour& seen, const Colour& paint, float cover) {
    if (!(cover > 0.0F)) {
        return;
    }
    if (cover >= 1.0F) {
        seen = paint;
        return;
    }
    const float keep = 1.0F - cover;
    seen.red = seen.red * keep + paint.red * cover;
    seen.green = seen.green * keep + paint.green * cover;
    seen.blue = seen.blue * keep + paint.blue * cover;
}

bool reachesSpot(const TableGeometry& table, PaintShape shape, float x, float y, float r) {
    // As paintCover finds the part of the disc on the shape's side of its nearest edge.
    return discCut(paintEdgeDistance(table, shape, x, y) / r) > 0.0F;
}

Colour referenceSeenColour(const TableGeometry& table, float x, float y, const Sampling& sampling) {
    if (sampling.spotRadius > 0.0F) {
        const float r = sampling.spotRadius;
        std::size_t reaching = 0;
        const auto count = [&](PaintKind kind, std::size_t index) {
            reaching += reachesSpot(table, {kind, static_cast<std::uint32_t>(index)}, x, y, r);
        };
        for (std::size_t i = 0; i < table.areas.size(); ++i) {
            count(PaintKind::Area, i);
        }
        for (std::size_t i = 0; i < table.elements.size(); ++i) {
            if (table.elements[i].kind == ElementKind::Line) {
                count(PaintKind::Line, i);
            }
        }
        for (std::size_t i = 0; i < table.arcs.size(); ++i) {
            count(PaintKind::Arc, i);
        }
        if (reaching > kSpotShapesExact) {
            return sampledSpot(x, y, r, [&](float px, float py) {
                return referenceSeenColour(table, px, py, Sampling{});
            });
        }
    }
    Colour seen = table.colour;
    const auto lay = [&](PaintKind kind, std::size_t index) {
        const PaintShape shape{kind, static_cast<std::uint32_t>(index)};
        paintOver(seen, paintColour(table, shape), paintCover(table, shape, x, y, sampling));
    };
    for (std::size_t i = 0; i < table.areas.size(); ++i) {
        lay(PaintKind::Area, i);
    }
    for (std::size_t i = 0; i < table.elements.size(); ++i) {
        if (table.elements[i].kind == ElementKind::Line) {
            lay(PaintKind::Line, i);
        }
    }
    for (std::size_t i = 0; i < table.arcs.size(); ++i) {
        lay(PaintKind::Arc, i);
    }
    return seen;
}

// A sunflower (Vogel) spiral, r = sqrt((k + 1/2) / n) at k golden angles.
const std::array<std::array<float, 2>, kSpotSamples>& spotSamples() {
    static const auto samples = [] {
        std::array<std::array<float, 2>, kSpotSamples> points{};
        const double golden = kPi * (3.0 - std::sqrt(5.0));
        for (int k = 0; k < kSpotSamples; ++k) {
            const double radius = std::sqrt((k + 0.5) / kSpotSamples);
            points[static_cast<std::size_t>(k)] = {
                static_cast<float>(radius * std::cos(golden * k)),
                static_cast<float>(radius * std::sin(golden * k))};
        }
        return points;
    }();
    return samples;
}

namespace {

bool onlyStraightEdgesIn(const TableGeometry& table, PaintShape shape, float x, float y, float r) {
    switch (shape.kind) {
        case PaintKind::Line: {
            // The disc must lie between the perpendiculars through the line's two ends.
            const TableElement& line = table.elements[shape.index];
            const double ex = line.x2 - line.x1;
            const double ey = line.y2 - line.y1;
            const double length = std::hypot(ex, ey);
            if (!(length > 0.0)) {
                return false;
            }
            const double along = ((x - line.x1) * ex + (y - line.y1) * ey) / length;
            return along - r >= 0.0 && along + r <= length;
        }
        case PaintKind::Area: {
            const PaintedArea& area = table.areas[shape.index];
            const std::size_t n = area.points.size();
            int edges = 0;
            for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
                edges += segmentDistance(x, y, area.points[j][0], area.points[j][1],
                                         area.points[i][0], area.points[i][1]) < r;
            }
            return edges <= 1;
        }
        case PaintKind::Arc: {
            // Within the sweep, clear of both square ends, and the band not over the centre.
            const PaintedArc& arc = table.arcs[shape.index];
            const double h = paintedHalfWidth(arc.width);
            if (!(arc.radius - h > r)) {
                return false;
            }
            if (!(farEdgeDistance(table, shape, x, y) < std::numeric_limits<float>::infinity())) {
                return false;  // off the sweep
            }
            const double sweep = static_cast<double>(arc.toRad) - arc.fromRad;
            if (!(std::fabs(sweep) < kTwoPi)) {
                return true;  // a whole ring has no ends
            }
            for (const double angle :
                 {static_cast<double>(arc.fromRad), static_cast<double>(arc.toRad)}) {
                const double c = std::cos(angle);
                const double s = std::sin(angle);
                if (segmentDistance(x, y, arc.centreX + (arc.radius - h) * c,
                                    arc.centreY + (arc.radius - h) * s,
                                    arc.centreX + (arc.radius + h) * c,
                                    arc.centreY + (arc.radius + h) * s) < r) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

float sampledCover(const TableGeometry& table, PaintShape shape, float x, float y, float r) {
    int covered = 0;
    for (const auto& p : spotSamples()) {
        covered += paintCover(table, shape, x + r * p[0], y + r * p[1], Sampling{}) > 0.0F;
    }
    return static_cast<float>(covered) / kSpotSamples;
}

float farEdgeDistance(const TableGeometry& table, PaintShape shape, float x, float y) {
    constexpr float kNone = std::numeric_limits<float>::infinity();
    if (shape.kind == PaintKind::Line) {
        const TableElement& line = table.elements[shape.index];
        return distanceToSegment(line, x, y) + paintedHalfWidth(line.width);
    }
    if (shape.kind != PaintKind::Arc) {
        return kNone;
    }
    const PaintedArc& arc = table.arcs[shape.index];
    const double h = paintedHalfWidth(arc.width);
    if (!(arc.radius - h > 0.0)) {
        return kNone;
    }
    const double dx = x - arc.centreX;
    const double dy = y - arc.centreY;
    const double sweep = static_cast<double>(arc.toRad) - arc.fromRad;
    if (std::fabs(sweep) < kTwoPi) {
        double along = std::fmod(
            sweep >= 0.0 ? std::atan2(dy, dx) - arc.fromRad : arc.fromRad - std::atan2(dy, dx),
            kTwoPi);
        if (along < 0.0) {
            along += kTwoPi;
        }
        if (along > std::fabs(sweep)) {
            return kNone;
        }
    }
    return static_cast<float>(std::fabs(std::hypot(dx, dy) - arc.radius) + h);
}

}  // namespace

}  // namespace corvel::hal::sim
