/*
 * Keeps keys and values in an arena of bytes, an array of entries that point into it by offset,
 * and a linear-probing index from hash to entry position. Set and Erase keep the three in step and
 * count the bytes they abandon, which compaction later reclaims by rewriting the arena. Bulk
 * loading fills arena and entries without touching the index, so BuildIndex must run before
 * lookups or changes.
 */
#include "platform/store/store_key_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace Engine::detail {

namespace {
constexpr std::size_t BlockBytes = std::size_t{1} << 20;
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
constexpr std::size_t MinimumSlots = 16;
// The arena is compacted when more than half of it, and at least this much, is garbage.
constexpr std::size_t CompactBytes = 64 * 1024;
}  // namespace

void* AllocateBlock(std::size_t bytes) {
  if (bytes < BlockBytes) return ::operator new(bytes);
  // aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded up
  // to whole 2 MiB pages: 3 MiB becomes 4 MiB.
  const std::size_t whole = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
  void* block = std::aligned_alloc(HugePageBytes, whole);
  if (block == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  (void)::madvise(block, whole, MADV_HUGEPAGE);
#endif
  return block;
}

// `bytes` must be the size given to AllocateBlock, since it alone tells which allocator the block
// came from; both functions must test the same threshold.
void FreeBlock(void* block, std::size_t bytes) {
  if (bytes < BlockBytes) {
    ::operator delete(block);
  } else {
    std::free(block);
  }
}

std::uint32_t KeyTable::Hash(std::string_view key) {
  const std::size_t full = std::hash<std::string_view>{}(key);
  const auto wide = static_cast<std::uint64_t>(full);
  return static_cast<std::uint32_t>(wide ^ (wide >> 32));
}

// Bits to float and back through memcpy: the web build's library has no std::bit_cast.
float KeyTable::FloatOf(const Entry& entry) {
  const auto bits = static_cast<std::uint32_t>(entry.valueAt);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

StoredValue KeyTable::ValueOf(const Entry& entry) const {
  switch (entry.kind) {
    case Kind::Int:
      return IntOf(entry);
    case Kind::Float:
      return FloatOf(entry);
    case Kind::String:
      break;
  }
  return std::string(TextOf(entry));
}

// The loop ends because the index is at most half full, so a run of taken slots always meets an
// empty one. Comparing the stored hash first spares reading the entry and the arena for slots
// whose hash differs.
std::size_t KeyTable::Probe(std::string_view key, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.index == 0) return i;
    if (slot.hash == hash && KeyOf(entries_[slot.index - 1]) == key) return i;
  }
}

