// Array cells (FSView) and the array field operations built on them.

#include <array>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks {

using namespace detail;

namespace {

constexpr char kBase62Zero[7] = "000000";

// The lists of a cell's elements grow on this allocator: it takes their first items from the
// room inside the cell's list block (freeing those is a no-op) and the rest from the store's
// allocator. Every piece it hands out follows a mark word saying which it is; one from the
// store's allocator also carries that allocator.
class CellListAllocator final : public vn::Allocator {
 public:
  static constexpr u64 kRoomMark = 0x6d6f6f722e6c6c63ull, kHeapMark = 0x706165682e6c6c63ull;
  CellListAllocator() {
    name = [] { return "blocks / cell lists"; };
  }
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    VORN_ASSERT(align <= 8);
    vn::Allocator* parent = g_state->allocator;
    u8* p = (u8*)parent->allocate(size + 16, 8, file, function, line);
    if (!p) return nullptr;
    memcpy(p, &parent, sizeof(parent));
    memcpy(p + 8, &kHeapMark, 8);
    return p + 16;
  }
  void deallocate(void* p) override {
    if (!p) return;
    u64 mark;
    memcpy(&mark, (u8*)p - 8, 8);
    if (mark == kRoomMark) return;
    VORN_ASSERT(mark == kHeapMark);
    vn::Allocator* parent;
    memcpy(&parent, (u8*)p - 16, sizeof(parent));
    parent->deallocate((u8*)p - 16);
  }
  u64 allocated_size(void*) override { return vn::kSizeUnknown; }
  u64 allocated_size_exact(void*) override { return vn::kSizeUnknown; }
  u64 total_allocated() override { return 0; }
};

CellListAllocator* cell_list_allocator() {
  static CellListAllocator allocator;
  return &allocator;
}

// One block per cell: the four list headers, then marked room for `capacity` element orders,
// ids and marks (the cell's inline room), so that a cell within its room touches one block.
struct CellLists {
  vn::Array<u8> modified;
  vn::Array<BlockElementId> element_id;
  vn::Array<i32> element_order;
  vn::Array<BlockElementId> removed_id;
};
static_assert(sizeof(CellLists) % 8 == 0);

u64 room_bytes(u64 n) { return 8 + ((n + 7) & ~(u64)7); }

// Points a list at `n` items of room at `at` (after its mark word); returns the room's end.
template <typename T>
u8* give_room(vn::Array<T>& list, u8* at, u64 n) {
  memcpy(at, &CellListAllocator::kRoomMark, 8);
  list.items = (T*)(at + 8);
  list.capacity = n;
  return at + room_bytes(n * sizeof(T));
}

}  // namespace

namespace detail {

void make_cell_lists(FSView* v) {
  const u64 n = v->capacity > 0 ? (u64)v->capacity : 0;
  const u64 size = sizeof(CellLists) + (n ? room_bytes(4 * n) + room_bytes(sizeof(BlockElementId) * n) + room_bytes(n) : 0);
  u8* block = (u8*)VN_ALLOC_TAG(g_state->allocator, size, 8, "FSView_init");
  vn::Allocator* a = cell_list_allocator();
  CellLists* lists = new (block) CellLists{vn::Array<u8>(a, 1), vn::Array<BlockElementId>(a, 1), vn::Array<i32>(a, 4),
                                           vn::Array<BlockElementId>(a, 1)};
  if (n) {
    u8* at = block + sizeof(CellLists);
    at = give_room(lists->element_order, at, n);
    at = give_room(lists->element_id, at, n);
    give_room(lists->modified, at, n);
  }
  v->modified = &lists->modified;
  v->element_id = &lists->element_id;
  v->element_order = &lists->element_order;
  v->removed_id = &lists->removed_id;
}

void free_cell_lists(FSView* v) {
  if (!v->modified) return;
  CellLists* lists = (CellLists*)(void*)((u8*)v->modified - offsetof(CellLists, modified));
  lists->~CellLists();
  g_state->allocator->deallocate(lists);
}

}  // namespace detail

