#pragma once
/// Tweens: a value animated from its current value to a fixed end value over a duration, along a
/// named easing curve, advanced by the runtime at frame step 9.
///
/// Rules (all tweens):
/// - The start value is read when the tween is created; the end value is fixed then too.
/// - A tween created before step 9 of a frame (hooks, routines, button clicks) advances by that
///   frame's step in the same frame; one created later in a frame (end-of-frame waits, destroyed
///   hooks), between frames, or by a callback of another tween first advances in the next frame.
/// - A tween of zero (or negative) duration lands on its end value at its first advance.
/// - At its duration the value is exactly the end value (no easing noise), then OnComplete runs
///   once and the tween is gone.
/// - Scaled time unless SetUpdate(true) asks for real time.
/// - A tween with a target (the opacity group, the moved object, or SetLink) dies with it: once the
///   runtime has removed the target, the tween neither writes nor completes. Scene loads thus end
///   the tweens of the old scene. A tween without a target lives until it completes or is killed.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/animation/ease.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/runtime_service.h"

namespace Engine {

class CanvasGroup;
class Component;
class GameObject;
class Runtime;
class Transform;

namespace detail {
struct TweenState;
}  // namespace detail

/// Handle to one tween. Setters return a copy of the handle so calls chain on a freshly created
/// tween; on a finished or killed tween they do nothing. The handle keeps the tween's bookkeeping
/// (not its target) alive, so it can still tell how the tween ended.
class TweenHandle {
 public:
  TweenHandle() = default;

  /// Sets the easing curve (OutQuad unless set).
  TweenHandle SetEase(Ease ease) const;
  /// Waits `seconds` (the tween's own time: scaled unless SetUpdate(true)) before moving.
  TweenHandle SetDelay(float seconds) const;
  /// Rounds every written component to the nearest whole number.
  TweenHandle SetSnapping(bool snapping) const;
  /// True: advance by the real (unscaled) step, so the tween runs at time scale 0.
  TweenHandle SetUpdate(bool ignoreTimeScale) const;
  /// Ties the tween's life to `owner` (a component or scene object) in addition to its target.
  TweenHandle SetLink(const Object& owner) const;
  /// Runs `callback` once, in step 9 of the frame in which the tween lands on its end value.
  /// Not run for a killed tween or one whose target died.
  TweenHandle OnComplete(std::function<void()> callback) const;

  /// Stops the tween where it is; with `complete`, first writes the end value and runs OnComplete.
  void Kill(bool complete = false) const;
  /// True while the tween has neither completed nor been killed and its target still exists.
  bool IsActive() const;
  /// True once the tween has landed on its end value (also through Kill(true)).
  bool IsComplete() const;
  /// Seconds the tween has advanced so far, delay included.
  float Elapsed() const;
  /// The duration in seconds, delay not included.
  float Duration() const;

 private:
  friend class TweenService;
  explicit TweenHandle(std::shared_ptr<detail::TweenState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TweenState> state_;
};

/// Creates tweens (the calls game code makes).
class Tween {
 public:
  /// Tweens the opacity of `group` to `endOpacity` (the group clamps each write to 0..1). Dies
  /// with the group.
  static TweenHandle Fade(CanvasGroup& group, float endOpacity, float duration);
  /// Tweens the world position of `transform` to `endPosition`. Dies with the transform's object.
  static TweenHandle Move(Transform& transform, Vector3 endPosition, float duration);
  /// Tweens the local position of `transform` to `endPosition`. Dies with the transform's object.
  static TweenHandle MoveLocal(Transform& transform, Vector3 endPosition, float duration);
  /// Tweens a plain float read by `getter` and written by `setter` on the current runtime. No
  /// target: use SetLink when the setter refers to an object, so the tween dies with it.
  static TweenHandle To(std::function<float()> getter, std::function<void(float)> setter, float end, float duration);
  /// As To, tied to `owner` and run by the owner's runtime.
  static TweenHandle To(const Component& owner, std::function<float()> getter, std::function<void(float)> setter,
                        float end, float duration);
  /// Kills every tween whose target or link is `target`; returns how many.
  static int Kill(const Object& target, bool complete = false);
};

/// The runtime's tween runner (one per runtime, created on first use).
class TweenService : public RuntimeService {
 public:
  TweenService() = default;
  explicit TweenService(Runtime&) {}
  ~TweenService() override;

  /// Starts a float tween. `apply(value)` writes one value; `target` (may be null) is the
  /// object whose removal ends the tween. The start value is `start`.
  TweenHandle AddFloat(const Object* target, float start, float end, float duration, std::function<void(float)> apply);
  /// Starts a vector tween (positions); as AddFloat.
  TweenHandle AddVector(const Object* target, Vector3 start, Vector3 end, float duration,
                        std::function<void(Vector3)> apply);

  /// Kills every tween whose target or link is `target`; returns how many.
  int Kill(const Object& target, bool complete);
  /// Number of tweens still running (not completed, killed or orphaned).
  std::size_t ActiveCount() const;

  void Animate(Runtime& runtime) override;
  void Shutdown(Runtime&) override;

 private:
  TweenHandle Add(std::shared_ptr<detail::TweenState> state, const Object* target);
  std::vector<std::shared_ptr<detail::TweenState>> tweens_;
};

}  // namespace Engine
