#pragma once

// Module state and row helpers shared by the blocks sources. Not for use outside them.

#include <spdlog/spdlog.h>

#include "core/runtime/vorn.blocks.h"

namespace vorn::blocks::detail {

struct AddressRecord {
  i32 count;
  core::UUID uuids[kMaxAddressDepth];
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
  BlockStruct defined_block = 0;
  explicit State(vn::Allocator* a);
};

extern State* g_state;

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

BlockStructData* new_data(vn::Allocator* a, const char* tag);
// Frees every cell (children, curves, array lists) and the record itself.
void free_data(BlockStructData* d);
// Fresh block from a definition record; its row 0 copies the definition's.
BlockStructData* instantiate_block(const BlockStructData* def);
BlockStructData* instantiate_field_type(const BlockField& storage, BlockTypeKey key);

}  // namespace vorn::blocks::detail
