#pragma once
/// Where the runtime is within its frame: the frame's steps in their order (runtime.h lists
/// what each does). The runtime moves through them once per Step; the routine scheduler reads
/// the current one to decide which waits may resume.

namespace Engine {

/// The step of the frame the runtime is in.
enum class FramePhase {
  Time = 1,
  SceneLoad,
  Start,
  Input,
  Physics,
  Pointer,
  Update,
  Routines,
  Tweens,
  Draw,
  EndOfFrame,
  Flush,
  BetweenFrames
};

}  // namespace Engine
