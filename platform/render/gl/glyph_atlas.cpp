/*
 * Draws the glyphs of one font into a single texture as they are first needed, and turns text into
 * textured triangles for the UI. Layout is the way in: it decodes the text, gets each glyph
 * through Find, breaks lines and appends vertices. Find packs glyphs in rows from the top, using a
 * pen position and the height of the current row. When no room is left it sets a flag, and the
 * next Layout call starts over with an empty atlas.
 */
#include "platform/render/gl/glyph_atlas.h"

#include <algorithm>
#include <cmath>

namespace Engine::Gl {

namespace {
/// Glyph heights below and above these are drawn at these.
constexpr int kMinPixelSize = 6;
constexpr int kMaxPixelSize = 220;
/// Gap between glyph cells in the atlas, pixels (keeps filtering from bleeding).
constexpr int kPadding = 1;
/// Side of the white block at the atlas's top left (see kWhiteUv); glyphs start right of it.
constexpr int kWhiteBlock = 4;
}  // namespace

// Malformed input never stops the decoding: a stray or cut-off byte becomes U+FFFD, and reading
// goes on at the next byte.
std::vector<char32_t> DecodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits tell how many bytes follow; -1 marks a byte that cannot start a
    // character.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits, then adds six bits per following byte. E2 82 AC gives 2,
    // then 130, then 8364, which is U+20AC.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    // After a bad sequence only the lead byte is skipped, so C3 41 yields U+FFFD and then 'A'.
    i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
  }
  return out;
}

GlyphAtlas::GlyphAtlas(const std::filesystem::path& fontFile)
    : font_(TTF_OpenFont(fontFile.c_str(), 32)), texture_(MakeTexture()) {
  glBindTexture(GL_TEXTURE_2D, texture_.Id());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const std::vector<unsigned char> white(kWhiteBlock * kWhiteBlock * 4, 255);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWhiteBlock, kWhiteBlock, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
  Clear();
}

// Forgets the glyphs but leaves the texture's pixels alone. The white block survives because the
// pen starts right of it and the first row counts as at least as tall as the block. Glyph pointers
// from Find are invalid afterwards.
void GlyphAtlas::Clear() {
  sizes_.clear();
  penX_ = kWhiteBlock + kPadding;
  penY_ = 0;
  rowHeight_ = kWhiteBlock;
  full_ = false;
}

GlyphAtlas::SizeInfo& GlyphAtlas::InfoFor(int size) {
  auto [it, fresh] = sizes_.try_emplace(size);
  if (fresh) {
    TTF_SetFontSize(font_.get(), size);
    it->second.lineSkip = TTF_FontLineSkip(font_.get());
  }
  return it->second;
}

