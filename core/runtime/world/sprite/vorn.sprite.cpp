// The sprite modifier's data: the block definition and its field paths, the per-world storage
// with its unit quad and identity buffer, records, block write-back, the one way a sprite
// value reaches a material input, and the world teardown that releases all of it.

#include "core/runtime/world/sprite/vorn.sprite.h"

#include <cstring>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::sprite {

const char* const kFieldNames[kFieldCount] = {
    "image", "material", "icon", "shape", "slice", "atlas", "atlas_image_id", "atlas_region", "fit", "size", "color",
    "blend", "uv", "origin", "skew", "flip_x", "flip_y", "pixelated", "billboard", "billboard_lock",
    "advanced.auto_size", "advanced.pixelated_aa", "advanced.material_input", "advanced.color_space",
    "advanced.HSV.enabled", "advanced.HSV.hue_change", "advanced.HSV.mode", "advanced.HSV.saturation",
    "advanced.HSV.value", "advanced.outline.enabled", "advanced.outline.color", "advanced.outline.thickness",
    "advanced.shadow.enabled", "advanced.shadow.offset", "advanced.shadow.color", "advanced.shadow.softness",
    "advanced.dissolve.enabled", "advanced.dissolve.image", "advanced.dissolve.uv", "advanced.dissolve.value",
    "advanced.shine.enabled", "advanced.shine.color", "advanced.shine.direction", "advanced.shine.width",
    "advanced.shine.speed", "advanced.shine.spacing", "advanced.shine.world_time", "advanced.gradient.enabled",
    "advanced.gradient.shape", "advanced.gradient.repeat", "advanced.gradient.angle", "advanced.gradient.center",
    "advanced.gradient.scale", "advanced.gradient.offset", "advanced.gradient.speed", "advanced.gradient.world_time",
    "advanced.gradient.deband", "advanced.palette.indexed", "advanced.palette.palette",
    "advanced.palette.cycle_start", "advanced.palette.cycle_count", "advanced.palette.cycle_speed",
    "advanced.palette.world_time",
};

