#pragma once
// The one list of scene-file type registrations that tolgame (and every program that plays the
// game's scene files) runs before it reads a scene.

namespace Engine {
class TypeRegistry;
}  // namespace Engine

namespace TolGame {

/// Calls every area's registration function; repeatable.
void RegisterAllTypes(Engine::TypeRegistry& registry);

}  // namespace TolGame
