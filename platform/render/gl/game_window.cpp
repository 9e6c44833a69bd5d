/*
 * Runs an SDL window with an OpenGL context that shows the device screen centred at its own
 * proportions and passes mouse, touch and key events to the engine's input. UpdateViewport works
 * out the rectangle the screen occupies, and ToDevice maps window points back through it, so the
 * rectangle must be current before events are read. Draw collects the frame's list and renders it
 * into the back buffer, and Present swaps it onto the display. SaveScreenshot reads that back
 * buffer, so it belongs between the two.
 */
#include "platform/render/gl/game_window.h"

#include <SDL_image.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/core/runtime.h"
#include "platform/input/cursor.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"

namespace Engine {

namespace {
/// Part of the display's usable area a fitted window may take.
constexpr float kDisplayShare = 0.92f;

// SDL keeps only the latest error message, so call this right after the failing call.
std::string SdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }
}  // namespace

// The order is fixed: attributes before the window, the window before the context, the context
// before the renderer. On a throw the destructor does not run, and the members already built clean
// up after themselves.
GameWindow::GameWindow(Runtime& runtime, WindowOptions options) {
  const Screen& screen = runtime.GetService<Screen>();
  screenWidth_ = screen.Width();
  screenHeight_ = screen.Height();
  float scale = options.scale;
  // Written this way round so that zero, negative and NaN scales all mean fit to the display.
  if (!(scale > 0)) {
    SDL_Rect bounds{0, 0, screenWidth_, screenHeight_};
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) bounds = SDL_Rect{0, 0, 1280, 720};
    // Never enlarges. A 1920 x 1080 screen on a usable area of 1920 x 1040 gets min(1, 0.92,
    // 0.886), so the window is 1701 x 957.
    scale = std::min({1.0f, kDisplayShare * static_cast<float>(bounds.w) / static_cast<float>(screenWidth_),
                      kDisplayShare * static_cast<float>(bounds.h) / static_cast<float>(screenHeight_)});
  }
  const int w = std::max(1, static_cast<int>(std::lround(static_cast<float>(screenWidth_) * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(static_cast<float>(screenHeight_) * scale)));

  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");  // touches arrive once, as touches
  // SDL reads these attributes when it creates the window and context, so setting them later would
  // have no effect on either.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  window_.reset(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!window_) throw std::runtime_error(SdlError("cannot open a window"));
  context_.Reset(SDL_GL_CreateContext(window_.get()));
  if (!context_.Get()) throw std::runtime_error(SdlError("cannot create an OpenGL 3.3 core context"));
  // Acts on the current context, which SDL_GL_CreateContext has just made this one.
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
  renderer_.emplace(std::move(options.pictures));
  // Measured from the real drawable, which can differ from the requested size on high-density
  // displays.
  UpdateViewport(screenWidth_, screenHeight_);
}

GameWindow::~GameWindow() {
  // GL objects go while the context still exists.
  renderer_.reset();
}

// Scales by the smaller of the two ratios and centres the result, leaving bars on the other axis.
// A 1000 x 500 screen in a 1200 x 1000 drawable gets s = 1.2 and a viewport of 1200 x 600 at (0,
// 200).
void GameWindow::UpdateViewport(int sw, int sh) {
  // At least 1, because both sizes are used as divisors here and the width again in ToDevice.
  screenWidth_ = std::max(sw, 1);
  screenHeight_ = std::max(sh, 1);
  int dw = 1, dh = 1;
  SDL_GL_GetDrawableSize(window_.get(), &dw, &dh);
  const float s = std::min(static_cast<float>(dw) / static_cast<float>(screenWidth_),
                           static_cast<float>(dh) / static_cast<float>(screenHeight_));
  viewport_.w = std::max(1, static_cast<int>(std::lround(static_cast<float>(screenWidth_) * s)));
  viewport_.h = std::max(1, static_cast<int>(std::lround(static_cast<float>(screenHeight_) * s)));
  viewport_.x = (dw - viewport_.w) / 2;
  viewport_.y = (dh - viewport_.h) / 2;
}

// With the 1200 x 1000 example above and a window of equal size, the point (600, 500) becomes
// (500, 250), the middle of the screen. Points in the bars come out below 0 or beyond the screen
// size; they are not clamped.
Vector2 GameWindow::ToDevice(float wx, float wy) const {
  int ww = 1, wh = 1, dw = 1, dh = 1;
  SDL_GetWindowSize(window_.get(), &ww, &wh);
  SDL_GL_GetDrawableSize(window_.get(), &dw, &dh);
  // Window coordinates to drawable pixels (they differ on high-density displays), y upwards.
  const float px = wx * static_cast<float>(dw) / static_cast<float>(ww);
  const float py = static_cast<float>(dh) - wy * static_cast<float>(dh) / static_cast<float>(wh);
  const float s = static_cast<float>(viewport_.w) / static_cast<float>(screenWidth_);
  return {(px - static_cast<float>(viewport_.x)) / s, (py - static_cast<float>(viewport_.y)) / s};
}

