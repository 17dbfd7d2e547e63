// The blocks store's core: the module state, values, the module's init and shutdown, block
// types and their instances, field queries, reading and writing fields, the modified state,
// and field addresses. Definitions, text and binary forms, events, merges and the rest live in
// the other vorn.blocks.*.cpp files. See docs/blocks.md.

#include <algorithm>
#include <cstdlib>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/slab.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace detail {

State* g_state = nullptr;

State::State(vn::Allocator* a)
    : allocator(a),
      block_pool(a),
      definition_pool(a),
      definition_by_id(a),
      stamp_by_id(a),
      local_types(a),
      retired_local_types(a),
      addresses(a),
      link_holders(a),
      generations(a),
      retired_listeners(a),
      retired_history_listeners(a),
      frame_blocks(a),
      defaults_nodes(a),
      defaults_by_hash(a),
      room_bytes(a),
      unmade_kinds(a),
      unmade_kind_of(a) {}

void* RecordRoom::allocate(u64 size, u32 align, const char* file, const char* function, i32 line) {
  const u64 a = align < 8 ? 8 : align;
  u8* p = (u8*)(((uintptr_t)cursor + a - 1) & ~(uintptr_t)(a - 1));
  if (size > 0 && p <= end && size <= (u64)(end - p)) {
    cursor = p + size;
    return p;
  }
  if (!sealed) spilled += ((size + 7) & ~(u64)7) + (a > 8 ? a : 0);
  return parent->allocate(size, align, file, function, line);
}

void RecordRoom::deallocate(void* p) {
  if (!p || in_room(p)) return;
  parent->deallocate(p);
}

// The record, the room's allocator and the room after them, in one allocation.
struct RoomRecord {
  RecordRoom room;
  BlockStructData data;
  // A child holds one row: its slot table takes two rows, not the eight of a first push.
  RoomRecord(vn::Allocator* parent, u8* at, u64 bytes) : room(parent, this, at, bytes), data(&room, 2) {}
};

}  // namespace detail

namespace {

thread_local BlockFieldModifiedKind t_write_kind = BlockFieldModifiedKind::live;
// Generations go on from where the last run of the module stopped, so none repeats in a process.
u64 g_generations_before = 0;
// Block indices any store has handed out: a store that starts later (after a shutdown, or
// beside one set aside) begins past them, so no handle of one passes for a block of another.
u32 g_indices_used = 0;

void note_indices_used(const State* s) {
  const u32 n = (u32)s->block_pool._sparse_to_dense.count;
  if (n > g_indices_used) g_indices_used = n;
}

// Nesting of child blocks made for new rows; a type that holds itself stops here.
constexpr i32 kMaxObjectDepth = 32;
i32 g_object_depth = 0;

using Slots = parray<BlockSlot>;
using Pool = parray<BlockStructData*>;

const char* name_of(ID32 id) { return strings::get(id); }

BlockStructData* resolve(BlockStruct block, const char* op) {
  BlockStructData* d = data_of(block);
  if (!d) spdlog::error("vorn / blocks / {} / block {} is not a live block\n", op, (u32)block);
  return d;
}

bool field_ok(BlockStructData* d, i32 field, const char* op) {
  if (field >= 0 && field < field_total(d)) return true;
  spdlog::error("vorn / blocks / {} / field index {} out of range (block has {} fields)\n", op, field, field_total(d));
  return false;
}

// Row of a live, visible instance (or 0 for the defaults row); -1 with a log line otherwise.
i32 live_row(BlockStructData* d, BlockInstance instance, const char* op) {
  i32 row = row_of(d, instance);
  if (row < 0 || row > d->count) {
    spdlog::error("vorn / blocks / {} / instance {} is not live in block {}\n", op, instance, d->handle);
    return -1;
  }
  return row;
}

FSView* view_at(BlockStructData* d, i32 field, i32 row) { return (FSView*)cell_at(d, field, row); }

}  // namespace

namespace detail {

namespace {

// release_cell without its touch (the caller touched d).
void release_cell_untouched(BlockStructData* d, i32 field, i32 row) {
  BlockFieldType t = d->field_type.items[field];
  BlockField& bf = d->field_instances.items[field];
  u8* cell = cell_at(d, field, row);
  if (bf.is_array) {
    FSView* v = (FSView*)cell;
    if (t == BlockFieldType::object) {
      for (i64 i = 0, n = FSView_count(v); i < n; ++i) {
        BlockStruct child;
        memcpy(&child, FSView_at(v, i), 4);
        destroy(child);
      }
    }
    release_values(t, v);
    FSView_release(v);
    return;
  }
  if (t == BlockFieldType::object) {
    BlockStruct child;
    memcpy(&child, cell, 4);
    destroy(child);
    memset(cell, 0, 4);
  } else {
    release_value(t, cell);
  }
}

}  // namespace

// Destroys the child blocks and array lists held by one cell.
void release_cell(BlockStructData* d, i32 field, i32 row) {
  touch(d);
  release_cell_untouched(d, field, row);
}

void copy_lists(const FSView* from, FSView* to) {
  vn::array::append(*to->modified, *from->modified);
  vn::array::append(*to->element_id, *from->element_id);
  vn::array::append(*to->element_order, *from->element_order);
  vn::array::append(*to->removed_id, *from->removed_id);
}

BlockInstance add_to(BlockStructData* d, u32 handle);
void make_object_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance,
                      const BlockStructData* from_record = nullptr);

namespace {

// The marker kind of a local type's defaults record (0 once every kind is taken: such children
// are made at once).
u32 unmade_kind(const BlockStructData* from) {
  State& s = *g_state;
  const u64 key = (u64)(uintptr_t)from;
  if (u32 k = vn::hash::get(s.unmade_kind_of, key, 0u)) return k;
  if (s.unmade_kinds.count == 0) vn::array::push(s.unmade_kinds, State::UnmadeKind{nullptr, 0, false});
  if (s.unmade_kinds.count >= parray<BlockStructData*>::kGenerationLimit) return 0;
  const u32 k = (u32)s.unmade_kinds.count;
  vn::array::push(s.unmade_kinds, State::UnmadeKind{from, 0, false});
  vn::hash::set(s.unmade_kind_of, key, k);
  // Its pristine child is made with the kind, so that reads make no block later.
  read_child(k << parray<BlockStructData*>::kIndexBits);
  return k;
}

const State::UnmadeKind* kind_of_marker(BlockStruct held) {
  const u32 k = held >> parray<BlockStructData*>::kIndexBits;
  return k > 0 && k < g_state->unmade_kinds.count ? &g_state->unmade_kinds.items[k] : nullptr;
}

// A row's single object cell of a local type left holding its kind's marker; false for a cell
// whose child is made now (the defaults row holds none, named types are made at once).
bool leave_unmade(BlockStructData* d, i32 field, i32 row) {
  const BlockTypeKey key = d->field_type_id.items[field];
  // Past the nesting limit the cell stays empty, with make_object_cell's line.
  if (row <= 0 || key.type == 0 || g_object_depth >= kMaxObjectDepth) return false;
  BlockLocalType* lt = vn::hash::get(g_state->local_types, local_key_hash(key), (BlockLocalType*)nullptr);
  if (!lt || lt->kind != BlockFieldType::object) return false;
  const u32 k = unmade_kind(&lt->data);
  if (k == 0) return false;
  const BlockStruct marker = k << parray<BlockStructData*>::kIndexBits;
  memcpy(cell_at(d, field, row), &marker, 4);
  return true;
}

}  // namespace

BlockStructData* read_child(BlockStruct held) {
  if (!is_unmade(held)) return data_of(held);
  const State::UnmadeKind* kind = kind_of_marker(held);
  if (!kind) return nullptr;
  if (BlockStructData* c = data_of(kind->pristine)) return c;
  if (kind->making) return nullptr;  // a type that holds itself: its pristine child is being made
  const u32 k = held >> parray<BlockStructData*>::kIndexBits;
  const BlockStructData* from = kind->from;  // making it may grow the kinds' list
  g_state->unmade_kinds.items[k].making = true;
  BlockStructData* c = instantiate_block(from, 2, true);
  if (c) {
    c->pristine = 1;
    add_to(c, 0);
    if (c->in_room) static_cast<RecordRoom*>(c->allocator)->seal();
    mark_defaults(c, from);
  }
  State::UnmadeKind& entry = g_state->unmade_kinds.items[k];  // mark_defaults may have grown the list
  entry.making = false;
  entry.pristine = c ? c->handle : 0;
  return c;
}

BlockStructData* made_child(BlockStructData* d, i32 field, i32 row) {
  BlockStruct held = held_in(cell_at(d, field, row));
  if (is_unmade(held)) {
    const State::UnmadeKind* kind = kind_of_marker(held);
    const BlockStructData* from = kind ? kind->from : nullptr;
    memset(cell_at(d, field, row), 0, 4);
    // The nesting a child made at its row's creation would have stopped at.
    i32 depth = 0;
    for (BlockStructData* p = d; p && p->parent != 0 && depth < 4096; p = data_of(p->parent)) ++depth;
    const i32 before = g_object_depth;
    g_object_depth = depth;
    if (from) make_object_cell(d, field, row, d->slots._items.items[row].instance, from);
    g_object_depth = before;
    held = held_in(cell_at(d, field, row));
  }
  return data_of(held);
}

// Makes one row's cell a fresh copy of the defaults cell.
void init_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance) {
  touch(d);
  BlockField& bf = d->field_instances.items[field];
  bf.modified->items[row] = 0;
  BlockFieldType t = d->field_type.items[field];
  if (t == BlockFieldType::object && !bf.is_array) {
    if (!leave_unmade(d, field, row)) make_object_cell(d, field, row, instance);
    return;
  }
  u8* cell = cell_at(d, field, row);
  const u8* def = cell_at(d, field, 0);
  if (bf.is_array) {
    const FSView* from = (const FSView*)def;
    FSView* to = (FSView*)cell;
    if (t == BlockFieldType::object) {
      FSView_init(to, from->capacity, from->element_size);
      return;
    }
    memcpy(cell, def, bf.field->element_size);
    make_cell_lists(to);
    copy_lists(from, to);
    to->heap = nullptr;
    if (from->heap) {
      to->heap = VN_NEW_TAG(g_state->allocator, "init_cell", vn::FSArray, g_state->allocator, from->heap->element_size);
      vn::fsarray::resize(*to->heap, from->heap->count);
      memcpy(to->heap->items, from->heap->items, (u64)from->heap->count * from->heap->element_size);
    }
    to->kind = 0;
    own_value_copies(t, to);  // each row owns its own copy
    return;
  }
  memcpy(cell, def, bf.field->element_size);
  own_value_copy(t, cell);  // each row owns its own copy
}

void make_object_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance, const BlockStructData* from_record) {
  touch(d);
  BlockStruct child = 0;
  if (g_object_depth >= kMaxObjectDepth) {
    spdlog::error("vorn / blocks / object field `{}` nests deeper than {} blocks, left empty\n",
                  name_of(d->field_id.items[field]), kMaxObjectDepth);
  } else {
    g_object_depth += 1;
    const BlockStructData* from = from_record;
    BlockStructData* c = from_record ? instantiate_block(from_record, 2, true)
                                     : instantiate_field_type(d->field_instances.items[field], d->field_type_id.items[field], &from);
    if (c) {
      if (row > 0) {
        c->parent = d->handle;
        c->parent_instance = instance;
        c->parent_field_idx = field;
        c->parent_array_idx = -1;
        c->row_owned = 1;
      }
      child = c->handle;
      add_to(c, 0);
      if (row > 0 && from) mark_defaults(c, from);
      if (c->in_room && from) {
        // The next child of this type takes the room this one needed at once.
        RecordRoom* room = static_cast<RecordRoom*>(c->allocator);
        const u64 key = (u64)(uintptr_t)from;
        if (room->needed() > vn::hash::get(g_state->room_bytes, key, (u64)0))
          vn::hash::set(g_state->room_bytes, key, room->needed());
        room->seal();
      }
    }
    g_object_depth -= 1;
  }
  memcpy(cell_at(d, field, row), &child, 4);
}

