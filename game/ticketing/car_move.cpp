/*
 * Plays a scripted sequence as a state machine: Update runs one handler per frame, chosen by
 * _CarMoveEnum, and the handlers themselves move the state on. The usual path is CarMove,
 * TicketCome, StampMove, StampToPaper, End and back to Idle, with the trigger contact leading from
 * the drive to the ticket. Delayed changes go through NextStage, which parks the machine in Idle
 * while it waits. Start must have collected the engineer's bodies before the contact, or there is
 * nothing to push.
 */
#include "game/ticketing/car_move.h"

#include <string>

#include "game/level/level_controller.h"
#include "platform/core/log.h"
#include "platform/core/math.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"
#include "platform/input/input.h"
#include "platform/physics/collider.h"

namespace {

void SetShown(const Engine::Ref<Engine::GameObject>& object, bool shown) {
  if (Engine::GameObject* target = object.Get()) target->SetActive(shown);
}

// Does nothing unless the object exists and carries an Animator. It only ever sets the parameter
// to true.
void SetAnimatorBool(const Engine::Ref<Engine::GameObject>& object, const char* name) {
  if (Engine::GameObject* target = object.Get())
    if (auto* animator = target->GetComponent<Engine::Animator>()) animator->SetBool(name, true);
}

}  // namespace

void CarMove::Start() {
  // Emptying the list first keeps a repeated start from collecting the same bodies twice.
  RagdoolRB.clear();
  if (Engine::GameObject* engineer = Engineer.Get())
    for (Engine::Rigidbody* body : engineer->GetComponentsInChildren<Engine::Rigidbody>()) RagdoolRB.emplace_back(body);
  SetAnimatorBool(Hand, kMoveParameter);
}

void CarMove::Update() {
  const float step = GetRuntime().Time().deltaTime;
  switch (_CarMoveEnum) {
    case CarMoveEnum::Idle:
    case CarMoveEnum::WaitForAnim:
    case CarMoveEnum::CamGoingFor:
      return;
    case CarMoveEnum::CarMove:
      DriveCar(step);
      return;
    case CarMoveEnum::TicketCome:
      TicketComing(step);
      return;
    case CarMoveEnum::StampMove:
      StampMoving(step);
      return;
    case CarMoveEnum::StampToPaper:
      StampToPaper(step);
      return;
    case CarMoveEnum::End:
      EndStage();
      return;
  }
  // Every named state returns inside the switch, so only a value outside the enum gets this far.
  const auto value = static_cast<std::int32_t>(_CarMoveEnum);
  if (value != reportedState_) {
    Engine::Log::Error("CarMove on '" + Name() + "': state " + std::to_string(value) + " is out of range (0 to 7)");
    reportedState_ = value;
  }
}

void CarMove::DriveCar(float step) {
  Engine::Transform& car = GetTransform();
  car.SetPosition(car.Position() + Engine::Vector3{-1, 0, 0} * (speed * step));
  for (const auto& wheel : Wheels)
    if (Engine::GameObject* object = wheel.Get())
      object->GetTransform().Rotate(Engine::Vector3{kWheelDegreesPerSecond, 0, 0} * step, Engine::Space::Self);
  Engine::GameObject* camera = Cam.Get();
  Engine::GameObject* target = CamRoate.Get();
  if (camera != nullptr && target != nullptr) {
    Engine::Transform& transform = camera->GetTransform();
    // The factor applies to the angle still left: a 0.02 s frame covers 0.004 of it, so the turn
    // slows as the camera nears the target rotation.
    transform.SetRotation(
        Engine::Quaternion::Slerp(transform.Rotation(), target->GetTransform().Rotation(), kCameraTurnRate * step));
  }
}

void CarMove::TicketComing(float step) {
  Engine::GameObject* ticket = Ticket.Get();
  if (ticket == nullptr) return;
  Engine::Transform& transform = ticket->GetTransform();
  const Engine::Vector3 local = transform.LocalPosition();
  // The target keeps the ticket's own y and z, so it slides along local x only. From x = 10 at 5
  // units per second it needs 2 s. The exact test against 0 below relies on MoveTowards landing on
  // the target instead of stepping past it.
  transform.SetLocalPosition(
      Engine::Vector3::MoveTowards(local, Engine::Vector3{0, local.y, local.z}, kTicketSpeed * step));
  if (transform.LocalPosition().x == 0.0f) _CarMoveEnum = CarMoveEnum::StampMove;
}

void CarMove::StampMoving(float step) {
  Engine::GameObject* stamp = Stamp.Get();
  Engine::GameObject* turn = StampRot.Get();
  if (stamp != nullptr && turn != nullptr) {
    Engine::Transform& transform = stamp->GetTransform();
    // StampRot serves only as a source of rotation; its position is made to follow the stamp.
    turn->GetTransform().SetPosition(transform.Position());
    transform.SetRotation(
        Engine::Quaternion::Lerp(transform.Rotation(), turn->GetTransform().Rotation(), kStampTurnRate * step));
  }
  Engine::Runtime& runtime = GetRuntime();
  const auto& input = runtime.GetService<Engine::Input>();
  if (input.PointerHeld()) {
    // Held is asked before Damga is checked, so the drag is followed even when there is no object
    // to move. An empty result leaves the object where it is for this frame.
    const std::optional<Engine::Vector3> move = drag.Held(runtime);
    if (Engine::GameObject* dragged = Damga.Get(); move && dragged != nullptr) {
      Engine::Transform& transform = dragged->GetTransform();
      transform.SetPosition(transform.Position() + *move);
    }
  } else if (input.PointerReleasedThisFrame()) {
    _CarMoveEnum = CarMoveEnum::StampToPaper;
    drag.Release();
  }
}

