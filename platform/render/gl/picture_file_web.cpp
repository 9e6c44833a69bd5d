// Pictures in the browser: the page's file packager hands every packaged PNG to the browser's
// own decoder as it loads (emscripten's preload plugins), so here the decoded pixels are only
// looked up by path.

#include <emscripten.h>

#include <cstdlib>
#include <cstring>

#include "platform/render/gl/picture_file.h"

namespace Engine::Gl {

std::optional<RgbaPicture> ReadRgbaPicture(const std::filesystem::path& file) {
  int w = 0, h = 0;
  char* data = emscripten_get_preloaded_image_data(file.c_str(), &w, &h);
  if (data == nullptr || w <= 0 || h <= 0) {
    std::free(data);
    return std::nullopt;
  }
  RgbaPicture picture{.width = w, .height = h, .pixels = {}};
  picture.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::memcpy(picture.pixels.data(), data, picture.pixels.size());
  std::free(data);
  return picture;
}

}  // namespace Engine::Gl
