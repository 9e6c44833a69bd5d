#pragma once
/// The browser's window: a WebGL2 context on the page's canvas (emscripten's html5.h), the
/// device screen fitted into the canvas as the desktop window fits it (letterboxed), the canvas
/// sized to its CSS box times the device pixel ratio and resized when the page or the
/// orientation changes, and the scene drawn by the same renderer as on the desktop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/runtime_service.h"
#include "platform/render/draw_list.h"
#include "platform/render/gl/gl_renderer.h"

namespace Engine {

class Runtime;

/// Where the device screen lies on the canvas, for turning page coordinates into device
/// pixels.
struct CanvasView {
  int canvasWidth = 1, canvasHeight = 1;                                    ///< drawing buffer, pixels
  double cssWidth = 1, cssHeight = 1;                                       ///< the canvas's CSS box
  int viewportX = 0, viewportY = 0, viewportWidth = 1, viewportHeight = 1;  ///< buffer pixels, y from the bottom
  int screenWidth = 1, screenHeight = 1;                                    ///< device pixels
  /// Device pixel (origin bottom left) of a point given in CSS pixels from the canvas's top left.
  Vector2 ToDevice(double cssX, double cssY) const;
};

/// The page's input (touch, mouse, keyboard) enters through this hook, which the web input
/// module sets: each PumpEvents calls it once with the canvas's current view. Unset, the
/// window takes no input (scripted runs need none).
using WebInputHook = std::function<void(Runtime& runtime, const CanvasView& view)>;
void SetWebInputHook(WebInputHook hook);

struct WebWindowOptions {
  /// CSS selector of the page's canvas.
  std::string canvas = "#canvas";
  Gl::PictureSource pictures;
  /// Wait for the GPU to finish each drawn frame (a pixel read back), so the main thread's time
  /// per frame includes the drawing itself; for measuring only.
  bool finishFrames = false;
};

/// One window per page. Owned by the runtime as a service once added. Main thread only. A
/// lost WebGL context (a phone reclaiming the GPU from a background tab) draws nothing until
/// the browser restores it; the renderer's GL objects are then made anew.
class WebGameWindow : public RuntimeService {
 public:
  /// Creates the WebGL2 context on the canvas. Throws std::runtime_error when the browser
  /// gives none.
  WebGameWindow(Runtime& runtime, WebWindowOptions options);
  ~WebGameWindow() override;

  /// Follows a resized page or a turned device, then passes input to the hook. Always true: a
  /// page is not closed from inside.
  bool PumpEvents(Runtime& runtime);
  /// Draws the frame whose list is pending; called before the main thread is handed back to
  /// the browser, which then shows the canvas. Frames stepped without being shown are never
  /// drawn (nor read back), so a page stepping several frames per animation frame draws one.
  void DrawPending();
  /// Frame step 10: gathers the scene's draw list; it is drawn when the frame is shown or read.
  void Draw(Runtime& runtime) override;
  /// Writes the frame drawn last (the device screen part of the canvas) as a PNG.
  std::string SaveScreenshot(const std::filesystem::path& file);
  /// Counts the frame as shown (the browser presents the canvas itself).
  void Present();

  void SetOverlaySource(std::function<std::vector<std::string>()> source) { overlaySource_ = std::move(source); }
  void SetOverlayShown(bool shown) { overlayShown_ = shown; }
  const CanvasView& View() const { return view_; }
  const Gl::FrameStats& Stats() const { return renderer_->Stats(); }

  /// Set by the browser's webglcontextlost and webglcontextrestored events.
  struct ContextState {
    bool lost = false;
    bool restored = false;
  };

 private:
  void FitCanvas();

  std::string canvas_;
  Gl::PictureSource pictures_;
  ContextState contextState_;
  int context_ = 0;  // EMSCRIPTEN_WEBGL_CONTEXT_HANDLE
  std::optional<Gl::GlRenderer> renderer_;
  DrawList list_;
  bool finishFrames_ = false;
  bool pending_ = false;
  bool refit_ = true;
  CanvasView view_;
  bool overlayShown_ = false;
  std::function<std::vector<std::string>()> overlaySource_;
  std::chrono::steady_clock::time_point lastPresent_{};
  double frameMs_ = 0;
};

}  // namespace Engine