namespace {

void free_heap(FSView* v) {
  if (!v->heap) return;
  VN_DELETE(g_state->allocator, v->heap);
  v->heap = nullptr;
}

// The cell of an array field at a live row, or null (logged) when the call can't apply.
FSView* array_cell(BlockStruct block, BlockInstance instance, i32 field, const char* op, BlockStructData** out = nullptr) {
  BlockStructData* d = data_of(block);
  if (!d) {
    spdlog::error("vorn / blocks / {} / block {} is not a live block\n", op, (u32)block);
    return nullptr;
  }
  if (field < 0 || field >= field_total(d)) {
    spdlog::error("vorn / blocks / {} / field index {} out of range\n", op, field);
    return nullptr;
  }
  if (!d->field_instances.items[field].is_array) return nullptr;
  i32 row = row_of(d, instance);
  if (row < 0 || row > d->count) {
    spdlog::error("vorn / blocks / {} / instance {} is not live in block {}\n", op, instance, d->handle);
    return nullptr;
  }
  if (out) *out = d;
  return (FSView*)cell_at(d, field, row);
}

// An id's six significant characters as one number (zero for an empty id): the scans below
// compare numbers, not bytes through memcmp, over arrays of up to tens of thousands of ids.
u64 id_key(const BlockElementId& id) {
  if (element_id_empty(id)) return 0;
  u32 head = 0;
  u16 tail = 0;
  memcpy(&head, id.id, 4);
  memcpy(&tail, id.id + 4, 2);
  return (u64)head | ((u64)tail << 32) | (1ull << 48);
}

// Whether an element other than `skip` carries the id.
bool id_taken(const FSView* v, const BlockElementId& id, i64 skip) {
  const u64 key = id_key(id);
  if (key == 0) return false;
  const BlockElementId* ids = v->element_id->items;
  for (u64 i = 0; i < v->element_id->count; ++i)
    if (id_key(ids[i]) == key && (i64)i != skip) return true;
  return false;
}

// Whether an element before `end` carries the id.
bool id_taken_before(const FSView* v, const BlockElementId& id, i64 end) {
  const u64 key = id_key(id);
  if (key == 0) return false;
  const BlockElementId* ids = v->element_id->items;
  for (i64 i = 0; i < end; ++i)
    if (id_key(ids[i]) == key) return true;
  return false;
}

}  // namespace

namespace {

BlockElementId compute_element_id(i32 position) {
  BlockElementId out;
  memcpy(out.id, kBase62Zero, 7);
  u64 h = core::hash_64(&position, 4);
  core::to_base62(h, out.id, 0, 6);
  out.id[6] = 0;
  return out;
}

// Arrays are short: the first positions' ids are made once, and whether they are all distinct.
struct FirstIds {
  std::array<BlockElementId, 256> ids;
  bool distinct = true;
};
const FirstIds& first_ids() {
  static const FirstIds first = [] {
    FirstIds f;
    for (i32 i = 0; i < (i32)f.ids.size(); ++i) f.ids[(size_t)i] = compute_element_id(i);
    for (size_t i = 0; i < f.ids.size(); ++i)
      for (size_t j = i + 1; j < f.ids.size(); ++j) f.distinct = f.distinct && !element_id_equal(f.ids[i], f.ids[j]);
    return f;
  }();
  return first;
}

}  // namespace

BlockElementId element_id_for(i32 position) {
  return (u32)position < first_ids().ids.size() ? first_ids().ids[(size_t)position] : compute_element_id(position);
}

bool element_id_empty(const BlockElementId& id) {
  static const char zero[6] = {};
  return memcmp(id.id, zero, 6) == 0;
}

bool element_id_equal(const BlockElementId& a, const BlockElementId& b) { return !element_id_empty(a) && memcmp(a.id, b.id, 6) == 0; }

void FSView_init(FSView* v, i64 capacity, u64 element_size) {
  v->count = 0;
  v->capacity = capacity;
  v->element_size = element_size;
  v->kind = 0;
  v->cleared = 0;
  v->heap = nullptr;
  make_cell_lists(v);
}

