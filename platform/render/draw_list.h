#pragma once
/// What one frame draws, gathered from the scene without any GL: mesh instances batched per
/// mesh and material, line ribbons, sprites, and the UI in drawing order. The GL backend only
/// uploads and draws it; tests read it headless.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/render_math.h"
#include "platform/ui/rect_transform.h"

namespace Engine {

class Runtime;

/// One drawn mesh: its object-to-world matrix, colour (0..1) and glow (0 or 1).
struct MeshInstance {
  Mat4 model;
  Color color;
  float emission = 0;
};

/// Every instance of one mesh with one material (null: no material), drawn with one call.
struct MeshBatch {
  PrimitiveMesh mesh = PrimitiveMesh::Box;
  const Material* material = nullptr;
  std::vector<MeshInstance> instances;
};

/// A vertex of the ribbon triangles (world space).
struct RibbonVertex {
  Vector3 position;
  Color color;
};

/// A camera-facing square: centre in world space, side in world units. Additive sprites add
/// light (glows); the others blend over what is behind.
struct Sprite {
  Vector3 center;
  float size = 0.1f;
  Color color;
  bool additive = false;
};

/// A picture standing in the world, turned towards the camera: centre in world space, side in
/// world units, tint, picture asset path.
struct PictureCard {
  Vector3 center;
  float size = 1;
  Color color;
  std::string picture;
};

/// One UI item in screen pixels (origin bottom left), drawn in list order over the scene.
struct UiItem {
  /// Cursor: the pointer picture; `rect` x, y is the pointer position, its size unknown here.
  enum class Kind { Quad, Text, Cursor };
  Kind kind = Kind::Quad;
  Rect rect;
  /// Colour as shown: clamped, opacity groups and button state multiplied in.
  Color color;
  /// Quad: the picture's asset path, or "" for a plain rectangle.
  std::string picture;
  /// Text: the label and its glyph height in pixels.
  std::string text;
  float pixelSize = 0;
  /// Cursor: the picture pixel (from its top left) that sits on the pointer.
  Vector2 hotspot{};
};

/// The scene as one frame draws it. Reused from frame to frame (vectors keep their capacity).
struct DrawList {
  /// False when no main camera exists: only the UI and the clear colour are drawn.
  bool hasCamera = false;
  Mat4 view;
  Mat4 projection;
  Vector3 cameraPosition;
  Color clearColor{0.55f, 0.68f, 0.80f, 1.0f};
  /// Screen size in device pixels (the UI's coordinate space).
  int screenWidth = 0;
  int screenHeight = 0;
  std::vector<MeshBatch> opaque;
  /// Batches of instances with alpha below 1, drawn after the opaque ones without depth writes.
  std::vector<MeshBatch> transparent;
  std::vector<RibbonVertex> ribbons;
  std::vector<Sprite> sprites;
  /// Picture cards, grouped by picture (one draw call each).
  std::vector<PictureCard> cards;
  std::vector<UiItem> ui;

  /// Number of mesh instances in every batch.
  std::size_t InstanceCount() const;
};

/// True when no pixel of `plane` (an instance of the Plane mesh lying flat, unrotated) can
/// show through the opaque boxes of `opaque` as seen from `camera` through `viewProjection`:
/// every ray from the camera to a point of the plane in view passes through an unrotated box
/// first, the camera is above the plane and the view's four corners all meet the plane within
/// the far plane. Conservative: false whenever that is not sure, so a plane it skips would have
/// failed the depth test at every pixel.
bool PlaneHiddenUnderBoxes(const Mat4& viewProjection, Vector3 camera, const MeshInstance& plane,
                           const std::vector<MeshBatch>& opaque);

/// Tint a button's own picture and label take while it is not interactable.
inline constexpr Color kDisabledTint{0.78f, 0.78f, 0.78f, 0.5f};

/// Fills `list` with what `runtime`'s loaded scenes show now: enabled mesh renderers, line
/// renderers and playing particle effects on active objects seen by the main camera, then every
/// enabled root canvas's pictures and labels (canvases by sorting order, elements in hierarchy
/// order), then the software cursor picture at the pointer.
void CollectDrawList(Runtime& runtime, DrawList& list);

}  // namespace Engine
