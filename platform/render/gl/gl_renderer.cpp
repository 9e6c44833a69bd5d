#include "platform/render/gl/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <limits>

#include "platform/render/gl/picture_file.h"
#include "platform/render/primitive_geometry.h"

namespace Engine::Gl {

namespace {

/// Direction towards the one light (world space), its strength and the ambient light.
constexpr float kLightDir[3] = {0.33f, 0.85f, -0.41f};
constexpr float kLightStrength = 0.62f;
constexpr float kAmbient = 0.48f;
/// Round-mesh instances whose curve has a smaller radius on screen (pixels) than these are
/// drawn at MeshDetail::Low, and Tiny, and lit per vertex: at these sizes the 8- and 6-segment
/// outlines stray from the 12-segment one by under a pixel (0.08 and 0.13 of the radius), and
/// the light's blend across a triangle differs from per-pixel light by less than a step of
/// colour.
constexpr float kLowDetailPixels = 12.0f;
constexpr float kTinyDetailPixels = 4.0f;
/// Floats per drawn mesh vertex: world position, world normal (not unit), colour, glow.
constexpr int kBatchFloats = 11;
/// Floats per sprite vertex: position, corner, colour, additive flag.
constexpr int kSpriteFloats = 10;
/// Floats per picture-card vertex: position, picture coordinates, colour.
constexpr int kCardFloats = 9;
/// Cosine past edge-on beyond which a mesh triangle counts as turned away from the camera.
constexpr float kBackFacing = 1e-3f;
/// Overlay text height (window pixels) and backing colour.
constexpr float kOverlayPixels = 15.0f;
constexpr Color kOverlayBack{0, 0, 0, 0.6f};

const char* kMeshVs = R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 6) in vec4 iColor;
layout(location = 7) in float iEmission;
uniform mat4 uViewProj;
out vec3 vNormal;
out vec4 vColor;
out float vEmission;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  vNormal = aNormal;
  vColor = iColor;
  vEmission = iEmission;
})";
const char* kMeshFs = R"(in vec3 vNormal;
in vec4 vColor;
in float vEmission;
uniform vec3 uLightDir;
uniform float uLight;
uniform float uAmbient;
out vec4 fragColor;
void main() {
  vec3 n = normalize(vNormal);
  float diffuse = max(dot(n, uLightDir), 0.0);
  vec3 lit = vColor.rgb * (uAmbient + uLight * diffuse);
  vec3 glow = min(vColor.rgb * 1.15 + 0.12, vec3(1.0));
  fragColor = vec4(mix(lit, glow, vEmission), vColor.a);
})";
// Meshes whose faces are flat (boxes, planes, quads): every vertex of a triangle has the same
// normal, so the light is worked out once per vertex, with the same sums as per pixel above,
// and the fragment only copies it; a software renderer shades each pixel with far less work.
const char* kFlatMeshVs = R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 6) in vec4 iColor;
layout(location = 7) in float iEmission;
uniform mat4 uViewProj;
uniform vec3 uLightDir;
uniform float uLight;
uniform float uAmbient;
flat out vec4 vShade;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  vec3 n = normalize(aNormal);
  float diffuse = max(dot(n, uLightDir), 0.0);
  vec3 lit = iColor.rgb * (uAmbient + uLight * diffuse);
  vec3 glow = min(iColor.rgb * 1.15 + 0.12, vec3(1.0));
  vShade = vec4(mix(lit, glow, iEmission), iColor.a);
})";
// Round meshes a few pixels across: the same sums once per vertex, blended across the triangle.
// With one directional light and no highlight the blend differs from per-pixel light by less
// than a step of colour on such sizes; close up the per-pixel shader is used.
const char* kVertexLitMeshVs = R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 6) in vec4 iColor;
layout(location = 7) in float iEmission;
uniform mat4 uViewProj;
uniform vec3 uLightDir;
uniform float uLight;
uniform float uAmbient;
out vec4 vShade;
void main() {
  gl_Position = uViewProj * vec4(aPos, 1.0);
  vec3 n = normalize(aNormal);
  float diffuse = max(dot(n, uLightDir), 0.0);
  vec3 lit = iColor.rgb * (uAmbient + uLight * diffuse);
  vec3 glow = min(iColor.rgb * 1.15 + 0.12, vec3(1.0));
  vShade = vec4(mix(lit, glow, iEmission), iColor.a);
})";
const char* kVertexLitMeshFs = R"(in vec4 vShade;
out vec4 fragColor;
void main() { fragColor = vShade; })";
const char* kFlatMeshFs = R"(flat in vec4 vShade;
out vec4 fragColor;
void main() { fragColor = vShade; })";
const char* kColorVs = R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColor;
uniform mat4 uViewProj;
out vec4 vColor;
void main() { gl_Position = uViewProj * vec4(aPos, 1.0); vColor = aColor; })";
const char* kColorFs = R"(in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; })";
const char* kSpriteVs = R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aCorner;
layout(location = 2) in vec4 aColor;
layout(location = 3) in float aAdditive;
uniform mat4 uViewProj;
out vec2 vCorner;
out vec4 vColor;
out float vAdditive;
void main() { gl_Position = uViewProj * vec4(aPos, 1.0); vCorner = aCorner; vColor = aColor; vAdditive = aAdditive; })";
const char* kSpriteFs = R"(in vec2 vCorner;
in vec4 vColor;
in float vAdditive;
out vec4 fragColor;
void main() {
  float r = length(vCorner);
  float a = vColor.a * (vAdditive > 0.5 ? (max(1.0 - r, 0.0) * max(1.0 - r, 0.0)) : 1.0 - smoothstep(0.7, 1.0, r));
  if (a <= 0.0) discard;
  // Premultiplied: additive sprites leave what is behind untouched and add their light.
  fragColor = vec4(vColor.rgb * a, vAdditive > 0.5 ? 0.0 : a);
})";
const char* kCardVs = R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
uniform mat4 uViewProj;
out vec2 vUv;
out vec4 vColor;
void main() { gl_Position = uViewProj * vec4(aPos, 1.0); vUv = aUv; vColor = aColor; })";
const char* kCardFs = R"(in vec2 vUv;
in vec4 vColor;
uniform sampler2D uTex;
out vec4 fragColor;
void main() {
  vec4 c = texture(uTex, vUv) * vColor;
  if (c.a < 0.5) discard;  // cut out along the picture's outline, so depth stays right
  fragColor = vec4(c.rgb, 1.0);
})";
const char* kUiVs = R"(layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
uniform mat4 uProj;
out vec2 vUv;
out vec4 vColor;
void main() { gl_Position = uProj * vec4(aPos, 0.0, 1.0); vUv = aUv; vColor = aColor; })";
const char* kUiFs = R"(in vec2 vUv;
in vec4 vColor;
uniform sampler2D uTex;
out vec4 fragColor;
void main() { fragColor = texture(uTex, vUv) * vColor; })";

