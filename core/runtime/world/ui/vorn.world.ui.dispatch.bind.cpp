// Script-defined UI control types: the internal methods of the class UI through which the
// script layer of "vorn: world" gives a type (or one control) render, process and init
// functions, and the three dispatchers that turn the world UI's calls of those handlers into
// calls of UI.internal_invoke_render(_,_,_,_,_,_), internal_invoke_process(_,_,_,_,_) and
// internal_invoke_init(_,_). A render or init that arises while a foreign method runs cannot
// enter the VM: it waits in a bounded queue (1,024 renders, 512 inits) that the script takes
// after the foreign call returned. Also UI.internal_listen_(_), internal_emit_(_,_) and the
// UI render commit and reset.
//
// Main thread only. Every handler holds its function as a shared script function: replacing
// or dropping the handler releases the function's handles once no queued call still holds it.

#include "core/runtime/world/ui/vorn.world.ui.bind.h"

#include <spdlog/spdlog.h>

#include <array>
#include <memory>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/ui/vorn.world.ui.h"

namespace vorn::world::ui_bind {

namespace {

using core::Tag;
using ui::Control;
using Fn = std::shared_ptr<script::ScriptFunction>;

constexpr const char* kWorldModule = "vorn: world";

struct PendingUICall {
  u64 control = 0;  // tagged control
  Fn fn;
};

// A fixed queue; its entries are assigned in place, so filling it allocates nothing.
template <u32 N>
struct PendingQueue {
  std::array<PendingUICall, N> items;
  i32 count = 0;
};

struct DispatchState {
  PendingQueue<kPendingRendersMax> renders;
  PendingQueue<kPendingInitsMax> inits;
  bool render_log = false;
  // The class UI of "vorn: world" with the call handle of one dispatcher each (made on first
  // need, again for another VM or after the VM's functions were released).
  Fn invoke_render, invoke_process, invoke_init;
};

// Never freed: handlers may be dropped after static destruction began.
DispatchState& state() {
  static DispatchState* s = new DispatchState();
  return *s;
}

bool usable(const Fn& fn, WrenVM* vm) { return fn && fn->live && fn->vm == vm; }

// The class UI with the call handle of the signature, in slot 0 of `slots` ensured slots;
// false (silently) when "vorn: world" has no variable UI.
bool ready_invoke(WrenVM* vm, Fn& cache, const char* signature, int slots) {
  if (!usable(cache, vm)) {
    cache.reset();
    if (!wrenHasModule(vm, kWorldModule) || !wrenHasVariable(vm, kWorldModule, "UI")) return false;
    wrenEnsureSlots(vm, slots);
    wrenGetVariable(vm, kWorldModule, "UI", 0);
    cache = script::make_script_function(vm, 0, signature);
  }
  return cache->prepare(slots);
}

i32 foreign_depth(WrenVM* vm) {
  WrenCallState s;
  wrenGetCallState(vm, nullptr, &s);
  return s.foreignCallDepth;
}

template <u32 N>
bool queue_call(PendingQueue<N>& q, const char* kind, Control c, const Fn& fn, i32 depth) {
  if (q.count >= (i32)N) {
    spdlog::warn("vorn / ui / {} / pending overflow, dropping control `{}`\n", kind, c);
    return false;
  }
  q.items[q.count].control = core::tag(c, Tag::control);
  q.items[q.count].fn = fn;
  q.count += 1;
  if (state().render_log)
    spdlog::info("vorn / ui / {} / deferred control `{}` (foreign depth {}) pending {}\n", kind, c, depth, q.count);
  return true;
}

// Slot 0 becomes a flat list (control, function) per entry of this VM; those entries and the
// ones whose function is gone leave the queue, another VM's stay for its own take.
template <u32 N>
void take_queue(WrenVM* vm, PendingQueue<N>& q, const char* kind) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  const i32 n = q.count;
  i32 kept = 0;
  for (i32 i = 0; i < n; ++i) {
    PendingUICall& e = q.items[i];
    if (usable(e.fn, vm)) {
      wrenSetSlotDouble(vm, 1, (double)e.control);
      wrenInsertInList(vm, 0, -1, 1);
      wrenSetSlotHandle(vm, 1, e.fn->function);
      wrenInsertInList(vm, 0, -1, 1);
    } else if (e.fn && e.fn->live) {
      if (kept != i) q.items[kept] = std::move(e);
      kept += 1;
      continue;
    }
    e.fn.reset();
  }
  if (n > kept && state().render_log) spdlog::info("vorn / ui / {} / draining {} pending\n", kind, n - kept);
  q.count = kept;
}

}  // namespace

