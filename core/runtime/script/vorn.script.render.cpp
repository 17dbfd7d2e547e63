// "vorn: render": the binder of the render modules and the readers and writers the render
// bindings share (tagged handles, names, matrices, transforms, instanced values and objects
// read by field position).

#include "core/runtime/script/vorn.script.render.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;

namespace {

bool same(const char* a, const char* b) { return strcmp(a, b) == 0; }

WrenForeignMethodFn find(Table table, const char* signature) {
  for (u32 i = 0; i < table.count; ++i)
    if (same(table.rows[i].signature, signature)) return table.rows[i].fn;
  return nullptr;
}

const Entry kRenderExtra[] = {{"resource_get_image(_)", vorn_render_Image_get_resource}};

// Classes of the render modules in the order they are compared, with their tables. A class
// whose bindings are not built yet has none and binds nothing.
struct ClassRow {
  const char* name;
  Table (*tables[7])();
};
Table render_extra() { return {kRenderExtra, 1}; }
const ClassRow kClasses[] = {
    {"Atlas", {atlas_entries}},
    {"Clip", {clip_entries}},
    {"Geometry", {geometry_entries}},
    {"Image", {image_entries}},
    {"InputBuffer", {input_buffer_entries}},
    {"Instances", {instances_entries}},
    {"Material", {material_entries}},
    {"MaterialInputBlock", {material_block_entries}},
    {"Pose", {pose_entries}},
    {"PoseGraph", {pose_graph_entries}},
    {"PoseNode", {pose_node_entries}},
    {"Render", {path_entries, set_entries, define_entries, device_entries, key_entries, text_entries, render_extra}},
    {"Skeleton", {skeleton_entries}},
    {"Skin", {skin_entries}},
};

struct Installer {
  Installer() { install(); }
};
const Installer g_installer;

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  // Fonts bind in their own module only.
  if (same(class_name, "Font")) return same(module, "vorn: render/font") ? find(font_entries(), signature) : nullptr;
  for (const ClassRow& row : kClasses) {
    if (!same(row.name, class_name)) continue;
    for (Table (*table)() : row.tables)
      if (table)
        if (WrenForeignMethodFn fn = find(table(), signature)) return fn;
    return nullptr;
  }
  return nullptr;
}

void install() { set_method_binder(Binder::render, bind_method); }

// --- readers ---------------------------------------------------------------------------------

bool number_bits(WrenVM* vm, int slot, u64* out) {
  *out = 0;
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM && value_bits(wrenGetSlotDouble(vm, slot), out);
}

bool value_bits(double value, u64* out) {
  *out = 0;
  double t = std::trunc(value);
  if (!(t > -9223372036854775808.0 && t < 18446744073709551616.0)) return false;
  *out = t < 0 ? (u64)(i64)t : (u64)t;
  return true;
}

i32 saturate_i32(double value) {
  double t = std::trunc(value);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return (i32)0x80000000u;
  return (i32)t;
}

u32 low_bits(WrenVM* vm, int slot) {
  u64 bits = 0;
  number_bits(vm, slot, &bits);
  return (u32)bits;
}

bool read_plain(WrenVM* vm, int slot, const char* message, u32* out) {
  u64 bits = 0;
  *out = 0;
  if (!number_bits(vm, slot, &bits)) return true;
  if (bits >> 32) {
    if (message) abort_fiber(vm, message);
    return false;
  }
  *out = (u32)bits;
  return true;
}

bool read_input_buffer(WrenVM* vm, int slot, u32* out) { return read_plain(vm, slot, "invalid input buffer", out); }

bool read_tagged(WrenVM* vm, int slot, Tag tag, const char* message, u32* out) {
  u64 bits = 0;
  if (!number_bits(vm, slot, &bits) || bits == 0 || (u8)(bits >> 32) != (u8)tag) {
    abort_fiber(vm, message);
    return false;
  }
  *out = (u32)bits;
  return true;
}

