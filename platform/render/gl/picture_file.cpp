/*
 * Decodes a picture with SDL_image, converts it to RGBA8 and copies it into a vector; failing to
 * load or convert gives nullopt.
 */
#include "platform/render/gl/picture_file.h"

#include <SDL_image.h>

#include <algorithm>

#include "platform/render/gl/sdl_handles.h"

namespace Engine::Gl {

std::optional<RgbaPicture> ReadRgbaPicture(const std::filesystem::path& file) {
  Sdl::Surface loaded(IMG_Load(file.c_str()));
  Sdl::Surface rgba = loaded ? Sdl::ToRgba(loaded.get()) : nullptr;
  if (!rgba) return std::nullopt;
  RgbaPicture picture{.width = rgba->w, .height = rgba->h, .pixels = {}};
  const std::size_t row = static_cast<std::size_t>(rgba->w) * 4;
  picture.pixels.resize(row * static_cast<std::size_t>(rgba->h));
  const auto* source = static_cast<const unsigned char*>(rgba->pixels);
  // SDL may pad its rows, so pitch can exceed width * 4; copying row by row leaves the padding
  // out.
  for (int y = 0; y < rgba->h; ++y)
    std::copy_n(source + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba->pitch), row,
                picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * row));
  return picture;
}

}  // namespace Engine::Gl
