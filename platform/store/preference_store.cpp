/*
 * Keeps typed settings in a table in memory and makes changes durable behind it. A change gets a
 * sequence number, is appended to the journal, applied to the table and queued; a worker pass then
 * writes the queue to the database in chunks and advances durableSequence_. Reads use the table
 * alone, under mutex_. journalMutex_ guards numbering and appends and is taken before mutex_ where
 * both are needed; database writes run under neither. Without a worker thread, the calling thread
 * runs the same pass.
 */
#include "platform/store/preference_store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/store/store_database.h"
#include "platform/store/store_files.h"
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
    // When the clock is not past the last number handed out, one more than that number is used:
    // last 500 and clock 480 give 501. A failed exchange reloads previous, so two threads cannot
    // get the same number.
    next = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

// What a transaction of the file must write for `changes` (in order): each key once, with
// its last change, and nothing before the last DeleteAll but that DeleteAll. The file ends up
// as if every change were applied in turn.
std::vector<StoreChange> Coalesced(std::span<const StoreChange> changes) {
  std::vector<StoreChange> out;
  // Views into the caller's keys, which stay in place during the call. The result holds copies, so
  // WriteChunk can put its originals back after a failed Apply.
  std::unordered_map<std::string_view, bool> seen;
  seen.reserve(changes.size() < 8192 ? changes.size() : 8192);
  // Walking backward, the first change met for a key is its last one. For Set a=1, DeleteAll, Set
  // b=2, Set b=3 this keeps b=3, skips b=2, keeps the DeleteAll and stops before a=1.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->op == StoreChange::Op::DeleteAll) {
      out.push_back(*it);
      break;
    }
    if (it->op == StoreChange::Op::Group) continue;
    if (seen.emplace(std::string_view(it->key), true).second) out.push_back(*it);
  }
  // Distinct keys now, so their order does not matter, except that a DeleteAll goes first:
  // in key order the B-tree is walked once, front to back.
  const bool clears = !out.empty() && out.back().op == StoreChange::Op::DeleteAll;
  // The DeleteAll was pushed last, so the reversal brings it to the front, where the sort leaves
  // it.
  std::reverse(out.begin(), out.end());
  std::sort(out.begin() + (clears ? 1 : 0), out.end(),
            [](const StoreChange& a, const StoreChange& b) { return a.key < b.key; });
  return out;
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
  // On failure db_ stays null and the store serves its empty table; worker passes try the file
  // again once retryAt_ is reached, or sooner for a request or stop.
  if (OpenDatabase(db, values, problem)) {
    db_ = std::move(db);
    values_ = std::move(values);
    reachable_ = true;
  } else {
    Report(problem);
    retryAt_ = std::chrono::steady_clock::now() + RetryInterval;
  }
  // Created after OpenDatabase has looked for stale journals, so this store's own files are not
  // yet there to be found.
  journal_ = detail::StoreJournal::Create(file_, generation_, problem);
  if (!journal_) Report(problem);
  // The threads start last, when the members they use have been set up.
  if (detail::StoreHasWorkerThread()) {
    worker_ = std::thread([this] { WorkerLoop(); });
    checkpointer_ = std::thread([this] { CheckpointLoop(); });
  }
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
  {
    // The worker has ended before this stop is set, since its last pass may still ask the
    // checkpointer for a copy.
    const std::lock_guard lock(checkpointMutex_);
    checkpointStop_ = true;
  }
  checkpointWake_.notify_one();
  if (checkpointer_.joinable()) checkpointer_.join();
  // Every change is in the file: the journal has done its work. Otherwise it stays, and
  // the next store to open this file replays it.
  if (db_ && pending_.empty() && taken_.empty()) {
    // A large store keeps a snapshot of its keys for the next open to read in one go.
    if (auto failure = db_->WriteSnapshot()) Report(*failure);
    RunCheckpoint();
    if (journal_) {
      // The journal goes before the database forgets its generation: that record is what tells a
      // later open which journaled changes were already applied.
      journal_->Remove();
      db_->ForgetGeneration(generation_);
    }
  }
  if (!detail::StoreHasWorkerThread()) detail::StoreFilesChanged(committedWrites_);
}

