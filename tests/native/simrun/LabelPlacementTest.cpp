#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "LabelPlacement.hpp"

using corvel::tools::drawing::beside;
using corvel::tools::drawing::Box;
using corvel::tools::drawing::kLabelGap;
using corvel::tools::drawing::LabelRequest;
using corvel::tools::drawing::nearestFree;
using corvel::tools::drawing::overlaps;
using corvel::tools::drawing::placeLabel;
using corvel::tools::drawing::placeLabels;
using corvel::tools::drawing::Point;
using corvel::tools::drawing::sidesFrom;
using corvel::tools::drawing::textWidth;
using corvel::tools::drawing::within;

namespace {

void expectBox(const Box& actual, const Box& expected) {
    EXPECT_DOUBLE_EQ(actual.left, expected.left);
    EXPECT_DOUBLE_EQ(actual.top, expected.top);
    EXPECT_DOUBLE_EQ(actual.right, expected.right);
    EXPECT_DOUBLE_EQ(actual.bottom, expected.bottom);
}

}  // namespace

TEST(LabelPlacement, BoxesOverlapOnlyWhenTheyShareInterior) {
    const Box a{0, 0, 10, 10};
    struct Case {
        const char* what;
        Box b;
        bool overlap;
    };
    const Case cases[] = {
        {"the same box", {0, 0, 10, 10}, true},
        {"inside", {2, 2, 4, 4}, true},
        {"across a corner", {9, 9, 20, 20}, true},
        {"touching the right edge", {10, 0, 20, 10}, false},
        {"touching the bottom edge", {0, 10, 10, 20}, false},
        {"touching a corner", {10, 10, 20, 20}, false},
        {"beside, overlapping in y only", {11, 2, 20, 8}, false},
        {"below, overlapping in x only", {2, 11, 8, 20}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlaps(a, c.b), c.overlap) << c.what;
        EXPECT_EQ(overlaps(c.b, a), c.overlap) << c.what << " (swapped)";
    }
}

TEST(LabelPlacement, WithinCountsTheFramesEdgesAsInside) {
    const Box frame{0, 0, 100, 50};
    struct Case {
        const char* what;
        Box box;
        bool inside;
    };
    const Case cases[] = {
        {"the frame itself", {0, 0, 100, 50}, true},
        {"inside", {10, 10, 20, 20}, true},
        {"past the left edge", {-0.5, 10, 20, 20}, false},
        {"past the right edge", {90, 10, 100.5, 20}, false},
        {"past the top", {10, -1, 20, 20}, false},
        {"past the bottom", {10, 40, 20, 51}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within(c.box, frame), c.inside) << c.what;
    }
}

TEST(LabelPlacement, BesidePutsTheBoxOnEachSideAGapAwayOrFlush) {
    // A 20 x 10 box around the anchor (100, 50), 4 px off it; y grows downwards.
    const Point anchor{100, 50};
    const Box expected[16] = {
        {104, 45, 124, 55},  // east: centred in y
        {104, 40, 124, 50},  // east, above the anchor's horizontal line
        {104, 36, 124, 46},  // north-east
        {100, 36, 120, 46},  // north, right of the anchor's vertical line
        {90, 36, 110, 46},   // north: centred in x
        {80, 36, 100, 46},   // north, left of the vertical line
        {76, 36, 96, 46},    // north-west
        {76, 40, 96, 50},    // west, above the horizontal line
        {76, 45, 96, 55},    // west
        {76, 50, 96, 60},    // west, below the horizontal line
        {76, 54, 96, 64},    // south-west
        {80, 54, 100, 64},   // south, left of the vertical line
        {90, 54, 110, 64},   // south
        {100, 54, 120, 64},  // south, right of the vertical line
        {104, 54, 124, 64},  // south-east
        {104, 50, 124, 60},  // east, below the horizontal line
    };
    for (int side = 0; side < 16; ++side) {
        SCOPED_TRACE(side);
        expectBox(beside(anchor, 20, 10, side, 4), expected[side]);
    }
}

