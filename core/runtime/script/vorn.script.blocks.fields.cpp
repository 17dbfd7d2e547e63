// Block methods on field values: descriptions, reads and writes by field key and by dotted
// path, array fields element by element, and values per variant tag. Field keys, indices and
// elements are checked against the block before any access.

#include <cstdlib>
#include <cstring>

#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"

namespace vorn::script::blocks {

namespace {

namespace bs = vorn::blocks;

// The block, instance and field of slots 1-3 when all are live; `field` is the slot's plain
// index, or with `keyed` the index bits of a field key (the mode goes to `mode`).
struct FieldArgs {
  BlockStruct block = 0;
  BlockInstance instance = 0;
  i32 field = -1;
  u32 mode = 0;
  bool block_ok = false;
  bool instance_ok = false;
  bool field_ok = false;
  bool ok() const { return block_ok && instance_ok && field_ok; }
};

FieldArgs field_args(WrenVM* vm, bool keyed, int field_slot = 3) {
  FieldArgs a;
  a.block = handle_at(vm, 1);
  a.block_ok = a.block != 0 && bs::valid_block(a.block);
  a.instance = handle_at(vm, 2);
  a.instance_ok = a.block_ok && a.instance != 0 && bs::valid_instance(a.block, a.instance);
  i64 f = -1;
  if (keyed) {
    bool number = wrenGetSlotType(vm, field_slot) == WREN_TYPE_NUM;
    FieldKey key = split_field_key(number ? (u32)wrap_integer(wrenGetSlotDouble(vm, field_slot)) : 0);
    f = number ? key.field : -1;
    a.mode = key.mode;
  } else {
    f = index_at(vm, field_slot);
  }
  a.field_ok = a.block_ok && f >= 0 && f < bs::field_count(a.block);
  a.field = a.field_ok ? (i32)f : -1;
  return a;
}

bool is_array(const FieldArgs& a) { return a.field_ok && bs::field_is_array(a.block, a.field); }

// An element index of the slot inside the array field; -1 otherwise.
i32 element_in(WrenVM* vm, int slot, const FieldArgs& a) {
  i64 e = index_at(vm, slot);
  if (!a.ok() || !is_array(a) || e < 0 || e >= bs::field_array_count(a.block, a.instance, a.field)) return -1;
  return (i32)e;
}

// The whole array field as a new list in slot 0 (three slots: value, element, scratch).
void array_to_list(WrenVM* vm, BlockStruct b, BlockInstance x, i32 field, u32 mode) {
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  i32 n = bs::field_array_count(b, x, field);
  for (i32 i = 0; i < n; ++i) {
    field_value_to_wren(vm, bs::field_value_at(b, x, field, i), mode, 1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void value_to_slot0(WrenVM* vm, const BlockFieldValue& value, u32 mode) {
  wrenEnsureSlots(vm, 2);
  field_value_to_wren(vm, value, mode, 0, 1);
}

// Writes the list of the slot over a whole array field: resized to the list's length, then
// element by element through slot 1.
void list_to_array(WrenVM* vm, int list_slot, BlockStruct b, BlockInstance x, i32 field, u32 mode) {
  if (wrenGetSlotType(vm, list_slot) != WREN_TYPE_LIST) {
    abort_fiber(vm, "field is an array, expected a list for set call!");
    return;
  }
  int n = wrenGetListCount(vm, list_slot);
  bs::field_array_resize(b, x, field, n);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, list_slot, i, 1);
    wren_to_field(vm, 1, b, x, field, i, mode);
  }
}

// An element id argument: a String of six characters; otherwise the fiber is aborted.
bool element_id_at(WrenVM* vm, int slot, bs::BlockElementId* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiber(vm, "expected a string for the ID!");
    return false;
  }
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, slot, &length);
  if (length != 6) {
    abort_fiber(vm, "expected a string with 6 characters for the ID!");
    return false;
  }
  memset(out->id, 0, sizeof(out->id));
  memcpy(out->id, text, 6);
  return true;
}

void set_pair(WrenVM* vm, double a, double b) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotDouble(vm, 1, a);
  wrenInsertInList(vm, 0, -1, 1);
  wrenSetSlotDouble(vm, 1, b);
  wrenInsertInList(vm, 0, -1, 1);
}

