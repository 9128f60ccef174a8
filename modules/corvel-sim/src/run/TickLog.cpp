#include "TickLog.hpp"

#include <algorithm>

namespace corvel::tools {

TickLog::TickLog(std::size_t keepNewest, std::size_t maxFrames)
    : keepNewest_(keepNewest), maxFrames_(std::max<std::size_t>(maxFrames, 2)) {}

void TickLog::add(const Tick& tick) {
    ++count_;
    last_ = tick;
    if (keepNewest_ > 0) {
        if (recent_.size() == keepNewest_) {
            recent_.pop_front();
        }
        recent_.push_back(tick);
    }
    if (count_ % stride_ != 0) {
        return;
    }
    thinned_.push_back(tick);
    if (thinned_.size() > maxFrames_) {
        // Halve the record: keep the ticks whose number is a multiple of twice the stride,
        // which are the second, fourth, ... of those kept, so the frames stay evenly spaced.
        std::size_t kept = 0;
        for (std::size_t i = 1; i < thinned_.size(); i += 2) {
            thinned_[kept++] = std::move(thinned_[i]);
        }
        thinned_.resize(kept);
        stride_ *= 2;
    }
}

std::vector<Tick> TickLog::frames() const {
    std::vector<Tick> out = thinned_;
    if (count_ > 0 && count_ % stride_ != 0) {
        out.push_back(last_);
    }
    return out;
}

void TickLog::keep(std::size_t newest) {
    keepNewest_ = newest;
    while (recent_.size() > keepNewest_) {
        recent_.pop_front();
    }
}

}  // namespace corvel::tools
