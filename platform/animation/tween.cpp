/*
 * Animates values over time and hands out handles that control the running tweens. The Tween
 * functions read the start value at once and add a TweenState to the runtime's TweenService, which
 * shares it with the returned TweenHandle. Each frame Animate advances the tweens, writes their
 * eased values and finally removes those no longer running. Running is the common gate: a tween
 * that was killed, has completed or has lost its target or link is neither advanced nor changed by
 * its handle.
 */
#include "platform/animation/tween.h"

#include <cmath>
#include <exception>
#include <string>

#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/ui/canvas_group.h"

namespace Engine {

namespace detail {

/// One tween as the service runs it.
struct TweenState {
  // Life: the target (opacity group, moved object) and an optional link; expired = dead.
  std::weak_ptr<const Object> target;
  std::weak_ptr<const Object> link;
  // Tells a tween that never had a target from one whose target is gone; the weak pointer is
  // expired in both cases.
  bool hasTarget = false;
  bool hasLink = false;
  /// Writes the value at eased progress `eased`, or exactly the end value when `atEnd`.
  std::function<void(float eased, bool atEnd, bool snap)> write;
  std::function<void()> onComplete;
  float duration = 0;
  float delay = 0;
  double elapsed = 0;  // seconds advanced, delay included
  Ease ease = kDefaultEase;
  bool snapping = false;
  bool ignoreTimeScale = false;
  bool killed = false;
  bool completed = false;

