// Proc, Process and Dev of "vorn/io": child processes started beside the game with their
// output delivered to a script function, commands run to completion, and the development
// channel. Also the per-VM call handles shared by the process, stdio and stream bindings.

#include "core/runtime/script/vorn.script.io.proc.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"

namespace vorn::script::io {

namespace {

vn::Allocator* host_allocator() { return allocator() ? allocator() : vn::default_allocator(); }

// --- call handles per VM ----------------------------------------------------------------------

struct CallHandles {
  WrenVM* vm;
  WrenHandle* call0;
  WrenHandle* call1;
};
vn::Array<CallHandles>* g_calls = nullptr;

// --- process ownership and output callbacks -----------------------------------------------------

// A process started by a script and the VM that started it; other VMs never reach it.
struct OwnedProcess {
  u32 process;
  WrenVM* vm;
};
vn::Array<OwnedProcess>* g_owned = nullptr;

// The script function receiving a process's output; owned by the output stream until it
// closes. vm and fn are cleared when the VM is released first.
struct ProcOutputCallback {
  WrenVM* vm;
  WrenHandle* fn;
  u32 stream;
};
vn::Array<ProcOutputCallback*>* g_outputs = nullptr;

template <typename T>
vn::Array<T>* ensure_array(vn::Array<T>*& a) {
  if (!a) a = VN_NEW(vn::default_allocator(), vn::Array<T>, vn::default_allocator());
  return a;
}

i64 find_owned(u32 process) {
  if (!g_owned) return -1;
  for (u64 i = 0; i < g_owned->count; ++i)
    if (g_owned->items[i].process == process) return (i64)i;
  return -1;
}

void forget(u32 process) {
  i64 i = find_owned(process);
  if (i < 0) return;
  g_owned->items[i] = g_owned->items[g_owned->count - 1];
  g_owned->count -= 1;
}

// The process in slot 1 when it is live and was started by this VM; 0 otherwise.
u32 owned_process(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return 0;
  i64 h = slot_i64(vm, 1);
  if (h <= 0 || h > 0xffffffffll) return 0;
  i64 i = find_owned((u32)h);
  if (i < 0) return 0;
  if (g_owned->items[i].vm != vm) return 0;
  if (!vorn::process::initialized() || !vorn::process::valid((u32)h)) {
    forget((u32)h);
    return 0;
  }
  return (u32)h;
}

void release_process(u32 process) {
  vorn::process::destroy(process);
  forget(process);
}

ProcOutputCallback* output_record(u32 stream) {
  if (!g_outputs) return nullptr;
  for (ProcOutputCallback* r : *g_outputs)
    if (r->stream == stream) return r;
  return nullptr;
}

void proc_output_data(u32, const u8* bytes, i64 length, void* user) {
  auto* r = (ProcOutputCallback*)user;
  if (!r || length <= 0 || !r->fn || !r->vm) return;
  WrenHandle* call1 = call_handle(r->vm, 1);
  if (!call1) return;
  wrenEnsureSlots(r->vm, 2);
  wrenSetSlotHandle(r->vm, 0, r->fn);
  wrenSetSlotBytes(r->vm, 1, (const char*)bytes, (size_t)length);
  call(r->vm, call1, "proc_output_data");
}

void proc_output_close(u32, void* user) {
  auto* r = (ProcOutputCallback*)user;
  if (!r) return;
  if (r->fn && r->vm) wrenReleaseHandle(r->vm, r->fn);
  if (g_outputs)
    for (u64 i = 0; i < g_outputs->count; ++i)
      if (g_outputs->items[i] == r) {
        g_outputs->items[i] = g_outputs->items[g_outputs->count - 1];
        g_outputs->count -= 1;
        break;
      }
  host_allocator()->deallocate(r);
}

// --- argument vector ----------------------------------------------------------------------------

// Slot 1's command, then the strings of slot 2's list (null counts as empty), into args.
// The texts stay inside the rooted slot values. False after aborting the fiber.
bool read_args(WrenVM* vm, vn::Array<const char*>& args) {
  const char* command = nullptr;
  if (!read_string(vm, 1, "command", &command)) return false;
  vn::array::push(args, command);
  WrenType type = wrenGetSlotType(vm, 2);
  if (type == WREN_TYPE_LIST) {
    int count = wrenGetListCount(vm, 2);
    wrenEnsureSlots(vm, 6);
    for (int i = 0; i < count; ++i) {
      wrenGetListElement(vm, 2, i, 5);
      const char* text = slot_text(vm, 5);
      if (!text) {
        abort_fiber(vm, "process arguments must be a list of strings");
        return false;
      }
      vn::array::push(args, text);
    }
  } else if (type != WREN_TYPE_NULL) {
    abort_fiber(vm, "process arguments must be a list of strings");
    return false;
  }
  vn::array::push(args, (const char*)nullptr);
  return true;
}

const char* read_cwd(WrenVM* vm) {
  const char* cwd = slot_text(vm, 3);
  return cwd && cwd[0] ? cwd : nullptr;
}

constexpr u8 kPipeOutput = 128;
constexpr u8 kDetached = 8;

// --- Proc -------------------------------------------------------------------------------------

void vorn_io_Proc_create(WrenVM* vm) {
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<const char*> args(&arena);
  if (!read_args(vm, args)) return;
  u8 flags = (u8)slot_i32(vm, 4);
  vorn::process::Options options;
  options.cwd = read_cwd(vm);
  options.stdin = vorn::process::kNone;
  options.stdout = (flags & kPipeOutput) ? vorn::process::kPipe : vorn::process::kInherit;
  options.stderr = vorn::process::kInherit;
  options.stderr_to_stdout = (flags & kPipeOutput) != 0;
  options.background = (flags & kDetached) != 0;
  vorn::process::ensure();
  u32 h = vorn::process::create(options, args);
  if (h) vn::array::push(*ensure_array(g_owned), OwnedProcess{h, vm});
  wrenSetSlotDouble(vm, 0, (double)h);
}

void vorn_io_Proc_running(WrenVM* vm) {
  u32 h = owned_process(vm);
  bool running = h && vorn::process::running(h);
  if (h && !running) release_process(h);
  wrenSetSlotBool(vm, 0, running);
}

void vorn_io_Proc_terminate(WrenVM* vm) {
  u32 h = owned_process(vm);
  bool killed = h && vorn::process::kill(h, true);
  if (h) release_process(h);
  wrenSetSlotBool(vm, 0, killed);
}

void vorn_io_Proc_pid(WrenVM* vm) {
  u32 h = owned_process(vm);
  wrenSetSlotDouble(vm, 0, h ? (double)vorn::process::pid(h) : 0.0);
}

void vorn_io_Proc_exit_code(WrenVM* vm) {
  u32 h = owned_process(vm);
  i32 code = 0;
  if (h && vorn::process::wait(h, false, &code))
    wrenSetSlotDouble(vm, 0, (double)code);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_io_Proc_on_output(WrenVM* vm) {
  u32 h = owned_process(vm);
  u32 stream = h ? vorn::process::output(h) : 0;
  if (!stream || !vorn::stream::valid(stream)) {
    spdlog::error("vorn / proc / on_output / no output stream, was the process created with ProcFlags.pipe_output?\n");
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NULL || !call_handle(vm, 1)) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  // A second call replaces the function: the stream keeps one record.
  ProcOutputCallback* r = output_record(stream);
  if (r) {
    if (r->fn && r->vm) wrenReleaseHandle(r->vm, r->fn);
  } else {
    r = (ProcOutputCallback*)VN_ALLOC_TAG(host_allocator(), sizeof(ProcOutputCallback), alignof(ProcOutputCallback),
                                          "vorn_io_Proc_on_output");
    r->stream = stream;
    vn::array::push(*ensure_array(g_outputs), r);
  }
  r->vm = vm;
  r->fn = wrenGetSlotHandle(vm, 2);
  vorn::stream::on_data(stream, proc_output_data, r);
  vorn::stream::on_close(stream, proc_output_close, r);
  wrenSetSlotBool(vm, 0, true);
}

void vorn_io_Proc_destroy(WrenVM* vm) {
  if (u32 h = owned_process(vm)) release_process(h);
}

// --- Process ----------------------------------------------------------------------------------

void vorn_io_Process_run_(WrenVM* vm) {
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<const char*> args(&arena);
  if (!read_args(vm, args)) return;
  vorn::process::Options options;
  options.cwd = read_cwd(vm);
  options.stdin = vorn::process::kNone;
  options.stdout = vorn::process::kPipe;
  options.stderr = vorn::process::kInherit;
  options.stderr_to_stdout = false;
  options.background = false;
  vorn::process::ensure();
  i64 size = 0;
  i32 code = vorn::process::kNoExitCode;
  char* output = vorn::process::run(options, args, &size, &code);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotDouble(vm, 1, (double)code);
  wrenInsertInList(vm, 0, -1, 1);
  if (output && size > 0)
    wrenSetSlotBytes(vm, 2, output, (size_t)size);
  else
    wrenSetSlotString(vm, 2, "");
  wrenInsertInList(vm, 0, -1, 2);
  vorn::process::free_output(output);
}

// --- Dev: the development channel has nothing to talk to in this build -----------------------

void vorn_io_Dev_nothing(WrenVM*) {}

// --- binder -------------------------------------------------------------------------------------

constexpr Entry kProc[] = {{"create(_,_,_,_)", vorn_io_Proc_create}, {"running(_)", vorn_io_Proc_running},
                           {"terminate(_)", vorn_io_Proc_terminate}, {"pid(_)", vorn_io_Proc_pid},
                           {"exit_code(_)", vorn_io_Proc_exit_code}, {"on_output(_,_)", vorn_io_Proc_on_output},
                           {"destroy(_)", vorn_io_Proc_destroy}};
constexpr const char* kDev[] = {"connect()", "disconnect()", "state()", "send(_)", "set_()"};

WrenForeignMethodFn proc_method(const char* class_name, bool, const char* signature) {
  if (strcmp(class_name, "Proc") == 0) {
    for (const Entry& e : kProc)
      if (strcmp(e.signature, signature) == 0) return e.fn;
  } else if (strcmp(class_name, "Process") == 0) {
    if (strcmp(signature, "run_(_,_,_)") == 0) return vorn_io_Process_run_;
  } else if (strcmp(class_name, "Dev") == 0) {
    for (const char* s : kDev)
      if (strcmp(s, signature) == 0) return vorn_io_Dev_nothing;
  }
  return nullptr;
}

void proc_release_vm(WrenVM* vm) {
  // Output that arrives later for this VM is dropped; its processes are let go of.
  if (g_outputs)
    for (ProcOutputCallback* r : *g_outputs)
      if (r->vm == vm) {
        if (r->fn) wrenReleaseHandle(vm, r->fn);
        r->fn = nullptr;
        r->vm = nullptr;
      }
  if (g_owned)
    for (u64 i = g_owned->count; i-- > 0;)
      if (g_owned->items[i].vm == vm) {
        u32 h = g_owned->items[i].process;
        g_owned->items[i] = g_owned->items[g_owned->count - 1];
        g_owned->count -= 1;
        if (vorn::process::initialized()) vorn::process::destroy(h);
      }
  release_call_handles(vm);
}

}  // namespace

VORN_IO_SECTION(proc, "processes", proc_method, nullptr, proc_release_vm);

WrenHandle* call_handle(WrenVM* vm, int arity) {
  if (!vm) return nullptr;
  vn::Array<CallHandles>& calls = *ensure_array(g_calls);
  CallHandles* c = nullptr;
  for (CallHandles& e : calls)
    if (e.vm == vm) c = &e;
  if (!c) {
    vn::array::push(calls, CallHandles{vm, nullptr, nullptr});
    c = &calls.items[calls.count - 1];
  }
  WrenHandle*& h = arity == 0 ? c->call0 : c->call1;
  if (!h) h = wrenMakeCallHandle(vm, arity == 0 ? "call()" : "call(_)");
  return h;
}

void release_call_handles(WrenVM* vm) {
  if (!g_calls) return;
  for (u64 i = 0; i < g_calls->count; ++i) {
    CallHandles& c = g_calls->items[i];
    if (c.vm != vm) continue;
    if (c.call0) wrenReleaseHandle(vm, c.call0);
    if (c.call1) wrenReleaseHandle(vm, c.call1);
    c = g_calls->items[g_calls->count - 1];
    g_calls->count -= 1;
    return;
  }
}

u32 proc_callback_count() { return g_outputs ? (u32)g_outputs->count : 0; }

bool proc_owns_stream(u32 stream) { return output_record(stream) != nullptr; }

}  // namespace vorn::script::io
