// Mesh generators: the process-wide registry and output pool, the thirteen built-in shapes
// over the mesh primitives, the settings-driven post passes, the checks every emitted buffer
// passes before upload, the per-world cache of uploaded buffers and the install of an
// output's buffers as an entity's mesh levels.

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world::mesh {

const char* const kBuiltinGeneratorNames[kBuiltinCount] = {
    "vorn: generator/box",      "vorn: generator/sphere",  "vorn: generator/plane",     "vorn: generator/cylinder",
    "vorn: generator/cone",     "vorn: generator/disk",    "vorn: generator/torus",     "vorn: generator/tube",
    "vorn: generator/icosphere", "vorn: generator/capsule", "vorn: generator/arrow",     "vorn: generator/hemisphere",
    "vorn: generator/prism"};

namespace {

// --- registry and outputs --------------------------------------------------------------------------

vn::Hash<GeneratorFn>* g_registry = nullptr;
bool g_builtins_registered = false;
parray<GenOutput>* g_outputs = nullptr;
GenBuffer* g_discard = nullptr;

GenBuffer* discard_buffer() {
  if (!g_discard) g_discard = VN_NEW_TAG(vn::default_allocator(), "gen_discard_buffer", GenBuffer, vn::default_allocator());
  return g_discard;
}

GenOutput* output(u32 h) {
  return g_outputs && h && parray<GenOutput>::valid(*g_outputs, h) ? &(*g_outputs)[h] : nullptr;
}

GenBuffer* buffer_at(u32 o, i32 index) {
  GenOutput* out = output(o);
  if (!out || index < 0 || (u64)index >= out->buffers->count) return nullptr;
  return out->buffers->items[index];
}

template <typename T>
void copy_into(vn::Array<T>& dst, const T* items, u64 count) {
  vn::array::resize(dst, count);
  if (count) memcpy((void*)dst.items, (const void*)items, count * sizeof(T));
}

// --- settings -------------------------------------------------------------------------------------------

struct Settings {
  blocks::BlockStruct block;
  blocks::BlockInstance row;
  ID32 generator;
  bool refused = false;

  bool live() const { return block && blocks::valid_block(block) && blocks::valid_instance(block, row); }
  i32 index(ID32 name) const { return live() ? blocks::get_field_index(block, name) : -1; }

  // A size: NaN and negative values refuse the whole build.
  f32 size(const char* name, f32 fallback) {
    i32 f = index(core::id32(name));
    f64 v = fallback;
    if (f < 0 || !blocks::scalar_number(blocks::field_value(block, row, f), &v)) return fallback;
    if (!(v >= 0.0) || !std::isfinite((f32)v)) {
      if (!refused)
        spdlog::warn("vorn / world / mesh / generator `{}` refused: `{}` is {}, sizes must be finite and not negative\n",
                     strings::text_or(generator, ""), name, v);
      refused = true;
      return fallback;
    }
    return (f32)v;
  }
  // A count, clamped before truncation (the primitives cap it further).
  i32 count(const char* name, i32 fallback) {
    i32 f = index(core::id32(name));
    f64 v = fallback;
    if (f < 0 || !blocks::scalar_number(blocks::field_value(block, row, f), &v) || !(v == v)) return fallback;
    if (v > 1e6) v = 1e6;
    if (v < -1e6) v = -1e6;
    return (i32)v;
  }
  f32 real(const char* name, f32 fallback) {
    i32 f = index(core::id32(name));
    f64 v = fallback;
    if (f < 0 || !blocks::scalar_number(blocks::field_value(block, row, f), &v) || !std::isfinite((f32)v)) return fallback;
    return (f32)v;
  }
  bool flag(const char* name, bool fallback = true) {
    i32 f = index(core::id32(name));
    if (f < 0) return fallback;
    blocks::BlockFieldValue v = blocks::field_value(block, row, f);
    return v.type == blocks::BlockFieldType::boolean ? v.as.boolean != 0 : fallback;
  }
  glm::vec3 vec3(const char* name, glm::vec3 fallback) {
    i32 f = index(core::id32(name));
    if (f < 0) return fallback;
    blocks::BlockFieldValue v = blocks::field_value(block, row, f);
    if (v.type != blocks::BlockFieldType::f32vec3 && v.type != blocks::BlockFieldType::float3) return fallback;
    return v.as.f32vec3;
  }
  glm::vec2 vec2(const char* name, glm::vec2 fallback) {
    i32 f = index(core::id32(name));
    if (f < 0) return fallback;
    blocks::BlockFieldValue v = blocks::field_value(block, row, f);
    if (v.type != blocks::BlockFieldType::f32vec2 && v.type != blocks::BlockFieldType::float2) return fallback;
    return v.as.f32vec2;
  }
  geometry::PrimitiveOptions sweep() {
    geometry::PrimitiveOptions o;
    o.range = {real("range_start", 0.0f), real("range_end", 1.0f)};
    o.sweep = {real("sweep_start", 0.0f), real("sweep_end", 1.0f)};
    o.remap_uv = flag("uv_remap");
    o.cap_start = flag("cap_start");
    o.cap_end = flag("cap_end");
    return o;
  }
};

// Emits one buffer from a shape unless the settings were refused.
template <typename Build>
void emit_shape(u32 out, ID32 generator, blocks::BlockStruct b, blocks::BlockInstance r, Build build) {
  Settings s{b, r, generator};
  geometry::PrimitiveMesh mesh(vn::default_allocator());
  build(s, mesh);
  if (s.refused) return;
  GenBuffer* buf = gen_emit(out);
  buf->mesh.pos = std::move(mesh.pos);
  buf->mesh.uv = std::move(mesh.uv);
  buf->mesh.color = std::move(mesh.color);
  buf->mesh.normal = std::move(mesh.normal);
  buf->mesh.indices = std::move(mesh.indices);
  buf->mesh.primitive = mesh.primitive;
  buf->mesh.bounds_center = mesh.bounds_center;
  buf->mesh.bounds_extents = mesh.bounds_extents;
}

#define VORN_GEN(name, ...)                                                  \
  void gen_##name(blocks::BlockStruct b, blocks::BlockInstance r, u32 out) { \
    emit_shape(out, core::id32("vorn: generator/" #name), b, r,             \
               [](Settings& s, geometry::PrimitiveMesh& m) __VA_ARGS__);    \
  }

VORN_GEN(box, {
  glm::vec3 size = s.vec3("size", {1, 1, 1});
  if (!(size.x >= 0 && size.y >= 0 && size.z >= 0) || !std::isfinite(size.x + size.y + size.z)) {
    spdlog::warn("vorn / world / mesh / generator `{}` refused: `size` must be finite and not negative\n", strings::text_or(s.generator, ""));
    s.refused = true;
    return;
  }
  geometry::box(size.x, size.y, size.z, m);
})
VORN_GEN(sphere, {
  f32 radius = s.size("radius", 0.5f);
  geometry::sphere(radius, s.count("segments", 16), s.count("rings", 12), m, s.sweep());
})
VORN_GEN(plane, {
  glm::vec2 size = s.vec2("size", {1, 1});
  if (!(size.x >= 0 && size.y >= 0) || !std::isfinite(size.x + size.y)) {
    spdlog::warn("vorn / world / mesh / generator `{}` refused: `size` must be finite and not negative\n", strings::text_or(s.generator, ""));
    s.refused = true;
    return;
  }
  geometry::plane(size.x, size.y, s.count("subdivisions_x", 1), s.count("subdivisions_y", 1), s.vec3("normal", {0, 1, 0}), m);
})
VORN_GEN(cylinder, {
  f32 radius = s.size("radius", 0.5f), height = s.size("height", 1.0f);
  geometry::cylinder(radius, height, s.count("segments", 16), m, s.flag("cap_start"), s.flag("cap_end"));
})
VORN_GEN(cone, {
  f32 radius = s.size("radius", 0.5f), height = s.size("height", 1.0f);
  geometry::cone(radius, height, s.count("segments", 16), s.count("rings", 1), m, s.sweep());
})
VORN_GEN(disk, {
  f32 radius = s.size("radius", 0.5f);
  geometry::disk(radius, s.count("segments", 16), m, s.sweep());
})
VORN_GEN(torus, {
  f32 radius = s.size("radius", 0.5f), tube = s.size("tube_radius", 0.15f);
  geometry::torus(radius, tube, s.count("segments", 24), s.count("rings", 16), m);
})
VORN_GEN(tube, {
  f32 outer = s.size("outer_radius", 0.5f), inner = s.size("inner_radius", 0.3f), height = s.size("height", 1.0f);
  geometry::tube(outer, inner, height, s.count("segments", 16), m, s.flag("cap_start"), s.flag("cap_end"));
})
VORN_GEN(icosphere, {
  f32 radius = s.size("radius", 0.5f);
  geometry::icosphere(radius, s.count("subdivisions", 2), m);
})
VORN_GEN(capsule, {
  f32 radius = s.size("radius", 0.5f), height = s.size("height", 1.0f);
  geometry::capsule(radius, height, s.count("segments", 16), s.count("rings", 8), m);
})
VORN_GEN(arrow, {
  f32 sl = s.size("shaft_length", 0.7f), sr = s.size("shaft_radius", 0.05f);
  f32 hl = s.size("head_length", 0.3f), hr = s.size("head_radius", 0.15f);
  geometry::arrow(sl, sr, hl, hr, s.count("segments", 16), m);
})
VORN_GEN(hemisphere, {
  f32 radius = s.size("radius", 0.5f);
  geometry::hemisphere(radius, s.count("segments", 16), s.count("rings", 8), m, s.flag("cap_end"));
})
VORN_GEN(prism, {
  f32 radius = s.size("radius", 0.5f), height = s.size("height", 1.0f);
  geometry::prism(radius, height, s.count("sides", 6), m, s.flag("cap_start"), s.flag("cap_end"));
})
#undef VORN_GEN

const GeneratorFn kBuiltins[kBuiltinCount] = {gen_box,      gen_sphere,  gen_plane, gen_cylinder, gen_cone,
                                              gen_disk,     gen_torus,   gen_tube,  gen_icosphere, gen_capsule,
                                              gen_arrow,    gen_hemisphere, gen_prism};

// --- the cache ---------------------------------------------------------------------------------------

void release_entry(GenEntry* e) {
  if (e->index_buffer) render::destroy_index_buffer(e->index_buffer);
  for (u32 b : {e->position_buffer, e->uv_buffer, e->color_buffer, e->normal_buffer})
    if (b) render::destroy_vertex_buffer(b);
  if (e->vertices) {
    for (u64 pair : *e->vertices) render::vertices_destroy((render::Vertices)(u32)pair);
    VN_DELETE(vn::default_allocator(), e->vertices);
  }
  VN_DELETE(vn::default_allocator(), e);
}

u64 g_private_keys = 0;
// The counter is doubled so that the low bit set last never makes two keys one.
u64 private_key() { return core::hash_64_combine(0x6d657368ull, ++g_private_keys << 1) | 1; }

u32 upload(const void* data, u64 bytes) {
  u32 b = 0;
  render::create_vertex_buffer(&b, data, (i32)bytes);
  return b;
}

}  // namespace

bool run_for_compile(ID32 id, blocks::BlockStruct settings, blocks::BlockInstance row, render::GeneratorOutput& result) {
  GeneratorFn fn = generator_find(id);
  if (!fn) return false;
  const u32 out = gen_output_create();
  fn(settings, row, out);
  gen_post_process(settings, row, out);
  for (GenBuffer* b : *output(out)->buffers) {
    if (gen_buffer_problem(*b)) {
      spdlog::warn("vorn / world / mesh / generator `{}` emitted a buffer that was refused: {}\n", strings::text_or(id, ""), gen_buffer_problem(*b));
      continue;
    }
    const geometry::PrimitiveMesh& m = b->mesh;
    render::GeneratedMesh g;
    g.vertex_count = (u32)m.pos.count;
    g.positions.assign(m.pos.items, m.pos.items + m.pos.count);
    g.colors.assign(m.color.items, m.color.items + m.color.count);
    g.uvs.assign(m.uv.items, m.uv.items + m.uv.count);
    g.normals.assign(m.normal.items, m.normal.items + m.normal.count);
    g.indices.assign(m.indices.items, m.indices.items + m.indices.count);
    g.primitive = (u32)m.primitive;
    g.center = m.bounds_center;
    g.extent = m.bounds_extents;
    result.push_back(std::move(g));
  }
  gen_output_destroy(out);
  return true;
}

void register_generator(ID32 id, GeneratorFn fn) {
  if (!g_registry) g_registry = VN_NEW_TAG(vn::default_allocator(), "register_generator", vn::Hash<GeneratorFn>, vn::default_allocator());
  vn::hash::set(*g_registry, (u64)id, fn);
}

GeneratorFn generator_find(ID32 id) { return g_registry ? vn::hash::get(*g_registry, (u64)id, (GeneratorFn) nullptr) : nullptr; }

bool generator_unregister(ID32 id) {
  if (!g_registry || !vn::hash::has(*g_registry, (u64)id)) return false;
  vn::hash::remove(*g_registry, (u64)id);
  return true;
}

void register_builtin_generators() {
  if (g_builtins_registered) return;
  g_builtins_registered = true;
  for (u32 i = 0; i < kBuiltinCount; ++i) {
    ID32 id = strings::initialized() ? strings::add(kBuiltinGeneratorNames[i])
                                     : core::hash_32(kBuiltinGeneratorNames[i], strlen(kBuiltinGeneratorNames[i]));
    register_generator(id, kBuiltins[i]);
  }
}

u32 gen_output_create() {
  if (!g_outputs) g_outputs = VN_NEW_TAG(vn::default_allocator(), "gen_output_create", parray<GenOutput>, vn::default_allocator());
  GenOutput o;
  o.buffers = VN_NEW_TAG(vn::default_allocator(), "gen_output_create", vn::Array<GenBuffer*>, vn::default_allocator(), 8);
  return parray<GenOutput>::add(*g_outputs, o);
}

void gen_output_destroy(u32 h) {
  GenOutput* o = output(h);
  if (!o) return;
  vn::Array<GenBuffer*>* list = o->buffers;
  parray<GenOutput>::remove(*g_outputs, h, nullptr);
  for (GenBuffer* b : *list) VN_DELETE(vn::default_allocator(), b);
  VN_DELETE(vn::default_allocator(), list);
}

GenOutput* gen_output_get(u32 h) { return output(h); }

GenBuffer* gen_emit(u32 h) {
  GenOutput* o = output(h);
  if (!o) return discard_buffer();
  GenBuffer* b = VN_NEW_TAG(vn::default_allocator(), "gen_emit", GenBuffer, vn::default_allocator());
  vn::array::push(*o->buffers, b);
  return b;
}

i32 gen_emit_index(u32 h) {
  if (!output(h)) return -1;
  gen_emit(h);
  return (i32)output(h)->buffers->count - 1;
}

u32 gen_buffer_count(u32 h) {
  GenOutput* o = output(h);
  return o ? (u32)o->buffers->count : 0;
}

GenBuffer* gen_buffer_get(u32 h, i32 index) {
  GenBuffer* b = buffer_at(h, index);
  return b ? b : discard_buffer();
}

void gen_set_positions(u32 o, i32 i, const glm::vec4* items, u64 n) {
  if (GenBuffer* b = buffer_at(o, i)) copy_into(b->mesh.pos, items, n);
}
void gen_set_uvs(u32 o, i32 i, const glm::vec4* items, u64 n) {
  if (GenBuffer* b = buffer_at(o, i)) copy_into(b->mesh.uv, items, n);
}
void gen_set_colors(u32 o, i32 i, const glm::vec4* items, u64 n) {
  if (GenBuffer* b = buffer_at(o, i)) copy_into(b->mesh.color, items, n);
}
void gen_set_normals(u32 o, i32 i, const glm::vec3* items, u64 n) {
  if (GenBuffer* b = buffer_at(o, i)) copy_into(b->mesh.normal, items, n);
}
void gen_set_indices(u32 o, i32 i, const u32* items, u64 n) {
  if (GenBuffer* b = buffer_at(o, i)) copy_into(b->mesh.indices, items, n);
}
void gen_set_info(u32 o, i32 i, i32 primitive, i32 level, render::Material material) {
  if (GenBuffer* b = buffer_at(o, i)) {
    b->mesh.primitive = primitive;
    b->level = level;
    b->material = material;
  }
}
void gen_set_bounds(u32 o, i32 i, glm::vec3 center, glm::vec3 extents) {
  if (GenBuffer* b = buffer_at(o, i)) {
    b->mesh.bounds_center = center;
    b->mesh.bounds_extents = extents;
  }
}

void gen_post_process(blocks::BlockStruct settings, blocks::BlockInstance row, u32 out) {
  GenOutput* o = output(out);
  if (!o || !settings || !blocks::valid_block(settings) || !blocks::valid_instance(settings, row)) return;
  Settings s{settings, row, 0};
  if (s.flag("flip_normals", false)) {
    for (GenBuffer* b : *o->buffers) {
      vn::Array<u32>& ix = b->mesh.indices;
      for (u64 i = 2; ix.count >= 3 && i < ix.count; i += 3) std::swap(ix.items[i - 1], ix.items[i]);
      for (glm::vec3& n : b->mesh.normal) n = -n;
    }
  }
  if (s.flag("flat_shading", false))
    for (GenBuffer* b : *o->buffers) geometry::facet(b->mesh);
}

const char* gen_buffer_problem(const GenBuffer& b) {
  const u64 v = b.mesh.pos.count, n = b.mesh.indices.count;
  if (b.mesh.primitive == (i32)render::PrimitiveType::triangles && n % 3 != 0) return "triangle index count is not a multiple of 3";
  for (u64 i = 0; i < n; ++i)
    if ((u64)b.mesh.indices.items[i] >= v) return "an index is not below the position count";
  if (v * 16 > 0x7FFFFFFFull || n * 4 > 0x7FFFFFFFull) return "the buffer is larger than a device buffer";
  return nullptr;
}

GenEntry* gen_entry_for(WorldMeshes& wm, const GenBuffer& b, u64 key) {
  const u64 v = b.mesh.pos.count, n = b.mesh.indices.count;
  if (v == 0 || n == 0) return nullptr;
  if (key)
    if (GenEntry* hit = vn::hash::get(wm.cache, key, (GenEntry*)nullptr)) return hit;
  if (const char* why = gen_buffer_problem(b)) {
    spdlog::warn("vorn / world / mesh / generated buffer refused, nothing uploaded: {} ({} positions, {} indices)\n", why, v, n);
    return nullptr;
  }
  GenEntry* e = VN_NEW_TAG(vn::default_allocator(), "gen_entry_for", GenEntry);
  e->index_count = (u32)n;
  e->primitive = b.mesh.primitive;
  e->index_format = 2;
  render::create_index_buffer(&e->index_buffer, b.mesh.indices.items, (i32)(n * 4));
  e->position_buffer = upload(b.mesh.pos.items, v * 16);
  if (b.mesh.uv.count == v) e->uv_buffer = upload(b.mesh.uv.items, v * 16);
  if (b.mesh.color.count == v) e->color_buffer = upload(b.mesh.color.items, v * 16);
  if (b.mesh.normal.count == v) e->normal_buffer = upload(b.mesh.normal.items, v * 12);
  e->center = b.mesh.bounds_center;
  e->extents = b.mesh.bounds_extents;
  if (key) vn::hash::set(wm.cache, key, e);
  return e;
}

render::Vertices gen_vertices_for(GenEntry& e, ID32 format) {
  if (!e.vertices) e.vertices = VN_NEW_TAG(vn::default_allocator(), "gen_vertices_for", vn::Array<u64>, vn::default_allocator(), 8);
  for (u64 pair : *e.vertices)
    if ((ID32)(pair >> 32) == format) return (render::Vertices)(u32)pair;
  render::Vertices vx = render::vertices_create(format);
  if (!vx) return 0;
  render::vertices_set_index_buffer(vx, e.index_buffer, (u32)e.index_format, false);
  render::vertices_set_buffer(vx, 0, e.position_buffer, false, render::BufferKind::vertex);
  if (e.color_buffer) render::vertices_set_buffer(vx, 1, e.color_buffer, false, render::BufferKind::vertex);
  if (e.uv_buffer) render::vertices_set_buffer(vx, 2, e.uv_buffer, false, render::BufferKind::vertex);
  if (e.normal_buffer) render::vertices_set_buffer(vx, 3, e.normal_buffer, false, render::BufferKind::vertex);
  vn::array::push(*e.vertices, ((u64)format << 32) | vx);
  return vx;
}

ID32 material_vertex_format(render::Material material) {
  render::MaterialData* md = render::material::data(material);
  render::BasisData* bd = md ? render::basis_data(md->basis) : nullptr;
  return bd ? bd->vertex_format : 0;
}

render::Material gen_fit_material(Entity e, GenEntry& entry, render::Material material) {
  render::Vertices vx = gen_vertices_for(entry, material_vertex_format(material));
  const char* why = render::material::valid(material) ? render::vertices_compatibility_error(vx, material) : "no material";
  if (!why) return material;
  if (render::material::valid(material))
    spdlog::warn("vorn / world / mesh / entity `{}` material does not fit the generated vertices, using the fallback: {}\n", e, why);
  return render::get_default_material();
}

void gen_entry_release(WorldMeshes& wm, u64 key) {
  GenEntry* e = vn::hash::get(wm.cache, key, (GenEntry*)nullptr);
  if (!e) return;
  if (e->use_count > 1) {
    e->use_count -= 1;
    return;
  }
  vn::hash::remove(wm.cache, key);
  release_entry(e);
}

void gen_cache_release_all(WorldMeshes& wm) {
  vn::Array<u64> keys(vn::default_allocator(), 8);
  for (auto& it : wm.cache) vn::array::push(keys, it.key);
  for (u64 k : keys) {
    GenEntry* e = vn::hash::get(wm.cache, k, (GenEntry*)nullptr);
    vn::hash::remove(wm.cache, k);
    if (e) release_entry(e);
  }
}

void apply_generator_buffers(Entity e, u32 out, render::Material material, u64 key) {
  MeshData* m = detail::record_of(e);
  GenOutput* o = output(out);
  if (!m || !o) return;
  if (o->buffers->count == 0) {
    spdlog::warn("vorn / world / mesh / entity `{}` ran its generator and it emitted nothing\n", e);
    return;
  }
  detail::destroy_levels(e);
  m = detail::record_of(e);
  WorldData& w = *entity_world_data(e);
  i32 top = -1;
  for (GenBuffer* b : *o->buffers) top = std::max(top, b->level);
  const i32 level_count = top + 1;
  if (level_count <= 0) return;
  for (i32 j = 0; j < level_count; ++j) {
    MeshLevel l;
    l.name = kLevelDefault;
    l.enabled = 1;
    l.elements = VN_NEW_TAG(w._allocator, "apply_generator_buffers", vn::Array<MeshElement>, w._allocator, 8);
    vn::array::push(*m->levels, l);
  }
  m->level_count = level_count;
  detail::refresh_tags(e);
  m->active_level = 0;
  m->source_id = (ID32)key;
  m->generated_key = key;
  m->shown = 1;
  u32 unresolved = 0, not_built = 0, installed = 0;
  for (i32 j = 0; j < level_count; ++j) {
    for (GenBuffer* b : *o->buffers) {
      if (b->level != j) continue;
      render::Material chosen = render::material::valid(b->material) ? b->material
                                : render::material::valid(material) ? material
                                                                    : render::get_default_material();
      if (!render::material::valid(chosen)) {
        ++unresolved;
        continue;
      }
      vn::Array<MeshElement>& els = *m->levels->items[j].elements;
      // Content without a key is cached under a key of its own, so that its element releases it.
      const u64 c = key ? core::hash_64_combine(key, els.count | ((u64)j << 32)) : private_key();
      GenEntry* entry = gen_entry_for(*w._meshes, *b, c);
      if (!entry) {
        ++not_built;
        continue;
      }
      render::Material fitted = gen_fit_material(e, *entry, chosen);
      if (!render::material::valid(fitted)) {
        ++unresolved;
        if (entry->use_count == 0) gen_entry_release(*w._meshes, c);
        continue;
      }
      entry->use_count += 1;
      MeshElement el;
      el.material = detail::element_material(*m, fitted, el);
      el.generated_key = c;
      el.geometry = render::geometry::create_indexed((render::PrimitiveType)entry->primitive, el.material, entry->index_count,
                                                     (u32)entry->index_format, entry->index_buffer);
      if (!el.geometry) {
        ++not_built;
        detail::release_owned_material(el);
        gen_entry_release(*w._meshes, c);
        continue;
      }
      render::geometry::set_instance_group(el.geometry, m->instanced_group);
      render::geometry::set_vertices(el.geometry, gen_vertices_for(*entry, material_vertex_format(fitted)), false);
      render::geometry_set_material(el.geometry, el.material, false);
      render::geometry::set_aabb(el.geometry, entry->center, entry->extents);
      if (installed == 0) m->default_material = fitted;
      ++installed;
      vn::array::push(els, el);
      render_set_add(w._handle, el.geometry, e);
    }
  }
  if (installed == 0)
    spdlog::warn(
        "vorn / world / mesh / entity `{}` generated {} buffers and installed none of them: {} skipped for an unresolved "
        "material, {} for a buffer that could not be built\n",
        e, o->buffers->count, unresolved, not_built);
  detail::follow(e);
}

}  // namespace vorn::world::mesh
