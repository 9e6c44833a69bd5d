#include "apps/tolgame/web/page_lifecycle.h"

#include <emscripten.h>

#include "platform/core/runtime.h"
#include "platform/core/time_state.h"
#include "platform/device/device.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"

namespace {

// What the page's listeners queue (Module.tolPage.queue).
enum PageEvent : int {
  kHidden = 1,              // visibilitychange to hidden, or pagehide into the back-forward cache
  kVisible = 2,             // visibilitychange to visible, or pageshow out of that cache
  kClosed = 3,              // pagehide for good: the tab closes or navigates away
  kConnectivityChanged = 4  // online or offline
};

// clang-format off
// Module.tolPage: the queue of events (and their names, for tests), whether the page is hidden,
// the game clock, and the wait for the next frame, which ends at the next animation frame or as soon as an event is queued; while the
// page is hidden it asks for no animation frame at all. (JavaScript inside macros: clang-format
// would split its arrows.)
EM_JS(void, TolPageInstall, (), {
  if (Module.tolPage) return;
  var page = { queue: [], wake: null, hidden: document.visibilityState === 'hidden', events: [] };
  Module.tolPage = page;
  var push = function(code, name) {
    page.queue.push(code);
    page.events.push(name);
    if (page.events.length > 64) page.events.shift();  // the latest names only
    if (page.wake) { var wake = page.wake; page.wake = null; wake(); }
  };
  document.addEventListener('visibilitychange', function() {
    page.hidden = document.visibilityState === 'hidden';
    push(page.hidden ? 1 : 2, page.hidden ? 'hidden' : 'visible');
  });
  window.addEventListener('pagehide', function(e) {
    page.hidden = true;
    push(e.persisted ? 1 : 3, e.persisted ? 'pagehide-persisted' : 'pagehide');
  });
  window.addEventListener('pageshow', function(e) {
    if (!e.persisted) return;
    page.hidden = document.visibilityState === 'hidden';
    if (!page.hidden) push(2, 'pageshow-persisted');
  });
  window.addEventListener('online', function() { push(4, 'online'); });
  window.addEventListener('offline', function() { push(4, 'offline'); });
  page.frame = function() {
    return new Promise(function(resolve) {
      if (page.queue.length > 0) { resolve(); return; }
      page.wake = resolve;
      if (page.hidden) return;
      requestAnimationFrame(function() {
        if (page.wake !== resolve) return;
        page.wake = null;
        resolve();
      });
    });
  };
});

EM_ASYNC_JS(void, TolPageFrame, (), { await Module.tolPage.frame(); });

EM_JS(int, TolPageNextEvent, (), {
  var page = Module.tolPage;
  return page && page.queue.length > 0 ? page.queue.shift() : -1;
});

// The game clock at each wait (frames stepped, unscaled seconds), for tests and tools.
EM_JS(void, TolPageClock, (double frames, double seconds), {
  Module.tolPage.frames = frames;
  Module.tolPage.time = seconds;
});

// The data folder's copy to IndexedDB (tol_data.js), started now: the page may not run again.
EM_JS(void, TolPageFlushData, (), {
  if (Module.tolData) Module.tolData.flush();
});

EM_JS(int, TolPageHidden, (), { return Module.tolPage && Module.tolPage.hidden ? 1 : 0; });

// 0 offline, 1 a cellular connection (where the browser tells), 2 any other.
EM_JS(int, TolPageReachability, (), {
  if (!navigator.onLine) return 0;
  var connection = navigator.connection;
  return connection && connection.type === 'cellular' ? 1 : 2;
});
// clang-format on

Engine::NetworkReachability PageReachability() {
  switch (TolPageReachability()) {
    case 0:
      return Engine::NetworkReachability::NotReachable;
    case 1:
      return Engine::NetworkReachability::ReachableViaCarrierDataNetwork;
    default:
      return Engine::NetworkReachability::ReachableViaLocalAreaNetwork;
  }
}

}  // namespace

namespace TolGame {

PageLifecycle::PageLifecycle(Engine::Runtime& runtime) : runtime_(runtime) {
  TolPageInstall();
  runtime_.GetService<Engine::Device>().SetInternetReachability(PageReachability());
}

PageLifecycle::~PageLifecycle() = default;

bool PageLifecycle::WaitForNextFrame() {
  if (closed_) return false;
  const Engine::TimeState& time = runtime_.Time();
  TolPageClock(static_cast<double>(time.frameCount), time.unscaledTime);
  do {
    TolPageFrame();
    if (!Deliver()) return false;
  } while (TolPageHidden());
  return true;
}

bool PageLifecycle::Deliver() {
  for (int event; (event = TolPageNextEvent()) >= 0;) {
    switch (event) {
      case kHidden:
      case kClosed:
        // Focus goes first and the pause follows, as when a phone's home button is pressed.
        if (!paused_) {
          paused_ = true;
          runtime_.SetApplicationFocus(false);
          runtime_.SetApplicationPause(true);
        }
        if (event == kClosed) {
          runtime_.Quit();
          Engine::PrefsOf(runtime_).Save();
          closed_ = true;
        }
        // What the pause (and the quit) wrote goes to the page's mirror in this same turn, even
        // while an earlier copy is still in flight: nothing runs after the page is gone.
        TolPageFlushData();
        if (closed_) return false;
        break;
      case kVisible:
        if (paused_) {
          paused_ = false;
          runtime_.SetApplicationPause(false);
          runtime_.SetApplicationFocus(true);
        }
        break;
      case kConnectivityChanged:
        runtime_.GetService<Engine::Device>().SetInternetReachability(PageReachability());
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace TolGame
