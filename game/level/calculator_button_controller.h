#pragma once
/// The keypad of the ID-card HUD: nine digit buttons that type into the keypad display.

#include <string>
#include <tuple>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/button.h"
#include "platform/ui/text.h"

/// Nine buttons for the digits 1 to 9 (`buttons[k]` types digit k + 1) that append their digit
/// to the display `calculatorText`. In the frame after a digit was typed the display is read: at
/// six or more digits `compareValues` asks the HUD to compare it with the card number. A display
/// that does not read as a whole number (edited from outside) counts as no entry and is cleared.
/// The display starts as the scene sets it, which should be empty.
class CalculatorButtonController : public Engine::Component {
 public:
  /// A displayed value above this has six or more digits (there is no 0 key).
  static constexpr int kLargestFiveDigits = 99999;

  /// The display held six or more digits at the last check; cleared by the HUD after a failed
  /// comparison.
  bool compareValues() const { return _compareValues; }
  void setCompareValues(bool value) { _compareValues = value; }
  /// The display's value at the last check (0 when it was empty or unreadable).
  int CalculatorValue() const { return calculatorValue; }

  /// Digit handlers; added at start as the click listeners of buttons[0] .. buttons[8].
  void Button1() { Append(1); }
  void Button2() { Append(2); }
  void Button3() { Append(3); }
  void Button4() { Append(4); }
  void Button5() { Append(5); }
  void Button6() { Append(6); }
  void Button7() { Append(7); }
  void Button8() { Append(8); }
  void Button9() { Append(9); }

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(CalculatorButtonController, buttons, calculatorText)

 private:
  void Append(int digit);

  std::vector<Engine::Ref<Engine::Button>> buttons;
  Engine::Ref<Engine::Text> calculatorText;
  int calculatorValue = 0;
  bool firstClick = false;
  bool _compareValues = false;
};
