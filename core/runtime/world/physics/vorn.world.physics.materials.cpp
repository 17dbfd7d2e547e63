// Physics materials and material maps: the two registries, the material and map loaders with
// their checks of project values, and resolving a mesh part's material through a map.

#include <cmath>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/physics/vorn.world.physics.internal.h"

namespace vorn::world::physics {

namespace rows = render::rows;
using assets::AssetView;
using detail::asset_view;
using detail::g_module;
using detail::text_of;

namespace {

template <typename T>
i64 index_of_id(const vn::Array<T*>* list, ID32 id) {
  if (!list || !id) return -1;
  for (u64 i = 0; i < list->count; ++i)
    if (list->items[i]->id == id) return (i64)i;
  return -1;
}

// Reads the numbers of one material row, refusing values a project must not give: not
// finite, or negative where only 0 and up make sense. A refused field keeps its default with
// one warn line.
struct MaterialReader {
  ID32 asset;

  void refuse(const char* path, f64 value, f64 kept) const {
    spdlog::warn("vorn / world / physics / material loader / `{}` {}={} is not allowed, keeping {}\n", text_of(asset), path,
                 value, kept);
  }

  f32 number(const AssetView& v, const char* group, const char* key, f32 def, bool non_negative) const {
    f64 read = rows::row_num(v, core::hash_32(key, (u32)strlen(key)), def);
    f32 value = (f32)read;
    // The default itself always passes (no override is written as -1).
    if (read == (f64)def || (std::isfinite(value) && (!non_negative || value >= 0))) return value;
    std::string path = group ? std::string(group) + "." + key : std::string(key);
    refuse(path.c_str(), read, def);
    return def;
  }

  glm::vec3 vec3(const AssetView& v, const char* group, const char* key, glm::vec3 def) const {
    blocks::BlockFieldValue value = rows::row_value(v, core::hash_32(key, (u32)strlen(key)));
    if (value.type != blocks::BlockFieldType::f32vec3 && value.type != blocks::BlockFieldType::float3) return def;
    glm::vec3 out = value.as.f32vec3;
    if (std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z)) return out;
    std::string path = std::string(group) + "." + key;
    spdlog::warn("vorn / world / physics / material loader / `{}` {} is not finite, keeping ({}, {}, {})\n", text_of(asset),
                 path, def.x, def.y, def.z);
    return def;
  }

  static bool flag(const AssetView& v, const char* key, bool def) {
    return rows::row_bool(v, core::hash_32(key, (u32)strlen(key)), def);
  }

