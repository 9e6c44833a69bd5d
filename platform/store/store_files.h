#pragma once
// What the platform does after the one-thread store (store_threads.h) changed its files on the
// caller's thread. Natively nothing: the files are on the disk. In the browser the files live in
// the page's memory, and the page copies the data folder into IndexedDB after each change, so
// that a write survives a reload once the page has reported it stored (docs/web.md). One file
// per platform says what (store_files_native.cpp, store_files_web.cpp).

#include <cstdint>

namespace Engine::detail {
/// Called on the writing thread after a pass of the one-thread store: a write (with its count
/// so far, 1, 2, ...), Save() or closing (with the count of every write made). The files hold
/// every write up to `writesSoFar` when it is called.
void StoreFilesChanged(std::uint64_t writesSoFar);
}  // namespace Engine::detail
