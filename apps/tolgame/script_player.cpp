/*
 * Plays an input script into a running Engine::Runtime, one frame at a time. BeforeFrame first
 * advances the gestures begun in earlier frames, then applies every step that has come due, and
 * returns what the caller must do itself: snapshots, screenshots, quitting. Steps that last longer
 * than a frame leave an entry in activities_ (clicks and drags) or typing_ (keys), which later
 * calls carry on until the pointer is released. Targets given by name are looked up in the live
 * scene when needed, and a target that cannot be found or touched throws InputScriptError with the
 * file and step.
 */
#include "apps/tolgame/script_player.h"

#include <algorithm>
#include <cmath>

#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_live_tune.h"
#include "gm/telemetry/tolmar_gm/tol_gm_player_progress.h"
#include "gm/telemetry/tolmar_gm/tol_gm_reporting.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/input/camera.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

namespace TolGame {

namespace {

/// Seconds by which a frame's summed time may fall short of a step's `at` through rounding.
constexpr double kDueTolerance = 1e-9;

// Joins several lambdas into one object whose call operator is overloaded, so std::visit can pick
// the one for the action held. An action type without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

ScriptPlayer::ScriptPlayer(Engine::Runtime& runtime, InputScript script, std::string fileName)
    : runtime_(runtime), script_(std::move(script)), fileName_(std::move(fileName)) {}

// Having applied the last step is not enough: a click, drag or typing it began still needs later
// frames to release the pointer.
bool ScriptPlayer::Finished() const { return next_ >= script_.steps.size() && activities_.empty() && typing_.empty(); }

Engine::Vector2 ScriptPlayer::Resolve(const ScriptPoint& point, int stepIndex) const {
  if (point.pixels) return *point.pixels;
  const Engine::Vector2 at = ResolveName(point.objectName, stepIndex);
  // A touch cannot reach what is not on the screen; coordinates given as numbers stay free.
  const auto& screen = runtime_.GetService<Engine::Screen>();
  // The far edges are exclusive: on a screen 1080 wide, x = 1079.5 passes and x = 1080 throws.
  if (at.x < 0 || at.y < 0 || at.x >= static_cast<float>(screen.Width()) ||
      at.y >= static_cast<float>(screen.Height())) {
    throw InputScriptError(fileName_ + ": step " + std::to_string(stepIndex) + ": \"" + point.objectName +
                           "\" is outside the screen (at " + std::to_string(static_cast<int>(std::lround(at.x))) +
                           ", " + std::to_string(static_cast<int>(std::lround(at.y))) + " on a " +
                           std::to_string(screen.Width()) + "x" + std::to_string(screen.Height()) +
                           " screen); a touch cannot reach it");
  }
  return at;
}

Engine::Vector2 ScriptPlayer::ResolveName(const std::string& name, int stepIndex) const {
  ScriptPoint point{std::nullopt, name};
  // It always throws; the return type is there only so that callers can write `return fail(...)`
  // in a function returning a position.
  auto fail = [&](const std::string& message) -> Engine::Vector2 {
    throw InputScriptError(fileName_ + ": step " + std::to_string(stepIndex) + ": " + message);
  };
  Engine::GameObject* object = runtime_.Find(point.objectName);
  if (!object) return fail("no active object named \"" + point.objectName + "\"");
  // A UI element: the centre of its rectangle on the screen.
  if (auto* rect = object->GetComponent<Engine::RectTransform>()) return rect->ScreenRect().Center();
  // A world object: where the main camera shows its position.
  Engine::Camera* camera = Engine::Camera::Main(runtime_);
  if (!camera) return fail("\"" + point.objectName + "\" is a world object and there is no main camera");
  const Engine::Vector3 screen = camera->WorldToScreenPoint(object->GetTransform().Position());
  // z is the distance in front of the camera. Without this test a point behind it could still
  // yield x and y that look usable.
  if (screen.z <= 0) return fail("\"" + point.objectName + "\" is behind the main camera");
  return Engine::Vector2{screen.x, screen.y};
}

// The text is read when the typing step is applied, so a later change of the label does not alter
// the keys being typed.
std::string ScriptPlayer::LabelText(const std::string& name, int stepIndex) const {
  auto fail = [&](const std::string& message) -> std::string {
    throw InputScriptError(fileName_ + ": step " + std::to_string(stepIndex) + ": " + message);
  };
  Engine::GameObject* object = runtime_.Find(name);
  if (!object) return fail("no active object named \"" + name + "\"");
  const auto* label = object->GetComponent<Engine::Text>();
  if (!label) return fail("\"" + name + "\" has no text label");
  return label->text;
}

// Each typing does one thing per call, a press or a release, so a key takes two frames. For a
// label "42" the 4 is pressed in frame n and released in n+1, the 2 pressed in n+2 and released in
// n+3, where the entry is removed.
void ScriptPlayer::AdvanceTyping() {
  auto& input = runtime_.GetService<Engine::Input>();
  for (auto& typing : typing_) {
    if (typing.pressed) {
      // The release uses the position stored at the press, so it still works if the key has moved
      // or gone since.
      input.PointerUp(typing.at);
      typing.pressed = false;
      ++typing.next;
    } else if (typing.next < typing.keys.size()) {
      // Each key is looked up only when its turn comes, so it has to be active and on the screen
      // at that moment, not when the typing began.
      typing.at = Resolve(ScriptPoint{std::nullopt, typing.keys[typing.next]}, typing.stepIndex);
      input.PointerDown(typing.at);
      typing.pressed = true;
    }
  }
  std::erase_if(typing_, [](const Typing& t) { return !t.pressed && t.next >= t.keys.size(); });
}

// A drag over 3 frames from x = 0 to x = 30 moves to 10, 20 and 30 in the three frames after its
// press and is released in the last. The frame count must be at least 1, as it is the divisor.
void ScriptPlayer::AdvanceActivities() {
  auto& input = runtime_.GetService<Engine::Input>();
  for (auto& activity : activities_) {
    ++activity.done;
    const float t = static_cast<float>(activity.done) / static_cast<float>(activity.frames);
    // The last frame takes the target itself, so rounding in the interpolation cannot shift the
    // release point.
    const Engine::Vector2 position =
        activity.done >= activity.frames ? activity.to : Engine::Vector2::LerpUnclamped(activity.from, activity.to, t);
    // A click starts and ends at the same point, so it sends no move, only the release.
    if (activity.from.x != activity.to.x || activity.from.y != activity.to.y) input.PointerMove(position);
    if (activity.done >= activity.frames) input.PointerUp(position);
  }
  std::erase_if(activities_, [](const Activity& a) { return a.done >= a.frames; });
}

// Starts the step at once. Engine input and state change here, while snapshots, screenshots and
// quitting are only noted in requests for the caller.
void ScriptPlayer::Apply(const ScriptStep& step, double dt, FrameRequests& requests) {
  auto& input = runtime_.GetService<Engine::Input>();
  std::visit(Overloaded{
                 [&](const PointerAction& a) {
                   const Engine::Vector2 p = Resolve(a.at, step.index);
                   switch (a.kind) {
                     case Engine::PointerEvent::Kind::Down:
                       input.PointerDown(p);
                       break;
                     case Engine::PointerEvent::Kind::Move:
                       input.PointerMove(p);
                       break;
                     case Engine::PointerEvent::Kind::Up:
                       input.PointerUp(p);
                       break;
                   }
                 },
                 [&](const ClickAction& a) {
                   const Engine::Vector2 p = Resolve(ScriptPoint{std::nullopt, a.objectName}, step.index);
                   input.PointerDown(p);
                   // One frame long: BeforeFrame has already advanced the activities when this is
                   // added, so the release comes in the next frame and the press lasts a full
                   // frame.
                   activities_.push_back(Activity{step.index, p, p, 1, 0});
                 },
                 [&](const DragAction& a) {
                   // Both ends are resolved before the press, so a bad target throws without
                   // leaving the pointer down. They then stay fixed, even if the objects move
                   // during the drag.
                   const Engine::Vector2 from = Resolve(a.from, step.index);
                   const Engine::Vector2 to = Resolve(a.to, step.index);
                   // 0.5 seconds at a dt of 0.02 gives 25 frames. A drag shorter than half a frame
                   // would round to 0, so it is raised to 1.
                   const int frames = std::max(1, static_cast<int>(std::lround(a.seconds / dt)));
                   input.PointerDown(from);
                   activities_.push_back(Activity{step.index, from, to, frames, 0});
                 },
                 [&](const TypeAction& a) {
                   Typing typing{step.index, {}, 0, false, {}};
                   // Key objects are named by the prefix in a.keys plus one character: "Key" and
                   // '7' make "Key7".
                   for (char c : LabelText(a.label, step.index)) typing.keys.push_back(a.keys + c);
                   // An empty label has no first key to press, so the step ends here without an
                   // entry.
                   if (typing.keys.empty()) return;
                   typing.at = Resolve(ScriptPoint{std::nullopt, typing.keys.front()}, step.index);
                   input.PointerDown(typing.at);
                   typing.pressed = true;
                   typing_.push_back(std::move(typing));
                 },
                 [&](const KeyAction& a) { input.KeyPress(a.key); },
                 [&](const AppAction& a) {
                   switch (a.kind) {
                     case AppAction::Kind::Pause:
                       runtime_.SetApplicationPause(true);
                       break;
                     case AppAction::Kind::Resume:
                       runtime_.SetApplicationPause(false);
                       break;
                     case AppAction::Kind::FocusLost:
                       runtime_.SetApplicationFocus(false);
                       break;
                     case AppAction::Kind::FocusGained:
                       runtime_.SetApplicationFocus(true);
                       break;
                   }
                 },
                 [&](const NetworkAction& a) {
                   runtime_.GetService<Engine::Device>().SetInternetReachability(a.reachability);
                 },
                 [&](const SnapshotAction& a) { requests.snapshots.push_back(a.label); },
                 [&](const ScreenshotAction& a) { requests.screenshots.push_back(a.name); },
                 [&](const QuitAction&) { requests.quit = true; },
                 [&](const GmAction& a) {
                   // Each call is made only if its part of the GM library exists at that moment;
                   // otherwise the step passes without effect or error.
                   switch (a.kind) {
                     case GmAction::Kind::Payment:
                       if (TolmarGM::TolGm::Reporting())
                         TolmarGM::TolGm::Reporting()->Payment(false, a.receipt, true, 0.99, std::string("EUR"));
                       break;
                     case GmAction::Kind::LevelStart:
                       if (TolmarGM::TolGm::PlayerProgress()) TolmarGM::TolGm::PlayerProgress()->StartProgress(a.level);
                       break;
                     case GmAction::Kind::LevelEnd:
                       if (TolmarGM::TolGm::PlayerProgress())
                         TolmarGM::TolGm::PlayerProgress()->StopProgress(a.level, a.status);
                       break;
                     case GmAction::Kind::PushToken:
                       // The token comes from the same receipt field that the payment step uses.
                       if (TolmarGM::TolGm::Reporting()) TolmarGM::TolGm::Reporting()->UpdatePushToken(a.receipt);
                       break;
                     case GmAction::Kind::AbTest:
                       if (TolmarGM::TolGm::Reporting())
                         TolmarGM::TolGm::Reporting()->UpdateAbTestAttributes(a.numbers[0], a.numbers[1]);
                       break;
                     case GmAction::Kind::Performance:
                       if (TolmarGM::TolGm::LiveTune())
                         TolmarGM::TolGm::LiveTune()->ReportPerformance(a.numbers[0], a.numbers[1], a.numbers[2]);
                       break;
                   }
                 },
             },
             step.action);
}

// Meant to be called once per frame, since each call moves every running gesture on by one frame.
FrameRequests ScriptPlayer::BeforeFrame(double frameTime, double dt) {
  FrameRequests requests;
  // Clicks, drags and typing begun in earlier frames go first: their presses happened earlier.
  AdvanceActivities();
  // This must stay ahead of the loop below. Otherwise a typing begun in this frame would be
  // advanced at once and its first key released in the frame that pressed it.
  AdvanceTyping();
  // Stops at the first step not yet due, so the steps must be ordered by time. All steps due in a
  // frame run in script order, including those after a quit step in the same frame.
  while (next_ < script_.steps.size() && script_.steps[next_].at <= frameTime + kDueTolerance) {
    const ScriptStep& step = script_.steps[next_++];
    Apply(step, dt, requests);
  }
  return requests;
}

}  // namespace TolGame
