#include "ObstacleIndex.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "IndexCache.hpp"
#include "PaintIndex.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::hal::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Rays within this angle (rad) of a slanted segment's direction test it wherever it lies.
constexpr double kNearParallel = 0.1;

bool sameBytes(const void* a, const void* b, std::size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

bool withinLimit(float value) { return std::fabs(value) <= kIndexedLimit; }

}  // namespace

bool ObstacleIndex::matches(const TableGeometry& table) const {
    if (!complete_ || table.revision != key_.revision ||
        table.elements.size() != key_.elements.size() || table.elements.data() != elementsData_ ||
        !sameBytes(&table.width, &key_.width, sizeof table.width) ||
        !sameBytes(&table.height, &key_.height, sizeof table.height)) {
        return false;
    }
#ifndef NDEBUG
    if (!sameTableContents(table, key_)) {
        throwMissedTableEdit("obstacle");
    }
#endif
    return true;
}

void ObstacleIndex::rebuild(const TableGeometry& table) {
    complete_ = false;  // an allocation failure below leaves an index that matches nothing
    indexed_ = false;   // until the grid below is complete
    key_ = table;
    elementsData_ = table.elements.data();
    obstacles_ = buildObstacles(table);
    const std::size_t n = obstacles_.size();
    candidates_.clear();
    candidates_.reserve(n);
    stamp_.assign(n, 0);
    stampNow_ = 0;
    grid_.start.clear();
    grid_.items.clear();
    boxes_.clear();
    slantAngle_.clear();
    slantIndex_.clear();
    complete_ = true;
    if (n == 0 || n >= std::numeric_limits<std::uint32_t>::max()) {
        return;
    }

    float scale = 1.0F;
    for (const auto& s : obstacles_) {
        for (const float v : {s.x1, s.y1, s.x2, s.y2}) {
            if (!std::isfinite(v) || !withinLimit(v)) {
                return;  // the straightforward loops serve this table
            }
            scale = std::max(scale, std::fabs(v));
        }
    }
    scale_ = scale;
    // Float rounding in the contact and ray formulas stays below about 1e-5 of the coordinates
    // involved (at most a few times scale_); the margin is many times that.
    margin_ = 1e-3F + 4e-4F * scale;

    boxes_.reserve(n);
    for (const auto& s : obstacles_) {
        boxes_.push_back({std::min(s.x1, s.x2) - margin_, std::min(s.y1, s.y2) - margin_,
                          std::max(s.x1, s.x2) + margin_, std::max(s.y1, s.y2) + margin_});
    }
    buildCellGrid(boxes_, grid_);

    // Slanted segments by direction, with the differences exactly as castRay computes them.
    std::vector<std::pair<double, std::uint32_t>> slants;
    for (std::size_t i = 0; i < n; ++i) {
        const float ex = obstacles_[i].x2 - obstacles_[i].x1;
        const float ey = obstacles_[i].y2 - obstacles_[i].y1;
        if (ex != 0.0F && ey != 0.0F) {
            double a = std::atan2(static_cast<double>(ey), static_cast<double>(ex));
            if (a < 0.0) {
                a += kPi;
            }
            slants.emplace_back(a, static_cast<std::uint32_t>(i));
        }
    }
    std::sort(slants.begin(), slants.end());
    for (const auto& [angle, index] : slants) {
        slantAngle_.push_back(angle);
        slantIndex_.push_back(index);
    }
    indexed_ = true;
}

namespace {

// Makes segment i the best hit when the ray from the origin along (c, s) meets it nearer than
// `best`, or as near and later in the list (the reference loop keeps the last of equally near
// hits): the same float expressions, in the same order, as the reference castRay.
void testRaySegment(const std::vector<TableElement>& obstacles, std::uint32_t i, float originX,
                    float originY, float c, float s, float& best, std::int64_t& bestIndex) {
    const TableElement& segment = obstacles[i];
    const float ex = segment.x2 - segment.x1;
    const float ey = segment.y2 - segment.y1;
    const float den = ey * c - ex * s;
    if (std::fabs(den) < 1e-6F) {
        return;
    }
    const float ax = segment.x1 - originX;
    const float ay = segment.y1 - originY;
    const float t = (ax * ey - ay * ex) / den;
    if (t < 0.0F || t > best) {
        return;
    }
    const float u = (ax * s - ay * c) / den;
    if (u < 0.0F || u > 1.0F) {
        return;
    }
    if (t < best || static_cast<std::int64_t>(i) > bestIndex) {
        best = t;
        bestIndex = i;
    }
}

}  // namespace

