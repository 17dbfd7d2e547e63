// Field visibility and the visibility query, values by path, resetting to defaults and
// mapping fields between layouts.

#include <cmath>
#include <cstdlib>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::blocks {

using namespace detail;

bool value_truthy(const BlockFieldValue& v) { return value_is_set(v); }

i32 map_field_index(BlockStruct from, i32 field, BlockStruct to) {
  BlockStructData* a = data_of(from);
  BlockStructData* b = data_of(to);
  if (!a || !b || field < 0 || field >= field_total(a)) return -1;
  if (a == b) return field;
  if (a->type == b->type && a->layout != 0 && a->layout == b->layout && field < field_total(b)) return field;
  ID32 id = a->field_id.items[field];
  for (i32 j = 0; j < field_total(b); ++j) {
    if (is_removed(b, j) || b->field_id.items[j] != id) continue;
    if (same_field(a, field, b, j)) return j;
  }
  return -1;
}

// --- visibility ------------------------------------------------------------------------

namespace {

bool has_tag(BlockStruct block, i32 field, ID32 key) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || (u64)field >= d->field_tags.count || !d->field_tags.items[field]) return false;
  return vn::array::index_of(d->field_tags.items[field]->keys, key) >= 0;
}

// Whether the named field's value, as text, equals the condition's value text.
bool value_text_equals(BlockFieldType type, const BlockFieldValue& v, ID32 text_id) {
  const char* want = strings::get(text_id);
  if (!want) want = "";
  vn::Array<char> have(vn::scratch_allocator());
  append_value_text(have, v);
  bool quoted = type == BlockFieldType::asset || type == BlockFieldType::option || type == BlockFieldType::string;
  u64 n = strlen(want);
  if (quoted) {
    return have.count == n + 2 && have.items[0] == '"' && memcmp(have.items + 1, want, n) == 0 && have.items[n + 1] == '"';
  }
  return have.count == n && memcmp(have.items, want, n) == 0;
}

}  // namespace

bool field_get_hidden(BlockStruct block, BlockInstance instance, i32 field) {
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d || field < 0 || field >= field_total(d)) return true;
  if (is_removed(d, field)) return true;
  if (has_tag(block, field, core::id32("hidden"))) return true;
  vn::Array<BlockFieldCondition>* groups = (u64)field < d->field_conditions.count ? d->field_conditions.items[field] : nullptr;
  if (!groups || groups->count == 0) return false;
  for (const BlockFieldCondition& g : *groups) {
    if (!g.fields) continue;
    for (u64 i = 0; i < g.fields->count; ++i) {
      i32 named = get_field_index(block, g.fields->items[i]);
      if (named < 0) continue;
      BlockFieldValue v = field_value_at(block, instance, named, 0);
      ID32 want = g.values && i < g.values->count ? g.values->items[i] : 0;
      bool match = want == 0 ? value_truthy(v) : value_text_equals(d->field_type.items[named], v, want);
      if (match != g.invert) return false;
    }
  }
  return true;
}

namespace {

struct VisEntry {
  BlockStruct block;
  BlockInstance instance;
};
using VisEntries = vn::Array<VisEntry>;

struct VisQuery {
  BlockStruct query;
  BlockInstance instance;
  i32 results;
  const char* filter;
  u32 flags;

  bool filter_matches(BlockStruct block, i32 field) const {
    if (!filter || !filter[0]) return true;
    vn::Array<char> text(vn::scratch_allocator());
    const char* name = strings::get(field_name(block, field));
    if (name) vn::array::append(text, name, strlen(name));
    ID32 display = field_get_display(block, field);
    if (const char* shown = display ? strings::get(display) : nullptr) {
      vn::array::push(text, ' ');
      vn::array::append(text, shown, strlen(shown));
    }
    vn::array::push(text, '\0');
    return strings::fuzzy_match(filter, text.items, nullptr, nullptr);
  }

