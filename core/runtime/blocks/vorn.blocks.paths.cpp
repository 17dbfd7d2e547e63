// Field paths, parent links and per-field metadata.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

// First visible row's instance of a child, or 0 (its defaults row) when it has none.
BlockInstance first_row(BlockStructData* c) { return c->count > 0 ? c->slots.handle_at(1) : 0; }

// Steps from (d, instance) into the child held by path entry e; null when it holds none. A read
// (make false) steps into an unmade child's pristine child; otherwise the child is made.
BlockStructData* step_into(BlockStructData* d, BlockInstance& instance, const BlockFieldPathEntry& e, bool element0_when_missing,
                           bool make) {
  if (e.field_index < 0 || e.field_index >= field_total(d)) return nullptr;
  if (d->field_type.items[e.field_index] != BlockFieldType::object) return nullptr;
  i32 element = 0;
  if (d->field_instances.items[e.field_index].is_array) {
    element = !element_id_empty(e.array_id) ? field_array_index_of_by_id(d->handle, instance, e.field_index, e.array_id) : 0;
    if (element < 0) {
      if (!element0_when_missing) return nullptr;
      element = 0;
    }
  }
  BlockStruct held = 0;
  const i32 row = element == 0 && !d->field_instances.items[e.field_index].is_array ? row_of(d, instance) : -1;
  BlockStructData* c = nullptr;
  if (row >= 0 && row <= d->count) {
    c = make ? made_child(d, e.field_index, row) : read_child(held_in(cell_at(d, e.field_index, row)));
  } else {
    held = field_value_at(d->handle, instance, e.field_index, element).as.object;
    c = data_of(held);
  }
  if (!c) return nullptr;
  instance = first_row(c);
  return c;
}

bool parse_index(const char* seg, i64 len, long* out) {
  char buf[64];
  if (len >= (i64)sizeof(buf)) return false;
  memcpy(buf, seg, (size_t)len);
  buf[len] = 0;
  char* end = nullptr;
  errno = 0;
  long v = strtol(buf, &end, 10);
  if (end != buf + len) return false;
  *out = v;
  return true;
}

char* render_path(const BlockFieldPath& path, BlockStruct block, BlockInstance instance, bool with_indices) {
  vn::Array<char> text(vn::scratch_allocator());
  BlockStructData* d = data_of(block);
  for (i32 k = 0; d && k < path.count; ++k) {
    const BlockFieldPathEntry& e = path.path[k];
    if (e.field_index < 0 || e.field_index >= field_total(d)) break;
    if (text.count > 0) vn::array::push(text, '.');
    const char* name = strings::get(d->field_id.items[e.field_index]);
    vn::array::append(text, name, strlen(name));
    if (with_indices && d->field_instances.items[e.field_index].is_array && !element_id_empty(e.array_id)) {
      i32 i = field_array_index_of_by_id(d->handle, instance, e.field_index, e.array_id);
      if (i >= 0) {
        char num[16];
        i32 n = snprintf(num, sizeof(num), ".%d", i);
        vn::array::append(text, num, (u64)n);
      }
    }
    if (k + 1 < path.count) d = step_into(d, instance, e, false, false);
  }
  char* out = (char*)malloc(text.count + 1);
  if (!out) return nullptr;
  if (text.count) memcpy(out, text.items, text.count);
  out[text.count] = 0;
  return out;
}

BlockFieldTags* tags_of(BlockStructData* d, i32 field) {
  if (!d || field < 0 || (u64)field >= d->field_tags.count) return nullptr;
  return d->field_tags.items[field];
}

}  // namespace

BlockParentLoc get_parent(BlockStruct block) {
  BlockStructData* d = data_of(block);
  if (!d) return BlockParentLoc{0, 0, 0, -1};
  return BlockParentLoc{d->parent, d->parent_instance, d->parent_field_idx, d->parent_array_idx};
}

BlockStruct get_root(BlockStruct block, BlockInstance& instance) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  for (i32 guard = 0; d->parent != 0 && guard < 4096; ++guard) {
    BlockStructData* p = data_of(d->parent);
    if (!p) break;
    instance = d->parent_instance;
    d = p;
  }
  return d->handle;
}

