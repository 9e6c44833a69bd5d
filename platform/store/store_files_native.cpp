#include "platform/store/store_files.h"

namespace Engine::detail {
// Natively the store's files are on the disk already.
void StoreFilesChanged(std::uint64_t) {}
}  // namespace Engine::detail
