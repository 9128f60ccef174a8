#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvel/hal/sim/Scene.hpp"

namespace corvel::hal::sim {
namespace {

std::vector<std::string> linesOf(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto newline = message.find('\n'); newline != std::string::npos;
         newline = message.find('\n', from)) {
        lines.push_back(message.substr(from, newline - from));
        from = newline + 1;
    }
    lines.push_back(message.substr(from));
    return lines;
}

std::shared_ptr<const std::vector<std::string>> shared(std::vector<std::string> problems) {
    if (problems.empty()) {
        problems.emplace_back();
    }
    return std::make_shared<const std::vector<std::string>>(std::move(problems));
}

std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        text += (i == 0 ? "" : "\n") + problems[i];
    }
    return text;
}

}  // namespace

SceneError::SceneError(const std::string& message) : SceneError(linesOf(message)) {}

SceneError::SceneError(std::vector<std::string> problems)
    : SceneError(shared(std::move(problems))) {}

SceneError::SceneError(std::shared_ptr<const std::vector<std::string>> problems)
    : std::runtime_error(joined(*problems)), problems_(std::move(problems)) {}

}  // namespace corvel::hal::sim