namespace {

// The modifier block: every field of kFieldNames plus the gradient's curve, with the option
// texts of blend, fit, region, billboard, colour space, HSV mode, gradient shape and repeat.
const char kBlockText[] =
    "block = {\n"
    "  types = [\n"
    "    { name = \"Blend\" options = [ { value = \"alpha\" tags = [] } { value = \"additive\" tags = [] }\n"
    "      { value = \"alpha_premultiplied\" tags = [] } ] }\n"
    "    { name = \"Fit\" options = [ { value = \"fill\" tags = [] } { value = \"contain\" tags = [] }\n"
    "      { value = \"cover\" tags = [] } { value = \"fit_width\" tags = [] } { value = \"fit_height\" tags = [] } ] }\n"
    "    { name = \"Region\" options = [ { value = \"trimmed\" tags = [] } { value = \"full\" tags = [] } ] }\n"
    "    { name = \"Billboard\" options = [ { value = \"none\" tags = [] } { value = \"billboard\" tags = [] }\n"
    "      { value = \"fixed_scale\" tags = [] } { value = \"fixed_screen_scale\" tags = [] } ] }\n"
    "    { name = \"ColorSpace\" options = [ { value = \"inherit\" tags = [] } { value = \"srgb\" tags = [] }\n"
    "      { value = \"linear\" tags = [] } ] }\n"
    "    { name = \"HsvMode\" options = [ { value = \"absolute\" tags = [] } { value = \"relative\" tags = [] } ] }\n"
    "    { name = \"GradientShape\" options = [ { value = \"linear\" tags = [] } { value = \"radial\" tags = [] }\n"
    "      { value = \"angular\" tags = [] } { value = \"diamond\" tags = [] } ] }\n"
    "    { name = \"Repeat\" options = [ { value = \"clamp\" tags = [] } { value = \"repeat\" tags = [] }\n"
    "      { value = \"mirror\" tags = [] } ] }\n"
    "    { name = \"Hsv\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"hue_change\" type = \"number\" }\n"
    "      { name = \"mode\" type = \".HsvMode\" default = \"absolute\" } { name = \"saturation\" type = \"number\" default = 1 }\n"
    "      { name = \"value\" type = \"number\" default = 1 } ] }\n"
    "    { name = \"Outline\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"color\" type = \"color\" default = [0, 0, 0, 1] }\n"
    "      { name = \"thickness\" type = \"number\" default = 1 } ] }\n"
    "    { name = \"Shadow\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"offset\" type = \"float2\" default = [2, -2] }\n"
    "      { name = \"color\" type = \"color\" default = [0, 0, 0, 0.5] } { name = \"softness\" type = \"number\" } ] }\n"
    "    { name = \"Dissolve\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"image\" type = \"asset\" }\n"
    "      { name = \"uv\" type = \"float4\" default = [0, 0, 1, 1] } { name = \"value\" type = \"number\" } ] }\n"
    "    { name = \"Shine\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"color\" type = \"color\" default = [1, 1, 1, 1] }\n"
    "      { name = \"direction\" type = \"float2\" default = [1, 0] } { name = \"width\" type = \"number\" default = 0.1 }\n"
    "      { name = \"speed\" type = \"number\" default = 1 } { name = \"spacing\" type = \"number\" default = 1 }\n"
    "      { name = \"world_time\" type = \"boolean\" } ] }\n"
    "    { name = \"Gradient\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"shape\" type = \".GradientShape\" default = \"linear\" }\n"
    "      { name = \"repeat\" type = \".Repeat\" default = \"clamp\" } { name = \"angle\" type = \"number\" }\n"
    "      { name = \"center\" type = \"float2\" default = [0.5, 0.5] } { name = \"scale\" type = \"number\" default = 1 }\n"
    "      { name = \"offset\" type = \"number\" } { name = \"speed\" type = \"number\" } { name = \"world_time\" type = \"boolean\" }\n"
    "      { name = \"deband\" type = \"number\" } { name = \"curve\" type = \"curve\" } ] }\n"
    "    { name = \"Palette\" fields = [ { name = \"indexed\" type = \"boolean\" } { name = \"palette\" type = \"asset\" }\n"
    "      { name = \"cycle_start\" type = \"number\" } { name = \"cycle_count\" type = \"number\" }\n"
    "      { name = \"cycle_speed\" type = \"number\" } { name = \"world_time\" type = \"boolean\" } ] }\n"
    "    { name = \"Advanced\" fields = [ { name = \"auto_size\" type = \"boolean\" default = true } { name = \"pixelated_aa\" type = \"boolean\" }\n"
    "      { name = \"material_input\" type = \"id32\" default = \"sprite.image\" }\n"
    "      { name = \"color_space\" type = \".ColorSpace\" default = \"inherit\" } { name = \"HSV\" type = \".Hsv\" }\n"
    "      { name = \"outline\" type = \".Outline\" } { name = \"shadow\" type = \".Shadow\" } { name = \"dissolve\" type = \".Dissolve\" }\n"
    "      { name = \"shine\" type = \".Shine\" } { name = \"gradient\" type = \".Gradient\" } { name = \"palette\" type = \".Palette\" } ] }\n"
    "  ]\n"
    "  fields = [\n"
    "    { name = \"image\" type = \"asset\" } { name = \"material\" type = \"asset\" } { name = \"icon\" type = \"id32\" }\n"
    "    { name = \"shape\" type = \"asset\" } { name = \"slice\" type = \"asset\" } { name = \"atlas\" type = \"asset\" }\n"
    "    { name = \"atlas_image_id\" type = \"id32\" } { name = \"atlas_region\" type = \".Region\" default = \"trimmed\" }\n"
    "    { name = \"fit\" type = \".Fit\" default = \"fill\" } { name = \"size\" type = \"float2\" default = [1, 1] }\n"
    "    { name = \"color\" type = \"color\" default = [1, 1, 1, 1] } { name = \"blend\" type = \".Blend\" default = \"alpha\" }\n"
    "    { name = \"uv\" type = \"float4\" default = [0, 0, 1, 1] } { name = \"origin\" type = \"float2\" default = [0.5, 0.5] }\n"
    "    { name = \"skew\" type = \"float2\" } { name = \"flip_x\" type = \"boolean\" } { name = \"flip_y\" type = \"boolean\" }\n"
    "    { name = \"pixelated\" type = \"boolean\" } { name = \"billboard\" type = \".Billboard\" default = \"none\" }\n"
    "    { name = \"billboard_lock\" type = \"float3\" } { name = \"advanced\" type = \".Advanced\" }\n"
    "  ]\n"
    "}\n";

}  // namespace

const char* block_definition(u64* length) {
  if (length) *length = sizeof(kBlockText) - 1;
  return kBlockText;
}

