#pragma once
/// The primary pointer and the keyboard, as game code reads them each frame.
///
/// Everything that produces input (scripted steps, tests, window events) goes through the
/// injection calls (PointerDown, PointerMove, PointerUp, KeyPress). They are queued and applied at
/// the frame's input phase, so "this frame" flags hold for exactly the frame that applied them:
/// injecting between two Step calls makes the next frame see the input.

#include <bitset>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/runtime_service.h"

namespace Engine {

class Runtime;

/// The keys game code can ask for: letters and the top-row digits.
enum class KeyCode {
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Alpha0,
  Alpha1,
  Alpha2,
  Alpha3,
  Alpha4,
  Alpha5,
  Alpha6,
  Alpha7,
  Alpha8,
  Alpha9,
};
/// Number of KeyCode values.
inline constexpr int kKeyCodeCount = static_cast<int>(KeyCode::Alpha9) + 1;

/// Key of a letter (either case) or a digit character; none for anything else.
std::optional<KeyCode> KeyCodeFromChar(char c);
/// Key by its name: "A".."Z", "Alpha0".."Alpha9" (case-insensitive), or a one-character name as
/// KeyCodeFromChar reads it; none for anything else.
std::optional<KeyCode> KeyCodeFromName(std::string_view name);
/// "A".."Z" or "Alpha0".."Alpha9".
const char* KeyCodeName(KeyCode key);

/// One change of the primary pointer, in screen pixels (origin bottom left).
struct PointerEvent {
  /// What happened.
  enum class Kind { Down, Move, Up };
  Kind kind = Kind::Move;
  Vector2 position{};
};

/// The input service: primary pointer (first touch or primary mouse button) and keys.
class Input : public RuntimeService {
 public:
  Input() = default;

  /// The current runtime's input; throws std::logic_error when no runtime exists.
  static Input& Current();

  // ---- injection (scripted input, tests, window events); applied at the next input phase ----
  /// The pointer goes down at `position` (pixels). Ignored as a press while already held (it
  /// then only moves the pointer).
  void PointerDown(Vector2 position);
  /// The pointer moves to `position` (held or hovering).
  void PointerMove(Vector2 position);
  /// The pointer is released at `position`. Ignored as a release while not held.
  void PointerUp(Vector2 position);
  /// A key is pressed (and released) once. Returns false, queuing nothing, for a character that
  /// is neither a letter nor a digit.
  bool KeyPress(char key);
  /// A key is pressed (and released) once.
  void KeyPress(KeyCode key);

  // ---- state of this frame ----
  /// The pointer is down after this frame's input was applied.
  bool PointerHeld() const { return held_; }
  /// The pointer went down during this frame's input.
  bool PointerPressedThisFrame() const { return pressedThisFrame_; }
  /// The pointer was released during this frame's input (a press and release within one frame
  /// sets both flags and leaves the pointer not held).
  bool PointerReleasedThisFrame() const { return releasedThisFrame_; }
  /// Latest pointer position in screen pixels.
  Vector2 PointerPosition() const { return position_; }
  /// The key was pressed during this frame's input.
  bool KeyPressedThisFrame(KeyCode key) const { return keysThisFrame_.test(static_cast<std::size_t>(key)); }
  /// The pointer changes applied this frame, in order, with presses while held and releases
  /// while not held already turned into moves (the UI dispatch replays these).
  const std::vector<PointerEvent>& FramePointerEvents() const { return frameEvents_; }

  // ---- the style game code reads, on the current runtime ----
  /// Button 0 (primary pointer) held; other buttons are never held.
  static bool GetMouseButton(int button);
  /// Button 0 went down this frame.
  static bool GetMouseButtonDown(int button);
  /// Button 0 was released this frame.
  static bool GetMouseButtonUp(int button);
  /// Pointer position in screen pixels as (x, y, 0).
  static Vector3 MousePosition();
  /// The key was pressed this frame.
  static bool GetKeyDown(KeyCode key);
  /// The key of a letter (either case) or digit character was pressed this frame.
  static bool GetKeyDown(char key);
  /// The key of this name (see KeyCodeFromName) was pressed this frame; false for unknown names.
  static bool GetKeyDown(std::string_view name);
  static bool GetKeyDown(const char* name) { return GetKeyDown(std::string_view(name)); }

  void SampleInput(Runtime&) override;

 private:
  struct Pending {
    bool isKey = false;
    PointerEvent pointer;
    KeyCode key = KeyCode::A;
  };
  std::vector<Pending> pending_;
  std::vector<PointerEvent> frameEvents_;
  std::bitset<kKeyCodeCount> keysThisFrame_;
  Vector2 position_{};
  bool held_ = false;
  bool pressedThisFrame_ = false;
  bool releasedThisFrame_ = false;
};

}  // namespace Engine
