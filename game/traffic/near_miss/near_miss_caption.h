#pragma once
/// Near-miss captions: a copy of a caption picture shown at a screen point and faded out.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"

namespace Traffic::detail {

/// Seconds of scaled time a caption copy stands still before it rises and fades.
inline constexpr float kCaptionHold = 0.5f;
/// Canvas units the copy rises, and seconds it takes.
inline constexpr float kCaptionRise = 50.0f;
inline constexpr float kCaptionRiseSeconds = 1.0f;
/// Seconds of the copy's fade to fully transparent.
inline constexpr float kCaptionFadeSeconds = 0.75f;

/// The main camera's screen point of `world`, or null when there is no main camera.
bool ScreenPointOf(const Engine::Vector3& world, Engine::Vector3& screen);

/// A copy of `caption`'s object at the screen point `screen`, with no rotation, as a child of
/// `canvas` (owned by the runtime); null when either is missing.
Engine::GameObject* SpawnCaption(Engine::Runtime& runtime, const Engine::Ref<Engine::Image>& caption,
                                 const Engine::Ref<Engine::Canvas>& canvas, const Engine::Vector3& screen);

/// The caption routine: waits kCaptionHold, then at once moves the copy up by kCaptionRise
/// over kCaptionRiseSeconds (default easing, no snapping) and fades its opacity group to 0 over
/// kCaptionFadeSeconds. The copy stays in the canvas, invisible.
Engine::Routine FadeOut(Engine::Ref<Engine::GameObject> image);

}  // namespace Traffic::detail
