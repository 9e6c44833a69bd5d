#pragma once
/// The pointer image: a picture with a hot spot drawn by software, or the system pointer.

#include <string>

#include "platform/core/math.h"
#include "platform/core/runtime_service.h"

namespace Engine {

/// How a custom pointer picture is shown.
enum class CursorMode {
  Auto,           ///< the platform's own pointer shows the picture where it can
  ForceSoftware,  ///< the engine draws the picture itself at the pointer position
};

/// The pointer image state of one runtime. Headless it only records the state; a window layer
/// reads it each frame to draw (or hand to the system) the picture at the pointer position minus
/// the hot spot.
class Cursor : public RuntimeService {
 public:
  Cursor() = default;

  /// The current runtime's cursor; throws std::logic_error when no runtime exists.
  static Cursor& Current();
  /// Sets the current runtime's pointer image: `picture` is an asset path ("" = the system
  /// pointer), `hotspot` the picture pixel that sits on the pointer position.
  static void SetCursor(std::string picture, Vector2 hotspot, CursorMode mode = CursorMode::Auto);

  /// Same as SetCursor, on this runtime.
  void Set(std::string picture, Vector2 hotspot, CursorMode mode = CursorMode::Auto);
  /// Asset path of the picture; empty while the system pointer shows.
  const std::string& Picture() const { return picture_; }
  /// Hot spot in picture pixels.
  Vector2 Hotspot() const { return hotspot_; }
  CursorMode Mode() const { return mode_; }
  /// No picture set: the system pointer shows.
  bool IsSystemPointer() const { return picture_.empty(); }
  /// A picture is set and the engine draws it itself.
  bool IsSoftware() const { return !picture_.empty() && mode_ == CursorMode::ForceSoftware; }

 private:
  std::string picture_;
  Vector2 hotspot_{};
  CursorMode mode_ = CursorMode::Auto;
};

}  // namespace Engine
