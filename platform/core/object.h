#pragma once
/// Base of everything the runtime owns (scene objects and components) and the weak handle
/// through which everything else refers to them.

#include <memory>
#include <type_traits>

namespace Engine {

/// Something owned by the runtime through a shared pointer. Other code refers to it only by
/// Ref<T>, which reads empty once the runtime has removed it.
class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
};

/// Weak, non-owning handle to a runtime-owned object. Never dangles: after the runtime removes
/// the object (end of the frame in which it was destroyed) the handle reads empty.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  /// Handle to `object` (which must be owned by the runtime); null gives an empty handle.
  Ref(T* object) {
    if (object) ptr_ = std::static_pointer_cast<T>(object->weak_from_this().lock());
  }
  Ref(T& object) : Ref(&object) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other) : ptr_(other.Weak()) {}

  /// The object, or null once it has been removed (or for an empty handle).
  T* Get() const { return ptr_.lock().get(); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return !ptr_.expired(); }
  bool IsAlive() const { return !ptr_.expired(); }
  void Reset() { ptr_.reset(); }

  bool operator==(const Ref& other) const { return Get() == other.Get(); }
  bool operator==(const T* other) const { return Get() == other; }

  const std::weak_ptr<T>& Weak() const { return ptr_; }

 private:
  std::weak_ptr<T> ptr_;
};

}  // namespace Engine
