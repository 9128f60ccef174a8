// corvel-sim: drive a simulated robot from the command line.
//
//   corvel-sim run SCENE [--program FILE] [--dt 0.05] [--duration S] [--csv FILE] [--svg FILE]
//                  [--html FILE]
//   corvel-sim check SCENE

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

namespace fs = std::filesystem;

// A file name given on the command line must not be empty: "" would otherwise read as "no file".
void requireName(const std::string& path, const char* what) {
    if (path.empty()) {
        throw std::invalid_argument(fmt::format("{}: the file name is empty", what));
    }
}

void requireName(const std::optional<std::string>& path, const char* what) {
    if (path) {
        requireName(*path, what);
    }
}

// An output file opened before the run, so that a bad path fails at once. A regular file it
// created or emptied is removed again unless write() succeeds: a failed run, or a failed write
// of the other output, leaves no empty or half-written file behind. Devices and pipes are left
// alone.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)), out_(path_) {
        if (!out_) {
            throw std::runtime_error(
                fmt::format("{}: cannot write: {}", path_, std::strerror(errno)));
        }
        std::error_code ignored;
        removable_ = fs::is_regular_file(fs::symlink_status(path_, ignored));
    }
    ~OutputFile() {
        if (!finished_ && removable_) {
            out_.close();
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes the whole file with produce(stream) and closes it.
    template <typename Produce>
    void write(const Produce& produce) {
        errno = 0;  // so that a failure below leaves its own reason
        produce(out_);
        out_.close();
        if (!out_) {
            // The failed write or close left its reason in errno.
            throw std::runtime_error(
                fmt::format("{}: cannot write: {}", path_,
                            errno != 0 ? std::strerror(errno) : "unknown error"));
        }
        finished_ = true;
    }

private:
    std::string path_;
    std::ofstream out_;
    bool removable_ = false;
    bool finished_ = false;
};

std::optional<OutputFile> openOutput(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return std::optional<OutputFile>(std::in_place, *path);
}

// Whether two output paths name one file, also when spelt differently ("out.svg", "./out.svg")
// or reached through a link.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    const fs::path canonicalA = fs::weakly_canonical(fs::absolute(a), error);
    if (error) {
        return a == b;
    }
    const fs::path canonicalB = fs::weakly_canonical(fs::absolute(b), error);
    return error ? a == b : canonicalA == canonicalB;
}

// The result of load(), or nothing when it throws SceneError: then its problems are added to
// `problems`.
template <typename Load>
auto collecting(std::vector<std::string>& problems, const Load& load)
    -> std::optional<decltype(load())> {
    try {
        return load();
    } catch (const corvel::hal::sim::SceneError& error) {
        problems.insert(problems.end(), error.problems().begin(), error.problems().end());
        return std::nullopt;
    }
}

void printWarnings(const Scene& scene, const std::string& path) {
    for (const auto& warning : tools::sceneWarnings(scene)) {
        std::cerr << path << ": warning: " << warning << '\n';
    }
}

int check(const std::string& scenePath) {
    requireName(scenePath, "scene");
    const Scene scene = corvel::hal::sim::loadScene(scenePath);
    printWarnings(scene, scenePath);
    const auto& world = scene.world;
    std::size_t walls = 0;
    for (const auto& element : world.table.elements) {
        walls += element.kind == corvel::hal::sim::ElementKind::Wall;
    }
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return fmt::format("{} {}", n, n == 1 ? one : many);
    };
    std::cout << fmt::format(
        "{}: ok: {} drive, {} x {} cm table with {} and {}, {}\n", scenePath,
        world.driveMode == corvel::hal::sim::DriveMode::Mecanum ? "mecanum" : "differential",
        world.table.width, world.table.height,
        count(world.table.elements.size() - walls, "line", "lines"), count(walls, "wall", "walls"),
        count(world.sensors.size(), "simulated sensor", "simulated sensors"));
    return 0;
}

struct RunArguments {
    std::string scene;
    std::optional<std::string> program;
    double dt = 0.05;
    std::optional<double> duration;
    std::optional<std::string> csv;
    std::optional<std::string> svg;
    std::optional<std::string> html;
};

int run(const RunArguments& args) {
    // Everything is read and checked before the world is attached or anything is written.
    requireName(args.scene, "scene");
    requireName(args.program, "--program");
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--csv", &args.csv}, {"--svg", &args.svg}, {"--html", &args.html}};
    for (const auto& [flag, path] : outputs) {
        requireName(*path, flag);
    }
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
            const auto& [flagA, a] = outputs[i];
            const auto& [flagB, b] = outputs[j];
            if (*a && *b && sameFile(**a, **b)) {
                throw std::invalid_argument(
                    fmt::format("{} {} and {} {} are the same file; give each output its own",
                                flagA, **a, flagB, **b));
            }
        }
    }
    // The scene and the program are both read before either's problems are reported, so that
    // one run shows every mistake in both.
    std::vector<std::string> problems;
    const auto loadedScene =
        collecting(problems, [&] { return corvel::hal::sim::loadScene(args.scene); });
    const auto loadedProgram = collecting(problems, [&] {
        return args.program ? corvel::hal::sim::loadDriveProgram(*args.program) : DriveProgram{};
    });
    if (!problems.empty()) {
        throw corvel::hal::sim::SceneError(std::move(problems));
    }
    const Scene& scene = *loadedScene;
    const DriveProgram& program = *loadedProgram;
    tools::RunOptions options;
    options.dt = args.dt;
    options.duration = args.duration.value_or(program.phases.empty() ? 5.0 : program.duration());
    tools::tickCount(options);
    auto csv = openOutput(args.csv);
    auto svg = openOutput(args.svg);
    auto html = openOutput(args.html);
    printWarnings(scene, args.scene);

    const tools::RunResult result = tools::runScene(scene, program, options, args.scene);

    if (csv) {
        csv->write([&](std::ostream& out) { tools::writeCsv(out, result); });
    }
    const std::string name = scene.world.label.empty() ? args.scene : scene.world.label;
    if (svg) {
        svg->write([&](std::ostream& out) { tools::writeSvg(out, result, name); });
    }
    if (html) {
        html->write([&](std::ostream& out) { tools::writeHtml(out, result, name); });
    }
    std::cout << "scene       " << args.scene << '\n';
    if (args.program) {
        std::cout << "program     " << *args.program << '\n';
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
                           "Simulated seconds (default: the program's length, or 5 s); a run "
                           "takes whole ticks, so a duration that is not a multiple of --dt is "
                           "rounded up to the next one");
    runCommand->add_option("--csv", args.csv, "Write one row per tick to this CSV file");
    runCommand->add_option("--svg", args.svg, "Draw the table and the run into this SVG file");
    runCommand->add_option("--html", args.html,
                           "Write a replay of the run to this HTML file (one file, no network: "
                           "open it in any browser)");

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
    } catch (const corvel::hal::sim::SceneError& error) {
        // One line per problem, each as a compiler would write it, so that every line names
        // the program, the file and the key path.
        for (const auto& problem : error.problems()) {
            std::cerr << "corvel-sim: " << problem << '\n';
        }
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "corvel-sim: " << error.what() << '\n';
        return 1;
    }
}