BlockStruct get_root_block(BlockStruct block, BlockInstance& instance, i32 field, i32 element, BlockFieldPath& path) {
  BlockStructData* d = data_of(block);
  if (!d) return 0;
  // The chain from the block up, then its entries from the root down.
  BlockStructData* chain[64];
  i32 n = 0;
  BlockStructData* c = d;
  while (c->parent != 0 && n < 64) {
    BlockStructData* p = data_of(c->parent);
    if (!p) break;
    chain[n++] = c;
    c = p;
  }
  BlockStruct root = c->handle;
  BlockInstance root_instance = n > 0 ? chain[n - 1]->parent_instance : instance;
  for (i32 k = n - 1; k >= 0; --k) {
    BlockStructData* child = chain[k];
    BlockStructData* holder = data_of(child->parent);
    field_path_push_element(path, holder->handle, child->parent_instance, child->parent_field_idx, child->parent_array_idx);
  }
  if (field >= 0) field_path_push_element(path, block, instance, field, element);
  instance = root_instance;
  return root;
}

void field_path_push(BlockFieldPath& path, const BlockFieldPathEntry& entry) {
  if (path.count >= kMaxBlockFieldPathCount) {
    spdlog::error("vorn / blocks / field path / a path holds at most {} entries\n", kMaxBlockFieldPathCount);
    return;
  }
  path.path[path.count++] = entry;
}

void field_path_push_element(BlockFieldPath& path, BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  BlockFieldPathEntry e;
  e.field_index = field;
  if (element >= 0 && field_is_array(block, field) && element < field_array_count(block, instance, field))
    e.array_id = field_array_get_element_id(block, instance, field, element);
  field_path_push(path, e);
}

BlockFieldPath field_path_from_cstr(BlockStruct block, BlockInstance instance, const char* text) {
  BlockFieldPath empty;
  BlockFieldPath path;
  BlockStructData* d = data_of(block);
  if (!text || !d) return empty;
  const char* seg = text;
  for (;;) {
    const char* dot = strchr(seg, '.');
    i64 len = dot ? dot - seg : (i64)strlen(seg);
    long index;
    if (parse_index(seg, len, &index)) {
      if (path.count == 0) return empty;
      BlockFieldPathEntry& last = path.path[path.count - 1];
      if (!d->field_instances.items[last.field_index].is_array) return empty;
      i32 n = field_array_count(d->handle, instance, last.field_index);
      if (index < 0 || index >= n) return empty;
      last.array_id = field_array_get_element_id(d->handle, instance, last.field_index, (i32)index);
    } else {
      if (path.count > 0) {
        d = step_into(d, instance, path.path[path.count - 1], false, false);
        if (!d || d->count == 0) return empty;
      }
      i32 f = get_field_index(d->handle, strings::add(seg, (u32)len));
      if (f < 0 || path.count >= kMaxBlockFieldPathCount) return empty;
      BlockFieldPathEntry e;
      e.field_index = f;
      path.path[path.count++] = e;
    }
    if (!dot) break;
    seg = dot + 1;
  }
  return path;
}

BlockStructData* detail::path_leaf(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path, bool make) {
  BlockStructData* d = data_of(block);
  if (!d || path.count == 0) return nullptr;
  for (i32 k = 0; k + 1 < path.count; ++k) {
    d = step_into(d, instance, path.path[k], true, make);
    if (!d) return nullptr;
  }
  return d;
}

namespace {

BlockStructData* leaf_block(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path, bool make) {
  return path_leaf(block, instance, path, make);
}

// Whether the value at a path's last entry holds something its own row owns (a child's handle,
// an owned curve), so that a read of it from a pristine child would hand that child's out.
bool handle_leaf(BlockStructData* leaf, BlockInstance x, const BlockFieldPath& path) {
  if (!leaf->pristine) return false;
  const i32 f = path.path[path.count - 1].field_index;
  if (f < 0 || f >= field_total(leaf)) return false;
  const BlockFieldType t = leaf->field_type.items[f];
  if (t == BlockFieldType::object) return true;
  if (t != BlockFieldType::curve || leaf->field_instances.items[f].is_array) return t == BlockFieldType::curve;
  const i32 row = row_of(leaf, x);
  if (row < 0 || row > leaf->count) return false;
  BlockCurveValue c;
  memcpy(&c, cell_at(leaf, f, row), sizeof c);
  return c.owned != 0;
}

}  // namespace

