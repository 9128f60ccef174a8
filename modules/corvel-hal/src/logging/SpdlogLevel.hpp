#pragma once

#include <spdlog/common.h>

namespace corvel::hal::logging {

// spdlog's level for a front-end level: 0 to 6 map to the level of the same number, anything
// else (negative values included) to info.
constexpr spdlog::level::level_enum toSpdlogLevel(int level) noexcept {
    if (level < spdlog::level::trace || level > spdlog::level::off) {
        return spdlog::level::info;
    }
    return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace corvel::hal::logging
