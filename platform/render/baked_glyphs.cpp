/*
 * Turns a glyph atlas into a flat byte stream and back, and loads one from disk. Encoding appends
 * each field in a fixed order and checks nothing, so an atlas that breaks the limits is only
 * refused when it is read. Decoding walks the same order through a bounds-tested cursor,
 * validating each count before relying on it, and reports failure as text, with an empty string
 * meaning success. Reading a file adds its path to that text.
 */
#include "platform/render/baked_glyphs.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace Engine {

namespace {

constexpr std::string_view kMagic = "TOLGLYPH";
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kMaxSide = 4096;
constexpr std::uint32_t kMaxSizes = 64;
constexpr std::uint32_t kMaxGlyphs = 65536;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // Subtracting cannot wrap because at_ stays within the size, whereas at_ + n could overflow for
  // a huge n.
  bool Has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  // Does no bounds check of its own; the caller must have asked Has() for these bytes first.
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(bytes_[at_++]) << (8 * k);
    return v;
  }
  std::uint16_t U16() {
    const auto v = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  std::size_t At() const { return at_; }
  void Skip(std::size_t n) { at_ += n; }

 private:
  // Held by reference, so the vector must outlive the reader.
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> EncodeBakedGlyphs(const BakedGlyphs& atlas) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  Put32(out, kVersion);
  Put32(out, atlas.width);
  Put32(out, atlas.height);
  Put32(out, static_cast<std::uint32_t>(atlas.sizes.size()));
  for (const BakedGlyphSize& size : atlas.sizes) {
    Put32(out, size.pixelSize);
    Put32(out, size.lineSkip);
    Put32(out, static_cast<std::uint32_t>(size.glyphs.size()));
    for (const BakedGlyph& g : size.glyphs) {
      Put32(out, static_cast<std::uint32_t>(g.codepoint));
      // This order is the file layout and must match the order of the reads in DecodeBakedGlyphs.
      for (std::uint16_t v : {g.x, g.y, g.w, g.h, g.advance}) Put16(out, v);
    }
  }
  // No length is written before the pixels, so coverage must hold exactly width * height bytes or
  // decoding refuses the result.
  out.insert(out.end(), atlas.coverage.begin(), atlas.coverage.end());
  return out;
}

std::string DecodeBakedGlyphs(const std::vector<std::uint8_t>& bytes, BakedGlyphs& out) {
  out = BakedGlyphs{};
  if (bytes.size() < kMagic.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes.data()), kMagic.size()) != kMagic)
    return "not a baked glyph atlas (no TOLGLYPH header)";
  Reader r(bytes);
  r.Skip(kMagic.size());
  // Four u32 fields follow the magic: version, width, height and number of sizes.
  if (!r.Has(16)) return "cut short in its header";
  if (const std::uint32_t version = r.U32(); version != kVersion)
    return "format version " + std::to_string(version) + ", this build reads " + std::to_string(kVersion);
  out.width = r.U32();
  out.height = r.U32();
  if (out.width < 1 || out.width > kMaxSide || out.height < 1 || out.height > kMaxSide)
    return "picture of " + std::to_string(out.width) + " x " + std::to_string(out.height) + " pixels (1..4096 each)";
  const std::uint32_t sizeCount = r.U32();
  if (sizeCount < 1 || sizeCount > kMaxSizes) return std::to_string(sizeCount) + " sizes (1..64)";
  // Starting from 0 makes the rising-order test also refuse a pixel size of 0, as well as
  // duplicates.
  std::uint32_t lastSize = 0;
  for (std::uint32_t s = 0; s < sizeCount; ++s) {
    if (!r.Has(12)) return "cut short in size " + std::to_string(s);
    BakedGlyphSize& size = out.sizes.emplace_back();
    size.pixelSize = r.U32();
    size.lineSkip = r.U32();
    const std::uint32_t glyphCount = r.U32();
    if (size.pixelSize <= lastSize) return "sizes not in rising order at size " + std::to_string(size.pixelSize);
    lastSize = size.pixelSize;
    if (glyphCount < 1 || glyphCount > kMaxGlyphs)
      return "size " + std::to_string(size.pixelSize) + " has " + std::to_string(glyphCount) + " glyphs (1..65536)";
    // A glyph takes 4 + 5 * 2 = 14 bytes. Testing before the resize keeps a false count from
    // allocating memory, and covers every read in the loop below.
    if (!r.Has(static_cast<std::size_t>(glyphCount) * 14)) return "cut short in size " + std::to_string(size.pixelSize);
    size.glyphs.resize(glyphCount);
    char32_t lastCodepoint = 0;
    for (std::uint32_t k = 0; k < glyphCount; ++k) {
      BakedGlyph& g = size.glyphs[k];
      g.codepoint = static_cast<char32_t>(r.U32());
      g.x = r.U16(), g.y = r.U16(), g.w = r.U16(), g.h = r.U16(), g.advance = r.U16();
      // The first glyph is exempt, so code point 0 is accepted there.
      if (k > 0 && g.codepoint <= lastCodepoint)
        return "size " + std::to_string(size.pixelSize) + ": code points not in rising order";
      lastCodepoint = g.codepoint;
      // A cell may end flush with the edge: in a picture 256 wide, x = 250 with w = 6 passes and w
      // = 7 fails.
      if (std::uint32_t{g.x} + g.w > out.width || std::uint32_t{g.y} + g.h > out.height)
        return "size " + std::to_string(size.pixelSize) + ": glyph U+" + std::to_string(g.codepoint) +
               " lies outside the picture";
    }
  }
  const std::size_t pixels = static_cast<std::size_t>(out.width) * out.height;
  // Must match exactly, so trailing bytes are refused just like missing ones.
  if (bytes.size() - r.At() != pixels)
    return "picture holds " + std::to_string(bytes.size() - r.At()) + " bytes, not " + std::to_string(pixels);
  out.coverage.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.At()), bytes.end());
  return "";
}

std::string ReadBakedGlyphs(const std::filesystem::path& file, BakedGlyphs& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot open " + file.string();
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (std::string error = DecodeBakedGlyphs(bytes, out); !error.empty()) return file.string() + ": " + error;
  return "";
}

}  // namespace Engine
