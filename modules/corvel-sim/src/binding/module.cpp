#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "BridgeLookup.hpp"
#include "ForkGuard.hpp"
#include "GoalTracker.hpp"
#include "Reports.hpp"
#include "ScenePreview.hpp"
#include "Session.hpp"
#include "SimMotor.hpp"
#include "TableView.hpp"
#include "WebAssets.hpp"
#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/kinematics/MotorDrive.hpp"

namespace py = pybind11;
using corvel::hal::motor::IMotor;
using corvel::hal::sim::SceneError;
using corvel::kinematics::IKinematics;
using corvel::kinematics::MotorDrive;
using corvel::tools::Session;
using corvel::tools::SimDifferentialDrive;
using corvel::tools::SimMecanumDrive;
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

// Runs Python's signal handlers: a long advance stays interruptible, Ctrl-C stopping it within
// a few thousand steps.
void checkSignals() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

}  // namespace

// The session and the drivetrain live here, the Python around them in the corvel_sim package.
PYBIND11_MODULE(_native, m) {
    m.doc() = "Native part of corvel_sim: simulation sessions, simulated motors, drivetrains";
    // IKinematics comes from kinematics, IMotor and the value types from tovana.hal, which
    // kinematics imports.
    py::module_::import("kinematics");
    const auto& bridge = corvel::simbinding::findPlatformBridge();

    // Raised into a program that stalls; a BaseException, so that its `except Exception` cannot
    // swallow it. Simulation.run turns it into the public ProgramStalled.
    py::register_exception<corvel::tools::ProgramStalled>(m, "StallStop", PyExc_BaseException);
    m.attr("STALL_ADVICE") = corvel::tools::kStallAdvice;
    corvel::simbinding::registerForkGuard();
    m.def("guard_forks", &corvel::simbinding::guardForks, py::arg("on"),
          "Whether a fork of the calling thread (on) ends its child at once; returns whether the "
          "thread was guarded before");
    m.def("refused_forks", &corvel::simbinding::refusedForks,
          "How many forks guarded threads made since the process started");
    m.attr("LARGEST_WHEEL_SPEED") = corvel::kinematics::kLargestWheelSpeed;
    m.attr("DEFAULT_MAX_WHEEL_SPEED") =
        static_cast<double>(corvel::hal::sim::kDefaultMaxWheelSpeed);
    // The public exceptions carry their own docstrings: without one, help() shows their base's
    // ("Unspecified run-time error.").
    py::register_exception<corvel::tools::SessionDetached>(m, "SimulationClosed",
                                                           PyExc_RuntimeError)
        .attr("__doc__") =
        "A simulation that was closed, or replaced by a later one (one simulation is attached\n"
        "at a time), refuses further use; its record and reports stay available.";
    py::register_exception<SceneError>(m, "SceneError", PyExc_ValueError).attr("__doc__") =
        "A scene that cannot be loaded: the message names the file and the value, and says\n"
        "why (\"scene.json: robot.friction_coefficient: must be more than 0 (got -1): ...\").";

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
        .def_readonly("wall_contacts", &BridgeWorldState::wallContacts)
        .def_readonly("slid_seconds", &BridgeWorldState::slidSeconds);

    using corvel::hal::sim::DriveProgram;
    using corvel::hal::sim::Scene;
    using corvel::tools::RunResult;
    py::class_<Scene>(m, "Scene", "A scene file, loaded and checked")
        .def_static("load", &corvel::hal::sim::loadScene, py::arg("path"))
        .def_static("parse", &corvel::hal::sim::parseScene, py::arg("text"), py::arg("name"))
        .def_property_readonly("label", [](const Scene& s) { return s.world.label; })
        .def_property_readonly(
            "max_wheel_speed",
            [](const Scene& s) {
                return s.maxWheelSpeed.value_or(corvel::hal::sim::kDefaultMaxWheelSpeed);
            })
        .def("warnings", &corvel::tools::sceneWarnings)
        .def("check_report", &corvel::tools::checkReport, py::arg("path"))
        .def_property_readonly("imperfect_parts",
                               [](const Scene& s) { return corvel::tools::imperfectParts(s); })
        .def_property_readonly("zones",
                               [](const Scene& s) {
                                   std::vector<std::string> names;
                                   for (const auto& zone : s.zones) {
                                       names.push_back(zone.name);
                                   }
                                   return names;
                               })
        .def("goal_description", [](const Scene& s) -> std::optional<std::string> {
            if (!s.goal) {
                return std::nullopt;
            }
            return corvel::tools::GoalTracker(s).description();
        });
    py::class_<DriveProgram>(m, "DriveProgram", "A timeline of motor commands, loaded")
        .def(py::init<>())
        .def_static("load", &corvel::hal::sim::loadDriveProgram, py::arg("path"))
        .def_property_readonly("duration", &DriveProgram::duration)
        .def_property_readonly("empty", [](const DriveProgram& p) { return p.phases.empty(); });
    using corvel::tools::GoalJudgement;
    py::class_<GoalJudgement>(m, "GoalJudgement", "How a run stands against its scene's goal")
        .def_readonly("status", &GoalJudgement::status)
        .def_readonly("met_at", &GoalJudgement::metAt)
        .def_readonly("why_missed", &GoalJudgement::whyMissed)
        .def_readonly("description", &GoalJudgement::description)
        .def_readonly("slid_seconds", &GoalJudgement::slidSeconds,
                      "How long the robot slid up to the verdict (s): by the step that met or "
                      "missed the goal, or by now while it is open");
    py::class_<RunResult>(m, "RunRecord", "What a run did, for its reports")
        .def_property_readonly(
            "time", [](const RunResult& r) { return r.ticks.empty() ? 0.0 : r.ticks.back().time; })
        .def_property_readonly("steps", &corvel::tools::stepCount)
        .def_readonly("goal", &RunResult::goal)
        .def_readonly("stored_read_ports", &RunResult::storedReadPorts)
        .def_readonly("drive_commands", &RunResult::driveCommands,
                      "The commands the program gave its drivetrain (apply_command)")
        .def_readonly("capped_commands", &RunResult::cappedCommands,
                      "Drive commands that asked more than the wheel-speed limit, so that the "
                      "drive scaled them down")
        .def_readonly("largest_cap_factor", &RunResult::largestCapFactor,
                      "How many times the wheel-speed limit the most capped command asked; None "
                      "while no command was capped")
        .def(
            "path",
            [](const RunResult& r, std::size_t maxPoints) {
                py::typing::List<py::typing::Tuple<py::float_, py::float_>> out;
                for (const auto& [x, y] : corvel::tools::thinnedPath(r, maxPoints)) {
                    out.append(py::make_tuple(x, y));
                }
                return out;
            },
            py::arg("max_points"),
            "The path (cm) from the start, thinned to at most max_points points")
        .def("csv",
             [](const RunResult& r) {
                 return written([&](std::ostream& out) { corvel::tools::writeCsv(out, r); });
             })
        .def(
            "svg",
            [](const RunResult& r, const std::string& title) {
                return written([&](std::ostream& out) { corvel::tools::writeSvg(out, r, title); });
            },
            py::arg("title"))
        .def(
            "html",
            [](const RunResult& r, const std::string& title) {
                return written([&](std::ostream& out) { corvel::tools::writeHtml(out, r, title); });
            },
            py::arg("title"))
        .def(
            "summary",
            [](const RunResult& r, std::optional<double> dt) {
                return written([&](std::ostream& out) { corvel::tools::writeSummary(out, r, dt); });
            },
            py::arg("dt"));
    m.def(
        "tick_count",
        [](double dt, double duration) {
            return corvel::tools::tickCount(corvel::tools::RunOptions{dt, duration, ""});
        },
        py::arg("dt"), py::arg("duration"));
    using corvel::tools::TimelineRun;
    py::class_<TimelineRun>(m, "TimelineRun", "A scene run under a timeline of motor commands")
        .def(py::init([&bridge](const Scene& scene, const DriveProgram& program, double dt,
                                double duration, const std::string& name,
                                const std::string& csvPath, std::uint64_t seed) {
                 return std::make_unique<TimelineRun>(
                     bridge, scene, program, corvel::tools::RunOptions{dt, duration, csvPath}, name,
                     seed);
             }),
             py::arg("scene"), py::arg("program"), py::arg("dt"), py::arg("duration"),
             py::arg("name"), py::arg("csv_path") = "", py::arg("seed") = 0)
        .def("run", [](TimelineRun& run) { run.run(checkSignals); })
        .def_property_readonly("finished", &TimelineRun::finished)
        .def("record", &TimelineRun::result)
        .def("finish_csv", &TimelineRun::finishCsv)
        .def("close", &TimelineRun::close);
    m.attr("MAX_ADVANCE_SECONDS") = corvel::tools::kMaxAdvanceSeconds;
    m.attr("KEEP_ALL_TICKS") = corvel::tools::TickLog::kKeepAll;

    using corvel::tools::SensorView;
    py::class_<SensorView>(m, "SensorView", "One simulated sensor as the robot is now")
        .def_readonly("port", &SensorView::port)
        .def_readonly("reading", &SensorView::reading)
        .def_readonly("reach", &SensorView::reach, "cm along its ray; None for a line sensor");

    py::class_<Session, std::shared_ptr<Session>>(m, "Session")
        .def(py::init([&bridge](const Scene& scene, const std::string& name, std::uint64_t seed) {
                 return std::make_shared<Session>(bridge, scene, name, seed);
             }),
             py::arg("scene"), py::arg("name"), py::arg("seed") = 0)
        .def(
            "advance_to",
            [](Session& s, double time, const std::optional<std::function<void()>>& poll) {
                // `poll` may raise to stop a long advance: the end of a run, asked for meanwhile.
                s.advanceTo(time, [&poll] {
                    checkSignals();
                    if (poll) {
                        (*poll)();
                    }
                });
            },
            py::arg("time"), py::arg("poll") = py::none())
        .def_property_readonly("time", &Session::time)
        .def("set_motor_command", &Session::setMotorCommand, py::arg("slot"), py::arg("rad_per_s"))
        .def("set_wheel_target", &Session::setWheelTarget, py::arg("wheel"), py::arg("rad_per_s"))
        .def("state", &Session::state)
        .def("reading", &Session::reading, py::arg("port"))
        .def("ticks", &tickList)
        .def_property_readonly("tick_count", &Session::tickCount)
        .def("keep_ticks", &Session::keepTicks, py::arg("count"))
        .def("csv",
             [](const Session& s) { return written([&](std::ostream& out) { s.writeCsv(out); }); })
        .def("stream_csv", &Session::streamCsv, py::arg("path"))
        .def("finish_csv", &Session::finishCsv)
        .def_property_readonly("stalled", &Session::stalled)
        .def_property_readonly("read_seconds", &Session::readSeconds)
        .def("goal", &Session::goal)
        .def("stored_read_ports", &Session::storedReadPorts)
        .def("stored_read_mask", &Session::storedReadMask)
        .def(
            "in_zone",
            [](const Session& s, const std::string& name, bool wholeFootprint) {
                return s.inZone(name, wholeFootprint ? corvel::hal::sim::InsideRule::Footprint
                                                     : corvel::hal::sim::InsideRule::Centre);
            },
            py::arg("name"), py::arg("whole_footprint"))
        .def_property_readonly("ports", &Session::ports)
        .def_property_readonly("wheel_count", &Session::wheelCount)
        .def_property_readonly("attached", &Session::attached)
        .def("watch", &Session::watch, py::arg("on"), py::arg("limit"))
        .def("note", &Session::note)
        .def("activity_exceeded", &Session::activityExceeded)
        .def("seed_noise", &Session::seedNoise, py::arg("seed"))
        .def("sleep_lateness", &Session::sleepLateness)
        .def("add_wall_clock", &Session::addWallClock, py::arg("seconds"))
        .def("close", &Session::close)
        .def("record", &Session::result)
        .def("sensor_view", &Session::sensorView)
        .def(
            "place_robot",
            [](Session& s, float x, float y, float theta) { s.placeRobot({x, y, theta}); },
            py::arg("x"), py::arg("y"), py::arg("theta"));

    // What help() shows of the drivetrains and their motors, which a program holds: the stubs
    // (scripts/generate_stubs.py) take the same text from here.
    py::class_<SimMotor, IMotor>(m, "SimMotor",
                                 "The motor of one simulated wheel; target and measured "
                                 "speeds in rad/s")
        .def("set_velocity", &SimMotor::setVelocity, py::arg("rad_per_s"),
             "Sets the wheel's target speed, rad/s (positive turns it forwards); the simulated\n"
             "wheel reaches it as its response and friction allow.")
        .def("set_power", &SimMotor::setPower, py::arg("percent"),
             "Sets the target to `percent` (-100 to 100) of max_speed; ValueError otherwise.")
        .def("velocity", &SimMotor::velocity, "The simulated wheel's measured speed, rad/s.")
        .def("brake", &SimMotor::brake,
             "Sets the target to 0: the wheel then slows as its response and friction say.")
        .def_property_readonly("wheel", &SimMotor::wheel, "The wheel it drives, from 0.")
        .def_property_readonly("max_speed", &SimMotor::maxSpeed,
                               "What full power means, rad/s: the drive's wheel-speed limit.");

    py::class_<MotorDrive, IKinematics, std::shared_ptr<MotorDrive>>(
        m, "MotorDrive",
        R"doc(A drivetrain of velocity-controlled wheel motors

The simulator's drivetrains: apply_command raises ValueError, and changes no motor,
for a velocity that is not finite, one whose wheel speeds overflow (vx=1e308), or a
dt below 0. apply_power_command takes only the direction of `direction`: 1e307 drives
as 1 does. max_wheel_speed (rad/s) must be finite and above 0; a command that would
exceed it on any wheel is scaled down as a whole.)doc")
        .def("inverse_kinematics", &MotorDrive::inverse_kinematics, py::arg("velocity"),
             "The wheel speeds (rad/s, in wheel order) that move the chassis at `velocity`.")
        .def("forward_kinematics", &MotorDrive::forward_kinematics, py::arg("wheel_speeds"),
             "The chassis velocity that `wheel_speeds` (rad/s, one per wheel) produce.")
        .def_property("max_wheel_speed", &MotorDrive::maxWheelSpeed,
                      &MotorDrive::set_max_wheel_speed,
                      "The fastest a command may turn any wheel, rad/s; apply_command scales\n"
                      "a faster one down as a whole.")
        .def_property_readonly(
            "wheel_radius", [](const MotorDrive& d) { return d.geometry().wheelRadius; },
            "The wheels' radius, m.")
        .def_property_readonly(
            "track_width", [](const MotorDrive& d) { return d.geometry().trackWidth; },
            "The distance between the left and right wheels' centres, m.")
        .def_property_readonly(
            "wheelbase", [](const MotorDrive& d) { return d.geometry().wheelbase; },
            "The distance between the front and rear axles, m.");
    // The drives make_drive builds, which count their commands on the session.
    py::class_<SimDifferentialDrive, MotorDrive, std::shared_ptr<SimDifferentialDrive>>(
        m, "DifferentialDrive", R"doc(Two wheels on one axle: wheel 0 left, wheel 1 right

It cannot strafe: apply_command drives the vx and wz of its command and ignores vy,
and supports_lateral_motion() is False.)doc");
    py::class_<SimMecanumDrive, MotorDrive, std::shared_ptr<SimMecanumDrive>>(
        m, "MecanumDrive", "Four mecanum wheels, 0 to 3 in the simulator's order");

    m.def("make_drive", &corvel::tools::makeSimDrive, py::arg("session"),
          py::arg("max_wheel_speed"));

    // The pages' files and the table's view, for the pages written in Python.
    m.def(
        "web_asset", [](const std::string& name) { return corvel::tools::webAsset(name); },
        py::arg("name"), "The text of one of the pages' files (web/), by its name");
    m.def(
        "web_asset_names",
        [] {
            std::vector<std::string_view> names;
            for (const auto& asset : corvel::tools::webAssets()) {
                names.push_back(asset.name);
            }
            return names;
        },
        "The names of the pages' files, sorted");
    m.def(
        "table_view",
        [](const Scene& scene) -> py::typing::Dict<py::str, py::object> {
            return py::module_::import("json").attr("loads")(
                corvel::tools::sceneTableViewJson(scene));
        },
        py::arg("scene"), "The scene's table drawing (SVG) and its view, as table.js reads it");
    m.def(
        "fill_page",
        [](const std::string& page, const std::map<std::string, std::string>& values) {
            return corvel::tools::fillPage(corvel::tools::webAsset(page), values);
        },
        py::arg("page"), py::arg("values"),
        "The page template `page` (a file of web/) filled: each {{name}} by values[name], or "
        "else by the file of that name");

    // The scene before it runs: corvel-sim show.
    m.def(
        "scene_svg",
        [](const Scene& scene, const std::string& title) {
            return written(
                [&](std::ostream& out) { corvel::tools::writeSceneSvg(out, scene, title); });
        },
        py::arg("scene"), py::arg("title"),
        "The scene with a grid and the robot at its start pose with its sensors, as SVG");
    m.def(
        "scene_html",
        [](const Scene& scene, const std::string& title) {
            return written(
                [&](std::ostream& out) { corvel::tools::writeSceneHtml(out, scene, title); });
        },
        py::arg("scene"), py::arg("title"), "The same picture in a page that reads the pointer");
}
