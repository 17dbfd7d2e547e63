// The mesh modifier: the world's mesh state and records, binding a loaded mesh asset (one
// geometry per element with its material), level tags and the enabled levels in the world
// render set, the block hooks with write-back under the transient mark, the LOD settings read
// from the block, asset reloads, and world matrices with the auto-instancing group.

#include "core/runtime/world/mesh/vorn.world.mesh.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>

#include "core/runtime/assets/mesh/vorn.mesh.fbx.h"
#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/mesh/vorn.world.skin.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::mesh {

namespace {

constexpr const char* kTrace = "vorn / mesh / trace / ";

// The block definition used when no asset defined the modifier's type.
const char kBlockText[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Threshold\" fields = [\n"
    "      { name = \"threshold\" type = \"number\" default = 0.5 } { name = \"mode\" type = \"id32\" default = \"snap\" }\n"
    "      { name = \"band\" type = \"number\" default = 1.5 } { name = \"fade_time\" type = \"number\" default = 0.3 }\n"
    "      { name = \"hysteresis\" type = \"number\" default = 0.05 } ] }\n"
    "    { name = \"TagMin\" fields = [ { name = \"tag\" type = \"id32\" } { name = \"min\" type = \"number\" default = 0 } ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"mesh\" type = \"asset\" tags = [] }\n"
    "    { name = \"material\" type = \"asset\" tags = [] }\n"
    "    { name = \"own_materials\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"instanced\" type = \"id32\" tags = [] }\n"
    "    { name = \"kind\" type = \"id32\" tags = [] }\n"
    "    { name = \"building\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"generator\" type = \"asset\" tags = [] }\n"
    "    { name = \"settings\" type = \"object\" tags = [] }\n"
    "    { name = \"lod\" type = \"[.Threshold]\" tags = [] }\n"
    "    { name = \"lod_preset\" type = \"asset\" tags = [] }\n"
    "    { name = \"lod_tag_min\" type = \"[.TagMin]\" tags = [] }\n"
    "    { name = \"lod_fade_input\" type = \"id32\" tags = [] }\n"
    "    { name = \"lod_forced_level\" type = \"number\" default = -1 tags = [] }\n"
    "    { name = \"lod_debug\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"editor_label\" type = \"string\" tags = [] }\n"
    "    { name = \"editor_color\" type = \"float4\" default = [1, 1, 1, 1] tags = [] }\n"
    "    { name = \"editor_locked\" type = \"boolean\" default = false tags = [] }\n"
    "  ]\n"
    "}\n";

// The shared block (row 0 holds the world's LOD settings and the auto-instancing grid).
const char kSharedBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"instanced_auto_units\" type = \"number\" default = 0 tags = [] }\n"
    "    { name = \"lod_budget\" type = \"number\" default = 8192 tags = [] }\n"
    "    { name = \"lod_stats_window\" type = \"number\" default = 4 tags = [] }\n"
    "    { name = \"lod_decide_intervals\" type = \"float4\" default = [1, 2, 4, 8] tags = [] }\n"
    "    { name = \"lod_band_distances\" type = \"float3\" default = [20, 80, 200] tags = [] }\n"
    "    { name = \"lod_debug_labels\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"lod_trace\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"lod_debug_colour\" type = \"boolean\" default = false tags = [] }\n"
    "    { name = \"lod_parallel_threshold\" type = \"number\" default = 1024 tags = [] }\n"
    "  ]\n"
    "}\n";

MeshData* record(WorldData& w, Entity e) {
  if (!w._meshes) return nullptr;
  u32 h = vn::hash::get(w._meshes->_items, (u64)e, 0u);
  return h && parray<MeshData>::valid(w._meshes->meshes, h) ? &w._meshes->meshes[h] : nullptr;
}

MeshData* record(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? record(*w, e) : nullptr;
}

// The record of an entity for an operation that needs one; an entity without one is reported
// once.
MeshData* need(Entity e, const char* op) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w ? record(*w, e) : nullptr;
  if (m) return m;
  if (w && w->_meshes && !vn::hash::has(w->_meshes->reported, (u64)e)) {
    vn::hash::set(w->_meshes->reported, (u64)e, (u8)1);
    spdlog::error("vorn / world / mesh / no mesh attached to entity? (`{}` on `{}`)\n", op, e);
  } else if (!w) {
    spdlog::error("vorn / world / mesh / no mesh attached to entity? (`{}` on `{}`)\n", op, e);
  }
  return nullptr;
}

// A level index an operation may use; one error line otherwise.
bool level_ok(const MeshData& m, i32 level, const char* op) {
  if (m.levels && level >= 0 && level < m.level_count && (u64)level < m.levels->count) return true;
  spdlog::error("vorn / world / mesh / `{}` on entity `{}`: level `{}` outside [0, {})\n", op, m.entity, level,
                m.level_count);
  return false;
}

World world_of(Entity e) { return entity::get_world(e); }

// --- block reading ---------------------------------------------------------------------------

blocks::BlockFieldValue field(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name, bool& found) {
  i32 f = blocks::valid_block(data) ? blocks::get_field_index(data, name) : -1;
  found = f >= 0;
  if (!found) return blocks::BlockFieldValue{};
  return blocks::field_value(data, row, f);
}

blocks::BlockAsset read_asset(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name) {
  bool found = false;
  blocks::BlockFieldValue v = field(data, row, name, found);
  if (!found || v.type != blocks::BlockFieldType::asset) return blocks::BlockAsset{0, 0, 0};
  return v.as.asset;
}

ID32 read_id(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name, ID32 fallback) {
  bool found = false;
  blocks::BlockFieldValue v = field(data, row, name, found);
  if (!found) return fallback;
  if (v.type == blocks::BlockFieldType::asset) return v.as.asset.asset;
  return v.as.id_32;
}

bool read_bool(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name, bool fallback) {
  bool found = false;
  blocks::BlockFieldValue v = field(data, row, name, found);
  if (!found) return fallback;
  return v.type == blocks::BlockFieldType::boolean ? v.as.boolean != 0 : fallback;
}

f64 read_number(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name, f64 fallback) {
  bool found = false;
  blocks::BlockFieldValue v = field(data, row, name, found);
  f64 out = fallback;
  if (!found || !blocks::scalar_number(v, &out)) return fallback;
  return out;
}

blocks::BlockStruct read_object(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name) {
  bool found = false;
  blocks::BlockFieldValue v = field(data, row, name, found);
  return found && v.type == blocks::BlockFieldType::object ? v.as.object : blocks::BlockStruct(0);
}

bool has_field(blocks::BlockStruct data, ID32 name) {
  return blocks::valid_block(data) && blocks::get_field_index(data, name) >= 0;
}

// A number truncated to i32, clamped so that huge or NaN values cannot overflow.
i32 to_i32(f64 v, i32 fallback) {
  if (!(v == v)) return fallback;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return (i32)-2147483647 - 1;
  return (i32)v;
}

render::Material material_of_asset(ID32 asset) {
  render::Material m = asset ? assets::get::material(asset) : 0;
  return render::material::valid(m) ? m : 0;
}

// A material field: the live handle it carries, else its asset's handle; 0 when neither is live.
render::Material material_of_field(const blocks::BlockAsset& a) {
  return assets::field_handle(a, core::Tag::mat, kMaterialAssetType, [](u32 h) { return render::material::valid(h); });
}

render::Material or_default(render::Material m) { return m ? m : render::get_default_material(); }

// --- write-back --------------------------------------------------------------------------------

void write_back(Entity e, ID32 name, const blocks::BlockFieldValue& value) {
  ModifierView view = modifier::get_view(kModifier, e);
  if (!view.valid) return;
  i32 f = blocks::get_field_index(view.data, name);
  if (f < 0) return;
  bool was = blocks::get_transient(view.data, view.instance);
  if (!was) blocks::set_transient(view.data, view.instance, true);
  blocks::field_set_value(view.data, view.instance, f, -1, value);
  if (!was) blocks::set_transient(view.data, view.instance, false);
}

void write_back_asset(Entity e, ID32 name, ID32 asset) {
  spdlog::debug("{}writeback_asset entity `{}` field `{}` asset `{}`\n", kTrace, e, strings::text_or(name, ""), strings::text_or(asset, ""));
  blocks::BlockFieldValue v{};
  v.type = blocks::BlockFieldType::asset;
  v.as.asset = blocks::BlockAsset{asset, 0, 0};
  write_back(e, name, v);
}

void write_back_bool(Entity e, ID32 name, bool value) {
  spdlog::debug("{}writeback_bool entity `{}` field `{}` value `{}`\n", kTrace, e, strings::text_or(name, ""), value);
  blocks::BlockFieldValue v{};
  v.type = blocks::BlockFieldType::boolean;
  v.as.boolean = value;
  write_back(e, name, v);
}

void write_back_option(Entity e, ID32 name, ID32 option) {
  spdlog::debug("{}writeback_option entity `{}` field `{}` option `{}`\n", kTrace, e, strings::text_or(name, ""), strings::text_or(option, ""));
  blocks::BlockFieldValue v{};
  v.type = blocks::BlockFieldType::id32;
  v.as.id_32 = option;
  write_back(e, name, v);
}

// --- records -------------------------------------------------------------------------------------

template <typename T>
vn::Array<T>* new_array(vn::Allocator* a, const char* tag, u32 align) {
  return VN_NEW_TAG(a, tag, vn::Array<T>, a, align);
}

template <typename T>
void free_array(vn::Allocator* a, vn::Array<T>*& p) {
  VN_DELETE(a, p);
  p = nullptr;
}

void add_element(World world, const MeshElement& el, Entity e) {
  if (render::geometry::valid(el.geometry)) render_set_add(world, el.geometry, e);
}

void remove_element(World world, const MeshElement& el, Entity e) {
  if (render::geometry::valid(el.geometry)) render_set_remove(world, el.geometry, e);
}

void apply_transform(WorldMeshes& wm, MeshData& m, const glm::mat4& matrix);
void set_instanced_group_of(MeshData& m, ID32 group);

}  // namespace

