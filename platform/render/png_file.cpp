/*
 * Builds a PNG in memory and writes it to disk in one go. The pixels first become rows with a
 * filter byte in front, then a zlib stream of stored blocks, which is framed as the IDAT chunk
 * between IHDR and IEND. EncodePng takes its size on trust; WritePng is where empty sizes are
 * refused and file errors reported.
 */
#include "platform/render/png_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

namespace Engine {

namespace {

// Inverts the value on entry and on return, so a result passed back in as `crc` continues the
// checksum over further bytes.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void Chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, hence `start` is taken after the
  // length.
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, const std::uint8_t* rgba) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Put32(header, static_cast<std::uint32_t>(width));
  Put32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filters, no interlace
  Chunk(out, "IHDR", header);

  // Each row: filter type 0 (none), then the row's bytes.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba + static_cast<std::size_t>(y) * row, rgba + static_cast<std::size_t>(y + 1) * row);
  }
  // zlib stream: header, stored blocks of at most 65535 bytes, Adler-32 of the raw bytes.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t at = 0;
  // 70000 raw bytes become blocks of 65535 and 4465. The body runs at least once because the
  // stream needs a final block even when there are no bytes.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    // The block length and its complement go low byte first, unlike the big-endian numbers of
    // Put32.
    z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                       static_cast<std::uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    // Taking the remainder at every byte keeps both sums far from overflowing 32 bits.
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

std::string WritePng(const std::filesystem::path& file, int width, int height, const std::uint8_t* rgba) {
  if (width <= 0 || height <= 0) return "cannot write " + file.string() + ": an empty picture";
  const std::vector<std::uint8_t> bytes = EncodePng(width, height, rgba);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // A failed open, write or closing flush leaves the stream in a failed state, so one check after
  // close() catches them all.
  if (!out) return "cannot write " + file.string();
  return "";
}

}  // namespace Engine