bool PreferenceStore::OpenDatabase(std::unique_ptr<detail::StoreDatabase>& db, ValueMap& values,
                                   StoreProblem& problem) {
  db = detail::StoreDatabase::Open(file_, options_.busyTimeout, problem);
  if (!db) return false;
  for (detail::StaleJournal& stale : detail::FindStaleJournals(file_)) {
    const std::uint64_t applied = db->AppliedThrough(stale.generation);
    std::vector<StoreChange> changes;
    // Changes up to the applied mark are already in the file. With a mark of 7 and journaled
    // changes 5 to 9, just 8 and 9 are replayed, and the mark moves to 9 with them.
    for (StoreChange& change : stale.changes) {
      if (change.sequence > applied) changes.push_back(std::move(change));
    }
    if (!changes.empty()) {
      if (auto failure = db->Apply(Coalesced(changes), stale.generation, changes.back().sequence)) {
        problem = *failure;
        db.reset();
        return false;
      }
    }
    // Reached only when nothing was left to replay or the replay succeeded; a failed Apply returns
    // above and keeps the files for the next try.
    for (const auto& path : stale.files) ::unlink(path.c_str());
    db->ForgetGeneration(stale.generation);
  }
  if (!db->Load(values, problem)) {
    db.reset();
    return false;
  }
  return true;
}

// Calls onProblem once per spell of trouble: troubled_ silences later reports until a good worker
// pass clears it, while firstProblem_ keeps the first problem for good. It locks mutex_, so the
// caller must not hold it; the callback runs unlocked.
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
    case StoreChange::Op::Set:
      values.Set(change.key, change.value);
      break;
    case StoreChange::Op::Delete:
      values.Erase(change.key);
      break;
    case StoreChange::Op::DeleteAll:
      values.Clear();
      break;
    case StoreChange::Op::Group:
      break;  // only heads a journal record
  }
}

void PreferenceStore::Change(StoreChange change) {
  std::vector<StoreChange> changes;
  changes.push_back(std::move(change));
  Change(std::move(changes));
}

// Makes the changes one write: they share one journal group, become visible to readers under one
// lock, and only the last has endsWrite set, which keeps WriteChunk from splitting them. An empty
// list does nothing, not even call onCommitted.
void PreferenceStore::Change(std::vector<StoreChange> changes) {
  if (changes.empty()) return;
  std::optional<StoreProblem> problem;
  std::uint64_t sequence = 0;
  std::uint64_t writes = 0;
  bool held = false;
  std::vector<std::string> keys;
  // The keys are copied now because the changes are moved into pending_ before the callback runs.
  if (options_.onCommitted) {
    for (const StoreChange& change : changes) keys.push_back(change.key);
  }
  {
    // The append runs under journalMutex_ alone: the worker never holds it for I/O, and it
    // never waits on it while holding mutex_.
    const std::lock_guard journalLock(journalMutex_);
    const auto now = std::chrono::steady_clock::now();
    for (StoreChange& change : changes) {
      // Numbering, appending and queueing all happen under journalMutex_, so the journal and
      // pending_ hold the changes in the same ascending order.
      change.sequence = sequence = ++lastSequence_;
      change.endsWrite = false;
      change.made = now;
    }
    changes.back().endsWrite = true;
    std::string error;
    int systemError = 0;
    bool appended = true;
    // A failed append does not reject the write: it is still applied in memory and queued for the
    // database, and the problem is reported after the locks are released.
    if (journal_ && !journal_->AppendGroup(changes, error, systemError)) {
      appended = false;
      const bool full = systemError == ENOSPC || systemError == EFBIG || systemError == EDQUOT;
      problem = StoreProblem{full ? StoreProblemKind::DiskFull : StoreProblemKind::Io,
                             detail::StoreProblemMessage(file_, "cannot keep writes safe against a crash",
                                                         full ? "the disk is full" : "I/O error", error)};
    }
    const std::lock_guard lock(mutex_);
    if (!appended) ++appendFailures_;
    // The maximum time point stands for nothing waiting, so only the first waiting change sets the
    // age.
    if (oldestWaiting_ == std::chrono::steady_clock::time_point::max()) oldestWaiting_ = now;
    for (StoreChange& change : changes) {
      ApplyTo(values_, change);
      pending_.push_back(std::move(change));
    }
    writes = ++committedWrites_;
    // Back-pressure (see BacklogChanges), never while the file is out of reach: then the
    // writes wait in memory for it. The wait itself comes after journalMutex_ is released.
    held = reachable_ && durableSequence_ + BacklogChanges < sequence && now - oldestWaiting_ > DurabilityWindow / 4;
  }
  wake_.notify_one();
  if (problem) Report(*problem);
  if (!detail::StoreHasWorkerThread()) {
    WorkerLoop();  // one pass on this thread
    detail::StoreFilesChanged(writes);
  }
  if (held) {
    std::unique_lock lock(mutex_);
    // Waits for the backlog to shrink to half the bound that triggered the wait. An unreachable
    // file or a stop also ends it, as durableSequence_ might then not advance.
    caughtUp_.wait(lock, [&] { return !reachable_ || stop_ || durableSequence_ + BacklogChanges / 2 >= sequence; });
  }
  if (options_.durability == StoreDurability::PowerLoss) WaitDurable(sequence, false);
  // No lock is held here, so the callback can read the store.
  if (options_.onCommitted) options_.onCommitted(writes, keys);
}

