/*
 * Turns JSON script text into a list of typed steps ordered by time, or throws InputScriptError at
 * the first malformed part. LoadInputScript reads the file and hands its text to ParseInputScript,
 * which checks the root object and gives each list entry to its own StepReader. There Read finds
 * the single action key and Action passes the value to the code for that form. Sorting comes last,
 * so each step keeps its position in the file as its index.
 */
#include "apps/tolgame/input_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace TolGame {

namespace {

using Json = nlohmann::json;

/// The action names a step may carry, one per step.
constexpr const char* kActionNames[] = {"pointer", "click",    "drag",       "type", "key", "app",
                                        "network", "snapshot", "screenshot", "quit", "gm"};

// Checks and converts one entry of "steps"; the file name and index it holds let each message say
// where the fault is.
class StepReader {
 public:
  // The file name is kept as a view, so the reader must not outlive the caller's string.
  StepReader(std::string_view file, int index) : file_(file), index_(index) {}

  // Being marked as never returning lets Point and Action end on a Fail without a return value. A
  // negative time in step 3 reads "demo.input.json: step 3: at: must not be negative".
  [[noreturn]] void Fail(std::string_view message) const {
    throw InputScriptError(std::string(file_) + ": step " + std::to_string(index_) + ": " + std::string(message));
  }

  double Number(const Json& node, std::string_view what) const {
    // Non-finite values are refused because NaN would pass the later "< 0" checks and break the
    // ordering the sort relies on.
    if (!node.is_number() || !std::isfinite(node.get<double>())) Fail(std::string(what) + ": expected a number");
    return node.get<double>();
  }

  std::string String(const Json& node, std::string_view what) const {
    if (!node.is_string()) Fail(std::string(what) + ": expected a string");
    return node.get<std::string>();
  }

  /// [x, y] or "Name".
  ScriptPoint Point(const Json& node, std::string_view what) const {
    // Either the name or the pixels get filled, never both. An empty name is refused, since with
    // no pixels either the point would lead nowhere.
    ScriptPoint point;
    if (node.is_string()) {
      point.objectName = node.get<std::string>();
      if (point.objectName.empty()) Fail(std::string(what) + ": empty object name");
    } else if (node.is_array() && node.size() == 2) {
      point.pixels =
          Engine::Vector2{static_cast<float>(Number(node[0], what)), static_cast<float>(Number(node[1], what))};
    } else {
      Fail(std::string(what) + ": expected [x, y] or an object name");
    }
    return point;
  }

  ScriptAction Pointer(const Json& step) const {
    // Takes the whole step rather than one value, because the position stands beside "pointer" as
    // "x" and "y" or "on".
    const std::string kind = String(step["pointer"], "pointer");
    PointerAction action;
    if (kind == "down")
      action.kind = Engine::PointerEvent::Kind::Down;
    else if (kind == "move")
      action.kind = Engine::PointerEvent::Kind::Move;
    else if (kind == "up")
      action.kind = Engine::PointerEvent::Kind::Up;
    else
      Fail("pointer: expected \"down\", \"move\" or \"up\", not \"" + kind + "\"");
    const bool hasOn = step.contains("on");
    const bool hasXy = step.contains("x") || step.contains("y");
    // Equal flags mean both forms or neither were given. A lone "x" counts as the coordinate form
    // here and is caught by the check for both below.
    if (hasOn == hasXy) Fail("pointer: give either \"x\" and \"y\" or \"on\"");
    if (hasOn) {
      action.at.objectName = String(step["on"], "on");
    } else {
      if (!step.contains("x") || !step.contains("y")) Fail("pointer: give both \"x\" and \"y\"");
      action.at.pixels =
          Engine::Vector2{static_cast<float>(Number(step["x"], "x")), static_cast<float>(Number(step["y"], "y"))};
    }
    return action;
  }

  ScriptAction Drag(const Json& node) const {
    if (!node.is_object()) Fail("drag: expected an object with \"from\", \"to\" and \"seconds\"");
    // Refusing unknown members makes a misspelt "seconds" an error instead of a silent drag of
    // zero seconds.
    for (auto it = node.begin(); it != node.end(); ++it)
      if (it.key() != "from" && it.key() != "to" && it.key() != "seconds")
        Fail("drag: unknown member \"" + it.key() + "\"");
    // Must come before the lookups: reading a missing key of a const Json object with [] is
    // undefined behaviour.
    if (!node.contains("from") || !node.contains("to")) Fail("drag: needs \"from\" and \"to\"");
    DragAction action{Point(node["from"], "drag/from"), Point(node["to"], "drag/to"), 0.0};
    if (node.contains("seconds")) action.seconds = Number(node["seconds"], "drag/seconds");
    if (action.seconds < 0) Fail("drag/seconds: must not be negative");
    return action;
  }

