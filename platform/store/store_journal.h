#pragma once
// The preference store's change journal: what makes a write survive a killed process the
// moment it returns, at the cost of one small append, while the worker thread brings the
// changes into the SQLite file.
//
// A store object writes one generation of journal: two files beside the store,
// `<store>-pending-<generation>-0` and `-1`, locked (flock) for the object's lifetime. Changes
// are appended to the active file; the worker switches to the other file when that one is
// empty, and empties a file once every change in it is durable in the store. Each record
// carries its sequence number and a checksum, so a torn tail (power loss) or the zeros of the
// room reserved ahead of the appends end the replay cleanly. When a store opens, journals that no living process holds
// are replayed (changes after what the store already applied for that generation) and deleted.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/store/store_values.h"

namespace Engine::detail {

/// A file descriptor closed when it goes (which also drops its flock).
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// The journal of one store object (one generation).
class StoreJournal {
 public:
  /// Creates the two files of `generation` beside `storeFile`; null (and `problem` set) when
  /// they cannot be created.
  static std::unique_ptr<StoreJournal> Create(const std::filesystem::path& storeFile, std::uint64_t generation,
                                              StoreProblem& problem);

  /// Appends `change` to the active file with one write; false (and `error` set) when the
  /// write failed (`systemError` the errno), after which this file takes no more records
  /// until it is emptied.
  bool Append(const StoreChange& change, std::string& error, int& systemError);
  /// Appends `changes` (sequence numbers in order) as one record with one write: a replay
  /// finds all of them or, when the record is torn, none. Errors as Append.
  bool AppendGroup(std::span<const StoreChange> changes, std::string& error, int& systemError);
  /// Index (0 or 1) of the file that takes appends.
  int Active() const { return active_; }
  /// Sequence number of the last change appended to file `index` since it was emptied (0: empty).
  std::uint64_t LastIn(int index) const { return files_[static_cast<std::size_t>(index)].last; }
  /// Makes the other file active when it is empty; true when it switched.
  bool SwitchIfOtherEmpty();
  /// Empties file `index` (which must not be active); false when that failed.
  bool Empty(int index);
  /// Marks file `index` empty after Empty succeeded.
  void MarkEmpty(int index);
  /// Deletes both files (every change is in the store).
  void Remove();
  std::uint64_t Generation() const { return generation_; }

 private:
  struct File {
    std::filesystem::path path;
    FileHandle fd;
    std::uint64_t last = 0;
    long long end = 0;  // where the next record goes
    bool broken = false;
  };
  StoreJournal() = default;
  /// Writes buffer_ (a record whose head is still to be filled) to the active file.
  bool WriteRecord(std::uint64_t lastSequence, std::string& error, int& systemError);

  std::uint64_t generation_ = 0;
  std::array<File, 2> files_;
  int active_ = 0;
  std::string buffer_;
};

/// A journal left behind by a process that ended without bringing every change into the store.
struct StaleJournal {
  std::uint64_t generation = 0;
  std::vector<std::filesystem::path> files;
  std::vector<FileHandle> locks;     // held while replaying, so no other process replays it too
  std::vector<StoreChange> changes;  // in sequence order
};

/// The journals beside `storeFile` that no living process holds, oldest generation first.
std::vector<StaleJournal> FindStaleJournals(const std::filesystem::path& storeFile);

}  // namespace Engine::detail
