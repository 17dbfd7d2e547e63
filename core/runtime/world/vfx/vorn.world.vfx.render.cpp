// Particle renderers: the particle streams and matrices, the style reader, the sprite renderer
// (instanced quads), the shape and path renderers (draw context) and the choice by kind.

#include "core/runtime/world/vfx/vorn.world.vfx.render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::vfx {

namespace {

namespace rows = render::rows;
using assets::AssetView;
using blocks::BlockFieldType;
using blocks::BlockFieldValue;

constexpr ID32 kPos = core::id32("particle.pos");
constexpr ID32 kSize = core::id32("particle.size");
constexpr ID32 kRotation = core::id32("particle.rotation");
constexpr ID32 kColor = core::id32("particle.color");
constexpr ID32 kNormal = core::id32("particle.normal");
constexpr ID32 kTwist = core::id32("particle.twist");

constexpr ID32 kSpriteColor = core::id32("sprite.color");
constexpr ID32 kSpriteBounds = core::id32("sprite.bounds");
constexpr ID32 kSpriteUvBounds = core::id32("sprite.uv_bounds");
constexpr ID32 kSpriteBillboardKind = core::id32("sprite.billboard_kind");
constexpr ID32 kSpriteBillboard = core::id32("sprite.billboard");  // the engine sprite basis's name of the kind
constexpr ID32 kSpriteBillboardLock = core::id32("sprite.billboard_lock");
constexpr ID32 kSpriteImageInput = core::id32("sprite.image");

constexpr ID32 kBlend = core::id32("blend");
constexpr ID32 kAlpha = core::id32("alpha");
constexpr ID32 kImage = core::id32("image");
constexpr ID32 kBillboard = core::id32("billboard");
constexpr ID32 kBillboardLock = core::id32("billboard_lock");
constexpr ID32 kBounds = core::id32("bounds");
constexpr ID32 kKind = core::id32("kind");
constexpr ID32 kSides = core::id32("sides");
constexpr ID32 kStyle = core::id32("style");
constexpr ID32 kSamples = core::id32("samples");
constexpr ID32 kSmoothing = core::id32("smoothing");
constexpr ID32 kClosed = core::id32("closed");
constexpr ID32 kMinThickness = core::id32("min_thickness");

constexpr ID32 kEmptyText = core::id32("");

// Style values with no text of their own.
constexpr ID32 kDashSnapValue2 = 0xA0C53DFCu;
constexpr ID32 kStyleField24 = 0xB954D45Eu;

// The quad: six (x, y, z, w) positions, white, and (u, v, 0, 0).
constexpr f32 kQuadPos[24] = {-0.5f, 0.5f,  0, 1, -0.5f, -0.5f, 0, 1, 0.5f, 0.5f,  0, 1,
                              0.5f,  0.5f,  0, 1, -0.5f, -0.5f, 0, 1, 0.5f, -0.5f, 0, 1};
constexpr f32 kQuadUv[24] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};

AssetView view_of(u32 block, u32 instance, bool valid) {
  AssetView v;
  v.block = block;
  v.instance = instance;
  v.valid = valid && blocks::valid_block(block) && blocks::valid_instance(block, instance);
  return v;
}

AssetView object_field(const AssetView& v, ID32 name) {
  const BlockFieldValue value = rows::row_value(v, name);
  if (value.type != BlockFieldType::object || !blocks::valid_block(value.as.object)) return AssetView();
  const blocks::BlockInstance row = blocks::get_instance_at(value.as.object, 0);
  return view_of(value.as.object, row, true);
}

// An asset or id field's id; `fallback` when missing, 0 or the id of the empty text.
ID32 asset_id(const AssetView& v, ID32 name, ID32 fallback) {
  const BlockFieldValue value = rows::row_value(v, name);
  ID32 id = 0;
  if (value.type == BlockFieldType::asset) id = value.as.asset.asset;
  else if (value.type == BlockFieldType::id32 || value.type == BlockFieldType::option) id = value.as.id_32;
  return id && id != kEmptyText ? id : fallback;
}

f32 f32_of(const AssetView& v, ID32 name, f32 fallback) {
  const f64 n = rows::row_num(v, name, fallback);
  return std::isfinite(n) ? (f32)n : fallback;
}

// An image asset's handle; the engine's sprite image when it does not resolve.
render::Image image_or_logo(ID32 asset) {
  if (!assets::initialized()) return 0;
  render::Image image = asset ? assets::get::image(asset) : 0;
  if (!image || !render::image::valid(image)) image = assets::get::image(kSpriteImage);
  return image;
}

const char* entity_text(u32 e) {
  const char* n = entity::valid(e) ? entity::name_string(e) : nullptr;
  return n ? n : "";
}

