#include "platform/store/store_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/store/store_database.h"

namespace Engine::detail {

namespace {

// File header: magic text, then the generation.
constexpr char Magic[8] = {'T', 'O', 'L', 'P', 'R', 'E', 'F', 'J'};
constexpr std::size_t HeaderSize = sizeof Magic + sizeof(std::uint64_t);
// Record: payload size, payload checksum, then the payload: sequence, op, kind, key size,
// key, value (int or float: 4 bytes, string: the rest).
constexpr std::size_t RecordHead = 2 * sizeof(std::uint32_t);
// Room reserved in each journal file; the active file rarely holds more between two batches.
constexpr std::size_t ReservedBytes = 4u << 20;
// A journal file still being created after this long was abandoned by its store.
constexpr auto AbandonedAfter = std::chrono::minutes(10);
// A record longer than this is taken for a torn or foreign tail.
constexpr std::uint32_t MaxPayload = 1u << 30;

enum class ValueCode : std::uint8_t { None = 0, Int = 1, Float = 2, String = 3 };

constexpr std::array<std::uint32_t, 256> CrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// CRC-32 (the common polynomial) of `size` bytes.
std::uint32_t Crc32(const char* data, std::size_t size) {
  static constexpr std::array<std::uint32_t, 256> table = CrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

template <class T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
bool Take(const char*& p, const char* end, T& value) {
  if (static_cast<std::size_t>(end - p) < sizeof(T)) return false;
  std::memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return true;
}

std::string Prefix(const std::filesystem::path& storeFile) { return storeFile.filename().string() + "-pending-"; }

std::string GenerationText(std::uint64_t generation) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generation));
  return text;
}

// Writes all of `data` at `offset`.
bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Gives the file its room ahead of the appends, so an append neither allocates blocks nor
// changes the file's size, either of which makes the caller's write wait for the file system's
// own journal. Where the file system cannot reserve, appends simply grow the file.
void Reserve(int fd) { (void)::posix_fallocate(fd, 0, static_cast<off_t>(ReservedBytes)); }

// Writes one change (sequence, op, kind, key size, key, value) to `out`.
void EncodeChange(std::string& out, const StoreChange& change) {
  Put(out, change.sequence);
  Put(out, static_cast<std::uint8_t>(change.op));
  ValueCode kind = ValueCode::None;
  if (change.op == StoreChange::Op::Set) {
    kind = std::holds_alternative<int>(change.value)     ? ValueCode::Int
           : std::holds_alternative<float>(change.value) ? ValueCode::Float
                                                         : ValueCode::String;
  }
  Put(out, static_cast<std::uint8_t>(kind));
  Put(out, static_cast<std::uint32_t>(change.key.size()));
  out += change.key;
  switch (kind) {
    case ValueCode::Int:
      Put(out, std::get<int>(change.value));
      break;
    case ValueCode::Float:
      Put(out, std::get<float>(change.value));
      break;
    case ValueCode::String:
      out += std::get<std::string>(change.value);
      break;
    case ValueCode::None:
      break;
  }
}

// Reads one change written by EncodeChange from [q, end); a string value takes the rest.
// A group's head stops after its key (its members follow).
bool DecodeChange(const char*& q, const char* end, StoreChange& change) {
  std::uint8_t op = 0;
  std::uint8_t kind = 0;
  std::uint32_t keySize = 0;
  if (!Take(q, end, change.sequence) || !Take(q, end, op) || !Take(q, end, kind) || !Take(q, end, keySize) ||
      static_cast<std::size_t>(end - q) < keySize) {
    return false;
  }
  if (op < static_cast<std::uint8_t>(StoreChange::Op::Set) || op > static_cast<std::uint8_t>(StoreChange::Op::Group))
    return false;
  change.op = static_cast<StoreChange::Op>(op);
  change.key.assign(q, keySize);
  q += keySize;
  switch (static_cast<ValueCode>(kind)) {
    case ValueCode::Int: {
      int value = 0;
      if (!Take(q, end, value)) return false;
      change.value = value;
      return true;
    }
    case ValueCode::Float: {
      float value = 0;
      if (!Take(q, end, value)) return false;
      change.value = value;
      return true;
    }
    case ValueCode::String:
      change.value = std::string(q, end);
      q = end;
      return true;
    case ValueCode::None:
      return true;
  }
  return false;
}

