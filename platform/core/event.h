#pragma once
/// Multicast events: handlers run synchronously in the order added.
///
/// Raising runs a snapshot of the list taken at the raise, so a handler may add or remove
/// handlers (itself included) while it runs; a removed handler still finishes this raise and
/// is never called again. Removal is by identity: an object plus member function is removable
/// by the same pair, a lambda by the token its addition returned. A member handler bound to a
/// runtime-owned object (component, scene object) is skipped and dropped once that object has
/// been removed, so a destroyed subscriber is never called.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "platform/core/object.h"

namespace Engine {

/// Token identifying one added handler.
using EventToken = std::uint64_t;

/// A multicast event taking `Args...`. Adding and removing are safe from any thread; raising
/// happens on the thread that raises.
template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// Adds a handler; the returned token removes it.
  EventToken Add(Handler handler) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(handler);
    return Insert(std::move(entry));
  }

  /// Adds `object->method` as a handler; removable by the same pair.
  template <class T>
  EventToken Add(T* object, void (T::*method)(Args...)) {
    auto entry = std::make_shared<Entry>();
    entry->fn = [object, method](Args... args) { (object->*method)(args...); };
    entry->identity = MakeIdentity(object, method);
    entry->hasIdentity = true;
    if constexpr (std::is_base_of_v<Object, T>) {
      auto weak = static_cast<const Object*>(object)->weak_from_this();
      if (!weak.expired()) {
        entry->life = weak;
        entry->tracksLife = true;
      }
    }
    return Insert(std::move(entry));
  }

  /// Removes the handler added with `token`. Returns whether one was removed.
  bool Remove(EventToken token) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [token](const auto& e) { return e->token == token; });
    if (it == entries_.end()) return false;
    (*it)->removed = true;
    entries_.erase(it);
    return true;
  }

  /// Removes the most recently added handler bound to `object->method`.
  template <class T>
  bool Remove(T* object, void (T::*method)(Args...)) {
    const auto identity = MakeIdentity(object, method);
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if ((*it)->hasIdentity && (*it)->identity == identity) {
        (*it)->removed = true;
        entries_.erase(std::next(it).base());
        return true;
      }
    }
    return false;
  }

  /// Runs every handler of the list as it stands now, in the order added.
  void Invoke(Args... args) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = entries_;
    }
    bool sawDead = false;
    for (auto& entry : snapshot) {
      if (entry->tracksLife && entry->life.expired()) {
        sawDead = true;
        continue;
      }
      entry->fn(args...);
    }
    if (sawDead) {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [](const auto& e) { return e->tracksLife && e->life.expired(); });
    }
  }
  void operator()(Args... args) { Invoke(args...); }

  /// Number of handlers currently added.
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  bool Empty() const { return Count() == 0; }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  struct Identity {
    const void* object = nullptr;
    std::type_index type = typeid(void);
    std::array<unsigned char, 2 * sizeof(void*)> method{};
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    EventToken token = 0;
    Handler fn;
    bool hasIdentity = false;
    Identity identity;
    bool tracksLife = false;
    std::weak_ptr<const Object> life;
    bool removed = false;
  };

  template <class T, class M>
  static Identity MakeIdentity(T* object, M method) {
    static_assert(sizeof(M) <= 2 * sizeof(void*), "member pointer too large for identity");
    Identity id;
    id.object = object;
    id.type = typeid(M);
    std::memcpy(id.method.data(), &method, sizeof(M));
    return id;
  }

  EventToken Insert(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    entry->token = nextToken_++;
    const auto token = entry->token;
    entries_.push_back(std::move(entry));
    return token;
  }

  mutable std::mutex mutex_;
  EventToken nextToken_ = 1;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace Engine
