// Moving blocks onto the current definition of their type, frame blocks and the notice of
// defined types.

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::blocks {

using namespace detail;

namespace {

using Slots = parray<BlockSlot>;

bool matches(const BlockStructData* d, i32 j, const BlockStructData* def, i32 i) {
  return d->field_id.items[j] == def->field_id.items[i] && same_field(d, j, def, i);
}

// Every child block held by an object field, in any row above the defaults.
template <typename Fn>
void each_child(BlockStructData* d, Fn&& fn) {
  i32 rows = Slots::size(d->slots);
  for (i32 f = 0; f < field_total(d); ++f) {
    if (d->field_type.items[f] != BlockFieldType::object || is_removed(d, f)) continue;
    bool is_array = d->field_instances.items[f].is_array;
    for (i32 r = 1; r <= rows; ++r) {
      u8* cell = cell_at(d, f, r);
      if (!is_array) {
        // An unmade child is made from the layout its row was made with, then moved as any.
        if (is_unmade(held_in(cell))) cell = made_child(d, f, r) ? cell_at(d, f, r) : cell;
        fn(held_in(cell));
        continue;
      }
      FSView* v = (FSView*)cell;
      for (i64 e = 0, n = FSView_count(v); e < n; ++e) fn(held_in(FSView_at(v, e)));
    }
  }
}

// Copies a definition's defaults cell into row 0 of the block's field (children not made).
void copy_defaults_cell(BlockStructData* d, i32 j, const BlockStructData* def, i32 i) {
  touch(d);
  const u8* src = cell_at(const_cast<BlockStructData*>(def), i, 0);
  u8* dst = cell_at(d, j, 0);
  const BlockField& sf = def->field_instances.items[i];
  if (!sf.is_array) {
    memcpy(dst, src, sf.field->element_size);
  } else if (def->field_type.items[i] == BlockFieldType::object) {
    FSView_init((FSView*)dst, ((const FSView*)src)->capacity, 4);
  } else {
    FSView_copy((const FSView*)src, (FSView*)dst, ((const FSView*)src)->element_size);
  }
  d->field_instances.items[j].modified->items[0] = 0;
}

// Re-lays an array field at a new cell width; every row keeps its elements, ids, orders
// and modified kinds.
void relayout_array_field(BlockStructData* d, i32 f, u32 width, i64 capacity) {
  touch(d);
  BlockField& bf = d->field_instances.items[f];
  i32 rows = bf.field->count;
  vn::FSArray* storage = VN_NEW_TAG(d->allocator, "move_to_current_layout", vn::FSArray, d->allocator, width);
  vn::fsarray::resize(*storage, rows);
  for (i32 r = 0; r < rows; ++r) {
    FSView* from = (FSView*)vn::fsarray::at(*bf.field, r);
    FSView* to = (FSView*)vn::fsarray::at(*storage, r);
    memset(to, 0, width);
    FSView_init(to, capacity, from->element_size);
    for (i64 e = 0, n = FSView_count(from); e < n; ++e) {
      FSView_push(to, FSView_at(from, e), from->element_size);
      to->element_id->items[e] = from->element_id->items[e];
      to->element_order->items[e] = from->element_order->items[e];
      to->modified->items[e] = from->modified->items[e];
    }
    to->kind = from->kind;
    to->cleared = from->cleared;
    vn::array::append(*to->removed_id, *from->removed_id);
    FSView_release(from);
  }
  VN_DELETE(d->allocator, bf.field);
  bf.field = storage;
}

u64 layout_hash(const BlockStructData* d) {
  u64 h = core::hash_64_combine(d->stamp, (u64)field_total(d));
  for (i32 f = 0; f < field_total(d); ++f) {
    h = core::hash_64_combine(h, d->field_id.items[f]);
    h = core::hash_64_combine(h, (u64)d->field_type.items[f]);
    h = core::hash_64_combine(h, d->field_instances.items[f].is_array ? 1 : 0);
    h = core::hash_64_combine(h, d->field_type_id.items[f].source);
    h = core::hash_64_combine(h, d->field_type_id.items[f].type);
    h = core::hash_64_combine(h, is_removed(d, f) ? 1 : 0);
  }
  return h;
}

const char* key_text(BlockTypeKey key) {
  const char* t = strings::get(key.type ? key.type : key.source);
  return t ? t : "?";
}

}  // namespace

u64 get_layout(BlockStruct block) {
  BlockStructData* d = data_of(block);
  return d ? d->layout : 0;
}

bool layout_current(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return true;
  u64 current = type_stamp(d->type);
  return d->stamp == 0 || current == 0 || d->stamp == current;
}

bool move_to_current_layout(BlockStruct block) {
  touch_block(block);
  BlockStructData* d = data_of(block);
  if (!d) return false;
  BlockStructData* def = type_root(d->type);
  if (!def || def == d || d->stamp == 0 || def->stamp == 0 || d->stamp == def->stamp) return false;
  i32 rows = Slots::size(d->slots) + 1;
  for (i32 f = 0; f < field_total(d); ++f) VORN_ASSERT(d->field_instances.items[f].field->count == rows);
  own_meta(d);
  if ((i32)d->field_removed.count < field_total(d)) {
    u64 had = d->field_removed.count;
    vn::array::resize(d->field_removed, (u64)field_total(d));
    for (u64 k = had; k < d->field_removed.count; ++k) d->field_removed.items[k] = 0;
  }
  i32 old_total = field_total(d);
  i32 new_total = field_total(def);
  vn::Array<i32> match(vn::scratch_allocator());
  vn::Array<u8> taken(vn::scratch_allocator());
  vn::array::resize(match, (u64)new_total);
  vn::array::resize(taken, (u64)old_total);
  for (i32 j = 0; j < old_total; ++j) taken.items[j] = 0;
  for (i32 pass = 0; pass < 2; ++pass) {
    for (i32 i = 0; i < new_total; ++i) {
      if (pass == 0) match.items[i] = -1;
      if (match.items[i] >= 0) continue;
      for (i32 j = 0; j < old_total; ++j) {
        if (taken.items[j] || is_removed(d, j) != (pass == 1) || !matches(d, j, def, i)) continue;
        match.items[i] = j;
        taken.items[j] = 1;
        break;
      }
    }
  }
  i32 removed = 0, kept = 0, added = 0;
  for (i32 j = 0; j < old_total; ++j) {
    if (taken.items[j] || is_removed(d, j)) continue;
    d->field_removed.items[j] = 1;
    removed += 1;
    drop_field_variants(d, 0, d->field_id.items[j]);
  }
  for (i32 i = 0; i < new_total; ++i) {
    i32 j = match.items[i];
    if (j < 0) continue;
    kept += 1;
    d->field_removed.items[j] = 0;
    d->field_group.items[j] = def->field_group.items[i];
    d->field_tags.items[j] = def->field_tags.items[i];
    d->field_display.items[j] = def->field_display.items[i];
    d->field_conditions.items[j] = def->field_conditions.items[i];
    BlockField& bf = d->field_instances.items[j];
    const BlockField& nf = def->field_instances.items[i];
    if (bf.field->element_size != nf.field->element_size) {
      relayout_array_field(d, j, nf.field->element_size, ((const FSView*)cell_at(def, i, 0))->capacity);
    }
    release_cell(d, j, 0);
    copy_defaults_cell(d, j, def, i);
    BlockFieldType t = d->field_type.items[j];
    if (!bf.is_array && t != BlockFieldType::object) {
      for (i32 r = 1; r < rows; ++r) {
        if (bf.modified->items[r] != 0) continue;
        memcpy(cell_at(d, j, r), cell_at(d, j, 0), bf.field->element_size);
      }
    }
  }
  vn::Array<BlockStruct> children(vn::scratch_allocator());
  each_child(d, [&](BlockStruct c) {
    if (c != 0) vn::array::push(children, c);
  });
  for (BlockStruct c : children) ensure_current_layout(c);
  d = data_of(block);
  for (i32 i = 0; i < new_total; ++i) {
    if (match.items[i] >= 0) continue;
    added += 1;
    const BlockField& nf = def->field_instances.items[i];
    i32 f = field_total(d);
    vn::array::push(d->field_id, def->field_id.items[i]);
    vn::array::push(d->field_type, def->field_type.items[i]);
    vn::array::push(d->field_type_id, def->field_type_id.items[i]);
    vn::array::push(d->field_group, def->field_group.items[i]);
    vn::array::push(d->field_tags, def->field_tags.items[i]);
    vn::array::push(d->field_display, def->field_display.items[i]);
    vn::array::push(d->field_conditions, def->field_conditions.items[i]);
    vn::array::push(d->field_watched_by, (vn::Array<i32>*)nullptr);
    vn::array::push(d->field_removed, (u8)0);
    BlockField bf;
    bf.is_array = nf.is_array;
    bf.field = VN_NEW_TAG(d->allocator, "move_to_current_layout", vn::FSArray, d->allocator, nf.field->element_size);
    bf.modified = VN_NEW_TAG(d->allocator, "move_to_current_layout", vn::Array<u8>, d->allocator);
    vn::fsarray::resize(*bf.field, rows);
    vn::array::resize(*bf.modified, (u64)rows);
    memset(bf.field->items, 0, (u64)rows * nf.field->element_size);
    for (i32 r = 0; r < rows; ++r) bf.modified->items[r] = 0;
    vn::array::push(d->field_instances, bf);
    copy_defaults_cell(d, f, def, i);
    for (i32 r = 1; r < rows; ++r) {
      init_cell(d, f, r, d->slots._items.items[r].instance);
      d = data_of(block);
    }
  }
  u64 old_stamp = d->stamp;
  d->stamp = def->stamp;
  bool same = field_total(d) == new_total;
  for (i32 k = 0; same && k < new_total; ++k) same = !is_removed(d, k) && matches(d, k, def, k);
  d->layout = same ? def->layout : layout_hash(d);
  build_field_watched_by(d);
  spdlog::debug("vorn / blocks / moved `{}` onto its current layout, stamp {:x} -> {:x}, {} kept, {} added, {} removed\n",
                key_text(d->type), old_stamp, d->stamp, kept, added, removed);
  u64 change_index = next_change_id();
  ID32 change_id = core::random_id32();
  for (i32 r = 1; r <= d->count; ++r) {
    emit(events::layout_refresh, block, d->slots.handle_at((u32)r), -1, -1, change_index, change_id);
    d = data_of(block);
  }
  return true;
}

bool ensure_current_layout(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return false;
  if (!layout_current(block)) return move_to_current_layout(block);
  return move_children_to_current_layout(block) > 0;
}

i32 move_children_to_current_layout(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  vn::Array<BlockStruct> children(vn::scratch_allocator());
  each_child(d, [&](BlockStruct c) {
    if (c != 0) vn::array::push(children, c);
  });
  i32 moved = 0;
  for (BlockStruct c : children) {
    if (!valid_block(c)) continue;
    if (!layout_current(c)) {
      moved += move_to_current_layout(c) ? 1 : 0;
    } else {
      moved += move_children_to_current_layout(c);
    }
  }
  return moved;
}

i32 field_order(BlockStruct block, i32* out, i32 capacity) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  i32 n = 0;
  for_each_live_field(d, [&](i32 f) {
    if (out && n < capacity) out[n] = f;
    n += 1;
  });
  return n;
}