  ScriptAction Type(const Json& node) const {
    if (!node.is_object()) Fail("type: expected an object with \"label\" and \"keys\"");
    for (auto it = node.begin(); it != node.end(); ++it)
      if (it.key() != "label" && it.key() != "keys") Fail("type: unknown member \"" + it.key() + "\"");
    if (!node.contains("label") || !node.contains("keys")) Fail("type: needs \"label\" and \"keys\"");
    TypeAction action{String(node["label"], "type/label"), String(node["keys"], "type/keys")};
    // Only the label must be non-empty. Empty "keys" is accepted, as the clicked object's name is
    // then just the character.
    if (action.label.empty()) Fail("type/label: empty object name");
    return action;
  }

  int WholeNumber(const Json& node, std::string_view what) const {
    // A number written as 3.0 is a floating-point value in JSON and is refused, though it is
    // whole.
    if (!node.is_number_integer()) Fail(std::string(what) + ": expected a whole number");
    return node.get<int>();
  }

  ScriptAction Gm(const Json& node) const {
    static constexpr const char* kOperations[] = {"payment",   "levelStart", "levelEnd",
                                                  "pushToken", "abTest",     "performance"};
    if (!node.is_object() || node.empty())
      Fail(
          "gm: expected an object with one of \"payment\", \"levelStart\", \"levelEnd\", \"pushToken\", "
          "\"abTest\" and \"performance\"");
    // Counts operations only, and "status" is not one: {"levelEnd": 4, "status": 2} gives 1 and
    // passes, {"status": 2} alone gives 0, and "payment" with "pushToken" gives 2.
    int operations = 0;
    for (auto it = node.begin(); it != node.end(); ++it) {
      const bool known = std::find_if(std::begin(kOperations), std::end(kOperations),
                                      [&](const char* name) { return it.key() == name; }) != std::end(kOperations);
      if (!known && it.key() != "status") Fail("gm: unknown member \"" + it.key() + "\"");
      operations += static_cast<int>(known);
    }
    if (operations != 1)
      Fail(
          "gm: give exactly one of \"payment\", \"levelStart\", \"levelEnd\", \"pushToken\", \"abTest\" and "
          "\"performance\"");
    if (node.contains("status") && !node.contains("levelEnd")) Fail("gm/status: only with \"levelEnd\"");
    GmAction action;
    // Exactly one operation is present from here on, so each branch tests only its own pair and
    // whatever falls through both is a level start or end.
    if (node.contains("payment") || node.contains("pushToken")) {
      const bool payment = node.contains("payment");
      action.kind = payment ? GmAction::Kind::Payment : GmAction::Kind::PushToken;
      const char* what = payment ? "gm/payment" : "gm/pushToken";
      action.receipt = String(payment ? node["payment"] : node["pushToken"], what);
      if (action.receipt.empty()) Fail(std::string(what) + (payment ? ": empty receipt" : ": empty token"));
      return action;
    }
    if (node.contains("abTest") || node.contains("performance")) {
      const bool ab = node.contains("abTest");
      action.kind = ab ? GmAction::Kind::AbTest : GmAction::Kind::Performance;
      const char* what = ab ? "gm/abTest" : "gm/performance";
      const Json& list = ab ? node["abTest"] : node["performance"];
      const std::size_t count = ab ? 2 : 3;
      if (!list.is_array() || list.size() != count)
        Fail(std::string(what) + (ab ? ": expected [id, group]" : ": expected [level, initialFps, finalFps]"));
      // Order carries the meaning: "performance": [5, 60, 45] is stored as level 5, initial 60,
      // final 45.
      for (const Json& number : list) action.numbers.push_back(WholeNumber(number, what));
      return action;
    }
    action.kind = node.contains("levelStart") ? GmAction::Kind::LevelStart : GmAction::Kind::LevelEnd;
    action.level = WholeNumber(node.contains("levelStart") ? node["levelStart"] : node["levelEnd"], "gm/level");
    if (action.level < 1) Fail("gm/level: levels start at 1");
    // Without "status" the action keeps its default of 1.
    if (node.contains("status")) action.status = WholeNumber(node["status"], "gm/status");
    return action;
  }

