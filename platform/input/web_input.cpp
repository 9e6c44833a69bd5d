#include "platform/input/web_input.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/log.h"
#include "platform/core/runtime.h"
#include "platform/input/input.h"
#include "platform/input/page_input.h"
#include "platform/input/screen.h"

namespace {

// (JavaScript inside macros: clang-format would split its arrows.)
// clang-format off

// The canvas's top left corner in the page's client coordinates: mouse motion and releases are
// heard on the whole window, whose events report client coordinates.
EM_JS(double, TolCanvasClientLeft, (const char* selector), {
  var canvas = document.querySelector(UTF8ToString(selector));
  return canvas ? canvas.getBoundingClientRect().left : 0;
});
EM_JS(double, TolCanvasClientTop, (const char* selector), {
  var canvas = document.querySelector(UTF8ToString(selector));
  return canvas ? canvas.getBoundingClientRect().top : 0;
});

// What a test reads: the frame about to be stepped, the mapping in use and the last pointer
// position handed to Input (device pixels; null before any).
EM_JS(void, TolPublishInput, (double frame, int held, double cssWidth, double cssHeight, int drawableWidth,
                              int drawableHeight, int screenWidth, int screenHeight, int vx, int vy, int vw, int vh,
                              int hasPointer, double pointerX, double pointerY), {
  if (typeof window === 'undefined' || !window.tol) return;
  window.tol.input = { frame: frame, held: !!held, cssWidth: cssWidth, cssHeight: cssHeight,
    drawableWidth: drawableWidth, drawableHeight: drawableHeight, screenWidth: screenWidth,
    screenHeight: screenHeight, viewport: { x: vx, y: vy, width: vw, height: vh },
    pointer: hasPointer ? [pointerX, pointerY] : null };
});

EM_JS(int, TolHoldAsked, (double frame), {
  return (typeof window !== 'undefined' && window.tol && typeof window.tol.holdAt === 'number' &&
          frame >= window.tol.holdAt) ? 1 : 0;
});

// Waits while a test holds the page before `frame` (asyncify unwinds the wasm stack meanwhile,
// so the page's handlers run). A short timer rather than an animation frame: a released hold
// goes on at once, which takes a fifth off the touch tests.
EM_ASYNC_JS(void, TolWaitWhileHeld, (double frame), {
  while (window.tol && typeof window.tol.holdAt === 'number' && frame >= window.tol.holdAt)
    await new Promise(function(resolve) { setTimeout(resolve, 1); });
});
// clang-format on

// html5.h reports positions as whole CSS pixels, truncated (a touch at 299.99997 reads 299); a
// point is taken at the centre of its pixel, so the error stays within half a CSS pixel either
// way instead of up to a whole one towards the top left.
constexpr double kPixelCentre = 0.5;

Engine::Web::PageInputQueue& Queue() {
  static Engine::Web::PageInputQueue queue;
  return queue;
}

bool g_installed = false;
std::optional<Engine::Vector2> g_lastPointer;
std::size_t g_droppedReported = 0;

EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void*) {
  auto& queue = Queue();
  for (int i = 0; i < e->numTouches; ++i) {
    const EmscriptenTouchPoint& t = e->touches[i];
    if (!t.isChanged) continue;
    const double x = static_cast<double>(t.targetX) + kPixelCentre;
    const double y = static_cast<double>(t.targetY) + kPixelCentre;
    switch (type) {
      case EMSCRIPTEN_EVENT_TOUCHSTART:
        queue.TouchStart(t.identifier, x, y);
        break;
      case EMSCRIPTEN_EVENT_TOUCHMOVE:
        queue.TouchMove(t.identifier, x, y);
        break;
      default:  // end or cancel
        queue.TouchEnd(t.identifier, x, y);
        break;
    }
  }
  return EM_TRUE;  // no scrolling, zooming or emulated mouse events from touches
}