  void write_result(BlockStruct block, BlockInstance n, i32 field, i32 element, bool visible) const {
    BlockFieldPath path;
    BlockInstance x = n;
    BlockStruct root = get_root_block(block, x, field, element, path);
    if (!valid_block(root)) return;
    char* text = get_root_path(path, root, x);
    field_array_add(query, instance, results);
    i32 count = field_array_count(query, instance, results);
    BlockFieldValue v = field_value_at(query, instance, results, count - 1);
    BlockStructData* child = v.type == BlockFieldType::object ? data_of(v.as.object) : nullptr;
    if (child && child->count > 0) {
      BlockStruct c = child->handle;
      BlockInstance ci = get_instance_at(c, 0);
      field_set<u32>(c, ci, get_field_index(c, core::id32("field_path")), -1, strings::add(text ? text : ""));
      field_set<bool>(c, ci, get_field_index(c, core::id32("visible")), -1, visible);
    }
    free(text);
  }

  bool child_walk(const VisEntries& entries, i32 field, i32 element) const {
    VisEntries children(vn::scratch_allocator());
    BlockStruct ref = entries.items[0].block;
    for (u64 k = 0; k < entries.count; ++k) {
      const VisEntry& e = entries.items[k];
      i32 f = k == 0 ? field : map_field_index(ref, field, e.block);
      if (f < 0) continue;
      BlockFieldValue v = field_value_at(e.block, e.instance, f, element < 0 ? 0 : element);
      if (v.type != BlockFieldType::object || !valid_block(v.as.object)) continue;
      vn::array::push(children, VisEntry{v.as.object, get_instance_at(v.as.object, 0)});
    }
    return children.count > 0 && visit_block(children);
  }

  bool visit_field(const VisEntries& entries, i32 field) const {
    const VisEntry& ref = entries.items[0];
    bool hidden;
    if ((flags & 1) == 0 && has_tag(ref.block, field, core::id32("no_inspector"))) {
      hidden = true;
    } else {
      hidden = entries.count > 0;
      for (u64 k = 0; k < entries.count && hidden; ++k) {
        const VisEntry& e = entries.items[k];
        i32 f = k == 0 ? field : map_field_index(ref.block, field, e.block);
        if (f >= 0 && !field_get_hidden(e.block, e.instance, f)) hidden = false;
      }
    }
    bool visible;
    if (field_type(ref.block, field) == BlockFieldType::object) {
      if (field_is_array(ref.block, field)) {
        visible = false;
        for (i32 e = 0, n = field_array_count(ref.block, ref.instance, field); e < n; ++e) {
          bool v = child_walk(entries, field, e);
          write_result(ref.block, ref.instance, field, e, v && !hidden);
          visible = visible || v;
        }
      } else {
        visible = child_walk(entries, field, -1);
      }
      visible = visible && !hidden;
    } else {
      visible = !hidden && filter_matches(ref.block, field);
    }
    write_result(ref.block, ref.instance, field, -1, visible);
    return visible;
  }

  bool visit_block(const VisEntries& entries) const {
    if (entries.count == 0 || !valid_block(entries.items[0].block)) return false;
    BlockStruct ref = entries.items[0].block;
    bool any = false;
    for (i32 f = 0, n = field_count(ref); f < n; ++f) {
      if (field_removed(ref, f)) continue;
      any = visit_field(entries, f) || any;
    }
    return any;
  }
};

// A handle carried in a number field: a finite whole value within 32 bits, else 0.
u32 handle_from_number(f64 x) {
  if (!std::isfinite(x) || x < 0.0 || x > 4294967295.0) return 0;
  return (u32)x;
}

}  // namespace