void FSView_push(FSView* v, const void* value, u64 length) {
  VORN_ASSERT(v->element_size == length);
  vn::array::push(*v->modified, (u8)0);
  v->kind = (i32)current_write_kind();
  i32 n = (i32)FSView_count(v);
  vn::array::push(*v->element_id, element_id_for(n));
  vn::array::push(*v->element_order, n);
  if (!v->heap && v->count >= v->capacity) {
    VORN_ASSERT(v->capacity != 0);
    v->heap = VN_NEW_TAG(g_state->allocator, "FSView_make_dynamic", vn::FSArray, g_state->allocator, (u32)v->element_size);
    vn::fsarray::resize(*v->heap, (i32)v->count);
    memcpy(v->heap->items, v->inline_items(), (u64)v->count * v->element_size);
  }
  if (v->heap) {
    vn::fsarray::push(*v->heap, value);
  } else {
    memcpy(v->inline_items() + v->count * (i64)v->element_size, value, length);
    v->count += 1;
  }
}

void FSView_copy(const FSView* from, FSView* to, u64 length) {
  FSView_init(to, from->capacity, from->element_size);
  FSView* src = const_cast<FSView*>(from);
  for (i64 i = 0, n = FSView_count(from); i < n; ++i) {
    FSView_push(to, FSView_at(src, i), length);
    to->element_id->items[i] = from->element_id->items[i];
    to->element_order->items[i] = from->element_order->items[i];
    to->modified->items[i] = from->modified->items[i];
  }
  to->kind = from->kind;
}

void FSView_release(FSView* v) {
  free_heap(v);
  free_cell_lists(v);
  v->modified = nullptr;
  v->element_id = nullptr;
  v->element_order = nullptr;
  v->removed_id = nullptr;
  v->count = 0;
}

namespace {

void FSView_remove(FSView* v, i64 index) {
  vn::array::remove_ordered(*v->modified, (u64)index);
  vn::array::remove_ordered(*v->element_id, (u64)index);
  vn::array::remove_ordered(*v->element_order, (u64)index);
  v->kind = (i32)current_write_kind();
  u64 w = v->element_size;
  if (!v->heap) {
    u8* base = v->inline_items();
    memmove(base + index * w, base + (index + 1) * w, (u64)(v->count - index - 1) * w);
    v->count -= 1;
    return;
  }
  vn::FSArray& h = *v->heap;
  memmove(vn::fsarray::at(h, index), vn::fsarray::at(h, index + 1), (u64)(h.count - index - 1) * w);
  h.count -= 1;
  if (h.count < v->capacity) {
    v->count = h.count;
    memcpy(v->inline_items(), h.items, (u64)h.count * w);
    free_heap(v);
  }
}

void FSView_clear(FSView* v) {
  vn::array::clear(*v->modified);
  vn::array::clear(*v->element_id);
  vn::array::clear(*v->element_order);
  vn::array::clear(*v->removed_id);
  v->kind = (i32)current_write_kind();
  free_heap(v);
  v->count = 0;
}

// One change index and change id per operation, drawn only when somebody hears of it.
struct Change {
  bool listens = false;
  bool records = false;
  u64 index = 0;
  ID32 id = 0;
  explicit Change(BlockStructData* d) {
    chain_flags(d, listens, records);
    index = next_change_id();
    if (listens || records) id = core::random_id32();
  }
  void record(ID32 event, BlockStructData* d, BlockInstance instance, i32 field, i32 element, ID32 with = 0) const {
    if (records) history_record(event, d->handle, instance, field, element, index, with ? with : id);
  }
  void announce(ID32 event, BlockStructData* d, BlockInstance instance, i32 field, i32 element, ID32 with = 0) const {
    if (listens) emit(event, d->handle, instance, field, element, index, with ? with : id);
  }
};

void set_child_index(FSView* v, i64 index) {
  BlockStruct child;
  memcpy(&child, FSView_at(v, index), 4);
  if (BlockStructData* c = data_of(child)) c->parent_array_idx = (i32)index;
}

}  // namespace