EM_BOOL OnCanvasMouseDown(int, const EmscriptenMouseEvent* e, void*) {
  Queue().MouseDown(e->button, static_cast<double>(e->targetX) + kPixelCentre,
                    static_cast<double>(e->targetY) + kPixelCentre);
  return e->button == 0 ? EM_TRUE : EM_FALSE;
}

EM_BOOL OnWindowMouse(int type, const EmscriptenMouseEvent* e, void*) {
  const double x = static_cast<double>(e->clientX) + kPixelCentre - TolCanvasClientLeft(Engine::Web::kCanvasSelector);
  const double y = static_cast<double>(e->clientY) + kPixelCentre - TolCanvasClientTop(Engine::Web::kCanvasSelector);
  if (type == EMSCRIPTEN_EVENT_MOUSEMOVE)
    Queue().MouseMove(x, y);
  else
    Queue().MouseUp(e->button, x, y);
  return EM_FALSE;
}

EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* e, void*) {
  return Queue().KeyDown(e->key, e->repeat != 0, e->ctrlKey || e->altKey || e->metaKey) ? EM_TRUE : EM_FALSE;
}

void Install() {
  g_installed = true;
  const char* canvas = Engine::Web::kCanvasSelector;
  const EMSCRIPTEN_RESULT results[] = {
      emscripten_set_touchstart_callback(canvas, nullptr, EM_FALSE, OnTouch),
      emscripten_set_touchmove_callback(canvas, nullptr, EM_FALSE, OnTouch),
      emscripten_set_touchend_callback(canvas, nullptr, EM_FALSE, OnTouch),
      emscripten_set_touchcancel_callback(canvas, nullptr, EM_FALSE, OnTouch),
      emscripten_set_mousedown_callback(canvas, nullptr, EM_FALSE, OnCanvasMouseDown),
      emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnWindowMouse),
      emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnWindowMouse),
      emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnKeyDown),
  };
  for (EMSCRIPTEN_RESULT r : results) {
    if (r != EMSCRIPTEN_RESULT_SUCCESS) {
      // The game plays on without that input; the page is missing its canvas.
      Engine::Log::Error(std::string("web input: cannot listen on ") + canvas + " (html5 result " + std::to_string(r) +
                         "); touches and clicks are lost");
      break;
    }
  }
}

}  // namespace

namespace Engine::Web {

ViewportMapping CanvasMapping(const Screen& screen) {
  double w = 1, h = 1;
  if (emscripten_get_element_css_size(kCanvasSelector, &w, &h) != EMSCRIPTEN_RESULT_SUCCESS) w = h = 1;
  return ViewportMapping::ForCanvas(w, h, emscripten_get_device_pixel_ratio(), screen.Width(), screen.Height());
}

void PumpInput(Runtime& runtime, const ViewportMapping& mapping) {
  if (!g_installed) Install();
  const double frame = static_cast<double>(runtime.Time().frameCount + 1);
  const ViewportRect v = mapping.Viewport();
  auto publish = [&](bool held) {
    TolPublishInput(frame, held ? 1 : 0, mapping.cssWidth, mapping.cssHeight, mapping.drawableWidth,
                    mapping.drawableHeight, mapping.screenWidth, mapping.screenHeight, v.x, v.y, v.width, v.height,
                    g_lastPointer ? 1 : 0, g_lastPointer ? g_lastPointer->x : 0, g_lastPointer ? g_lastPointer->y : 0);
  };
  if (TolHoldAsked(frame)) {
    publish(true);
    TolWaitWhileHeld(frame);
  }
  if (const auto last = Queue().Drain(runtime.GetService<Input>(), mapping)) g_lastPointer = last;
  if (Queue().Dropped() > g_droppedReported) {
    Log::Warning("web input: " + std::to_string(Queue().Dropped() - g_droppedReported) +
                 " events dropped while the page's frames stalled");
    g_droppedReported = Queue().Dropped();
  }
  publish(false);
}

}  // namespace Engine::Web
