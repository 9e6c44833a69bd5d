/*
 * Runs shell commands and reads their text output, and from that builds the benchmark's servers,
 * load and measurements. Core lists from ChooseCores become command prefixes through Pin, and
 * BusyCores parses lists of the same form. The player id from Initialize goes into WrkScriptFor,
 * whose file RunWrk hands to wrk. Rows, CpuSeconds and ReadCpuTicks give running totals, so a
 * caller reads them before and after a run and takes the difference. The functions share no state
 * apart from the serial number that keeps nginx folders apart.
 */
#include "bench/tracker_load/load_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server/tracker_store.h"

namespace TrackerLoad {

namespace fs = std::filesystem;

// Reads until end of file, so it blocks until the command closes its output. The exit status from
// pclose is dropped: a command that fails or does not exist shows only in its text, which callers
// have to check.
std::string Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// `command -v` prints something only for a command it finds, so empty output stands in for the
// exit status Capture drops.
bool Have(const char* tool) { return !Capture(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

// One wrk thread per load core: 4 CPUs give "2-3" and 2 threads, 8 CPUs give "2-5" and 4 threads.
// hardware_concurrency may return 0 when the count is unknown, which lands in the unpinned case.
Cores ChooseCores() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n < 4) return Cores{"", "", 2};
  const unsigned last = std::min(n - 1, 5u);
  return Cores{"0,1", "2-" + std::to_string(last), static_cast<int>(last - 1)};
}

std::string Pin(const std::string& cpus) { return cpus.empty() ? "" : "taskset -c " + cpus + " "; }

namespace {

int FreePort() {
  // The kernel's choice for a throw-away listener; nginx binds it right after.
  const std::string out =
      Capture("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); print(s.getsockname()[1])'");
  return std::stoi(out);
}

}  // namespace

Nginx::Nginx(const TestFixtures::DevCertificate& cert, const NginxSettings& settings) {
  static int serial = 0;
  // Process id plus serial keeps folders distinct, since several instances can live at once in one
  // process.
  dir_ = (fs::temp_directory_path() / ("tolgm-nginx-" + std::to_string(getpid()) + "-" + std::to_string(serial++)))
             .string();
  fs::create_directories(dir_);
  port_ = FreePort();
  std::ofstream conf(dir_ + "/nginx.conf");
  const std::string& d = dir_;
  // With `daemon off` the master stays the process forked below, so pid_ is the one to signal and
  // wait for, and the workers are its direct children, which CpuSeconds relies on.
  conf << "worker_processes " << settings.workers << ";\ndaemon off;\npid " << d << "/nginx.pid;\nerror_log " << d
       << "/error.log;\n"
       << "events { worker_connections 4096; }\nhttp {\n  access_log off;\n"
       << "  client_body_temp_path " << d << "/body; proxy_temp_path " << d << "/proxy;\n"
       << "  fastcgi_temp_path " << d << "/fcgi; uwsgi_temp_path " << d << "/uwsgi; scgi_temp_path " << d << "/scgi;\n";
  if (!settings.upstreamPorts.empty()) {
    // As scripts/scale-out.sh balances: HTTPS again to the trackers, kept-alive connections.
    conf << "  upstream trackers {\n";
    // One failed attempt takes a tracker out of the rotation for 2 s.
    for (int p : settings.upstreamPorts) conf << "    server 127.0.0.1:" << p << " max_fails=1 fail_timeout=2s;\n";
    conf << "    keepalive 128;\n  }\n";
  }
  conf << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
       << "    ssl_certificate " << cert.certFile << ";\n    ssl_certificate_key " << cert.keyFile << ";\n"
       << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
       << "    keepalive_requests 100000000;\n    keepalive_timeout 60s;\n";
  if (settings.upstreamPorts.empty()) {
    conf << "    location / { return 204; }\n";
  } else {
    // HTTP/1.1 and the emptied Connection header let connections to the trackers stay open for
    // reuse. The certificate is checked against "localhost"; by default nginx would check the
    // upstream's name, "trackers".
    conf << "    location / {\n      proxy_pass https://trackers;\n      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n      proxy_set_header Host $host;\n"
         << "      proxy_set_header X-Forwarded-For $remote_addr;\n      proxy_ssl_verify on;\n"
         << "      proxy_ssl_trusted_certificate " << settings.upstreamCaFile << ";\n"
         << "      proxy_ssl_name localhost;\n      proxy_ssl_server_name on;\n      proxy_ssl_session_reuse on;\n"
         << "    }\n";
  }
  conf << "  }\n}\n";
  // Flushes the configuration to disk before the child process reads it.
  conf.close();
  const std::string command = Pin(settings.cpus) + "nginx -p " + d + " -c " + d + "/nginx.conf -e " + d + "/error.log";
  pid_ = fork();
  if (pid_ == 0) {
    // `exec` replaces the shell, and taskset in turn replaces itself with nginx, so pid_ ends up
    // as nginx's own process and SIGTERM reaches it.
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves alone the exit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  // Ready when it answers (a balancer: when a tracker behind it says its database answers).
  const std::string path = settings.upstreamPorts.empty() ? "/" : "/healthz";
  const std::string want = settings.upstreamPorts.empty() ? "204" : "200";
  // Up to 100 tries with 50 ms pauses, so about 5 s plus the time curl takes. A refused connection
  // makes curl print 000, which matches neither code.
  for (int i = 0; i < 100; ++i) {
    if (Capture("curl -s -k -o /dev/null -w '%{http_code}' https://127.0.0.1:" + std::to_string(port_) + path) == want)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("nginx did not start; see " + d + "/error.log");
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for nginx to end before its folder is deleted.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

WrkResult RunWrk(const std::string& cpus, int threads, int connections, const std::string& url,
                 const std::string& script, int seconds) {
  const std::string out = Capture(Pin(cpus) + "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                  " -d" + std::to_string(seconds) + "s -s " + script + " " + url + " 2>&1");
  WrkResult result;
  const auto at = out.find("Requests/sec:");
  if (at == std::string::npos) throw std::runtime_error("wrk said: " + out);
  // 13 is the length of "Requests/sec:"; stod skips the spaces after it.
  result.requestsPerSecond = std::stod(out.substr(at + 13));
  const auto total = out.find(" requests in ");
  long requests = 0;
  if (total != std::string::npos) {
    // The count stands at the start of its line: for "  1000 requests in 4.00s" the search goes
    // back to the preceding newline and stol reads 1000. With 3 non-2xx responses, answered
    // becomes 997.
    std::size_t start = out.rfind('\n', total);
    requests = std::stol(out.substr(start == std::string::npos ? 0 : start + 1));
  }
  long non2xx = 0;
  const auto bad = out.find("Non-2xx or 3xx responses:");
  if (bad != std::string::npos) non2xx = std::stol(out.substr(bad + 25));
  result.bad += non2xx;
  result.answered = requests - non2xx;
  const auto errors = out.find("Socket errors:");
  if (errors != std::string::npos) {
    // Adds one however many socket errors there were, so bad tells that something went wrong
    // rather than how often. "timeout 12" on that line sets timeouts to 12.
    result.bad += 1;
    const auto timeout = out.find("timeout ", errors);
    if (timeout != std::string::npos) result.timeouts = std::stol(out.substr(timeout + 8));
  }
  if (result.bad) std::fprintf(stderr, "tracker_load: wrk on %s:\n%s", url.c_str(), out.c_str());
  return result;
}

long long Initialize(Engine::HttpClient& client, const TestFixtures::TrackerProcess& tracker,
                     const std::string& device) {
  auto request =
      TestFixtures::PostAndWait(client, tracker.BaseUrl() + "/initialize", TestFixtures::InitializeForm(device),
                                {.timeoutSeconds = 10, .chunkedTransfer = false, .expectContinue = false});
  if (request->Status() != 200) throw std::runtime_error("initialize failed: " + request->Body());
  return nlohmann::json::parse(request->Body()).at("playerId").get<long long>();
}

long long Rows(const TestFixtures::TrackerProcess& tracker, const char* table) {
  // Opens the database anew for each count. The table name is spliced into the SQL, so pass only
  // fixed names.
  auto store = Tracker::TrackerStore::Open(tracker.DbFile(), /*readOnly=*/true);
  return store->Query(std::string("SELECT COUNT(*) AS n FROM ") + table)[0]["n"].get<long long>();
}

std::string WrkScriptFor(long long player, const std::string& name) {
  Engine::WebForm form = TestFixtures::CommonForm();
  for (const auto& [n, v] : std::vector<std::pair<std::string, std::string>>{{"playerId", std::to_string(player)},
                                                                             {"duration", "30"},
                                                                             {"rewardedWatched", "1"},
                                                                             {"interstitialWatched", "0"},
                                                                             {"bannerWatched", "2"}}) {
    form.AddField(n, v);
  }
  const fs::path script = fs::temp_directory_path() / ("tolgm-wrk-" + name + "-" + std::to_string(getpid()) + ".lua");
  // The temporary stream closes at the end of this statement, so the script is complete before its
  // path is returned. Each request wrk sends from it carries this same body.
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = \"" << form.Encode()
                        << "\"\nwrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
  return script.string();
}

namespace {

// utime + stime (clock ticks) and the parent of /proc/PID/stat; false when it is gone.
bool ReadStat(const std::string& pid, long& ticks, int& parent) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name may itself contain spaces and parentheses, so the last ')' marks its end. A
  // process that has gone yields empty text and returns false here.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 2));  // after "pid (name) ", field 3 on
  std::string field;
  long utime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 4) parent = std::stoi(field);
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      ticks = utime + std::stol(field);
      return true;
    }
  }
  return false;
}

}  // namespace

// Counts direct children only, not their descendants. A child that exits between two readings is
// missing from the later sum.
double CpuSeconds(int pid, bool children) {
  long total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    long ticks = 0;
    int parent = 0;
    if (!ReadStat(name, ticks, parent)) continue;
    if (std::stoi(name) == pid || (children && parent == pid)) total += ticks;
  }
  // At 100 ticks per second, 250 ticks are 2.5 s.
  return static_cast<double>(total) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double FdatasyncMs(const std::string& dir) {
  const std::string path = dir + "/fdatasync-probe-" + std::to_string(getpid());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const std::string block(4096, 'x');
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    // A fresh append before each sync gives it new data to flush; the write itself is not timed.
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    const auto start = std::chrono::steady_clock::now();
    if (fdatasync(fd) != 0) break;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  std::sort(ms.begin(), ms.end());
  // A failed write or sync ends the loop early, and the median is then of the samples so far, or 0
  // with none.
  return ms.empty() ? 0 : ms[ms.size() / 2];
}

CpuTicks ReadCpuTicks() {
  CpuTicks ticks;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    // Keeps "cpu0 ..." and the like, and skips the "cpu  ..." line that sums all CPUs.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream fields(line.substr(3));
    std::size_t cpu = 0;
    fields >> cpu;
    long long value = 0, total = 0, idle = 0;
    // For "cpu2 100 0 50 800 50" total is 1000 and idle 850, so 150 ticks are busy.
    for (int i = 0; fields >> value; ++i) {
      total += value;
      if (i == 3 || i == 4) idle += value;  // idle, iowait
    }
    // CPU numbers may have gaps; a skipped one stays at 0 ticks, and BusyCores then adds nothing
    // for it.
    if (ticks.busy.size() <= cpu) {
      ticks.busy.resize(cpu + 1);
      ticks.total.resize(cpu + 1);
    }
    ticks.busy[cpu] = total - idle;
    ticks.total[cpu] = total;
  }
  return ticks;
}

// Sums each core's busy share: 300 of 400 ticks on one core and 100 of 400 on another give 0.75 +
// 0.25 = 1.0.
double BusyCores(const CpuTicks& before, const CpuTicks& after, const std::string& cpus) {
  if (cpus.empty()) return -1;
  double busy = 0;
  std::istringstream parts(cpus);
  for (std::string part; std::getline(parts, part, ',');) {
    const auto dash = part.find('-');
    // Without a dash, substr takes the whole part, so "3" is the range 3 to 3.
    const std::size_t first = std::stoul(part.substr(0, dash));
    const std::size_t last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1));
    for (std::size_t cpu = first; cpu <= last && cpu < after.total.size() && cpu < before.total.size(); ++cpu) {
      const double total = static_cast<double>(after.total[cpu] - before.total[cpu]);
      if (total > 0) busy += static_cast<double>(after.busy[cpu] - before.busy[cpu]) / total;
    }
  }
  return busy;
}

}  // namespace TrackerLoad