// glUniform calls act on the program in use, so `program` must be made current with glUseProgram
// first.
void SetViewProj(GLuint program, const Mat4& m) {
  glUniformMatrix4fv(glGetUniformLocation(program, "uViewProj"), 1, GL_FALSE, m.m.data());
}

// Stride and offset count floats, not bytes. The call records the buffer now bound to
// GL_ARRAY_BUFFER in the vertex array now bound, so both must be bound beforehand. A divisor of 1
// steps the attribute once per instance instead of once per vertex.
void FloatAttrib(GLuint index, int count, int stride, int offset, GLuint divisor = 0) {
  glEnableVertexAttribArray(index);
  glVertexAttribPointer(index, count, GL_FLOAT, GL_FALSE, stride * static_cast<int>(sizeof(float)),
                        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset) * sizeof(float)));
  glVertexAttribDivisor(index, divisor);
}

// Replaces the buffer's whole contents and leaves it bound to `target`. Draws issued earlier still
// see the old data, which lets DrawCards refill one buffer several times in a frame.
void Upload(GLenum target, const Buffer& buffer, const void* data, std::size_t bytes) {
  glBindBuffer(target, buffer.Id());
  glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STREAM_DRAW);
}

}  // namespace

GlRenderer::GlRenderer(PictureSource pictures)
    : pictures_(std::move(pictures)),
      meshProgram_(BuildProgram(kMeshVs, kMeshFs)),
      flatMeshProgram_(BuildProgram(kFlatMeshVs, kFlatMeshFs)),
      vertexLitMeshProgram_(BuildProgram(kVertexLitMeshVs, kVertexLitMeshFs)),
      colorProgram_(BuildProgram(kColorVs, kColorFs)),
      spriteProgram_(BuildProgram(kSpriteVs, kSpriteFs)),
      uiProgram_(BuildProgram(kUiVs, kUiFs)),
      cardProgram_(BuildProgram(kCardVs, kCardFs)),
      batchVao_(MakeVertexArray()),
      batchVertices_(MakeBuffer()),
      batchIndices_(MakeBuffer()),
      ribbonVao_(MakeVertexArray()),
      spriteVao_(MakeVertexArray()),
      uiVao_(MakeVertexArray()),
      cardVao_(MakeVertexArray()),
      ribbonBuffer_(MakeBuffer()),
      spriteBuffer_(MakeBuffer()),
      uiBuffer_(MakeBuffer()),
      cardBuffer_(MakeBuffer()),
      atlas_(kDefaultGlyphSource) {
  for (int k = 0; k < kPrimitiveMeshCount; ++k) {
    const auto kind = static_cast<PrimitiveMesh>(k);
    for (int level = 0; level < (IsRoundMesh(kind) ? kMeshDetailCount : 1); ++level)
      meshes_[static_cast<std::size_t>(level)][static_cast<std::size_t>(k)] =
          BuildPrimitive(kind, static_cast<MeshDetail>(level));
  }
  for (std::size_t k = 0; k < extents_.size(); ++k)
    for (const MeshVertex& v : meshes_[0][k].vertices)
      extents_[k] = {std::max(extents_[k].x, std::abs(v.position.x)), std::max(extents_[k].y, std::abs(v.position.y)),
                     std::max(extents_[k].z, std::abs(v.position.z))};
  // Every mesh vertex of a frame carries its instance's model matrix, colour and glow: one
  // buffer, one index list, the same shaders as instanced drawing would use.
  glBindVertexArray(batchVao_.Id());
  glBindBuffer(GL_ARRAY_BUFFER, batchVertices_.Id());
  FloatAttrib(0, 3, kBatchFloats, 0);
  FloatAttrib(1, 3, kBatchFloats, 3);
  FloatAttrib(6, 4, kBatchFloats, 6);
  FloatAttrib(7, 1, kBatchFloats, 10);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, batchIndices_.Id());
  glBindVertexArray(ribbonVao_.Id());
  glBindBuffer(GL_ARRAY_BUFFER, ribbonBuffer_.Id());
  FloatAttrib(0, 3, 7, 0);
  FloatAttrib(1, 4, 7, 3);
  glBindVertexArray(spriteVao_.Id());
  glBindBuffer(GL_ARRAY_BUFFER, spriteBuffer_.Id());
  FloatAttrib(0, 3, kSpriteFloats, 0);
  FloatAttrib(1, 2, kSpriteFloats, 3);
  FloatAttrib(2, 4, kSpriteFloats, 5);
  FloatAttrib(3, 1, kSpriteFloats, 9);
  glBindVertexArray(cardVao_.Id());
  glBindBuffer(GL_ARRAY_BUFFER, cardBuffer_.Id());
  FloatAttrib(0, 3, kCardFloats, 0);
  FloatAttrib(1, 2, kCardFloats, 3);
  FloatAttrib(2, 4, kCardFloats, 5);
  glBindVertexArray(uiVao_.Id());
  glBindBuffer(GL_ARRAY_BUFFER, uiBuffer_.Id());
  FloatAttrib(0, 2, 8, 0);
  FloatAttrib(1, 2, 8, 2);
  FloatAttrib(2, 4, 8, 4);
  glBindVertexArray(0);

  if (!atlas_.Ok()) std::cerr << "window: labels are not drawn: cannot open " << kDefaultGlyphSource << '\n';
}

