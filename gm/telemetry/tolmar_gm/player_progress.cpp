/*
 * Keeps a step's time in two parts, the running stopwatch and the whole seconds already saved, and
 * SaveDuration moves the first into the second.
 */
#include "gm/telemetry/tolmar_gm/player_progress.h"

#include "gm/telemetry/tolmar_gm/telemetry_detail.h"

namespace TolmarGM {

PlayerProgress::PlayerProgress() : _stopwatch(Engine::Runtime::Current()) {}

PlayerProgress::PlayerProgress(std::string name) : stepName(std::move(name)), _stopwatch(Engine::Runtime::Current()) {
  _stopwatch.Start();
}

void PlayerProgress::Pause() {
  if (_stopwatch.IsRunning()) _stopwatch.Stop();
}

void PlayerProgress::Resume() {
  if (!_stopwatch.IsRunning()) _stopwatch.Start();
}

void PlayerProgress::SaveDuration() {
  _stopwatch.Stop();
  // Each call rounds separately, so two saved stretches of 10.4 seconds add 20, not 21.
  stepDuration += detail::RoundSeconds(_stopwatch.ElapsedSeconds());
  _stopwatch.Reset();
}

void PlayerProgress::Finalize(std::int32_t targetStatus) {
  stepCount = 1;
  status = targetStatus;
  SaveDuration();
}

}  // namespace TolmarGM