// Grows every field's storage by one row and fills it from the defaults.
void append_row(BlockStructData* d, i32 row, BlockInstance instance) {
  touch(d);
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    vn::fsarray::resize(*bf.field, row + 1);
    vn::array::resize(*bf.modified, (u64)row + 1);
    memset(cell_at(d, f, row), 0, bf.field->element_size);
  }
  for (i32 f = 0; f < field_total(d); ++f) init_cell(d, f, row, instance);
}

void reset_row(BlockStructData* d, i32 row, BlockInstance instance);

// Keeps a single object field's own child and empties it, or replaces a foreign one.
void reset_object_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance) {
  touch(d);
  BlockStruct child;
  memcpy(&child, cell_at(d, field, row), 4);
  if (is_unmade(child)) return;  // still at its defaults
  BlockStructData* c = data_of(child);
  if (c && c->row_owned && c->parent == d->handle && c->parent_instance == instance && c->parent_field_idx == field &&
      c->parent_array_idx == -1 && c->type == d->field_type_id.items[field] && c->count == 1 &&
      Slots::size(c->slots) == 1) {
    reset_row(c, 1, c->slots.handle_at(1));
    release_listeners(c);
    release_history(c, true);
    c->record_history = 0;
    c->max_history = -1;
    if (c->extras) {
      vn::array::clear(c->extras->default_sources);
      vn::hash::clear(c->extras->default_source_index);
    }
    return;
  }
  destroy(child);
  memset(cell_at(d, field, row), 0, 4);
  if (!leave_unmade(d, field, row)) make_object_cell(d, field, row, instance);
}

// Returns a value array cell to the defaults cell's elements, keeping its lists' and heap's memory
// (a block cleared and refilled every frame then allocates nothing for its arrays).
void reset_array_cell(BlockStructData* d, i32 field, i32 row) {
  touch(d);
  BlockFieldType t = d->field_type.items[field];
  FSView* to = (FSView*)cell_at(d, field, row);
  FSView* from = (FSView*)cell_at(d, field, 0);
  release_values(t, to);
  vn::Array<u8>* modified = to->modified;
  vn::Array<BlockElementId>* element_id = to->element_id;
  vn::Array<i32>* element_order = to->element_order;
  vn::Array<BlockElementId>* removed_id = to->removed_id;
  vn::FSArray* heap = to->heap;
  memcpy(to, from, d->field_instances.items[field].field->element_size);
  to->modified = modified;
  to->element_id = element_id;
  to->element_order = element_order;
  to->removed_id = removed_id;
  vn::array::clear(*modified);
  vn::array::clear(*element_id);
  vn::array::clear(*element_order);
  vn::array::clear(*removed_id);
  copy_lists(from, to);
  if (!heap && from->heap) heap = VN_NEW_TAG(g_state->allocator, "init_cell", vn::FSArray, g_state->allocator, from->heap->element_size);
  to->heap = heap;
  if (heap) {
    // The heap keeps the elements once it exists: the defaults go there, packed.
    const i64 n = FSView_count(from);
    vn::fsarray::resize(*heap, (i32)n);
    for (i64 i = 0; i < n; ++i) memcpy(vn::fsarray::at(*heap, (i32)i), FSView_at(from, i), (u64)heap->element_size);
  }
  to->kind = 0;
  own_value_copies(t, to);
}

// A single value that owns nothing (no object, array, curve or link): reset by copying the
// defaults' bytes.
bool plain_value(const BlockStructData* d, i32 f) {
  const BlockFieldType t = d->field_type.items[f];
  return !d->field_instances.items[f].is_array && t != BlockFieldType::object && t != BlockFieldType::curve &&
         t != BlockFieldType::link;
}

// Returns a reused row to its defaults.
void reset_row(BlockStructData* d, i32 row, BlockInstance instance) {
  touch(d);
  BlockSlot& slot = d->slots._items.items[row];
  destroy(slot.transient_snapshot);
  slot.transient_snapshot = 0;
  slot.transient = 0;
  slot.default_index = -1;
  drop_row_variants(d, instance);
  drop_row_options(d, instance);
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    if (d->field_type.items[f] == BlockFieldType::object && !bf.is_array) {
      bf.modified->items[row] = 0;
      reset_object_cell(d, f, row, instance);
      continue;
    }
    if (bf.is_array && d->field_type.items[f] != BlockFieldType::object) {
      bf.modified->items[row] = 0;
      reset_array_cell(d, f, row);
      continue;
    }
    if (plain_value(d, f)) {
      // The defaults' bytes, unmarked.
      bf.modified->items[row] = 0;
      memcpy(cell_at(d, f, row), cell_at(d, f, 0), bf.field->element_size);
      continue;
    }
    release_cell(d, f, row);
    init_cell(d, f, row, instance);
  }
}

// Rows whose reset owns nothing: single plain values (no object, array, curve or link field), no
// variants or custom options, no transient snapshot.
bool plain_rows(BlockStructData* d) {
  if (d->extras && (vn::hash::size(d->extras->variants) != 0 || vn::hash::size(d->extras->custom_options) != 0)) return false;
  for (i32 f = 0; f < field_total(d); ++f)
    if (!plain_value(d, f)) return false;
  for (i32 row = 1; row <= d->count; ++row)
    if (d->slots._items.items[row].transient_snapshot != 0) return false;
  return true;
}

// reset_row over every visible row of plain_rows, field by field: each row's slot reset and its
// handle back to its instance, the defaults' bytes in every cell, no marks. The generation ends
// where the row-by-row resets leave it (three touches a row).
void clear_plain_rows(BlockStructData* d) {
  const i32 n = d->count;
  if (n <= 0) return;
  for (i32 row = 1; row <= n; ++row) {
    BlockSlot& slot = d->slots._items.items[row];
    slot.handle = slot.instance;
    slot.transient = 0;
    slot.default_index = -1;
  }
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    memset(bf.modified->items + 1, 0, (size_t)n);
    const u32 size = bf.field->element_size;
    const u8* defaults = cell_at(d, f, 0);
    u8* cell = cell_at(d, f, 1);
    for (i32 row = 1; row <= n; ++row, cell += size) memcpy(cell, defaults, size);
  }
  g_state->generation += 3 * (u64)n - 1;
  touch(d);
}

// Exchanges two rows: their slots' dense entries and every field's cells and kinds.
void swap_rows(BlockStructData* d, i32 p, i32 q) {
  touch(d);
  if (p == q) return;
  Slots& s = d->slots;
  std::swap(s._items.items[p], s._items.items[q]);
  std::swap(s._handles.items[p], s._handles.items[q]);
  s._sparse_to_dense.items[s._handles.items[p] & Slots::kIndexMask] = (u32)p;
  s._sparse_to_dense.items[s._handles.items[q] & Slots::kIndexMask] = (u32)q;
  u8 tmp[256];
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    u32 w = bf.field->element_size;
    u8* a = cell_at(d, f, p);
    u8* b = cell_at(d, f, q);
    if (w <= sizeof(tmp)) {
      memcpy(tmp, a, w);
      memcpy(a, b, w);
      memcpy(b, tmp, w);
    } else {
      for (u32 i = 0; i < w; ++i) std::swap(a[i], b[i]);
    }
    std::swap(bf.modified->items[p], bf.modified->items[q]);
  }
}

namespace {

// add_to without its touch (the caller touched d).
BlockInstance add_untouched(BlockStructData* d, u32 handle) {
  BlockInstance x;
  i32 capacity = Slots::size(d->slots);
  if (d->count < capacity) {
    i32 row = d->count + 1;
    BlockSlot& slot = d->slots._items.items[row];
    x = slot.instance;
    slot.handle = handle ? handle : x;
    d->count += 1;
    map_handle(d, slot.handle, x);
  } else {
    x = Slots::add(d->slots, BlockSlot{0, 0, 0, 0, -1});
    if (x == 0) return 0;
    BlockSlot& slot = d->slots[x];
    slot.instance = x;
    slot.handle = handle ? handle : x;
    d->count += 1;
    map_handle(d, slot.handle, x);
    append_row(d, d->count, x);
  }
  // The history of instance creation attaches here.
  return x;
}

}  // namespace

BlockInstance add_to(BlockStructData* d, u32 handle) {
  touch(d);
  return add_untouched(d, handle);
}

namespace {

// The allocator of a block's meta lists while they are its defaults record's own (share_meta):
// freeing them does nothing, and own_meta gives the block its own copies before any change.
class SharedLists final : public vn::Allocator {
 public:
  SharedLists() {
    name = [] { return "blocks / shared meta lists"; };
  }
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    return g_state->allocator->allocate(size, align, file, function, line);
  }
  void deallocate(void*) override {}
  u64 allocated_size(void*) override { return vn::kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return vn::kSizeUnknown; }
  u64 total_allocated() override { return 0; }
};

SharedLists* shared_lists() {
  static SharedLists lists;
  return &lists;
}

template <typename T>
void share_list(vn::Array<T>& to, const vn::Array<T>& from) {
  to.items = from.items;
  to.count = to.capacity = from.count;
  to.allocator = shared_lists();
}

template <typename T>
void own_list(vn::Array<T>& list, vn::Allocator* a) {
  if (list.allocator != shared_lists()) return;
  const T* items = list.items;
  const u64 n = list.count;
  list.items = nullptr;
  list.count = list.capacity = 0;
  list.allocator = a;
  if (n) vn::array::append(list, items, n);
}

}  // namespace

// Calls fn(to, from) for each meta list of the two records, in one order.
template <typename Fn>
void for_meta_lists(BlockStructData* d, const BlockStructData* s, Fn&& fn) {
  fn(d->field_removed, s->field_removed);
  fn(d->field_id, s->field_id);
  fn(d->field_type, s->field_type);
  fn(d->field_type_id, s->field_type_id);
  fn(d->field_group, s->field_group);
  fn(d->field_tags, s->field_tags);
  fn(d->field_display, s->field_display);
  fn(d->field_conditions, s->field_conditions);
}

void share_meta(const BlockStructData* s, BlockStructData* d) {
  d->type = s->type;
  d->stamp = s->stamp;
  d->layout = s->layout;
  for_meta_lists(d, s, [](auto& to, const auto& from) { share_list(to, from); });
}

void own_meta(BlockStructData* d) {
  for_meta_lists(d, d, [d](auto& to, const auto&) { own_list(to, d->allocator); });
}

void copy_meta(const BlockStructData* s, BlockStructData* d) {
  d->type = s->type;
  d->stamp = s->stamp;
  d->layout = s->layout;
  for_meta_lists(d, s, [](auto& to, const auto& from) { vn::array::append(to, from); });
}

BlockStructData* clone_data(const BlockStructData* s);

void clone_object_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance, const u8* src_cell) {
  touch(d);
  BlockStruct child;
  memcpy(&child, src_cell, 4);
  BlockStruct out = 0;
  if (is_unmade(child)) {
    if (row > 0) out = child;  // the copy's child is left unmade too
  } else if (BlockStructData* c = data_of(child)) {
    BlockStructData* copy = clone_data(c);
    copy->parent = row > 0 ? BlockStruct(d->handle) : BlockStruct(0);
    copy->parent_instance = row > 0 ? instance : 0;
    copy->parent_field_idx = row > 0 ? field : -1;
    copy->parent_array_idx = -1;
    copy->row_owned = row > 0 ? 1 : 0;
    out = copy->handle;
  }
  memcpy(cell_at(d, field, row), &out, 4);
}