bool field_path_valid(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStructData* d = data_of(block);
  if (!d || path.count < 1) return false;
  BlockInstance x = instance;
  for (i32 k = 0; k < path.count; ++k) {
    if (k > 0 && !(d = step_into(d, x, path.path[k - 1], true, false))) return false;
    const i32 f = path.path[k].field_index;
    if (x == 0 || !valid_instance(d->handle, x) || f < 0 || f >= field_total(d)) return false;
  }
  return true;
}

BlockStruct field_path_leaf(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path) {
  BlockStructData* d = leaf_block(block, instance, path, true);
  return d ? d->handle : 0;
}

char* get_root_path(const BlockFieldPath& path, BlockStruct block, BlockInstance instance) {
  return render_path(path, block, instance, true);
}

char* get_field_path_skip_array(const BlockFieldPath& path, BlockStruct block, BlockInstance instance) {
  return render_path(path, block, instance, false);
}

namespace {

// The value of a path's last entry in its leaf block.
BlockFieldValue leaf_value(BlockStruct leaf, BlockInstance x, const BlockFieldPathEntry& e) {
  if (!field_is_array(leaf, e.field_index)) return field_value_at(leaf, x, e.field_index, -1);
  i32 i = field_array_index_of_by_id(leaf, x, e.field_index, e.array_id);
  if (i < 0) return zero_value(field_type(leaf, e.field_index));
  return field_value_at(leaf, x, e.field_index, i);
}

bool same_entry(const BlockFieldPathEntry& a, const BlockFieldPathEntry& b) {
  return a.field_index == b.field_index && memcmp(a.array_id.id, b.array_id.id, sizeof a.array_id.id) == 0;
}

}  // namespace

namespace {

// Where a path's walk stands: a live block and row, or (node set) below a child still at its
// defaults, where the node's record holds the values.
struct Walk {
  BlockStructData* d;
  BlockInstance x;
  const DefaultsNode* node;
};

// The node of the child a path entry steps into below a node; null when it has none (not a
// single object field, or a child made otherwise).
const DefaultsNode* node_child(const DefaultsNode* n, const BlockFieldPathEntry& e) {
  return e.field_index >= 0 && (u64)e.field_index < n->children.count ? n->children.items[e.field_index] : nullptr;
}

// The cell of a node's record for a field whose cells a child's row copies byte for byte (no
// array or object, nor a curve the record owns: each row owns a copy of that); null for any
// other. node_value reads it.
const u8* node_cell(const DefaultsNode* n, const BlockFieldPathEntry& e) {
  const BlockStructData* from = n->from;
  const i32 f = e.field_index;
  if (f < 0 || f >= field_total(from) || from->field_instances.items[f].is_array) return nullptr;
  const BlockFieldType t = from->field_type.items[f];
  if (t == BlockFieldType::object) return nullptr;
  const u8* cell = vn::fsarray::at(*from->field_instances.items[f].field, 0);
  if (t == BlockFieldType::curve) {
    BlockCurveValue c;
    memcpy(&c, cell, sizeof c);
    if (c.owned) return nullptr;
  }
  return cell;
}

bool node_value(const DefaultsNode* n, const BlockFieldPathEntry& e, BlockFieldValue& out) {
  const u8* cell = node_cell(n, e);
  if (!cell) return false;
  const BlockFieldType t = n->from->field_type.items[e.field_index];
  // What zero_value and a copy of the cell's width make, without the copy's type look-up.
  out.type = t;
  memset(out.as.bytes, 0, sizeof out.as.bytes);
  memcpy(out.as.bytes, cell, (size_t)type_size(t));
  return true;
}

// out = v for a value whose bytes past its type's width are zero (every value a read makes).
void put(BlockFieldValue& out, const BlockFieldValue& v) {
  out.type = v.type;
  memcpy(out.as.bytes, v.as.bytes, sizeof out.as.bytes);
}

}  // namespace

