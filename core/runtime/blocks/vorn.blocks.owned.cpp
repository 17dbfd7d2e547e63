// Values of plain cells that own something outside the cell: curves with the owned mark, and
// link addresses. An address written into a link cell (or read into one from text or bytes,
// or a type's default) belongs to the store from then on: copies of the cell share it and are
// counted, and the last cell to let go destroys it.

#include <cstring>

#include "core/runtime/shapes/vorn.curve.cells.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"

namespace vorn::blocks::detail {

namespace {

Address address_in(const void* cell) {
  BlockLink link;
  memcpy(&link, cell, sizeof(link));
  return link.address;
}

u32* holders_of(Address a) {
  if (!g_state || a == 0) return nullptr;
  return vn::hash::get_ptr(g_state->link_holders, (u64)a.id);
}

void hold(Address a) {
  if (u32* holders = holders_of(a)) *holders += 1;
}

void let_go(Address a) {
  u32* holders = holders_of(a);
  if (!holders) return;
  if (*holders > 1) {
    *holders -= 1;
    return;
  }
  vn::hash::remove(g_state->link_holders, (u64)a.id);
  address_destroy(a);
}

}  // namespace

void hold_address(Address a) {
  if (!g_state || !address_valid(a)) return;
  if (u32* holders = holders_of(a))
    *holders += 1;
  else
    vn::hash::set(g_state->link_holders, (u64)a.id, 1u);
}

void own_value_copy(BlockFieldType t, u8* cell) {
  if (t == BlockFieldType::curve) curve::own_copy(cell);
  if (t == BlockFieldType::link) hold(address_in(cell));
}

void own_value_copies(BlockFieldType t, FSView* view) {
  if (t != BlockFieldType::curve && t != BlockFieldType::link) return;
  for (i64 i = 0, n = FSView_count(view); i < n; ++i) own_value_copy(t, FSView_at(view, i));
}

void release_value(BlockFieldType t, u8* cell) {
  if (t == BlockFieldType::curve) curve::release(cell);
  if (t == BlockFieldType::link) {
    let_go(address_in(cell));
    BlockLink link;
    memcpy(&link, cell, sizeof(link));
    link.address = 0;
    memcpy(cell, &link, sizeof(link));
  }
}

void release_values(BlockFieldType t, FSView* view) {
  if (t != BlockFieldType::curve && t != BlockFieldType::link) return;
  for (i64 i = 0, n = FSView_count(view); i < n; ++i) release_value(t, FSView_at(view, i));
}

void release_replaced_value(BlockFieldType t, const u8* cell, const void* incoming) {
  if (t == BlockFieldType::curve) curve::release_replaced(cell, incoming);
  if (t == BlockFieldType::link) {
    Address now = address_in(cell), next = address_in(incoming);
    if (now == next) return;
    hold_address(next);
    let_go(now);
  }
}

}  // namespace vorn::blocks::detail