GlRenderer::~GlRenderer() = default;

const GlRenderer::Picture* GlRenderer::PictureFor(const std::string& path) {
  auto [it, fresh] = picturesByPath_.try_emplace(path);
  if (!fresh) return it->second.get();
  // A picture the assets hold as it is; otherwise the PNG rasterized from its vector source
  // at build time, under the same name.
  std::filesystem::path file = pictures_.assetsRoot / path;
  std::error_code ec;
  if (std::filesystem::path(path).extension() == ".svg" || !std::filesystem::is_regular_file(file, ec))
    file = (pictures_.rasterRoot / path).replace_extension(".png");
  const std::optional<RgbaPicture> rgba = ReadRgbaPicture(file);
  if (!rgba) {
    // Standard error, not the log: a window run's trace stays the same as its headless twin's.
    std::cerr << "window: picture " << path << " is drawn as a plain rectangle: cannot read " << file.string() << '\n';
    return nullptr;  // remembered as missing
  }
  auto picture = std::make_unique<Picture>();
  picture->texture = MakeTexture();
  picture->width = rgba->width;
  picture->height = rgba->height;
  glBindTexture(GL_TEXTURE_2D, picture->texture.Id());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba->width, rgba->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba->pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  it->second = std::move(picture);
  return it->second.get();
}

void GlRenderer::Render(const DrawList& list, int windowWidth, int windowHeight, int vx, int vy, int vw, int vh) {
  stats_ = FrameStats{};
  stats_.meshInstances = static_cast<int>(list.InstanceCount());
  pixelsPerClipUnit_ = 0.5f * static_cast<float>(vh);
  // Black bars only where the device screen leaves some of the window: one clear when it fills it.
  if (vx != 0 || vy != 0 || vw != windowWidth || vh != windowHeight) {
    glViewport(0, 0, windowWidth, windowHeight);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glViewport(vx, vy, vw, vh);
  glEnable(GL_SCISSOR_TEST);
  glScissor(vx, vy, vw, vh);
  glClearColor(list.clearColor.r, list.clearColor.g, list.clearColor.b, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  if (list.hasCamera) {
    viewProjection_ = list.projection * list.view;
    viewMatrix_ = list.view;
    projection_ = list.projection;
    cameraPosition_ = list.cameraPosition;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Triangles wind outwards in the left-handed world; the view's mirror into GL's eye space
    // turns that into clockwise on the screen.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    DrawBatches(VisibleOpaque(list), false);
    glDisable(GL_CULL_FACE);
    DrawCards(list);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);  // ribbons and sprites face the camera either way
    DrawRibbons(list);
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);
    DrawBatches(list.transparent, true);
    glDisable(GL_CULL_FACE);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    DrawSprites(list);
    glDepthMask(GL_TRUE);
  }
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const float scale = list.screenWidth > 0 ? static_cast<float>(vw) / static_cast<float>(list.screenWidth) : 1.0f;
  glUseProgram(uiProgram_.Id());
  const Mat4 proj = Mat4::Ortho(0, static_cast<float>(vw), 0, static_cast<float>(vh));
  glUniformMatrix4fv(glGetUniformLocation(uiProgram_.Id(), "uProj"), 1, GL_FALSE, proj.m.data());
  glUniform1i(glGetUniformLocation(uiProgram_.Id(), "uTex"), 0);
  glActiveTexture(GL_TEXTURE0);
  DrawUi(list, scale);
  glBindVertexArray(0);
  glDisable(GL_SCISSOR_TEST);
}