namespace {

SpriteFieldPaths g_paths;

// Fields an attach and a full input write never read (the system reads them when they change,
// or only for a sprite that has an atlas, an indexed palette, or a dissolve image): read
// through their paths, not into every snapshot.
bool in_snapshot(Field f) {
  switch (f) {
    case Field::image: case Field::material: case Field::icon: case Field::shape: case Field::slice:
    case Field::atlas: case Field::atlas_region: case Field::dissolve_image: case Field::palette_palette:
      return false;
    default:
      return true;
  }
}


bool live_path(const SpriteRecord& r, const blocks::BlockFieldPath& p) {
  return r.block && r.instance && g_paths.stamp != 0 && p.count > 0 && blocks::valid_block(r.block);
}

bool is_vec2(blocks::BlockFieldType t) {
  return t == blocks::BlockFieldType::f32vec2 || t == blocks::BlockFieldType::float2;
}

// The snapshot slot of a path of the field table (-1: a field read through its path), -2 for
// a path outside the table.
i32 snapshot_slot_of(const blocks::BlockFieldPath& p) {
  const blocks::BlockFieldPath* first = g_paths.paths;
  if (&p < first || &p >= first + kFieldCount) return -2;
  return g_paths.snapshot_slot[&p - first];
}

// The value at a path: the snapshot's while the record holds one with it.
blocks::BlockFieldValue value_at(const SpriteRecord& r, const blocks::BlockFieldPath& p) {
  if (r.values) {
    const i32 slot = snapshot_slot_of(p);
    if (slot >= 0 && slot < g_paths.snapshot_count) return r.values[slot];
  }
  if (!r.block || !blocks::valid_block(r.block) || p.count == 0) return {};
  return blocks::field_path_value(r.block, r.instance, p);
}

// The transient write of one value, the instance's transient state put back after. A record's
// snapshot takes the written field read back (one field's write leaves the others' values);
// a path outside the field table drops it.
void write_value(SpriteRecord& r, const blocks::BlockFieldPath& p, const blocks::BlockFieldValue& v) {
  r.laid = 0;  // the last layout may no longer match the row
  const i32 slot = r.values ? snapshot_slot_of(p) : -1;
  if (slot == -2) r.values = nullptr;
  const bool transient = blocks::get_transient(r.block, r.instance);
  blocks::set_transient(r.block, r.instance, true);
  blocks::field_path_set(r.block, r.instance, p, v);
  blocks::set_transient(r.block, r.instance, transient);
  if (r.values && slot >= 0 && slot < g_paths.snapshot_count)
    r.values[slot] = blocks::field_path_value(r.block, r.instance, p);
}

void release_record(WorldData& w, Entity e, SpriteRecord& r) {
  if (r.geometry) {
    if (r.in_render_set && w._render_set) render_set_remove(w._handle, r.geometry, e);
    render::geometry::destroy(r.geometry);
  }
  for (render::VertexBuffer& b : r.vertex_buffers)
    if (b) render::destroy_vertex_buffer(b), b = 0;
  // A custom material belongs to whoever set it; shared ones go with the world.
  if (r.reported) VN_DELETE(vn::default_allocator(), r.reported);
  r = SpriteRecord{};
}

}  // namespace

SpriteFieldPaths& field_paths() { return g_paths; }
const blocks::BlockFieldPath& path(Field f) { return g_paths.paths[(i32)f]; }

void bind_paths(blocks::BlockStruct block, blocks::BlockInstance instance) {
  if (!blocks::valid_block(block)) return;
  const u64 stamp = blocks::get_stamp(block);
  if (stamp == g_paths.stamp && stamp != 0) return;
  g_paths.snapshot_count = 0;
  for (i32 i = 0; i < kFieldCount; ++i) {
    const blocks::BlockFieldPath p = blocks::field_path_from_cstr(block, instance, kFieldNames[i]);
    g_paths.paths[i] = p;
    g_paths.snapshot_slot[i] = -1;
    if (!in_snapshot((Field)i) || (p.count && blocks::field_path_is_array(block, instance, p))) continue;
    g_paths.snapshot_slot[i] = (i8)g_paths.snapshot_count;
    g_paths.snapshot_paths[g_paths.snapshot_count++] = p;
  }
  g_paths.gradient_curve = blocks::field_path_from_cstr(block, instance, "advanced.gradient.curve");
  g_paths.curve_slot = -1;
  const blocks::BlockFieldPath& curve = g_paths.gradient_curve;
  if (curve.count && !blocks::field_path_is_array(block, instance, curve)) {
    g_paths.curve_slot = g_paths.snapshot_count;
    g_paths.snapshot_paths[g_paths.snapshot_count++] = curve;
  }
  g_paths.stamp = stamp ? stamp : 1;
  blocks::resolve_paths(block, g_paths.snapshot_paths, g_paths.snapshot_count, g_paths.snapshot_resolved);
}