// Reads the records of one journal file; stops at the first torn or damaged record.
bool ReadJournal(int fd, std::uint64_t& generation, std::vector<StoreChange>& changes) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (content.size() < HeaderSize || std::memcmp(content.data(), Magic, sizeof Magic) != 0) return false;
  std::memcpy(&generation, content.data() + sizeof Magic, sizeof generation);
  const char* p = content.data() + HeaderSize;
  const char* end = content.data() + content.size();
  while (static_cast<std::size_t>(end - p) >= RecordHead) {
    std::uint32_t size = 0;
    std::uint32_t checksum = 0;
    const char* q = p;
    Take(q, end, size);
    Take(q, end, checksum);
    if (size > MaxPayload || static_cast<std::size_t>(end - q) < size || Crc32(q, size) != checksum) break;
    const char* recordEnd = q + size;
    StoreChange change;
    if (!DecodeChange(q, recordEnd, change)) break;
    if (change.op != StoreChange::Op::Group) {
      changes.push_back(std::move(change));
      p = recordEnd;
      continue;
    }
    // A group: its changes, each with its own size, all kept or (torn) none.
    std::uint32_t count = 0;
    std::vector<StoreChange> group;
    bool whole = Take(q, recordEnd, count);
    for (std::uint32_t i = 0; whole && i < count; ++i) {
      std::uint32_t innerSize = 0;
      whole = Take(q, recordEnd, innerSize) && static_cast<std::size_t>(recordEnd - q) >= innerSize;
      if (!whole) break;
      const char* inner = q;
      StoreChange member;
      whole = DecodeChange(inner, q + innerSize, member) && member.op != StoreChange::Op::Group;
      q += innerSize;
      if (whole) group.push_back(std::move(member));
    }
    if (!whole) break;
    for (StoreChange& member : group) changes.push_back(std::move(member));
    p = recordEnd;
  }
  return true;
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::unique_ptr<StoreJournal> StoreJournal::Create(const std::filesystem::path& storeFile, std::uint64_t generation,
                                                   StoreProblem& problem) {
  std::unique_ptr<StoreJournal> journal(new StoreJournal());
  journal->generation_ = generation;
  const std::filesystem::path folder = storeFile.parent_path();
  std::error_code folderError;
  if (!folder.empty()) std::filesystem::create_directories(folder, folderError);
  for (int index = 0; index < 2; ++index) {
    File& file = journal->files_[static_cast<std::size_t>(index)];
    file.path = folder / (Prefix(storeFile) + GenerationText(generation) + "-" + std::to_string(index));
    // Made under a name no other process looks at, locked, and only then given its name,
    // so another store opening at that moment never takes it for a stale journal.
    const std::filesystem::path temporary = file.path.string() + ".new";
    FileHandle fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    std::string header(Magic, sizeof Magic);
    Put(header, generation);
    const bool ok = fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 &&
                    WriteAllAt(fd.Get(), header.data(), header.size(), 0) &&
                    ::rename(temporary.c_str(), file.path.c_str()) == 0;
    if (!ok) {
      const int error = errno;
      ::unlink(temporary.c_str());
      const bool readOnly = error == EROFS || error == EACCES || error == EPERM;
      const bool full = error == ENOSPC || error == EFBIG || error == EDQUOT;
      problem = {full       ? StoreProblemKind::DiskFull
                 : readOnly ? StoreProblemKind::ReadOnly
                            : StoreProblemKind::CannotOpen,
                 StoreProblemMessage(storeFile, "cannot keep writes safe against a crash",
                                     "cannot create the journal \"" + file.path.string() + "\"",
                                     std::generic_category().message(error))};
      for (int made = 0; made < index; ++made) ::unlink(journal->files_[static_cast<std::size_t>(made)].path.c_str());
      return nullptr;
    }
    Reserve(fd.Get());
    file.fd = std::move(fd);
    file.end = static_cast<off_t>(HeaderSize);
  }
  return journal;
}

bool StoreJournal::Append(const StoreChange& change, std::string& error, int& systemError) {
  buffer_.assign(RecordHead, '\0');
  EncodeChange(buffer_, change);
  return WriteRecord(change.sequence, error, systemError);
}

