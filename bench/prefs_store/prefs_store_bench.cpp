// The preference store as a user feels it, against the classic whole-file preferences, at
// equal durability.
//
// (a) Kill-safe writes on the calling thread: a store write returns once it survives a killed
//     process (journal append); the classic side keeps all keys in memory and on every write
//     rewrites the whole file and renames it over the old one (no fsync: that also survives a
//     killed process, not power loss). Both hold 400 int keys and change one per write, in
//     rounds that alternate between the two sides; the store is drained (Save) between its
//     rounds, outside the timing, so its worker's disk work never lands in the other side's
//     rounds. Printed: the classic cost ÷ the store cost, medians of the rounds (goal >= 10).
//     For reference the power-loss pair: store in PowerLoss mode against rewrite + fsync + rename.
// (b) Writes back to back on the calling thread while the worker commits and checkpoints
//     beside it, as a game's burst of writes: 100k writes over 400 keys ("burst", five runs),
//     as many as fit in 1 s and in 3 s ("sustained", three runs each), and 100k writes over a
//     store of 100k keys (three runs). For each: the 99.9th percentile and worst write time on
//     the calling thread (goal p99.9 <= 100 us), and the durability window, for every write the
//     time from its return to the moment the worker reported it on the device (goal p99.9 <=
//     100 ms); and how long Save() takes after a write. Medians of the runs' figures.
// (c) Opening a store of 100k keys (goal <= 10 ms), median of five opens.

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/store/preference_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int KeyCount = 400;
constexpr int WritesPerRound = 2000;
constexpr int Rounds = 11;
constexpr int BurstWrites = 100000;
constexpr int BurstRuns = 5;
constexpr long TmpfsMagic = 0x01021994;

fs::path DataFolder() {
  if (const char* overridden = std::getenv("TOL_BENCH_DATA_DIR")) return overridden;
  return PREFS_BENCH_DIR;
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < KeyCount; ++i) keys.push_back("key" + std::to_string(i));
  return keys;
}

// The whole-file baseline: every write serializes all keys and replaces the file.
class XmlFilePreferences {
 public:
  XmlFilePreferences(fs::path file, bool flush)
      : file_(std::move(file)), temporary_(file_.string() + ".tmp"), flush_(flush) {
    for (const std::string& key : Keys()) values_.emplace(key, 0);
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
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (flush_) ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary_.c_str(), file_.c_str()) == 0;
  }

 private:
  fs::path file_;
  fs::path temporary_;
  bool flush_;
  std::map<std::string, int> values_;
};

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[index];
}

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Median microseconds per write of the store and of the classic file, rounds alternating.
Bench::Medians KillSafePair(Engine::StoreDurability durability, bool flushXml, int writesPerRound, int rounds) {
  const std::vector<std::string> keys = Keys();
  const fs::path folder = DataFolder() / (flushXml ? "power" : "kill");
  fs::remove_all(folder);
  fs::create_directories(folder);
  Engine::PreferenceStore store(folder / "prefs.sqlite", durability);
  for (const std::string& key : keys) store.SetInt(key, 0);
  store.Save();
  XmlFilePreferences xml(folder / "prefs.xml", flushXml);
  int value = 0;
  std::vector<double> storeTimes;
  std::vector<double> xmlTimes;
  for (int round = 0; round <= rounds; ++round) {
    const auto storeStart = Clock::now();
    for (int i = 0; i < writesPerRound; ++i, ++value)
      store.SetInt(keys[static_cast<std::size_t>(value % KeyCount)], value);
    const auto storeEnd = Clock::now();
    store.Save();  // drained outside the timing
    const auto xmlStart = Clock::now();
    for (int i = 0; i < writesPerRound; ++i, ++value)
      xml.SetInt(keys[static_cast<std::size_t>(value % KeyCount)], value);
    const auto xmlEnd = Clock::now();
    if (round == 0) continue;  // warm-up
    storeTimes.push_back(Microseconds(storeEnd - storeStart) / writesPerRound);
    xmlTimes.push_back(Microseconds(xmlEnd - xmlStart) / writesPerRound);
  }
  return {Bench::Median(storeTimes), Bench::Median(xmlTimes)};
}