SpriteReads::SpriteReads(SpriteRecord& r) : record(r) {
  if (r.values || !r.block || !blocks::valid_block(r.block) || g_paths.snapshot_count == 0) return;
  blocks::field_paths_read(g_paths.snapshot_resolved, r.block, r.instance, g_paths.snapshot_paths, g_paths.snapshot_count,
                           snapshot);
  r.values = snapshot;
  holds = true;
}

SpriteReads::~SpriteReads() {
  if (holds && record.values == snapshot) record.values = nullptr;
}

void reset_paths() { g_paths = SpriteFieldPaths{}; }

// --- write-back ----------------------------------------------------------------------------------

void SpriteRecord::write_asset(SpriteSource source, const blocks::BlockFieldPath& p, ID32 asset_id) {
  if (source == SpriteSource::block || !live_path(*this, p)) return;
  const blocks::BlockFieldValue now = value_at(*this, p);
  if (now.type == blocks::BlockFieldType::asset && now.as.asset.asset == asset_id && now.as.asset.word == 0) return;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::asset;
  v.as.asset = blocks::BlockAsset{asset_id, 0, 0};
  write_value(*this, p, v);
}

void SpriteRecord::write_id(SpriteSource source, const blocks::BlockFieldPath& p, ID32 value) {
  if (source == SpriteSource::block || !live_path(*this, p)) return;
  if (blocks::get_id_at_path(block, instance, p) == value) return;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::id32;
  v.as.id_32 = value;
  write_value(*this, p, v);
}

void SpriteRecord::write_bool(SpriteSource source, const blocks::BlockFieldPath& p, bool value) {
  if (source == SpriteSource::block || !live_path(*this, p)) return;
  const blocks::BlockFieldValue now = value_at(*this, p);
  if (now.type == blocks::BlockFieldType::boolean && (now.as.boolean != 0) == value) return;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::boolean;
  v.as.boolean = value ? 1u : 0u;
  write_value(*this, p, v);
}

void SpriteRecord::write_number(SpriteSource source, const blocks::BlockFieldPath& p, f32 value) {
  if (source == SpriteSource::block || !live_path(*this, p)) return;
  f64 now = 0;
  if (blocks::scalar_number(value_at(*this, p), &now) && now == (f64)value) return;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::float64;
  v.as.float64 = (f64)value;
  write_value(*this, p, v);
}

bool SpriteRecord::write_float2(const blocks::BlockFieldPath& p, glm::vec2 value) {
  if (!live_path(*this, p)) return false;
  const blocks::BlockFieldValue now = value_at(*this, p);
  if (is_vec2(now.type) && now.as.f32vec2.x == value.x && now.as.f32vec2.y == value.y) return false;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::f32vec2;
  v.as.f32vec2 = value;
  write_value(*this, p, v);
  return true;
}

void SpriteRecord::write_float3(const blocks::BlockFieldPath& p, glm::vec3 value) {
  if (!live_path(*this, p)) return;
  const blocks::BlockFieldValue now = value_at(*this, p);
  if ((now.type == blocks::BlockFieldType::f32vec3 || now.type == blocks::BlockFieldType::float3) &&
      now.as.f32vec3.x == value.x && now.as.f32vec3.y == value.y && now.as.f32vec3.z == value.z)
    return;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::f32vec3;
  v.as.f32vec3 = value;
  write_value(*this, p, v);
}

void SpriteRecord::write_float4(const blocks::BlockFieldPath& p, glm::vec4 value) {
  if (!live_path(*this, p)) return;
  glm::vec4 now(0);
  if (blocks::get_color_at_path(now, block, instance, p) && now.x == value.x && now.y == value.y &&
      now.z == value.z && now.w == value.w)
    return;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::f32vec4;
  v.as.f32vec4 = value;
  write_value(*this, p, v);
}

// --- reads ---------------------------------------------------------------------------------------

namespace {

// The snapshot's value of the field while the record holds one with it, else null.
const blocks::BlockFieldValue* snapshot_of(const SpriteRecord& r, Field f) {
  const i8 slot = g_paths.snapshot_slot[(i32)f];
  return r.values && slot >= 0 && slot < g_paths.snapshot_count ? &r.values[slot] : nullptr;
}

blocks::BlockFieldValue field_value(const SpriteRecord& r, Field f) {
  const blocks::BlockFieldValue* held = snapshot_of(r, f);
  return held ? *held : value_at(r, path(f));
}

f64 number_of(const blocks::BlockFieldValue& v) {
  if (v.type == blocks::BlockFieldType::float64) return v.as.float64;
  f64 out = 0;
  return blocks::scalar_number(v, &out) ? out : 0.0;
}

}  // namespace

