// Glyphs on the desktop: SDL_ttf rasterizes each glyph the first time it is drawn at a size,
// into the next free cell of the atlas texture.

#include <algorithm>
#include <unordered_map>

#include "platform/render/gl/gl_handles.h"
#include "platform/render/gl/glyph_atlas.h"
#include "platform/render/gl/sdl_handles.h"

namespace Engine::Gl {

namespace {

/// Gap between glyph cells in the atlas, pixels (keeps filtering from bleeding).
constexpr int kPadding = 1;
/// Side of the white block at the atlas's top left (see kWhiteUv); glyphs start right of it.
constexpr int kWhiteBlock = 4;

// Rasterizes glyphs on demand and packs them in rows, left to right and top to bottom, into one
// texture, remembering each cell by size and code point. A full atlas is only flagged during a
// lookup; the next BeginLayout forgets all cells and packing restarts. Pointers from Find last
// until then, since growing an unordered_map does not move its elements.
class TrueTypeSource final : public GlyphAtlas::Source {
 public:
  explicit TrueTypeSource(const std::filesystem::path& fontFile)
      : font_(TTF_OpenFont(fontFile.c_str(), 32)), texture_(MakeTexture()) {
    constexpr int kSize = GlyphAtlas::kSize;
    glBindTexture(GL_TEXTURE_2D, texture_.Id());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // kWhiteUv is 2/1024, the middle of this 4x4 block, so linear filtering there blends only
    // white texels.
    const std::vector<unsigned char> white(kWhiteBlock * kWhiteBlock * 4, 255);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWhiteBlock, kWhiteBlock, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    Clear();
  }

  bool Ok() const override { return font_ != nullptr; }
  GLuint TextureId() const override { return texture_.Id(); }
  void BeginLayout() override {
    if (full_) Clear();
  }
  float LineSkip(int size) override { return static_cast<float>(InfoFor(size).lineSkip); }

  const GlyphCell* Find(int size, char32_t cp) override {
    SizeInfo& info = InfoFor(size);
    if (auto it = info.glyphs.find(cp); it != info.glyphs.end()) return &it->second;
    // The font holds one current size shared by all lookups, and InfoFor sets it only for a size
    // it has not seen, so it is set again here.
    TTF_SetFontSize(font_.get(), size);
    if (!TTF_GlyphIsProvided32(font_.get(), cp)) cp = '?';
    int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
    TTF_GlyphMetrics32(font_.get(), cp, &minx, &maxx, &miny, &maxy, &advance);
    GlyphCell glyph;
    glyph.advance = static_cast<float>(advance);
    Sdl::Surface rendered(TTF_RenderGlyph32_Blended(font_.get(), cp, SDL_Color{255, 255, 255, 255}));
    if (rendered) {
      Sdl::Surface rgba = Sdl::ToRgba(rendered.get());
      if (!rgba) return nullptr;
      constexpr int kSize = GlyphAtlas::kSize;
      // With penX_ at 1005, a glyph 19 wide needs 1025 pixels with its gap and starts a new row.
      // If the tallest cell of a row at y 0 is 20 high, the next row starts at y 21.
      if (penX_ + rgba->w + kPadding > kSize) {
        penX_ = 0;
        penY_ += rowHeight_ + kPadding;
        rowHeight_ = 0;
      }
      if (penY_ + rgba->h > kSize || rgba->w > kSize) {
        full_ = true;
        return nullptr;
      }
      const int x = penX_, y = penY_;
      penX_ += rgba->w + kPadding;
      rowHeight_ = std::max(rowHeight_, rgba->h);
      glBindTexture(GL_TEXTURE_2D, texture_.Id());
      // Surface rows can be padded, so GL is given the stride in 4-byte pixels. This is
      // context-wide state, hence the reset to 0 after the upload.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, rgba->w, rgba->h, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      const float inv = 1.0f / kSize;
      glyph.w = static_cast<float>(rgba->w);
      glyph.h = static_cast<float>(rgba->h);
      glyph.u0 = static_cast<float>(x) * inv;
      glyph.v0 = static_cast<float>(y) * inv;
      glyph.u1 = static_cast<float>(x + rgba->w) * inv;
      glyph.v1 = static_cast<float>(y + rgba->h) * inv;
    }
    return &info.glyphs.emplace(cp, glyph).first->second;
  }

 private:
  struct SizeInfo {
    int lineSkip = 0;
    std::unordered_map<char32_t, GlyphCell> glyphs;
  };
  SizeInfo& InfoFor(int size) {
    auto [it, fresh] = sizes_.try_emplace(size);
    if (fresh) {
      TTF_SetFontSize(font_.get(), size);
      it->second.lineSkip = TTF_FontLineSkip(font_.get());
    }
    return it->second;
  }
  // Resets the bookkeeping only and leaves the texels alone. The pen starts at x 5 and the row
  // height at 4, so neither the first row nor later ones overwrite the white block.
  void Clear() {
    sizes_.clear();
    penX_ = kWhiteBlock + kPadding;
    penY_ = 0;
    rowHeight_ = kWhiteBlock;
    full_ = false;
  }

  Sdl::Font font_;
  Texture texture_;
  std::unordered_map<int, SizeInfo> sizes_;
  int penX_ = 0, penY_ = 0, rowHeight_ = 0;
  bool full_ = false;
};

}  // namespace

const char* const kDefaultGlyphSource = kDefaultFontFile;

std::unique_ptr<GlyphAtlas::Source> GlyphAtlas::OpenSource(const std::filesystem::path& source) {
  return std::make_unique<TrueTypeSource>(source);
}

}  // namespace Engine::Gl
