#pragma once
/// The level sequencer: plays the game's levels as level templates inside one scene.

#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/object_template.h"
#include "platform/core/scene_singleton.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/scene_fields.h"
#include "platform/ui/button.h"
#include "platform/ui/text.h"

/// Builds the current level template at the scene origin, remembers its index in the
/// preference store ("LastLevel") so the next launch starts there, shows "LEVEL n" (1-based),
/// and fades its replay and next-level buttons in once a level reports its end through the
/// sequencer's own events. The replay button rebuilds the same level; the next-level button
/// goes on to the next one, back to the first after the last. The buttons' clicks are bound
/// to `Replay` and `NextLevel` in the start hook.
///
/// The template list must not be empty: a scene file with an empty list fails its check, and a
/// sequencer that starts without templates (field left out, built in code) logs an error and
/// builds nothing. A stored "LastLevel" below 0 starts at level 0, one past the end at the last
/// level; the stored value stays as it is until a button operation writes a valid one.
class LevelManager : public Engine::Component, public Engine::SceneSingleton<LevelManager> {
 public:
  /// Callback type of `LevelFailed`: takes nothing, returns nothing.
  using onLevelFailed = std::function<void()>;
  /// Callback type of `LevelCompleted`: takes nothing, returns nothing.
  using onLevelCompleted = std::function<void()>;

  /// Raised by anyone when the current level is lost; the replay button then fades in.
  Engine::Event<> LevelFailed;
  /// Raised by anyone when the current level is won; the next-level button then fades in.
  Engine::Event<> LevelCompleted;

  // Instance(): the registered sequencer, or null (none created yet, or the registered one was
  // removed); see Engine::SceneSingleton.

  /// Preference-store key of the 0-based index of the level last built (integer).
  static constexpr std::string_view kLastLevelKey = "LastLevel";
  /// Label text before the 1-based level number.
  static constexpr std::string_view kLabelPrefix = "LEVEL ";
  /// Opacity at which a fading button becomes usable (reached after 0.5 s of scaled time).
  static constexpr float kUsableOpacity = 0.5f;

  /// Goes on to the next level (the first after the last) and hides the next-level button.
  void NextLevel();
  /// Rebuilds the current level afresh and hides the replay button.
  void Replay();

  void Awake() override;
  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  /// Editor-set fields; the template list goes through a setter that refuses an empty list or
  /// a missing template, so the scene-file check reports them.
  static constexpr auto Fields() {
    return std::tuple{
        Engine::Property{"levels", &LevelManager::Levels, &LevelManager::SetLevels},
        Engine::Field{"replay", &LevelManager::replay},
        Engine::Field{"nextLevel", &LevelManager::nextLevel},
        Engine::Field{"level", &LevelManager::level},
    };
  }

 private:
  using Templates = std::vector<std::shared_ptr<Engine::ObjectTemplate>>;

  Templates Levels() const { return levels; }
  /// Throws std::invalid_argument for an empty list or a null entry.
  void SetLevels(Templates templates);

  void LevelFailedEventFunc();
  void LevelCompletedEventFunc();
  /// One frame of a button's fade-in; usable (interactable, catching hits) from kUsableOpacity.
  void PlayAgainButtonVisibility();
  void NextLevelButtonVisibility();
  /// Stores the index, replaces the live level with a fresh copy of its template, makes both
  /// buttons stop catching hits and updates the label.
  void LevelCreate();
  /// Instantiates levels[currentLevelIndex] at the origin, unrotated, at the root.
  void BuildCurrent();
  void ShowLabel();

  Templates levels;
  Engine::Ref<Engine::Button> replay;
  Engine::Ref<Engine::Button> nextLevel;
  Engine::Ref<Engine::Text> level;
  /// Live copy of the current template; created and destroyed by the sequencer.
  Engine::Ref<Engine::GameObject> currentLevel;
  int currentLevelIndex = 0;
  bool levelFail = false;
  bool levelWin = false;
};