BlockFieldValue field_path_value(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  // Into the first child still at its defaults, then through the nodes of what it was made from.
  BlockStructData* d = data_of(block);
  if (!d || path.count == 0) return BlockFieldValue();
  BlockInstance x = instance;
  const DefaultsNode* node = nullptr;
  bool below = false;
  for (i32 k = 0; k + 1 < path.count; ++k) {
    if (node) {
      node = node_child(node, path.path[k]);
      below = true;
      if (!node) break;
      continue;
    }
    d = step_into(d, x, path.path[k], true, false);
    if (!d) return BlockFieldValue();
    node = pristine_defaults(d);
  }
  BlockFieldValue v;
  if (node && node_value(node, path.path[path.count - 1], v)) return v;
  if (below) {
    // A field the nodes can't serve: the plain walk.
    x = instance;
    d = leaf_block(block, x, path, false);
    if (!d) return BlockFieldValue();
  }
  if (handle_leaf(d, x, path)) {
    // What the value holds belongs to the row's own child: that one is made.
    x = instance;
    d = leaf_block(block, x, path, true);
    if (!d) return BlockFieldValue();
  }
  return leaf_value(d->handle, x, path.path[path.count - 1]);
}

namespace {

// What leaf_value reads for a scalar field of a live row of a block already found, without
// looking the block up again; false (out untouched) for anything else (an array, a row that
// is not live), which the plain read serves with its reports.
bool read_scalar_cell(BlockStructData* d, BlockInstance x, i32 f, BlockFieldValue& out) {
  if (f < 0 || f >= field_total(d) || d->field_instances.items[f].is_array) return false;
  const i32 row = row_of(d, x);
  if (row < 0 || row > d->count) return false;
  const BlockFieldType t = d->field_type.items[f];
  if (t == BlockFieldType::object) return false;  // a handle: the plain read makes an unmade child
  out.type = t;
  memset(out.as.bytes, 0, sizeof out.as.bytes);
  memcpy(out.as.bytes, cell_at(d, f, row), (size_t)type_size(t));
  return true;
}

// After `p` stepped into `d` (row `x`) through its entries 0..k: fetches ahead the object cells
// the later paths of the chunk that share those entries step through next.
void fetch_next_steps(BlockStructData* d, BlockInstance x, const BlockFieldPath& p, i32 k, const BlockFieldPath* later,
                      i32 n) {
  const i32 row = row_of(d, x);
  if (row < 0) return;
  auto next_column = [&](const BlockFieldPath& q) -> const vn::FSArray* {
    if (q.count <= k + 2) return nullptr;
    for (i32 e = 0; e <= k; ++e)
      if (!same_entry(q.path[e], p.path[e])) return nullptr;
    const i32 f = q.path[k + 1].field_index;
    return f >= 0 && f < field_total(d) ? d->field_instances.items[f].field : nullptr;
  };
  for (i32 i = 0; i < n; ++i)
    if (const vn::FSArray* a = next_column(later[i])) __builtin_prefetch(a);
  for (i32 i = 0; i < n; ++i)
    if (const vn::FSArray* a = next_column(later[i])) __builtin_prefetch(vn::fsarray::at(*a, row));
}

}  // namespace