namespace detail {

void fill_array_cell(FSView* v, const void* values, i32 count, bool mark_elements) {
  const u8 kind = (u8)current_write_kind();
  const i64 held = FSView_count(v);
  if (count > held) {
    // What field_array_add leaves for each new element, all at once: a marked entry, the
    // position's id (or the next one no element carries), the position as order.
    vn::array::resize(*v->modified, (u64)count);
    vn::array::resize(*v->element_id, (u64)count);
    vn::array::resize(*v->element_order, (u64)count);
    const FirstIds& first = first_ids();
    for (i64 index = held; index < count; ++index) {
      v->modified->items[index] = kind;
      v->element_order->items[index] = (i32)index;
      // An array filled from empty holds the first positions' ids, which are distinct (copied
      // straight across: a copy through a local stalls on its overlapping stores).
      if (held == 0 && (u64)index < first.ids.size() && first.distinct) {
        memcpy(&v->element_id->items[index], &first.ids[(size_t)index], sizeof(BlockElementId));
        continue;
      }
      BlockElementId id = element_id_for((i32)index);
      for (i32 k = 1; id_taken_before(v, id, index); ++k) id = element_id_for((i32)index + k);
      v->element_id->items[index] = id;
    }
    v->kind = (i32)kind;
    if (!v->heap && count > v->capacity) {
      v->heap = VN_NEW_TAG(g_state->allocator, "FSView_make_dynamic", vn::FSArray, g_state->allocator, (u32)v->element_size);
      vn::fsarray::resize(*v->heap, (i32)v->count);
      if (v->count > 0) memcpy(v->heap->items, v->inline_items(), (u64)v->count * v->element_size);
    }
    if (v->heap)
      vn::fsarray::resize(*v->heap, count);
    else
      v->count = count;
  }
  if (count <= 0) return;
  memcpy(FSView_at(v, 0), values, (u64)count * v->element_size);
  if (mark_elements) memset(v->modified->items, kind, (u64)count);
}

}  // namespace detail

i32 field_array_count(BlockStruct block, BlockInstance instance, i32 field) {
  FSView* v = array_cell(block, instance, field, "field_array_count");
  return v ? (i32)FSView_count(v) : -1;
}

i32 field_array_capacity(BlockStruct block, BlockInstance instance, i32 field) {
  FSView* v = array_cell(block, instance, field, "field_array_capacity");
  return v ? (i32)v->capacity : -1;
}

namespace {

// field_array_add, or with `given` the element gets that id and the scan for a free one (linear
// in the array) is skipped.
void array_add(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId* given) {
  touch_block(block);
  BlockStructData* d = nullptr;
  FSView* v = array_cell(block, instance, field, "field_array_add", &d);
  if (!v) return;
  BlockFieldType t = d->field_type.items[field];
  u8 value[32] = {};
  i64 index = FSView_count(v);
  if (t == BlockFieldType::object) {
    BlockStructData* c = instantiate_field_type(BlockField{nullptr, nullptr, false}, d->field_type_id.items[field]);
    if (c) {
      c->parent = d->handle;
      c->parent_instance = instance;
      c->parent_field_idx = field;
      c->parent_array_idx = (i32)index;
      add(c->handle);
      BlockStruct h = c->handle;
      memcpy(value, &h, 4);
    }
  }
  FSView_push(v, value, v->element_size);
  if (given) {
    BlockElementId& out = v->element_id->items[index];
    memcpy(out.id, given->id, 6);
    out.id[6] = 0;
  } else {
    // The position's id, unless an element that moved here already carries it.
    BlockElementId id = element_id_for((i32)index);
    for (i32 k = 1; id_taken(v, id, index); ++k) id = element_id_for((i32)index + k);
    v->element_id->items[index] = id;
  }
  v->modified->items[index] = (u8)current_write_kind();
  Change c(d);
  c.record(events::array_add, d, instance, field, (i32)index);
  c.announce(events::array_add, d, instance, field, (i32)index);
}

}  // namespace

void field_array_add(BlockStruct block, BlockInstance instance, i32 field) { array_add(block, instance, field, nullptr); }

namespace detail {

void array_add_with_id(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& id) {
  array_add(block, instance, field, &id);
}

}  // namespace detail

