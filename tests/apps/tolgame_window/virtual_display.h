#pragma once
// Window tests' shared parts: a private virtual X server with Mesa's software renderer, and
// screenshots read back as pixels.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace WindowTest {

/// An Xvfb server on the first free display number, with DISPLAY pointing at it while this
/// object lives. GL is Mesa's software renderer.
class VirtualDisplay {
 public:
  /// Throws std::runtime_error when Xvfb cannot start.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

 private:
  pid_t pid_ = -1;
};

/// One RGBA pixel.
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

/// A PNG read into memory; (0, 0) is the top left pixel.
class Picture {
 public:
  /// Throws std::runtime_error when the file cannot be read.
  explicit Picture(const std::filesystem::path& file);
  int Width() const { return width_; }
  int Height() const { return height_; }
  /// The pixel at (x, y), clamped into the picture.
  Rgba At(int x, int y) const;
  /// The pixel at device point (x, y) (origin bottom left) of a screen `deviceHeight` pixels
  /// high drawn at `scale` window pixels per device pixel.
  Rgba AtDevice(float x, float y, float scale, int deviceHeight) const;
  /// Pixels within `radius` of (x, y) for which `test` holds.
  template <class Test>
  int CountAround(int x, int y, int radius, Test test) const {
    int n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
      for (int dx = -radius; dx <= radius; ++dx)
        if (test(At(x + dx, y + dy))) ++n;
    return n;
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned char> pixels_;
};

}  // namespace WindowTest