void field_paths_values(BlockStruct block, BlockInstance instance, const BlockFieldPath* paths, i32 count,
                        BlockFieldValue* out) {
  BlockStructData* root = data_of(block);
  // Where the previous path stood: steps[k] after its entries 0..k.
  Walk steps[kMaxBlockFieldPathCount];
  const BlockFieldPath* previous = nullptr;
  i32 stepped = 0;
  // Paths go in chunks: every leaf found first, then each leaf cell in a live row fetched ahead
  // (the cells of one row sit in as many field columns, each a cache miss of its own), then
  // read. Below a child still at its defaults the values come from its type's defaults record;
  // a path that cannot be followed there (an array, object, curve or link on the way) is read
  // the plain way.
  constexpr i32 kChunk = 64;
  Walk leaves[kChunk];
  bool alone[kChunk];
  for (i32 first = 0; first < count; first += kChunk) {
    const i32 n_chunk = count - first < kChunk ? count - first : kChunk;
    for (i32 c = 0; c < n_chunk; ++c) {
      const BlockFieldPath& p = paths[first + c];
      leaves[c] = Walk{nullptr, 0, nullptr};
      alone[c] = false;
      if (!root || p.count == 0) continue;
      i32 k = 0;
      if (previous)
        while (k < stepped && k + 1 < p.count && same_entry(previous->path[k], p.path[k])) ++k;
      Walk w = k ? steps[k - 1] : Walk{root, instance, nullptr};
      bool lost = false;
      for (; k + 1 < p.count; ++k) {
        if (w.node) {
          w = Walk{nullptr, 0, node_child(w.node, p.path[k])};
          if (!w.node) {
            lost = true;
            break;
          }
        } else {
          w.d = step_into(w.d, w.x, p.path[k], true, false);
          if (!w.d) break;
          w.node = pristine_defaults(w.d);
          if (!w.node && k + 2 < p.count) fetch_next_steps(w.d, w.x, p, k, paths + first + c + 1, n_chunk - c - 1);
        }
        steps[k] = w;
      }
      previous = &p;
      stepped = k;
      if (lost)
        alone[c] = true;
      else
        leaves[c] = w;
    }
    // Leaves in a live row (no node, or one whose record can't serve the field).
    auto live_leaf = [&](i32 c) -> BlockStructData* {
      const Walk& w = leaves[c];
      if (!w.d || alone[c]) return nullptr;
      if (w.node && node_cell(w.node, paths[first + c].path[paths[first + c].count - 1])) return nullptr;
      return w.d;
    };
    auto column = [&](i32 c) -> const vn::FSArray* {
      BlockStructData* d = live_leaf(c);
      if (!d) return nullptr;
      const i32 f = paths[first + c].path[paths[first + c].count - 1].field_index;
      return f >= 0 && f < field_total(d) ? d->field_instances.items[f].field : nullptr;
    };
    for (i32 c = 0; c < n_chunk; ++c)
      if (const vn::FSArray* a = column(c)) __builtin_prefetch(a);
    for (i32 c = 0; c < n_chunk; ++c)
      if (const vn::FSArray* a = column(c)) {
        const i32 row = row_of(leaves[c].d, leaves[c].x);
        if (row >= 0) __builtin_prefetch(vn::fsarray::at(*a, row));
      }
    for (i32 c = 0; c < n_chunk; ++c) {
      const BlockFieldPath& p = paths[first + c];
      const Walk& w = leaves[c];
      BlockFieldValue& v = out[first + c];
      if (alone[c]) {
        put(v, field_path_value(block, instance, p));
      } else if (w.node && node_value(w.node, p.path[p.count - 1], v)) {
      } else if (w.node && !w.d) {
        // Below the child that holds its defaults, at a field its record can't serve.
        put(v, field_path_value(block, instance, p));
      } else if (!w.d) {
        put(v, BlockFieldValue());
      } else if (handle_leaf(w.d, w.x, p)) {
        put(v, field_path_value(block, instance, p));
      } else if (!read_scalar_cell(w.d, w.x, p.path[p.count - 1].field_index, v)) {
        put(v, leaf_value(w.d->handle, w.x, p.path[p.count - 1]));
      }
    }
  }
}

