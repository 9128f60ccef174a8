/*
 * Keeps a copy of the table and answers line-sensor readings without scanning every shape. rebuild
 * lists the shapes in painting order (areas, line elements, arcs), gives each a bounding box
 * widened by a rounding margin and builds a cell grid over the boxes. Each query goes through
 * candidates or visitCandidates, which walk the grid cells under the view's square, drop repeats
 * with stamps and fall back to every shape when there is no grid. matches tells a caller whether
 * the copy still stands for the world's table, which must hold before the readings are trusted;
 * the bitwise helpers back its assertion-build check.
 */
#include "PaintIndex.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "IndexCache.hpp"
#include "ObstacleIndex.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::hal::sim {
namespace {

// Compares bit patterns, not values: a NaN equals a NaN with the same bits, and 0.0 differs from
// -0.0, unlike ==.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameColour(const Colour& a, const Colour& b) {
    return sameBits(a.red, b.red) && sameBits(a.green, b.green) && sameBits(a.blue, b.blue);
}

bool sameElement(const TableElement& a, const TableElement& b) {
    return a.kind == b.kind && sameBits(a.x1, b.x1) && sameBits(a.y1, b.y1) &&
           sameBits(a.x2, b.x2) && sameBits(a.y2, b.y2) && sameBits(a.width, b.width) &&
           a.wallOnRight == b.wallOnRight && sameColour(a.colour, b.colour);
}

bool sameArea(const PaintedArea& a, const PaintedArea& b) {
    return a.points.size() == b.points.size() && sameColour(a.colour, b.colour) &&
           std::equal(a.points.begin(), a.points.end(), b.points.begin(),
                      [](const std::array<float, 2>& p, const std::array<float, 2>& q) {
                          return sameBits(p[0], q[0]) && sameBits(p[1], q[1]);
                      });
}

bool sameArc(const PaintedArc& a, const PaintedArc& b) {
    return sameBits(a.centreX, b.centreX) && sameBits(a.centreY, b.centreY) &&
           sameBits(a.radius, b.radius) && sameBits(a.fromRad, b.fromRad) &&
           sameBits(a.toRad, b.toRad) && sameBits(a.width, b.width) &&
           sameColour(a.colour, b.colour);
}

template <class T, class Same>
bool sameList(const std::vector<T>& a, const std::vector<T>& b, Same same) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// Infinities fail as well, since they exceed the limit.
bool withinLimit(float value) { return std::fabs(value) <= kIndexedLimit; }  // NaN: false

}  // namespace

bool sameTableContents(const TableGeometry& a, const TableGeometry& b) {
    return sameBits(a.width, b.width) && sameBits(a.height, b.height) &&
           sameColour(a.colour, b.colour) && sameList(a.elements, b.elements, sameElement) &&
           sameList(a.areas, b.areas, sameArea) && sameList(a.arcs, b.arcs, sameArc);
}

// `index` names the index in the message, e.g. "paint".
void throwMissedTableEdit(const char* index) {
    throw std::logic_error(
        std::string("the world's table was edited in place without incrementing "
                    "TableGeometry::revision, and the ") +
        index +
        " index would have gone on with the table as it was: code that changes a world's "
        "table after the world has stepped or read must bump table.revision");
}

// The data pointers catch a list that was reallocated or replaced even when its size is unchanged.
// An edit made in place through the same storage passes this test and is caught only by the full
// comparison below.
bool PaintIndex::matches(const TableGeometry& table) const {
    if (!complete_ || table.revision != key_.revision ||
        table.elements.size() != key_.elements.size() || table.elements.data() != elementsData_ ||
        table.areas.size() != key_.areas.size() || table.areas.data() != areasData_ ||
        table.arcs.size() != key_.arcs.size() || table.arcs.data() != arcsData_ ||
        !sameBits(table.width, key_.width) || !sameBits(table.height, key_.height) ||
        !sameColour(table.colour, key_.colour)) {
        return false;
    }
#ifndef NDEBUG
    if (!sameTableContents(table, key_)) {
        throwMissedTableEdit("paint");
    }
#endif
    return true;
}

