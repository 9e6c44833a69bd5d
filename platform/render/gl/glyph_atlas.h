#pragma once
/// Text for the UI: glyphs of one TrueType font rasterized by SDL_ttf into one GL texture
/// (white with coverage in alpha), laid out into textured quads.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/math.h"
#include "platform/render/gl/gl_handles.h"
#include "platform/render/gl/sdl_handles.h"
#include "platform/ui/rect_transform.h"

namespace Engine::Gl {

/// One corner of a UI quad: device pixels, texture coordinates, colour.
struct UiVertex {
  float x, y, u, v, r, g, b, a;
};

/// The font shown by labels.
inline constexpr const char* kDefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/// Glyph cache of one font. Needs a current GL context for its whole life.
class GlyphAtlas {
 public:
  /// Side of the atlas texture, pixels.
  static constexpr int kSize = 1024;

  /// Opens `fontFile`; when it cannot be opened, Ok() is false and labels draw nothing.
  explicit GlyphAtlas(const std::filesystem::path& fontFile);

  bool Ok() const { return font_ != nullptr; }
  /// Texture coordinate of a white texel of the atlas, so plain rectangles and text share one
  /// texture (and one draw call).
  static constexpr float kWhiteUv = 2.0f / kSize;
  GLuint TextureId() const { return texture_.Id(); }

  /// Appends the quads of `text` at glyph height `pixelSize`, centred in `rect` (device pixels)
  /// and wrapped at its width, in `color`. Returns false when the atlas filled up; it is then
  /// emptied and the caller draws this text again next frame.
  bool Layout(std::string_view text, float pixelSize, const Rect& rect, const Color& color, std::vector<UiVertex>& out);

 private:
  struct Glyph {
    int x = 0, y = 0, w = 0, h = 0;  // cell in the atlas
    int advance = 0;
  };
  struct SizeInfo {
    int lineSkip = 0;
    std::unordered_map<char32_t, Glyph> glyphs;
  };
  const Glyph* Find(int size, char32_t codepoint);
  SizeInfo& InfoFor(int size);
  void Clear();

  Sdl::Font font_;
  Texture texture_;
  std::unordered_map<int, SizeInfo> sizes_;
  int penX_ = 0, penY_ = 0, rowHeight_ = 0;
  bool full_ = false;
};

/// Code points of UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> DecodeUtf8(std::string_view text);

}  // namespace Engine::Gl
