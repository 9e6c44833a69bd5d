#pragma once
/// Scene-file bindings of button clicks to public operations of level components.

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/serial/record_fields.h"
#include "platform/serial/scene_fields.h"

/// The operations a scene may bind to a click, by component type and name ("EnableScript" of
/// `LevelEndController`). Filled by the areas' type registration before scene files are read;
/// only read afterwards. Main thread only.
class ClickActions {
 public:
  /// Makes `T::method` bindable under `name`; the same pair again changes nothing.
  template <class T>
  static void Register(std::string_view name, void (T::*method)()) {
    Add(typeid(T), std::string(name), [method](Engine::Component& component) {
      if (auto* typed = dynamic_cast<T*>(&component)) (typed->*method)();
    });
  }

  /// The operation `name` of the component's dynamic type, or null.
  static const std::function<void(Engine::Component&)>* Find(const Engine::Component& component, std::string_view name);
  /// Whether any type has an operation called `name`.
  static bool Known(std::string_view name);

 private:
  static void Add(std::type_index type, std::string name, std::function<void(Engine::Component&)> action);
};

/// On a button's object: a click of that button runs the operation `action` of the component
/// `target` (see ClickActions). The action name must be one some type offers, so a misspelt name
/// fails the scene file's check; an action the target's own type lacks is logged as an error at
/// start and the binding does nothing.
class ClickBinding : public Engine::Component {
 public:
  void Start() override;

  static constexpr auto Fields() {
    return std::tuple{Engine::Field{"target", &ClickBinding::target},
                      Engine::Property{"action", &ClickBinding::Action, &ClickBinding::SetAction}};
  }

 private:
  std::string Action() const { return action; }
  /// Throws std::invalid_argument for a name no type offers.
  void SetAction(std::string name);
  void Run();

  Engine::Ref<Engine::Component> target;
  std::string action;
};
