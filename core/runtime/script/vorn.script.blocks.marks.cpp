// Block methods on what a definition says about fields beyond their values: options with their
// tags (per type and per instance), field tags, groups, display ids, visibility, watch lists and
// the modified marks kept per field element. A handle, field or path that names nothing gives
// the neutral answer (an empty set, 0, null, false) and writes nothing.

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::blocks {

namespace {

namespace bs = vorn::blocks;
using IdList = vn::Array<ID32>;

// Slot 0 becomes the handle of a new set of the ids (item kind 0), tagged set.
void write_id_set(WrenVM* vm, const IdList& ids) {
  if (!vorn::set::initialized()) vorn::set::init();
  u32 s = vorn::set::create(0);
  if (ids.count > 0) vorn::set::reserve(s, (i32)ids.count);
  for (ID32 id : ids) vorn::set::add(s, id);
  wrenSetSlotDouble(vm, 0, (double)core::tag(s, core::Tag::set));
}

// An id answer: null for 0.
void write_id_or_null(WrenVM* vm, ID32 id) {
  if (id)
    wrenSetSlotDouble(vm, 0, (double)id);
  else
    wrenSetSlotNull(vm, 0);
}

// The text of the slot interned; 0 when it holds no string.
ID32 key_at(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? vorn::strings::add(wrenGetSlotString(vm, slot)) : 0;
}

// The live block, live instance (or instance 0 when taken) and field of slots 1-3.
struct MarkRow {
  BlockStruct block = 0;
  BlockInstance instance = 0;
  i32 field = -1;
  bool ok = false;
};
MarkRow row_at(WrenVM* vm, int field_slot = 3, bool instance_zero = false) {
  MarkRow r;
  r.block = handle_at(vm, 1);
  r.instance = handle_at(vm, 2);
  i64 f = index_at(vm, field_slot);
  r.ok = r.block && bs::valid_block(r.block) && (r.instance ? bs::valid_instance(r.block, r.instance) : instance_zero) && f >= 0 &&
         f < bs::field_count(r.block);
  r.field = r.ok ? (i32)f : -1;
  return r;
}

// The path of slot 3 resolved to a live leaf row.
bool path_row(WrenVM* vm, PathArgs* p) {
  *p = path_args(vm, 3);
  return p->resolved() && bs::valid_instance(p->leaf, p->instance);
}

// Pushed options are kept for a live row or for instance 0, the list every row without one of
// its own falls back to.
MarkRow option_row(WrenVM* vm) { return row_at(vm, 3, true); }

// The path of slot 3 for pushed options: a live leaf row, or instance 0 with a one-entry path
// (the store names no leaf below instance 0).
bool option_path(WrenVM* vm, PathArgs* p) {
  *p = path_args(vm, 3);
  if (!p->resolved()) return false;
  return p->root_instance == 0 ? p->path.count == 1 : bs::valid_instance(p->leaf, p->instance);
}

// --- options ---------------------------------------------------------------------------------

void vorn_blocks_Block_field_get_options(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  IdList ids(vn::scratch_allocator());
  if (described_field(vm, &b, &f)) bs::field_get_options(b, f, ids);
  write_id_set(vm, ids);
}

void vorn_blocks_Block_field_get_options_3(WrenVM* vm) {
  MarkRow r = option_row(vm);
  IdList ids(vn::scratch_allocator());
  if (r.ok) bs::field_get_options(r.block, r.instance, r.field, ids);
  write_id_set(vm, ids);
}

void vorn_blocks_Block_field_path_get_options(WrenVM* vm) {
  PathArgs p;
  IdList ids(vn::scratch_allocator());
  if (option_path(vm, &p)) bs::field_path_get_options(p.root, p.root_instance, p.path, ids);
  write_id_set(vm, ids);
}

void vorn_blocks_Block_field_get_option_tag(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  i64 option = index_at(vm, 3);
  ID32 key = key_at(vm, 4);
  bool ok = described_field(vm, &b, &f) && option >= 0 && option <= INT32_MAX && key;
  write_id_or_null(vm, ok ? bs::declared_option_tag(b, f, (i32)option, key) : 0);
}

void vorn_blocks_Block_field_get_option_tag_5(WrenVM* vm) {
  MarkRow r = option_row(vm);
  i64 option = index_at(vm, 4);
  ID32 key = key_at(vm, 5);
  bool ok = r.ok && option >= 0 && option <= INT32_MAX && key;
  write_id_or_null(vm, ok ? bs::field_get_option_tag(r.block, r.instance, r.field, (i32)option, key) : 0);
}

void vorn_blocks_Block_field_path_get_option_tag(WrenVM* vm) {
  PathArgs p;
  i64 option = index_at(vm, 4);
  ID32 key = key_at(vm, 5);
  bool ok = option_path(vm, &p) && option >= 0 && option <= INT32_MAX && key;
  write_id_or_null(vm, ok ? bs::field_path_get_option_tag(p.root, p.root_instance, p.path, (i32)option, key) : 0);
}

void vorn_blocks_Block_clear_options(WrenVM* vm) {
  MarkRow r = option_row(vm);
  if (r.ok) bs::clear_options(r.block, r.instance, r.field);
}

void vorn_blocks_Block_clear_options_path(WrenVM* vm) {
  PathArgs p;
  if (option_path(vm, &p)) bs::clear_options_by_path(p.root, p.root_instance, p.path);
}

}  // namespace

void read_option_tag_lists(WrenVM* vm, int keys_slot, int values_slot, int scratch, vn::Array<ID32>& keys,
                           vn::Array<ID32>& values) {
  if (wrenGetSlotType(vm, keys_slot) != WREN_TYPE_LIST || wrenGetSlotType(vm, values_slot) != WREN_TYPE_LIST) return;
  int n = wrenGetListCount(vm, keys_slot);
  int m = wrenGetListCount(vm, values_slot);
  if (m < n) n = m;
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, keys_slot, i, scratch);
    ID32 k = key_at(vm, scratch);
    wrenGetListElement(vm, values_slot, i, scratch);
    ID32 v = key_at(vm, scratch);
    vn::array::push(keys, k);
    vn::array::push(values, v);
  }
}

