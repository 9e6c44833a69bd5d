#include "platform/render/gl/game_window_web.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/core/runtime.h"
#include "platform/input/screen.h"
#include "platform/render/png_file.h"

namespace Engine {

namespace {

WebInputHook& InputHook() {
  static WebInputHook hook;
  return hook;
}

// The page's own view of the window, for tests and the page's script: canvas size, device
// pixel ratio and where the device screen lies. (JavaScript inside a macro: clang-format would
// split its arrows.)
// clang-format off
EM_JS(void, TolReportCanvasView, (int cw, int ch, double cssW, double cssH, double ratio, int vx, int vy, int vw, int vh), {
  Module.tolView = { canvasWidth: cw, canvasHeight: ch, cssWidth: cssW, cssHeight: cssH, pixelRatio: ratio,
                     viewport: { x: vx, y: vy, width: vw, height: vh } };
  if (Module.tolViewChanged) Module.tolViewChanged(Module.tolView);
});
// clang-format on

EM_BOOL OnResize(int, const EmscriptenUiEvent*, void* window) {
  *static_cast<bool*>(window) = true;
  return EM_FALSE;
}
EM_BOOL OnOrientation(int, const EmscriptenOrientationChangeEvent*, void* window) {
  *static_cast<bool*>(window) = true;
  return EM_FALSE;
}

EM_BOOL OnContextLost(int, const void*, void* state) {
  static_cast<WebGameWindow::ContextState*>(state)->lost = true;
  return EM_TRUE;  // prevents the default, so the browser may restore the context
}
EM_BOOL OnContextRestored(int, const void*, void* state) {
  static_cast<WebGameWindow::ContextState*>(state)->restored = true;
  return EM_TRUE;
}

}  // namespace

void SetWebInputHook(WebInputHook hook) { InputHook() = std::move(hook); }

Vector2 CanvasView::ToDevice(double cssX, double cssY) const {
  // CSS pixels to drawing-buffer pixels (they differ by the device pixel ratio), y upwards.
  const double px = cssX * canvasWidth / cssWidth;
  const double py = canvasHeight - cssY * canvasHeight / cssHeight;
  const double s = static_cast<double>(viewportWidth) / screenWidth;
  return {static_cast<float>((px - viewportX) / s), static_cast<float>((py - viewportY) / s)};
}

WebGameWindow::WebGameWindow(Runtime& runtime, WebWindowOptions options)
    : canvas_(std::move(options.canvas)), pictures_(options.pictures), finishFrames_(options.finishFrames) {
  const Screen& screen = runtime.GetService<Screen>();
  view_.screenWidth = std::max(screen.Width(), 1);
  view_.screenHeight = std::max(screen.Height(), 1);
  EmscriptenWebGLContextAttributes attributes;
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.majorVersion = 2;
  attributes.minorVersion = 0;
  attributes.alpha = EM_FALSE;  // the page behind never shows through
  attributes.depth = EM_TRUE;
  attributes.stencil = EM_FALSE;
  attributes.antialias = EM_FALSE;  // as the desktop window (no multisampling)
  attributes.preserveDrawingBuffer = EM_FALSE;
  context_ = static_cast<int>(emscripten_webgl_create_context(canvas_.c_str(), &attributes));
  if (context_ <= 0)
    throw std::runtime_error("cannot create a WebGL2 context on " + canvas_ + " (error " + std::to_string(context_) +
                             ")");
  emscripten_webgl_make_context_current(context_);
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, &refit_, EM_FALSE, OnResize);
  emscripten_set_orientationchange_callback(&refit_, EM_FALSE, OnOrientation);
  emscripten_set_webglcontextlost_callback(canvas_.c_str(), &contextState_, EM_FALSE, OnContextLost);
  emscripten_set_webglcontextrestored_callback(canvas_.c_str(), &contextState_, EM_FALSE, OnContextRestored);
  renderer_.emplace(pictures_);
  FitCanvas();
}

WebGameWindow::~WebGameWindow() {
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, nullptr);
  emscripten_set_orientationchange_callback(nullptr, EM_FALSE, nullptr);
  emscripten_set_webglcontextlost_callback(canvas_.c_str(), nullptr, EM_FALSE, nullptr);
  emscripten_set_webglcontextrestored_callback(canvas_.c_str(), nullptr, EM_FALSE, nullptr);
  renderer_.reset();  // GL objects go while the context still exists
  emscripten_webgl_destroy_context(context_);
}

