#pragma once
/// The game's levels reported through the GM library's player progress: every scene with an
/// outcome presenter is a level (scene number + 1: "L001" is scene 0). Its step opens once the
/// scene has run its first frame without handing over to another scene (so the first scene of a
/// launch that continues elsewhere opens nothing), and closes with the level's first outcome:
///   kCompleted (1)  LevelSuccess
///   kFailed (2)     LevelFailed
///   kLeft (3)       another scene was loaded before any outcome (a scene key, starting over)
/// Later raises of the same stay are not reported again: the first outcome is final. A replay
/// reloads the scene and opens a new step. A step still open when the game quits is left to the
/// library: in its persistent mode the open steps stored at the last application pause come back
/// at the next launch, and starting that level again resumes its step.
/// Each report is a "progress" trace line:
///   {"type":"progress","event":"start","step":"L004","scene":3}
///   {"type":"progress","event":"stop","step":"L004","scene":3,"status":2,"outcome":"failed"}
/// Runs without the GM library's progress service (scene lists without a GM controller) report
/// nothing.

#include <optional>
#include <string>

#include "game/level/level_controller.h"
#include "platform/core/event.h"
#include "platform/core/object.h"

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

class TraceWriter;

/// Follows the registered presenter and reports each level stay once. Main thread only;
/// `runtime` and `trace` must outlive it.
class LevelProgress {
 public:
  /// Status codes of a closed level step.
  static constexpr int kCompleted = 1;
  static constexpr int kFailed = 2;
  static constexpr int kLeft = 3;

  LevelProgress(Engine::Runtime& runtime, TraceWriter& trace);
  ~LevelProgress();
  LevelProgress(const LevelProgress&) = delete;
  LevelProgress& operator=(const LevelProgress&) = delete;

  /// After every frame (after any scene change this frame was asked for): opens the step of a
  /// level that has run its first frame and stays.
  void FrameEnded();

 private:
  void SceneLoaded(int number);
  void Attach(LevelController& presenter);
  void Detach();
  void Outcome(int status);
  void Start();
  void Stop(int status);

  Engine::Runtime& runtime_;
  TraceWriter& trace_;
  Engine::EventToken loadedToken_ = 0;
  Engine::EventToken registeredToken_ = 0;
  Engine::Ref<LevelController> presenter_;  // empty once its scene is gone
  Engine::EventToken successToken_ = 0;
  Engine::EventToken failedToken_ = 0;
  int scene_ = -1;                // the scene of the current stay
  bool reporting_ = false;        // the GM library's progress service is there
  bool isLevel_ = false;          // the stay's scene has a presenter
  bool stepOpen_ = false;         // its step is open
  bool outcomeReported_ = false;  // its first outcome was reported
};

}  // namespace TolGame
