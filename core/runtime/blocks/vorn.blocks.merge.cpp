// Applying snapshots, appending rows and merging instances between blocks.

#include <algorithm>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

using Slots = parray<BlockSlot>;

i32 visible_row(BlockStructData* d, BlockInstance instance) {
  i32 r = row_of(d, instance);
  return r >= 1 && r <= d->count ? r : -1;
}

BlockInstance first_instance(BlockStructData* c) { return c && c->count > 0 ? c->slots.handle_at(1) : 0; }

// The live field of `into` that matches source field f of `from`, -1 when none.
i32 matching_field(BlockStructData* into, BlockStructData* from, i32 f) {
  if (is_removed(from, f)) return -1;
  ID32 id = from->field_id.items[f];
  for (i32 j = 0; j < field_total(into); ++j) {
    if (into->field_id.items[j] == id && !is_removed(into, j)) return same_field(into, j, from, f) ? j : -1;
  }
  return -1;
}

bool same_layout(BlockStructData* a, BlockStructData* b) {
  if (field_total(a) != field_total(b)) return false;
  for (i32 f = 0; f < field_total(a); ++f) {
    if (a->field_id.items[f] != b->field_id.items[f] || !same_field(a, f, b, f) || is_removed(a, f) != is_removed(b, f)) return false;
  }
  return true;
}

// Marks of an array cell and of the children of its elements, all to none.
void clear_cell_marks(BlockStructData* d, i32 field, FSView* v) {
  touch(d);
  v->kind = 0;
  for (u8& k : *v->modified) k = 0;
  if (d->field_type.items[field] != BlockFieldType::object) return;
  for (i64 i = 0, n = FSView_count(v); i < n; ++i) {
    BlockStructData* c = data_of(held_in(FSView_at(v, i)));
    if (c && c->count > 0) clear_modified_recursive(c->handle, first_instance(c));
  }
}

void copy_patch_state(FSView* to, const FSView* from) {
  to->cleared = from->cleared;
  vn::array::clear(*to->removed_id);
  vn::array::append(*to->removed_id, *from->removed_id);
}

// Both object-array cells hold, element by element, the same ids and children of one type.
bool same_children(FSView* a, FSView* b) {
  i64 n = FSView_count(a);
  if (n != FSView_count(b)) return false;
  for (i64 i = 0; i < n; ++i) {
    if (memcmp(a->element_id->items[i].id, b->element_id->items[i].id, 6) != 0) return false;
    BlockStructData* ca = data_of(held_in(FSView_at(a, i)));
    BlockStructData* cb = data_of(held_in(FSView_at(b, i)));
    if (!ca || !cb || !(ca->type == cb->type)) return false;
  }
  return true;
}

// Makes cell `row` of field j of `into` a copy of the source cell (children cloned).
void copy_cell(BlockStructData* into, i32 j, i32 row, BlockInstance instance, BlockStructData* from, i32 f, i32 from_row) {
  touch(into);
  const u8* src = cell_at(from, f, from_row);
  u8* dst = cell_at(into, j, row);
  BlockFieldType t = into->field_type.items[j];
  const BlockField& bf = into->field_instances.items[j];
  if (t == BlockFieldType::object && !bf.is_array) {
    clone_object_cell(into, j, row, instance, src);
  } else if (t == BlockFieldType::object) {
    copy_object_array((const FSView*)src, (FSView*)dst, into, instance, j);
    ((FSView*)dst)->cleared = ((const FSView*)src)->cleared;
  } else if (bf.is_array) {
    FSView_copy((const FSView*)src, (FSView*)dst, ((const FSView*)src)->element_size);
    copy_patch_state((FSView*)dst, (const FSView*)src);
    own_value_copies(t, (FSView*)dst);
  } else {
    memcpy(dst, src, bf.field->element_size);
    own_value_copy(t, dst);
  }
}

// A block of the target's fields holding every visible source row (fields matched by id).
BlockStructData* convert_to_layout(BlockStructData* target, BlockStructData* source) {
  BlockStructData* out = instantiate_block(target);
  for (i32 r = 1; r <= source->count; ++r) {
    BlockInstance x = add_to(out, source->slots._items.items[r].handle);
    merge_instance(out, x, source, source->slots.handle_at((u32)r), false);
  }
  return out;
}

}  // namespace

bool same_field(const BlockStructData* a, i32 fa, const BlockStructData* b, i32 fb) {
  return a->field_type.items[fa] == b->field_type.items[fb] &&
         a->field_instances.items[fa].is_array == b->field_instances.items[fb].is_array &&
         a->field_type_id.items[fa] == b->field_type_id.items[fb];
}

// --- snapshots -------------------------------------------------------------------------