bool SpriteRecord::read_bool(Field f) const {
  auto on = [](const blocks::BlockFieldValue& v) {
    return v.type == blocks::BlockFieldType::boolean && v.as.boolean != 0;
  };
  if (const blocks::BlockFieldValue* held = snapshot_of(*this, f)) return on(*held);
  return on(value_at(*this, path(f)));
}

f64 SpriteRecord::read_number(Field f) const {
  if (const blocks::BlockFieldValue* held = snapshot_of(*this, f)) return number_of(*held);
  return number_of(value_at(*this, path(f)));
}

ID32 SpriteRecord::read_id(Field f) const {
  using T = blocks::BlockFieldType;
  // The word an id read takes from its row (an asset field warns there, so it reads there).
  if (const blocks::BlockFieldValue* v = snapshot_of(*this, f))
    if (v->type == T::id32 || v->type == T::option || v->type == T::string || v->type == T::uint32) return v->as.id_32;
  const blocks::BlockFieldPath& p = path(f);
  return block && blocks::valid_block(block) && p.count ? blocks::get_id_at_path(block, instance, p) : 0;
}

glm::vec2 SpriteRecord::read_float2(Field f) const {
  const blocks::BlockFieldValue v = field_value(*this, f);
  if (is_vec2(v.type)) return v.as.f32vec2;
  if (v.type == blocks::BlockFieldType::f32vec3 || v.type == blocks::BlockFieldType::float3)
    return {v.as.f32vec3.x, v.as.f32vec3.y};
  return {0, 0};
}

glm::vec4 SpriteRecord::read_float4(Field f) const {
  using T = blocks::BlockFieldType;
  glm::vec4 out(0);
  const blocks::BlockFieldPath& p = path(f);
  const blocks::BlockFieldValue* held = snapshot_of(*this, f);
  if (held) {
    if (held->type == T::color || held->type == T::float4 || held->type == T::f32vec4) return held->as.f32vec4;
  } else {
    if (!block || !blocks::valid_block(block) || !p.count) return out;
    if (blocks::get_color_at_path(out, block, instance, p)) return out;
  }
  const blocks::BlockFieldValue v = held ? *held : value_at(*this, p);
  if (v.type == T::f32vec3 || v.type == T::float3) return {v.as.f32vec3.x, v.as.f32vec3.y, v.as.f32vec3.z, 0};
  return glm::vec4(0);
}

blocks::BlockAsset SpriteRecord::read_asset(Field f) const {
  const blocks::BlockFieldValue v = field_value(*this, f);
  return v.type == blocks::BlockFieldType::asset ? v.as.asset : blocks::BlockAsset{0, 0, 0};
}

bool SpriteRecord::report_once(u64 key) {
  vn::Allocator* a = vn::default_allocator();
  if (!reported) reported = VN_NEW_TAG(a, "report_once", vn::Hash<u8>, a);
  if (vn::hash::has(*reported, key)) return false;
  vn::hash::set(*reported, key, (u8)1);
  return true;
}

// --- material inputs -----------------------------------------------------------------------------

namespace {

// The inputs' slots by name (open addressing, never emptied): each finds its field on a basis
// once, and again whenever the geometry it writes is on another basis or layout. The names are
// probed apart from the slots, so a look-up reads one or two lines.
constexpr u32 kInputSlots = 128;
constexpr u32 kInputSlotProbes = 8;
ID32 g_input_names[kInputSlots];
render::geometry::InputSlot g_input_slots[kInputSlots];

// The slot of a name; null for name 0 or a full neighbourhood (the name is written by name).
render::geometry::InputSlot* input_slot(ID32 name) {
  if (!name) return nullptr;
  for (u32 i = 0, at = name & (kInputSlots - 1); i < kInputSlotProbes; ++i, at = (at + 1) & (kInputSlots - 1)) {
    if (g_input_names[at] == name) return &g_input_slots[at];
    if (g_input_names[at] == 0) {
      g_input_names[at] = name;
      g_input_slots[at] = render::geometry::InputSlot{};
      g_input_slots[at].name = name;
      return &g_input_slots[at];
    }
  }
  return nullptr;
}

}  // namespace

bool SpriteRecord::set_input(ID32 name, const void* value, u32 size) {
  // A dead geometry has no rows and writes nothing (missing).
  if (!geometry) return input_answer(name, value, size, render::geometry::InputWrite::missing);
  const i32 rows = slice ? render::instances::count(geometry) : 0;
  render::geometry::InputSlot* at = rows > 0 ? nullptr : input_slot(name);
  if (at && batch && batch->add(at, value, size)) return true;
  // Queued writes go first: the answers keep the order of the calls.
  if (batch) batch->send();
  if (rows > 0) {
    bool done = false;
    for (i32 i = 0; i < rows; ++i)
      if (render::instances::input_set(geometry, render::instances::at(geometry, i), name, value, (i32)size, true))
        done = true;
    return done || input_answer(name, value, size, render::geometry::InputWrite::missing);
  }
  return input_answer(name, value, size,
                      at ? render::geometry::input_write_at(geometry, *at, value, size)
                         : render::geometry::input_write(geometry, name, value, size));
}

