// The browser's text and screenshots without font or image libraries: the baked glyph atlas
// format (written by the native build, read by the web build) and the stored-deflate PNG the
// web window writes, checked against a real PNG reader (SDL_image) and the real baked atlas.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/baked_glyphs.h"
#include "platform/render/png_file.h"
#include "tests/fixtures/render/virtual_display.h"

namespace {

using Engine::BakedGlyphs;

// Builds a tiny valid atlas in memory for the round-trip and damage tests. It keeps the order the
// decoder insists on: pixel sizes rise (10, 20) and so do the code points within a size. The cell
// of é ends exactly on the bottom edge (9 + 3 = 12), and the space has an empty cell with only an
// advance.
BakedGlyphs SmallAtlas() {
  BakedGlyphs atlas;
  atlas.width = 16;
  atlas.height = 12;
  atlas.coverage.assign(16 * 12, 0);
  // Multiplying by 7 modulo 256 gives all 192 pixels different values, so a shifted or swapped
  // byte cannot go unnoticed in the comparison.
  for (std::size_t i = 0; i < atlas.coverage.size(); ++i) atlas.coverage[i] = static_cast<std::uint8_t>(i * 7);
  atlas.sizes.push_back({.pixelSize = 10, .lineSkip = 12, .glyphs = {{U'A', 8, 0, 5, 9, 6}, {U'é', 0, 9, 4, 3, 5}}});
  atlas.sizes.push_back({.pixelSize = 20, .lineSkip = 23, .glyphs = {{U' ', 0, 0, 0, 0, 7}}});
  return atlas;
}

// Overwrites four bytes in place, lowest byte first: 5000 (0x1388) becomes 88 13 00 00. The buffer
// must already reach at + 4.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

TEST(BakedGlyphs, ReadsBackWhatWasWritten) {
  const BakedGlyphs atlas = SmallAtlas();
  BakedGlyphs read;
  // An empty string means success; otherwise the returned text is the reason, which the damage
  // cases below search.
  ASSERT_EQ(Engine::DecodeBakedGlyphs(Engine::EncodeBakedGlyphs(atlas), read), "");
  EXPECT_EQ(read.width, atlas.width);
  EXPECT_EQ(read.height, atlas.height);
  EXPECT_EQ(read.coverage, atlas.coverage);
  ASSERT_EQ(read.sizes.size(), 2u);
  EXPECT_EQ(read.sizes[0].lineSkip, 12u);
  ASSERT_EQ(read.sizes[0].glyphs.size(), 2u);
  const Engine::BakedGlyph& e = read.sizes[0].glyphs[1];
  EXPECT_EQ(e.codepoint, U'é');
  EXPECT_EQ(std::vector<int>({e.x, e.y, e.w, e.h, e.advance}), std::vector<int>({0, 9, 4, 3, 5}));
  EXPECT_EQ(read.sizes[1].pixelSize, 20u);
}

TEST(BakedGlyphs, DamagedFilesAreRefusedWithTheReason) {
  // Byte offsets in SmallAtlas's file: 8 version, 12 width, 16 height, 20 size count, 24 first
  // size's pixel size, 32 its glyph count, 36 its first glyph (code point, then x at 40).
  const std::vector<std::uint8_t> good = Engine::EncodeBakedGlyphs(SmallAtlas());
  struct Case {
    const char* name;
    // Each change spoils one thing and leaves the rest of the file valid, so the expected check is
    // the one that answers. For example, a first size of 30 no longer precedes the second size of
    // 20, and x = 14 with a width of 5 ends at 19 in a picture 16 wide.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "not a baked glyph atlas"},
      {"another format", [](auto& b) { b[0] = 'X'; }, "not a baked glyph atlas"},
      {"newer version", [](auto& b) { Put32(b, 8, 2); }, "format version 2"},
      {"no width", [](auto& b) { Put32(b, 12, 0); }, "picture of 0 x 12"},
      {"too tall", [](auto& b) { Put32(b, 16, 5000); }, "picture of 16 x 5000"},
      {"no sizes", [](auto& b) { Put32(b, 20, 0); }, "0 sizes"},
      {"sizes out of order", [](auto& b) { Put32(b, 24, 30); }, "not in rising order"},
      {"glyph count past the end", [](auto& b) { Put32(b, 32, 60000); }, "cut short"},
      {"code points out of order", [](auto& b) { Put32(b, 36, 0x10000); }, "code points not in rising order"},
      {"cell outside the picture", [](auto& b) { b[40] = 14; }, "outside the picture"},
      {"picture cut short", [](auto& b) { b.pop_back(); }, "picture holds 191 bytes, not 192"},
      {"bytes after the picture", [](auto& b) { b.push_back(0); }, "picture holds 193 bytes"},
      {"cut in the header", [](auto& b) { b.resize(14); }, "cut short in its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's damage out of the next.
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    BakedGlyphs read;
    EXPECT_NE(Engine::DecodeBakedGlyphs(bytes, read).find(c.reason), std::string::npos)
        << Engine::DecodeBakedGlyphs(bytes, read);
  }
  BakedGlyphs read;
  EXPECT_NE(Engine::ReadBakedGlyphs("/nonexistent/ui.glyphs", read).find("cannot open"), std::string::npos);
}

/// Every character the scenes' labels show.
std::set<char32_t> SceneLabelCharacters() {
  std::set<char32_t> out;
  // Held in a std::function so that the lambda can call itself through its captured reference.
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
    if (j.is_object()) {
      // Only an object whose type is Text and which has a text field adds characters, but the walk
      // goes on into every value, so labels nested at any depth are found.
      if (auto t = j.find("type");
          t != j.end() && *t == "Text" && j.contains("fields") && j["fields"].contains("text")) {
        const std::string text = j["fields"]["text"];
        for (std::size_t i = 0; i < text.size();) {
          const auto c = static_cast<unsigned char>(text[i]);
          // The lead byte of a UTF-8 sequence tells how many bytes follow: 110xxxxx one, 1110xxxx
          // two, anything else from 0x80 up is taken as three. This relies on well-formed text,
          // which the JSON parser ensures by rejecting invalid UTF-8.
          const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
          // The shifted mask keeps the lead byte's payload bits, and each following byte adds six
          // more. For é, bytes C3 A9: C3 & 1F = 3, then (3 << 6) | 29 = E9.
          char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
          for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
          // A line break is not drawn, so the atlas needs no glyph for it.
          if (cp != U'\n') out.insert(cp);
          i += static_cast<std::size_t>(extra) + 1;
        }
      }
      for (const auto& [key, value] : j.items()) walk(value);
    } else if (j.is_array()) {
      for (const auto& value : j) walk(value);
    }
  };
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TOL_ASSETS_DIR) / "scenes")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    walk(nlohmann::json::parse(in));
  }
  return out;
}