// Returns the glyph from the cache or renders and packs it now. Null means it could not be placed
// or converted.
const GlyphAtlas::Glyph* GlyphAtlas::Find(int size, char32_t cp) {
  SizeInfo& info = InfoFor(size);
  if (auto it = info.glyphs.find(cp); it != info.glyphs.end()) return &it->second;
  // The font has one current size shared by all entries, so it is set again before rendering.
  TTF_SetFontSize(font_.get(), size);
  if (!TTF_GlyphIsProvided32(font_.get(), cp)) cp = '?';
  Glyph glyph;
  int minx = 0, maxx = 0, miny = 0, maxy = 0;
  TTF_GlyphMetrics32(font_.get(), cp, &minx, &maxx, &miny, &maxy, &glyph.advance);
  Sdl::Surface rendered(TTF_RenderGlyph32_Blended(font_.get(), cp, SDL_Color{255, 255, 255, 255}));
  if (rendered) {
    Sdl::Surface rgba = Sdl::ToRgba(rendered.get());
    if (!rgba) return nullptr;
    glyph.w = rgba->w;
    glyph.h = rgba->h;
    // Starts a new row below the tallest glyph of this one: if that was 20 high in the first row,
    // the next begins at 21.
    if (penX_ + glyph.w + kPadding > kSize) {
      penX_ = 0;
      penY_ += rowHeight_ + kPadding;
      rowHeight_ = 0;
    }
    if (penY_ + glyph.h > kSize || glyph.w > kSize) {
      full_ = true;
      return nullptr;
    }
    glyph.x = penX_;
    glyph.y = penY_;
    penX_ += glyph.w + kPadding;
    rowHeight_ = std::max(rowHeight_, glyph.h);
    glBindTexture(GL_TEXTURE_2D, texture_.Id());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, glyph.x, glyph.y, glyph.w, glyph.h, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  return &info.glyphs.emplace(cp, glyph).first->second;
}

// Appends the text's triangles to `out`, centred in `rect` both ways. Returns false when a glyph
// is not available; without a font it adds nothing and returns true.
bool GlyphAtlas::Layout(std::string_view text, float pixelSize, const Rect& rect, const Color& color,
                        std::vector<UiVertex>& out) {
  if (!Ok()) return true;
  if (full_) Clear();
  const int size = std::clamp(static_cast<int>(std::lround(pixelSize)), kMinPixelSize, kMaxPixelSize);
  const std::vector<char32_t> cps = DecodeUtf8(text);
  const int lineSkip = InfoFor(size).lineSkip;

  // Break into lines at '\n' and, between words, where a line would pass the rect's width.
  struct Line {
    std::size_t begin, end;
    int width;
  };
  std::vector<Line> lines;
  std::size_t lineStart = 0, lastSpace = std::string_view::npos;
  int width = 0, widthAtSpace = 0;
  // Runs one step past the end so that the last line is closed as well; empty text gives one empty
  // line.
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    if (i == cps.size() || cps[i] == U'\n') {
      lines.push_back({lineStart, i, width});
      lineStart = i + 1;
      width = 0;
      lastSpace = std::string_view::npos;
      continue;
    }
    const Glyph* g = Find(size, cps[i]);
    if (!g) return false;
    if (cps[i] == U' ') {
      lastSpace = i;
      widthAtSpace = width;
    }
    width += g->advance;
    // Breaks at the last space and measures the carried-over letters again. In a width of 100,
    // words of 60 and 50 end up on two lines. A single word wider than the rectangle is not split.
    if (width > rect.width && lastSpace != std::string_view::npos && rect.width > 0) {
      lines.push_back({lineStart, lastSpace, widthAtSpace});
      lineStart = lastSpace + 1;
      lastSpace = std::string_view::npos;
      width = 0;
      for (std::size_t k = lineStart; k <= i; ++k) width += Find(size, cps[k])->advance;
    }
  }

  const float inv = 1.0f / kSize;
  // Two lines of 20 in a rectangle from 0 to 100 start at 50 + 20 = 70, and the second at 50.
  const float totalHeight = static_cast<float>(lineSkip) * static_cast<float>(lines.size());
  // Screen y grows upwards; the first line sits at the top of the centred block.
  float top = rect.y + rect.height * 0.5f + totalHeight * 0.5f;
  for (const Line& line : lines) {
    float x = rect.x + (rect.width - static_cast<float>(line.width)) * 0.5f;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const Glyph* g = Find(size, cps[i]);
      if (!g) return false;
      if (g->w > 0 && cps[i] != U' ') {
        // Whole-pixel corners make each atlas texel cover one window pixel, which keeps the text
        // sharp under linear filtering.
        const float x0 = std::round(x), y1 = std::round(top), x1 = x0 + static_cast<float>(g->w),
                    y0 = y1 - static_cast<float>(g->h);
        const float u0 = static_cast<float>(g->x) * inv, v0 = static_cast<float>(g->y) * inv;
        const float u1 = static_cast<float>(g->x + g->w) * inv, v1 = static_cast<float>(g->y + g->h) * inv;
        const UiVertex a{x0, y1, u0, v0, color.r, color.g, color.b, color.a};
        const UiVertex b{x1, y1, u1, v0, color.r, color.g, color.b, color.a};
        const UiVertex c{x1, y0, u1, v1, color.r, color.g, color.b, color.a};
        const UiVertex d{x0, y0, u0, v1, color.r, color.g, color.b, color.a};
        out.insert(out.end(), {a, b, c, a, c, d});
      }
      x += static_cast<float>(g->advance);
    }
    top -= static_cast<float>(lineSkip);
  }
  return true;
}

}  // namespace Engine::Gl