const std::vector<MeshBatch>& GlRenderer::VisibleOpaque(const DrawList& list) {
  // A ground plane that the boxes resting on it hide everywhere in view would still be
  // rasterised and depth-tested pixel by pixel (it goes last): on a software rasteriser a
  // screenful of pixels for nothing. Such planes are left out; any other plane is drawn.
  bool hidden = false;
  for (const MeshBatch& batch : list.opaque) {
    if (batch.mesh != PrimitiveMesh::Plane) continue;
    for (const MeshInstance& plane : batch.instances) {
      if (PlaneHiddenUnderBoxes(viewProjection_, list.cameraPosition, plane, list.opaque)) hidden = true;
    }
  }
  if (!hidden) return list.opaque;
  visibleOpaque_.resize(list.opaque.size());
  for (std::size_t k = 0; k < list.opaque.size(); ++k) {
    const MeshBatch& batch = list.opaque[k];
    MeshBatch& kept = visibleOpaque_[k];
    kept.mesh = batch.mesh;
    kept.material = batch.material;
    kept.instances.clear();
    for (const MeshInstance& instance : batch.instances) {
      if (batch.mesh != PrimitiveMesh::Plane ||
          !PlaneHiddenUnderBoxes(viewProjection_, list.cameraPosition, instance, list.opaque)) {
        kept.instances.push_back(instance);
      }
    }
    if (batch.mesh == PrimitiveMesh::Plane)
      stats_.hiddenPlanes += static_cast<int>(batch.instances.size() - kept.instances.size());
  }
  return visibleOpaque_;
}

void GlRenderer::DrawBatches(const std::vector<MeshBatch>& batches, bool transparent) {
  std::size_t total = 0;
  for (const auto& b : batches) total += b.instances.size();
  if (total == 0) return;
  // Opaque instances go near to far and ground planes last, so hidden pixels fail the depth
  // test before shading; see-through ones go far to near so they blend over what is behind.
  order_.clear();
  for (std::size_t k = 0; k < batches.size(); ++k) order_.push_back(k);
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    return (batches[a].mesh == PrimitiveMesh::Plane) < (batches[b].mesh == PrimitiveMesh::Plane);
  });
  auto depth = [&](const MeshInstance& i) {
    const Mat4& v = viewMatrix_;
    return -(v.m[2] * i.model.m[12] + v.m[6] * i.model.m[13] + v.m[10] * i.model.m[14] + v.m[14]);
  };
  // A round batch's instances go by detail level, each level in near-to-far order: large on
  // screen first, at full detail and lit per pixel, then the small ones at low and tiny detail,
  // lit per vertex (see kLowDetailPixels).
  draws_.clear();
  drawn_.clear();
  pieces_.clear();
  for (std::size_t k : order_) {
    const MeshBatch& b = batches[k];
    if (b.instances.empty()) continue;
    const auto index = static_cast<std::size_t>(b.mesh);
    sorted_.clear();
    const Vector3 extent = extents_[index];
    for (const MeshInstance& i : b.instances)
      if (!OutsideView(extent, i.model)) sorted_.push_back({depth(i), &i});
    if (sorted_.empty()) continue;
    std::sort(sorted_.begin(), sorted_.end(),
              [&](const auto& x, const auto& y) { return transparent ? x.first > y.first : x.first < y.first; });
    if (!IsRoundMesh(b.mesh)) {
      const std::size_t first = drawn_.size();
      if (b.mesh == PrimitiveMesh::Plane && !transparent) {
        // Only the parts of a ground plane that boxes standing on it leave open.
        for (const auto& x : sorted_) AddOpenParts(*x.second, batches);
      } else {
        for (const auto& x : sorted_) drawn_.push_back(x.second);
      }
      draws_.push_back({&meshes_[0][index], flatMeshProgram_.Id(), first, drawn_.size() - first});
      continue;
    }
    levels_.clear();
    for (const auto& x : sorted_) {
      const float r = RadiusInPixels(*x.second);
      levels_.push_back(r >= kLowDetailPixels ? 0 : r >= kTinyDetailPixels ? 1 : 2);
    }
    int levelsDrawn = 0;
    for (int level = 0; level < kMeshDetailCount; ++level) {
      const std::size_t first = drawn_.size();
      for (std::size_t n = 0; n < sorted_.size(); ++n)
        if (levels_[n] == level) drawn_.push_back(sorted_[n].second);
      if (drawn_.size() == first) continue;
      ++levelsDrawn;
      draws_.push_back({&meshes_[static_cast<std::size_t>(level)][index],
                        level == 0 ? meshProgram_.Id() : vertexLitMeshProgram_.Id(), first, drawn_.size() - first});
    }
    if (levelsDrawn > 1) stats_.detailSplits += levelsDrawn - 1;
  }
  // Each instance's vertices and triangles are written out in drawing order, so a run of
  // draws with one program is one draw call of plain triangles: a software renderer pays a
  // fixed cost per instance of an instanced draw, which the ground, roads and cars of a scene
  // (well over a hundred boxes) added to every frame.
  std::size_t vertexCount = 0, indexCount = 0;
  for (const PendingDraw& d : draws_) {
    vertexCount += d.mesh->vertices.size() * d.count;
    indexCount += d.mesh->indices.size() * d.count;
  }
  batchScratch_.resize(vertexCount * kBatchFloats);
  indexScratch_.resize(indexCount);
  float* out = batchScratch_.data();
  std::uint32_t* indices = indexScratch_.data();
  std::uint32_t base = 0;
  for (PendingDraw& d : draws_) {
    for (std::size_t n = d.first; n < d.first + d.count; ++n) {
      const MeshInstance& i = *drawn_[n];
      const auto& m = i.model.m;
      for (const MeshVertex& v : d.mesh->vertices) {
        const Vector3 p = v.position, q = v.normal;
        *out++ = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        *out++ = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        *out++ = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
        *out++ = m[0] * q.x + m[4] * q.y + m[8] * q.z;
        *out++ = m[1] * q.x + m[5] * q.y + m[9] * q.z;
        *out++ = m[2] * q.x + m[6] * q.y + m[10] * q.z;
        *out++ = i.color.r, *out++ = i.color.g, *out++ = i.color.b, *out++ = i.color.a, *out++ = i.emission;
      }
      // Triangles turned clearly away from the camera are left out: GL would cull them after
      // shading their corners (see the front-face setting in Render). Near edge-on ones stay
      // for GL to decide.
      const float* corners = out - d.mesh->vertices.size() * kBatchFloats;
      const std::uint32_t* from = indices;
      for (std::size_t t = 0; t + 2 < d.mesh->indices.size(); t += 3) {
        const float* a = corners + d.mesh->indices[t] * kBatchFloats;
        const float* b = corners + d.mesh->indices[t + 1] * kBatchFloats;
        const float* c = corners + d.mesh->indices[t + 2] * kBatchFloats;
        const Vector3 pa{a[0], a[1], a[2]};
        const Vector3 normal = Vector3::Cross(Vector3{b[0], b[1], b[2]} - pa, Vector3{c[0], c[1], c[2]} - pa);
        const Vector3 toCamera = cameraPosition_ - pa;
        if (Vector3::Dot(normal, toCamera) < -kBackFacing * normal.Magnitude() * toCamera.Magnitude()) continue;
        *indices++ = base + d.mesh->indices[t];
        *indices++ = base + d.mesh->indices[t + 1];
        *indices++ = base + d.mesh->indices[t + 2];
      }
      d.indexCount += static_cast<std::size_t>(indices - from);
      base += static_cast<std::uint32_t>(d.mesh->vertices.size());
    }
    stats_.triangles += static_cast<long long>(d.indexCount / 3);
  }
  indexScratch_.resize(static_cast<std::size_t>(indices - indexScratch_.data()));
  glBindVertexArray(batchVao_.Id());
  Upload(GL_ARRAY_BUFFER, batchVertices_, batchScratch_.data(), batchScratch_.size() * sizeof(float));
  Upload(GL_ELEMENT_ARRAY_BUFFER, batchIndices_, indexScratch_.data(), indexScratch_.size() * sizeof(std::uint32_t));
  for (const Program* program : {&meshProgram_, &flatMeshProgram_, &vertexLitMeshProgram_}) {
    glUseProgram(program->Id());
    SetViewProj(program->Id(), viewProjection_);
    glUniform3fv(glGetUniformLocation(program->Id(), "uLightDir"), 1, kLightDir);
    glUniform1f(glGetUniformLocation(program->Id(), "uLight"), kLightStrength);
    glUniform1f(glGetUniformLocation(program->Id(), "uAmbient"), kAmbient);
  }
  GLuint current = vertexLitMeshProgram_.Id();
  std::size_t start = 0;  // first index of the run
  for (std::size_t k = 0; k < draws_.size();) {
    // Consecutive draws with one program, in their order, as one call.
    const GLuint program = draws_[k].program;
    std::size_t count = 0;
    for (; k < draws_.size() && draws_[k].program == program; ++k) count += draws_[k].indexCount;
    if (count == 0) continue;  // every triangle of the run faced away
    if (program != current) glUseProgram(current = program);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(start * sizeof(std::uint32_t)));
    ++stats_.drawCalls;
    start += count;
  }
}

