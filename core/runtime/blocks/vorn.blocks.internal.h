#pragma once

// Module state and row helpers shared by the blocks sources. Not for use outside them.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/blocks/vorn.blocks.generation.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::blocks::detail {

struct AddressRecord {
  i32 count;
  core::UUID uuids[kMaxAddressDepth];
};

// The blocks of one type handed out by create_frame_block; `handed` of them this frame.
struct FrameBlocks {
  vn::Array<BlockStruct> blocks;
  u32 handed = 0;
  explicit FrameBlocks(vn::Allocator* a) : blocks(a, 4) {}
};

// What a child made for a row was made from: its type's defaults record (row 0 holds the
// values) and, by field, the nodes of the children its object fields made then (null for any
// other field). Shared by the children made alike; kept, as the records they name are, until
// the module shuts down.
struct DefaultsNode {
  const BlockStructData* from;
  vn::Array<const DefaultsNode*> children;
  DefaultsNode(vn::Allocator* a, const BlockStructData* f) : from(f), children(a) {}
};

// The generation of the block whose pool index this is (handle 0 while none lives there), and
// the node of what a child made for its row was made from while nothing in it or below it
// changed since (a new generation drops it).
struct GenerationSlot {
  u32 handle;
  u64 generation;
  const DefaultsNode* defaults = nullptr;
};

// The allocator of a child record made in one allocation with its lists: it hands out the
// room after the record in order while the child is being made, and past the room's end (or once
// sealed) takes from the parent. Freeing a piece of the room does nothing; the room goes with the
// record (free_data).
class RecordRoom final : public vn::Allocator {
 public:
  RecordRoom(vn::Allocator* parent, void* record, u8* room, u64 bytes)
      : parent(parent), record(record), begin(room), cursor(room), end(room + bytes) {}
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override;
  void deallocate(void* p) override;
  u64 allocated_size(void* p) override { return in_room(p) ? vn::kSizeUnknown : parent->allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return in_room(p) ? vn::kSizeUnknown : parent->allocated_size_exact(p); }
  u64 total_allocated() override { return 0; }
  bool in_room(const void* p) const { return (const u8*)p >= begin && (const u8*)p < cursor; }
  // Bytes the making took: the room used and what went past it.
  u64 needed() const { return (u64)(cursor - begin) + spilled; }
  // Later requests all go to the parent (the room keeps what it handed out).
  void seal() {
    end = cursor;
    sealed = true;
  }

  vn::Allocator* parent;
  void* record;  // the allocation that holds this, the record and the room
  u8* begin;
  u8* cursor;
  u8* end;
  u64 spilled = 0;
  bool sealed = false;
};

struct State {
  vn::Allocator* allocator;
  parray<BlockStructData*> block_pool;
  parray<BlockStructData*> definition_pool;
  vn::Hash<u32> definition_by_id;
  vn::Hash<u64> stamp_by_id;
  vn::Hash<BlockLocalType*> local_types;
  vn::Array<BlockLocalType*> retired_local_types;
  parray<AddressRecord> addresses;
  // Cells holding each address the store owns (vorn.blocks.owned.cpp).
  vn::Hash<u32> link_holders;
  BlockStruct defined_block = 0;
  u64 change_counter = 1;
  // Generations by pool index, and the last one handed out (touch, new_data).
  vn::Array<GenerationSlot> generations;
  u64 generation = 0;
  // Deliveries running now; listener records removed meanwhile wait in the retired lists
  // until the outermost delivery ends, so that no running callable is freed under itself.
  i32 delivering = 0;
  vn::Array<BlockListener*> retired_listeners;
  vn::Array<BlockHistoryListener*> retired_history_listeners;
  vn::Hash<FrameBlocks*> frame_blocks;
  // Every defaults node, and the last one made for each content hash.
  vn::Array<DefaultsNode*> defaults_nodes;
  vn::Hash<DefaultsNode*> defaults_by_hash;
  // Room a child made from each local type's defaults record needed (keyed by the record's
  // address), so that the next one is made in one allocation of that size.
  vn::Hash<u64> room_bytes;
  // Children not made yet ("Unmade children" below): by marker kind (1 on), the defaults record
  // the child would be made from and the pristine child readers take for it (0 until a read
  // needs it); and each record's kind.
  struct UnmadeKind {
    const BlockStructData* from;
    BlockStruct pristine;
    bool making;
  };
  vn::Array<UnmadeKind> unmade_kinds;
  vn::Hash<u32> unmade_kind_of;
  // Which start of the module this is (1 for the first): handles and nodes of an earlier one
  // may come back.
  u64 epoch = 0;
  explicit State(vn::Allocator* a);
};