TEST(LabelPlacement, SidesComeNearestToTheDirectionFirst) {
    using Sides = std::array<int, 16>;
    const Sides north{4, 3, 5, 2, 6, 1, 7, 0, 8, 9, 15, 10, 14, 11, 13, 12};
    const Sides west{8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 0};
    struct Case {
        const char* what;
        double direction;
        Sides sides;
    };
    const Case cases[] = {
        {"east", 0.0, {0, 1, 15, 2, 14, 3, 13, 4, 12, 5, 11, 6, 10, 7, 9, 8}},
        {"north", M_PI / 2, north},
        {"west, as pi", M_PI, west},
        {"west, as -pi", -M_PI, west},
        {"a little south of east: side 15 first",
         -0.3,
         {15, 0, 14, 1, 13, 2, 12, 3, 11, 4, 10, 5, 9, 6, 8, 7}},
        {"north, a full turn on", 2 * M_PI + M_PI / 2, north},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sidesFrom(c.direction), c.sides) << c.what;
    }
}

TEST(LabelPlacement, PlaceLabelTakesTheFirstFreeCandidateInsideTheFrame) {
    const Box frame{0, 0, 200, 100};
    const double gap = kLabelGap;
    const double w = 40;
    const double h = 10;
    const Point middle{100, 50};
    const Box east = beside(middle, w, h, 0, gap);
    const Box rightHalf{100, 0, 200, 100};
    const Box topLeft{0, 0, 100, 50};
    struct Case {
        const char* what;
        Point anchor;
        double direction;
        std::vector<Box> taken;
        std::optional<Box> expected;
        double width = 40;  // w, unless the case says otherwise
    };
    // Beside the middle: side 0 (east) 104..144 x 45..55, side 5 (north, left of the anchor)
    // 60..100 x 36..46, side 11 (south, left of it) 60..100 x 54..64.
    const Case cases[] = {
        {"a free picture: the side it points to", middle, 0.0, {}, east},
        {"pointing north", middle, M_PI / 2, {}, beside(middle, w, h, 4, gap)},
        {"a label east: the sides on its right overlap it; side 5 is the first free",
         middle,
         0.0,
         {east},
         beside(middle, w, h, 5, gap)},
        {"the right half and the top left taken: below, left of the anchor",
         middle,
         0.0,
         {rightHalf, topLeft},
         beside(middle, w, h, 11, gap)},
        {"a box that only touches the candidate does not block it",
         middle,
         0.0,
         {{east.right, east.top, east.right + 10, east.bottom}},
         east},
        {"at the right edge: the first side that stays inside, above and left",
         {190, 50},
         0.0,
         {},
         beside({190, 50}, w, h, 5, gap)},
        {"in the top right corner: west, below the anchor's line (9 ties with 11 and comes "
         "first)",
         {195, 2},
         M_PI / 4,
         {},
         beside({195, 2}, w, h, 9, gap)},
        // The free grid boxes nearest the anchor lie 15 px above or below the taken box; of
        // those, the ones centred on it; of those, the upper.
        {"every side taken: the nearest free box of the grid",
         middle,
         0.0,
         {{70, 35, 130, 65}},
         Box{80, 25, 120, 35}},
        {"no room anywhere", middle, 0.0, {frame}, std::nullopt},
        {"a label wider than the frame", middle, 0.0, {}, std::nullopt, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto placed = placeLabel(c.anchor, c.width, h, c.direction, c.taken, frame);
        ASSERT_EQ(placed.has_value(), c.expected.has_value());
        if (placed) {
            expectBox(*placed, *c.expected);
        }
    }
}

TEST(LabelPlacement, NearestFreeKeepsOffTheAnchorAndReachesTheFramesEdges) {
    struct Case {
        const char* what;
        Point anchor;
        double width;
        std::vector<Box> taken;
        Box expected;
    };
    const Case cases[] = {
        // The grid steps by 5 px. Above, below, left and right all lie 5 px off; above and
        // below have their centres nearest; above comes first.
        {"an empty frame: never on the anchor, at least a gap off it",
         {50, 50},
         20,
         {},
         {40, 35, 60, 45}},
        // 158 is off the grid (155 would end at 197, 1 px to the side of the anchor).
        {"beside the right edge: the box flush with the edge",
         {198, 50},
         42,
         {{150, 35, 200, 65}},
         {158, 25, 200, 35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = nearestFree(c.anchor, c.width, 10, c.taken, {0, 0, 200, 100});
        ASSERT_TRUE(found.has_value());
        expectBox(*found, c.expected);
    }
}

TEST(LabelPlacement, PlacedLabelsNeverOverlapNorLeaveTheFrame) {
    // Eight labels on one point in a small frame: each lands somewhere free, as long as the
    // frame has room for it.
    const Box frame{0, 0, 160, 90};
    std::vector<Box> taken;
    for (int i = 0; i < 8; ++i) {
        const auto placed = placeLabel({150, 10}, 60, 14, 0.0, taken, frame);
        ASSERT_TRUE(placed.has_value()) << i;
        EXPECT_TRUE(within(*placed, frame)) << i;
        for (const auto& other : taken) {
            EXPECT_FALSE(overlaps(*placed, other)) << i;
        }
        taken.push_back(*placed);
    }
}

// However many labels crowd one spot, and whatever else is taken, no two overlap: each that
// finds no room in the frame goes below it, and the frame grows to hold it.
TEST(LabelPlacement, PlaceLabelsGrowsTheFrameDownwardsRatherThanOverlap) {
    const Box frame{0, 0, 160, 60};
    struct Case {
        const char* what;
        int labels;  // 60 x 14 px each, all on (150, 10)
        std::vector<Box> taken;
        bool grows;
    };
    const Case cases[] = {
        {"room for all", 3, {}, false},
        {"more than the frame holds", 12, {}, true},
        {"the frame taken but for its bottom strip", 4, {{0, 0, 160, 40}}, true},
        {"nothing free at all", 2, {frame}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<LabelRequest> labels(static_cast<std::size_t>(c.labels),
                                               LabelRequest{{150, 10}, 60, 14, 0.0});
        Box grown = frame;
        const auto boxes = placeLabels(labels, c.taken, grown);
        ASSERT_EQ(boxes.size(), labels.size());
        EXPECT_EQ(grown.bottom > frame.bottom, c.grows);
        EXPECT_EQ(grown.top, frame.top);
        EXPECT_EQ(grown.left, frame.left);
        EXPECT_EQ(grown.right, frame.right);
        std::vector<Box> placed = c.taken;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(within(boxes[i], grown)) << i;
            for (const auto& other : placed) {
                EXPECT_FALSE(overlaps(boxes[i], other)) << i;
            }
            placed.push_back(boxes[i]);
        }
        if (!c.grows) {
            // Where there is room, each goes where placeLabel alone puts it.
            std::vector<Box> taken = c.taken;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                const auto alone = placeLabel({150, 10}, 60, 14, 0.0, taken, frame);
                ASSERT_TRUE(alone.has_value());
                expectBox(boxes[i], *alone);
                taken.push_back(*alone);
            }
        }
    }
}

TEST(LabelPlacement, TextWidthCountsCharactersNotBytes) {
    // A character outside ASCII counts once, however many bytes UTF-8 takes for it.
    EXPECT_DOUBLE_EQ(textWidth("\xC3\xA9", 10), textWidth("\xE2\x82\xAC", 10));
    EXPECT_DOUBLE_EQ(textWidth("\xC3\xA9", 10), 10.0);
    EXPECT_DOUBLE_EQ(textWidth("", 12), 0.0);
    // Wider classes are wider: "mmm" more than "nnn" more than "iii".
    EXPECT_GT(textWidth("mmm", 12), textWidth("nnn", 12));
    EXPECT_GT(textWidth("nnn", 12), textWidth("iii", 12));
}
