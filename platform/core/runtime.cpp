#include "platform/core/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

#include "platform/core/detail/routine_state.h"
#include "platform/core/log.h"

namespace Engine {
namespace {

// Tolerance for "has this much time passed": frame steps like 1/60 do not add up exactly.
constexpr double kTimeEpsilon = 1e-9;

Runtime* g_current = nullptr;

struct AfterSceneLoadRegistry {
  std::mutex mutex;
  std::uint64_t nextToken = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> initializers;
};

AfterSceneLoadRegistry& AfterSceneLoad() {
  static AfterSceneLoadRegistry registry;
  return registry;
}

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

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)), wallStart_(std::chrono::steady_clock::now()) {
  if (options_.dataDir.empty()) {
    dataDir_ = MakeTempDataDir();
    ownsDataDir_ = true;
  } else {
    dataDir_ = options_.dataDir;
  }
  previousCurrent_ = g_current;
  g_current = this;
}

Runtime::~Runtime() {
  // Objects go first (their OnDestroy hooks may still use services), then the services.
  phase_ = Phase::Flush;
  for (auto* root : RootObjects()) RemoveSubtree(*root, true);
  CompactLists();
  mainWaiters_.clear();
  fixedWaiters_.clear();
  endOfFrameWaiters_.clear();
  // By index: a Shutdown hook may still reach a service created on first use (the preference store).
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Shutdown(*this);
  while (!services_.empty()) services_.pop_back();
  serviceByType_.clear();
  if (ownsDataDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  if (g_current == this) g_current = previousCurrent_;
}

Runtime& Runtime::Current() {
  if (!g_current) throw std::logic_error("no engine runtime exists");
  return *g_current;
}

Runtime* Runtime::CurrentOrNull() { return g_current; }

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
  if (batchDepth_ > 0) {
    pendingAwake_.push_back(&component);
    return;
  }
  if (component.gameObject_->ActiveInHierarchy()) {
    Awaken(component);
    if (component.enabled_ && component.gameObject_->ActiveInHierarchy()) Enable(component);
  }
}

void Runtime::Awaken(Component& component) {
  if (component.awakened_ || component.removed_) return;
  component.awakened_ = true;
  CallHook(component, "Awake", [&] { component.Awake(); });
}

void Runtime::Enable(Component& component) {
  if (component.activeAndEnabled_ || component.removed_ || !component.awakened_) return;
  component.activeAndEnabled_ = true;
  component.RefreshReady();
  CallHook(component, "OnEnable", [&] { component.OnEnable(); });
  QueueStart(component);
}

void Runtime::Disable(Component& component) {
  if (!component.activeAndEnabled_) return;
  component.activeAndEnabled_ = false;
  component.RefreshReady();
  CallHook(component, "OnDisable", [&] { component.OnDisable(); });
}

void Runtime::QueueStart(Component& component) {
  if (component.started_ || component.startQueued_) return;
  component.startQueued_ = true;
  pendingStart_.push_back(&component);
}

// ---------------------------------------------------------------------------------------------
// Objects

void Runtime::Register(GameObject&, std::shared_ptr<GameObject> owner) {
  objects_.push_back(std::move(owner));
}

