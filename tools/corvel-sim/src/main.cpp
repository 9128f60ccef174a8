// corvel-sim: drive a simulated robot from the command line.
//
//   corvel-sim run SCENE [--program FILE] [--dt 0.05] [--duration S] [--csv FILE] [--svg FILE]
//   corvel-sim check SCENE

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Reports.hpp"
#include "SimulationRun.hpp"
#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace {

using corvel::hal::sim::DriveProgram;
using corvel::hal::sim::Scene;
namespace tools = corvel::tools;

// An output file opened before the run, so that a bad path fails at once.
std::optional<std::ofstream> openOutput(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::ofstream out(path);
    if (!out) {
        throw std::runtime_error(fmt::format("{}: cannot write: {}", path, std::strerror(errno)));
    }
    return out;
}

void finishOutput(std::optional<std::ofstream>& out, const std::string& path) {
    if (out) {
        out->close();
        if (!*out) {
            throw std::runtime_error(fmt::format("{}: writing failed", path));
        }
    }
}

void printWarnings(const Scene& scene, const std::string& path) {
    for (const auto& warning : tools::sceneWarnings(scene)) {
        std::cerr << path << ": warning: " << warning << '\n';
    }
}

int check(const std::string& scenePath) {
    const Scene scene = corvel::hal::sim::loadScene(scenePath);
    printWarnings(scene, scenePath);
    const auto& world = scene.world;
    std::size_t walls = 0;
    for (const auto& element : world.table.elements) {
        walls += element.kind == corvel::hal::sim::ElementKind::Wall;
    }
    std::cout << fmt::format(
        "{}: ok: {} drive, {} x {} cm table with {} lines and {} walls, "
        "{} simulated sensors\n",
        scenePath,
        world.driveMode == corvel::hal::sim::DriveMode::Mecanum ? "mecanum" : "differential",
        world.table.width, world.table.height, world.table.elements.size() - walls, walls,
        world.sensors.size());
    return 0;
}

struct RunArguments {
    std::string scene;
    std::string program;
    double dt = 0.05;
    std::optional<double> duration;
    std::string csv;
    std::string svg;
};

int run(const RunArguments& args) {
    // Everything is read and checked before the world is attached or anything is written.
    const Scene scene = corvel::hal::sim::loadScene(args.scene);
    const DriveProgram program =
        args.program.empty() ? DriveProgram{} : corvel::hal::sim::loadDriveProgram(args.program);
    tools::RunOptions options;
    options.dt = args.dt;
    options.duration = args.duration.value_or(program.phases.empty() ? 5.0 : program.duration());
    tools::tickCount(options);
    auto csv = openOutput(args.csv);
    auto svg = openOutput(args.svg);
    printWarnings(scene, args.scene);

    const tools::RunResult result = tools::runScene(scene, program, options);

    if (csv) {
        tools::writeCsv(*csv, result);
        finishOutput(csv, args.csv);
    }
    if (svg) {
        const std::string name = scene.world.label.empty() ? args.scene : scene.world.label;
        tools::writeSvg(*svg, result, name);
        finishOutput(svg, args.svg);
    }
    std::cout << "scene       " << args.scene << '\n';
    if (!args.program.empty()) {
        std::cout << "program     " << args.program << '\n';
    }
    tools::writeSummary(std::cout, result, options.dt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Drive a simulated robot: run a scene under a drive program, or check a scene."};
    app.require_subcommand(1);

    std::string checkScene;
    auto* checkCommand = app.add_subcommand("check", "Validate a scene file and report on it");
    checkCommand->add_option("scene", checkScene, "Scene file (JSON)")->required();

    RunArguments args;
    auto* runCommand = app.add_subcommand(
        "run", "Run a scene deterministically on a virtual clock, much faster than real time");
    runCommand->add_option("scene", args.scene, "Scene file (JSON)")->required();
    runCommand->add_option("--program", args.program,
                           "Drive program (JSON): phases of motor commands; none: motors off");
    runCommand->add_option("--dt", args.dt, "Tick length in seconds, at most 0.05")
        ->capture_default_str();
    runCommand->add_option("--duration", args.duration,
                           "Simulated seconds (default: the program's length, or 5 s)");
    runCommand->add_option("--csv", args.csv, "Write one row per tick to this CSV file");
    runCommand->add_option("--svg", args.svg, "Draw the table and the run into this SVG file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return 2;
    }

    try {
        if (*checkCommand) {
            return check(checkScene);
        }
        return run(args);
    } catch (const std::exception& error) {
        std::cerr << "corvel-sim: " << error.what() << '\n';
        return 1;
    }
}
