// Headless frame time of the junction in a program that links the renderer and window (no
// window opened) against the same program without them, each run as its own process in
// alternation. Prints the ratio (goal <= 1.02).

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/common/junction_scene.h"

namespace {

constexpr int kRounds = 9;

double RunHelper(const std::string& exe) {
  const std::string command = exe + " --frames 200 --samples 9";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return 0;
  double seconds = 0;
  if (std::fscanf(pipe.get(), "%lf", &seconds) != 1) return 0;
  return seconds;
}

}  // namespace

int main() {
  const std::string dir = TOL_BENCH_DIR;
  std::vector<double> with, without;
  for (int r = 0; r < kRounds; ++r) {
    with.push_back(RunHelper(dir + "/render_headless_frames_linked"));
    without.push_back(RunHelper(dir + "/render_headless_frames_plain"));
  }
  const double w = Bench::Median(with), o = Bench::Median(without);
  std::printf("scene: %s\n", Bench::ChooseJunction().label.c_str());
  std::printf("headless frame, renderer and window linked: %.2f us (median of %d runs)\n", w * 1e6, kRounds);
  std::printf("headless frame, neither linked:             %.2f us\n", o * 1e6);
  std::printf("linked / not linked: %.3f (goal <= 1.02)\n", w / o);
  return 0;
}
