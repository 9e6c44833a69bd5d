#include "platform/store/preference_store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/store/store_database.h"
#include "platform/store/store_journal.h"
#include "platform/store/store_threads.h"

namespace Engine {

namespace {

using detail::StoreChange;
using detail::StoredValue;

// A journal generation unique among the stores of this process and, through the clock, later
// than those of processes before it: nanoseconds of the real-time clock.
std::uint64_t NewGeneration() {
  static std::atomic<std::uint64_t> last{0};
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint64_t previous = last.load();
  std::uint64_t next = 0;
  do {
    next = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

}  // namespace

namespace {
StoreOptions WithDurability(StoreDurability durability) {
  StoreOptions options;
  options.durability = durability;
  return options;
}
}  // namespace

PreferenceStore::PreferenceStore(std::filesystem::path file, StoreDurability durability)
    : PreferenceStore(std::move(file), WithDurability(durability)) {}

PreferenceStore::PreferenceStore(std::filesystem::path file, StoreOptions options)
    : file_(std::move(file)), options_(std::move(options)), generation_(NewGeneration()) {
  StoreProblem problem;
  std::unique_ptr<detail::StoreDatabase> db;
  ValueMap values;
  if (OpenDatabase(db, values, problem)) {
    db_ = std::move(db);
    values_ = std::move(values);
    reachable_ = true;
  } else {
    Report(problem);
    retryAt_ = std::chrono::steady_clock::now() + RetryInterval;
  }
  journal_ = detail::StoreJournal::Create(file_, generation_, problem);
  if (!journal_) Report(problem);
  if (detail::StoreHasWorkerThread()) worker_ = std::thread([this] { WorkerLoop(); });
}

PreferenceStore::~PreferenceStore() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) {
    worker_.join();
  } else {
    WorkerLoop();  // one last pass on this thread
  }
  // Every change is in the file: the journal has done its work. Otherwise it stays, and
  // the next store to open this file replays it.
  if (db_ && pending_.empty()) {
    RunCheckpoint();
    if (journal_) {
      journal_->Remove();
      db_->ForgetGeneration(generation_);
    }
  }
}

bool PreferenceStore::OpenDatabase(std::unique_ptr<detail::StoreDatabase>& db, ValueMap& values,
                                   StoreProblem& problem) {
  db = detail::StoreDatabase::Open(file_, options_.busyTimeout, problem);
  if (!db) return false;
  for (detail::StaleJournal& stale : detail::FindStaleJournals(file_)) {
    const std::uint64_t applied = db->AppliedThrough(stale.generation);
    std::vector<StoreChange> changes;
    for (StoreChange& change : stale.changes) {
      if (change.sequence > applied) changes.push_back(std::move(change));
    }
    if (!changes.empty()) {
      if (auto failure = db->Apply(changes, stale.generation, changes.back().sequence)) {
        problem = *failure;
        db.reset();
        return false;
      }
    }
    for (const auto& path : stale.files) ::unlink(path.c_str());
    db->ForgetGeneration(stale.generation);
  }
  auto rows = db->LoadAll(problem);
  if (!rows) {
    db.reset();
    return false;
  }
  values.clear();
  for (auto& [key, value] : *rows) values.insert_or_assign(std::move(key), std::move(value));
  return true;
}

void PreferenceStore::Report(const StoreProblem& problem) {
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    if (!firstProblem_) firstProblem_ = problem;
    first = !troubled_;
    troubled_ = true;
  }
  if (first && options_.onProblem) options_.onProblem(problem);
}

void PreferenceStore::ApplyTo(ValueMap& values, const StoreChange& change) {
  switch (change.op) {
    case StoreChange::Op::Set: {
      const auto found = values.find(std::string_view(change.key));
      if (found != values.end()) {
        found->second = change.value;
      } else {
        values.emplace(change.key, change.value);
      }
      break;
    }
    case StoreChange::Op::Delete: {
      const auto found = values.find(std::string_view(change.key));
      if (found != values.end()) values.erase(found);
      break;
    }
    case StoreChange::Op::DeleteAll:
      values.clear();
      break;
  }
}

