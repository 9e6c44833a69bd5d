#pragma once
/// What a component chooses to show of itself in a snapshot (label texts, opacities, flags).

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Engine {

/// Ordered name/value pairs a component fills in its DescribeState hook.
class ComponentState {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string>;

  void Set(std::string name, bool value) { entries_.emplace_back(std::move(name), value); }
  void Set(std::string name, int value) { entries_.emplace_back(std::move(name), static_cast<std::int64_t>(value)); }
  void Set(std::string name, std::int64_t value) { entries_.emplace_back(std::move(name), value); }
  void Set(std::string name, float value) { entries_.emplace_back(std::move(name), static_cast<double>(value)); }
  void Set(std::string name, double value) { entries_.emplace_back(std::move(name), value); }
  void Set(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void Set(std::string name, const char* value) { Set(std::move(name), std::string(value)); }

  const std::vector<std::pair<std::string, Value>>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
};

}  // namespace Engine
