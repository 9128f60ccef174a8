#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Drawing.hpp"
#include "Reports.hpp"
#include "Session.hpp"
#include "WebAssets.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"

using corvel::hal::platform::platformBridge;
using corvel::hal::sim::parseScene;
using corvel::tools::fillPage;
using corvel::tools::RunResult;
using corvel::tools::scriptJson;
using corvel::tools::Session;
using corvel::tools::webAsset;
using corvel::tools::webAssets;
using corvel::tools::drawing::groupedDigits;
using corvel::tools::drawing::ordinal;

namespace {

// A second of a robot driving towards a wall, as a session records it.
RunResult shortRun() {
    Session session(platformBridge(),
                    parseScene(R"({
      "robot": {"width_cm": 10, "length_cm": 10, "wheel_radius_m": 0.03,
                "track_width_m": 0.2, "drive_mode": "differential", "time_constant_s": 0.05,
                "start_pose": {"x_cm": 20, "y_cm": 50, "theta_rad": 0},
                "sensors": {"0": {"kind": "distance", "range_cm": 80}}},
      "table": {"width_cm": 100, "height_cm": 100}
    })",
                               "short.json"),
                    "short.json");
    session.setWheelTarget(0, 3.0);
    session.setWheelTarget(1, 3.0);
    session.advanceTo(1.0);
    return session.result();
}

std::string html(const RunResult& result) {
    std::ostringstream out;
    corvel::tools::writeHtml(out, result, "short");
    return out.str();
}

}  // namespace

TEST(WebPage, FillPagePutsValuesAndEmbeddedFilesInPlace) {
    const std::map<std::string, std::string> values{
        {"a", "1"}, {"braces", "{{a}}"}, {"", "e"}, {"title", "T"}};
    struct Case {
        const char* page;
        std::string filled;
    };
    const Case cases[] = {
        {"no names", "no names"},
        {"{{a}}", "1"},
        {"x{{a}}y{{a}}z", "x1y1z"},
        {"{{}}", "e"},
        // What goes in is not searched again.
        {"{{braces}}", "{{a}}"},
        // A lone closing pair is text.
        {"a }} b", "a }} b"},
        // A name that is an embedded file's brings that file.
        {"<style>{{style.css}}</style>",
         "<style>" + std::string(webAsset("style.css")) + "</style>"},
        // A piece of page is filled in turn, with the same values: the shared head takes the
        // page's title and the stylesheet.
        {"{{page-head.html}}</style>",
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<link rel=\"icon\" href=\"data:,\">\n<title>T</title>\n<style>\n" +
             std::string(webAsset("style.css")) + "\n</style>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fillPage(c.page, values), c.filled) << c.page;
    }
}

TEST(WebPage, FillPageRefusesNamesNothingFills) {
    struct Case {
        const char* page;
        const char* message;
    };
    const Case cases[] = {
        {"{{nothing}}", "the page template asks for 'nothing', which nothing fills"},
        {"text {{a", "the page template has a '{{' that nothing closes"},
    };
    for (const auto& c : cases) {
        try {
            fillPage(c.page, {{"a", "1"}});
            ADD_FAILURE() << c.page << " was filled";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(WebPage, ScriptJsonWritesWhatCouldEndTheScriptOrALineAsEscapes) {
    struct Case {
        const char* json;
        const char* written;
    };
    const Case cases[] = {
        {R"({"a":[1,2.5,null]})", R"({"a":[1,2.5,null]})"},
        {R"(["</script><script>x()</script>"])",
         R"(["\u003c/script>\u003cscript>x()\u003c/script>"])"},
        {R"(["<!--<script>","-->"])", R"(["\u003c!--\u003cscript>","-->"])"},
        {"[\"a\xE2\x80\xA8 \xE2\x80\xA9.\"]", R"(["a\u2028 \u2029."])"},
        // Other characters of the same lead bytes, and a sequence cut short, stay as they are.
        {"[\"\xE2\x80\xA6\xE2\x80\xAA\"]", "[\"\xE2\x80\xA6\xE2\x80\xAA\"]"},
        {"[\"\xE2\x80", "[\"\xE2\x80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scriptJson(c.json), c.written) << c.json;
    }
}

TEST(WebPage, EmbeddedFilesAreThereByNameAndOthersAreRefused) {
    ASSERT_FALSE(webAssets().empty());
    for (const auto& asset : webAssets()) {
        EXPECT_EQ(webAsset(asset.name).data(), asset.text.data()) << asset.name;
    }
    EXPECT_NE(webAsset("table.js").find("const CorvelTable"), std::string::npos);
    try {
        webAsset("missing.js");
        ADD_FAILURE() << "missing.js was found";
    } catch (const std::invalid_argument& error) {
        // Every file there is, by name, in order.
        std::string names;
        for (const auto& asset : webAssets()) {
            names += (names.empty() ? "" : ", ") + std::string(asset.name);
        }
        EXPECT_EQ(error.what(), "there is no page file named 'missing.js'; there are " + names);
        EXPECT_NE(names.find("replay.html, replay.js, style.css, sweep.html, sweep.js, table.js"),
                  std::string::npos);
    }
}

TEST(WebPage, OrdinalsAndGroupedDigits) {
    const std::pair<std::uint64_t, const char*> ordinals[] = {
        {1, "1st"},   {2, "2nd"},     {3, "3rd"},     {4, "4th"},     {8, "8th"},
        {11, "11th"}, {12, "12th"},   {13, "13th"},   {21, "21st"},   {22, "22nd"},
        {23, "23rd"}, {101, "101st"}, {111, "111th"}, {112, "112th"}, {1002, "1002nd"},
    };
    for (const auto& [n, text] : ordinals) {
        EXPECT_EQ(ordinal(n), text);
    }
    const std::pair<std::uint64_t, const char*> grouped[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {192000, "192,000"}, {1234567, "1,234,567"},
    };
    for (const auto& [n, text] : grouped) {
        EXPECT_EQ(groupedDigits(n), text);
    }
}

TEST(WebPage, TheReplaySaysPlainlyWhenALongRunShowsOnlySomeSteps) {
    RunResult result = shortRun();
    const std::string everyStep = html(result);
    EXPECT_EQ(everyStep.find("{{"), std::string::npos);
    EXPECT_NE(everyStep.find("1.000 s simulated in 20 steps"), std::string::npos);
    EXPECT_EQ(everyStep.find("long run"), std::string::npos);

    result.steps = 192000;
    result.stride = 8;
    const std::string thinned = html(result);
    EXPECT_NE(thinned.find("1.000 s simulated in 192,000 steps"), std::string::npos);
    EXPECT_NE(thinned.find("<p class=\"note\" id=\"thinned\">long run: every 8th of 192,000 "
                           "steps is shown</p>"),
              std::string::npos);
}