void fit_measure_metrics(MeshData& m) {
  m.metrics_dirty = 0;
  const i32 level = measure_level(m);
  if (level < 0) return;
  MeshLevel& l = m.levels->items[level];
  if (!l.metrics || !render::view_metrics_valid(l.metrics)) {
    const u8 key[16] = {};
    l.metrics = render::view_metrics_create(key);
    if (!l.metrics) return;
  }
  vn::Array<render::Geometry> list(vn::scratch_or_default(), 4);
  for (const MeshElement& el : *l.elements)
    if (render::geometry::valid(el.geometry)) {
      render::geometry::metrics_add(el.geometry, l.metrics);
      vn::array::push(list, el.geometry);
    }
  render::view_metrics_set_from_geometries(l.metrics, list);
}

namespace {

void follow_transform(WorldMeshes& wm, MeshData& m) {
  if (transform::has(m.entity)) apply_transform(wm, m, transform::get_world_matrix(m.entity));
  else fit_measure_metrics(m);
}

MeshData* add_record(WorldData& w, const MeshData& m) {
  WorldMeshes& wm = *w._meshes;
  u32 old = vn::hash::get(wm._items, (u64)m.entity, 0u);
  if (old && parray<MeshData>::valid(wm.meshes, old)) {
    // A second make for one entity: the earlier record goes.
    remove(m.entity);
  }
  u32 h = parray<MeshData>::add(wm.meshes, m);
  if (!h) return nullptr;
  vn::hash::set(wm._items, (u64)m.entity, h);
  vn::hash::remove(wm.reported, (u64)m.entity);
  return &wm.meshes[h];
}

void refresh_tag_levels(MeshData& m, vn::Allocator* a) {
  if (!m.tag_levels) m.tag_levels = new_array<i32>(a, "refresh_tag_levels", 4);
  if (!m.tag_ranges) m.tag_ranges = new_array<TagRange>(a, "refresh_tag_levels", 4);
  vn::array::clear(*m.tag_levels);
  vn::array::clear(*m.tag_ranges);
  m.lod_level_count = 0;
  const i32 n = m.levels ? (i32)std::min<u64>(m.levels->count, (u64)std::max(m.level_count, 0)) : 0;
  vn::Array<ID32> distinct(vn::scratch_or_default(), 4);
  auto add_distinct = [&](ID32 t) {
    for (ID32 d : distinct)
      if (d == t) return;
    vn::array::push(distinct, t);
  };
  for (i32 j = 0; j < n; ++j) {
    const MeshLevel& l = m.levels->items[j];
    if (l.tag_count == 0) add_distinct(kTagVisual);
    for (i32 k = 0; k < l.tag_count; ++k) add_distinct(l.tags[k]);
  }
  for (ID32 t : distinct) {
    i32 start = (i32)m.tag_levels->count;
    for (i32 j = 0; j < n; ++j) {
      const MeshLevel& l = m.levels->items[j];
      bool has = l.tag_count == 0 && t == kTagVisual;
      for (i32 k = 0; k < l.tag_count && !has; ++k) has = l.tags[k] == t;
      if (has) vn::array::push(*m.tag_levels, j);
    }
    vn::array::push(*m.tag_ranges, TagRange{t, start, (i32)m.tag_levels->count - start});
  }
  for (const TagRange& r : *m.tag_ranges) {
    if (r.tag != kTagVisual) continue;
    i32 k = 0;
    while (k < r.count && m.tag_levels->items[r.start + k] == k) ++k;
    m.lod_level_count = k;
  }
  if (m.lod_level_count == 0 && m.level_count > 0)
    spdlog::warn("vorn / world / mesh / entity `{}` mesh `{}` has no visual level at 0, lod is off for it\n", m.entity,
                 strings::text_or(m.source_id, ""));
}

// Adds the entity to a list, or removes its first entry by moving the last one into its place.
void toggle_listed(vn::Array<u32>& list, Entity e, bool on) {
  if (on) {
    vn::array::push(list, (u32)e);
    return;
  }
  for (u64 i = 0; i < list.count; ++i)
    if (list.items[i] == e) {
      list.items[i] = list.items[list.count - 1];
      vn::array::pop(list);
      return;
    }
}

void enable_level(World world, MeshData& m, i32 level) {
  MeshLevel& l = m.levels->items[level];
  if (l.enabled || !m.shown) return;
  if (l.elements)
    for (const MeshElement& el : *l.elements) add_element(world, el, m.entity);
  l.enabled = 1;
}

void disable_level(World world, MeshData& m, i32 level) {
  MeshLevel& l = m.levels->items[level];
  if (!l.enabled || !m.shown) return;
  if (l.elements)
    for (const MeshElement& el : *l.elements) remove_element(world, el, m.entity);
  l.enabled = 0;
}

}  // namespace

// --- the render-data life of a record -------------------------------------------------------------

