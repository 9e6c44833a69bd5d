#pragma once
/// Object templates: stored object trees that Instantiate turns into fresh scene objects.

#include <memory>

namespace Engine {

class GameObject;
class Runtime;
class Transform;

/// A stored scene-object tree. Build creates a fresh copy (new objects, fresh ids) under
/// `parent` and returns its root; the runtime batches creation so every creation hook runs after
/// the whole copy exists.
class ObjectTemplate {
 public:
  virtual ~ObjectTemplate() = default;
  virtual GameObject& Build(Runtime& runtime, Transform* parent) const = 0;
};

}  // namespace Engine