bool read_optional_tagged(WrenVM* vm, int slot, Tag tag, const char* null_message, const char* message, u32* out) {
  WrenType kind = wrenGetSlotType(vm, slot);
  if (kind == WREN_TYPE_NULL) {
    abort_fiber(vm, null_message ? null_message : message);
    return false;
  }
  if (kind == WREN_TYPE_NUM && wrenGetSlotDouble(vm, slot) == 0.0) {
    *out = 0;
    return true;
  }
  return read_tagged(vm, slot, tag, message, out);
}

bool read_optional_material(WrenVM* vm, int slot, u32* out) {
  return read_optional_tagged(vm, slot, Tag::mat, "invalid material (null)", "invalid material", out);
}

bool read_name(WrenVM* vm, int slot, const char* role, ID32* out) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, slot, role, &text, &length)) return false;
  *out = vorn::strings::add(text, (u32)length);
  return true;
}

bool hash_name(WrenVM* vm, int slot, const char* role, ID32* out) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, slot, role, &text, &length)) return false;
  *out = core::hash_32(text, (u64)length);
  return true;
}

bool read_mat4(WrenVM* vm, int slot, vr::float4x4* out) {
  constexpr const char* kMessage = "a matrix must be a Floats of 16 items or a list of 16 numbers";
  float m[16];
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_LIST) {
    double v[16];
    WrenType types[16];
    if (wrenGetListNumbers(vm, slot, 0, 16, v, types) != 16) {
      abort_fiber(vm, kMessage);
      return false;
    }
    for (int i = 0; i < 16; ++i) {
      if (types[i] != WREN_TYPE_NUM) {
        abort_fiber(vm, kMessage);
        return false;
      }
      m[i] = (float)v[i];
    }
  } else {
    if (wrenGetSlotType(vm, slot) != WREN_TYPE_FOREIGN) {
      abort_fiber(vm, kMessage);
      return false;
    }
    vn::Array<float>* items = read_floats(vm, slot, "matrix");
    if (!items) return false;
    if (items->count < 16) {
      abort_fiber(vm, kMessage);
      return false;
    }
    memcpy(m, items->items, sizeof(m));
  }
  memcpy(out->m, m, sizeof(m));
  return true;
}

bool read_transform(WrenVM* vm, int position, int rotation, int scale, vr::float4x4* out) {
  float3 p, r, s;
  if (!read_float3(vm, position, &p) || !read_float3(vm, rotation, &r) || !read_float3(vm, scale, &s)) return false;
  // translate × rotate × scale, composed directly: the rotation's columns scaled, then the
  // position as the last column.
  const glm::mat3 rotation_m = glm::mat3_cast(glm::quat(glm::vec3(r.x, r.y, r.z)));
  const float sc[3] = {s.x, s.y, s.z};
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = glm::vec4(rotation_m[c] * sc[c], 0.0f);
  m[3] = glm::vec4(p.x, p.y, p.z, 1.0f);
  memcpy(out->m, &m[0][0], sizeof(out->m));
  return true;
}

namespace {

using vr::instancing::FieldKind;

struct KindShape {
  u32 size;
  int components;  // 0: a matrix
  bool integer;
};
KindShape shape_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::f32: return {4, 1, false};
    case FieldKind::f32x2: return {8, 2, false};
    case FieldKind::f32x3: return {12, 3, false};
    case FieldKind::f32x4: return {16, 4, false};
    case FieldKind::mat4: return {64, 0, false};
    case FieldKind::i32: return {4, 1, true};
    case FieldKind::i32x2: return {8, 2, true};
    case FieldKind::i32x3: return {12, 3, true};
    case FieldKind::i32x4: return {16, 4, true};
    case FieldKind::u32: return {4, 1, true};
    case FieldKind::u32x2: return {8, 2, true};
    case FieldKind::u32x3: return {12, 3, true};
    case FieldKind::u32x4: return {16, 4, true};
  }
  return {4, 1, false};
}

