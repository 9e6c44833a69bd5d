#include "apps/tolgame/runner.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <variant>

#include "apps/tolgame/input_script.h"
#include "apps/tolgame/level_progress.h"
#include "apps/tolgame/reached_scene.h"
#include "apps/tolgame/scene_snapshot.h"
#include "apps/tolgame/script_check.h"
#include "apps/tolgame/script_player.h"
#include "apps/tolgame/trace_writer.h"
#include "apps/tolgame/type_list.h"
#include "gm/controller/tolmar_gm/tol_gm_controller_base.h"
#include "gm/core/tolmar_gm/tol_gm.h"
#include "gm/core/tolmar_gm/tol_gm_secret.h"
#include "gm/core/tolmar_gm/utc_clock.h"
#include "gm/foundation/tolmar_log/tol_log.h"
#include "gm/integrations/gm_integrations.h"
#include "gm/telemetry/gm_telemetry.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/device/device.h"
#include "platform/device/host_device.h"
#include "platform/net/http_client.h"
#include "platform/serial/component_registry.h"
#include "platform/serial/scene_loader.h"
#include "platform/store/preference_service.h"
#include "platform/store/preference_store.h"

namespace TolGame {

namespace {

// Set by SIGTERM: the run ends after the current frame as if its time were up (quit hooks
// included), so what the game keeps at quit is kept.
volatile std::sig_atomic_t g_terminationRequested = 0;

void OnTerminationSignal(int) { g_terminationRequested = 1; }

/// Folder of device profiles under the assets root, checked by --check.
constexpr const char* kDevicesFolder = "devices";
/// Seconds by which the summed frame time may fall short of --seconds through rounding.
constexpr double kTimeTolerance = 1e-9;

/// A run cannot go on; the message is for people.
struct RunFailure {
  std::string message;
};

/// Removes a log sink when the run ends.
class LogSinkGuard {
 public:
  explicit LogSinkGuard(std::uint64_t token) : token_(token) {}
  ~LogSinkGuard() { Engine::Log::RemoveSink(token_); }
  LogSinkGuard(const LogSinkGuard&) = delete;
  LogSinkGuard& operator=(const LogSinkGuard&) = delete;

 private:
  std::uint64_t token_;
};

/// The GM library's process-wide settings a run makes (debug switch, UTC clock), taken back when
/// the run ends. The secret key and the game id belong to the run's runtime and go with it.
class GmSettingsGuard {
 public:
  GmSettingsGuard() : debugWas_(TolmarLog::TolLog::IsDebugModeOn) {}
  ~GmSettingsGuard() {
    TolmarLog::TolLog::IsDebugModeOn = debugWas_;
    TolmarGM::UtcClock::SetSource({});
  }
  GmSettingsGuard(const GmSettingsGuard&) = delete;
  GmSettingsGuard& operator=(const GmSettingsGuard&) = delete;

 private:
  bool debugWas_;
};

/// Lines of a discarded stream when no trace was asked for.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

std::filesystem::path AssetsRootOf(const std::filesystem::path& listFile) {
  return listFile.parent_path().parent_path();
}

int Check(const RunnerOptions& options, const RunnerHost& host, const Engine::TypeRegistry& types,
          std::ostream& messages) {
  const Engine::CheckReport report = host.sceneList.check(options.scenes, types);
  std::vector<std::string> problems = report.problems;
  int profiles = 0;
  auto checkProfile = [&](const std::filesystem::path& file) {
    ++profiles;
    try {
      Engine::LoadDeviceProfile(file);
    } catch (const Engine::DeviceProfileError& e) {
      problems.emplace_back(e.what());
    }
  };
  if (!options.device.empty()) {
    checkProfile(options.device);
  } else {
    std::error_code ec;
    const auto folder = AssetsRootOf(options.scenes) / kDevicesFolder;
    if (std::filesystem::is_directory(folder, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) checkProfile(file);
    }
  }
  if (!options.input.empty()) {
    try {
      const InputScript script = LoadInputScript(options.input);
      for (auto& problem : CheckInputScript(script, options.input.string(), report.objectNames, options))
        problems.push_back(std::move(problem));
    } catch (const InputScriptError& e) {
      problems.emplace_back(e.what());
    }
  }
  for (const auto& problem : problems) messages << problem << '\n';
  messages << "tolgame --check: " << options.scenes.string() << ", " << profiles << " device profile"
           << (profiles == 1 ? "" : "s") << ": "
           << (problems.empty() ? "ok" : std::to_string(problems.size()) + " problem(s)") << '\n';
  return problems.empty() ? kExitOk : kExitFailed;
}

/// One run's state; lives on Run's stack.
class Run {
 public:
  Run(const RunnerOptions& options, RunnerHost& host, const Engine::TypeRegistry& types, std::ostream& messages)
      : options_(options), host_(host), types_(types), messages_(messages) {}

