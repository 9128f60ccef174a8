#include "OutlineCrossing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>

namespace corvel::hal::sim {
namespace {

// Below this many corners the straightforward scan is cheaper than setting up a sweep.
constexpr std::size_t kSweepFrom = 32;

// The rounding error of the determinant in double, relative to the sum of its two products'
// magnitudes: (3 + 16 eps) eps with eps = 2^-53 (Shewchuk, "Adaptive precision floating-point
// arithmetic and fast robust geometric predicates", 1997, ccwerrboundA). A determinant beyond
// it has the sign it shows.
constexpr double kEpsilon = 1.1102230246251565e-16;
constexpr double kDeterminantError = (3.0 + 16.0 * kEpsilon) * kEpsilon;

// s + e == a + b exactly, s the rounded sum (Knuth's two-sum).
void twoSum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bVirtual = s - a;
    const double aVirtual = s - bVirtual;
    e = (a - aVirtual) + (b - bVirtual);
}

// p + e == a * b exactly, p the rounded product.
void twoProduct(double a, double b, double& p, double& e) {
    p = a * b;
    e = std::fma(a, b, -p);
}

// A sum of doubles held exactly: nonzero parts that do not overlap, smallest first, so that
// the last part has the sign of the whole (Shewchuk's expansions). Sixteen parts hold the
// determinant of float coordinates.
struct Expansion {
    std::array<double, 16> parts{};
    std::size_t size = 0;

    void add(double value) {
        double sum = value;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size; ++i) {
            double error = 0.0;
            twoSum(sum, parts[i], sum, error);
            if (error != 0.0) {
                parts[kept++] = error;
            }
        }
        if (sum != 0.0) {
            parts[kept++] = sum;
        }
        size = kept;
    }

    int sign() const { return size == 0 ? 0 : (parts[size - 1] > 0.0 ? 1 : -1); }
};

// Adds a * b, where a = aHigh + aLow and b = bHigh + bLow exactly, times `sign`.
void addProduct(Expansion& sum, double aHigh, double aLow, double bHigh, double bLow, double sign) {
    for (const double a : {aHigh, aLow}) {
        for (const double b : {bHigh, bLow}) {
            double product = 0.0;
            double error = 0.0;
            twoProduct(a, b, product, error);
            sum.add(sign * product);
            sum.add(sign * error);
        }
    }
}

bool samePoint(const Corner& p, const Corner& q) { return p[0] == q[0] && p[1] == q[1]; }

// The sweep's order of points: by x, then by y.
bool before(const Corner& p, const Corner& q) {
    return p[0] < q[0] || (p[0] == q[0] && p[1] < q[1]);
}

// Whether c, on the line through a and b, lies on the segment between them.
bool withinSegment(const Corner& a, const Corner& b, const Corner& c) {
    return std::min(a[0], b[0]) <= c[0] && c[0] <= std::max(a[0], b[0]) &&
           std::min(a[1], b[1]) <= c[1] && c[1] <= std::max(a[1], b[1]);
}

// Whether the segments a-b and c-d have any point in common, end points included.
bool segmentsMeet(const Corner& a, const Corner& b, const Corner& c, const Corner& d) {
    const int abc = orientation(a, b, c), abd = orientation(a, b, d);
    const int cda = orientation(c, d, a), cdb = orientation(c, d, b);
    if (abc * abd < 0 && cda * cdb < 0) {
        return true;
    }
    return (abc == 0 && withinSegment(a, b, c)) || (abd == 0 && withinSegment(a, b, d)) ||
           (cda == 0 && withinSegment(c, d, a)) || (cdb == 0 && withinSegment(c, d, b));
}

// The edges of an outline and when two of them meet where they must not.
struct Outline {
    const std::vector<Corner>& corners;

    std::size_t size() const { return corners.size(); }
    const Corner& from(std::size_t e) const { return corners[e]; }
    const Corner& to(std::size_t e) const { return corners[(e + 1) % corners.size()]; }
    float lowX(std::size_t e) const { return std::min(from(e)[0], to(e)[0]); }
    float highX(std::size_t e) const { return std::max(from(e)[0], to(e)[0]); }

    bool meet(std::size_t a, std::size_t b) const {
        const std::size_t n = corners.size();
        if (a > b) {
            std::swap(a, b);
        }
        if (b == a + 1 || (a == 0 && b == n - 1)) {
            // Neighbours share a corner; they meet elsewhere only when the outline folds back
            // on itself there, along one line. The dot product of two vectors along one line
            // has the sign of each of its terms, which rounding keeps.
            const std::size_t shared = b == a + 1 ? b : 0;
            const Corner& p = corners[shared];
            const Corner& q = corners[(shared + n - 1) % n];
            const Corner& r = corners[(shared + 1) % n];
            const double back = (static_cast<double>(q[0]) - p[0]) * (r[0] - p[0]) +
                                (static_cast<double>(q[1]) - p[1]) * (r[1] - p[1]);
            return orientation(q, p, r) == 0 && back > 0.0;
        }
        return segmentsMeet(from(a), to(a), from(b), to(b));
    }