void destroy_mesh_data(WorldData& w, MeshData& m, bool and_levels) {
  spdlog::debug("{}destroy_mesh_data entity `{}` and_levels `{}` source `{}`\n", kTrace, m.entity, and_levels,
                strings::text_or(m.source_id, ""));
  vn::Allocator* a = w._allocator;
  const World world = w._handle;
  if (m.levels) {
    for (MeshLevel& l : *m.levels) {
      if (l.elements) {
        for (MeshElement& el : *l.elements) {
          if (m.shown && l.enabled) remove_element(world, el, m.entity);
          if (el.owns_buffers) {
            for (u32& b : el.buffers) {
              if (b) render::destroy_vertex_buffer(b);
              b = 0;
            }
            el.owns_buffers = 0;
          }
          if (el.generated_key) {
            gen_entry_release(*w._meshes, el.generated_key);
            el.generated_key = 0;
          }
          if (render::geometry::valid(el.geometry) && !el.external) render::geometry::destroy(el.geometry);
          detail::release_owned_material(el);
          el.geometry = 0;
          el.external = 0;
        }
        free_array(a, l.elements);
      }
      if (l.metrics && render::view_metrics_valid(l.metrics)) render::view_metrics_destroy(l.metrics);
      l.metrics = 0;
    }
  }
  m.level_count = 0;
  m.lod_level_count = 0;
  if (m.tag_levels) vn::array::clear(*m.tag_levels);
  if (m.tag_ranges) vn::array::clear(*m.tag_ranges);
  m.active_level = 0;
  m.source_id = 0;
  m.transition = LodTransition{};
  for (LodSlot& slot : m.slots) slot = LodSlot{};
  if (!and_levels) {
    if (m.levels) vn::array::clear(*m.levels);
    return;
  }
  free_array(a, m.levels);
  free_array(a, m.lod_metrics);
  free_array(a, m.tag_levels);
  free_array(a, m.tag_ranges);
  free_array(a, m.tag_minimums);
  if (m.blend) toggle_listed(w._meshes->blend_entities, m.entity, false);
  m.blend = 0;
  if (m.lod_debug) toggle_listed(w._meshes->lod_debug_entities, m.entity, false);
  m.lod_debug = 0;
}

namespace {

void parse_mesh(WorldData& w, MeshData& m, u32 source, render::Material material) {
  ProfileZone zone("mesh.parse_mesh");
  m.default_material = material;
  const render::MeshData* md = render::mesh_data(source);
  if (!md) {
    spdlog::error("vorn / world / mesh / parse_mesh - invalid mesh handle `{}`\n", source);
    return;
  }
  vn::Allocator* a = w._allocator;
  if (!m.levels) m.levels = new_array<MeshLevel>(a, "parse_mesh", 8);
  vn::array::clear(*m.levels);
  m.level_count = (i32)md->levels.count;
  for (u64 i = 0; i < md->levels.count; ++i) {
    const render::MeshLevel& src = *md->levels.items[i];
    MeshLevel l;
    l.name = src.name;
    l.elements = new_array<MeshElement>(a, "parse_mesh", 8);
    l.tag_count = std::min<i32>(src.tag_count, 8);
    for (i32 k = 0; k < l.tag_count; ++k) l.tags[k] = src.tags[k];
    for (u64 j = 0; j < src.elements.count; ++j) {
      render::MeshElement* se = src.elements.items[j];
      const bool names_material = se->material != 0 && se->material != 0x811c9dc5u;
      render::Material chosen = names_material ? material_of_asset(se->material) : 0;
      if (!chosen) chosen = m.default_material;
      if (!render::material::valid(chosen)) chosen = render::get_default_material();
      if (!render::material::valid(chosen)) {
        spdlog::error(
            "vorn / world / mesh / parse_mesh - entity `{}` mesh `{}` level `{}` element `{}` slot `{}` - no valid material\n",
            m.entity, source, i, j, strings::text_or(se->slot, ""));
        continue;
      }
      MeshElement el;
      {
        ProfileZone clone_zone("mesh.parse.material_clone");
        el.material = detail::element_material(m, chosen, el);
      }
      render::Geometry g = 0;
      {
        ProfileZone geo_zone("mesh.parse.geometry");
        g = render::mesh_element_geometry(se, el.material);
      }
      if (!g) {
        detail::release_owned_material(el);
        continue;
      }
      render::geometry::set_instance_group(g, m.instanced_group);
      el.geometry = g;
      el.label = se->source;
      el.slot = se->slot;
      vn::array::push(*l.elements, el);
    }
    vn::array::push(*m.levels, l);
  }
  refresh_tag_levels(m, a);
}

void create_mesh_data(WorldData& w, MeshData& m, u32 source, ID32 source_id, render::Material material) {
  ProfileZone zone("mesh.create_mesh_data");
  m.source = source;
  m.source_id = source_id;
  parse_mesh(w, m, source, material);
  u32 added = 0;
  if (m.levels && m.levels->count > 0) {
    MeshLevel& l0 = m.levels->items[0];
    l0.enabled = 1;
    if (l0.elements)
      for (const MeshElement& el : *l0.elements) {
        add_element(w._handle, el, m.entity);
        ++added;
      }
  }
  spdlog::debug("{}create_mesh_data entity `{}` source `{}` levels `{}` level0 elems added to world set `{}`\n", kTrace,
                m.entity, strings::text_or(source_id, ""), m.level_count, added);
  m.shown = 1;
  follow_transform(*w._meshes, m);
}

MeshData* make(WorldData& w, Entity e) {
  MeshData m;
  m.entity = e;
  m.levels = new_array<MeshLevel>(w._allocator, "make", 8);
  MeshData* r = add_record(w, m);
  if (r) follow_transform(*w._meshes, *r);
  return r;
}

MeshData* make_with(WorldData& w, Entity e, render::Material material, ID32 mesh, bool own_materials) {
  MeshData m;
  m.entity = e;
  m.source_id = mesh;
  m.own_materials = own_materials;
  m.levels = new_array<MeshLevel>(w._allocator, "make_with", 8);
  MeshData* r = add_record(w, m);
  if (!r) return nullptr;
  u32 source = mesh ? assets::get_handle(render::kMeshAssetType, mesh) : 0;
  if (render::mesh_valid(source)) create_mesh_data(w, *r, source, mesh, material);
  else r->source_id = 0;
  return r;
}

void apply_transform(WorldMeshes& wm, MeshData& m, const glm::mat4& matrix) {
  m.world_matrix = matrix;
  m.has_world_matrix = 1;
  render::float4x4 f;
  memcpy(&f, &matrix, sizeof f);
  if (m.levels)
    for (MeshLevel& l : *m.levels)
      if (l.elements)
        for (MeshElement& el : *l.elements) render::geometry::set_world(el.geometry, f);
  m.metrics_dirty = 1;  // refitted by the next LOD use, not on every move
  if (!m.moved_listed) {
    m.moved_listed = 1;
    vn::array::push(wm.moved_entities, m.entity);
  }
  if (wm.auto_units != 0 && m.instanced_mode == kInstancedAuto) {
    const f32 u = (f32)wm.auto_units;
    char buf[64];
    snprintf(buf, sizeof buf, "auto:%d,%d,%d", (int)std::floor(matrix[3][0] / u), (int)std::floor(matrix[3][1] / u),
             (int)std::floor(matrix[3][2] / u));
    set_instanced_group_of(m, strings::initialized() ? strings::add(buf) : core::hash_32(buf, strlen(buf)));
  }
}

void set_instanced_group_of(MeshData& m, ID32 group) {
  m.instanced_group = group;
  if (!m.levels) return;
  for (i32 j = 0; j < m.level_count && (u64)j < m.levels->count; ++j)
    if (vn::Array<MeshElement>* els = m.levels->items[j].elements)
      for (MeshElement& el : *els)
        if (render::geometry::valid(el.geometry)) render::geometry::set_instance_group(el.geometry, group);
}

// Makes the "settings" row of a generated mesh when its generator is set and it has none.
void ensure_settings(blocks::BlockStruct data, blocks::BlockInstance row) {
  ID32 gen = read_asset(data, row, kFieldGenerator).asset;
  if (!gen || blocks::valid_block(read_object(data, row, kFieldSettings)) || !has_field(data, kFieldSettings)) return;
  if (!blocks::has_block(gen)) return;
  blocks::BlockStruct settings = blocks::create(gen);
  if (!blocks::valid_block(settings)) return;
  blocks::add(settings);
  bool was = blocks::get_transient(data, row);
  if (!was) blocks::set_transient(data, row, true);
  blocks::BlockFieldValue v{};
  v.type = blocks::BlockFieldType::object;
  v.as.object = settings;
  blocks::field_set_value(data, row, blocks::get_field_index(data, kFieldSettings), -1, v);
  if (!was) blocks::set_transient(data, row, false);
}

void on_asset_change(WorldData& w, blocks::BlockStruct changed) {
  if (!blocks::valid_block(changed) || !w._meshes) return;
  const i32 rows = blocks::instance_count(changed);
  for (i32 i = 0; i < rows; ++i) {
    blocks::BlockInstance row = blocks::get_instance_at(changed, i);
    if (!blocks::valid_instance(changed, row)) continue;
    ID32 type = read_id(changed, row, core::id32("type"), 0);
    ID32 id = read_id(changed, row, core::id32("id"), 0);
    if (type == kLodSettingsAssetType) {
      vn::Array<Entity> users(vn::scratch_or_default(), 4);
      for (const MeshData& m : w._meshes->meshes) {
        ModifierView view = entity::valid(m.entity) ? modifier::get_view(kModifier, m.entity) : ModifierView{};
        if (!view.valid) continue;
        const bool has_field = blocks::get_field_index(view.data, kFieldLodPreset) >= 0;
        if (has_field ? read_asset(view.data, view.instance, kFieldLodPreset).asset == id && id : id == 0)
          vn::array::push(users, m.entity);
      }
      for (Entity e : users) apply_lod_settings(e);
      continue;
    }
    if (type != render::kMeshAssetType) continue;
    vn::Array<Entity> hits(vn::scratch_or_default(), 4);
    for (const MeshData& m : w._meshes->meshes)
      if (m.source_id == id && id) vn::array::push(hits, m.entity);
    for (Entity e : hits) {
      set_asset(e, id, kKindApi);
      spdlog::info("vorn / world / mesh / reload on {}\n", e);
    }
  }
}

}  // namespace