void GlRenderer::AddOpenParts(const MeshInstance& plane, const std::vector<MeshBatch>& batches) {
  // A ground plane (facing up, not turned) under boxes that stand on it: wherever a box's
  // footprint covers the plane, every ray from a camera above the box to the plane passes
  // through the box first, so those pixels fail the depth test. Only the rest is drawn, as
  // rectangles of the plane that reach into the view; on a software renderer the covered
  // plane cost a depth test per pixel of the ground. Anything this cannot prove hidden is
  // drawn as before.
  const auto& pm = plane.model.m;
  auto turned = [](const std::array<float, 16>& m) {
    return m[1] != 0 || m[2] != 0 || m[4] != 0 || m[6] != 0 || m[8] != 0 || m[9] != 0 || m[0] <= 0 || m[5] <= 0 ||
           m[10] <= 0;
  };
  const float height = pm[13];
  const float above = cameraPosition_.y - height;
  // The nearest distance at which the view shows the plane, against the near clip distance:
  // a box's front face must not be clipped where the plane behind it is not.
  const Mat4& pr = projection_;
  const float nearClip = pr.m[14] / (pr.m[10] - 1);
  const float spread = std::sqrt(1 + 1 / (pr.m[0] * pr.m[0]) + 1 / (pr.m[5] * pr.m[5]));
  const float x0 = pm[12] - 5 * pm[0], x1 = pm[12] + 5 * pm[0], z0 = pm[14] - 5 * pm[10], z1 = pm[14] + 5 * pm[10];
  footprints_.clear();
  if (!turned(pm) && above > 0 && std::isfinite(nearClip) && nearClip > 0) {
    for (const MeshBatch& b : batches) {
      if (b.mesh != PrimitiveMesh::Box) continue;
      for (const MeshInstance& box : b.instances) {
        const auto& m = box.model.m;
        if (turned(m)) continue;
        const float bottom = m[13] - 0.5f * m[5], top = m[13] + 0.5f * m[5];
        const float gap = std::max(0.0f, bottom - height);  // a box floating this far above the plane
        if (top <= height || cameraPosition_.y - top < nearClip * spread) continue;
        // A box floating above the plane: a ray reaching the plane at p crosses the box's
        // bottom height at p + (gap / above) (camera - p) along the ground; p is covered when
        // that point lies in the box's outline. Solved for p, the outline scales about the
        // camera's spot on the ground (taken no larger than the outline itself).
        const float k = gap / above;
        auto covered = [&](float lo, float hi, float camera, float& from, float& to) {
          from = std::max(lo, (lo - k * camera) / (1 - k));
          to = std::min(hi, (hi - k * camera) / (1 - k));
        };
        GroundFootprint f{};
        covered(m[12] - 0.5f * m[0], m[12] + 0.5f * m[0], cameraPosition_.x, f.x0, f.x1);
        covered(m[14] - 0.5f * m[10], m[14] + 0.5f * m[10], cameraPosition_.z, f.z0, f.z1);
        f = {std::max(x0, f.x0), std::min(x1, f.x1), std::max(z0, f.z0), std::min(z1, f.z1)};
        // Only boxes covering at least a hundredth of the plane: roads and pavements, not
        // lane stripes (few footprints keep the cell grid below small).
        if (f.x1 > f.x0 && f.z1 > f.z0 && (f.x1 - f.x0) * (f.z1 - f.z0) >= 0.01f * (x1 - x0) * (z1 - z0))
          footprints_.push_back({f.x0, f.x1, f.z0, f.z1});
      }
    }
  }
  if (footprints_.empty() || footprints_.size() > 64) {
    drawn_.push_back(&plane);
    return;
  }
  // The footprints' edges cut the plane into cells; a cell is covered when one footprint
  // holds its middle. Runs of open cells along x become the rectangles drawn.
  xs_ = {x0, x1};
  zs_ = {z0, z1};
  for (const auto& f : footprints_) xs_.insert(xs_.end(), {f.x0, f.x1}), zs_.insert(zs_.end(), {f.z0, f.z1});
  for (auto* v : {&xs_, &zs_}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  const Mat4& vp = viewProjection_;
  auto inView = [&](float ax, float az, float bx, float bz) {
    // Outside the view when all four corners lie beyond one side of the clip volume.
    float c[4][4];
    const float corners[4][2] = {{ax, az}, {bx, az}, {ax, bz}, {bx, bz}};
    for (int k = 0; k < 4; ++k)
      for (int r = 0; r < 4; ++r)
        c[k][r] = vp.m[r] * corners[k][0] + vp.m[4 + r] * height + vp.m[8 + r] * corners[k][1] + vp.m[12 + r];
    for (int axis = 0; axis < 3; ++axis)
      for (float sign : {-1.0f, 1.0f}) {
        bool out = true;
        for (int k = 0; k < 4 && out; ++k) out = sign * c[k][axis] > c[k][3];
        if (out) return false;
      }
    return true;
  };
  // Open rectangles reach a little into the covered cells next to them (hidden anyway) so that
  // no crack opens between neighbours; never past the plane's own edge.
  const float overlap = 1e-4f * std::max(x1 - x0, z1 - z0);
  for (std::size_t j = 0; j + 1 < zs_.size(); ++j) {
    const float cz = 0.5f * (zs_[j] + zs_[j + 1]);
    std::size_t i = 0;
    while (i + 1 < xs_.size()) {
      auto open = [&](std::size_t n) {
        const float cx = 0.5f * (xs_[n] + xs_[n + 1]);
        return std::none_of(footprints_.begin(), footprints_.end(),
                            [&](const auto& f) { return cx > f.x0 && cx < f.x1 && cz > f.z0 && cz < f.z1; });
      };
      if (!open(i)) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end + 1 < xs_.size() && open(end)) ++end;
      const float ax = std::max(x0, xs_[i] - overlap), bx = std::min(x1, xs_[end] + overlap);
      const float az = std::max(z0, zs_[j] - overlap), bz = std::min(z1, zs_[j + 1] + overlap);
      if (inView(ax, az, bx, bz)) {
        MeshInstance piece = plane;
        piece.model.m[0] = (bx - ax) / 10;
        piece.model.m[10] = (bz - az) / 10;
        piece.model.m[12] = 0.5f * (ax + bx);
        piece.model.m[14] = 0.5f * (az + bz);
        pieces_.push_back(piece);
        drawn_.push_back(&pieces_.back());
      }
      i = end;
    }
  }
}

