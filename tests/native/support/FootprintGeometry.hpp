#pragma once

// The footprint and the walls in plain geometry, in double: what the simulator's contact test and
// its walls are checked against. Overlap is decided by segment intersection and point-in-polygon,
// not by separating axes.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "corvel/hal/sim/Pose.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace corvel::testing {

using hal::sim::Pose;
using hal::sim::SimWorld;
using hal::sim::TableElement;

struct Point {
    double x, y;
};

inline double cross(Point o, Point a, Point b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

inline bool onSegment(Point a, Point b, Point p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Whether the closed segments ab and cd share a point.
inline bool segmentsMeet(Point a, Point b, Point c, Point d) {
    const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        return true;
    }
    return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) ||
           (d3 == 0 && onSegment(a, b, c)) || (d4 == 0 && onSegment(a, b, d));
}

using Quad = std::array<Point, 4>;  // counter-clockwise

inline bool insideQuad(Point p, const Quad& q) {
    for (int i = 0; i < 4; ++i) {
        if (cross(q[i], q[(i + 1) % 4], p) < 0) {
            return false;
        }
    }
    return true;
}

// The footprint of `world` at `pose`, grown by `grow` cm on every side (shrunk if negative),
// worked out afresh: centre at body (-pivotX, -pivotY), the same origin as the sensor mounts.
inline Quad footprint(const Pose& pose, const SimWorld& world, double grow) {
    const double c = std::cos(static_cast<double>(pose.theta));
    const double s = std::sin(static_cast<double>(pose.theta));
    const double bx = -static_cast<double>(world.pivotX), by = -static_cast<double>(world.pivotY);
    const Point centre{pose.x + c * bx - s * by, pose.y + s * bx + c * by};
    const double hl = world.bodyLength * 0.5 + grow, hw = world.bodyWidth * 0.5 + grow;
    Quad q;
    const double corners[4][2] = {{hl, -hw}, {hl, hw}, {-hl, hw}, {-hl, -hw}};
    for (int i = 0; i < 4; ++i) {
        q[i] = {centre.x + c * corners[i][0] - s * corners[i][1],
                centre.y + s * corners[i][0] + c * corners[i][1]};
    }
    return q;
}

inline bool segmentMeetsQuad(Point a, Point b, const Quad& q) {
    if (insideQuad(a, q) || insideQuad(b, q)) {
        return true;
    }
    for (int i = 0; i < 4; ++i) {
        if (segmentsMeet(a, b, q[i], q[(i + 1) % 4])) {
            return true;
        }
    }
    return false;
}

inline bool quadsMeet(const Quad& p, const Quad& q) {
    for (int i = 0; i < 4; ++i) {
        if (segmentMeetsQuad(p[i], p[(i + 1) % 4], q)) {
            return true;
        }
    }
    return insideQuad(q[0], p);
}

// The shortest move that separates the box from the segment along any axis that can separate a
// box from a segment (the segment's normal, the box's two axes): the minimum translation.
inline double shortestWayOut(const Quad& q, Point a, Point b) {
    std::vector<Point> axes{{-(b.y - a.y), b.x - a.x},
                            {q[1].x - q[0].x, q[1].y - q[0].y},
                            {q[0].x - q[3].x, q[0].y - q[3].y}};
    double best = 1e300;
    for (Point axis : axes) {
        const double len = std::hypot(axis.x, axis.y);
        if (len == 0) {
            continue;
        }
        axis = {axis.x / len, axis.y / len};
        double lo = 1e300, hi = -1e300;
        for (const Point& p : q) {
            lo = std::min(lo, p.x * axis.x + p.y * axis.y);
            hi = std::max(hi, p.x * axis.x + p.y * axis.y);
        }
        const double sa = a.x * axis.x + a.y * axis.y, sb = b.x * axis.x + b.y * axis.y;
        best = std::min(best, std::min(std::max(sa, sb) - lo, hi - std::min(sa, sb)));
    }
    return best;
}

// How deep the footprint of `world` at `pose` is in `segment` (0 when not in it): the shortest
// move that separates them.
inline double overlapDepth(const Pose& pose, const SimWorld& world, const TableElement& segment) {
    const Point a{segment.x1, segment.y1}, b{segment.x2, segment.y2};
    const Quad body = footprint(pose, world, 0);
    if (!segmentMeetsQuad(a, b, body)) {
        return 0;
    }
    return std::max(0.0, shortestWayOut(body, a, b));
}

// How far the footprint of `world` at `pose` reaches outside its table (0 when wholly on it, or
// when the table has no borders).
inline double outsideTable(const Pose& pose, const SimWorld& world) {
    if (!(world.table.width > 0) || !(world.table.height > 0)) {
        return 0;
    }
    double out = 0;
    for (const Point& p : footprint(pose, world, 0)) {
        out = std::max({out, -p.x, p.x - world.table.width, -p.y, p.y - world.table.height});
    }
    return out;
}

}  // namespace corvel::testing
