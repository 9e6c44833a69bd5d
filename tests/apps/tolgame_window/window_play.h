#pragma once
// Shared by the window tests: a temporary folder and whole runner runs, in a window under the
// test's virtual display or headless, with the same script.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/math.h"

#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/runner/runner_run.h"

namespace WindowTest {

/// Window pixels per device pixel in these tests: 1080×1920 is drawn at 270×480.
inline constexpr float kScale = 0.25f;
inline constexpr int kDeviceWidth = 1080;
inline constexpr int kDeviceHeight = 1920;

/// A fresh folder under the system's temp folder, removed with everything in it.
using TempDir = TestFixtures::TempFolder;

/// What a run left behind.
using RunResult = TestFixtures::RunnerRun;

/// Plays scene `scene` of `scenes` with input script text `script` in-process on the 1080×1920
/// test phone, in a window (fixed steps, kScale, screenshots into `dir`) or headless.
RunResult Play(const std::filesystem::path& scenes, const std::string& script, bool window, const TempDir& dir,
               int scene = 0);

/// The text of a file.
std::string ReadText(const std::filesystem::path& file);

/// Device pixels (origin bottom left) of the named objects' world positions through the main
/// camera ("Root/Child" names a child of the first object named Root), after stepping scene `scene` of `scenes`
/// headless for `frames` frames of 1/60 s.
std::vector<Engine::Vector2> DevicePointsAfter(const std::filesystem::path& scenes, int scene, int frames,
                                               const std::vector<std::string>& names);

}  // namespace WindowTest
