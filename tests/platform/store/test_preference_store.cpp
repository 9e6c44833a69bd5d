/*
 * Exercises a preference store on real files: what it returns, what survives reopening, a killed
 * process or a failed write, and which paths it refuses. A table of cases pairs writes with the
 * answers expected from the getters, checked on the writing store and again on a reopened one.
 * Where a test needs a kill or a file size limit, a forked child does the writing and the parent
 * then opens the same file to judge what is left.
 */
#include "platform/store/preference_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Engine::PreferenceStore;
using Engine::StoreError;
namespace fs = std::filesystem;

// These defaults differ from the values the cases write, so an answer shows whether it was stored
// or fell back.
constexpr int IntDefault = -7;
constexpr float FloatDefault = -7.5f;
const std::string StringDefault = "<default>";

// A fresh folder per test on the build disk.
class PreferenceStoreTest : public ::testing::Test {
protected:
    // The process id keeps parallel test processes apart. Ids get reused, so leftovers of a
    // crashed run are removed first.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(TOL_BINARY_DIR) / "test_data" / "preference_store" /
                  (std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Folder() const { return folder_; }
    // SetUp does not make "data", so the first store opened on this path has to create that folder
    // itself.
    fs::path StoreFile() const { return folder_ / "data" / "prefs.db"; }

private:
    fs::path folder_;
};

// Comparing bits tells -0.0f from 0.0f, which == would not. Two NaNs match whatever their payload
// bits.
bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// What each getter must give for a key after the writes of one case.
struct Expectation {
    std::string key;
    bool has;
    // An absent key or one of another kind gives the default here: after SetInt("i", 42) the three
    // fields are 42, -7.5f and "<default>".
    int asInt;
    float asFloat;
    std::string asString;
};

// The first byte is NUL, so code that treated this 1 MiB value as a C string would cut it to
// nothing.
std::string BigString() {
    std::string text;
    for (int i = 0; i < (1 << 20); ++i) {
        text.push_back(static_cast<char>(i % 251));  // every byte value, NUL included
    }
    return text;
}

// The cases share one store and are checked again after the last write, so each needs a key that
// no other case writes.
struct KindCase {
    const char* name;
    std::function<void(PreferenceStore&)> write;
    Expectation expect;
};

// Where a case writes one key twice with different kinds, the newer must win: after SetInt("x", 1)
// and SetString("x", "one"), the int getter falls back to -7.
std::vector<KindCase> KindCases() {
    // Pasted into a quoted SQL literal, this text would end the literal and start another
    // statement. The lambda copies it because this local is gone when the case runs.
    const std::string injection = "x'); DROP TABLE preferences; --";
    return {
        {"int", [](PreferenceStore& s) { s.SetInt("i", 42); }, {"i", true, 42, FloatDefault, StringDefault}},
        {"int extremes", [](PreferenceStore& s) { s.SetInt("min", INT_MIN); }, {"min", true, INT_MIN, FloatDefault, StringDefault}},
        {"int max", [](PreferenceStore& s) { s.SetInt("max", INT_MAX); }, {"max", true, INT_MAX, FloatDefault, StringDefault}},
        {"float", [](PreferenceStore& s) { s.SetFloat("f", 0.1f); }, {"f", true, IntDefault, 0.1f, StringDefault}},
        {"float zero is present", [](PreferenceStore& s) { s.SetFloat("z", -0.0f); }, {"z", true, IntDefault, -0.0f, StringDefault}},
        {"float nan", [](PreferenceStore& s) { s.SetFloat("nan", std::nanf("")); },
         {"nan", true, IntDefault, std::nanf(""), StringDefault}},
        {"float infinity", [](PreferenceStore& s) { s.SetFloat("inf", -INFINITY); }, {"inf", true, IntDefault, -INFINITY, StringDefault}},
        {"float subnormal", [](PreferenceStore& s) { s.SetFloat("tiny", std::numeric_limits<float>::denorm_min()); },
         {"tiny", true, IntDefault, std::numeric_limits<float>::denorm_min(), StringDefault}},
        {"string", [](PreferenceStore& s) { s.SetString("s", "hello"); }, {"s", true, IntDefault, FloatDefault, "hello"}},
        {"empty string is present", [](PreferenceStore& s) { s.SetString("e", ""); }, {"e", true, IntDefault, FloatDefault, ""}},
        {"absent", [](PreferenceStore&) {}, {"absent", false, IntDefault, FloatDefault, StringDefault}},
        {"empty key", [](PreferenceStore& s) { s.SetInt("", 5); }, {"", true, 5, FloatDefault, StringDefault}},
        {"int replaced by string", [](PreferenceStore& s) { s.SetInt("x", 1); s.SetString("x", "one"); },
         {"x", true, IntDefault, FloatDefault, "one"}},
        {"string replaced by float", [](PreferenceStore& s) { s.SetString("y", "z"); s.SetFloat("y", 2.5f); },
         {"y", true, IntDefault, 2.5f, StringDefault}},
        {"float replaced by int", [](PreferenceStore& s) { s.SetFloat("w", 2.5f); s.SetInt("w", 3); },
         {"w", true, 3, FloatDefault, StringDefault}},
        {"quote in key and value", [](PreferenceStore& s) { s.SetString("a'b", "c\"d'e"); },
         {"a'b", true, IntDefault, FloatDefault, "c\"d'e"}},
        {"injection text is data", [injection](PreferenceStore& s) { s.SetString(injection, injection); },
         {injection, true, IntDefault, FloatDefault, injection}},
        {"unicode", [](PreferenceStore& s) { s.SetString("kl\xc3\xa4us \xe2\x86\x92", "\xf0\x9f\x9a\x93 \xe6\x97\xa5"); },
         {"kl\xc3\xa4us \xe2\x86\x92", true, IntDefault, FloatDefault, "\xf0\x9f\x9a\x93 \xe6\x97\xa5"}},
        {"big string with every byte", [](PreferenceStore& s) { s.SetString("big", BigString()); },
         {"big", true, IntDefault, FloatDefault, BigString()}},
    };
}

void Check(const PreferenceStore& store, const Expectation& e, const std::string& context) {
    SCOPED_TRACE(context + ", key \"" + e.key.substr(0, 40) + "\"");
    EXPECT_EQ(store.HasKey(e.key), e.has);
    EXPECT_EQ(store.GetInt(e.key, IntDefault), e.asInt);
    const float f = store.GetFloat(e.key, FloatDefault);
    EXPECT_TRUE(SameFloat(f, e.asFloat)) << f << " vs " << e.asFloat;
    const std::string s = store.GetString(e.key, StringDefault);
    // Size and content are checked apart, and content through EXPECT_TRUE, so a mismatch in the 1
    // MiB case does not print both strings.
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
    // The block above has destroyed the writing store, so these answers cannot come from memory it
    // held.
    const PreferenceStore reopened(StoreFile());
    for (const KindCase& c : cases) {
        Check(reopened, c.expect, std::string(c.name) + " (reopened)");
    }
    // Defaults of the getters themselves.
    EXPECT_EQ(reopened.GetInt("absent"), 0);
    EXPECT_EQ(reopened.GetFloat("absent"), 0.0f);
    EXPECT_EQ(reopened.GetString("absent"), "");
}

// The first two stores are closed by their blocks, so each deletion is checked in the store that
// made it and again after a reopen.
TEST_F(PreferenceStoreTest, DeletionRemovesKeysDurably) {
    {
        PreferenceStore store(StoreFile());
        store.SetInt("a", 1);
        store.SetFloat("b", 2);
        store.SetString("c", "3");
        store.DeleteKey("b");
        store.DeleteKey("never written");
        EXPECT_EQ(std::vector<bool>({store.HasKey("a"), store.HasKey("b"), store.HasKey("c")}),
                  std::vector<bool>({true, false, true}));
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

// Runs `body` in a forked child; returns its wait status. The child never returns into gtest.
int RunInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 100;
        try {
            code = body();
        } catch (...) {
            code = 101;
        }
        // _exit skips exit handlers and the flush of stdio buffers copied by fork, so parent
        // output is not printed twice. TearDown does not run either, which leaves the folder for
        // the parent.
        _exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST_F(PreferenceStoreTest, KilledProcessLosesNothingWritten) {
    constexpr int KeyCount = 300;
    const fs::path file = StoreFile();
    const int status = RunInChild([&] {
        // Opened inside the child because an SQLite connection must not be carried across a fork.
        PreferenceStore store(file);
        for (int i = 0; i < KeyCount; ++i) {
            store.SetInt("int" + std::to_string(i), i * 7);
            store.SetString("text" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x'));
        }
        store.SetFloat("float", 0.25f);
        store.SetString("replaced", "old");
        store.SetInt("replaced", 12);
        store.SetInt("deleted", 1);
        store.DeleteKey("deleted");
        store.SetString("last", "written just before the kill");
        raise(SIGKILL);  // no destructor, no close, no checkpoint
        return 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The commits live only in the write-ahead log: nothing closed or checkpointed the store.
    const fs::path wal = fs::path(file.string() + "-wal");
    // Checked before the reopening below, because SQLite normally folds the log into the database
    // and deletes it when the last connection closes.
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_GT(fs::file_size(wal), 0u);

    const PreferenceStore store(file);
    for (int i = 0; i < KeyCount; ++i) {
        // The fallbacks -1 and "-" match no written value, so a lost key fails even at i = 0,
        // which stores 0 and "".
        ASSERT_EQ(store.GetInt("int" + std::to_string(i), -1), i * 7) << i;
        ASSERT_EQ(store.GetString("text" + std::to_string(i), "-"), std::string(static_cast<std::size_t>(i), 'x')) << i;
    }
    EXPECT_EQ(store.GetFloat("float"), 0.25f);
    EXPECT_EQ(store.GetInt("replaced"), 12);
    EXPECT_EQ(store.GetString("replaced", "default"), "default");
    EXPECT_FALSE(store.HasKey("deleted"));
    EXPECT_EQ(store.GetString("last"), "written just before the kill");
}

// The child provokes the failure and sends the error text through a pipe. The limit belongs in a
// child because it binds the whole process and would hamper later tests.
TEST_F(PreferenceStoreTest, FailedWriteThrowsAndKeepsTheOldValue) {
    const fs::path file = StoreFile();
    { PreferenceStore(file).SetString("big", "old"); }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int status = RunInChild([&] {
        close(pipeFds[0]);
        // Opened before the limit is set, so that the large write is what runs into it.
        PreferenceStore store(file);
        // Files of this process may not grow past 64 KiB: the 1 MiB write hits a full "disk".
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 65536 bytes and the value 1048576. With SIGXFSZ ignored, writing past the
        // limit returns an error the store can report; by default the signal would kill the child.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            store.SetString("big", std::string(1 << 20, 'b'));
        } catch (const StoreError& error) {
            const std::string message = error.what();
            (void)!write(pipeFds[1], message.data(), message.size());
            // 0 means a StoreError arrived and 2 that nothing was thrown; another exception type
            // becomes 101 in RunInChild.
            return 0;
        }
        return 2;  // the failure was swallowed
    });
    // The parent must close its own copy of the write end, or the read loop would never see end of
    // file and would hang.
    close(pipeFds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the write did not report its failure";
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("cannot write key \"big\""), std::string::npos) << message;
   

    const PreferenceStore store(file);
    EXPECT_EQ(store.GetString("big"), "old");
}

TEST_F(PreferenceStoreTest, UnusableFilesGiveClearErrors) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& folder)> prepare;  // returns the store path
        const char* expected;
    };
    const Case cases[] = {
        {"garbage bytes",
         [](const fs::path& folder) {
             const fs::path file = folder / "garbage.db";
             std::ofstream out(file, std::ios::binary);
             for (int i = 0; i < 8192; ++i) {
                 // The pattern starts 7, 138, 13, so it cannot pass for the "SQLite format 3"
                 // header of a database.
                 out.put(static_cast<char>((i * 131 + 7) % 256));
             }
             return file;
         },
         "cannot open the file: file is not a database"},
        {"folder in the way",
         [](const fs::path& folder) {
             fs::create_directories(folder / "dir.db");
             return folder / "dir.db";
         },
         "cannot open the file"},
        {"data folder cannot be created",
         [](const fs::path& folder) {
             // The temporary stream closes at the end of the statement, leaving a regular file
             // under which no folder can be made.
             std::ofstream(folder / "blocker") << "a file, not a folder";
             return folder / "blocker" / "data" / "prefs.db";
         },
         "cannot create the data folder"},
        {"another application's database",
         [](const fs::path& folder) {
             // SQLite itself can open this file, so the refusal has to come from its contents,
             // even though a table has the name preferences.
             const fs::path file = folder / "other.db";
             sqlite3* db = nullptr;
             sqlite3_open(file.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE preferences (name TEXT, data BLOB)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return file;
         },
         "is not a preference store"},
    };
    for (const Case& c : cases) {
        const fs::path file = c.prepare(Folder());
        try {
            PreferenceStore store(file);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const StoreError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("\"" + file.string() + "\""), std::string::npos) << c.name << ": " << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
        }
    }
}

TEST_F(PreferenceStoreTest, ReadOnlyFileIsRefusedAtOpen) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind the superuser";
    }
    const fs::path file = StoreFile();
    { PreferenceStore(file).SetInt("k", 1); }
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // SQLite may fall back to a read-only connection on a write-protected file, so the constructor
    // has to notice that instead of leaving it to the first write.
    try {
        PreferenceStore store(file);
        ADD_FAILURE() << "opened";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be written"), std::string::npos) << error.what();
    }
    fs::permissions(file, fs::perms::owner_all);
}

}  // namespace
