#pragma once
/// Particle effects: an effect that can be played and stopped and reports whether it plays.
/// Nothing is simulated or drawn; the effect's clock runs at frame step 9.

#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/runtime_service.h"

namespace Engine {

/// A particle effect on its object. A non-looping effect stops by itself `duration` seconds of
/// scaled time after Play. Deactivating the object (or disabling the component) stops it; it
/// plays again on activation only with `playOnAwake`.
class ParticleSystem : public Component {
 public:
  /// Length of one cycle, seconds of scaled time.
  float duration = 5.0f;
  /// Plays on until stopped.
  bool loop = true;
  /// Starts playing whenever the component becomes enabled on an active object.
  bool playOnAwake = true;

  /// Starts the effect from its beginning; a playing effect restarts. Ignored while the
  /// component is disabled or its object inactive.
  void Play();
  /// Stops the effect.
  void Stop();
  /// True from Play until Stop, deactivation or (not looping) the end of its duration.
  bool IsPlaying() const { return playing_; }
  /// Seconds since the last Play (within the current cycle when looping).
  float Time() const { return time_; }
  /// Number of Play calls (including automatic ones) so far.
  int PlayCount() const { return playCount_; }

  /// Advances the effect's clock by `seconds` (the service calls this each frame).
  void Advance(float seconds);

  void OnEnable() override;
  void OnDisable() override;
  void DescribeState(ComponentState& state) const override;

 private:
  void Restart();
  bool playing_ = false;
  float time_ = 0.0f;
  int playCount_ = 0;
};

/// Advances the playing particle effects of one runtime at frame step 9 (created on first use).
class ParticleService : public RuntimeService {
 public:
  ParticleService() = default;
  explicit ParticleService(Runtime&) {}
  void Register(ParticleSystem& effect);
  void Unregister(ParticleSystem& effect);
  void Animate(Runtime& runtime) override;

 private:
  std::vector<Ref<ParticleSystem>> effects_;
};

}  // namespace Engine