void apply_snapshot(BlockStruct target, BlockInstance instance, BlockStruct snapshot, BlockInstance from_instance, bool only_modified) {
  touch_block(target);
  BlockStructData* into = data_of(target);
  BlockStructData* from = data_of(snapshot);
  if (!into || !from) {
    spdlog::error("vorn / blocks / apply_snapshot / block {} or snapshot {} is not a live block\n", (u32)target, (u32)snapshot);
    return;
  }
  if (!(into->type == from->type) || from->count == 0) return;
  i32 from_row = from_instance == 0 ? 1 : visible_row(from, from_instance);
  i32 row = visible_row(into, instance);
  // A row applied onto itself would release what it copies from.
  if (from_row < 0 || row < 0 || (into == from && row == from_row)) return;
  u64 change_index = next_change_id();
  ID32 change_id = core::random_id32();
  BlockInstance root_instance = instance;
  BlockStructData* root = root_of(into, root_instance);
  BlockStruct undo = 0;
  if (root->record_history == 1 && !get_transient(root->handle, root_instance)) {
    undo = make_empty_snapshot(target, instance);
    BlockFieldPath path;
    history_record_snapshot(events::snapshot_apply, target, instance, path, change_index, change_id, undo);
  }
  for (i32 f = 0; f < field_total(from); ++f) {
    if (only_modified && from->field_instances.items[f].modified->items[from_row] == 0) continue;
    i32 j = matching_field(into, from, f);
    if (j < 0) continue;
    if (undo) snapshot_add_field(target, instance, j, undo);
    BlockField& bf = into->field_instances.items[j];
    bf.modified->items[row] = from->field_instances.items[f].modified->items[from_row];
    BlockFieldType t = into->field_type.items[j];
    if (t == BlockFieldType::object && !bf.is_array) {
      BlockStruct old = held_in(cell_at(into, j, row));
      copy_cell(into, j, row, instance, from, f, from_row);
      BlockStruct now = held_in(cell_at(into, j, row));
      if (old != 0 && old != now) destroy(old);
    } else if (bf.is_array) {
      release_cell(into, j, row);
      copy_cell(into, j, row, instance, from, f, from_row);
    } else {
      spdlog::trace("applying onto primitive field `{}` `{}`\n", j, strings::get(into->field_id.items[j]));
      release_cell(into, j, row);
      copy_cell(into, j, row, instance, from, f, from_row);
    }
    drop_field_variants(into, instance, into->field_id.items[j]);
    copy_row_variants(into, instance, from, from->slots.handle_at((u32)from_row), from->field_id.items[f], false);
    emit(events::snapshot_apply, target, instance, j, -1, change_index, change_id);
  }
}

void apply_to(BlockStruct target, BlockStruct source, bool only_modified) {
  touch_block(target);
  BlockStructData* into = data_of(target);
  BlockStructData* from = data_of(source);
  if (!into || !from) {
    spdlog::error("vorn / blocks / apply_to / block {} or {} is not a live block\n", (u32)target, (u32)source);
    return;
  }
  if (!(into->type == from->type)) return;
  for (i32 r = 1; r <= from->count; ++r) {
    BlockInstance sx = from->slots.handle_at((u32)r);
    BlockInstance x = get_instance(target, from->slots._items.items[r].handle);
    if (valid_instance(target, x)) apply_snapshot(target, x, source, sx, only_modified);
    from = data_of(source);
  }
}

// --- appending -------------------------------------------------------------------------

