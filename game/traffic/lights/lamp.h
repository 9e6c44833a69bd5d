#pragma once
/// Lighting and darkening the shared lamp materials of lights and crossings.

#include <memory>

#include "game/traffic/road/road_tags.h"
#include "platform/animation/material.h"

namespace Traffic::detail {

/// Lights (`on`) or darkens the lamp material; nothing happens without one.
inline void SetLamp(const std::shared_ptr<Engine::Material>& lamp, bool on) {
  if (!lamp) return;
  if (on)
    lamp->EnableKeyword(kEmissionKeyword);
  else
    lamp->DisableKeyword(kEmissionKeyword);
}

/// True when the lamp material is lit.
inline bool IsLit(const std::shared_ptr<Engine::Material>& lamp) {
  return lamp && lamp->IsKeywordEnabled(kEmissionKeyword);
}

}  // namespace Traffic::detail
