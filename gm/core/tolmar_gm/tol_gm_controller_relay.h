#pragma once
/// What the GM controller relays to the rest of the library: the application's pause, focus and
/// quit, the readiness of the remote settings and two results (client update required, a
/// resolution change), as static events. The library's services subscribe here; the controller
/// component (gm/controller), a layer above them, raises them, and TolGmControllerBase inherits
/// them, so they also read as TolGmControllerBase::PauseStateChanged() and so on.
///
/// The events and the flag belong to the current runtime (Engine::Runtime::Current), made on
/// first use and gone with it. Main thread only.

#include <functional>

#include "platform/core/event.h"

namespace TolmarGM {

/// The controller's static events and initialized flag.
class TolGmControllerRelay {
 public:
  /// The remote settings are ready (received, or restored from the stored copy).
  static Engine::Event<>& Initialized();
  /// The application was paused (true) or resumed (false).
  static Engine::Event<bool>& PauseStateChanged();
  /// The application gained (true) or lost (false) focus.
  static Engine::Event<bool>& FocusStateChanged();
  /// The application is quitting.
  static Engine::Event<>& ApplicationQuit();
  /// The running client version is below the server's minimum.
  static Engine::Event<>& UpdateRequired();
  /// A quality level changed the screen resolution (width, height in pixels).
  static Engine::Event<int, int>& ResolutionChanged();

  /// True once the remote settings are ready.
  static bool IsInitialized();
  /// Stores the flag; a change raises Initialized.
  static void SetIsInitialized(bool value);
  /// Runs `action` at once when initialized, else once at the next Initialized raised while
  /// initialized.
  static void DoAfterInitialized(std::function<void()> action);
};

}  // namespace TolmarGM