// --- lifecycle -------------------------------------------------------------------------------------

void register_system() {
  register_builtin_generators();
  assets::register_row_compiler("lod_settings_row", "lod_settings", "vorn: type/lod_settings.asset", "vorn: asset/lod_settings.block");
  if (blocks::initialized() && strings::initialized()) {
    ID32 type = strings::add(kModifierName);
    if (!blocks::has_block(type)) blocks::define(type, kBlockText, sizeof(kBlockText) - 1);
    ID32 shared = strings::add("vorn: system/mesh.modifier.shared");
    if (!blocks::has_block(shared)) blocks::define(shared, kSharedBlockText, sizeof(kSharedBlockText) - 1);
  }
  render::MeshGenerators gens;
  gens.ensure = register_builtin_generators;
  gens.run = run_for_compile;
  render::mesh_set_generators(gens);
  vorn::mesh::mesh_register_fbx_importer();
  vorn::mesh::mesh_register_gltf_importer();
  skin::Sources src;
  src.mesh_has = [](Entity e) { return has(e); };
  src.mesh_get = [](Entity e) -> u32 {
    const MeshData* m = find(e);
    return m ? m->source : 0u;
  };
  src.mesh_level = [](Entity e) -> u32 {
    const MeshData* m = find(e);
    return m && m->active_level > 0 ? (u32)m->active_level : 0u;
  };
  src.mesh_element_count = [](Entity e, u32 level) -> u32 {
    return level <= 0x7FFFFFFFu ? (u32)level_get_element_count(e, (i32)level) : 0u;
  };
  src.mesh_geometry = [](Entity e, u32 level, u32 element) -> u32 {
    return (i32)level < level_get_count(e) && (i32)element < level_get_element_count(e, (i32)level)
               ? get_geometry(e, (i32)level, (i32)element)
               : 0u;
  };
  skin::set_sources(src);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_attach(kModifier, on_attach);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
}

i32 measure_level(const MeshData& m) {
  if (!m.levels) return -1;
  const i32 n = std::min<i32>(m.level_count, (i32)m.levels->count);
  auto has_elements = [&](i32 j) { return m.levels->items[j].elements && m.levels->items[j].elements->count > 0; };
  if (m.active_level >= 0 && m.active_level < n && has_elements(m.active_level)) return m.active_level;
  for (i32 j = 0; j < n; ++j)
    if (has_elements(j)) return j;
  return -1;
}

void init(WorldData& w) {
  if (w._meshes) return;
  w._meshes = VN_NEW_TAG(w._allocator, "create", WorldMeshes, w._allocator);
  w._meshes->lod = lod_state_create(w._allocator);
  if (!wire::running()) return;
  WorldData* rec = &w;
  World handle = w._handle;
  w._meshes->asset_change_connection = wire::connect(wire::make_id("vorn.assets.change"), [rec, handle](u64, u32 block, u32) {
    if (get_data_live(handle) == rec && rec->_meshes) on_asset_change(*rec, blocks::BlockStruct(block));
  }).id;
}

void shutdown(WorldData& w) {
  if (!w._meshes) return;
  WorldMeshes& wm = *w._meshes;
  if (wm.debug_draw) draw::destroy(wm.debug_draw);
  wm.debug_draw = 0;
  if (wm.asset_change_connection) wire::disconnect((i32)wm.asset_change_connection);
  wm.asset_change_connection = 0;
  vn::Array<Entity> all(vn::scratch_or_default(), 4);
  for (const MeshData& m : wm.meshes) vn::array::push(all, m.entity);
  for (Entity e : all) forget_entity(w, e);
  lod_state_destroy(w._allocator, wm.lod);
  gen_cache_release_all(wm);
  VN_DELETE(w._allocator, w._meshes);
  w._meshes = nullptr;
}

void forget_entity(WorldData& w, Entity e) {
  MeshData* m = record(w, e);
  if (!m) return;
  destroy_mesh_data(w, *m, true);
  u32 h = vn::hash::get(w._meshes->_items, (u64)e, 0u);
  parray<MeshData>::remove(w._meshes->meshes, h, nullptr);
  vn::hash::remove(w._meshes->_items, (u64)e);
}

void auto_grid_cells(World world, vn::Array<glm::ivec2>& out) {
  vn::array::clear(out);
  WorldData* w = get_data_live(world);
  if (!w || !w->_meshes || w->_meshes->auto_units < 1) return;
  const f32 d = (f32)w->_meshes->auto_units;
  vn::Hash<u8> seen(vn::scratch_or_default());
  for (const MeshData& m : w->_meshes->meshes) {
    if (m.instanced_mode != kInstancedAuto || !m.has_world_matrix) continue;
    glm::ivec2 cell((i32)std::floor(m.world_matrix[3][0] / d), (i32)std::floor(m.world_matrix[3][2] / d));
    const u64 key = core::hash_64(&cell, sizeof cell);
    if (vn::hash::has(seen, key)) continue;
    vn::hash::set(seen, key, (u8)1);
    vn::array::push(out, cell);
  }
}