void query_vis(BlockStruct q, BlockInstance qi) {
  if (!valid_block(q) || !valid_instance(q, qi)) return;
  f64 start = runtime::now();
  i32 results = get_field_index(q, core::id32("results"));
  if (results < 0) return;
  field_array_resize(q, qi, results, 0);
  i32 blocks_f = get_field_index(q, core::id32("blocks"));
  i32 instances_f = get_field_index(q, core::id32("instances"));
  if (blocks_f < 0 || instances_f < 0) return;
  i32 n = field_array_count(q, qi, blocks_f);
  if (n <= 0 || n != field_array_count(q, qi, instances_f)) return;
  VisEntries entries(vn::scratch_allocator());
  for (i32 k = 0; k < n; ++k) {
    BlockStruct b = handle_from_number(field_value_at(q, qi, blocks_f, k).as.float64);
    BlockInstance x = handle_from_number(field_value_at(q, qi, instances_f, k).as.float64);
    // Handles come from scripts: a block or row that is not live takes no part.
    if (valid_block(b) && valid_instance(b, x)) vn::array::push(entries, VisEntry{b, x});
  }
  if (entries.count == 0) return;
  VisQuery vq;
  vq.query = q;
  vq.instance = qi;
  vq.results = results;
  vq.filter = strings::find(field_value(q, qi, get_field_index(q, core::id32("filter"))).as.id_32);
  vq.flags = field_get<bool>(q, qi, get_field_index(q, core::id32("include_no_inspector"))) ? 1u : 0u;
  ID32 kind = field_value(q, qi, get_field_index(q, core::id32("kind"))).as.id_32;
  if (kind == core::id32("watched")) {
    ID32 watched = field_value(q, qi, get_field_index(q, core::id32("watched"))).as.id_32;
    i32 f = get_field_index(entries.items[0].block, watched);
    if (f >= 0) {
      vn::Array<i32> watchers(vn::scratch_allocator());
      field_get_watched_by(entries.items[0].block, f, watchers);
      for (i32 w : watchers) vq.visit_field(entries, w);
    }
  } else {
    vq.visit_block(entries);
  }
  i32 timing = get_field_index(q, (ID32)0xc6822411u);
  if (timing >= 0 && field_type(q, timing) == BlockFieldType::number)
    field_set<f64>(q, qi, timing, -1, (runtime::now() - start) * 1000.0);
}

// --- values by path --------------------------------------------------------------------

namespace {

BlockStruct child_of(const u8* cell) {
  BlockStruct c;
  memcpy(&c, cell, 4);
  return c;
}

}  // namespace

void field_path_set(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, const BlockFieldValue& value) {
  touch_block(block);
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  if (!path_target(block, instance, path, leaf, x, f, e)) return;
  if (field_is_array(leaf, f) && e < 0) {
    // The element the path named is gone.
    spdlog::warn("vorn / blocks / field_path_set / the element of field `{}` no longer exists, write ignored\n",
                 strings::find(field_name(leaf, f)) ? strings::find(field_name(leaf, f)) : "?");
    return;
  }
  field_set_bytes(leaf, x, f, e, value.as.bytes, type_size(value.type));
}

void copy_field_from_row(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, const void* bytes, i32 size) {
  touch_block(block);
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  if (!path_target(block, instance, path, leaf, x, f, e)) return;
  field_set_bytes(leaf, x, f, e, bytes, size);
}

void history_emit_path(ID32 event, BlockStruct block, BlockInstance instance, const BlockFieldPath* path, BlockStruct snapshot, ID32 tag) {
  BlockFieldPath copy;
  if (path) copy = *path;
  history_emit(event, block, instance, copy, snapshot, next_change_id(), tag);
}

