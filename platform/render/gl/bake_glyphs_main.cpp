// tol_bake_glyphs FONT OUT [TEXT_FILE...]: bakes the glyphs of FONT (printable ASCII and every
// other character the text files hold, e.g. the scenes' labels) at a few pixel sizes into the
// atlas file OUT (format: platform/render/baked_glyphs.h). Built and run by the native build
// and, with the host's compiler, by the web build, whose wasm then draws text from OUT.

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/render/baked_glyphs.h"

namespace {

/// Sizes baked: every pixel size up to 16 (labels on a small canvas, where a glyph scaled by
/// even a tenth loses its thin strokes), then steps of at most an eighth up to the scenes'
/// largest label on a full-size phone screen. A glyph drawn at another size comes from the next
/// larger one, scaled down (above 90 px, the largest scaled up).
constexpr int kSizes[] = {8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24, 27,
                          30, 34, 38, 42, 44, 48, 52, 56, 60, 64, 72, 80, 90};
/// The web atlas's white texel (GlyphAtlas::kWhiteUv, 2 / 1024 of each side) must fall in the
/// white block, so the picture is at most 2048 x 2048.
constexpr std::uint32_t kWidth = 2048;
constexpr std::uint32_t kMaxHeight = 2048;
constexpr int kPadding = 1;

/// Code points of UTF-8 bytes (malformed bytes skipped).
void CollectCodepoints(const std::string& text, std::set<char32_t>& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
      ++i;
      continue;
    }
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = ok && (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && cp >= 0x20) out.insert(cp);
    i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
  }
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "tol_bake_glyphs: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: tol_bake_glyphs FONT OUT [TEXT_FILE...]");
  std::set<char32_t> codepoints;
  for (char32_t c = 0x20; c < 0x7F; ++c) codepoints.insert(c);
  for (int a = 3; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    if (!in) return Fail(std::string("cannot read ") + argv[a]);
    CollectCodepoints(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), codepoints);
  }
  if (TTF_Init() != 0) return Fail(std::string("cannot start SDL_ttf: ") + TTF_GetError());

  Engine::BakedGlyphs atlas;
  atlas.width = kWidth;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(kWidth) * kMaxHeight, 0);
  constexpr int kWhite = Engine::BakedGlyphs::kWhiteBlock;
  for (int y = 0; y < kWhite; ++y)
    std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(y) * kWidth, kWhite, std::uint8_t{255});
  int penX = kWhite + kPadding, penY = 0, rowHeight = kWhite, usedHeight = kWhite;
  for (const int size : kSizes) {
    TTF_Font* font = TTF_OpenFont(argv[1], size);
    if (font == nullptr) return Fail(std::string("cannot open the font ") + argv[1] + ": " + TTF_GetError());
    Engine::BakedGlyphSize& baked = atlas.sizes.emplace_back();
    baked.pixelSize = static_cast<std::uint32_t>(size);
    baked.lineSkip = static_cast<std::uint32_t>(TTF_FontLineSkip(font));
    for (const char32_t cp : codepoints) {
      // What the font lacks is drawn as '?' at draw time; it is not baked.
      if (!TTF_GlyphIsProvided32(font, cp)) continue;
      int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
      TTF_GlyphMetrics32(font, cp, &minx, &maxx, &miny, &maxy, &advance);
      Engine::BakedGlyph glyph{.codepoint = cp, .advance = static_cast<std::uint16_t>(std::max(advance, 0))};
      SDL_Surface* rendered = cp == U' ' ? nullptr : TTF_RenderGlyph32_Blended(font, cp, SDL_Color{255, 255, 255, 255});
      if (rendered != nullptr) {
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ABGR8888, 0);
        SDL_FreeSurface(rendered);
        if (rgba == nullptr) return Fail(std::string("cannot convert a glyph: ") + SDL_GetError());
        if (penX + rgba->w + kPadding > static_cast<int>(kWidth)) {
          penX = 0;
          penY += rowHeight + kPadding;
          rowHeight = 0;
        }
        if (penY + rgba->h > static_cast<int>(kMaxHeight)) return Fail("the glyphs do not fit into 2048 x 2048");
        for (int y = 0; y < rgba->h; ++y)
          for (int x = 0; x < rgba->w; ++x)
            picture[static_cast<std::size_t>(penY + y) * kWidth + static_cast<std::size_t>(penX + x)] =
                static_cast<const std::uint8_t*>(rgba->pixels)[y * rgba->pitch + x * 4 + 3];
        glyph.x = static_cast<std::uint16_t>(penX);
        glyph.y = static_cast<std::uint16_t>(penY);
        glyph.w = static_cast<std::uint16_t>(rgba->w);
        glyph.h = static_cast<std::uint16_t>(rgba->h);
        penX += rgba->w + kPadding;
        rowHeight = std::max(rowHeight, rgba->h);
        usedHeight = std::max(usedHeight, penY + rgba->h);
        SDL_FreeSurface(rgba);
      }
      baked.glyphs.push_back(glyph);
    }
    TTF_CloseFont(font);
  }
  TTF_Quit();
  atlas.height = static_cast<std::uint32_t>(usedHeight);
  picture.resize(static_cast<std::size_t>(kWidth) * atlas.height);
  atlas.coverage = std::move(picture);

  const std::vector<std::uint8_t> bytes = Engine::EncodeBakedGlyphs(atlas);
  Engine::BakedGlyphs check;
  if (std::string error = Engine::DecodeBakedGlyphs(bytes, check); !error.empty())
    return Fail("the baked atlas does not read back: " + error);
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return Fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) return Fail(std::string("cannot write ") + argv[2]);
  std::printf("tol_bake_glyphs: %zu code points at %zu sizes, %u x %u pixels, %zu bytes\n", codepoints.size(),
              atlas.sizes.size(), atlas.width, atlas.height, bytes.size());
  return 0;
}
