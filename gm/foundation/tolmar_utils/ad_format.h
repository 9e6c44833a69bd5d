#pragma once
/// Ad formats counted by the session and impression reports.

#include <cstdint>

namespace TolmarUtils {

/// Kind of an ad impression; the numeric values are part of the reports.
enum class AdFormat : std::int32_t {
  None = 0,
  Banner = 1,
  Interstitial = 2,
  RewardedVideo = 3,
  Native = 4,
};

}  // namespace TolmarUtils