void field_array_remove(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  touch_block(block);
  BlockStructData* d = nullptr;
  FSView* v = array_cell(block, instance, field, "field_array_remove", &d);
  if (!v) return;
  i64 n = FSView_count(v);
  if (element < 0 || element >= n) {
    spdlog::error("vorn / blocks / field_array_remove / element {} outside an array of {}\n", element, n);
    return;
  }
  Change c(d);
  c.record(events::array_remove, d, instance, field, element);
  // Recording may have made blocks: the cell is looked up again.
  v = array_cell(block, instance, field, "field_array_remove");
  if (d->field_type.items[field] == BlockFieldType::object) {
    BlockStruct child;
    memcpy(&child, FSView_at(v, element), 4);
    destroy(child);
  } else {
    release_value(d->field_type.items[field], FSView_at(v, element));
  }
  FSView_remove(v, element);
  if (d->field_type.items[field] == BlockFieldType::object) {
    for (i64 i = element; i < n - 1; ++i) set_child_index(v, i);
  }
  c.announce(events::array_remove, d, instance, field, -1);
}

void field_array_clear(BlockStruct block, BlockInstance instance, i32 field) {
  touch_block(block);
  BlockStructData* d = nullptr;
  FSView* v = array_cell(block, instance, field, "field_array_clear", &d);
  if (!v) return;
  Change c(d);
  c.record(events::array_clear, d, instance, field, -1);
  v = array_cell(block, instance, field, "field_array_clear");
  if (d->field_type.items[field] == BlockFieldType::object) {
    for (i64 i = 0, n = FSView_count(v); i < n; ++i) {
      BlockStruct child;
      memcpy(&child, FSView_at(v, i), 4);
      destroy(child);
    }
  } else {
    release_values(d->field_type.items[field], v);
  }
  FSView_clear(v);
  c.announce(events::array_clear, d, instance, field, -1);
}

void field_array_swap(BlockStruct block, BlockInstance instance, i32 field, i32 from, i32 to) {
  touch_block(block);
  BlockStructData* d = nullptr;
  FSView* v = array_cell(block, instance, field, "field_array_swap", &d);
  if (!v) return;
  i64 n = FSView_count(v);
  if (from < 0 || from >= n || to < 0 || to >= n) {
    spdlog::error("vorn / blocks / field_array_swap / elements {} and {} outside an array of {}\n", from, to, n);
    return;
  }
  Change c(d);
  ID32 second = c.listens || c.records ? core::random_id32() : 0;
  c.record(events::array_swap, d, instance, field, to);
  c.record(events::array_swap, d, instance, field, from, second);
  v = array_cell(block, instance, field, "field_array_swap");
  u8 kind = (u8)current_write_kind();
  v->modified->items[from] = kind;
  v->modified->items[to] = kind;
  std::swap(v->element_id->items[from], v->element_id->items[to]);
  std::swap(v->element_order->items[from], v->element_order->items[to]);
  u8 tmp[32];
  u64 w = v->element_size;
  memcpy(tmp, FSView_at(v, from), w);
  memcpy(FSView_at(v, from), FSView_at(v, to), w);
  memcpy(FSView_at(v, to), tmp, w);
  if (d->field_type.items[field] == BlockFieldType::object) {
    set_child_index(v, from);
    set_child_index(v, to);
  }
  c.announce(events::array_swap, d, instance, field, to);
  c.announce(events::array_swap, d, instance, field, from, second);
}

BlockElementId field_array_get_element_id(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  BlockElementId out = {};
  FSView* v = array_cell(block, instance, field, "field_array_get_element_id");
  if (!v) return out;
  if (element < 0 || (u64)element >= v->element_id->count) {
    spdlog::error("vorn / blocks / field_array_get_element_id / element {} outside an array of {}\n", element,
                  v->element_id->count);
    return out;
  }
  return v->element_id->items[element];
}

i32 field_array_index_of_by_id(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& id) {
  FSView* v = array_cell(block, instance, field, "field_array_index_of_by_id");
  if (!v || element_id_empty(id)) return -1;
  for (u64 i = 0; i < v->element_id->count; ++i)
    if (element_id_equal(v->element_id->items[i], id)) return (i32)i;
  return -1;
}

