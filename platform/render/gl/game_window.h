#pragma once
/// The desktop window: an SDL2 window with an OpenGL 3.3 core context that shows the device
/// screen scaled to fit, turns mouse, touch and keyboard into engine input, and draws the scene
/// at the frame's drawing phase.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/runtime_service.h"
#include "platform/render/draw_list.h"
#include "platform/render/gl/gl_renderer.h"
#include "platform/render/gl/sdl_handles.h"

namespace Engine {

class Runtime;

/// Settings of a window; designated initializers, all optional.
struct WindowOptions {
  std::string title = "Traffic Officer";
  /// Window pixels per device pixel; 0 fits the device screen into the display (at most 1).
  float scale = 0;
  /// Wait for the display's refresh at each frame (interactive play); off for runs that step
  /// frames as fast as they draw.
  bool vsync = true;
  /// Where UI pictures and the cursor picture are read from.
  Gl::PictureSource pictures;
};

/// One window (one per process). Owned by the runtime as a service once added; its GL
/// resources live as long as it. Main thread only.
class GameWindow : public RuntimeService {
 public:
  /// Opens the window sized to `runtime`'s Screen. Throws std::runtime_error when no display
  /// or no GL 3.3 context is available.
  GameWindow(Runtime& runtime, WindowOptions options);
  ~GameWindow() override;

  /// Reads the window's pending events: the primary mouse button or the first touch becomes the
  /// primary pointer and letter and digit keys become key presses (both queued on the runtime's
  /// Input for the next frame); F1 shows or hides the developer overlay. Returns false once the
  /// window was closed (or Escape pressed).
  bool PumpEvents(Runtime& runtime);
  /// Frame step 10: draws the scene into the back buffer.
  void Draw(Runtime& runtime) override;
  /// Writes the frame drawn last (the device screen part of the window) as a PNG. Returns "" or
  /// the reason it failed.
  std::string SaveScreenshot(const std::filesystem::path& file);
  /// Shows the frame drawn last.
  void Present();

  /// Lines the overlay shows below its own (frame time, draw calls, scene); called per frame
  /// while it is shown.
  void SetOverlaySource(std::function<std::vector<std::string>()> source) { overlaySource_ = std::move(source); }
  void SetOverlayShown(bool shown) { overlayShown_ = shown; }
  bool OverlayShown() const { return overlayShown_; }
  /// Counts of the frame drawn last.
  const Gl::FrameStats& Stats() const { return renderer_->Stats(); }
  /// Size of the drawn device screen in window pixels.
  int ViewportWidth() const { return viewport_.w; }
  int ViewportHeight() const { return viewport_.h; }

 private:
  struct Viewport {
    int x = 0, y = 0, w = 1, h = 1;  // drawable pixels, y from the bottom
  };
  void UpdateViewport(int screenWidth, int screenHeight);
  /// Device pixel (origin bottom left) of a window point (SDL window coordinates).
  Vector2 ToDevice(float windowX, float windowY) const;

  Sdl::VideoSession video_;
  Sdl::Window window_;
  Sdl::GlContext context_;
  std::optional<Gl::GlRenderer> renderer_;
  DrawList list_;
  Viewport viewport_;
  int screenWidth_ = 1, screenHeight_ = 1;
  std::optional<SDL_FingerID> finger_;
  bool overlayShown_ = false;
  std::function<std::vector<std::string>()> overlaySource_;
  std::chrono::steady_clock::time_point lastPresent_{};
  double frameMs_ = 0;
};

}  // namespace Engine
