#pragma once
/// Frame timing of one runtime.

#include <cstdint>

namespace Engine {

/// Time of the current frame. Seconds throughout.
struct TimeState {
  /// Scaled step of this frame: min(dt, maximumDeltaTime) * timeScale. Inside physics hooks
  /// it reads the physics-step length instead.
  float deltaTime = 0;
  /// Real step of this frame (dt).
  float unscaledDeltaTime = 0;
  /// Scaled game time since start.
  double time = 0;
  /// Unscaled time since start (sum of dt).
  double unscaledTime = 0;
  /// Game time at the start of the current physics step.
  double fixedTime = 0;
  /// Physics-step length, 0.02 s by default.
  float fixedDeltaTime = 0.02f;
  /// Upper bound of a frame's scaled step before scaling, 1/3 s by default.
  float maximumDeltaTime = 1.0f / 3.0f;
  /// Multiplies the scaled step; 0 freezes game time and physics.
  float timeScale = 1;
  /// Number of the current frame, 1 in the first frame.
  std::uint64_t frameCount = 0;
  /// Number of physics steps run so far.
  std::uint64_t physicsStepCount = 0;
  /// True while physics hooks and the simulation run.
  bool inFixedStep = false;
};

}  // namespace Engine