  void read(const AssetView& row, PhysicsMaterial& m) const {
    if (!row.valid) return;
    m.surface_class = rows::row_id(row, core::id32("surface_class"), m.surface_class);
    m.friction_override = number(row, nullptr, "friction_override", m.friction_override, true);
    m.restitution_override = number(row, nullptr, "restitution_override", m.restitution_override, true);
    m.extra_id = rows::row_id(row, core::id32("extra_id"), m.extra_id);
    if (AssetView g = row.object(core::id32("launch"), 0); g.valid) {
      PhysicsMaterial::Launch& l = m.launch;
      l.enabled = flag(g, "enabled", l.enabled);
      l.velocity = vec3(g, "launch", "velocity", l.velocity);
      l.additive = flag(g, "additive", l.additive);
      l.min_speed = number(g, "launch", "min_speed", l.min_speed, true);
      l.cooldown = number(g, "launch", "cooldown", l.cooldown, false);
      l.cancel_along_direction = flag(g, "cancel_along_direction", l.cancel_along_direction);
    }
    if (AssetView g = row.object(core::id32("conveyor"), 0); g.valid) {
      m.conveyor.enabled = flag(g, "enabled", m.conveyor.enabled);
      m.conveyor.surface_velocity = vec3(g, "conveyor", "surface_velocity", m.conveyor.surface_velocity);
      m.conveyor.option = flag(g, "extra_flag", m.conveyor.option);
    }
    if (AssetView g = row.object(core::id32("bounce"), 0); g.valid) {
      PhysicsMaterial::Bounce& b = m.bounce;
      b.enabled = flag(g, "enabled", b.enabled);
      b.magnitude = number(g, "bounce", "magnitude", b.magnitude, true);
      b.damping = number(g, "bounce", "damping", b.damping, false);
      b.min_speed = number(g, "bounce", "min_speed", b.min_speed, true);
      b.max_speed = number(g, "bounce", "max_speed", b.max_speed, true);
    }
    if (AssetView g = row.object(core::id32("one_way"), 0); g.valid) {
      m.one_way.enabled = flag(g, "enabled", m.one_way.enabled);
      m.one_way.direction = vec3(g, "one_way", "direction", m.one_way.direction);
      m.one_way.tolerance = number(g, "one_way", "tolerance", m.one_way.tolerance, true);
    }
  }
};

u32 star_count(const char* text, u32 length) {
  u32 n = 0;
  for (u32 i = 0; i < length; ++i) n += text[i] == '*';
  return n;
}

// One rule list of a map row into `out`; counts the patterns it drops.
void read_rules(const AssetView& row, ID32 key, vn::Array<MaterialRule>& out, u32& dropped) {
  vn::array::clear(out);
  if (!row.valid || rows::row_field(row, key) < 0) return;
  i32 count = rows::row_count(row, key);
  for (i32 i = 0; i < count; ++i) {
    AssetView element = row.object(key, (u32)i);
    if (!element.valid) continue;
    ID32 pattern = rows::row_id(element, core::id32("pattern"), 0);
    ID32 material = rows::row_id(element, core::id32("material"), 0);
    if (!pattern || !material) continue;
    u32 length = 0;
    const char* text = strings::initialized() ? strings::find(pattern, &length) : nullptr;
    // Every further star multiplies the matcher's cost by the name's length.
    if (text && (length > kMaxPatternBytes || star_count(text, length) > kMaxPatternStars)) {
      dropped += 1;
      continue;
    }
    vn::array::push(out, MaterialRule{pattern, material, text ? match_kind_of(text) : MatchKind::exact, (u16)(text ? length : 0)});
  }
}

// The best rule matching the text: the lowest kind, then the longest pattern, then the first.
const MaterialRule* best_rule(const vn::Array<MaterialRule>* rules, const char* text) {
  if (!rules) return nullptr;
  const MaterialRule* best = nullptr;
  for (const MaterialRule& r : *rules) {
    const char* pattern = strings::find_text(r.pattern);
    if (!pattern || !strings::wildcard_match(pattern, text)) continue;
    if (!best || r.match_kind < best->match_kind ||
        (r.match_kind == best->match_kind && r.pattern_length > best->pattern_length))
      best = &r;
  }
  return best;
}

const char* known_text(ID32 id) {
  if (!id || !strings::initialized()) return nullptr;
  const char* text = strings::find_text(id);
  return text && *text ? text : nullptr;
}

}  // namespace

// --- registries ----------------------------------------------------------------------------

PhysicsMaterial* find_material(ID32 id) {
  i64 at = index_of_id(g_module.materials, id);
  return at < 0 ? nullptr : g_module.materials->items[at];
}

PhysicsMaterial* ensure_material(ID32 id) {
  if (!id) return nullptr;
  if (PhysicsMaterial* m = find_material(id)) return m;
  vn::Allocator* a = detail::module_allocator();
  if (!g_module.materials) g_module.materials = VN_NEW_TAG(a, "materials", vn::Array<PhysicsMaterial*>, a);
  PhysicsMaterial* m = VN_NEW_TAG(a, "ensure_material", PhysicsMaterial);
  m->id = id;
  vn::array::push(*g_module.materials, m);
  return m;
}

MaterialMap* find_material_map(ID32 id) {
  i64 at = index_of_id(g_module.material_maps, id);
  return at < 0 ? nullptr : g_module.material_maps->items[at];
}

