// "vorn/io": plot series for scripts (IO.plot_define, IO.plot, IO.plot_list, IO.plot_history,
// IO.plot_latest, IO.plot_average). Ids are interned names, shared with the engine's series.

#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::io {

namespace {

const std::thread::id g_main_thread = std::this_thread::get_id();

constexpr ID32 kCount = core::id32("count");
constexpr ID32 kBytes = core::id32("bytes");
constexpr ID32 kSeconds = core::id32("time_seconds");
constexpr ID32 kMilliseconds = core::id32("time_ms");
static_assert(kSeconds == 0xf3fb18eeu && kMilliseconds == 0xf9d442b5u);

// The interned id of slot 1; false after aborting the fiber for a non-string.
bool read_id(WrenVM* vm, ID32* out) {
  const char* name = nullptr;
  if (!read_string(vm, 1, "plot id", &name)) return false;
  // The plot service and the string table belong to the main thread.
  if (std::this_thread::get_id() != g_main_thread) {
    abort_fiber(vm, "vorn / plot / plots are only available on the main thread");
    return false;
  }
  *out = strings::initialized() ? strings::add(name) : core::hash_32(name, (u32)strlen(name));
  return true;
}

void vorn_io_IO_plot_define_3(WrenVM* vm) {
  ID32 id;
  if (!read_id(vm, &id)) return;
  plot::define(id, (u32)slot_i32(vm, 2), slot_i32(vm, 3), kCount);
}

void vorn_io_IO_plot_define_4(WrenVM* vm) {
  ID32 id;
  if (!read_id(vm, &id)) return;
  int length = 0;
  const char* display = slot_bytes(vm, 4, &length);
  ID32 unit = display ? core::hash_32(display, (u32)length) : 0;
  bool known = length > 0 && (unit == kCount || unit == kBytes || unit == kSeconds || unit == kMilliseconds);
  if (!known) {
    spdlog::warn("vorn / plot / unknown display kind `{}` for `{}`, using count\n", display ? display : "",
                 slot_text(vm, 1));
    unit = kCount;
  }
  plot::define(id, (u32)slot_i32(vm, 2), slot_i32(vm, 3), unit);
}

void vorn_io_IO_plot(WrenVM* vm) {
  ID32 id;
  if (!read_id(vm, &id)) return;
  double value = 0.0;
  if (!read_number(vm, 2, "value", &value)) return;
  if (plot::initialized()) plot::record(id, value);
}

void vorn_io_IO_plot_list(WrenVM* vm) {
  if (std::this_thread::get_id() != g_main_thread) {
    abort_fiber(vm, "vorn / plot / plots are only available on the main thread");
    return;
  }
  vn::Array<ID32> ids(vn::scratch_allocator());
  if (plot::initialized()) plot::list(ids);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : ids) {
    wrenSetSlotDouble(vm, 1, (double)id);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_io_IO_plot_history(WrenVM* vm) {
  ID32 id;
  if (!read_id(vm, &id)) return;
  vn::Array<plot::Sample> samples(vn::scratch_allocator());
  if (plot::initialized()) plot::history(id, samples);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  for (const plot::Sample& s : samples) {
    wrenSetSlotNewList(vm, 1);
    wrenSetSlotDouble(vm, 2, s.value);
    wrenInsertInList(vm, 1, -1, 2);
    wrenSetSlotDouble(vm, 2, (double)s.frame);
    wrenInsertInList(vm, 1, -1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_io_IO_plot_latest(WrenVM* vm) {
  ID32 id;
  if (!read_id(vm, &id)) return;
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, plot::initialized() ? plot::latest(id) : 0.0);
}

void vorn_io_IO_plot_average(WrenVM* vm) {
  ID32 id;
  if (!read_id(vm, &id)) return;
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, plot::initialized() ? plot::average(id) : 0.0);
}

const Entry kEntries[] = {
    {"plot_define(_,_,_)", vorn_io_IO_plot_define_3},
    {"plot_define(_,_,_,_)", vorn_io_IO_plot_define_4},
    {"plot(_,_)", vorn_io_IO_plot},
    {"plot_list()", vorn_io_IO_plot_list},
    {"plot_history(_)", vorn_io_IO_plot_history},
    {"plot_latest(_)", vorn_io_IO_plot_latest},
    {"plot_average(_)", vorn_io_IO_plot_average},
};

WrenForeignMethodFn bind_plot(const char* class_name, bool is_static, const char* signature) {
  if (!is_static || strcmp(class_name, "IO") != 0) return nullptr;
  for (const Entry& e : kEntries)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

VORN_IO_SECTION(plot_section, "plot", bind_plot, nullptr, nullptr);

}  // namespace

}  // namespace vorn::script::io