// The batch goes through as a single write, however many changes it holds.
void PreferenceStore::Commit(StoreBatch batch) { Change(std::move(batch.changes_)); }

StoreBatch& StoreBatch::SetInt(std::string_view key, int value) {
  // The sequence 0 is a placeholder; Change assigns the real number at commit.
  changes_.push_back(detail::StoreChange{0, detail::StoreChange::Op::Set, std::string(key), value});
  return *this;
}

StoreBatch& StoreBatch::SetFloat(std::string_view key, float value) {
  changes_.push_back(detail::StoreChange{0, detail::StoreChange::Op::Set, std::string(key), value});
  return *this;
}

StoreBatch& StoreBatch::SetString(std::string_view key, std::string_view value) {
  changes_.push_back(detail::StoreChange{0, detail::StoreChange::Op::Set, std::string(key), std::string(value)});
  return *this;
}

StoreBatch& StoreBatch::DeleteKey(std::string_view key) {
  changes_.push_back(detail::StoreChange{0, detail::StoreChange::Op::Delete, std::string(key), {}});
  return *this;
}

// The caller must hold mutex_. A key stored as another kind counts as absent, so GetInt on a
// string key gives the default, although HasKey is true for it.
const detail::KeyTable::Entry* PreferenceStore::Find(std::string_view key, detail::KeyTable::Kind kind) const {
  const detail::KeyTable::Entry* entry = values_.Find(key);
  return entry != nullptr && entry->kind == kind ? entry : nullptr;
}

void PreferenceStore::SetInt(std::string_view key, int value) {
  Change(StoreChange{0, StoreChange::Op::Set, std::string(key), value});
}

int PreferenceStore::GetInt(std::string_view key, int defaultValue) const {
  const std::lock_guard lock(mutex_);
  const auto* entry = Find(key, detail::KeyTable::Kind::Int);
  return entry != nullptr ? detail::KeyTable::IntOf(*entry) : defaultValue;
}

void PreferenceStore::SetFloat(std::string_view key, float value) {
  Change(StoreChange{0, StoreChange::Op::Set, std::string(key), value});
}

float PreferenceStore::GetFloat(std::string_view key, float defaultValue) const {
  const std::lock_guard lock(mutex_);
  const auto* entry = Find(key, detail::KeyTable::Kind::Float);
  return entry != nullptr ? detail::KeyTable::FloatOf(*entry) : defaultValue;
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) {
  Change(StoreChange{0, StoreChange::Op::Set, std::string(key), std::string(value)});
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) const {
  const std::lock_guard lock(mutex_);
  const auto* entry = Find(key, detail::KeyTable::Kind::String);
  // The text is copied while the lock is held, as a later change may alter the table.
  return std::string(entry != nullptr ? values_.TextOf(*entry) : defaultValue);
}

bool PreferenceStore::HasKey(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  return values_.Find(key) != nullptr;
}

