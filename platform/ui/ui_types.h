#pragma once
// Scene-file registration of the ui area's types.

namespace Engine {

class ComponentRegistry;

/// Registers the UI components (Canvas, RectTransform, CanvasGroup, Image, Text, Button) for scene files; called from
/// the program's type list, repeatable.
void RegisterUiTypes(ComponentRegistry& registry);

}  // namespace Engine
