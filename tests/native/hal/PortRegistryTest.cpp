#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CapturingLogger.hpp"
#include "corvel/hal/analog/AnalogSensor.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

using corvel::hal::analog::AnalogSensor;
using corvel::hal::analog::isPortInUse;
using corvel::hal::analog::portsInUse;
using corvel::hal::platform::MockPlatform;
using corvel::sensors::et::ETSensor;
using corvel::testing::CapturedLine;
using corvel::testing::ScopedCapturingLogger;
using corvel::testing::ScopedLogFrontEnd;

namespace {

// The analog source's __FILE__ as the build records it, relative to the project root.
constexpr const char* kAnalogSource = "modules/corvel-hal/src/analog/Analog.cpp";

CapturedLine inUseWarning(int port) {
    return {spdlog::level::warn, "Analog port " + std::to_string(port) + " is already in use!",
            kAnalogSource};
}

class PortRegistry : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(portsInUse().empty()) << "a sensor leaked"; }
    ScopedCapturingLogger capture;
};

TEST_F(PortRegistry, FirstAndLastPortsConstruct) {
    ETSensor first(0);
    ETSensor last(5);
    EXPECT_EQ(portsInUse(), (std::vector<int>{0, 5}));
}

TEST_F(PortRegistry, RejectedPortsThrowAndLeaveNoTrace) {
    ScopedLogFrontEnd frontEnd;
    ETSensor existing(1);
    for (int port : {6, -1, INT_MAX, INT_MIN}) {
        try {
            ETSensor sensor(port);
            ADD_FAILURE() << "port " << port << " was accepted";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Port number out of range");
        }
    }
    EXPECT_EQ(portsInUse(), std::vector<int>{1});
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PortRegistry, EveryFurtherClaimOffersTheWarningAndThePortStaysOnce) {
    ScopedLogFrontEnd frontEnd;
    ETSensor first(2);
    EXPECT_TRUE(capture.lines().empty());
    ETSensor second(2);
    ETSensor third(2);
    EXPECT_EQ(capture.lines(), (std::vector<CapturedLine>{inUseWarning(2), inUseWarning(2)}));
    EXPECT_EQ(portsInUse(), std::vector<int>{2});
}

// The warning reaches the logger only when the front-end is on and accepts level 3 for the
// analog source; otherwise the registry behaves the same and nothing is logged.
struct WarningCase {
    const char* name;
    bool enabled;
    int fileLevel;  // -1: no file level for Analog.cpp
    const char* pattern;
    int patternLevel;
    bool logged;
};

class DoubleClaimWarning : public testing::TestWithParam<WarningCase> {};

TEST_P(DoubleClaimWarning, IsLoggedOnlyWhenTheFilterAcceptsIt) {
    const auto& c = GetParam();
    ScopedCapturingLogger capture;
    ScopedLogFrontEnd frontEnd;
    corvel::hal::logging::setLoggingEnabled(c.enabled);
    if (c.fileLevel >= 0) {
        frontEnd.setFileLevel("Analog.cpp", c.fileLevel);
    }
    if (c.pattern != nullptr) {
        corvel::hal::logging::addPatternLogLevel(c.pattern, c.patternLevel);
    }
    ETSensor first(4);
    ETSensor second(4);
    EXPECT_EQ(capture.lines().size(), c.logged ? 1U : 0U);
    EXPECT_EQ(portsInUse(), std::vector<int>{4});
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DoubleClaimWarning,
    testing::Values(
        WarningCase{"FrontEndOff", false, -1, nullptr, 0, false},
        WarningCase{"EnabledDefaultLevel", true, -1, nullptr, 0, true},
        WarningCase{"FileLevelRefusesWarning", true, 4, nullptr, 0, false},
        WarningCase{"FileLevelAcceptsWarning", true, 3, nullptr, 0, true},
        WarningCase{"DirectoryPatternRefuses", true, -1, "corvel-hal/src/analog/", 5, false},
        WarningCase{"OtherDirectoryPatternIgnored", true, -1, "corvel-sensors/", 5, true}),
    [](const testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

TEST_F(PortRegistry, DestroyingAnySensorOnAPortFreesIt) {
    ScopedLogFrontEnd frontEnd;
    auto first = std::make_unique<ETSensor>(4);
    auto second = std::make_unique<ETSensor>(4);
    ASSERT_EQ(capture.lines().size(), 1U);

    first.reset();
    EXPECT_FALSE(isPortInUse(4));

    auto newest = std::make_unique<ETSensor>(4);  // a first claim again: no warning
    EXPECT_EQ(capture.lines().size(), 1U);
    EXPECT_TRUE(isPortInUse(4));

    second.reset();  // frees port 4 although the newest sensor still uses it
    EXPECT_FALSE(isPortInUse(4));

    newest.reset();  // its entry is already gone: nothing changes
    EXPECT_TRUE(portsInUse().empty());
    EXPECT_EQ(capture.lines().size(), 1U);
}

TEST_F(PortRegistry, ReadThroughTheBaseReturnsThePlatformReading) {
    MockPlatform::instance().setAnalogValue(3, 700);
    std::unique_ptr<AnalogSensor> sensor = std::make_unique<ETSensor>(3);
    for (int i = 0; i < 50; ++i) {
        const int value = sensor->read();
        EXPECT_TRUE(value == 699 || value == 700) << value;
    }
    MockPlatform::instance().setAnalogValue(3, 512);
    EXPECT_EQ(sensor->port(), 3);
}

}  // namespace
