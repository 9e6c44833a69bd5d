/*
 * Queues injected pointer and key events and turns them into per-frame state when SampleInput
 * runs. Until then an injected event is invisible to the queries, and the next sample clears the
 * pressed, released and key flags, while the held state and position carry over. The static
 * functions are thin queries on the current runtime's Input.
 */
#include "platform/input/input.h"

#include <array>
#include <cctype>
#include <string>

#include "platform/core/runtime.h"

namespace Engine {

namespace {

// Indexed by KeyCode value, so the order must match the enum.
constexpr std::array<const char*, kKeyCodeCount> kKeyNames = {
    "A", "B", "C",      "D",      "E",      "F",      "G",      "H",      "I",      "J",      "K",      "L",
    "M", "N", "O",      "P",      "Q",      "R",      "S",      "T",      "U",      "V",      "W",      "X",
    "Y", "Z", "Alpha0", "Alpha1", "Alpha2", "Alpha3", "Alpha4", "Alpha5", "Alpha6", "Alpha7", "Alpha8", "Alpha9"};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
  // char may hold.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// Relies on letters being numbered from 0 and digits running on from Alpha0: 'c' and 'C' both give
// 2, and '7' gives Alpha0 + 7.
std::optional<KeyCode> KeyCodeFromChar(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<KeyCode>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<KeyCode>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + (c - '0'));
  return std::nullopt;
}

std::optional<KeyCode> KeyCodeFromName(std::string_view name) {
  // One-character names go by character, so "7" finds Alpha7 although the table has no such entry.
  // Longer names are matched without regard to case.
  if (name.size() == 1) return KeyCodeFromChar(name[0]);
  for (int i = 0; i < kKeyCodeCount; ++i)
    if (EqualsIgnoreCase(name, kKeyNames[static_cast<std::size_t>(i)])) return static_cast<KeyCode>(i);
  return std::nullopt;
}

const char* KeyCodeName(KeyCode key) { return kKeyNames[static_cast<std::size_t>(key)]; }

Input& Input::Current() { return Runtime::Current().GetService<Input>(); }

void Input::PointerDown(Vector2 position) { pending_.push_back({.pointer = {PointerEvent::Kind::Down, position}}); }
void Input::PointerMove(Vector2 position) { pending_.push_back({.pointer = {PointerEvent::Kind::Move, position}}); }
void Input::PointerUp(Vector2 position) { pending_.push_back({.pointer = {PointerEvent::Kind::Up, position}}); }
// Returns false and queues nothing for a character without a key code.
bool Input::KeyPress(char key) {
  const auto code = KeyCodeFromChar(key);
  if (!code) return false;
  KeyPress(*code);
  return true;
}
void Input::KeyPress(KeyCode key) { pending_.push_back({.isKey = true, .pointer = {}, .key = key}); }

void Input::SampleInput(Runtime&) {
  pressedThisFrame_ = false;
  releasedThisFrame_ = false;
  keysThisFrame_.reset();
  frameEvents_.clear();
  // Take the queue first: nothing below injects, but a window layer might in the future.
  std::vector<Pending> queue;
  // Leaves pending_ empty, so events injected later wait for the next sample.
  queue.swap(pending_);
  for (const auto& item : queue) {
    if (item.isKey) {
      // Keys have no held state: a press shows for one sample, and repeats within it collapse into
      // one bit.
      keysThisFrame_.set(static_cast<std::size_t>(item.key));
      continue;
    }
    PointerEvent event = item.pointer;
    if (event.kind == PointerEvent::Kind::Down) {
      if (held_) {
        // A second Down while held becomes a Move, so each press is paired with one release and
        // the position still updates.
        event.kind = PointerEvent::Kind::Move;
      } else {
        held_ = true;
        // Flags are set, not toggled: a Down and Up in one sample leave both pressed and released
        // true with held_ false, so a quick tap is not lost.
        pressedThisFrame_ = true;
      }
    } else if (event.kind == PointerEvent::Kind::Up) {
      if (!held_) {
        // An Up without a press becomes a Move, so no release is reported for it.
        event.kind = PointerEvent::Kind::Move;
      } else {
        held_ = false;
        releasedThisFrame_ = true;
      }
    }
    position_ = event.position;
    frameEvents_.push_back(event);
  }
}

// Just button 0 maps to the pointer; other numbers give false without looking up the current
// runtime.
bool Input::GetMouseButton(int button) { return button == 0 && Current().PointerHeld(); }
bool Input::GetMouseButtonDown(int button) { return button == 0 && Current().PointerPressedThisFrame(); }
bool Input::GetMouseButtonUp(int button) { return button == 0 && Current().PointerReleasedThisFrame(); }
Vector3 Input::MousePosition() {
  const Vector2 p = Current().PointerPosition();
  return {p.x, p.y, 0.0f};
}
bool Input::GetKeyDown(KeyCode key) { return Current().KeyPressedThisFrame(key); }
bool Input::GetKeyDown(char key) {
  const auto code = KeyCodeFromChar(key);
  return code && GetKeyDown(*code);
}
bool Input::GetKeyDown(std::string_view name) {
  const auto code = KeyCodeFromName(name);
  // An unknown name reads as not pressed, the same as an idle key.
  return code && GetKeyDown(*code);
}

}  // namespace Engine