bool GlRenderer::OutsideView(const Vector3& extent, const Mat4& model) const {
  // The mesh's box (centred on its origin) in clip space: outside when all eight corners lie
  // beyond one side of the clip volume, so no pixel of it can show.
  const Mat4 m = viewProjection_ * model;
  float c[8][4];
  for (int k = 0; k < 8; ++k) {
    const float x = (k & 1) ? extent.x : -extent.x, y = (k & 2) ? extent.y : -extent.y,
                z = (k & 4) ? extent.z : -extent.z;
    for (int r = 0; r < 4; ++r) c[k][r] = m.m[r] * x + m.m[4 + r] * y + m.m[8 + r] * z + m.m[12 + r];
  }
  for (int axis = 0; axis < 3; ++axis)
    for (float sign : {-1.0f, 1.0f}) {
      bool out = true;
      for (int k = 0; k < 8 && out; ++k) out = sign * c[k][axis] > c[k][3];
      if (out) return true;
    }
  return false;
}

float GlRenderer::RadiusInPixels(const MeshInstance& instance) const {
  // A round mesh's curve has radius 0.5 in model units (a capsule's caps and a cylinder's rims
  // too): scaled by the model's largest axis, then divided by the depth (clip w) of its centre.
  const Mat4& vp = viewProjection_;
  const auto& m = instance.model.m;
  const float scale =
      std::max({std::hypot(m[0], m[1], m[2]), std::hypot(m[4], m[5], m[6]), std::hypot(m[8], m[9], m[10])});
  const float w = vp.m[3] * m[12] + vp.m[7] * m[13] + vp.m[11] * m[14] + vp.m[15];
  // At or behind the camera: taken as large (clipped anyway; never coarsened by mistake).
  if (w <= 1e-4f) return std::numeric_limits<float>::infinity();
  const float clipPerUnit = std::hypot(vp.m[1], vp.m[5], vp.m[9]);  // clip y per world unit
  return 0.5f * scale * clipPerUnit / w * pixelsPerClipUnit_;
}

