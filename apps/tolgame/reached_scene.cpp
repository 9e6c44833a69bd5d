/*
 * Remembers the last loaded scene by name in the preference store and takes the next run back to
 * it. Begin only decides on a target; the first FrameEnded call loads it, and later calls watch
 * for the start-over key. Meanwhile SceneLoaded keeps the stored name current, except while
 * continueAt_ holds a pending target. Begin must therefore run before the first scene loads.
 */
#include "apps/tolgame/reached_scene.h"

#include "apps/tolgame/trace_writer.h"
#include "game/level/level_manager.h"
#include "platform/core/runtime.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"

namespace TolGame {

ReachedScene::ReachedScene(Engine::Runtime& runtime, TraceWriter& trace, std::ostream& messages, Settings settings)
    : runtime_(runtime), trace_(trace), messages_(messages), settings_(settings) {
  loadedToken_ = runtime_.SceneLoaded.Add([this](int number, const std::string& name) { SceneLoaded(number, name); });
}

ReachedScene::~ReachedScene() { runtime_.SceneLoaded.Remove(loadedToken_); }

void ReachedScene::Begin() {
  Engine::PreferenceStore& store = Engine::PrefsOf(runtime_);
  if (settings_.startOver) {
    Forget();
    trace_.Write("reached", TraceFields{{"event", "start-over"}});
    return;
  }
  if (!settings_.continueThere || !store.HasKey(kReachedSceneKey)) return;
  const std::string name = store.GetString(kReachedSceneKey);
  const std::optional<int> number = Find(name);
  if (!number) {
    messages_ << "tolgame: the scene the last run got to, \"" << name
              << "\", is not in this scene list; starting at scene 0\n";
    return;
  }
  // A target of 0 needs no jump. Leaving continueAt_ empty also lets SceneLoaded drop the entry
  // when scene 0 loads.
  if (*number == 0) return;
  continueAt_ = number;
}

void ReachedScene::FrameEnded() {
  if (!firstFrameDone_) {
    // The first scene (with the GM controller) has had its first frame: now on to the reached one.
    firstFrameDone_ = true;
    if (continueAt_) {
      const int number = *continueAt_;
      const std::string& name = runtime_.Scenes().Get(number).name;
      trace_.Write("reached", TraceFields{{"event", "continue"}, {"scene", number}, {"name", name}});
      messages_ << "tolgame: continuing in scene " << number << " (" << name
                << "), where the last run got to; --start-over or key N begins again\n";
      runtime_.LoadScene(number);
      continueAt_.reset();
    }
    return;
  }
  // The first frame returns above, so the key counts from the second frame on.
  if (runtime_.GetService<Engine::Input>().KeyPressedThisFrame(kStartOverKey)) {
    Forget();
    trace_.Write("reached", TraceFields{{"event", "start-over"}});
    runtime_.LoadScene(0);
  }
}

// Loading scene 0 would otherwise delete the entry before the jump. With scene 3 pending, its name
// survives the load of scene 0.
void ReachedScene::SceneLoaded(int number, const std::string& name) {
  // While the first scene waits to hand over to the reached one, the reached one stays stored.
  if (continueAt_) return;
  Engine::PreferenceStore& store = Engine::PrefsOf(runtime_);
  // Scene 0 is where every launch starts anyway: kept as no entry at all.
  if (number == 0) {
    if (store.HasKey(kReachedSceneKey)) store.DeleteKey(kReachedSceneKey);
    return;
  }
  // Reloading the scene already stored writes nothing.
  if (store.GetString(kReachedSceneKey) != name) store.SetString(kReachedSceneKey, name);
}

void ReachedScene::Forget() {
  Engine::PreferenceStore& store = Engine::PrefsOf(runtime_);
  store.DeleteKey(kReachedSceneKey);
  store.DeleteKey(LevelManager::kLastLevelKey);
  continueAt_.reset();
}

// The first match wins: in a list "A", "B", "B", the name "B" gives 1. An unknown name gives an
// empty result, which Begin reports.
std::optional<int> ReachedScene::Find(const std::string& name) const {
  const Engine::SceneList& scenes = runtime_.Scenes();
  for (int number = 0; number < scenes.Count(); ++number)
    if (scenes.Get(number).name == name) return number;
  return std::nullopt;
}

}  // namespace TolGame
