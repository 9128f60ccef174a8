#pragma once

// What a world keeps between readings so that a line sensor's reading costs the same on a table
// of ten painted shapes as on one of ten thousand: the painted shapes in painting order, and a
// uniform grid over their bounding boxes.
//
// Invariants:
// - The index holds a copy of the table it was built from, and matches() compares the world's
//   table with it in constant time (revision, the lists' sizes and storage, size and colour;
//   TableGeometry::revision says who must bump it). Builds with assertions compare the whole
//   table too and throw std::logic_error where the constant-time check missed an edit.
// - A reading gives exactly what the reference gives (referenceSeenColour, isOnLine,
//   lineEdgeDistance over the whole table), bit for bit. A shape whose cover is 0 changes
//   nothing (paintOver), and the min and any-of over lines do not depend on which lines far
//   from the point are left out; so visiting, in painting order, every shape that can reach the
//   sensor's view is enough.
// - Every shape is entered into the grid with its bounding box (a line's widened by its half
//   width, an arc's the square about its outer circle) widened by margin(), many times the float
//   rounding of the distances; a query widens the point by the reach of the view (a spot's
//   radius, half an edge band). A shape that covers any of the view has a point within that
//   reach, inside its box.
// - A spot counts the shapes that come into it (reachesSpot), in no order, up to
//   kSpotShapesExact + 1: the reference counts the same shapes, so both read it shape by shape
//   or both from its samples.
// - The grid is built only when every coordinate is finite and within kIndexedLimit; without
//   it, and for views beyond the limit or not finite, every shape is visited.

#include <cstdint>
#include <vector>

#include "CellGrid.hpp"
#include "Paint.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace corvel::hal::sim {

class PaintIndex {
public:
    // Whether the index was built from `table` as it is now (see above).
    bool matches(const TableGeometry& table) const;
    // Rebuilds everything from `table` (allocates); afterwards matches(table) holds.
    void rebuild(const TableGeometry& table);

    // isPlain(table), decided once per table.
    bool plain() const { return plain_; }
    bool indexed() const { return indexed_; }
    float margin() const { return margin_; }

    // isOnLine and lineEdgeDistance on the table, bit for bit; `reach`: the distance beyond
    // which an edge does not matter to the caller (edges farther than it may read as +infinity).
    bool onLine(float x, float y);
    float lineEdgeDistance(float x, float y, float reach);
    // referenceSeenColour on the table, bit for bit.
    Colour seenColour(float x, float y, const Sampling& sampling);

    // The shapes (positions in painting order) that a view within `reach` of (x, y) may see,
    // in painting order; every shape when the point is beyond the grid's reach. Valid until the
    // next call.
    const std::vector<std::uint32_t>& candidates(float x, float y, float reach);
    const std::vector<PaintShape>& shapes() const { return shapes_; }

private:
    // Whether a view within `reach` of (x, y) looks at every shape: beyond the grid's reach.
    bool visitsAll(float x, float y, float reach) const;
    // Calls visit(i) for each shape that candidates() would list, in no particular order, until
    // it returns false.
    template <class Visit>
    void visitCandidates(float x, float y, float reach, Visit&& visit);
    // seenColour of a spot: shape by shape while few shapes reach into it, else sampledSpot.
    Colour spotColour(float x, float y, const Sampling& sampling);

    TableGeometry key_;
    // The storage of the lists of the table the index was built from (not of key_).
    const TableElement* elementsData_ = nullptr;
    const PaintedArea* areasData_ = nullptr;
    const PaintedArc* arcsData_ = nullptr;
    bool complete_ = false;
    bool plain_ = true;
    bool indexed_ = false;
    float margin_ = 0.0F;

    std::vector<PaintShape> shapes_;  // in painting order
    std::vector<GridBox> boxes_;      // each shape's widened bounding box
    std::vector<std::uint32_t> all_;  // 0 .. shapes_.size() - 1

    // The grid over boxes_, which are in the order of the shapes.
    CellGrid grid_;

    std::vector<std::uint32_t> candidates_;
    std::vector<std::uint32_t> reaching_;  // the shapes that come into a spot
    std::vector<std::uint32_t> stamp_;
    std::uint32_t stampNow_ = 0;
};

// Whether two tables are the same, every float to the bit (NaN equal to itself), the revision
// aside: what an index built from one may assume of the other.
bool sameTableContents(const TableGeometry& a, const TableGeometry& b);

// Throws std::logic_error: a table was edited in place without a revision bump.
[[noreturn]] void throwMissedTableEdit(const char* index);

}  // namespace corvel::hal::sim