void PreferenceStore::Change(StoreChange change) {
  std::optional<StoreProblem> problem;
  std::uint64_t sequence = 0;
  {
    const std::lock_guard lock(mutex_);
    change.sequence = sequence = ++lastSequence_;
    ApplyTo(values_, change);
    std::string error;
    int systemError = 0;
    if (journal_ && !journal_->Append(change, error, systemError)) {
      ++appendFailures_;
      const bool full = systemError == ENOSPC || systemError == EFBIG || systemError == EDQUOT;
      problem = StoreProblem{full ? StoreProblemKind::DiskFull : StoreProblemKind::Io,
                             detail::StoreProblemMessage(file_, "cannot keep writes safe against a crash",
                                                         full ? "the disk is full" : "I/O error", error)};
    }
    pending_.push_back(std::move(change));
  }
  wake_.notify_one();
  if (problem) Report(*problem);
  if (!detail::StoreHasWorkerThread()) WorkerLoop();  // one pass on this thread
  if (options_.durability == StoreDurability::PowerLoss) WaitDurable(sequence, false);
}

const StoredValue* PreferenceStore::Find(std::string_view key) const {
  const auto found = values_.find(key);
  return found != values_.end() ? &found->second : nullptr;
}

void PreferenceStore::SetInt(std::string_view key, int value) {
  Change(StoreChange{0, StoreChange::Op::Set, std::string(key), value});
}

int PreferenceStore::GetInt(std::string_view key, int defaultValue) const {
  const std::lock_guard lock(mutex_);
  const StoredValue* value = Find(key);
  const int* i = value != nullptr ? std::get_if<int>(value) : nullptr;
  return i != nullptr ? *i : defaultValue;
}

void PreferenceStore::SetFloat(std::string_view key, float value) {
  Change(StoreChange{0, StoreChange::Op::Set, std::string(key), value});
}

float PreferenceStore::GetFloat(std::string_view key, float defaultValue) const {
  const std::lock_guard lock(mutex_);
  const StoredValue* value = Find(key);
  const float* f = value != nullptr ? std::get_if<float>(value) : nullptr;
  return f != nullptr ? *f : defaultValue;
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  Change(StoreChange{0, StoreChange::Op::Set, std::string(key), std::string(value)});
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) const {
  const std::lock_guard lock(mutex_);
  const StoredValue* value = Find(key);
  const std::string* s = value != nullptr ? std::get_if<std::string>(value) : nullptr;
  return s != nullptr ? *s : std::string(defaultValue);
}

bool PreferenceStore::HasKey(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  return Find(key) != nullptr;
}

