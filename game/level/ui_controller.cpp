/*
 * Runs a copy-the-number task on the HUD. Start notes the resting places, slides the elements in
 * and draws the number; Update then polls the keypad's compare request and reads both numbers back
 * from the label texts. The request stays set while a wrong entry is on show, so the wrongShown_
 * branch has to come before the comparison.
 */
#include "game/level/ui_controller.h"

#include <string>

#include "game/level/decimal_text.h"
#include "platform/animation/tween.h"
#include "platform/core/random.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"
#include "platform/ui/canvas_group.h"

namespace {

// Fades the opacity group on `image`'s object to `opacity` (default curve).
void FadeTo(const Engine::Ref<Engine::Image>& image, float opacity, float seconds) {
  Engine::Image* element = image.Get();
  if (element == nullptr) return;
  if (auto* group = element->GetComponent<Engine::CanvasGroup>()) Engine::Tween::Fade(*group, opacity, seconds);
}

// Slides `element` to the world position `target`, easing OutBack.
void SlideTo(const Engine::Ref<Engine::Image>& element, const Engine::Vector3& target, float seconds) {
  if (Engine::Image* image = element.Get())
    Engine::Tween::Move(image->GetTransform(), target, seconds).SetEase(Engine::Ease::OutBack);
}

// Without a marker the element's own position is returned, so its slide ends where it began.
Engine::Vector3 PositionOf(const Engine::Ref<Engine::GameObject>& marker, const Engine::Ref<Engine::Image>& fallback) {
  if (Engine::GameObject* object = marker.Get()) return object->GetTransform().Position();
  Engine::Image* image = fallback.Get();
  return image == nullptr ? Engine::Vector3{} : image->GetTransform().Position();
}

}  // namespace

void UIController::Start() {
  // Both resting places must be read before the slides below start, because RemoveObjects sends
  // the elements back to them.
  if (Engine::Image* card = IdCard.Get()) IdCardStartPosition = card->GetTransform().Position();
  if (Engine::Image* keypad = calculator.Get()) calculatorStartPosition = keypad->GetTransform().Position();
  FadeTo(tutorial, 1.0f, kFadeSeconds);
  SlideTo(IdCard, PositionOf(IdCardPosition, IdCard), kSlideSeconds);
  SlideTo(calculator, PositionOf(calculatorPosition, calculator), kSlideSeconds);
  CreateIdCard();
}

void UIController::CreateIdCard() {
  if (!ýdImages.empty())
    if (Engine::Image* first = ýdImages.front().Get()) first->color = Engine::Color{255.0f, 255.0f, 255.0f, 255.0f};
  // The number label has to be the card's first child; otherwise IdCardText stays unset and no
  // entry can match.
  if (Engine::Image* card = IdCard.Get())
    if (Engine::Transform* label = card->GetTransform().GetChild(0))
      IdCardText = Engine::Ref<Engine::Text>(label->GetGameObject().GetComponent<Engine::Text>());

  auto& random = GetRuntime().GetService<Engine::Random>();
  int power = 1;
  // Digits are drawn from the units place upward: draws of 3, 1, 8, 2, 5, 4 add 3 + 10 + 800 +
  // 2000 + 50000 + 400000 and give 452813. No digit is zero, so the number always has six places.
  // The sum relies on ýdValue starting at 0.
  for (int i = 0; i < kDigits; ++i) {
    const int digit = random.Range(kLowestDigit, kHighestDigitExclusive);
    ýdValues[static_cast<std::size_t>(i)] = digit * power;
    ýdValue += digit * power;
    power *= 10;
  }
  if (Engine::Text* label = IdCardText.Get()) label->text = std::to_string(ýdValue);
}

void UIController::Update() {
  CalculatorButtonController* keypad = calculatorButton.Get();
  if (keypad == nullptr) return;
  Engine::Text* display = calculatorText.Get();
  if (wrongShown_) {
    wrongSeconds_ += GetRuntime().Time().deltaTime;
    // The small tolerance lets summed frame times that land just under the limit, such as
    // 0.7999995, count as the full 0.8 seconds.
    if (wrongSeconds_ + 1e-6f < kWrongEntrySeconds) return;
    wrongShown_ = false;
    keypad->SetLocked(false);
    keypad->setCompareValues(false);
    if (display != nullptr) {
      display->text.clear();
      display->color = displayColor_;
    }
    return;
  }
  if (!keypad->compareValues()) return;
  Engine::Text* card = IdCardText.Get();
  const std::optional<int> typed = display ? ParseDecimal(display->text) : std::nullopt;
  const std::optional<int> shown = card ? ParseDecimal(card->text) : std::nullopt;
  // The request is left set on success, so the next frame compares again, finds solved_ true and
  // falls through to the clearing lines at the end. The solved_ test also stops a typed "2" from
  // matching the solved card.
  if (typed && shown && *typed == *shown && !solved_) {
    if (Engine::GameObject* ticket = punishTicket.Get()) ticket->SetActive(true);
    RemoveObjects();
    card->text = kSolvedCardText;
    solved_ = true;
    return;
  }
  // A missing or unreadable card label also leads here, since a typed number then has nothing to
  // equal.
  if (typed && !solved_ && display != nullptr) {
    // A wrong number stays on the display in the wrong-entry colour for a moment, keys locked.
    wrongShown_ = true;
    wrongSeconds_ = 0;
    // The normal colour must be saved before it is overwritten, as the timed branch above restores
    // it.
    displayColor_ = display->color;
    display->color = kWrongEntryColor;
    keypad->SetLocked(true);
    return;
  }
  keypad->setCompareValues(false);
  if (display != nullptr) display->text.clear();
}

void UIController::RemoveObjects() {
  FadeTo(tutorial, 0.0f, kFadeSeconds);
  SlideTo(IdCard, IdCardStartPosition, kSlideSeconds);
  SlideTo(calculator, calculatorStartPosition, kSlideSeconds);
}

void UIController::DescribeState(Engine::ComponentState& state) const {
  state.Set("cardNumber", ýdValue);
  state.Set("wrongEntryShown", wrongShown_);
}
