#pragma once

// A test double for spdlog's default logger: records what reaches it instead of printing.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "corvel/hal/logging/Logging.hpp"

namespace corvel::testing {

struct CapturedLine {
    spdlog::level::level_enum level;
    std::string message;
    std::string source;  // currentLogSource() while the line was being written

    bool operator==(const CapturedLine& other) const {
        return level == other.level && message == other.message && source == other.source;
    }
};

class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<CapturedLine> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                          hal::logging::currentLogSource()});
    }
    void flush_() override {}

private:
    std::vector<CapturedLine> lines_;
};

// Installs a capturing logger as spdlog's default logger, configured as spdlog's own default
// (level info), and puts the original back when it goes out of scope.
class ScopedCapturingLogger {
public:
    ScopedCapturingLogger()
        : original_(spdlog::default_logger()), sink_(std::make_shared<CapturingSink>()) {
        auto logger = std::make_shared<spdlog::logger>("", sink_);
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(std::move(logger));
    }
    ~ScopedCapturingLogger() { spdlog::set_default_logger(original_); }
    ScopedCapturingLogger(const ScopedCapturingLogger&) = delete;
    ScopedCapturingLogger& operator=(const ScopedCapturingLogger&) = delete;

    std::vector<CapturedLine> lines() { return sink_->lines(); }

private:
    std::shared_ptr<spdlog::logger> original_;
    std::shared_ptr<CapturingSink> sink_;
};

// Puts the front-end into a known state (enabled, default level info, given tables empty) and
// back to its initial state (off) afterwards.
class ScopedLogFrontEnd {
public:
    ScopedLogFrontEnd() {
        reset();
        hal::logging::setLoggingEnabled(true);
    }
    ~ScopedLogFrontEnd() { reset(); }
    ScopedLogFrontEnd(const ScopedLogFrontEnd&) = delete;
    ScopedLogFrontEnd& operator=(const ScopedLogFrontEnd&) = delete;

    // File levels set through this object are cleared again at the end.
    void setFileLevel(const std::string& baseName, int level) {
        hal::logging::setFileLogLevel(baseName, level);
        fileNames_.push_back(baseName);
    }

private:
    void reset() {
        hal::logging::setLoggingEnabled(false);
        hal::logging::setLoggingShutDown(false);
        hal::logging::setDefaultLogLevel(2);
        hal::logging::clearPatternLogLevels();
        for (const auto& name : fileNames_) {
            hal::logging::clearFileLogLevel(name);
        }
    }

    std::vector<std::string> fileNames_;
};

}  // namespace corvel::testing