bool finite3(const Lanes& l) { return std::isfinite(l.v[0]) && std::isfinite(l.v[1]) && std::isfinite(l.v[2]); }
bool finite4(const Lanes& l) { return finite3(l) && std::isfinite(l.v[3]); }

const Lanes kZero{{0, 0, 0, 0}};
const Lanes kOne{{1, 1, 1, 1}};

glm::mat4 particle_matrix(const glm::mat4& world, const Lanes& p, const Lanes& s, const Lanes& r) {
  constexpr f32 kHalfRad = 3.14159265358979f / 360.0f;
  const f32 a = r.v[0] * kHalfRad, b = r.v[1] * kHalfRad, c = r.v[2] * kHalfRad;
  const f32 ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c), sc = std::sin(c);
  const glm::quat q(ca * cb * cc + sa * sb * sc, sa * cb * cc - ca * sb * sc, ca * sb * cc + sa * cb * sc,
                    ca * cb * sc - sa * sb * cc);
  glm::mat4 m = glm::translate(world, glm::vec3(p.v[0], p.v[1], p.v[2]));
  m = m * glm::mat4_cast(q);
  return glm::scale(m, glm::vec3(s.v[0], s.v[1], s.v[2]));
}

struct MatrixJob {
  glm::mat4 world;
  const ParticleStreams* streams;
  glm::mat4* out;
};

void matrix_rows(u32 start, u32 end, u32, void* user) {
  const MatrixJob& job = *static_cast<const MatrixJob*>(user);
  for (u32 i = start; i < end; ++i) {
    const Lanes p = ParticleStreams::at(job.streams->pos, (i32)i, kZero);
    const Lanes s = ParticleStreams::at(job.streams->size, (i32)i, kOne);
    const Lanes r = ParticleStreams::at(job.streams->rotation, (i32)i, kZero);
    job.out[i] = finite3(p) && finite3(s) && finite3(r) ? particle_matrix(job.world, p, s, r) : glm::mat4(0.0f);
  }
}

// One id mapped to its value by a table; 0 for anything else.
template <size_t N>
i32 pick(ID32 id, const ID32 (&ids)[N]) {
  for (size_t k = 0; k < N; ++k)
    if (ids[k] == id) return (i32)k + 1;
  return 0;
}

ID32 id_field(const AssetView& v, ID32 name) { return rows::row_id(v, name, 0); }

}  // namespace

// ---- streams and matrices ----

ParticleStreams::ParticleStreams(const Emitter& emitter) {
  auto find = [&](ID32 id) -> const IoRegister* {
    auto it = emitter.particles.map.find(id);
    if (it == emitter.particles.map.end() || it->second >= emitter.particles.registers.size()) return nullptr;
    return emitter.particles.registers[it->second].get();
  };
  pos = find(kPos);
  size = find(kSize);
  rotation = find(kRotation);
  color = find(kColor);
  normal = find(kNormal);
  twist = find(kTwist);
}

Lanes ParticleStreams::at(const IoRegister* stream, i32 row, const Lanes& fallback) {
  if (!stream || row < 0 || (size_t)row >= stream->values.size()) return fallback;
  return stream->values[(size_t)row];
}

glm::mat4 entity_world(u32 entity) {
  return entity::valid(entity) && transform::has(entity) ? transform::get_world_matrix(entity) : glm::mat4(1.0f);
}

void particle_matrices(const Machine& machine, const Emitter& emitter, std::vector<glm::mat4>& out) {
  const i32 live = std::max(emitter.count, 0);
  out.resize((size_t)live);
  if (live == 0) return;
  const ParticleStreams streams(emitter);
  MatrixJob job{entity_world(machine.entity), &streams, out.data()};
  if (live < kWorkerRows)
    matrix_rows(0, (u32)live, 0, &job);
  else
    tasks::run_wait(matrix_rows, (u32)live, &job);
}

