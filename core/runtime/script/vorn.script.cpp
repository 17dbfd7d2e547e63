#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.callstack.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.debugger.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"

namespace vorn::script {

namespace {

struct State {
  WrenVM* vm = nullptr;
  u64 vm_generation = 0;  // counts VMs made, freed and put in place
  vn::Allocator* allocator = nullptr;
  bool parse_debug = false;
  WrenHandle* runtime = nullptr;
  WrenHandle* tick = nullptr;
  WrenHandle* destroy = nullptr;
  WrenHandle* ready = nullptr;
  WrenHandle* render_path = nullptr;
};

State g;
void (*g_quit)(int) = nullptr;

void request_quit(int code) {
  if (g_quit)
    g_quit(code);
  else
    vorn::runtime::quit(code);
}

void trace_hook(WrenVM*, int kind, const char* text, double number, void* pointer) {
  vorn::profiler::script_hook(nullptr, kind, text, number > 0.0 ? (u64)number : 0, pointer);
}

i32 setting_int32(ID32 key, i32 def) {
  return vorn::settings::initialized() ? vorn::settings::get_int32(key, def) : def;
}

void release(WrenHandle*& handle) {
  if (handle && g.vm) wrenReleaseHandle(g.vm, handle);
  handle = nullptr;
}

}  // namespace

void set_quit_fn(void (*quit)(int code)) { g_quit = quit; }

// --- lifecycle -----------------------------------------------------------------------------

void init(const char* command_line) {
  if (g.vm) return;
  debugger::set_request(debugger::parse_command_line(command_line));
  debugger::register_config();
  if (!g.allocator) g.allocator = vn::create_scoped("script", "core/runtime/script/vorn.script", __LINE__);
  g.parse_debug = vorn::io::exists(kParseDebugFile);

  if (vorn::settings::initialized() && vorn::io::exists(kSettingsFile)) {
    u64 size = 0;
    if (u8* text = vorn::io::read_file(kSettingsFile, &size)) {
      vorn::settings::load(kSettingsFile, (const char*)text, size);
      free(text);
    }
  }
  bool profiler =
      vorn::settings::initialized() ? vorn::settings::get_bool(kProfilerSetting, false) : false;
  spdlog::debug("vorn / script / profiler / enabled {}\n", profiler);

  add_core_classes();
  input::init();
  gc::init(g.allocator);
  wrenSetHeapWaitHook(gc::wait_for_sweep);
  WrenConfiguration config;
  configure(config);
  g.vm = wrenNewVM(&config);
  g.vm_generation += 1;
  runtime::set_interruptible_vm(g.vm);
  debugger::init(g.vm);
}

HeapSettings heap_settings(i32 default_growth) {
  HeapSettings h;
  h.initial_bytes = (u64)std::max(setting_int32(kInitialHeapSetting, kDefaultInitialHeap), kHeapFloor);
  h.min_bytes = (u64)std::max(setting_int32(kMinHeapSetting, kDefaultMinHeap), kHeapFloor);
  h.growth_percent = std::clamp(setting_int32(kHeapGrowthSetting, default_growth), 1, 10000);
  return h;
}

void configure(WrenConfiguration& config) {
  wrenInitConfiguration(&config);
  config.loadModuleFn = load_module;
  config.bindForeignMethodFn = bind_foreign_method;
  config.bindForeignClassFn = bind_foreign_class;
  config.writeFn = on_write;
  config.errorFn = on_error;
  config.traceFn = trace_hook;
  config.collectFn = nullptr;
  const HeapSettings heap = heap_settings(kDefaultHeapGrowth);
  config.initialHeapSize = heap.initial_bytes;
  config.minHeapSize = heap.min_bytes;
  config.heapGrowthPercent = heap.growth_percent;
  config.modulePathFn = module_path;
  config.debuggerEnabled = 1;
  config.breakOnUncaughtError = 1;
}

namespace {

// Imports the runtime module through "vorn.internal.runtime", constructs its `Runtime` through
// `signature` with the arguments `put` writes into slots 1 and up, and keeps the object and its
// call handles. A missing module or class, or a failed constructor, is logged and quits with 1.
template <typename Put>
bool construct_runtime(const char* module, const char* signature, int slots, Put put) {
  if (!g.vm) {
    spdlog::error("vorn / script / boot / no vm\n");
    request_quit(1);
    return false;
  }
  std::string source = std::string("import \"") + module + "\"";
  wrenInterpret(g.vm, "vorn.internal.runtime", source.c_str());
  // A runtime module that failed to load or lacks its class must not be used.
  if (!wrenHasModule(g.vm, module) || !wrenHasVariable(g.vm, module, "Runtime")) {
    spdlog::error("vorn / script / boot / the runtime module `{}` or its class `Runtime` is missing\n", module);
    request_quit(1);
    return false;
  }
  wrenEnsureSlots(g.vm, 1);
  wrenGetVariable(g.vm, module, "Runtime", 0);
  WrenHandle* runtime_class = wrenGetSlotHandle(g.vm, 0);
  WrenHandle* construct = wrenMakeCallHandle(g.vm, signature);
  wrenEnsureSlots(g.vm, slots);
  wrenSetSlotHandle(g.vm, 0, runtime_class);
  put();
  WrenInterpretResult result = call(g.vm, construct, "init_runtime_script");
  wrenReleaseHandle(g.vm, construct);
  wrenReleaseHandle(g.vm, runtime_class);
  if (result != WREN_RESULT_SUCCESS || wrenGetSlotType(g.vm, 0) == WREN_TYPE_NULL) {
    spdlog::error("vorn / script / boot / constructing the runtime failed\n");
    request_quit(1);
    return false;
  }
  g.runtime = wrenGetSlotHandle(g.vm, 0);
  g.tick = wrenMakeCallHandle(g.vm, "tick(_)");
  g.destroy = wrenMakeCallHandle(g.vm, "destroy()");
  g.ready = wrenMakeCallHandle(g.vm, "ready()");
  g.render_path = wrenMakeCallHandle(g.vm, "render_path(_)");
  return true;
}

}  // namespace

bool init_runtime_script(const char* command_line) {
  return construct_runtime("vorn/", "vorn(_)", 2,
                           [&] { wrenSetSlotString(g.vm, 1, command_line ? command_line : ""); });
}

bool init_release_runtime_script(const ReleaseEntry& entry) {
  debugger::set_release(true);
  return construct_runtime("vorn/vorn", "vorn(_,_,_,_)", 6, [&] {
    wrenSetSlotString(g.vm, 1, entry.module ? entry.module : "");
    wrenSetSlotString(g.vm, 2, entry.renderer && entry.renderer[0] ? entry.renderer : "none");
    wrenSetSlotString(g.vm, 3, entry.command_line ? entry.command_line : "");
    wrenSetSlotNewList(g.vm, 4);
    for (u32 i = 0; i < entry.type_count; ++i) {
      wrenSetSlotString(g.vm, 5, entry.types[i]);
      wrenInsertInList(g.vm, 4, -1, 5);
    }
  });
}

bool booted() { return g.runtime != nullptr; }

void ready() {
  if (g.vm) gc::set_ready();
  if (!g.vm || !g.runtime) return;
  input::ready();
  io::ready();
  wrenEnsureSlots(g.vm, 1);
  wrenSetSlotHandle(g.vm, 0, g.runtime);
  call(g.vm, g.ready, "ready");
}

void tick(double delta) {
  if (!g.vm || !g.runtime) return;
  gc::tick(g.vm);
  vorn::profiler::push("vorn.script.tick");
  debugger::poll(g.vm);
  wrenEnsureSlots(g.vm, 2);
  wrenSetSlotHandle(g.vm, 0, g.runtime);
  wrenSetSlotDouble(g.vm, 1, delta);
  call(g.vm, g.tick, "tick");
  vorn::profiler::pop();
}

static void (*g_destroy_step)(WrenVM*) = nullptr;

void set_destroy_step(void (*step)(WrenVM*)) { g_destroy_step = step; }

void destroy() {
  if (!g.vm) return;
  io::destroy();
  input::destroy();
  if (g.runtime) {
    wrenEnsureSlots(g.vm, 1);
    wrenSetSlotHandle(g.vm, 0, g.runtime);
    call(g.vm, g.destroy, "destroy");
  }
  if (g_destroy_step) g_destroy_step(g.vm);
  process::release_vm(g.vm);
  release(g.render_path);
  release(g.ready);
  release(g.destroy);
  release(g.tick);
  release(g.runtime);
  script::blocks::release_id_text_cache();
  release_frame_callbacks(g.vm);
  gc::shutdown(g.vm);
  runtime::set_interruptible_vm(nullptr);
  wrenFreeVM(g.vm);
  g.vm = nullptr;
  g.vm_generation += 1;
}

WrenVM* vm() { return g.vm; }
u64 vm_generation() { return g.vm_generation; }

WrenVM* exchange_vm_for_tests(WrenVM* vm) {
  WrenVM* was = g.vm;
  g.vm = vm;
  g.vm_generation += 1;
  return was;
}
bool destroyed() { return g.vm == nullptr; }
vn::Allocator* allocator() { return g.allocator; }
bool parse_debug() { return g.parse_debug; }

void set_tracking(int on) {
  if (g.vm) wrenSetTrackAllocations(g.vm, on);
}

void unload_module(const char* name) {
  if (g.vm && name) wrenUnloadModule(g.vm, name);
}

u64 bytes_allocated() { return g.vm ? wrenGetBytesAllocated(g.vm) : 0; }

// --- calls -----------------------------------------------------------------------------------

WrenInterpretResult call(WrenVM* vm, WrenHandle* method, const char* origin) {
  if (!vm) {
    spdlog::error("vorn / script / call / no vm, from `{}`\n", origin ? origin : "");
    return WREN_RESULT_RUNTIME_ERROR;
  }
  WrenCallState s;
  wrenGetCallState(vm, method, &s);
  // No call instruction takes more than 16 arguments: a 17-argument call handle would run
  // an instruction that is not a call, so it is refused like any other unsafe call.
  if (s.closure && s.fiber && s.apiStack && s.arity <= 16 && s.numFrames == 0 && s.apiOffset == 0 &&
      s.stackDepth >= s.arity)
    return wrenCall(vm, method);
  // A handle that was released (or never made by this VM) is never read: the registry says
  // so from its address alone.
  if (method && (!s.live || s.arity >= 18)) {
    spdlog::error(
        "vorn / script / call / STALE METHOD HANDLE {} from `{}` -- arity {} is not a real arity, the closure it "
        "points at has been freed\n",
        (const void*)method, origin ? origin : "", s.arity);
    vorn::callstack::print(1, 12);
    VORN_ASSERT_MSG(false, "stale wren handle: the closure a call handle points at has been freed");
    return WREN_RESULT_RUNTIME_ERROR;
  }
  spdlog::error(
      "vorn / script / call / unsafe wrenCall from `{}` -- fiber {}, apiStack {}, closure {}, numFrames {}, stack "
      "depth {}, arity {}, apiStack offset {}, foreignCallDepth {}\n",
      origin ? origin : "", s.fiber, s.apiStack, s.closure, s.numFrames, s.stackDepth, s.arity, s.apiOffset,
      s.foreignCallDepth);
  vorn::callstack::print(1, 12);
  return WREN_RESULT_RUNTIME_ERROR;
}

WrenInterpretResult call_receiver(WrenVM* vm, WrenHandle* method, WrenHandle* receiver, const char* origin) {
  bool is_object = false;
  u64 raw = vm && receiver ? wrenGetHandleBits(vm, receiver, &is_object) : 0;
  if (receiver && is_object) return call(vm, method, origin);
  spdlog::error("vorn / script / call / receiver is not an object, from `{}` -- handle {}, raw {:#x}\n",
                origin ? origin : "", receiver ? 1 : 0, raw);
  vorn::callstack::print(1, 12);
  return WREN_RESULT_RUNTIME_ERROR;
}

void abort_fiber(WrenVM* vm, const char* message) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, message ? message : "");
  wrenAbortFiber(vm, 0);
}