// The list already holds finished triangles in world space, so they are uploaded as they are and
// drawn with one call.
void GlRenderer::DrawRibbons(const DrawList& list) {
  if (list.ribbons.empty()) return;
  // The constructor describes a ribbon vertex as seven packed floats; this stops the build if the
  // struct no longer fits that.
  static_assert(sizeof(RibbonVertex) == 7 * sizeof(float));
  Upload(GL_ARRAY_BUFFER, ribbonBuffer_, list.ribbons.data(), list.ribbons.size() * sizeof(RibbonVertex));
  glUseProgram(colorProgram_.Id());
  SetViewProj(colorProgram_.Id(), viewProjection_);
  glBindVertexArray(ribbonVao_.Id());
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(list.ribbons.size()));
  ++stats_.drawCalls;
}

// Builds two triangles per sprite on the CPU and draws them all in one call, in list order. The
// additive flag travels with each vertex, so both kinds can share the call and the blend function.
void GlRenderer::DrawSprites(const DrawList& list) {
  if (list.sprites.empty()) return;
  // The first two rows of the view matrix are the camera's right and up directions in world space.
  // Quads spanned along them face the camera whichever way it turns.
  const Vector3 right{list.view.m[0], list.view.m[4], list.view.m[8]};
  const Vector3 up{list.view.m[1], list.view.m[5], list.view.m[9]};
  spriteScratch_.clear();
  for (const Sprite& s : list.sprites) {
    const float h = s.size * 0.5f;
    const float add = s.additive ? 1.0f : 0.0f;
    auto corner = [&](float cx, float cy) {
      const Vector3 p = s.center + right * (cx * h) + up * (cy * h);
      spriteScratch_.insert(spriteScratch_.end(),
                            {p.x, p.y, p.z, cx, cy, s.color.r, s.color.g, s.color.b, s.color.a, add});
    };
    // Two triangles sharing the diagonal from bottom left to top right. For a sprite of size 2 the
    // corner (1, -1) lies at the centre plus right minus up.
    corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, -1), corner(1, 1), corner(-1, 1);
  }
  Upload(GL_ARRAY_BUFFER, spriteBuffer_, spriteScratch_.data(), spriteScratch_.size() * sizeof(float));
  glUseProgram(spriteProgram_.Id());
  SetViewProj(spriteProgram_.Id(), viewProjection_);
  glBindVertexArray(spriteVao_.Id());
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(spriteScratch_.size() / kSpriteFloats));
  ++stats_.drawCalls;
}

// Draws upright pictures that face the camera, run by run. A list not grouped by picture still
// comes out right, only with more draw calls.
void GlRenderer::DrawCards(const DrawList& list) {
  if (list.cards.empty()) return;
  // Corners along the camera's right and up, as the screen shows them.
  const Vector3 right{list.view.m[0], list.view.m[4], list.view.m[8]};
  const Vector3 up{list.view.m[1], list.view.m[5], list.view.m[9]};
  glUseProgram(cardProgram_.Id());
  SetViewProj(cardProgram_.Id(), viewProjection_);
  glUniform1i(glGetUniformLocation(cardProgram_.Id(), "uTex"), 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(cardVao_.Id());
  // `end` always gets past `first`, as a card has the same picture as itself, so each round takes
  // at least one card and the loop ends.
  std::size_t first = 0;
  while (first < list.cards.size()) {
    // One draw call per run of cards showing the same picture (the list is grouped by it).
    std::size_t end = first;
    while (end < list.cards.size() && list.cards[end].picture == list.cards[first].picture) ++end;
    // Loading a new picture binds its texture, so this has to come before the run's own
    // glBindTexture below.
    const Picture* picture = PictureFor(list.cards[first].picture);
    const float white = GlyphAtlas::kWhiteUv;
    cardScratch_.clear();
    for (std::size_t k = first; k < end; ++k) {
      const PictureCard& c = list.cards[k];
      const float h = c.size * 0.5f;
      auto corner = [&](float cx, float cy) {
        // Picture rows are stored from the top down, so the card's upper edge (cy = 1) takes v = 0
        // and the lower edge v = 1. Without a picture every corner points at the atlas's white
        // texel, which leaves a plain rectangle in the card's colour.
        const Vector3 p = c.center + right * (cx * h) + up * (cy * h);
        const float u = picture ? (cx + 1) * 0.5f : white, v = picture ? (1 - cy) * 0.5f : white;
        cardScratch_.insert(cardScratch_.end(), {p.x, p.y, p.z, u, v, c.color.r, c.color.g, c.color.b, c.color.a});
      };
      corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, -1), corner(1, 1), corner(-1, 1);
    }
    glBindTexture(GL_TEXTURE_2D, picture ? picture->texture.Id() : atlas_.TextureId());
    Upload(GL_ARRAY_BUFFER, cardBuffer_, cardScratch_.data(), cardScratch_.size() * sizeof(float));
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(cardScratch_.size() / kCardFloats));
    ++stats_.drawCalls;
    first = end;
  }
}

