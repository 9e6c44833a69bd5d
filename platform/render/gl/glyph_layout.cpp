// Text layout over the platform's glyphs (glyph_atlas.h): line breaks, centring, quads.

#include <algorithm>
#include <cmath>

#include "platform/render/gl/glyph_atlas.h"

namespace Engine::Gl {

namespace {
/// Glyph heights below and above these are drawn at these.
constexpr int kMinPixelSize = 6;
constexpr int kMaxPixelSize = 220;
}  // namespace

// A malformed or cut-off sequence yields U+FFFD for its lead byte and decoding resumes at the very
// next byte, so valid text after the damage still comes through.
std::vector<char32_t> DecodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte tell how many bytes follow; -1 marks a stray continuation
    // byte or an invalid lead.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: for 0xC3 0xA9, 0xC3 & 0x1F = 3, then (3 << 6) |
    // 0x29 = 0xE9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
  }
  return out;
}

GlyphAtlas::GlyphAtlas(const std::filesystem::path& source) : source_(OpenSource(source)) {}
GlyphAtlas::~GlyphAtlas() = default;
bool GlyphAtlas::Ok() const { return source_ && source_->Ok(); }
GLuint GlyphAtlas::TextureId() const { return source_ ? source_->TextureId() : 0; }

// Measures all lines before emitting quads, since centring needs their widths and number. False
// means the source gave no cell for a glyph; in the second pass `out` may by then hold part of the
// text. Without a usable atlas nothing is added and the result is true.
bool GlyphAtlas::Layout(std::string_view text, float pixelSize, const Rect& rect, const Color& color,
                        std::vector<UiVertex>& out) {
  if (!Ok()) return true;
  source_->BeginLayout();
  const int size = std::clamp(static_cast<int>(std::lround(pixelSize)), kMinPixelSize, kMaxPixelSize);
  const std::vector<char32_t> cps = DecodeUtf8(text);
  const float lineSkip = source_->LineSkip(size);

  // Break into lines at '\n' and, between words, where a line would pass the rect's width.
  struct Line {
    std::size_t begin, end;
    float width;
  };
  std::vector<Line> lines;
  std::size_t lineStart = 0, lastSpace = std::string_view::npos;
  float width = 0, widthAtSpace = 0;
  // Runs one step past the end to flush the last line; empty text gives one empty line.
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    if (i == cps.size() || cps[i] == U'\n') {
      lines.push_back({lineStart, i, width});
      lineStart = i + 1;
      width = 0;
      lastSpace = std::string_view::npos;
      continue;
    }
    const GlyphCell* g = source_->Find(size, cps[i]);
    if (!g) return false;
    if (cps[i] == U' ') {
      lastSpace = i;
      widthAtSpace = width;
    }
    width += g->advance;
    // With width 100 and advances of 20, the first b of "aaaa bbbb" reaches 120: the line closes
    // at 80, before the space, and the next one starts with that b at 20. A word with no space
    // before it on its line overruns the rect.
    if (width > rect.width && lastSpace != std::string_view::npos && rect.width > 0) {
      lines.push_back({lineStart, lastSpace, widthAtSpace});
      lineStart = lastSpace + 1;
      lastSpace = std::string_view::npos;
      width = 0;
      for (std::size_t k = lineStart; k <= i; ++k) width += source_->Find(size, cps[k])->advance;
    }
  }

  const float totalHeight = lineSkip * static_cast<float>(lines.size());
  // Screen y grows upwards; the first line sits at the top of the centred block.
  float top = rect.y + rect.height * 0.5f + totalHeight * 0.5f;
  for (const Line& line : lines) {
    float x = rect.x + (rect.width - line.width) * 0.5f;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const GlyphCell* g = source_->Find(size, cps[i]);
      if (!g) return false;
      if (g->w > 0 && cps[i] != U' ') {
        // Only the drawn corner snaps to whole pixels; x keeps its fraction, so rounding errors do
        // not add up along a line.
        const float x0 = std::round(x), y1 = std::round(top), x1 = x0 + g->w, y0 = y1 - g->h;
        const UiVertex a{x0, y1, g->u0, g->v0, color.r, color.g, color.b, color.a};
        const UiVertex b{x1, y1, g->u1, g->v0, color.r, color.g, color.b, color.a};
        const UiVertex c{x1, y0, g->u1, g->v1, color.r, color.g, color.b, color.a};
        const UiVertex d{x0, y0, g->u0, g->v1, color.r, color.g, color.b, color.a};
        out.insert(out.end(), {a, b, c, a, c, d});
      }
      x += g->advance;
    }
    top -= lineSkip;
  }
  return true;
}

}  // namespace Engine::Gl