  bool TargetsAlive() const { return (!hasTarget || !target.expired()) && (!hasLink || !link.expired()); }
  bool Running() const { return !killed && !completed && write && TargetsAlive(); }
  // A destroyed object locks to null and so matches no object.
  bool IsOf(const Object& object) const {
    return (hasTarget && target.lock().get() == &object) || (hasLink && link.lock().get() == &object);
  }
};

}  // namespace detail

namespace {

using detail::TweenState;

/// Time landing within this of the duration counts as arrived, so float steps that sum to a hair
/// under the duration (0.7f + 0.7f < 1.4f) do not cost an extra frame.
constexpr double kArrivalToleranceSeconds = 1e-6;

// std::round takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
float Snap(float v, bool snap) { return snap ? std::round(v) : v; }

void ReportFailure(TweenState& state, const char* what) {
  state.killed = true;
  Log::Exception(std::string("Tween: ") + what);
}

/// Writes and, at the end, completes; a throwing writer or callback ends the tween only.
template <class Fn>
void Guarded(TweenState& state, Fn&& fn) {
  // An exception let through here would leave Animate and cost the remaining tweens their frame.
  try {
    fn();
  } catch (const std::exception& e) {
    ReportFailure(state, e.what());
  } catch (...) {
    ReportFailure(state, "unknown exception");
  }
}

// Order matters: the end value is written first, then the tween counts as completed, then the
// callback runs and can rely on both.
void Land(TweenState& state) {
  Guarded(state, [&] { state.write(1.0f, true, state.snapping); });
  // A writer that threw or killed its own tween gets neither completion nor callback.
  if (state.killed) return;
  state.completed = true;
  if (state.onComplete) {
    // Moved to a local so the function stays alive while it runs, whatever happens to the state,
    // and its captures are released on return.
    auto callback = std::move(state.onComplete);
    state.onComplete = nullptr;
    Guarded(state, callback);
  }
}

void Advance(TweenState& state, float step) {
  if (!state.Running()) return;
  state.elapsed += step;
  // With delay 0.5, duration 1 and elapsed 0.75, active is 0.25 and t is 0.25, which OutQuad eases
  // to 0.4375. Nothing is written during the delay.
  const double active = state.elapsed - state.delay;
  if (active < -kArrivalToleranceSeconds) return;  // still in its delay
  // Without a positive duration the tween lands on the first step after its delay, which also
  // keeps the division below away from zero.
  if (state.duration <= 0 || active >= state.duration - kArrivalToleranceSeconds) {
    Land(state);
    return;
  }
  const float t = static_cast<float>(active / state.duration);
  Guarded(state, [&] { state.write(EaseValue(state.ease, t < 0 ? 0.0f : t), false, state.snapping); });
}

Runtime& RuntimeOf(const Object& object) {
  if (auto* go = dynamic_cast<const GameObject*>(&object)) return go->GetRuntime();
  if (auto* c = dynamic_cast<const Component*>(&object)) return c->GetRuntime();
  return Runtime::Current();
}

}  // namespace

// ---- TweenHandle ----

TweenHandle TweenHandle::SetEase(Ease ease) const {
  // Changes the state shared by all copies of the handle, and only while the tween runs. Elapsed
  // time is kept, so a change midway moves the next value onto the new curve.
  if (const auto& s = state_; s && s->Running()) s->ease = ease;
  return *this;
}

TweenHandle TweenHandle::SetDelay(float seconds) const {
  // Negative and NaN delays become 0. Since elapsed includes the delay, changing it midway shifts
  // the progress.
  if (const auto& s = state_; s && s->Running()) s->delay = seconds > 0 ? seconds : 0;
  return *this;
}

TweenHandle TweenHandle::SetSnapping(bool snapping) const {
  if (const auto& s = state_; s && s->Running()) s->snapping = snapping;
  return *this;
}

TweenHandle TweenHandle::SetUpdate(bool ignoreTimeScale) const {
  if (const auto& s = state_; s && s->Running()) s->ignoreTimeScale = ignoreTimeScale;
  return *this;
}

TweenHandle TweenHandle::SetLink(const Object& owner) const {
  if (const auto& s = state_; s && s->Running()) {
    // The tween now also ends when owner is destroyed, without completing. A later call replaces
    // the link. An owner not held by a shared_ptr yields an expired link, which ends the tween at
    // once.
    s->link = owner.weak_from_this();
    s->hasLink = true;
  }
  return *this;
}

TweenHandle TweenHandle::OnComplete(std::function<void()> callback) const {
  // Replaces an earlier callback; there is only one.
  if (const auto& s = state_; s && s->Running()) s->onComplete = std::move(callback);
  return *this;
}

void TweenHandle::Kill(bool complete) const {
  const auto& s = state_;
  if (!s || !s->Running()) return;
  // Completing writes the end value and runs the callback before Kill returns; a plain kill leaves
  // the value where it is.
  if (complete)
    Land(*s);
  else
    s->killed = true;
}

bool TweenHandle::IsActive() const {
  const auto& s = state_;
  return s && s->Running();
}

bool TweenHandle::IsComplete() const {
  const auto& s = state_;
  return s && s->completed;
}

float TweenHandle::Elapsed() const {
  const auto& s = state_;
  return s ? static_cast<float>(s->elapsed) : 0.0f;
}

float TweenHandle::Duration() const {
  const auto& s = state_;
  return s ? s->duration : 0.0f;
}

// ---- Tween ----

TweenHandle Tween::Fade(CanvasGroup& group, float endOpacity, float duration) {
  // The writer holds a Ref and looks the group up on each write, so it does nothing once the group
  // is gone.
  Ref<CanvasGroup> ref(group);
  return group.GetRuntime().GetService<TweenService>().AddFloat(&group, group.Alpha(), endOpacity, duration,
                                                                [ref](float v) {
                                                                  if (auto* g = ref.Get()) g->SetAlpha(v);
                                                                });
}

TweenHandle Tween::Move(Transform& transform, Vector3 endPosition, float duration) {
  GameObject& object = transform.GetGameObject();
  Ref<GameObject> ref(object);
  // The target is the game object, not the transform, so Kill finds this tween by the game object.
  return object.GetRuntime().GetService<TweenService>().AddVector(&object, transform.Position(), endPosition, duration,
                                                                  [ref](Vector3 v) {
                                                                    if (auto* o = ref.Get())
                                                                      o->GetTransform().SetPosition(v);
                                                                  });
}

TweenHandle Tween::MoveLocal(Transform& transform, Vector3 endPosition, float duration) {
  GameObject& object = transform.GetGameObject();
  Ref<GameObject> ref(object);
  return object.GetRuntime().GetService<TweenService>().AddVector(&object, transform.LocalPosition(), endPosition,
                                                                  duration, [ref](Vector3 v) {
                                                                    if (auto* o = ref.Get())
                                                                      o->GetTransform().SetLocalPosition(v);
                                                                  });
}

TweenHandle Tween::To(std::function<float()> getter, std::function<void(float)> setter, float end, float duration) {
  // Read once, here; later changes to the source, even during a delay, do not move the start.
  // Without a getter the tween starts at 0.
  const float start = getter ? getter() : 0.0f;
  // Has no target, so the tween's life depends on no object, and Kill by object finds it only
  // after SetLink.
  return Runtime::Current().GetService<TweenService>().AddFloat(nullptr, start, end, duration, std::move(setter));
}

TweenHandle Tween::To(const Component& owner, std::function<float()> getter, std::function<void(float)> setter,
                      float end, float duration) {
  const float start = getter ? getter() : 0.0f;
  return owner.GetRuntime().GetService<TweenService>().AddFloat(&owner, start, end, duration, std::move(setter));
}

int Tween::Kill(const Object& target, bool complete) {
  // Without a service there are no tweens to kill, so none is created just to return 0.
  auto* service = RuntimeOf(target).FindService<TweenService>();
  return service ? service->Kill(target, complete) : 0;
}

// ---- TweenService ----

TweenService::~TweenService() = default;

TweenHandle TweenService::Add(std::shared_ptr<TweenState> state, const Object* target) {
  if (target) {
    state->target = target->weak_from_this();
    state->hasTarget = true;
  }
  // May reallocate the list while a callback runs, which is why the loops over it that run
  // callbacks use an index and hold their own copy of the pointer.
  tweens_.push_back(state);
  return TweenHandle(state);
}

TweenHandle TweenService::AddFloat(const Object* target, float start, float end, float duration,
                                   std::function<void(float)> apply) {
  auto state = std::make_shared<TweenState>();
  state->duration = duration;
  state->write = [start, end, apply = std::move(apply)](float eased, bool atEnd, bool snap) {
    if (!apply) return;
    // Uses end itself on landing, because start + (end - start) * 1 can be off by rounding.
    apply(Snap(atEnd ? end : start + (end - start) * eased, snap));
  };
  return Add(std::move(state), target);
}

TweenHandle TweenService::AddVector(const Object* target, Vector3 start, Vector3 end, float duration,
                                    std::function<void(Vector3)> apply) {
  auto state = std::make_shared<TweenState>();
  state->duration = duration;
  state->write = [start, end, apply = std::move(apply)](float eased, bool atEnd, bool snap) {
    if (!apply) return;
    // Unclamped, so the Back curves can carry the position past its end.
    Vector3 v = atEnd ? end : Vector3::LerpUnclamped(start, end, eased);
    v = {Snap(v.x, snap), Snap(v.y, snap), Snap(v.z, snap)};
    apply(v);
  };
  return Add(std::move(state), target);
}

int TweenService::Kill(const Object& target, bool complete) {
  int count = 0;
  // Index loop: a completion callback may start new tweens.
  for (std::size_t i = 0; i < tweens_.size(); ++i) {
    // Ended tweens stay in the list until the next Animate removes them; erasing here would shift
    // the indices of a pass in progress.
    auto state = tweens_[i];
    if (!state->Running() || !state->IsOf(target)) continue;
    ++count;
    if (complete)
      Land(*state);
    else
      state->killed = true;
  }
  return count;
}

std::size_t TweenService::ActiveCount() const {
  std::size_t count = 0;
  for (const auto& state : tweens_)
    if (state->Running()) ++count;
  return count;
}

void TweenService::Animate(Runtime& runtime) {
  const TimeState& time = runtime.Time();
  // Tweens started by callbacks during this pass sit beyond `count` and wait for the next frame.
  const std::size_t count = tweens_.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto state = tweens_[i];  // keeps it alive while its callbacks run
    // The clock is chosen per tween on each frame, so SetUpdate takes effect midway.
    Advance(*state, state->ignoreTimeScale ? time.unscaledDeltaTime : time.deltaTime);
  }
  // Removal waits until the pass is over, so indices stay valid while callbacks run.
  std::erase_if(tweens_, [](const auto& state) {
    if (state->Running()) return false;
    // Handles may outlive the tween: drop the closures so nothing they capture stays alive
    // (and a callback holding its own handle does not keep itself).
    state->write = nullptr;
    state->onComplete = nullptr;
    return true;
  });
}

void TweenService::Shutdown(Runtime&) {
  for (auto& state : tweens_) {
    // Handles can outlive the service; the flag makes them read as inactive. No end values are
    // written and no completion callbacks run.
    state->killed = true;
    state->write = nullptr;
    state->onComplete = nullptr;
  }
  tweens_.clear();
}

}  // namespace Engine
