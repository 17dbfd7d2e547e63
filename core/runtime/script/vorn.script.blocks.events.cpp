// Block methods on change events: emitting, listening to changes and to history, history
// recording, and snapshots with their per-field stacks. Listener ids given to scripts are
// callback ids of the script host's store; a listener goes with unlisten or with its block,
// and either way its id leaves the store.

#include <memory>
#include <unordered_map>

#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::blocks {

namespace {

namespace bs = vorn::blocks;

constexpr const char* kOrigin = "vorn.script.blocks.cpp";

// A listener a script registered. The store's callable owns it, so it goes when the store
// drops the listener (unlisten, or the block's destruction) and takes its callback id along.
struct ScriptListener {
  BlockStruct block;
  bool history;
  u32 callback = 0;
  std::shared_ptr<ScriptFunction> fn;
  ScriptListener(BlockStruct b, bool h, std::shared_ptr<ScriptFunction> f) : block(b), history(h), fn(std::move(f)) {}
  ~ScriptListener();
};

// Never freed: listeners may go after static destruction began.
std::unordered_map<u32, ScriptListener*>& listeners() {
  static auto* all = new std::unordered_map<u32, ScriptListener*>();
  return *all;
}

ScriptListener::~ScriptListener() {
  auto it = callback ? listeners().find(callback) : listeners().end();
  if (it == listeners().end() || it->second != this) return;  // its id was taken back already
  listeners().erase(it);
  remove_callback(callback);
}

BlockStruct live_block_at(WrenVM* vm, int slot) {
  BlockStruct b = handle_at(vm, slot);
  return b && bs::valid_block(b) ? b : BlockStruct(0);
}

bool live_row_at(WrenVM* vm, BlockStruct* b, BlockInstance* x) {
  *b = live_block_at(vm, 1);
  *x = handle_at(vm, 2);
  return *b && *x && bs::valid_instance(*b, *x);
}

// A field index of slot `slot` inside the block; -1 otherwise.
i32 field_at(WrenVM* vm, int slot, BlockStruct b) {
  i64 f = index_at(vm, slot);
  return f >= 0 && f < bs::field_count(b) ? (i32)f : -1;
}

// --- events and listeners --------------------------------------------------------------------

void vorn_blocks_Block_emit(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) return;
  BlockStruct b = live_block_at(vm, 2);
  BlockInstance x = handle_at(vm, 3);
  if (!b || !x || !bs::valid_instance(b, x)) return;
  i64 f = index_at(vm, 4);
  i64 e = index_at(vm, 5);
  if (f >= bs::field_count(b)) return;
  i32 field = f < 0 ? -1 : (i32)f;
  i32 element = e < 0 || field < 0 ? -1 : (i32)e;
  if (element >= 0 && (!bs::field_is_array(b, field) || element >= bs::field_array_count(b, x, field))) return;
  ID32 event = vorn::strings::add(wrenGetSlotString(vm, 1));
  bs::emit(event, b, x, field, element, bs::next_change_id(), core::random_id32());
}

// Holds slot 2's function, registers its callback id and the store's listener made by
// `attach` (which gets the holder); writes the id, or 0 when the block is not live.
template <typename Attach>
void listen_with(WrenVM* vm, bool history, const char* signature, Attach attach) {
  BlockStruct b = live_block_at(vm, 1);
  if (!b) {
    wrenSetSlotDouble(vm, 0, 0.0);
    return;
  }
  auto rec = std::make_shared<ScriptListener>(b, history, make_script_function(vm, 2, signature));
  rec->callback = create_callback(Callback{0, 0, vm, rec->fn->function, rec->fn->call}, 0);
  u32 callback = rec->callback;
  if (callback) listeners()[callback] = rec.get();
  u32 handle = attach(b, std::move(rec));
  if (!handle) {  // refused: the callable and the record went with it
    wrenSetSlotDouble(vm, 0, 0.0);
    return;
  }
  set_callback_value(callback, (i32)handle);
  wrenSetSlotDouble(vm, 0, (double)callback);
}