void draw_auto_grid(World world) {
  WorldData* w = get_data_live(world);
  if (!w || !w->_meshes) return;
  WorldMeshes& wm = *w->_meshes;
  if (!wm.debug_draw) wm.debug_draw = draw::create(get_render_set(world));
  if (!wm.debug_draw) return;
  draw::clear(wm.debug_draw);
  if (wm.auto_units < 1) {
    draw::commit(wm.debug_draw);
    return;
  }
  vn::Array<glm::ivec2> cells(vn::scratch_or_default(), 4);
  auto_grid_cells(world, cells);
  const f32 d = (f32)wm.auto_units;
  const i32 lo = (i32)std::floor(-500.0f / d), hi = (i32)std::ceil(500.0f / d);
  draw::PathStyle ground, layer;
  ground.color = glm::vec4(1.0f, 0.8f, 0.2f, 1.0f);
  ground.thickness = 2.0f;
  layer.color = glm::vec4(0.3f, 0.6f, 1.0f, 0.35f);
  vn::Array<glm::vec3> square(vn::scratch_or_default(), 4);
  for (const glm::ivec2& c : cells) {
    const f32 x0 = d * (f32)c.x, z0 = d * (f32)c.y, x1 = x0 + d, z1 = z0 + d;
    for (i32 i = lo; i <= hi; ++i) {
      const f32 y = d * (f32)i;
      vn::array::clear(square);
      for (glm::vec3 p : {glm::vec3(x0, y, z0), glm::vec3(x1, y, z0), glm::vec3(x1, y, z1), glm::vec3(x0, y, z1)})
        vn::array::push(square, p);
      draw::path3D(wm.debug_draw, square, i == 0 ? ground : layer, true);
    }
    const f32 y0 = d * (f32)lo, y1 = d * (f32)hi;
    for (glm::vec2 p : {glm::vec2(x0, z0), glm::vec2(x1, z0), glm::vec2(x1, z1), glm::vec2(x0, z1)})
      draw::line3D(wm.debug_draw, glm::vec3(p.x, y0, p.y), glm::vec3(p.x, y1, p.y), layer);
  }
  draw::commit(wm.debug_draw);
}

void tick(World world, double) {
  ProfileZone zone("vorn::world::mesh::tick");
  WorldData* w = get_data_live(world);
  if (!w || !w->_meshes) return;
  if (settings::get_bool(kSettingDebugAutoGrid, false)) {
    draw_auto_grid(world);
  } else if (w->_meshes->debug_draw) {
    draw::destroy(w->_meshes->debug_draw);
    w->_meshes->debug_draw = 0;
  }
}

// --- operations ------------------------------------------------------------------------------------

void create(Entity e) { modifier_create(kModifier, e); }

// Attaching is deferred to the world's resolve, so the source goes into the row the pre hook
// reads: the mesh id, and the material as its asset id with its runtime handle.
void create(Entity e, render::Material material, ID32 mesh) {
  const ID32 material_asset = assets::get_id_from_handle(kMaterialAssetType, material);
  modifier_create(kModifier, e, [=](const ModifierInitInfo& info) {
    if (!info.valid) return;
    auto put = [&](ID32 name, const blocks::BlockAsset& a) {
      i32 f = blocks::get_field_index(info.data, name);
      if (f < 0) return;
      blocks::BlockFieldValue v{};
      v.type = blocks::BlockFieldType::asset;
      v.as.asset = a;
      blocks::field_set_value(info.data, info.instance, f, -1, v);
    };
    put(kFieldMesh, blocks::BlockAsset{mesh, 0, 0});
    put(kFieldMaterial, blocks::BlockAsset{material_asset, material, 0});
  });
}

void remove(Entity e) {
  if (WorldData* w = entity_world_data(e)) forget_entity(*w, e);
}

void destroy(Entity e) { remove(e); }

bool has(Entity e) { return entity::valid(e) && record(e) != nullptr; }

const MeshData* find(Entity e) { return record(e); }

void clear(Entity e) {
  MeshData* m = need(e, "clear");
  if (m) destroy_mesh_data(*entity_world_data(e), *m, false);
}

void set_asset(Entity e, ID32 mesh, i32 kind) {
  ProfileZone zone("mesh.set_asset");
  MeshData* m = need(e, "set_asset");
  if (!m) return;
  if (kind != kKindBlock) {
    write_back_asset(e, kFieldMesh, mesh);
    m = record(e);  // the write-back's change is only queued, but stay safe
    if (!m) return;
  }
  spdlog::debug("{}set_asset entity `{}` source `{}` kind `{}`\n", kTrace, e, strings::text_or(mesh, ""), kind);
  WorldData& w = *entity_world_data(e);
  destroy_mesh_data(w, *m, false);
  u32 source = mesh ? assets::get_handle(render::kMeshAssetType, mesh) : 0;
  if (!render::mesh_valid(source)) {
    spdlog::debug("{}set_asset entity `{}` source `{}` INVALID MESH, bailing\n", kTrace, e, strings::text_or(mesh, ""));
    return;
  }
  create_mesh_data(w, *m, source, mesh, m->default_material);
}

void set_asset_direct(Entity e, u32 render_mesh) {
  if (MeshData* m = need(e, "set_asset_direct")) m->source = render_mesh;
}

ID32 get_source_id(Entity e) {
  MeshData* m = record(e);
  return m ? m->source_id : 0;
}

u32 get_source(Entity e) {
  MeshData* m = need(e, "get_source");
  return m ? m->source : 0;
}

render::Material get_default_material(Entity e) {
  MeshData* m = record(e);
  return m ? m->default_material : 0;
}

void set_default_material(Entity e, render::Material material, i32 kind) {
  ProfileZone zone("mesh.set_default_material");
  MeshData* m = record(e);
  if (!m) return;
  m->default_material = material;
  spdlog::debug("{}set_default_material entity `{}` material `{}` kind `{}`\n", kTrace, e, material, kind);
  if (kind != kKindBlock) {
    ID32 asset = assets::get_id_from_handle(kMaterialAssetType, material);
    if (asset) write_back_asset(e, kFieldMaterial, asset);
  }
}

void set_own_materials(Entity e, bool value, i32 kind) {
  MeshData* m = record(e);
  if (!m) return;
  m->own_materials = value;
  if (kind != kKindBlock) write_back_bool(e, kFieldOwnMaterials, value);
}

void set_instanced_mode(Entity e, ID32 mode, i32 kind) {
  MeshData* m = need(e, "set_instanced_mode");
  if (!m) return;
  m->instanced_mode = mode ? mode : kInstancedNone;
  if (kind != kKindBlock) write_back_option(e, kFieldInstanced, m->instanced_mode);
  if (m->instanced_mode == kInstancedNone) set_instanced_group_of(*m, 0);
  else if (m->has_world_matrix) apply_transform(*entity_world_data(e)->_meshes, *m, m->world_matrix);
}

ID32 get_instanced_mode(Entity e) {
  MeshData* m = record(e);
  return m ? m->instanced_mode : 0;
}

void set_instanced_group(Entity e, ID32 group) {
  if (MeshData* m = need(e, "set_instanced_group")) set_instanced_group_of(*m, group);
}

ID32 get_instanced_group(Entity e) {
  MeshData* m = record(e);
  return m ? m->instanced_group : 0;
}

i32 level_get_count(Entity e) {
  MeshData* m = record(e);
  return m ? m->level_count : 0;
}

i32 lod_get_level_count(Entity e) {
  MeshData* m = record(e);
  return m ? m->lod_level_count : 0;
}

i32 level_get_element_count(Entity e, i32 level) {
  MeshData* m = record(e);
  if (!m || !m->levels || level < 0 || level >= m->level_count || (u64)level >= m->levels->count) return 0;
  const vn::Array<MeshElement>* els = m->levels->items[level].elements;
  return els ? (i32)els->count : 0;
}

bool level_has_tag(Entity e, i32 level, ID32 tag) {
  MeshData* m = record(e);
  if (!m || !m->levels || level < 0 || level >= m->level_count || (u64)level >= m->levels->count) return false;
  const MeshLevel& l = m->levels->items[level];
  if (l.tag_count == 0) return tag == kTagVisual;
  for (i32 k = 0; k < l.tag_count; ++k)
    if (l.tags[k] == tag) return true;
  return false;
}

namespace {
const TagRange* range_of(const MeshData& m, ID32 tag) {
  if (!m.tag_ranges) return nullptr;
  for (const TagRange& r : *m.tag_ranges)
    if (r.tag == tag) return &r;
  return nullptr;
}
}  // namespace