draw::PathStyle read_path_style(const AssetView& s) {
  static const ID32 kDashSpace[] = {core::id32("world"), core::id32("fixed_count")};
  static const ID32 kDashSnap[] = {core::id32("tiling"), kDashSnapValue2};
  static const ID32 kDashType[] = {core::id32("rounded"),          core::id32("angled"), core::id32("triangle"),
                                   core::id32("triangle_reverse"), core::id32("arrow"),  core::id32("arrow_reverse")};
  static const ID32 kCap[] = {core::id32("round"),   core::id32("square"), core::id32("triangle"),
                              core::id32("triangle_inverse"), core::id32("chevron"), core::id32("arrow"),
                              core::id32("arrow_reverse")};
  static const ID32 kJoin[] = {core::id32("round"), core::id32("miter")};
  static const ID32 kThicknessSpace[] = {core::id32("pixel"), core::id32("relative")};
  draw::PathStyle out;
  if (!s.valid) return out;
  out.feather = f32_of(s, core::id32("feather"), 0);
  out.miter_limit = f32_of(s, core::id32("miter_limit"), 8);
  out.dash_size = f32_of(s, core::id32("dash_size"), 0);
  out.dash_spacing = f32_of(s, core::id32("dash_spacing"), 1);
  out.dash_offset = f32_of(s, core::id32("dash_offset"), 0);
  out.dash_modifier = f32_of(s, core::id32("dash_modifier"), 0);
  out.dash_reset = rows::row_bool(s, core::id32("dash_reset"), false);
  out.dash_space = pick(id_field(s, core::id32("dash_space")), kDashSpace);
  out.dash_snap = pick(id_field(s, core::id32("dash_snap")), kDashSnap);
  out.dash_type = pick(id_field(s, core::id32("dash_type")), kDashType);
  out.cap = pick(id_field(s, core::id32("cap")), kCap);
  out.join = pick(id_field(s, core::id32("join")), kJoin);
  out.thickness_space = pick(id_field(s, core::id32("thickness_space")), kThicknessSpace);
  const glm::vec3 n = rows::row_vec3(s, core::id32("normal"), glm::vec3(0.0f));
  out.normal = std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : glm::vec3(0.0f);
  out.twist = f32_of(s, core::id32("twist"), 0);
  const ID32 texture = asset_id(s, core::id32("texture"), 0);
  out.texture = texture && assets::initialized() ? assets::get::image(texture) : 0;
  out.tile_world_size = f32_of(s, core::id32("tile_world_size"), 1);
  out.tile_count = f32_of(s, core::id32("tile_count"), 0);
  out.tile_v = f32_of(s, core::id32("tile_v"), 1);
  out.texture_offset = f32_of(s, core::id32("texture_offset"), 0);
  out.texture_phase = f32_of(s, core::id32("texture_phase"), 0);
  out.texture_rotated = rows::row_bool(s, core::id32("texture_rotated"), false);
  out.texture_debug_solid = rows::row_bool(s, core::id32("texture_debug_solid"), false);
  out.style_flag10 = rows::row_bool(s, kStyleField24, false);
  return out;
}

// ---- sprite ----

namespace {

enum : u8 { kWarnInstanced = 1, kWarnColor = 2, kWarnInput = 4, kWarnMesh = 8 };

}  // namespace

i32 write_instances(render::Geometry geometry, const std::vector<glm::mat4>& matrices, const ParticleStreams& streams,
                    ID32 color_field, u32 entity, u8& warned) {
  // Out of automatic mode, whose one row follows the geometry's own world.
  if (render::instances::automatic(geometry)) render::instances::set_automatic(geometry, false);
  const i32 n = std::max(render::instances::reserve(geometry, (i32)matrices.size()), 0);
  render::geometry::set_instance_count(geometry, (u64)n);
  if (n == 0) return 0;
  bool colors = streams.color && color_field && render::geometry::has_instanced_input(geometry, color_field);
  if (colors && render::geometry::instanced_input_size(geometry, color_field) != 16) {
    if (!(warned & kWarnColor))
      spdlog::warn("vorn / vfx / render / particles of `{}`: instance field `{}` is not 16 bytes, writing no colours\n",
                   entity_text(entity), id_text(color_field));
    warned |= kWarnColor;
    colors = false;
  }
  static_assert(sizeof(glm::mat4) == sizeof(render::float4x4), "a world matrix is 16 floats, columns first");
  // A column at a time: the writer finds the rows and fields once.
  render::instances::write(geometry, [&](render::InstanceWriter w) {
    w.world_rows(0, n, reinterpret_cast<const render::float4x4*>(matrices.data()));
    if (!colors) return;
    // Rows past the stream take white; a colour with a non-finite lane draws as zero.
    const std::vector<Lanes>& values = streams.color->values;
    const i32 have = std::min(n, (i32)values.size());
    w.set_rows(0, have, color_field, values.data(), 16, (i64)sizeof(Lanes));
    if (have < n) w.set_rows(have, n - have, color_field, kOne.v, 16, 0);
    for (i32 i = 0; i < have; ++i)
      if (!finite4(values[(size_t)i])) w.set(i, color_field, kZero.v, 16);
  });
  return n;
}

void ParticleRendererSprite::set_input(ID32 name, const void* data, i32 size) {
  render::MaterialInput* in = render::material::find_input(material, name);
  if (!in) return;
  if ((i32)in->element_size != size) {
    if (!(warned_ & kWarnInput))
      spdlog::warn("vorn / vfx / render / sprite material input `{}` of `{}` holds {} bytes, not {}; not written\n",
                   id_text(name), entity_text(entity), in->element_size, size);
    warned_ |= kWarnInput;
    return;
  }
  render::material::set_input(material, name, data, size, false);
}