namespace {

enum : u8 { kReadGeneral = 0, kReadCell = 1, kReadChild = 2 };

// The defaults node of the child held in a single object field of a live row while the child is
// unchanged since it was made (what pristine_defaults(data_of(held)) gives), without opening the
// child's record. A generation slot names a block only while it is live (new_data sets it,
// destroy clears it before the pool lets the handle go): the slot alone tells a stale handle.
const DefaultsNode* held_defaults(BlockStructData* d, i32 field, i32 row) {
  BlockStruct held = 0;
  memcpy(&held, cell_at(d, field, row), sizeof held);
  if (held == 0) return nullptr;
  if (is_unmade(held)) {
    const BlockStructData* c = read_child(held);
    return c ? pristine_defaults(c) : nullptr;
  }
  const u64 index = held & parray<BlockStructData*>::kIndexMask;
  const vn::Array<GenerationSlot>& slots = g_state->generations;
  if (index >= slots.count) return nullptr;
  const GenerationSlot& s = slots.items[index];
  return s.handle == held ? s.defaults : nullptr;
}

// Fetches ahead the generation slot of the child held in a single object field of a row.
void prefetch_held(BlockStructData* d, i32 field, i32 row) {
  BlockStruct held = 0;
  memcpy(&held, cell_at(d, field, row), sizeof held);
  const u64 index = held & parray<BlockStructData*>::kIndexMask;
  if (index < g_state->generations.count) __builtin_prefetch(&g_state->generations.items[index]);
}

// Finds, below the node of the child a path's first entry steps into, the node whose record
// holds the path's leaf (what field_path_value walks to) and keeps the leaf cell's bytes; leaf
// null where the nodes can't serve it (an owned curve: each row owns a copy of that).
void find_leaf(ResolvedPath& e, const DefaultsNode* node, const BlockFieldPath& p) {
  e.node = node;
  e.leaf = nullptr;
  const DefaultsNode* n = node;
  for (i32 k = 1; n && k + 1 < p.count; ++k) n = node_child(n, p.path[k]);
  if (!n) return;
  const BlockStructData* from = n->from;
  const i32 f = p.path[p.count - 1].field_index;
  if (f < 0 || f >= field_total(from) || from->field_instances.items[f].is_array) return;
  const BlockFieldType t = from->field_type.items[f];
  if (t == BlockFieldType::object) return;
  const i32 size = type_size(t);
  const u8* cell = vn::fsarray::at(*from->field_instances.items[f].field, 0);
  if (size < 0 || size > (i32)sizeof e.leaf_bytes) return;
  if (t == BlockFieldType::curve) {
    BlockCurveValue curve;
    memcpy(&curve, cell, sizeof curve);
    if (curve.owned) return;
  }
  e.leaf = n;
  e.leaf_field = f;
  e.type = t;
  e.size = size;
  memset(e.leaf_bytes, 0, sizeof e.leaf_bytes);
  memcpy(e.leaf_bytes, cell, (size_t)size);
}

// out = the type and `size` bytes of the cell, the rest zero; the common widths copy inline.
inline void put_cell(BlockFieldValue& out, BlockFieldType type, const u8* cell, i32 size) {
  out.type = type;
  memset(out.as.bytes, 0, sizeof out.as.bytes);
  switch (size) {
    case 4: memcpy(out.as.bytes, cell, 4); break;
    case 8: memcpy(out.as.bytes, cell, 8); break;
    case 12: memcpy(out.as.bytes, cell, 12); break;
    case 16: memcpy(out.as.bytes, cell, 16); break;
    default: memcpy(out.as.bytes, cell, (size_t)size); break;
  }
}

bool resolved_current(const ResolvedPaths& r, const BlockStructData* d, BlockStruct block, const BlockFieldPath* paths,
                      i32 count) {
  return r.epoch == g_state->epoch && r.block == block && r.paths == paths && r.count == count && r.stamp == d->stamp &&
         r.layout == d->layout && r.fields == field_total(d);
}

}  // namespace

