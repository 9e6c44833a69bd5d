// Scene-file registrations of the UI components: the names and editor-set fields scene files use.

#include "platform/ui/ui_types.h"

#include "platform/serial/component_registry.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

namespace Engine {

// Ties each UI component type to the fields that scene files may set on it. CanvasGroup takes the
// longer form because its "alpha" is read and written through Alpha and SetAlpha, so a loaded
// value passes through the setter, while its other three entries are plain fields. Image and Text
// also list `color` and `raycastTarget`, which their own class bodies do not declare.
void RegisterUiTypes(TypeRegistry& registry) {
  TOL_REGISTER_COMPONENT(registry, Engine::Canvas, scaleFactor, referenceResolution, matchWidthOrHeight, sortingOrder);
  TOL_REGISTER_COMPONENT(registry, Engine::RectTransform, sizeDelta, pivot);
  TOL_REGISTER_COMPONENT_WITH(registry, Engine::CanvasGroup,
                              ::Engine::Property{"alpha", &Engine::CanvasGroup::Alpha, &Engine::CanvasGroup::SetAlpha},
                              TOL_FIELD(Engine::CanvasGroup, blocksRaycasts),
                              TOL_FIELD(Engine::CanvasGroup, interactable),
                              TOL_FIELD(Engine::CanvasGroup, ignoreParentGroups));
  TOL_REGISTER_COMPONENT(registry, Engine::Image, color, raycastTarget, sprite);
  TOL_REGISTER_COMPONENT(registry, Engine::Text, color, raycastTarget, text, fontSize);
  TOL_REGISTER_COMPONENT(registry, Engine::Button, interactable);
}

}  // namespace Engine