// --- the dispatchers ---------------------------------------------------------------------------

void ui_render_dispatch(const Fn& fn, Control c) {
  if (!fn || !fn->live || !fn->vm) return;
  WrenVM* vm = fn->vm;
  DispatchState& s = state();
  const i32 depth = foreign_depth(vm);
  if (depth > 0) {
    queue_call(s.renders, "render", c, fn, depth);
    return;
  }
  if (!ready_invoke(vm, s.invoke_render, "internal_invoke_render(_,_,_,_,_,_)", 7)) return;
  if (s.render_log) spdlog::info("vorn / ui / render / direct control `{}`\n", c);
  const glm::vec4 b = ui::control_get_render_bounds(c);
  wrenSetSlotHandle(vm, 1, fn->function);
  bind::write_tagged(vm, 2, c, Tag::control);
  wrenSetSlotDouble(vm, 3, b.x);
  wrenSetSlotDouble(vm, 4, b.y);
  wrenSetSlotDouble(vm, 5, b.z);
  wrenSetSlotDouble(vm, 6, b.w);
  script::call(vm, s.invoke_render->call, "ui_render_dispatch");
}

void ui_init_dispatch(const Fn& fn, Control c) {
  if (!fn || !fn->live || !fn->vm) return;
  WrenVM* vm = fn->vm;
  DispatchState& s = state();
  const i32 depth = foreign_depth(vm);
  if (depth > 0) {
    queue_call(s.inits, "init", c, fn, depth);
    return;
  }
  if (!ready_invoke(vm, s.invoke_init, "internal_invoke_init(_,_)", 3)) return;
  if (s.render_log) spdlog::info("vorn / ui / init / direct control `{}`\n", c);
  wrenSetSlotHandle(vm, 1, fn->function);
  bind::write_tagged(vm, 2, c, Tag::control);
  script::call(vm, s.invoke_init->call, "ui_init_dispatch");
}

void ui_process_dispatch(const Fn& fn, Entity ui_entity, Control c, const vn::Array<ui::UIEvent>& events) {
  if (!fn || !fn->live || !fn->vm || events.count == 0) return;
  const blocks::BlockStruct block = ui::get_event_block();
  if (!block) return;
  WrenVM* vm = fn->vm;
  vn::Array<u32> positions(vn::scratch_allocator());
  for (u64 i = 0; i < events.count; ++i) {
    const ui::UIEvent& e = events.items[i];
    // Native process functions get the whole batch; a script's handler only what is not cancelled.
    if (ui::event_cancelled(ui_entity, e.id) || !ui::control_in_process_scope(c, e.control)) continue;
    vn::array::push(positions, (u32)i);
  }
  if (positions.count == 0) return;
  DispatchState& s = state();
  if (!ready_invoke(vm, s.invoke_process, "internal_invoke_process(_,_,_,_,_)", 7)) return;
  wrenSetSlotHandle(vm, 1, fn->function);
  bind::write_tagged(vm, 2, ui_entity, Tag::entity);
  bind::write_tagged(vm, 3, c, Tag::control);
  wrenSetSlotDouble(vm, 4, (double)block);
  wrenSetSlotNewList(vm, 5);
  for (u32 p : positions) {
    wrenSetSlotDouble(vm, 6, (double)p);
    wrenInsertInList(vm, 5, -1, 6);
  }
  script::call(vm, s.invoke_process->call, "ui_process_dispatch");
}

i32 pending_renders() { return state().renders.count; }
i32 pending_inits() { return state().inits.count; }

namespace {

template <u32 N>
void drop_of(PendingQueue<N>& q, WrenVM* vm) {
  i32 kept = 0;
  for (i32 i = 0; i < q.count; ++i) {
    if (q.items[i].fn && q.items[i].fn->vm != vm) {
      if (kept != i) q.items[kept] = std::move(q.items[i]);
      kept += 1;
    }
  }
  for (i32 i = kept; i < q.count; ++i) q.items[i].fn.reset();
  q.count = kept;
}

}  // namespace