// The result covers this call's events only: a later call without a close event returns true
// again, so the caller has to act on the first false.
bool GameWindow::PumpEvents(Runtime& runtime) {
  Input& input = runtime.GetService<Input>();
  const Screen& screen = runtime.GetService<Screen>();
  // The window may have been resized since the last frame, and ToDevice below relies on this
  // rectangle.
  UpdateViewport(screen.Width(), screen.Height());
  bool open = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        open = false;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
          input.PointerDown(ToDevice(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
          input.PointerUp(ToDevice(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID)
          input.PointerMove(ToDevice(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)));
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // Only the first finger down drives the pointer until it lifts.
        if (e.type == SDL_FINGERDOWN && !finger_) finger_ = e.tfinger.fingerId;
        // Drops events of other fingers, including a second finger going down while the first is
        // held.
        if (!finger_ || *finger_ != e.tfinger.fingerId) break;
        int ww = 1, wh = 1;
        SDL_GetWindowSize(window_.get(), &ww, &wh);
        // SDL reports touches as 0..1 of the window, so 0.5 in a window 800 wide becomes 400
        // before the common conversion.
        const Vector2 p = ToDevice(e.tfinger.x * static_cast<float>(ww), e.tfinger.y * static_cast<float>(wh));
        if (e.type == SDL_FINGERDOWN)
          input.PointerDown(p);
        else if (e.type == SDL_FINGERMOTION)
          input.PointerMove(p);
        else {
          input.PointerUp(p);
          // Lets the next finger that goes down take over the pointer.
          finger_.reset();
        }
        break;
      }
      case SDL_KEYDOWN: {
        // A held key counts once; otherwise holding F1 would keep flipping the overlay.
        if (e.key.repeat) break;
        // SDL's codes for letters and digits are their ASCII characters, lower case even with
        // Shift held, so the cast to char below loses nothing.
        const SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_F1)
          overlayShown_ = !overlayShown_;
        else if (k == SDLK_ESCAPE)
          open = false;
        else if ((k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9))
          input.KeyPress(static_cast<char>(k));
        break;
      }
      default:
        break;
    }
  }
  const Cursor* cursor = runtime.FindService<Cursor>();
  // Hides the system pointer while the game has a picture of its own to draw there.
  SDL_ShowCursor(cursor && !cursor->Picture().empty() ? SDL_DISABLE : SDL_ENABLE);
  return open;
}

// The list comes first because it carries the screen size the viewport is fitted to. The overlay
// text is built before Render, so its counts and time belong to the previous frame.
void GameWindow::Draw(Runtime& runtime) {
  CollectDrawList(runtime, list_);
  UpdateViewport(list_.screenWidth, list_.screenHeight);
  if (overlayShown_) {
    std::vector<std::string> lines;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "frame %.2f ms", frameMs_);
    lines.emplace_back(buffer);
    std::snprintf(buffer, sizeof buffer, "draw calls %d, meshes %d", renderer_->Stats().drawCalls,
                  renderer_->Stats().meshInstances);
    lines.emplace_back(buffer);
    lines.push_back("scene " + std::to_string(runtime.ActiveSceneIndex()) + " " + runtime.ActiveSceneName());
    if (overlaySource_)
      for (auto& line : overlaySource_()) lines.push_back(std::move(line));
    renderer_->SetOverlay(std::move(lines));
  } else {
    renderer_->SetOverlay({});
  }
  int dw = 1, dh = 1;
  SDL_GL_GetDrawableSize(window_.get(), &dw, &dh);
  renderer_->Render(list_, dw, dh, viewport_.x, viewport_.y, viewport_.w, viewport_.h);
}

// The back buffer's contents are undefined after a swap, so call this after Draw and before
// Present.
std::string GameWindow::SaveScreenshot(const std::filesystem::path& file) {
  const int w = viewport_.w, h = viewport_.h;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // Rows without padding, matching the w * 4 row size used below.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(viewport_.x, viewport_.y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL rows run bottom to top; PNG rows top to bottom.
  std::vector<unsigned char> flipped(pixels.size());
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(h - 1 - y) * row), row,
                flipped.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row));
  // Blending can leave alpha below 1 in the buffer, which would make parts of the PNG see-through.
  for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
  // The surface borrows the pixels instead of copying them, so `flipped` has to outlive it.
  Sdl::Surface surface(SDL_CreateRGBSurfaceWithFormatFrom(flipped.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888));
  if (!surface) return SdlError("cannot hold the screenshot");
  if (IMG_SavePNG(surface.get(), file.c_str()) != 0) return "cannot write " + file.string() + ": " + IMG_GetError();
  return "";
}

void GameWindow::Present() {
  SDL_GL_SwapWindow(window_.get());
  const auto now = std::chrono::steady_clock::now();
  // A zero time point marks the first call, which has no earlier frame to measure from. Later
  // values run from swap to swap, so they include any wait for the display.
  if (lastPresent_.time_since_epoch().count() != 0)
    frameMs_ = std::chrono::duration<double, std::milli>(now - lastPresent_).count();
  lastPresent_ = now;
}

}  // namespace Engine