i32 get_tagged_levels(Entity e, i32 start, ID32 tag, vn::Array<i32>& out) {
  vn::array::clear(out);
  MeshData* m = record(e);
  const TagRange* r = m ? range_of(*m, tag) : nullptr;
  if (!r) return 0;
  const i32 s = std::max(start, 0);
  for (i32 k = 0; k < r->count; ++k)
    if (m->tag_levels->items[r->start + k] >= s) vn::array::push(out, m->tag_levels->items[r->start + k]);
  return (i32)out.count;
}

i32 get_tagged_level_range(Entity e, i32 start, ID32 tag, vn::Array<i32>& out) {
  vn::array::clear(out);
  MeshData* m = record(e);
  const TagRange* r = m ? range_of(*m, tag) : nullptr;
  if (!r) return 0;
  i32 s = std::max(start, 0);
  for (i32 k = 0; k < r->count; ++k) {
    i32 v = m->tag_levels->items[r->start + k];
    if (v < s) continue;
    if (v > s) break;
    vn::array::push(out, v);
    ++s;
  }
  return (i32)out.count;
}

void level_set_enabled(Entity e, i32 level, bool value) {
  MeshData* m = need(e, "level_set_enabled");
  if (!m || !level_ok(*m, level, "level_set_enabled")) return;
  if (value) enable_level(world_of(e), *m, level);
  else disable_level(world_of(e), *m, level);
}

bool level_get_enabled(Entity e, i32 level) {
  MeshData* m = need(e, "level_get_enabled");
  if (!m || !level_ok(*m, level, "level_get_enabled")) return false;
  return m->levels->items[level].enabled != 0;
}

void element_set_enabled(Entity e, i32 level, i32 element, bool value) {
  MeshData* m = need(e, "element_set_enabled");
  if (!m || !m->levels || level < 0 || level >= m->level_count || (u64)level >= m->levels->count) return;
  const MeshLevel& l = m->levels->items[level];
  if (!l.elements || element < 0 || (u64)element >= l.elements->count || !m->shown || !l.enabled) return;
  const MeshElement& el = l.elements->items[element];
  if (!render::geometry::valid(el.geometry)) return;
  if (value) add_element(world_of(e), el, e);
  else remove_element(world_of(e), el, e);
}

void level_set_active(Entity e, i32 level, bool disable_previous) {
  MeshData* m = need(e, "level_set_active");
  if (!m || level == m->active_level || !level_ok(*m, level, "level_set_active")) return;
  if (disable_previous && m->active_level >= 0 && m->active_level < m->level_count &&
      (u64)m->active_level < m->levels->count)
    disable_level(world_of(e), *m, m->active_level);
  m->active_level = level;
  enable_level(world_of(e), *m, level);
  fit_measure_metrics(*m);
}

i32 level_get_active(Entity e) {
  MeshData* m = need(e, "level_get_active");
  return m ? m->active_level : 0;
}

LodTransition get_transition(Entity e) {
  MeshData* m = need(e, "get_transition");
  return m ? m->transition : LodTransition{};
}

render::Geometry get_geometry(Entity e, i32 level, i32 element) {
  MeshData* m = record(e);
  if (!m) return 0;
  if (!m->levels || level < 0 || level >= m->level_count || (u64)level >= m->levels->count) {
    spdlog::error("vorn / world / mesh / mesh level for get geometry asked for `{}` but we have `{}`\n", level,
                  m->level_count);
    return 0;
  }
  const vn::Array<MeshElement>* els = m->levels->items[level].elements;
  if (!els) return 0;
  if (element < 0 || (u64)element >= els->count) {
    spdlog::error("vorn / world / mesh / `get_geometry` on entity `{}`: element `{}` outside [0, {})\n", e, element,
                  els->count);
    return 0;
  }
  return els->items[element].geometry;
}

void set_geometry(Entity e, i32 level, i32 element, render::Geometry geometry) {
  MeshData* m = record(e);
  if (!m || level < 0 || element < 0) return;
  WorldData& w = *entity_world_data(e);
  vn::Allocator* a = w._allocator;
  m->source = 0;
  m->source_id = 0;
  if (!m->levels) m->levels = new_array<MeshLevel>(a, "set_geometry", 8);
  while (m->levels->count <= (u64)level) {
    MeshLevel l;
    l.enabled = 1;
    l.elements = new_array<MeshElement>(a, "set_geometry", 8);
    vn::array::push(*m->levels, l);
  }
  m->level_count = (i32)m->levels->count;
  refresh_tag_levels(*m, a);
  MeshLevel& l = m->levels->items[level];
  if (!l.elements) l.elements = new_array<MeshElement>(a, "set_geometry", 8);
  while (l.elements->count <= (u64)element) vn::array::push(*l.elements, MeshElement{});
  MeshElement& el = l.elements->items[element];
  if (render::geometry::valid(el.geometry)) {
    if (m->shown && l.enabled) remove_element(w._handle, el, e);
    if (!el.external) render::geometry::destroy(el.geometry);
  }
  detail::release_owned_material(el);
  el.geometry = 0;
  el.material = 0;
  el.external = render::geometry::valid(geometry) ? 1 : 0;
  if (el.external) {
    el.geometry = geometry;
    el.material = render::geometry::get_material(geometry);
    render::geometry::set_instance_group(geometry, m->instanced_group);
    if (m->shown && l.enabled) add_element(w._handle, el, e);
  }
  follow_transform(*w._meshes, *m);
}

bool obb_intersect_ray(Entity e, glm::vec3 origin, glm::vec3 direction, f32& distance) {
  MeshData* m = record(e);
  if (!m || !m->levels || m->active_level < 0 || (u64)m->active_level >= m->levels->count) return false;
  const vn::Array<MeshElement>* els = m->levels->items[m->active_level].elements;
  if (!els) return false;
  for (const MeshElement& el : *els)
    if (render::geometry::valid(el.geometry) && render::geometry::obb_intersect_ray(el.geometry, origin, direction, distance))
      return true;
  return false;
}

void set_instanced_auto_units(World world, i32 units) {
  WorldData* w = get_data_live(world);
  if (!w || !w->_meshes) return;
  w->_meshes->auto_units = units;
  ModifierBlocks b = modifier::get_blocks(world, kModifier);
  if (b.shared && blocks::valid_block(b.shared)) {
    blocks::BlockInstance row = blocks::get_instance_at(b.shared, 0);
    i32 f = blocks::get_field_index(b.shared, kFieldAutoUnits);
    if (f >= 0 && blocks::valid_instance(b.shared, row)) {
      blocks::field_set<f64>(b.shared, row, f, -1, (f64)units);
    }
  }
  spdlog::info("vorn / world / mesh / instancing world auto grid set to `{}` units\n", units);
}

i32 get_instanced_auto_units(World world) {
  WorldData* w = get_data_live(world);
  return w && w->_meshes ? w->_meshes->auto_units : 0;
}

namespace {

LodMetric read_metric(blocks::BlockStruct b, blocks::BlockInstance r) {
  LodMetric l;
  l.threshold = (f32)read_number(b, r, core::id32("threshold"), l.threshold);
  l.mode = read_id(b, r, core::id32("mode"), l.mode);
  if (!l.mode) l.mode = kModeSnap;
  l.band = (f32)read_number(b, r, core::id32("band"), l.band);
  l.fade_time = (f32)read_number(b, r, core::id32("fade_time"), l.fade_time);
  if (!(l.fade_time > 0.0f) || !std::isfinite(l.fade_time)) l.fade_time = 0.0f;  // NaN or negative: no timed fade
  l.hysteresis = (f32)read_number(b, r, core::id32("hysteresis"), l.hysteresis);
  return l;
}

// The elements of an array-of-objects field, each as its object's row 0.
template <typename Fn>
void each_object(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name, Fn fn) {
  i32 f = blocks::valid_block(data) ? blocks::get_field_index(data, name) : -1;
  if (f < 0) return;
  i32 n = blocks::field_array_count(data, row, f);
  for (i32 i = 0; i < n; ++i) {
    blocks::BlockFieldValue v = blocks::field_value_at(data, row, f, i);
    if (v.type != blocks::BlockFieldType::object || !blocks::valid_block(v.as.object)) continue;
    blocks::BlockInstance r = blocks::get_instance_at(v.as.object, 0);
    if (blocks::valid_instance(v.as.object, r)) fn(v.as.object, r);
  }
}
}  // namespace