void copy_object_array(const FSView* from, FSView* to, BlockStructData* holder, BlockInstance instance, i32 field) {
  FSView_init(to, from->capacity, 4);
  for (i64 i = 0, n = FSView_count(from); i < n; ++i) {
    BlockStruct child;
    memcpy(&child, FSView_at(const_cast<FSView*>(from), i), 4);
    BlockStruct out = 0;
    if (BlockStructData* c = data_of(child)) {
      BlockStructData* copy = clone_data(c);
      copy->parent = holder->handle;
      copy->parent_instance = instance;
      copy->parent_field_idx = field;
      copy->parent_array_idx = (i32)i;
      out = copy->handle;
    }
    FSView_push(to, &out, 4);
    to->element_id->items[i] = from->element_id->items[i];
    to->element_order->items[i] = from->element_order->items[i];
    to->modified->items[i] = from->modified->items[i];
  }
  to->kind = from->kind;
}

// Copies the defaults row and the rows of the listed slots (all live rows when null).
BlockStructData* clone_rows(const BlockStructData* s, const vn::Array<i32>* rows) {
  BlockStructData* d = new_data(g_state->allocator, "clone_block");
  copy_meta(s, d);
  d->parent_field_idx = s->parent_field_idx;
  d->parent_array_idx = s->parent_array_idx;
  vn::Array<i32> taken(vn::scratch_allocator());
  vn::array::push(taken, 0);
  if (rows) {
    vn::array::append(taken, *rows);
  } else {
    for (i32 r = 1; r <= s->count; ++r) vn::array::push(taken, r);
  }
  vn::Array<BlockInstance> instances(vn::scratch_allocator());
  vn::array::push(instances, 0u);
  for (u64 k = 1; k < taken.count; ++k) {
    const BlockSlot& src = s->slots._items.items[taken.items[k]];
    BlockInstance x = Slots::add(d->slots, BlockSlot{0, src.handle, 0, 0, -1});
    d->slots[x].instance = x;
    d->count += 1;
    map_handle(d, src.handle, x);
    vn::array::push(instances, x);
    copy_row_variants(d, x, s, src.instance, 0, false);
  }
  for (i32 f = 0; f < field_total(s); ++f) {
    const BlockField& sf = s->field_instances.items[f];
    BlockField bf;
    bf.is_array = sf.is_array;
    bf.field = VN_NEW_TAG(g_state->allocator, "clone_block", vn::FSArray, g_state->allocator, sf.field->element_size);
    bf.modified = VN_NEW_TAG(g_state->allocator, "clone_block", vn::Array<u8>, g_state->allocator);
    vn::fsarray::resize(*bf.field, (i32)taken.count);
    vn::array::resize(*bf.modified, taken.count);
    vn::array::push(d->field_instances, bf);
    vn::array::push(d->field_watched_by, (vn::Array<i32>*)nullptr);
  }
  for (i32 f = 0; f < field_total(s); ++f) {
    const BlockField& sf = s->field_instances.items[f];
    BlockField& bf = d->field_instances.items[f];
    BlockFieldType t = s->field_type.items[f];
    for (u64 j = 0; j < taken.count; ++j) {
      i32 sr = taken.items[j];
      const u8* src = vn::fsarray::at(*sf.field, sr);
      u8* dst = cell_at(d, f, (i32)j);
      bf.modified->items[j] = sf.modified->items[sr];
      if (t == BlockFieldType::object && !sf.is_array) {
        clone_object_cell(d, f, (i32)j, instances.items[j], src);
      } else if (t == BlockFieldType::object) {
        copy_object_array((const FSView*)src, (FSView*)dst, d, instances.items[j], f);
      } else if (sf.is_array) {
        FSView_copy((const FSView*)src, (FSView*)dst, ((const FSView*)src)->element_size);
        own_value_copies(t, (FSView*)dst);
      } else {
        memcpy(dst, src, sf.field->element_size);
        own_value_copy(t, dst);
      }
    }
  }
  build_field_watched_by(d);
  return d;
}

BlockStructData* clone_data(const BlockStructData* s) { return clone_rows(s, nullptr); }

}  // namespace detail

namespace {

}  // namespace

// --- values ----------------------------------------------------------------------------

BlockFieldValue& BlockFieldValue::operator=(const BlockFieldValue& o) {
  if (this == &o) return *this;
  type = o.type;
  i32 w = type_size(type);
  memset(as.bytes, 0, sizeof(as.bytes));
  memcpy(as.bytes, o.as.bytes, (size_t)(w > 0 ? w : 0));
  return *this;
}

i32 type_size(BlockFieldType t) {
  switch (t) {
#define VORN_SCALAR_SIZE(name, T) \
  case BlockFieldType::name: return (i32)sizeof(T);
#define VORN_VECTOR_SIZE(name, E, n, T) \
  case BlockFieldType::name: return (i32)sizeof(T);
#define VORN_ALIAS_SIZE(name, row) \
  case BlockFieldType::name: return (i32)sizeof(BlockFieldValue::As::row);
    VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_SIZE)
    VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_SIZE)
    VORN_BLOCK_ALIAS_TYPES(VORN_ALIAS_SIZE)
#undef VORN_SCALAR_SIZE
#undef VORN_VECTOR_SIZE
#undef VORN_ALIAS_SIZE
    case BlockFieldType::boolean:
    case BlockFieldType::id32:
    case BlockFieldType::string:
    case BlockFieldType::option:
    case BlockFieldType::object: return 4;
    case BlockFieldType::bvec2:
    case BlockFieldType::id64: return 8;
    case BlockFieldType::bvec3:
    case BlockFieldType::curve: return 12;
    case BlockFieldType::bvec4:
    case BlockFieldType::uuid:
    case BlockFieldType::asset:
    case BlockFieldType::link: return 16;
    default: return 0;
  }
}

bool is_value_type(BlockFieldType t) {
  return type_size(t) > 0 && t != BlockFieldType::object && t != BlockFieldType::option;
}

bool is_text_id_type(BlockFieldType t) {
  return t == BlockFieldType::string || t == BlockFieldType::id32 || t == BlockFieldType::option;
}

bool scalar_number(const BlockFieldValue& v, f64* out) {
  f64 n = 0.0;
  switch (v.type) {
    case BlockFieldType::number:
    case BlockFieldType::float64: n = v.as.float64; break;
    case BlockFieldType::float32: n = v.as.float32; break;
    case BlockFieldType::int8: n = v.as.int8; break;
    case BlockFieldType::uint8: n = v.as.uint8; break;
    case BlockFieldType::int16: n = v.as.int16; break;
    case BlockFieldType::uint16: n = v.as.uint16; break;
    case BlockFieldType::int32: n = v.as.int32; break;
    case BlockFieldType::uint32: n = v.as.uint32; break;
    case BlockFieldType::int64: n = (f64)v.as.int64; break;
    case BlockFieldType::uint64: n = (f64)v.as.uint64; break;
    default: return false;
  }
  *out = n;
  return true;
}

BlockFieldValue zero_value(BlockFieldType t) {
  BlockFieldValue v;
  v.type = t;
  return v;
}

void clear_value(BlockFieldValue& v) { memset(v.as.bytes, 0, sizeof(v.as.bytes)); }

bool value_is_set(const BlockFieldValue& v) {
  switch (v.type) {
    case BlockFieldType::int64:
    case BlockFieldType::uint64:
    case BlockFieldType::id64: return v.as.uint64 != 0;
    case BlockFieldType::int8:
    case BlockFieldType::uint8: return v.as.uint8 != 0;
    case BlockFieldType::int16:
    case BlockFieldType::uint16: return v.as.uint16 != 0;
    case BlockFieldType::int32:
    case BlockFieldType::uint32:
    case BlockFieldType::boolean:
    case BlockFieldType::string:
    case BlockFieldType::id32:
    case BlockFieldType::option:
    case BlockFieldType::object: return v.as.uint32 != 0;
    case BlockFieldType::link: return v.as.link.address != 0;
    case BlockFieldType::float32: return v.as.float32 != 0.0f;
    case BlockFieldType::float64:
    case BlockFieldType::number: return v.as.float64 != 0.0;
    case BlockFieldType::uuid: return v.as.uuid.hi != 0 || v.as.uuid.lo != 0;
    case BlockFieldType::curve: return v.as.curve.handle != 0 || v.as.curve.asset != 0;
    case BlockFieldType::asset: return v.as.asset.asset != 0 || v.as.asset.wide != 0;
    default: return true;
  }
}

// --- module ----------------------------------------------------------------------------

BlockStructData::BlockStructData(vn::Allocator* a, u32 slot_rows)
    : field_id(a),
      field_type(a),
      field_instances(a),
      field_type_id(a),
      field_group(a),
      field_tags(a),
      field_display(a),
      field_conditions(a),
      field_watched_by(a),
      field_removed(a),
      slots(a, slot_rows),
      handle_map(a),
      history(a, 8),
      allocator(a) {}

BlockStructExtras::BlockStructExtras(vn::Allocator* a)
    : default_sources(a), default_source_index(a), field_snapshot_stacks(a), variants(a), custom_options(a) {}

BlockLocalType::BlockLocalType(vn::Allocator* a)
    : source(0), type(0), kind(BlockFieldType::invalid), options(a, 4), option_tags(a), data(a) {}

