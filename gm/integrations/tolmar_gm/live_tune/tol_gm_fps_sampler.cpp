/*
 * Runs a coroutine that fills the shared sample list at a fixed rate, then hands the callback the
 * average left after SkipOutliers.
 */
#include "gm/integrations/tolmar_gm/live_tune/tol_gm_fps_sampler.h"

#include <utility>

#include "gm/foundation/tolmar_coroutine/coroutine_controller.h"
#include "platform/core/runtime.h"

namespace TolmarGM {

void TolGmFpsSampler::TakeSample(int sampleCount, int sampleRate, Callback callback) {
  // Empties the list in place, since a running routine holds the same one and counts its progress
  // by its size.
  _snapshots->clear();
  TolmarCoroutine::CoroutineController::StartCoroutine(
      FpsSampler(_snapshots, sampleCount, sampleRate, std::move(callback)));
}

Engine::Routine TolGmFpsSampler::FpsSampler(std::shared_ptr<std::vector<float>> snapshots, int targetSampleCount,
                                            int sampleRate, Callback callback) {
  while (static_cast<int>(snapshots->size()) < targetSampleCount) {
    co_yield Engine::WaitForSecondsRealtime{1.0f / static_cast<float>(sampleRate)};
    const float frameSeconds = Engine::Time::UnscaledDeltaTime();
    // A zero-length frame would divide by zero; it adds nothing, so the loop waits for another.
    if (frameSeconds > 0) snapshots->push_back(1.0f / frameSeconds);
  }
  const std::vector<float> kept = SkipOutliers(*snapshots, 1.0, [](float fps) { return fps; });
  float sum = 0;
  for (float fps : kept) sum += fps;
  const float average = kept.empty() ? 0.0f : sum / static_cast<float>(kept.size());
  if (callback) callback(average);
}

}  // namespace TolmarGM
