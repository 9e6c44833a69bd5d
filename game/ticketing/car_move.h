#pragma once
/// The ticketed car sequence: the car runs into the road engineer, the ticket slides in, the
/// player drags the stamp onto it and the level is won.

#include <cstdint>
#include <tuple>
#include <vector>

#include "game/ticketing/surface_drag.h"
#include "platform/animation/animator.h"
#include "platform/core/component.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"
#include "platform/core/routine.h"
#include "platform/physics/rigidbody.h"
#include "platform/serial/record_fields.h"

/// States of the ticketed car sequence (32-bit signed values 0 to 7).
enum class CarMoveEnum : std::int32_t {
  Idle = 0,          ///< nothing happens
  CarMove = 1,       ///< the car drives, its wheels spin, the camera turns
  WaitForAnim = 2,   ///< nothing (no code enters it)
  CamGoingFor = 3,   ///< nothing (no code enters it)
  TicketCome = 4,    ///< the ticket slides in
  StampMove = 5,     ///< the player drags the stamp
  StampToPaper = 6,  ///< the stamp presses onto the ticket
  End = 7,           ///< the ticket is sent off and the level ends
};

/// The state machine on the car. Per frame it acts by `_CarMoveEnum` (an out-of-range value is
/// reported as an error once per value and does nothing). A trigger contact with an object
/// tagged "Engineer", in any state, stops the car for 3 s, throws the engineer's ragdoll (the
/// continuous force (-2000, 2000, 0) N on its first body for one physics step), surprises the
/// onlookers, hides the arrow and shows the emojis 2 s later. Timed steps are routines that put
/// the machine into Idle at once and set their state when their own wait ends. The stamp is
/// dragged by the drag rule shared with the pen (SurfaceDrag); any release presses it onto the
/// ticket. `LevelSuccess` is raised once, in the first End frame.
class CarMove : public Engine::Component {
 public:
  /// Tag of the trigger that stops the car.
  static constexpr const char* kEngineerTag = "Engineer";
  /// Animator bool set on the hand at start.
  static constexpr const char* kMoveParameter = "Move";
  /// Animator bool set on every onlooker at the crash.
  static constexpr const char* kSurpriseParameter = "Surprise";
  /// Wheel turn of the drive, degrees per second about each wheel's local x axis.
  static constexpr float kWheelDegreesPerSecond = -300.0f;
  /// Factor per second of the camera's spherical approach to `CamRoate`.
  static constexpr float kCameraTurnRate = 0.2f;
  /// Units per second of the ticket's slide in.
  static constexpr float kTicketSpeed = 5.0f;
  /// Factor per second of the stamp's turn toward `StampRot`.
  static constexpr float kStampTurnRate = 5.0f;
  /// Units per second at which the stamp is pressed onto the ticket, and the local z it aims at.
  static constexpr float kPressSpeed = 2.0f;
  static constexpr float kPressTargetZ = -0.5f;
  /// The stamp counts as touching the ticket once its local z is above this.
  static constexpr float kPressedZ = -0.51f;
  /// Units per second of the stamp's flight away, and the local x at which the flight stops.
  static constexpr float kAwaySpeed = 15.0f;
  static constexpr float kAwayEndX = -20.0f;
  /// Local x step of the ticket in the End state (per frame, not scaled by time).
  static constexpr float kTicketSendStep = -3.0f;
  /// The level ends once the ticket's local x is below this.
  static constexpr float kTicketGoneX = 10.0f;
  /// Seconds of scaled time: crash to the ticket, crash to the emojis, stamp to the end.
  static constexpr float kTicketDelay = 3.0f;
  static constexpr float kEmojiDelay = 2.0f;
  static constexpr float kEndDelay = 2.0f;

  /// Current state; its initial value comes from the scene (the car drives only in CarMove).
  CarMoveEnum _CarMoveEnum = CarMoveEnum::Idle;
  /// Car speed, world units per second.
  float speed = 5.0f;
  std::vector<Engine::Ref<Engine::GameObject>> Wheels;
  Engine::Ref<Engine::GameObject> Cam;
  Engine::Ref<Engine::GameObject> CamRoate;
  Engine::Ref<Engine::GameObject> Hand;
  Engine::Ref<Engine::GameObject> Arrow;
  Engine::Ref<Engine::GameObject> Engineer;
  Engine::Ref<Engine::Animator> EngineerAnim;
  Engine::Ref<Engine::GameObject> AngryEmoji;
  Engine::Ref<Engine::GameObject> CryEmoji;
  Engine::Ref<Engine::GameObject> Cry2Emoji;
  Engine::Ref<Engine::GameObject> Ticket;
  Engine::Ref<Engine::GameObject> Stamp;
  Engine::Ref<Engine::GameObject> StampRot;
  Engine::Ref<Engine::GameObject> Damga;
  Engine::Ref<Engine::GameObject> Served;
  Engine::Ref<Engine::GameObject> StampAwayPos;

  void Start() override;
  void Update() override;
  void OnTriggerEnter(Engine::Collider& other) override;
  void DescribeState(Engine::ComponentState& state) const override;

  TOL_RECORD(CarMove, _CarMoveEnum, speed, Wheels, Cam, CamRoate, Hand, Arrow, Engineer, EngineerAnim, pedestrians,
             AngryEmoji, CryEmoji, Cry2Emoji, Ticket, Stamp, StampRot, Damga, Served, StampAwayPos)

 private:
  void DriveCar(float step);
  void TicketComing(float step);
  void StampMoving(float step);
  void StampToPaper(float step);
  void EndStage();
  void ENableRagdool();
  void EndGameUI();
  Engine::Routine NextStage(CarMoveEnum state, float waitTime);
  Engine::Routine EnableEmoji();
  Engine::Routine SendStampAway();

  /// Onlookers whose animators get "Surprise" at the crash.
  std::vector<Engine::Ref<Engine::GameObject>> pedestrians;
  /// The engineer's rigid bodies (active ones, hierarchy order), taken at start.
  std::vector<Engine::Ref<Engine::Rigidbody>> RagdoolRB;
  SurfaceDrag drag;
  /// The out-of-range state last reported, so each bad value is reported once.
  std::int32_t reportedState_ = -1;
};