// --- frame blocks ----------------------------------------------------------------------

BlockStruct create_frame_block(ID32 type_id) {
  if (!g_state) return 0;
  FrameBlocks* rec = vn::hash::get(g_state->frame_blocks, type_id, (FrameBlocks*)nullptr);
  if (!rec) {
    rec = VN_NEW_TAG(g_state->allocator, "create_frame_block", FrameBlocks, g_state->allocator);
    vn::hash::set(g_state->frame_blocks, type_id, rec);
  }
  if (rec->handed == rec->blocks.count) {
    BlockStruct b = create(type_id);
    if (b == 0) return 0;
    vn::array::push(rec->blocks, b);
  } else if (!valid_block(rec->blocks.items[rec->handed])) {
    BlockStruct b = create(type_id);
    if (b == 0) return 0;
    rec->blocks.items[rec->handed] = b;
  }
  BlockStruct b = rec->blocks.items[rec->handed++];
  move_to_current_layout(b);
  return b;
}

void end_frame() {
  if (!g_state) return;
  for (auto& e : g_state->frame_blocks) {
    FrameBlocks* rec = e.value;
    vn::Array<BlockStruct> keep(vn::scratch_allocator());
    for (u32 i = 0; i < rec->blocks.count; ++i) {
      BlockStruct b = rec->blocks.items[i];
      if (i < rec->handed && valid_block(b)) {
        // A block put into an object field goes with its parent and is never handed out again.
        if (data_of(b)->parent != 0) continue;
        clear(b);
      }
      vn::array::push(keep, b);
    }
    vn::array::clear(rec->blocks);
    vn::array::append(rec->blocks, keep);
    rec->handed = 0;
  }
}

// --- definition notices ----------------------------------------------------------------

void send_defined_rows() {
  BlockStruct b = defined_block();
  if (!valid_block(b) || instance_count(b) == 0) return;
  i32 rows = instance_count(b);
  i32 reloads = 0;
  i32 reload = get_field_index(b, core::id32("reload"));
  for (i32 k = 0; k < rows; ++k)
    if (reload >= 0 && field_get<bool>(b, get_instance_at(b, k), reload)) reloads += 1;
  spdlog::info("vorn / blocks / defined / sending {} rows, {} reloads\n", rows, reloads);
  wire::send(wire::make_id("vorn.blocks.defined"), 0, b, 0, strings::add("vorn.blocks.defined"));
}

void reset_defined_block() {
  BlockStruct b = defined_block();
  if (!valid_block(b)) return;
  clear(b);
  move_to_current_layout(b);
}

}  // namespace vorn::blocks
