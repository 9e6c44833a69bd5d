#pragma once
/// Where the player got to: the name of the scene last loaded is kept in the preference store
/// under "ReachedScene", and the next launch continues there. The launch itself is unchanged: the
/// first scene (scene 0, which holds the GM controller) loads and runs its first frame as ever,
/// and only then is the reached scene loaded, so the GM library starts exactly as in a fresh run.
///
/// The level sequencer's "LastLevel" (the level inside scene 0) is its own and keeps its meaning.
/// Starting over (--start-over, or key N while playing) forgets both and goes to scene 0.
///
/// The name, not the number, is stored, so a scene list that changed order, or another list
/// played with the same data folder, never sends the player into a wrong scene: a stored name
/// the list lacks is ignored (with a message) and the run starts at scene 0.

#include <optional>
#include <ostream>
#include <string>

#include "platform/core/event.h"
#include "platform/input/input.h"

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

class TraceWriter;

/// Keeps and restores the reached scene for one run. Main thread only; `runtime`, `trace` and
/// `messages` must outlive it.
class ReachedScene {
 public:
  /// Preference key of the reached scene's name (a string).
  static constexpr const char* kReachedSceneKey = "ReachedScene";
  /// The key that starts the game over while playing.
  static constexpr Engine::KeyCode kStartOverKey = Engine::KeyCode::N;

  struct Settings {
    /// Continue where the last run got to (false when the run was told its first scene).
    bool continueThere = true;
    /// Forget the reached scene and the sequencer's level before the first scene loads.
    bool startOver = false;
  };

  ReachedScene(Engine::Runtime& runtime, TraceWriter& trace, std::ostream& messages, Settings settings);
  ~ReachedScene();
  ReachedScene(const ReachedScene&) = delete;
  ReachedScene& operator=(const ReachedScene&) = delete;

  /// Before the first scene loads: carries out --start-over and reads where to continue.
  void Begin();
  /// After every frame: loads the reached scene after the first scene's first frame, and starts
  /// over when the start-over key was pressed in this frame.
  void FrameEnded();

 private:
  void SceneLoaded(int number, const std::string& name);
  void Forget();
  /// The number of the scene called `name` in the list, if it has one.
  std::optional<int> Find(const std::string& name) const;

  Engine::Runtime& runtime_;
  TraceWriter& trace_;
  std::ostream& messages_;
  Settings settings_;
  Engine::EventToken loadedToken_ = 0;
  std::optional<int> continueAt_;  // the reached scene, loaded after the first frame
  bool firstFrameDone_ = false;
};

}  // namespace TolGame
