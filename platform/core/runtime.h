#pragma once
/// The runtime: owns the scene objects, the services and the clock, and steps frames.
///
/// Order within a frame (Step):
///   1. time   2. pending scene load   3. before-first-frame hooks   4. input, network pump
///   5. physics steps (hooks, simulation and contacts, physics-step waits)
///   6. pointer dispatch   7. per-frame hooks   8. routine pass   9. tweens   10. drawing
///   11. end-of-frame waits   12. removal of destroyed objects
/// Exceptions escaping a hook or a routine step are logged as exception entries and end only that
/// hook call or routine; a scene builder's error propagates out of Step.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/game_object.h"
#include "platform/core/object_template.h"
#include "platform/core/routine.h"
#include "platform/core/routine_scheduler.h"
#include "platform/core/runtime_service.h"
#include "platform/core/scene_list.h"
#include "platform/core/time_state.h"

namespace Engine {

struct RoutineState;

/// Where the runtime's clock comes from.
enum class ClockKind {
  Virtual,  ///< advanced by each frame's dt (tests, headless runner)
  Wall,     ///< the steady wall clock (desktop build, --realtime)
};

/// Settings of a runtime; designated initializers, all optional.
struct RuntimeOptions {
  /// Folder for the preference store and other run-time files. Empty: a fresh temporary folder
  /// that the runtime deletes when it is destroyed (tests).
  std::filesystem::path dataDir;
  ClockKind clock = ClockKind::Virtual;
};

/// A scene build failed; the message names the scene and the cause. Nothing of it remains.
class SceneLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One engine instance. Main thread only. Several may live in one process (tests, a reload):
/// each owns its objects, services and per-runtime state, and nothing of one is seen by another.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// The game-facing accessor: the runtime whose code is running (inside its Step or its
  /// creation hooks), else the most recently constructed live one. This is the one way code
  /// without a runtime at hand reaches the engine: the scene singletons' Instance()
  /// (scene_singleton.h), the GM library's facades, Time::. Throws std::logic_error when no
  /// runtime exists.
  static Runtime& Current();
  /// As Current(), or null when no runtime exists.
  static Runtime* CurrentOrNull();

  /// Per-runtime state of type T, default-constructed on first use and destroyed with the
  /// runtime (after its objects and routines, before its services, the newest first, while
  /// this runtime is the current one):
  /// where code that looks process-wide (scene-singleton slots, the GM library's facades)
  /// keeps what belongs to one runtime. A destructor of one may still read the states made
  /// before it.
  template <class T>
  T& State() {
    StateSlots& state = StateTable();
    auto it = state.byType.find(std::type_index(typeid(T)));
    if (it == state.byType.end()) {
      it = state.byType.emplace(std::type_index(typeid(T)), std::make_shared<T>()).first;
      state.order.push_back(std::type_index(typeid(T)));
    }
    return *static_cast<T*>(it->second.get());
  }

  // ---- frames and time ----
  /// Steps one frame whose real-time step is `dt` seconds.
  void Step(double dt);
  /// Steps `frames` frames of `dt` each.
  void StepFrames(int frames, double dt = 1.0 / 60.0);
  /// Steps frames of `dt` until at least `seconds` of unscaled time have passed.
  void StepSeconds(double seconds, double dt = 1.0 / 60.0);
  const TimeState& Time() const { return time_; }
  void SetTimeScale(float scale) { time_.timeScale = scale < 0 ? 0 : scale; }
  void SetFixedDeltaTime(float seconds) { time_.fixedDeltaTime = seconds; }
  void SetMaximumDeltaTime(float seconds) { time_.maximumDeltaTime = seconds; }
  /// Seconds since the runtime started, on its clock (virtual or wall).
  double ClockNow() const;
  ClockKind Clock() const { return options_.clock; }

  // ---- objects ----
  /// Creates an active, empty object (owned by the runtime) under `parent` (null = root).
  GameObject& CreateObject(std::string name, Transform* parent = nullptr);
  /// Destroys the object and its subtree at the end of this frame (still found until then).
  void Destroy(GameObject& object);
  /// Destroys one component at the end of this frame.
  void Destroy(Component& component);
  /// Marks a root object (or the root of `object`) to survive scene loads.
  void DontDestroyOnLoad(GameObject& object);
  /// Fresh copy of `objectTemplate` under `parent`; creation hooks run before it returns.
  GameObject& Instantiate(const ObjectTemplate& objectTemplate, Transform* parent = nullptr);
  GameObject& Instantiate(const ObjectTemplate& objectTemplate, const Vector3& position, const Quaternion& rotation,
                          Transform* parent = nullptr);