// --- field description -------------------------------------------------------------------------

void vorn_blocks_Block_field_count(WrenVM* vm) {
  BlockStruct b = handle_at(vm, 1);
  if (b == 0) return abort_fiber(vm, "invalid block! The block passed in isn't valid");
  wrenSetSlotDouble(vm, 0, bs::valid_block(b) ? (double)bs::field_count(b) : 0.0);
}

void vorn_blocks_Block_field_name(WrenVM* vm) {
  BlockStruct b;
  i32 f;
  wrenSetSlotDouble(vm, 0, described_field(vm, &b, &f) ? (double)bs::field_name(b, f) : 0.0);
}

void vorn_blocks_Block_field_index(WrenVM* vm) {
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING)
    return abort_fiber(vm, "invalid field name! The field name passed in isn't a string");
  BlockStruct b = handle_at(vm, 1);
  int length = 0;
  const char* name = wrenGetSlotBytes(vm, 2, &length);
  bool live = b != 0 && bs::valid_block(b);
  wrenSetSlotDouble(vm, 0, live ? (double)bs::get_field_index(b, core::hash_32(name, (u64)length)) : -1.0);
}

void vorn_blocks_Block_field_type(WrenVM* vm) {
  BlockStruct b;
  i32 f;
  wrenSetSlotDouble(vm, 0, described_field(vm, &b, &f) ? (double)(u32)bs::field_type(b, f) : 0.0);
}

void vorn_blocks_Block_field_type_id(WrenVM* vm) {
  BlockStruct b;
  i32 f;
  bs::BlockTypeKey key = described_field(vm, &b, &f) ? bs::field_type_id(b, f) : bs::BlockTypeKey{0, 0};
  set_pair(vm, (double)key.source, (double)key.type);
}

void vorn_blocks_Block_field_type_id_path(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  if (!p.resolved()) return abort_fiber(vm, "empty or invalid field path!");
  bs::BlockTypeKey key = bs::field_type_id(p.leaf, p.field);
  set_pair(vm, (double)key.source, (double)key.type);
}

void vorn_blocks_Block_field_is_array(WrenVM* vm) {
  BlockStruct b;
  i32 f;
  wrenSetSlotBool(vm, 0, described_field(vm, &b, &f) && bs::field_is_array(b, f));
}

void vorn_blocks_Block_make_special_index(WrenVM* vm) {
  u32 index = (u32)wrap_integer(wrenGetSlotType(vm, 1) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 1) : 0.0);
  u32 mode = (u32)wrap_integer(wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 0.0);
  wrenSetSlotDouble(vm, 0, (double)make_field_key(index, mode));
}

// --- values --------------------------------------------------------------------------------------------

void vorn_blocks_Block_field_get(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  if (!a.ok()) return wrenSetSlotNull(vm, 0);
  if (is_array(a)) return array_to_list(vm, a.block, a.instance, a.field, a.mode);
  value_to_slot0(vm, bs::field_value_at(a.block, a.instance, a.field, 0), a.mode);
}

void vorn_blocks_Block_field_get_4(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  if (!a.ok()) return wrenSetSlotNull(vm, 0);
  i64 e = index_at(vm, 4);
  if (!is_array(a) && e != 0) return abort_fiber(vm, "field is not an array! array indices must be 0 if not an array!");
  // An element outside the array reads as the zero value of the field's type.
  i32 e32 = is_array(a) ? element_in(vm, 4, a) : 0;
  BlockFieldValue v = e32 >= 0 ? bs::field_value_at(a.block, a.instance, a.field, e32) : bs::zero_value(bs::field_type(a.block, a.field));
  value_to_slot0(vm, v, a.mode);
}

