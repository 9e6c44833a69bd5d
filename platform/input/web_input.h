#pragma once
/// Touch, mouse and keyboard of the browser page (emscripten's html5.h), handed to the engine's
/// Input at the frame's event pump as the desktop window hands over its events. Web build only.

#include "platform/input/viewport_mapping.h"

namespace Engine {
class Runtime;
class Screen;
}  // namespace Engine

namespace Engine::Web {

/// The page's canvas, as a CSS selector; the page must hold it before the first pump.
inline constexpr const char* kCanvasSelector = "#canvas";

/// The canvas as it stands now: its CSS size, a drawing buffer of that size times
/// window.devicePixelRatio, and `screen`'s size. A window that sizes the drawing buffer itself
/// builds its own ViewportMapping with the buffer's real size instead.
ViewportMapping CanvasMapping(const Screen& screen);

/// The page's input, once per frame before the frame is stepped (from a window's PumpEvents).
/// The first call installs the page's handlers: touches, mouse presses on the canvas, mouse
/// motion and releases anywhere on the page (a drag that leaves the canvas still ends), keys
/// anywhere on the page. Each call hands the events queued since the last one to `runtime`'s
/// Input, positions mapped through `mapping` (PageInputQueue's rules).
///
/// For tests driving the page: while `window.tol.holdAt` is a frame number not above the frame
/// about to be stepped, the call waits (yielding to the browser, so the page stays live and its
/// handlers keep queuing) until it is raised or cleared; `window.tol.input` tells the frame about
/// to be stepped, whether it is held, and the mapping (sizes and viewport) in use. So a test puts
/// a touch into exactly the frame it means.
void PumpInput(Runtime& runtime, const ViewportMapping& mapping);

}  // namespace Engine::Web
