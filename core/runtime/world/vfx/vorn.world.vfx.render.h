#pragma once

// Particle renderers: the sprite renderer (one instanced quad a particle on the sprite basis)
// and the shape and path renderers (one 2D shape a particle, or one smooth path through the
// particles, through a draw context). Each reads the particle streams of its emitter and is
// ticked once a world tick; `make_renderer` (vorn.world.vfx.system.h) builds them by kind.
// Main thread only, except the matrix rows of large emitters, which task workers compute.

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.style.h"
#include "core/runtime/world/vfx/vorn.world.vfx.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::vfx {

// The renderer kinds of an element's `kind`.
constexpr ID32 kRendererSprite = core::id32("vorn: vfx/renderer/sprite");
constexpr ID32 kRendererMesh = core::id32("vorn: vfx/renderer/mesh");
constexpr ID32 kRendererShape = core::id32("vorn: vfx/renderer/shape");
constexpr ID32 kRendererPath = core::id32("vorn: vfx/renderer/path");

constexpr ID32 kSpriteBasis = core::id32("vorn: material_basis/sprite");
constexpr const char* kSpriteImageName = "vorn: image/logo.sprite";
constexpr ID32 kSpriteImage = core::id32("vorn: image/logo.sprite");

// From this many live particles on, task workers compute the matrices.
constexpr i32 kWorkerRows = 2048;
// Path samples between two particles at most.
constexpr i32 kMaxPathSamples = 64;
// Path points one draw takes at most.
constexpr i64 kMaxPathPoints = 1 << 20;

// The particle streams renderers read; null when no stage registered one.
struct ParticleStreams {
  const IoRegister* pos = nullptr;
  const IoRegister* size = nullptr;
  const IoRegister* rotation = nullptr;
  const IoRegister* color = nullptr;
  const IoRegister* normal = nullptr;
  const IoRegister* twist = nullptr;
  explicit ParticleStreams(const Emitter& emitter);
  // Row `row` of a stream, `fallback` when there is no stream or the row lies past its values.
  static Lanes at(const IoRegister* stream, i32 row, const Lanes& fallback);
};

// One world matrix a live particle: entity world x translation x rotation (Euler degrees) x
// scale. `out` is resized to the live count; rows with a value that is not finite get the
// zero matrix (drawn as nothing). Workers take the rows from kWorkerRows on.
void particle_matrices(const Machine& machine, const Emitter& emitter, std::vector<glm::mat4>& out);
// The entity's world matrix, identity without a transform.
glm::mat4 entity_world(u32 entity);
// Reserves one instance row a matrix and writes them, with each row's colour into
// `color_field` when the colour stream exists and the field is 16 bytes (another size warns
// once, setting a bit of `warned`, and writes no colour). The geometry draws exactly the rows
// written; returns their count.
i32 write_instances(u32 geometry, const std::vector<glm::mat4>& matrices, const ParticleStreams& streams,
                    ID32 color_field, u32 entity, u8& warned);

// Reads a "style" object into the draw context's path style record (missing fields and a
// missing object give the defaults).
draw::PathStyle read_path_style(const assets::AssetView& style);

class ParticleRendererSprite final : public ParticleRenderer {
 public:
  u32 world = 0;
  u32 entity = 0;
  u32 geometry = 0;
  u32 material = 0;
  u32 image = 0;
  ID32 image_input = 0;
  u32 buffers[3] = {0, 0, 0};
  u32 billboard_kind = 0;
  glm::vec4 billboard_lock{0.0f};
  ID32 blend = 0;
  std::vector<glm::mat4> matrices;
  // Rows written by the last tick.
  i32 written = 0;

  // Material, geometry, buffers and inputs; false (nothing made) without a renderer.
  bool build(WorldData& w, const Machine& machine, const assets::AssetView& inputs);
  void release(Machine& machine, Emitter& emitter) override;
  void tick(Machine& machine, Emitter& emitter, f32 dt) override;
  void apply_inputs(u32 block, u32 instance, bool valid) override;
  void set_bounds(const f32 bounds[3]) override;

 private:
  void set_input(ID32 name, const void* data, i32 size);
  u8 warned_ = 0;
};

// The mesh renderer's defaults.
constexpr ID32 kDefaultParticleMesh = core::id32("vorn: mesh/vfx_particle");
constexpr ID32 kDefaultParticleMaterial = core::id32("vorn: material/vfx_particle");

class ParticleRendererMesh final : public ParticleRenderer {
 public:
  u32 world = 0;
  u32 entity = 0;
  std::vector<u32> geometries;
  u32 mesh = 0;
  u32 material = 0;
  ID32 material_asset = 0;
  ID32 color_input = 0;
  std::vector<glm::mat4> matrices;

  bool build(WorldData& w, const Machine& machine);
  void release(Machine& machine, Emitter& emitter) override;
  void tick(Machine& machine, Emitter& emitter, f32 dt) override;
  void apply_inputs(u32 block, u32 instance, bool valid) override;
  void set_bounds(const f32 bounds[3]) override;
  // Drops the geometries and makes one for each drawable element of the mesh's first level.
  void rebuild_elements();

 private:
  void drop_geometries();
  u8 warned_ = 0;
};

// Shape kinds of the shape renderer.
enum class ParticleShape : u32 { box = 0, circle = 1, ngon = 2, rect = 3, ring = 4, poly = 5 };

// What the shape and path renderers share: a draw context on the world's render set.
class DrawParticleRenderer : public ParticleRenderer {
 public:
  u32 world = 0;
  u32 entity = 0;
  u32 context = 0;

  // The draw context; false without a renderer or draw module.
  bool build(WorldData& w, const Machine& machine);
  void release(Machine& machine, Emitter& emitter) override;
  void set_bounds(const f32[3]) override {}
};

class ParticleRendererShape final : public DrawParticleRenderer {
 public:
  ParticleShape shape = ParticleShape::poly;
  i32 sides = 3;
  draw::PathStyle style;
  // Shapes emitted by the last tick.
  i32 drawn = 0;

  void tick(Machine& machine, Emitter& emitter, f32 dt) override;
  void apply_inputs(u32 block, u32 instance, bool valid) override;

 private:
  bool warned_ = false;
};

class ParticleRendererPath final : public DrawParticleRenderer {
 public:
  i32 samples = 8;
  f32 tangent_scale = 0.5f;
  bool closed = false;
  f32 min_width = 0.0f;
  glm::vec4 color{1.0f};
  draw::PathStyle style;
  // The points of the last tick, reused from tick to tick.
  vn::Array<draw::DetailedPoint> points{vn::default_allocator()};

  void tick(Machine& machine, Emitter& emitter, f32 dt) override;
  void apply_inputs(u32 block, u32 instance, bool valid) override;

 private:
  bool warned_samples_ = false;
};

// Defines the inputs type of each renderer kind, {kind, "Inputs"}, unless the project has one.
void define_renderer_inputs();

// Builds the renderer of a kind; null for a kind no class serves or without a renderer.
std::unique_ptr<ParticleRenderer> make_particle_renderer(WorldData& w, const Machine& machine, ID32 kind,
                                                         const assets::AssetView& inputs);

}  // namespace vorn::world::vfx
