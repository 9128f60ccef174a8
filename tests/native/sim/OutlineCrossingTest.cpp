// The check that a painted area's outline does not meet itself: the sweep line names the same
// pair of edges as the straightforward scan, on outlines drawn by hand and on random ones, and
// both decide "in line" exactly, whatever double rounding would say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/OutlineCrossing.hpp"

namespace sim = corvel::hal::sim;
using sim::Corner;
using sim::EdgePair;

namespace {

std::string text(const std::optional<EdgePair>& pair) {
    if (!pair) {
        return "none";
    }
    return std::to_string(pair->first) + " and " + std::to_string(pair->second);
}

std::string text(const std::vector<Corner>& corners) {
    std::ostringstream out;
    out.precision(9);
    for (const Corner& c : corners) {
        out << "[" << c[0] << ", " << c[1] << "] ";
    }
    return out.str();
}

struct OutlineCase {
    const char* name;
    std::vector<Corner> corners;
    std::optional<EdgePair> crossing;
};

void PrintTo(const OutlineCase& c, std::ostream* out) { *out << c.name; }

class Outline : public testing::TestWithParam<OutlineCase> {};

TEST_P(Outline, NamesTheSamePairByEveryMethod) {
    const auto& c = GetParam();
    EXPECT_EQ(text(sim::referenceCrossingEdges(c.corners)), text(c.crossing));
    EXPECT_EQ(text(sim::sweptCrossingEdges(c.corners)), text(c.crossing));
    EXPECT_EQ(text(sim::crossingEdges(c.corners)), text(c.crossing));
}

// Where several pairs meet, the pair named is that of the first edge, in order of leftmost x,
// that meets an edge before it.
INSTANTIATE_TEST_SUITE_P(
    ByHand, Outline,
    testing::Values(
        OutlineCase{"Square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, std::nullopt},
        OutlineCase{"Concave", {{20, 20}, {60, 20}, {40, 30}, {60, 40}, {20, 40}}, std::nullopt},
        OutlineCase{"Bowtie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, EdgePair{0, 2}},
        // Corner 3 on edge 0: edges 2 and 3 both touch it there; 3 comes first by x.
        OutlineCase{"CornerOnAnEdge", {{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}}, EdgePair{0, 3}},
        // Back along edge 1 from corner 2: neighbours that overlap.
        OutlineCase{"FoldsBackAtACorner", {{0, 0}, {10, 0}, {10, 10}, {10, 5}}, EdgePair{1, 3}},
        OutlineCase{"NeighboursOverlapAtTheFirstCorner",
                    {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 0}},
                    EdgePair{0, 4}},
        // A figure of eight pinched at one point, corners 2 and 5.
        OutlineCase{"TouchesAtARepeatedCorner",
                    {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}},
                    EdgePair{1, 4}},
        // Corner 5 on the vertical edge 1, which starts after everything it meets.
        OutlineCase{"CornerOnAVerticalEdge",
                    {{0, 0}, {6, 0}, {6, 10}, {3, 10}, {3, 4}, {6, 4}},
                    EdgePair{1, 5}},
        // Corner 3 lies exactly on edge 0, where the determinant in double says it does not.
        OutlineCase{"CornerExactlyOnAnEdgeFarFromTheOrigin",
                    {{5.684341886080801e-13F, 2.8421709430404007e-12F},
                     {163856.375F, 819281.875F},
                     {163856, 900000},
                     {7337.03515625F, 36685.17578125F},
                     {0, 900000}},
                    EdgePair{0, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrientationCase {
    Corner a, b, c;
    int side;
};

void PrintTo(const OrientationCase& c, std::ostream* out) {
    *out << text({c.a, c.b, c.c}) << "-> " << c.side;
}

class Orientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, IsTheSignOfTheExactDeterminant) {
    const auto& c = GetParam();
    EXPECT_EQ(sim::orientation(c.a, c.b, c.c), c.side);
    EXPECT_EQ(sim::orientation(c.b, c.a, c.c), -c.side);  // the other way along the line
    EXPECT_EQ(sim::orientation(c.b, c.c, c.a), c.side);   // the same turn from another corner
}

// The last four: points on one line, or a hair off it, whose determinant in double has the
// wrong sign (found by search against exact rational arithmetic).
INSTANTIATE_TEST_SUITE_P(
    Points, Orientation,
    testing::Values(OrientationCase{{0, 0}, {10, 0}, {5, 1}, 1},
                    OrientationCase{{0, 0}, {10, 0}, {5, -1}, -1},
                    OrientationCase{{0, 0}, {10, 0}, {20, 0}, 0},
                    OrientationCase{{-1e6F, -1e6F}, {1e6F, 1e6F}, {0.5F, 0.5F}, 0},
                    OrientationCase{{5.684341886080801e-13F, 2.8421709430404007e-12F},
                                    {163856.375F, 819281.875F},
                                    {7337.03515625F, 36685.17578125F},
                                    0},
                    OrientationCase{{1.4551915228366852e-10F, 1.0186340659856796e-09F},
                                    {248407.25F, 1738850.75F},
                                    {4889.9375F, 34229.5625F},
                                    0},
                    OrientationCase{{7.275957614183426e-11F, 3.637979084647469e-10F},
                                    {29904.875F, 149524.375F},
                                    {5243.296875F, 26216.484375F},
                                    -1},
                    OrientationCase{{1.3642420526593924e-12F, 4.092725724297308e-12F},
                                    {2027.60546875F, 6082.81640625F},
                                    {914.625F, 2743.875F},
                                    1}));

// Random outlines that meet themselves and outlines that do not, many with the degenerate
// cases a sweep must get right: corners on a small grid (edges in line, vertical edges, corners
// on edges), zigzags whose edges all share one x range, and star-shaped outlines with a corner
// or two moved somewhere else.
class RandomOutlines {
public:
    explicit RandomOutlines(unsigned seed) : random_(seed) {}

    std::vector<Corner> next() {
        for (;;) {
            std::vector<Corner> corners;
            switch (pick(0, 3)) {
                case 0:
                    corners = star(pick(3, 120), pick(0, 1) == 1);
                    break;
                case 1:
                    corners = skyline(pick(2, 60));
                    break;
                case 2:
                    corners = zigzag(pick(1, 40));
                    break;
                default:
                    corners = grid(pick(3, 12));
                    break;
            }
            if (pick(0, 2) != 0) {
                for (int moved = pick(1, 2); moved > 0; --moved) {
                    corners[static_cast<std::size_t>(
                        pick(0, static_cast<int>(corners.size()) - 1))] = somewhereNear(corners);
                }
            }
            if (valid(corners)) {
                return corners;
            }
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    float real(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random_);
    }

    // Around (50, 50) at angles in order; on the grid, corners often line up.
    std::vector<Corner> star(int n, bool onGrid) {
        std::vector<float> angles;
        for (int i = 0; i < n; ++i) {
            angles.push_back(real(0.0F, 6.2831853F));
        }
        std::sort(angles.begin(), angles.end());
        std::vector<Corner> corners;
        for (const float angle : angles) {
            const float r = real(5.0F, 40.0F);
            Corner c{50.0F + r * std::cos(angle), 50.0F + r * std::sin(angle)};
            if (onGrid) {
                c = {std::round(c[0]), std::round(c[1])};
            }
            corners.push_back(c);
        }
        return corners;
    }

    // A row of towers of whole heights: vertical edges, and level edges in line.
    std::vector<Corner> skyline(int n) {
        std::vector<Corner> corners{{0, 0}, {static_cast<float>(n), 0}};
        for (int x = n; x > 0; --x) {
            const auto height = static_cast<float>(pick(1, 5));
            corners.push_back({static_cast<float>(x), height});
            corners.push_back({static_cast<float>(x - 1), height});
        }
        return corners;
    }

    // Edges from x = 0 to x = 20 and back, rising: every edge shares one x range.
    std::vector<Corner> zigzag(int n) {
        std::vector<Corner> corners;
        for (int i = 0; i <= 2 * n; ++i) {
            corners.push_back({i % 2 == 0 ? 0.0F : 20.0F, static_cast<float>(i)});
        }
        corners.push_back({-1, static_cast<float>(2 * n)});
        corners.push_back({-1, 0});
        return corners;
    }

    std::vector<Corner> grid(int n) {
        std::vector<Corner> corners;
        for (int i = 0; i < n; ++i) {
            corners.push_back({static_cast<float>(pick(0, 6)), static_cast<float>(pick(0, 6))});
        }
        return corners;
    }

    // Another corner's place, the middle of an edge, or a point on the grid near them.
    Corner somewhereNear(const std::vector<Corner>& corners) {
        const Corner& a =
            corners[static_cast<std::size_t>(pick(0, static_cast<int>(corners.size()) - 1))];
        const Corner& b =
            corners[static_cast<std::size_t>(pick(0, static_cast<int>(corners.size()) - 1))];
        switch (pick(0, 2)) {
            case 0:
                return a;
            case 1:
                return {(a[0] + b[0]) * 0.5F, (a[1] + b[1]) * 0.5F};
            default:
                return {std::round(a[0]) + static_cast<float>(pick(-2, 2)),
                        std::round(b[1]) + static_cast<float>(pick(-2, 2))};
        }
    }

    // What the loader asks before it looks for crossings: at least three corners, none the
    // same as the next, not all on one line.
    static bool valid(std::vector<Corner>& corners) {
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        while (corners.size() > 1 && corners.front() == corners.back()) {
            corners.pop_back();
        }
        if (corners.size() < 3) {
            return false;
        }
        return std::any_of(corners.begin(), corners.end(), [&](const Corner& c) {
            return sim::orientation(corners[0], corners[1], c) != 0;
        });
    }

    std::mt19937 random_;
};

TEST(OutlineCrossing, TheSweepNamesThePairTheScanNamesOnRandomOutlines) {
    RandomOutlines outlines(20270611);
    int crossing = 0;
    int simple = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::vector<Corner> corners = outlines.next();
        const auto expected = sim::referenceCrossingEdges(corners);
        ASSERT_EQ(text(sim::sweptCrossingEdges(corners)), text(expected))
            << "outline " << i << ": " << text(corners);
        ++(expected ? crossing : simple);
    }
    // The generator must give the sweep plenty of both to get wrong.
    EXPECT_GT(crossing, 1000);
    EXPECT_GT(simple, 1000);
}

}  // namespace
