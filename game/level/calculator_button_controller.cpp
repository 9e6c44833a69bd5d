/*
 * Digit clicks change the display text at once, while reading that text back waits for the next
 * Update. Append and Update share firstClick: each click sets it and Update clears it before
 * parsing, so several clicks between two updates cost one parse. The compare flag is only raised
 * here; lowering it is left to its setter.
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
  for (std::size_t k = 0; k < kHandlers.size() && k < buttons.size(); ++k)
    if (Engine::Button* button = buttons[k].Get()) button->onClick.Add(this, kHandlers[k]);
}

void CalculatorButtonController::Append(int digit) {
  if (Engine::Text* display = calculatorText.Get()) display->text += std::to_string(digit);
  firstClick = true;
}

void CalculatorButtonController::Update() {
  if (!firstClick) return;
  firstClick = false;
  Engine::Text* display = calculatorText.Get();
  if (display == nullptr) return;
  // Ten nines exceed the 32-bit range, so they parse to none and the entry restarts from an empty
  // display.
  const std::optional<int> value = ParseDecimal(display->text);
  if (!value) {
    display->text.clear();
    calculatorValue = 0;
    return;
  }
  calculatorValue = *value;
  // 99999 leaves the flag as it was, 123456 raises it.
  if (calculatorValue > kLargestFiveDigits) _compareValues = true;
}

void CalculatorButtonController::DescribeState(Engine::ComponentState& state) const {
  state.Set("calculatorValue", calculatorValue);
  state.Set("compareValues", _compareValues);
}
