#pragma once
// Scene-file registration of the ui area's types.

namespace Engine {

class TypeRegistry;

/// Registers the UI components (Canvas, RectTransform, CanvasGroup, Image, Text, Button) for scene files; called from
/// the program's type list, repeatable.
void RegisterUiTypes(TypeRegistry& registry);

}  // namespace Engine
