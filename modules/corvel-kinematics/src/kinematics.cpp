#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>

#include "corvel/kinematics/IKinematics.hpp"

namespace py = pybind11;
using corvel::kinematics::IKinematics;

// The value types (ChassisVelocity, MotorCommands, IMotor) are registered by tovana.hal, which
// is imported before the members are defined so that their signatures name the Python classes.
PYBIND11_MODULE(kinematics, m) {
    m.doc() = "Python bindings for corvel-kinematics";
    py::module_::import("tovana.hal");

    py::class_<IKinematics, std::shared_ptr<IKinematics>>(m, "IKinematics")
        .def("wheel_count", &IKinematics::wheel_count)
        .def("apply_command", &IKinematics::apply_command, py::arg("cmd"), py::arg("dt"))
        .def("estimate_state", &IKinematics::estimate_state)
        .def("hard_stop", &IKinematics::hard_stop)
        .def("apply_power_command", &IKinematics::apply_power_command, py::arg("direction"),
             py::arg("power_percent"),
             "Command motors at raw open-loop power using kinematics for direction")
        .def("supports_lateral_motion", &IKinematics::supports_lateral_motion,
             "Query whether the drivetrain can strafe sideways (vy motion)")
        .def_property_readonly("motors", &IKinematics::motors,
                               "List of motors managed by this kinematics model");
}