  /// First object active in the hierarchy with this name, or null.
  GameObject* Find(std::string_view name) const;
  /// First active object with this tag, or null.
  GameObject* FindWithTag(std::string_view tag) const;
  std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag) const;
  /// First component of type T on an object active in the hierarchy (or any, when asked).
  template <class T>
  T* FindObjectOfType(bool includeInactive = false) const {
    for (auto* c : components_)
      if (!c->removed_ && (includeInactive || c->gameObject_->activeInHierarchy_))
        if (auto* typed = dynamic_cast<T*>(c)) return typed;
    return nullptr;
  }
  template <class T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
    std::vector<T*> out;
    for (auto* c : components_)
      if (!c->removed_ && (includeInactive || c->gameObject_->activeInHierarchy_))
        if (auto* typed = dynamic_cast<T*>(c)) out.push_back(typed);
    return out;
  }
  /// Every live object, in creation order.
  const std::vector<std::shared_ptr<GameObject>>& Objects() const { return objects_; }
  /// Root objects in creation order.
  std::vector<GameObject*> RootObjects() const;

  /// Takes back every object created since Objects() held `objectCount` objects, with their
  /// components; only while a creation batch is open, so that none of their hooks ran (a scene
  /// builder that finds its file faulty part way). Between frames they leave Objects() at once,
  /// inside a frame at its end.
  void DiscardCreatedSince(std::size_t objectCount);

  /// While a batch is open, creation hooks of new components wait; they run, in creation order,
  /// when the outermost batch closes. Scene builds and Instantiate use one.
  class CreationBatch {
   public:
    explicit CreationBatch(Runtime& runtime);
    ~CreationBatch();
    CreationBatch(const CreationBatch&) = delete;
    CreationBatch& operator=(const CreationBatch&) = delete;

   private:
    Runtime& runtime_;
  };

  // ---- scenes ----
  SceneList& Scenes() { return scenes_; }
  const SceneList& Scenes() const { return scenes_; }
  /// Asks for scene `index` to replace all loaded scenes at the start of the next frame. An index
  /// the scene list lacks is logged as an error and ignored.
  void LoadScene(int index);
  /// Number of the active scene, -1 before the first load.
  int ActiveSceneIndex() const { return activeScene_; }
  std::string ActiveSceneName() const;
  /// Number of scenes currently loaded (0 before the first load, then 1).
  int LoadedSceneCount() const { return activeScene_ < 0 ? 0 : 1; }
  /// True while a requested load waits for the next frame.
  bool IsSceneLoadPending() const { return pendingScene_.has_value(); }
  /// Raised after each scene load with its number and name.
  Event<int, const std::string&> SceneLoaded;

  /// Registers an initializer that this runtime runs once, after its first scene's objects are
  /// created and before any before-first-frame hook (in registration order; one registered
  /// after that first load never runs). Another runtime has its own list. Returns a token for
  /// removal.
  std::uint64_t RegisterAfterSceneLoad(std::function<void()> initializer);
  void UnregisterAfterSceneLoad(std::uint64_t token);

  // ---- routines ----
  /// Starts `routine` owned by `owner` (null: owned by no object, survives scene loads).
  RoutineHandle StartRoutine(Routine routine, Component* owner = nullptr);
  /// Stops every routine owned by `owner`.
  void StopRoutines(const Component& owner);
  /// Number of routines that have neither ended nor been stopped.
  std::size_t RunningRoutineCount() const;

  // ---- application ----
  /// Delivers the pause hook to every component on an active object.
  void SetApplicationPause(bool paused);
  /// Delivers the focus hook to every component on an active object.
  void SetApplicationFocus(bool focused);
  /// Delivers the quit hook; the host stops stepping afterwards.
  void Quit();
  bool IsQuitting() const { return quitting_; }

  // ---- services ----
  /// The service of type T, created on first use (constructed from Runtime& when it can be).
  template <class T>
  T& GetService() {
    if (auto* existing = FindService<T>()) return *existing;
    if constexpr (std::is_constructible_v<T, Runtime&>)
      return AddService<T>(*this);
    else
      return AddService<T>();
  }
  /// Adds a service of type T (replacing none: one per type); owned by the runtime.
  template <class T, class... Args>
  T& AddService(Args&&... args) {
    auto service = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *service;
    serviceByType_[std::type_index(typeid(T))] = service.get();
    services_.push_back(std::move(service));
    return ref;
  }
  template <class T>
  T* FindService() const {
    auto it = serviceByType_.find(std::type_index(typeid(T)));
    return it == serviceByType_.end() ? nullptr : static_cast<T*>(it->second);
  }

  // ---- storage ----
  const std::filesystem::path& DataDir() const { return dataDir_; }
  // The preference store is a service of platform/store: PrefsOf(runtime) or
  // runtime.GetService<PreferenceService>().Store().

 private:
  friend class GameObject;
  friend class Component;
  friend class CreationBatch;

  using Phase = FramePhase;

  std::uint64_t NextId() { return ++lastId_; }
  void Register(GameObject& object, std::shared_ptr<GameObject> owner);
  void OnComponentAttached(Component& component);
  void Awaken(Component& component);
  void Enable(Component& component);
  void Disable(Component& component);
  void QueueStart(Component& component);

  /// The frame of Step, run while this runtime is the current one.
  [[gnu::noinline]] void StepFrame(double dt);
  /// This runtime's State<T>() objects by type and in creation order.
  struct StateSlots {
    std::unordered_map<std::type_index, std::shared_ptr<void>> byType;
    std::vector<std::type_index> order;
  };
  /// This runtime's State<T>() objects, made on first use and dropped with the runtime. Kept
  /// outside the object, whose layout the frame benchmarks are sensitive to.
  StateSlots& StateTable();
  static std::unordered_map<const Runtime*, StateSlots>& StateTables();
  /// Destroys the State<T>() objects, the newest first.
  void DropStates();
  void CarryOutSceneLoad();
  void RunStarts();
  void RunPhysicsSteps();
  void RunUpdates();
  void FlushDestroyed();
  void RemoveSubtree(GameObject& object, bool runHooks);
  void RemoveComponent(Component& component, bool runHooks);
  /// Frees what removal left behind. Only between hook loops (scene load, end of frame).
  void CompactLists();
  void MergeStagedUpdaters();
  void EndBatch();

  /// Stops the routines that the components of `object` own.
  void StopOwnedBy(const GameObject& object);

  RuntimeOptions options_;
  std::filesystem::path dataDir_;
  bool ownsDataDir_ = false;
  Runtime* olderRuntime_ = nullptr;  // the live runtimes, a list from the newest (Current())
  std::chrono::steady_clock::time_point wallStart_;

  TimeState time_;
  double fixedAccumulator_ = 0;
  Phase phase_ = Phase::BetweenFrames;
  std::uint64_t lastId_ = 0;

  std::vector<std::shared_ptr<GameObject>> objects_;
  std::vector<Component*> components_;      // every live component in creation order
  std::vector<Component*> updaters_;        // those that may have a per-frame hook
  std::vector<Component*> fixedUpdaters_;   // those that may have a per-physics-step hook
  std::vector<Component*> stagedUpdaters_;  // added since the last hook loop
  bool hookListsDirty_ = false;
  std::vector<Component*> pendingStart_;
  std::vector<Component*> pendingAwake_;
  int batchDepth_ = 0;
  std::vector<std::weak_ptr<GameObject>> destroyObjects_;
  std::vector<std::weak_ptr<Component>> destroyComponents_;
  bool needsCompaction_ = false;

  SceneList scenes_;
  int activeScene_ = -1;
  std::optional<int> pendingScene_;
  bool ranAfterSceneLoad_ = false;
  bool quitting_ = false;

  RoutineScheduler routines_{time_, phase_};

  std::vector<std::unique_ptr<RuntimeService>> services_;
  std::unordered_map<std::type_index, RuntimeService*> serviceByType_;
};

/// Shorthands for the current runtime's time (the style game code reads).
namespace Time {
/// Scaled step of this frame, seconds (physics-step length inside physics hooks).
float DeltaTime();
float UnscaledDeltaTime();
/// Scaled game time since start, seconds.
double Now();
double UnscaledNow();
float FixedDeltaTime();
float TimeScale();
void SetTimeScale(float scale);
std::uint64_t FrameCount();
}  // namespace Time

/// Monotonic stopwatch on a runtime's clock (virtual in tests, wall otherwise).
class Stopwatch {
 public:
  explicit Stopwatch(const Runtime& runtime) : runtime_(&runtime) {}
  void Start();
  void Stop();
  void Reset();
  void Restart() {
    Reset();
    Start();
  }
  bool IsRunning() const { return running_; }
  double ElapsedSeconds() const;
  /// Whole milliseconds elapsed.
  std::int64_t ElapsedMilliseconds() const;

 private:
  const Runtime* runtime_;
  bool running_ = false;
  double startedAt_ = 0;
  double accumulated_ = 0;
};

}  // namespace Engine