void PaintIndex::rebuild(const TableGeometry& table) {
    // Set first so that a throw from the copy or a push_back leaves matches() false and the
    // half-built index unused.
    complete_ = false;  // an allocation failure below leaves an index that matches nothing
    indexed_ = false;
    // Every query reads key_, not the caller's table, so the index stays consistent with itself
    // until the next rebuild.
    key_ = table;
    elementsData_ = table.elements.data();
    areasData_ = table.areas.data();
    arcsData_ = table.arcs.data();
    plain_ = isPlain(table);
    shapes_.clear();
    for (std::size_t i = 0; i < table.areas.size(); ++i) {
        shapes_.push_back({PaintKind::Area, static_cast<std::uint32_t>(i)});
    }
    // Only elements of kind Line are painted, so a shape's position in shapes_ need not equal its
    // element's index.
    for (std::size_t i = 0; i < table.elements.size(); ++i) {
        if (table.elements[i].kind == ElementKind::Line) {
            shapes_.push_back({PaintKind::Line, static_cast<std::uint32_t>(i)});
        }
    }
    for (std::size_t i = 0; i < table.arcs.size(); ++i) {
        shapes_.push_back({PaintKind::Arc, static_cast<std::uint32_t>(i)});
    }
    // all_ is the list handed out whenever every shape must be visited.
    const std::size_t n = shapes_.size();
    all_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        all_[i] = static_cast<std::uint32_t>(i);
    }
    candidates_.clear();
    candidates_.reserve(n);
    reaching_.clear();
    reaching_.reserve(kSpotShapesExact + 1);
    // One stamp per shape, all clear; stampNow_ starts at 0 so the first multi-cell query uses 1.
    stamp_.assign(n, 0);
    stampNow_ = 0;
    boxes_.clear();
    grid_.start.clear();
    grid_.items.clear();
    complete_ = true;
    // No shapes, or too many for 32-bit positions: the index is complete but not indexed, so every
    // query visits all_.
    if (n == 0 || n >= std::numeric_limits<std::uint32_t>::max()) {
        return;
    }

    // Each shape's bounding box; a coordinate beyond the limit leaves the table unindexed.
    boxes_.reserve(n);
    // Starts at 1 so the margin never drops below 1e-3 + 4e-4 cm however small the coordinates
    // are.
    float scale = 1.0F;
    // Records the largest magnitude seen, which sets the margin; the first value beyond the limit,
    // or NaN, abandons the grid.
    const auto fits = [&](std::initializer_list<float> values) {
        for (const float v : values) {
            if (!withinLimit(v)) {
                return false;
            }
            scale = std::max(scale, std::fabs(v));
        }
        return true;
    };
    for (const PaintShape& shape : shapes_) {
        GridBox box{};
        if (shape.kind == PaintKind::Line) {
            const TableElement& line = table.elements[shape.index];
            const float h = paintedHalfWidth(line.width);
            if (!fits({line.x1, line.y1, line.x2, line.y2, h})) {
                boxes_.clear();
                return;
            }
            box = {std::min(line.x1, line.x2) - h, std::min(line.y1, line.y2) - h,
                   std::max(line.x1, line.x2) + h, std::max(line.y1, line.y2) + h};
        } else if (shape.kind == PaintKind::Area) {
            const PaintedArea& area = table.areas[shape.index];
            box = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
            for (const auto& p : area.points) {
                if (!fits({p[0], p[1]})) {
                    boxes_.clear();
                    return;
                }
                box = {std::min(box.minX, p[0]), std::min(box.minY, p[1]), std::max(box.maxX, p[0]),
                       std::max(box.maxY, p[1])};
            }
            // An area without points covers nothing, but it still needs a box so that boxes_ stays
            // aligned with shapes_.
            if (area.points.empty()) {
                box = {0.0F, 0.0F, 0.0F, 0.0F};  // covers nothing; any box will do
            }
        } else {
            const PaintedArc& arc = table.arcs[shape.index];
            // The absolute radius keeps the box correct for a negative radius; the square about
            // centre ± reach contains the whole circle, band included.
            const float reach = std::fabs(arc.radius) + paintedHalfWidth(arc.width);
            if (!fits({arc.centreX, arc.centreY, reach})) {
                boxes_.clear();
                return;
            }
            box = {arc.centreX - reach, arc.centreY - reach, arc.centreX + reach,
                   arc.centreY + reach};
        }
        boxes_.push_back(box);
    }
    // Float rounding in the distances stays below about 1e-5 of the coordinates involved (at
    // most a few times scale); the margin is many times that.
    margin_ = 1e-3F + 4e-4F * scale;
    for (GridBox& b : boxes_) {
        b = {b.minX - margin_, b.minY - margin_, b.maxX + margin_, b.maxY + margin_};
    }
    buildCellGrid(boxes_, grid_);
    indexed_ = true;
}

