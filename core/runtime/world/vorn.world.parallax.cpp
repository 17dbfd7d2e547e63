// The parallax2D modifier: layer states, the settings read, camera resolution, and the tick
// that moves, zooms and wraps each layer.

#include "core/runtime/world/vorn.world.parallax.h"

#include <cmath>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::parallax2D {

namespace {

const char kBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"camera\" type = \"link\" }\n"
    "    { name = \"mode\" type = \"id32\" default = \"background\" }\n"
    "    { name = \"distance\" type = \"number\" default = 0.5 }\n"
    "    { name = \"axes\" type = \"id32\" default = \"both\" }\n"
    "    { name = \"ratio\" type = \"float2\" default = [1 1] }\n"
    "    { name = \"zoom\" type = \"id32\" default = \"follow\" }\n"
    "    { name = \"zoom_distance\" type = \"number\" default = 0 }\n"
    "    { name = \"foreground_ratio\" type = \"number\" default = 2 }\n"
    "    { name = \"span\" type = \"float2\" default = [0 0] }\n"
    "    { name = \"autoscroll\" type = \"float2\" default = [0 0] }\n"
    "  ]\n"
    "}\n";

constexpr ID32 kFieldIds[10] = {core::id32("camera"), core::id32("mode"),          core::id32("distance"),
                                core::id32("axes"),   core::id32("ratio"),         core::id32("zoom"),
                                core::id32("zoom_distance"), core::id32("foreground_ratio"), core::id32("span"),
                                core::id32("autoscroll")};
constexpr ID32 kCustom = core::id32("custom");
constexpr ID32 kForeground = core::id32("foreground");

struct Fields {
  i32 index[10];
  explicit Fields(blocks::BlockStruct data) {
    for (u32 i = 0; i < 10; ++i) index[i] = blocks::valid_block(data) ? blocks::get_field_index(data, kFieldIds[i]) : -1;
  }
};

blocks::BlockFieldValue field(blocks::BlockStruct data, blocks::BlockInstance row, i32 f) {
  return f < 0 ? blocks::BlockFieldValue() : blocks::field_value(data, row, f);
}
f32 number(blocks::BlockStruct data, blocks::BlockInstance row, i32 f, f32 def) {
  f64 v = def;
  blocks::scalar_number(field(data, row, f), &v);
  return (f32)v;
}
glm::vec2 vec2(blocks::BlockStruct data, blocks::BlockInstance row, i32 f, glm::vec2 def) {
  blocks::BlockFieldValue v = field(data, row, f);
  return v.type == blocks::BlockFieldType::f32vec2 || v.type == blocks::BlockFieldType::float2 ? v.as.f32vec2 : def;
}

Settings read(blocks::BlockStruct data, blocks::BlockInstance row, const Fields& f) {
  Settings s;
  blocks::BlockFieldValue link = field(data, row, f.index[0]);
  s.camera = link.type == blocks::BlockFieldType::link ? link.as.link : blocks::BlockLink{};
  s.mode = field(data, row, f.index[1]).as.id_32;
  s.distance = number(data, row, f.index[2], 0.0f);
  s.axes = field(data, row, f.index[3]).as.id_32;
  s.ratio = vec2(data, row, f.index[4], glm::vec2(1.0f));
  s.zoom = field(data, row, f.index[5]).as.id_32;
  s.zoom_distance = number(data, row, f.index[6], 0.0f);
  s.foreground_ratio = number(data, row, f.index[7], 1.0f);
  s.span = vec2(data, row, f.index[8], glm::vec2(0.0f));
  s.autoscroll = vec2(data, row, f.index[9], glm::vec2(0.0f));
  return s;
}

f32 factor_of(ID32 mode, f32 depth, f32 ratio) { return mode == kForeground ? 1.0f + depth * (ratio - 1.0f) : 1.0f - depth; }

glm::vec2 movement_factor(const Settings& s) {
  if (s.mode == kCustom) return s.ratio;
  f32 f = factor_of(s.mode, s.distance, s.foreground_ratio);
  glm::vec2 out(f);
  if (s.axes == core::id32("y")) out.x = 1.0f;
  if (s.axes == core::id32("x")) out.y = 1.0f;
  return out;
}

f32 zoom_depth(const Settings& s) {
  if (s.zoom == kCustom) return s.mode == kCustom ? s.zoom_distance : factor_of(s.mode, s.zoom_distance, s.foreground_ratio);
  return s.mode == kCustom ? s.ratio.x : factor_of(s.mode, s.distance, s.foreground_ratio);
}

Entity resolve_camera(Entity layer, const Settings& s) {
  Entity c = entity::resolve_link(s.camera, layer);
  if (!entity::valid(c)) c = camera::get_default(entity::get_world(layer));
  return camera::has(c) ? c : 0;
}

WorldLayers* storage(WorldData& w) {
  if (!w._parallax) w._parallax = VN_NEW_TAG(w._allocator, "create", WorldLayers, w._allocator);
  return w._parallax;
}

LayerState* find(WorldData& w, Entity e) {
  return w._parallax ? keyed_find(w._parallax->by_entity, w._parallax->layers, e) : nullptr;
}

LayerState* find(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? find(*w, e) : nullptr;
}

LayerState fresh(Entity e) { return LayerState{e, 0, glm::vec3(0.0f), glm::vec3(0.0f), 1.0f, 0}; }

// The settings of the entity's own row; false without one.
bool settings_of(Entity e, Settings& out) {
  World world = entity::get_world(e);
  ModifierBlocks mb = world ? modifier::get_blocks(world, kModifier) : ModifierBlocks{};
  blocks::BlockInstance row = blocks::valid_block(mb.data) ? blocks::get_instance(mb.data, e) : 0;
  if (!blocks::valid_instance(mb.data, row)) return false;
  out = read(mb.data, row, Fields(mb.data));
  return true;
}

// Per axis, how many spans p lies away from c.
f32 spans(f32 p, f32 c, f32 s) { return s > 0.0f ? std::floor((p - c + s / 2.0f) / s) : 0.0f; }

void wrap(Entity layer, glm::vec2 span, glm::vec3 view_centre) {
  if (!(span.x > 0.0f) && !(span.y > 0.0f)) return;
  const vn::Array<Entity>* children = transform::get_linked(layer);
  if (children && children->count) {
    glm::vec3 q = transform::world_point_to_local(layer, view_centre, true);
    for (Entity child : *children) {
      if (!transform::has(child)) continue;
      glm::vec3 p = transform::get_pos(child);
      f32 nx = spans(p.x, q.x, span.x), ny = spans(p.y, q.y, span.y);
      if (nx != 0.0f || ny != 0.0f) transform::set_pos(child, {p.x - nx * span.x, p.y - ny * span.y, p.z}, transform::kChangeNormal);
    }
    return;
  }
  glm::vec3 scale = transform::get_scale(layer);
  glm::vec2 s(span.x * std::fabs(scale.x), span.y * std::fabs(scale.y));
  Entity parent = transform::get_link(layer);
  glm::vec3 q = parent ? transform::world_point_to_local(parent, view_centre, true) : view_centre;
  glm::vec3 p = transform::get_pos(layer);
  f32 nx = spans(p.x, q.x, s.x), ny = spans(p.y, q.y, s.y);
  if (nx != 0.0f || ny != 0.0f) transform::set_pos(layer, {p.x - nx * s.x, p.y - ny * s.y, p.z}, transform::kChangeNormal);
}

void update(LayerState& st, const Settings& s, Entity cam, f64 dt) {
  const glm::vec3 p = camera::view_point_to_world(cam, glm::vec3(0.0f));
  const f32 z = camera::get_zoom2D(cam);
  const f32 k = z > 0.0f ? std::pow(z, zoom_depth(s)) / z : 1.0f;
  if (!st.based || st.camera != cam) {
    st.based = 1;
    st.camera = cam;
    st.last_camera = p;
  }
  const glm::vec2 f = movement_factor(s);
  const glm::vec2 move = s.autoscroll * (f32)dt + (glm::vec2(p) - glm::vec2(st.last_camera)) * (glm::vec2(1.0f) - f);
  st.last_camera = p;

  const Entity e = st.entity;
  const glm::vec3 wanted = transform::get_pos(e) + st.remainder;
  const Entity parent = transform::get_link(e);
  const glm::vec3 m(move, 0.0f);
  glm::vec3 n = wanted + (parent ? transform::world_vector_to_local(parent, m) : m);
  f32 q = 1.0f;
  if (st.last_zoom > 0.0f && st.last_zoom != k) {
    q = k / st.last_zoom;
    glm::vec3 centre = parent ? transform::world_point_to_local(parent, p, true) : p;
    n.x = centre.x + (n.x - centre.x) * q;
    n.y = centre.y + (n.y - centre.y) * q;
    st.last_zoom = k;
  }
  if (n != wanted) {
    transform::set_pos(e, n, transform::kChangeNormal);
    st.remainder = n - transform::get_pos(e);
  }
  if (q != 1.0f) {
    glm::vec3 scale = transform::get_scale(e);
    transform::set_scale(e, {scale.x * q, scale.y * q, scale.z}, transform::kChangeNormal);
  }
  wrap(e, s.span, camera::clip_point_to_world(cam, glm::vec3(0.0f)));
}

}  // namespace

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_tick(kModifier, on_tick);
}