  int Execute() {
    try {
      Prepare();
      Loop();
      Finish();
      return StoreStatus();
    } catch (const RunFailure& failure) {
      return Fail(failure.message);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }

 private:
  int Fail(const std::string& message) {
    if (trace_) trace_->Write("log", TraceFields{{"kind", "error"}, {"text", message}});
    messages_ << "tolgame: " << message << '\n';
    if (runtime_ && extensionsBegun_)
      for (auto& extension : host_.extensions) extension->End(*runtime_, *trace_);
    return kExitFailed;
  }

  void Prepare() {
    // Everything that can be read before the engine starts is read first, so a bad file fails
    // the run before any frame.
    Engine::DeviceProfile profile =
        options_.device.empty() ? Engine::HostDeviceProfile() : Engine::LoadDeviceProfile(options_.device);
    if (!options_.input.empty()) script_ = LoadInputScript(options_.input);

    std::filesystem::path dataDir = options_.dataDir.empty() ? DefaultDataDir() : options_.dataDir;
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (ec) throw RunFailure{"cannot create the data folder " + dataDir.string() + ": " + ec.message()};
    if (options_.dataDir.empty())
      messages_ << "tolgame: data folder " << dataDir.string() << " (--data-dir DIR for another)\n";

    std::ostream* traceStream = host_.traceOut;
    if (!traceStream && options_.trace == "-") traceStream = &std::cout;
    if (!traceStream && !options_.trace.empty()) {
      traceFile_.open(options_.trace, std::ios::binary | std::ios::trunc);
      if (!traceFile_) throw RunFailure{"cannot write the trace file " + options_.trace};
      traceStream = &traceFile_;
    }
    tracing_ = traceStream != nullptr;
    if (!traceStream) traceStream = &nullStream_;

    runtime_.emplace(Engine::RuntimeOptions{
        .dataDir = dataDir, .clock = WallClock() ? Engine::ClockKind::Wall : Engine::ClockKind::Virtual});
    Engine::Runtime& runtime = *runtime_;
    Engine::TypesOf(runtime) = types_;
    trace_.emplace(*traceStream, runtime);
    logSink_.emplace(Engine::Log::AddSink([this](const Engine::LogEntry& entry) { trace_->LogEntry(entry); }));

    runtime.AddService<Engine::Device>(runtime, std::move(profile));
    // One seed per run: the given one, else the clock's, so unseeded runs differ.
    runtime.GetService<Engine::Random>().SetSeed(options_.seed ? *options_.seed : Engine::Random::ClockSeed());
    if (!options_.caFile.empty()) runtime.GetService<Engine::HttpClient>().SetCaFile(options_.caFile.string());
    PrepareGm();
    // The GM library's tracker address is a setting of the runtime, read before its handshake.
    if (!options_.trackerUrl.empty() && !TolmarGM::TolGm::SetTolGmTrackerUrl(options_.trackerUrl))
      throw RunFailure{"--tracker-url " + options_.trackerUrl + ": not an https address ending in /tracker"};

    host_.sceneList.install(runtime, options_.scenes);
    if (!runtime.Scenes().Contains(options_.scene))
      throw RunFailure{"scene " + std::to_string(options_.scene) + " is not in " + options_.scenes.string() + " (" +
                       std::to_string(runtime.Scenes().Count()) + " scenes)"};
    runtime.SceneLoaded.Add([this](int number, const std::string& name) {
      trace_->Write("scene", TraceFields{{"number", number}, {"name", name}});
      for (auto& extension : host_.extensions) extension->SceneLoaded(*runtime_, *trace_, number, name);
    });
    if (options_.window) {
      if (!host_.openWindow) throw RunFailure{"--window: this program has no window support"};
      std::error_code dirError;
      std::filesystem::create_directories(options_.screenshotDir, dirError);
      window_ = host_.openWindow(runtime, options_);
    }
    if (script_) player_.emplace(runtime, std::move(*script_), options_.input.string());
    for (auto& extension : host_.extensions) extension->Begin(runtime, *trace_);
    extensionsBegun_ = true;
    SeedPrefs();
    if (host_.onReady) host_.onReady(runtime);
    reached_.emplace(runtime, *trace_, messages_,
                     ReachedScene::Settings{.continueThere = !options_.sceneGiven, .startOver = options_.startOver});
    reached_->Begin();
    progress_.emplace(runtime, *trace_);
    runtime.LoadScene(options_.scene);
  }

  /// The --pref values, stored in the order given (a later one for the same key wins).
  void SeedPrefs() {
    if (options_.prefs.empty()) return;
    Engine::PreferenceStore& store = Engine::PrefsOf(*runtime_);
    for (const PrefSeed& seed : options_.prefs) switch (seed.kind) {
        case PrefSeed::Kind::Int:
          store.SetInt(seed.key, seed.intValue);
          break;
        case PrefSeed::Kind::Float:
          store.SetFloat(seed.key, seed.floatValue);
          break;
        case PrefSeed::Kind::String:
          store.SetString(seed.key, seed.stringValue);
          break;
      }
  }

  /// --dump-prefs: one "prefs" line with every stored key and its value (an int or a string as
  /// such, a float as the shortest decimal that reads back as the same float), sorted by key.
  void DumpPrefs() {
    TraceFields values = TraceFields::object();
    for (const auto& [key, value] : Engine::PrefsOf(*runtime_).Entries()) {
      if (const int* i = std::get_if<int>(&value)) {
        values[key] = *i;
      } else if (const float* f = std::get_if<float>(&value)) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, *f).ptr;
        values[key] = std::strtod(std::string(text, end).c_str(), nullptr);
      } else {
        values[key] = std::get<std::string>(value);
      }
    }
    const TraceFields fields{{"values", std::move(values)}};
    if (tracing_) {
      trace_->Write("prefs", fields);
    } else {
      TraceWriter(std::cout, *runtime_).Write("prefs", fields);
    }
  }