    // The edges by their leftmost x, ties by number: the order in which the reference scans
    // them, which decides the pair named when several meet.
    std::vector<std::size_t> byLeftmostX() const {
        std::vector<std::size_t> order(size());
        for (std::size_t e = 0; e < order.size(); ++e) {
            order[e] = e;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return lowX(a) < lowX(b) || (lowX(a) == lowX(b) && a < b);
        });
        return order;
    }
};

// A sweep of a vertical line from left to right over some of an outline's edges, keeping the
// edges it passes through in order from bottom to top. Two edges that meet are next to each
// other in that order just before the first point where they meet, or both pass through an end
// point found there (Shamos and Hoey; the end points and vertical edges handled as in de Berg et
// al., Computational Geometry, 2.1, with points in order of x and then y).
class Sweep {
public:
    explicit Sweep(const Outline& outline) : outline_(outline), status_(Below{this}) {
        const std::size_t n = outline.size();
        left_.resize(n);
        right_.resize(n);
        handles_.resize(n);
        events_.reserve(2 * n);
        for (std::size_t e = 0; e < n; ++e) {
            const bool forward = before(outline.from(e), outline.to(e));
            left_[e] = forward ? outline.from(e) : outline.to(e);
            right_[e] = forward ? outline.to(e) : outline.from(e);
            events_.push_back({left_[e], static_cast<std::uint32_t>(e), true});
            events_.push_back({right_[e], static_cast<std::uint32_t>(e), false});
        }
        std::stable_sort(events_.begin(), events_.end(),
                         [](const Event& a, const Event& b) { return before(a.at, b.at); });
    }

    // Whether two of the edges for which `taken` holds meet.
    template <class Taken>
    bool anyMeet(Taken taken) {
        status_.clear();
        for (std::size_t i = 0; i < events_.size();) {
            std::size_t j = i;
            starting_.clear();
            ending_.clear();
            for (; j < events_.size() && samePoint(events_[j].at, events_[i].at); ++j) {
                if (taken(events_[j].edge)) {
                    (events_[j].start ? starting_ : ending_).push_back(events_[j].edge);
                }
            }
            if ((!starting_.empty() || !ending_.empty()) && atPoint(events_[i].at)) {
                return true;
            }
            i = j;
        }
        return false;
    }

private:
    struct Event {
        Corner at;
        std::uint32_t edge;
        bool start;
    };

    // The order of the status, bottom to top, of edges that the sweep line meets (where they
    // meet it at the same point, by their direction to the right of it), and the lookup of a
    // point on the sweep line among them.
    struct Below {
        using is_transparent = void;
        const Sweep* sweep;

        bool operator()(std::uint32_t a, std::uint32_t b) const { return sweep->below(a, b); }
        bool operator()(std::uint32_t e, const Corner& p) const {
            return orientation(sweep->left_[e], sweep->right_[e], p) > 0;
        }
        bool operator()(const Corner& p, std::uint32_t e) const {
            return orientation(sweep->left_[e], sweep->right_[e], p) < 0;
        }
    };
    using Status = std::set<std::uint32_t, Below>;

    // Whether edge a lies below edge b where the later of them starts (both cross the sweep
    // line there, and meet nowhere to its left).
    bool below(std::uint32_t a, std::uint32_t b) const {
        if (a == b) {
            return false;
        }
        const Corner& la = left_[a];
        const Corner& lb = left_[b];
        int side = 0;
        if (samePoint(la, lb)) {
            side = orientation(la, right_[a], right_[b]);
        } else if (before(lb, la)) {
            side = -orientation(lb, right_[b], la);
            if (side == 0) {
                side = orientation(la, right_[a], right_[b]);
            }
        } else {
            side = orientation(la, right_[a], lb);
            if (side == 0) {
                side = orientation(lb, right_[a], right_[b]);
            }
        }
        return side != 0 ? side > 0 : a < b;
    }

    bool meet(std::uint32_t a, std::uint32_t b) const { return outline_.meet(a, b); }

    // The event point p, where starting_ begin and ending_ end: whether two edges meet there,
    // or become neighbours in the status and meet. Updates the status.
    bool atPoint(const Corner& p) {
        // Every edge through p: those that end there and any that pass through it.
        through_.clear();
        const auto range = status_.equal_range(p);
        through_.insert(through_.end(), range.first, range.second);
        for (const std::uint32_t e : ending_) {
            if (std::find(through_.begin(), through_.end(), e) == through_.end()) {
                through_.push_back(e);
            }
        }
        through_.insert(through_.end(), starting_.begin(), starting_.end());
        // Two neighbours may share p; any other two edges through it meet there. Of three
        // edges at least two are no neighbours at p, so this ends within three tests.
        for (std::size_t a = 0; a < through_.size(); ++a) {
            for (std::size_t b = a + 1; b < through_.size(); ++b) {
                if (meet(through_[a], through_[b])) {
                    return true;
                }
            }
        }
        // Nothing passes through p, so the edges through it are the ones ending and starting.
        for (const std::uint32_t e : ending_) {
            status_.erase(handles_[e]);
        }
        if (starting_.empty()) {
            const auto above = status_.lower_bound(p);
            return above != status_.begin() && above != status_.end() &&
                   meet(*std::prev(above), *above);
        }
        for (const std::uint32_t e : starting_) {
            handles_[e] = status_.insert(e).first;
        }
        for (const std::uint32_t e : starting_) {
            const auto at = handles_[e];
            if (at != status_.begin() && meet(*std::prev(at), e)) {
                return true;
            }
            if (std::next(at) != status_.end() && meet(e, *std::next(at))) {
                return true;
            }
        }
        return false;
    }

