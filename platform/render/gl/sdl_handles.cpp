#include "platform/render/gl/sdl_handles.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Engine::Sdl {

namespace {

// SDL falls back to drivers that show nothing ("offscreen", "dummy") when no display answers;
// a window there would play unseen, so it counts as no window unless SDL_VIDEODRIVER asked for it.
bool ShowsNothing(std::string_view driver) { return driver == "offscreen" || driver == "dummy"; }

}  // namespace

VideoSession::VideoSession() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && ShowsNothing(driver) && (asked == nullptr || std::string_view(asked) != driver)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(
        "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY name none that answers); play headless "
        "without --window, or under a virtual display (xvfb-run)");
  }
  if (TTF_Init() != 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(std::string("cannot start the font library: ") + TTF_GetError());
  }
}

VideoSession::~VideoSession() {
  TTF_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Surface ToRgba(SDL_Surface* surface) { return Surface(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ABGR8888, 0)); }

}  // namespace Engine::Sdl
