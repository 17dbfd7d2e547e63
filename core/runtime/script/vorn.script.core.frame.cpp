// "vorn: frame": script functions run at points of the engine frame through the runtime's
// tick lists, queues and schedules.

#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script {

namespace {

// What Frame registered for one VM. Once the VM is released, callbacks still queued
// find it dead and neither call nor release.
struct VmToken {
  WrenVM* vm;
  bool alive = true;
  // The call handles "call()" and "call(_)", shared by every callback of the VM: one live
  // handle each instead of one per registration keeps the safe call's handle check cheap.
  WrenHandle* calls[2] = {nullptr, nullptr};
  std::unordered_set<u32> ticks;
  std::unordered_set<u32> schedules;
  // Queued one-shots not run yet.
  std::unordered_set<void*> queued;
};

std::vector<std::shared_ptr<VmToken>>& tokens() {
  static std::vector<std::shared_ptr<VmToken>> all;
  return all;
}

std::shared_ptr<VmToken> token_of(WrenVM* vm, bool make) {
  for (auto& t : tokens())
    if (t->vm == vm && t->alive) return t;
  if (!make) return nullptr;
  auto t = std::make_shared<VmToken>();
  t->vm = vm;
  tokens().push_back(t);
  return t;
}

enum class Kind : u8 { queued, schedule, tick };

// A wrapped script function: the function, its (shared) call handle and where it is registered.
struct ScriptTickCallback {
  std::shared_ptr<VmToken> token;
  WrenHandle* function = nullptr;
  WrenHandle* call = nullptr;
  ID32 section = 0;
  u32 handle = 0;
  Kind kind = Kind::queued;
  i32 firing = 0;
  bool removed = false;
};

void finish_release(ScriptTickCallback* w) {
  VmToken& t = *w->token;
  if (t.alive) {
    wrenReleaseHandle(t.vm, w->function);
    if (w->kind == Kind::tick) t.ticks.erase(w->handle);
    if (w->kind == Kind::schedule) t.schedules.erase(w->handle);
    if (w->kind == Kind::queued) t.queued.erase(w);
  }
  delete w;
}

// The release part: a callback removed while it runs is released when its call returns.
void release_part(void* user) {
  ScriptTickCallback* w = (ScriptTickCallback*)user;
  w->removed = true;
  if (w->firing == 0) finish_release(w);
}

// The call part: function in slot 0 and, for "call(_)", the delta in slot 1.
void fire(ScriptTickCallback* w, bool with_delta, double dt) {
  VmToken& t = *w->token;
  if (!t.alive) return;
  wrenEnsureSlots(t.vm, w->kind == Kind::schedule ? 1 : 2);
  wrenSetSlotHandle(t.vm, 0, w->function);
  if (with_delta) wrenSetSlotDouble(t.vm, 1, dt);
  ++w->firing;
  call(t.vm, w->call, "operator()");
  --w->firing;
  if (w->removed && w->firing == 0) finish_release(w);
}

ScriptTickCallback* wrap(WrenVM* vm, int slot, bool with_delta, Kind kind, ID32 section) {
  ScriptTickCallback* w = new ScriptTickCallback();
  w->token = token_of(vm, true);
  w->function = wrenGetSlotHandle(vm, slot);
  WrenHandle*& call = w->token->calls[with_delta ? 1 : 0];
  if (!call) call = wrenMakeCallHandle(vm, with_delta ? "call(_)" : "call()");
  w->call = call;
  w->section = section;
  w->kind = kind;
  return w;
}

// --- one-shot queues ---------------------------------------------------------------------------

void queue_one(WrenVM* vm, void (*enqueue)(frame::QueuedFn)) {
  ScriptTickCallback* w = wrap(vm, 1, false, Kind::queued, 0);
  w->token->queued.insert(w);
  enqueue([w] {
    fire(w, false, 0.0);
    if (!w->removed) finish_release(w);
  });
}

void vorn_game_Frame_end(WrenVM* vm) { queue_one(vm, frame::tick_end); }
void vorn_game_Frame_next(WrenVM* vm) { queue_one(vm, frame::tick_next); }
void vorn_game_Frame_queue(WrenVM* vm) { queue_one(vm, frame::tick_queue); }

// --- schedules ---------------------------------------------------------------------------------

void vorn_game_Frame_schedule(WrenVM* vm) {
  double interval = 0.0;
  i64 count = 0;
  if (!read_number(vm, 1, "interval", &interval) || !read_integer(vm, 2, "count", &count)) return;
  // The scheduler ends a negative count after the first run.
  int runs = count > INT32_MAX ? INT32_MAX : count < INT32_MIN ? INT32_MIN : (int)count;
  ScriptTickCallback* w = wrap(vm, 3, false, Kind::schedule, 0);
  u32 handle = frame::tick_schedule(interval, runs, [w] { fire(w, false, 0.0); }, release_part, w);
  if (handle == 0) {
    finish_release(w);
  } else {
    w->handle = handle;
    w->token->schedules.insert(handle);
  }
  wrenSetSlotDouble(vm, 0, (double)handle);
}

// A handle argument; false for anything that is not a finite number.
bool handle_arg(WrenVM* vm, u32* out) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return false;
  i64 v = 0;
  if (!number_to_integer(wrenGetSlotDouble(vm, 1), INT64_MIN, INT64_MAX, &v)) return false;
  *out = (u32)((u64)v & 0xffffffffu);
  return true;
}

