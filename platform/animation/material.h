#pragma once
/// Materials (shared assets with shader keywords) and the renderer component that shows one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace Engine {

/// A material asset. Shared: every renderer and component that refers to the same asset holds
/// the same object (std::shared_ptr), so a keyword switched on it shows on all of them.
class Material {
 public:
  Material() = default;
  explicit Material(std::string materialName) : name(std::move(materialName)) {}

  std::string name;
  /// Name of the shader the material uses (informational).
  std::string shader;
  /// Main colour.
  Color color = Color::White();
  /// Colour of the glow while "_EMISSION" is enabled, so a lamp can look dark when off and
  /// bright when lit; alpha 0 (the default) glows in the main colour.
  Color emissionColor{0, 0, 0, 0};
  /// The enabled shader keywords ("_EMISSION"), in the order enabled, each once.
  std::vector<std::string> shaderKeywords;

  void EnableKeyword(std::string_view keyword);
  void DisableKeyword(std::string_view keyword);
  bool IsKeywordEnabled(std::string_view keyword) const;
};

/// Draws its object with a shared material (nothing is drawn headless).
class Renderer : public Component {
 public:
  /// The shared material (may be null).
  std::shared_ptr<Material> sharedMaterial;

  void DescribeState(ComponentState& state) const override;
};

}  // namespace Engine
