// Durable single-key writes per second: the preference store (one SQLite commit per write)
// against the classic alternative that keeps all keys in memory and, on every write, rewrites
// the whole file, flushes it to the device and renames it over the old one.
//
// Both sides hold 400 int keys and change one per write. The timings alternate (Google
// Benchmark random interleaving over repetitions) so drift of the disk affects both alike;
// the ratio uses the medians of the repetitions' real time per write.

#include "platform/store/preference_store.h"

#include "bench/common/interleaved.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int KeyCount = 400;
constexpr int Repetitions = 9;
constexpr long TmpfsMagic = 0x01021994;

const char* const SqliteNormalName = "sqlite_wal_normal";
const char* const SqliteFullName = "sqlite_wal_full";
const char* const XmlName = "xml_rewrite_fsync_rename";

fs::path DataFolder() {
    if (const char* overridden = std::getenv("TOL_BENCH_DATA_DIR")) {
        return overridden;
    }
    return PREFS_BENCH_DIR;
}

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < KeyCount; ++i) {
        keys.push_back("key" + std::to_string(i));
    }
    return keys;
}

fs::path StorePath(Engine::StoreDurability durability) {
    return DataFolder() / (durability == Engine::StoreDurability::PowerLoss ? "full.db" : "normal.db");
}

void SqliteWrites(benchmark::State& state, Engine::StoreDurability durability) {
    const std::vector<std::string> keys = Keys();
    const fs::path file = StorePath(durability);
    {
        // Filled once, without per-write flushes; later repetitions reuse the file.
        Engine::PreferenceStore fill(file, Engine::StoreDurability::ProcessCrash);
        if (!fill.HasKey(keys.back())) {
            for (const std::string& key : keys) {
                fill.SetInt(key, 0);
            }
        }
    }
    Engine::PreferenceStore store(file, durability);
    int value = 0;
    for (auto _ : state) {
        store.SetInt(keys[static_cast<std::size_t>(value % KeyCount)], value);
        ++value;
    }
    state.SetItemsProcessed(state.iterations());
}

// The whole-file baseline: every write serializes all keys and replaces the file durably.
class XmlFilePreferences {
public:
    explicit XmlFilePreferences(fs::path file) : file_(std::move(file)), temporary_(file_.string() + ".tmp") {
        for (const std::string& key : Keys()) {
            values_.emplace(key, 0);
        }
    }

    bool SetInt(const std::string& key, int value) {
        values_[key] = value;
        std::string text = "<map>";
        for (const auto& [name, stored] : values_) {
            text += "<int name=\"";
            text += name;
            text += "\" value=\"";
            text += std::to_string(stored);
            text += "\"/>";
        }
        text += "</map>";
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        return ok && ::rename(temporary_.c_str(), file_.c_str()) == 0;
    }

private:
    fs::path file_;
    fs::path temporary_;
    std::map<std::string, int> values_;
};

void XmlRewrites(benchmark::State& state) {
    const std::vector<std::string> keys = Keys();
    XmlFilePreferences prefs(DataFolder() / "prefs.xml");
    int value = 0;
    for (auto _ : state) {
        if (!prefs.SetInt(keys[static_cast<std::size_t>(value % KeyCount)], value)) {
            state.SkipWithError("writing the XML file failed");
            break;
        }
        ++value;
    }
    state.SetItemsProcessed(state.iterations());
}

// Prints as usual and keeps every repetition's real time per write (microseconds).
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text, so the summary lines that follow start clean.
    CollectingReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
    }

    double Median(const std::string& name) const {
        const auto found = times_.find(name);
        if (found == times_.end() || found->second.empty()) {
            return 0;
        }
        return Bench::Median(found->second);
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = DataFolder();
    fs::create_directories(folder);
    struct statfs info {};
    if (statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == TmpfsMagic) {
        std::fprintf(stderr, "prefs_store: %s is on tmpfs; fsync costs nothing there, set TOL_BENCH_DATA_DIR to a disk folder\n",
                     folder.c_str());
    }
    std::printf("prefs_store data folder: %s\n", folder.c_str());

    std::vector<char*> args(argv, argv + argc);
    // Alternate the repetitions of the three timings (a later command-line flag still wins).
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    const auto setUp = [](benchmark::internal::Benchmark* b) {
        b->Repetitions(Repetitions)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    };
    setUp(benchmark::RegisterBenchmark(SqliteNormalName, SqliteWrites, Engine::StoreDurability::ProcessCrash));
    setUp(benchmark::RegisterBenchmark(SqliteFullName, SqliteWrites, Engine::StoreDurability::PowerLoss));
    setUp(benchmark::RegisterBenchmark(XmlName, XmlRewrites));

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double normal = reporter.Median(SqliteNormalName);
    const double full = reporter.Median(SqliteFullName);
    const double xml = reporter.Median(XmlName);
    const auto perSecond = [](double microseconds) { return microseconds > 0 ? 1e6 / microseconds : 0.0; };
    std::printf("prefs_store medians (us/write): sqlite synchronous=NORMAL %.2f (%.0f/s), synchronous=FULL %.2f (%.0f/s), "
                "xml rewrite+fsync+rename %.2f (%.0f/s)\n",
                normal, perSecond(normal), full, perSecond(full), xml, perSecond(xml));
    std::printf("prefs_store ratio with synchronous=FULL (power-loss durable): %.2f\n", full > 0 ? xml / full : 0.0);
    std::printf("prefs_store ratio (sqlite writes/s \xc3\xb7 xml rewrite writes/s): %.2f (goal >= 10)\n",
                normal > 0 ? xml / normal : 0.0);
    return 0;
}