bool SpriteRecord::input_answer(ID32 name, const void* value, u32 size, render::geometry::InputWrite put) {
  auto mismatch = [&]() {
    if (report_once(((u64)name << 8) | 1))
      spdlog::warn("vorn / world / sprite / input `{}` of geometry {:#x} not written: input->element_size == sizeof(T) "
                   "fails ({} bytes given)\n",
                   strings::get(name), geometry, size);
    return false;
  };
  if (put == render::geometry::InputWrite::size_mismatch) return mismatch();
  if (put == render::geometry::InputWrite::written) return true;
  if (draws_shared()) {
    spdlog::warn("vorn / world / sprite / input `{}` did not reach geometry {:#x}, the shared material is not written "
                 "per sprite\n",
                 strings::get(name), geometry);
    return false;
  }
  render::MaterialInput* in = material ? render::material::find_input(material, name) : nullptr;
  if (!in) return false;
  if (in->element_size != size) return mismatch();
  render::material_input_write(*in, value);
  return true;
}

SpriteInputBatch::SpriteInputBatch(SpriteRecord& r) : record(r) {
  if (r.batch) return;
  r.batch = this;
  holds = true;
}

SpriteInputBatch::~SpriteInputBatch() {
  if (!holds) return;
  send();
  record.batch = nullptr;
}

bool SpriteInputBatch::add(render::geometry::InputSlot* slot, const void* value, u32 size) {
  if (size > sizeof(Queued::bytes)) return false;
  if (count == kMaxQueued) send();
  Queued& q = queued[count];
  switch (size) {
    case 4: memcpy(q.bytes, value, 4); break;
    case 8: memcpy(q.bytes, value, 8); break;
    case 16: memcpy(q.bytes, value, 16); break;
    default: memcpy(q.bytes, value, size); break;
  }
  writes[count++] = render::geometry::SlotWrite{slot, q.bytes, size};
  return true;
}

void SpriteInputBatch::send() {
  if (!count) return;
  const i32 n = count;
  count = 0;
  render::geometry::InputWrite puts[kMaxQueued];
  render::geometry::input_write_each(record.geometry, writes, n, puts);
  for (i32 i = 0; i < n; ++i)
    if (puts[i] != render::geometry::InputWrite::written)
      record.input_answer(writes[i].slot->name, queued[i].bytes, writes[i].size, puts[i]);
}

void SpriteRecord::write_billboard_inputs() {
  set_input(input::billboard, (u32)billboard_kind_from_id(read_id(Field::billboard)));
  const glm::vec4 lock = read_float4(Field::billboard_lock);
  set_input(input::billboard_lock, glm::vec4(lock.x, lock.y, lock.z, 0.0f));
}

namespace {
u32 flag(bool on) { return on ? 1u : 0u; }
}  // namespace

void SpriteRecord::write_outline_inputs() {
  set_input(input::outline_enabled, flag(read_bool(Field::outline_enabled)));
  set_input(input::outline_color, read_float4(Field::outline_color));
  set_input(input::outline_thickness, (f32)read_number(Field::outline_thickness));
}

void SpriteRecord::write_shadow_inputs() {
  set_input(input::shadow_enabled, flag(read_bool(Field::shadow_enabled)));
  set_input(input::shadow_offset, read_float2(Field::shadow_offset));
  set_input(input::shadow_color, read_float4(Field::shadow_color));
  set_input(input::shadow_softness, (f32)read_number(Field::shadow_softness));
}

// The dissolve image itself is a material image, set on the shared material at its creation.
void SpriteRecord::write_dissolve_inputs() {
  set_input(input::dissolve_enabled, flag(read_bool(Field::dissolve_enabled)));
  set_input(input::dissolve_uv, read_float4(Field::dissolve_uv));
  set_input(input::dissolve_value, (f32)read_number(Field::dissolve_value));
}

void SpriteRecord::write_hsv_inputs() {
  set_input(input::hsv_enabled, flag(read_bool(Field::hsv_enabled)));
  set_input(input::hsv, glm::vec4((f32)read_number(Field::hsv_hue_change), (f32)read_number(Field::hsv_saturation),
                                  (f32)read_number(Field::hsv_value),
                                  read_id(Field::hsv_mode) == kHsvRelative ? 1.0f : 0.0f));
}