bool StoreJournal::AppendGroup(std::span<const StoreChange> changes, std::string& error, int& systemError) {
  if (changes.size() == 1) return Append(changes.front(), error, systemError);
  buffer_.assign(RecordHead, '\0');
  EncodeChange(buffer_, StoreChange{changes.back().sequence, StoreChange::Op::Group, {}, {}});
  Put(buffer_, static_cast<std::uint32_t>(changes.size()));
  for (const StoreChange& change : changes) {
    const std::size_t at = buffer_.size();
    Put(buffer_, std::uint32_t{0});
    EncodeChange(buffer_, change);
    const auto innerSize = static_cast<std::uint32_t>(buffer_.size() - at - sizeof(std::uint32_t));
    std::memcpy(buffer_.data() + at, &innerSize, sizeof innerSize);
  }
  return WriteRecord(changes.back().sequence, error, systemError);
}

bool StoreJournal::WriteRecord(std::uint64_t lastSequence, std::string& error, int& systemError) {
  File& file = files_[static_cast<std::size_t>(active_)];
  if (file.broken) {
    error = "an earlier write to the journal failed";
    return false;
  }
  const auto payload = static_cast<std::uint32_t>(buffer_.size() - RecordHead);
  const std::uint32_t checksum = Crc32(buffer_.data() + RecordHead, payload);
  std::memcpy(buffer_.data(), &payload, sizeof payload);
  std::memcpy(buffer_.data() + sizeof payload, &checksum, sizeof checksum);
  if (!WriteAllAt(file.fd.Get(), buffer_.data(), buffer_.size(), file.end)) {
    systemError = errno;
    error =
        "cannot append to the journal \"" + file.path.string() + "\": " + std::generic_category().message(systemError);
    file.broken = true;        // a torn record ends every replay there: later records would be lost
    file.last = lastSequence;  // so the file is emptied (and usable again) with these changes
    return false;
  }
  file.end += static_cast<off_t>(buffer_.size());
  file.last = lastSequence;
  return true;
}

bool StoreJournal::SwitchIfOtherEmpty() {
  const int other = 1 - active_;
  if (files_[static_cast<std::size_t>(other)].last != 0 || files_[static_cast<std::size_t>(other)].broken) return false;
  active_ = other;
  return true;
}

bool StoreJournal::Empty(int index) {
  const int fd = files_[static_cast<std::size_t>(index)].fd.Get();
  if (::ftruncate(fd, static_cast<off_t>(HeaderSize)) != 0) return false;
  Reserve(fd);
  return true;
}

void StoreJournal::MarkEmpty(int index) {
  files_[static_cast<std::size_t>(index)].last = 0;
  files_[static_cast<std::size_t>(index)].end = static_cast<off_t>(HeaderSize);
  files_[static_cast<std::size_t>(index)].broken = false;
}

void StoreJournal::Remove() {
  for (File& file : files_) {
    ::unlink(file.path.c_str());
    file.fd = FileHandle();
  }
}

std::vector<StaleJournal> FindStaleJournals(const std::filesystem::path& storeFile) {
  const std::string prefix = Prefix(storeFile);
  std::filesystem::path folder = storeFile.parent_path();
  if (folder.empty()) folder = ".";
  std::map<std::uint64_t, StaleJournal> byGeneration;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.ends_with(".new")) {
      // Never named: a store is creating it right now, or ended while doing so long ago.
      std::error_code ageError;
      const auto written = std::filesystem::last_write_time(entry.path(), ageError);
      if (!ageError && std::filesystem::file_time_type::clock::now() - written > AbandonedAfter) {
        std::filesystem::remove(entry.path(), ageError);
      }
      continue;
    }
    FileHandle fd(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC));
    if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a living store holds it
    std::uint64_t generation = 0;
    std::vector<StoreChange> changes;
    if (!ReadJournal(fd.Get(), generation, changes)) {
      // Not a journal of ours (or only a torn header): nothing to replay.
      ::unlink(entry.path().c_str());
      continue;
    }
    StaleJournal& stale = byGeneration[generation];
    stale.generation = generation;
    stale.files.push_back(entry.path());
    stale.locks.push_back(std::move(fd));
    for (StoreChange& change : changes) stale.changes.push_back(std::move(change));
  }
  std::vector<StaleJournal> journals;
  for (auto& [generation, stale] : byGeneration) {
    std::stable_sort(stale.changes.begin(), stale.changes.end(),
                     [](const StoreChange& a, const StoreChange& b) { return a.sequence < b.sequence; });
    journals.push_back(std::move(stale));
  }
  return journals;
}

}  // namespace Engine::detail