GameObject& Runtime::CreateObject(std::string name, Transform* parent) {
  auto object = std::make_shared<GameObject>(*this, std::move(name), NextId());
  GameObject& ref = *object;
  ref.sceneGeneration_ = activeScene_;
  Register(ref, std::move(object));
  if (parent) {
    ref.transform_.parent_ = parent;
    parent->children_.push_back(&ref.transform_);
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
  destroyObjects_.push_back(std::static_pointer_cast<GameObject>(object.shared_from_this()));
}

void Runtime::Destroy(Component& component) {
  if (component.destroying_ || component.removed_) return;
  component.destroying_ = true;
  destroyComponents_.push_back(std::static_pointer_cast<Component>(component.shared_from_this()));
}

void Runtime::DontDestroyOnLoad(GameObject& object) {
  object.GetTransform().Root().GetGameObject().dontDestroyOnLoad_ = true;
}

std::vector<GameObject*> Runtime::RootObjects() const {
  std::vector<GameObject*> roots;
  for (auto& o : objects_)
    if (!o->removed_ && !o->transform_.Parent()) roots.push_back(o.get());
  return roots;
}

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

Runtime::CreationBatch::CreationBatch(Runtime& runtime) : runtime_(runtime) {
  ++runtime_.batchDepth_;
}

Runtime::CreationBatch::~CreationBatch() {
  if (--runtime_.batchDepth_ == 0) runtime_.EndBatch();
}

void Runtime::EndBatch() {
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
}

GameObject& Runtime::Instantiate(const ObjectTemplate& objectTemplate, Transform* parent) {
  const std::size_t before = objects_.size();
  GameObject* root = nullptr;
  {
    CreationBatch batch(*this);
    try {
      root = &objectTemplate.Build(*this, parent);
    } catch (...) {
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
    if (component.awakened_) CallHook(component, "OnDestroy", [&] { component.OnDestroy(); });
  }
  component.removed_ = true;
  component.activeAndEnabled_ = false;
  component.RefreshReady();
  StopRoutines(component);
  needsCompaction_ = true;
}

void Runtime::RemoveSubtree(GameObject& object, bool runHooks) {
  if (object.removed_) return;
  // Children first are detached with their parent; hooks run parent first, then children.
  std::vector<GameObject*> order{&object};
  for (std::size_t i = 0; i < order.size(); ++i)
    for (auto* child : order[i]->transform_.Children()) order.push_back(&child->GetGameObject());
  for (auto* o : order) {
    o->destroying_ = true;
    for (std::size_t i = 0; i < o->components_.size(); ++i)
      RemoveComponent(*o->components_[i], runHooks);
  }
  for (auto* o : order) {
    for (auto& service : services_) service->ObjectRemoved(*this, *o);
    o->removed_ = true;
    o->activeInHierarchy_ = false;
  }
  object.transform_.DetachFromParent();
  needsCompaction_ = true;
}

void Runtime::MergeStagedUpdaters() {
  for (auto* c : stagedUpdaters_) {
    if (c->removed_) continue;
    if (c->hasUpdate_) updaters_.push_back(c);
    if (c->hasFixedUpdate_) fixedUpdaters_.push_back(c);
  }
  stagedUpdaters_.clear();
}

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
    if (!o->removed_)
      std::erase_if(o->components_, [](const auto& c) { return c->removed_; });
  // Dropping the last owner frees the objects; their handles read empty from here on.
  std::erase_if(objects_, [](const auto& o) { return o->removed_; });
}

void Runtime::FlushDestroyed() {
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
  pendingScene_ = index;
}

std::string Runtime::ActiveSceneName() const {
  return scenes_.Contains(activeScene_) ? scenes_.Get(activeScene_).name : std::string();
}

std::uint64_t Runtime::RegisterAfterSceneLoad(std::function<void()> initializer) {
  auto& registry = AfterSceneLoad();
  std::lock_guard lock(registry.mutex);
  const auto token = registry.nextToken++;
  registry.initializers.emplace_back(token, std::move(initializer));
  return token;
}

void Runtime::UnregisterAfterSceneLoad(std::uint64_t token) {
  auto& registry = AfterSceneLoad();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.initializers, [token](const auto& e) { return e.first == token; });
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
    std::vector<std::function<void()>> initializers;
    {
      auto& registry = AfterSceneLoad();
      std::lock_guard lock(registry.mutex);
      for (auto& [token, fn] : registry.initializers) initializers.push_back(fn);
    }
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
  if (dt < 0) dt = 0;
  // 1. Time
  phase_ = Phase::Time;
  ++time_.frameCount;
  time_.unscaledDeltaTime = static_cast<float>(dt);
  const double scaled = std::min(dt, static_cast<double>(time_.maximumDeltaTime)) *
                        static_cast<double>(time_.timeScale);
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
  RunRoutinePass(Phase::Routines);

  // 9. Tweens
  phase_ = Phase::Tweens;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Animate(*this);

  // 10. Drawing
  phase_ = Phase::Draw;
  for (std::size_t i = 0; i < services_.size(); ++i) services_[i]->Draw(*this);

  // 11. End-of-frame waits
  phase_ = Phase::EndOfFrame;
  RunRoutinePass(Phase::EndOfFrame);

  // 12. Removal
  phase_ = Phase::Flush;
  FlushDestroyed();
  phase_ = Phase::BetweenFrames;
}

