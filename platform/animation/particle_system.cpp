/*
 * Runs the clock of particle effects without simulating particles. An effect registers with the
 * runtime's ParticleService when enabled and unregisters when disabled; in between, the service's
 * Animate passes it the scaled frame time.
 */
#include "platform/animation/particle_system.h"

#include <cmath>

#include "platform/core/runtime.h"

namespace Engine {

void ParticleSystem::Play() {
  if (IsActiveAndEnabled()) Restart();
}

void ParticleSystem::Restart() {
  playing_ = true;
  time_ = 0.0f;
  ++playCount_;
}

void ParticleSystem::Stop() { playing_ = false; }

void ParticleSystem::Advance(float seconds) {
  if (!playing_) return;
  time_ += seconds;
  if (time_ < duration) return;
  if (loop && duration > 0.0f) {
    // Keeps the part beyond the cycle's end, so the loop does not drift: with duration 5, a time
    // of 5.25 becomes 0.25.
    time_ = std::fmod(time_, duration);
  } else {
    // A finished effect rests exactly at its duration; zero or negative durations end at 0 on the
    // first advance, even with loop set.
    time_ = duration > 0.0f ? duration : 0.0f;
    playing_ = false;
  }
}

void ParticleSystem::OnEnable() {
  GetRuntime().GetService<ParticleService>().Register(*this);
  if (playOnAwake) Restart();
}

void ParticleSystem::OnDisable() {
  playing_ = false;
  if (auto* service = GetRuntime().FindService<ParticleService>()) service->Unregister(*this);
}

void ParticleSystem::DescribeState(ComponentState& state) const { state.Set("isPlaying", playing_); }

void ParticleService::Register(ParticleSystem& effect) {
  // A second entry for the same effect would advance its clock twice per frame.
  for (const auto& ref : effects_)
    if (ref.Get() == &effect) return;
  effects_.emplace_back(effect);
}

void ParticleService::Unregister(ParticleSystem& effect) {
  std::erase_if(effects_, [&](const Ref<ParticleSystem>& ref) { return ref.Get() == &effect; });
}

void ParticleService::Animate(Runtime& runtime) {
  const float step = runtime.Time().deltaTime;
  std::erase_if(effects_, [](const Ref<ParticleSystem>& ref) { return !ref; });
  for (const auto& ref : effects_)
    if (auto* effect = ref.Get()) effect->Advance(step);
}

}  // namespace Engine