void SpriteRecord::write_shine_inputs() {
  set_input(input::shine_enabled, flag(read_bool(Field::shine_enabled)));
  set_input(input::shine_color, read_float4(Field::shine_color));
  set_input(input::shine_direction, read_float2(Field::shine_direction));
  set_input(input::shine_width, (f32)read_number(Field::shine_width));
  set_input(input::shine_speed, (f32)read_number(Field::shine_speed));
  set_input(input::shine_spacing, (f32)read_number(Field::shine_spacing));
  set_input(input::shine_world_time, flag(read_bool(Field::shine_world_time)));
}

void SpriteRecord::write_all_inputs() {
  SpriteReads reads(*this);
  SpriteInputBatch batch(*this);
  set_input(input::skew, read_float2(Field::skew));
  set_input(input::pixelated, flag(read_bool(Field::pixelated)));
  set_input(input::pixelated_aa, flag(read_bool(Field::pixelated_aa)));
  set_input(input::distance_field, icon_active);
  set_input(input::distance_range, icon_range);
  write_billboard_inputs();
  write_outline_inputs();
  write_shadow_inputs();
  write_dissolve_inputs();
  write_hsv_inputs();
  write_shine_inputs();
  write_gradient_inputs();
  write_palette_inputs();
}

// --- storage -------------------------------------------------------------------------------------

SpriteWorldData::SpriteWorldData(vn::Allocator* a)
    : sprite_of_entity(a),
      sprites(a),
      alloc(a),
      shared_materials(a),
      world_time_materials(a),
      gradient_entities(a),
      palette_entities(a),
      shape_cache(a),
      refused_shapes(a) {}

namespace {

// The unit quad of the world, four vertices and the six indices of its two triangles:
// positions, white, uvs with v pointing down.
void make_quad(SpriteWorldData& s) {
  static const f32 pos[16] = {0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1};
  static const f32 uvs[16] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  static const u16 indices[6] = {0, 1, 2, 2, 1, 3};
  f32 white[16];
  for (f32& c : white) c = 1.0f;
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  render::create_vertex_buffer(&s.identity_buffer, identity, (i32)sizeof identity);
  render::create_vertex_buffer(&s.quad_buffers[0], pos, (i32)sizeof pos);
  render::create_vertex_buffer(&s.quad_buffers[1], white, (i32)sizeof white);
  render::create_vertex_buffer(&s.quad_buffers[2], uvs, (i32)sizeof uvs);
  render::IndexBuffer quad_indices = 0;
  render::create_index_buffer(&quad_indices, indices, (i32)sizeof indices);
  s.quad_vertices = render::vertices_create(kVertexFormat);
  for (i32 slot = 0; slot < 3; ++slot)
    render::vertices_set_buffer(s.quad_vertices, slot, s.quad_buffers[slot], false, render::BufferKind::vertex);
  // 16-bit indices (type 1), owned: the quad's vertices destroy them.
  render::vertices_set_index_buffer(s.quad_vertices, quad_indices, 1, true);
}

}  // namespace

SpriteWorldData* storage(WorldData& w) {
  if (!w._sprites) {
    w._sprites = VN_NEW_TAG(w._allocator, "create", SpriteWorldData, w._allocator);
    if (render::current()) make_quad(*w._sprites);
  }
  return w._sprites;
}

SpriteRecord* find(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? find(*w, e) : nullptr;
}

SpriteRecord* find(WorldData& w, Entity e) {
  return w._sprites ? keyed_find(w._sprites->sprite_of_entity, w._sprites->sprites, e) : nullptr;
}