  // The GM library's run settings. The secret key file is read here, before the first frame, and
  // the key goes nowhere but the library's memory.
  void PrepareGm() {
    gmSettings_.emplace();
    if (options_.gmDebug) TolmarLog::TolLog::IsDebugModeOn = true;
    if (!options_.gmSecretFile.empty()) {
      try {
        TolmarGM::TolGmSecret::LoadFromFile(options_.gmSecretFile);
      } catch (const TolmarGM::SecretKeyError& e) {
        throw RunFailure{std::string("--gm-secret-file ") + e.what()};
      }
    }
    if (options_.gmGameId) TolmarGM::TolGmSecret::SetGameIdOverride(*options_.gmGameId);
    if (options_.utcStart) {
      const TolmarUtils::DateTime start = *options_.utcStart;
      TolmarGM::UtcClock::SetSource([start] {
        const Engine::Runtime* current = Engine::Runtime::CurrentOrNull();
        return start.AddSeconds(current ? current->ClockNow() : 0.0);
      });
    }
    // Live tuning and the after-first-scene-load initializations (tracking authorization,
    // Facebook SDK start).
    TolmarGM::Integrations::Install();
    // The reporting (sessions, payments, attributes) and player-progress services.
    TolmarGM::Telemetry::Install();
  }

  bool LimitReached(long long framesRun) const {
    const auto& time = runtime_->Time();
    if (options_.frames) return framesRun >= *options_.frames;
    if (options_.seconds) return time.unscaledTime + kTimeTolerance >= *options_.seconds;
    // No limit: a script runs until its last step is done; without one the game decides.
    return player_ && player_->Finished() && framesRun > 0;
  }

  /// Window runs follow the wall clock unless they step fixed frames.
  bool WallClock() const { return options_.realtime || (options_.window && !options_.fixedStep); }

  /// The step of the next frame: --dt, or in a wall-clock window run the wall time since the
  /// last frame (bounded, so a stall does not jump the game).
  double NextDt(std::chrono::steady_clock::time_point& last) const {
    if (!options_.window || options_.fixedStep) return options_.dt;
    constexpr double kMinStep = 0.001, kMaxStep = 0.1;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - last).count();
    last = now;
    return std::clamp(elapsed, kMinStep, kMaxStep);
  }