struct BurstFigures {
  long writes = 0;
  double worstUs = 0;
  double p999Us = 0;
  double medianUs = 0;
  double windowMaxMs = 0;
  double windowP999Ms = 0;
  double windowP99Ms = 0;
  double saveMs = 0;
};

// Names of `count` keys.
std::vector<std::string> ManyKeys(int count) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) keys.push_back("key" + std::to_string(i));
  return keys;
}

// Back-to-back writes on the calling thread over `keys` (one in four a 100-byte string, the
// others ints), `writes` of them or, with `seconds` > 0, as many as fit in that time; every
// write's time and durability window. `folder` may hold a store already (its keys kept).
BurstFigures Burst(const fs::path& folder, const std::vector<std::string>& keys, int writes, double seconds) {
  const std::size_t most = seconds > 0 ? 5'000'000 : static_cast<std::size_t>(writes);
  std::vector<Clock::time_point> returned(most + 1);
  std::vector<double> windows;
  windows.reserve(most);
  std::mutex windowsMutex;
  std::uint64_t accounted = 0;
  std::uint64_t made = 0;
  Engine::StoreOptions options;
  options.onDurable = [&](std::uint64_t durable) {
    const auto now = Clock::now();
    const std::lock_guard lock(windowsMutex);
    for (; accounted < durable && accounted < made; ++accounted) {
      // On the device before its call even returned: no window at all.
      const Clock::time_point at = returned[accounted + 1];
      windows.push_back(at == Clock::time_point{} ? 0.0 : std::chrono::duration<double, std::milli>(now - at).count());
    }
  };
  BurstFigures figures;
  {
    Engine::PreferenceStore store(folder / "prefs.sqlite", options);
    std::vector<double> times;
    times.reserve(most);
    const std::string text(100, 't');
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::size_t keyCount = keys.size();
    for (std::size_t i = 0; i < most; ++i) {
      if (seconds > 0 && (i & 63) == 0 && Clock::now() >= end) break;
      // Spread over the keys (7919 is prime to any key count used here).
      const std::string& key = keys[(i * 7919) % keyCount];
      const auto start = Clock::now();
      if (i % 4 == 3) {
        store.SetString(key, text);
      } else {
        store.SetInt(key, static_cast<int>(i));
      }
      const auto stop = Clock::now();
      {
        const std::lock_guard lock(windowsMutex);
        returned[i + 1] = stop;
        made = i + 1;
      }
      times.push_back(Microseconds(stop - start));
    }
    store.Save();
    figures.writes = static_cast<long>(times.size());
    figures.worstUs = *std::max_element(times.begin(), times.end());
    figures.p999Us = Percentile(times, 0.999);
    figures.medianUs = Percentile(times, 0.5);
    // Save right after one write: how long "at once after Save()" takes.
    std::vector<double> saves;
    for (int i = 0; i < 20; ++i) {
      store.SetInt("saved", i);
      const auto start = Clock::now();
      store.Save();
      saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    figures.saveMs = Bench::Median(saves);
  }
  const std::lock_guard lock(windowsMutex);
  figures.windowMaxMs = windows.empty() ? 0 : *std::max_element(windows.begin(), windows.end());
  figures.windowP999Ms = Percentile(windows, 0.999);
  figures.windowP99Ms = Percentile(windows, 0.99);
  return figures;
}

// Runs `runs` bursts in fresh folders (or in copies of `seed` when given) and prints their
// medians under `name`.
void BurstRow(const char* name, const std::vector<std::string>& keys, int writes, double seconds, int runs,
              const fs::path& seed = {}) {
  std::vector<double> count, worst, p999, windowMax, windowP999, windowP99, save;
  for (int run = 0; run < runs; ++run) {
    const fs::path folder = DataFolder() / ("burst" + std::to_string(run));
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!seed.empty()) fs::copy(seed, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const BurstFigures f = Burst(folder, keys, writes, seconds);
    fs::remove_all(folder);
    count.push_back(static_cast<double>(f.writes));
    worst.push_back(f.worstUs);
    p999.push_back(f.p999Us);
    windowMax.push_back(f.windowMaxMs);
    windowP999.push_back(f.windowP999Ms);
    windowP99.push_back(f.windowP99Ms);
    save.push_back(f.saveMs);
  }
  std::printf(
      "prefs_store %s: %.0f writes over %zu keys; write p99.9 %.1f us (goal <= 100), worst %.1f us; durability "
      "window p99.9 %.1f ms (goal <= %lld), p99 %.1f ms, max %.1f ms; Save after a write %.1f ms (medians of %d "
      "runs)\n",
      name, Bench::Median(count), keys.size(), Bench::Median(p999), Bench::Median(worst), Bench::Median(windowP999),
      static_cast<long long>(Engine::PreferenceStore::DurabilityWindow.count()), Bench::Median(windowP99),
      Bench::Median(windowMax), Bench::Median(save), runs);
}

// A store of `count` keys, made once, saved and closed; and the median time to open it.
double OpenTime(const fs::path& folder, const std::vector<std::string>& keys, int opens) {
  fs::remove_all(folder);
  {
    Engine::PreferenceStore store(folder / "prefs.sqlite");
    Engine::StoreBatch batch;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i % 4 == 3) {
        batch.SetString(keys[i], std::string(40, 's'));
      } else {
        batch.SetInt(keys[i], static_cast<int>(i));
      }
    }
    store.Commit(std::move(batch));
    store.Save();
  }
  std::vector<double> times;
  for (int i = 0; i < opens; ++i) {
    const auto start = Clock::now();
    const Engine::PreferenceStore store(folder / "prefs.sqlite");
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!store.HasKey(keys.back())) std::fprintf(stderr, "prefs_store: the reopened store lost its keys\n");
  }
  return Bench::Median(times);
}

}  // namespace

