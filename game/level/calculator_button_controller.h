#pragma once
/// The keypad of the ID-card HUD: ten digit buttons and a delete key that type into the keypad
/// display.

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/button.h"
#include "platform/ui/text.h"

/// Buttons for the digits 1 to 9 (`buttons[k]` types digit k + 1) and 0 (`zeroButton`) that
/// append their digit to the display `calculatorText`, and `deleteButton`, which takes the last
/// digit off. A full display (kEntryDigits digits) takes no more digits. In the frame after a key
/// changed the display it is read: at kEntryDigits digits `compareValues` asks the HUD to compare
/// it with the card number. A display that does not read as a whole number (edited from outside)
/// counts as no entry and is cleared. While locked (the HUD shows a wrong entry) every key is
/// ignored. The display starts as the scene sets it, which should be empty.
class CalculatorButtonController : public Engine::Component {
 public:
  /// Digits of a full entry (the card number's length).
  static constexpr std::size_t kEntryDigits = 6;

  /// The display held a full entry at the last check; cleared by the HUD after a failed
  /// comparison.
  bool compareValues() const { return _compareValues; }
  void setCompareValues(bool value) { _compareValues = value; }
  /// The display's value at the last check (0 when it was empty or unreadable).
  int CalculatorValue() const { return calculatorValue; }

  /// While set, every key is ignored (the HUD shows a wrong entry before it clears it).
  void SetLocked(bool locked) { locked_ = locked; }
  bool Locked() const { return locked_; }

  /// Digit handlers; added at start as the click listeners of buttons[0] .. buttons[8] and of
  /// zeroButton.
  void Button0() { Append(0); }
  void Button1() { Append(1); }
  void Button2() { Append(2); }
  void Button3() { Append(3); }
  void Button4() { Append(4); }
  void Button5() { Append(5); }
  void Button6() { Append(6); }
  void Button7() { Append(7); }
  void Button8() { Append(8); }
  void Button9() { Append(9); }
  /// Takes the last digit off the display (delete key).
  void Delete();

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(CalculatorButtonController, buttons, calculatorText, zeroButton, deleteButton)

 private:
  void Append(int digit);

  std::vector<Engine::Ref<Engine::Button>> buttons;
  Engine::Ref<Engine::Text> calculatorText;
  Engine::Ref<Engine::Button> zeroButton;
  Engine::Ref<Engine::Button> deleteButton;
  int calculatorValue = 0;
  bool firstClick = false;
  bool _compareValues = false;
  bool locked_ = false;
};
