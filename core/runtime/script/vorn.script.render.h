#pragma once

// The "vorn: render" script modules: the render binder, the argument readers and writers every
// render, draw and shape binding shares, and the binding tables of the classes built so far
// (`Render`, `Image`, `Geometry`, `Material`, `MaterialInputBlock`, `Instances`, `InputBuffer`,
// `Atlas`, `Font` of "vorn: render/font", and the skeletal `Clip`, `Skeleton`, `Skin`, `Pose`,
// `PoseGraph`, `PoseNode`).
// Handles travel as numbers with a `core::Tag` in bits 32 and up. Main thread only.

#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instancing.schema.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script::render {

using core::Tag;

// --- binder ----------------------------------------------------------------------------------

// (module, class, static, signature) -> function or null. Only "vorn: render/font" binds a
// class `Font`; every other class is matched by name alone in any "vorn: render..." module.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);
// Installs the binder on the script host (done before main; callable again).
void install();

struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};
struct Table {
  const Entry* rows;
  u32 count;
};
// The `Render` rows of each source, searched in this order.
Table path_entries();    // paths, layers, resources, views and submission
Table set_entries();     // render sets and their queries
Table define_entries();  // definitions, compute, buffers, packing
Table device_entries();  // capabilities, swapchain, window and path vertices
Table key_entries();     // make_key
Table text_entries();    // text objects
// The `Image` rows.
Table image_entries();
// The rows of the other classes.
Table geometry_entries();
Table material_entries();
Table material_block_entries();
Table instances_entries();
Table input_buffer_entries();
Table atlas_entries();
// `Font`, bound in "vorn: render/font" only.
Table font_entries();
// The skeletal classes: Clip, Skeleton, Skin, Pose, PoseGraph, PoseNode.
Table clip_entries();
Table skeleton_entries();
Table skin_entries();
Table pose_entries();
Table pose_graph_entries();
Table pose_node_entries();
// Image.get_resource(_), also Render.resource_get_image(_).
void vorn_render_Image_get_resource(WrenVM* vm);

// --- readers ---------------------------------------------------------------------------------

// The number of a slot as a 64-bit integer: truncated toward zero, low bits kept; false for a
// slot that holds no finite number.
bool number_bits(WrenVM* vm, int slot, u64* out);
// The same for a number already read.
bool value_bits(double value, u64* out);
// Truncated toward zero into 32 bits; NaN and values outside the 32-bit range become
// 0x80000000.
i32 saturate_i32(double value);
// Truncated toward zero, the low 32 bits kept (0 for a slot that holds no finite number).
u32 low_bits(WrenVM* vm, int slot);
// A plain-number handle: its low 32 bits (0 for a slot that holds no finite number). A number
// with bits above those (another kind's handle) is false, after aborting with message unless
// that is null.
bool read_plain(WrenVM* vm, int slot, const char* message, u32* out);
// An input buffer: read_plain with "invalid input buffer".
bool read_input_buffer(WrenVM* vm, int slot, u32* out);
// A tagged handle: non-zero with the tag in bits 32 to 39; otherwise aborts with message.
bool read_tagged(WrenVM* vm, int slot, Tag tag, const char* message, u32* out);
// Null fails with null_message; the number 0 is handle 0; anything else as read_tagged.
bool read_optional_tagged(WrenVM* vm, int slot, Tag tag, const char* null_message, const char* message, u32* out);
// A string slot interned (read_name) or only hashed (hash_name); false after aborting the
// fiber with "<role> must be a string.".
bool read_name(WrenVM* vm, int slot, const char* role, ID32* out);
bool hash_name(WrenVM* vm, int slot, const char* role, ID32* out);
// A matrix: a Floats of at least 16 items, or a list of at least 16 numbers (column-major).
bool read_mat4(WrenVM* vm, int slot, vorn::render::float4x4* out);
// Position, rotation (Euler radians) and scale lists: T x R x S.
bool read_transform(WrenVM* vm, int position, int rotation, int scale, vorn::render::float4x4* out);
// A list of at least `needed` items in the slot; otherwise aborts with "expected a list!" or,
// after an error line with both counts, "expected a list with the right amount!".
bool need_items(WrenVM* vm, int slot, int needed);
// One instanced field's value from the slot into out (zeroed, packed_size(field) bytes).
u32 packed_size(const vorn::render::instancing::SchemaField& field);
bool read_instanced_value(WrenVM* vm, int slot, const vorn::render::instancing::SchemaField& field, u8* out);
// A zeroed buffer of one instanced field's packed size, freed with the value.
struct InstancedValue {
  std::vector<u8> data;
  u8* bytes;
  u32 size;
  explicit InstancedValue(const vorn::render::instancing::SchemaField& field)
      : data(packed_size(field), 0), bytes(data.data()), size(packed_size(field)) {}
};
// A material argument: 0 is none; null aborts with "invalid material (null)", another tag
// with "invalid material".
bool read_optional_material(WrenVM* vm, int slot, u32* out);

// A text run over characters first to last as start and length: first below 0 starts at 0, a
// negative last runs to the end, and a length past 2^31 - 1 is cut there (the text clamps each
// run to its characters when it resolves them).
void text_run(i32 first, i32 last, i32* start, i32* length);
// An alignment number: the five values pass, anything else gives `otherwise`.
vorn::render::TextAlign text_align(i32 value, vorn::render::TextAlign otherwise);

// A fresh per-frame block of the type (one row per result), or 0 when the type is not defined.
vorn::blocks::BlockStruct frame_block(ID32 type);

// --- writers ---------------------------------------------------------------------------------

// tag x 2^32 + handle into slot 0; 0 for handle 0.
void write_handle(WrenVM* vm, Tag tag, u32 handle);
// A new list of the values into slot 0.
void write_float_list(WrenVM* vm, const float* values, int count);
// The registered text of an id into slot 0; null for 0 or an id without text.
void write_id_text(WrenVM* vm, ID32 id);

// --- objects read by field position ----------------------------------------------------------

// Reads fields of the instance in `slot` through the scratch slot after the call's slots.
struct Fields {
  WrenVM* vm;
  int slot;
  int scratch;
  int count;  // -1 when the slot holds no instance
  Fields(WrenVM* vm, int slot);
  // Aborts with "<what> needs N fields, got M" unless the instance has at least `needed`.
  bool require(int needed, const char* what);
  WrenType kind(int field);
  double number(int field);  // 0 for a field that holds no number
  i32 int32(int field);      // saturate_i32 of number
  u32 bits32(int field);     // low 32 bits of the truncated number
  ID32 name(int field);      // a String interned; 0 for anything else or ""
};
// The 66 fields of a pass part from field p on.
void read_pass_targets(Fields& f, int p, vorn::render::PassDest& out);

}  // namespace vorn::script::render
