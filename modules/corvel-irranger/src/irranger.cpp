#include <pybind11/pybind11.h>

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
}