namespace detail {

namespace {

// A fresh record's handle in the block pool, at a new generation.
BlockStructData* registered(BlockStructData* d) {
  if (!d) return nullptr;
  d->handle = Pool::add(g_state->block_pool, d);
  set_generation(d->handle, ++g_state->generation);
  return d;
}

}  // namespace

BlockStructData* new_data(vn::Allocator* a, const char* tag) { return registered(VN_NEW_TAG(a, tag, BlockStructData, a)); }

BlockStructData* new_room_data(u64 room) {
  const u64 head = (sizeof(RoomRecord) + 15) & ~(u64)15;
  u8* mem = (u8*)VN_ALLOC_TAG(g_state->allocator, head + room, 16, "child record");
  if (!mem) return nullptr;
  BlockStructData* d = &(new (mem) RoomRecord(g_state->allocator, mem + head, room))->data;
  d->in_room = 1;
  return registered(d);
}

void free_data(BlockStructData* d, bool touched) {
  release_listeners(d);
  release_history(d, true);
  i32 rows = field_total(d) > 0 ? d->field_instances.items[0].field->count : 0;
  if (!touched) touch(d);
  // A child's own children are records elsewhere: fetched together here, not one miss at a time
  // as each is freed.
  if (d->row_owned && rows <= 2) {
    for (i32 f = 0; f < field_total(d); ++f) {
      if (d->field_type.items[f] != BlockFieldType::object || d->field_instances.items[f].is_array) continue;
      BlockStruct child;
      memcpy(&child, cell_at(d, f, rows - 1), 4);
      if (const BlockStructData* c = data_of(child))
        for (u64 at = 0; at < sizeof(BlockStructData); at += 64) __builtin_prefetch((const u8*)c + at);
    }
  }
  for (i32 f = 0; f < field_total(d); ++f) {
    for (i32 r = 0; r < rows; ++r) release_cell_untouched(d, f, r);
  }
  for (BlockSlot& slot : d->slots) destroy(slot.transient_snapshot);
  free_custom_options(d);
  if (d->extras) VN_DELETE(d->allocator, d->extras);
  for (i32 f = 0; f < (i32)d->field_instances.count; ++f) {
    VN_DELETE(d->allocator, d->field_instances.items[f].field);
    VN_DELETE(d->allocator, d->field_instances.items[f].modified);
  }
  for (vn::Array<i32>* w : d->field_watched_by) VN_DELETE(d->allocator, w);
  if (d->is_definition) {
    for (BlockFieldTags* t : d->field_tags) VN_DELETE(d->allocator, t);
    for (vn::Array<BlockFieldCondition>* list : d->field_conditions) {
      if (!list) continue;
      for (BlockFieldCondition& c : *list) {
        VN_DELETE(d->allocator, c.fields);
        VN_DELETE(d->allocator, c.values);
      }
      VN_DELETE(d->allocator, list);
    }
  }
  if (d->in_room) {
    RecordRoom* room = static_cast<RecordRoom*>(d->allocator);
    RoomRecord* r = (RoomRecord*)room->record;
    vn::Allocator* parent = room->parent;
    r->~RoomRecord();
    parent->deallocate(r);
    return;
  }
  VN_DELETE(d->allocator, d);
}

BlockStructData* instantiate_block(const BlockStructData* def, u32 rows, bool room) {
  BlockStructData* d = room ? new_room_data(vn::hash::get(g_state->room_bytes, (u64)(uintptr_t)def, (u64)0))
                            : new_data(g_state->allocator, "instantiate_block");
  if (!d) return nullptr;
  vn::Allocator* a = d->allocator;
  // A child shares its defaults record's meta lists, which outlive it as its shared field tags
  // and conditions do.
  if (room)
    share_meta(def, d);
  else
    copy_meta(def, d);
  vn::array::set_capacity(d->field_instances, (u64)field_total(def));
  vn::array::set_capacity(d->field_watched_by, (u64)field_total(def));
  if (room) {
    // The handle map of a child's one row, at its size.
    vn::array::set_capacity(d->handle_map.buckets, 2);
    vn::hash::rehash_to(d->handle_map, 2);
    vn::array::set_capacity(d->handle_map.entries, 1);
  }
  for (i32 f = 0; f < field_total(def); ++f) {
    const BlockField& sf = def->field_instances.items[f];
    BlockField bf;
    bf.is_array = sf.is_array;
    bf.field = VN_NEW_TAG(a, "instantiate_block", vn::FSArray, a, sf.field->element_size);
    bf.modified = VN_NEW_TAG(a, "instantiate_block", vn::Array<u8>, a);
    if (rows > 1) {
      vn::fsarray::set_capacity(*bf.field, rows);
      vn::array::set_capacity(*bf.modified, rows);
    }
    vn::fsarray::resize(*bf.field, 1);
    vn::array::push(*bf.modified, (u8)0);
    const u8* src = vn::fsarray::at(*sf.field, 0);
    u8* dst = vn::fsarray::at(*bf.field, 0);
    BlockFieldType t = def->field_type.items[f];
    if (!sf.is_array) {
      memcpy(dst, src, sf.field->element_size);
      own_value_copy(t, dst);
    } else if (t == BlockFieldType::object) {
      FSView_init((FSView*)dst, ((const FSView*)src)->capacity, 4);
    } else {
      FSView_copy((const FSView*)src, (FSView*)dst, ((const FSView*)src)->element_size);
      own_value_copies(t, (FSView*)dst);
    }
    vn::array::push(d->field_instances, bf);
  }
  build_field_watched_by(d);
  return d;
}

BlockStructData* instantiate_field_type(const BlockField& storage, BlockTypeKey key, const BlockStructData** from) {
  if (from) *from = nullptr;
  if (key.type != 0) {
    BlockLocalType* lt = vn::hash::get(g_state->local_types, local_key_hash(key), (BlockLocalType*)nullptr);
    if (lt && lt->kind == BlockFieldType::object) {
      if (storage.is_array) return nullptr;
      if (from) *from = &lt->data;
      return instantiate_block(&lt->data, 2, true);
    }
  }
  return data_of(type_create(key.key()));
}

void mark_defaults(BlockStructData* c, const BlockStructData* from) {
  State& s = *g_state;
  const u64 index = c->handle & Pool::kIndexMask;
  if (c->count != 1 || field_total(c) != field_total(from) || index >= s.generations.count ||
      s.generations.items[index].handle != c->handle)
    return;
  vn::Array<const DefaultsNode*> children(vn::scratch_allocator());
  vn::array::resize(children, (u64)field_total(c));
  u64 key = core::hash_64_combine(0x64656661756c74ull, (u64)(uintptr_t)from);
  for (i32 f = 0; f < field_total(c); ++f) {
    children.items[f] = nullptr;
    if (c->field_type.items[f] == BlockFieldType::object && !c->field_instances.items[f].is_array) {
      if (const BlockStructData* n = read_child(held_in(cell_at(c, f, 1)))) children.items[f] = pristine_defaults(n);
    }
    key = core::hash_64_combine(key, (u64)(uintptr_t)children.items[f]);
  }
  DefaultsNode* node = vn::hash::get(s.defaults_by_hash, key, (DefaultsNode*)nullptr);
  if (!node || node->from != from || node->children.count != children.count ||
      (children.count != 0 &&
       memcmp(node->children.items, children.items, children.count * sizeof(children.items[0])) != 0)) {
    node = VN_NEW_TAG(s.allocator, "mark_defaults", DefaultsNode, s.allocator, from);
    vn::array::append(node->children, children);
    vn::array::push(s.defaults_nodes, node);
    vn::hash::set(s.defaults_by_hash, key, node);
  }
  s.generations.items[index].defaults = node;
}

void drop_defaults(BlockStructData* d) {
  vn::Array<GenerationSlot>& slots = g_state->generations;
  for (i32 guard = 0; d && guard < 4096; ++guard) {
    const u64 index = d->handle & Pool::kIndexMask;
    if (index < slots.count && slots.items[index].handle == d->handle) slots.items[index].defaults = nullptr;
    d = d->parent != 0 ? data_of(d->parent) : nullptr;
  }
}

}  // namespace detail

BlockFieldModifiedKind current_write_kind() { return t_write_kind; }
void set_write_kind(BlockFieldModifiedKind kind) { t_write_kind = kind; }

bool initialized() { return g_state != nullptr; }

vn::Allocator* alloc() { return g_state ? g_state->allocator : nullptr; }

void define_builtin_types();

void init() {
  if (g_state) return;
  vn::Allocator* a = vn::create_scoped("blocks", __FILE__, __LINE__);
  g_state = VN_NEW_TAG(a, "init", State, a);
  // Rows, child blocks and their field lists are many small records made and freed together:
  // they come from size-class lists over the module's heap.
  g_state->allocator = VN_NEW_TAG(a, "init", vn::SlabAllocator, a);
  g_state->change_counter = 1;
  g_state->generation = g_generations_before;
  Pool::retire_below(g_state->block_pool, g_indices_used);
  static u64 starts = 0;
  g_state->epoch = ++starts;
  intern_event_names();
  define_builtin_types();
  anim::init();
}

void shutdown() {
  if (!g_state) return;
  anim::shutdown();
  State* s = g_state;
  free_pending_jobs();
  for (auto& e : s->frame_blocks) VN_DELETE(s->allocator, e.value);
  vn::hash::clear(s->frame_blocks);
  // Blocks first (children go with their parents), then definitions and local types.
  while (Pool::size(s->block_pool) > 0) {
    BlockStructData* d = s->block_pool._items.items[Pool::size(s->block_pool)];
    Pool::remove(s->block_pool, d->handle, nullptr);
    free_data(d);
  }
  for (BlockStructData* d : s->definition_pool) free_data(d);
  auto free_local = [&](BlockLocalType* lt) {
    for (BlockFieldTags* t : lt->option_tags) VN_DELETE(s->allocator, t);
    lt->data.is_definition = 1;
    BlockStructData* d = &lt->data;
    // The record is held by value: release its contents without freeing it.
    for (i32 f = 0; f < field_total(d); ++f) release_cell(d, f, 0);
    for (BlockField& bf : d->field_instances) {
      VN_DELETE(s->allocator, bf.field);
      VN_DELETE(s->allocator, bf.modified);
    }
    vn::array::clear(d->field_instances);
    for (vn::Array<i32>* w : d->field_watched_by) VN_DELETE(s->allocator, w);
    for (BlockFieldTags* t : d->field_tags) VN_DELETE(s->allocator, t);
    for (vn::Array<BlockFieldCondition>* list : d->field_conditions) {
      if (!list) continue;
      for (BlockFieldCondition& c : *list) {
        VN_DELETE(s->allocator, c.fields);
        VN_DELETE(s->allocator, c.values);
      }
      VN_DELETE(s->allocator, list);
    }
    VN_DELETE(s->allocator, lt);
  };
  for (auto& e : s->local_types) free_local(e.value);
  for (BlockLocalType* lt : s->retired_local_types) free_local(lt);
  for (DefaultsNode* n : s->defaults_nodes) VN_DELETE(s->allocator, n);
  g_generations_before = s->generation;
  note_indices_used(s);
  g_state = nullptr;
  vn::SlabAllocator* slab = static_cast<vn::SlabAllocator*>(s->allocator);
  vn::Allocator* a = slab->parent();
  VN_DELETE(a, s);
  VN_DELETE(a, slab);
  vn::destroy_scoped(a);
}

namespace detail {

StoreAside set_aside_store() {
  StoreAside aside;
  if (!g_state) return aside;
  take_pending(aside);
  aside.tweens = anim::exchange_registry(nullptr);
  aside.state = g_state;
  note_indices_used(g_state);
  // A fresh store hands out generations past the running one's, so no handle of either
  // passes for the other's.
  if (g_generations_before < g_state->generation) g_generations_before = g_state->generation;
  g_state = nullptr;
  return aside;
}

void put_back_store(const StoreAside& aside) {
  shutdown();
  if (!aside.state) return;
  g_state = aside.state;
  if (g_state->generation < g_generations_before) g_state->generation = g_generations_before;
  Pool::retire_below(g_state->block_pool, g_indices_used);
  give_back_pending(aside);
  anim::exchange_registry(aside.tweens);
}

}  // namespace detail

// --- blocks and instances --------------------------------------------------------------

// The caller may write through the record: taken as a write.
BlockStructData* get_internal_data(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (d) touch(d);
  return d;
}

u64 generation(BlockStruct block) {
  if (!g_state) return 0;
  const u64 index = block.id & Pool::kIndexMask;
  const vn::Array<GenerationSlot>& slots = g_state->generations;
  return index < slots.count && slots.items[index].handle == block.id ? slots.items[index].generation : 0;
}

void prefetch_generation(BlockStruct block) {
  if (!g_state) return;
  const u64 index = block.id & Pool::kIndexMask;
  if (index < g_state->generations.count) __builtin_prefetch(&g_state->generations.items[index]);
}

u64 last_generation() { return g_state ? g_state->generation : 0; }

bool valid_block(BlockStruct block) { return block != 0 && data_of(block) != nullptr; }

bool valid_instance(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d || instance == 0) return false;
  i32 row = row_of(d, instance);
  return row >= 1 && row <= d->count;
}

BlockTypeKey get_type(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? d->type : BlockTypeKey{0, 0};
}

u64 get_stamp(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? d->stamp : 0;
}

BlockStruct create(ID32 type_id) {
  if (!g_state) {
    spdlog::error("vorn / blocks / create called before blocks init\n");
    return 0;
  }
  u32 h = vn::hash::get(g_state->definition_by_id, type_id, 0u);
  if (h == 0 || !Pool::valid(g_state->definition_pool, h)) return 0;
  return instantiate_block(g_state->definition_pool[h])->handle;
}

BlockStruct type_create(u64 key) {
  if (!g_state) return 0;
  if (key > 0xffffffffull) {
    BlockLocalType* lt = vn::hash::get(g_state->local_types, local_key_hash(BlockTypeKey::from(key)), (BlockLocalType*)nullptr);
    if (!lt) return 0;
    return instantiate_block(&lt->data)->handle;
  }
  return create((ID32)key);
}

BlockStruct duplicate(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? clone_data(d)->handle : 0;
}

BlockStruct duplicate_from(BlockStruct block, const vn::Array<u32>& instances) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  vn::Array<i32> rows(vn::scratch_allocator());
  for (i32 r = 1; r <= d->count; ++r) {
    if (vn::array::index_of(instances, d->slots.handle_at((u32)r)) >= 0) vn::array::push(rows, r);
  }
  return clone_rows(d, &rows)->handle;
}

void destroy(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  touch(d);
  set_generation(block, 0);
  Pool::remove(g_state->block_pool, block, nullptr);
  free_data(d, true);
}

