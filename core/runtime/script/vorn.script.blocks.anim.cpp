// BlockAnim of "vorn: blocks": tweens of block fields for scripts. Pools and tweens are the
// store's (vorn.blocks.anim.h); tweens made here start at the field's value and ease linearly.
// Invalid pools and tweens give nothing, 0 or false.

#include <spdlog/spdlog.h>

#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"

namespace vorn::script::blocks {

namespace {

namespace bs = vorn::blocks;
namespace anim = vorn::blocks::anim;

bs::BlockAnims pool_at(WrenVM* vm, int slot) { return bs::BlockAnims{handle_at(vm, slot)}; }

void vorn_blocks_BlockAnim_create(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)anim::create().id); }

void vorn_blocks_BlockAnim_destroy(WrenVM* vm) {
  bs::BlockAnims p = pool_at(vm, 1);
  if (p.id && anim::valid(p)) anim::destroy(p);
}

void vorn_blocks_BlockAnim_count(WrenVM* vm) {
  bs::BlockAnims p = pool_at(vm, 1);
  wrenSetSlotDouble(vm, 0, p.id && anim::valid(p) ? (double)anim::count(p) : 0.0);
}

void vorn_blocks_BlockAnim_add(WrenVM* vm) {
  wrenSetSlotDouble(vm, 0, 0.0);
  bs::BlockAnims p = pool_at(vm, 1);
  BlockStruct b = handle_at(vm, 2);
  BlockInstance x = handle_at(vm, 3);
  if (!p.id || !anim::valid(p) || !b || !bs::valid_block(b) || !x || !bs::valid_instance(b, x)) return;
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_STRING || wrenGetSlotType(vm, 6) != WREN_TYPE_NUM) return;
  const char* text = wrenGetSlotString(vm, 4);
  bs::BlockFieldPath path = bs::field_path_from_cstr(b, x, text);
  if (path.count == 0) return;
  BlockInstance leaf_instance = x;
  i32 field = -1;
  BlockStruct leaf = bs::path_leaf_field(b, leaf_instance, path, field);
  if (!leaf || field < 0 || field >= bs::field_count(leaf)) return;
  BlockFieldValue to;
  wren_to_value(to, vm, bs::field_type(leaf, field));
  if (to.type == BlockFieldType::invalid) {
    spdlog::warn("vorn / blocks / anim / add / unsupported target type for Wren binding at path `{}`\n", text);
    return;
  }
  BlockInstance tween = anim::add(p, b, x, text, anim::FROM_CURRENT, to, wrenGetSlotDouble(vm, 6), core::id32("linear"));
  wrenSetSlotDouble(vm, 0, (double)tween);
}

void vorn_blocks_BlockAnim_tick(WrenVM* vm) {
  bs::BlockAnims p = pool_at(vm, 1);
  if (p.id && anim::valid(p) && wrenGetSlotType(vm, 2) == WREN_TYPE_NUM) anim::tick(p, wrenGetSlotDouble(vm, 2));
}

// The pool of slot 1 and tween of slot 2, or false.
bool tween_at(WrenVM* vm, bs::BlockAnims* p, BlockInstance* t) {
  *p = pool_at(vm, 1);
  *t = handle_at(vm, 2);
  return p->id && *t && anim::valid(*p);
}

// pause(_,_), resume(_,_), stop(_,_) and cancel(_,_): the store's call on a tween of a live pool.
template <void (*Op)(bs::BlockAnims, BlockInstance)>
void on_tween(WrenVM* vm) {
  bs::BlockAnims p;
  BlockInstance t;
  if (tween_at(vm, &p, &t)) Op(p, t);
}

void vorn_blocks_BlockAnim_is_active(WrenVM* vm) {
  bs::BlockAnims p;
  BlockInstance t;
  wrenSetSlotBool(vm, 0, tween_at(vm, &p, &t) && anim::is_active(p, t));
}

void vorn_blocks_BlockAnim_get_progress(WrenVM* vm) {
  bs::BlockAnims p;
  BlockInstance t;
  wrenSetSlotDouble(vm, 0, tween_at(vm, &p, &t) ? anim::get_progress(p, t) : 0.0);
}

const Entry kAnimEntries[] = {
    {"create()", vorn_blocks_BlockAnim_create},
    {"destroy(_)", vorn_blocks_BlockAnim_destroy},
    {"count(_)", vorn_blocks_BlockAnim_count},
    {"add(_,_,_,_,_,_)", vorn_blocks_BlockAnim_add},
    {"tick(_,_)", vorn_blocks_BlockAnim_tick},
    {"pause(_,_)", on_tween<anim::pause>},
    {"resume(_,_)", on_tween<anim::resume>},
    {"stop(_,_)", on_tween<anim::stop>},
    {"cancel(_,_)", on_tween<anim::cancel>},
    {"is_active(_,_)", vorn_blocks_BlockAnim_is_active},
    {"get_progress(_,_)", vorn_blocks_BlockAnim_get_progress},
};

}  // namespace

const Entry* anim_entries(u32* count) {
  *count = (u32)(sizeof(kAnimEntries) / sizeof(kAnimEntries[0]));
  return kAnimEntries;
}

}  // namespace vorn::script::blocks