namespace {

// Slot 4 interned and the tag lists of slots 5 and 6; false when the option is no string.
bool option_args(WrenVM* vm, ID32* value, IdList& keys, IdList& values) {
  *value = key_at(vm, 4);
  if (!*value) return false;
  wrenEnsureSlots(vm, 8);
  read_option_tag_lists(vm, 5, 6, 7, keys, values);
  return true;
}

void vorn_blocks_Block_push_option_tags(WrenVM* vm) {
  MarkRow r = option_row(vm);
  ID32 value = 0;
  IdList keys(vn::scratch_allocator()), values(vn::scratch_allocator());
  if (r.ok && option_args(vm, &value, keys, values)) bs::push_option(r.block, r.instance, r.field, value, keys, values);
}

void vorn_blocks_Block_push_option_tags_path(WrenVM* vm) {
  PathArgs p;
  ID32 value = 0;
  IdList keys(vn::scratch_allocator()), values(vn::scratch_allocator());
  if (option_path(vm, &p) && option_args(vm, &value, keys, values))
    bs::push_option_by_path(p.root, p.root_instance, p.path, value, keys, values);
}

// --- tags, grouping and visibility -----------------------------------------------------------

void vorn_blocks_Block_field_get_group(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  wrenSetSlotDouble(vm, 0, described_field(vm, &b, &f) ? (double)bs::field_get_group(b, f) : 0.0);
}

void vorn_blocks_Block_field_get_display(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  wrenSetSlotDouble(vm, 0, described_field(vm, &b, &f) ? (double)bs::field_get_display(b, f) : 0.0);
}

void vorn_blocks_Block_field_get_tag(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  write_id_or_null(vm, described_field(vm, &b, &f) ? bs::field_get_tag(b, f, core::id32("tag")) : 0);
}

void vorn_blocks_Block_field_get_tag_3(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  ID32 key = key_at(vm, 3);
  write_id_or_null(vm, described_field(vm, &b, &f) && key ? bs::field_get_tag(b, f, key) : 0);
}

void vorn_blocks_Block_field_get_tags(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  ID32 key = key_at(vm, 3);
  IdList ids(vn::scratch_allocator());
  if (described_field(vm, &b, &f) && key) bs::field_tags(b, f, key, ids);
  write_id_set(vm, ids);
}

void vorn_blocks_Block_field_get_tag_names(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  IdList ids(vn::scratch_allocator());
  if (described_field(vm, &b, &f)) bs::field_get_tag_names(b, f, ids);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : ids) {
    const char* text = vorn::strings::get(id);
    wrenSetSlotString(vm, 1, text ? text : "");
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_blocks_Block_field_get_hidden(WrenVM* vm) {
  MarkRow r = row_at(vm);
  wrenSetSlotBool(vm, 0, r.ok && bs::field_get_hidden(r.block, r.instance, r.field));
}

void vorn_blocks_Block_field_get_watched_by(WrenVM* vm) {
  BlockStruct b = 0;
  i32 f = -1;
  vn::Array<i32> fields(vn::scratch_allocator());
  if (described_field(vm, &b, &f)) bs::field_get_watched_by(b, f, fields);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (i32 w : fields) {
    wrenSetSlotDouble(vm, 1, (double)w);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_blocks_Block_query_vis_(WrenVM* vm) {
  BlockStruct b = handle_at(vm, 1);
  BlockInstance x = handle_at(vm, 2);
  if (b && bs::valid_block(b) && x && bs::valid_instance(b, x)) bs::query_vis(b, x);
}

// --- modified marks --------------------------------------------------------------------------

// An element index of the slot inside the row's array field; -1 otherwise.
i32 element_at(WrenVM* vm, int slot, const MarkRow& r) {
  i64 e = index_at(vm, slot);
  if (!r.ok || !bs::field_is_array(r.block, r.field) || e < 0 || e >= bs::field_array_count(r.block, r.instance, r.field))
    return -1;
  return (i32)e;
}

bool flag_at(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

void vorn_blocks_Block_field_get_modified(WrenVM* vm) {
  MarkRow r = row_at(vm);
  wrenSetSlotDouble(vm, 0, r.ok ? (double)(u32)bs::field_get_modified(r.block, r.instance, r.field) : 0.0);
}

void vorn_blocks_Block_field_get_modified_4(WrenVM* vm) {
  MarkRow r = row_at(vm);
  i32 e = element_at(vm, 4, r);
  wrenSetSlotDouble(vm, 0, e >= 0 ? (double)(u32)bs::field_get_modified_at(r.block, r.instance, r.field, e) : 0.0);
}

void vorn_blocks_Block_field_set_modified(WrenVM* vm) {
  MarkRow r = row_at(vm);
  if (r.ok) bs::field_set_modified(r.block, r.instance, r.field, flag_at(vm, 4));
}

void vorn_blocks_Block_field_set_modified_5(WrenVM* vm) {
  MarkRow r = row_at(vm);
  i32 e = element_at(vm, 4, r);
  if (e >= 0) bs::field_set_modified_at(r.block, r.instance, r.field, e, flag_at(vm, 5));
}

void vorn_blocks_Block_field_path_set_modified(WrenVM* vm) {
  PathArgs p;
  if (path_row(vm, &p)) bs::field_path_set_modified(p.root, p.root_instance, p.path, flag_at(vm, 4));
}

void vorn_blocks_Block_field_get_modified_kind(WrenVM* vm) {
  MarkRow r = row_at(vm);
  wrenSetSlotDouble(vm, 0, r.ok ? (double)(u32)bs::field_get_modified_kind(r.block, r.instance, r.field) : 0.0);
}

void vorn_blocks_Block_field_get_modified_kind_4(WrenVM* vm) {
  MarkRow r = row_at(vm);
  i32 e = element_at(vm, 4, r);
  wrenSetSlotDouble(vm, 0, e >= 0 ? (double)(u32)bs::field_get_modified_kind_at(r.block, r.instance, r.field, e) : 0.0);
}

void vorn_blocks_Block_field_path_get_modified_kind(WrenVM* vm) {
  PathArgs p;
  bool ok = path_row(vm, &p);
  wrenSetSlotDouble(vm, 0, ok ? (double)(u32)bs::field_path_get_modified_kind(p.root, p.root_instance, p.path) : 0.0);
}

void vorn_blocks_Block_clear_modified_live(WrenVM* vm) {
  BlockStruct b = handle_at(vm, 1);
  BlockInstance x = handle_at(vm, 2);
  if (b && bs::valid_block(b) && x && bs::valid_instance(b, x)) bs::clear_modified_live(b, x);
}

void vorn_blocks_Block_has_modified_live(WrenVM* vm) {
  BlockStruct b = handle_at(vm, 1);
  BlockInstance x = handle_at(vm, 2);
  wrenSetSlotBool(vm, 0, b && bs::valid_block(b) && x && bs::valid_instance(b, x) && bs::has_modified_live(b, x));
}

const Entry kMarkEntries[] = {
    {"field_get_options(_,_)", vorn_blocks_Block_field_get_options},
    {"field_get_options(_,_,_)", vorn_blocks_Block_field_get_options_3},
    {"field_path_get_options(_,_,_)", vorn_blocks_Block_field_path_get_options},
    {"field_get_option_tag(_,_,_,_)", vorn_blocks_Block_field_get_option_tag},
    {"field_get_option_tag(_,_,_,_,_)", vorn_blocks_Block_field_get_option_tag_5},
    {"field_path_get_option_tag(_,_,_,_,_)", vorn_blocks_Block_field_path_get_option_tag},
    {"clear_options(_,_,_)", vorn_blocks_Block_clear_options},
    {"clear_options_path(_,_,_)", vorn_blocks_Block_clear_options_path},
    {"push_option_tags(_,_,_,_,_,_)", vorn_blocks_Block_push_option_tags},
    {"push_option_tags_path(_,_,_,_,_,_)", vorn_blocks_Block_push_option_tags_path},
    {"field_get_group(_,_)", vorn_blocks_Block_field_get_group},
    {"field_get_display(_,_)", vorn_blocks_Block_field_get_display},
    {"field_get_tag(_,_)", vorn_blocks_Block_field_get_tag},
    {"field_get_tag(_,_,_)", vorn_blocks_Block_field_get_tag_3},
    {"field_get_tags(_,_,_)", vorn_blocks_Block_field_get_tags},
    {"field_get_tag_names(_,_)", vorn_blocks_Block_field_get_tag_names},
    {"field_get_hidden(_,_,_)", vorn_blocks_Block_field_get_hidden},
    {"field_get_watched_by(_,_)", vorn_blocks_Block_field_get_watched_by},
    {"query_vis_(_,_)", vorn_blocks_Block_query_vis_},
    {"field_get_modified(_,_,_)", vorn_blocks_Block_field_get_modified},
    {"field_get_modified(_,_,_,_)", vorn_blocks_Block_field_get_modified_4},
    {"field_set_modified(_,_,_,_)", vorn_blocks_Block_field_set_modified},
    {"field_set_modified(_,_,_,_,_)", vorn_blocks_Block_field_set_modified_5},
    {"field_path_set_modified(_,_,_,_)", vorn_blocks_Block_field_path_set_modified},
    {"field_get_modified_kind(_,_,_)", vorn_blocks_Block_field_get_modified_kind},
    {"field_get_modified_kind(_,_,_,_)", vorn_blocks_Block_field_get_modified_kind_4},
    {"field_path_get_modified_kind(_,_,_)", vorn_blocks_Block_field_path_get_modified_kind},
    {"clear_modified_live(_,_)", vorn_blocks_Block_clear_modified_live},
    {"has_modified_live(_,_)", vorn_blocks_Block_has_modified_live},
};

}  // namespace

const Entry* mark_entries(u32* count) {
  *count = (u32)(sizeof(kMarkEntries) / sizeof(kMarkEntries[0]));
  return kMarkEntries;
}

}  // namespace vorn::script::blocks