std::vector<std::pair<std::string, detail::StoredValue>> PreferenceStore::Entries() const {
  std::vector<std::pair<std::string, detail::StoredValue>> entries;
  {
    const std::lock_guard lock(mutex_);
    entries.assign(values_.begin(), values_.end());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

void PreferenceStore::DeleteKey(std::string_view key) {
  Change(StoreChange{0, StoreChange::Op::Delete, std::string(key), {}});
}

void PreferenceStore::DeleteAll() { Change(StoreChange{0, StoreChange::Op::DeleteAll, {}, {}}); }

bool PreferenceStore::Save() {
  std::uint64_t target = 0;
  {
    const std::lock_guard lock(mutex_);
    target = lastSequence_;
  }
  return WaitDurable(target, true);
}

bool PreferenceStore::WaitDurable(std::uint64_t sequence, bool checkpoint) {
  std::unique_lock lock(mutex_);
  if (!checkpoint && durableSequence_ >= sequence) return true;
  const std::uint64_t request = ++requests_;
  checkpointWanted_ = checkpointWanted_ || checkpoint;
  wake_.notify_one();
  if (!detail::StoreHasWorkerThread()) {
    lock.unlock();
    WorkerLoop();  // one pass on this thread
    lock.lock();
  }
  answered_.wait(lock, [&] { return answers_ >= request; });
  return durableSequence_ >= sequence;
}

std::optional<StoreProblem> PreferenceStore::Problem() const {
  const std::lock_guard lock(mutex_);
  return firstProblem_;
}

bool PreferenceStore::Reachable() const {
  const std::lock_guard lock(mutex_);
  return reachable_;
}

void PreferenceStore::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool work = !pending_.empty() || !db_ || !journal_;
    const bool due = stop_ || requests_ > answers_ || (work && std::chrono::steady_clock::now() >= retryAt_);
    if (!due) {
      if (!detail::StoreHasWorkerThread()) return;  // no worker thread: nothing due on this pass
      if (work) {
        wake_.wait_until(lock, retryAt_);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    const std::uint64_t requests = requests_;
    const bool checkpoint = std::exchange(checkpointWanted_, false);
    const bool stopping = stop_;
    const std::uint64_t failuresBefore = appendFailures_;
    lock.unlock();

    bool ok = true;
    if (!db_) {
      std::unique_ptr<detail::StoreDatabase> db;
      ValueMap values;
      StoreProblem problem;
      if (OpenDatabase(db, values, problem)) {
        const std::lock_guard relock(mutex_);
        // What this process wrote while the file was out of reach wins over the file.
        for (const StoreChange& change : pending_) ApplyTo(values, change);
        values_ = std::move(values);
        db_ = std::move(db);
      } else {
        ok = false;
        Report(problem);
      }
    }
    if (!journal_) {
      StoreProblem problem;
      auto journal = detail::StoreJournal::Create(file_, generation_, problem);
      const std::lock_guard relock(mutex_);
      journal_ = std::move(journal);
    }
    if (ok) ok = WriteBatch();
    if (ok && (checkpoint || db_->WalPages() >= CheckpointPages)) RunCheckpoint();

    lock.lock();
    reachable_ = ok;
    if (ok && journal_ && appendFailures_ == failuresBefore) troubled_ = false;
    if (!ok) retryAt_ = std::chrono::steady_clock::now() + RetryInterval;
    answers_ = requests;
    answered_.notify_all();
    if (stopping || !detail::StoreHasWorkerThread()) return;
  }
}

void PreferenceStore::RunCheckpoint() {
  if (options_.onCheckpoint) options_.onCheckpoint(false);
  auto failure = db_->Checkpoint();
  if (options_.onCheckpoint) options_.onCheckpoint(true);
  if (failure) Report(*failure);
}

bool PreferenceStore::WriteBatch() {
  std::deque<StoreChange> batch;
  {
    const std::lock_guard lock(mutex_);
    batch.swap(pending_);
    // Later appends go to the other file, so the one holding this batch can be emptied
    // once the batch is durable.
    if (journal_) journal_->SwitchIfOtherEmpty();
  }
  if (!batch.empty()) {
    const std::vector<StoreChange> changes(std::make_move_iterator(batch.begin()),
                                           std::make_move_iterator(batch.end()));
    if (auto failure = db_->Apply(changes, generation_, changes.back().sequence)) {
      {
        const std::lock_guard lock(mutex_);
        pending_.insert(pending_.begin(), std::make_move_iterator(changes.begin()),
                        std::make_move_iterator(changes.end()));
      }
      Report(*failure);
      return false;
    }
    const std::lock_guard lock(mutex_);
    durableSequence_ = changes.back().sequence;
  }
  int emptied = -1;
  {
    const std::lock_guard lock(mutex_);
    if (journal_) {
      const int other = 1 - journal_->Active();
      const std::uint64_t last = journal_->LastIn(other);
      if (last != 0 && last <= durableSequence_) emptied = other;
    }
  }
  // The inactive file takes no appends, so emptying it needs no lock.
  if (emptied >= 0 && journal_->Empty(emptied)) {
    const std::lock_guard lock(mutex_);
    journal_->MarkEmpty(emptied);
  }
  if (options_.onDurable && !batch.empty()) options_.onDurable(durableSequence_);
  return true;
}

}  // namespace Engine
