#include "LabelPlacement.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace corvel::tools::drawing {

bool overlaps(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool within(const Box& box, const Box& frame) {
    return box.left >= frame.left && box.right <= frame.right && box.top >= frame.top &&
           box.bottom <= frame.bottom;
}

namespace {

// Where a box of `length` goes along one axis from the anchor at `at`, given how far the side
// points along that axis (`towards`, -1 to 1).
double boxStart(double at, double length, double towards, double gap) {
    if (towards > 0.6) {
        return at + gap;
    }
    if (towards > 0.2) {
        return at;
    }
    if (towards < -0.6) {
        return at - gap - length;
    }
    if (towards < -0.2) {
        return at - length;
    }
    return at - length / 2.0;
}

}  // namespace

Box beside(Point anchor, double width, double height, int side, double gap) {
    // The side's direction on the picture: y grows downwards, so north is -y.
    const double angle = side * M_PI / 8.0;
    const double left = boxStart(anchor.x, width, std::cos(angle), gap);
    const double top = boxStart(anchor.y, height, -std::sin(angle), gap);
    return {left, top, left + width, top + height};
}

std::array<int, kLabelSides> sidesFrom(double direction) {
    // The angle between a side and the direction, 0 to pi.
    const auto off = [direction](int side) {
        const double difference = side * M_PI / 8.0 - direction;
        return std::abs(std::atan2(std::sin(difference), std::cos(difference)));
    };
    std::array<int, kLabelSides> sides{};
    for (int side = 0; side < kLabelSides; ++side) {
        sides[static_cast<std::size_t>(side)] = side;
    }
    // Angles that differ by rounding alone count as equal, so that ties keep the sides' order.
    std::stable_sort(sides.begin(), sides.end(),
                     [&](int a, int b) { return off(a) < off(b) - 1e-9; });
    return sides;
}

std::optional<Box> nearestFree(Point anchor, double width, double height,
                               const std::vector<Box>& taken, const Box& frame) {
    // How far the anchor lies from a box, and from its centre.
    const auto distances = [&](const Box& box) {
        const double dx = std::max({box.left - anchor.x, 0.0, anchor.x - box.right});
        const double dy = std::max({box.top - anchor.y, 0.0, anchor.y - box.bottom});
        return std::pair{std::hypot(dx, dy), std::hypot((box.left + box.right) / 2 - anchor.x,
                                                        (box.top + box.bottom) / 2 - anchor.y)};
    };
    // Offsets along one axis: every step from the frame's start, and flush with its end.
    const auto offsets = [step = height / 2](double from, double to, double length) {
        std::vector<double> out;
        for (double at = from; at + length <= to; at += step) {
            out.push_back(at);
        }
        if (to - length >= from) {
            out.push_back(to - length);
        }
        return out;
    };
    std::optional<Box> best;
    std::pair<double, double> bestDistances;
    for (const double top : offsets(frame.top, frame.bottom, height)) {
        for (const double left : offsets(frame.left, frame.right, width)) {
            const Box box{left, top, left + width, top + height};
            const auto d = distances(box);
            const bool nearer = !best || d < bestDistances;
            if (nearer && d.first >= kLabelGap &&
                std::none_of(taken.begin(), taken.end(),
                             [&](const Box& other) { return overlaps(box, other); })) {
                best = box;
                bestDistances = d;
            }
        }
    }
    return best;
}

std::optional<Box> placeLabel(Point anchor, double width, double height, double direction,
                              const std::vector<Box>& taken, const Box& frame) {
    for (const int side : sidesFrom(direction)) {
        const Box box = beside(anchor, width, height, side, kLabelGap);
        const bool free = std::none_of(taken.begin(), taken.end(),
                                       [&](const Box& other) { return overlaps(box, other); });
        if (free && within(box, frame)) {
            return box;
        }
    }
    return nearestFree(anchor, width, height, taken, frame);
}

std::vector<Box> placeLabels(const std::vector<LabelRequest>& labels, std::vector<Box> taken,
                             Box& frame) {
    std::vector<Box> boxes;
    for (const auto& label : labels) {
        auto placed =
            placeLabel(label.anchor, label.width, label.height, label.direction, taken, frame);
        if (!placed) {
            // Everything is taken: the picture grows a band below all that is there, which
            // nothing but this label and later ones that find no room either can take.
            frame.bottom += label.height + kLabelGap;
            placed = nearestFree(label.anchor, label.width, label.height, taken, frame);
        }
        if (!placed) {
            // Wider than the frame: at its left edge, in the band of its own.
            placed = Box{frame.left, frame.bottom - label.height, frame.left + label.width,
                         frame.bottom};
        }
        taken.push_back(*placed);
        boxes.push_back(*placed);
    }
    return boxes;
}

double textWidth(std::string_view text, double fontSize) {
    // Widths in em, each at least DejaVu Sans's widest of its class.
    double ems = 0.0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80) {
            // One wide character per code point (a control character is drawn as U+FFFD):
            // skip its continuation bytes.
            ems += 1.0;
            while (i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
                ++i;
            }
        } else if (std::strchr(" .,:;'|!il()[]{}ftrjI`\"", c) != nullptr) {
            ems += 0.42;
        } else if (std::strchr("mwMW@%", c) != nullptr) {
            ems += 1.0;
        } else if (c >= 'A' && c <= 'Z') {
            ems += 0.8;
        } else {
            ems += 0.66;
        }
    }
    return ems * fontSize;
}

}  // namespace corvel::tools::drawing