std::vector<std::pair<std::string, detail::StoredValue>> PreferenceStore::Entries() const {
  std::vector<std::pair<std::string, detail::StoredValue>> entries;
  {
    const std::lock_guard lock(mutex_);
    entries.reserve(values_.Size());
    for (const auto& entry : values_.Entries()) entries.emplace_back(values_.KeyOf(entry), values_.ValueOf(entry));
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
    // lastSequence_ is guarded by journalMutex_, not by mutex_.
    const std::lock_guard lock(journalMutex_);
    target = lastSequence_;
  }
  return WaitDurable(target, true);
}

// Takes a ticket and waits until a pass has answered it, whether that pass succeeded or not; the
// result then depends on durableSequence_. A checkpoint request needs a pass even when the
// sequence is already durable.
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
    detail::StoreFilesChanged(committedWrites_);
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
    const bool work = !pending_.empty() || !taken_.empty() || !db_ || !journal_;
    // A stop or an open request runs a pass at once; other work waits for retryAt_, which spaces
    // out tries after a failure.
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
    // Read before the work starts, so a request made during this pass is not answered by it. If 4
    // is read here and a fifth arrives meanwhile, answers_ becomes 4 and the loop runs again.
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
        // Held from the replay to the swap, so no change can reach the old table and miss the new
        // one. taken_ is older than pending_ and goes first.
        const std::lock_guard relock(mutex_);
        // What this process wrote while the file was out of reach wins over the file.
        for (const StoreChange& change : taken_) ApplyTo(values, change);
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
      // Change uses journal_ under journalMutex_ and the loop tests it under mutex_, so replacing
      // it takes both, in the usual order.
      const std::lock_guard journalLock(journalMutex_);
      const std::lock_guard relock(mutex_);
      journal_ = std::move(journal);
    }
    if (ok) ok = WriteBatch();
    if (ok && checkpoint) RunCheckpoint();

    lock.lock();
    reachable_ = ok;
    // Releases writers held back in Change, which do not wait for an unreachable file.
    if (!ok) caughtUp_.notify_all();
    // An append that failed during this pass keeps the trouble open, even though the database
    // write went well.
    if (ok && journal_ && appendFailures_ == failuresBefore) troubled_ = false;
    if (!ok) retryAt_ = std::chrono::steady_clock::now() + RetryInterval;
    answers_ = requests;
    answered_.notify_all();
    if (stopping || !detail::StoreHasWorkerThread()) return;
  }
}

void PreferenceStore::RunCheckpoint() {
  // The checkpoint thread may be copying too; the two never run at once.
  std::unique_lock lock(checkpointMutex_);
  checkpointWake_.wait(lock, [&] { return !checkpointRunning_; });
  // The flag, not the mutex, marks the copy as running, so WriteBatch can still set checkpointDue_
  // during a long copy.
  checkpointRunning_ = true;
  lock.unlock();
  if (options_.onCheckpoint) options_.onCheckpoint(false);
  auto failure = db_->Checkpoint();
  if (options_.onCheckpoint) options_.onCheckpoint(true);
  lock.lock();
  checkpointRunning_ = false;
  lock.unlock();
  // Wakes all waiters because this condition serves both those waiting for a copy to end and the
  // loop waiting for work.
  checkpointWake_.notify_all();
  if (failure) Report(*failure);
}

void PreferenceStore::CheckpointLoop() {
  // A connection of its own: a passive checkpoint there copies the log while the worker's
  // connection goes on committing, so a checkpoint never holds up a write's durability.
  std::unique_ptr<detail::StoreDatabase> db;
  std::unique_lock lock(checkpointMutex_);
  for (;;) {
    checkpointWake_.wait(lock, [&] { return checkpointStop_ || (checkpointDue_ && !checkpointRunning_); });
    if (checkpointStop_) return;
    checkpointDue_ = false;
    checkpointRunning_ = true;
    lock.unlock();
    std::optional<StoreProblem> failure;
    // Opened at the first checkpoint and kept for later ones; a failed open is tried again the
    // next time one is due.
    if (!db) {
      StoreProblem problem;
      db = detail::StoreDatabase::Open(file_, options_.busyTimeout, problem);
      if (!db) failure = problem;
    }
    if (db) {
      if (options_.onCheckpoint) options_.onCheckpoint(false);
      failure = db->Checkpoint();
      if (options_.onCheckpoint) options_.onCheckpoint(true);
    }
    if (failure) Report(*failure);
    lock.lock();
    checkpointRunning_ = false;
    checkpointWake_.notify_all();
  }
}

