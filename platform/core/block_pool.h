#pragma once
/// A free-list pool of small blocks, for hot objects that are made and dropped often (JSON value
/// blocks, routine frames). One pool per thread and per user (declare it `thread_local`):
/// allocating and freeing cost a pointer swap, and blocks made one after another lie one after
/// another in memory, so a pass over them walks memory in order.
///
/// Blocks are rounded up to kGranule bytes; blocks over kLargest go to the ordinary heap. Chunk
/// memory is never returned (a block may be freed on another thread than the one that carved
/// it, and values held by static objects are released during exit), so a pool holds at most the
/// peak of its blocks ever alive. Under AddressSanitizer everything the pool holds is poisoned:
/// a block is readable (to its exact size) only between Allocate and Free, so reads after a
/// free or past a block's end are reported as for any heap block.

#include <cstddef>

namespace Engine {

class BlockPool {
 public:
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kLargest = 512;
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  static constexpr std::size_t kLine = 64;

  BlockPool() = default;
  /// `lineAligned`: blocks whose rounded size is a whole number of cache lines (kLine) start on
  /// a line, so a block of one line is read with one line (the gap a block leaves before it is
  /// not used again).
  explicit BlockPool(bool lineAligned) : lineAligned_(lineAligned) {}

  /// A block of `bytes` (> 0), aligned to kGranule (to the ordinary heap's alignment above kLargest).
  void* Allocate(std::size_t bytes);
  /// Frees a block from Allocate of this or another thread's pool with the same `bytes`.
  void Free(void* block, std::size_t bytes);

 private:
  struct FreeNode {
    FreeNode* next;
  };
  static constexpr std::size_t kClassCount = kLargest / kGranule;
  void NewChunk();

  FreeNode* free_[kClassCount] = {};
  std::byte* cursor_ = nullptr;
  std::byte* end_ = nullptr;
  bool lineAligned_ = false;
};

}  // namespace Engine
