// "vorn/io": IO.show_dialog, the desktop's file dialogs through the runtime's dialog layer.
// The script function gets (paths, null), (null, null) on cancel, or (null, error).

#include <cstdlib>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tasks.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::io {

namespace bind = runtime::game::bind;

namespace {

const std::thread::id g_main_thread = std::this_thread::get_id();

// One shown dialog: the runtime's request and the script function it answers.
struct DialogCall {
  bind::DialogRequest request;
  WrenVM* vm;  // null once the VM was released: the answer is then dropped
  WrenHandle* fn;
};
vn::Array<DialogCall*>* g_calls = nullptr;

vn::Array<DialogCall*>& calls() {
  if (!g_calls)
    g_calls = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_show_dialog", vn::Array<DialogCall*>,
                         vn::default_allocator());
  return *g_calls;
}

void free_copies(bind::DialogRequest& r) {
  free((void*)r.location);
  r.location = nullptr;
  for (i32 i = 0; i < r.filter_count && i < 8; ++i) {
    free((void*)r.filters[i].name);
    free((void*)r.filters[i].pattern);
    r.filters[i] = {};
  }
  r.filter_count = 0;
}

void free_call(DialogCall* c) {
  for (u64 i = 0; g_calls && i < g_calls->count; ++i)
    if (g_calls->items[i] == c) {
      vn::array::remove_ordered(*g_calls, i);
      break;
    }
  if (c->vm && c->fn) wrenReleaseHandle(c->vm, c->fn);
  free_copies(c->request);
  VN_DELETE(vn::default_allocator(), c);
}

void dialog_done(void* user, const vn::Array<const char*>* paths, const char* error) {
  DialogCall* c = (DialogCall*)user;
  spdlog::info("completed dialog...\n");
  if (WrenVM* vm = c->vm) {
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, c->fn);
    if (paths) {
      wrenSetSlotNewList(vm, 1);
      for (const char* p : *paths) {
        wrenSetSlotString(vm, 2, p ? p : "");
        wrenInsertInList(vm, 1, -1, 2);
      }
      wrenSetSlotNull(vm, 2);
    } else {
      wrenSetSlotNull(vm, 1);
      if (error)
        wrenSetSlotString(vm, 2, error);
      else
        wrenSetSlotNull(vm, 2);
    }
    WrenHandle* call_handle = wrenMakeCallHandle(vm, "call(_,_)");
    call(vm, call_handle, "operator()");
    wrenReleaseHandle(vm, call_handle);
    // The function may have released its own VM, and with it the function's handle.
    if (c->vm && c->fn) wrenReleaseHandle(vm, c->fn);
    c->fn = nullptr;
  }
  free_copies(c->request);
  // Freed at the end of the frame, not inside its own completion.
  if (frame::ticks_initialized()) {
    frame::tick_end([c] {
      spdlog::info("deleting dialog...{}\n", (const void*)c);
      free_call(c);
    });
  } else {
    free_call(c);
  }
}

void vorn_io_IO_show_dialog(WrenVM* vm) {
  if (std::this_thread::get_id() != g_main_thread) {
    abort_fiber(vm, "vorn / io / show_dialog is only available on the main thread");
    return;
  }
  // The answer is null whatever happens to the request.
  wrenSetSlotNull(vm, 0);
  // Plain values cannot take the answer: say so now, not when it arrives.
  switch (wrenGetSlotType(vm, 5)) {
    case WREN_TYPE_UNKNOWN:
    case WREN_TYPE_FOREIGN: break;
    default: abort_fiber(vm, "vorn / io / show_dialog expects a function of (paths, error) as its last argument"); return;
  }
  // The request is read whole, filters and their warnings included, before its kind is looked at.
  DialogCall* c = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_show_dialog", DialogCall);
  c->vm = vm;
  c->request.kind = slot_i32(vm, 1);
  c->request.allow_many = slot_bool(vm, 2) ? 1 : 0;
  if (const char* path = slot_text(vm, 3)) c->request.location = strings::dup(path);
  parse_dialog_filters(vm, 4, c->request);
  c->fn = wrenGetSlotHandle(vm, 5);
  c->request.on_done = dialog_done;
  c->request.user = c;
  vn::array::push(calls(), c);
  if (c->request.kind < bind::kDialogOpenFile || c->request.kind > bind::kDialogOpenFolder)
    spdlog::warn("vorn / io / dialog / unknown kind {}, expected 0 (open), 1 (save) or 2 (path)\n", c->request.kind);
  // Refused (an unknown kind, or a dialog is open): the function is never called.
  if (!bind::show_dialog(&c->request)) free_call(c);
}

WrenForeignMethodFn bind_dialogs(const char* class_name, bool is_static, const char* signature) {
  if (is_static && strcmp(class_name, "IO") == 0 && strcmp(signature, "show_dialog(_,_,_,_,_)") == 0)
    return vorn_io_IO_show_dialog;
  return nullptr;
}

void release_dialogs_vm(WrenVM* vm) {
  if (!vm || !g_calls) return;
  for (DialogCall* c : *g_calls)
    if (c->vm == vm) {
      if (c->fn) wrenReleaseHandle(vm, c->fn);
      c->fn = nullptr;
      c->vm = nullptr;
    }
}

VORN_IO_SECTION(dialogs_section, "dialogs", bind_dialogs, nullptr, release_dialogs_vm);

}  // namespace

void parse_dialog_filters(WrenVM* vm, int slot, bind::DialogRequest& request) {
  request.filter_count = 0;
  WrenType type = wrenGetSlotType(vm, slot);
  if (type == WREN_TYPE_NULL) return;
  if (type != WREN_TYPE_LIST) {
    spdlog::warn("vorn / io / dialog / skipping filters, expected a list like [[\"Filter name\", \"ext;ext2\"]]\n");
    return;
  }
  // Scratch slots past every slot in use: the caller's arguments stay where they are.
  const int element = wrenGetSlotCount(vm), part = element + 1;
  wrenEnsureSlots(vm, part + 1);
  int count = wrenGetListCount(vm, slot);
  for (int i = 0; i < count && i < 8; ++i) {
    wrenGetListElement(vm, slot, i, element);
    const char* name = nullptr;
    const char* pattern = nullptr;
    if (wrenGetSlotType(vm, element) == WREN_TYPE_LIST && wrenGetListCount(vm, element) == 2) {
      wrenGetListElement(vm, element, 0, part);
      if (const char* t = slot_text(vm, part)) name = strings::dup(t);
      wrenGetListElement(vm, element, 1, part);
      if (const char* t = slot_text(vm, part)) pattern = strings::dup(t);
    }
    if (!name || !pattern) {
      free((void*)name);
      free((void*)pattern);
      spdlog::warn(
          "vorn / io / dialog / skipping filter at index {} because it isn't a list with 2 elements (a name and then "
          "extensions)\n",
          i);
      continue;
    }
    request.filters[request.filter_count++] = bind::DialogFilter{name, pattern};
  }
}

u32 pending_dialog_count() { return g_calls ? (u32)g_calls->count : 0; }

}  // namespace vorn::script::io
