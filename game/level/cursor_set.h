#pragma once
/// The cursor helper for desktop play and screen recording: a pointer picture from a list and
/// number keys that jump to scenes.

#include <string>
#include <tuple>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/serial/record_fields.h"

/// Shows `CUrsor[handIndex]` as a software-drawn pointer with hot spot `CursorPlace`. Keys of a
/// frame, in order: C switches between the picture and the system pointer, H shows the next
/// picture (back to the first after the last, also while switched off), and the top-row digits
/// 1 to 5 load scenes 0 to 4. A digit whose scene the list lacks logs a warning and does nothing.
/// One live instance survives scene loads; a later one destroys itself when created.
class CursorSet : public Engine::Component {
 public:
  /// Keys 1..kSceneKeys load scenes 0..kSceneKeys-1.
  static constexpr int kSceneKeys = 5;

  /// Pointer pictures (asset paths); the list must not be empty for a picture to show.
  std::vector<std::string> CUrsor;
  /// Hot spot in picture pixels.
  Engine::Vector2 CursorPlace{};
  /// The custom picture is shown (true when created).
  bool CursorEnabled = true;
  /// Index into CUrsor of the picture shown.
  int handIndex = 0;

  /// The live instance, or null.
  static CursorSet* handle();

  void Awake() override;
  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(CursorSet, CUrsor, CursorPlace)

 private:
  /// Shows CUrsor[handIndex] at CursorPlace (nothing when the list is empty).
  void ShowPicture() const;
  /// Loads `scene` if the list has it; otherwise logs a warning.
  void JumpTo(int scene) const;
};
