#include "BridgeLookup.hpp"

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

namespace py = pybind11;

namespace corvel::simbinding {
namespace {

using hal::platform::PlatformBridge;

const char* const kReinstall = "install irranger and corvel_sim from one build of corvel-python";

}  // namespace

const PlatformBridge& findPlatformBridge() {
    void* published = py::get_shared_data(hal::platform::bridgeKey);
    if (published == nullptr) {
        try {
            // irranger derives its sensor from the base class that tovana.hal registers.
            py::module_::import("tovana.hal");
            py::module_::import("irranger");
        } catch (py::error_already_set& failure) {
            throw py::import_error(
                std::string("corvel_sim drives the platform behind irranger's sensor reads, "
                            "but irranger cannot be imported: ") +
                failure.what());
        }
        published = py::get_shared_data(hal::platform::bridgeKey);
    }
    if (published == nullptr) {
        throw py::import_error(
            std::string("the irranger module in this process publishes no platform bridge "
                        "(it predates corvel_sim); ") +
            kReinstall);
    }
    const auto& found = *static_cast<const PlatformBridge*>(published);
    const PlatformBridge& own = hal::platform::platformBridge();
    if (found.version != own.version) {
        throw py::import_error("corvel_sim speaks version " + std::to_string(own.version) +
                               " of irranger's platform bridge, but irranger publishes version " +
                               std::to_string(found.version) + "; " + kReinstall);
    }
    if (found.size != own.size || std::strcmp(found.buildId, own.buildId) != 0) {
        throw py::import_error(std::string("corvel_sim (build ") + own.buildId +
                               ") and irranger (build " + found.buildId +
                               ") come from different builds; " + kReinstall);
    }
    return found;
}

}  // namespace corvel::simbinding
