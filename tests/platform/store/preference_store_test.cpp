/*
 * Checks that a preference store keeps its writes through closing, killed processes, a torn
 * journal, a full disk and an unreachable file. The usual shape is to write through one store, end
 * it by leaving its scope or by SIGKILL in a forked child, then open the same path again and
 * compare with expected values or a std::map model. Raw SQLite connections stand in for other
 * programs that lock, read or change the file. The store's callbacks tell the tests when to kill
 * and what was reported. The in-memory key table is also tested by itself.
 */
#include "platform/store/preference_store.h"
#include "tests/fixtures/common/temp_folder.h"

#include "platform/store/store_database.h"
#include "platform/store/store_key_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using Engine::PreferenceStore;
namespace fs = std::filesystem;

// The three defaults differ from every value the cases write and from the getters' own defaults
// (0, 0.0f and ""), so a getter that falls back can't be mistaken for one that found something.
constexpr int IntDefault = -7;
constexpr float FloatDefault = -7.5f;
const std::string StringDefault = "<default>";

// A fresh folder per test (the shared temporary folder), removed after it.
class PreferenceStoreTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return folder_.Path(); }
  // The data folder is not made by the fixture, so opening a store here also makes the store
  // create its parent folder.
  fs::path StoreFile() const { return folder_.Path() / "data" / "prefs.db"; }

 private:
  TestFixtures::TempFolder folder_{"preference-store"};
};

// Compares bits, because == would call -0.0f and 0.0f equal and so miss a lost sign. NaN is the
// exception: two NaNs match whatever their payload bits are.
bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// What each getter must give for a key after the writes of one case.
struct Expectation {
  std::string key;
  bool has;
  int asInt;
  float asFloat;
  std::string asString;
};

// Gives 1 MiB in which the bytes run from 0 to 250 and start over. As 251 is odd, the pattern
// doesn't line up with power-of-two blocks, so a chunk that is swapped or repeated shows up in the
// comparison.
std::string BigString() {
  std::string text;
  for (int i = 0; i < (1 << 20); ++i) {
    text.push_back(static_cast<char>(i % 251));  // every byte value, NUL included
  }
  return text;
}

// One write and what the getters must give afterwards. The same expectation is checked twice, in
// the writing store and after a reopen.
struct KindCase {
  const char* name;
  std::function<void(PreferenceStore&)> write;
  Expectation expect;
};

// The cases share one store and are checked again after all of them have written, so each needs a
// key that no other case uses. A case that reused "x", for instance, would overwrite what an
// earlier one expects to find after the reopen.
std::vector<KindCase> KindCases() {
  const std::string injection = "x'); DROP TABLE preferences; --";
  return {
      {"int", [](PreferenceStore& s) { s.SetInt("i", 42); }, {"i", true, 42, FloatDefault, StringDefault}},
      {"int extremes",
       [](PreferenceStore& s) { s.SetInt("min", INT_MIN); },
       {"min", true, INT_MIN, FloatDefault, StringDefault}},
      {"int max",
       [](PreferenceStore& s) { s.SetInt("max", INT_MAX); },
       {"max", true, INT_MAX, FloatDefault, StringDefault}},
      {"float", [](PreferenceStore& s) { s.SetFloat("f", 0.1f); }, {"f", true, IntDefault, 0.1f, StringDefault}},
      {"float zero is present",
       [](PreferenceStore& s) { s.SetFloat("z", -0.0f); },
       {"z", true, IntDefault, -0.0f, StringDefault}},
      {"float nan",
       [](PreferenceStore& s) { s.SetFloat("nan", std::nanf("")); },
       {"nan", true, IntDefault, std::nanf(""), StringDefault}},
      {"float infinity",
       [](PreferenceStore& s) { s.SetFloat("inf", -INFINITY); },
       {"inf", true, IntDefault, -INFINITY, StringDefault}},
      {"float subnormal",
       [](PreferenceStore& s) { s.SetFloat("tiny", std::numeric_limits<float>::denorm_min()); },
       {"tiny", true, IntDefault, std::numeric_limits<float>::denorm_min(), StringDefault}},
      {"string", [](PreferenceStore& s) { s.SetString("s", "hello"); }, {"s", true, IntDefault, FloatDefault, "hello"}},
      {"empty string is present",
       [](PreferenceStore& s) { s.SetString("e", ""); },
       {"e", true, IntDefault, FloatDefault, ""}},
      {"absent", [](PreferenceStore&) {}, {"absent", false, IntDefault, FloatDefault, StringDefault}},
      {"empty key", [](PreferenceStore& s) { s.SetInt("", 5); }, {"", true, 5, FloatDefault, StringDefault}},
      {"int replaced by string",
       [](PreferenceStore& s) {
         // A key holds one value of one kind. After the second write the int must be gone, so
         // GetInt gives its default and not 1. The two cases below do the same for the other
         // changes of kind.
         s.SetInt("x", 1);
         s.SetString("x", "one");
       },
       {"x", true, IntDefault, FloatDefault, "one"}},
      {"string replaced by float",
       [](PreferenceStore& s) {
         s.SetString("y", "z");
         s.SetFloat("y", 2.5f);
       },
       {"y", true, IntDefault, 2.5f, StringDefault}},
      {"float replaced by int",
       [](PreferenceStore& s) {
         s.SetFloat("w", 2.5f);
         s.SetInt("w", 3);
       },
       {"w", true, 3, FloatDefault, StringDefault}},
      {"quote in key and value",
       [](PreferenceStore& s) { s.SetString("a'b", "c\"d'e"); },
       {"a'b", true, IntDefault, FloatDefault, "c\"d'e"}},
      {"injection text is data",
       [injection](PreferenceStore& s) { s.SetString(injection, injection); },
       {injection, true, IntDefault, FloatDefault, injection}},
      {"unicode",
       [](PreferenceStore& s) { s.SetString("kl\xc3\xa4us \xe2\x86\x92", "\xf0\x9f\x9a\x93 \xe6\x97\xa5"); },
       {"kl\xc3\xa4us \xe2\x86\x92", true, IntDefault, FloatDefault, "\xf0\x9f\x9a\x93 \xe6\x97\xa5"}},
      {"big string with every byte",
       [](PreferenceStore& s) { s.SetString("big", BigString()); },
       {"big", true, IntDefault, FloatDefault, BigString()}},
  };
}

