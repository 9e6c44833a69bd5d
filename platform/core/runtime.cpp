#include "platform/core/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "platform/core/log.h"

namespace Engine {
namespace {

// Tolerance for "has this much time passed": frame steps like 1/60 do not add up exactly.
constexpr double kTimeEpsilon = 1e-9;

// The newest live runtime (the live ones are a list through olderRuntime_/newerRuntime_), and
// the one whose code is running (inside Step or a creation batch); Runtime::Current() is the
// latter, else the former.
Runtime* g_newest = nullptr;
Runtime* g_running = nullptr;

// Makes `runtime` the current one while its frame or creation hooks run.
class RunningScope {
 public:
  explicit RunningScope(Runtime* runtime) : previous_(g_running) { g_running = runtime; }
  ~RunningScope() { g_running = previous_; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  Runtime* previous_;
};

// A runtime's after-first-scene-load initializers (Runtime::State), in registration order.
struct AfterSceneLoadList {
  std::uint64_t nextToken = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> initializers;
};

// Falls back to the working directory when the system names no temporary folder. mkdtemp creates
// the folder and writes the real name over the X characters, so the string must be writable and is
// the result afterwards.
std::filesystem::path MakeTempDataDir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = ".";
  std::string pattern = (base / "tol-runtime-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary data folder");
  return pattern;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)), wallStart_(std::chrono::steady_clock::now()) {
  if (options_.dataDir.empty()) {
    dataDir_ = MakeTempDataDir();
    ownsDataDir_ = true;
  } else {
    dataDir_ = options_.dataDir;
  }
  olderRuntime_ = g_newest;
  g_newest = this;
}

// Every runtime's State<T>() objects. Never destroyed, so a runtime that outlives the statics
// (a function-local static runtime) can still drop its entry at exit.
std::unordered_map<const Runtime*, Runtime::StateSlots>& Runtime::StateTables() {
  static auto* tables = new std::unordered_map<const Runtime*, StateSlots>();
  return *tables;
}

Runtime::StateSlots& Runtime::StateTable() { return StateTables()[this]; }

void Runtime::DropStates() {
  // One at a time, out of the table before its destructor runs, so that the destructor may
  // still reach the older states (and a state it makes anew goes the same way).
  for (;;) {
    auto table = StateTables().find(this);
    if (table == StateTables().end()) return;
    StateSlots& slots = table->second;
    if (slots.order.empty()) {
      StateTables().erase(table);
      return;
    }
    const std::type_index newest = slots.order.back();
    slots.order.pop_back();
    auto it = slots.byType.find(newest);
    std::shared_ptr<void> state = std::move(it->second);
    slots.byType.erase(it);
    state.reset();
  }
}

Runtime::~Runtime() {
  // Everything below runs with this runtime as the current one, so that hooks and state
  // destructors that reach "the current runtime" reach this one, not another live one. (A
  // frame left by a scene builder's error may have left it current already.)
  Runtime* const previous = g_running == this ? nullptr : g_running;
  g_running = this;
  // Objects go first (their OnDestroy hooks may still use services), then the services.
  phase_ = Phase::Flush;
  for (auto* root : RootObjects()) RemoveSubtree(*root, true);
  CompactLists();
  routines_.Clear();
  // Per-runtime state next: what it holds may still use the services.
  DropStates();
  // By index: a Shutdown hook may still reach a service created on first use (the preference store).
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Shutdown(*this);
  while (!services_.empty()) services_.pop_back();
  serviceByType_.clear();
  if (ownsDataDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  // A Shutdown hook may have made a state anew.
  DropStates();
  // Unlink from the list of live runtimes (a handful at most).
  for (Runtime** link = &g_newest; *link != nullptr; link = &(*link)->olderRuntime_) {
    if (*link == this) {
      *link = olderRuntime_;
      break;
    }
  }
  g_running = previous;
}

Runtime& Runtime::Current() {
  Runtime* current = CurrentOrNull();
  if (!current) throw std::logic_error("no engine runtime exists");
  return *current;
}

Runtime* Runtime::CurrentOrNull() { return g_running ? g_running : g_newest; }

// The virtual clock moves only when Step runs and ignores the time scale and the frame cap; the
// wall clock also runs between frames.
double Runtime::ClockNow() const {
  if (options_.clock == ClockKind::Virtual) return time_.unscaledTime;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
}

// ---------------------------------------------------------------------------------------------
// Hooks

void Runtime::OnComponentAttached(Component& component) {
  components_.push_back(&component);
  // Staged: the hook loops never see their lists change under them.
  stagedUpdaters_.push_back(&component);
  // Inside a batch the hooks wait, so that Awake can already find the other objects of the same
  // scene or template.
  if (batchDepth_ > 0) {
    pendingAwake_.push_back(&component);
    return;
  }
  if (component.gameObject_->ActiveInHierarchy()) {
    Awaken(component);
    // Checked again after Awake, which may have disabled the component or deactivated its object.
    if (component.enabled_ && component.gameObject_->ActiveInHierarchy()) Enable(component);
  }
}

// The flag is set before the hook runs, so a call that leads back here from inside Awake does
// nothing.
void Runtime::Awaken(Component& component) {
  if (component.awakened_ || component.removed_) return;
  component.awakened_ = true;
  CallHook(component, "Awake", [&] { component.Awake(); });
}

// Needs an awakened component. Start is queued after OnEnable even if that hook disabled the
// component again; RunStarts then passes over it.
void Runtime::Enable(Component& component) {
  if (component.activeAndEnabled_ || component.removed_ || !component.awakened_) return;
  component.activeAndEnabled_ = true;
  component.RefreshReady();
  CallHook(component, "OnEnable", [&] { component.OnEnable(); });
  QueueStart(component);
}

// Leaves an entry in pendingStart_ where it is. RunStarts drops it if the component is still
// inactive by then, and otherwise uses it, so a quick disable and enable does not queue a second
// one.
void Runtime::Disable(Component& component) {
  if (!component.activeAndEnabled_) return;
  component.activeAndEnabled_ = false;
  component.RefreshReady();
  CallHook(component, "OnDisable", [&] { component.OnDisable(); });
}

// Runs on every enable, but the two flags keep a component from being listed twice at once or
// queued again after its Start.
void Runtime::QueueStart(Component& component) {
  if (component.started_ || component.startQueued_) return;
  component.startQueued_ = true;
  pendingStart_.push_back(&component);
}

// ---------------------------------------------------------------------------------------------
// Objects

void Runtime::Register(GameObject&, std::shared_ptr<GameObject> owner) { objects_.push_back(std::move(owner)); }

GameObject& Runtime::CreateObject(std::string name, Transform* parent) {
  auto object = std::make_shared<GameObject>(*this, std::move(name), NextId());
  // Taken before the pointer is moved away on registration, which leaves the local one empty.
  GameObject& ref = *object;
  ref.sceneGeneration_ = activeScene_;
  Register(ref, std::move(object));
  if (parent) {
    ref.transform_.parent_ = parent;
    parent->children_.push_back(&ref.transform_);
    // An object made under an inactive parent is inactive in the hierarchy, so components attached
    // to it are not awakened right away.
    ref.activeInHierarchy_ = parent->GetGameObject().ActiveInHierarchy();
  }
  return ref;
}

void Runtime::Destroy(GameObject& object) {
  if (object.destroying_ || object.removed_) return;
  // Mark the subtree so that IsDestroying is true everywhere below.
  std::vector<GameObject*> stack{&object};
  while (!stack.empty()) {
    auto* o = stack.back();
    stack.pop_back();
    o->destroying_ = true;
    for (auto& c : o->components_) c->destroying_ = true;
    for (auto* child : o->transform_.Children()) stack.push_back(&child->GetGameObject());
  }
  // A weak reference is queued because a scene load or another removal may free the object before
  // the flush reaches it.
  destroyObjects_.push_back(std::static_pointer_cast<GameObject>(object.shared_from_this()));
}

void Runtime::Destroy(Component& component) {
  if (component.destroying_ || component.removed_) return;
  component.destroying_ = true;
  destroyComponents_.push_back(std::static_pointer_cast<Component>(component.shared_from_this()));
}

// The mark goes on the root because CarryOutSceneLoad looks at roots only and keeps or removes
// whole trees.
void Runtime::DontDestroyOnLoad(GameObject& object) {
  object.GetTransform().Root().GetGameObject().dontDestroyOnLoad_ = true;
}

std::vector<GameObject*> Runtime::RootObjects() const {
  std::vector<GameObject*> roots;
  for (auto& o : objects_)
    if (!o->removed_ && !o->transform_.Parent()) roots.push_back(o.get());
  return roots;
}

// Searches linearly in creation order, so among objects with the same name the oldest active one
// wins.
GameObject* Runtime::Find(std::string_view name) const {
  for (auto& o : objects_)
    if (!o->removed_ && o->activeInHierarchy_ && o->name_ == name) return o.get();
  return nullptr;
}

GameObject* Runtime::FindWithTag(std::string_view tag) const {
  for (auto& o : objects_)
    if (!o->removed_ && o->activeInHierarchy_ && o->tag_ == tag) return o.get();
  return nullptr;
}

std::vector<GameObject*> Runtime::FindGameObjectsWithTag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->removed_ && o->activeInHierarchy_ && o->tag_ == tag) out.push_back(o.get());
  return out;
}

