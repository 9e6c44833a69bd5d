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
// (b) 100k writes back to back on the calling thread while the worker commits and checkpoints
//     beside it: the worst and the 99.9th percentile write time (goal: worst < 1 ms).
// (c) The durability window: for every write of (b), the time from its return to the moment
//     the worker reported it on the device; and how long Save() takes after a write.
// (b) and (c) run five times; the medians of the runs' figures are printed.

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
  double worstUs = 0;
  double p999Us = 0;
  double medianUs = 0;
  double windowMaxMs = 0;
  double windowP99Ms = 0;
  double saveMs = 0;
};

BurstFigures Burst(int run) {
  const std::vector<std::string> keys = Keys();
  const fs::path folder = DataFolder() / ("burst" + std::to_string(run));
  fs::remove_all(folder);
  std::vector<Clock::time_point> returned(BurstWrites + 1);
  std::vector<double> windows;
  windows.reserve(BurstWrites);
  std::mutex windowsMutex;
  std::uint64_t accounted = 0;
  Engine::StoreOptions options;
  options.onDurable = [&](std::uint64_t durable) {
    const auto now = Clock::now();
    const std::lock_guard lock(windowsMutex);
    for (; accounted < durable && accounted < BurstWrites; ++accounted) {
      // On the device before its call even returned: no window at all.
      const Clock::time_point at = returned[accounted + 1];
      windows.push_back(at == Clock::time_point{} ? 0.0 : std::chrono::duration<double, std::milli>(now - at).count());
    }
  };
  BurstFigures figures;
  {
    Engine::PreferenceStore store(folder / "prefs.sqlite", options);
    std::vector<double> times;
    times.reserve(BurstWrites);
    const std::string text(100, 't');
    for (int i = 0; i < BurstWrites; ++i) {
      const auto start = Clock::now();
      if (i % 4 == 3) {
        store.SetString(keys[static_cast<std::size_t>(i % KeyCount)], text);
      } else {
        store.SetInt(keys[static_cast<std::size_t>(i % KeyCount)], i);
      }
      const auto end = Clock::now();
      {
        const std::lock_guard lock(windowsMutex);
        returned[static_cast<std::size_t>(i) + 1] = end;
      }
      times.push_back(Microseconds(end - start));
    }
    store.Save();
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
  figures.windowP99Ms = Percentile(windows, 0.99);
  fs::remove_all(folder);
  return figures;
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

  std::vector<double> worst, p999, median, windowMax, windowP99, save;
  for (int run = 0; run < BurstRuns; ++run) {
    const BurstFigures f = Burst(run);
    std::printf(
        "prefs_store run %d: %d writes, worst %.1f us, p99.9 %.1f us, median %.2f us; durability window "
        "max %.1f ms, p99 %.1f ms; Save after a write %.1f ms\n",
        run + 1, BurstWrites, f.worstUs, f.p999Us, f.medianUs, f.windowMaxMs, f.windowP99Ms, f.saveMs);
    worst.push_back(f.worstUs);
    p999.push_back(f.p999Us);
    median.push_back(f.medianUs);
    windowMax.push_back(f.windowMaxMs);
    windowP99.push_back(f.windowP99Ms);
    save.push_back(f.saveMs);
  }
  std::printf("prefs_store (b) worst write over %d writes: %.1f us (goal < 1000), p99.9 %.1f us (medians of %d runs)\n",
              BurstWrites, Bench::Median(worst), Bench::Median(p999), BurstRuns);
  std::printf(
      "prefs_store (c) durability window: max %.1f ms (goal <= %lld), p99 %.1f ms; Save() after a write "
      "%.1f ms (medians of %d runs)\n",
      Bench::Median(windowMax), static_cast<long long>(Engine::PreferenceStore::DurabilityWindow.count()),
      Bench::Median(windowP99), Bench::Median(save), BurstRuns);
  std::printf("prefs_store ratio (a) (xml rewrite+rename cost \xc3\xb7 store write cost): %.2f (goal >= 10)\n",
              kill.a > 0 ? kill.b / kill.a : 0.0);
  return 0;
}