// A ray hit: castRay's arithmetic, operation for operation. The loop there keeps any hit with
// t <= best, so among equal distances the latest segment in the list wins.
//
// Why the grid finds every hit: for a horizontal or vertical segment the denominator is one
// rounded product, and for a segment more than kNearParallel away from the ray's direction it is
// at least |e| sin(0.1) against a rounding error near 1e-7 |e|; in both cases t and u are within
// a relative 1e-5 or so of the exact intersection, so the point origin + t (c, s) lies within
// margin() of the segment and so inside its widened box, in a cell that the walk along the ray
// visits. Only a nearly parallel slanted segment can have a denominator made mostly of rounding
// and a hit that is not near it; those are tested wherever they lie.
void ObstacleIndex::testRayCell(std::uint32_t cell, float originX, float originY, float c, float s,
                                float& best, std::int64_t& bestIndex) const {
    for (std::uint32_t k = grid_.start[cell]; k < grid_.start[cell + 1]; ++k) {
        const std::uint32_t i = grid_.items[k];
        testRaySegment(obstacles_, i, originX, originY, c, s, best, bestIndex);
    }
}

float ObstacleIndex::castRay(float originX, float originY, float angle, float range) const {
    return castRayAlong(originX, originY, std::cos(angle), std::sin(angle), range);
}

float ObstacleIndex::castRayAlong(float originX, float originY, float c, float s,
                                  float range) const {
    const float reach = 4.0F * scale_;
    if (!indexed_ || std::isnan(range) || !std::isfinite(c) || !std::isfinite(s) ||
        !(std::fabs(originX) <= reach) || !(std::fabs(originY) <= reach)) {
        return sim::castRayAlong(originX, originY, c, s, range, obstacles_);
    }
    float best = range;
    std::int64_t bestIndex = -1;

    // Nearly parallel slanted segments, wherever they lie. Their directions are kept in
    // [0, pi); the ray's is compared in that range, wrapping at both ends.
    if (!slantAngle_.empty()) {
        double a = std::atan2(static_cast<double>(s), static_cast<double>(c));
        if (a < 0.0) {
            a += kPi;
        }
        const auto testRange = [&](double from, double to) {
            auto it = std::lower_bound(slantAngle_.begin(), slantAngle_.end(), from);
            for (; it != slantAngle_.end() && *it <= to; ++it) {
                const std::uint32_t i =
                    slantIndex_[static_cast<std::size_t>(it - slantAngle_.begin())];
                testRaySegment(obstacles_, i, originX, originY, c, s, best, bestIndex);
            }
        };
        testRange(a - kNearParallel, a + kNearParallel);
        if (a - kNearParallel < 0.0) {
            testRange(a - kNearParallel + kPi, kPi);
        }
        if (a + kNearParallel > kPi) {
            testRange(0.0, a + kNearParallel - kPi);
        }
    }

    // Walk the cells along the ray (in double, from where it enters the grid), and stop once
    // the next cell starts beyond the best hit by more than the margin.
    const double ox = originX, oy = originY, dx = c, dy = s;
    double t0 = 0.0;
    double t1 = std::numeric_limits<double>::infinity();
    const auto clip = [&](double o, double d, double lo, double hi) {
        if (d == 0.0) {
            return o >= lo && o <= hi;
        }
        double a = (lo - o) / d;
        double b = (hi - o) / d;
        if (a > b) {
            std::swap(a, b);
        }
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        return true;
    };
    if (!clip(ox, dx, grid_.minX, grid_.maxX) || !clip(oy, dy, grid_.minY, grid_.maxY) || t0 > t1) {
        return best;
    }
    const double margin = margin_;
    if (t0 > static_cast<double>(best) + margin) {
        return best;
    }
    int ix = grid_.column(ox + dx * t0);
    int iy = grid_.row(oy + dy * t0);
    const int stepX = dx > 0.0 ? 1 : -1;
    const int stepY = dy > 0.0 ? 1 : -1;
    const double inf = std::numeric_limits<double>::infinity();
    const double deltaX = dx != 0.0 ? grid_.cell / std::fabs(dx) : inf;
    const double deltaY = dy != 0.0 ? grid_.cell / std::fabs(dy) : inf;
    double nextX =
        dx != 0.0 ? (grid_.minX + (ix + (dx > 0.0 ? 1 : 0)) * grid_.cell - ox) / dx : inf;
    double nextY =
        dy != 0.0 ? (grid_.minY + (iy + (dy > 0.0 ? 1 : 0)) * grid_.cell - oy) / dy : inf;
    for (;;) {
        testRayCell(static_cast<std::uint32_t>(iy * grid_.nx + ix), originX, originY, c, s, best,
                    bestIndex);
        const double next = std::min(nextX, nextY);
        if (next > t1 || next > static_cast<double>(best) + margin) {
            break;
        }
        if (nextX <= nextY) {
            ix += stepX;
            nextX += deltaX;
            if (ix < 0 || ix >= grid_.nx) {
                break;
            }
        } else {
            iy += stepY;
            nextY += deltaY;
            if (iy < 0 || iy >= grid_.ny) {
                break;
            }
        }
    }
    return best;
}