void WebGameWindow::FitCanvas() {
  refit_ = false;
  double cssW = 0, cssH = 0;
  emscripten_get_element_css_size(canvas_.c_str(), &cssW, &cssH);
  const double ratio = emscripten_get_device_pixel_ratio();
  view_.cssWidth = std::max(cssW, 1.0);
  view_.cssHeight = std::max(cssH, 1.0);
  const int cw = std::max(1, static_cast<int>(std::lround(view_.cssWidth * ratio)));
  const int ch = std::max(1, static_cast<int>(std::lround(view_.cssHeight * ratio)));
  if (cw != view_.canvasWidth || ch != view_.canvasHeight) emscripten_set_canvas_element_size(canvas_.c_str(), cw, ch);
  view_.canvasWidth = cw;
  view_.canvasHeight = ch;
  // The device screen as large as fits, centred (bars left and right, or above and below),
  // rounded in double precision as the page's input maps pointers onto it.
  const double s = std::min(static_cast<double>(cw) / view_.screenWidth, static_cast<double>(ch) / view_.screenHeight);
  view_.viewportWidth = std::clamp(static_cast<int>(std::lround(view_.screenWidth * s)), 1, cw);
  view_.viewportHeight = std::clamp(static_cast<int>(std::lround(view_.screenHeight * s)), 1, ch);
  view_.viewportX = (cw - view_.viewportWidth) / 2;
  view_.viewportY = (ch - view_.viewportHeight) / 2;
  TolReportCanvasView(cw, ch, view_.cssWidth, view_.cssHeight, ratio, view_.viewportX, view_.viewportY,
                      view_.viewportWidth, view_.viewportHeight);
  if (finishFrames_) {
    // Reading a pixel back waits for the frame to be drawn (WebGL's glFinish need not).
    unsigned char pixel[4];
    glReadPixels(view_.viewportX, view_.viewportY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  }
}

bool WebGameWindow::PumpEvents(Runtime& runtime) {
  const Screen& screen = runtime.GetService<Screen>();
  if (screen.Width() != view_.screenWidth || screen.Height() != view_.screenHeight) {
    view_.screenWidth = std::max(screen.Width(), 1);
    view_.screenHeight = std::max(screen.Height(), 1);
    refit_ = true;
  }
  if (refit_) FitCanvas();
  if (const WebInputHook& hook = InputHook()) hook(runtime, view_);
  return true;
}

void WebGameWindow::Draw(Runtime& runtime) {
  CollectDrawList(runtime, list_);
  if (list_.screenWidth != view_.screenWidth || list_.screenHeight != view_.screenHeight) {
    view_.screenWidth = std::max(list_.screenWidth, 1);
    view_.screenHeight = std::max(list_.screenHeight, 1);
    FitCanvas();
  }
  if (overlayShown_) {
    std::vector<std::string> lines;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "frame %.2f ms", frameMs_);
    lines.emplace_back(buffer);
    lines.push_back("scene " + std::to_string(runtime.ActiveSceneIndex()) + " " + runtime.ActiveSceneName());
    if (overlaySource_)
      for (auto& line : overlaySource_()) lines.push_back(std::move(line));
    renderer_->SetOverlay(std::move(lines));
  } else {
    renderer_->SetOverlay({});
  }
  pending_ = true;
}

void WebGameWindow::DrawPending() {
  if (contextState_.restored) {
    // Every GL object of the lost context is gone: the renderer builds its own again.
    contextState_ = {};
    {
      const Gl::DroppingLostNames dropping;
      renderer_.reset();
    }
    renderer_.emplace(pictures_);
  }
  if (!pending_ || contextState_.lost) return;
  pending_ = false;
  renderer_->Render(list_, view_.canvasWidth, view_.canvasHeight, view_.viewportX, view_.viewportY, view_.viewportWidth,
                    view_.viewportHeight);
  if (finishFrames_) {
    // Reading a pixel back waits for the frame to be drawn (WebGL's glFinish need not).
    unsigned char pixel[4];
    glReadPixels(view_.viewportX, view_.viewportY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  }
}

std::string WebGameWindow::SaveScreenshot(const std::filesystem::path& file) {
  DrawPending();
  if (contextState_.lost) return "cannot write " + file.string() + ": the WebGL context is lost, nothing is drawn";
  const int w = view_.viewportWidth, h = view_.viewportHeight;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(view_.viewportX, view_.viewportY, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL rows run bottom to top; PNG rows top to bottom.
  std::vector<std::uint8_t> flipped(pixels.size());
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(h - 1 - y) * row), row,
                flipped.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row));
  for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
  return WritePng(file, w, h, flipped.data());
}

void WebGameWindow::Present() {
  const auto now = std::chrono::steady_clock::now();
  if (lastPresent_.time_since_epoch().count() != 0)
    frameMs_ = std::chrono::duration<double, std::milli>(now - lastPresent_).count();
  lastPresent_ = now;
}

}  // namespace Engine
