// "vorn: blocks": the binder of the class Block, and its methods on block types, whole blocks,
// instances and the binary and text forms. Blocks and instances travel as numbers holding
// their handles; a type travels as its name. A handle that names no live block gives the
// neutral answer (0, false, null, an empty list) and writes nothing.

#include "core/runtime/script/vorn.script.blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.set.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::blocks {

namespace {

namespace bs = vorn::blocks;

// --- argument helpers ------------------------------------------------------------------------

// The live block of the slot, or 0.
BlockStruct live_block(WrenVM* vm, int slot) {
  BlockStruct b = handle_at(vm, slot);
  return b != 0 && bs::valid_block(b) ? b : BlockStruct(0);
}

// The type name of the slot, interned; 0 when it is no string.
ID32 type_name_at(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, slot, &length);
  return vorn::strings::add(text, (u32)length);
}

const char* bytes_at(WrenVM* vm, int slot, int* length) {
  *length = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return nullptr;
  return wrenGetSlotBytes(vm, slot, length);
}

bool bool_at(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

void set_number(WrenVM* vm, double value) { wrenSetSlotDouble(vm, 0, value); }

// A new list of numbers in slot 0.
void set_numbers(WrenVM* vm, std::initializer_list<double> values) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (double v : values) {
    wrenSetSlotDouble(vm, 1, v);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

u64 masked_53(u64 value) { return value & ((1ull << 53) - 1); }

// The 24 bytes of a block's type key and layout.
void type_key_bytes(BlockStruct block, u64 out[3]) {
  bs::BlockTypeKey key = bs::get_type(block);
  out[0] = key.source;
  out[1] = key.type;
  out[2] = bs::get_layout(block);
}

// --- types and layouts -----------------------------------------------------------------------------

void vorn_blocks_Block_define(WrenVM* vm) {
  ID32 id = type_name_at(vm, 1);
  int length = 0;
  const char* text = bytes_at(vm, 2, &length);
  if (!id || !text) {
    abort_fiber(vm, "Block.define expects the type name and the definition text as strings");
    return;
  }
  if (!bs::define(id, text, (u64)length)) spdlog::error("vorn / blocks / define / `{}` was not defined\n", vorn::strings::get(id));
}

void vorn_blocks_Block_has(WrenVM* vm) {
  ID32 id = type_name_at(vm, 1);
  wrenSetSlotBool(vm, 0, id != 0 && bs::has_block(id));
}

void vorn_blocks_Block_get_type_id(WrenVM* vm) {
  bs::BlockTypeKey key = bs::get_type(live_block(vm, 1));
  set_numbers(vm, {(double)key.source, (double)key.type});
}

void vorn_blocks_Block_type_key(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return set_number(vm, 0);
  u64 bytes[3];
  type_key_bytes(b, bytes);
  set_number(vm, (double)masked_53(core::hash_64(bytes, sizeof(bytes))));
}

void vorn_blocks_Block_make_key_for(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  BlockInstance x = handle_at(vm, 2);
  if (!b) return set_number(vm, 0);
  u64 bytes[5];
  type_key_bytes(b, bytes);
  bytes[3] = ((u64)(u32)b << 32) | x;
  bytes[4] = bs::valid_instance(b, x) ? bs::get_handle(b, x) : 0;
  set_number(vm, (double)masked_53(core::hash_64(bytes, sizeof(bytes))));
}

void vorn_blocks_Block_stamp(WrenVM* vm) { set_number(vm, (double)bs::get_stamp(live_block(vm, 1))); }

void vorn_blocks_Block_layout(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  set_number(vm, b ? (double)bs::get_layout(b) : 0.0);
}

void vorn_blocks_Block_move_to_current_layout(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  wrenSetSlotBool(vm, 0, b && bs::move_to_current_layout(b));
}

void vorn_blocks_Block_field_removed(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  i64 f = index_at(vm, 2);
  wrenSetSlotBool(vm, 0, b && f >= 0 && f < bs::field_count(b) && bs::field_removed(b, (i32)f));
}

void vorn_blocks_Block_field_order(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  if (!b) return;
  vn::Array<i32> order(vn::scratch_allocator());
  vn::array::resize(order, (u64)bs::field_count(b));
  i32 n = bs::field_order(b, order.items, (i32)order.count);
  for (i32 i = 0; i < n && i < (i32)order.count; ++i) {
    wrenSetSlotDouble(vm, 1, (double)order.items[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_blocks_Block_map_field_index(WrenVM* vm) {
  BlockStruct from = live_block(vm, 1);
  i64 f = index_at(vm, 2);
  BlockStruct to = live_block(vm, 3);
  if (!from || !to || f < 0 || f >= bs::field_count(from)) return set_number(vm, -1);
  set_number(vm, (double)bs::map_field_index(from, (i32)f, to));
}

void vorn_blocks_Block_default_for_type(WrenVM* vm) {
  wrenEnsureSlots(vm, 4);
  field_value_to_wren(vm, bs::zero_value((BlockFieldType)handle_at(vm, 1)), kModeValue, 0, 1);
}

// --- whole blocks ------------------------------------------------------------------------------------

void vorn_blocks_Block_create(WrenVM* vm) {
  ID32 id = type_name_at(vm, 1);
  set_number(vm, id && bs::has_block(id) ? (double)(u32)bs::create(id) : 0.0);
}

void vorn_blocks_Block_frame_create(WrenVM* vm) {
  ID32 id = type_name_at(vm, 1);
  set_number(vm, id && bs::has_block(id) ? (double)(u32)bs::create_frame_block(id) : 0.0);
}

void vorn_blocks_Block_type_create(WrenVM* vm) {
  bs::BlockTypeKey key{type_name_at(vm, 1), type_name_at(vm, 2)};
  set_number(vm, key.source ? (double)(u32)bs::type_create(key.key()) : 0.0);
}

void vorn_blocks_Block_create_2(WrenVM* vm) {
  ID32 name = type_name_at(vm, 1);
  int length = 0;
  const char* text = bytes_at(vm, 2, &length);
  if (!text) return set_number(vm, 0);
  set_number(vm, (double)(u32)bs::create_from_vn_text(name, text, (u64)length));
}

void vorn_blocks_Block_valid(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return wrenSetSlotBool(vm, 0, false);
  wrenSetSlotBool(vm, 0, live_block(vm, 1) != 0);
}

void vorn_blocks_Block_destroy(WrenVM* vm) {
  if (BlockStruct b = live_block(vm, 1)) bs::destroy(b);
}

void vorn_blocks_Block_duplicate(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  set_number(vm, b ? (double)(u32)bs::duplicate(b) : 0.0);
}

void vorn_blocks_Block_valid_instance(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  BlockInstance x = handle_at(vm, 2);
  wrenSetSlotBool(vm, 0, b && x && bs::valid_instance(b, x));
}

// Both blocks live and of one type key; otherwise logged and refused.
bool same_type_pair(BlockStruct a, BlockStruct b, const char* op) {
  if (!a || !b) return false;
  if (bs::get_type(a) == bs::get_type(b)) return true;
  spdlog::error("vorn / blocks / {} / blocks {} and {} have different type keys\n", op, (u32)a, (u32)b);
  return false;
}

void vorn_blocks_Block_append(WrenVM* vm) {
  BlockStruct into = live_block(vm, 1), from = live_block(vm, 2);
  if (same_type_pair(into, from, "append")) bs::append(into, from, false);
}

void vorn_blocks_Block_merge_instances(WrenVM* vm) {
  BlockStruct into = live_block(vm, 1), from = live_block(vm, 2);
  if (same_type_pair(into, from, "merge_instances")) bs::merge_instances(into, from, bool_at(vm, 3));
}

// --- instances -----------------------------------------------------------------------------------------

void vorn_blocks_Block_add(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return set_number(vm, 0);
  if (bs::get_parent(b).block != 0) {
    abort_fiber(vm,
                "Block.add: cannot add another instance to a storage that has been assigned into a parent Object slot. "
                "The slot requires single instance blocks atm. Use field_array_add on the parent's list field and write "
                "fields in place, or use Block.duplicate_from to grab your instance into a new block before assignment");
    return;
  }
  set_number(vm, (double)bs::add(b, handle_at(vm, 2)));
}

void vorn_blocks_Block_remove(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  BlockInstance x = handle_at(vm, 2);
  if (b && x && bs::valid_instance(b, x)) bs::remove(b, x);
}

void vorn_blocks_Block_count(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return abort_fiber(vm, "invalid block passed in, use Block.valid");
  set_number(vm, (double)bs::instance_count(b));
}

void vorn_blocks_Block_capacity(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return abort_fiber(vm, "invalid block passed in, use Block.valid");
  set_number(vm, (double)bs::instance_capacity(b));
}

void vorn_blocks_Block_clear(WrenVM* vm) {
  if (BlockStruct b = live_block(vm, 1)) bs::clear(b);
}

void vorn_blocks_Block_reserve(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  i64 n = index_at(vm, 2);
  if (b && n > 0 && n <= INT32_MAX) bs::reserve(b, (i32)n);
}

void vorn_blocks_Block_trim(WrenVM* vm) {
  if (BlockStruct b = live_block(vm, 1)) bs::trim(b);
}

// The live block and instance of slots 1 and 2; false when either is not live.
bool live_row(WrenVM* vm, BlockStruct* b, BlockInstance* x) {
  *b = live_block(vm, 1);
  *x = handle_at(vm, 2);
  return *b && *x && bs::valid_instance(*b, *x);
}

void vorn_blocks_Block_set_handle(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  if (live_row(vm, &b, &x)) bs::set_handle(b, x, handle_at(vm, 3));
}

void vorn_blocks_Block_get_handle(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  set_number(vm, live_row(vm, &b, &x) ? (double)bs::get_handle(b, x) : 0.0);
}

void vorn_blocks_Block_get_handle_3(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  u32 handle = live_row(vm, &b, &x) ? bs::get_handle(b, x) : 0;
  set_number(vm, (double)core::tag(handle, (core::Tag)(i8)index_at(vm, 3)));
}

void vorn_blocks_Block_get(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  set_number(vm, b ? (double)bs::get_instance(b, handle_at(vm, 2)) : 0.0);
}

void vorn_blocks_Block_get_3(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  u64 tagged = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrap_integer(wrenGetSlotDouble(vm, 2)) : 0;
  if (!core::check_tag(tagged, (core::Tag)(i8)index_at(vm, 3))) return abort_fiber(vm, "invalid handle for given tag!");
  set_number(vm, b ? (double)bs::get_instance(b, (u32)tagged) : 0.0);
}

void vorn_blocks_Block_get_at(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  i64 row = index_at(vm, 2);
  if (!b) return set_number(vm, 0);
  if (row < 0 || row >= bs::instance_count(b)) return abort_fiber(vm, "instance outside range");
  set_number(vm, (double)bs::get_instance_at(b, (i32)row));
}

void vorn_blocks_Block_set_transient(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  if (!live_row(vm, &b, &x)) return;
  bool on = bool_at(vm, 3), flag = bool_at(vm, 4);
  // Starting, the flag makes an ignored span; ending, it commits the span.
  if (on)
    bs::set_transient(b, x, true, false, flag);
  else
    bs::set_transient(b, x, false, flag, false);
}

void vorn_blocks_Block_get_transient(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  wrenSetSlotBool(vm, 0, live_row(vm, &b, &x) && bs::get_transient(b, x));
}

void vorn_blocks_Block_get_parent(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return set_numbers(vm, {0, 0, 0, -1});
  bs::BlockParentLoc p = bs::get_parent(b);
  set_numbers(vm, {(double)(u32)p.block, (double)p.instance, (double)p.field_index, (double)p.array_index});
}

// The root of slots 1-4 (block, instance, field, element) and the path text from it; false
// for a dead block or a field index outside the block.
bool root_of(WrenVM* vm, BlockStruct* root, BlockInstance* instance, char** text) {
  BlockStruct b = live_block(vm, 1);
  i64 f = index_at(vm, 3), e = index_at(vm, 4);
  if (!b || f < 0 || f >= bs::field_count(b) || e < -1 || e > INT32_MAX) return false;
  *instance = handle_at(vm, 2);
  bs::BlockFieldPath path;
  *root = bs::get_root_block(b, *instance, (i32)f, (i32)e, path);
  *text = *root ? bs::get_root_path(path, *root, *instance) : nullptr;
  return *root != 0;
}

void vorn_blocks_Block_get_root_path(WrenVM* vm) {
  BlockStruct root;
  BlockInstance x;
  char* text = nullptr;
  if (!root_of(vm, &root, &x, &text)) return wrenSetSlotString(vm, 0, "");
  wrenSetSlotString(vm, 0, text ? text : "");
  free(text);
}

void vorn_blocks_Block_get_root_block(WrenVM* vm) {
  BlockStruct root = 0;
  BlockInstance x = 0;
  char* text = nullptr;
  bool found = root_of(vm, &root, &x, &text);
  set_numbers(vm, {(double)(u32)root, (double)x});
  wrenSetSlotString(vm, 1, found && text ? text : "");
  wrenInsertInList(vm, 0, -1, 1);
  free(text);
}

void vorn_blocks_Block_filter_handles(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  u32 from = 0;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NUM) {
    u64 tagged = wrap_integer(wrenGetSlotDouble(vm, 2));
    if (tagged != 0 && !core::check_tag(tagged, core::Tag::set))
      abort_fiber(vm, "invalid set");
    else
      from = (u32)tagged;
  }
  if (!vorn::set::initialized()) vorn::set::init();
  vn::Array<u32> handles(vn::scratch_allocator());
  if (from && vorn::set::valid(from))
    for (u32 i = 0, n = vorn::set::count(from); i < n; ++i) vn::array::push(handles, vorn::set::at(from, (i32)i));
  vn::Array<u32> rows(vn::scratch_allocator());
  if (b) bs::filter_handles(b, handles, rows, index_at(vm, 3) != 0);
  u32 out = vorn::set::create((u8)index_at(vm, 4));
  for (u32 x : rows) vorn::set::add(out, x);
  set_number(vm, (double)core::tag(out, core::Tag::set));
}

// --- stored forms ------------------------------------------------------------------------------------------

void vorn_blocks_Block_compile_to_bytes(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return wrenSetSlotNull(vm, 0);
  u64 size = 0;
  u8* bytes = bs::compile_to_bytes(b, size);
  if (!bytes) return wrenSetSlotNull(vm, 0);
  wrenSetSlotBytes(vm, 0, (const char*)bytes, (size_t)size);
  bs::free_bytes(bytes);
}

// Writes a stored form of slot 1's block to the path of slot 2.
void compile_file(WrenVM* vm, bool (*write)(BlockStruct, const char*)) {
  BlockStruct b = live_block(vm, 1);
  const char* path = io::slot_text(vm, 2);
  wrenSetSlotBool(vm, 0, b && path && *path && write(b, path));
}

void vorn_blocks_Block_compile_to_file(WrenVM* vm) { compile_file(vm, bs::compile_to_file); }
void vorn_blocks_Block_compile_to_vn_file(WrenVM* vm) { compile_file(vm, bs::compile_to_vn_file); }

void vorn_blocks_Block_compile_to_vn(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  if (!b) return wrenSetSlotNull(vm, 0);
  io::set_owned_string(vm, 0, bs::compile_to_vn(b));
}

void vorn_blocks_Block_compile_instance_to_vn(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  if (!live_row(vm, &b, &x)) return wrenSetSlotNull(vm, 0);
  io::set_owned_string(vm, 0, bs::compile_instance_to_vn(b, x, bool_at(vm, 3)));
}

void vorn_blocks_Block_parse(WrenVM* vm) {
  int length = 0;
  const char* bytes = bytes_at(vm, 1, &length);
  set_number(vm, bytes ? (double)(u32)bs::parse(bytes, (u64)length) : 0.0);
}

void vorn_blocks_Block_parse_onto(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  int length = 0;
  const char* bytes = bytes_at(vm, 2, &length);
  if (!b || !bytes) return;
  bs::BlockRowMap map;
  if (bool_at(vm, 3))
    map = [](BlockStruct into, u32) { return bs::get_instance_at(into, 0); };
  else
    map = [](BlockStruct into, u32 handle) { return bs::get_instance(into, handle); };
  bs::parse_onto(b, bytes, (u64)length, map);
}

void vorn_blocks_Block_parse_fields_vn(WrenVM* vm) {
  BlockStruct b;
  BlockInstance x;
  int length = 0;
  const char* text = bytes_at(vm, 3, &length);
  if (live_row(vm, &b, &x) && text) bs::parse_fields_vn_text(b, x, text, (u64)length);
}

void vorn_blocks_Block_append_3(WrenVM* vm) {
  BlockStruct b = live_block(vm, 1);
  int length = 0;
  const char* text = bytes_at(vm, 3, &length);
  if (b && text) bs::append_from_vn_text(b, type_name_at(vm, 2), text, (u64)length);
}

const Entry kBlockEntries[] = {
    {"define(_,_)", vorn_blocks_Block_define},
    {"has(_)", vorn_blocks_Block_has},
    {"get_type_id(_)", vorn_blocks_Block_get_type_id},
    {"type_key(_)", vorn_blocks_Block_type_key},
    {"make_key_for(_,_)", vorn_blocks_Block_make_key_for},
    {"stamp(_)", vorn_blocks_Block_stamp},
    {"layout(_)", vorn_blocks_Block_layout},
    {"move_to_current_layout(_)", vorn_blocks_Block_move_to_current_layout},
    {"field_removed(_,_)", vorn_blocks_Block_field_removed},
    {"field_order(_)", vorn_blocks_Block_field_order},
    {"map_field_index(_,_,_)", vorn_blocks_Block_map_field_index},
    {"default_for_type(_)", vorn_blocks_Block_default_for_type},
    {"create(_)", vorn_blocks_Block_create},
    {"frame_create(_)", vorn_blocks_Block_frame_create},
    {"type_create(_,_)", vorn_blocks_Block_type_create},
    {"create(_,_)", vorn_blocks_Block_create_2},
    {"valid(_)", vorn_blocks_Block_valid},
    {"destroy(_)", vorn_blocks_Block_destroy},
    {"duplicate(_)", vorn_blocks_Block_duplicate},
    {"valid_instance(_,_)", vorn_blocks_Block_valid_instance},
    {"append(_,_)", vorn_blocks_Block_append},
    {"merge_instances(_,_,_)", vorn_blocks_Block_merge_instances},
    {"add(_,_)", vorn_blocks_Block_add},
    {"remove(_,_)", vorn_blocks_Block_remove},
    {"count(_)", vorn_blocks_Block_count},
    {"capacity(_)", vorn_blocks_Block_capacity},
    {"clear(_)", vorn_blocks_Block_clear},
    {"reserve(_,_)", vorn_blocks_Block_reserve},
    {"trim(_)", vorn_blocks_Block_trim},
    {"set_handle(_,_,_)", vorn_blocks_Block_set_handle},
    {"get_handle(_,_)", vorn_blocks_Block_get_handle},
    {"get_handle(_,_,_)", vorn_blocks_Block_get_handle_3},
    {"get(_,_)", vorn_blocks_Block_get},
    {"get(_,_,_)", vorn_blocks_Block_get_3},
    {"get_at(_,_)", vorn_blocks_Block_get_at},
    {"set_transient(_,_,_,_)", vorn_blocks_Block_set_transient},
    {"get_transient(_,_)", vorn_blocks_Block_get_transient},
    {"get_parent(_)", vorn_blocks_Block_get_parent},
    {"get_root_path(_,_,_,_)", vorn_blocks_Block_get_root_path},
    {"get_root_block(_,_,_,_)", vorn_blocks_Block_get_root_block},
    {"filter_handles(_,_,_,_)", vorn_blocks_Block_filter_handles},
    {"compile_to_bytes(_)", vorn_blocks_Block_compile_to_bytes},
    {"compile_to_file(_,_)", vorn_blocks_Block_compile_to_file},
    {"compile_to_vn_file(_,_)", vorn_blocks_Block_compile_to_vn_file},
    {"compile_to_vn(_)", vorn_blocks_Block_compile_to_vn},
    {"compile_instance_to_vn(_,_,_)", vorn_blocks_Block_compile_instance_to_vn},
    {"parse(_)", vorn_blocks_Block_parse},
    {"parse_onto(_,_,_)", vorn_blocks_Block_parse_onto},
    {"parse_fields_vn(_,_,_)", vorn_blocks_Block_parse_fields_vn},
    {"append(_,_,_)", vorn_blocks_Block_append_3},
};

WrenForeignMethodFn find_entry(const Entry* table, u32 count, const char* signature) {
  for (u32 i = 0; i < count; ++i)
    if (strcmp(table[i].signature, signature) == 0) return table[i].fn;
  return nullptr;
}

struct Installer {
  Installer() { install(); }
};
const Installer g_installer;

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature) return nullptr;
  u32 count = 0;
  if (strcmp(class_name, "BlockAnim") == 0) {
    const Entry* anim = anim_entries(&count);
    return find_entry(anim, count, signature);
  }
  if (strcmp(class_name, "Block") != 0) return nullptr;
  if (WrenForeignMethodFn fn = find_entry(kBlockEntries, sizeof(kBlockEntries) / sizeof(kBlockEntries[0]), signature))
    return fn;
  for (const Entry* (*part)(u32*) : {field_entries, mark_entries, event_entries}) {
    const Entry* rows = part(&count);
    if (WrenForeignMethodFn fn = find_entry(rows, count, signature)) return fn;
  }
  return nullptr;
}

WrenForeignClassMethods bind_class(WrenVM*, const char*, const char*) { return WrenForeignClassMethods{nullptr, nullptr}; }

void install() {
  set_method_binder(Binder::blocks, bind_method);
  set_class_binder(Binder::blocks, bind_class);
}

}  // namespace vorn::script::blocks
