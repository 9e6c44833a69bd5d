/*
 * Edits and reads the points of a line by index. The positions vector is the only record of the
 * point count, so resizing or replacing it changes the range that SetPosition and GetPosition
 * accept. An index outside that range is logged and leaves the points untouched.
 */
#include "platform/animation/line_renderer.h"

#include <string>

#include "platform/core/log.h"

namespace Engine {
namespace {

void ReportIndex(const LineRenderer& line, const char* what, int index) {
  Log::Error("LineRenderer on \"" + line.Name() + "\": " + what + " index " + std::to_string(index) +
             " is outside 0.." + std::to_string(line.PositionCount() - 1));
}

}  // namespace

void LineRenderer::SetPositionCount(int count) {
  // Negative counts are caught before the cast, which would otherwise turn them into a huge size.
  positions.resize(count < 0 ? 0u : static_cast<std::size_t>(count), Vector3::Zero());
}

void LineRenderer::SetPosition(int index, Vector3 position) {
  if (index < 0 || index >= PositionCount()) {
    ReportIndex(*this, "SetPosition", index);
    return;
  }
  positions[static_cast<std::size_t>(index)] = position;
}

Vector3 LineRenderer::GetPosition(int index) const {
  // On a line without points every index is refused, and the logged range reads 0..-1.
  if (index < 0 || index >= PositionCount()) {
    ReportIndex(*this, "GetPosition", index);
    return Vector3::Zero();
  }
  return positions[static_cast<std::size_t>(index)];
}

void LineRenderer::SetPositions(std::span<const Vector3> points) { positions.assign(points.begin(), points.end()); }

void LineRenderer::DescribeState(ComponentState& state) const { state.Set("positionCount", PositionCount()); }

}  // namespace Engine