bool ParticleRendererSprite::build(WorldData& w, const Machine& machine, const AssetView& inputs) {
  render::Renderer* r = render::current();
  if (!r || !r->device) return false;
  world = w._handle;
  entity = machine.entity;
  image_input = kSpriteImageInput;
  const ID32 b = rows::row_id(inputs, kBlend, 0);
  blend = b == kAlpha ? 0 : b;
  render::material::create(material, kSpriteBasis, blend);
  if (!material) return false;
  geometry = render::geometry::create(render::PrimitiveType::triangles, material, 6);
  if (!geometry) {
    render::material::destroy(material);
    material = 0;
    return false;
  }
  f32 white[24];
  for (f32& c : white) c = 1.0f;
  const f32* data[3] = {kQuadPos, white, kQuadUv};
  for (i32 slot = 0; slot < 3; ++slot) {
    render::create_empty_vertex_buffer(&buffers[slot]);
    if (!buffers[slot]) continue;
    render::geometry::set_vertex_buffer(geometry, slot, buffers[slot], render::BufferKind::vertex);
    ProfileZone zone("vb replace");
    r->device->vertex_buffer_replace(buffers[slot], (const char*)data[slot], 96);
  }
  const f32 bounds[4] = {-0.5f, -0.5f, 0.5f, 0.5f}, uv_bounds[4] = {0, 0, 1, 1};
  set_input(kSpriteBounds, bounds, 16);
  set_input(kSpriteUvBounds, uv_bounds, 16);
  apply_inputs(inputs.block, inputs.instance, inputs.valid);
  if (w._render_set) render_set_add(world, geometry, entity);
  return true;
}

void ParticleRendererSprite::apply_inputs(u32 block, u32 instance, bool valid) {
  const AssetView v = view_of(block, instance, valid);
  ID32 b = rows::row_id(v, kBlend, 0);
  if (b == kAlpha) b = 0;
  if (b != blend) {
    blend = b;
    if (render::material::valid(material))
      render::material::set_basis(material, render::material::alt_of(kSpriteBasis, blend));
  }
  const render::Image img = image_or_logo(asset_id(v, kImage, kSpriteImage));
  if (img != image) {
    image = img;
    if (render::material::valid(material) && render::material::find_input(material, image_input))
      render::material::set_input_image(material, image_input, image);
  }
  billboard_kind = (u32)billboard_kind_from_id(rows::row_id(v, kBillboard, 0));
  const glm::vec3 lock = rows::row_vec3(v, kBillboardLock, glm::vec3(0.0f));
  billboard_lock = glm::vec4(lock, 0.0f);
  if (render::material::valid(material)) {
    set_input(kSpriteBillboardKind, &billboard_kind, 4);
    set_input(kSpriteBillboard, &billboard_kind, 4);
    set_input(kSpriteBillboardLock, &billboard_lock, 16);
  }
  const glm::vec3 bounds = rows::row_vec3(v, kBounds, glm::vec3(0.0f));
  const f32 half[3] = {bounds.x, bounds.y, bounds.z};
  set_bounds(half);
}

void ParticleRendererSprite::set_bounds(const f32 bounds[3]) {
  if (geometry && render::geometry::valid(geometry))
    render::geometry::set_aabb(geometry, glm::vec3(0.0f), glm::vec3(bounds[0], bounds[1], bounds[2]));
}

void ParticleRendererSprite::tick(Machine& machine, Emitter& emitter, f32) {
  if (!geometry || !render::geometry::valid(geometry)) return;
  const i32 live = std::max(emitter.count, 0);
  const bool need = live > 0;
  if (need) particle_matrices(machine, emitter, matrices);
  else matrices.clear();
  written = write_instances(geometry, matrices, ParticleStreams(emitter), kSpriteColor, entity, warned_);
  if (need && written == 0 && !(warned_ & kWarnInstanced)) {
    spdlog::warn("vorn / vfx / render / sprite of `{}`: its material takes no instance rows, drawing nothing\n",
                 entity_text(entity));
    warned_ |= kWarnInstanced;
  }
}

void ParticleRendererSprite::release(Machine&, Emitter&) {
  if (!render::current()) return;
  if (geometry && render::geometry::valid(geometry)) {
    if (WorldData* w = get_data_live(world); w && w->_render_set) render_set_remove(world, geometry, entity);
    render::geometry::destroy(geometry);
  }
  geometry = 0;
  if (material && render::material::valid(material)) render::material::destroy(material);
  material = 0;
  for (u32& b : buffers) {
    if (b) render::destroy_vertex_buffer(b);
    b = 0;
  }
  matrices.clear();
}

// ---- mesh ----

bool ParticleRendererMesh::build(WorldData& w, const Machine& machine) {
  if (!render::current()) return false;
  world = w._handle;
  entity = machine.entity;
  return true;
}

