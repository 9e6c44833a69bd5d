/*
 * Collects mouse, touch and key callbacks into one ordered list that Drain replays into Input.
 * Positions stay in CSS pixels until Drain, so a whole batch goes through the same mapping. Mouse
 * and touch handlers queue the same event kinds, and finger_ carries the touch choice from one
 * callback to the next.
 */
#include "platform/input/page_input.h"

#include "platform/input/input.h"
#include "platform/input/viewport_mapping.h"

namespace Engine::Web {

namespace {
bool IsGameKey(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

void PageInputQueue::Push(Event e) {
  // In a full queue a move overwrites the last entry only if that is a move too, since overwriting
  // a press or release would lose it.
  if (events_.size() < kMaxEvents) {
    events_.push_back(e);
  } else if (e.kind == Kind::Move && events_.back().kind == Kind::Move) {
    events_.back() = e;  // the pointer still ends where it went
  } else {
    ++dropped_;
  }
}

void PageInputQueue::MouseDown(int button, double x, double y) {
  if (button == 0) Push({Kind::Down, x, y});
}

void PageInputQueue::MouseMove(double x, double y) { Push({Kind::Move, x, y}); }

void PageInputQueue::MouseUp(int button, double x, double y) {
  if (button == 0) Push({Kind::Up, x, y});
}

void PageInputQueue::TouchStart(long id, double x, double y) {
  if (finger_) return;  // a second finger while the first is down
  finger_ = id;
  Push({Kind::Down, x, y});
}

void PageInputQueue::TouchMove(long id, double x, double y) {
  // An empty finger_ equals no id, so moves from ignored fingers queue nothing.
  if (finger_ == id) Push({Kind::Move, x, y});
}

void PageInputQueue::TouchEnd(long id, double x, double y) {
  if (finger_ != id) return;
  finger_.reset();
  Push({Kind::Up, x, y});
}

bool PageInputQueue::KeyDown(std::string_view key, bool repeat, bool shortcutModifier) {
  // The length test guards key[0] against an empty key and refuses names such as "Enter".
  if (shortcutModifier || key.size() != 1 || !IsGameKey(key[0])) return false;
  // A repeat is still the game's key (the page must not act on it), but not a new press.
  if (!repeat) Push({Kind::Key, 0, 0, key[0]});
  return true;
}

std::optional<Vector2> PageInputQueue::Drain(Input& input, const ViewportMapping& mapping) {
  std::optional<Vector2> last;
  for (const Event& e : events_) {
    if (e.kind == Kind::Key) {
      input.KeyPress(e.key);
      continue;
    }
    const Vector2 at = mapping.ToScreen(e.x, e.y);
    if (e.kind == Kind::Down)
      input.PointerDown(at);
    else if (e.kind == Kind::Move)
      input.PointerMove(at);
    else
      input.PointerUp(at);
    last = at;
  }
  events_.clear();
  return last;
}

}  // namespace Engine::Web