void drop_pending(WrenVM* vm) {
  DispatchState& s = state();
  drop_of(s.renders, vm);
  drop_of(s.inits, vm);
  if (s.invoke_render && s.invoke_render->vm == vm) s.invoke_render.reset();
  if (s.invoke_process && s.invoke_process->vm == vm) s.invoke_process.reset();
  if (s.invoke_init && s.invoke_init->vm == vm) s.invoke_init.reset();
}

namespace {

// --- the script methods ------------------------------------------------------------------------

// The type id of slot 1's name (hashed, not interned); false without a message for a
// non-string.
bool type_arg(WrenVM* vm, ID32* type, const char** name) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) return false;
  int length = 0;
  *name = wrenGetSlotBytes(vm, 1, &length);
  *type = core::hash_32(*name, (u64)length);
  return true;
}

// The function of slot 2; anything that is no object is the VM's type error.
bool fn_arg(WrenVM* vm, int slot, Fn* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_UNKNOWN) {
    script::abort_fiber(vm, "fn must be a function.");
    return false;
  }
  *out = bind::hold(vm, slot);
  return true;
}

void vorn_world_UI_define_type_render(WrenVM* vm) {
  ID32 type = 0;
  const char* name = nullptr;
  Fn fn;
  if (!type_arg(vm, &type, &name) || !fn_arg(vm, 2, &fn)) return;
  ui::define_type_render(type, [fn](Entity, Control c) { ui_render_dispatch(fn, c); });
  spdlog::info("vorn / ui / render / type handler defined for `{}`\n", name);
}

void vorn_world_UI_define_type_process(WrenVM* vm) {
  ID32 type = 0;
  const char* name = nullptr;
  Fn fn;
  if (!type_arg(vm, &type, &name) || !fn_arg(vm, 2, &fn)) return;
  ui::define_type_process(type, [fn](Entity e, Control c, const vn::Array<ui::UIEvent>& events) {
    ui_process_dispatch(fn, e, c, events);
  });
  spdlog::info("vorn / ui / process / type handler defined for `{}`\n", name);
}

void vorn_world_UI_define_type_init(WrenVM* vm) {
  ID32 type = 0;
  const char* name = nullptr;
  Fn fn;
  if (!type_arg(vm, &type, &name) || !fn_arg(vm, 2, &fn)) return;
  ui::define_type_init(type, [fn](Entity, Control c) { ui_init_dispatch(fn, c); });
  spdlog::info("vorn / ui / init / type handler defined for `{}`\n", name);
}

void vorn_world_UI_define_control_render(WrenVM* vm) {
  Control c = 0;
  Fn fn;
  if (!bind::slot_control(vm, 1, &c) || !fn_arg(vm, 2, &fn)) return;
  ui::control_set_render(c, [fn](Entity, Control control) { ui_render_dispatch(fn, control); });
  if (state().render_log) spdlog::info("vorn / ui / render / control handler defined for `{}`\n", c);
}

void vorn_world_UI_define_control_process(WrenVM* vm) {
  Control c = 0;
  Fn fn;
  if (!bind::slot_control(vm, 1, &c) || !fn_arg(vm, 2, &fn)) return;
  ui::control_set_process(c, [fn](Entity e, Control control, const vn::Array<ui::UIEvent>& events) {
    ui_process_dispatch(fn, e, control, events);
  });
}

void vorn_world_UI_internal_undefine_control_render(WrenVM* vm) {
  Control c = 0;
  if (bind::slot_control(vm, 1, &c)) ui::control_set_render(c, {});
}

void vorn_world_UI_internal_undefine_control_process(WrenVM* vm) {
  Control c = 0;
  if (bind::slot_control(vm, 1, &c)) ui::control_set_process(c, {});
}

// The entry point goes whether the type or the control put it there.
void vorn_world_UI_internal_control_unset_render(WrenVM* vm) {
  Control c = 0;
  if (bind::slot_control(vm, 1, &c)) ui::control_set_render_direct(c, nullptr);
}

void vorn_world_UI_internal_control_unset_process(WrenVM* vm) {
  Control c = 0;
  if (bind::slot_control(vm, 1, &c)) ui::control_set_process_direct(c, nullptr);
}

void vorn_world_UI_internal_control_unset_events(WrenVM* vm) {
  Control c = 0;
  if (bind::slot_control(vm, 1, &c)) ui::control_set_events_direct(c, nullptr);
}

void vorn_world_UI_internal_take_pending_renders(WrenVM* vm) { take_queue(vm, state().renders, "render"); }
void vorn_world_UI_internal_take_pending_inits(WrenVM* vm) { take_queue(vm, state().inits, "init"); }