void vorn_blocks_Block_listen(WrenVM* vm) {
  listen_with(vm, false, "call(_,_,_,_,_,_,_)", [](BlockStruct b, std::shared_ptr<ScriptListener> rec) {
    return bs::listen(b, [rec](ID32 event, BlockStruct block, BlockInstance instance, const char* path, u64 change,
                               ID32 emission, bool transient) {
      std::shared_ptr<ScriptFunction> fn = rec->fn;
      if (!fn->prepare(9)) return;
      WrenVM* v = fn->vm;
      wrenSetSlotDouble(v, 1, (double)event);
      wrenSetSlotDouble(v, 2, (double)block);
      wrenSetSlotDouble(v, 3, (double)instance);
      wrenSetSlotString(v, 4, path ? path : "");
      wrenSetSlotDouble(v, 5, (double)change);
      wrenSetSlotDouble(v, 6, (double)emission);
      wrenSetSlotBool(v, 7, transient);
      fn->invoke(kOrigin);
    });
  });
}

void vorn_blocks_Block_listen_history(WrenVM* vm) {
  listen_with(vm, true, "call(_,_,_,_,_,_,_,_)", [](BlockStruct b, std::shared_ptr<ScriptListener> rec) {
    return bs::history_listen(b, [rec](ID32 event, BlockStruct block, BlockInstance instance, const char* path,
                                       BlockStruct snapshot, u64 change, ID32 emission, u32 handle) {
      std::shared_ptr<ScriptFunction> fn = rec->fn;
      if (!fn->prepare(10)) return;
      WrenVM* v = fn->vm;
      wrenSetSlotDouble(v, 1, (double)event);
      wrenSetSlotDouble(v, 2, (double)block);
      wrenSetSlotDouble(v, 3, (double)instance);
      wrenSetSlotString(v, 4, path ? path : "");
      wrenSetSlotDouble(v, 5, (double)snapshot);
      wrenSetSlotDouble(v, 6, (double)change);
      wrenSetSlotDouble(v, 7, (double)emission);
      wrenSetSlotDouble(v, 8, (double)handle);
      fn->invoke(kOrigin);
    });
  });
}

// Removes the listener behind the id when it is one of this block's of that kind; the id
// leaves the host's store whatever the store answers.
void unlisten_with(WrenVM* vm, bool history) {
  BlockStruct b = handle_at(vm, 1);
  double d = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 0.0;
  u32 id = d >= 1.0 && d < 4294967296.0 ? (u32)d : 0;
  auto it = id ? listeners().find(id) : listeners().end();
  bool found = false;
  if (it != listeners().end() && it->second->block == b && it->second->history == history) {
    u32 handle = (u32)get_callback_value(id);
    found = history ? bs::history_unlisten(b, handle) : bs::unlisten(b, handle);
    if (!found) {  // the store no longer knows it (retired mid-delivery): take the id back now
      it->second->callback = 0;
      listeners().erase(it);
      remove_callback(id);
    }
  }
  wrenSetSlotBool(vm, 0, found);
}

void vorn_blocks_Block_unlisten(WrenVM* vm) { unlisten_with(vm, false); }
void vorn_blocks_Block_history_unlisten(WrenVM* vm) { unlisten_with(vm, true); }

// --- history ---------------------------------------------------------------------------------

void vorn_blocks_Block_set_record_history(WrenVM* vm) {
  if (BlockStruct b = live_block_at(vm, 1))
    bs::set_record_history(b, wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2));
}

void vorn_blocks_Block_set_max_history(WrenVM* vm) {
  BlockStruct b = live_block_at(vm, 1);
  i64 n = index_at(vm, 2);
  if (b && n >= INT32_MIN && n <= INT32_MAX) bs::set_max_history(b, (i32)n);
}

void vorn_blocks_Block_get_current_change_id(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)bs::get_current_change_id()); }

// --- snapshots -------------------------------------------------------------------------------

void vorn_blocks_Block_make_field_snapshot(WrenVM* vm) {
  BlockStruct b = 0;
  BlockInstance x = 0;
  i32 f = live_row_at(vm, &b, &x) ? field_at(vm, 3, b) : -1;
  wrenSetSlotDouble(vm, 0, f >= 0 ? (double)bs::make_field_snapshot(b, x, f) : 0.0);
}