void ParticleRendererMesh::drop_geometries() {
  WorldData* w = get_data_live(world);
  for (render::Geometry g : geometries) {
    if (!render::geometry::valid(g)) continue;
    if (w && w->_render_set) render_set_remove(world, g, entity);
    render::geometry::destroy(g);
  }
  geometries.clear();
}

void ParticleRendererMesh::rebuild_elements() {
  drop_geometries();
  // Only a handle live in the pool is read.
  if (!render::mesh_valid(mesh)) {
    spdlog::warn("mesh missing??\n");
    return;
  }
  const render::MeshLevel* level = render::mesh_level(mesh, 0);
  if (!level) return;
  WorldData* w = get_data_live(world);
  for (u64 k = 0; k < level->elements.count; ++k) {
    render::MeshElement* element = level->elements[k];
    render::Material m = 0;
    ID32 m_id = 0;
    if (element->material && element->material != kEmptyText && assets::initialized()) {
      m = assets::get::material(element->material);
      m_id = element->material;
    }
    if (!render::material::valid(m)) {
      m = material;
      m_id = material_asset;
    }
    if (!render::material::valid(m)) {
      spdlog::warn("vorn / vfx / render / mesh element {} of `{}` has no material, skipping it\n", k,
                   entity_text(entity));
      continue;
    }
    const render::BasisData* basis = render::basis_data(render::material::basis_of(m));
    if (!basis || !basis->instancing) {
      spdlog::warn(
          "vorn / vfx / render / mesh element {} of `{}` uses material `{}` whose basis is not instanced, skipping it. "
          "particle meshes draw through material instancing, so the basis needs an `#instanced` block\n",
          k, entity_text(entity), id_text(m_id));
      continue;
    }
    const render::Geometry g = render::mesh_element_geometry(element, m);
    if (!g) continue;
    if (w && w->_render_set) render_set_add(world, g, entity);
    geometries.push_back(g);
  }
}

void ParticleRendererMesh::apply_inputs(u32 block, u32 instance, bool valid) {
  const AssetView v = view_of(block, instance, valid);
  const ID32 material_id = asset_id(v, core::id32("material"), kDefaultParticleMaterial);
  const ID32 mesh_id = asset_id(v, core::id32("mesh"), kDefaultParticleMesh);
  const render::Material m = assets::initialized() ? assets::get::material(material_id) : 0;
  u32 h = assets::initialized() ? assets::get_handle(render::kMeshAssetType, mesh_id) : 0;
  if (!h && assets::initialized()) h = assets::get_handle(render::kMeshAssetType, kDefaultParticleMesh);
  const bool material_changed = m && m != material;
  if (material_changed) {
    material = m;
    material_asset = material_id;
  }
  if (h && h != mesh) {
    mesh = h;
    rebuild_elements();
  } else if (material_changed) {
    rebuild_elements();
  } else if (!h && geometries.empty() && !(warned_ & kWarnMesh)) {
    spdlog::warn("mesh missing??\n");
    warned_ |= kWarnMesh;
  }
  color_input = rows::row_id(v, core::id32("color_input"), core::id32("vfx.color"));
  const glm::vec3 bounds = rows::row_vec3(v, kBounds, glm::vec3(0.0f));
  const f32 half[3] = {bounds.x, bounds.y, bounds.z};
  set_bounds(half);
}

void ParticleRendererMesh::set_bounds(const f32 bounds[3]) {
  for (render::Geometry g : geometries)
    if (render::geometry::valid(g))
      render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(bounds[0], bounds[1], bounds[2]));
}

void ParticleRendererMesh::tick(Machine& machine, Emitter& emitter, f32) {
  const i32 live = std::max(emitter.count, 0);
  if (live > 0 && !geometries.empty()) particle_matrices(machine, emitter, matrices);
  else matrices.clear();
  const ParticleStreams streams(emitter);
  for (render::Geometry g : geometries)
    if (render::geometry::valid(g)) write_instances(g, matrices, streams, color_input, entity, warned_);
}

void ParticleRendererMesh::release(Machine&, Emitter&) {
  if (render::current()) drop_geometries();
  geometries.clear();
  matrices.clear();
}

// ---- shape ----

bool DrawParticleRenderer::build(WorldData& w, const Machine& machine) {
  if (!render::current() || !draw::initialized()) return false;
  world = w._handle;
  entity = machine.entity;
  context = draw::create(get_render_set(world));
  return context != 0;
}

void DrawParticleRenderer::release(Machine&, Emitter&) {
  if (context && draw::initialized() && draw::valid(context)) draw::destroy(context);
  context = 0;
}