  void Loop() {
    Engine::Runtime& runtime = *runtime_;
    const auto wallStart = std::chrono::steady_clock::now();
    auto lastFrame = wallStart - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(options_.dt));
    // --until-gm-initialized: the handshake takes network time, so a run waits for it by event,
    // not by a guessed number of frames.
    bool gmInitialized = false;
    std::optional<Engine::EventToken> initializedToken;
    if (options_.untilGmInitialized)
      initializedToken = TolmarGM::TolGmControllerBase::Initialized().Add([&gmInitialized] { gmInitialized = true; });
    struct RemoveToken {
      std::optional<Engine::EventToken>& token;
      ~RemoveToken() {
        if (token) TolmarGM::TolGmControllerBase::Initialized().Remove(*token);
      }
    } removeToken{initializedToken};
    for (long long framesRun = 0; !LimitReached(framesRun); ++framesRun) {
      if (window_ && !window_->PumpEvents(runtime)) break;  // the window was closed
      const double dt = NextDt(lastFrame);
      FrameRequests requests;
      if (player_) requests = player_->BeforeFrame(runtime.Time().unscaledTime + dt, dt);
      runtime.Step(dt);
      trace_->FlushPending();
      if (window_) {
        for (const auto& name : requests.screenshots) {
          const auto file = options_.screenshotDir / (name + ".png");
          if (std::string error = window_->SaveScreenshot(file); !error.empty()) throw RunFailure{error};
        }
        window_->Present();
      }
      for (const auto& label : requests.snapshots)
        trace_->Write("snapshot", TraceFields{{"label", label},
                                              {"scene", runtime.ActiveSceneIndex()},
                                              {"objects", SnapshotObjects(runtime)}});
      for (auto& extension : host_.extensions) extension->FrameEnded(runtime, *trace_);
      reached_->FrameEnded();
      progress_->FrameEnded();
      if (requests.quit || runtime.IsQuitting() || gmInitialized || g_terminationRequested) break;
      if (options_.realtime && !options_.window)
        std::this_thread::sleep_until(wallStart + std::chrono::duration<double>((framesRun + 1) * options_.dt));
      else if (window_ && !options_.fixedStep)
        std::this_thread::sleep_until(lastFrame + std::chrono::duration<double>(options_.dt));  // pace to --dt
    }
  }

  void Finish() {
    Engine::Runtime& runtime = *runtime_;
    // The quit hooks run while the extensions still listen, so what they raise is traced.
    if (!runtime.IsQuitting()) runtime.Quit();
    for (auto& extension : host_.extensions) extension->End(runtime, *trace_);
    extensionsBegun_ = false;
    trace_->FlushPending();
    if (options_.dumpPrefs) DumpPrefs();
    trace_->Write("quit");
  }

  /// kExitStore when the preference store met a problem during the run (it was logged then,
  /// once); the store is saved first, so a run that ends well has everything on the device.
  int StoreStatus() {
    Engine::PreferenceStore& store = Engine::PrefsOf(*runtime_);
    const bool saved = store.Save();
    const auto problem = store.Problem();
    if (saved && !problem) return kExitOk;
    messages_ << "tolgame: the preference store could not be kept: "
              << (problem ? problem->message : std::string("not saved")) << '\n';
    return kExitStore;
  }

  const RunnerOptions& options_;
  RunnerHost& host_;
  const Engine::TypeRegistry& types_;  // RunTolGame's, outlives the run
  std::ostream& messages_;
  std::optional<InputScript> script_;
  std::ofstream traceFile_;
  NullBuffer nullBuffer_;
  std::ostream nullStream_{&nullBuffer_};
  // Declared before the runtime: the writer outlives it, so late log entries still land.
  std::optional<TraceWriter> trace_;
  std::optional<LogSinkGuard> logSink_;
  std::optional<GmSettingsGuard> gmSettings_;
  std::optional<Engine::Runtime> runtime_;
  std::optional<ScriptPlayer> player_;
  std::optional<ReachedScene> reached_;  // subscribes to the runtime: declared after it
  std::optional<LevelProgress> progress_;
  // After the runtime: the window is one of its services and goes first.
  std::unique_ptr<FrameWindow> window_;
  bool extensionsBegun_ = false;
  bool tracing_ = false;  // a trace was asked for (else trace_ writes to nullStream_)
};

}  // namespace

SceneListSource SceneFileListSource() {
  return SceneListSource{
      .install = [](Engine::Runtime& runtime,
                    const std::filesystem::path& listFile) { return Engine::InstallSceneList(runtime, listFile); },
      .check = [](const std::filesystem::path& listFile,
                  const Engine::TypeRegistry& types) { return Engine::CheckSceneList(listFile, types); },
  };
}

int RunTolGame(const RunnerOptions& options, RunnerHost host) {
  std::ostream& messages = host.messages ? *host.messages : std::cerr;
  // The one registry of this run, from the game's list and the host's extras; the runtime
  // gets a copy and --check checks with it.
  Engine::TypeRegistry types;
  RegisterAllTypes(types);
  for (TypeRegistration registration : host.extraTypes) registration(types);
  if (options.check) return Check(options, host, types, messages);
  Run run(options, host, types, messages);
  return run.Execute();
}

int TolGameMain(const std::vector<std::string>& args, std::vector<TypeRegistration> extraTypes,
                WindowOpener openWindow) {
  RunnerOptions options;
  try {
    options = ParseRunnerOptions(args);
  } catch (const OptionsError& e) {
    std::cerr << "tolgame: " << e.what() << "\n" << RunnerUsage();
    return kExitUsage;
  }
  if (options.help) {
    std::cout << RunnerUsage();
    return kExitOk;
  }
  struct sigaction terminate {};
  terminate.sa_handler = OnTerminationSignal;
  sigemptyset(&terminate.sa_mask);
  sigaction(SIGTERM, &terminate, nullptr);
  RunnerHost host;
  host.extensions = DefaultTraceExtensions();
  host.extraTypes = std::move(extraTypes);
  host.openWindow = std::move(openWindow);
  return RunTolGame(options, std::move(host));
}

}  // namespace TolGame