Runtime::CreationBatch::CreationBatch(Runtime& runtime) : runtime_(runtime) { ++runtime_.batchDepth_; }

// Batches nest by count. An Instantiate inside a scene build raises the depth from 1 to 2 and back
// to 1, so its hooks wait until the scene's own batch closes.
Runtime::CreationBatch::~CreationBatch() {
  if (--runtime_.batchDepth_ == 0) runtime_.EndBatch();
}

void Runtime::EndBatch() {
  const RunningScope running(this);
  // Components added by these hooks (batchDepth_ is 0 now) are handled as they come.
  auto pending = std::move(pendingAwake_);
  pendingAwake_.clear();
  for (auto* c : pending) {
    if (c->removed_ || !c->gameObject_->ActiveInHierarchy()) continue;
    Awaken(*c);
    if (c->enabled_ && c->gameObject_->ActiveInHierarchy()) Enable(*c);
  }
}

void Runtime::DiscardCreatedSince(std::size_t objectCount) {
  // Roll back a failed build: its components never ran a hook, so they just disappear.
  for (std::size_t i = objectCount; i < objects_.size(); ++i) {
    auto& o = *objects_[i];
    o.removed_ = true;
    for (auto& c : o.components_) c->removed_ = true;
  }
  for (std::size_t i = objectCount; i < objects_.size(); ++i) {
    auto& t = objects_[i]->transform_;
    if (t.parent_ && !t.parent_->GetGameObject().removed_) t.DetachFromParent();
  }
  std::erase_if(pendingAwake_, [](Component* c) { return c->removed_; });
  // Freed at the end of the frame: a hook loop may be walking the lists right now.
  needsCompaction_ = true;
  if (phase_ == Phase::BetweenFrames) CompactLists();
}