void ParticleRendererShape::apply_inputs(u32 block, u32 instance, bool valid) {
  static const ID32 kShapes[] = {core::id32("box"), core::id32("circle"), core::id32("ngon"), core::id32("rect"),
                                 core::id32("ring")};
  const AssetView v = view_of(block, instance, valid);
  const i32 k = pick(rows::row_id(v, kKind, core::id32("poly")), kShapes);
  shape = k ? (ParticleShape)(k - 1) : ParticleShape::poly;
  const f64 n = rows::row_num(v, kSides, 3);
  const i32 wanted = std::isfinite(n) ? (i32)std::clamp(n, -2147483648.0, 2147483647.0) : 3;
  sides = std::min(wanted, vorn::geometry::kMaxPolygonSides);
  if (wanted > vorn::geometry::kMaxPolygonSides && !warned_) {
    spdlog::warn("vorn / vfx / render / shape of `{}` asks for {} sides, drawing {}\n", entity_text(entity), wanted,
                 vorn::geometry::kMaxPolygonSides);
    warned_ = true;
  }
  style = read_path_style(object_field(v, kStyle));
}

void ParticleRendererShape::tick(Machine& machine, Emitter& emitter, f32) {
  if (!context || !draw::valid(context)) return;
  draw::set_world(context, entity_world(machine.entity));
  const ParticleStreams s(emitter);
  const Lanes size_default{{64, 64, 1, 0}};
  drawn = 0;
  for (i32 i = 0, live = std::max(emitter.count, 0); i < live; ++i) {
    const Lanes p = ParticleStreams::at(s.pos, i, kZero);
    const Lanes sz = ParticleStreams::at(s.size, i, size_default);
    const Lanes c = ParticleStreams::at(s.color, i, kOne);
    const f32 angle = ParticleStreams::at(s.rotation, i, kZero).v[2];
    if (!finite3(p) || !finite3(sz) || !finite4(c) || !std::isfinite(angle)) continue;
    if (!(std::sqrt(sz.v[0] * sz.v[0] + sz.v[1] * sz.v[1]) > 0)) continue;
    const glm::vec3 at(p.v[0], p.v[1], p.v[2]);
    const glm::vec2 radii(sz.v[0], sz.v[1]);
    const glm::vec4 color(c.v[0], c.v[1], c.v[2], c.v[3]);
    draw::PathStyle line = style;
    line.color = color;
    line.thickness = sz.v[2];
    switch (shape) {
      case ParticleShape::box: draw::quad(context, at.x, at.y, at.z, sz.v[0], sz.v[1], angle, color, nullptr, nullptr); break;
      case ParticleShape::circle: draw::circle(context, at, radii, 0, 360, 6, color, nullptr, nullptr); break;
      case ParticleShape::ngon: draw::ngon_solid(context, at, radii, sides, angle, color, nullptr, nullptr); break;
      case ParticleShape::rect: draw::rect(context, at.x, at.y, at.z, sz.v[0], sz.v[1], angle, line, nullptr, nullptr); break;
      case ParticleShape::ring: draw::ring(context, at, radii, 0, 360, 6, line, nullptr, nullptr); break;
      case ParticleShape::poly: draw::ngon(context, at, radii, sides, angle, line, nullptr, nullptr); break;
    }
    ++drawn;
  }
  draw::commit(context);
}


// ---- path ----


void ParticleRendererPath::apply_inputs(u32 block, u32 instance, bool valid) {
  const AssetView v = view_of(block, instance, valid);
  const f64 n = rows::row_num(v, kSamples, 8);
  i32 wanted = std::isfinite(n) ? (i32)std::clamp(n, -2147483648.0, 2147483647.0) : 8;
  if (wanted < 2) wanted = 1;
  samples = std::min(wanted, kMaxPathSamples);
  if (wanted > kMaxPathSamples && !warned_samples_) {
    spdlog::warn("vorn / vfx / render / path of `{}` asks for {} samples, drawing {}\n", entity_text(entity), wanted,
                 kMaxPathSamples);
    warned_samples_ = true;
  }
  tangent_scale = f32_of(v, kSmoothing, 0.5f);
  closed = rows::row_bool(v, kClosed, false);
  min_width = f32_of(v, kMinThickness, 0.0f);
  style = read_path_style(object_field(v, kStyle));
}

