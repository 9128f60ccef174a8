#include <pybind11/pybind11.h>

#include "corvel/hal/analog/AnalogSensor.hpp"

namespace py = pybind11;

PYBIND11_MODULE(hal, m) {
    m.doc() = "Stand-in for tovana.hal: the hardware-layer base types";

    // Default holder: sensors derived from it in other modules are owned by std::unique_ptr.
    py::class_<corvel::hal::analog::AnalogSensor>(m, "AnalogSensor");
}
