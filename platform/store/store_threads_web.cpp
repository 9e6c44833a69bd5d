#include "platform/store/store_threads.h"

namespace Engine::detail {
// No threads in the web build (no SharedArrayBuffer, so no special server headers).
bool StoreHasWorkerThread() { return false; }
}  // namespace Engine::detail