// Only callbacks this VM registered through Frame can be removed by its scripts.
void vorn_game_Frame_unschedule(WrenVM* vm) {
  u32 handle = 0;
  auto t = token_of(vm, false);
  bool ok = handle_arg(vm, &handle) && handle != 0 && t && t->schedules.count(handle) && frame::tick_unschedule(handle);
  wrenSetSlotBool(vm, 0, ok);
}

// --- tick lists ----------------------------------------------------------------------------------

using AddFn = u32 (*)(ID32, frame::TickFn, frame::RemoveFn, void*, float);

void add_tick(WrenVM* vm, AddFn add, const char* zone, bool with_delta) {
  const char* name = nullptr;
  double order = 0.0;
  if (!read_string(vm, 1, "section", &name) || !read_number(vm, 2, "order", &order)) return;
  ID32 section = vorn::strings::add(name);
  ScriptTickCallback* w = wrap(vm, 3, with_delta, Kind::tick, section);
  u32 handle = 0;
  if (frame::section_list(section, frame::kTickOn))
    handle = add(
        section,
        [w, zone, with_delta](double dt) {
          profiler::push(zone);
          fire(w, with_delta, dt);
          profiler::pop();
        },
        release_part, w, (float)order);
  if (handle == 0) {
    finish_release(w);
  } else {
    w->handle = handle;
    w->token->ticks.insert(handle);
  }
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_game_Frame_once(WrenVM* vm) { add_tick(vm, frame::tick_once_on, "Frame.once", false); }
void vorn_game_Frame_on(WrenVM* vm) { add_tick(vm, frame::tick_on_with, "Frame.on", true); }
void vorn_game_Frame_before(WrenVM* vm) { add_tick(vm, frame::tick_before_with, "Frame.before", true); }
void vorn_game_Frame_after(WrenVM* vm) { add_tick(vm, frame::tick_after_with, "Frame.after", true); }

void vorn_game_Frame_off(WrenVM* vm) {
  u32 handle = 0;
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    spdlog::warn("vorn / frame / off / Frame.off had non handle argument... ignoring!\n");
    return;
  }
  auto t = token_of(vm, false);
  bool ok = handle_arg(vm, &handle) && handle != 0 && t && t->ticks.count(handle) && frame::tick_off(handle);
  wrenSetSlotBool(vm, 0, ok);
}

// --- marks and counters --------------------------------------------------------------------------

void vorn_game_Frame_mark(WrenVM* vm) {
  const char* id = nullptr;
  const char* display = nullptr;
  if (!read_string(vm, 1, "id", &id) || !read_string(vm, 2, "display", &display)) return;
  vorn::marks::mark(vorn::strings::add(id), vorn::strings::add(display));
}

