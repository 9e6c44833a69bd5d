/*
 * Starts and stops SDL video and SDL_ttf together, and converts surfaces to one fixed pixel
 * layout.
 */
#include "platform/render/gl/sdl_handles.h"

#include <stdexcept>
#include <string>

namespace Engine::Sdl {

VideoSession::VideoSession() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  if (TTF_Init() != 0) {
    // A constructor that throws gets no destructor call, so video has to be shut down here.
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
