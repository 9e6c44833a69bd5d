#pragma once
// Copies of live scene objects (the engine's "instantiate an existing object"): the object tree
// is written in scene-file form and read back as fresh objects.

#include "platform/core/math.h"
#include "platform/core/runtime.h"

namespace Engine {

/// A fresh copy of `original` and its subtree (registered components with their field values,
/// active flags, tags and layers) placed under `parent` (null: a root object) at the world
/// `position` with the world `rotation`; owned by the runtime. References from inside the copy
/// to objects inside it point to the copies; references to objects outside it are left empty.
/// Creation hooks run once the copy stands in its place. Throws SceneFileError when the
/// subtree holds a value that cannot be written back (nothing is left behind then).
GameObject& InstantiateCopy(Runtime& runtime, const GameObject& original, const Vector3& position,
                            const Quaternion& rotation, Transform* parent = nullptr);

}  // namespace Engine