// --- output and errors -------------------------------------------------------------------------

// A script's own write without a line break (Sys.write) is logged as it is, named as the
// script's output (source file "script.write") so that checks of the engine's own messages
// pass it by.
void on_write(WrenVM*, const char* text, int line_break) {
  if (line_break)
    spdlog::info("{}\n", text ? text : "");
  else
    spdlog::default_logger_raw()->log(spdlog::source_loc{"script.write", 0, "on_write"}, spdlog::level::info, "{}", text ? text : "");
}

namespace {
bool module_style(const char* name) {
  const char* colon = name ? strchr(name, ':') : nullptr;
  return colon && colon[1] != '/' && colon[1] != '\\';
}

void flush_log() {
  if (auto logger = spdlog::default_logger()) logger->flush();
}
}  // namespace

void print_error_origin(WrenVM* vm, WrenErrorType kind, const char* module, int line) {
  const char* mark = kind == WREN_ERROR_STACK_TRACE ? "+" : "-";
  const char* tail = kind == WREN_ERROR_RUNTIME ? "\n" : "";
  if (!module) module = "<unknown>";
  if (module_style(module)) {
    if (const char* path = module_path(vm, module, nullptr)) {
      spdlog::error("  + from: {}:{}:1\n", path, line);
      free((void*)path);
    }
    flush_log();
    return;
  }
  size_t length = strlen(module);
  const char* ext = length > 5 && strcmp(module + length - 5, ".vorn") == 0 ? "" : ".wren";
  const char* shown = module;
  if (strncmp(module, "vorn/", 5) == 0) {
    shown = "[vorn]";
    ext = "";
  }
  spdlog::error("  {} from: {}{}:{}:1\n{}", mark, shown, ext, line, tail);
  flush_log();
}

