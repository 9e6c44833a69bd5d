#include "apps/tolgame/script_check.h"

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

namespace TolGame {

namespace {

/// Seconds by which a frame's summed time may fall short of a step's `at` through rounding (as
/// the player allows).
constexpr double kDueTolerance = 1e-9;

/// The 1-based frame in which a step at `at` seconds is applied with frames of `dt` seconds.
long long FrameOf(double at, double dt) {
  return std::max(1LL, static_cast<long long>(std::ceil((at - kDueTolerance) / dt)));
}

/// The names a step's action refers to.
std::vector<std::string> NamesOf(const ScriptAction& action) {
  std::vector<std::string> names;
  auto add = [&](const ScriptPoint& point) {
    if (!point.pixels) names.push_back(point.objectName);
  };
  if (const auto* pointer = std::get_if<PointerAction>(&action)) add(pointer->at);
  if (const auto* click = std::get_if<ClickAction>(&action)) names.push_back(click->objectName);
  if (const auto* drag = std::get_if<DragAction>(&action)) {
    add(drag->from);
    add(drag->to);
  }
  return names;
}

std::string Seconds(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

std::vector<std::string> CheckInputScript(const InputScript& script, const std::string& fileName,
                                          const std::set<std::string>& objectNames, const RunnerOptions& options) {
  std::vector<std::string> problems;
  auto problem = [&](const ScriptStep& step, const std::string& message) {
    problems.push_back(fileName + ": step " + std::to_string(step.index) + ": " + message);
  };
  // The last frame the run plays, when a limit is given.
  std::optional<long long> lastFrame;
  std::string limit;
  if (options.frames) {
    lastFrame = *options.frames;
    limit = "--frames " + std::to_string(*options.frames);
  } else if (options.seconds) {
    lastFrame = *options.seconds <= 0 ? 0 : FrameOf(*options.seconds, options.dt);
    limit = "--seconds " + Seconds(*options.seconds);
  }
  std::optional<long long> quitFrame;
  int quitIndex = -1;
  for (const ScriptStep& step : script.steps) {  // ordered by time
    for (const std::string& name : NamesOf(step.action))
      if (!objectNames.contains(name))
        problem(step, "no object named \"" + name + "\" in the scenes or templates of " + options.scenes.string());
    const long long frame = FrameOf(step.at, options.dt);
    if (quitFrame && frame > *quitFrame) {
      problem(step, "unreachable: at " + Seconds(step.at) + " s it comes after the quit of step " +
                        std::to_string(quitIndex));
    } else if (lastFrame && frame > *lastFrame) {
      problem(step, "unreachable: at " + Seconds(step.at) + " s it comes after the run ends (" + limit + ")");
    }
    if (std::holds_alternative<QuitAction>(step.action) && !quitFrame) {
      quitFrame = frame;
      quitIndex = step.index;
    }
  }
  return problems;
}

}  // namespace TolGame
