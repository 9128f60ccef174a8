#pragma once

#include "corvel/hal/platform/PlatformBridge.hpp"

namespace corvel::simbinding {

// The bridge to the platform behind irranger's reads, importing irranger (and tovana.hal
// before it) when no bridge is published yet. Throws pybind11::import_error, saying why,
// when irranger cannot be imported or publishes a table of another version or build.
const hal::platform::PlatformBridge& findPlatformBridge();

}  // namespace corvel::simbinding