void on_error(WrenVM* vm, WrenErrorType kind, const char* module, int line, const char* message) {
  const char* shown = module ? module : "<unknown>";
  switch (kind) {
    case WREN_ERROR_COMPILE:
      spdlog::error("[{} line {}] [Error] {}\n", shown, line, message ? message : "");
      print_error_origin(vm, kind, module, line);
      break;
    case WREN_ERROR_RUNTIME:
      spdlog::error("\n> [Error] {}\n", message ? message : "");
      print_error_origin(vm, kind, module, line);
      flush_log();
      // A script cut short by a stop signal ends an orderly shutdown, not a failed run.
      request_quit(wrenInterrupted(vm) ? 0 : 1);
      break;
    case WREN_ERROR_STACK_TRACE:
      spdlog::error("[{} line {}] in {}\n", shown, line, message ? message : "");
      print_error_origin(vm, kind, module, line);
      break;
    default:
      break;
  }
}

void print_stack(WrenVM* vm) {
  if (vm) wrenReportStack(vm);
}

const char* current_line(WrenVM* vm) {
  const char* module = nullptr;
  int line = 0;
  if (!vm || !wrenGetFrameInfo(vm, 0, &module, &line, nullptr)) return "[unknown line ?]";
  char buffer[4096];
  snprintf(buffer, sizeof(buffer), "[%s line %d]", module, line);
  return vorn::strings::find_text(vorn::strings::add(buffer));
}