GameObject& Runtime::Instantiate(const ObjectTemplate& objectTemplate, Transform* parent) {
  const std::size_t before = objects_.size();
  GameObject* root = nullptr;
  {
    CreationBatch batch(*this);
    try {
      root = &objectTemplate.Build(*this, parent);
    } catch (...) {
      // Runs while the batch is still open, so the closing batch finds no half-built component to
      // awaken.
      DiscardCreatedSince(before);
      throw;
    }
  }
  return *root;
}

GameObject& Runtime::Instantiate(const ObjectTemplate& objectTemplate, const Vector3& position,
                                 const Quaternion& rotation, Transform* parent) {
  const std::size_t before = objects_.size();
  GameObject* root = nullptr;
  {
    CreationBatch batch(*this);
    try {
      root = &objectTemplate.Build(*this, parent);
      // Placed before the batch closes, so that Awake and OnEnable already see the final position
      // and rotation.
      root->GetTransform().SetPosition(position);
      root->GetTransform().SetRotation(rotation);
    } catch (...) {
      DiscardCreatedSince(before);
      throw;
    }
  }
  return *root;
}

void Runtime::RemoveComponent(Component& component, bool runHooks) {
  if (component.removed_) return;
  if (runHooks) {
    if (component.activeAndEnabled_) Disable(component);
    // A component that was never awakened gets no OnDestroy. The removed flag is set only after
    // the hooks, which therefore still run on a live component.
    if (component.awakened_) CallHook(component, "OnDestroy", [&] { component.OnDestroy(); });
  }
  component.removed_ = true;
  component.activeAndEnabled_ = false;
  component.RefreshReady();
  // Comes after the hooks so that routines started in OnDisable or OnDestroy are stopped as well.
  StopRoutines(component);
  needsCompaction_ = true;
}

