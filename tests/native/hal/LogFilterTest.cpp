/*
 * Checks the logging front end's filter and hand-off. `shouldLog` decides from a per-path
 * threshold, and `logMessage` passes accepted text to spdlog's default logger at the level
 * `toSpdlogLevel` maps it to. Tests install `ScopedCapturingLogger` to collect what reaches the
 * default logger, and `ScopedLogFrontEnd` to enable the front end with empty tables; without the
 * latter every level is refused. A threshold comes from base-name file levels, then patterns, then
 * the default, and spdlog's own info floor still drops levels 0 and 1 that the filter accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturingLogger.hpp"
#include "corvel/hal/logging/Logging.hpp"
#include "logging/SpdlogLevel.hpp"

namespace logging = corvel::hal::logging;
using corvel::testing::CapturedLine;
using corvel::testing::ScopedCapturingLogger;
using corvel::testing::ScopedLogFrontEnd;

namespace {

// Source path whose base name is Analog.cpp, so a file-level rule set for "Analog.cpp" matches it
// by base name.
constexpr const char* kFile = "modules/corvel-hal/src/analog/Analog.cpp";

TEST(LogFilterOff, InitialStateRefusesEveryLevelAndPrintsNothing) {
    ScopedCapturingLogger capture;
    // Runs from -1 to 7 to cover one value on each side of the 0..6 range that `toSpdlogLevel`
    // maps.
    for (int level = -1; level <= 7; ++level) {
        EXPECT_FALSE(logging::shouldLog(level, kFile)) << "level " << level;
        logging::logMessage(level, kFile, "dropped");
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogFilterOff, ShutDownSilencesAnEnabledFrontEnd) {
    ScopedCapturingLogger capture;
    ScopedLogFrontEnd frontEnd;
    // Level 6 passes the default threshold once the front end is enabled, so the later refusal
    // comes from the shutdown flag alone.
    ASSERT_TRUE(logging::shouldLog(6, kFile));
    logging::setLoggingShutDown(true);
    EXPECT_FALSE(logging::shouldLog(6, kFile));
    logging::logMessage(4, kFile, "dropped");
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogFilterOff, NoDefaultLoggerMeansNothingToLog) {
    ScopedCapturingLogger capture;  // restores the default logger afterwards
    ScopedLogFrontEnd frontEnd;
    // With no default logger, `shouldLog` refuses even a level the threshold would accept, and
    // `logMessage` must return without output.
    spdlog::set_default_logger(nullptr);
    EXPECT_FALSE(logging::shouldLog(4, kFile));
    logging::logMessage(4, kFile, "nowhere to go");  // must not crash
}

struct LevelCase {
    int level;
    bool accepted;
};

class DefaultThreshold : public testing::TestWithParam<LevelCase> {};

TEST_P(DefaultThreshold, EnabledWithEmptyTablesAcceptsInfoAndAbove) {
    ScopedLogFrontEnd frontEnd;
    EXPECT_EQ(logging::shouldLog(GetParam().level, kFile), GetParam().accepted);
}

// The default threshold is 2: levels 0 and 1 are refused, -1 is refused as well, and 7 is
// accepted, because the comparison is plain integer order.
INSTANTIATE_TEST_SUITE_P(Levels, DefaultThreshold,
                         testing::Values(LevelCase{-1, false}, LevelCase{0, false},
                                         LevelCase{1, false}, LevelCase{2, true},
                                         LevelCase{3, true}, LevelCase{4, true}, LevelCase{5, true},
                                         LevelCase{6, true}, LevelCase{7, true}));

// Which threshold applies to a path: file levels by base name, then patterns in insertion
// order anywhere in the full path, then the default (set to 5 here, so that every rule shows).
struct ThresholdCase {
    const char* name;
    std::vector<std::pair<std::string, int>> fileLevels;
    std::vector<std::pair<std::string, int>> patterns;
    const char* path;
    int expectedThreshold;
};

class ThresholdLookup : public testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdLookup, PicksTheThresholdOfTheFirstMatchingRule) {
    const auto& c = GetParam();
    ScopedLogFrontEnd frontEnd;
    logging::setDefaultLogLevel(5);
    for (const auto& [name, level] : c.fileLevels) {
        frontEnd.setFileLevel(name, level);
    }
    for (const auto& [pattern, level] : c.patterns) {
        logging::addPatternLogLevel(pattern, level);
    }
    // Probing one below and exactly at the expected threshold pins it down: for an expected 1,
    // level 0 must be refused and level 1 accepted, which the default of 5 could not give.
    EXPECT_FALSE(logging::shouldLog(c.expectedThreshold - 1, c.path));
    EXPECT_TRUE(logging::shouldLog(c.expectedThreshold, c.path));
}

// With mixed separators, the base name starts after whichever of '/' or '\\' comes last.
// FirstInsertedPatternWins gives 3 although the second pattern matches the path more fully,
// because patterns are tried in insertion order.
INSTANTIATE_TEST_SUITE_P(
    Rules, ThresholdLookup,
    testing::Values(
        ThresholdCase{"NoRuleGivesTheDefault", {}, {}, "src/a.cpp", 5},
        ThresholdCase{"BaseNameOfSlashPath", {{"a.cpp", 1}}, {}, "x/y/a.cpp", 1},
        ThresholdCase{"BaseNameAfterLastOfMixedSeparators", {{"a.cpp", 1}}, {}, "x\\y/a.cpp", 1},
        ThresholdCase{"BackslashAfterSlash", {{"a.cpp", 1}}, {}, "x/y\\a.cpp", 1},
        ThresholdCase{"PathWithoutSeparatorIsItsOwnBaseName", {{"a.cpp", 1}}, {}, "a.cpp", 1},
        ThresholdCase{"TrailingSeparatorHasEmptyBaseName", {{"", 1}}, {}, "x/y/", 1},
        ThresholdCase{"BaseNameMatchIsCaseSensitive", {{"A.cpp", 1}}, {}, "x/a.cpp", 5},
        ThresholdCase{"BaseNameMatchIsExact", {{"a.cp", 1}}, {}, "x/a.cpp", 5},
        ThresholdCase{"FileLevelWinsOverPattern", {{"a.cpp", 1}}, {{"x/", 3}}, "x/a.cpp", 1},
        ThresholdCase{
            "PatternMatchesADirectory", {}, {{"corvel-hal/src", 3}}, "m/corvel-hal/src/z/b.cpp", 3},
        ThresholdCase{"FirstInsertedPatternWins",
                      {},
                      {{"src", 3}, {"corvel-hal/src/b.cpp", 1}},
                      "corvel-hal/src/b.cpp",
                      3},
        ThresholdCase{
            "LaterPatternWhenFirstMisses", {}, {{"nowhere", 3}, {"b.cpp", 1}}, "src/b.cpp", 1},
        ThresholdCase{"EmptyPatternMatchesEverything", {}, {{"", 0}}, "any/path.cpp", 0},
        ThresholdCase{"ThresholdSixStillLetsLevelSixThrough", {{"a.cpp", 6}}, {}, "a.cpp", 6},
        ThresholdCase{"NegativeThreshold", {{"a.cpp", -3}}, {}, "a.cpp", -3}),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

TEST(LogMessage, HandsTheFinishedTextToTheDefaultLoggerAtTheMappedLevel) {
    ScopedCapturingLogger capture;
    ScopedLogFrontEnd frontEnd;
    // The braces pass through untouched: `logMessage` takes finished text and does no formatting
    // of its own.
    logging::logMessage(3, kFile, "Analog port {} is {already} formatted");
    logging::logMessage(7, kFile, "seven becomes info");
    logging::logMessage(-2, kFile, "negative becomes info");
    // A null source reaches the logger as an empty source, and level 5 maps to critical.
    logging::logMessage(5, nullptr, "no source");
    const std::vector<CapturedLine> expected{
        {spdlog::level::warn, "Analog port {} is {already} formatted", kFile},
        {spdlog::level::info, "seven becomes info", kFile},
        {spdlog::level::info, "negative becomes info", kFile},
        {spdlog::level::critical, "no source", ""},
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST(LogMessage, DefaultLoggerStillDropsLevelsBelowInfo) {
    ScopedCapturingLogger capture;
    ScopedLogFrontEnd frontEnd;
    // Lowering Analog.cpp to 0 makes `shouldLog` accept 1, but the captured default logger still
    // filters at info, so neither debug nor trace appears.
    frontEnd.setFileLevel("Analog.cpp", 0);
    ASSERT_TRUE(logging::shouldLog(1, kFile));
    logging::logMessage(1, kFile, "debug");
    logging::logMessage(0, kFile, "trace");
    EXPECT_TRUE(capture.lines().empty());
}

// `currentLogSource` is empty before, between and after the calls. The captured source of each
// line shows it held the path only during the call.
TEST(LogMessage, CurrentLogSourceIsSetOnlyWhileLogging) {
    ScopedCapturingLogger capture;
    ScopedLogFrontEnd frontEnd;
    EXPECT_STREQ(logging::currentLogSource(), "");
    logging::logMessage(4, kFile, "with source");
    EXPECT_STREQ(logging::currentLogSource(), "");
    logging::logMessage(4, nullptr, "without source");
    EXPECT_STREQ(logging::currentLogSource(), "");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].source, kFile);
    EXPECT_EQ(lines[1].source, "");
}

// Level 6 maps to off, and any value outside 0..6 maps to info; this is the same mapping
// `logMessage` applied to 7 and -2.
TEST(SpdlogLevel, MapsZeroToSixAndEverythingElseToInfo) {
    const std::vector<std::pair<int, spdlog::level::level_enum>> cases{
        {-1, spdlog::level::info},    {0, spdlog::level::trace}, {1, spdlog::level::debug},
        {2, spdlog::level::info},     {3, spdlog::level::warn},  {4, spdlog::level::err},
        {5, spdlog::level::critical}, {6, spdlog::level::off},   {7, spdlog::level::info},
    };
    for (const auto& [level, expected] : cases) {
        EXPECT_EQ(logging::toSpdlogLevel(level), expected) << "level " << level;
    }
}

}  // namespace