MaterialMap* ensure_material_map(ID32 id) {
  if (!id) return nullptr;
  if (MaterialMap* m = find_material_map(id)) return m;
  vn::Allocator* a = detail::module_allocator();
  if (!g_module.material_maps) g_module.material_maps = VN_NEW_TAG(a, "material_maps", vn::Array<MaterialMap*>, a);
  MaterialMap* m = VN_NEW_TAG(a, "ensure_material_map", MaterialMap);
  m->id = id;
  m->by_name = VN_NEW_TAG(a, "ensure_material_map", vn::Array<MaterialRule>, a);
  m->by_asset_id = VN_NEW_TAG(a, "ensure_material_map", vn::Array<MaterialRule>, a);
  vn::array::push(*g_module.material_maps, m);
  return m;
}

void detail::free_materials() {
  vn::Allocator* a = g_module.allocator;
  if (g_module.material_maps) {
    for (MaterialMap* m : *g_module.material_maps) {
      VN_DELETE(a, m->by_name);
      VN_DELETE(a, m->by_asset_id);
      VN_DELETE(a, m);
    }
    VN_DELETE(a, g_module.material_maps);
    g_module.material_maps = nullptr;
  }
  if (g_module.materials) {
    for (PhysicsMaterial* m : *g_module.materials) VN_DELETE(a, m);
    VN_DELETE(a, g_module.materials);
    g_module.materials = nullptr;
  }
}

// --- matching ------------------------------------------------------------------------------

MatchKind match_kind_of(const char* pattern) {
  size_t n = pattern ? strlen(pattern) : 0;
  if (n == 0) return MatchKind::exact;
  bool starts = pattern[0] == '*', ends = pattern[n - 1] == '*';
  if (starts && ends) return MatchKind::contains;
  if (ends) return MatchKind::prefix;
  if (starts) return MatchKind::suffix;
  return MatchKind::exact;
}

ID32 material_map_resolve(const MaterialMap* map, ID32 name, ID32 asset_id, ID32 fallback) {
  if (!map) return fallback;
  if (const char* text = known_text(name))
    if (const MaterialRule* r = best_rule(map->by_name, text)) return r->material;
  if (const char* text = known_text(asset_id))
    if (const MaterialRule* r = best_rule(map->by_asset_id, text)) return r->material;
  return fallback;
}

// --- loaders -------------------------------------------------------------------------------

void material_loader(ID32 type, const vn::Array<ID32>& ids) {
  spdlog::info("vorn / world / physics / material loader / processing {} asset(s)\n", ids.count);
  for (ID32 id : ids) {
    AssetView row = asset_view(type, id);
    PhysicsMaterial m;
    m.id = id;
    m.surface_class = core::id32("generic");
    MaterialReader{id}.read(row, m);
    PhysicsMaterial* record = ensure_material(id);
    if (!record) continue;
    *record = m;
    // The handle is the record's place in the registry, from 1; physics looks materials up by id.
    assets::set_handle(type, id, (u32)index_of_id(g_module.materials, id) + 1);
    spdlog::debug("vorn / world / physics / material loader / registered `{}` surface=`{}` launch={} conveyor={} bounce={} one_way={}\n",
                  text_of(id), text_of(m.surface_class), (i32)m.launch.enabled, (i32)m.conveyor.enabled,
                  (i32)m.bounce.enabled, (i32)m.one_way.enabled);
  }
}

void material_map_loader(ID32 type, const vn::Array<ID32>& ids) {
  spdlog::info("vorn / world / physics / material_map loader / processing {} asset(s)\n", ids.count);
  for (ID32 id : ids) {
    MaterialMap* map = ensure_material_map(id);
    if (!map) continue;
    AssetView row = asset_view(type, id);
    u32 dropped = 0;
    read_rules(row, core::id32("by_name"), *map->by_name, dropped);
    read_rules(row, core::id32("by_asset_id"), *map->by_asset_id, dropped);
    if (dropped)
      spdlog::warn(
          "vorn / world / physics / material_map loader / `{}` dropped {} pattern(s) longer than {} bytes or with more than "
          "{} '*'\n",
          text_of(id), dropped, kMaxPatternBytes, kMaxPatternStars);
    assets::set_handle(type, id, (u32)index_of_id(g_module.material_maps, id) + 1);
    spdlog::info("vorn / world / physics / material_map loader / registered `{}` ({} by_name, {} by_asset_id)\n", text_of(id),
                 map->by_name->count, map->by_asset_id->count);
  }
}

}  // namespace vorn::world::physics