void Runtime::RemoveSubtree(GameObject& object, bool runHooks) {
  if (object.removed_) return;
  // Children first are detached with their parent; hooks run parent first, then children.
  std::vector<GameObject*> order{&object};
  // The list grows while it is walked, hence the index. It gives breadth-first order: A with
  // children B and C, and D under B, yields A, B, C, D.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (auto* child : order[i]->transform_.Children()) order.push_back(&child->GetGameObject());
  for (auto* o : order) {
    o->destroying_ = true;
    for (std::size_t i = 0; i < o->components_.size(); ++i) RemoveComponent(*o->components_[i], runHooks);
  }
  // A separate pass, so services hear of a removal only after the hooks of the whole subtree have
  // run, and before the object is flagged as removed.
  for (auto* o : order) {
    for (auto& service : services_) service->ObjectRemoved(*this, *o);
    o->removed_ = true;
    o->activeInHierarchy_ = false;
  }
  // Only the top is unlinked from its parent; links inside the subtree go when the objects are
  // freed.
  object.transform_.DetachFromParent();
  needsCompaction_ = true;
}

// Called right before a hook loop takes its count. A component added during Update therefore gets
// its first Update in the next frame, while one added in a physics step can join the next step of
// the same frame.
void Runtime::MergeStagedUpdaters() {
  for (auto* c : stagedUpdaters_) {
    if (c->removed_) continue;
    if (c->hasUpdate_) updaters_.push_back(c);
    if (c->hasFixedUpdate_) fixedUpdaters_.push_back(c);
  }
  stagedUpdaters_.clear();
}

// A change of hooks alone cleans just the three hook lists; removal cleans everything. The raw
// pointer lists are purged before the owning ones, so none of them is left pointing at a freed
// component.
void Runtime::CompactLists() {
  if (hookListsDirty_ || needsCompaction_) {
    hookListsDirty_ = false;
    std::erase_if(updaters_, [](Component* c) { return c->removed_ || !c->hasUpdate_; });
    std::erase_if(fixedUpdaters_, [](Component* c) { return c->removed_ || !c->hasFixedUpdate_; });
    std::erase_if(stagedUpdaters_, [](Component* c) { return c->removed_; });
  }
  if (!needsCompaction_) return;
  needsCompaction_ = false;
  std::erase_if(components_, [](Component* c) { return c->removed_; });
  std::erase_if(pendingStart_, [](Component* c) { return c->removed_; });
  std::erase_if(pendingAwake_, [](Component* c) { return c->removed_; });
  for (auto& o : objects_)
    if (!o->removed_) std::erase_if(o->components_, [](const auto& c) { return c->removed_; });
  // Dropping the last owner frees the objects; their handles read empty from here on.
  std::erase_if(objects_, [](const auto& o) { return o->removed_; });
}

