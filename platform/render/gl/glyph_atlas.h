#pragma once
/// Text for the UI: glyphs of one font in one GL texture (white with coverage in alpha), laid
/// out into textured quads. Where the glyphs come from is the platform's: natively SDL_ttf
/// rasterizes them as they are first drawn (glyph_atlas.cpp); in the browser they come from
/// the atlas the native build baked (glyph_atlas_web.cpp, see baked_glyphs.h), so no font
/// rasterizer goes into the wasm.

#include <epoxy/gl.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/math.h"
#include "platform/ui/rect_transform.h"

namespace Engine::Gl {

/// One corner of a UI quad: device pixels, texture coordinates, colour.
struct UiVertex {
  float x, y, u, v, r, g, b, a;
};

/// The font shown by labels (the web build bakes its atlas from the same file).
inline constexpr const char* kDefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
/// What the window's atlas opens: natively kDefaultFontFile, in the browser the packaged baked
/// atlas. Defined once per platform.
extern const char* const kDefaultGlyphSource;

/// One glyph as drawn at a size: its cell's width and height and its advance in drawn pixels,
/// and the cell's texture coordinates.
struct GlyphCell {
  float w = 0, h = 0, advance = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

/// Glyph cache of one font. Needs a current GL context for its whole life.
class GlyphAtlas {
 public:
  /// Side of the atlas texture, pixels (natively; a baked atlas is up to twice this each way).
  static constexpr int kSize = 1024;

  /// Opens `source` (natively a TrueType font, in the browser a baked atlas); when it cannot
  /// be opened, Ok() is false and labels draw nothing.
  explicit GlyphAtlas(const std::filesystem::path& source);
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  bool Ok() const;
  /// Texture coordinate of a white texel of the atlas, so plain rectangles and text share one
  /// texture (and one draw call).
  static constexpr float kWhiteUv = 2.0f / kSize;
  GLuint TextureId() const;

  /// Appends the quads of `text` at glyph height `pixelSize`, centred in `rect` (device pixels)
  /// and wrapped at its width, in `color`. Returns false when the atlas filled up; it is then
  /// emptied and the caller draws this text again next frame.
  bool Layout(std::string_view text, float pixelSize, const Rect& rect, const Color& color, std::vector<UiVertex>& out);

  /// The platform's glyphs.
  class Source {
   public:
    virtual ~Source() = default;
    virtual bool Ok() const = 0;
    virtual GLuint TextureId() const = 0;
    /// Before each layout (an atlas that filled up empties here).
    virtual void BeginLayout() = 0;
    /// Distance between the baselines of two lines at glyph height `size`.
    virtual float LineSkip(int size) = 0;
    /// The cell of `codepoint` at `size` ('?' for a glyph the font lacks); null when the atlas
    /// filled up.
    virtual const GlyphCell* Find(int size, char32_t codepoint) = 0;
  };

 private:
  /// Defined once per platform.
  static std::unique_ptr<Source> OpenSource(const std::filesystem::path& source);

  std::unique_ptr<Source> source_;
};

/// Code points of UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> DecodeUtf8(std::string_view text);

}  // namespace Engine::Gl