// Asks each getter about the same key, so a stored value has to appear in its own kind and as the
// passed default in the other two. An int 42, for example, must read as 42, -7.5f and "<default>".
void Check(const PreferenceStore& store, const Expectation& e, const std::string& context) {
  SCOPED_TRACE(context + ", key \"" + e.key.substr(0, 40) + "\"");
  EXPECT_EQ(store.HasKey(e.key), e.has);
  EXPECT_EQ(store.GetInt(e.key, IntDefault), e.asInt);
  const float f = store.GetFloat(e.key, FloatDefault);
  EXPECT_TRUE(SameFloat(f, e.asFloat)) << f << " vs " << e.asFloat;
  const std::string s = store.GetString(e.key, StringDefault);
  // Size and equality are checked apart, and equality through EXPECT_TRUE, so that a mismatch in
  // the 1 MiB case prints two sizes and not both strings.
  EXPECT_EQ(s.size(), e.asString.size());
  EXPECT_TRUE(s == e.asString);
}

TEST_F(PreferenceStoreTest, EveryKindRoundTripsAndOtherKindsReadAsDefault) {
  const std::vector<KindCase> cases = KindCases();
  {
    PreferenceStore store(StoreFile());
    EXPECT_EQ(store.File(), StoreFile());
    for (const KindCase& c : cases) {
      c.write(store);
      Check(store, c.expect, std::string(c.name) + " (same store)");
    }
  }
  // The first store was closed at the end of its scope, so these values can only come from disk.
  const PreferenceStore reopened(StoreFile());
  for (const KindCase& c : cases) {
    Check(reopened, c.expect, std::string(c.name) + " (reopened)");
  }
  // Defaults of the getters themselves.
  EXPECT_EQ(reopened.GetInt("absent"), 0);
  EXPECT_EQ(reopened.GetFloat("absent"), 0.0f);
  EXPECT_EQ(reopened.GetString("absent"), "");
}

// Opens the store three times: the second opening proves that a single deletion reached the disk,
// the third that DeleteAll did and that the write after it was not swept away with the rest.
TEST_F(PreferenceStoreTest, DeletionRemovesKeysDurably) {
  {
    PreferenceStore store(StoreFile());
    store.SetInt("a", 1);
    store.SetFloat("b", 2);
    store.SetString("c", "3");
    store.DeleteKey("b");
    // Deleting a key that does not exist must neither fail nor disturb the other keys.
    store.DeleteKey("never written");
    EXPECT_EQ(std::vector<bool>({store.HasKey("a"), store.HasKey("b"), store.HasKey("c")}),
              std::vector<bool>({true, false, true}));
    // The caller's default must come back here, not the 2 that was stored before the deletion.
    EXPECT_EQ(store.GetFloat("b", 9), 9);
  }
  {
    PreferenceStore store(StoreFile());
    EXPECT_FALSE(store.HasKey("b"));
    EXPECT_EQ(store.GetString("c"), "3");
    store.DeleteAll();
    EXPECT_FALSE(store.HasKey("a"));
    EXPECT_FALSE(store.HasKey("c"));
    store.SetInt("after", 4);  // still usable
    store.Save();
  }
  const PreferenceStore store(StoreFile());
  EXPECT_EQ(std::vector<bool>({store.HasKey("a"), store.HasKey("c"), store.HasKey("after")}),
            std::vector<bool>({false, false, true}));
}