void Runtime::StepFrames(int frames, double dt) {
  for (int i = 0; i < frames; ++i) Step(dt);
}

void Runtime::StepSeconds(double seconds, double dt) {
  const double end = time_.unscaledTime + seconds - kTimeEpsilon;
  while (time_.unscaledTime < end) Step(dt);
}

void Runtime::RunStarts() {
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
  if (step <= 0) return;
  const float frameDelta = time_.deltaTime;
  while (fixedAccumulator_ + kTimeEpsilon >= step) {
    fixedAccumulator_ -= step;
    ++time_.physicsStepCount;
    time_.inFixedStep = true;
    time_.deltaTime = time_.fixedDeltaTime;
    MergeStagedUpdaters();
    const std::size_t count = fixedUpdaters_.size();
    for (std::size_t i = 0; i < count; ++i) {
      Component* c = fixedUpdaters_[i];
      if (c->fixedUpdateReady_) CallHook(*c, "FixedUpdate", [c] { c->FixedUpdate(); });
    }
    for (std::size_t i = 0; i < services_.size(); ++i)
      services_[i]->PhysicsStep(*this, time_.fixedDeltaTime);
    RunRoutinePass(Phase::Physics);
    time_.fixedTime += step;
    time_.inFixedStep = false;
    time_.deltaTime = frameDelta;
  }
  if (fixedAccumulator_ < 0) fixedAccumulator_ = 0;
}

void Runtime::RunUpdates() {
  // The hottest loop of the engine: no wrapper call, the handler is out of line.
  MergeStagedUpdaters();
  // Components added by these hooks are staged, and removal only flags, so the list stays put.
  const std::size_t count = updaters_.size();
  Component* const* list = updaters_.data();
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = list[i];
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
  quitting_ = true;
  const std::size_t count = components_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = components_[i];
    if (!c->removed_ && c->awakened_ && c->gameObject_->activeInHierarchy_)
      CallHook(*c, "OnApplicationQuit", [c] { c->OnApplicationQuit(); });
  }
}

// ---------------------------------------------------------------------------------------------
// Routines

namespace {

Routine EmptyBody() { co_return; }

/// A scheduler record for `body` (an absent body becomes one that ends at once).
std::shared_ptr<RoutineState> MakeRoutineState(Routine body, Runtime* runtime) {
  auto state = std::make_shared<RoutineState>();
  state->body = body.IsValid() ? std::move(body) : EmptyBody();
  state->hot = &state->body.Handle().promise().schedule;
  state->runtime = runtime;
  return state;
}

}  // namespace

RoutineHandle Runtime::StartRoutine(Routine routine, Component* owner) {
  auto state = MakeRoutineState(std::move(routine), this);
  if (owner) {
    state->owner = owner;
    state->ownerLife = owner->weak_from_this();
    state->hot->owned = true;
    auto& list = owner->routines_;
    if (list.size() >= 16 && list.size() == list.capacity())
      std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(state);
  }
  ++aliveRoutines_;
  RoutineHandle handle(state);
  ResumeAndQueue(std::move(state));
  return handle;
}

void Runtime::EndState(RoutineState& state) {
  if (state.hot->finished || state.hot->stopped) return;
  --aliveRoutines_;
}

std::vector<Runtime::WaitEntry>& Runtime::ListOf(WaitList list) {
  switch (list) {
    case WaitList::Fixed: return fixedWaiters_;
    case WaitList::EndOfFrame: return endOfFrameWaiters_;
    default: return mainWaiters_;
  }
}

void Runtime::Queue(WaitList list, std::shared_ptr<RoutineState> state) {
  if (list == WaitList::None) return;
  auto& target = ListOf(list);
  const std::uint64_t serial = state->hot->yieldSerial;
  const auto frame = state->body.Handle();
  (&target == passList_ ? incoming_ : target).push_back({std::move(state), frame, serial});
}

void Runtime::ResumeAndQueue(std::shared_ptr<RoutineState> state) {
  const WaitList list = Resume(*state);
  Queue(list, std::move(state));
}

[[gnu::cold, gnu::noinline]] void ReportRoutineFailure(RoutineState& s) {
  const auto& owner = s.body.OwnerName();
  const auto& fn = s.body.FunctionName();
  Log::Exception("Routine " + (owner.empty() ? fn : owner + "::" + fn) + ": " +
                 DescribeException(std::current_exception()));
}