  // `name` must be a key of `step` and one of kActionNames; Read ensures both before calling.
  ScriptAction Action(const Json& step, std::string_view name) const {
    const Json& value = step[std::string(name)];
    if (name == "pointer") return Pointer(step);
    if (name == "click") return ClickAction{String(value, "click")};
    if (name == "drag") return Drag(value);
    if (name == "type") return Type(value);
    if (name == "key") {
      const std::string key = String(value, "key");
      auto code = Engine::KeyCodeFromName(key);
      // The name is resolved while reading, so a wrong key stops the script before any step runs.
      if (!code) Fail("key: unknown key \"" + key + "\"");
      return KeyAction{*code};
    }
    if (name == "app") {
      const std::string kind = String(value, "app");
      if (kind == "pause") return AppAction{AppAction::Kind::Pause};
      if (kind == "resume") return AppAction{AppAction::Kind::Resume};
      if (kind == "focus-lost") return AppAction{AppAction::Kind::FocusLost};
      if (kind == "focus-gained") return AppAction{AppAction::Kind::FocusGained};
      Fail("app: expected \"pause\", \"resume\", \"focus-lost\" or \"focus-gained\", not \"" + kind + "\"");
    }
    if (name == "network") {
      const std::string kind = String(value, "network");
      auto reachability = Engine::NetworkReachabilityFromName(kind);
      if (!reachability) Fail("network: expected \"none\", \"carrier\" or \"wifi\", not \"" + kind + "\"");
      return NetworkAction{*reachability};
    }
    if (name == "snapshot") return SnapshotAction{String(value, "snapshot")};
    if (name == "screenshot") {
      std::string file = String(value, "screenshot");
      if (!IsScreenshotName(file))
        Fail("screenshot: expected a plain name of letters, digits, '-' and '_', not \"" + file + "\"");
      return ScreenshotAction{std::move(file)};
    }
    if (name == "gm") return Gm(value);
    // "quit" is what remains after all the other names. A name added to kActionNames without a
    // branch above would end up here and be read as a quit.
    if (!value.is_boolean() || !value.get<bool>()) Fail("quit: expected true");
    return QuitAction{};
  }

  ScriptStep Read(const Json& step) const {
    if (!step.is_object()) Fail("expected an object");
    if (!step.contains("at")) Fail("missing \"at\" (seconds)");
    ScriptStep out;
    out.index = index_;
    out.at = Number(step["at"], "at");
    if (out.at < 0) Fail("at: must not be negative");

    std::string action;
    // Json keeps object keys sorted, so a step with both "quit" and "click" is reported as "click"
    // and "quit", whatever their order in the file.
    for (auto it = step.begin(); it != step.end(); ++it) {
      const std::string& key = it.key();
      if (key == "at") continue;
      const bool isAction = std::find(std::begin(kActionNames), std::end(kActionNames), key) != std::end(kActionNames);
      // "x", "y" and "on" belong to a pointer action.
      const bool isPointerPart = key == "x" || key == "y" || key == "on";
      // Without "pointer" these keys fall through to the next check: a click step with an "x"
      // fails as unknown action "x".
      if (isPointerPart && step.contains("pointer")) continue;
      if (!isAction) Fail("unknown action \"" + key + "\"");
      if (!action.empty()) Fail("more than one action (\"" + action + "\" and \"" + key + "\")");
      action = key;
    }
    if (action.empty()) Fail("no action");
    out.action = Action(step, action);
    return out;
  }

 private:
  std::string_view file_;
  int index_;
};

}  // namespace

bool IsScreenshotName(std::string_view name) {
  constexpr std::size_t kMaxLength = 64;
  if (name.empty() || name.size() > kMaxLength) return false;
  // The cast is needed because isalnum is undefined for negative char values. Dots and slashes
  // fail the test, so a name can hold neither an extension nor a folder.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

InputScript ParseInputScript(std::string_view fileName, std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which the next line turns into
  // the InputScriptError callers expect.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) throw InputScriptError(std::string(fileName) + ": not valid JSON");
  // The order of the tests matters: "steps" is looked up only once the root is known to be an
  // object that has it.
  if (!root.is_object() || !root.contains("steps") || !root["steps"].is_array())
    throw InputScriptError(std::string(fileName) + ": expected an object with a list \"steps\"");
  for (auto it = root.begin(); it != root.end(); ++it)
    if (it.key() != "steps") throw InputScriptError(std::string(fileName) + ": unknown member \"" + it.key() + "\"");

  InputScript script;
  const Json& steps = root["steps"];
  // Indices count from 0, and an empty list gives a valid script without steps.
  for (std::size_t i = 0; i < steps.size(); ++i)
    script.steps.push_back(StepReader(fileName, static_cast<int>(i)).Read(steps[i]));
  // Stability keeps steps of equal time in file order: times 2, 1, 1 at indices 0, 1, 2 come out
  // as indices 1, 2, 0.
  std::stable_sort(script.steps.begin(), script.steps.end(),
                   [](const ScriptStep& a, const ScriptStep& b) { return a.at < b.at; });
  return script;
}

InputScript LoadInputScript(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InputScriptError(file.string() + ": cannot be read");
  std::ostringstream text;
  // An empty file yields empty text, which the parser then reports as not valid JSON.
  text << in.rdbuf();
  return ParseInputScript(file.string(), text.str());
}

}  // namespace TolGame
