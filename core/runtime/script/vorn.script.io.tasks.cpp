// "vorn/io": IO.run_task over the instances of a block, extra VMs (make_vm, destroy_vm),
// the shared string table, and IO.emit, IO.eval and IO.report_crashes.
//
// Ownership: a task request and an extra VM belong to the VM that made them; another VM's
// handle is refused. A script-made string belongs to the family of the VM that made it: that
// VM, the VM that made it (through make_vm or run_task), and so on up to a VM made elsewhere.
// Other families cannot read or destroy it. When a VM is released its pending task callbacks
// are dropped, its extra VMs are freed and, for the head of a family, its strings can no
// longer be read by any script.

#include "core/runtime/script/vorn.script.io.tasks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::io {

namespace {

// Static initialisation runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// --- task requests ---------------------------------------------------------------------------

struct TaskRequest {
  WrenVM* vm;  // null once the VM was released: the done function is then dropped
  char* task_id;
  u32 block;
  WrenHandle* done;
  WrenHandle* call;
  tasks::Task* task;
};

std::mutex g_lock;  // the task list, the VM table and the family links
vn::Array<TaskRequest*>* g_requests = nullptr;

// Head of the family of strings whose VM is gone: no script may read them.
WrenVM* const kOrphaned = (WrenVM*)(uintptr_t)1;

// VMs made here (extra VMs and task range VMs) and the VM that made each.
struct Child {
  WrenVM* vm;
  WrenVM* parent;
};
vn::Array<Child>* g_children = nullptr;

vn::Array<Child>& children() {
  if (!g_children)
    g_children = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_make_vm", vn::Array<Child>, vn::default_allocator());
  return *g_children;
}

// Caller holds g_lock.
WrenVM* family_of_locked(WrenVM* vm) {
  for (int depth = 0; depth < 64 && vm && vm != kOrphaned && g_children; ++depth) {
    WrenVM* parent = nullptr;
    for (const Child& c : *g_children)
      if (c.vm == vm) parent = c.parent;
    if (!parent) return vm;
    vm = parent;
  }
  return vm;
}

WrenVM* family_of(WrenVM* vm) {
  std::lock_guard<std::mutex> l(g_lock);
  return family_of_locked(vm);
}

vn::Array<TaskRequest*>& requests() {
  if (!g_requests) g_requests = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_run_task", vn::Array<TaskRequest*>,
                                           vn::default_allocator());
  return *g_requests;
}

void worker_error(WrenVM* vm, WrenErrorType kind, const char* module, int line, const char* message) {
  if (kind != WREN_ERROR_RUNTIME) {
    on_error(vm, kind, module, line, message);
    return;
  }
  spdlog::error("\n> [Error] {}\n", message ? message : "");
  print_error_origin(vm, kind, module, line);
}

// Frees a VM made here on the main thread, after every module dropped what it kept for it.
void free_vm_now(WrenVM* vm) {
  release_vm(vm);
  release_frame_callbacks(vm);
  wrenFreeVM(vm);
}

// A range VM goes back to the main thread to be freed: the modules' per-VM records are main
// thread state. The message is posted before the range counts as done, so every range VM of
// a task is freed before its done function runs.
void hand_back(WrenVM* vm) {
  if (tasks::initialized())
    tasks::post(tasks::kTargetQueue, 0, vm, [](u32, void* data) { free_vm_now((WrenVM*)data); });
  else
    free_vm_now(vm);
}

void run_range(u32 start, u32 end, u32 thread, void* user) {
  const TaskRequest* r = (const TaskRequest*)user;
  std::string text;
  if (!task_source(r->task_id, r->block, start, end, thread, text)) return;
  WrenVM* vm = on_main_thread() ? nullptr : create_worker_vm();
  if (!vm) {
    // Ranges the main thread runs itself get the host's configuration; a runtime error in one
    // is logged and does not quit the engine, as on a worker.
    WrenConfiguration config;
    configure(config);
    config.errorFn = worker_error;
    vm = wrenNewVM(&config);
  }
  {
    std::lock_guard<std::mutex> l(g_lock);
    vn::array::push(children(), Child{vm, r->vm ? r->vm : kOrphaned});
  }
  wrenInterpret(vm, "main", text.c_str());
  hand_back(vm);
}

void finish_request(TaskRequest* r) {
  tasks::destroy(r->task);
  // The request stays listed during the call: a VM released meanwhile drops its handles.
  if (WrenVM* vm = r->vm) {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, r->done);
    call(vm, r->call, "operator()");
  }
  {
    std::lock_guard<std::mutex> l(g_lock);
    vn::Array<TaskRequest*>& list = requests();
    for (u64 i = 0; i < list.count; ++i)
      if (list.items[i] == r) {
        vn::array::remove_ordered(list, i);
        break;
      }
    if (r->vm) {
      wrenReleaseHandle(r->vm, r->call);
      wrenReleaseHandle(r->vm, r->done);
    }
  }
  free(r->task_id);
  VN_DELETE(vn::default_allocator(), r);
}

