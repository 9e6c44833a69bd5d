#pragma once
/// Scripted input for the runner: {"steps": [{"at": seconds, <one action>}, ...]}.
///
/// Actions (see docs/runner.md): pointer down/move/up at x, y or "on" an object; click; drag;
/// type a label's text on named keys; key; app pause/resume/focus-lost/focus-gained; network none/carrier/wifi;
/// snapshot; quit. Reading checks the form of every step; names of objects are looked up when a step runs.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/math.h"
#include "platform/device/device_profile.h"
#include "platform/input/input.h"

namespace TolGame {

/// A screen point given directly (pixels, origin bottom left) or by an object's name.
struct ScriptPoint {
  std::optional<Engine::Vector2> pixels;
  std::string objectName;  ///< used when `pixels` is empty
};

/// {"pointer": "down"|"move"|"up", "x":…, "y":…} or {"pointer":…, "on": "Name"}.
struct PointerAction {
  Engine::PointerEvent::Kind kind = Engine::PointerEvent::Kind::Move;
  ScriptPoint at;
};
/// {"click": "Name"}: press in the step's frame, release in the next.
struct ClickAction {
  std::string objectName;
};
/// {"drag": {"from":…, "to":…, "seconds": S}}: press, one move per frame, release at `to`.
struct DragAction {
  ScriptPoint from;
  ScriptPoint to;
  double seconds = 0;
};
/// {"type": {"label": "CardNumber", "keys": "Key"}}: reads the text of the label `label` when
/// the step runs and clicks, for each of its characters c in turn, the object named `keys` + c
/// (press in one frame, release in the next, the next press in the frame after).
struct TypeAction {
  std::string label;
  std::string keys;
};
/// {"key": "H"}.
struct KeyAction {
  Engine::KeyCode key = Engine::KeyCode::A;
};
/// {"app": "pause"|"resume"|"focus-lost"|"focus-gained"}.
struct AppAction {
  enum class Kind { Pause, Resume, FocusLost, FocusGained };
  Kind kind = Kind::Pause;
};
/// {"network": "none"|"carrier"|"wifi"}.
struct NetworkAction {
  Engine::NetworkReachability reachability = Engine::NetworkReachability::NotReachable;
};
/// {"snapshot": "label"}.
struct SnapshotAction {
  std::string label;
};
/// {"screenshot": "name"}: in a window run, the frame as drawn is written as name.png into the
/// screenshot folder; headless runs skip it. The name is letters, digits, '-' and '_' only, so a
/// script can never write outside that folder.
struct ScreenshotAction {
  std::string name;
};
/// {"quit": true}.
struct QuitAction {};
/// {"gm": {"payment": "RECEIPT"}}, {"gm": {"levelStart": N}}, {"gm": {"levelEnd": N, "status": S}},
/// {"gm": {"pushToken": "TOKEN"}}, {"gm": {"abTest": [ID, GROUP]}},
/// {"gm": {"performance": [LEVEL, INITIAL_FPS, FINAL_FPS]}}: the GM library's operations for a
/// host game (a payment of 0.99 EUR, a level's progress step opened or closed with status S, 1 by
/// default, a push token, an A/B assignment, the result of a finished live tuning), as a game
/// that calls them would.
struct GmAction {
  enum class Kind { Payment, LevelStart, LevelEnd, PushToken, AbTest, Performance };
  Kind kind = Kind::Payment;
  std::string receipt;  ///< the receipt, or the push token
  int level = 1;
  int status = 1;
  std::vector<int> numbers;  ///< the A/B id and group, or the performance figures
};

/// One action of a step.
using ScriptAction = std::variant<PointerAction, ClickAction, DragAction, TypeAction, KeyAction, AppAction,
                                  NetworkAction, SnapshotAction, ScreenshotAction, QuitAction, GmAction>;

/// One step: its index in the file's list, its time and its action.
struct ScriptStep {
  int index = 0;
  double at = 0;  ///< unscaled seconds since the start
  ScriptAction action;
};

/// A read script; steps ordered by time, steps of equal time in file order.
struct InputScript {
  std::vector<ScriptStep> steps;
};

/// A script is malformed, or one of its steps cannot be carried out; the message names the
/// file and the step's index ("demo.input.json: step 3: unknown action \"jump\"").
class InputScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Whether `name` may name a screenshot: 1..64 letters, digits, '-' and '_'.
bool IsScreenshotName(std::string_view name);

/// Reads script text; `fileName` is how messages name it. Throws InputScriptError.
InputScript ParseInputScript(std::string_view fileName, std::string_view text);
/// Reads a script file. Throws InputScriptError.
InputScript LoadInputScript(const std::filesystem::path& file);

}  // namespace TolGame