void ParticleRendererPath::tick(Machine& machine, Emitter& emitter, f32) {
  if (!context || !draw::valid(context)) return;
  draw::set_world(context, entity_world(machine.entity));
  vn::array::clear(points);
  const ParticleStreams s(emitter);
  // Rows with a value that is not finite drop out of the path.
  std::vector<i32> rows_used;
  const i32 live = std::max(emitter.count, 0);
  rows_used.reserve((size_t)live);
  const Lanes width_default{{0.1f, 0.1f, 0.1f, 0.1f}};
  const Lanes color_default{{color.x, color.y, color.z, color.w}};
  const Lanes normal_default{{style.normal.x, style.normal.y, style.normal.z, 0}};
  const Lanes twist_default{{style.twist, style.twist, style.twist, style.twist}};
  for (i32 i = 0; i < live; ++i) {
    const bool ok = finite3(ParticleStreams::at(s.pos, i, kZero)) &&
                    std::isfinite(ParticleStreams::at(s.size, i, width_default).v[0]) &&
                    finite4(ParticleStreams::at(s.color, i, color_default)) &&
                    finite3(ParticleStreams::at(s.normal, i, normal_default)) &&
                    std::isfinite(ParticleStreams::at(s.twist, i, twist_default).v[0]);
    if (ok) rows_used.push_back(i);
  }
  const i64 count = (i64)rows_used.size();
  if (count < 2) {
    draw::commit(context);
    return;
  }
  const i64 total = (count - 1) * samples + 1;
  if (total > kMaxPathPoints) {
    spdlog::warn("vorn / vfx / render / path of `{}` needs {} points, one draw takes {}; drawing nothing\n",
                 entity_text(entity), total, kMaxPathPoints);
    draw::commit(context);
    return;
  }
  auto pos = [&](i64 k) {
    const Lanes l = ParticleStreams::at(s.pos, rows_used[(size_t)k], kZero);
    return glm::vec3(l.v[0], l.v[1], l.v[2]);
  };
  auto width = [&](i64 k) { return std::max(min_width, ParticleStreams::at(s.size, rows_used[(size_t)k], width_default).v[0]); };
  auto col = [&](i64 k) {
    const Lanes l = ParticleStreams::at(s.color, rows_used[(size_t)k], color_default);
    return glm::vec4(l.v[0], l.v[1], l.v[2], l.v[3]);
  };
  auto normal = [&](i64 k) {
    const Lanes l = ParticleStreams::at(s.normal, rows_used[(size_t)k], normal_default);
    return glm::vec3(l.v[0], l.v[1], l.v[2]);
  };
  auto twist = [&](i64 k) { return ParticleStreams::at(s.twist, rows_used[(size_t)k], twist_default).v[0]; };
  auto tangent = [&](i64 k) { return (pos(std::min(k + 1, count - 1)) - pos(std::max<i64>(k - 1, 0))) * tangent_scale; };
  auto point = [&](glm::vec3 p, f32 wdt, glm::vec4 c, glm::vec3 nrm, f32 tw) {
    draw::DetailedPoint d;
    d.point = p;
    d.style = style;
    d.style.thickness = wdt;
    d.style.color = c;
    d.normal = nrm;
    d.twist = tw;
    vn::array::push(points, d);
  };
  vn::array::set_capacity(points, (u64)total);
  for (i64 i = 0; i + 1 < count; ++i) {
    const glm::vec3 p0 = pos(i), p1 = pos(i + 1), m0 = tangent(i), m1 = tangent(i + 1);
    for (i32 j = 0; j < samples; ++j) {
      const f32 t = (f32)j / (f32)samples, t2 = t * t, t3 = t2 * t;
      const f32 h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
      point(h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1, (1 - t) * width(i) + t * width(i + 1),
            glm::mix(col(i), col(i + 1), t), glm::mix(normal(i), normal(i + 1), t),
            (1 - t) * twist(i) + t * twist(i + 1));
    }
  }
  point(pos(count - 1), width(count - 1), col(count - 1), normal(count - 1), twist(count - 1));
  draw::path3D_detailed(context, points, closed);
  draw::commit(context);
}


// ---- the renderer kinds' inputs types ----

