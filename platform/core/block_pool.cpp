/*
 * Serves small blocks from per-size free lists, and carves new ones from 64 KiB chunks when a list
 * is empty. Free pushes a block onto the list that Allocate pops first, so the most recently freed
 * block of a size is reused first. The lists and cursor take no lock, so one pool must not be used
 * by two threads at once; only the chunk registry is shared.
 */
#include "platform/core/block_pool.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Engine {
namespace {

void Poison(const void* p, std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(p, n);
#else
  (void)p, (void)n;
#endif
}

void Unpoison(const void* p, std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(p, n);
#else
  (void)p, (void)n;
#endif
}

// Every pool's chunks, for the life of the process: never destroyed (see block_pool.h).
std::mutex& ChunkMutex() {
  // Allocated with new and never deleted, so static destructors can still free blocks during exit.
  static auto* m = new std::mutex;
  return *m;
}

std::vector<std::unique_ptr<std::byte[]>>& Chunks() {
  static auto* chunks = new std::vector<std::unique_ptr<std::byte[]>>;
  return *chunks;
}

// Rounds up to granules, counting from zero: 16 bytes give class 0, 17 give class 1, and 40 give
// (40 + 15) / 16 - 1 = 2, a 48-byte block. Zero would wrap around, so callers divert it first.
std::size_t ClassOf(std::size_t bytes) { return (bytes + BlockPool::kGranule - 1) / BlockPool::kGranule - 1; }

}  // namespace

void* BlockPool::Allocate(std::size_t bytes) {
  if (bytes == 0 || bytes > kLargest) return ::operator new(bytes == 0 ? 1 : bytes);
  const std::size_t c = ClassOf(bytes);
  const std::size_t size = (c + 1) * kGranule;
  if (FreeNode* node = free_[c]) {
    Unpoison(node, sizeof(FreeNode));
    free_[c] = node->next;
    Poison(node, size);
    // Only the requested bytes open up: for 40 bytes in a 48-byte block, the last 8 stay poisoned.
    Unpoison(node, bytes);
    return node;
  }
  if (lineAligned_ && size % kLine == 0) {
    const auto misalign = reinterpret_cast<std::uintptr_t>(cursor_) % kLine;
    if (misalign != 0 && static_cast<std::size_t>(end_ - cursor_) >= kLine - misalign) cursor_ += kLine - misalign;
  }
  // Also true for a new pool, whose two null pointers leave zero bytes. The old chunk's tail is
  // abandoned.
  if (static_cast<std::size_t>(end_ - cursor_) < size) NewChunk();
  void* block = cursor_;
  cursor_ += size;
  Unpoison(block, bytes);
  return block;
}

void BlockPool::Free(void* block, std::size_t bytes) {
  if (!block) return;
  if (bytes == 0 || bytes > kLargest) {
    ::operator delete(block);
    return;
  }
  const std::size_t c = ClassOf(bytes);
  // The link needs a whole pointer, which may reach past a smaller request into poisoned bytes.
  Unpoison(block, sizeof(FreeNode));
  auto* node = static_cast<FreeNode*>(block);
  node->next = free_[c];
  free_[c] = node;
  Poison(block, (c + 1) * kGranule);
}

void BlockPool::NewChunk() {
  auto chunk = std::make_unique<std::byte[]>(kChunkBytes);
  cursor_ = chunk.get();
  end_ = cursor_ + kChunkBytes;
  if (lineAligned_) {
    // Start on a line; the chunk keeps its size less the few bytes before that.
    const auto misalign = reinterpret_cast<std::uintptr_t>(cursor_) % kLine;
    if (misalign != 0) cursor_ += kLine - misalign;
  }
  Poison(cursor_, kChunkBytes);
  const std::lock_guard lock(ChunkMutex());
  Chunks().push_back(std::move(chunk));
}

}  // namespace Engine