bool is_unsigned(FieldKind kind) {
  return kind == FieldKind::u32 || kind == FieldKind::u32x2 || kind == FieldKind::u32x3 || kind == FieldKind::u32x4;
}

// One scalar into 4 bytes: float32, i32 saturating, u32 keeping 0 to 4294967295 (anything else
// as i32 does).
void put_scalar(u8* at, double value, FieldKind kind, bool integer) {
  if (!integer) {
    float f = (float)value;
    memcpy(at, &f, 4);
    return;
  }
  double t = std::trunc(value);
  u32 bits = is_unsigned(kind) && t >= 0.0 && t <= 4294967295.0 ? (u32)t : (u32)saturate_i32(value);
  memcpy(at, &bits, 4);
}

// A vector of the kind from the list in `slot` through `scratch`.
bool put_vector(WrenVM* vm, int slot, int scratch, u8* at, FieldKind kind, const KindShape& s) {
  if (!need_items(vm, slot, s.components)) return false;
  for (int c = 0; c < s.components; ++c) {
    wrenGetListElement(vm, slot, c, scratch);
    double v = wrenGetSlotType(vm, scratch) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, scratch) : 0.0;
    put_scalar(at + 4 * c, v, kind, s.integer);
  }
  return true;
}

}  // namespace

bool need_items(WrenVM* vm, int slot, int needed) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    abort_fiber(vm, "expected a list!");
    return false;
  }
  int n = wrenGetListCount(vm, slot);
  if (n < needed) {
    spdlog::error("expected at least {} items in list, got {}\n", needed, n);
    abort_fiber(vm, "expected a list with the right amount!");
    return false;
  }
  return true;
}

u32 packed_size(const vr::instancing::SchemaField& field) {
  return shape_of(field.kind).size * (u32)(field.count > 1 ? field.count : 1);
}

bool read_instanced_value(WrenVM* vm, int slot, const vr::instancing::SchemaField& field, u8* out) {
  KindShape s = shape_of(field.kind);
  memset(out, 0, packed_size(field));
  int base = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, base + 2);
  if (field.count <= 1) {
    if (s.components == 0) {
      vr::float4x4 m;
      if (!read_mat4(vm, slot, &m)) return false;
      memcpy(out, m.m, 64);
      return true;
    }
    if (s.components == 1) {
      if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
        abort_fiber(vm, "expected a number");
        return false;
      }
      put_scalar(out, wrenGetSlotDouble(vm, slot), field.kind, s.integer);
      return true;
    }
    return put_vector(vm, slot, base, out, field.kind, s);
  }
  if (!need_items(vm, slot, field.count)) return false;
  for (int i = 0; i < field.count; ++i) {
    u8* at = out + (u64)i * s.size;
    wrenGetListElement(vm, slot, i, base);
    if (s.components == 1) {
      if (wrenGetSlotType(vm, base) != WREN_TYPE_NUM) {
        abort_fiber(vm, "expected a number");
        return false;
      }
      put_scalar(at, wrenGetSlotDouble(vm, base), field.kind, s.integer);
    } else if (s.components == 0) {
      if (wrenGetSlotType(vm, base) != WREN_TYPE_FOREIGN) {
        abort_fiber(vm, "expected a Matrix value");
        return false;
      }
      vr::float4x4 m;
      if (!read_mat4(vm, base, &m)) return false;
      memcpy(at, m.m, 64);
    } else if (!put_vector(vm, base, base + 1, at, field.kind, s)) {
      return false;
    }
  }
  return true;
}

vorn::blocks::BlockStruct frame_block(ID32 type) {
  namespace bs = vorn::blocks;
  if (!bs::initialized() || !bs::has_block(type)) return 0;
  bs::BlockStruct b = bs::create_frame_block(type);
  return b && bs::valid_block(b) ? b : bs::BlockStruct(0);
}