namespace {

// The style object of the shape and path inputs.
#define VORN_VFX_STYLE_TYPE                                                              \
  "    { name = \"Style\" fields = [\n"                                                  \
  "        { name = \"feather\" type = \"number\" default = 0 }\n"                        \
  "        { name = \"miter_limit\" type = \"number\" default = 8 }\n"                    \
  "        { name = \"dash_size\" type = \"number\" default = 0 }\n"                      \
  "        { name = \"dash_spacing\" type = \"number\" default = 1 }\n"                   \
  "        { name = \"dash_offset\" type = \"number\" default = 0 }\n"                    \
  "        { name = \"dash_modifier\" type = \"number\" default = 0 }\n"                  \
  "        { name = \"dash_reset\" type = \"boolean\" default = false }\n"                \
  "        { name = \"dash_space\" type = \"id32\" }\n"                                   \
  "        { name = \"dash_snap\" type = \"id32\" }\n"                                    \
  "        { name = \"dash_type\" type = \"id32\" }\n"                                    \
  "        { name = \"cap\" type = \"id32\" }\n"                                          \
  "        { name = \"join\" type = \"id32\" }\n"                                         \
  "        { name = \"thickness_space\" type = \"id32\" }\n"                              \
  "        { name = \"normal\" type = \"float3\" default = [0 0 0] }\n"                   \
  "        { name = \"twist\" type = \"number\" default = 0 }\n"                          \
  "        { name = \"texture\" type = \"asset\" }\n"                                     \
  "        { name = \"tile_world_size\" type = \"number\" default = 1 }\n"                \
  "        { name = \"tile_count\" type = \"number\" default = 0 }\n"                     \
  "        { name = \"tile_v\" type = \"number\" default = 1 }\n"                         \
  "        { name = \"texture_offset\" type = \"number\" default = 0 }\n"                 \
  "        { name = \"texture_phase\" type = \"number\" default = 0 }\n"                  \
  "        { name = \"texture_rotated\" type = \"boolean\" default = false }\n"           \
  "        { name = \"texture_debug_solid\" type = \"boolean\" default = false }\n"       \
  "      ] }\n"

const char kSpriteInputs[] =
    "block = { types = [\n"
    "    { name = \"Inputs\" fields = [\n"
    "        { name = \"blend\" type = \"id32\" default = \"alpha\" }\n"
    "        { name = \"image\" type = \"asset\" default = \"vorn: image/logo.sprite\" }\n"
    "        { name = \"billboard\" type = \"id32\" }\n"
    "        { name = \"billboard_lock\" type = \"float3\" default = [0 0 0] }\n"
    "        { name = \"bounds\" type = \"float3\" default = [0 0 0] }\n"
    "      ] }\n"
    "  ] fields = [] }\n";

const char kMeshInputs[] =
    "block = { types = [\n"
    "    { name = \"Inputs\" fields = [\n"
    "        { name = \"material\" type = \"asset\" default = \"vorn: material/vfx_particle\" }\n"
    "        { name = \"mesh\" type = \"asset\" default = \"vorn: mesh/vfx_particle\" }\n"
    "        { name = \"color_input\" type = \"id32\" default = \"vfx.color\" }\n"
    "        { name = \"bounds\" type = \"float3\" default = [0 0 0] }\n"
    "      ] }\n"
    "  ] fields = [] }\n";

const char kShapeInputs[] =
    "block = { types = [\n" VORN_VFX_STYLE_TYPE
    "    { name = \"Inputs\" fields = [\n"
    "        { name = \"kind\" type = \"id32\" default = \"poly\" }\n"
    "        { name = \"sides\" type = \"number\" default = 3 }\n"
    "        { name = \"style\" type = \".Style\" }\n"
    "      ] }\n"
    "  ] fields = [] }\n";

const char kPathInputs[] =
    "block = { types = [\n" VORN_VFX_STYLE_TYPE
    "    { name = \"Inputs\" fields = [\n"
    "        { name = \"samples\" type = \"number\" default = 8 }\n"
    "        { name = \"smoothing\" type = \"number\" default = 0.5 }\n"
    "        { name = \"closed\" type = \"boolean\" default = false }\n"
    "        { name = \"min_thickness\" type = \"number\" default = 0 }\n"
    "        { name = \"style\" type = \".Style\" }\n"
    "      ] }\n"
    "  ] fields = [] }\n";

#undef VORN_VFX_STYLE_TYPE

}  // namespace

void define_renderer_inputs() {
  const struct {
    const char* kind;
    const char* text;
    u64 size;
  } kinds[] = {{"vorn: vfx/renderer/sprite", kSpriteInputs, sizeof(kSpriteInputs) - 1},
               {"vorn: vfx/renderer/mesh", kMeshInputs, sizeof(kMeshInputs) - 1},
               {"vorn: vfx/renderer/shape", kShapeInputs, sizeof(kShapeInputs) - 1},
               {"vorn: vfx/renderer/path", kPathInputs, sizeof(kPathInputs) - 1}};
  for (const auto& k : kinds) define_block_if_missing(k.kind, k.text, k.size);
}

// ---- the choice by kind ----

std::unique_ptr<ParticleRenderer> make_particle_renderer(WorldData& w, const Machine& machine, ID32 kind,
                                                         const AssetView& inputs) {
  if (kind == kRendererMesh) {
    auto r = std::make_unique<ParticleRendererMesh>();
    if (r->build(w, machine)) {
      r->apply_inputs(inputs.block, inputs.instance, inputs.valid);
      return r;
    }
  } else if (kind == kRendererSprite) {
    auto r = std::make_unique<ParticleRendererSprite>();
    if (r->build(w, machine, inputs)) return r;
  } else if (kind == kRendererShape || kind == kRendererPath) {
    std::unique_ptr<DrawParticleRenderer> r;
    if (kind == kRendererShape) r = std::make_unique<ParticleRendererShape>();
    else r = std::make_unique<ParticleRendererPath>();
    if (r->build(w, machine)) {
      r->apply_inputs(inputs.block, inputs.instance, inputs.valid);
      return r;
    }
  }
  return nullptr;
}

}  // namespace vorn::world::vfx
