/*
 * Links a scene's button clicks to component methods through a table keyed first by type, then by
 * action name. Registration fills the table, SetAction checks a name against all types, and Start
 * checks it against the actual target before listening on the button. Run repeats the target and
 * action lookup at each click, so nothing is cached between clicks.
 */
#include "game/level/click_binding.h"

#include <map>
#include <stdexcept>

#include "platform/core/log.h"
#include "platform/ui/button.h"

namespace {

using ActionFn = std::function<void(Engine::Component&)>;

// Built on first use, so a registration is independent of the order in which static objects are
// initialised.
std::map<std::type_index, std::map<std::string, ActionFn, std::less<>>>& Table() {
  static std::map<std::type_index, std::map<std::string, ActionFn, std::less<>>> table;
  return table;
}

}  // namespace

void ClickActions::Add(std::type_index type, std::string name, ActionFn action) {
  // try_emplace keeps the first action stored under a type and name.
  Table()[type].try_emplace(std::move(name), std::move(action));
}

const ActionFn* ClickActions::Find(const Engine::Component& component, std::string_view name) {
  // typeid gives the exact dynamic type, so an action registered for a base class is not found for
  // a derived component.
  auto type = Table().find(std::type_index(typeid(component)));
  if (type == Table().end()) return nullptr;
  auto entry = type->second.find(name);
  return entry == type->second.end() ? nullptr : &entry->second;
}

bool ClickActions::Known(std::string_view name) {
  for (const auto& [type, actions] : Table())
    if (actions.find(name) != actions.end()) return true;
  return false;
}

// On a throw the previous action name stays in place.
void ClickBinding::SetAction(std::string name) {
  if (!ClickActions::Known(name)) throw std::invalid_argument("no component offers a click action \"" + name + "\"");
  action = std::move(name);
}

void ClickBinding::Start() {
  Engine::Button* button = GetComponent<Engine::Button>();
  Engine::Component* bound = target.Get();
  if (button == nullptr || bound == nullptr || ClickActions::Find(*bound, action) == nullptr) {
    Engine::Log::Error("ClickBinding on '" + Name() + "': needs a Button beside it and a target" + " that offers \"" +
                       action + "\"");
    return;
  }
  button->onClick.Add(this, &ClickBinding::Run);
}

void ClickBinding::Run() {
  Engine::Component* bound = target.Get();
  if (bound == nullptr) return;
  if (const ActionFn* run = ClickActions::Find(*bound, action)) (*run)(*bound);
}