void set_lod(Entity e, const LodMetric* metrics, u32 count) {
  MeshData* m = need(e, "set_lod");
  if (!m) return;
  WorldData& w = *entity_world_data(e);
  if (!m->lod_metrics) m->lod_metrics = new_array<LodMetric>(w._allocator, "set_lod", 4);
  vn::array::clear(*m->lod_metrics);
  bool blend = false;
  for (u32 i = 0; i < count; ++i) {
    LodMetric l = metrics[i];
    f32 gap = 0.0f;
    bool have = false;
    if (i > 0) {
      gap = metrics[i - 1].threshold - metrics[i].threshold;
      have = true;
    }
    if (i + 1 < count) {
      f32 next = metrics[i].threshold - metrics[i + 1].threshold;
      gap = have ? std::min(gap, next) : next;
      have = true;
    }
    if (have && gap > 0.0f && gap < l.hysteresis) l.hysteresis = gap;
    blend = blend || l.mode == kModeBlend;
    vn::array::push(*m->lod_metrics, l);
  }
  if ((i32)blend != m->blend) toggle_listed(w._meshes->blend_entities, e, blend);
  m->blend = blend;
}

void set_lod_tag_min(Entity e, const LodTagMin* entries, u32 count) {
  MeshData* m = need(e, "set_lod_tag_min");
  if (!m) return;
  if (!m->tag_minimums) m->tag_minimums = new_array<LodTagMin>(entity_world_data(e)->_allocator, "set_lod_tag_min", 4);
  vn::array::clear(*m->tag_minimums);
  for (u32 i = 0; i < count; ++i) vn::array::push(*m->tag_minimums, entries[i]);
}

void set_lod_fade_input(Entity e, ID32 input) {
  if (MeshData* m = need(e, "set_lod_fade_input")) m->fade_input = input;
}

void apply_lod_settings(Entity e) {
  if (!record(e)) return;
  ModifierView view = modifier::get_view(kModifier, e);
  vn::Array<LodMetric> list(vn::scratch_or_default(), 4);
  vn::Array<LodTagMin> mins(vn::scratch_or_default(), 4);
  if (view.valid) {
    each_object(view.data, view.instance, kFieldLod,
                [&](blocks::BlockStruct b, blocks::BlockInstance r) { vn::array::push(list, read_metric(b, r)); });
    // An empty `lod` takes the preset's, when the preset asset has a row.
    const ID32 preset = list.count == 0 ? read_asset(view.data, view.instance, kFieldLodPreset).asset : 0;
    const blocks::BlockStruct presets = preset ? assets::get_block(kLodSettingsAssetType) : blocks::BlockStruct(0);
    const blocks::BlockInstance row = blocks::valid_block(presets) ? blocks::get_instance(presets, preset) : 0;
    if (row && blocks::valid_instance(presets, row))
      each_object(presets, row, kFieldLod,
                  [&](blocks::BlockStruct b, blocks::BlockInstance r) { vn::array::push(list, read_metric(b, r)); });
    each_object(view.data, view.instance, kFieldLodTagMin, [&](blocks::BlockStruct b, blocks::BlockInstance r) {
      LodTagMin t{read_id(b, r, core::id32("tag"), 0), to_i32(read_number(b, r, core::id32("min"), 0.0), 0)};
      if (t.tag) vn::array::push(mins, t);
    });
  }
  set_lod(e, list.items, (u32)list.count);
  set_lod_tag_min(e, mins.items, (u32)mins.count);
    ID32 fade = view.valid ? read_id(view.data, view.instance, kFieldLodFadeInput, kDefaultFadeInput) : kDefaultFadeInput;
  set_lod_fade_input(e, fade ? fade : kDefaultFadeInput);  // an empty field means the default
  MeshData* m = record(e);
  m->forced_level = view.valid ? to_i32(read_number(view.data, view.instance, kFieldLodForcedLevel, -1.0), -1) : -1;
  bool debug = view.valid && read_bool(view.data, view.instance, kFieldLodDebug, false);
  if ((i32)debug != m->lod_debug) toggle_listed(entity_world_data(e)->_meshes->lod_debug_entities, e, debug);
  m->lod_debug = debug;
}

void set_hidden(World world, bool hidden, const Entity* entities, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    MeshData* m = record(entities[i]);
    if (!m) continue;
    if (m->levels && hidden != !m->shown)
      for (MeshLevel& l : *m->levels)
        if (l.enabled && l.elements)
          for (const MeshElement& el : *l.elements) {
            if (hidden) remove_element(world, el, m->entity);
            else add_element(world, el, m->entity);
          }
    m->shown = hidden ? 0 : 1;
  }
}

void apply_world_matrix(Entity e, const glm::mat4& matrix) {
  if (WorldData* w = entity_world_data(e)) apply_world_matrix(*w, e, matrix);
}

void apply_world_matrix(WorldData& w, Entity e, const glm::mat4& matrix) {
  if (MeshData* m = record(w, e)) apply_transform(*w._meshes, *m, matrix);
}

// --- hooks ---------------------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("mesh.modifier_pre");
  WorldData* w = get_data_live(world);
  if (!w || !w->_meshes) return;
  ModifierInstView{world, data, sets}.each([&](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    const blocks::BlockInstance r = row.instance;
    const ID32 kind = read_id(data, r, kFieldKind, kKindAsset);
    if (kind == kKindGenerated) {
      make(*w, e);
      // The fields the creation wrote are read here; their change events are not built again.
      if (MeshData* m = record(*w, e)) {
        m->built_change = (u32)blocks::get_current_change_id();
        m->built_pending = 1;
      }
      ModifierView view = modifier::get_view(kModifier, e);
      bool building = view.valid && read_bool(view.data, view.instance, kFieldBuilding, false);
      if (view.valid) ensure_settings(view.data, view.instance);
      if (building) return;
      run_generator(e);
      apply_lod_settings(e);
      return;
    }
    ID32 mesh = read_asset(data, r, kFieldMesh).asset;
    blocks::BlockAsset mat = read_asset(data, r, kFieldMaterial);
    ID32 instanced = read_id(data, r, kFieldInstanced, 0);
    bool own = read_bool(data, r, kFieldOwnMaterials, false);
    render::Material material = or_default(material_of_field(mat));
    if (material) make_with(*w, e, material, mesh, own);
    else make(*w, e);
    spdlog::debug("attached mesh to `{}` in world `{}` with mesh asset `{}` default material `{}` instanced `{}`\n", e, world,
                  strings::text_or(mesh, ""), strings::text_or(mat.asset, ""), strings::text_or(instanced, ""));
    spdlog::debug("{}pre(asset) entity `{}` mesh `{}` material `{}` instanced `{}` own_mat `{}`\n", kTrace, e, strings::text_or(mesh, ""),
                  strings::text_or(mat.asset, ""), strings::text_or(instanced, ""), own);
    set_instanced_mode(e, instanced, kKindBlock);
    apply_lod_settings(e);
  });
}

void on_attach(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView{world, data, sets}.each([](const ModifierInstViewItem& row) {
    spdlog::debug("{}attach entity `{}` has_mesh `{}`\n", kTrace, (Entity)row.entity, has((Entity)row.entity));
  });
}

void on_detach(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView{world, data, sets}.each([world](const ModifierInstViewItem& row) {
    const Entity e = (Entity)row.entity;
    bool had = record(e) != nullptr;
    spdlog::debug("{}detach entity `{}` has_mesh `{}`\n", kTrace, e, had);
    if (had) remove(e);
    spdlog::debug("- detached a mesh from `{}` (`{}`) in world `{}`\n", strings::text_or(entity::get_name(e), ""), e, world);
  });
}

