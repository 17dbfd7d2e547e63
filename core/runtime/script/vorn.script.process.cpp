// Process of "vorn: io/process": child processes described by "vorn: io/process.block" blocks
// (the argument list is the child's argv, never a shell line), their pipes as stream handles
// of "vorn: io/stream", waits and polls. A process answers only the VM that created it; the
// ones still open when their VM goes are closed (the children go on and are reaped).

#include <cstring>
#include <vector>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.process.h"

namespace vorn::script::process {

namespace {

using io::Entry;

struct Owned {
  WrenVM* vm;
  u32 handle;
};
std::vector<Owned> g_owned;

i64 owned_index(WrenVM* vm, u32 handle) {
  for (size_t i = 0; i < g_owned.size(); ++i)
    if (g_owned[i].handle == handle && g_owned[i].vm == vm) return (i64)i;
  return -1;
}

// The process of slot 1 when this VM created it and it is still open; 0 otherwise.
u32 process_arg(WrenVM* vm) {
  u32 handle = (u32)io::slot_i64(vm, 1);
  if (!handle || owned_index(vm, handle) < 0 || !vorn::process::valid(handle)) return 0;
  return handle;
}

void vorn_process_Process_create_(WrenVM* vm) {
  u32 handle = vorn::process::create_from(script::blocks::handle_at(vm, 1));
  if (handle) g_owned.push_back({vm, handle});
  wrenSetSlotDouble(vm, 0, (double)handle);
}

void vorn_process_Process_run_(WrenVM* vm) {
  i64 size = 0;
  i32 code = vorn::process::kNoExitCode;
  char* out = vorn::process::run_from(script::blocks::handle_at(vm, 1), &size, &code);
  if (!out) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenSetSlotBytes(vm, 0, out, (size_t)size);
  vorn::process::free_output(out);
}

void vorn_process_Process_pid(WrenVM* vm) {
  u32 p = process_arg(vm);
  wrenSetSlotDouble(vm, 0, p ? (double)vorn::process::pid(p) : 0.0);
}

// A pipe's stream handle, made on the first request and the same on every later one.
template <u32 (*Stream)(u32)>
void process_stream(WrenVM* vm) {
  u32 p = process_arg(vm);
  wrenSetSlotDouble(vm, 0, p ? (double)Stream(p) : 0.0);
}

void vorn_process_Process_kill(WrenVM* vm) {
  u32 p = process_arg(vm);
  wrenSetSlotBool(vm, 0, p && vorn::process::kill(p, io::slot_bool(vm, 2)));
}

void vorn_process_Process_wait(WrenVM* vm) {
  i32 code = vorn::process::kNoExitCode;
  if (u32 p = process_arg(vm)) vorn::process::wait(p, true, &code);
  wrenSetSlotDouble(vm, 0, (double)code);
}

void vorn_process_Process_poll(WrenVM* vm) {
  i32 code = vorn::process::kNoExitCode;
  u32 p = process_arg(vm);
  if (p && vorn::process::wait(p, false, &code))
    wrenSetSlotDouble(vm, 0, (double)code);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_process_Process_valid(WrenVM* vm) { wrenSetSlotBool(vm, 0, process_arg(vm) != 0); }

void close_owned(size_t index) {
  u32 handle = g_owned[index].handle;
  g_owned[index] = g_owned.back();
  g_owned.pop_back();
  vorn::process::destroy(handle);
}

void vorn_process_Process_close(WrenVM* vm) {
  u32 handle = (u32)io::slot_i64(vm, 1);
  i64 index = handle ? owned_index(vm, handle) : -1;
  if (index >= 0) close_owned((size_t)index);
}

constexpr Entry kProcess[] = {
    {"create_(_)", vorn_process_Process_create_}, {"run_(_)", vorn_process_Process_run_},
    {"pid(_)", vorn_process_Process_pid},         {"input(_)", process_stream<vorn::process::input>},
    {"output(_)", process_stream<vorn::process::output>}, {"errors(_)", process_stream<vorn::process::errors>},
    {"kill(_,_)", vorn_process_Process_kill},     {"wait(_)", vorn_process_Process_wait},
    {"poll(_)", vorn_process_Process_poll},       {"valid(_)", vorn_process_Process_valid},
    {"close(_)", vorn_process_Process_close},
};

WrenForeignMethodFn bind_process_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || strcmp(class_name, "Process") != 0) return nullptr;
  return io::find_entry(kProcess, signature);
}

struct Installer {
  Installer() { set_method_binder(Binder::process, bind_process_method); }
};
Installer g_installer;

// Other VMs' processes close when their VM is freed; the host's at the host's destroy.
void release_other_vm(WrenVM* vm) {
  if (vm != script::vm()) release_vm(vm);
}

}  // namespace

VORN_IO_SECTION(script_processes, "io/process", nullptr, nullptr, release_other_vm);

void release_vm(WrenVM* vm) {
  for (size_t i = g_owned.size(); i-- > 0;)
    if (g_owned[i].vm == vm) close_owned(i);
}

u32 open_count(WrenVM* vm) {
  u32 n = 0;
  for (const Owned& o : g_owned)
    if (o.vm == vm) ++n;
  return n;
}

}  // namespace vorn::script::process