// Which segments a motion can touch. boxSegmentContact reports a hit only when the box centre
// C projects within rT of the segment along its tangent t and within rN of its line along the
// normal n, where rT = |t.v| hw + |t.u| hl and rN = |n.v| hw + |n.u| hl for the box's unit axes
// u, v and half-sizes hl, hw. Then C - P lies within (rT, rN) of a point P of the segment, and
// rT^2 + rN^2 = hw^2 + hl^2 + 4 |t.u| |t.v| hw hl <= (hw + hl)^2, so C is within R = |hw| + |hl|
// of the segment in each coordinate. The centre sits at a body offset (-pivotX, -pivotY) from
// the pose's point, so within P = |pivotX| + |pivotY| of it in each coordinate. A segment can
// therefore touch the footprint of a pose whose point is (x, y) only if its box, widened by
// R + P and the rounding margin, contains (x, y).
//
// A step gathers the segments near the square of half-side budget_ around its start, and its
// passes use them while the pose's point stays in that square. The remaining motion never
// grows: a free pass moves by what it takes off the remainder, and a slide keeps only the part
// of the remainder along the wall, so without push-outs the point stays within |target - start|
// of the start. A push-out moves the robot back by the depth the pass found, which can reach
// the depth a robot placed across a wall starts with, so that bound is checked, not trusted:
// a pass whose point leaves the square gathers again around that point.
bool ObstacleIndex::beginMotion(const Pose& start, const Pose& target, const SimWorld& world) {
    if (!indexed_) {
        return false;
    }
    const float r = std::fabs(world.bodyWidth * 0.5F) + std::fabs(world.bodyLength * 0.5F);
    const float p = std::fabs(world.pivotX) + std::fabs(world.pivotY);
    for (const float v : {start.x, start.y, target.x, target.y, r, p}) {
        if (!withinLimit(v)) {  // NaN too
            return false;
        }
    }
    float scale = scale_;
    for (const float v : {start.x, start.y, target.x, target.y, r, p}) {
        scale = std::max(scale, std::fabs(v));
    }
    budget_ = std::fabs(target.x - start.x) + std::fabs(target.y - start.y) + 1.0F;
    reach_ = budget_ + r + p + 4e-4F * scale + 1e-3F;
    gather(start.x, start.y);
    return true;
}

const std::vector<std::uint32_t>& ObstacleIndex::candidatesAt(float x, float y) {
    if (!(std::fabs(x - centreX_) <= budget_) || !(std::fabs(y - centreY_) <= budget_)) {
        gather(x, y);
    }
    return candidates_;
}

void ObstacleIndex::gather(float x, float y) {
    centreX_ = x;
    centreY_ = y;
    candidates_.clear();
    if (++stampNow_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        stampNow_ = 1;
    }
    const double lowX = static_cast<double>(x) - reach_, highX = static_cast<double>(x) + reach_;
    const double lowY = static_cast<double>(y) - reach_, highY = static_cast<double>(y) + reach_;
    if (highX < grid_.minX || lowX > grid_.maxX || highY < grid_.minY || lowY > grid_.maxY) {
        return;
    }
    const int x0 = grid_.column(lowX), x1 = grid_.column(highX);
    const int y0 = grid_.row(lowY), y1 = grid_.row(highY);
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) {
            const std::size_t cell = static_cast<std::size_t>(cy) * grid_.nx + cx;
            for (std::uint32_t k = grid_.start[cell]; k < grid_.start[cell + 1]; ++k) {
                const std::uint32_t i = grid_.items[k];
                if (stamp_[i] == stampNow_) {
                    continue;
                }
                stamp_[i] = stampNow_;
                const GridBox& b = boxes_[i];
                if (b.maxX >= lowX && b.minX <= highX && b.maxY >= lowY && b.minY <= highY) {
                    candidates_.push_back(i);
                }
            }
        }
    }
}

}  // namespace corvel::hal::sim

namespace corvel::hal::sim::detail {

template class IndexCache<ObstacleIndex>;

}  // namespace corvel::hal::sim::detail