[[gnu::cold, gnu::noinline]] void ReportRoutineFailure(RoutineState& s, std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (...) {
    ReportRoutineFailure(s);
  }
}

/// Runs the routine's body (frame of `s`) up to its next yield; false when it ended (or failed,
/// logged). Reads and writes the frame only, unless the body failed.
inline bool StepFrame(std::coroutine_handle<RoutinePromise> frame, RoutineState& s) {
  auto& promise = frame.promise();
  auto& h = promise.schedule;
  h.running = true;
  h.wait = RoutineState::Wait::None;
  bool yielded = false;
  if (!frame.done()) [[likely]] {
    frame.resume();
    if (promise.error) [[unlikely]]
      ReportRoutineFailure(s, std::exchange(promise.error, nullptr));
    else
      yielded = !frame.done();
  }
  h.running = false;
  return yielded;
}

inline bool StepBody(RoutineState& s) { return StepFrame(s.body.Handle(), s); }

Runtime::WaitList Runtime::Resume(RoutineState& s) {
  if (!s.Alive()) return WaitList::None;
  s.hot->running = true;
  if (s.hot->wait != RoutineState::Wait::Frame) {
    s.predicate = nullptr;
    s.custom.reset();
    s.async.reset();
    s.child.reset();
  }
  return AfterStep(s, StepBody(s));
}


Runtime::WaitList Runtime::AfterStep(RoutineState& s, bool yielded) {
  if (s.hot->stopped) return WaitList::None;
  if (yielded) [[likely]]
    return ApplyYield(s);
  EndState(s);
  s.hot->finished = true;
  // Whoever waits for this routine goes on at once, as if the nested body had been part of its
  // own.
  if (!s.waiters.empty()) {
    auto waiters = std::move(s.waiters);
    for (auto& weak : waiters)
      if (auto waiter = weak.lock();
          waiter && waiter->Alive() && !waiter->hot->running &&
          waiter->hot->wait == RoutineState::Wait::Routine && waiter->awaited.lock().get() == &s)
        ResumeAndQueue(std::move(waiter));
  }
  return WaitList::None;
}

Runtime::WaitList Runtime::ApplyYield(RoutineState& s) {
  using Wait = RoutineState::Wait;
  auto& current = s.body.Current().value;
  s.hot->yieldFrame = time_.frameCount;
  s.yieldPhase = static_cast<int>(phase_);
  s.yieldPhysicsStep = time_.physicsStepCount;
  ++s.hot->yieldSerial;
  if (current.index() == 0) [[likely]] {  // NextFrame, the common case
    s.hot->wait = Wait::Frame;
    return WaitList::Main;
  }
  std::shared_ptr<RoutineState> child;
  std::visit(
      [&](auto& instruction) {
        using T = std::decay_t<decltype(instruction)>;
        if constexpr (std::is_same_v<T, NextFrame>) {
          s.hot->wait = Wait::Frame;
        } else if constexpr (std::is_same_v<T, WaitForSeconds>) {
          s.hot->wait = Wait::Seconds;
          s.due = time_.time + instruction.seconds;
        } else if constexpr (std::is_same_v<T, WaitForSecondsRealtime>) {
          s.hot->wait = Wait::Realtime;
          s.due = time_.unscaledTime + instruction.seconds;
        } else if constexpr (std::is_same_v<T, WaitForEndOfFrame>) {
          s.hot->wait = Wait::EndOfFrame;
        } else if constexpr (std::is_same_v<T, WaitForFixedUpdate>) {
          s.hot->wait = Wait::Fixed;
        } else if constexpr (std::is_same_v<T, WaitUntil>) {
          s.hot->wait = Wait::Until;
          s.predicate = std::move(instruction.predicate);
        } else if constexpr (std::is_same_v<T, WaitWhile>) {
          s.hot->wait = Wait::While;
          s.predicate = std::move(instruction.predicate);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<CustomYieldInstruction>>) {
          s.hot->wait = Wait::Custom;
          s.custom = std::move(instruction);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<AsyncOperation>>) {
          s.hot->wait = Wait::Async;
          s.async = std::move(instruction);
        } else if constexpr (std::is_same_v<T, RoutineHandle>) {
          s.hot->wait = Wait::Routine;
          s.awaited = instruction.State();
          if (auto awaited = s.awaited.lock()) awaited->waiters.push_back(s.weak_from_this());
        } else if constexpr (std::is_same_v<T, Routine>) {
          // A nested routine runs as its own routine under the same owner; this one waits for it
          // and stopping this one stops it too.
          child = MakeRoutineState(std::move(instruction), this);
          child->owner = s.owner;
          child->ownerLife = s.ownerLife;
          child->hot->owned = s.hot->owned;
          if (child->hot->owned && !child->ownerLife.expired()) child->owner->routines_.push_back(child);
          s.hot->wait = Wait::Routine;
          s.awaited = child;
          s.child = child;
          child->waiters.push_back(s.weak_from_this());
        }
      },
      current);
  // Nothing the instruction held stays alive in the frame while the routine waits.
  current.emplace<NextFrame>();
  if (child) {
    ++aliveRoutines_;
    ResumeAndQueue(std::move(child));
    // The child may have ended at once and resumed this routine already (its serial moved on):
    // then the queue entry made for that later yield is the live one.
    if (s.hot->wait != Wait::Routine || s.awaited.lock() != s.child) return WaitList::None;
  }
  switch (s.hot->wait) {
    case Wait::Fixed: return WaitList::Fixed;
    case Wait::EndOfFrame: return WaitList::EndOfFrame;
    default: return WaitList::Main;
  }
}

