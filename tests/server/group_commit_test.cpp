// The tracker's writer thread on both backends: a batch of requests commits together; when one
// of them fails, that one alone is answered as not stored and the others are stored once,
// although their storage runs a second time after the batch's rollback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/group_commit.h"
#include "server/tracker_store.h"
#include "tests/fixtures/common/temp_folder.h"
#include "tests/fixtures/tracker/postgres_cluster.h"

namespace {

using Tracker::ColumnValue;
using Tracker::GroupCommitter;
using Tracker::TrackerStore;

enum class Backend { Sqlite, Postgres };

class GroupCommitTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      if (const std::string why = TestFixtures::PostgresCluster::Unavailable(); !why.empty()) GTEST_SKIP() << why;
      if (!cluster_) cluster_ = std::make_unique<TestFixtures::PostgresCluster>();
      location_ = cluster_->Uri();
      store_ = TrackerStore::Open(location_);
      store_->Query("SELECT 1");
      return;
    }
    folder_ = std::make_unique<TestFixtures::TempFolder>("group-commit");
    location_ = "sqlite:" + (folder_->Path() / "tracker.db").string();
    store_ = TrackerStore::Open(location_);
  }
  void TearDown() override {
    store_.reset();
    folder_.reset();
  }
  /// Tokens of the push_tokens rows with `tag`, in insertion order.
  std::vector<std::string> Stored(const std::string& tag) {
    std::vector<std::string> tokens;
    for (const auto& row :
         store_->Query("SELECT push_token FROM push_tokens WHERE push_token LIKE $1 ORDER BY id", {tag + "%"})) {
      tokens.push_back(row["push_token"].get<std::string>());
    }
    return tokens;
  }

  static inline std::unique_ptr<TestFixtures::PostgresCluster> cluster_;
  std::unique_ptr<TestFixtures::TempFolder> folder_;  // SQLite: the database's folder
  std::string location_;
  std::unique_ptr<TrackerStore> store_;
};

INSTANTIATE_TEST_SUITE_P(Backends, GroupCommitTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

struct BatchCase {
  const char* name;
  std::vector<bool> fails;  // per request of one batch: its insert breaks a NOT NULL rule
};

TEST_P(GroupCommitTest, ARequestThatFailsLeavesTheOthersOfItsBatchStoredOnce) {
  const std::vector<BatchCase> cases = {
      {"all stored", {false, false, false, false, false}},
      {"one fails in the middle", {false, false, true, false, false}},
      {"first and last fail", {true, false, false, true}},
      {"every one fails", {true, true, true}},
  };
  // Each request stores with Insert(), which waits for its row, or with InsertLater(), whose
  // failure shows only when the batch (or the request's savepoint) ends.
  for (const bool later : {false, true})
    for (const BatchCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (later ? ", not waited for" : ", waited for"));
      const std::string tag = std::string(c.name) + (later ? "/later/" : "/");
      std::vector<std::string> expected;
      std::vector<std::future<bool>> answers;
      {
        GroupCommitter writer(*store_);
        // The first job holds the writer until every other job is queued, so they form one batch.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<bool> blockerDone;
        std::future<bool> blockerAnswer = blockerDone.get_future();
        writer.Submit({.apply = [released](TrackerStore&) { released.wait(); },
                       .done =
                           [&blockerDone](GroupCommitter::Outcome outcome) {
                             blockerDone.set_value(outcome == GroupCommitter::Outcome::Stored);
                           }});
        std::vector<std::promise<bool>> done(c.fails.size());
        for (std::size_t i = 0; i < c.fails.size(); ++i) {
          const std::string token = tag + std::to_string(i);
          if (!c.fails[i]) expected.push_back(token);
          answers.push_back(done[i].get_future());
          writer.Submit({.apply =
                             [token, fails = c.fails[i], later](TrackerStore& store) {
                               std::vector<ColumnValue> row = {{"game_id", std::int64_t{1}},
                                                               {"push_token", token},
                                                               {"received_ms", std::int64_t{1}}};
                               if (!fails) row.push_back({"player_id", std::int64_t{7}});
                               if (later) {
                                 store.InsertLater("push_tokens", row);
                               } else {
                                 store.Insert("push_tokens", row);
                               }
                             },
                         .done =
                             [&done, i](GroupCommitter::Outcome outcome) {
                               done[i].set_value(outcome == GroupCommitter::Outcome::Stored);
                             }});
        }
        release.set_value();
        EXPECT_TRUE(blockerAnswer.get());
        for (std::size_t i = 0; i < answers.size(); ++i) {
          EXPECT_EQ(answers[i].get(), !c.fails[i]) << "request " << i;
        }
      }
      EXPECT_EQ(Stored(tag), expected);
    }
}

}  // namespace

namespace {

// A batch window bounded by size: while one writer is busy, the other waits for company, but a
// full batch goes at once however long the window; and stopping stores what still waits.
TEST_P(GroupCommitTest, AFullBatchEndsItsWindowAndStoppingStoresTheRest) {
  if (GetParam() == Backend::Sqlite) GTEST_SKIP() << "SQLite stores through one writer, which never waits for company";
  constexpr std::size_t kExtra = 3;
  std::unique_ptr<TrackerStore> second = TrackerStore::Open(location_);
  std::mutex mutex;
  std::vector<std::size_t> batches;
  std::vector<std::promise<bool>> done(GroupCommitter::kMaxBatch + kExtra);
  std::vector<std::future<bool>> answers;
  for (auto& d : done) answers.push_back(d.get_future());
  GroupCommitter writer(std::vector<TrackerStore*>{store_.get(), second.get()}, {.onBatch =
                                                                                     [&](std::size_t requests) {
                                                                                       std::lock_guard lock(mutex);
                                                                                       batches.push_back(requests);
                                                                                     },
                                                                                 .window = std::chrono::hours(1)});
  // The first job holds one writer, so the other one waits for company.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  writer.Submit({.apply =
                     [released, &holding](TrackerStore&) {
                       holding.set_value();
                       released.wait();
                     },
                 .done = [](GroupCommitter::Outcome) {}});
  holding.get_future().wait();
  for (std::size_t i = 0; i < done.size(); ++i) {
    writer.Submit({.apply =
                       [i](TrackerStore& store) {
                         store.InsertLater("push_tokens", {{"game_id", std::int64_t{1}},
                                                           {"player_id", std::int64_t{7}},
                                                           {"push_token", "window/" + std::to_string(i)},
                                                           {"received_ms", std::int64_t{1}}});
                       },
                   .done =
                       [&done, i](GroupCommitter::Outcome outcome) {
                         done[i].set_value(outcome == GroupCommitter::Outcome::Stored);
                       }});
  }
  for (std::size_t i = 0; i < GroupCommitter::kMaxBatch; ++i) ASSERT_TRUE(answers[i].get()) << i;
  release.set_value();
  writer.Stop();
  for (std::size_t i = GroupCommitter::kMaxBatch; i < answers.size(); ++i) EXPECT_TRUE(answers[i].get()) << i;
  std::sort(batches.begin(), batches.end());
  EXPECT_EQ(batches, (std::vector<std::size_t>{1, kExtra, GroupCommitter::kMaxBatch}));
  EXPECT_EQ(Stored("window/").size(), done.size());
}

}  // namespace
