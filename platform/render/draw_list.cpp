#include "platform/render/draw_list.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/animation/line_renderer.h"
#include "platform/animation/particle_system.h"
#include "platform/core/runtime.h"
#include "platform/input/camera.h"
#include "platform/input/cursor.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace Engine {

namespace {

/// Sprites one playing particle effect shows, their life in seconds and speed in units/second.
constexpr int kParticlesPerEffect = 14;
// Upper limit only: an effect with a shorter duration uses that duration, but not less than 0.1.
constexpr float kParticleLife = 1.2f;
constexpr float kParticleSpeed = 1.6f;
// Side at birth for scale 1; a particle shrinks towards 60 percent of it (0.21) as it fades.
constexpr float kParticleSize = 0.35f;
/// Colour of particles on an object without a material to take it from.
constexpr Color kParticleColor{1.0f, 0.86f, 0.35f, 1.0f};
/// A glowing mesh's halo: side relative to the mesh's largest scale, and its strength.
constexpr float kGlowSize = 3.0f;
// Becomes the halo's alpha in place of the glow colour's own.
constexpr float kGlowStrength = 0.55f;

Color Times(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// Scrambles the bits of `n` and maps the low 24 to 0..1, both ends included. The result depends on
// `n` alone, so a particle keeps its direction from frame to frame without any stored state.
float Hash01(std::uint32_t n) {
  n = (n ^ 61u) ^ (n >> 16);
  n *= 9u;
  n ^= n >> 4;
  n *= 0x27d4eb2du;
  n ^= n >> 15;
  return static_cast<float>(n & 0xffffffu) / static_cast<float>(0xffffff);
}

// Largest axis scale, for things that have a single size. Columns are stored one after the other,
// so column c starts at c * 4; scales of (1, -3, 2) give 3, whatever the rotation.
float MaxScale(const Mat4& m) {
  auto len = [&](int c) {
    return std::sqrt(m.m[c * 4] * m.m[c * 4] + m.m[c * 4 + 1] * m.m[c * 4 + 1] + m.m[c * 4 + 2] * m.m[c * 4 + 2]);
  };
  return std::max({len(0), len(1), len(2)});
}

Vector3 Origin(const Mat4& m) { return {m.m[12], m.m[13], m.m[14]}; }

// Holds references to the runtime and the list, so it must not outlive them. It only adds to the
// list; clearing is the caller's job.
class Collector {
 public:
  Collector(Runtime& runtime, DrawList& list) : runtime_(runtime), list_(list) {}

  void Scene() {
    for (GameObject* root : runtime_.RootObjects())
      if (root->ActiveInHierarchy()) Visit(*root, Mat4::Identity());
  }

  void Ui() {
    std::vector<Canvas*> canvases;
    for (GameObject* root : runtime_.RootObjects()) FindRootCanvases(*root, canvases);
    // Stable, so canvases with equal sorting order stay in hierarchy order: orders 1, 0, 1 come
    // out as second, first, third.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](const Canvas* a, const Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    for (Canvas* canvas : canvases) VisitUi(canvas->GetGameObject());
  }

  // Has to run last, since list order is drawing order and the pointer belongs on top of the UI.
  void CursorPicture() {
    auto* cursor = runtime_.FindService<Cursor>();
    if (!cursor || cursor->Picture().empty()) return;
    auto* input = runtime_.FindService<Input>();
    UiItem item;
    item.kind = UiItem::Kind::Cursor;
    const Vector2 p = input ? input->PointerPosition() : Vector2{};
    item.rect = Rect{p.x, p.y, 0, 0};
    item.color = Color::White();
    item.picture = cursor->Picture();
    item.hotspot = cursor->Hotspot();
    list_.ui.push_back(std::move(item));
  }

 private:
  // Expects an active object: both call sites test that before calling, and it is not tested again
  // here.
  void Visit(GameObject& object, const Mat4& parent) {
    const Transform& t = object.GetTransform();
    const Mat4 world = parent * Mat4::TRS(t.LocalPosition(), t.LocalRotation(), t.LocalScale());
    // Whether the canvas is enabled is not asked, so meshes below a disabled canvas are not drawn
    // either.
    if (object.GetComponent<Canvas>()) return;  // UI trees are drawn by Ui()
    for (const auto& c : object.Components()) {
      if (!c->IsActiveAndEnabled()) continue;
      Component* component = c.get();
      if (auto* mesh = dynamic_cast<MeshRenderer*>(component))
        AddMesh(*mesh, world);
      else if (auto* line = dynamic_cast<LineRenderer*>(component))
        AddRibbon(*line, world);
      else if (auto* effect = dynamic_cast<ParticleSystem*>(component))
        AddParticles(object, *effect, world);
    }
    for (Transform* child : t.Children())
      if (child->GetGameObject().ActiveInHierarchy()) Visit(child->GetGameObject(), world);
  }

  void AddMesh(const MeshRenderer& renderer, const Mat4& world) {
    const bool emits = renderer.Emits();
    const Color color = emits ? renderer.GlowColor() : renderer.DrawColor();
    if (color.a <= 0) return;
    // A renderer with a picture becomes a card and returns here, so it gets neither a mesh
    // instance nor a halo.
    if (!renderer.picture.empty()) {
      list_.cards.push_back(PictureCard{Origin(world), MaxScale(world), color, renderer.picture});
      return;
    }
    // Alpha 0.99 goes to the transparent list and 1 to the opaque one, so one mesh and material
    // pair can have a batch in each.
    auto& batches = color.a < 1 ? list_.transparent : list_.opaque;
    const Material* material = renderer.sharedMaterial.get();
    // Materials are compared by address, so two equal but separate materials make two batches.
    // Batches emptied at the start of the frame still match, which is how their storage gets
    // reused.
    auto it = std::find_if(batches.begin(), batches.end(),
                           [&](const MeshBatch& b) { return b.mesh == renderer.mesh && b.material == material; });
    if (it == batches.end()) {
      batches.push_back(MeshBatch{renderer.mesh, material, {}});
      // The push may have moved the vector's storage, so the iterator is taken afresh.
      it = batches.end() - 1;
    }
    it->instances.push_back(MeshInstance{world, color, emits ? 1.0f : 0.0f});
    if (emits)
      list_.sprites.push_back(
          Sprite{Origin(world), kGlowSize * MaxScale(world), Color{color.r, color.g, color.b, kGlowStrength}, true});
  }

  // Builds one camera-facing quad per segment, so n points give (n - 1) * 6 vertices.
  void AddRibbon(const LineRenderer& line, const Mat4& world) {
    const int n = line.PositionCount();
    if (n < 2 || !list_.hasCamera) return;
    std::vector<Vector3>& points = scratch_;
    points.clear();
    for (const Vector3& p : line.positions) points.push_back(line.useWorldSpace ? p : world.MultiplyPoint(p));
    // Unit vector across the line at point i, at right angles to the line and the view. The
    // tangent spans both neighbours, so the two quads meeting at a point share the same edge and
    // leave no gap; at the ends the clamped index uses the one neighbour there is.
    auto sideAt = [&](int i) {
      const Vector3 tangent = points[std::min(i + 1, n - 1)] - points[std::max(i - 1, 0)];
      const Vector3 toCamera = list_.cameraPosition - points[i];
      Vector3 side = Vector3::Cross(tangent, toCamera);
      const float len = side.Magnitude();
      // The cross product vanishes when the line points straight at the camera or the neighbours
      // coincide. A zero side then pinches the ribbon to a point instead of dividing by zero.
      return len > 1e-8f ? side * (1.0f / len) : Vector3::Zero();
    };
    for (int i = 0; i + 1 < n; ++i) {
      // Width and colour advance by point index, not by length: with 3 points the first segment
      // runs from 0 to 0.5 however long it is.
      const float t0 = static_cast<float>(i) / static_cast<float>(n - 1);
      const float t1 = static_cast<float>(i + 1) / static_cast<float>(n - 1);
      // Half the width, because the edge is offset to both sides of the point.
      const float w0 = 0.5f * Mathf::Lerp(line.startWidth, line.endWidth, t0);
      const float w1 = 0.5f * Mathf::Lerp(line.startWidth, line.endWidth, t1);
      const Color c0 = Color::Lerp(line.startColor, line.endColor, t0).Clamped();
      const Color c1 = Color::Lerp(line.startColor, line.endColor, t1).Clamped();
      const Vector3 s0 = sideAt(i) * w0, s1 = sideAt(i + 1) * w1;
      const Vector3 a = points[i] - s0, b = points[i] + s0, c = points[i + 1] - s1, d = points[i + 1] + s1;
      list_.ribbons.insert(list_.ribbons.end(), {{a, c0}, {b, c0}, {d, c1}, {a, c0}, {d, c1}, {c, c1}});
    }
  }

  // Works out each particle from the effect's clock and the object's id alone, so nothing has to
  // be simulated or kept between frames.
  void AddParticles(GameObject& object, const ParticleSystem& effect, const Mat4& world) {
    if (!effect.IsPlaying()) return;
    Color base = kParticleColor;
    if (auto* renderer = object.GetComponent<Renderer>(); renderer && renderer->sharedMaterial)
      base = renderer->sharedMaterial->color.Clamped();
    // Duration 0.5 gives 0.5, 5 is cut to 1.2, and 0 is raised to 0.1, which keeps the divisions
    // by `life` below valid.
    const float life = std::min(kParticleLife, std::max(effect.duration, 0.1f));
    const Vector3 origin = Origin(world);
    const float scale = MaxScale(world);
    const auto seed = static_cast<std::uint32_t>(object.InstanceId() * 7919u);
    for (int i = 0; i < kParticlesPerEffect; ++i) {
      // Particles leave one after the other, each on its own direction.
      const float offset = life * static_cast<float>(i) / kParticlesPerEffect;
      // Negative until the particle's first turn to leave. A one-shot effect waits for it; a
      // looping one shows the particle as if already under way.
      const float since = effect.Time() - offset;
      if (since < 0 && !effect.loop) continue;
      // Adding whole lives keeps the fmod argument positive for a looping effect: life 1.2 and
      // since -0.3 give fmod(9.3, 1.2) = 0.9. One-shot particles wrap as well, for as long as the
      // effect is playing.
      const float age = std::fmod(since + life * 8, life);
      // Each particle hashes k and k + 1, so a step of 3 keeps their inputs apart.
      const auto k = seed + static_cast<std::uint32_t>(i) * 3u;
      const float yaw = Hash01(k) * 2 * Mathf::PI;
      // At least 0.4, so every particle starts upwards; at 1 the sideways part is zero and it goes
      // straight up.
      const float up = 0.4f + 0.6f * Hash01(k + 1);
      const Vector3 dir = Vector3{std::cos(yaw) * (1 - up), up, std::sin(yaw) * (1 - up)}.Normalized();
      const Vector3 p = origin + dir * (kParticleSpeed * age * scale) + Vector3{0, -0.8f * age * age * scale, 0};
      const float fade = 1 - age / life;
      list_.sprites.push_back(
          Sprite{p, kParticleSize * scale * (0.6f + 0.4f * fade), Color{base.r, base.g, base.b, fade}, false});
    }
  }

  // Stops at the first enabled canvas on a branch, so canvases nested in it are drawn with it and
  // not sorted separately. A disabled canvas does not stop the search, so an enabled one below it
  // still counts as a root.
  void FindRootCanvases(GameObject& object, std::vector<Canvas*>& out) {
    if (!object.ActiveInHierarchy()) return;
    if (auto* canvas = object.GetComponent<Canvas>(); canvas && canvas->IsActiveAndEnabled()) {
      out.push_back(canvas);
      return;
    }
    for (Transform* child : object.GetTransform().Children()) FindRootCanvases(child->GetGameObject(), out);
  }

  // Adds an object's own items before its children's, so children are drawn over parents and later
  // siblings over earlier ones. An object without a RectTransform adds nothing, but its children
  // are still visited.
  void VisitUi(GameObject& object) {
    if (!object.ActiveInHierarchy()) return;
    const auto* rect = object.GetComponent<RectTransform>();
    const auto* button = object.GetComponent<Button>();
    // Worked out per object and not passed down, so this tint reaches graphics on the button's own
    // object only.
    const bool dimmed = button && button->IsActiveAndEnabled() && !button->IsInteractable();
    if (rect) {
      for (const auto& c : object.Components()) {
        if (!c->IsActiveAndEnabled()) continue;
        UiItem item;
        if (auto* image = dynamic_cast<Image*>(c.get())) {
          item.kind = UiItem::Kind::Quad;
          item.picture = image->sprite;
        } else if (auto* label = dynamic_cast<Text*>(c.get())) {
          if (label->text.empty()) continue;
          item.kind = UiItem::Kind::Text;
          item.text = label->text;
          // Font size 20 at a world y scale of 1.5 gives 30; the absolute value keeps mirrored
          // labels at a positive height.
          item.pixelSize = static_cast<float>(label->fontSize) * std::abs(object.GetTransform().LossyScale().y);
        } else {
          continue;
        }
        const auto* graphic = static_cast<const Graphic*>(c.get());  // Image or Text
        item.color = graphic->DisplayColor();
        if (dimmed) item.color = Times(item.color, kDisabledTint);
        if (item.color.a <= 0) continue;
        item.rect = rect->ScreenRect();
        list_.ui.push_back(std::move(item));
      }
    }
    for (Transform* child : object.GetTransform().Children()) VisitUi(child->GetGameObject());
  }

  Runtime& runtime_;
  DrawList& list_;
  // Points of the ribbon being built; a member so that all ribbons of the frame share its storage.
  std::vector<Vector3> scratch_;
};

// The erase has to come before the clearing, or each batch would look unused and lose its storage.
void ClearBatches(std::vector<MeshBatch>& batches) {
  // Keep each batch's storage; drop batches that went empty last frame so stale material
  // pointers never outlive a scene.
  std::erase_if(batches, [](const MeshBatch& b) { return b.instances.empty(); });
  for (auto& b : batches) b.instances.clear();
}

}  // namespace

std::size_t DrawList::InstanceCount() const {
  std::size_t n = 0;
  for (const auto& b : opaque) n += b.instances.size();
  for (const auto& b : transparent) n += b.instances.size();
  return n;
}

void CollectDrawList(Runtime& runtime, DrawList& list) {
  ClearBatches(list.opaque);
  ClearBatches(list.transparent);
  list.ribbons.clear();
  list.sprites.clear();
  list.cards.clear();
  list.ui.clear();
  const Screen& screen = runtime.GetService<Screen>();
  list.screenWidth = screen.Width();
  list.screenHeight = screen.Height();
  // Reset each frame; without a camera the view and projection keep their old values, so readers
  // must check this flag first.
  list.hasCamera = false;
  if (Camera* camera = Camera::Main(runtime)) {
    const Transform& t = camera->GetGameObject().GetTransform();
    list.hasCamera = true;
    list.cameraPosition = t.Position();
    list.view = Mat4::View(t.Position(), t.Rotation());
    list.projection =
        Mat4::Perspective(camera->fieldOfView, camera->Aspect(), camera->nearClipPlane, camera->farClipPlane);
  }
  Collector collector(runtime, list);
  if (list.hasCamera) collector.Scene();
  // Brings cards with the same picture together; within a picture they keep hierarchy order, not
  // depth order.
  std::stable_sort(list.cards.begin(), list.cards.end(),
                   [](const PictureCard& a, const PictureCard& b) { return a.picture < b.picture; });
  collector.Ui();
  collector.CursorPicture();
  // Batches left empty this frame are dropped at the start of the next; none is drawn.
}

namespace {

// An axis-aligned cuboid or rectangle: true, with its centre and the sizes of its axes, when
// `model` neither rotates nor shears nor projects.
bool Unrotated(const Mat4& model, Vector3& center, Vector3& scale) {
  const auto& m = model.m;
  scale = {std::fabs(m[0]), std::fabs(m[5]), std::fabs(m[10])};
  const float tolerance = 1e-5f * std::max({scale.x, scale.y, scale.z, 1.0f});
  for (const int i : {1, 2, 4, 6, 8, 9}) {
    if (std::fabs(m[static_cast<std::size_t>(i)]) > tolerance) return false;
  }
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return false;
  center = {m[12], m[13], m[14]};
  return true;
}

struct Area {
  float x0, x1, z0, z1;
};

// Do the rectangle `cell` and the convex polygon `polygon` (x, z corners in order) share a
// point? Separating axes: the rectangle's two, then each edge's normal.
bool Touches(const Area& cell, const std::array<std::pair<float, float>, 4>& polygon) {
  float minX = polygon[0].first, maxX = minX, minZ = polygon[0].second, maxZ = minZ;
  for (const auto& [x, z] : polygon) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minZ = std::min(minZ, z);
    maxZ = std::max(maxZ, z);
  }
  if (maxX < cell.x0 || minX > cell.x1 || maxZ < cell.z0 || minZ > cell.z1) return false;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const auto& [ax, az] = polygon[i];
    const auto& [bx, bz] = polygon[(i + 1) % polygon.size()];
    const float nx = bz - az, nz = ax - bx;  // an edge normal
    float polyMin = 0, polyMax = 0, cellMin = 0, cellMax = 0;
    bool first = true;
    for (const auto& [x, z] : polygon) {
      const float d = nx * x + nz * z;
      polyMin = first ? d : std::min(polyMin, d);
      polyMax = first ? d : std::max(polyMax, d);
      first = false;
    }
    first = true;
    for (const float x : {cell.x0, cell.x1})
      for (const float z : {cell.z0, cell.z1}) {
        const float d = nx * x + nz * z;
        cellMin = first ? d : std::min(cellMin, d);
        cellMax = first ? d : std::max(cellMax, d);
        first = false;
      }
    if (cellMax < polyMin || cellMin > polyMax) return false;
  }
  return true;
}

}  // namespace

