#pragma once
/// The browser page's lifecycle and connectivity as the engine's own events.
///
/// A tab that goes to the background ("visibilitychange" to hidden, or "pagehide" into the
/// back-forward cache) is the application losing focus and pausing, as a phone's home button
/// is; coming back is the pause ending and focus returning. A tab that closes ("pagehide" for
/// good) takes the quit path: the pause first (so the session's seconds are stored), then the
/// quit hooks and a save of the preference store, all inside the event's own turn. Nothing
/// depends on code running after that turn: by the time a page can vanish, everything the game
/// keeps is in the store. "online"/"offline" and navigator.onLine set the device layer's
/// network reachability, which the GM library's connection monitor reads.
///
/// Events arrive while the runner's loop waits for the next animation frame; the wait ends at
/// once when one comes, and the frame window delivers them (Deliver) before the next frame.
/// While the page is hidden no frame is stepped: the wait lasts until it is shown or closed.

namespace Engine {
class Runtime;
}  // namespace Engine

namespace TolGame {

/// Listens to the page for one runtime; main thread only. At most one exists at a time.
class PageLifecycle {
 public:
  /// Installs the page's listeners (once per page) and sets the device's reachability from
  /// navigator.onLine. `runtime` must outlive this.
  explicit PageLifecycle(Engine::Runtime& runtime);
  ~PageLifecycle();
  PageLifecycle(const PageLifecycle&) = delete;
  PageLifecycle& operator=(const PageLifecycle&) = delete;

  /// Hands the main thread to the browser until the next animation frame, or, while the page
  /// is hidden, until it is shown again or closed; then delivers the events that came.
  /// Returns false once the page was closed (the quit path has been taken).
  bool WaitForNextFrame();

 private:
  /// Delivers the queued events in order; false once the page was closed.
  bool Deliver();

  Engine::Runtime& runtime_;
  bool paused_ = false;
  bool closed_ = false;
};

}  // namespace TolGame