BlockInstance add(BlockStruct block, u32 handle, ID32 change_id) {
  BlockStructData* d = resolve(block, "add");
  if (!d) return 0;
  touch(d);
  BlockInstance x = add_to(d, handle);
  if (x && chain_records(d))
    history_record(events::instance_create, block, x, -1, -1, next_change_id(), change_id ? change_id : core::random_id32());
  return x;
}

AddedRows add_rows(BlockStruct block, i32 n, const u32* handles, ID32 change_id) {
  BlockStructData* d = resolve(block, "add");
  if (!d) return {};
  AddedRows out{d->count + 1, 0};
  if (n <= 0) return out;
  if (chain_records(d)) {
    // Each row's history record follows its row, as add makes it.
    while (out.count < n && add(block, handles ? handles[out.count] : 0, change_id)) out.count += 1;
    return out;
  }
  touch(d);
  vn::hash::reserve(d->handle_map, (u64)n);
  // Room for the rows the hidden ones do not cover, taken once instead of doubling.
  const u64 rows = (u64)d->count + (u64)n + 1;
  if ((u64)Slots::size(d->slots) + 1 < rows && rows <= (u64)INT32_MAX) {
    Slots& s = d->slots;
    if (s._items.capacity < rows) vn::array::set_capacity(s._items, rows);
    if (s._handles.capacity < rows) vn::array::set_capacity(s._handles, rows);
    for (i32 f = 0; f < field_total(d); ++f) {
      BlockField& bf = d->field_instances.items[f];
      if (vn::fsarray::capacity(*bf.field) < rows) vn::fsarray::set_capacity(*bf.field, (u32)rows);
      if (bf.modified->capacity < rows) vn::array::set_capacity(*bf.modified, rows);
    }
  }
  while (out.count < n && add_untouched(d, handles ? handles[out.count] : 0)) out.count += 1;
  return out;
}

bool remove(BlockStruct block, BlockInstance instance, ID32 change_id) {
  BlockStructData* d = resolve(block, "remove");
  if (!d || !valid_instance(block, instance)) return false;
  touch(d);
  if (chain_records(d))
    history_record(events::instance_destroy, block, instance, -1, -1, next_change_id(), change_id ? change_id : core::random_id32());
  drop_row_stacks(d, instance);
  i32 p = row_of(d, instance);
  BlockSlot& slot = d->slots._items.items[p];
  if (vn::hash::get(d->handle_map, slot.handle, 0u) == instance) vn::hash::remove(d->handle_map, slot.handle);
  destroy(slot.transient_snapshot);
  slot.transient_snapshot = 0;
  drop_row_variants(d, instance);
  drop_row_options(d, instance);
  for (i32 f = 0; f < field_total(d); ++f) release_cell(d, f, p);
  i32 capacity = Slots::size(d->slots);
  if (p != d->count) swap_rows(d, p, d->count);
  if (d->count != capacity) swap_rows(d, d->count, capacity);
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    vn::fsarray::resize(*bf.field, capacity);
    vn::array::resize(*bf.modified, (u64)capacity);
  }
  Slots::remove(d->slots, instance, nullptr);
  d->count -= 1;
  return true;
}

void clear(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  touch(d);
  if (chain_records(d)) {
    for (i32 row = 1; row <= d->count; ++row)
      history_record(events::instance_destroy, block, d->slots.handle_at((u32)row), -1, -1, next_change_id(), core::random_id32());
  }
  drop_stacks(d);
  if (plain_rows(d)) {
    clear_plain_rows(d);
  } else {
    for (i32 row = 1; row <= d->count; ++row) {
      BlockSlot& slot = d->slots._items.items[row];
      slot.handle = slot.instance;
      reset_row(d, row, slot.instance);
    }
  }
  // The map holds the caller handles of visible rows only, and none is left.
  vn::hash::clear(d->handle_map);
  d->count = 0;
}

void reserve(BlockStruct block, i32 capacity) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  touch(d);
  while (Slots::size(d->slots) < capacity) {
    BlockInstance x = Slots::add(d->slots, BlockSlot{0, 0, 0, 0, -1});
    if (x == 0) return;
    BlockSlot& slot = d->slots[x];
    slot.instance = x;
    slot.handle = x;
    append_row(d, Slots::size(d->slots), x);
  }
}

void trim(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  touch(d);
  for (i32 row = Slots::size(d->slots); row > d->count; --row) {
    BlockSlot& slot = d->slots._items.items[row];
    BlockInstance x = slot.instance;
    destroy(slot.transient_snapshot);
    slot.transient_snapshot = 0;
    drop_row_stacks(d, x);
    for (i32 f = 0; f < field_total(d); ++f) release_cell(d, f, row);
    Slots::remove(d->slots, x, nullptr);
  }
  u32 rows = (u32)d->count + 1;
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    vn::fsarray::resize(*bf.field, (i32)rows);
    vn::fsarray::set_capacity(*bf.field, rows);
    vn::array::resize(*bf.modified, rows);
    vn::array::set_capacity(*bf.modified, rows);
  }
}

void set_instance_reuse_threshold(BlockStruct block, i32 n) {
  BlockStructData* d = data_of(block);
  if (d) d->slots._min_free = n < 0 ? 0u : (u32)n;
}

i32 instance_count(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? d->count : 0;
}

i32 instance_capacity(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? Slots::size(d->slots) : 0;
}

i32 instance_row(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d || instance == 0) return 0;
  i32 row = row_of(d, instance);
  return row < 0 ? 0 : row;
}

i32 instance_index(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = data_of(block);
  if (!d) return -1;
  i32 row = instance_row(block, instance);
  return row >= 1 && row <= d->count ? row - 1 : -1;
}

BlockInstance get_instance_at(BlockStruct block, i32 index) {
  BlockStructData* d = data_of(block);
  if (!d || index < 0 || index >= d->count) return 0;
  return d->slots.handle_at((u32)index + 1);
}

void prefetch(BlockStruct block, i32 step) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  switch (step) {
    case 0:
      for (u64 at = 0; at < sizeof(BlockStructData); at += 64) __builtin_prefetch((const u8*)d + at);
      break;
    case 1:
      __builtin_prefetch(d->field_id.items);
      __builtin_prefetch(d->field_type.items);
      __builtin_prefetch(d->field_removed.items);
      __builtin_prefetch(d->slots._handles.items);
      __builtin_prefetch(d->slots._sparse_to_dense.items);
      for (u64 at = 0; at < d->field_instances.count * sizeof(BlockField); at += 64)
        __builtin_prefetch((const u8*)d->field_instances.items + at);
      break;
    case 2:
      for (const BlockField& f : d->field_instances) __builtin_prefetch(f.field);
      break;
    default:
      if (d->count >= 1)
        for (const BlockField& f : d->field_instances)
          if (f.field && f.field->count > 1) __builtin_prefetch(f.field->items + f.field->element_size);
      break;
  }
}

BlockInstance get_instance(BlockStruct block, u32 handle) {
  BlockStructData* d = data_of(block);
  return d ? vn::hash::get(d->handle_map, handle, 0u) : 0;
}

void prefetch_cells(BlockStruct block, BlockInstance instance, const i32* fields, i32 count) {
  BlockStructData* d = data_of(block);
  if (!d || !instance) return;
  const i32 row = row_of(d, instance);
  if (row < 1 || row > d->count) return;
  for (i32 k = 0; k < count; ++k) {
    const i32 f = fields[k];
    if (f < 0 || f >= field_total(d) || d->field_instances.items[f].is_array) continue;
    __builtin_prefetch(cell_at(d, f, row), 1);
    __builtin_prefetch(d->field_instances.items[f].modified->items + row, 1);
  }
}

BlockInstance find_instance(BlockStruct block, u32 handle, BlockInstance known) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  if (known && !d->handle_remapped) {
    const i32 row = row_of(d, known);
    if (row >= 1 && row <= d->count && d->slots._items.items[row].handle == handle) return known;
  }
  return vn::hash::get(d->handle_map, handle, 0u);
}

i32 get_instance_index(BlockStruct block, u32 handle) {
  BlockInstance x = get_instance(block, handle);
  return x ? instance_index(block, x) : -1;
}

u32 get_handle(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = resolve(block, "get_handle");
  if (!d) return 0;
  i32 row = live_row(d, instance, "get_handle");
  if (row <= 0) return 0;
  return d->slots._items.items[row].handle;
}

void set_handle(BlockStruct block, BlockInstance instance, u32 handle) {
  touch_block(block);
  BlockStructData* d = resolve(block, "set_handle");
  if (!d) return;
  i32 row = live_row(d, instance, "set_handle");
  if (row <= 0) return;
  BlockSlot& slot = d->slots._items.items[row];
  if (vn::hash::get(d->handle_map, slot.handle, 0u) == instance) vn::hash::remove(d->handle_map, slot.handle);
  slot.handle = handle;
  map_handle(d, handle, instance);
}

void filter_handles(BlockStruct block, vn::Array<u32>& handles, vn::Array<u32>& out, bool descending) {
  BlockStructData* d = data_of(block);
  if (!d) return;
  for (u64 i = 0; i < handles.count;) {
    if (!vn::hash::has(d->handle_map, handles.items[i])) {
      vn::array::remove_swap(handles, i);
    } else {
      ++i;
    }
  }
  u64 first = out.count;
  for (u32 h : handles) {
    BlockInstance x = vn::hash::get(d->handle_map, h, 0u);
    if (x) vn::array::push(out, x);
  }
  std::sort(out.items + first, out.items + out.count, [&](u32 a, u32 b) {
    i32 ra = row_of(d, a), rb = row_of(d, b);
    return descending ? ra > rb : ra < rb;
  });
}

void set_default_source(BlockStruct block, BlockInstance instance, u64 source) {
  touch_block(block);
  BlockStructData* d = resolve(block, "set_default_source");
  if (!d || !valid_instance(block, instance)) return;
  u64 key = core::hash_64(&source, 8);
  BlockStructExtras& x = extras_for(d);
  i32 index = vn::hash::get(x.default_source_index, key, -1);
  if (index < 0) {
    index = (i32)x.default_sources.count;
    vn::array::push(x.default_sources, source);
    vn::hash::set(x.default_source_index, key, index);
  }
  d->slots._items.items[row_of(d, instance)].default_index = index;
}

// --- field queries ---------------------------------------------------------------------

i32 field_count(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? field_total(d) : 0;
}

ID32 field_name(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  return d && field >= 0 && field < field_total(d) ? d->field_id.items[field] : 0;
}

BlockFieldType field_type(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  return d && field >= 0 && field < field_total(d) ? d->field_type.items[field] : BlockFieldType::invalid;
}

bool field_is_array(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  return d && field >= 0 && field < field_total(d) && d->field_instances.items[field].is_array;
}

bool field_removed(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  return d && is_removed(d, field);
}

i32 get_field_index(BlockStruct block, ID32 name) {
  BlockStructData* d = data_of(block);
  if (!d) return -1;
  for (i32 f = 0; f < field_total(d); ++f) {
    if (d->field_id.items[f] == name && !is_removed(d, f)) return f;
  }
  return -1;
}

BlockTypeKey field_type_id(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || (u64)field >= d->field_type_id.count) return BlockTypeKey{0, 0};
  return d->field_type_id.items[field];
}

// --- reading and writing ---------------------------------------------------------------

