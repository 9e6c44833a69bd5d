#pragma once
// Whether this platform gives the preference store a worker thread. Natively it does; the web
// build has one thread, so the store does the worker's part on the caller's thread: each write
// is brought into the file before it returns, and Save() and the destructor do it there too.
// One file per platform says which (store_threads_native.cpp, store_threads_web.cpp).

namespace Engine::detail {
bool StoreHasWorkerThread();
}  // namespace Engine::detail