bool PaintIndex::visitsAll(float x, float y, float reach) const {
    // !(reach >= 0) rejects both a negative reach and NaN.
    return !indexed_ || !withinLimit(x) || !withinLimit(y) || !(reach >= 0.0F) ||
           !withinLimit(reach);
}

template <class Visit>
void PaintIndex::visitCandidates(float x, float y, float reach, Visit&& visit) {
    if (visitsAll(x, y, reach)) {
        for (const std::uint32_t i : all_) {
            if (!visit(i)) {
                return;
            }
        }
        return;
    }
    // In double, x ± reach neither rounds nor overflows, so the query square is never narrower
    // than the true one.
    const double lowX = static_cast<double>(x) - reach, highX = static_cast<double>(x) + reach;
    const double lowY = static_cast<double>(y) - reach, highY = static_cast<double>(y) + reach;
    // A square wholly outside the grid can meet no box, so nothing is visited.
    if (highX < grid_.minX || lowX > grid_.maxX || highY < grid_.minY || lowY > grid_.maxY) {
        return;
    }
    const int x0 = grid_.column(lowX), x1 = grid_.column(highX);
    const int y0 = grid_.row(lowY), y1 = grid_.row(highY);
    // Within one cell a shape is listed at most once, so repeats are possible only across cells
    // and only then are stamps needed.
    const bool oneCell = x0 == x1 && y0 == y1;
    // When the counter wraps to 0, old stamps could equal the new value, so all stamps are cleared
    // and counting restarts at 1.
    if (!oneCell && ++stampNow_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        stampNow_ = 1;
    }
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) {
            const std::size_t cell = static_cast<std::size_t>(cy) * grid_.nx + cx;
            for (std::uint32_t k = grid_.start[cell]; k < grid_.start[cell + 1]; ++k) {
                const std::uint32_t i = grid_.items[k];
                const GridBox& b = boxes_[i];
                // Cells are coarser than the query, so each box is tested against the query square
                // itself.
                if (b.maxX < lowX || b.minX > highX || b.maxY < lowY || b.minY > highY) {
                    continue;
                }
                if (!oneCell) {
                    if (stamp_[i] == stampNow_) {
                        continue;
                    }
                    stamp_[i] = stampNow_;
                }
                if (!visit(i)) {
                    return;
                }
            }
        }
    }
}

const std::vector<std::uint32_t>& PaintIndex::candidates(float x, float y, float reach) {
    if (visitsAll(x, y, reach)) {
        return all_;
    }
    candidates_.clear();
    bool sorted = true;
    visitCandidates(x, y, reach, [&](std::uint32_t i) {
        // Cell order usually keeps positions ascending; the flag lets the common case skip the
        // sort.
        sorted = sorted && (candidates_.empty() || candidates_.back() < i);
        candidates_.push_back(i);
        return true;
    });
    if (!sorted) {
        std::sort(candidates_.begin(), candidates_.end());  // back into painting order
    }
    return candidates_;
}

