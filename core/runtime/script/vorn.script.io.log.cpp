// "vorn/io": the engine log for scripts (IO.get_log, IO.get_log_seq, IO.get_log_messages),
// log capture handed to a script function once per frame (IO.set_log) and IO.printf.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tasks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::io {

namespace {

const std::thread::id g_main_thread = std::this_thread::get_id();

// Text of every message logged since the last flush, in logging order.
std::mutex g_capture_lock;
vn::Array<u8>* g_capture = nullptr;

void append(const char* text, i32 length) {
  std::lock_guard<std::mutex> l(g_capture_lock);
  if (g_capture && text && length > 0)
    for (i32 i = 0; i < length; ++i) vn::array::push(*g_capture, (u8)text[i]);
}

void free_capture() {
  std::lock_guard<std::mutex> l(g_capture_lock);
  if (!g_capture) return;
  VN_DELETE(vn::default_allocator(), g_capture);
  g_capture = nullptr;
}

// One IO.set_log call: the function, its call handle and the two ticks that serve it.
struct LogListener {
  WrenVM* vm;
  WrenHandle* fn;
  WrenHandle* call;
  u32 flusher;
  u32 teardown;
};
vn::Array<LogListener*>* g_listeners = nullptr;

vn::Array<LogListener*>& listeners() {
  if (!g_listeners)
    g_listeners = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_set_log", vn::Array<LogListener*>,
                             vn::default_allocator());
  return *g_listeners;
}

void release_handles(LogListener* l) {
  if (l->fn) wrenReleaseHandle(l->vm, l->fn);
  if (l->call) wrenReleaseHandle(l->vm, l->call);
  l->fn = l->call = nullptr;
}

bool any_live_listener() {
  if (g_listeners)
    for (LogListener* l : *g_listeners)
      if (l->fn) return true;
  return false;
}

// Capture stops once no function is left to receive it.
void stop_capture_when_unused() {
  if (any_live_listener()) return;
  runtime::log_set_callback([](const char*, i32) {});
  free_capture();
}

void flush(LogListener* listener) {
  if (!listener->fn) return;
  profiler::push("script.io.log_flush");
  // Lines other threads logged join the capture first.
  runtime::log_deliver_pending();
  std::string copy;
  {
    std::lock_guard<std::mutex> l(g_capture_lock);
    if (g_capture && g_capture->count) {
      copy.assign((const char*)g_capture->items, (size_t)g_capture->count);
      g_capture->count = 0;
    }
  }
  if (!copy.empty()) {
    WrenVM* vm = listener->vm;
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, listener->fn);
    wrenSetSlotBytes(vm, 1, copy.data(), copy.size());
    call(vm, listener->call, "operator()");
  }
  profiler::pop();
}

void teardown(LogListener* listener) {
  runtime::log_set_callback([](const char*, i32) {});
  free_capture();
  release_handles(listener);
  if (listener->flusher && frame::ticks_initialized()) frame::tick_off(listener->flusher);
  listener->flusher = 0;
}

// --- script methods --------------------------------------------------------------------------

void vorn_io_IO_get_log(WrenVM* vm) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  i64 count = slot_i64(vm, 1);
  if (count == 0) return;
  std::vector<std::string> lines;
  runtime::log_last_formatted((u64)count, lines);
  for (const std::string& line : lines) {
    wrenSetSlotString(vm, 1, line.c_str());
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_io_IO_get_log_seq(WrenVM* vm) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)runtime::log_message_counter());
}

void vorn_io_IO_get_log_messages(WrenVM* vm) {
  u64 since = (u64)slot_i64(vm, 1);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  std::vector<runtime::LogMessage> messages;
  runtime::log_messages_since(since, messages);
  for (const runtime::LogMessage& m : messages) {
    wrenSetSlotNewList(vm, 1);
    wrenSetSlotDouble(vm, 2, (double)m.sequence);
    wrenInsertInList(vm, 1, -1, 2);
    auto name = spdlog::level::to_string_view((spdlog::level::level_enum)m.level);
    wrenSetSlotBytes(vm, 2, name.data(), name.size());
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotDouble(vm, 2, (double)m.count);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotBytes(vm, 2, m.text.data(), m.text.size());
    wrenInsertInList(vm, 1, -1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_io_IO_set_log(WrenVM* vm) {
  if (std::this_thread::get_id() != g_main_thread) {
    abort_fiber(vm, "vorn / io / set_log is only available on the main thread");
    return;
  }
  if (!frame::ticks_initialized()) {
    spdlog::error("vorn / io / set_log / the frame ticks are not running, nothing will be captured\n");
    return;
  }
  {
    std::lock_guard<std::mutex> l(g_capture_lock);
    if (!g_capture)
      g_capture = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_set_log", vn::Array<u8>, vn::default_allocator(), 1);
  }
  LogListener* listener = VN_NEW_TAG(vn::default_allocator(), "vorn_io_IO_set_log", LogListener);
  listener->vm = vm;
  listener->fn = wrenGetSlotHandle(vm, 1);
  listener->call = wrenMakeCallHandle(vm, "call(_)");
  runtime::log_set_callback(append);
  listener->flusher = frame::tick_on(frame::kSectionInternal, [listener](double) { flush(listener); }, 0.0f);
  listener->teardown = frame::tick_on(frame::kSectionShutdown, [listener](double) { teardown(listener); }, 0.0f);
  vn::array::push(listeners(), listener);
}

void vorn_io_IO_printf(WrenVM* vm) {
  if (const char* text = slot_text(vm, 1)) puts(text);
}

const Entry kEntries[] = {
    {"get_log(_)", vorn_io_IO_get_log},
    {"set_log(_)", vorn_io_IO_set_log},
    {"get_log_seq()", vorn_io_IO_get_log_seq},
    {"get_log_messages(_)", vorn_io_IO_get_log_messages},
    {"printf(_)", vorn_io_IO_printf},
};

WrenForeignMethodFn bind_log(const char* class_name, bool is_static, const char* signature) {
  if (!is_static || strcmp(class_name, "IO") != 0) return nullptr;
  for (const Entry& e : kEntries)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

// The VM's functions stop receiving log text; their ticks go.
void release_log_vm(WrenVM* vm) {
  if (!vm || !g_listeners) return;
  bool any = false;
  for (u64 i = 0; i < g_listeners->count;) {
    LogListener* l = g_listeners->items[i];
    if (l->vm != vm) {
      ++i;
      continue;
    }
    any = true;
    release_handles(l);
    if (frame::ticks_initialized()) {
      if (l->flusher) frame::tick_off(l->flusher);
      if (l->teardown) frame::tick_off(l->teardown);
    }
    vn::array::remove_ordered(*g_listeners, i);
    VN_DELETE(vn::default_allocator(), l);
  }
  if (any) stop_capture_when_unused();
}

VORN_IO_SECTION(log_section, "log", bind_log, nullptr, release_log_vm);

}  // namespace

u32 log_listener_count() {
  u32 n = 0;
  if (g_listeners)
    for (LogListener* l : *g_listeners)
      if (l->fn) ++n;
  return n;
}

u64 log_captured_bytes() {
  std::lock_guard<std::mutex> l(g_capture_lock);
  return g_capture ? g_capture->count : 0;
}

}  // namespace vorn::script::io
