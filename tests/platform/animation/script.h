#pragma once
// A component that runs a test's lambda in its per-frame hook, so code can act "during a frame"
// the way game components do.

#include <functional>
#include <utility>

#include "platform/core/component.h"

namespace Engine::testing {

/// Runs `onUpdate(frame)` every frame, frame counting from 1 at the component's first Update.
class Script : public Component {
 public:
  explicit Script(std::function<void(int)> onUpdate) : onUpdate_(std::move(onUpdate)) {}
  void Update() override { onUpdate_(++frame_); }

 private:
  std::function<void(int)> onUpdate_;
  int frame_ = 0;
};

}  // namespace Engine::testing