bool Runtime::IsDue(const RoutineState& s, Phase phase) const {
  using Wait = RoutineState::Wait;
  const bool laterFrame = s.hot->yieldFrame < time_.frameCount;
  const bool beforeThisPass =
      laterFrame || (s.hot->yieldFrame == time_.frameCount && s.yieldPhase < static_cast<int>(phase));
  switch (s.hot->wait) {
    case Wait::Frame: return laterFrame;
    case Wait::Seconds: return laterFrame && time_.time + kTimeEpsilon >= s.due;
    case Wait::Realtime: return laterFrame && time_.unscaledTime + kTimeEpsilon >= s.due;
    case Wait::Until: return laterFrame && s.predicate && s.predicate();
    case Wait::While: return laterFrame && !(s.predicate && s.predicate());
    case Wait::Custom: return laterFrame && !(s.custom && s.custom->KeepWaiting());
    case Wait::Async: return beforeThisPass && (!s.async || s.async->IsDone());
    case Wait::Routine: {
      auto awaited = s.awaited.lock();
      return beforeThisPass && (!awaited || !awaited->Alive());
    }
    case Wait::Fixed: return s.yieldPhysicsStep < time_.physicsStepCount;
    case Wait::EndOfFrame: return beforeThisPass;
    default: return false;
  }
}

namespace {
// Entries between the one resumed and the one whose frame is fetched ahead (a few resumes cover
// one memory round trip).
constexpr std::size_t kRoutinePrefetchDistance = 16;
}  // namespace