void CarMove::StampToPaper(float step) {
  Engine::GameObject* stamp = Stamp.Get();
  if (stamp == nullptr) return;
  Engine::Transform& transform = stamp->GetTransform();
  const Engine::Vector3 local = transform.LocalPosition();
  // Aims at z = -0.5 while the test below passes above -0.51, so the press counts as done just
  // short of its target. From z = -1.5 at 2 units per second that takes about half a second.
  transform.SetLocalPosition(
      Engine::Vector3::MoveTowards(local, Engine::Vector3{local.x, local.y, kPressTargetZ}, kPressSpeed * step));
  if (transform.LocalPosition().z > kPressedZ) {
    SetShown(Served, true);
    // NextStage enters Idle at once, so this branch does not run again in the next frame while the
    // 2 s wait is pending.
    StartRoutine(NextStage(CarMoveEnum::End, kEndDelay));
    StartRoutine(SendStampAway());
  }
}

void CarMove::EndStage() {
  Engine::GameObject* ticket = Ticket.Get();
  if (ticket == nullptr) return;
  Engine::Transform& transform = ticket->GetTransform();
  // TicketCome leaves the ticket at local x = 0, so the first step takes it to -3, already below
  // the limit of 10. Going to Idle in that same frame keeps the success event from being raised
  // again.
  transform.SetLocalPosition(transform.LocalPosition() + Engine::Vector3{kTicketSendStep, 0, 0});
  if (transform.LocalPosition().x < kTicketGoneX) {
    _CarMoveEnum = CarMoveEnum::Idle;
    SetShown(Cry2Emoji, true);
    EndGameUI();
  }
}

void CarMove::EndGameUI() {
  // Without a registered LevelController no success is raised.
  if (LevelController* presenter = LevelController::Instance()) presenter->LevelSuccess.Invoke();
}

void CarMove::OnTriggerEnter(Engine::Collider& other) {
  if (!other.GetGameObject().CompareTag(kEngineerTag)) return;
  // This also ends the drive, since Update moves the car only in the CarMove state. The ticket
  // follows after 3 s, one second after the emojis.
  StartRoutine(NextStage(CarMoveEnum::TicketCome, kTicketDelay));
  ENableRagdool();
  SetShown(Arrow, false);
  for (const auto& onlooker : pedestrians) SetAnimatorBool(onlooker, kSurpriseParameter);
}

void CarMove::ENableRagdool() {
  // Comes before the push because a figure held by AnimatedRagdoll has its bodies put to sleep for
  // as long as its animator is enabled.
  if (Engine::Animator* animator = EngineerAnim.Get()) animator->SetEnabled(false);
  if (!RagdoolRB.empty())
    if (Engine::Rigidbody* body = RagdoolRB.front().Get())
      body->AddForce(Engine::Vector3{-2000, 2000, 0}, Engine::ForceMode::Force);
  StartRoutine(EnableEmoji());
}

// Calls do not cancel one another: with two waits pending, each sets its state when it ends, so
// the one that ends last decides.
Engine::Routine CarMove::NextStage(CarMoveEnum state, float waitTime) {
  _CarMoveEnum = CarMoveEnum::Idle;
  co_yield Engine::WaitForSeconds{waitTime};
  _CarMoveEnum = state;
}

Engine::Routine CarMove::EnableEmoji() {
  co_yield Engine::WaitForSeconds{kEmojiDelay};
  SetShown(AngryEmoji, true);
  SetShown(CryEmoji, true);
  SetShown(Hand, false);
}

// Each run makes one step at the end of a frame and then starts a new run, which forms the loop.
// It stops once the stamp's local x is -20 or less, or the stamp is gone. It works beside the
// state machine and never touches the state.
Engine::Routine CarMove::SendStampAway() {
  Engine::GameObject* stamp = Stamp.Get();
  if (stamp == nullptr || stamp->GetTransform().LocalPosition().x <= kAwayEndX) co_return;
  co_yield Engine::WaitForEndOfFrame{};
  // Looked up again because the object may have been destroyed during the wait, which would leave
  // the earlier pointer dangling.
  stamp = Stamp.Get();
  if (stamp == nullptr) co_return;
  Engine::Transform& transform = stamp->GetTransform();
  const Engine::Vector3 target =
      StampAwayPos.Get() ? StampAwayPos->GetTransform().Position() : transform.LocalPosition();
  transform.SetLocalPosition(
      Engine::Vector3::MoveTowards(transform.LocalPosition(), target, kAwaySpeed * GetRuntime().Time().deltaTime));
  StartRoutine(SendStampAway());
}

void CarMove::DescribeState(Engine::ComponentState& state) const {
  state.Set("_CarMoveEnum", static_cast<int>(_CarMoveEnum));
}
