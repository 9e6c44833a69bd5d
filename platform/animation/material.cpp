/*
 * Keeps a material's list of enabled shader keywords and reports a renderer's material and
 * keywords as component state. Keywords are matched by exact spelling.
 */
#include "platform/animation/material.h"

#include <algorithm>

namespace Engine {

void Material::EnableKeyword(std::string_view keyword) {
  // The check keeps each keyword in the list once, so enabling it twice changes nothing.
  if (!IsKeywordEnabled(keyword)) shaderKeywords.emplace_back(keyword);
}

void Material::DisableKeyword(std::string_view keyword) {
  std::erase_if(shaderKeywords, [&](const std::string& k) { return k == keyword; });
}

bool Material::IsKeywordEnabled(std::string_view keyword) const {
  return std::find(shaderKeywords.begin(), shaderKeywords.end(), keyword) != shaderKeywords.end();
}

void Renderer::DescribeState(ComponentState& state) const {
  if (!sharedMaterial) return;
  state.Set("material", sharedMaterial->name);
  std::string keywords;
  for (const auto& k : sharedMaterial->shaderKeywords) {
    // Puts the space between keywords only: A and B become "A B".
    if (!keywords.empty()) keywords += ' ';
    keywords += k;
  }
  state.Set("keywords", keywords);
}

}  // namespace Engine
