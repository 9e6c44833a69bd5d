#pragma once
/// Owning pointers of SDL, SDL_ttf and SDL_image handles.

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

namespace Engine::Sdl {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct FontDeleter {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
struct WindowDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};

using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
using Font = std::unique_ptr<TTF_Font, FontDeleter>;
using Window = std::unique_ptr<SDL_Window, WindowDeleter>;

/// The GL context of a window, deleted with this object.
class GlContext {
 public:
  GlContext() = default;
  explicit GlContext(SDL_GLContext context) : context_(context) {}
  ~GlContext() {
    if (context_) SDL_GL_DeleteContext(context_);
  }
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  SDL_GLContext Get() const { return context_; }
  /// Takes ownership of `context`, deleting the one held before.
  void Reset(SDL_GLContext context) {
    if (context_) SDL_GL_DeleteContext(context_);
    context_ = context;
  }

 private:
  SDL_GLContext context_ = nullptr;
};

/// SDL's video subsystem and SDL_ttf, initialised for the lifetime of this object.
class VideoSession {
 public:
  /// Throws std::runtime_error with SDL's message when video cannot start (no display).
  VideoSession();
  ~VideoSession();
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;
};

/// An RGBA8 copy of `surface` (row 0 at the top), or null when SDL cannot convert it.
Surface ToRgba(SDL_Surface* surface);

}  // namespace Engine::Sdl
