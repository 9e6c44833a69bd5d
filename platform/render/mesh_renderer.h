#pragma once
/// Mesh renderers: an object drawn as one of the built-in primitive meshes in a colour.

#include <memory>
#include <string>

#include "platform/animation/material.h"
#include "platform/core/math.h"

namespace Engine {

/// The built-in meshes, in object space (left-handed, +y up, +z forward), at scale 1:
/// Box 1×1×1 around the origin; Sphere diameter 1; Cylinder and Capsule diameter 1 and height 2
/// along y; Plane 10×10 in the xz plane facing +y; Quad 1×1 in the xy plane facing -z.
enum class PrimitiveMesh { Box, Sphere, Cylinder, Capsule, Plane, Quad };

/// Draws its object as a primitive mesh. The colour shown is `color` times the shared
/// material's colour when there is one; the material's "_EMISSION" keyword makes it glow.
/// Headless nothing is drawn and nothing of this costs a frame.
class MeshRenderer : public Renderer {
 public:
  /// Which mesh is drawn.
  PrimitiveMesh mesh = PrimitiveMesh::Box;
  /// Colour, channels 0..1 (shown clamped); alpha below 1 draws the mesh see-through.
  Color color = Color::White();
  /// Picture asset path ("pictures/emoji_angry.svg"), or "" for none. With one, the object is
  /// drawn as that picture standing at its position and turned towards the camera (a card as
  /// wide and high as the object's largest scale), tinted by the colour, instead of the mesh.
  std::string picture;

  /// The colour drawn: `color` times the material's colour, channels clamped to 0..1.
  Color DrawColor() const;
  /// Whether the shared material glows ("_EMISSION" enabled on it).
  bool Emits() const;
  /// The colour of the glow: `color` times the material's emission colour when it has one,
  /// else the drawn colour; channels clamped, alpha as drawn.
  Color GlowColor() const;
};

/// Keyword that makes a material glow.
inline constexpr const char* kEmissionKeyword = "_EMISSION";

}  // namespace Engine