extern State* g_state;

// Values of plain cells that own something outside the cell: owned curves and the link
// addresses the store holds. Call after a byte copy of a cell, when a cell lets go of its
// value, and before a write replaces it; `hold_address` when a fresh address lands in a cell
// without a write (defaults, bytes read straight into a row).
void hold_address(Address a);
void own_value_copy(BlockFieldType t, u8* cell);
void own_value_copies(BlockFieldType t, FSView* view);
void release_value(BlockFieldType t, u8* cell);
void release_values(BlockFieldType t, FSView* view);
void release_replaced_value(BlockFieldType t, const u8* cell, const void* incoming);


inline u64 local_key_hash(BlockTypeKey key) {
  u32 bytes[2] = {key.source, key.type};
  return core::hash_64(bytes, 8);
}

inline BlockStructData* data_of(BlockStruct block) {
  if (!g_state || !parray<BlockStructData*>::valid(g_state->block_pool, block)) return nullptr;
  return g_state->block_pool[block];
}

// Row of an instance: 0 for instance 0, its dense position for a live slot, -1 otherwise.
inline i32 row_of(BlockStructData* d, BlockInstance instance) {
  if (instance == 0) return 0;
  if (!parray<BlockSlot>::valid(d->slots, instance)) return -1;
  return (i32)d->slots._sparse_to_dense.items[instance & parray<BlockSlot>::kIndexMask];
}

// A fresh generation for the block of this handle (new_data, touch); 0 forgets it (destroy).
inline void set_generation(u32 handle, u64 generation) {
  const u64 index = handle & parray<BlockStructData*>::kIndexMask;
  vn::Array<GenerationSlot>& slots = g_state->generations;
  while (slots.count <= index) vn::array::push(slots, GenerationSlot{0, 0, nullptr});
  slots.items[index] = GenerationSlot{generation ? handle : 0u, generation, nullptr};
}

// A write landed in d (or may land, for raw access): d and every block up its parent links take
// a fresh generation, so a reader that kept values of a root block knows to read them again.
inline void touch(BlockStructData* d) {
  const u64 g = ++g_state->generation;
  for (i32 guard = 0; d && guard < 4096; ++guard) {
    if (data_of(d->handle) == d) set_generation(d->handle, g);  // definitions and local types hold none
    d = d->parent != 0 ? data_of(d->parent) : nullptr;
  }
}
inline void touch_block(BlockStruct block) {
  if (BlockStructData* d = data_of(block)) touch(d);
}

// Maps a handle to a row's instance. While no handle was taken over from another row, every
// visible row's handle maps to that row (what find_instance relies on).
inline void map_handle(BlockStructData* d, u32 handle, BlockInstance x) {
  vn::Hash<BlockInstance>& m = d->handle_map;
  if (m.buckets.count == 0) vn::hash::rehash(m);
  const vn::hash::FindResult r = vn::hash::find(m, handle);
  if (r.entry == vn::hash::kEnd) return vn::hash::add_missing(m, r, handle, x);
  if (m.entries.items[r.entry].value != x) d->handle_remapped = 1;
  m.entries.items[r.entry].value = x;
}

inline i32 field_total(const BlockStructData* d) { return (i32)d->field_id.count; }

inline u8* cell_at(BlockStructData* d, i32 field, i32 row) {
  return vn::fsarray::at(*d->field_instances.items[field].field, row);
}

inline bool is_removed(const BlockStructData* d, i32 field) {
  return field >= 0 && (u64)field < d->field_removed.count && d->field_removed.items[field] != 0;
}

// Array cell row width: header and inline room, kept 8-aligned so that every row's header is.
inline u32 array_cell_size(i64 room, i32 element_size) {
  u64 n = sizeof(FSView) + (u64)room * (u64)element_size;
  return (u32)((n + 7) & ~(u64)7);
}

// Root block and root instance of a row (instance 0 for a defaults row up the chain).
inline BlockStructData* root_of(BlockStructData* d, BlockInstance& instance) {
  for (i32 guard = 0; d->parent != 0 && guard < 4096; ++guard) {
    BlockStructData* p = data_of(d->parent);
    if (!p) break;
    instance = d->parent_instance;
    d = p;
  }
  return d;
}

// Whether any block from d up its parent links has a change listener.
inline bool chain_listens(BlockStructData* d) {
  for (i32 guard = 0; d && guard < 4096; ++guard) {
    if (d->listeners && parray<BlockListener*>::size(*d->listeners) > 0) return true;
    if (d->parent == 0) return false;
    d = data_of(d->parent);
  }
  return false;
}

