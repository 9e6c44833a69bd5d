/*
 * Keeps one set of events and one initialized flag per runtime and hands out references to them.
 * SetIsInitialized changes the flag and then raises Initialized; DoAfterInitialized builds on both
 * to run an action once, now or later.
 */
#include "gm/core/tolmar_gm/tol_gm_controller_relay.h"

#include <memory>

#include "platform/core/runtime.h"

namespace TolmarGM {

namespace {

// The relay's state in one runtime.
struct RelayState {
  Engine::Event<> initialized;
  Engine::Event<bool> pauseStateChanged;
  Engine::Event<bool> focusStateChanged;
  Engine::Event<> applicationQuit;
  Engine::Event<> updateRequired;
  Engine::Event<int, int> resolutionChanged;
  bool isInitialized = false;
};

RelayState& State() { return Engine::Runtime::Current().State<RelayState>(); }

}  // namespace

Engine::Event<>& TolGmControllerRelay::Initialized() { return State().initialized; }
Engine::Event<bool>& TolGmControllerRelay::PauseStateChanged() { return State().pauseStateChanged; }
Engine::Event<bool>& TolGmControllerRelay::FocusStateChanged() { return State().focusStateChanged; }
Engine::Event<>& TolGmControllerRelay::ApplicationQuit() { return State().applicationQuit; }
Engine::Event<>& TolGmControllerRelay::UpdateRequired() { return State().updateRequired; }
Engine::Event<int, int>& TolGmControllerRelay::ResolutionChanged() { return State().resolutionChanged; }
bool TolGmControllerRelay::IsInitialized() { return State().isInitialized; }

void TolGmControllerRelay::SetIsInitialized(bool value) {
  RelayState& state = State();
  // Setting the same value again raises nothing. A change back to false does raise the event, so
  // handlers must check the flag, which is already updated when they run.
  if (value == state.isInitialized) return;
  state.isInitialized = value;
  state.initialized.Invoke();
}

void TolGmControllerRelay::DoAfterInitialized(std::function<void()> action) {
  if (IsInitialized()) {
    action();
    return;
  }
  // The handler needs its own token to unsubscribe, but Add returns it only after the handler is
  // built; the shared cell is filled in afterwards.
  auto token = std::make_shared<Engine::EventToken>(0);
  Engine::Event<>& initialized = Initialized();
  *token = initialized.Add([&initialized, token, action = std::move(action)] {
    if (!IsInitialized()) return;
    // Removed before the action runs, so raising Initialized from inside the action does not run
    // it twice.
    initialized.Remove(*token);
    action();
  });
}

}  // namespace TolmarGM
