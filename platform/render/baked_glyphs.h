#pragma once
/// A glyph atlas baked ahead of time: the coverage picture of one font's glyphs at a few sizes
/// and where each glyph sits in it. The native build bakes it from the window's font
/// (tol_bake_glyphs); the browser build packages it and draws text from it, so the wasm needs
/// no font rasterizer.
///
/// File format (all integers little-endian, no padding):
///   8 bytes  "TOLGLYPH"
///   u32      format version (1)
///   u32      width, u32 height of the coverage picture (1..4096 each)
///   u32      number of sizes (1..64), then per size, by rising pixel size:
///     u32    pixel size (glyph height asked of the font), u32 line skip (pixels),
///     u32    number of glyphs (1..65536), then per glyph:
///       u32  code point; u16 x, y, w, h (its cell in the picture); u16 advance (pixels)
///   width * height bytes: coverage 0..255, rows from the top.
/// The picture's top left kWhiteBlock x kWhiteBlock pixels are full coverage (plain rectangles
/// draw from there); cells lie inside the picture.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Engine {

struct BakedGlyph {
  char32_t codepoint = 0;
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  std::uint16_t advance = 0;
};

struct BakedGlyphSize {
  std::uint32_t pixelSize = 0;
  std::uint32_t lineSkip = 0;
  std::vector<BakedGlyph> glyphs;  ///< by rising code point
};

struct BakedGlyphs {
  static constexpr int kWhiteBlock = 8;
  std::uint32_t width = 0, height = 0;
  std::vector<BakedGlyphSize> sizes;   ///< by rising pixel size
  std::vector<std::uint8_t> coverage;  ///< width * height
};

/// The file's bytes.
std::vector<std::uint8_t> EncodeBakedGlyphs(const BakedGlyphs& atlas);
/// Reads `bytes` into `out`; "" or what is wrong with them (`out` is then unspecified).
std::string DecodeBakedGlyphs(const std::vector<std::uint8_t>& bytes, BakedGlyphs& out);
/// Reads the file; "" or why it cannot be used.
std::string ReadBakedGlyphs(const std::filesystem::path& file, BakedGlyphs& out);

}  // namespace Engine