const char* frame_name(WrenVM* vm, int n) {
  const char* function = nullptr;
  if (!vm || n < 0 || !wrenGetFrameInfo(vm, n, nullptr, nullptr, &function) || !function) return nullptr;
  return vorn::strings::find_text(vorn::strings::add(function));
}

// --- callbacks -------------------------------------------------------------------------------

namespace {
vorn::parray<Callback>* g_callbacks = nullptr;

vorn::parray<Callback>& callbacks() {
  if (!g_callbacks) {
    // Lives to the end of the process, past the script allocator's module scope.
    vn::Allocator* a = vn::default_allocator();
    void* memory = a->allocate(sizeof(vorn::parray<Callback>), alignof(vorn::parray<Callback>), __FILE__,
                               "vorn::script::create_callback", __LINE__);
    g_callbacks = new (memory) vorn::parray<Callback>(a);
    g_callbacks->_min_free = 65536;
  }
  return *g_callbacks;
}

Callback* find_callback(u32 handle) {
  if (!g_callbacks || !vorn::parray<Callback>::valid(*g_callbacks, handle)) return nullptr;
  return &(*g_callbacks)[handle];
}
}  // namespace

u32 create_callback(const Callback& prototype, i32 value) {
  auto& store = callbacks();
  Callback record = prototype;
  record.value = value;
  u32 handle = vorn::parray<Callback>::add(store, record);
  if (handle) store[handle].handle = handle;
  return handle;
}

bool get_callback(u32 handle, WrenVM** out_vm, WrenHandle** out_function, WrenHandle** out_call) {
  Callback* c = find_callback(handle);
  if (!c) return false;
  if (out_vm) *out_vm = c->vm;
  if (out_function) *out_function = c->function;
  if (out_call) *out_call = c->call;
  return true;
}

void set_callback_value(u32 handle, i32 value) {
  if (Callback* c = find_callback(handle)) c->value = value;
}

i32 get_callback_value(u32 handle) {
  Callback* c = find_callback(handle);
  return c ? c->value : 0;
}

u64 callback_count() { return g_callbacks ? (u64)vorn::parray<Callback>::size(*g_callbacks) : 0; }

bool remove_callback(u32 handle) {
  if (!find_callback(handle)) return false;
  return vorn::parray<Callback>::remove(*g_callbacks, handle, nullptr);
}

void call_callback(u32 handle) {
  Callback* c = find_callback(handle);
  if (!c) return;
  WrenVM* vm = c->vm;
  WrenHandle* call_handle = c->call;
  if (!vm) return;
  // A released function handle is never read.
  if (!wrenIsHandleLive(vm, c->function)) {
    spdlog::error("vorn / script / call / callback {} holds a released function handle\n", handle);
    return;
  }
  wrenEnsureSlots(vm, 1);
  wrenSetSlotHandle(vm, 0, c->function);
  call(vm, call_handle, "call_callback");
}

}  // namespace vorn::script
