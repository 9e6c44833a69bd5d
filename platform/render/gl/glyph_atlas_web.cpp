// Glyphs in the browser: the atlas the native build baked (baked_glyphs.h), uploaded once. A
// glyph drawn at a size not baked comes from the next larger baked size, scaled down (or from
// the largest, scaled up).

#include <algorithm>
#include <iostream>
#include <unordered_map>

#include "platform/render/baked_glyphs.h"
#include "platform/render/gl/gl_handles.h"
#include "platform/render/gl/glyph_atlas.h"

namespace Engine::Gl {

const char* const kDefaultGlyphSource = "/glyphs/ui.glyphs";

namespace {

class BakedSource final : public GlyphAtlas::Source {
 public:
  explicit BakedSource(const std::filesystem::path& file) {
    if (std::string error = ReadBakedGlyphs(file, atlas_); !error.empty()) {
      std::cerr << "window: " << error << '\n';
      return;
    }
    // The white texel (kWhiteUv of each side) lies in the white block up to this size.
    constexpr std::uint32_t kMaxSide = 2 * GlyphAtlas::kSize;
    if (atlas_.width > kMaxSide || atlas_.height > kMaxSide) {
      std::cerr << "window: " << file.string() << ": a " << atlas_.width << " x " << atlas_.height
                << " atlas; the renderer takes up to 2048 x 2048\n";
      return;
    }
    // White with the coverage as alpha, as the desktop's atlas holds its glyphs; luminance and
    // alpha (sampled as L, L, L, A) take half the memory of RGBA on a phone.
    std::vector<unsigned char> texels(atlas_.coverage.size() * 2, 255);
    for (std::size_t i = 0; i < atlas_.coverage.size(); ++i) texels[i * 2 + 1] = atlas_.coverage[i];
    texture_ = MakeTexture();
    glBindTexture(GL_TEXTURE_2D, texture_.Id());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, static_cast<GLsizei>(atlas_.width),
                 static_cast<GLsizei>(atlas_.height), 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    atlas_.coverage = {};
  }

  bool Ok() const override { return static_cast<bool>(texture_); }
  GLuint TextureId() const override { return texture_.Id(); }
  void BeginLayout() override {}
  float LineSkip(int size) override { return CellsFor(size).lineSkip; }

  const GlyphCell* Find(int size, char32_t cp) override {
    Cells& cells = CellsFor(size);
    if (auto it = cells.glyphs.find(cp); it != cells.glyphs.end()) return &it->second;
    const BakedGlyphSize& baked = atlas_.sizes[cells.baked];
    auto lookup = [&](char32_t c) {
      auto it = std::lower_bound(baked.glyphs.begin(), baked.glyphs.end(), c,
                                 [](const BakedGlyph& g, char32_t v) { return g.codepoint < v; });
      return it != baked.glyphs.end() && it->codepoint == c ? &*it : nullptr;
    };
    const BakedGlyph* g = lookup(cp);
    if (!g) g = lookup(U'?');
    GlyphCell cell;
    if (g) {
      const float s = cells.scale;
      const float invW = 1.0f / static_cast<float>(atlas_.width), invH = 1.0f / static_cast<float>(atlas_.height);
      cell.w = static_cast<float>(g->w) * s;
      cell.h = static_cast<float>(g->h) * s;
      cell.advance = static_cast<float>(g->advance) * s;
      cell.u0 = static_cast<float>(g->x) * invW;
      cell.v0 = static_cast<float>(g->y) * invH;
      cell.u1 = static_cast<float>(g->x + g->w) * invW;
      cell.v1 = static_cast<float>(g->y + g->h) * invH;
    }
    return &cells.glyphs.emplace(cp, cell).first->second;
  }

 private:
  struct Cells {
    std::size_t baked = 0;  // index into atlas_.sizes
    float scale = 1;
    float lineSkip = 0;
    std::unordered_map<char32_t, GlyphCell> glyphs;
  };
  Cells& CellsFor(int size) {
    auto [it, fresh] = cells_.try_emplace(size);
    if (fresh) {
      std::size_t k = 0;
      while (k + 1 < atlas_.sizes.size() && atlas_.sizes[k].pixelSize < static_cast<std::uint32_t>(size)) ++k;
      it->second.baked = k;
      it->second.scale = static_cast<float>(size) / static_cast<float>(atlas_.sizes[k].pixelSize);
      it->second.lineSkip = static_cast<float>(atlas_.sizes[k].lineSkip) * it->second.scale;
    }
    return it->second;
  }

  BakedGlyphs atlas_;
  Texture texture_;
  std::unordered_map<int, Cells> cells_;
};

}  // namespace

std::unique_ptr<GlyphAtlas::Source> GlyphAtlas::OpenSource(const std::filesystem::path& source) {
  return std::make_unique<BakedSource>(source);
}

}  // namespace Engine::Gl