// Writes far ahead of the worker go into the file in several transactions, each key written
// once with its last value: the file must end as if every write were applied in turn, and no
// transaction may end inside a batch. Each case is a sequence of steps; the model is a map.
TEST_F(PreferenceStoreTest, BacklogsBeyondOneTransactionKeepEveryWriteAndEveryBatchWhole) {
  // Rewrites sets the one key "same" count times, DistinctKeys sets k0, k1 and so on once each,
  // Batch commits b0, b1 and so on as one unit, and DeleteAllThenSome clears the store before it
  // writes k0 onward.
  struct Step {
    enum Kind { Rewrites, DistinctKeys, Batch, DeleteAllThenSome } kind;
    int count;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Two full key bounds and a remainder of 77, so the work can't fit in one transaction and the
  // last one is only partly filled.
  const int many = static_cast<int>(PreferenceStore::BatchKeys) * 2 + 77;
  const std::vector<Case> cases = {
      {"one key rewritten past the change bound",
       {{Step::Rewrites, static_cast<int>(PreferenceStore::BatchChanges) + 5}}},
      {"distinct keys past the key bound and the backlog", {{Step::DistinctKeys, many}}},
      {"a batch larger than a transaction after single writes",
       {{Step::DistinctKeys, 1000}, {Step::Batch, many}, {Step::Rewrites, 10}}},
      {"delete-all between writes", {{Step::DistinctKeys, many}, {Step::DeleteAllThenSome, 300}, {Step::Rewrites, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a store file, or keys of the case before would be missing from the
    // model.
    fs::remove_all(StoreFile().parent_path());
    std::map<std::string, std::string> model;
    // Needed because a transaction's end is reported only as a sequence number: the test has to
    // know which numbers belong to a batch to see whether one was split.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> batches;  // sequences of each batch, first and last
    std::vector<std::uint64_t> durable;
    std::mutex durableMutex;
    Engine::StoreOptions options;
    // Reports the sequence number up to which writes are durable. The list is guarded by a mutex
    // because the report may come from the store's worker while this thread is still writing.
    options.onDurable = [&](std::uint64_t upTo) {
      const std::lock_guard lock(durableMutex);
      durable.push_back(upTo);
    };
    {
      PreferenceStore store(StoreFile(), options);
      // Mirrors the store's own numbering: a single write takes one number, DeleteAll takes one,
      // and a batch takes one for each of its changes. If this count drifts from the store's, the
      // check for split batches looks at the wrong ranges.
      std::uint64_t sequence = 0;
      int round = 0;
      for (const Step& step : c.steps) {
        ++round;
        if (step.kind == Step::Batch) {
          Engine::StoreBatch batch;
          for (int i = 0; i < step.count; ++i) {
            const std::string key = "b" + std::to_string(i);
            // The step's round is part of the value, so a write from an earlier step can't pass
            // for a later one to the same key: k5 is "1:5" after the first step and "2:5" after
            // the second.
            const std::string value = std::to_string(round) + "/" + std::to_string(i);
            batch.SetString(key, value);
            model[key] = value;
          }
          store.Commit(std::move(batch));
          // After 1000 single writes the batch covers 1001 to 1000 + count, both ends included.
          batches.emplace_back(sequence + 1, sequence + static_cast<std::uint64_t>(step.count));
          sequence += static_cast<std::uint64_t>(step.count);
          continue;
        }
        if (step.kind == Step::DeleteAllThenSome) {
          store.DeleteAll();
          // The model forgets everything at the same point in the sequence, so a store that
          // applied the deletion late, after some of the writes that follow it, would end up with
          // fewer keys.
          model.clear();
          ++sequence;
        }
        for (int i = 0; i < step.count; ++i) {
          const std::string key = step.kind == Step::Rewrites ? "same" : "k" + std::to_string(i);
          const std::string value = std::to_string(round) + ":" + std::to_string(i);
          store.SetString(key, value);
          model[key] = value;
          ++sequence;
        }
      }
    }
    {
      // The store is closed by now, and its destructor has had its chance to report the last
      // transactions.
      const std::lock_guard lock(durableMutex);
      for (const auto& [first, last] : batches) {
        for (const std::uint64_t upTo : durable) {
          // Ending on the last number is fine, as the batch is whole, and so is ending before the
          // first. With a batch at 1001 to 3000, both 1000 and 3000 pass, while 1001 and 2999 mean
          // that it was split.
          EXPECT_FALSE(upTo >= first && upTo < last) << "a transaction ended inside a batch, at " << upTo;
        }
      }
    }
    const PreferenceStore reopened(StoreFile());
    std::map<std::string, std::string> stored;
    // std::get throws for any other kind, which is right here because the steps write strings
    // only.
    for (const auto& [key, value] : reopened.Entries()) stored[key] = std::get<std::string>(value);
    EXPECT_EQ(stored.size(), model.size());
    EXPECT_TRUE(stored == model);
  }
}

// Runs `body` in a forked child; returns its wait status. The child never returns into gtest.
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 100 and above belong to this helper: 101 stands for an exception from the body.
    // Bodies return small numbers of their own.
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    // _exit runs no exit handlers or static destructors and doesn't flush the stdio buffers copied
    // by fork, so the child can't print the parent's pending output a second time.
    _exit(code);
  }
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would stay 0 and look like a clean
  // exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST_F(PreferenceStoreTest, KilledProcessLosesNothingWritten) {
  constexpr int KeyCount = 300;
  const fs::path file = StoreFile();
  const int status = RunInChild([&] {
    PreferenceStore store(file);
    for (int i = 0; i < KeyCount; ++i) {
      store.SetInt("int" + std::to_string(i), i * 7);
      // Lengths run from 0 to 299, so the set includes an empty string (text0), which must come
      // back as present.
      store.SetString("text" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x'));
    }
    store.SetFloat("float", 0.25f);
    store.SetString("replaced", "old");
    // Changes of kind and deletions also have to be recovered in order: replayed the wrong way
    // round, "replaced" would be a string again and "deleted" would exist.
    store.SetInt("replaced", 12);
    store.SetInt("deleted", 1);
    store.DeleteKey("deleted");
    store.SetString("last", "written just before the kill");
    raise(SIGKILL);  // no destructor, no close, no checkpoint
    return 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  const PreferenceStore store(file);
  for (int i = 0; i < KeyCount; ++i) {
    // The defaults -1 and "-" are values the child never wrote. With the getters' own defaults, a
    // lost int0 or text0 would go unnoticed, since those hold 0 and "".
    ASSERT_EQ(store.GetInt("int" + std::to_string(i), -1), i * 7) << i;
    ASSERT_EQ(store.GetString("text" + std::to_string(i), "-"), std::string(static_cast<std::size_t>(i), 'x')) << i;
  }
  EXPECT_EQ(store.GetFloat("float"), 0.25f);
  EXPECT_EQ(store.GetInt("replaced"), 12);
  EXPECT_EQ(store.GetString("replaced", "default"), "default");
  EXPECT_FALSE(store.HasKey("deleted"));
  EXPECT_EQ(store.GetString("last"), "written just before the kill");
}

TEST_F(PreferenceStoreTest, BatchIsOneWriteAndAKillAfterItKeepsAllOfIt) {
  // Each batch moves a count from one key to two others, as a report moves seconds into a
  // queued record; the process dies right after the chosen write, before any close.
  struct Case {
    int killAfter;  // committed writes (a single change or a batch) before the kill
  };
  for (const Case c : {Case{1}, Case{2}, Case{3}, Case{57}, Case{200}}) {
    SCOPED_TRACE(c.killAfter);
    const fs::path file = Folder() / ("kill-" + std::to_string(c.killAfter)) / "prefs.db";
    std::vector<std::uint64_t> committed;
    const int status = RunInChild([&] {
      Engine::StoreOptions options;
      // The kill comes from inside the callback, so the test counts on the callback running after
      // the write is committed and before the writing call returns. If it ran later, another batch
      // could slip in and the exact counts below would fail.
      options.onCommitted = [&](std::uint64_t writes, const std::vector<std::string>&) {
        if (static_cast<int>(writes) == c.killAfter) raise(SIGKILL);
      };
      PreferenceStore store(file, options);
      store.SetInt("duration", 0);  // write 1
      // Has no end condition: the callback ends the process. A callback that never fired would
      // leave the parent waiting for ever.
      for (int i = 1;; ++i) {       // write i + 1
        Engine::StoreBatch batch;
        batch.SetInt("duration", i).SetString("queue", "record " + std::to_string(i)).DeleteKey("gone");
        batch.SetInt("records", i);
        // In even rounds the key is deleted and set again within one batch, so the changes of a
        // batch must apply in the order in which they were added.
        if (i % 2 == 0) batch.SetString("gone", "comes back next time");
        store.Commit(std::move(batch));
      }
      return 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    const PreferenceStore store(file);
    // Write 1 is the plain SetInt, the rest are batches. A kill after write 57 leaves 56 batches:
    // both counters hold 56, the queue holds "record 56", and "gone" exists because 56 is even. A
    // kill after write 1 leaves none, so "records" and "queue" give their defaults.
    const int batches = c.killAfter - 1;
    EXPECT_EQ(store.GetInt("duration", -1), batches);
    EXPECT_EQ(store.GetInt("records", 0), batches);
    EXPECT_EQ(store.GetString("queue", "none"), batches == 0 ? "none" : "record " + std::to_string(batches));
    EXPECT_EQ(store.HasKey("gone"), batches > 0 && batches % 2 == 0);
  }
  // An empty batch writes nothing.
  Engine::StoreOptions options;
  std::uint64_t writes = 0;
  options.onCommitted = [&](std::uint64_t count, const std::vector<std::string>&) { writes = count; };
  PreferenceStore store(StoreFile(), options);
  store.Commit(Engine::StoreBatch{});
  EXPECT_EQ(writes, 0u);
}

TEST_F(PreferenceStoreTest, ATornBatchInTheJournalLeavesNoneOfItsWrites) {
  const fs::path file = StoreFile();
  {
    PreferenceStore store(file);
    store.SetInt("before", 1);
  }
  // Another connection holds the file's write lock, so the child's writes stay in its journal.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  // Owns the connection, so an assertion that returns early still closes it and drops its lock.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> locker(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const int status = RunInChild([&] {
    PreferenceStore store(file);
    store.SetInt("single", 5);
    Engine::StoreBatch batch;
    // Three changes of different types in one record. If only part of it were applied, a or b
    // would exist, or "before" would be missing.
    batch.SetInt("a", 1).SetString("b", "two").DeleteKey("before");
    store.Commit(std::move(batch));
    raise(SIGKILL);
    return 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
  // The lock has to be gone before the store is opened below, so that it can bring the journal's
  // writes into the file.
  sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
  locker.reset();

  // The batch is the journal's last record: tear it (a power loss in the middle of the append).
  int torn = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().find("-pending-") == std::string::npos) continue;
    // Opened for reading and writing without truncation, so the records stay in place and a single
    // byte can be changed.
    std::fstream journal(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    std::size_t at = 16;  // magic and generation
    std::size_t last = 0;
    std::size_t lastEnd = 0;
    // Walks the records to find the end of the last one. Each has 8 bytes in front, the first four
    // being the payload's size. A record at 16 with a payload of 20 bytes ends at 16 + 8 + 20 =
    // 44, where the next one starts.
    while (at + 8 <= content.size()) {
      std::uint32_t size = 0;
      std::memcpy(&size, content.data() + at, sizeof size);
      // A size of zero, or one that reaches past the end of the file, means that there are no more
      // records; last and lastEnd keep the latest whole one.
      if (size == 0 || at + 8 + size > content.size()) break;
      last = at;
      lastEnd = at + 8 + size;
      at = lastEnd;
    }
    // A journal without a record has nothing to tear and must not be counted.
    if (lastEnd == 0) continue;
    ASSERT_GT(lastEnd, last);
    // Reading through istreambuf_iterator leaves the stream's state flags alone, so the stream is
    // still usable at the end of the file. The seek is also what lets a file stream change from
    // reading to writing.
    journal.seekp(static_cast<std::streamoff>(lastEnd - 1));
    // XOR with a value other than zero always changes the byte, so the tear can't leave the record
    // as it was.
    const char flipped = static_cast<char>(content[lastEnd - 1] ^ 0x5a);
    journal.write(&flipped, 1);
    ++torn;
  }
  // Zero would mean that the child's writes never stayed in a journal, and the checks below would
  // prove nothing.
  ASSERT_EQ(torn, 1) << "one journal holds the child's writes";

  const PreferenceStore store(file);
  EXPECT_EQ(store.GetInt("single", -1), 5) << "the write before the batch";
  EXPECT_FALSE(store.HasKey("a"));
  EXPECT_FALSE(store.HasKey("b"));
  EXPECT_EQ(store.GetInt("before", -1), 1) << "the batch's delete is undone with the rest";
}

TEST_F(PreferenceStoreTest, ProcessesOpeningANewStoreAtOnceAllSucceed) {
  constexpr int Rounds = 12;
  constexpr int Processes = 4;
  for (int round = 0; round < Rounds; ++round) {
    const fs::path file = Folder() / ("new" + std::to_string(round)) / "prefs.db";
    // A starting gate: the children block in read until the last write end of the pipe is closed,
    // so their openings overlap as much as possible.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < Processes; ++child) {
      const pid_t pid = fork();
      if (pid == 0) {
        // The child's own copy of the write end has to go first; while it is open, the read below
        // can't see the end of the pipe.
        close(gate[1]);
        char byte;
        (void)!read(gate[0], &byte, 1);  // returns when the parent closes the gate
        try {
          PreferenceStore store(file);
          store.SetInt("child" + std::to_string(child), child);
          // Leaves without running the store's destructor, so the value must already be
          // recoverable when SetInt returns.
          _exit(0);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "child %d: %s\n", child, error.what());
          _exit(1);
        }
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // every child starts opening at once
    for (const pid_t pid : children) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    // Opened only after all the children have ended, and must find one key from each: a process
    // that replaced the new file or journal of another would have lost that one's key.
    const PreferenceStore store(file);
    for (int child = 0; child < Processes; ++child) {
      EXPECT_EQ(store.GetInt("child" + std::to_string(child), -1), child) << "round " << round;
    }
  }
}

// What a store reported through its problem handler.
struct ProblemLog {
  std::vector<Engine::StoreProblem> problems;
  // The handler keeps a pointer to this log, so the log has to outlive the store and stay where it
  // is. The short busy timeout keeps the cases with a locked file from waiting long.
  Engine::StoreOptions Options() {
    Engine::StoreOptions options;
    options.busyTimeout = std::chrono::milliseconds(50);
    options.onProblem = [this](const Engine::StoreProblem& problem) { problems.push_back(problem); };
    return options;
  }
};

// Sets or clears the immutable attribute, which binds the superuser too; false when the file
// system or the process's capabilities do not allow it.
bool SetImmutable(const fs::path& file, bool on) {
  // Read-only access is enough for these ioctls, and a file that is already immutable can't be
  // opened for writing, so clearing the attribute would fail otherwise.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // The present flags are read first and written back with one bit changed, so the file's other
  // attributes survive. If the read fails, nothing is written.
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// A store file that another process keeps locked: a connection in exclusive locking mode that
// has written, so nobody else can even read the file until it closes.
std::shared_ptr<sqlite3> LockedByAnotherConnection(const fs::path& file) {
  { PreferenceStore(file).SetInt("stored before", 1); }
  // The store above has created the table and closed, so this connection finds a valid preferences
  // table to write its own row to.
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  std::shared_ptr<sqlite3> db(raw, sqlite3_close);
  // In exclusive locking mode the lock outlives the COMMIT and is held until the connection
  // closes, which happens when the last copy of the returned pointer is gone.
  sqlite3_exec(raw,
               "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
               "INSERT OR REPLACE INTO preferences VALUES ('holder', 1, 1); COMMIT",
               nullptr, nullptr, nullptr);
  return db;
}

TEST_F(PreferenceStoreTest, UnreachableFileKeepsWorkingFromMemoryAndNamesTheCause) {
  struct Case {
    const char* name;
    // Prepares the folder; returns the store path and, for causes that can go away, how to
    // remove the cause.
    std::function<fs::path(const fs::path& folder, std::function<void()>& remove)> prepare;
    // The kind and a piece of the message are checked separately, as two of the kinds below have
    // more than one cause.
    Engine::StoreProblemKind kind;
    const char* cause;
  };
  const Case cases[] = {
      {"locked by another process",
       [](const fs::path& folder, std::function<void()>& remove) {
         const fs::path file = folder / "locked.db";
         auto lock = LockedByAnotherConnection(file);
         // The lambda holds the only owner that remains after prepare returns, so the reset closes
         // the connection and frees the lock. It is mutable because reset changes the captured
         // copy, and the pointer is shared because std::function needs something it can copy.
         remove = [lock]() mutable { lock.reset(); };
         return file;
       },
       Engine::StoreProblemKind::Locked, "locked by another process"},
      {"read-only file",
       [](const fs::path& folder, std::function<void()>& remove) {
         const fs::path file = folder / "readonly.db";
         { PreferenceStore(file).SetInt("stored before", 1); }
         // Permission bits don't stop the superuser, so under root the file is made immutable
         // instead. Where that is not possible, the empty path tells the loop to skip the case.
         if (geteuid() == 0) {
           if (!SetImmutable(file, true)) return fs::path();
           remove = [file] { SetImmutable(file, false); };
         } else {
           fs::permissions(file, fs::perms::owner_read);
           remove = [file] { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); };
         }
         return file;
       },
       Engine::StoreProblemKind::ReadOnly, "read-only"},
      {"garbage bytes",
       [](const fs::path& folder, std::function<void()>&) {
         const fs::path file = folder / "garbage.db";
         std::ofstream out(file, std::ios::binary);
         // Fills the file with a fixed pattern that starts 7, 138, 13. It doesn't begin with
         // SQLite's header text, so the file can't pass for a database.
         for (int i = 0; i < 8192; ++i) {
           out.put(static_cast<char>((i * 131 + 7) % 256));
         }
         return file;
       },
       Engine::StoreProblemKind::NotAStore, "not a database"},
      {"another application's database",
       [](const fs::path& folder, std::function<void()>&) {
         const fs::path file = folder / "other.db";
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         // The table has the store's name but other columns, so finding a table called preferences
         // is not enough to accept the file.
         sqlite3_exec(db, "CREATE TABLE preferences (name TEXT, data BLOB)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return file;
       },
       Engine::StoreProblemKind::NotAStore, "another application's database"},
      {"folder in the way",
       [](const fs::path& folder, std::function<void()>& remove) {
         fs::create_directories(folder / "dir.db");
         remove = [folder] { fs::remove_all(folder / "dir.db"); };
         return folder / "dir.db";
       },
       Engine::StoreProblemKind::CannotOpen, "cannot be opened"},
      {"data folder cannot be created",
       [](const fs::path& folder, std::function<void()>&) {
         // A plain file stands where a folder is needed, so neither blocker/data nor the store in
         // it can be created.
         std::ofstream(folder / "blocker") << "a file, not a folder";
         return folder / "blocker" / "data" / "prefs.db";
       },
       Engine::StoreProblemKind::CannotOpen, "cannot create the data folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> removeCause;
    const fs::path file = c.prepare(Folder(), removeCause);
    // Only the read-only case returns an empty path, when the attribute can't be set.
    if (file.empty()) {
      std::printf("%s: skipped, the file cannot be made read-only here\n", c.name);
      continue;
    }
    ProblemLog log;
    {
      PreferenceStore store(file, log.Options());
      // The game plays on: defaults for what was never written here, the writes of this run.
      EXPECT_EQ(store.GetInt("stored before", -1), -1);
      store.SetInt("level", 3);
      store.SetString("name", "kept");
      store.DeleteKey("name");
      store.SetString("queue", "kept in memory");
      EXPECT_EQ(store.GetInt("level"), 3);
      EXPECT_FALSE(store.HasKey("name"));
      EXPECT_EQ(store.GetString("queue"), "kept in memory");
      // Save has to admit that nothing reached the disk, although reads and writes go on working
      // from memory.
      EXPECT_FALSE(store.Save());
      EXPECT_FALSE(store.Reachable());

      // One report, naming the file and the real cause.
      ASSERT_EQ(log.problems.size(), 1u);
      const std::string message = log.problems[0].message;
      EXPECT_EQ(log.problems[0].kind, c.kind) << message;
      EXPECT_NE(message.find("\"" + file.string() + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
      ASSERT_TRUE(store.Problem().has_value());
      EXPECT_EQ(store.Problem()->message, message);

      // For garbage, a foreign database and a blocked folder the case ends here: the continue
      // belongs to the loop over the cases, so the reopening below is skipped too.
      if (!removeCause) {
        continue;
      }
      // Once the cause is gone the kept writes reach the file.
      removeCause();
      // The same store recovers without being reopened, and the next line but one checks that the
      // recovery adds no second report.
      EXPECT_TRUE(store.Save());
      EXPECT_TRUE(store.Reachable());
      EXPECT_EQ(log.problems.size(), 1u);
    }
    ProblemLog reopenedLog;
    // A fresh store with its own log shows that the file holds the writes and opens without a
    // problem. "name" was set and deleted while the file was unreachable, so it must not appear.
    const PreferenceStore reopened(file, reopenedLog.Options());
    EXPECT_TRUE(reopenedLog.problems.empty());
    EXPECT_EQ(reopened.GetInt("level"), 3);
    EXPECT_FALSE(reopened.HasKey("name"));
    EXPECT_EQ(reopened.GetString("queue"), "kept in memory");
  }
}

// Reads everything a pipe gives until it closes.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  // Ends at 0 bytes, which read gives once every write end is closed, or on an error. The caller
  // must close its own write end first, or this would block for ever.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST_F(PreferenceStoreTest, FullDiskKeepsTheWriteAndRetriesIt) {
  const fs::path file = StoreFile();
  { PreferenceStore(file).SetString("big", "old"); }
  const std::string big(1 << 20, 'b');
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int status = RunInChild([&] {
    close(pipeFds[0]);
    ProblemLog log;
    PreferenceStore store(file, log.Options());
    // Files of this process may not grow past 64 KiB: the 1 MiB write meets a full "disk".
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Lowers only the soft limit. The hard limit stays as it was, so the child may raise the soft
    // one again further down without extra rights.
    const rlimit full{64 * 1024, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &full);
    store.SetString("big", big);
    const bool saved = store.Save();
    // The failed save must not cost the new value: reads have to give the 1 MiB string, not "old"
    // from the file.
    const bool kept = store.GetString("big") == big;
    std::string report;
    // Sends one line for each problem. The parent reads only after the child has ended, so the
    // text must fit in the pipe's buffer or both would wait for each other.
    for (const auto& problem : log.problems) {
      report += std::string(Engine::ToString(problem.kind)) + "|" + problem.message + "\n";
    }
    (void)!write(pipeFds[1], report.data(), report.size());
    if (saved || !kept) {
      // Exit code 2 means that the save claimed success or memory lost the value, 3 that saving
      // still failed with space available, and 0 that both steps went as expected.
      return 2;
    }
    setrlimit(RLIMIT_FSIZE, &limit);  // space again
    return store.Save() ? 0 : 3;
  });
  close(pipeFds[1]);
  const std::string report = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << report;
  // One line means one report, although both the write and the Save ran into the limit.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(report.rfind("disk full|", 0), 0u) << report;
  EXPECT_NE(report.find(file.string()), std::string::npos) << report;
  EXPECT_NE(report.find("the disk is full"), std::string::npos) << report;

  const PreferenceStore store(file);
  EXPECT_TRUE(store.GetString("big") == big);
}

// A store opened read-only by SQLite itself, for checks from outside.
bool IntegrityOk(const fs::path& file) {
  sqlite3* raw = nullptr;
  // Without the create flag a missing file is an error and not a new, empty database. The query
  // then adds nothing to the result, and the function returns false.
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  std::string result;
  sqlite3_exec(
      raw, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
        return 0;
      },
      &result, nullptr);
  return result == "ok";
}

TEST_F(PreferenceStoreTest, KillDuringABackgroundCheckpointLosesNothing) {
  constexpr int Keys = 200;
  constexpr int Attempts = 8;
  const fs::path file = StoreFile();
  int landed = 0;
  // Whether a kill hits a running checkpoint is a matter of timing, so there are up to eight
  // attempts, stopping after two hits. They share one file, and each goes on from what the last
  // one left.
  for (int attempt = 0; attempt < Attempts && landed < 2; ++attempt) {
    int events[2];
    ASSERT_EQ(pipe(events), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(events[0]);
      Engine::StoreOptions options;
      // 'c' as a checkpoint starts, 'd' when it is done; 'w' once per returned round.
      options.onCheckpoint = [&](bool finished) { (void)!write(events[1], finished ? "d" : "c", 1); };
      PreferenceStore store(file, options);
      // Continues from the stored round, so numbers only grow from one attempt to the next and an
      // old value can't be taken for a new one.
      const int start = store.GetInt("round", 0);
      for (int round = start + 1;; ++round) {
        for (int k = 0; k < Keys; ++k) {
          // A round writes about 600 KB (200 values of some 3000 bytes), which gives the
          // checkpoints enough to do for a kill to land in one. The number in front tells which
          // round wrote the value.
          store.SetString("key" + std::to_string(k), std::to_string(round) + std::string(3000, 'x'));
        }
        // Written after all the keys. If "round" holds 12, every key had already been given its
        // value for round 12; the checks after the kill rest on this order.
        store.SetInt("round", round);
        (void)!write(events[1], "w", 1);
      }
    }
    // The parent's write end must be closed, or the reads would not end when the child dies.
    close(events[1]);
    // Kill the writer as soon as a checkpoint has begun, after at least one round.
    bool wrote = false;
    char event = 0;
    while (read(events[0], &event, 1) == 1) {
      // A checkpoint before the first full round is let pass, because "round" might not be stored
      // yet and the check for a value above 0 would fail.
      wrote = wrote || event == 'w';
      if (event == 'c' && wrote) {
        kill(pid, SIGKILL);
        break;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Did the checkpoint finish before the kill? Then it did not land inside one.
    std::string after = ReadAll(events[0]);
    close(events[0]);
    if (after.find('d') == std::string::npos) {
      ++landed;
    }

    ASSERT_TRUE(IntegrityOk(file)) << "attempt " << attempt;
    // This store closes at the end of the attempt, before the next fork. An SQLite connection must
    // not be carried into a child process.
    const PreferenceStore store(file);
    const int round = store.GetInt("round", 0);
    ASSERT_GT(round, 0) << "attempt " << attempt;
    // Every key holds the last complete round or the one after it, which was under way.
    for (int k = 0; k < Keys; ++k) {
      const std::string value = store.GetString("key" + std::to_string(k));
      // atoi stops at the first x, so "12xxx" gives 12. A missing key gives an empty string and
      // therefore 0, which matches neither allowed round.
      const int stored = std::atoi(value.c_str());
      ASSERT_TRUE(stored == round || stored == round + 1)
          << "attempt " << attempt << " key " << k << ": " << stored << " after round " << round;
    }
  }
  EXPECT_GT(landed, 0) << "no kill landed inside a checkpoint";
}

// The in-memory table against a std::map, over random writes, rewrites between kinds,
// deletes (which move the last entry and shift probe runs) and clears, with strings large
// enough that rewriting them makes the arena compact itself many times over.
TEST(KeyTableTest, AgreesWithAMapOverRandomChanges) {
  struct Case {
    const char* name;
    int keys;         // distinct keys drawn from
    int changes;      // random changes made
    // With a share of 2, the draws 0 and 1 delete, 3, 6 and 9 set a string, 4 and 7 an int, and 2,
    // 5 and 8 a float.
    int deleteShare;  // out of 10
    std::size_t longest;
  };
  const Case cases[] = {
      {"few keys, long strings (compaction)", 40, 20000, 2, 5000},
      {"many keys, short values (growth, probe runs)", 30000, 120000, 3, 12},
      {"mostly deletes", 2000, 40000, 6, 64},
  };
  using Engine::detail::KeyTable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed seed lets a failure be repeated with the same build.
    std::mt19937 random(1234);
    KeyTable table;
    std::map<std::string, Engine::detail::StoredValue> model;
    // The assertions return from this lambda only, so after a mismatch the loop goes on and later
    // failures are reported as well.
    const auto check = [&](const std::string& key) {
      const KeyTable::Entry* entry = table.Find(key);
      const auto found = model.find(key);
      ASSERT_EQ(entry != nullptr, found != model.end()) << key;
      if (entry != nullptr) {
        ASSERT_EQ(table.KeyOf(*entry), key);
        ASSERT_TRUE(table.ValueOf(*entry) == found->second) << key;
      }
    };
    for (int i = 0; i < c.changes; ++i) {
      const std::string key = "k" + std::to_string(random() % static_cast<unsigned>(c.keys));
      const unsigned what = random() % 10;
      if (what < static_cast<unsigned>(c.deleteShare)) {
        table.Erase(key);
        model.erase(key);
      } else if (what % 3 == 0) {
        const std::string text(random() % (c.longest + 1), static_cast<char>('a' + random() % 26));
        table.Set(key, text);
        model[key] = text;
      } else if (what % 3 == 1) {
        const int value = static_cast<int>(random());
        table.Set(key, value);
        model[key] = value;
      } else {
        // Multiples of 1/8 up to 124.875 are exact in a float and never NaN, so the plain
        // comparison of values in the check is enough.
        const float value = static_cast<float>(random() % 1000) / 8.0f;
        table.Set(key, value);
        model[key] = value;
      }
      check(key);
      // Now and then looks at a key that was probably not just changed, to catch a change that
      // damaged some other entry.
      if (i % 997 == 0) check("k" + std::to_string(random() % static_cast<unsigned>(c.keys)));
      // Clears both sides halfway, so the second half shows that a table that was full once fills
      // up correctly again.
      if (i == c.changes / 2) {
        table.Clear();
        model.clear();
      }
    }
    ASSERT_EQ(table.Size(), model.size());
    for (const auto& [key, value] : model) check(key);
    // The loop above finds entries the table lacks; this one finds entries it should not have.
    for (const KeyTable::Entry& entry : table.Entries()) {
      EXPECT_EQ(model.count(std::string(table.KeyOf(entry))), 1u);
    }
  }
}

// A large store keeps a snapshot of its keys that the next open reads in one go. Whatever
// happens to the file between two opens, by this build or by an older one (which writes the
// table with its own statements and knows nothing of the snapshot), the reopened store must
// hold what the table holds, and the table must stay readable the way older builds read it.
TEST_F(PreferenceStoreTest, SnapshotOfALargeStoreNeverOutlivesTheTable) {
  using Value = Engine::detail::StoredValue;
  using Model = std::map<std::string, Value>;
  // Changes the file behind the store's back, so no store may have it open during the call.
  // sqlite3_free accepts the null pointer left when there was no error.
  const auto exec = [](const fs::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
  };
  // The table as an older build reads it.
  const auto tableOf = [](const fs::path& file) {
    Model rows;
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT key, kind, value FROM preferences", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // Takes the bytes with their length and not as a C string, so a NUL inside would not cut the
      // key short.
      const std::string key(reinterpret_cast<const char*>(sqlite3_column_blob(statement, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
      const int kind = sqlite3_column_int(statement, 1);
      if (kind == 1) rows[key] = sqlite3_column_int(statement, 2);
      if (kind == 2) {
        // SQLite has no NaN and stores it as NULL, so a NULL in a row of kind 2 stands for NaN.
        rows[key] = sqlite3_column_type(statement, 2) == SQLITE_NULL
                        ? std::numeric_limits<float>::quiet_NaN()
                        : static_cast<float>(sqlite3_column_double(statement, 2));
      }
      if (kind == 3) {
        // SQLite gives a null pointer for a blob of length zero, and such a row is an empty
        // string, not a missing value.
        const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, 2));
        rows[key] =
            std::string(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, 2)));
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return rows;
  };
  const auto snapshots = [](const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    sqlite3_stmt* statement = nullptr;
    // Stays -1 when the snapshot table doesn't exist, which keeps that apart from an empty table.
    int count = -1;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM preferences_snapshot", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return count;
  };
  // The variants can't be compared directly, because a NaN is not equal to itself. The index check
  // comes first, so an int 5 and a float 5 count as different.
  const auto same = [](const Model& a, const Model& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const auto other = b.find(key);
      if (other == b.end() || value.index() != other->second.index()) return false;
      if (const float* f = std::get_if<float>(&value)) {
        if (!SameFloat(*f, std::get<float>(other->second))) return false;
      } else if (value != other->second) {
        return false;
      }
    }
    return true;
  };
  // Far enough above the bound that the cases deleting a key or two still leave a large store.
  const int keys = static_cast<int>(Engine::detail::StoreDatabase::SnapshotKeys) + 500;

  struct Case {
    const char* name;
    // Changes the closed file (or the store, reopened) and the model the same way.
    std::function<void(const fs::path&, Model&)> between;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&, Model&) {}},
      {"this build writes, deletes and closes",
       [](const fs::path& file, Model& model) {
         PreferenceStore store(file);
         store.SetString("k7", "changed");
         store.DeleteKey("k8");
         store.SetFloat("new", 1.5f);
         model["k7"] = std::string("changed");
         model.erase("k8");
         model["new"] = 1.5f;
       }},
      {"an older build writes and deletes",
       [&](const fs::path& file, Model& model) {
         // One key is replaced, one deleted and one added, so the number of rows stays the same: a
         // row count alone would not show that the snapshot is out of date.
         exec(file,
              "INSERT OR REPLACE INTO preferences (key, kind, value) VALUES ('k7', 1, 77);"
              "DELETE FROM preferences WHERE key = 'k9';"
              "INSERT OR REPLACE INTO preferences (key, kind, value) VALUES ('older', 3, 'text')");
         model["k7"] = 77;
         model.erase("k9");
         model["older"] = std::string("text");
       }},
      {"an older build updates in place",
       [&](const fs::path& file, Model& model) {
         // Changes a value while leaving the set of keys as it was; k10 goes from -930 to 5.
         exec(file, "UPDATE preferences SET kind = 1, value = 5 WHERE key = 'k10'");
         model["k10"] = 5;
       }},
      {"an older build deletes every key",
       [&](const fs::path& file, Model& model) {
         // The snapshot still lists every key here, and none of them may come back.
         exec(file, "DELETE FROM preferences");
         model.clear();
       }},
      {"a snapshot cut short",
       [&](const fs::path& file, Model&) {
         exec(file, "UPDATE preferences_snapshot SET data = substr(data, 1, length(data) / 2)");
       }},
      {"a snapshot of garbage",
       [&](const fs::path& file, Model&) { exec(file, "UPDATE preferences_snapshot SET data = zeroblob(100)"); }},
      {"a snapshot whose lengths point past its end",
       [&](const fs::path& file, Model&) {
         // Overwrites bytes 24 to 27 and keeps the rest, so the total length is unchanged. Read
         // with the low byte first, they make 2147483647, far more than the data holds.
         exec(file, "UPDATE preferences_snapshot SET data = substr(data, 1, 23) || x'ffffff7f' || substr(data, 28)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(StoreFile().parent_path());
    Model model;
    {
      PreferenceStore store(StoreFile());
      Engine::StoreBatch batch;
      for (int i = 0; i < keys; ++i) {
        const std::string key = "k" + std::to_string(i);
        // Spreads the kinds over the keys: k0 is -1000, k6 is 2.0f, k11 is NaN, k12 is empty, and
        // k73 is "v73" followed by three NULs. Empty strings and trailing NULs would expose
        // lengths that are handled wrongly.
        switch (i % 5) {
          case 0:
            batch.SetInt(key, i * 7 - 1000);
            model[key] = i * 7 - 1000;
            break;
          case 1:
            batch.SetFloat(key, i % 10 == 1 ? std::nanf("") : static_cast<float>(i) / 3);
            model[key] = i % 10 == 1 ? std::nanf("") : static_cast<float>(i) / 3;
            break;
          case 2:
            batch.SetString(key, "");
            model[key] = std::string();
            break;
          default: {
            std::string text = "v" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 70), '\0');
            batch.SetString(key, text);
            model[key] = std::move(text);
          }
        }
      }
      // The empty key is a valid one and has to pass through the table and the snapshot like the
      // rest.
      batch.SetInt("", 3);
      model[""] = 3;
      store.Commit(std::move(batch));
    }
    EXPECT_EQ(snapshots(StoreFile()), 1) << "a large store closed without a snapshot";
    c.between(StoreFile(), model);
    // Checked before any reopening, to prove that the case changed file and model alike. The cases
    // that damage only the snapshot leave the table equal to the unchanged model.
    ASSERT_TRUE(same(tableOf(StoreFile()), model)) << "the table, read as an older build reads it";
    {
      const PreferenceStore reopened(StoreFile());
      Model stored;
      for (const auto& [key, value] : reopened.Entries()) stored[key] = value;
      EXPECT_EQ(stored.size(), model.size());
      EXPECT_TRUE(same(stored, model));
      // Also asks by key, since listing the entries doesn't go through a lookup. After the case
      // that deletes every key, the default must come back.
      EXPECT_EQ(reopened.GetInt("k0", -1), model.count("k0") != 0 ? -1000 : -1);
    }
    // Opened again after a close that wrote nothing: the snapshot (kept or made anew) agrees.
    const PreferenceStore again(StoreFile());
    Model stored;
    for (const auto& [key, value] : again.Entries()) stored[key] = value;
    EXPECT_TRUE(same(stored, model)) << "after a second open";
  }
}

}  // namespace