void append(BlockStruct target, BlockStruct source, bool clear_modified) {
  touch_block(target);
  BlockStructData* into = data_of(target);
  BlockStructData* from = data_of(source);
  if (!into || !from) {
    spdlog::error("vorn / blocks / append / block {} or {} is not a live block\n", (u32)target, (u32)source);
    return;
  }
  if (!(into->type == from->type)) {
    spdlog::error("vorn / blocks / append / blocks {} and {} are of different types\n", (u32)target, (u32)source);
    return;
  }
  if (into == from) {
    spdlog::error("vorn / blocks / append / block {} can't be appended onto itself\n", (u32)target);
    return;
  }
  i32 n = from->count;
  if (n == 0) return;
  if (!same_layout(into, from)) {
    BlockStructData* converted = convert_to_layout(into, from);
    BlockStruct tmp = converted->handle;
    append(target, tmp, clear_modified);
    destroy(tmp);
    return;
  }
  bool listens, records;
  chain_flags(into, listens, records);
  vn::Array<u32> replaced(vn::scratch_allocator());
  i32 first = into->count + 1;
  vn::Array<BlockInstance> made(vn::scratch_allocator());
  for (i32 k = 0; k < n; ++k) {
    u32 h = from->slots._items.items[k + 1].handle;
    BlockInstance existing = vn::hash::get(into->handle_map, h, 0u);
    if (existing != 0 && visible_row(into, existing) > 0) {
      // The row that held the handle keeps a handle of its own (its instance), so that it
      // stays reachable once the appended row takes the handle over.
      i32 er = row_of(into, existing);
      into->slots._items.items[er].handle = existing;
      map_handle(into, existing, existing);
      if (listens) vn::array::push(replaced, h);
    }
    BlockInstance x;
    if (into->count < Slots::size(into->slots)) {
      i32 row = into->count + 1;
      BlockSlot& slot = into->slots._items.items[row];
      x = slot.instance;
      destroy(slot.transient_snapshot);
      slot.transient_snapshot = 0;
      slot.transient = 0;
      slot.default_index = -1;
      drop_row_stacks(into, x);
      drop_row_variants(into, x);
      drop_row_options(into, x);
      for (i32 f = 0; f < field_total(into); ++f) release_cell(into, f, row);
      slot.handle = h ? h : x;
      map_handle(into, slot.handle, x);
      into->count += 1;
    } else {
      x = Slots::add(into->slots, BlockSlot{0, 0, 0, 0, -1});
      if (x == 0) break;
      BlockSlot& slot = into->slots[x];
      slot.instance = x;
      slot.handle = h ? h : x;
      map_handle(into, slot.handle, x);
      into->count += 1;
    }
    vn::array::push(made, x);
  }
  for (i32 k = 0; k < (i32)made.count; ++k) {
    BlockInstance fx = from->slots.handle_at((u32)k + 1);
    copy_row_variants(into, made.items[k], from, fx, 0, false);
    if (clear_modified && into->extras) {
      for (auto& e : into->extras->variants)
        if (e.value.instance == made.items[k]) e.value.level = 0;
    }
  }
  i32 total = into->count + 1;
  for (i32 f = 0; f < field_total(into); ++f) {
    BlockField& bf = into->field_instances.items[f];
    if (bf.field->count < total) vn::fsarray::resize(*bf.field, total);
    if ((i32)bf.modified->count < total) vn::array::resize(*bf.modified, (u64)total);
    const BlockField& sf = from->field_instances.items[f];
    BlockFieldType t = into->field_type.items[f];
    for (i32 k = 0; k < (i32)made.count; ++k) {
      i32 row = first + k;
      bf.modified->items[row] = clear_modified ? 0 : sf.modified->items[k + 1];
      if (!bf.is_array && t != BlockFieldType::object) {
        memcpy(cell_at(into, f, row), cell_at(from, f, k + 1), bf.field->element_size);
        own_value_copy(t, cell_at(into, f, row));
        continue;
      }
      copy_cell(into, f, row, made.items[k], from, f, k + 1);
      if (!clear_modified) continue;
      if (bf.is_array) {
        clear_cell_marks(into, f, (FSView*)cell_at(into, f, row));
      } else {
        BlockStructData* c = data_of(held_in(cell_at(into, f, row)));
        if (c && c->count > 0) clear_modified_recursive(c->handle, first_instance(c));
      }
    }
  }
  // Appended rows are announced like created ones.
  if (records) {
    for (BlockInstance x : made) history_record(events::instance_create, target, x, -1, -1, next_change_id(), core::random_id32());
  }
  if (replaced.count > 0) {
    u64 change_index = next_change_id();
    ID32 change_id = core::random_id32();
    for (u32 h : replaced) emit(events::append_replace, target, get_instance(target, h), -1, -1, change_index, change_id);
  }
}

// --- merging ---------------------------------------------------------------------------

