/*
 * Tells the store that native builds run its worker thread.
 */
#include "platform/store/store_threads.h"

namespace Engine::detail {
bool StoreHasWorkerThread() { return true; }
}  // namespace Engine::detail