// --- writers ---------------------------------------------------------------------------------

void write_handle(WrenVM* vm, Tag tag, u32 handle) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)core::tag(handle, tag));
}

void write_float_list(WrenVM* vm, const float* values, int count) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < count; ++i) {
    wrenSetSlotDouble(vm, 1, (double)values[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void write_id_text(WrenVM* vm, ID32 id) {
  wrenEnsureSlots(vm, 1);
  const char* text = id ? vorn::strings::text_or(id, nullptr) : nullptr;
  if (text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
}

// --- objects read by field position ----------------------------------------------------------

Fields::Fields(WrenVM* vm_in, int slot_in) : vm(vm_in), slot(slot_in) {
  scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  count = wrenGetSlotFieldCount(vm, slot);
}

bool Fields::require(int needed, const char* what) {
  if (count >= needed) return true;
  char message[160];
  snprintf(message, sizeof(message), "%s needs %d fields, got %d", what, needed, count < 0 ? 0 : count);
  abort_fiber(vm, message);
  return false;
}

WrenType Fields::kind(int field) {
  wrenGetSlotField(vm, slot, field, scratch);
  return wrenGetSlotType(vm, scratch);
}

double Fields::number(int field) { return kind(field) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, scratch) : 0.0; }

i32 Fields::int32(int field) { return saturate_i32(number(field)); }

u32 Fields::bits32(int field) {
  kind(field);
  return low_bits(vm, scratch);
}

ID32 Fields::name(int field) {
  if (kind(field) != WREN_TYPE_STRING) return 0;
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, scratch, &length);
  return length > 0 ? vorn::strings::add(text, (u32)length) : 0;
}

namespace {

// A target field: a String names a resource, a number is an image (untagged), else nothing.
void read_target(Fields& f, int field, u32* name, u32* image) {
  *name = 0;
  *image = 0;
  WrenType kind = f.kind(field);
  if (kind == WREN_TYPE_STRING) {
    *name = f.name(field);
  } else if (kind == WREN_TYPE_NUM) {
    *image = low_bits(f.vm, f.scratch);
  }
}

// The depth or stencil attachment from field `at`: two targets, a setting, the clear value
// (read by the caller), then load and store actions, mip, slice and one more setting.
template <typename Attachment>
void read_depth_stencil(Fields& f, int at, Attachment& a) {
  read_target(f, at, &a.target_name, &a.target);
  read_target(f, at + 1, &a.resolve_name, &a.resolve);
  a.extra0 = (u32)f.int32(at + 2);
  a.load_action = (u32)f.int32(at + 4);
  a.store_action = (u32)f.int32(at + 5);
  a.mip = f.int32(at + 6);
  a.slice = f.int32(at + 7);
  a.extra = f.int32(at + 8);
}

}  // namespace

void read_pass_targets(Fields& f, int p, vr::PassDest& out) {
  out = vr::PassDest{};
  for (int i = 0; i < 4; ++i) out.region[i] = (float)f.number(p + i);
  for (int c = 0; c < 4; ++c) {
    int a = p + 4 + 11 * c;
    vr::AttachmentColor& color = out.color[c];
    read_target(f, a, &color.target_name, &color.target);
    read_target(f, a + 1, &color.resolve_name, &color.resolve);
    for (int i = 0; i < 4; ++i) color.clear[i] = (float)f.number(a + 2 + i);
    color.load_action = (u32)f.int32(a + 6);
    color.store_action = (u32)f.int32(a + 7);
    color.mip = f.int32(a + 8);
    color.slice = f.int32(a + 9);
    color.extra = f.int32(a + 10);
  }
  read_depth_stencil(f, p + 48, out.depth);
  out.depth.clear = f.number(p + 51);
  read_depth_stencil(f, p + 57, out.stencil);
  out.stencil.clear = f.bits32(p + 60);
}

}  // namespace vorn::script::render
