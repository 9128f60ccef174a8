/*
 * Defines the Python module `hal` with pybind11, exposing the hardware layer's base types.
 * AnalogSensor and IMotor are registered bare, with no constructor or methods, so Python can name
 * them and types bound elsewhere can derive from them. ChassisVelocity gets a keyword constructor
 * whose arguments all default to zero, writable fields, equality and a repr. MotorCommands exposes
 * its fields read-only.
 */
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "corvel/foundation/ChassisVelocity.hpp"
#include "corvel/hal/analog/AnalogSensor.hpp"
#include "corvel/hal/motor/IMotor.hpp"
#include "corvel/kinematics/MotorCommands.hpp"

namespace py = pybind11;
using corvel::foundation::ChassisVelocity;
using corvel::hal::analog::AnalogSensor;
using corvel::hal::motor::IMotor;
using corvel::kinematics::MotorCommands;

PYBIND11_MODULE(hal, m) {
    m.doc() = "Stand-in for tovana.hal: the hardware-layer base types";

    // Default holder: sensors derived from it in other modules are owned by std::unique_ptr.
    py::class_<AnalogSensor>(m, "AnalogSensor");

    // With no constructor bound, Python cannot create an IMotor directly.
    py::class_<IMotor>(m, "IMotor");

    py::class_<ChassisVelocity>(m, "ChassisVelocity",
                                "Chassis velocity in the body frame: vx forward and vy to the "
                                "left in m/s, wz counter-clockwise in rad/s")
        .def(py::init([](double vx, double vy, double wz) { return ChassisVelocity{vx, vy, wz}; }),
             py::arg("vx") = 0.0, py::arg("vy") = 0.0, py::arg("wz") = 0.0)
        .def_readwrite("vx", &ChassisVelocity::vx)
        .def_readwrite("vy", &ChassisVelocity::vy)
        .def_readwrite("wz", &ChassisVelocity::wz)
        .def(py::self == py::self)
        .def("__repr__", [](const ChassisVelocity& v) {
            // {!r} applies Python's repr to each float, so the printed text reads back as the same
            // constructor call.
            return py::str("ChassisVelocity(vx={!r}, vy={!r}, wz={!r})").format(v.vx, v.vy, v.wz);
        });

    // No constructor is bound, so Python only receives MotorCommands from bound functions and
    // never builds one itself.
    py::class_<MotorCommands>(m, "MotorCommands", "Motor commands of one control step")
        .def_readonly("wheel_speeds", &MotorCommands::wheelSpeeds, "Target wheel speeds, rad/s")
        .def_readonly("saturated", &MotorCommands::saturated,
                      "Whether the wheel speeds were scaled down to the limit")
        .def_readonly("scale", &MotorCommands::scale, "The factor they were scaled by");
}
