#pragma once
/// Reading pictures (PNG and whatever else the platform's decoder takes) as RGBA8. Natively
/// SDL_image decodes the file; in the browser the page decoded the packaged pictures while it
/// loaded them, so the wasm carries no image decoder.

#include <filesystem>
#include <optional>
#include <vector>

namespace Engine::Gl {

/// Pixels row by row from the top, four bytes (R, G, B, A) each, tightly packed.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

/// The picture in `file`, or nothing when it is missing or cannot be decoded.
std::optional<RgbaPicture> ReadRgbaPicture(const std::filesystem::path& file);

}  // namespace Engine::Gl
