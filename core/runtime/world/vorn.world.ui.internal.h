#pragma once

// What the UI's sources share and nothing else needs.

#include "core/runtime/world/vorn.world.ui.h"

namespace vorn::world::ui {

// The universe's registry, made on first use.
UIRegistry& make_registry();
bool finite(f32 v);
// Frees one control's record and data block and drops it from every map and list of the
// registry and of its context (no events, no tree bookkeeping beyond the context's lists).
void release_control(UIRegistry& r, UIData& ui, Control c);
// Recomputes the absolute bounds of a control and its subtree from their relative bounds.
void rescale_subtree(UIData& ui, Control c);
// Start-up pieces of the modifiers: their block types (when no asset defined them), their
// hooks, and the listener of block redefinitions.
void define_modifier_blocks();
void register_modifier_hooks();
void connect_defined(UIRegistry& r);
// Stops listening for block redefinitions and configuration changes.
void disconnect_defined(UIRegistry& r);
// Frees the text store a control owns (control release).
void release_text_store(UIRegistry& r, ControlData& d);
// Drops the render state of a context (context release).
void release_render(UIData& ui);
// Frees the type definition records and the text stores left (universe release).
void release_type_handlers(UIRegistry& r);

// Field reads of one block row that fall back to a default when the row is not valid, the
// block lacks the field or the field has another type; writes skip in those cases.
struct Row {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  bool valid = false;
};
Row row_of(const ModifierView& v);
// The first row of a control's data block.
Row data_row(const ControlData& d);
i32 field_of(const Row& r, const char* name);
bool has_field(const Row& r, const char* name);
blocks::BlockFieldValue value_of(const Row& r, const char* name, i32 element = -1);
f64 read_number(const Row& r, const char* name, f64 fallback);
bool read_bool(const Row& r, const char* name, bool fallback);
glm::vec2 read_vec2(const Row& r, const char* name, glm::vec2 fallback);
glm::vec4 read_vec4(const Row& r, const char* name, glm::vec4 fallback);
ID32 read_id(const Row& r, const char* name, ID32 fallback);
blocks::Address read_address(const Row& r, const char* name, i32 element = -1);
blocks::BlockStruct read_object(const Row& r, const char* name);
u32 read_handle(const Row& r, const char* name);
void write_number(const Row& r, const char* name, f64 value);

}  // namespace vorn::world::ui
