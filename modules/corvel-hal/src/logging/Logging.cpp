#include "corvel/hal/logging/Logging.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "logging/SpdlogLevel.hpp"

namespace corvel::hal::logging {
namespace {

// Constant-initialised, so they are valid before any dynamic initialisation runs.
std::atomic<bool> loggingEnabled{false};
std::atomic<bool> loggingShutDown{false};

std::mutex logFilterMutex;
int defaultLogLevel = spdlog::level::info;
std::unordered_map<std::string, int> fileLogLevels;
std::vector<std::pair<std::string, int>> patternLogLevels;

thread_local const char* currentLogSourceValue = "";

bool frontEndOn() noexcept {
    return !loggingShutDown.load(std::memory_order_acquire) &&
           loggingEnabled.load(std::memory_order_acquire);
}

// The characters after the last '/' or '\'; the whole path when it has neither.
std::string_view baseName(std::string_view path) noexcept {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Threshold for `file`; called with logFilterMutex held.
int thresholdFor(const char* file) {
    if (!fileLogLevels.empty()) {
        const auto entry = fileLogLevels.find(std::string(baseName(file)));
        if (entry != fileLogLevels.end()) {
            return entry->second;
        }
    }
    const std::string_view path(file);
    for (const auto& [pattern, level] : patternLogLevels) {
        if (path.find(pattern) != std::string_view::npos) {
            return level;
        }
    }
    return defaultLogLevel;
}

}  // namespace

bool shouldLog(int level, const char* file) {
    if (!frontEndOn() || !spdlog::default_logger_raw()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(logFilterMutex);
    return level >= thresholdFor(file);
}

void logMessage(int level, const char* file, std::string_view message) {
    if (!frontEndOn()) {
        return;
    }
    // The raw pointer, as spdlog's own free logging functions use it: no registry lock.
    auto* const logger = spdlog::default_logger_raw();
    if (!logger) {
        return;
    }
    currentLogSourceValue = file ? file : "";
    logger->log(spdlog::source_loc{}, toSpdlogLevel(level),
                spdlog::string_view_t(message.data(), message.size()));
    currentLogSourceValue = "";
}

const char* currentLogSource() noexcept { return currentLogSourceValue; }

void setLoggingEnabled(bool enabled) noexcept {
    loggingEnabled.store(enabled, std::memory_order_release);
}

void setLoggingShutDown(bool shutDown) noexcept {
    loggingShutDown.store(shutDown, std::memory_order_release);
}

void setDefaultLogLevel(int level) {
    std::lock_guard<std::mutex> lock(logFilterMutex);
    defaultLogLevel = level;
}

void setFileLogLevel(const std::string& baseName, int level) {
    std::lock_guard<std::mutex> lock(logFilterMutex);
    fileLogLevels[baseName] = level;
}

void clearFileLogLevel(const std::string& baseName) {
    std::lock_guard<std::mutex> lock(logFilterMutex);
    fileLogLevels.erase(baseName);
}

void addPatternLogLevel(const std::string& pattern, int level) {
    std::lock_guard<std::mutex> lock(logFilterMutex);
    patternLogLevels.emplace_back(pattern, level);
}

void clearPatternLogLevels() {
    std::lock_guard<std::mutex> lock(logFilterMutex);
    patternLogLevels.clear();
}

}  // namespace corvel::hal::logging
