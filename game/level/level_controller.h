#pragma once
/// The level outcome presenter: the scene component through which every level ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"
#include "platform/core/scene_singleton.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"

class LevelController;

/// How a level ended, as far as its presenter knows: nothing yet, or the first outcome raised.
enum class LevelOutcome : std::uint8_t { None, Success, Failed };

/// One of the presenter's two outcome events. Handlers are added and removed as on any engine
/// event (and run in the order added); a raise runs them only when it decides the level: the
/// first raise of either event is the level's outcome, and every later raise of either event
/// in the same scene is ignored, so a lost level stays lost (no award page, no next scene) and a
/// won level stays won, and each outcome is presented, traced and reported once.
class LevelOutcomeEvent {
 public:
  using Handler = Engine::Event<>::Handler;

  LevelOutcomeEvent(const LevelOutcomeEvent&) = delete;
  LevelOutcomeEvent& operator=(const LevelOutcomeEvent&) = delete;

  /// Adds a handler; the returned token removes it.
  Engine::EventToken Add(Handler handler) { return event_.Add(std::move(handler)); }
  /// Adds `object->method`; removable by the same pair, skipped once the object is removed.
  template <class T>
  Engine::EventToken Add(T* object, void (T::*method)()) {
    return event_.Add(object, method);
  }
  bool Remove(Engine::EventToken token) { return event_.Remove(token); }
  template <class T>
  bool Remove(T* object, void (T::*method)()) {
    return event_.Remove(object, method);
  }
  /// Raises the outcome: runs every handler when the level has no outcome yet, else nothing.
  /// Returns whether this raise decided the level.
  bool Invoke();
  bool operator()() { return Invoke(); }
  /// Number of handlers added.
  std::size_t Count() const { return event_.Count(); }

 private:
  friend class LevelController;
  LevelOutcomeEvent(LevelController& owner, LevelOutcome outcome) : owner_(owner), outcome_(outcome) {}

  Engine::Event<> event_;
  LevelController& owner_;
  LevelOutcome outcome_;
};

/// Presents a level's end. Level components raise `LevelSuccess` or `LevelFailed`; the first of
/// them decides the level and later raises of either are ignored. The presenter slides its
/// caption onto the text marker while fading it in and fades the newspaper page in half a second
/// later (the level's own page when the level named one with `UseFailedPage`, else the
/// presenter's). After a success the next scene loads once the page has been fully shown for
/// kReadSeconds, or at once when the player taps after the page is up; after a failure the
/// replay button slides in. A click on the replay button reloads the active scene at any time.
/// One presenter per level scene; it dies with its scene and keeps no state between scenes.
class LevelController : public Engine::Component, public Engine::SceneSingleton<LevelController> {
 public:
  /// Callback type of both events: takes nothing, returns nothing.
  using OnLevelFailed = std::function<void()>;

  /// Raised by a level component when the level is lost; ignored once the level has an outcome.
  LevelOutcomeEvent LevelFailed{*this, LevelOutcome::Failed};
  /// Raised by a level component when the level is won; ignored once the level has an outcome.
  LevelOutcomeEvent LevelSuccess{*this, LevelOutcome::Success};

  // Instance(): the registered presenter, or null (none created yet, or the registered one was
  // removed, as on every scene load); see Engine::SceneSingleton.

  /// Seconds of scaled time from the raise to the start of the page's fade-in.
  static constexpr float kGazetteDelay = 0.5f;
  /// Seconds of every fade-in (caption and page).
  static constexpr float kFadeDuration = 0.5f;
  /// Seconds of every slide onto a marker (caption and replay button).
  static constexpr float kMoveDuration = 1.0f;
  /// Seconds of scaled time the award page stays fully shown before the next scene loads by
  /// itself (a tap once the page is up continues earlier).
  static constexpr float kReadSeconds = 2.5f;
  /// Seconds of scaled time from a success to the load of the next scene without a tap.
  static constexpr float kNextSceneDelay = kGazetteDelay + kFadeDuration + kReadSeconds;

  /// The level's outcome: None until the first raise of either event.
  LevelOutcome Outcome() const { return outcome_; }
  /// Names the level's own newspaper page for a failure: a later `LevelFailed` fades it in
  /// instead of `firedGazette`, so one page shows. Call before raising.
  void UseFailedPage(Engine::Ref<Engine::Image> page) { failedPage_ = std::move(page); }

  void Awake() override;
  void Start() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(LevelController, replayButton, buttonPosition, textPosition, levelSuccessText, levelFailedText,
             awardGazette, firedGazette)

 private:
  friend class LevelOutcomeEvent;

  void LevelSuccessControl();
  void LevelFailControl();
  /// Click of the replay button: reloads the active scene.
  void LevelFailedEvent();
  /// Waits kGazetteDelay, then fades `gazette`'s opacity group in (does not wait for the fade).
  Engine::Routine ShowGazette(Engine::Ref<Engine::Image> gazette);
  /// Waits until the award page is up, then for kReadSeconds or a tap, and loads the next scene
  /// of the list (scene 0 after the last).
  Engine::Routine LevelSuccessEvent();

  Engine::Ref<Engine::Button> replayButton;
  Engine::Ref<Engine::GameObject> buttonPosition;
  Engine::Ref<Engine::GameObject> textPosition;
  Engine::Ref<Engine::Image> levelSuccessText;
  Engine::Ref<Engine::Image> levelFailedText;
  Engine::Ref<Engine::Image> awardGazette;
  Engine::Ref<Engine::Image> firedGazette;
  Engine::Ref<Engine::Image> failedPage_;  // the level's own failure page, when it named one
  LevelOutcome outcome_ = LevelOutcome::None;
};