void vorn_blocks_Block_field_get_path(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  if (!p.resolved()) return abort_fiber(vm, "empty or invalid field path!");
  if (!bs::valid_instance(p.leaf, p.instance)) return wrenSetSlotNull(vm, 0);
  if (p.element < 0 && bs::field_is_array(p.leaf, p.field)) return array_to_list(vm, p.leaf, p.instance, p.field, kModeValue);
  value_to_slot0(vm, bs::field_value_at(p.leaf, p.instance, p.field, p.element < 0 ? 0 : p.element), kModeValue);
}

void vorn_blocks_Block_field_set(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  if (!a.block_ok) return abort_fiber(vm, "field_set called with invalid block!");
  if (!a.instance_ok) return abort_fiber(vm, "set field called for invalid instance!");
  if (!a.field_ok) return abort_fiber(vm, "field_set called with a field key that names no field of the block!");
  if (is_array(a)) return list_to_array(vm, 4, a.block, a.instance, a.field, a.mode);
  wren_to_field(vm, 4, a.block, a.instance, a.field, 0, a.mode);
}

void vorn_blocks_Block_field_set_5(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  if (!a.block_ok) return abort_fiber(vm, "field_set(index) called with invalid block!");
  if (!a.instance_ok) return abort_fiber(vm, "field_set(index) called with invalid instance!");
  if (!a.field_ok || !is_array(a)) return abort_fiber(vm, "field is not an array!");
  i32 e = element_in(vm, 4, a);
  if (e < 0) return abort_fiber(vm, "field_set(index) array_index out of bounds");
  wren_to_field(vm, 5, a.block, a.instance, a.field, e, a.mode);
}

void vorn_blocks_Block_field_set_path(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  if (!p.resolved()) return abort_fiber(vm, "empty or invalid field path!");
  if (!bs::valid_instance(p.leaf, p.instance)) return abort_fiber(vm, "set field called for invalid instance!");
  if (p.element >= 0 || !bs::field_is_array(p.leaf, p.field))
    return wren_to_field(vm, 4, p.leaf, p.instance, p.field, p.element < 0 ? 0 : p.element, kModeValue);
  list_to_array(vm, 4, p.leaf, p.instance, p.field, kModeValue);
}

void vorn_blocks_Block_field_reset_to_default(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  if (p.resolved() && bs::valid_instance(p.root, p.root_instance)) bs::field_reset_to_default(p.root, p.root_instance, p.path);
}

void vorn_blocks_Block_field_path_leaf(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  set_pair(vm, p.resolved() ? (double)(u32)p.leaf : 0.0, p.resolved() ? (double)p.instance : 0.0);
}

