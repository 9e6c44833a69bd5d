/*
 * Key clicks edit only the display's text and raise firstClick; Update later parses that text, so
 * several clicks between two updates are read once. The text is the entry itself, and
 * calculatorValue is derived from it. No key responds until Start has bound the handlers.
 */
#include "game/level/calculator_button_controller.h"

#include <array>

#include "game/level/decimal_text.h"

void CalculatorButtonController::Start() {
  using Handler = void (CalculatorButtonController::*)();
  static constexpr std::array<Handler, 9> kHandlers = {
      &CalculatorButtonController::Button1, &CalculatorButtonController::Button2, &CalculatorButtonController::Button3,
      &CalculatorButtonController::Button4, &CalculatorButtonController::Button5, &CalculatorButtonController::Button6,
      &CalculatorButtonController::Button7, &CalculatorButtonController::Button8, &CalculatorButtonController::Button9};
  // A list shorter than nine leaves the remaining digits unbound; entries past the ninth get no
  // handler.
  for (std::size_t k = 0; k < kHandlers.size() && k < buttons.size(); ++k)
    if (Engine::Button* button = buttons[k].Get()) button->onClick.Add(this, kHandlers[k]);
  if (Engine::Button* button = zeroButton.Get()) button->onClick.Add(this, &CalculatorButtonController::Button0);
  if (Engine::Button* button = deleteButton.Get()) button->onClick.Add(this, &CalculatorButtonController::Delete);
}

void CalculatorButtonController::Append(int digit) {
  Engine::Text* display = calculatorText.Get();
  if (locked_ || display == nullptr || display->text.size() >= kEntryDigits) return;
  display->text += std::to_string(digit);
  firstClick = true;
}

void CalculatorButtonController::Delete() {
  Engine::Text* display = calculatorText.Get();
  if (locked_ || display == nullptr || display->text.empty()) return;
  display->text.pop_back();
  firstClick = true;
}

void CalculatorButtonController::Update() {
  if (!firstClick) return;
  // Lowered before the early returns, so a missing or cleared display is not read again until the
  // next key.
  firstClick = false;
  Engine::Text* display = calculatorText.Get();
  if (display == nullptr) return;
  if (display->text.empty()) {
    calculatorValue = 0;
    return;
  }
  const std::optional<int> value = ParseDecimal(display->text);
  // ParseDecimal accepts a minus sign, so "-12" must be refused here.
  if (!value || display->text.front() == '-') {
    display->text.clear();
    calculatorValue = 0;
    return;
  }
  calculatorValue = *value;
  // Length decides, not value: "000042" gives 42 and still counts as full.
  if (display->text.size() >= kEntryDigits) _compareValues = true;
}

void CalculatorButtonController::DescribeState(Engine::ComponentState& state) const {
  state.Set("calculatorValue", calculatorValue);
  state.Set("compareValues", _compareValues);
}