void task_complete(void* user) {
  tasks::post(tasks::kTargetQueue, 0, user, [](u32, void* data) { finish_request((TaskRequest*)data); });
}

bool safe_module_name(const char* name, int length) {
  if (length <= 0) return false;
  for (int i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)name[i];
    if (c < 32 || c == 127 || c == '"' || c == '\\' || c == '%') return false;
  }
  return true;
}

// --- extra VMs -------------------------------------------------------------------------------

struct ExtraVm {
  WrenVM* vm;
  WrenVM* owner;
};
vorn::parray<ExtraVm>* g_vms = nullptr;

vorn::parray<ExtraVm>& vm_table() {
  if (!g_vms) {
    vn::Allocator* a = vn::default_allocator();
    void* memory = a->allocate(sizeof(vorn::parray<ExtraVm>), alignof(vorn::parray<ExtraVm>), __FILE__,
                               "vorn_io_IO_make_vm", __LINE__);
    g_vms = new (memory) vorn::parray<ExtraVm>(a);
    g_vms->_min_free = 0;
  }
  return *g_vms;
}

// Modules drop what they keep for the VM now (nothing calls into it again); the VM itself is
// freed at the end of the frame, as its own code may still be on the stack below this call.
void retire_vm(WrenVM* vm) {
  release_vm(vm);
  release_frame_callbacks(vm);
  if (on_main_thread() && frame::ticks_initialized())
    frame::tick_end([vm] { wrenFreeVM(vm); });
  else
    wrenFreeVM(vm);
}

// --- string table ----------------------------------------------------------------------------

// Owner of strings made by the engine: any VM may read them.
WrenVM* const kEngineOwned = nullptr;

struct StringEntry {
  u8* bytes;
  i64 length;
  WrenVM* owner;
};

std::mutex g_strings_lock;
vorn::parray<StringEntry>* g_strings = nullptr;

vorn::parray<StringEntry>& string_table(const char* tag) {
  if (!g_strings) {
    vn::Allocator* a = vn::default_allocator();
    void* memory = a->allocate(sizeof(vorn::parray<StringEntry>), alignof(vorn::parray<StringEntry>), __FILE__,
                               tag, __LINE__);
    g_strings = new (memory) vorn::parray<StringEntry>(a);
  }
  return *g_strings;
}

u32 add_string(const void* bytes, u64 length, WrenVM* owner, const char* tag) {
  std::lock_guard<std::mutex> l(g_strings_lock);
  vorn::parray<StringEntry>& table = string_table(tag);
  if (!bytes && length == 0) return 0;
  if (length > (u64)INT64_MAX) return 0;
  vn::Allocator* a = vn::default_allocator();
  u8* copy = (u8*)a->allocate(length ? length : 1, 1, __FILE__, tag, __LINE__);
  if (length) memcpy(copy, bytes, length);
  u32 handle = vorn::parray<StringEntry>::add(table, StringEntry{copy, (i64)length, owner});
  if (!handle) a->deallocate(copy);
  return handle;
}

// Caller holds the lock. The entry of a live handle the reader's family may see, or null.
StringEntry* visible_entry(u32 handle, WrenVM* family, bool engine) {
  if (!g_strings || !vorn::parray<StringEntry>::valid(*g_strings, handle)) return nullptr;
  StringEntry& e = (*g_strings)[handle];
  if (engine || e.owner == kEngineOwned || (e.owner == family && family != kOrphaned)) return &e;
  return nullptr;
}

bool remove_string(u32 handle, WrenVM* family, bool engine) {
  std::lock_guard<std::mutex> l(g_strings_lock);
  StringEntry* e = visible_entry(handle, family, engine);
  if (!e) return false;
  if (e->bytes) vn::default_allocator()->deallocate(e->bytes);
  *e = StringEntry{nullptr, 0, kOrphaned};
  vorn::parray<StringEntry>::remove(*g_strings, handle, nullptr);
  return true;
}

// --- script methods --------------------------------------------------------------------------

