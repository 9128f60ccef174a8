#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "corvel/hal/analog/AnalogSensor.hpp"
#include "corvel/hal/logging/Logging.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"

namespace corvel::hal::analog {
namespace {

constexpr int warningLevel = 3;

// Which ports are in use. Built during static initialisation, before any sensor can exist; the
// mutex is constant-initialised. Holds port numbers only, never sensors, and no counts.
std::set<int> usedPorts;
std::mutex usedPortsMutex;

void claimPort(int port) {
    bool newlyClaimed = false;
    {
        std::lock_guard<std::mutex> lock(usedPortsMutex);
        newlyClaimed = usedPorts.insert(port).second;
    }
    // Logged outside the registry lock, and only formatted when someone wants it.
    if (newlyClaimed || !logging::shouldLog(warningLevel, __FILE__)) {
        return;
    }
    logging::logMessage(warningLevel, __FILE__,
                        fmt::format("Analog port {} is already in use!", port));
}

void releasePort(int port) noexcept {
    std::lock_guard<std::mutex> lock(usedPortsMutex);
    usedPorts.erase(port);
}

}  // namespace

AnalogSensor::AnalogSensor(int port) : port_(port) {
    // One unsigned comparison rejects negative ports too.
    if (static_cast<std::uint32_t>(port) > platform::MockPlatform::highestPort) {
        throw std::out_of_range("Port number out of range");
    }
    claimPort(port);
    platform::MockPlatform::instance().ensureAvailable();
}

AnalogSensor::~AnalogSensor() { releasePort(port_); }

int AnalogSensor::read() {
    return platform::MockPlatform::instance().readAnalog(static_cast<std::uint8_t>(port_));
}

bool isPortInUse(int port) noexcept {
    std::lock_guard<std::mutex> lock(usedPortsMutex);
    return usedPorts.count(port) != 0;
}

std::vector<int> portsInUse() {
    std::lock_guard<std::mutex> lock(usedPortsMutex);
    return {usedPorts.begin(), usedPorts.end()};
}

}  // namespace corvel::hal::analog
