/*
 * Connects a component to its object and the runtime, which carries out enabling and routine work.
 * Accessors go through gameObject_ unchecked, so it must be set before they are used. Flags kept
 * here decide whether a change reaches the runtime and whether the frame loops call the component.
 */
#include "platform/core/component.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "platform/core/detail/routine_state.h"
#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/core/runtime.h"

namespace Engine {

// A weak entry that no longer locks belongs to a routine whose record is already gone, and is
// skipped.
Component::~Component() {
  // Destroying and deactivating stop the owned routines on the way; a component that ends any
  // other way stops them here, so the scheduler never has to ask whether an owner lives.
  for (auto& weak : routines_)
    if (auto state = weak.lock()) state->scheduler->Stop(*state);
}

Transform& Component::GetTransform() const { return gameObject_->GetTransform(); }
Runtime& Component::GetRuntime() const { return gameObject_->GetRuntime(); }
const std::string& Component::Name() const { return gameObject_->Name(); }

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // On an inactive, not yet awakened or removed component only the flag changes; no enable or
  // disable runs now.
  if (removed_ || !gameObject_->ActiveInHierarchy() || !awakened_) return;
  if (enabled)
    GetRuntime().Enable(*this);
  else
    GetRuntime().Disable(*this);
}

RoutineHandle Component::StartRoutine(Routine routine) {
  if (!gameObject_->ActiveInHierarchy()) {
    Log::Error("Routine couldn't be started because the object '" + Name() + "' is inactive");
    return {};
  }
  return GetRuntime().StartRoutine(std::move(routine), this);
}

void Component::StopRoutine(const RoutineHandle& handle) {
  RoutineHandle copy = handle;
  copy.Stop();
}

void Component::StopAllRoutines() { GetRuntime().StopRoutines(*this); }

// Reached only when no override exists: clearing hasUpdate_ makes RefreshReady drop updateReady_,
// and the dirty mark tells the runtime its hook lists are out of date.
void Component::Update() {
  hasUpdate_ = false;
  RefreshReady();
  GetRuntime().hookListsDirty_ = true;
}

void Component::FixedUpdate() {
  hasFixedUpdate_ = false;
  RefreshReady();
  GetRuntime().hookListsDirty_ = true;
}

void LogHookFailure(const Component& component, const char* hook) {
  Log::Exception(component.TypeName() + "." + hook + " on '" + component.Name() +
                 "': " + DescribeException(std::current_exception()));
}

std::string Component::TypeName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangler returns a malloc'd buffer, hence std::free as the deleter. If it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Snapshots and scene files spell types without their namespace.
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

}  // namespace Engine