void release_world(WorldData& w) {
  if (!w._parallax) return;
  VN_DELETE(w._allocator, w._parallax);
  w._parallax = nullptr;
}

void forget_entity(WorldData& w, Entity e) {
  if (w._parallax) keyed_remove(w._parallax->by_entity, w._parallax->layers, e);
}

Entity get_camera(Entity e) {
  Settings s;
  return settings_of(e, s) ? resolve_camera(e, s) : 0;
}

glm::vec2 get_factor(Entity e) {
  Settings s;
  return settings_of(e, s) ? movement_factor(s) : glm::vec2(1.0f);
}

f32 get_zoom_factor(Entity e) {
  Settings s;
  return settings_of(e, s) ? zoom_depth(s) : 1.0f;
}

void rebase(Entity e) {
  if (LayerState* st = find(e)) st->based = 0;
}

const LayerState* state(Entity e) { return find(e); }

u64 record_count(World world) {
  WorldData* w = get_data_live(world);
  return w && w->_parallax ? vn::hash::size(w->_parallax->by_entity) : 0;
}

void on_pre(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    if (LayerState* st = find(*w, e)) {
      *st = fresh(e);
      continue;
    }
    WorldLayers* l = storage(*w);
    keyed_add(l->by_entity, l->layers, e, fresh(e));
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) forget_entity(*w, (Entity)sets.item((i32)i).entity);
}

void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double delta) {
  ProfileZone zone("vorn::world::parallax2D::on_tick");
  WorldData* w = get_data(world);
  if (!w || !w->_parallax) return;
  const Fields fields(data);
  vn::Array<Entity> handled(vn::default_allocator());
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    const Entity e = (Entity)row.entity;
    if (!entity::valid(e) || !find(*w, e) || !transform::has(e)) continue;
    const Settings s = read(data, row.instance, fields);
    const Entity cam = resolve_camera(e, s);
    if (!cam) continue;
    if (vn::array::push_unique(handled, cam) && transform::has(cam)) transform::sync(cam);
    if (LayerState* st = find(*w, e)) update(*st, s, cam, delta);
  }
}

}  // namespace vorn::world::parallax2D