void Runtime::RunRoutinePass(Phase phase) {
  const WaitList which = phase == Phase::Physics      ? WaitList::Fixed
                         : phase == Phase::EndOfFrame ? WaitList::EndOfFrame
                                                      : WaitList::Main;
  auto& list = ListOf(which);
  // Walk the entries queued before the pass, compacting in place: a routine that waits in this
  // same list again keeps its slot; anything queued into it meanwhile waits in incoming_.
  passList_ = &list;
  const std::size_t count = list.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The frames are scattered on the heap; ask for one a few entries ahead so its header and
    // schedule (and the body's state on the next line) are in cache by the time we get there.
    if (i + kRoutinePrefetchDistance < count) {
      auto* ahead = static_cast<const char*>(list[i + kRoutinePrefetchDistance].frame.address());
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
      __builtin_prefetch(ahead + 127);
    }
    WaitEntry& entry = list[i];
    auto& h = entry.frame.promise().schedule;
    if (entry.serial != h.yieldSerial) continue;
    bool due = false;
    if (h.IdleFrameWait() && !h.owned) [[likely]] {
      due = h.yieldFrame < time_.frameCount;
    } else if (!h.Alive() || h.running) {
      continue;
    } else if (h.owned && entry.state->ownerLife.expired()) [[unlikely]] {
      StopState(*entry.state);
      continue;
    } else if (h.wait == RoutineState::Wait::Frame) {
      due = h.yieldFrame < time_.frameCount;
    } else {
      try {
        due = IsDue(*entry.state, phase);
      } catch (const std::exception& e) {
        Log::Exception(std::string("Routine wait condition: ") + e.what());
        EndState(*entry.state);
        h.finished = true;
        continue;
      }
    }
    if (due && h.wait == RoutineState::Wait::Frame) {
      // The common case inline: a next-frame wait that yields a next-frame wait again keeps its
      // slot without leaving this loop, touching only the entry and the coroutine frame.
      // Alive and waiting means suspended at a yield. The wait kind and serial stay as they are
      // while it runs and when it waits for the next frame again: no other entry can carry this
      // serial (every other way of re-queuing a routine yields through ApplyYield, which moves
      // it on), so the entry stays valid and untouched.
      auto& promise = entry.frame.promise();
      h.running = true;
      entry.frame.resume();
      h.running = false;
      if (!promise.error && !entry.frame.done() && !h.stopped && h.nextFrame) [[likely]] {
        h.yieldFrame = time_.frameCount;
        if (which == WaitList::Main) {
          if (kept != i) list[kept] = std::move(entry);
          ++kept;
        } else {
          RoutineState& s = *entry.state;
          s.yieldPhase = static_cast<int>(phase_);
          s.yieldPhysicsStep = time_.physicsStepCount;
          Queue(WaitList::Main, std::move(entry.state));
        }
        continue;
      }
      h.wait = RoutineState::Wait::None;
      bool yielded = false;
      if (promise.error) [[unlikely]]
        ReportRoutineFailure(*entry.state, std::exchange(promise.error, nullptr));
      else
        yielded = !entry.frame.done();
      RoutineState& s = *entry.state;
      const WaitList next = AfterStep(s, yielded);
      if (next == WaitList::None) continue;
      entry.serial = s.hot->yieldSerial;
      if (next != which) {
        Queue(next, std::move(entry.state));
        continue;
      }
    } else if (due) {
      const WaitList next = Resume(*entry.state);
      if (next == WaitList::None) continue;
      entry.serial = h.yieldSerial;
      if (next != which) {
        Queue(next, std::move(entry.state));
        continue;
      }
    }
    if (kept != i) list[kept] = std::move(entry);
    ++kept;
  }
  list.resize(kept);
  passList_ = nullptr;
  for (auto& e : incoming_) list.push_back(std::move(e));
  incoming_.clear();
}

void Runtime::StopState(RoutineState& state) {
  for (auto* s = &state; s; s = s->child.get()) {
    EndState(*s);
    s->hot->stopped = true;
  }
}

void Runtime::StopRoutines(const Component& owner) {
  auto list = std::move(const_cast<Component&>(owner).routines_);
  for (auto& weak : list)
    if (auto s = weak.lock()) StopState(*s);
}

void Runtime::StopOwnedBy(const GameObject& object) {
  for (auto& c : object.components_) StopRoutines(*c);
}

std::size_t Runtime::RunningRoutineCount() const { return aliveRoutines_; }

// ---------------------------------------------------------------------------------------------
// Shorthands

namespace Time {
float DeltaTime() { return Runtime::Current().Time().deltaTime; }
float UnscaledDeltaTime() { return Runtime::Current().Time().unscaledDeltaTime; }
double Now() { return Runtime::Current().Time().time; }
double UnscaledNow() { return Runtime::Current().Time().unscaledTime; }
float FixedDeltaTime() { return Runtime::Current().Time().fixedDeltaTime; }
float TimeScale() { return Runtime::Current().Time().timeScale; }
void SetTimeScale(float scale) { Runtime::Current().SetTimeScale(scale); }
std::uint64_t FrameCount() { return Runtime::Current().Time().frameCount; }
}  // namespace Time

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

void Stopwatch::Reset() {
  running_ = false;
  accumulated_ = 0;
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
  // Frame steps such as 1/60 s do not sum exactly; a microsecond of slack keeps 0.5 s at 500.
  return static_cast<std::int64_t>(ElapsedSeconds() * 1000.0 + 1e-3);
}

double Stopwatch::ElapsedSeconds() const {
  return accumulated_ + (running_ ? runtime_->ClockNow() - startedAt_ : 0.0);
}

}  // namespace Engine