namespace {

// Where a value is read from: the bytes, or null for an element outside the array.
const u8* value_ptr(BlockStructData* d, i32 field, i32 row, i32 element) {
  u8* cell = cell_at(d, field, row);
  if (!d->field_instances.items[field].is_array) {
    // A child's handle given out: the child is made first.
    if (d->field_type.items[field] == BlockFieldType::object && is_unmade(held_in(cell))) {
      made_child(d, field, row);
      cell = cell_at(d, field, row);
    }
    return cell;
  }
  FSView* v = (FSView*)cell;
  if (element < 0 || element >= FSView_count(v)) return nullptr;
  return FSView_at(v, element);
}

// Writes to a row stay unmarked while the root row is in an ignored transient span.
bool writes_unmarked(BlockStructData* d, i32 row) {
  BlockStructData* root = d;
  BlockInstance x = row > 0 ? root->slots._items.items[row].instance : 0;
  while (root->parent != 0) {
    BlockStructData* p = data_of(root->parent);
    if (!p) break;
    x = root->parent_instance;
    root = p;
  }
  if (x == 0) return false;
  i32 r = row_of(root, x);
  return r >= 1 && r <= root->count && root->slots._items.items[r].transient == 2;
}

bool write_bytes(BlockStructData* d, i32 field, i32 row, i32 element, const void* bytes, i32 size) {
  BlockFieldType t = d->field_type.items[field];
  BlockField& bf = d->field_instances.items[field];
  if (size != type_size(t)) {
    spdlog::error("vorn / blocks / field set / value of {} bytes doesn't fit field `{}` of {} bytes\n", size,
                  name_of(d->field_id.items[field]), type_size(t));
    return false;
  }
  if (bf.is_array) {
    i64 n = FSView_count((FSView*)cell_at(d, field, row));
    if (element < 0 || element >= n) {
      spdlog::error("vorn / blocks / field set / element {} outside array `{}` of {} elements\n", element,
                    name_of(d->field_id.items[field]), n);
      return false;
    }
  } else {
    element = -1;
  }
  touch(d);
  bool unmarked = (d->parent != 0 || (row > 0 && d->slots._items.items[row].transient == 2)) && writes_unmarked(d, row);
  u8 kind = (u8)t_write_kind;
  BlockInstance instance = row > 0 ? d->slots._items.items[row].instance : 0;
  bool listens, records;
  chain_flags(d, listens, records);
  u64 change_index = next_change_id();
  ID32 change_id = listens || records ? core::random_id32() : 0;
  if (records) history_record(events::field_set, d->handle, instance, field, element, change_index, change_id);
  if (!bf.is_array) {
    u8* cell = cell_at(d, field, row);
    release_replaced_value(d->field_type.items[field], cell, bytes);
    memcpy(cell, bytes, (size_t)size);
    if (!unmarked) bf.modified->items[row] = kind;
  } else {
    FSView* v = (FSView*)cell_at(d, field, row);
    if (!unmarked) v->modified->items[element] = kind;
    release_replaced_value(d->field_type.items[field], FSView_at(v, element), bytes);
    memcpy(FSView_at(v, element), bytes, (size_t)size);
  }
  if (listens && !is_removed(d, field)) emit(events::field_set, d->handle, instance, field, element, change_index, change_id);
  return true;
}

// Field types that a value type may be written into or read from.
bool same_family(BlockFieldType a, BlockFieldType b) {
  if (a == b) return true;
  auto in = [&](std::initializer_list<BlockFieldType> set) {
    bool fa = false, fb = false;
    for (BlockFieldType t : set) {
      fa |= t == a;
      fb |= t == b;
    }
    return fa && fb;
  };
  return in({BlockFieldType::number, BlockFieldType::float64}) ||
         in({BlockFieldType::f32vec2, BlockFieldType::float2}) ||
         in({BlockFieldType::f32vec3, BlockFieldType::float3}) ||
         in({BlockFieldType::f32vec4, BlockFieldType::float4, BlockFieldType::color}) ||
         in({BlockFieldType::string, BlockFieldType::id32, BlockFieldType::option});
}

void link_child(BlockStructData* d, BlockInstance instance, i32 field, i32 element, BlockStruct child) {
  BlockStructData* c = data_of(child);
  if (!c) return;
  if (c->parent != 0) drop_defaults(data_of(c->parent));
  c->parent = d->handle;
  c->parent_instance = instance;
  c->parent_field_idx = field;
  c->parent_array_idx = d->field_instances.items[field].is_array ? element : -1;
}

}  // namespace

bool bulk_writable(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return false;
  bool listens = false, records = false;
  chain_flags(d, listens, records);
  if (listens || records) return false;
  if (d->parent != 0) {
    if (writes_unmarked(d, 0)) return false;
    touch(d);
    return true;
  }
  for (i32 row = 1; row <= d->count; ++row)
    if (d->slots._items.items[row].transient == 2) return false;
  touch(d);  // the caller writes next
  return true;
}

bool field_set_bytes(BlockStruct block, BlockInstance instance, i32 field, i32 element, const void* bytes, i32 size) {
  BlockStructData* d = resolve(block, "field set");
  if (!d || !field_ok(d, field, "field set")) return false;
  i32 row = live_row(d, instance, "field set");
  if (row < 0) return false;
  return write_bytes(d, field, row, element, bytes, size);
}

bool field_set_value(BlockStruct block, BlockInstance instance, i32 field, i32 element, const BlockFieldValue& value) {
  BlockStructData* d = resolve(block, "field set");
  if (!d || !field_ok(d, field, "field set")) return false;
  i32 row = live_row(d, instance, "field set");
  if (row < 0) return false;
  BlockFieldType t = d->field_type.items[field];
  if (!same_family(value.type, t)) {
    spdlog::error("vorn / blocks / field set / a `{}` value can't be written to field `{}` of type `{}`\n",
                  name_of((ID32)value.type), name_of(d->field_id.items[field]), name_of((ID32)t));
    return false;
  }
  if (!write_bytes(d, field, row, element, value.as.bytes, type_size(t))) return false;
  if (t == BlockFieldType::object) link_child(d, instance, field, element, value.as.object);
  return true;
}

BlockFieldValue field_value_at(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  BlockStructData* d = resolve(block, "field value");
  if (!d || !field_ok(d, field, "field value")) return BlockFieldValue();
  BlockFieldType t = d->field_type.items[field];
  i32 row = live_row(d, instance, "field value");
  BlockFieldValue v = zero_value(t);
  if (row < 0) return v;
  const u8* p = value_ptr(d, field, row, element);
  if (p) memcpy(v.as.bytes, p, (size_t)type_size(t));
  return v;
}

BlockFieldValue field_value(BlockStruct block, BlockInstance instance, i32 field) {
  return field_value_at(block, instance, field, 0);
}

BlockFieldValue detail::peek_value(BlockStructData* d, BlockInstance instance, i32 field) {
  if (field >= 0 && field < field_total(d) && d->field_type.items[field] == BlockFieldType::object &&
      !d->field_instances.items[field].is_array) {
    const i32 row = row_of(d, instance);
    if (row >= 0 && row <= d->count) {
      BlockFieldValue v = zero_value(BlockFieldType::object);
      v.as.object = read_child_handle(held_in(cell_at(d, field, row)));
      return v;
    }
  }
  return field_value(d->handle, instance, field);
}

namespace {

// Cells that own nothing: a write is the bytes alone.
bool plain_value(BlockFieldType t) {
  switch (t) {
    case BlockFieldType::number:
    case BlockFieldType::float64:
    case BlockFieldType::f32vec2:
    case BlockFieldType::float2:
    case BlockFieldType::f32vec3:
    case BlockFieldType::float3:
    case BlockFieldType::f64vec2:
    case BlockFieldType::f64vec3:
    case BlockFieldType::f64vec4:
    case BlockFieldType::f32vec4:
    case BlockFieldType::float4: return true;
    default: return false;
  }
}

}  // namespace

QuietRow quiet_row(BlockStruct block, BlockInstance instance, u32 listener) {
  BlockStructData* d = data_of(block);
  if (!d || d->parent != 0 || d->record_history == 1 || !listener || !d->listeners) return {};
  if (parray<BlockListener*>::size(*d->listeners) != 1 || !parray<BlockListener*>::valid(*d->listeners, listener)) return {};
  const i32 row = row_of(d, instance);
  if (row < 1 || row > d->count || d->slots._items.items[row].transient == 2) return {};
  return QuietRow{d, row};
}

const void* QuietRow::cell(i32 field, BlockFieldType type) const {
  if (!d || field < 0 || field >= field_total(d) || d->field_type.items[field] != type || !plain_value(type)) return nullptr;
  if (d->field_instances.items[field].is_array || is_removed(d, field)) return nullptr;
  return cell_at(d, field, row);
}

bool QuietRow::set(i32 field, BlockFieldType type, const void* bytes) const {
  u8* c = (u8*)cell(field, type);
  if (!c) return false;
  touch(d);
  next_change_id();
  memcpy(c, bytes, (size_t)type_size(type));
  d->field_instances.items[field].modified->items[row] = (u8)current_write_kind();
  return true;
}

namespace {

using FT = BlockFieldType;

// What a C++ value type stores and which field types take it.
template <typename T>
struct Traits;

// Field types a numeric row's typed access also serves: the aliases of the row's storage, the
// text-id types and the asset id as u32, id64 as u64.
struct AccessAlias {
  FT type;
  FT row;
};
constexpr AccessAlias kAccessAliases[] = {
#define VORN_ALIAS_ACCESS(name, row) {FT::name, FT::row},
    VORN_BLOCK_ALIAS_TYPES(VORN_ALIAS_ACCESS)
#undef VORN_ALIAS_ACCESS
    {FT::id32, FT::uint32},   {FT::string, FT::uint32}, {FT::option, FT::uint32},
    {FT::asset, FT::uint32},  {FT::id64, FT::uint64},
};
// Folds at compile time to the few comparisons of the row's own aliases.
template <FT Row>
constexpr bool serves(FT t) {
  if (t == Row) return true;
  for (const AccessAlias& a : kAccessAliases)
    if (a.row == Row && a.type == t) return true;
  return false;
}

#define VORN_BLOCKS_ROW_TRAITS(T, row)                                      \
  template <>                                                               \
  struct Traits<T> {                                                        \
    static bool accepts(FT t) { return serves<FT::row>(t); }                \
    static void encode(const T& v, u8* out) { memcpy(out, &v, sizeof(T)); } \
    static T decode(const u8* in) {                                         \
      T v;                                                                  \
      memcpy(&v, in, sizeof(T));                                            \
      return v;                                                             \
    }                                                                       \
  };
#define VORN_SCALAR_TRAITS(name, T) VORN_BLOCKS_ROW_TRAITS(T, name)
#define VORN_VECTOR_TRAITS(name, E, n, T) VORN_BLOCKS_ROW_TRAITS(T, name)
VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_TRAITS)
VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_TRAITS)
#undef VORN_SCALAR_TRAITS
#undef VORN_VECTOR_TRAITS
VORN_BLOCKS_ROW_TRAITS(core::UUID, uuid)
VORN_BLOCKS_ROW_TRAITS(BlockAsset, asset)
VORN_BLOCKS_ROW_TRAITS(BlockLink, link)
VORN_BLOCKS_ROW_TRAITS(BlockCurveValue, curve)
VORN_BLOCKS_ROW_TRAITS(BlockStruct, object)
#undef VORN_BLOCKS_ROW_TRAITS

// Booleans are stored as 32-bit words 0 or 1.
template <>
struct Traits<bool> {
  static bool accepts(FT t) { return t == FT::boolean; }
  static void encode(const bool& v, u8* out) {
    u32 w = v ? 1 : 0;
    memcpy(out, &w, 4);
  }
  static bool decode(const u8* in) {
    u32 w;
    memcpy(&w, in, 4);
    return w != 0;
  }
};

template <int N>
struct BoolVecTraits {
  using V = glm::vec<N, bool>;
  static bool accepts(FT t) {
    return t == (N == 2 ? FT::bvec2 : N == 3 ? FT::bvec3 : FT::bvec4);
  }
  static void encode(const V& v, u8* out) {
    for (int i = 0; i < N; ++i) {
      u32 w = v[i] ? 1 : 0;
      memcpy(out + 4 * i, &w, 4);
    }
  }
  static V decode(const u8* in) {
    V v;
    for (int i = 0; i < N; ++i) {
      u32 w;
      memcpy(&w, in + 4 * i, 4);
      v[i] = w != 0;
    }
    return v;
  }
};
template <>
struct Traits<glm::bvec2> : BoolVecTraits<2> {};
template <>
struct Traits<glm::bvec3> : BoolVecTraits<3> {};
template <>
struct Traits<glm::bvec4> : BoolVecTraits<4> {};

