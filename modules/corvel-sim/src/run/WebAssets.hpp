#pragma once

// The pages' files (modules/corvel-sim/web/: page templates, the stylesheet, the scripts),
// compiled in when the library is built, and the filling of a page template.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::tools {

struct WebAsset {
    std::string_view name;  // the file's name in web/: "table.js"
    std::string_view text;
};

// Every embedded file, sorted by name. Defined by the source the build generates from web/.
const std::vector<WebAsset>& webAssets();

// The text of the embedded file `name`. Throws std::invalid_argument, naming the files there
// are, for any other name.
std::string_view webAsset(std::string_view name);

// `page` with each {{name}} replaced by values[name], or else by the embedded file of that name
// (so a template says which stylesheet and scripts it inlines). A value, a stylesheet or a
// script put in is not searched again; an embedded piece of page (a name ending in .html, such
// as page-head.html, the head every page starts with) is filled in turn with the same values.
// Throws std::logic_error for a name that neither gives (the template and its writer disagree)
// and for pieces nested too deep.
std::string fillPage(std::string_view page, const std::map<std::string, std::string>& values);

// JSON text to put inside a <script> element: '<', U+2028 and U+2029 stand only inside strings,
// where \u003c, \u2028 and \u2029 mean the same, and neither close the element, open a comment
// in it nor end a line.
std::string scriptJson(std::string_view json);

}  // namespace corvel::tools