void Runtime::FlushDestroyed() {
  // Hooks run here may destroy more. Those land in the emptied queues and are handled by another
  // round, so they go in the same frame.
  while (!destroyObjects_.empty() || !destroyComponents_.empty()) {
    auto objects = std::move(destroyObjects_);
    destroyObjects_.clear();
    auto components = std::move(destroyComponents_);
    destroyComponents_.clear();
    for (auto& weak : components)
      if (auto c = weak.lock()) RemoveComponent(*c, true);
    for (auto& weak : objects)
      if (auto o = weak.lock()) RemoveSubtree(*o, true);
  }
  CompactLists();
}

// ---------------------------------------------------------------------------------------------
// Scenes

void Runtime::LoadScene(int index) {
  if (!scenes_.Contains(index)) {
    Log::Error("Scene " + std::to_string(index) + " couldn't be loaded: the scene list has " +
               std::to_string(scenes_.Count()) + " scenes");
    return;
  }
  // One slot, not a queue: asking for scene 1 and then scene 2 in the same frame loads only scene
  // 2.
  pendingScene_ = index;
}

std::string Runtime::ActiveSceneName() const {
  return scenes_.Contains(activeScene_) ? scenes_.Get(activeScene_).name : std::string();
}

std::uint64_t Runtime::RegisterAfterSceneLoad(std::function<void()> initializer) {
  auto& list = State<AfterSceneLoadList>();
  const auto token = list.nextToken++;
  list.initializers.emplace_back(token, std::move(initializer));
  return token;
}

void Runtime::UnregisterAfterSceneLoad(std::uint64_t token) {
  std::erase_if(State<AfterSceneLoadList>().initializers, [token](const auto& e) { return e.first == token; });
}