// An address replaces the first 32 bits of a link value.
template <>
struct Traits<Address> {
  static bool accepts(FT t) { return t == FT::link; }
};

// Value types stored as their own bytes with nothing else to do (no booleans, asset ids,
// addresses, links whose address the store counts, or child links).
template <typename T>
constexpr bool kPlain = !std::is_same_v<T, bool> && !std::is_same_v<T, glm::bvec2> && !std::is_same_v<T, glm::bvec3> &&
                        !std::is_same_v<T, glm::bvec4> && !std::is_same_v<T, u32> && !std::is_same_v<T, Address> &&
                        !std::is_same_v<T, BlockStruct> && !std::is_same_v<T, BlockCurveValue> && !std::is_same_v<T, BlockLink>;

void refuse(BlockStructData* d, i32 field, const char* what) {
  spdlog::error("vorn / blocks / field {} / field `{}` has type `{}`, which this value type can't be used with\n", what,
                name_of(d->field_id.items[field]), name_of((ID32)d->field_type.items[field]));
}

}  // namespace

template <typename T>
void field_set(BlockStruct block, BlockInstance instance, i32 field, i32 element, const T& value) {
  BlockStructData* d = data_of(block);
  if (!d) {
    resolve(block, "field set");
    return;
  }
  if (!field_ok(d, field, "field set")) return;
  i32 row = row_of(d, instance);
  if (row < 0 || row > d->count) {
    live_row(d, instance, "field set");
    return;
  }
  FT t = d->field_type.items[field];
  if (!Traits<T>::accepts(t)) {
    refuse(d, field, "set");
    return;
  }
  touch(d);
  if constexpr (kPlain<T>) {
    // Scalar field of a root block outside an ignored span: store and mark, nothing else.
    BlockField& bf = d->field_instances.items[field];
    if (!bf.is_array && d->parent == 0 && (row == 0 || d->slots._items.items[row].transient != 2) && d->record_history != 1 &&
        (!d->listeners || parray<BlockListener*>::size(*d->listeners) == 0)) {
      memcpy(vn::fsarray::at(*bf.field, row), &value, sizeof(T));
      bf.modified->items[row] = (u8)t_write_kind;
      g_state->change_counter += 1;
      return;
    }
  }
  if constexpr (std::is_same_v<T, Address>) {
    const u8* p = value_ptr(d, field, row, element);
    BlockLink link{};
    if (p) memcpy(&link, p, sizeof(link));
    link.address = value;
    write_bytes(d, field, row, element, &link, sizeof(link));
  } else if constexpr (std::is_same_v<T, u32>) {
    if (t == FT::asset) {
      BlockAsset a{value, 0, 0};
      write_bytes(d, field, row, element, &a, sizeof(a));
      spdlog::warn("vorn / blocks / field set / called for asset field type, but passing ID32 only. Use vorn::blocks::BlockAsset instead!\n");
      return;
    }
    write_bytes(d, field, row, element, &value, 4);
  } else {
    u8 bytes[32];
    Traits<T>::encode(value, bytes);
    if (!write_bytes(d, field, row, element, bytes, type_size(t))) return;
    if constexpr (std::is_same_v<T, BlockStruct>) link_child(d, instance, field, element, value);
  }
}

template <typename T>
T field_get(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  BlockStructData* d = data_of(block);
  if (!d) {
    resolve(block, "field get");
    return T{};
  }
  if (!field_ok(d, field, "field get")) return T{};
  i32 row = row_of(d, instance);
  if (row < 0 || row > d->count) {
    live_row(d, instance, "field get");
    return T{};
  }
  FT t = d->field_type.items[field];
  if (!Traits<T>::accepts(t)) {
    refuse(d, field, "get");
    return T{};
  }
  if constexpr (kPlain<T>) {
    BlockField& bf = d->field_instances.items[field];
    if (!bf.is_array) {
      T v;
      memcpy(&v, vn::fsarray::at(*bf.field, row), sizeof(T));
      return v;
    }
  }
  const u8* p = value_ptr(d, field, row, element);
  if constexpr (std::is_same_v<T, Address>) {
    spdlog::warn("vorn / blocks / field get / called for link field type, but using Address only. Use vorn::blocks::BlockLink instead!\n");
    if (!p) return Address(0);
    BlockLink link;
    memcpy(&link, p, sizeof(link));
    return link.address;
  } else {
    if constexpr (std::is_same_v<T, u32>) {
      if (t == FT::asset)
        spdlog::warn("vorn / blocks / field get / called for asset field type, but using ID32 only. Use vorn::blocks::BlockAsset instead!\n");
    }
    if (!p) return T{};
    return Traits<T>::decode(p);
  }
}

#define VORN_BLOCKS_ACCESS(T)                                                              \
  template void field_set<T>(BlockStruct, BlockInstance, i32, i32, const T&);              \
  template T field_get<T>(BlockStruct, BlockInstance, i32, i32);
VORN_BLOCKS_ACCESS(bool)
VORN_BLOCKS_ACCESS(glm::bvec2)
VORN_BLOCKS_ACCESS(glm::bvec3)
VORN_BLOCKS_ACCESS(glm::bvec4)
#define VORN_SCALAR_ACCESS(name, T) VORN_BLOCKS_ACCESS(T)
#define VORN_VECTOR_ACCESS(name, E, n, T) VORN_BLOCKS_ACCESS(T)
VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_ACCESS)
VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_ACCESS)
#undef VORN_SCALAR_ACCESS
#undef VORN_VECTOR_ACCESS
VORN_BLOCKS_ACCESS(core::UUID)
VORN_BLOCKS_ACCESS(BlockAsset)
VORN_BLOCKS_ACCESS(BlockLink)
VORN_BLOCKS_ACCESS(BlockCurveValue)
VORN_BLOCKS_ACCESS(BlockStruct)
VORN_BLOCKS_ACCESS(Address)
#undef VORN_BLOCKS_ACCESS

// --- row writers -----------------------------------------------------------------------

namespace {

// A root block that nobody hears of: no listener, no history.
bool quiet_root(const BlockStructData* d) {
  return d->parent == 0 && d->record_history != 1 && (!d->listeners || parray<BlockListener*>::size(*d->listeners) == 0);
}

// The row a writer may fill straight, or -1: the block quiet, the field of the right kind for T
// (an array or not), the instance a live row. A u32 never goes into an asset field this way.
template <typename T>
i32 direct_row(BlockStruct block, BlockInstance instance, i32 field, bool array, BlockStructData*& d) {
  d = data_of(block);
  if (!d || !quiet_root(d) || field >= field_total(d) || d->field_instances.items[field].is_array != array) return -1;
  const FT t = d->field_type.items[field];
  if (!Traits<T>::accepts(t) || (std::is_same_v<T, u32> && t == FT::asset)) return -1;
  const i32 row = row_of(d, instance);
  return row >= 1 && row <= d->count ? row : -1;
}

}  // namespace

BlockInstance RowWriter::add() {
  end();
  BlockStructData* d = data_of(block_);
  if (d && quiet_root(d)) {
    instance_ = add_to(d, 0);
  } else {
    instance_ = blocks::add(block_);
  }
  if (instance_ && unmarked_) set_transient(block_, instance_, true, false, true);
  return instance_;
}

void RowWriter::end() {
  if (instance_ && unmarked_ && valid_instance(block_, instance_)) set_transient(block_, instance_, false, false, true);
  instance_ = 0;
}

template <typename T>
void RowWriter::set(i32 field, const T& value) {
  if (field < 0 || !instance_) return;
  BlockStructData* d = nullptr;
  const i32 row = direct_row<T>(block_, instance_, field, false, d);
  if (row < 0) {
    field_set<T>(block_, instance_, field, -1, value);
    return;
  }
  touch(d);
  memcpy(cell_at(d, field, row), &value, sizeof(T));
  if (d->slots._items.items[row].transient != 2) d->field_instances.items[field].modified->items[row] = (u8)t_write_kind;
  g_state->change_counter += 1;
}

template <typename T>
void RowWriter::set_array(i32 field, const T* values, i32 count) {
  if (field < 0 || !instance_) return;
  BlockStructData* d = nullptr;
  const i32 row = direct_row<T>(block_, instance_, field, true, d);
  FSView* v = row >= 0 ? (FSView*)cell_at(d, field, row) : nullptr;
  const i64 held = v ? FSView_count(v) : 0;
  if (!v && valid_block(block_) && !field_is_array(block_, field)) {
    spdlog::error("vorn / blocks / row writer / field {} is no list: the list is not written\n", field);
    return;
  }
  if (!v || count < held || v->element_size != sizeof(T)) {
    field_array_resize(block_, instance_, field, count);
    for (i32 i = 0; i < count; ++i) field_set<T>(block_, instance_, field, i, values[i]);
    return;
  }
  touch(d);
  fill_array_cell(v, values, count, d->slots._items.items[row].transient != 2);
  // One change for the resize, one per element added and one per element written.
  g_state->change_counter += 1 + (u64)(count - held) + (u64)count;
}

#define VORN_ROW_WRITER(T)                       \
  template void RowWriter::set<T>(i32, const T&); \
  template void RowWriter::set_array<T>(i32, const T*, i32);
#define VORN_SCALAR_WRITER(name, T) VORN_ROW_WRITER(T)
#define VORN_VECTOR_WRITER(name, E, n, T) VORN_ROW_WRITER(T)
VORN_BLOCK_SCALAR_TYPES(VORN_SCALAR_WRITER)
VORN_BLOCK_VECTOR_TYPES(VORN_VECTOR_WRITER)
#undef VORN_SCALAR_WRITER
#undef VORN_VECTOR_WRITER
#undef VORN_ROW_WRITER

// --- modified state --------------------------------------------------------------------


namespace {

using MK = BlockFieldModifiedKind;

MK higher(MK a, MK b) { return (u8)a >= (u8)b ? a : b; }

// First visible row of a child block, 0 when it has none.
BlockInstance first_instance(BlockStructData* c) { return c->count > 0 ? c->slots.handle_at(1) : 0; }

MK kind_of_child(BlockStruct child);

MK kind_at_row(BlockStructData* d, i32 field, i32 row) {
  BlockField& bf = d->field_instances.items[field];
  bool object = d->field_type.items[field] == BlockFieldType::object;
  if (!bf.is_array) {
    MK k = (MK)bf.modified->items[row];
    return object ? higher(k, kind_of_child(held_in(cell_at(d, field, row)))) : k;
  }
  FSView* v = view_at(d, field, row);
  MK k = (MK)v->kind;
  for (i64 i = 0, n = (i64)v->modified->count; i < n; ++i) {
    k = higher(k, (MK)v->modified->items[i]);
    if (object && i < FSView_count(v)) k = higher(k, kind_of_child(held_in(FSView_at(v, i))));
  }
  return k;
}

MK kind_of_child(BlockStruct child) {
  BlockStructData* c = data_of(child);
  if (!c || c->count == 0) return MK::none;
  MK k = MK::none;
  for (i32 f = 0; f < field_total(c); ++f)
    if (!is_removed(c, f)) k = higher(k, kind_at_row(c, f, 1));
  return k;
}

// Whether a child's first row reports anything modified in a live field.
bool child_modified(BlockStruct child) {
  BlockStructData* c = data_of(child);
  if (!c || c->count == 0) return false;
  BlockInstance x = first_instance(c);
  for (i32 f = 0; f < field_total(c); ++f) {
    if (!is_removed(c, f) && field_get_modified(child, x, f) != BlockFieldModified::none) return true;
  }
  // A variant written on one of its fields modifies the child too (its text is written then).
  for (const auto& e : extras_of(c).variants)
    if (e.value.instance == x && e.value.level != 0) return true;
  return false;
}

// Stamps a mark on every field of a child's first row (all levels below as well).
void mark_child(BlockStruct child, bool modified) {
  touch_block(child);
  BlockStructData* c = data_of(child);
  if (!c || c->count == 0) return;
  BlockInstance x = first_instance(c);
  for (i32 f = 0; f < field_total(c); ++f) field_set_modified(child, x, f, modified);
}

void live_to_set(u8& k) {
  if (k == (u8)MK::live) k = (u8)MK::set;
}

void clear_live_child(BlockStruct child) {
  BlockStructData* c = data_of(child);
  if (c && c->count > 0) clear_modified_live(child, first_instance(c));
}

void clear_child(BlockStruct child) {
  BlockStructData* c = data_of(child);
  if (c && c->count > 0) clear_modified_recursive(child, first_instance(c));
}


}  // namespace

