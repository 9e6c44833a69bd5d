#pragma once
// What the tracker's load benchmark drives its servers with: shell commands, core pinning, nginx
// (answering 204, or balancing over trackers), wrk, and the processor time of processes.

#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "tests/fixtures/tracker/tracker_process.h"

namespace TrackerLoad {

/// Standard output of `command` run by the shell. Throws std::runtime_error when it cannot run.
std::string Capture(const std::string& command);
/// Whether `tool` is on the PATH.
bool Have(const char* tool);
/// "taskset -c CPUS " or, for no CPUs, nothing.
std::string Pin(const std::string& cpus);

/// The cores the servers share and the cores wrk runs on: two for the servers, up to four
/// others for wrk; on a small machine everything shares all cores.
struct Cores {
  std::string servers;
  std::string load;
  int loadThreads = 2;
};
Cores ChooseCores();

/// What nginx does: answer every request with 204, or balance over trackers on 127.0.0.1.
struct NginxSettings {
  std::string cpus{};  ///< where its workers run (empty: anywhere)
  int workers = 2;
  std::vector<int> upstreamPorts{};  ///< empty: `return 204`
  std::string upstreamCaFile{};      ///< verifies the trackers' certificate
};

/// nginx on the tracker's certificate, from a configuration of its own in a temporary folder.
class Nginx {
 public:
  Nginx(const TestFixtures::DevCertificate& cert, const NginxSettings& settings);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  int Port() const { return port_; }
  int Pid() const { return pid_; }

 private:
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
};

struct WrkResult {
  double requestsPerSecond = 0;
  long answered = 0;  // 2xx answers
  long bad = 0;       // answers other than 2xx/3xx, and socket errors
  long timeouts = 0;  // requests wrk gave up waiting for (they may still have been stored)
};

/// wrk with `threads` threads on `cpus`, `connections` kept-alive connections, posting as
/// `script` says for `seconds`.
WrkResult RunWrk(const std::string& cpus, int threads, int connections, const std::string& url,
                 const std::string& script, int seconds);

/// The player id of a new "/initialize" of `device`. Throws std::runtime_error.
long long Initialize(Engine::HttpClient& client, const TestFixtures::TrackerProcess& tracker,
                     const std::string& device);
/// Rows of `table` in the tracker's database, read beside it.
long long Rows(const TestFixtures::TrackerProcess& tracker, const char* table);
/// A wrk script posting a valid "/updateSession" of `player` (a file removed by the caller).
std::string WrkScriptFor(long long player, const std::string& name);

/// Processor time (user and system) of process `pid` and, with `children`, of every process
/// whose parent it is, in seconds.
double CpuSeconds(int pid, bool children = false);

/// Milliseconds one fdatasync of a 4 KiB append takes in folder `dir` (the median of 200), as a
/// database's log sync would on that disk.
double FdatasyncMs(const std::string& dir);

/// Busy and total clock ticks per CPU since boot, from /proc/stat (index: CPU number).
struct CpuTicks {
  std::vector<long long> busy, total;
};
CpuTicks ReadCpuTicks();
/// Cores of `cpus` ("0,1", "2-5") kept busy between `before` and `after` by anything at all,
/// 0..the number of CPUs listed; -1 when `cpus` is empty (not pinned).
double BusyCores(const CpuTicks& before, const CpuTicks& after, const std::string& cpus);

}  // namespace TrackerLoad