bool field_array_get_cleared(BlockStruct block, BlockInstance instance, i32 field) {
  FSView* v = array_cell(block, instance, field, "field_array_get_cleared");
  return v && v->cleared != 0;
}

void field_array_set_cleared(BlockStruct block, BlockInstance instance, i32 field, bool cleared) {
  touch_block(block);
  if (FSView* v = array_cell(block, instance, field, "field_array_set_cleared")) v->cleared = cleared ? 1 : 0;
}

i32 field_array_get_element_order(BlockStruct block, BlockInstance instance, i32 field, i32 element) {
  FSView* v = array_cell(block, instance, field, "field_array_get_element_order");
  if (!v || element < 0 || (u64)element >= v->element_order->count) return -1;
  return v->element_order->items[element];
}

void field_array_set_element_order(BlockStruct block, BlockInstance instance, i32 field, i32 element, i32 order) {
  touch_block(block);
  FSView* v = array_cell(block, instance, field, "field_array_set_element_order");
  if (!v || element < 0 || (u64)element >= v->element_order->count) return;
  v->element_order->items[element] = order;
  v->modified->items[element] = (u8)current_write_kind();
}

glm::ivec2 field_array_get_element_order_range(BlockStruct block, BlockInstance instance, i32 field) {
  FSView* v = array_cell(block, instance, field, "field_array_get_element_order_range");
  if (!v) return glm::ivec2(-1, -1);
  glm::ivec2 range(2147483647, -2147483647 - 1);
  for (i32 order : *v->element_order) {
    range.x = order < range.x ? order : range.x;
    range.y = order > range.y ? order : range.y;
  }
  return range;
}

void field_array_set_element_id(BlockStruct block, BlockInstance instance, i32 field, i32 element, const BlockElementId& id) {
  touch_block(block);
  FSView* v = array_cell(block, instance, field, "field_array_set_element_id");
  if (!v) return;
  if (element < 0 || (u64)element >= v->element_id->count) {
    spdlog::error("vorn / blocks / field_array_set_element_id / element {} outside an array of {}\n", element, v->element_id->count);
    return;
  }
  BlockElementId& out = v->element_id->items[element];
  memcpy(out.id, id.id, 6);
  out.id[6] = 0;
  v->modified->items[element] = (u8)current_write_kind();
}

void field_array_add_removed_id(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& id) {
  touch_block(block);
  FSView* v = array_cell(block, instance, field, "field_array_add_removed_id");
  if (v) vn::array::push(*v->removed_id, id);
}

void field_array_resize(BlockStruct block, BlockInstance instance, i32 field, i32 count) {
  touch_block(block);
  BlockStructData* d = data_of(block);
  if (!d || field < 0 || field >= field_total(d)) {
    spdlog::error("vorn / blocks / field_array_resize / block {} has no field {}\n", (u32)block, field);
    return;
  }
  i32 row = row_of(d, instance);
  if (row < 0 || row > d->count || count < 0) {
    spdlog::error("vorn / blocks / field_array_resize / instance {} or count {} refused\n", instance, count);
    return;
  }
  Change c(d);
  c.record(events::array_resize, d, instance, field, -1);
  if (d->field_instances.items[field].is_array) {
    i32 n = field_array_count(block, instance, field);
    for (i32 i = n - 1; i >= count; --i) field_array_remove(block, instance, field, i);
    for (i32 i = n; i < count; ++i) field_array_add(block, instance, field);
  }
  c.announce(events::array_resize, d, instance, field, -1);
}

i32 field_path_array_count(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  if (path.count <= 0) return -1;
  BlockInstance x = instance;
  BlockStructData* leaf = path_leaf(block, x, path, false);
  if (!leaf) return -1;
  return field_array_count(leaf->handle, x, path.path[path.count - 1].field_index);
}

void field_path_array_clear(BlockStruct block, BlockInstance instance, const BlockFieldPath& path) {
  touch_block(block);
  if (path.count <= 0) return;
  BlockInstance x = instance;
  BlockStruct leaf = field_path_leaf(block, x, path);
  if (valid_block(leaf)) field_array_clear(leaf, x, path.path[path.count - 1].field_index);
}

}  // namespace vorn::blocks
