#include <pybind11/pybind11.h>

#include "corvel/hal/platform/PlatformBridge.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

namespace py = pybind11;
using corvel::hal::analog::AnalogSensor;
using corvel::sensors::et::ETSensor;

// AnalogSensor itself is registered by another module of the package (tovana.hal), which must
// be imported first.
PYBIND11_MODULE(irranger, m) {
    m.doc() = "Python bindings for corvel-irranger";

    py::class_<ETSensor, AnalogSensor>(m, "ETSensor")
        .def(py::init<int>(), py::arg("port"))
        .def("raw", &ETSensor::read);

    // Other modules (corvel_sim) reach the platform behind these reads through this table.
    namespace platform = corvel::hal::platform;
    py::set_shared_data(platform::bridgeKey,
                        const_cast<platform::PlatformBridge*>(&platform::platformBridge()));
}