namespace detail {

// Leaf block, instance, field and element of a path; false for an empty or broken path.
bool path_target(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, BlockStruct& leaf, BlockInstance& x,
                 i32& field, i32& element, bool make) {
  if (path.count <= 0) return false;
  x = instance;
  BlockStructData* d = path_leaf(block, x, path, make);
  leaf = d ? d->handle : 0;
  const BlockFieldPathEntry& last = path.path[path.count - 1];
  if (!d || last.field_index < 0 || last.field_index >= field_total(d)) return false;
  field = last.field_index;
  element = -1;
  if (d->field_instances.items[field].is_array && !element_id_empty(last.array_id))
    element = field_array_index_of_by_id(leaf, x, field, last.array_id);
  return true;
}

}  // namespace detail

BlockFieldModified field_get_modified(BlockStruct block, BlockInstance instance, i32 field) {
  BlockStructData* d = resolve(block, "field_get_modified");
  if (!d || !field_ok(d, field, "field_get_modified")) return BlockFieldModified::none;
  i32 row = live_row(d, instance, "field_get_modified");
  if (row < 0) return BlockFieldModified::none;
  BlockField& bf = d->field_instances.items[field];
  bool object = d->field_type.items[field] == BlockFieldType::object;
  if (!bf.is_array) {
    if (object) return child_modified(held_in(cell_at(d, field, row))) ? BlockFieldModified::indirect : BlockFieldModified::none;
    return bf.modified->items[row] != 0 ? BlockFieldModified::direct : BlockFieldModified::none;
  }
  FSView* v = view_at(d, field, row);
  if (v->kind != 0) return BlockFieldModified::direct;
  if (object) {
    for (i64 i = 0, n = FSView_count(v); i < n; ++i)
      if (child_modified(held_in(FSView_at(v, i)))) return BlockFieldModified::indirect;
    return BlockFieldModified::none;
  }
  for (u8 k : *v->modified)
    if (k != 0) return BlockFieldModified::indirect;
  return BlockFieldModified::none;
}

BlockFieldModified field_get_modified_at(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  BlockStructData* d = resolve(block, "field_get_modified_at");
  if (!d || !field_ok(d, field, "field_get_modified_at")) return BlockFieldModified::none;
  i32 row = live_row(d, instance, "field_get_modified_at");
  if (row < 0 || !d->field_instances.items[field].is_array) return BlockFieldModified::none;
  FSView* v = view_at(d, field, row);
  if (element < 0 || (u64)element >= v->modified->count) {
    spdlog::error("vorn / blocks / field_get_modified_at / element {} outside an array of {}\n", element, v->modified->count);
    return BlockFieldModified::none;
  }
  if (v->modified->items[element] != 0) return BlockFieldModified::direct;
  if (d->field_type.items[field] == BlockFieldType::object && child_modified(held_in(FSView_at(v, element))))
    return BlockFieldModified::indirect;
  return BlockFieldModified::none;
}

BlockFieldModifiedKind field_get_modified_kind(BlockStruct block, BlockInstance instance, i32 field) {
  BlockStructData* d = resolve(block, "field_get_modified_kind");
  if (!d || !field_ok(d, field, "field_get_modified_kind")) return MK::none;
  i32 row = live_row(d, instance, "field_get_modified_kind");
  return row < 0 ? MK::none : kind_at_row(d, field, row);
}

BlockFieldModifiedKind field_get_modified_kind_at(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  BlockStructData* d = resolve(block, "field_get_modified_kind_at");
  if (!d || !field_ok(d, field, "field_get_modified_kind_at")) return MK::none;
  i32 row = live_row(d, instance, "field_get_modified_kind_at");
  if (row < 0) return MK::none;
  BlockField& bf = d->field_instances.items[field];
  if (!bf.is_array) return MK::none;
  FSView* v = view_at(d, field, row);
  if (element < 0 || (u64)element >= v->modified->count) return MK::none;
  MK k = (MK)v->modified->items[element];
  if (d->field_type.items[field] == BlockFieldType::object && element < FSView_count(v))
    k = higher(k, kind_of_child(held_in(FSView_at(v, element))));
  return k;
}

void field_set_modified(BlockStruct block, BlockInstance instance, i32 field, bool modified) {
  touch_block(block);
  BlockStructData* d = resolve(block, "field_set_modified");
  if (!d || !field_ok(d, field, "field_set_modified")) return;
  i32 row = live_row(d, instance, "field_set_modified");
  if (row < 0) return;
  u8 mark = modified ? (u8)t_write_kind : 0;
  BlockField& bf = d->field_instances.items[field];
  bool object = d->field_type.items[field] == BlockFieldType::object;
  if (!bf.is_array) {
    if (object && modified)
      mark_child(made_child(d, field, row) ? held_in(cell_at(d, field, row)) : BlockStruct(0), modified);
    else if (object)
      mark_child(held_in(cell_at(d, field, row)), modified);  // an unmade child has no marks
    else
      bf.modified->items[row] = mark;
    return;
  }
  FSView* v = view_at(d, field, row);
  if (object) {
    for (i64 i = 0, n = FSView_count(v); i < n; ++i) mark_child(held_in(FSView_at(v, i)), modified);
  } else {
    for (u8& k : *v->modified) k = mark;
  }
  v->kind = mark;
}

void field_set_modified_at(BlockStruct block, BlockInstance instance, i32 field, i32 element, bool modified) {
  touch_block(block);
  BlockStructData* d = resolve(block, "field_set_modified_at");
  if (!d || !field_ok(d, field, "field_set_modified_at")) return;
  i32 row = live_row(d, instance, "field_set_modified_at");
  if (row < 0 || !d->field_instances.items[field].is_array || d->field_type.items[field] == BlockFieldType::object) return;
  FSView* v = view_at(d, field, row);
  if (element < 0 || (u64)element >= v->modified->count) {
    spdlog::error("vorn / blocks / field_set_modified_at / element {} outside an array of {}\n", element, v->modified->count);
    return;
  }
  v->modified->items[element] = modified ? (u8)t_write_kind : 0;
}

void field_path_set_modified(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, bool modified) {
  touch_block(block);
  BlockStruct leaf;
  BlockInstance x;
  i32 field, element;
  if (!path_target(block, instance, path, leaf, x, field, element)) return;
  if (element >= 0)
    field_set_modified_at(leaf, x, field, element, modified);
  else
    field_set_modified(leaf, x, field, modified);
}

BlockFieldModifiedKind field_path_get_modified_kind(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStruct leaf;
  BlockInstance x;
  i32 field, element;
  if (!path_target(block, instance, path, leaf, x, field, element, false)) return MK::none;
  return element >= 0 ? field_get_modified_kind_at(leaf, x, field, element) : field_get_modified_kind(leaf, x, field);
}

BlockFieldModified field_path_get_modified(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStruct leaf;
  BlockInstance x;
  i32 field, element;
  if (!path_target(block, instance, path, leaf, x, field, element, false)) return BlockFieldModified::none;
  return element >= 0 ? field_get_modified_at(leaf, x, field, element) : field_get_modified(leaf, x, field);
}

BlockFieldModifiedKind instance_modified_kind(BlockStruct block) { return kind_of_child(block); }

bool has_modified_live(BlockStruct block, BlockInstance instance) {
  BlockStructData* d = resolve(block, "has_modified_live");
  if (!d) return false;
  i32 row = live_row(d, instance, "has_modified_live");
  if (row < 0) return false;
  for (i32 f = 0; f < field_total(d); ++f)
    if (!is_removed(d, f) && kind_at_row(d, f, row) == MK::live) return true;
  return false;
}

void clear_modified_live(BlockStruct block, BlockInstance instance) {
  touch_block(block);
  BlockStructData* d = resolve(block, "clear_modified_live");
  if (!d) return;
  i32 row = live_row(d, instance, "clear_modified_live");
  if (row < 0) return;
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    bool object = d->field_type.items[f] == BlockFieldType::object;
    live_to_set(bf.modified->items[row]);
    if (!bf.is_array) {
      if (object) clear_live_child(held_in(cell_at(d, f, row)));
      continue;
    }
    FSView* v = view_at(d, f, row);
    if (v->kind == (i32)MK::live) v->kind = (i32)MK::set;
    for (i64 i = 0, n = (i64)v->modified->count; i < n; ++i) {
      live_to_set(v->modified->items[i]);
      if (object && i < FSView_count(v)) clear_live_child(held_in(FSView_at(v, i)));
    }
  }
}

void clear_modified_recursive(BlockStruct block, BlockInstance instance) {
  touch_block(block);
  BlockStructData* d = resolve(block, "clear_modified_recursive");
  if (!d) return;
  i32 row = live_row(d, instance, "clear_modified_recursive");
  if (row < 0) return;
  for (i32 f = 0; f < field_total(d); ++f) {
    BlockField& bf = d->field_instances.items[f];
    bf.modified->items[row] = 0;
    bool object = d->field_type.items[f] == BlockFieldType::object;
    if (!bf.is_array) {
      if (object) clear_child(held_in(cell_at(d, f, row)));
      continue;
    }
    FSView* v = view_at(d, f, row);
    v->kind = 0;
    for (u8& k : *v->modified) k = 0;
    if (object) {
      for (i64 i = 0, n = FSView_count(v); i < n; ++i) clear_child(held_in(FSView_at(v, i)));
    }
  }
}

// --- addresses -------------------------------------------------------------------------

Address make_address(const vn::Array<core::UUID>& path) {
  if (!g_state) return 0;
  if (path.count > (u64)kMaxAddressDepth) {
    spdlog::error("vorn / blocks / address / path of {} elements is longer than {}\n", path.count, kMaxAddressDepth);
    return 0;
  }
  AddressRecord rec;
  memset(&rec, 0, sizeof(rec));
  rec.count = (i32)path.count;
  for (u64 i = 0; i < path.count; ++i) rec.uuids[i] = path.items[i];
  return parray<AddressRecord>::add(g_state->addresses, rec);
}

bool address_valid(Address a) { return g_state && a != 0 && parray<AddressRecord>::valid(g_state->addresses, a); }

u32 address_depth(Address a) { return address_valid(a) ? (u32)g_state->addresses[a].count : 0; }

core::UUID address_get(Address a, i32 index) {
  if (!address_valid(a)) return core::UUID{0, 0};
  const AddressRecord& r = g_state->addresses[a];
  if (index < 0 || index >= r.count) return core::UUID{0, 0};
  return r.uuids[index];
}

void address_get_path(Address a, vn::Array<core::UUID>& out) {
  if (!address_valid(a)) return;
  const AddressRecord& r = g_state->addresses[a];
  vn::array::append(out, r.uuids, (u64)r.count);
}

void address_destroy(Address a) {
  if (address_valid(a)) parray<AddressRecord>::remove(g_state->addresses, a, nullptr);
}

void address_log(Address a) {
  vn::Array<core::UUID> path(vn::scratch_allocator());
  address_get_path(a, path);
  log_uuid_path(path);
}

void log_uuid_path(const vn::Array<core::UUID>& path) {
  spdlog::info("- address with `{}` elements\n", path.count);
  for (u64 i = 0; i < path.count; ++i) {
    char text[37];
    core::uuid_to_string(path.items[i], text);
    spdlog::info(" - `{}` - `{}`\n", i, text);
  }
}

}  // namespace vorn::blocks
