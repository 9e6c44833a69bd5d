/*
 * Keeps one pointer helper alive across scene loads and turns key presses into picture changes and
 * scene jumps. Awake decides which instance lives, using the static weak handle, and Start and
 * Update do nothing in an instance that is being destroyed. CursorEnabled and handIndex hold the
 * pointer state, and ShowPicture applies the picture at that index without looking at
 * CursorEnabled.
 */
#include "game/level/cursor_set.h"

#include <string>

#include "platform/core/log.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/input/cursor.h"
#include "platform/input/input.h"

namespace {

// The live cursor helper; a weak handle, so a removed one reads as none.
Engine::Ref<CursorSet>& Live() {
  static Engine::Ref<CursorSet> instance;
  return instance;
}

// Logged (with the scene number appended) for a scene key whose scene the list lacks.
constexpr std::string_view kMissingSceneWarning = "CursorSet: no scene in the list for number ";

}  // namespace

CursorSet* CursorSet::handle() { return Live().Get(); }

void CursorSet::Awake() {
  if (CursorSet* live = Live().Get(); live != nullptr && live != this) {
    // Returning here leaves the handle on the first instance and keeps this one out of the objects
    // that survive a load.
    GetRuntime().Destroy(*this);
    return;
  }
  Live() = Engine::Ref<CursorSet>(this);
  GetRuntime().DontDestroyOnLoad(GetGameObject());
}

void CursorSet::Start() {
  // Start can still run on a rejected duplicate, which must not replace the live instance's
  // pointer.
  if (!IsDestroying()) ShowPicture();
}

void CursorSet::Update() {
  using Engine::KeyCode;
  if (IsDestroying()) return;  // a second instance, removed at the end of this frame
  const auto& input = GetRuntime().GetService<Engine::Input>();
  if (input.KeyPressedThisFrame(KeyCode::C)) {
    CursorEnabled = !CursorEnabled;
    if (CursorEnabled)
      ShowPicture();
    else
      GetRuntime().GetService<Engine::Cursor>().Set("", Engine::Vector2{0, 0});
  }
  if (input.KeyPressedThisFrame(KeyCode::H) && !CUrsor.empty()) {
    // With three pictures the index runs 0, 1, 2 and back to 0.
    handIndex = handIndex + 1 >= static_cast<int>(CUrsor.size()) ? 0 : handIndex + 1;
    ShowPicture();
  }
  for (int scene = 0; scene < kSceneKeys; ++scene) {
    // Relies on the key codes of the top-row digits being consecutive: scene 2 maps to Alpha1 + 2,
    // the 3 key.
    const auto key = static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha1) + scene);
    if (input.KeyPressedThisFrame(key)) JumpTo(scene);
  }
}

void CursorSet::ShowPicture() const {
  // Covers an empty list too, since index 0 is then already out of range.
  if (handIndex < 0 || handIndex >= static_cast<int>(CUrsor.size())) return;
  GetRuntime().GetService<Engine::Cursor>().Set(CUrsor[static_cast<std::size_t>(handIndex)], CursorPlace,
                                                Engine::CursorMode::ForceSoftware);
}

void CursorSet::JumpTo(int scene) const {
  Engine::Runtime& runtime = GetRuntime();
  if (!runtime.Scenes().Contains(scene)) {
    Engine::Log::Warning(std::string(kMissingSceneWarning) + std::to_string(scene));
    return;
  }
  runtime.LoadScene(scene);
}

void CursorSet::DescribeState(Engine::ComponentState& state) const {
  state.Set("CursorEnabled", CursorEnabled);
  state.Set("handIndex", handIndex);
}