// One walk up the chain: whether any block listens and whether the root records history.
inline void chain_flags(BlockStructData* d, bool& listens, bool& records) {
  listens = false;
  for (i32 guard = 0; guard < 4096; ++guard) {
    if (d->listeners && parray<BlockListener*>::size(*d->listeners) > 0) listens = true;
    BlockStructData* p = d->parent != 0 ? data_of(d->parent) : nullptr;
    if (!p) break;
    d = p;
  }
  records = d->record_history == 1;
}

// Whether a change to the block may need a history record: its root records history.
inline bool chain_records(BlockStructData* d) {
  BlockInstance x = 0;
  return root_of(d, x)->record_history == 1;
}

BlockStructData* new_data(vn::Allocator* a, const char* tag);
// A record whose lists come first from `room` bytes in the same allocation (RecordRoom).
BlockStructData* new_room_data(u64 room);
// Frees every cell (children, curves, array lists) and the record itself; `touched`: the caller
// gave d and the blocks above it their fresh generation already (destroy).
void free_data(BlockStructData* d, bool touched = false);
// Fresh block from a definition record; its row 0 copies the definition's. `rows` (above 1) is
// the room each field's storage takes at once: 2 for a child, which holds one row. With `room`
// the record and its lists are one allocation (new_room_data) of the size the last block made
// from `def` needed; the caller seals the room once the block is made.
BlockStructData* instantiate_block(const BlockStructData* def, u32 rows = 0, bool room = false);
// `from`, when given, takes the defaults record of the local type the block was made from
// (null for a block made otherwise).
BlockStructData* instantiate_field_type(const BlockField& storage, BlockTypeKey key,
                                        const BlockStructData** from = nullptr);

// The defaults node of a child while nothing in it or below it changed since it was made for
// its row (its generation the one it had then); null otherwise.
inline const DefaultsNode* pristine_defaults(const BlockStructData* c) {
  const u64 index = c->handle & parray<BlockStructData*>::kIndexMask;
  const vn::Array<GenerationSlot>& slots = g_state->generations;
  if (index >= slots.count) return nullptr;
  const GenerationSlot& s = slots.items[index];
  return s.handle == c->handle ? s.defaults : nullptr;
}
// Marks a child just made for its row (its children made and marked first) with the node of
// what it was made from.
void mark_defaults(BlockStructData* c, const BlockStructData* from);
// A child linked elsewhere: the blocks above its old place stop taking values from their nodes
// (writes to it move the generations up its new place only).
void drop_defaults(BlockStructData* d);

// Unmade children. A single object field of a local type leaves a row's child unmade until
// something needs it as a block (its handle given out, a write or mark below it, a listener):
// the cell holds a marker, a handle of pool index 0 (never live: data_of gives null) whose
// generation bits name the kind, the defaults record the child is made from. Readers take that
// record's pristine child instead (made at the first read, never written nor given out), whose
// values are those of a child made and left alone.
inline bool is_unmade(BlockStruct held) { return held != 0 && (held & parray<BlockStructData*>::kIndexMask) == 0; }
inline BlockStruct held_in(const u8* cell) {
  BlockStruct h;
  memcpy(&h, cell, 4);
  return h;
}
// The block to read a held child's values from: the child, or the pristine child of an unmade
// one's kind (null for an empty cell).
BlockStructData* read_child(BlockStruct held);
inline BlockStruct read_child_handle(BlockStruct held) {
  BlockStructData* c = read_child(held);
  return c ? c->handle : 0;
}
// The child a row's single object cell holds, made now if it is unmade; null for an empty cell.
BlockStructData* made_child(BlockStructData* d, i32 field, i32 row);
// field_value for a reader that only reads below what it gets: a single object field gives
// read_child's handle, and nothing is made.
BlockFieldValue peek_value(BlockStructData* d, BlockInstance instance, i32 field);

// Row helpers (vorn.blocks.cpp).
void release_cell(BlockStructData* d, i32 field, i32 row);
void init_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance);
void reset_row(BlockStructData* d, i32 row, BlockInstance instance);
// Adds a visible row (a hidden row first) without history or events.
BlockInstance add_to(BlockStructData* d, u32 handle);
BlockStructData* clone_data(const BlockStructData* s);
// The meta lists of a defaults record (field ids, types, type keys, groups, tags, display,
// conditions, removed marks) lent to a block made from it, and the block's own copies of lent
// ones, taken before anything changes them (a layout move).
void share_meta(const BlockStructData* s, BlockStructData* d);
void own_meta(BlockStructData* d);
void copy_object_array(const FSView* from, FSView* to, BlockStructData* holder, BlockInstance instance, i32 field);
void clone_object_cell(BlockStructData* d, i32 field, i32 row, BlockInstance instance, const u8* src_cell);
// Takes one more row in every field's storage.
void append_row(BlockStructData* d, i32 row, BlockInstance instance);