TEST(BakedGlyphs, TheBuildsAtlasHoldsEveryLabelsCharacterAtEverySize) {
  BakedGlyphs atlas;
  ASSERT_EQ(Engine::ReadBakedGlyphs(std::filesystem::path(TOL_BINARY_DIR) / "glyphs" / "ui.glyphs", atlas), "");
  // The web renderer's atlas texture: at most 2048 x 2048 (so its white texel falls in the
  // white block at the top left).
  EXPECT_LE(atlas.width, 2048u);
  EXPECT_LE(atlas.height, 2048u);
  for (int y = 0; y < BakedGlyphs::kWhiteBlock; ++y)
    for (int x = 0; x < BakedGlyphs::kWhiteBlock; ++x) ASSERT_EQ(atlas.coverage[y * atlas.width + x], 255);
  const std::set<char32_t> wanted = SceneLabelCharacters();
  // Guards against a walk that finds few or no labels, which would let the character check below
  // pass without testing anything.
  ASSERT_GT(wanted.size(), 30u);
  ASSERT_GE(atlas.sizes.size(), 4u);
  for (const Engine::BakedGlyphSize& size : atlas.sizes) {
    SCOPED_TRACE(size.pixelSize);
    EXPECT_GE(size.lineSkip, size.pixelSize);
    std::set<char32_t> have;
    for (const Engine::BakedGlyph& g : size.glyphs) {
      have.insert(g.codepoint);
      // A space counts as present but has no ink to look for.
      if (g.codepoint == U' ') continue;
      // A drawn glyph's cell has ink in it.
      int ink = 0;
      for (int y = g.y; y < g.y + g.h; ++y)
        for (int x = g.x; x < g.x + g.w; ++x) ink += atlas.coverage[static_cast<std::size_t>(y) * atlas.width + x] > 0;
      EXPECT_GT(ink, 0) << "U+" << std::hex << static_cast<std::uint32_t>(g.codepoint);
    }
    for (char32_t c : wanted) EXPECT_TRUE(have.count(c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(have.count(U'?'));  // what the font lacks is drawn as '?'
  }
}

TEST(PngFile, AnyReaderGetsThePixelsBack) {
  // Sizes whose rows fit one stored block, and one whose pixels span several.
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {200, 120}};
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("png-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The largest picture has 200 * 120 * 4 = 96000 bytes of pixels, more than the 65535 a stored
  // deflate block can hold, so the writer has to split it.
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    // i * 31 alone would repeat every 256 bytes, that is every 64 pixels; mixing in i >> 7 changes
    // the pattern along the picture, so misplaced rows or blocks show up.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
    const auto file = dir / "shot.png";
    ASSERT_EQ(Engine::WritePng(file, w, h, rgba.data()), "");
    const WindowTest::Picture read(file);
    ASSERT_EQ(read.Width(), w);
    ASSERT_EQ(read.Height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const WindowTest::Rgba c = read.At(x, y);
        // Rows run from the top without padding, four bytes per pixel in the order r, g, b, a.
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
        ASSERT_EQ(std::vector<int>({c.r, c.g, c.b, c.a}),
                  std::vector<int>({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}))
            << "at " << x << "," << y;
      }
  }
  // Failures must come back as a non-empty reason: here the parent directory does not exist, and
  // in the next call the width is zero and there are no pixels.
  EXPECT_NE(Engine::WritePng(dir / "missing" / "shot.png", 2, 2, std::vector<std::uint8_t>(16).data()), "");
  EXPECT_NE(Engine::WritePng(dir / "empty.png", 0, 2, nullptr), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