void merge_instance(BlockStructData* into, BlockInstance into_instance, BlockStructData* from, BlockInstance from_instance, bool keep_live) {
  touch(into);
  if (!into || !from) return;
  i32 row = visible_row(into, into_instance);
  i32 from_row = visible_row(from, from_instance);
  if (row < 0 || from_row < 0 || (into == from && row == from_row)) return;
  BlockStruct target = into->handle;
  for (i32 f = 0; f < field_total(from); ++f) {
    i32 j = matching_field(into, from, f);
    if (j < 0) continue;
    // Variants merge entry by entry: live target entries stay under keep_live.
    if (!keep_live) drop_field_variants(into, into_instance, into->field_id.items[j]);
    copy_row_variants(into, into_instance, from, from_instance, from->field_id.items[f], keep_live);
    BlockField& bf = into->field_instances.items[j];
    u8 level = from->field_instances.items[f].modified->items[from_row];
    BlockFieldType t = into->field_type.items[j];
    bool live = keep_live && field_get_modified_kind(target, into_instance, j) == BlockFieldModifiedKind::live;
    if (bf.is_array) {
      if (live) continue;
      FSView* dst = (FSView*)cell_at(into, j, row);
      FSView* src = (FSView*)cell_at(from, f, from_row);
      if (t == BlockFieldType::object && same_children(dst, src)) {
        for (i64 i = 0, n = FSView_count(dst); i < n; ++i) {
          BlockStructData* cd = data_of(held_in(FSView_at(dst, i)));
          BlockStructData* cs = data_of(held_in(FSView_at(src, i)));
          merge_instance(cd, first_instance(cd), cs, first_instance(cs), keep_live);
          dst->element_order->items[i] = src->element_order->items[i];
          dst->modified->items[i] = src->modified->items[i];
        }
        dst->kind = src->kind;
      } else {
        release_cell(into, j, row);
        copy_cell(into, j, row, into_instance, from, f, from_row);
      }
      copy_patch_state((FSView*)cell_at(into, j, row), src);
      bf.modified->items[row] = level;
      continue;
    }
    if (t == BlockFieldType::object) {
      const BlockStruct held_into = held_in(cell_at(into, j, row));
      const BlockStruct held_from = held_in(cell_at(from, f, from_row));
      if (is_unmade(held_into) && held_into == held_from) {
        // Both unmade from one defaults record: the target already holds what a merge would give.
        bf.modified->items[row] = level;
        continue;
      }
      BlockStructData* cs = read_child(held_from);  // read only
      // An unmade target child is made to take the values by field, as a made one does.
      BlockStructData* cd = cs && is_unmade(held_into) ? made_child(into, j, row) : data_of(held_into);
      if (cd && cs && cd->type == cs->type) {
        merge_instance(cd, first_instance(cd), cs, first_instance(cs), keep_live);
        if (keep_live && bf.modified->items[row] == (u8)BlockFieldModifiedKind::live) continue;
      } else {
        if (live) continue;
        if (cd) destroy(cd->handle);
        memset(cell_at(into, j, row), 0, 4);
        copy_cell(into, j, row, into_instance, from, f, from_row);
      }
      bf.modified->items[row] = level;
      continue;
    }
    if (keep_live && bf.modified->items[row] == (u8)BlockFieldModifiedKind::live) continue;
    release_cell(into, j, row);
    copy_cell(into, j, row, into_instance, from, f, from_row);
    bf.modified->items[row] = level;
  }
}

void merge_instances(BlockStruct into_block, BlockStruct from_block, bool keep_live) {
  touch_block(into_block);
  BlockStructData* into = data_of(into_block);
  BlockStructData* from = data_of(from_block);
  if (!into || !from) {
    spdlog::error("vorn / blocks / merge_instances / block {} or {} is not a live block\n", (u32)into_block, (u32)from_block);
    return;
  }
  if (!(into->type == from->type) || into == from) {
    spdlog::error("vorn / blocks / merge_instances / blocks {} and {} can't be merged\n", (u32)into_block, (u32)from_block);
    return;
  }
  BlockFieldModifiedKind kind = current_write_kind();
  set_write_kind(BlockFieldModifiedKind::set);
  vn::Array<BlockInstance> kept(vn::scratch_allocator());
  for (i32 r = 1; r <= from->count; ++r) {
    u32 h = from->slots._items.items[r].handle;
    BlockInstance fx = from->slots.handle_at((u32)r);
    BlockInstance x = get_instance(into_block, h);
    if (valid_instance(into_block, x)) {
      vn::array::push(kept, x);
    } else {
      x = add(into_block, h);
    }
    merge_instance(data_of(into_block), x, data_of(from_block), fx, keep_live);
    from = data_of(from_block);
  }
  set_write_kind(kind);
  if (kept.count == 0) return;
  u64 change_index = next_change_id();
  ID32 change_id = core::random_id32();
  std::sort(kept.items, kept.items + kept.count,
            [&](BlockInstance a, BlockInstance b) { return row_of(data_of(into_block), a) < row_of(data_of(into_block), b); });
  for (BlockInstance x : kept) emit(events::append_replace, into_block, x, -1, -1, change_index, change_id);
}

BlockInstance append_instance_to(BlockStruct target, BlockStruct source, BlockInstance source_instance) {
  touch_block(target);
  BlockStructData* into = data_of(target);
  BlockStructData* from = data_of(source);
  if (!into || !from || visible_row(from, source_instance) < 0) return 0;
  BlockInstance x = add(target, 0);
  if (x == 0) return 0;
  merge_instance(data_of(target), x, data_of(source), source_instance, false);
  into = data_of(target);
  from = data_of(source);
  into->slots._items.items[row_of(into, x)].transient = from->slots._items.items[row_of(from, source_instance)].transient;
  return x;
}

}  // namespace vorn::blocks