// An array cell's four lists in one allocation, with room for its inline elements' marks, ids
// and orders (vorn.blocks.arrays.cpp); free_cell_lists takes a cell whose lists are null too.
void make_cell_lists(FSView* v);
void free_cell_lists(FSView* v);

// Grows a value array cell from its count to `count` elements as field_array_add does, then
// stores `values` (count elements of the cell's width), marking them unless mark_elements is
// false; the caller checked the field and that the cell holds at most `count` (vorn.blocks.arrays.cpp).
void fill_array_cell(FSView* v, const void* values, i32 count, bool mark_elements);

// field_array_add whose new element carries `id` as field_array_set_element_id leaves it,
// without the scan for a free id (for readers that set every element's id themselves).
void array_add_with_id(BlockStruct block, BlockInstance instance, i32 field, const BlockElementId& id);

// Events and history (vorn.blocks.events.cpp).
void release_listeners(BlockStructData* d);
// Frees the stacks and the history list; with destroy_snapshots their blocks go too.
void release_history(BlockStructData* d, bool destroy_snapshots);
// Destroys the pushed snapshots of every stack of a row and removes those stacks.
void drop_row_stacks(BlockStructData* d, BlockInstance instance);
// Destroys the pushed snapshots of every stack and removes the stacks.
void drop_stacks(BlockStructData* d);
void intern_event_names();
// Frees the deliveries still queued (shutdown).
void free_pending_jobs();

// The running store taken out whole (state, queued deliveries, their epoch, the tween pools),
// so that a fresh one can start and later go without touching it.
struct StoreAside {
  State* state = nullptr;
  void* pending = nullptr;
  u32 epoch = 0;
  void* tweens = nullptr;
};
StoreAside set_aside_store();
// Shuts down whatever store runs and puts the one set aside back.
void put_back_store(const StoreAside& aside);
// Event-side halves of the two above.
void take_pending(StoreAside& aside);
void give_back_pending(const StoreAside& aside);

// Variants and pushed options (vorn.blocks.variants.cpp).
void drop_row_variants(BlockStructData* d, BlockInstance instance);
// The ids an array row no longer holds, as the saved forms write them: its removed ids, then
// (unless the row was cleared) the ids of default elements it lost (vorn.blocks.binary.cpp).
void lost_element_ids(BlockStructData* d, i32 field, FSView* row, vn::Array<BlockElementId>& out);
// Stores (or replaces) one variant entry as it is, under its own key.
void store_variant(BlockStructData* d, const BlockVariant& v);
// Variants of one field id: of one row, or of every row for instance 0.
void drop_field_variants(BlockStructData* d, BlockInstance instance, ID32 field);
// Copies the variants of a source row (one field id, or all for 0) onto a target row;
// with keep_live a live target variant stays.
void copy_row_variants(BlockStructData* into, BlockInstance into_instance, const BlockStructData* from,
                       BlockInstance from_instance, ID32 field, bool keep_live);
void drop_row_options(BlockStructData* d, BlockInstance instance);
// A readable text of a value (numbers shortest, texts quoted, vectors bracketed) for the log
// dump and for show-if values (vorn.blocks.hash.cpp).
void append_value_text(vn::Array<char>& out, const BlockFieldValue& value);
void free_custom_options(BlockStructData* d);

// A block's extras for a write, made on its allocator at the first; for a read, extras_of gives
// an empty set while the block has none.
inline BlockStructExtras& extras_for(BlockStructData* d) {
  if (!d->extras) d->extras = VN_NEW_TAG(d->allocator, "block extras", BlockStructExtras, d->allocator);
  return *d->extras;
}
inline const BlockStructExtras& extras_of(const BlockStructData* d) {
  static const BlockStructExtras none(nullptr);
  return d->extras ? *d->extras : none;
}
// Leaf block, instance, field and element of a path; false for an empty or broken path. A read
// (make false) may answer an unmade child's pristine one (read only, never given out).
bool path_target(BlockStruct block, BlockInstance instance, const BlockFieldPath& path, BlockStruct& leaf, BlockInstance& x,
                 i32& field, i32& element, bool make = true);
// The block holding a path's leaf (field_path_leaf), on the same terms.
BlockStructData* path_leaf(BlockStruct block, BlockInstance& instance, const BlockFieldPath& path, bool make);

}  // namespace vorn::blocks::detail

namespace vorn::blocks::anim {
// Swaps the tween pools for `registry` (null: none) and answers the ones that were there.
void* exchange_registry(void* registry);
}  // namespace vorn::blocks::anim