BlockDefaultCell field_default_cell(BlockStructData* d, BlockInstance instance, const BlockFieldPath& path) {
  BlockDefaultCell out = {0, 0, -1, {}, nullptr};
  if (!d || path.count == 0 || !valid_instance(d->handle, instance)) return out;
  const BlockSlot& slot = d->slots._items.items[row_of(d, instance)];
  BlockStruct src_block = d->handle;
  BlockInstance src_instance = instance;
  BlockFieldPath p = path;
  const vn::Array<u64>& sources = extras_of(d).default_sources;
  bool from_defaults = slot.default_index < 0 || (u64)slot.default_index >= sources.count;
  if (!from_defaults) {
    u64 source = sources.items[slot.default_index];
    src_block = (u32)source;
    src_instance = (u32)(source >> 32);
    BlockStructData* s = data_of(src_block);
    if (!s || !valid_instance(src_block, src_instance)) return out;
    if (!(s->type == d->type) || s->layout != d->layout) {
      char* text = get_root_path(path, d->handle, instance);
      p = field_path_from_cstr(src_block, src_instance, text);
      free(text);
      if (p.count == 0) return out;
    }
  }
  BlockInstance x = src_instance;
  BlockStruct leaf = field_path_leaf(src_block, x, p);
  BlockStructData* l = data_of(leaf);
  if (!l) return out;
  const BlockFieldPathEntry& e = p.path[p.count - 1];
  out.block = leaf;
  out.instance = from_defaults ? 0 : x;
  out.field = e.field_index;
  out.element = e.array_id;
  i32 row = from_defaults ? 0 : row_of(l, x);
  if (row < 0) return BlockDefaultCell{0, 0, -1, {}, nullptr};
  out.cell = cell_at(l, e.field_index, row);
  return out;
}

void reset_all_fields(BlockStruct block) {
  touch_block(block);
  BlockStructData* d = data_of(block);
  if (!d || d->count == 0) return;
  BlockInstance first = d->slots.handle_at(1);
  for (i32 f = 0; f < field_total(d); ++f) {
    if (field_removed(block, f)) continue;
    BlockFieldPath path;
    BlockInstance x = first;
    BlockStruct root = get_root_block(block, x, f, -1, path);
    field_reset_to_default(root, x, path);
  }
}

void field_reset_to_default(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  touch_block(block);
  BlockStructData* d = data_of(block);
  VORN_ASSERT_MSG(d, "root");
  if (!d || path.count == 0) return;
  BlockStruct leaf;
  BlockInstance x;
  i32 f, e;
  if (!path_target(block, instance, path, leaf, x, f, e)) return;
  BlockFieldType t = field_type(leaf, f);
  bool is_array = field_is_array(leaf, f);
  BlockDefaultCell src = field_default_cell(d, instance, path);
  if (!valid_block(src.block) || !src.cell) return;
  BlockStructData* l = data_of(leaf);
  i32 row = row_of(l, x);
  if (row < 0) return;
  if (!is_array && t != BlockFieldType::object) {
    copy_field_from_row(block, instance, path, src.cell, type_size(t));
    return;
  }
  if (t == BlockFieldType::object) {
    if (!is_array) {
      // An unmade child already holds its type's defaults; one reset from another row is made.
      if (src.instance != 0 || !is_unmade(child_of(cell_at(l, f, row)))) {
        made_child(l, f, row);
        reset_all_fields(child_of(cell_at(l, f, row)));
      }
    } else if (e >= 0) {
      reset_all_fields(field_value_at(leaf, x, f, e).as.object);
    } else {
      // The old children go before the cell is filled anew from the source (another cell:
      // releasing this one moves no storage).
      const FSView* from = (const FSView*)src.cell;
      if (from == (const FSView*)cell_at(l, f, row)) return;
      release_cell(l, f, row);
      copy_object_array(from, (FSView*)cell_at(l, f, row), l, x, f);
    }
    return;
  }
  if (e < 0) {
    const FSView* from = (const FSView*)src.cell;
    if (from == (const FSView*)cell_at(l, f, row)) return;
    release_cell(l, f, row);
    FSView_copy(from, (FSView*)cell_at(l, f, row), from->element_size);
    return;
  }
  i32 se = field_array_index_of_by_id(src.block, src.instance, src.field, src.element);
  BlockFieldValue v = se >= 0 ? field_value_at(src.block, src.instance, src.field, se) : zero_value(t);
  field_set_bytes(leaf, x, f, e, v.as.bytes, type_size(t));
}

}  // namespace vorn::blocks
