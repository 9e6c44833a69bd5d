#pragma once
/// Plays an input script into a runtime, frame by frame.
///
/// A step is due in the first frame whose unscaled time (after the frame's time step) reaches
/// its `at`. Input, application and network steps are applied just before that frame is stepped,
/// so the frame's input phase sees them; snapshots and quit are handed back to be taken at the
/// end of that frame. A click releases in the next frame; a drag presses in its first frame,
/// moves once per frame and releases with its last move, `seconds` after the press; a type step
/// clicks its keys one after the other (press, release, next press: a key every two frames).

#include <string>
#include <vector>

#include "apps/tolgame/input_script.h"

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

/// What the host does at the end of the frame just prepared.
struct FrameRequests {
  std::vector<std::string> snapshots;    ///< labels, in step order
  std::vector<std::string> screenshots;  ///< screenshot names, in step order
  bool quit = false;
};

/// Plays one script into one runtime (not owned; must outlive the player).
class ScriptPlayer {
 public:
  /// `fileName` names the script in messages.
  ScriptPlayer(Engine::Runtime& runtime, InputScript script, std::string fileName);

  /// Applies what is due in the frame about to be stepped, whose unscaled time will be
  /// `frameTime` and whose step is `dt` seconds. Throws InputScriptError naming the step when a
  /// name matches no active object, or the object cannot be placed on the screen or shows
  /// outside it.
  FrameRequests BeforeFrame(double frameTime, double dt);
  /// Every step has been applied and no click or drag is still in progress.
  bool Finished() const;

 private:
  struct Activity {
    int stepIndex = 0;
    Engine::Vector2 from{};
    Engine::Vector2 to{};
    int frames = 1;  // moves until the release
    int done = 0;    // moves made so far
  };

  /// A type step in progress: the key objects still to click, in order.
  struct Typing {
    int stepIndex = 0;
    std::vector<std::string> keys;
    std::size_t next = 0;  // the key pressed now, or to press next
    bool pressed = false;
    Engine::Vector2 at{};
  };

  /// The screen point of `point`; a named object must show on the screen.
  Engine::Vector2 Resolve(const ScriptPoint& point, int stepIndex) const;
  /// Where the named object shows (UI rectangle centre, or the main camera's view of it).
  Engine::Vector2 ResolveName(const std::string& name, int stepIndex) const;
  /// The text of the label object `name` (throws InputScriptError when missing or not a label).
  std::string LabelText(const std::string& name, int stepIndex) const;
  /// One frame of the type steps: release the pressed key, or press the next one.
  void AdvanceTyping();
  void Apply(const ScriptStep& step, double dt, FrameRequests& requests);
  void AdvanceActivities();

  Engine::Runtime& runtime_;
  InputScript script_;
  std::string fileName_;
  std::size_t next_ = 0;
  std::vector<Activity> activities_;
  std::vector<Typing> typing_;
};

}  // namespace TolGame