void resolve_paths(BlockStruct block, const BlockFieldPath* paths, i32 count, ResolvedPaths& out) {
  out.block = 0;
  out.paths = paths;
  out.count = count;
  out.fields = -1;
  out.column_count = out.child_columns = 0;
  BlockStructData* d = data_of(block);
  if (!d) return;
  out.epoch = g_state->epoch;
  out.block = block;
  out.stamp = d->stamp;
  out.layout = d->layout;
  out.fields = field_total(d);
  const i32 n = count < kMaxResolvedPaths ? count : kMaxResolvedPaths;
  for (i32 i = 0; i < n; ++i) {
    const BlockFieldPath& p = paths[i];
    ResolvedPath& e = out.entries[i];
    e = ResolvedPath{};
    if (p.count <= 0) continue;
    const i32 f = p.path[0].field_index;
    if (f < 0 || f >= field_total(d) || d->field_instances.items[f].is_array) continue;
    const BlockFieldType t = d->field_type.items[f];
    e.field = f;
    if (p.count == 1) {
      if (t == BlockFieldType::object) continue;  // a handle: the general read makes an unmade child
      e.kind = kReadCell;
      e.type = t;
      e.size = type_size(t);
    } else if (t == BlockFieldType::object) {
      e.kind = kReadChild;
    }
  }
  // The columns to fetch ahead: the held children's first (their slots are fetched next).
  auto add_column = [&](i32 f) {
    for (i32 k = 0; k < out.column_count; ++k)
      if (out.columns[k] == f) return;
    out.columns[out.column_count++] = f;
  };
  for (i32 i = 0; i < n; ++i)
    if (out.entries[i].kind == kReadChild) add_column(out.entries[i].field);
  out.child_columns = out.column_count;
  for (i32 i = 0; i < n; ++i)
    if (out.entries[i].kind == kReadCell) add_column(out.entries[i].field);
}

void field_paths_read(ResolvedPaths& resolved, BlockStruct block, BlockInstance instance, const BlockFieldPath* paths,
                      i32 count, BlockFieldValue* out) {
  BlockStructData* d = data_of(block);
  const i32 row = d ? row_of(d, instance) : -1;
  if (!d || row < 0 || row > d->count) return field_paths_values(block, instance, paths, count, out);
  if (!resolved_current(resolved, d, block, paths, count)) resolve_paths(block, paths, count, resolved);
  const i32 n = count < kMaxResolvedPaths ? count : kMaxResolvedPaths;
  // The row's cells sit in as many columns: fetch them all ahead, then the generation slots of
  // the children the row holds, then read.
  for (i32 k = 0; k < resolved.column_count; ++k) __builtin_prefetch(cell_at(d, resolved.columns[k], row));
  for (i32 k = 0; k < resolved.child_columns; ++k) prefetch_held(d, resolved.columns[k], row);
  // Paths the resolved reads can't serve go to the general read in runs, which keeps the
  // prefixes it shares.
  i32 run = -1;
  i32 child_field = -1;
  const DefaultsNode* node = nullptr;
  for (i32 i = 0; i < n; ++i) {
    ResolvedPath& e = resolved.entries[i];
    bool served = false;
    if (e.kind == kReadCell) {
      put_cell(out[i], e.type, cell_at(d, e.field, row), e.size);
      served = true;
    } else if (e.kind == kReadChild) {
      if (e.field != child_field) {
        child_field = e.field;
        node = held_defaults(d, e.field, row);
      }
      if (node) {
        if (e.node != node) find_leaf(e, node, paths[i]);
        if (e.leaf) {
          put_cell(out[i], e.type, e.leaf_bytes, e.size);
          served = true;
        }
      }
    }
    if (!served) {
      if (run < 0) run = i;
    } else if (run >= 0) {
      field_paths_values(block, instance, paths + run, i - run, out + run);
      run = -1;
    }
  }
  if (run < 0 && n < count) run = n;
  if (run >= 0) field_paths_values(block, instance, paths + run, count - run, out + run);
}

bool field_path_is_array(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStructData* leaf = leaf_block(block, instance, path, false);
  return leaf && field_is_array(leaf->handle, path.path[path.count - 1].field_index);
}

BlockFieldType field_path_type(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStructData* leaf = leaf_block(block, instance, path, false);
  return leaf ? field_type(leaf->handle, path.path[path.count - 1].field_index) : BlockFieldType::invalid;
}

BlockTypeKey field_type_id_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStructData* leaf = leaf_block(block, instance, path, false);
  return leaf ? field_type_id(leaf->handle, path.path[path.count - 1].field_index) : BlockTypeKey{0, 0};
}

namespace {

// The leaf value at a path, element 0 for a scalar field or an element id not found (read only:
// an unmade child's pristine one serves).
bool leaf_at(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, BlockStruct& leaf, BlockInstance& x,
             i32& field, i32& element) {
  x = instance;
  BlockStructData* d = leaf_block(block, x, path, false);
  if (!d) return false;
  leaf = d->handle;
  field = path.path[path.count - 1].field_index;
  element = field_is_array(leaf, field) ? field_array_index_of_by_id(leaf, x, field, path.path[path.count - 1].array_id) : -1;
  if (element < 0) element = 0;
  return true;
}

}  // namespace