void set_text_or_null(WrenVM* vm, int slot, ID32 id) {
  const char* text = vorn::strings::find(id);
  if (text)
    wrenSetSlotString(vm, slot, text);
  else
    wrenSetSlotNull(vm, slot);
}

void vorn_game_Frame_get_marks(WrenVM* vm) {
  i64 frame_index = 0;
  if (!read_integer(vm, 1, "frame", &frame_index)) return;
  vn::Array<vorn::marks::Mark> marks(vn::scratch_allocator());
  if (frame_index >= 0) vorn::marks::get((u64)frame_index, marks);
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (const vorn::marks::Mark& m : marks) {
    wrenSetSlotNewMap(vm, 1);
    wrenSetSlotString(vm, 2, "time");
    wrenSetSlotDouble(vm, 3, m.time);
    wrenSetMapValue(vm, 1, 2, 3);
    wrenSetSlotString(vm, 2, "id");
    set_text_or_null(vm, 3, m.id);
    wrenSetMapValue(vm, 1, 2, 3);
    wrenSetSlotString(vm, 2, "display");
    set_text_or_null(vm, 3, m.display);
    wrenSetMapValue(vm, 1, 2, 3);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_game_Frame_index(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)frame::index()); }
void vorn_game_Frame_delta(WrenVM* vm) { wrenSetSlotDouble(vm, 0, frame::delta()); }
void vorn_game_Frame_delta_average(WrenVM* vm) { wrenSetSlotDouble(vm, 0, frame::delta_average()); }

#define M "vorn: frame"
const CoreBinding kBindings[] = {
    {M, "Frame", "end(_)", vorn_game_Frame_end},
    {M, "Frame", "next(_)", vorn_game_Frame_next},
    {M, "Frame", "queue(_)", vorn_game_Frame_queue},
    {M, "Frame", "schedule(_,_,_)", vorn_game_Frame_schedule},
    {M, "Frame", "unschedule(_)", vorn_game_Frame_unschedule},
    {M, "Frame", "once(_,_,_)", vorn_game_Frame_once},
    {M, "Frame", "on(_,_,_)", vorn_game_Frame_on},
    {M, "Frame", "before(_,_,_)", vorn_game_Frame_before},
    {M, "Frame", "after(_,_,_)", vorn_game_Frame_after},
    {M, "Frame", "off(_)", vorn_game_Frame_off},
    {M, "Frame", "mark(_,_)", vorn_game_Frame_mark},
    {M, "Frame", "get_marks(_)", vorn_game_Frame_get_marks},
    {M, "Frame", "index", vorn_game_Frame_index},
    {M, "Frame", "delta", vorn_game_Frame_delta},
    {M, "Frame", "delta_average", vorn_game_Frame_delta_average},
};
#undef M

}  // namespace

namespace core_classes {
Table frame_table() { return {kBindings, (u32)(sizeof(kBindings) / sizeof(kBindings[0]))}; }
}  // namespace core_classes

void release_frame_callbacks(WrenVM* vm) {
  std::shared_ptr<VmToken> t = token_of(vm, false);
  if (!t) return;
  std::vector<u32> ticks(t->ticks.begin(), t->ticks.end());
  std::vector<u32> schedules(t->schedules.begin(), t->schedules.end());
  for (u32 h : ticks) frame::tick_off(h);
  for (u32 h : schedules) frame::tick_unschedule(h);
  // Queued one-shots stay in their queue and are dropped unrun; their functions go now.
  for (void* q : t->queued) wrenReleaseHandle(vm, ((ScriptTickCallback*)q)->function);
  t->queued.clear();
  for (WrenHandle*& call : t->calls)
    if (call) {
      wrenReleaseHandle(vm, call);
      call = nullptr;
    }
  t->alive = false;
  auto& all = tokens();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == t) {
      all.erase(all.begin() + (long)i);
      break;
    }
}

u64 frame_callback_count(WrenVM* vm) {
  std::shared_ptr<VmToken> t = token_of(vm, false);
  return t ? t->ticks.size() + t->schedules.size() : 0;
}

}  // namespace vorn::script