void Runtime::CarryOutSceneLoad() {
  const int index = *pendingScene_;
  pendingScene_.reset();

  for (auto* root : RootObjects())
    if (!root->dontDestroyOnLoad_) RemoveSubtree(*root, true);
  CompactLists();

  activeScene_ = index;
  const std::size_t before = objects_.size();
  {
    CreationBatch batch(*this);
    try {
      scenes_.Get(index).build(*this);
    } catch (const std::exception& e) {
      DiscardCreatedSince(before);
      CompactLists();  // no hook loop runs during a scene load
      throw SceneLoadError(e.what());
    }
  }
  SceneLoaded.Invoke(index, scenes_.Get(index).name);

  if (!ranAfterSceneLoad_) {
    ranAfterSceneLoad_ = true;
    // A copy: an initializer may register or remove others.
    std::vector<std::function<void()>> initializers;
    for (auto& [token, fn] : State<AfterSceneLoadList>().initializers) initializers.push_back(fn);
    for (auto& fn : initializers) {
      try {
        fn();
      } catch (const std::exception& e) {
        Log::Exception(std::string("after-scene-load initializer: ") + e.what());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The frame

void Runtime::Step(double dt) {
  // This runtime is the current one while its frame runs. The newest runtime already is (the
  // common case, one runtime): its frame runs as it is. An older one is made current for the
  // frame; no guard object: when a scene builder's error leaves the frame, it stays current
  // until its destructor clears it. The frame is a function of its own, so none of this
  // touches the frame's code.
  if (g_newest == this && g_running == nullptr) {
    StepFrame(dt);
    return;
  }
  Runtime* const previous = g_running;
  g_running = this;
  StepFrame(dt);
  g_running = previous;
}

void Runtime::StepFrame(double dt) {
  if (dt < 0) dt = 0;
  // 1. Time
  phase_ = Phase::Time;
  ++time_.frameCount;
  time_.unscaledDeltaTime = static_cast<float>(dt);
  const double scaled =
      std::min(dt, static_cast<double>(time_.maximumDeltaTime)) * static_cast<double>(time_.timeScale);
  time_.deltaTime = static_cast<float>(scaled);
  time_.unscaledTime += dt;
  time_.time += scaled;
  fixedAccumulator_ += scaled;

  // 2. Scene load asked for during the previous frame
  if (pendingScene_) {
    phase_ = Phase::SceneLoad;
    CarryOutSceneLoad();
  }

  // 3. Before-first-frame hooks
  phase_ = Phase::Start;
  RunStarts();

  // 4. Input and network pump
  phase_ = Phase::Input;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->SampleInput(*this);
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Pump(*this);

  // 5. Physics steps
  phase_ = Phase::Physics;
  RunPhysicsSteps();

  // 6. Pointer events
  phase_ = Phase::Pointer;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->DispatchPointer(*this);

  // 7. Per-frame hooks
  phase_ = Phase::Update;
  RunUpdates();

  // 8. Routines
  phase_ = Phase::Routines;
  routines_.RunPass(RoutineScheduler::Pass::Main);

  // 9. Tweens
  phase_ = Phase::Tweens;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Animate(*this);

  // 10. Drawing
  phase_ = Phase::Draw;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Draw(*this);

  // 11. End-of-frame waits
  phase_ = Phase::EndOfFrame;
  routines_.RunPass(RoutineScheduler::Pass::EndOfFrame);

  // 12. Removal
  phase_ = Phase::Flush;
  FlushDestroyed();
  phase_ = Phase::BetweenFrames;
}

void Runtime::StepFrames(int frames, double dt) {
  for (int i = 0; i < frames; ++i) Step(dt);
}

void Runtime::StepSeconds(double seconds, double dt) {
  // The tolerance avoids an extra frame: 0.5 s at 1/60 takes 30 frames even if their sum lands
  // just below 0.5. Zero or negative seconds run no frame. dt must be positive, or the time would
  // never reach the end.
  const double end = time_.unscaledTime + seconds - kTimeEpsilon;
  while (time_.unscaledTime < end) Step(dt);
}

void Runtime::RunStarts() {
  // The size is read anew on each turn, so a component enabled by another's Start gets its own
  // Start in this same pass.
  for (std::size_t i = 0; i < pendingStart_.size(); ++i) {
    Component* c = pendingStart_[i];
    if (c->removed_ || c->started_) continue;
    c->startQueued_ = false;
    if (!c->activeAndEnabled_) continue;  // queued again when it is next enabled
    c->started_ = true;
    c->RefreshReady();
    CallHook(*c, "Start", [c] { c->Start(); });
  }
  std::erase_if(pendingStart_, [](Component* c) { return c->removed_ || !c->startQueued_; });
}

void Runtime::RunPhysicsSteps() {
  const double step = time_.fixedDeltaTime;
  // A step of zero or less means no physics; the loop below could not use up the accumulator with
  // it.
  if (step <= 0) return;
  const float frameDelta = time_.deltaTime;
  // With a step of 0.02 and 0.05 accumulated, two steps run and about 0.01 is carried into the
  // next frame.
  while (fixedAccumulator_ + kTimeEpsilon >= step) {
    fixedAccumulator_ -= step;
    ++time_.physicsStepCount;
    time_.inFixedStep = true;
    // Physics hooks and services read the fixed step as deltaTime; the frame's own value is put
    // back after each step.
    time_.deltaTime = time_.fixedDeltaTime;
    MergeStagedUpdaters();
    const std::size_t count = fixedUpdaters_.size();
    for (std::size_t i = 0; i < count; ++i) {
      Component* c = fixedUpdaters_[i];
      if (c->fixedUpdateReady_) CallHook(*c, "FixedUpdate", [c] { c->FixedUpdate(); });
    }
    for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->PhysicsStep(*this, time_.fixedDeltaTime);
    routines_.RunPass(RoutineScheduler::Pass::Fixed);
    // Advanced last, so hooks and routines of a step still read the fixed time at which it began.
    time_.fixedTime += step;
    time_.inFixedStep = false;
    time_.deltaTime = frameDelta;
  }
  // The tolerance can let a step run slightly early and leave a tiny negative rest, which is
  // dropped here.
  if (fixedAccumulator_ < 0) fixedAccumulator_ = 0;
}

void Runtime::RunUpdates() {
  // The hottest loop of the engine: no wrapper call, the handler is out of line.
  MergeStagedUpdaters();
  // Components added by these hooks are staged, and removal only flags, so the list stays put.
  const std::size_t count = updaters_.size();
  // The pointer may be cached because only MergeStagedUpdaters appends to this list, and it is not
  // called during the loop.
  Component* const* list = updaters_.data();
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = list[i];
    // Read at each component's turn, as Disable and RemoveComponent refresh it: one switched off
    // by an earlier Update in this loop is skipped.
    if (c->updateReady_) {
      try {
        c->Update();
      } catch (...) {
        LogHookFailure(*c, "Update");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Application

void Runtime::SetApplicationPause(bool paused) {
  // The count is fixed up front, so components added by these hooks do not get this call. Disabled
  // components do, as long as they are awakened and their object is active.
  const std::size_t count = components_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = components_[i];
    if (!c->removed_ && c->awakened_ && c->gameObject_->activeInHierarchy_)
      CallHook(*c, "OnApplicationPause", [c, paused] { c->OnApplicationPause(paused); });
  }
}

void Runtime::SetApplicationFocus(bool focused) {
  const std::size_t count = components_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = components_[i];
    if (!c->removed_ && c->awakened_ && c->gameObject_->activeInHierarchy_)
      CallHook(*c, "OnApplicationFocus", [c, focused] { c->OnApplicationFocus(focused); });
  }
}

void Runtime::Quit() {
  if (quitting_) return;
  // Set before the hooks, so they see IsQuitting as true and a nested Quit returns at once.
  quitting_ = true;
  const std::size_t count = components_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = components_[i];
    if (!c->removed_ && c->awakened_ && c->gameObject_->activeInHierarchy_)
      CallHook(*c, "OnApplicationQuit", [c] { c->OnApplicationQuit(); });
  }
}

// ---------------------------------------------------------------------------------------------
// Routines (routine_scheduler.cpp)

RoutineHandle Runtime::StartRoutine(Routine routine, Component* owner) {
  return routines_.Start(std::move(routine), owner);
}

void Runtime::StopRoutines(const Component& owner) { routines_.StopOwnedBy(owner); }

// Covers the components of this object alone, not those of its children.
void Runtime::StopOwnedBy(const GameObject& object) {
  for (auto& c : object.components_) routines_.StopOwnedBy(*c);
}

std::size_t Runtime::RunningRoutineCount() const { return routines_.RunningCount(); }

// ---------------------------------------------------------------------------------------------
// Shorthands

namespace Time {
// Like the other shorthands below, looks up the current runtime on each call and throws
// std::logic_error when there is none.
float DeltaTime() { return Runtime::Current().Time().deltaTime; }
float UnscaledDeltaTime() { return Runtime::Current().Time().unscaledDeltaTime; }
double Now() { return Runtime::Current().Time().time; }
double UnscaledNow() { return Runtime::Current().Time().unscaledTime; }
float FixedDeltaTime() { return Runtime::Current().Time().fixedDeltaTime; }
float TimeScale() { return Runtime::Current().Time().timeScale; }
void SetTimeScale(float scale) { Runtime::Current().SetTimeScale(scale); }
std::uint64_t FrameCount() { return Runtime::Current().Time().frameCount; }
}  // namespace Time

// Starting a running watch keeps its first start time, so no elapsed time is lost.
void Stopwatch::Start() {
  if (running_) return;
  running_ = true;
  startedAt_ = runtime_->ClockNow();
}

void Stopwatch::Stop() {
  if (!running_) return;
  accumulated_ += runtime_->ClockNow() - startedAt_;
  running_ = false;
}

// Also stops a running watch; the old start time is left as it is because the next Start
// overwrites it.
void Stopwatch::Reset() {
  running_ = false;
  accumulated_ = 0;
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
  // Frame steps such as 1/60 s do not sum exactly; a microsecond of slack keeps 0.5 s at 500.
  return static_cast<std::int64_t>(ElapsedSeconds() * 1000.0 + 1e-3);
}

// Adds the open span without closing it, so reading does not disturb the watch. A finished run of
// 2 s plus a restart 1.5 s ago gives 3.5.
double Stopwatch::ElapsedSeconds() const { return accumulated_ + (running_ ? runtime_->ClockNow() - startedAt_ : 0.0); }

}  // namespace Engine