void vorn_io_IO_run_task(WrenVM* vm) {
  const char* module = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "task module", &module, &length)) return;
  u32 block = (u32)(u64)slot_i64(vm, 2);
  if (!on_main_thread()) {
    abort_fiber(vm, "vorn / io / task / run_task is only available on the main thread");
    return;
  }
  if (!safe_module_name(module, length) || strlen(module) != (size_t)length) {
    spdlog::error("vorn / io / task / refused task module name `{}`: it must be a plain module name\n", module);
    return;
  }
  if (!vorn::blocks::initialized() || !vorn::blocks::valid_block(block)) {
    spdlog::info("vorn / io / task / no valid data block, skipping task request for `{}`...\n", module);
    return;
  }
  i32 count = vorn::blocks::instance_count(block);
  if (count <= 0) {
    spdlog::info("vorn / io / task / no data, skipping task request for `{}`...\n", module);
    return;
  }
  if (!tasks::initialized()) {
    spdlog::error("vorn / io / task / the task system is not running, skipping task request for `{}`\n", module);
    return;
  }
  TaskRequest* r = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_run_task", TaskRequest);
  r->vm = vm;
  r->task_id = strings::dup(module);
  r->block = block;
  r->done = wrenGetSlotHandle(vm, 3);
  r->call = wrenMakeCallHandle(vm, "call()");
  r->task = nullptr;
  {
    std::lock_guard<std::mutex> l(g_lock);
    vn::array::push(requests(), r);
  }
  spdlog::info("vorn / io / task / running task `{}` with `{}` instances in block ...\n", module, count);
  r->task = tasks::start(run_range, (u32)count, r, task_complete);
}

void vorn_io_IO_make_vm(WrenVM* vm) {
  const char* source = nullptr;
  if (!read_string(vm, 1, "source", &source)) return;
  u32 handle = 0;
  WrenVM* made = nullptr;
  {
    std::lock_guard<std::mutex> l(g_lock);
    vorn::parray<ExtraVm>& table = vm_table();
    if ((u32)vorn::parray<ExtraVm>::size(table) >= kMaxExtraVms) {
      spdlog::error("vorn / io / make_vm / refused: {} extra VMs are alive already\n", kMaxExtraVms);
    } else {
      if (on_main_thread()) {
        WrenConfiguration config;
        configure(config);
        made = wrenNewVM(&config);
      } else {
        made = create_worker_vm();
      }
      handle = vorn::parray<ExtraVm>::add(table, ExtraVm{made, vm});
      if (!handle) {
        wrenFreeVM(made);
        made = nullptr;
      } else {
        vn::array::push(children(), Child{made, vm});
      }
    }
  }
  if (made) wrenInterpret(made, "main", source);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_io_IO_destroy_vm(WrenVM* vm) {
  u32 handle = (u32)(u64)slot_i64(vm, 1);
  WrenVM* target = nullptr;
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (!g_vms || !vorn::parray<ExtraVm>::valid(*g_vms, handle)) return;
    ExtraVm& e = (*g_vms)[handle];
    if (e.owner != vm) {
      spdlog::warn("vorn / io / destroy_vm / refused: VM handle {} belongs to another VM\n", handle);
      return;
    }
    target = e.vm;
    vorn::parray<ExtraVm>::remove(*g_vms, handle, nullptr);
  }
  retire_vm(target);
}