ID32 get_id_at_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStruct leaf;
  BlockInstance x;
  i32 field, element;
  if (!leaf_at(block, instance, path, leaf, x, field, element)) return 0;
  return field_get<u32>(leaf, x, field, element);
}

f64 get_number_at_path(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStruct leaf;
  BlockInstance x;
  i32 field, element;
  if (!leaf_at(block, instance, path, leaf, x, field, element)) return 0.0;
  return field_get<f64>(leaf, x, field, element);
}

bool get_color_at_path(glm::vec4& out, BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  BlockStruct leaf;
  BlockInstance x;
  i32 field, element;
  if (!leaf_at(block, instance, path, leaf, x, field, element)) return false;
  BlockFieldType type = field_type(leaf, field);
  if (type != BlockFieldType::color && type != BlockFieldType::float4 && type != BlockFieldType::f32vec4) return false;
  out = field_get<glm::vec4>(leaf, x, field, element);
  return true;
}

// --- metadata --------------------------------------------------------------------------

ID32 field_get_group(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || (u64)field >= d->field_group.count) return 0;
  return d->field_group.items[field];
}

ID32 field_get_display(BlockStruct block, i32 field) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || (u64)field >= d->field_display.count) return 0;
  return d->field_display.items[field];
}

ID32 field_tag_by_id(BlockStruct block, i32 field, ID32 key) {
  BlockFieldTags* t = tags_of(data_of(block), field);
  if (!t) return 0;
  for (u64 i = 0; i < t->keys.count; ++i)
    if (t->keys.items[i] == key) return t->values.items[i];
  return 0;
}

void field_get_tag_names(BlockStruct block, i32 field, vn::Array<ID32>& out) {
  BlockFieldTags* t = tags_of(data_of(block), field);
  if (!t) return;
  for (ID32 k : t->keys) vn::array::push(out, k);
}

void field_tags(BlockStruct block, i32 field, ID32 key, vn::Array<ID32>& out) {
  BlockFieldTags* t = tags_of(data_of(block), field);
  if (!t) return;
  for (u64 i = 0; i < t->keys.count; ++i)
    if (t->keys.items[i] == key) vn::array::push(out, t->values.items[i]);
}

ID32 field_tag_default(BlockStruct block, i32 field) { return field_tag_by_id(block, field, core::id32("tag")); }

bool field_hidden_by_tag(BlockStruct block, i32 field) {
  BlockFieldTags* t = tags_of(data_of(block), field);
  return t && vn::array::index_of(t->keys, core::id32("hidden")) >= 0;
}

void field_get_watched_by(BlockStruct block, i32 field, vn::Array<i32>& out) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || (u64)field >= d->field_watched_by.count || !d->field_watched_by.items[field]) return;
  vn::array::append(out, *d->field_watched_by.items[field]);
}

void field_get_options(BlockStruct block, i32 field, vn::Array<ID32>& out) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || field >= field_total(d) || d->field_type.items[field] != BlockFieldType::option) return;
  const BlockLocalType* lt = find_local_type(d->field_type_id.items[field]);
  if (!lt || lt->kind != (BlockFieldType)kOptionsKind) return;
  vn::array::append(out, lt->options);
}

ID32 declared_option_tag(BlockStruct block, i32 field, i32 option, ID32 key) {
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || field >= field_total(d) || d->field_type.items[field] != BlockFieldType::option) return 0;
  const BlockLocalType* lt = find_local_type(d->field_type_id.items[field]);
  if (!lt || lt->kind != (BlockFieldType)kOptionsKind || option < 0 || (u64)option >= lt->options.count) return 0;
  const BlockFieldTags* t = lt->option_tags.items[option];
  for (u64 i = 0; i < t->keys.count; ++i)
    if (t->keys.items[i] == key) return t->values.items[i];
  return 0;
}

}  // namespace vorn::blocks
