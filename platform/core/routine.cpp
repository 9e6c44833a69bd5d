#include "platform/core/routine.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/core/block_pool.h"
#include "platform/core/detail/routine_state.h"
#include "platform/core/routine_scheduler.h"

namespace Engine {

namespace {
thread_local BlockPool tFramePool(true);  // a small routine's frame is one line
}  // namespace

namespace detail {

static_assert(sizeof(RoutinePromise) == sizeof(RoutineSchedule) + sizeof(void*),
              "the promise is the schedule and one word (see its header)");

/// What a routine needs only now and then: made on the first non-next-frame yield, name query
/// or exception, and kept until the frame dies.
struct RoutinePromise::RareState {
  const char* signature = nullptr;
  WaitInstructionBox current;
  std::exception_ptr error;
  bool namesParsed = false;
  std::string ownerName;
  std::string functionName;
};

void* RoutinePromise::operator new(std::size_t bytes) { return tFramePool.Allocate(bytes); }

void RoutinePromise::operator delete(void* frame, std::size_t bytes) noexcept { tFramePool.Free(frame, bytes); }

}  // namespace detail

Routine& Routine::operator=(Routine&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

Routine::~Routine() {
  if (handle_) handle_.destroy();
}

bool Routine::Done() const { return !handle_ || handle_.done(); }

const std::string& Routine::OwnerName() const {
  static const std::string empty;
  return handle_ ? handle_.promise().OwnerName() : empty;
}

const std::string& Routine::FunctionName() const {
  static const std::string empty;
  return handle_ ? handle_.promise().FunctionName() : empty;
}

namespace detail {

// source_location's function name is a string literal: it outlives every frame.
RoutinePromise::RoutinePromise(const char* function, int) : signature_(function) {}

RoutinePromise::~RoutinePromise() {
  if (schedule.hasRare) delete rare_;
}

RoutinePromise::RareState& RoutinePromise::Rare() {
  if (!schedule.hasRare) {
    auto* rare = new RareState;
    rare->signature = signature_;
    rare_ = rare;
    schedule.hasRare = true;
  }
  return *rare_;
}

void RoutinePromise::unhandled_exception() noexcept {
  schedule.failed = true;
  // Keeping the exception needs the out-of-line state; short of memory for it, the failure
  // is reported as that (TakeError).
  try {
    Rare().error = std::current_exception();
  } catch (...) {
  }
}

std::exception_ptr RoutinePromise::TakeError() {
  if (!schedule.failed) return nullptr;
  schedule.failed = false;
  std::exception_ptr error = schedule.hasRare ? std::exchange(rare_->error, nullptr) : nullptr;
  return error ? error : std::make_exception_ptr(std::bad_alloc());
}

RoutinePromise::RareState& RoutinePromise::Names() {
  auto& rare = Rare();
  if (!rare.namesParsed) {
#if defined(__cpp_lib_source_location)
    detail::ParseRoutineSignature(rare.signature, rare.ownerName, rare.functionName);
#else
    // The bare function name (routine_promise.h): a lambda is "operator()"; any other routine
    // may have a class this compiler does not name, so it gets kUnknownRoutineOwner, and keys
    // made of owner and function name (the GM library's) still tell functions apart instead
    // of all being "" like a free function's.
    if (std::string_view(rare.signature) == "operator()") {
      rare.ownerName.clear();
      rare.functionName = "<lambda>";
    } else {
      rare.ownerName = kUnknownRoutineOwner;
      rare.functionName = rare.signature;
    }
#endif
    rare.namesParsed = true;
  }
  return rare;
}

const std::string& RoutinePromise::OwnerName() { return Names().ownerName; }
const std::string& RoutinePromise::FunctionName() { return Names().functionName; }

void RoutinePromise::SetCurrent(WaitInstruction instruction) {
  Rare().current.value = std::move(instruction);
  schedule.nextFrame = false;
}

WaitInstructionBox& RoutinePromise::Current() {
  auto& current = Rare().current;
  if (schedule.nextFrame && current.value.index() != 0) current.value.emplace<NextFrame>();
  return current;
}

void ParseRoutineSignature(const char* signature, std::string& owner, std::string& name) {
  // GCC spells the function as "[static] R ns::Class::Fn(args)" and lambdas as
  // "...::<lambda(args)>"; the qualified name is the last space-separated word before the
  // argument list that is not inside brackets.
  std::string_view sig(signature);
  owner.clear();
  name.clear();
  if (sig.find("<lambda") != std::string_view::npos) {
    name = "<lambda>";
    return;
  }
  // The argument list is the last balanced "(...)"; local classes put earlier ones before it.
  std::size_t paren = sig.size();
  if (auto close = sig.rfind(')'); close != std::string_view::npos) {
    int parens = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
      if (sig[i] == ')')
        ++parens;
      else if (sig[i] == '(' && --parens == 0) {
        paren = i;
        break;
      }
    }
  }
  // Walk back from the argument list to the start of the qualified name.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = paren; i-- > 0;) {
    char c = sig[i];
    if (c == '>' || c == ')')
      ++depth;
    else if (c == '<' || c == '(')
      --depth;
    else if (c == ' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  std::string_view qualified = sig.substr(start, paren - start);
  // Split at the last "::" outside template brackets.
  depth = 0;
  std::size_t split = std::string_view::npos;
  for (std::size_t i = qualified.size(); i-- > 1;) {
    char c = qualified[i];
    if (c == '>' || c == ')')
      ++depth;
    else if (c == '<' || c == '(')
      --depth;
    else if (depth == 0 && c == ':' && qualified[i - 1] == ':') {
      split = i - 1;
      break;
    }
  }
  if (split == std::string_view::npos) {
    name = std::string(qualified);
    return;
  }
  owner = std::string(qualified.substr(0, split));
  name = std::string(qualified.substr(split + 2));
}

}  // namespace detail

bool RoutineHandle::IsRunning() const {
  auto state = state_.lock();
  return state && state->Alive();
}

void RoutineHandle::Stop() {
  if (auto state = state_.lock()) state->scheduler->Stop(*state);
}

}  // namespace Engine
