/*
 * Drives the vehicle until a tagged trigger clears move, then leaves the outcome to whichever
 * button method runs first. Punish and LevelFail share chosen_, so the first call wins and later
 * ones return at once. The camera is steered only through its flags, which it acts on in its own
 * updates, while failure goes out through the LevelController instance.
 */
#include "game/ticketing/vehicle_movement.h"

#include "game/level/input_manager.h"
#include "game/level/level_controller.h"
#include "game/level/vehicle_camera.h"
#include "game/traffic/road/wheel_controller.h"
#include "platform/animation/tween.h"
#include "platform/core/runtime.h"
#include "platform/core/transform.h"
#include "platform/physics/collider.h"
#include "platform/ui/canvas_group.h"

namespace {

Engine::CanvasGroup* GroupOf(const Engine::Component* element) {
  return element == nullptr ? nullptr : element->GetComponent<Engine::CanvasGroup>();
}

void SlideOnto(const Engine::Ref<Engine::Button>& button, const Engine::Ref<Engine::GameObject>& marker,
               float seconds) {
  Engine::Button* element = button.Get();
  Engine::GameObject* target = marker.Get();
  if (element == nullptr || target == nullptr) return;
  Engine::Tween::Move(element->GetTransform(), target->GetTransform().Position(), seconds)
      .SetEase(Engine::Ease::OutBounce);
}

// The button at opacity 0 at once; it no longer catches hits or takes clicks.
void Close(const Engine::Ref<Engine::Button>& button) {
  Engine::Button* element = button.Get();
  if (element == nullptr) return;
  element->interactable = false;
  // A button without a CanvasGroup stays visible and only loses its own interactable flag.
  if (Engine::CanvasGroup* group = GroupOf(element)) {
    Engine::Tween::Fade(*group, 0.0f, 0.0f);
    // Opacity alone would leave an unseen button in the pointer's way, so hit catching is switched
    // off as well.
    group->blocksRaycasts = false;
    group->interactable = false;
  }
}

::CameraController* WatcherOn(const Engine::Ref<Engine::GameObject>& camera) {
  Engine::GameObject* object = camera.Get();
  return object == nullptr ? nullptr : object->GetComponent<::CameraController>();
}

}  // namespace

void VehicleMovement::Update() {
  if (!move) return;
  Engine::Transform& transform = GetTransform();
  // The step is scaled by frame time: at speed 4 a frame of 0.02 seconds moves the vehicle 0.08
  // units, whichever way it faces.
  transform.SetPosition(transform.Position() + Engine::Vector3{-1, 0, 0} * (GetRuntime().Time().deltaTime * speed));
}

void VehicleMovement::OnTriggerEnter(Engine::Collider& other) {
  Engine::GameObject& point = other.GetGameObject();
  if (!point.CompareTag(kControlPointTag)) return;
  move = false;
  // Nothing in this method tests move, so another contact with the point would repeat every step;
  // switching its collider off guards against that. The collider found is the object's first,
  // which need not be the one that was touched.
  if (auto* first = point.GetComponent<Engine::Collider>()) first->SetEnabled(false);
  if (auto* wheels = GetComponent<Vehicles::Wheels::WheelController>()) wheels->SetEnabled(false);
  SlideOnto(punishButton, punishButtonPos, kButtonSlideSeconds);
  SlideOnto(dontDoAnythingButton, dontDoButtonPos, kButtonSlideSeconds);
  if (::CameraController* watcher = WatcherOn(camera)) watcher->controlPoint = true;
}

void VehicleMovement::Punish() {
  if (chosen_) return;
  chosen_ = true;
  if (::CameraController* watcher = WatcherOn(camera)) watcher->moveCamera = true;
  CloseButtons();
}

void VehicleMovement::LevelFail() {
  if (chosen_) return;
  chosen_ = true;
  // Started first but takes effect last: the routine waits before it touches the input manager, so
  // the page and the event below come earlier.
  StartRoutine(StopInput());
  if (Engine::GameObject* emoji = smileEmoji.Get()) emoji->SetActive(true);
  CloseButtons();
  if (LevelController* presenter = LevelController::Instance()) {
    // The page has to be named before the event is raised, because the presenter shows its failure
    // page in response.
    presenter->UseFailedPage(gazette);
    presenter->LevelFailed.Invoke();
  }
}

void VehicleMovement::CloseButtons() {
  Close(punishButton);
  Close(dontDoAnythingButton);
  if (Engine::GameObject* hint = choiceHint.Get()) hint->SetActive(false);
}

Engine::Routine VehicleMovement::StopInput() {
  co_yield Engine::WaitForSeconds{kInputStopDelay};
  // The instance is looked up after the wait, so the manager present at that moment is the one
  // disabled, and none is needed.
  if (InputManager* input = InputManager::Instance()) input->SetEnabled(false);
}

void VehicleMovement::DescribeState(Engine::ComponentState& state) const {
  state.Set("move", move);
  state.Set("chosen", chosen_);
}