// Appends two triangles to the pending batch. The rectangle is in window pixels with y upwards,
// and v0 belongs to its upper edge, matching pictures stored from the top down. The batch's
// texture must have been chosen before.
void GlRenderer::AddUiQuad(const Rect& r, const Color& c, float u0, float v0, float u1, float v1) {
  const UiVertex a{r.x, r.y + r.height, u0, v0, c.r, c.g, c.b, c.a};
  const UiVertex b{r.x + r.width, r.y + r.height, u1, v0, c.r, c.g, c.b, c.a};
  const UiVertex d{r.x + r.width, r.y, u1, v1, c.r, c.g, c.b, c.a};
  const UiVertex e{r.x, r.y, u0, v1, c.r, c.g, c.b, c.a};
  uiScratch_.insert(uiScratch_.end(), {a, b, d, a, d, e});
}

// Draws the pending quads with `texture` and empties the batch. An empty batch costs nothing,
// which covers the first switch away from texture 0. Program, projection and texture unit were set
// by Render.
void GlRenderer::FlushUi(GLuint texture) {
  if (uiScratch_.empty()) return;
  Upload(GL_ARRAY_BUFFER, uiBuffer_, uiScratch_.data(), uiScratch_.size() * sizeof(UiVertex));
  glBindVertexArray(uiVao_.Id());
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(uiScratch_.size()));
  ++stats_.drawCalls;
  ++stats_.uiBatches;
  uiScratch_.clear();
}

void GlRenderer::DrawUi(const DrawList& list, float scale) {
  // Consecutive items on one texture share a draw call.
  GLuint current = 0;
  uiScratch_.clear();
  // Must be called before an item's quads are added: it first draws what is pending under the old
  // texture. Items on A, A, B, A make three draw calls; they are not regrouped, because later
  // items must cover earlier ones.
  auto use = [&](GLuint texture) {
    if (texture != current) FlushUi(current);
    current = texture;
  };
  auto toWindow = [&](const Rect& r) { return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale}; };
  for (const UiItem& item : list.ui) {
    ++stats_.uiItems;
    switch (item.kind) {
      case UiItem::Kind::Quad: {
        // A quad without a picture and one whose picture cannot be read take the same path and
        // show as a rectangle in the item's colour.
        const Picture* picture = item.picture.empty() ? nullptr : PictureFor(item.picture);
        if (picture) {
          use(picture->texture.Id());
          AddUiQuad(toWindow(item.rect), item.color);
        } else {
          constexpr float w = GlyphAtlas::kWhiteUv;
          use(atlas_.TextureId());
          AddUiQuad(toWindow(item.rect), item.color, w, w, w, w);
        }
        break;
      }
      case UiItem::Kind::Text:
        use(atlas_.TextureId());
        atlas_.Layout(item.text, item.pixelSize * scale, toWindow(item.rect), item.color, uiScratch_);
        break;
      case UiItem::Kind::Cursor: {
        const Picture* picture = PictureFor(item.picture);
        // A cursor without its picture is left out, not shown as a rectangle.
        if (!picture) break;
        use(picture->texture.Id());
        // The cursor takes its size from the picture, not from the item. With a 32 by 32 picture,
        // a hot spot of (3, 5) and the position (100, 200), the lower left corner is (97, 173);
        // the top is at 205, so the hot spot falls on 200.
        const float w = static_cast<float>(picture->width), h = static_cast<float>(picture->height);
        // The hot spot counts from the picture's top left; screen y grows upwards.
        AddUiQuad(toWindow(Rect{item.rect.x - item.hotspot.x, item.rect.y - (h - item.hotspot.y), w, h}), item.color);
        break;
      }
    }
  }
  if (!overlay_.empty()) {
    use(atlas_.TextureId());
    constexpr float w = GlyphAtlas::kWhiteUv;
    // Overlay sizes are window pixels and are not scaled, so the text stays equally large at any
    // viewport size. A line takes 18.75 pixels.
    const float line = kOverlayPixels * 1.25f;
    const float vh = static_cast<float>(list.screenHeight) * scale;
    // The box is 6 pixels taller than its lines, 3 above and 3 below. Two lines give 43.5 pixels,
    // reaching down from the top edge of the screen.
    AddUiQuad(Rect{0, vh - line * static_cast<float>(overlay_.size()) - 6, 320,
                   line * static_cast<float>(overlay_.size()) + 6},
              kOverlayBack, w, w, w, w);
    float y = vh - 3 - line;
    for (const std::string& text : overlay_) {
      // Laid out centred on x = 0 (no wrapping at width 0), then shifted to the left margin.
      std::vector<UiVertex> quads;
      atlas_.Layout(text, kOverlayPixels, Rect{0, y, 0, line}, Color::White(), quads);
      if (!quads.empty()) {
        // The first glyph's left edge tells how far the centred line reaches left; moving every
        // vertex by the difference puts that edge at x = 6. A line without visible glyphs has no
        // vertices and is skipped.
        const float shift = 6 - quads.front().x;
        for (UiVertex& v : quads) v.x += shift;
        uiScratch_.insert(uiScratch_.end(), quads.begin(), quads.end());
      }
      y -= line;
    }
  }
  // Whatever the last texture gathered is still pending and would be missing from the frame
  // without this.
  FlushUi(current);
}

}  // namespace Engine::Gl