int main() {
  const fs::path folder = DataFolder();
  fs::create_directories(folder);
  struct statfs info {};
  if (statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == TmpfsMagic) {
    std::fprintf(stderr,
                 "prefs_store: %s is on tmpfs; fsync costs nothing there, set TOL_BENCH_DATA_DIR to a disk folder\n",
                 folder.c_str());
  }
  std::printf("prefs_store data folder: %s\n", folder.c_str());

  const Bench::Medians kill = KillSafePair(Engine::StoreDurability::ProcessCrash, false, WritesPerRound, Rounds);
  std::printf(
      "prefs_store (a) kill-safe write on the calling thread, medians of %d rounds (us/write): store %.2f, "
      "xml rewrite+rename %.2f\n",
      Rounds, kill.a, kill.b);
  const Bench::Medians power = KillSafePair(Engine::StoreDurability::PowerLoss, true, 100, 7);
  std::printf(
      "prefs_store power-loss-safe write, medians of 7 rounds (us/write): store PowerLoss %.1f, "
      "xml rewrite+fsync+rename %.1f, ratio %.2f\n",
      power.a, power.b, power.a > 0 ? power.b / power.a : 0.0);

  // The durability window and the writing thread's worst writes, the way a game writes.
  BurstRow("burst", Keys(), BurstWrites, 0, BurstRuns);
  BurstRow("sustained 1 s", Keys(), 0, 1.0, 3);
  BurstRow("sustained 3 s", Keys(), 0, 3.0, 3);
  const std::vector<std::string> many = ManyKeys(100000);
  const fs::path seed = DataFolder() / "seed100k";
  const double openMs = OpenTime(seed, many, 5);
  std::printf("prefs_store open with %zu keys: %.1f ms (goal <= 10, median of 5 opens)\n", many.size(), openMs);
  BurstRow("100k keys burst", many, BurstWrites, 0, 3, seed);
  fs::remove_all(seed);
  std::printf("prefs_store ratio (a) (xml rewrite+rename cost \xc3\xb7 store write cost): %.2f (goal >= 10)\n",
              kill.a > 0 ? kill.b / kill.a : 0.0);
  return 0;
}