bool PreferenceStore::WriteBatch() {
  {
    const std::lock_guard lock(mutex_);
    if (taken_.empty()) {
      taken_.swap(pending_);
    } else {
      // Changes left in taken_ by a failed pass are older, so the new ones go behind them to keep
      // sequence order.
      for (StoreChange& change : pending_) taken_.push_back(std::move(change));
      pending_.clear();
    }
  }
  {
    // Later appends go to the other file, so the one holding these changes can be emptied
    // once they are durable.
    const std::lock_guard journalLock(journalMutex_);
    if (journal_) journal_->SwitchIfOtherEmpty();
  }
  while (!taken_.empty()) {
    if (!WriteChunk()) return false;
    if (db_->WalPages() >= CheckpointPages && !detail::StoreHasWorkerThread()) {
      RunCheckpoint();  // no checkpoint thread: copy the log here, between batches
    } else if (db_->WalPages() >= CheckpointPages) {
      {
        const std::lock_guard lock(checkpointMutex_);
        checkpointDue_ = true;
      }
      checkpointWake_.notify_all();
    }
  }
  int emptied = -1;
  {
    const std::lock_guard journalLock(journalMutex_);
    if (journal_) {
      // The two files are numbered 0 and 1, so this is the one not appended to. If its last change
      // is 40 and durableSequence_ is 55, the database has all it holds and it can be emptied.
      const int other = 1 - journal_->Active();
      const std::uint64_t last = journal_->LastIn(other);
      std::uint64_t durable = 0;
      {
        const std::lock_guard lock(mutex_);
        durable = durableSequence_;
      }
      if (last != 0 && last <= durable) emptied = other;
    }
  }
  // The inactive file takes no appends, so emptying it needs no lock.
  if (emptied >= 0 && journal_->Empty(emptied)) {
    // Marked only after the emptying succeeded; otherwise a later pass tries the file again.
    const std::lock_guard journalLock(journalMutex_);
    journal_->MarkEmpty(emptied);
  }
  return true;
}

bool PreferenceStore::WriteChunk() {
  // Whole writes from the front of taken_, until the key or change bound is reached.
  std::unordered_map<std::string_view, bool> keys;
  std::size_t count = 0;
  std::size_t cut = 0;
  // The bounds are tested only where a write ends, so a large write may exceed them but is never
  // split between transactions. With a change bound of 5 and writes of 3 and 4 changes, cut goes
  // from 3 to 7 and the loop stops.
  for (const StoreChange& change : taken_) {
    ++count;
    keys.emplace(std::string_view(change.key), true);
    if (change.endsWrite) {
      cut = count;
      if (keys.size() >= BatchKeys || count >= BatchChanges) break;
    }
  }
  if (cut == 0) cut = taken_.size();  // cannot happen: every write ends with endsWrite
  std::vector<StoreChange> chunk(std::make_move_iterator(taken_.begin()),
                                 std::make_move_iterator(taken_.begin() + static_cast<std::ptrdiff_t>(cut)));
  taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(cut));
  // Taken from the chunk because Coalesced sorts by key and drops changes, so its last element
  // need not have the highest sequence.
  const std::uint64_t last = chunk.back().sequence;
  if (auto failure = db_->Apply(Coalesced(chunk), generation_, last)) {
    // Back to the front in the old order, so the next pass retries them before anything newer.
    taken_.insert(taken_.begin(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
    Report(*failure);
    return false;
  }
  {
    const std::lock_guard lock(mutex_);
    durableSequence_ = last;
    // What remains in taken_ is older than pending_, so its first change gives the age that Change
    // checks for back-pressure.
    oldestWaiting_ = !taken_.empty()     ? taken_.front().made
                     : !pending_.empty() ? pending_.front().made
                                         : std::chrono::steady_clock::time_point::max();
  }
  caughtUp_.notify_all();
  if (options_.onDurable) options_.onDurable(last);
  return true;
}

}  // namespace Engine
