#pragma once
/// Draws a DrawList with OpenGL 3.3 core: batched meshes lit by one directional light with
/// ambient, glowing meshes, line ribbons, sprites, then the UI and the cursor picture on top.

#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/render/draw_list.h"
#include "platform/render/gl/gl_handles.h"
#include "platform/render/gl/glyph_atlas.h"
#include "platform/render/primitive_geometry.h"

namespace Engine::Gl {

/// Where pictures named by UI images and the cursor come from.
struct PictureSource {
  /// The assets root: "pictures/ticket.png" is read from here when it is there.
  std::filesystem::path assetsRoot;
  /// Folder of pictures rasterized at build time: "pictures/ticket.svg", and
  /// "pictures/ticket.png" when the assets lack it, are read as "<rasterRoot>/pictures/ticket.png".
  std::filesystem::path rasterRoot;
};

/// Counts of the last frame drawn.
struct FrameStats {
  int drawCalls = 0;
  int meshInstances = 0;
  int uiItems = 0;
  /// Draw calls of the UI (runs of items sharing a texture, the overlay included).
  int uiBatches = 0;
  /// Extra draw calls of round-mesh batches whose instances are drawn at more than one detail
  /// level (large ones at full detail, small ones at low or tiny detail).
  int detailSplits = 0;
  /// Triangles of the mesh draws (all instances).
  long long triangles = 0;
  /// Ground planes left out because the boxes on them hide them (see PlaneHiddenUnderBoxes).
  int hiddenPlanes = 0;
};

/// The GL state of one window. Construct, use and destroy with its context current.
class GlRenderer {
 public:
  /// Throws std::runtime_error when a shader does not build.
  explicit GlRenderer(PictureSource pictures);
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  /// Draws `list` into the viewport (window pixels) that shows the device screen; the rest of
  /// the window is cleared black.
  void Render(const DrawList& list, int windowWidth, int windowHeight, int viewportX, int viewportY, int viewportWidth,
              int viewportHeight);
  /// Appends plain text lines at the top left of the device screen over everything (the
  /// developer overlay), drawn by the next Render.
  void SetOverlay(std::vector<std::string> lines) { overlay_ = std::move(lines); }

  const FrameStats& Stats() const { return stats_; }

 private:
  /// A run of instances of one mesh drawn with one program: `count` of drawn_ from `first`.
  struct PendingDraw {
    const MeshData* mesh;
    GLuint program;
    std::size_t first, count;
    std::size_t indexCount = 0;  // indices written (triangles facing the camera)
  };
  struct Picture {
    Texture texture;
    int width = 0;
    int height = 0;
  };
  /// Where a box standing on a ground plane covers it, in world x and z.
  struct GroundFootprint {
    float x0, x1, z0, z1;
  };
  const Picture* PictureFor(const std::string& path);
  /// Queues the parts of ground plane `plane` that no opaque box standing on it covers and
  /// that reach into the view (all of it when that cannot be shown).
  void AddOpenParts(const MeshInstance& plane, const std::vector<MeshBatch>& batches);
  void DrawBatches(const std::vector<MeshBatch>& batches, bool transparent);
  const std::vector<MeshBatch>& VisibleOpaque(const DrawList& list);
  /// True when a mesh of half-extents `extent` under `model` lies wholly outside the view.
  bool OutsideView(const Vector3& extent, const Mat4& model) const;
  /// On-screen radius (pixels) of a round mesh instance's curve under the current camera.
  float RadiusInPixels(const MeshInstance& instance) const;
  void DrawRibbons(const DrawList& list);
  void DrawSprites(const DrawList& list);
  void DrawCards(const DrawList& list);
  void DrawUi(const DrawList& list, float scale);
  void FlushUi(GLuint texture);
  void AddUiQuad(const Rect& r, const Color& c, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1);

  PictureSource pictures_;
  Program meshProgram_, flatMeshProgram_, vertexLitMeshProgram_, colorProgram_, spriteProgram_, uiProgram_,
      cardProgram_;
  /// By MeshDetail, then PrimitiveMesh; the flat meshes only at Full.
  std::array<std::array<MeshData, 6>, kMeshDetailCount> meshes_;
  std::array<Vector3, 6> extents_{};  // per PrimitiveMesh: half-extents of its vertices
  VertexArray batchVao_;
  Buffer batchVertices_, batchIndices_;
  VertexArray ribbonVao_, spriteVao_, uiVao_, cardVao_;
  Buffer ribbonBuffer_, spriteBuffer_, uiBuffer_, cardBuffer_;
  GlyphAtlas atlas_;
  std::unordered_map<std::string, std::unique_ptr<Picture>> picturesByPath_;
  std::vector<float> batchScratch_;
  std::vector<std::uint32_t> indexScratch_;
  std::vector<PendingDraw> draws_;
  std::vector<const MeshInstance*> drawn_;
  std::deque<MeshInstance> pieces_;  // open parts of ground planes (stable addresses for drawn_)
  std::vector<GroundFootprint> footprints_;
  std::vector<float> xs_, zs_;
  std::vector<float> spriteScratch_;
  std::vector<float> cardScratch_;
  std::vector<UiVertex> uiScratch_;
  std::vector<std::string> overlay_;
  Mat4 viewProjection_;
  Mat4 viewMatrix_;
  Mat4 projection_;
  Vector3 cameraPosition_;
  float pixelsPerClipUnit_ = 0;  // half the viewport's height: clip-space y to pixels
  std::vector<std::size_t> order_;
  // The opaque batches without the ground planes that boxes hide (see PlaneHiddenUnderBoxes).
  std::vector<MeshBatch> visibleOpaque_;
  std::vector<int> levels_;
  std::vector<std::pair<float, const MeshInstance*>> sorted_;
  FrameStats stats_;
};

}  // namespace Engine::Gl
