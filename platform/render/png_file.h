#pragma once
/// Writing RGBA pictures as PNG files without an image library: the pixels go into stored
/// (uncompressed) deflate blocks, which every PNG reader takes. Used where no SDL_image is
/// (the browser build's screenshots); larger than a compressed PNG, byte for byte the pixels.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Engine {

/// A PNG of `width` x `height` RGBA8 pixels, rows from the top, tightly packed.
std::vector<std::uint8_t> EncodePng(int width, int height, const std::uint8_t* rgba);
/// Writes that PNG to `file`; "" or why it failed.
std::string WritePng(const std::filesystem::path& file, int width, int height, const std::uint8_t* rgba);

}  // namespace Engine