bool PlaneHiddenUnderBoxes(const Mat4& viewProjection, Vector3 camera, const MeshInstance& plane,
                           const std::vector<MeshBatch>& opaque) {
  // The plane mesh is a square of side 10 in x and z facing +y.
  Vector3 center, scale;
  if (!Unrotated(plane.model, center, scale) || plane.model.m[5] <= 0) return false;
  const float h = center.y;
  if (!(camera.y > h)) return false;
  const Area extent{center.x - 5 * scale.x, center.x + 5 * scale.x, center.z - 5 * scale.z, center.z + 5 * scale.z};
  // Where the view's four corner rays meet the plane: the part of it in view, when each ray
  // comes from above it and meets it before the far plane.
  Mat4 inverse;
  if (!viewProjection.Inverse(inverse)) return false;
  const auto unproject = [&](float x, float y, float z, Vector3& out) {
    const auto& m = inverse.m;
    const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
    if (!(w > 0)) return false;
    out = {(m[0] * x + m[4] * y + m[8] * z + m[12]) / w, (m[1] * x + m[5] * y + m[9] * z + m[13]) / w,
           (m[2] * x + m[6] * y + m[10] * z + m[14]) / w};
    return true;
  };
  std::array<std::pair<float, float>, 4> view{};
  const std::array<std::pair<float, float>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    Vector3 nearPoint, farPoint;
    if (!unproject(corners[i].first, corners[i].second, -1, nearPoint) ||
        !unproject(corners[i].first, corners[i].second, 1, farPoint) || !(nearPoint.y > h && farPoint.y < h)) {
      return false;
    }
    const float t = (nearPoint.y - h) / (nearPoint.y - farPoint.y);
    view[i] = {nearPoint.x + (farPoint.x - nearPoint.x) * t, nearPoint.z + (farPoint.z - nearPoint.z) * t};
  }
  // The rectangles of the plane that boxes below the camera hide. A box through the plane
  // hides the plane inside its rectangle (a ray to such a point is inside the box above it);
  // a box above the plane hides the plane where its bottom face casts its shadow from the
  // camera (a ray through that face is inside the box just above it). The largest few are
  // enough to cover a ground (and keep the work small).
  constexpr std::size_t MostBoxes = 32;
  std::vector<Area> covers;
  for (const MeshBatch& batch : opaque) {
    if (batch.mesh != PrimitiveMesh::Box) continue;
    for (const MeshInstance& box : batch.instances) {
      Vector3 c, s;
      if (!Unrotated(box.model, c, s)) continue;
      const float bottom = c.y - 0.5f * s.y, top = c.y + 0.5f * s.y;
      if (top <= h || top >= camera.y) continue;
      // The point of the plane whose ray crosses the bottom's height at x: (x - camera k) / (1 - k).
      const float k = std::max(bottom - h, 0.0f) / (camera.y - h);
      const auto cast = [&](float at, float from) { return (at - from * k) / (1 - k); };
      covers.push_back({cast(c.x - 0.5f * s.x, camera.x), cast(c.x + 0.5f * s.x, camera.x),
                        cast(c.z - 0.5f * s.z, camera.z), cast(c.z + 0.5f * s.z, camera.z)});
    }
  }
  const auto area = [](const Area& a) { return (a.x1 - a.x0) * (a.z1 - a.z0); };
  if (covers.size() > MostBoxes) {
    std::partial_sort(covers.begin(), covers.begin() + MostBoxes, covers.end(),
                      [&](const Area& a, const Area& b) { return area(a) > area(b); });
    covers.resize(MostBoxes);
  }
  // The part of the plane in view, cut into cells along every rectangle's edges: each cell lies
  // wholly inside or wholly outside each rectangle, so its centre tells.
  float minX = view[0].first, maxX = minX, minZ = view[0].second, maxZ = minZ;
  for (const auto& [x, z] : view) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minZ = std::min(minZ, z);
    maxZ = std::max(maxZ, z);
  }
  const Area seen{std::max(minX, extent.x0), std::min(maxX, extent.x1), std::max(minZ, extent.z0),
                  std::min(maxZ, extent.z1)};
  if (seen.x0 >= seen.x1 || seen.z0 >= seen.z1) return true;  // out of view altogether
  std::vector<float> xs{seen.x0, seen.x1}, zs{seen.z0, seen.z1};
  for (const Area& a : covers) {
    for (const float x : {a.x0, a.x1})
      if (x > seen.x0 && x < seen.x1) xs.push_back(x);
    for (const float z : {a.z0, a.z1})
      if (z > seen.z0 && z < seen.z1) zs.push_back(z);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(zs.begin(), zs.end());
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < zs.size(); ++j) {
      const Area cell{xs[i], xs[i + 1], zs[j], zs[j + 1]};
      if (cell.x0 >= cell.x1 || cell.z0 >= cell.z1 || !Touches(cell, view)) continue;
      const float x = 0.5f * (cell.x0 + cell.x1), z = 0.5f * (cell.z0 + cell.z1);
      const bool covered = std::any_of(covers.begin(), covers.end(),
                                       [&](const Area& a) { return x > a.x0 && x < a.x1 && z > a.z0 && z < a.z1; });
      if (!covered) return false;
    }
  }
  return true;
}

}  // namespace Engine