void vorn_io_IO_make_string_handle(WrenVM* vm) {
  int length = 0;
  const char* bytes = slot_bytes(vm, 1, &length);
  u32 handle = add_string(bytes, (u64)(length > 0 ? length : 0), family_of(vm), "vorn_io_IO_make_string_handle");
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_io_IO_get_string_handle(WrenVM* vm) {
  u32 handle = (u32)(u64)slot_i64(vm, 1);
  WrenVM* family = family_of(vm);
  wrenEnsureSlots(vm, 1);
  std::lock_guard<std::mutex> l(g_strings_lock);
  StringEntry* e = visible_entry(handle, family, false);
  if (e && e->bytes && e->length >= 0 && e->length <= INT32_MAX)
    wrenSetSlotBytes(vm, 0, (const char*)e->bytes, (size_t)e->length);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_io_IO_destroy_string_handle(WrenVM* vm) {
  u32 handle = (u32)(u64)slot_i64(vm, 1);
  bool removed = remove_string(handle, family_of(vm), false);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotBool(vm, 0, removed);
}

void vorn_io_IO_emit(WrenVM* vm) {
  const char* name = nullptr;
  if (!read_string(vm, 1, "event", &name)) return;
  // Runtime events and the string table belong to the main thread.
  if (!on_main_thread()) {
    abort_fiber(vm, "vorn / io / emit is only available on the main thread");
    return;
  }
  if (!strings::initialized()) return;
  runtime::emit_empty(strings::add(name));
}

void vorn_io_IO_eval(WrenVM*) {}

void vorn_io_IO_report_crashes(WrenVM*) { runtime::report_crashes(); }

const Entry kEntries[] = {
    {"run_task(_,_,_)", vorn_io_IO_run_task},
    {"make_vm(_)", vorn_io_IO_make_vm},
    {"destroy_vm(_)", vorn_io_IO_destroy_vm},
    {"make_string_handle(_)", vorn_io_IO_make_string_handle},
    {"get_string_handle(_)", vorn_io_IO_get_string_handle},
    {"destroy_string_handle(_)", vorn_io_IO_destroy_string_handle},
    {"emit(_)", vorn_io_IO_emit},
    {"eval(_,_)", vorn_io_IO_eval},
    {"report_crashes()", vorn_io_IO_report_crashes},
};

WrenForeignMethodFn bind_tasks(const char* class_name, bool is_static, const char* signature) {
  if (!is_static || strcmp(class_name, "IO") != 0) return nullptr;
  for (const Entry& e : kEntries)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

void release_tasks_vm(WrenVM* vm) {
  if (!vm) return;
  vn::Array<WrenVM*> owned(vn::default_allocator());
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (g_requests)
      for (TaskRequest* r : *g_requests)
        if (r->vm == vm) {
          wrenReleaseHandle(vm, r->call);
          wrenReleaseHandle(vm, r->done);
          r->call = r->done = nullptr;
          r->vm = nullptr;
        }
    if (g_children)
      for (u64 i = 0; i < g_children->count;) {
        Child& c = g_children->items[i];
        if (c.parent == vm) c.parent = kOrphaned;
        if (c.vm == vm)
          vn::array::remove_ordered(*g_children, i);
        else
          ++i;
      }
    if (g_vms) {
      for (u32 i = 0; i < (u32)vorn::parray<ExtraVm>::size(*g_vms);) {
        u32 handle = g_vms->handle_at(i + 1);
        ExtraVm e = (*g_vms)[handle];
        if (e.owner == vm) {
          vn::array::push(owned, e.vm);
          vorn::parray<ExtraVm>::remove(*g_vms, handle, nullptr);
        } else {
          ++i;
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> l(g_strings_lock);
    if (g_strings)
      for (StringEntry& e : *g_strings)
        if (e.owner == vm) e.owner = kOrphaned;
  }
  // Outside the lock: freeing a VM releases the VMs it made in turn.
  for (WrenVM* extra : owned) free_vm_now(extra);
}

VORN_IO_SECTION(tasks_section, "tasks", bind_tasks, nullptr, release_tasks_vm);

}  // namespace

// --- engine side -----------------------------------------------------------------------------

bool task_source(const char* module, u32 block, u32 start, u32 end, u32 thread, std::string& out) {
  if (!module || !safe_module_name(module, (int)strlen(module))) return false;
  out.clear();
  auto text = [&](const char* t) { out += t; };
  auto number = [&](u32 value) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%u", value);
    text(buffer);
  };
  text("Log.debug(\"hello from thread %(");
  number(thread);
  text(") block = ");
  number(block);
  text(" | start = ");
  number(start);
  text(" | end = ");
  number(end);
  text(" \")\n");
  text("import \"");
  text(module);
  text("\" for Task\n");
  text("var task = Task.new()\n");
  text("var block = ");
  number(block);
  text("\nvar start = ");
  number(start);
  text("\nvar end = ");
  number(end);
  text("\nvar thread_num = ");
  number(thread);
  text("\ntask.run(block, start, end, thread_num)\n");
  return true;
}

WrenVM* create_worker_vm() {
  WrenConfiguration config;
  configure(config);
  config.errorFn = worker_error;
  // The debugger serves the main thread's VM only.
  config.debuggerEnabled = 0;
  config.breakOnUncaughtError = 0;
  return wrenNewVM(&config);
}

u32 pending_task_count() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_requests ? (u32)g_requests->count : 0;
}

u32 extra_vm_count() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_vms ? (u32)vorn::parray<ExtraVm>::size(*g_vms) : 0;
}

WrenVM* extra_vm(u32 handle) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_vms || !vorn::parray<ExtraVm>::valid(*g_vms, handle)) return nullptr;
  return (*g_vms)[handle].vm;
}

u32 make_string_handle(const void* bytes, u64 length) {
  return add_string(bytes, length, kEngineOwned, "make_string_handle");
}

bool destroy_string_handle(u32 handle) { return remove_string(handle, nullptr, true); }

bool read_string_handle(u32 handle, std::string& out) {
  out.clear();
  std::lock_guard<std::mutex> l(g_strings_lock);
  StringEntry* e = visible_entry(handle, nullptr, true);
  if (!e || !e->bytes || e->length < 0) return false;
  out.assign((const char*)e->bytes, (size_t)e->length);
  return true;
}

}  // namespace vorn::script::io
