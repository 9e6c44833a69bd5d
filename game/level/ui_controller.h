#pragma once
/// The ID-card HUD: slides in an ID card with a random six-digit number and the keypad, and
/// shows the punish ticket once the player has typed the card's number.

#include <array>
#include <tuple>
#include <vector>

#include "game/level/calculator_button_controller.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

/// The HUD of the rule-breaking-vehicle levels; its object is switched on by the vehicle-watching
/// camera at the penalty pose, so its start hook runs then. At start the tutorial fades in, card
/// and keypad slide onto their markers (0.75 s, OutBack) and the card gets a number of six digits,
/// each 1 to 8 (drawn from the runtime's Random). Every frame in which the keypad asks to compare:
/// a typed number equal to the card's shows the punish ticket, slides card and keypad back and
/// sets the card label to "2" (the next comparison clears the display); a different number stays
/// on the display in kWrongEntryColor for kWrongEntrySeconds with the keypad locked, then the
/// display and the request are cleared; an unreadable entry is cleared at once.
class UIController : public Engine::Component {
 public:
  /// Digits of the card number.
  static constexpr int kDigits = 6;
  /// Card digits are drawn from kLowestDigit .. kHighestDigitExclusive - 1.
  static constexpr int kLowestDigit = 1;
  static constexpr int kHighestDigitExclusive = 9;
  /// Label text the card shows after a correct entry.
  static constexpr const char* kSolvedCardText = "2";
  /// Seconds of the tutorial's fades.
  static constexpr float kFadeSeconds = 0.5f;
  /// Seconds of each slide of card and keypad.
  static constexpr float kSlideSeconds = 0.75f;
  /// Seconds of scaled time a wrong entry stays shown before the display clears.
  static constexpr float kWrongEntrySeconds = 0.8f;
  /// Colour of the display while it shows a wrong entry.
  static constexpr Engine::Color kWrongEntryColor{0.85f, 0.1f, 0.1f, 1.0f};

  /// The card number (0 before the start hook).
  int CardNumber() const { return ýdValue; }

  void Start() override;
  void Update() override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(UIController, ýdImages, IdCard, calculator, tutorial, IdCardPosition, calculatorPosition, calculatorText,
             punishTicket, calculatorButton)

 private:
  /// Recolours the card's first image, finds the number label and draws the number.
  void CreateIdCard();
  /// Fades the tutorial out and slides card and keypad back to where they started.
  void RemoveObjects();

  std::vector<Engine::Ref<Engine::Image>> ýdImages;
  Engine::Ref<Engine::Image> IdCard;
  Engine::Ref<Engine::Image> calculator;
  Engine::Ref<Engine::Image> tutorial;
  Engine::Ref<Engine::GameObject> IdCardPosition;
  Engine::Ref<Engine::GameObject> calculatorPosition;
  Engine::Ref<Engine::Text> calculatorText;
  Engine::Ref<Engine::GameObject> punishTicket;
  Engine::Ref<CalculatorButtonController> calculatorButton;

  Engine::Vector3 IdCardStartPosition{};
  Engine::Vector3 calculatorStartPosition{};
  Engine::Ref<Engine::Text> IdCardText;
  std::array<int, kDigits> ýdValues{};
  int ýdValue = 0;
  bool solved_ = false;
  bool wrongShown_ = false;
  float wrongSeconds_ = 0;
  Engine::Color displayColor_{};
};
