#pragma once
// The preference store's keys in memory. The bytes of every key and string value sit in one
// arena; the entries (where a key's bytes are, its kind and value) in one contiguous array;
// an open-addressing index of (hash, position) pairs finds them. Opening a store of 100k keys
// then costs three blocks of memory instead of 100k separately allocated nodes and strings,
// and the arena can be the snapshot blob of the file itself, read in one go. A lookup reads
// one slot, one entry and the key's bytes. Not thread-safe (the store guards it).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/store_values.h"

namespace Engine::detail {

/// Allocates blocks of a megabyte or more whole and aligned to 2 MB, marked for the kernel's
/// huge pages where it offers them: a table of 100k keys then costs a few page faults instead
/// of thousands (each a trap into the kernel), which was most of a fresh process's open. Smaller
/// blocks come from the ordinary allocator.
void* AllocateBlock(std::size_t bytes);
void FreeBlock(void* block, std::size_t bytes);

template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}
  T* allocate(std::size_t count) { return static_cast<T*>(AllocateBlock(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) { FreeBlock(block, count * sizeof(T)); }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const {
    return true;
  }
};

/// The bytes of a table's keys and strings.
using KeyArena = std::basic_string<char, std::char_traits<char>, BlockAllocator<char>>;

class KeyTable {
 public:
  /// A value's kind; the numbers are those of the store's file.
  enum class Kind : std::uint8_t { Int = 1, Float = 2, String = 3 };
  // 24 bytes: the kind shares a word with the key's place in the arena.
  struct Entry {
    std::uint64_t keyAt : 56 = 0;
    Kind kind : 8 = Kind::Int;
    std::uint64_t valueAt = 0;  // a string's place in the arena; an int's or a float's bits
    std::uint32_t keySize = 0;
    std::uint32_t valueSize = 0;  // a string's size
  };

  /// The entry of `key`, or null when absent. Valid until the next change of the table.
  const Entry* Find(std::string_view key) const;
  std::string_view KeyOf(const Entry& entry) const { return {arena_.data() + entry.keyAt, entry.keySize}; }
  std::string_view TextOf(const Entry& entry) const { return {arena_.data() + entry.valueAt, entry.valueSize}; }
  static int IntOf(const Entry& entry) { return static_cast<int>(static_cast<std::uint32_t>(entry.valueAt)); }
  static float FloatOf(const Entry& entry);
  StoredValue ValueOf(const Entry& entry) const;

  /// Stores `value` under `key`, replacing any value it held.
  void Set(std::string_view key, const StoredValue& value);
  /// Removes `key` (nothing happens when absent).
  void Erase(std::string_view key);
  /// Removes every key.
  void Clear();
  std::size_t Size() const { return entries_.size(); }
  /// Every entry, in no particular order.
  const std::vector<Entry, BlockAllocator<Entry>>& Entries() const { return entries_; }

  /// Loading: a table is filled with Append (or AdoptArena and AppendAt) and then indexed
  /// once with BuildIndex; keys must be distinct (as read from the file). Lookups and
  /// changes only after BuildIndex.
  void ReserveLoad(std::size_t entries, std::size_t arenaBytes);
  void Append(std::string_view key, const StoredValue& value);
  void AppendText(std::string_view key, std::string_view text);
  /// Takes `arena` as the arena; AppendAt then names entries by their place in it.
  void AdoptArena(KeyArena&& arena);
  void AppendAt(const Entry& entry) { entries_.push_back(entry); }
  const KeyArena& Arena() const { return arena_; }
  void BuildIndex();

 private:
  // `index` is the entry's position plus one; 0 marks an empty slot.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t index = 0;
  };
  static std::uint32_t Hash(std::string_view key);
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t Probe(std::string_view key, std::uint32_t hash) const;
  void Grow(std::size_t slots);
  // Puts `value` into `entry` (its bytes at the arena's end for a string).
  void Store(Entry& entry, const StoredValue& value);
  // Counts the arena bytes `entry` no longer uses as garbage.
  void Drop(const Entry& entry, bool key);
  // Copies the live bytes into a new arena when garbage is most of it.
  void CompactIfWasteful();

  KeyArena arena_;
  std::size_t garbage_ = 0;  // arena bytes no entry uses
  using Slots = std::vector<Slot, BlockAllocator<Slot>>;
  Slots slots_;  // a power of two long, at most half full
  std::vector<Entry, BlockAllocator<Entry>> entries_;
};

}  // namespace Engine::detail