void vorn_blocks_Block_get_leaf_info(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  double out[4] = {0, 0, -1, -1};
  if (p.resolved()) out[0] = (u32)p.leaf, out[1] = p.instance, out[2] = p.field, out[3] = p.element;
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (double v : out) {
    wrenSetSlotDouble(vm, 1, v);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_blocks_Block_get_field_path_skip_array(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  char* text = p.path.count ? bs::get_field_path_skip_array(p.path, p.root, p.root_instance) : nullptr;
  if (text && *text)
    wrenSetSlotString(vm, 0, text);
  else
    wrenSetSlotNull(vm, 0);
  free(text);
}

// --- arrays --------------------------------------------------------------------------------------------------

void vorn_blocks_Block_field_array_count(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  if (!a.ok()) return wrenSetSlotDouble(vm, 0, 0);
  wrenSetSlotDouble(vm, 0, is_array(a) ? (double)bs::field_array_count(a.block, a.instance, a.field) : -1.0);
}

// -1 for a field that is not an array (the store's answer); 0 for a dead row or no field.
void vorn_blocks_Block_field_array_capacity(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  wrenSetSlotDouble(vm, 0, a.ok() ? (double)bs::field_array_capacity(a.block, a.instance, a.field) : 0.0);
}

void vorn_blocks_Block_field_path_is_array(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  wrenSetSlotBool(vm, 0, p.resolved() && bs::field_is_array(p.leaf, p.field));
}

void vorn_blocks_Block_field_path_has(WrenVM* vm) { wrenSetSlotBool(vm, 0, path_args(vm, 3).path.count > 0); }

void vorn_blocks_Block_field_path_array_count(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  bool counted = p.resolved() && bs::valid_instance(p.leaf, p.instance);
  wrenSetSlotDouble(vm, 0, counted ? (double)bs::field_array_count(p.leaf, p.instance, p.field) : 0.0);
}

void vorn_blocks_Block_field_array_resize(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i64 n = index_at(vm, 4);
  // A field that is not an array keeps its value; the store still records and reports the resize.
  if (a.ok() && n >= 0 && n <= INT32_MAX) bs::field_array_resize(a.block, a.instance, a.field, (i32)n);
}

void vorn_blocks_Block_field_array_add(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  if (a.ok() && is_array(a)) bs::field_array_add(a.block, a.instance, a.field);
}

void vorn_blocks_Block_field_array_remove(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i32 e = element_in(vm, 4, a);
  if (e >= 0) bs::field_array_remove(a.block, a.instance, a.field, e);
}

void vorn_blocks_Block_field_array_swap(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i32 from = element_in(vm, 4, a), to = element_in(vm, 5, a);
  if (from >= 0 && to >= 0) bs::field_array_swap(a.block, a.instance, a.field, from, to);
}

void vorn_blocks_Block_field_array_clear(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  if (a.ok() && is_array(a)) bs::field_array_clear(a.block, a.instance, a.field);
}

void vorn_blocks_Block_field_path_array_remove(WrenVM* vm) {
  PathArgs p = path_args(vm, 3);
  if (p.path.count == 0 || !p.resolved()) return abort_fiber(vm, "can't remove at empty/invalid string path!");
  if (p.element < 0) return abort_fiber(vm, "string path does not point to array index");
  bs::field_array_remove(p.leaf, p.instance, p.field, p.element);
}

void vorn_blocks_Block_field_array_index_of_element_id(WrenVM* vm) {
  bs::BlockElementId id;
  if (!element_id_at(vm, 4, &id)) return;
  FieldArgs a = field_args(vm, false);
  wrenSetSlotDouble(vm, 0, a.ok() && is_array(a) ? (double)bs::field_array_index_of_by_id(a.block, a.instance, a.field, id) : -1.0);
}

void vorn_blocks_Block_field_array_get_element_id(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i32 e = element_in(vm, 4, a);
  if (e < 0) return wrenSetSlotString(vm, 0, "");
  bs::BlockElementId id = bs::field_array_get_element_id(a.block, a.instance, a.field, e);
  id.id[6] = 0;
  wrenSetSlotString(vm, 0, id.id);
}

void vorn_blocks_Block_field_array_set_element_id(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i32 e = element_in(vm, 4, a);
  if (e < 0) return;
  bs::BlockElementId id;
  if (element_id_at(vm, 5, &id)) bs::field_array_set_element_id(a.block, a.instance, a.field, e, id);
}

void vorn_blocks_Block_field_array_get_element_order(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i32 e = element_in(vm, 4, a);
  wrenSetSlotDouble(vm, 0, e >= 0 ? (double)bs::field_array_get_element_order(a.block, a.instance, a.field, e) : -1.0);
}

void vorn_blocks_Block_field_array_set_element_order(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  i32 e = element_in(vm, 4, a);
  i64 order = index_at(vm, 5);
  if (e >= 0 && order >= INT32_MIN && order <= INT32_MAX)
    bs::field_array_set_element_order(a.block, a.instance, a.field, e, (i32)order);
}

void vorn_blocks_Block_field_array_get_element_order_range(WrenVM* vm) {
  FieldArgs a = field_args(vm, false);
  if (!a.ok() || !is_array(a)) return set_pair(vm, -1, -1);
  if (bs::field_array_count(a.block, a.instance, a.field) == 0) return set_pair(vm, 2147483647.0, -2147483648.0);
  glm::ivec2 range = bs::field_array_get_element_order_range(a.block, a.instance, a.field);
  set_pair(vm, range.x, range.y);
}

// --- variants ------------------------------------------------------------------------------------------------------

// The interned canonical tag of the slot's text; 0 (logged by the store) when it is no valid
// tag list, 0 when the slot holds no string.
ID32 variant_tag_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  return bs::variant_tag(wrenGetSlotString(vm, slot));
}

void vorn_blocks_Block_variant_get(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  ID32 tag = variant_tag_at(vm, 4);
  if (!a.ok()) return wrenSetSlotNull(vm, 0);
  value_to_slot0(vm, bs::variant_value(a.block, a.instance, a.field, -1, tag), a.mode);
}

void vorn_blocks_Block_variant_has(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  ID32 tag = variant_tag_at(vm, 4);
  wrenSetSlotBool(vm, 0, a.ok() && tag != 0 && bs::variant_has(a.block, a.instance, a.field, -1, tag));
}

void vorn_blocks_Block_variant_set(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  if (!a.block_ok) return abort_fiber(vm, "variant_set called with invalid block!");
  if (!a.instance_ok) return abort_fiber(vm, "variant_set called with invalid instance!");
  if (!a.field_ok) return abort_fiber(vm, "variant_set called with a field key that names no field of the block!");
  ID32 tag = variant_tag_at(vm, 4);
  BlockFieldValue value;
  wren_to_value(value, vm, bs::field_type(a.block, a.field));
  if (value.type == BlockFieldType::invalid)
    return abort_fiber(vm, "variant_set called with a value type that variants don't handle yet!");
  if (tag != 0) bs::variant_set(a.block, a.instance, a.field, -1, tag, value);
}

void vorn_blocks_Block_variant_remove(WrenVM* vm) {
  FieldArgs a = field_args(vm, true);
  ID32 tag = variant_tag_at(vm, 4);
  if (a.ok() && tag != 0) bs::variant_remove(a.block, a.instance, a.field, -1, tag);
}

const Entry kFieldEntries[] = {
    {"field_count(_)", vorn_blocks_Block_field_count},
    {"field_name(_,_)", vorn_blocks_Block_field_name},
    {"field_index(_,_)", vorn_blocks_Block_field_index},
    {"field_type(_,_)", vorn_blocks_Block_field_type},
    {"field_type_id(_,_)", vorn_blocks_Block_field_type_id},
    {"field_type_id_path(_,_,_)", vorn_blocks_Block_field_type_id_path},
    {"field_is_array(_,_)", vorn_blocks_Block_field_is_array},
    {"make_special_index(_,_)", vorn_blocks_Block_make_special_index},
    {"field_get(_,_,_)", vorn_blocks_Block_field_get},
    {"field_get(_,_,_,_)", vorn_blocks_Block_field_get_4},
    {"field_get_path(_,_,_)", vorn_blocks_Block_field_get_path},
    {"field_set(_,_,_,_)", vorn_blocks_Block_field_set},
    {"field_set(_,_,_,_,_)", vorn_blocks_Block_field_set_5},
    {"field_set_path(_,_,_,_)", vorn_blocks_Block_field_set_path},
    {"field_reset_to_default(_,_,_)", vorn_blocks_Block_field_reset_to_default},
    {"field_path_leaf(_,_,_)", vorn_blocks_Block_field_path_leaf},
    {"get_leaf_info(_,_,_)", vorn_blocks_Block_get_leaf_info},
    {"get_field_path_skip_array(_,_,_)", vorn_blocks_Block_get_field_path_skip_array},
    {"field_array_count(_,_,_)", vorn_blocks_Block_field_array_count},
    {"field_array_capacity(_,_,_)", vorn_blocks_Block_field_array_capacity},
    {"field_path_is_array(_,_,_)", vorn_blocks_Block_field_path_is_array},
    {"field_path_has(_,_,_)", vorn_blocks_Block_field_path_has},
    {"field_path_array_count(_,_,_)", vorn_blocks_Block_field_path_array_count},
    {"field_array_resize(_,_,_,_)", vorn_blocks_Block_field_array_resize},
    {"field_array_add(_,_,_)", vorn_blocks_Block_field_array_add},
    {"field_array_remove(_,_,_,_)", vorn_blocks_Block_field_array_remove},
    {"field_array_swap(_,_,_,_,_)", vorn_blocks_Block_field_array_swap},
    {"field_array_clear(_,_,_)", vorn_blocks_Block_field_array_clear},
    {"field_path_array_remove(_,_,_)", vorn_blocks_Block_field_path_array_remove},
    {"field_array_index_of_element_id(_,_,_,_)", vorn_blocks_Block_field_array_index_of_element_id},
    {"field_array_get_element_id(_,_,_,_)", vorn_blocks_Block_field_array_get_element_id},
    {"field_array_set_element_id(_,_,_,_,_)", vorn_blocks_Block_field_array_set_element_id},
    {"field_array_get_element_order(_,_,_,_)", vorn_blocks_Block_field_array_get_element_order},
    {"field_array_set_element_order(_,_,_,_,_)", vorn_blocks_Block_field_array_set_element_order},
    {"field_array_get_element_order_range(_,_,_)", vorn_blocks_Block_field_array_get_element_order_range},
    {"variant_get(_,_,_,_)", vorn_blocks_Block_variant_get},
    {"variant_has(_,_,_,_)", vorn_blocks_Block_variant_has},
    {"variant_set(_,_,_,_,_)", vorn_blocks_Block_variant_set},
    {"variant_remove(_,_,_,_)", vorn_blocks_Block_variant_remove},
};

}  // namespace

