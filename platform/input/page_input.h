#pragma once
/// The browser page's pointer and key events, as the page's event handlers report them, held
/// until the frame's event pump hands them to Input. Plain C++ (no browser calls), so the rules
/// (which finger drives the pointer, which keys count) are checked natively; web_input.h wires
/// the page's handlers to it.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/math.h"

namespace Engine {
class Input;
struct ViewportMapping;
}  // namespace Engine

namespace Engine::Web {

/// Events queued between two frames, positions in CSS pixels from the canvas's top left.
/// The rules are the desktop window's: the primary mouse button, or the first finger down (until
/// it lifts), is the primary pointer; a second finger while the first is down is ignored; mouse
/// motion moves the pointer also while no button is held; letters and digits are key presses.
/// Main thread only.
class PageInputQueue {
 public:
  /// Events held at most between two frames; beyond it presses, releases and keys are dropped
  /// (and counted) while moves still replace the last move. A page whose frames stall this long
  /// loses a few taps rather than growing without bound.
  static constexpr std::size_t kMaxEvents = 1024;

  /// Mouse button `button` (0 = primary, as MouseEvent.button) pressed at (x, y).
  void MouseDown(int button, double x, double y);
  /// The mouse moved to (x, y), any buttons held or none.
  void MouseMove(double x, double y);
  /// Mouse button `button` released at (x, y).
  void MouseUp(int button, double x, double y);
  /// A finger `id` (Touch.identifier) went down at (x, y).
  void TouchStart(long id, double x, double y);
  /// Finger `id` moved to (x, y).
  void TouchMove(long id, double x, double y);
  /// Finger `id` lifted at (x, y); a cancelled touch (the browser took it over) ends the same way.
  void TouchEnd(long id, double x, double y);
  /// A key went down: `key` is KeyboardEvent.key ("a", "Z", "7", "Enter", ...). A held key's
  /// repeats, and keys pressed with Control, Alt or Meta (the browser's shortcuts), are not
  /// game keys. Returns whether it was taken as a game key (a letter or a digit), so the page
  /// keeps every other key for itself.
  bool KeyDown(std::string_view key, bool repeat, bool shortcutModifier);

  /// Hands what was queued to `input` in order, each position mapped through `mapping`, and
  /// empties the queue. Returns the last pointer position handed over (device pixels), none when
  /// nothing moved the pointer.
  std::optional<Vector2> Drain(Input& input, const ViewportMapping& mapping);

  /// Events waiting for the next Drain.
  std::size_t Pending() const { return events_.size(); }
  /// Events dropped because the queue was full, since construction.
  std::size_t Dropped() const { return dropped_; }

 private:
  enum class Kind { Down, Move, Up, Key };
  struct Event {
    Kind kind = Kind::Move;
    double x = 0;
    double y = 0;
    char key = 0;
  };
  void Push(Event e);

  std::vector<Event> events_;
  std::optional<long> finger_;  // the finger that drives the pointer while it is down
  std::size_t dropped_ = 0;
};

}  // namespace Engine::Web
