#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <memory>
#include <sstream>
#include <string>

#include "BridgeLookup.hpp"
#include "Reports.hpp"
#include "Session.hpp"
#include "SimMotor.hpp"
#include "corvel/kinematics/DifferentialDrive.hpp"
#include "corvel/kinematics/MecanumDrive.hpp"

namespace py = pybind11;
using corvel::hal::motor::IMotor;
using corvel::hal::sim::SceneError;
using corvel::kinematics::DifferentialDrive;
using corvel::kinematics::IKinematics;
using corvel::kinematics::MecanumDrive;
using corvel::kinematics::MotorDrive;
using corvel::tools::Session;
using corvel::tools::SimMotor;

namespace {

template <typename Write>
std::string written(const Write& write) {
    std::ostringstream out;
    write(out);
    return out.str();
}

// Typed for the stub, so that the Python around it type-checks strictly.
using PoseTuple = py::typing::Tuple<py::float_, py::float_, py::float_>;
using TickTuple = py::typing::Tuple<py::float_, py::float_, py::float_, py::float_,
                                    py::typing::Tuple<py::float_, py::ellipsis>,
                                    py::typing::Tuple<py::int_, py::ellipsis>>;

std::vector<float> firstOf(const float* values, std::uint32_t count) {
    return {values, values + count};
}

py::typing::List<TickTuple> tickList(const Session& session) {
    py::typing::List<TickTuple> out;
    for (const auto& tick : session.ticks()) {
        out.append(py::make_tuple(tick.time, tick.pose.x, tick.pose.y, tick.pose.theta,
                                  py::tuple(py::cast(tick.wheelSpeeds)),
                                  py::tuple(py::cast(tick.readings))));
    }
    return out;
}

}  // namespace

// The session and the drivetrain live here, the Python around them in the corvel_sim package.
PYBIND11_MODULE(_native, m) {
    m.doc() = "Native part of corvel_sim: simulation sessions, simulated motors, drivetrains";
    // IKinematics comes from kinematics, IMotor and the value types from tovana.hal, which
    // kinematics imports.
    py::module_::import("kinematics");
    const auto& bridge = corvel::simbinding::findPlatformBridge();

    py::register_exception<corvel::tools::ProgramStalled>(m, "ProgramStalled", PyExc_RuntimeError);
    py::register_exception<corvel::tools::SessionDetached>(m, "SimulationClosed",
                                                           PyExc_RuntimeError);
    py::register_exception<SceneError>(m, "SceneError", PyExc_ValueError);

    using corvel::hal::platform::BridgeWorldState;
    py::class_<BridgeWorldState>(m, "WorldState", "The attached world after its last step")
        .def_readonly("clock", &BridgeWorldState::clock)
        .def_property_readonly("pose",
                               [](const BridgeWorldState& s) -> PoseTuple {
                                   return py::make_tuple(s.pose.x, s.pose.y, s.pose.theta);
                               })
        .def_property_readonly(
            "wheel_speeds",
            [](const BridgeWorldState& s) { return firstOf(s.wheelSpeed, s.wheelCount); })
        .def_property_readonly(
            "wheel_angles",
            [](const BridgeWorldState& s) { return firstOf(s.wheelAngle, s.wheelCount); })
        .def_property_readonly("motor_commands",
                               [](const BridgeWorldState& s) { return firstOf(s.motorCommand, 4); })
        .def_readonly("yaw_rate", &BridgeWorldState::yawRate)
        .def_readonly("wall_contacts", &BridgeWorldState::wallContacts);

    py::class_<Session, std::shared_ptr<Session>>(m, "Session")
        .def(py::init([&bridge](const std::string& text, const std::string& name) {
                 return std::make_shared<Session>(bridge, corvel::hal::sim::parseScene(text, name),
                                                  name);
             }),
             py::arg("text"), py::arg("name"))
        .def("advance_to", &Session::advanceTo, py::arg("time"))
        .def_property_readonly("time", &Session::time)
        .def("set_motor_command", &Session::setMotorCommand, py::arg("slot"), py::arg("rad_per_s"))
        .def("set_wheel_target", &Session::setWheelTarget, py::arg("wheel"), py::arg("rad_per_s"))
        .def("state", &Session::state)
        .def("reading", &Session::reading, py::arg("port"))
        .def("history",
             [](const Session& s) {
                 py::typing::List<PoseTuple> out;
                 for (const auto& pose : s.history()) {
                     out.append(py::make_tuple(pose.x, pose.y, pose.theta));
                 }
                 return out;
             })
        .def("ticks", &tickList)
        .def_property_readonly("tick_count", [](const Session& s) { return s.ticks().size(); })
        .def_property_readonly("ports", [](const Session& s) { return s.result().ports; })
        .def_property_readonly("wheel_count", &Session::wheelCount)
        .def_property_readonly("attached", &Session::attached)
        .def("watch", &Session::watch, py::arg("on"), py::arg("limit"))
        .def("note", &Session::note)
        .def("seed_noise", &Session::seedNoise, py::arg("seed"))
        .def("add_wall_clock", &Session::addWallClock, py::arg("seconds"))
        .def("close", &Session::close)
        .def("csv",
             [](const Session& s) {
                 const auto result = s.result();
                 return written([&](std::ostream& out) { corvel::tools::writeCsv(out, result); });
             })
        .def(
            "svg",
            [](const Session& s, const std::string& title) {
                const auto result = s.result();
                return written(
                    [&](std::ostream& out) { corvel::tools::writeSvg(out, result, title); });
            },
            py::arg("title"));

    py::class_<SimMotor, IMotor>(m, "SimMotor",
                                 "The motor of one simulated wheel; target and measured "
                                 "speeds in rad/s")
        .def("set_velocity", &SimMotor::setVelocity, py::arg("rad_per_s"))
        .def("set_power", &SimMotor::setPower, py::arg("percent"))
        .def("velocity", &SimMotor::velocity)
        .def("brake", &SimMotor::brake)
        .def_property_readonly("wheel", &SimMotor::wheel)
        .def_property_readonly("max_speed", &SimMotor::maxSpeed);

    py::class_<MotorDrive, IKinematics, std::shared_ptr<MotorDrive>>(
        m, "MotorDrive", "A drivetrain of velocity-controlled wheel motors")
        .def("inverse_kinematics", &MotorDrive::inverse_kinematics, py::arg("velocity"))
        .def("forward_kinematics", &MotorDrive::forward_kinematics, py::arg("wheel_speeds"))
        .def_property("max_wheel_speed", &MotorDrive::maxWheelSpeed,
                      &MotorDrive::set_max_wheel_speed)
        .def_property_readonly("wheel_radius",
                               [](const MotorDrive& d) { return d.geometry().wheelRadius; })
        .def_property_readonly("track_width",
                               [](const MotorDrive& d) { return d.geometry().trackWidth; })
        .def_property_readonly("wheelbase",
                               [](const MotorDrive& d) { return d.geometry().wheelbase; });
    py::class_<DifferentialDrive, MotorDrive, std::shared_ptr<DifferentialDrive>>(
        m, "DifferentialDrive", "Two wheels on one axle: wheel 0 left, wheel 1 right");
    py::class_<MecanumDrive, MotorDrive, std::shared_ptr<MecanumDrive>>(
        m, "MecanumDrive", "Four mecanum wheels, 0 to 3 in the simulator's order");

    m.def("make_drive", &corvel::tools::makeSimDrive, py::arg("session"),
          py::arg("max_wheel_speed"));
}