// The block and field of slots 1 and 2 (descriptions take no instance).
bool described_field(WrenVM* vm, BlockStruct* b, i32* field) {
  *b = handle_at(vm, 1);
  i64 f = index_at(vm, 2);
  if (*b == 0 || !bs::valid_block(*b) || f < 0 || f >= bs::field_count(*b)) return false;
  *field = (i32)f;
  return true;
}

// Resolves the path text of the slot from the block and instance of slots 1 and 2.
PathArgs path_args(WrenVM* vm, int slot) {
  PathArgs p;
  p.root = handle_at(vm, 1);
  p.root_instance = handle_at(vm, 2);
  if (p.root == 0 || !bs::valid_block(p.root) || wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return p;
  p.path = bs::field_path_from_cstr(p.root, p.root_instance, wrenGetSlotString(vm, slot));
  if (p.path.count == 0) return p;
  p.instance = p.root_instance;
  p.leaf = bs::field_path_leaf(p.root, p.instance, p.path);
  if (!p.leaf) return p;
  const bs::BlockFieldPathEntry& last = p.path.path[p.path.count - 1];
  if (last.field_index < 0 || last.field_index >= bs::field_count(p.leaf)) {
    p.leaf = 0;
    return p;
  }
  p.field = last.field_index;
  if (!bs::element_id_empty(last.array_id) && bs::field_is_array(p.leaf, p.field) && bs::valid_instance(p.leaf, p.instance))
    p.element = bs::field_array_index_of_by_id(p.leaf, p.instance, p.field, last.array_id);
  return p;
}

const Entry* field_entries(u32* count) {
  *count = (u32)(sizeof(kFieldEntries) / sizeof(kFieldEntries[0]));
  return kFieldEntries;
}

}  // namespace vorn::script::blocks
