/*
 * Stores the pointer picture, hot spot and mode for a runtime; the static SetCursor forwards to
 * the current runtime's Cursor, and each call replaces all three values.
 */
#include "platform/input/cursor.h"

#include <utility>

#include "platform/core/runtime.h"

namespace Engine {

Cursor& Cursor::Current() { return Runtime::Current().GetService<Cursor>(); }

void Cursor::SetCursor(std::string picture, Vector2 hotspot, CursorMode mode) {
  Current().Set(std::move(picture), hotspot, mode);
}

void Cursor::Set(std::string picture, Vector2 hotspot, CursorMode mode) {
  picture_ = std::move(picture);
  hotspot_ = hotspot;
  mode_ = mode;
}

}  // namespace Engine