void vorn_world_UI_internal_set_render_log(WrenVM* vm) {
  bool on = false;
  if (script::read_bool(vm, 1, "render_log", &on)) state().render_log = on;
}

void vorn_world_UI_internal_listen(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_UNKNOWN) return script::abort_fiber(vm, "fn must be a function.");
  Fn fn = bind::hold(vm, 1, "call(_,_)");
  // The registry handle is made first so that the listener can tell when it was removed.
  auto handle = std::make_shared<u32>(0);
  // The block it gets holds only the batch's rows that are not cancelled.
  const u32 id = ui::listen_block_uncancelled([fn, handle](Entity e, blocks::BlockStruct block) {
    if (!*handle || !script::get_callback(*handle, nullptr, nullptr, nullptr)) return;
    if (!fn->prepare(3)) return;
    bind::write_tagged(fn->vm, 1, e, Tag::entity);
    wrenSetSlotDouble(fn->vm, 2, (double)block);
    fn->invoke("vorn.script.world.cpp:wrenCall");
  });
  *handle = script::create_callback(script::Callback{0, 0, vm, fn->function, fn->call}, (i32)id);
  wrenSetSlotDouble(vm, 0, (double)*handle);
}

void vorn_world_UI_internal_emit(WrenVM* vm) {
  Control c = 0;
  double type = 0.0;
  if (!bind::slot_control(vm, 1, &c) || !script::read_number(vm, 2, "event type", &type)) return;
  const ID32 t = type >= 0.0 && type < 4294967296.0 ? (ID32)(u32)type : 0u;
  wrenSetSlotDouble(vm, 0, (double)ui::emit(c, t));
}

template <void (*Op)(World)>
void ui_render_world_op(WrenVM* vm) {
  const u64 v = bind::slot_tagged(vm, 1);
  if (!core::check_tag(v, Tag::world)) return script::abort_fiber(vm, "invalid world");
  if (!valid((World)v)) return script::abort_fiber(vm, "invalid world");
  Op((World)v);
}

const bind::Binding kDispatchRows[] = {
    {nullptr, "UI", "internal_define_type_render_(_,_)", vorn_world_UI_define_type_render},
    {nullptr, "UI", "internal_define_type_process_(_,_)", vorn_world_UI_define_type_process},
    {nullptr, "UI", "internal_define_type_init_(_,_)", vorn_world_UI_define_type_init},
    {nullptr, "UI", "internal_define_control_render_(_,_)", vorn_world_UI_define_control_render},
    {nullptr, "UI", "internal_define_control_process_(_,_)", vorn_world_UI_define_control_process},
    {nullptr, "UI", "internal_undefine_control_render_(_)", vorn_world_UI_internal_undefine_control_render},
    {nullptr, "UI", "internal_undefine_control_process_(_)", vorn_world_UI_internal_undefine_control_process},
    {nullptr, "UI", "internal_control_unset_render_(_)", vorn_world_UI_internal_control_unset_render},
    {nullptr, "UI", "internal_control_unset_process_(_)", vorn_world_UI_internal_control_unset_process},
    {nullptr, "UI", "internal_control_unset_events_(_)", vorn_world_UI_internal_control_unset_events},
    {nullptr, "UI", "internal_take_pending_renders_()", vorn_world_UI_internal_take_pending_renders},
    {nullptr, "UI", "internal_take_pending_inits_()", vorn_world_UI_internal_take_pending_inits},
    {nullptr, "UI", "internal_set_render_log_(_)", vorn_world_UI_internal_set_render_log},
    {nullptr, "UI", "internal_listen_(_)", vorn_world_UI_internal_listen},
    {nullptr, "UI", "internal_emit_(_,_)", vorn_world_UI_internal_emit},
    {nullptr, "UI", "internal_ui_render_commit_(_)", ui_render_world_op<ui::render_commit>},
    {nullptr, "UI", "internal_ui_render_reset_(_)", ui_render_world_op<ui::render_reset>},
};

struct DispatchRowsInstaller {
  DispatchRowsInstaller() { bind::add_bindings(kDispatchRows, sizeof(kDispatchRows) / sizeof(kDispatchRows[0])); }
};
DispatchRowsInstaller g_dispatch_rows_installer;

}  // namespace

}  // namespace vorn::world::ui_bind
