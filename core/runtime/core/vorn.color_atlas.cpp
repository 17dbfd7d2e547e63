#include "core/runtime/core/vorn.color_atlas.h"

#include "core/runtime/core/vorn.core.h"

namespace vorn::color_atlas {

namespace {

struct State {
  vn::Array<u8> kinds;
  vn::Array<u32> owners;
  vn::Array<u8> dirty;
  vn::Array<u32> dirty_list;

  explicit State(vn::Allocator* a) : kinds(a, 1), owners(a, 4), dirty(a, 1), dirty_list(a, 4) {}
};

State* g = nullptr;

bool exists(i32 row) { return g && row >= 0 && (u64)row < g->kinds.count; }

void free_row(i32 row) {
  g->kinds.items[row] = (u8)RowKind::free;
  for (i32 q = 0; q < quarters; ++q) g->owners.items[row * quarters + q] = 0;
}

}  // namespace

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
}

void shutdown() {
  if (!g) return;
  VN_DELETE(core::alloc(), g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

i32 claim_row(RowKind kind) {
  if (!g) return -1;
  for (u64 r = 0; r < g->kinds.count; ++r)
    if (g->kinds.items[r] == (u8)RowKind::free) {
      g->kinds.items[r] = (u8)kind;
      return (i32)r;
    }
  i32 row = (i32)g->kinds.count;
  vn::array::push(g->kinds, (u8)kind);
  vn::array::push(g->dirty, (u8)0);
  for (i32 q = 0; q < quarters; ++q) vn::array::push(g->owners, 0u);
  return row;
}

i32 claim_gradient_row(u32 owner) {
  i32 row = claim_row(RowKind::gradient);
  if (row >= 0) g->owners.items[row * quarters] = owner;
  return row;
}

void release_gradient_row(i32 row) {
  if (exists(row) && g->kinds.items[row] == (u8)RowKind::gradient) free_row(row);
}

i32 claim_palette_slot(u32 owner) {
  if (!g) return -1;
  for (u64 r = 0; r < g->kinds.count; ++r) {
    if (g->kinds.items[r] != (u8)RowKind::palette) continue;
    for (i32 q = 0; q < quarters; ++q)
      if (g->owners.items[r * quarters + q] == 0) {
        g->owners.items[r * quarters + q] = owner;
        return (i32)r * quarters + q;
      }
  }
  i32 row = claim_row(RowKind::palette);
  g->owners.items[row * quarters] = owner;
  return row * quarters;
}

void release_palette_slot(i32 slot) {
  if (slot < 0) return;
  i32 row = slot / quarters;
  if (!exists(row) || g->kinds.items[row] != (u8)RowKind::palette) return;
  g->owners.items[slot] = 0;
  for (i32 q = 0; q < quarters; ++q)
    if (g->owners.items[row * quarters + q] != 0) return;
  free_row(row);
}

void mark_row_dirty(i32 row) {
  if (!exists(row) || g->dirty.items[row]) return;
  g->dirty.items[row] = 1;
  vn::array::push(g->dirty_list, (u32)row);
}

void take_dirty_rows(vn::Array<u32>& out) {
  if (!g) return;
  for (u32 row : g->dirty_list) {
    vn::array::push(out, row);
    g->dirty.items[row] = 0;
  }
  vn::array::clear(g->dirty_list);
}

i32 row_count() { return g ? (i32)g->kinds.count : 0; }

bool valid_row(i32 row) { return exists(row); }

RowKind row_kind(i32 row) { return exists(row) ? (RowKind)g->kinds.items[row] : RowKind::free; }

u32 owner_of(i32 slot) {
  if (slot < 0 || !exists(slot / quarters)) return 0;
  i32 row = slot / quarters;
  if (g->kinds.items[row] == (u8)RowKind::gradient) return g->owners.items[row * quarters];
  return g->owners.items[slot];
}

}  // namespace vorn::color_atlas