namespace {

bool is_lod_path(ID32 p) {
  static const ID32 kPaths[] = {kFieldLod,
                                core::id32("lod.threshold"),
                                core::id32("lod.mode"),
                                core::id32("lod.band"),
                                core::id32("lod.fade_time"),
                                core::id32("lod.hysteresis"),
                                kFieldLodPreset,
                                kFieldLodTagMin,
                                core::id32("lod_tag_min.tag"),
                                core::id32("lod_tag_min.min"),
                                kFieldLodFadeInput,
                                kFieldLodForcedLevel,
                                kFieldLodDebug};
  for (ID32 x : kPaths)
    if (x == p) return true;
  return false;
}

// A change of "material" on a generated mesh: the new material on every generated element.
void refresh_generated_material(Entity e, const ModifierView& view) {
  MeshData* m = record(e);
  if (!m || !view.valid) return;
  WorldData& w = *entity_world_data(e);
  render::Material material = or_default(material_of_field(read_asset(view.data, view.instance, kFieldMaterial)));
  m->default_material = material;
  for (i32 j = 0; j < m->level_count && m->levels && (u64)j < m->levels->count; ++j) {
    vn::Array<MeshElement>* els = m->levels->items[j].elements;
    if (!els) continue;
    for (MeshElement& el : *els) {
      GenEntry* entry = el.generated_key ? vn::hash::get(w._meshes->cache, el.generated_key, (GenEntry*)nullptr) : nullptr;
      if (!entry) continue;
      render::Material fitted = gen_fit_material(e, *entry, material);
      if (!render::material::valid(fitted)) continue;
      MeshElement next;
      next.material = detail::element_material(*m, fitted, next);
      render::geometry::set_vertices(el.geometry, gen_vertices_for(*entry, material_vertex_format(fitted)), false);
      render::geometry_set_material(el.geometry, next.material, false);
      detail::release_owned_material(el);  // the copy the last change made
      el.material = next.material;
      el.owns_material = next.owns_material;
    }
  }
}

}  // namespace

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ModifierInstView{world, data, sets}.each_changed([](Entity e, const ModifierChangedItem& c) {
    const ID32 path = c.field;
    const bool transient = c.row.transient != 0;
    spdlog::debug("{}changed entity `{}` field `{}` transient `{}` type `{}`\n", kTrace, e, strings::text_or(path, ""), transient,
                  (u32)c.row.type);
    if (path == kFieldEditorLabel || path == kFieldEditorColor || path == kFieldEditorLocked) return;
    if (is_lod_path(path)) {
      apply_lod_settings(e);
      return;
    }
    ModifierView view = modifier::get_view(kModifier, e);
    const ID32 kind = view.valid ? read_id(view.data, view.instance, kFieldKind, kKindAsset) : kKindAsset;
    const bool building = view.valid && read_bool(view.data, view.instance, kFieldBuilding, false);
    // A change the pre hook's build already read (the creation's own writes) is skipped; the
    // first later one ends the look-out, so the counter's wrap never meets an old mark.
    MeshData* built = kind == kKindGenerated ? record(e) : nullptr;
    if (built && built->built_pending) {
      if ((i32)((u32)c.row.change_id - built->built_change) < 0) return;
      built->built_pending = 0;
    }
    if (path == kFieldBuilding) {
      if (kind == kKindGenerated && !building) {
        run_generator(e);
        apply_lod_settings(e);
      }
      return;
    }
    if (kind != kKindGenerated) {
      if (transient) {
        spdlog::debug("{}changed entity `{}` field `{}` SKIPPED (transient writeback)\n", kTrace, e, strings::text_or(path, ""));
        return;
      }
      spdlog::debug("{}changed entity `{}` field `{}` APPLYING (kind=block)\n", kTrace, e, strings::text_or(path, ""));
      if (!view.valid) return;
      if (path == kFieldInstanced) {
        set_instanced_mode(e, read_id(view.data, view.instance, kFieldInstanced, 0), kKindBlock);
      } else if (path == kFieldOwnMaterials) {
        set_own_materials(e, read_bool(view.data, view.instance, kFieldOwnMaterials, false), kKindBlock);
      } else if (path == kFieldMesh || path == kFieldMaterial || path == kFieldKind) {
        ID32 mesh = read_asset(view.data, view.instance, kFieldMesh).asset;
        render::Material material = or_default(material_of_field(read_asset(view.data, view.instance, kFieldMaterial)));
        MeshData* m = record(e);
        if (m && m->source_id == mesh && m->default_material == material) {
          spdlog::debug("{}changed entity `{}` mesh/material idempotent, skipping rebuild\n", kTrace, e);
          return;
        }
        if (!m) return;
        clear(e);
        u32 source = mesh ? assets::get_handle(render::kMeshAssetType, mesh) : 0;
        if (render::mesh_valid(source) && render::material::valid(material)) {
          set_default_material(e, material, kKindBlock);
          set_asset(e, mesh, kKindBlock);
        }
      }
      return;
    }
    if (building) return;
    if (path == kFieldMaterial) {
      refresh_generated_material(e, view);
      return;
    }
    if (view.valid) ensure_settings(view.data, view.instance);
    run_generator(e);
  });
}

void run_generator(Entity e) {
  ModifierView view = modifier::get_view(kModifier, e);
  if (!view.valid) return;
  ID32 gen = read_asset(view.data, view.instance, kFieldGenerator).asset;
  if (!gen) return;
  GeneratorFn fn = generator_find(gen);
  if (!fn) {
    spdlog::warn("vorn / world / mesh / no generator registered for asset `{}`\n", strings::text_or(gen, ""));
    return;
  }
  blocks::BlockStruct settings = read_object(view.data, view.instance, kFieldSettings);
  blocks::BlockInstance srow = 0;
  if (blocks::valid_block(settings)) {
    srow = blocks::get_instance_at(settings, 0);
    if (!blocks::valid_instance(settings, srow)) settings = 0, srow = 0;
  } else {
    settings = 0;
  }
  u64 key = settings ? core::hash_64_combine(gen, blocks::hash_64_instance(settings, srow)) : (u64)gen;
  MeshData* m = record(e);
  if (m && m->source_id == (ID32)key && m->generated_key == key && m->level_count > 0) return;
  u32 out = gen_output_create();
  fn(settings, srow, out);
  gen_post_process(settings, srow, out);
  blocks::BlockAsset mf = read_asset(view.data, view.instance, kFieldMaterial);
  render::Material material = material_of_field(mf);
  if (!material && m) material = m->default_material;
  apply_generator_buffers(e, out, material, key);
  gen_output_destroy(out);
}

// Hands the record and the world's meshes to the generator code.
namespace detail {
MeshData* record_of(Entity e) { return record(e); }
void destroy_levels(Entity e) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w ? record(*w, e) : nullptr;
  if (m) destroy_mesh_data(*w, *m, false);
}
render::Material element_material(const MeshData& m, render::Material base, MeshElement& el) {
  el.owns_material = 0;
  if (!m.own_materials) return base;
  render::Material copy = 0;
  render::material_clone(copy, base);
  if (!copy) return base;
  el.owns_material = 1;
  return copy;
}
void release_owned_material(MeshElement& el) {
  if (el.owns_material && render::material::valid(el.material)) render::material::destroy(el.material);
  el.owns_material = 0;
}
void refresh_tags(Entity e) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w ? record(*w, e) : nullptr;
  if (m) refresh_tag_levels(*m, w->_allocator);
}
void follow(Entity e) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w ? record(*w, e) : nullptr;
  if (m) follow_transform(*w->_meshes, *m);
}
}  // namespace detail

}  // namespace vorn::world::mesh