SpriteRecord* add_record(Entity e, blocks::BlockStruct block, blocks::BlockInstance instance, render::Image image,
                         render::Material material, std::optional<SpriteReads>* keep_reads) {
  WorldData* w = entity_world_data(e);
  if (!w || w->_destroyed || !render::current() || find(e)) return nullptr;
  SpriteWorldData& s = *storage(*w);
  bind_paths(block, instance);
  SpriteRecord fresh;
  fresh.block = block;
  fresh.instance = instance;
  fresh.image = image;
  SpriteRecord* r = keyed_add(s.sprite_of_entity, s.sprites, e, fresh);
  if (!r) return nullptr;
  // Nothing below writes the block: its reads come from one snapshot (the caller's, when given).
  std::optional<SpriteReads> own_reads;
  std::optional<SpriteReads>& reads = keep_reads ? *keep_reads : own_reads;
  reads.emplace(*r);
  if (g_paths.gradient_curve.count) {
    const blocks::BlockFieldValue c = r->values && g_paths.curve_slot >= 0
                                          ? r->values[g_paths.curve_slot]
                                          : blocks::field_path_value(block, instance, g_paths.gradient_curve);
    if (c.type == blocks::BlockFieldType::curve) r->gradient_curve = curve::Curve{c.as.curve.handle};
  }
  r->gradient_row = r->gradient_row_of();
  if (material) {
    r->material = material;
  } else {
    get_shared_material(r->shared_material, s, *r);
    r->material = r->shared_material;
  }
  resolve_color_space(*w, *r);
  // A sprite that can draw the world's unit quad is made on it, as select_vertices would move it,
  // laid out and at its entity's world from the start (an entity without a transform reads the
  // identity); the world set takes it there.
  const bool on_quad = s.quad_vertices && r->material && !r->shape_entry && may_use_quad(*r);
  QuadLayout layout;
  if (on_quad) {
    layout = layout_quad(*r);
    render::geometry::Placement at;
    quad_placement(*r, layout, at.bounds, at.local);
    at.world = draw::internal::to_render(transform::get_world_matrix(e));
    r->geometry =
        render::geometry::create_on_at(render::PrimitiveType::triangles, r->material, 6, s.quad_vertices, at);
  } else {
    r->geometry = r->material ? render::geometry::create(render::PrimitiveType::triangles, r->material, 6) : 0;
  }
  if (!r->geometry) {
    reads.reset();
    keyed_remove(s.sprite_of_entity, s.sprites, e);
    return nullptr;
  }
  // The quad's input writes go to its geometry at once.
  std::optional<SpriteInputBatch> batch;
  if (on_quad) {
    batch.emplace(*r);
    r->set_input(input::geometry_mode, kModeQuad);
    update_rect(*r, layout);
    update_uvs(*r, layout);
    r->write_color();
    r->laid_size = layout.box;
    r->laid = 1;
  } else {
    update_geometry(*w, s, *r);
    if (transform::has(e))
      render::geometry::set_world(r->geometry, draw::internal::to_render(transform::get_world_matrix(e)));
  }
  track_palette(*w, e, *r);
  r->write_all_inputs();
  batch.reset();
  if (w->_render_set) render_set_add(w->_handle, r->geometry, e);
  return r;
}

void forget_entity(WorldData& w, Entity e) {
  SpriteWorldData* s = w._sprites;
  SpriteRecord* r = s ? keyed_find(s->sprite_of_entity, s->sprites, e) : nullptr;
  if (!r) return;
  release_record(w, e, *r);
  keyed_remove(s->sprite_of_entity, s->sprites, e);
  vn::hash::remove(s->palette_entities, (u64)e);
  vn::hash::remove(s->gradient_entities, (u64)e);
}

bool destroy(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w || !find(e)) return false;
  forget_entity(*w, e);
  return true;
}

void destroy_world_data(WorldData& w) {
  SpriteWorldData* s = w._sprites;
  if (!s) return;
  s->sprite_of_entity.each([&](Entity e, u32 h) {
    if (parray<SpriteRecord>::valid(s->sprites, h)) release_record(w, e, s->sprites[h]);
  });
  for (auto& entry : s->shared_materials) render::material::destroy(entry.value);
  vn::hash::clear(s->shared_materials);
  vn::hash::clear(s->world_time_materials);
  vn::hash::clear(s->gradient_entities);
  vn::hash::clear(s->palette_entities);
  for (auto& entry : s->shape_cache) free_shape_entry(*s, entry.value);
  vn::hash::clear(s->shape_cache);
  if (s->quad_vertices) render::vertices_destroy(s->quad_vertices);
  for (render::VertexBuffer b : s->quad_buffers)
    if (b) render::destroy_vertex_buffer(b);
  if (s->identity_buffer) render::destroy_vertex_buffer(s->identity_buffer);
  VN_DELETE(w._allocator, s);
  w._sprites = nullptr;
}

namespace {
bool g_wire_connected = false;
wire::WireConnection g_color_wire;
}  // namespace

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  define_frames_track();
  anim::register_track_type(kFramesTrack, anim_track_parse_sprite_image, anim_track_tick_sprite_image,
                            anim_track_restore_sprite_image, anim_track_free_sprite_image, nullptr);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
  modifier::on_tick(kModifier, on_tick);
  if (wire::running()) {
    if (g_wire_connected) wire::disconnect(g_color_wire);
    g_color_wire = wire::connect(color_space_channel(), [](u64 payload, u32, u32) { on_color_space_change(payload); });
    g_wire_connected = true;
  }
}

}  // namespace vorn::world::sprite
