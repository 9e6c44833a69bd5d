// Scene-file registrations of the UI components: the names and editor-set fields scene files use.

#include "platform/serial/component_registry.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/canvas_group.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

// RegisterUiTypes in ui_types.cpp holds the same component and field lists, so a change here needs
// the same change there to keep them equal.
TOL_COMPONENT(Engine::Canvas, scaleFactor, referenceResolution, matchWidthOrHeight, sortingOrder);
TOL_COMPONENT(Engine::RectTransform, sizeDelta, pivot);
// alpha is read and written through Alpha and SetAlpha, while the other three are named as plain
// members.
TOL_COMPONENT_WITH(Engine::CanvasGroup,
                   ::Engine::Property{"alpha", &Engine::CanvasGroup::Alpha, &Engine::CanvasGroup::SetAlpha},
                   TOL_FIELD(Engine::CanvasGroup, blocksRaycasts), TOL_FIELD(Engine::CanvasGroup, interactable),
                   TOL_FIELD(Engine::CanvasGroup, ignoreParentGroups));
TOL_COMPONENT(Engine::Image, color, raycastTarget, sprite);
// color and raycastTarget are inherited, yet have to be listed here beside the label's own fields.
TOL_COMPONENT(Engine::Text, color, raycastTarget, text, fontSize);
TOL_COMPONENT(Engine::Button, interactable);