    const Outline& outline_;
    std::vector<Corner> left_;   // each edge's end first in the sweep's order
    std::vector<Corner> right_;  // and its other end
    std::vector<Event> events_;  // both ends of every edge, in the sweep's order
    Status status_;
    std::vector<Status::iterator> handles_;  // where each edge in the status is
    std::vector<std::uint32_t> starting_;
    std::vector<std::uint32_t> ending_;
    std::vector<std::uint32_t> through_;
};

}  // namespace

int orientation(const Corner& a, const Corner& b, const Corner& c) {
    const double ux = static_cast<double>(b[0]) - a[0];
    const double uy = static_cast<double>(b[1]) - a[1];
    const double vx = static_cast<double>(c[0]) - a[0];
    const double vy = static_cast<double>(c[1]) - a[1];
    const double plus = ux * vy;
    const double minus = uy * vx;
    const double determinant = plus - minus;
    const double error = kDeterminantError * (std::fabs(plus) + std::fabs(minus));
    if (determinant > error) {
        return 1;
    }
    if (-determinant > error) {
        return -1;
    }
    // Too close to call in double: the differences of floats as exact pairs of doubles, their
    // products as exact sums of eight, the determinant as an exact sum of sixteen.
    double uxLow = 0.0, uyLow = 0.0, vxLow = 0.0, vyLow = 0.0;
    double uxHigh = 0.0, uyHigh = 0.0, vxHigh = 0.0, vyHigh = 0.0;
    twoSum(b[0], -static_cast<double>(a[0]), uxHigh, uxLow);
    twoSum(b[1], -static_cast<double>(a[1]), uyHigh, uyLow);
    twoSum(c[0], -static_cast<double>(a[0]), vxHigh, vxLow);
    twoSum(c[1], -static_cast<double>(a[1]), vyHigh, vyLow);
    Expansion exact;
    addProduct(exact, uxHigh, uxLow, vyHigh, vyLow, 1.0);
    addProduct(exact, uyHigh, uyLow, vxHigh, vxLow, -1.0);
    return exact.sign();
}

std::optional<EdgePair> referenceCrossingEdges(const std::vector<Corner>& corners) {
    const Outline outline{corners};
    std::vector<std::size_t> open;  // edges whose x range may still overlap the next ones'
    for (const std::size_t e : outline.byLeftmostX()) {
        open.erase(
            std::remove_if(open.begin(), open.end(),
                           [&](std::size_t o) { return outline.highX(o) < outline.lowX(e); }),
            open.end());
        for (const std::size_t o : open) {
            if (outline.meet(o, e)) {
                return std::make_pair(std::min(o, e), std::max(o, e));
            }
        }
        open.push_back(e);
    }
    return std::nullopt;
}

std::optional<EdgePair> sweptCrossingEdges(const std::vector<Corner>& corners) {
    const Outline outline{corners};
    Sweep sweep(outline);
    if (!sweep.anyMeet([](std::uint32_t) { return true; })) {
        return std::nullopt;
    }
    // The pair the reference names: the first edge in its order that meets one before it is
    // the last of the shortest leading run of that order in which two edges meet, found by
    // bisection; then the first edge before it that it meets.
    const std::vector<std::size_t> order = outline.byLeftmostX();
    std::vector<std::size_t> rank(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = k;
    }
    std::size_t clear = 1;               // the first `clear` edges meet nowhere
    std::size_t meeting = order.size();  // two of the first `meeting` edges meet
    while (meeting - clear > 1) {
        const std::size_t middle = clear + (meeting - clear) / 2;
        if (sweep.anyMeet([&](std::uint32_t e) { return rank[e] < middle; })) {
            meeting = middle;
        } else {
            clear = middle;
        }
    }
    const std::size_t e = order[meeting - 1];
    for (std::size_t k = 0; k + 1 < meeting; ++k) {
        if (outline.meet(order[k], e)) {
            return std::make_pair(std::min(order[k], e), std::max(order[k], e));
        }
    }
    return std::nullopt;  // not reached: the run's last edge meets one before it
}

std::optional<EdgePair> crossingEdges(const std::vector<Corner>& corners) {
    return corners.size() < kSweepFrom ? referenceCrossingEdges(corners)
                                       : sweptCrossingEdges(corners);
}

}  // namespace corvel::hal::sim