bool PaintIndex::onLine(float x, float y) {
    // A reach of 0 queries the point alone; each line's box already includes its half width and
    // the margin.
    for (const std::uint32_t i : candidates(x, y, 0.0F)) {
        const PaintShape& shape = shapes_[i];
        if (shape.kind == PaintKind::Line) {
            const TableElement& line = key_.elements[shape.index];
            // >= counts the edge itself as on the line, as paintEdgeDistance counts edges as
            // covered.
            if (paintedHalfWidth(line.width) >= distanceToSegment(line, x, y)) {
                return true;
            }
        }
    }
    return false;
}

float PaintIndex::lineEdgeDistance(float x, float y, float reach) {
    // Stays +infinity when no line lies among the candidates, such as for a point far from every
    // line.
    float nearest = std::numeric_limits<float>::infinity();
    for (const std::uint32_t i : candidates(x, y, reach)) {
        const PaintShape& shape = shapes_[i];
        if (shape.kind == PaintKind::Line) {
            const TableElement& line = key_.elements[shape.index];
            const float edge = distanceToSegment(line, x, y) - paintedHalfWidth(line.width);
            if (edge < nearest) {
                nearest = edge;
            }
        }
    }
    return nearest;
}

Colour PaintIndex::seenColour(float x, float y, const Sampling& sampling) {
    if (sampling.spotRadius > 0.0F) {
        return spotColour(x, y, sampling);
    }
    // A band's cover is already 0 half a band outside an edge, so shapes farther away cannot
    // change the colour.
    const float reach = sampling.band > 0.0F ? sampling.band * 0.5F : 0.0F;
    Colour seen = key_.colour;
    for (const std::uint32_t i : candidates(x, y, reach)) {
        const PaintShape shape = shapes_[i];
        // Applied in painting order, since paintOver is not commutative: a later shape lies over
        // an earlier one.
        paintOver(seen, paintColour(key_, shape), paintCover(key_, shape, x, y, sampling));
    }
    return seen;
}

Colour PaintIndex::spotColour(float x, float y, const Sampling& sampling) {
    // Only the shapes that come into the disc change what it shows; stop looking once there
    // are more of them than are read shape by shape.
    const float r = sampling.spotRadius;
    reaching_.clear();
    // Stops as soon as kSpotShapesExact + 1 shapes reach in, which is enough to choose sampling;
    // the reference makes the same count.
    visitCandidates(x, y, r, [&](std::uint32_t i) {
        if (reachesSpot(key_, shapes_[i], x, y, r)) {
            reaching_.push_back(i);
        }
        return reaching_.size() <= kSpotShapesExact;
    });
    if (reaching_.size() > kSpotShapesExact) {
        // Each sample is a point reading through seenColour with a reach of 0, which means
        // kSpotSamples grid queries.
        return sampledSpot(x, y, r,
                           [&](float px, float py) { return seenColour(px, py, Sampling{}); });
    }
    // Needed because visitCandidates gives grid order, not painting order, and the result depends
    // on the order of the layers.
    std::sort(reaching_.begin(), reaching_.end());  // painting order
    Colour seen = key_.colour;
    for (const std::uint32_t i : reaching_) {
        const PaintShape shape = shapes_[i];
        paintOver(seen, paintColour(key_, shape), paintCover(key_, shape, x, y, sampling));
    }
    return seen;
}

}  // namespace corvel::hal::sim

namespace corvel::hal::sim::detail {

// Instantiates the cache template for PaintIndex here, where PaintIndex is complete.
template class IndexCache<PaintIndex>;

}  // namespace corvel::hal::sim::detail
