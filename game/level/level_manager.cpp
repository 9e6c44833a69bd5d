/*
 * Plays a list of level templates in sequence, with one built level at a time and the current
 * index kept in the preferences. The outcome events only set flags; Update then fades in the
 * matching button, and its click clears the flag and rebuilds through LevelCreate. Start builds
 * the first level directly from the stored index. Replay keeps the index, NextLevel advances it,
 * and both share the same path for saving, replacing and labelling.
 */
#include "game/level/level_manager.h"

#include <stdexcept>
#include <string>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"
#include "platform/ui/canvas_group.h"

namespace {

// Logged when a sequencer has no level template to build.
constexpr std::string_view kNoLevelsError = "LevelManager: no level templates; nothing is built";

// The group must sit on the button's own object; without one there is no fade and the button is
// not made usable.
Engine::CanvasGroup* GroupOf(const Engine::Ref<Engine::Button>& button) {
  Engine::Button* target = button.Get();
  return target == nullptr ? nullptr : target->GetComponent<Engine::CanvasGroup>();
}

// One frame of a button's fade-in: opacity up by the scaled step (the group clamps to 0..1);
// from half opacity on the button is usable, re-applied every frame while it keeps fading.
void FadeButtonIn(const Engine::Ref<Engine::Button>& button, float step, float usableOpacity) {
  Engine::CanvasGroup* group = GroupOf(button);
  if (group == nullptr) return;
  // The step is in seconds, so a button starting at 0 becomes usable after about 0.5 s of scaled
  // time and is opaque after 1 s.
  group->SetAlpha(group->Alpha() + step);
  if (group->Alpha() >= usableOpacity) {
    // A group was found, so the button reference is known to be set here.
    button->interactable = true;
    group->blocksRaycasts = true;
  }
}

// Hides a button at once: fully transparent and not interactable.
void HideButton(const Engine::Ref<Engine::Button>& button) {
  if (Engine::Button* target = button.Get()) target->interactable = false;
  if (Engine::CanvasGroup* group = GroupOf(button)) group->SetAlpha(0.0f);
}

// Separate from HideButton because a transparent group can still catch hits meant for the level
// below it.
void StopCatchingHits(const Engine::Ref<Engine::Button>& button) {
  if (Engine::CanvasGroup* group = GroupOf(button)) group->blocksRaycasts = false;
}

}  // namespace

void LevelManager::SetLevels(Templates templates) {
  if (templates.empty()) throw std::invalid_argument("LevelManager needs at least one level template");
  // Every template is checked before the list is replaced, so a throw leaves the old levels in
  // place and BuildCurrent can dereference without a test.
  for (std::size_t i = 0; i < templates.size(); ++i)
    if (!templates[i]) throw std::invalid_argument("level template " + std::to_string(i) + " is missing");
  levels = std::move(templates);
}

void LevelManager::Awake() { RegisterInstance(); }

void LevelManager::Start() {
  LevelFailed.Add(this, &LevelManager::LevelFailedEventFunc);
  LevelCompleted.Add(this, &LevelManager::LevelCompletedEventFunc);
  if (Engine::Button* button = replay.Get()) button->onClick.Add(this, &LevelManager::Replay);
  if (Engine::Button* button = nextLevel.Get()) button->onClick.Add(this, &LevelManager::NextLevel);

  // The listeners are already added at this point, so later clicks still arrive and LevelCreate
  // has to check for an empty list itself.
  if (levels.empty()) {
    Engine::Log::Error(kNoLevelsError);
    return;
  }
  const int stored = Engine::PrefsOf(GetRuntime()).GetInt(kLastLevelKey, 0);
  const int last = static_cast<int>(levels.size()) - 1;
  // The stored index may come from a longer list: 7 with five levels becomes 4, and a negative one
  // becomes 0.
  currentLevelIndex = stored < 0 ? 0 : (stored > last ? last : stored);
  BuildCurrent();
  ShowLabel();
}

void LevelManager::Update() {
  // The flags are independent and stay set until their button is clicked, so the fade goes on each
  // frame.
  if (levelFail) PlayAgainButtonVisibility();
  if (levelWin) NextLevelButtonVisibility();
}

void LevelManager::LevelFailedEventFunc() { levelFail = true; }

void LevelManager::LevelCompletedEventFunc() { levelWin = true; }

void LevelManager::PlayAgainButtonVisibility() { FadeButtonIn(replay, GetRuntime().Time().deltaTime, kUsableOpacity); }

void LevelManager::NextLevelButtonVisibility() {
  FadeButtonIn(nextLevel, GetRuntime().Time().deltaTime, kUsableOpacity);
}

void LevelManager::NextLevel() {
  // Cleared with the hiding, since a flag left set would make the next Update fade the button in
  // again.
  levelWin = false;
  HideButton(nextLevel);
  ++currentLevelIndex;
  // After the last level play returns to the first: with five levels, index 4 goes to 5 and then
  // 0. With no levels it also ends at 0.
  if (currentLevelIndex > static_cast<int>(levels.size()) - 1) currentLevelIndex = 0;
  LevelCreate();
}

void LevelManager::Replay() {
  levelFail = false;
  HideButton(replay);
  LevelCreate();
}

void LevelManager::LevelCreate() {
  if (levels.empty()) {
    Engine::Log::Error(kNoLevelsError);
    return;
  }
  Engine::Runtime& runtime = GetRuntime();
  // Saved before the build, so a restart resumes at the level just entered.
  Engine::PrefsOf(runtime).SetInt(kLastLevelKey, currentLevelIndex);
  // The old level must be released through currentLevel before BuildCurrent overwrites that
  // reference.
  if (Engine::GameObject* old = currentLevel.Get()) runtime.Destroy(*old);
  BuildCurrent();
  StopCatchingHits(replay);
  StopCatchingHits(nextLevel);
  ShowLabel();
}

// Needs a non-empty list and an index within it; both callers make sure of that.
void LevelManager::BuildCurrent() {
  const auto& levelTemplate = levels[static_cast<std::size_t>(currentLevelIndex)];
  currentLevel = Engine::Ref<Engine::GameObject>(
      &GetRuntime().Instantiate(*levelTemplate, Engine::Vector3::Zero(), Engine::Quaternion::Identity(), nullptr));
}

void LevelManager::ShowLabel() {
  // The label counts from one, so index 0 is shown as 1.
  if (Engine::Text* label = level.Get())
    label->text = std::string(kLabelPrefix) + std::to_string(currentLevelIndex + 1);
}

void LevelManager::DescribeState(Engine::ComponentState& state) const {
  state.Set("currentLevelIndex", currentLevelIndex);
  state.Set("levelFail", levelFail);
  state.Set("levelWin", levelWin);
}
