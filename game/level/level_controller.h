#pragma once
/// The level outcome presenter: the scene component through which every level ends.

#include <functional>

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"
#include "platform/core/scene_singleton.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"

/// Presents a level's end. Level components raise `LevelSuccess` or `LevelFailed`; the presenter
/// slides its caption onto the text marker while fading it in, fades the newspaper picture in
/// half a second later, and then either loads the next scene (1.5 s of scaled time after a
/// success) or slides the replay button in (failure). A click on the replay button reloads the
/// active scene at any time. One presenter per level scene; it dies with its scene and keeps no
/// state between scenes.
class LevelController : public Engine::Component, public Engine::SceneSingleton<LevelController> {
 public:
  /// Callback type of both events: takes nothing, returns nothing.
  using OnLevelFailed = std::function<void()>;

  /// Raised by a level component when the level is lost. Multicast, runs at once on the raise.
  Engine::Event<> LevelFailed;
  /// Raised by a level component when the level is won. Multicast, runs at once on the raise.
  Engine::Event<> LevelSuccess;

  // Instance(): the registered presenter, or null (none created yet, or the registered one was
  // removed, as on every scene load); see Engine::SceneSingleton.

  /// Seconds of scaled time from a success to the load of the next scene.
  static constexpr float kNextSceneDelay = 1.5f;
  /// Seconds of scaled time from the raise to the start of the picture's fade-in.
  static constexpr float kGazetteDelay = 0.5f;
  /// Seconds of every fade-in (caption and picture).
  static constexpr float kFadeDuration = 0.5f;
  /// Seconds of every slide onto a marker (caption and replay button).
  static constexpr float kMoveDuration = 1.0f;

  void Awake() override;
  void Start() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(LevelController, replayButton, buttonPosition, textPosition, levelSuccessText, levelFailedText,
             awardGazette, firedGazette)

 private:
  void LevelSuccessControl();
  void LevelFailControl();
  /// Click of the replay button: reloads the active scene.
  void LevelFailedEvent();
  /// Waits kGazetteDelay, then fades `gazette`'s opacity group in (does not wait for the fade).
  Engine::Routine ShowGazette(Engine::Ref<Engine::Image> gazette);
  /// Waits kNextSceneDelay, then loads the next scene of the list (scene 0 after the last).
  Engine::Routine LevelSuccessEvent();

  Engine::Ref<Engine::Button> replayButton;
  Engine::Ref<Engine::GameObject> buttonPosition;
  Engine::Ref<Engine::GameObject> textPosition;
  Engine::Ref<Engine::Image> levelSuccessText;
  Engine::Ref<Engine::Image> levelFailedText;
  Engine::Ref<Engine::Image> awardGazette;
  Engine::Ref<Engine::Image> firedGazette;
};