void KeyTable::Grow(std::size_t slots) {
  Slots old = std::exchange(slots_, Slots(slots));
  const std::size_t mask = slots - 1;
  for (const Slot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

const KeyTable::Entry* KeyTable::Find(std::string_view key) const {
  // Also covers a table whose index was never allocated, where Probe's mask would wrap around.
  if (entries_.empty()) return nullptr;
  const Slot& slot = slots_[Probe(key, Hash(key))];
  return slot.index != 0 ? &entries_[slot.index - 1] : nullptr;
}

void KeyTable::Store(Entry& entry, const StoredValue& value) {
  if (const int* i = std::get_if<int>(&value)) {
    entry.kind = Kind::Int;
    // Goes through uint32 so a negative number is not sign-extended: -1 is kept as 4294967295,
    // which IntOf turns back.
    entry.valueAt = static_cast<std::uint32_t>(*i);
    entry.valueSize = 0;
  } else if (const float* f = std::get_if<float>(&value)) {
    entry.kind = Kind::Float;
    std::uint32_t bits = 0;
    std::memcpy(&bits, f, sizeof bits);
    entry.valueAt = bits;
    entry.valueSize = 0;
  } else {
    const std::string& text = std::get<std::string>(value);
    entry.kind = Kind::String;
    entry.valueAt = arena_.size();
    entry.valueSize = static_cast<std::uint32_t>(text.size());
    arena_.append(text);
  }
}

void KeyTable::Drop(const Entry& entry, bool key) {
  if (key) garbage_ += entry.keySize;
  if (entry.kind == Kind::String) garbage_ += entry.valueSize;
}

void KeyTable::Set(std::string_view key, const StoredValue& value) {
  // Growing comes first because it would invalidate the slot reference taken below. With 16 slots
  // and 8 entries, 18 > 16 doubles the index to 32, even when the key turns out to be present.
  if (slots_.empty() || (entries_.size() + 1) * 2 > slots_.size()) Grow(std::max(MinimumSlots, slots_.size() * 2));
  const std::uint32_t hash = Hash(key);
  Slot& slot = slots_[Probe(key, hash)];
  if (slot.index != 0) {
    Entry& entry = entries_[slot.index - 1];
    // Must precede Store, which overwrites the kind and size that Drop counts.
    Drop(entry, false);
    Store(entry, value);
  } else {
    Entry entry;
    entry.keyAt = arena_.size();
    entry.keySize = static_cast<std::uint32_t>(key.size());
    arena_.append(key);
    Store(entry, value);
    entries_.push_back(entry);
    slot = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
  }
  CompactIfWasteful();
}

void KeyTable::Erase(std::string_view key) {
  if (entries_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = Probe(key, Hash(key));
  const std::uint32_t removed = slots_[hole].index;
  if (removed == 0) return;
  // Backward-shift deletion: later slots of the same run move up into the hole when their
  // home slot is not between the hole and where they are, so no probe ever stops early.
  for (std::size_t next = (hole + 1) & mask; slots_[next].index != 0; next = (next + 1) & mask) {
    const std::size_t home = slots_[next].hash & mask;
    // Distances are taken modulo the table size, so runs that wrap past the end work too. With the
    // hole at 3 and a slot at 5, home 2 gives 3 >= 2 and moves, while home 4 gives 1 >= 2 and
    // stays.
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  Drop(entries_[removed - 1], true);
  // The last entry moves into the removed one's place; its slot follows it.
  const auto last = static_cast<std::uint32_t>(entries_.size());
  if (removed != last) {
    const std::string_view lastKey = KeyOf(entries_[last - 1]);
    // Probing needs the last entry still in its old place, so the slot is redirected before the
    // entry is copied.
    slots_[Probe(lastKey, Hash(lastKey))].index = removed;
    entries_[removed - 1] = entries_[last - 1];
  }
  entries_.pop_back();
  CompactIfWasteful();
}

void KeyTable::Clear() {
  entries_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
  arena_.clear();
  garbage_ = 0;
}

void KeyTable::CompactIfWasteful() {
  // The minimum keeps small tables from being copied again and again; past it, each copy at least
  // halves the arena.
  if (garbage_ < CompactBytes || garbage_ * 2 < arena_.size()) return;
  KeyArena arena;
  arena.reserve(arena_.size() - garbage_);
  for (Entry& entry : entries_) {
    // Read through the old offset before it is overwritten, because KeyOf still looks in the old
    // arena.
    const std::string_view key = KeyOf(entry);
    entry.keyAt = arena.size();
    arena.append(key);
    if (entry.kind == Kind::String) {
      const std::string_view text = TextOf(entry);
      entry.valueAt = arena.size();
      arena.append(text);
    }
  }
  arena_ = std::move(arena);
  garbage_ = 0;
}

void KeyTable::ReserveLoad(std::size_t entries, std::size_t arenaBytes) {
  entries_.reserve(entries);
  arena_.reserve(arenaBytes);
}

void KeyTable::Append(std::string_view key, const StoredValue& value) {
  Entry entry;
  entry.keyAt = arena_.size();
  entry.keySize = static_cast<std::uint32_t>(key.size());
  arena_.append(key);
  Store(entry, value);
  entries_.push_back(entry);
}

void KeyTable::AppendText(std::string_view key, std::string_view text) {
  Entry entry;
  entry.keyAt = arena_.size();
  entry.keySize = static_cast<std::uint32_t>(key.size());
  arena_.append(key);
  entry.kind = Kind::String;
  entry.valueAt = arena_.size();
  entry.valueSize = static_cast<std::uint32_t>(text.size());
  arena_.append(text);
  entries_.push_back(entry);
}

// The old index stays as it was and does not match the new entries until BuildIndex replaces it.
void KeyTable::AdoptArena(KeyArena&& arena) {
  entries_.clear();
  arena_ = std::move(arena);
  garbage_ = arena_.size();  // until AppendAt's entries claim their bytes
}

void KeyTable::BuildIndex() {
  // What the entries use of the arena; the rest (a snapshot's lengths and tags) is garbage.
  std::size_t used = 0;
  for (const Entry& entry : entries_) used += entry.keySize + (entry.kind == Kind::String ? entry.valueSize : 0);
  garbage_ = arena_.size() - std::min(used, arena_.size());
  // At least twice the entries, rounded up to a power of two for the mask: 100 entries give 256
  // slots, none give 16.
  slots_.assign(std::bit_ceil(std::max(MinimumSlots, entries_.size() * 2)), Slot{});
  const std::size_t mask = slots_.size() - 1;
  const std::size_t count = entries_.size();
  // The index is larger than the nearer caches: each insert would wait for its slot's line.
  // The hashes are worked out a stretch ahead, and each slot's line asked for before it is needed.
  constexpr std::size_t Ahead = 16;
  std::array<std::uint32_t, Ahead> hashes{};
  // Runs 16 rounds past the last entry to drain the hashes still waiting. Each round inserts entry
  // i - 16 before hashing entry i, as both use the same cell of the ring.
  for (std::size_t i = 0; i < count + Ahead; ++i) {
    if (i >= Ahead) {
      const std::size_t n = i - Ahead;
      const std::uint32_t hash = hashes[n % Ahead];
      std::size_t at = hash & mask;
      while (slots_[at].index != 0) at = (at + 1) & mask;
      slots_[at] = Slot{hash, static_cast<std::uint32_t>(n + 1)};
    }
    if (i < count) {
      const std::uint32_t hash = Hash(KeyOf(entries_[i]));
      __builtin_prefetch(&slots_[hash & mask], 1);
      hashes[i % Ahead] = hash;
    }
  }
}

}  // namespace Engine::detail