void vorn_blocks_Block_make_instance_snapshot(WrenVM* vm) {
  BlockStruct b = 0;
  BlockInstance x = 0;
  wrenSetSlotDouble(vm, 0, live_row_at(vm, &b, &x) ? (double)bs::make_instance_snapshot(b, x) : 0.0);
}

void vorn_blocks_Block_apply_snapshot(WrenVM* vm) {
  BlockStruct target = handle_at(vm, 1);
  BlockStruct snapshot = handle_at(vm, 3);
  // A dead handle is refused like 0 instead of reaching the store.
  if (!target || !bs::valid_block(target)) {
    abort_fiber(vm, "invalid target block!");
    return;
  }
  if (!snapshot || !bs::valid_block(snapshot)) {
    abort_fiber(vm, "invalid snapshot block!");
    return;
  }
  BlockInstance x = handle_at(vm, 2);
  if (!x || !bs::valid_instance(target, x)) return;
  if (!(bs::get_type(target) == bs::get_type(snapshot))) return;
  bs::apply_snapshot(target, x, snapshot, 0, false);
}

// The stack key's tag from slot `slot`: interned, 0 when it is no string.
ID32 tag_at(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? vorn::strings::add(wrenGetSlotString(vm, slot)) : 0;
}

void vorn_blocks_Block_push_field_snapshot(WrenVM* vm) {
  BlockStruct b = 0;
  BlockInstance x = 0;
  i32 f = live_row_at(vm, &b, &x) ? field_at(vm, 3, b) : -1;
  ID32 tag = tag_at(vm, 4);
  if (f >= 0 && tag) bs::push_field_snapshot(b, x, f, tag);
}

void vorn_blocks_Block_push_field_snapshot_5(WrenVM* vm) {
  BlockStruct b = 0;
  BlockInstance x = 0;
  i32 f = live_row_at(vm, &b, &x) ? field_at(vm, 3, b) : -1;
  BlockStruct snapshot = handle_at(vm, 4);
  ID32 tag = tag_at(vm, 5);
  if (f < 0 || !tag) return;
  if (!snapshot || !bs::valid_block(snapshot)) {
    abort_fiber(vm, "invalid snapshot block!");
    return;
  }
  bs::push_field_snapshot_with(b, x, f, snapshot, tag);
}

void vorn_blocks_Block_pop_field_snapshot(WrenVM* vm) {
  BlockStruct b = 0;
  BlockInstance x = 0;
  i32 f = live_row_at(vm, &b, &x) ? field_at(vm, 3, b) : -1;
  ID32 tag = tag_at(vm, 4);
  wrenSetSlotDouble(vm, 0, f >= 0 && tag ? (double)bs::pop_field_snapshot(b, x, f, tag) : 0.0);
}

const Entry kEventEntries[] = {
    {"emit(_,_,_,_,_)", vorn_blocks_Block_emit},
    {"listen(_,_)", vorn_blocks_Block_listen},
    {"listen_history(_,_)", vorn_blocks_Block_listen_history},
    {"unlisten(_,_)", vorn_blocks_Block_unlisten},
    {"history_unlisten(_,_)", vorn_blocks_Block_history_unlisten},
    {"set_record_history(_,_)", vorn_blocks_Block_set_record_history},
    {"set_max_history(_,_)", vorn_blocks_Block_set_max_history},
    {"get_current_change_id()", vorn_blocks_Block_get_current_change_id},
    {"make_field_snapshot(_,_,_)", vorn_blocks_Block_make_field_snapshot},
    {"make_instance_snapshot(_,_)", vorn_blocks_Block_make_instance_snapshot},
    {"apply_snapshot(_,_,_)", vorn_blocks_Block_apply_snapshot},
    {"push_field_snapshot(_,_,_,_)", vorn_blocks_Block_push_field_snapshot},
    {"push_field_snapshot(_,_,_,_,_)", vorn_blocks_Block_push_field_snapshot_5},
    {"pop_field_snapshot(_,_,_,_)", vorn_blocks_Block_pop_field_snapshot},
};

}  // namespace

const Entry* event_entries(u32* count) {
  *count = (u32)(sizeof(kEventEntries) / sizeof(kEventEntries[0]));
  return kEventEntries;
}

}  // namespace vorn::script::blocks
