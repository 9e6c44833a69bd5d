// The junction drawn at 540×960 by Mesa's software renderer (under a private Xvfb), one frame
// step plus swap, against an empty scene's clear and swap at the same size. Prints the ratio
// (goal <= 2.5), the mesh triangles drawn, and the draw calls of a junction frame against its distinct mesh-material
// pairs plus UI batches.

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/interleaved.h"
#include "bench/common/junction_scene.h"
#include "platform/core/log.h"
#include "platform/render/gl/game_window.h"
#include "tests/fixtures/render/virtual_display.h"

namespace {

constexpr int kRounds = 7;
constexpr int kFramesPerRound = 60;
constexpr float kScale = 0.5f;  // 1080×1920 device pixels at 540×960

Engine::WindowOptions Options() {
  return Engine::WindowOptions{
      .scale = kScale,
      .vsync = false,
      .pictures = {.assetsRoot = std::filesystem::path(TOL_SOURCE_DIR) / "assets", .rasterRoot = ""}};
}

/// Seconds per frame (step with drawing, then swap) of `frames` frames, one sample each.
void TimeFrames(Engine::Runtime& runtime, Engine::GameWindow& window, std::vector<double>& samples) {
  for (int i = 0; i < kFramesPerRound; ++i)
    samples.push_back(Bench::TimeOnce([&] {
      runtime.Step(1.0 / 60);
      window.Present();
    }));
}

}  // namespace

int main() {
  Engine::LogCapture quiet;
  WindowTest::VirtualDisplay display;
  const Bench::JunctionChoice choice = Bench::ChooseJunction();
  std::vector<double> empty, junction;
  int drawCalls = 0, pairs = 0, uiItems = 0, uiBatches = 0, passes = 0, splits = 0;
  long long triangles = 0;
  std::size_t instances = 0;
  for (int round = 0; round < kRounds; ++round) {
    {
      Engine::Runtime runtime;
      auto& window = runtime.AddService<Engine::GameWindow>(runtime, Options());
      runtime.StepFrames(3);
      TimeFrames(runtime, window, empty);
    }
    {
      Engine::Runtime runtime;
      Bench::LoadJunction(runtime, choice);
      auto& window = runtime.AddService<Engine::GameWindow>(runtime, Options());
      runtime.StepFrames(3);
      TimeFrames(runtime, window, junction);
      drawCalls = window.Stats().drawCalls;
      instances = static_cast<std::size_t>(window.Stats().meshInstances);
      uiItems = window.Stats().uiItems;
      uiBatches = window.Stats().uiBatches;
      splits = window.Stats().detailSplits;
      triangles = window.Stats().triangles;
      Engine::DrawList list;
      Engine::CollectDrawList(runtime, list);
      std::set<std::pair<int, const void*>> distinct;
      for (const auto* batches : {&list.opaque, &list.transparent})
        for (const auto& b : *batches)
          if (!b.instances.empty()) distinct.insert({static_cast<int>(b.mesh), b.material});
      // A picture card is a mesh renderer too: each picture counts as one more pair.
      std::set<std::string> pictures;
      for (const auto& card : list.cards) pictures.insert(card.picture);
      pairs = static_cast<int>(distinct.size() + pictures.size());
      passes = (list.ribbons.empty() ? 0 : 1) + (list.sprites.empty() ? 0 : 1);
    }
  }
  const double e = Bench::Median(empty), j = Bench::Median(junction);
  std::printf("scene: %s, %zu mesh instances, %d UI items\n", choice.label.c_str(), instances, uiItems);
  std::printf("empty scene clear+swap at 540x960: %.3f ms (median of %zu frames)\n", e * 1e3, empty.size());
  std::printf("junction frame at 540x960:         %.3f ms (median of %zu frames)\n", j * 1e3, junction.size());
  std::printf("junction / empty: %.2f (goal <= 2.5)\n", j / e);
  std::printf("mesh triangles per junction frame: %lld\n", triangles);
  const int bound = pairs + splits + passes + uiBatches;
  std::printf(
      "draw calls per junction frame: %d; distinct mesh-material pairs %d + pairs drawn at two detail levels %d + "
      "ribbon and sprite passes %d + UI batches %d = %d (goal: draw calls <= that: %s)\n",
      drawCalls, pairs, splits, passes, uiBatches, bound, drawCalls <= bound ? "yes" : "no");
  return 0;
}
