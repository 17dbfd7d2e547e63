// "vorn: profiler": script zones on the profiler capture, its recording switch, and queries
// whose rows come back in a frame block of the engine's result type
// "vorn: profiler/result.block"; the query row gets "found", "truncated" and "scanned" written
// back. Fields a block lacks are skipped.

#include <cstring>
#include <vector>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/script/vorn.script.rows.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::script {

namespace {

using vorn::blocks::BlockFieldType;
using vorn::blocks::BlockInstance;
using vorn::blocks::BlockStruct;

constexpr const char kProfilerResultName[] = "vorn: profiler/result.block";
constexpr const char kProfilerResultText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"name\" type = \"id32\" }\n"
    "    { name = \"lane\" type = \"id32\" }\n"
    "    { name = \"frame\" type = \"number\" default = 0 }\n"
    "    { name = \"depth\" type = \"number\" default = 0 }\n"
    "    { name = \"t\" type = \"number\" default = 0 }\n"
    "    { name = \"duration\" type = \"number\" default = 0 }\n"
    "    { name = \"self\" type = \"number\" default = 0 }\n"
    "  ]\n"
    "}\n";

// Span names of the traced Profiler calls (the VM's names for them).
constexpr const char kProfilerBeginCall[] = "Profiler metaclass.begin(_)";
constexpr const char kProfilerEndCall[] = "Profiler metaclass.end()";
constexpr const char kProfilerRecordingCall[] = "Profiler metaclass.recording=(_)";

ID32 profb_result_type() {
  if (!vorn::blocks::initialized() || !strings::initialized()) return 0;
  ID32 type = strings::add(kProfilerResultName);
  if (!vorn::blocks::has_block(type) && !vorn::blocks::define(type, kProfilerResultText, sizeof(kProfilerResultText) - 1)) return 0;
  return type;
}

i32 profb_number_field(BlockStruct b, const char* name) {
  return row_field(b, name, BlockFieldType::number, BlockFieldType::float64);
}

// Query settings from the row; fields it lacks keep their defaults.
profiler::ProfilerQuery profb_read_query(BlockStruct b, BlockInstance x) {
  profiler::ProfilerQuery q;
  auto text = [&](const char* field) -> const char* {
    i32 f = row_field(b, field, BlockFieldType::id32, BlockFieldType::id32);
    if (f < 0) return "";
    ID32 id = vorn::blocks::field_value(b, x, f).as.id_32;
    const char* t = id ? strings::find(id) : nullptr;
    return t ? t : "";
  };
  auto number = [&](const char* field, i32 fallback) {
    i32 f = profb_number_field(b, field);
    f64 n = fallback;
    if (f < 0 || !vorn::blocks::scalar_number(vorn::blocks::field_value(b, x, f), &n) || !(n == n)) return fallback;
    if (n > 2147483647.0) return (i32)2147483647;
    if (n < -2147483648.0) return (i32)(-2147483647 - 1);
    return (i32)n;
  };
  q.name = text("name");
  q.lane = text("lane");
  const char* match = text("match");
  q.match = !strcmp(match, "exact")    ? profiler::QueryMatch::exact
            : !strcmp(match, "prefix") ? profiler::QueryMatch::prefix
                                       : profiler::QueryMatch::contains;
  q.frames = number("frames", 1);
  q.depth = number("depth", 2);
  q.limit = number("limit", 256);
  return q;
}

void vorn_profiler_begin(WrenVM* vm) {
  const char* text = "zone";
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NULL && !read_string(vm, 1, "name", &text)) return;
  // The host traces every foreign call as a span that the VM closes when the call returns, so
  // the zone cannot simply open on top of it: the call's span is closed first, the zone opens,
  // and a span for the rest of the call opens inside it for the VM to close.
  profiler::pop_span();
  profiler::push(text);  // the capture copies the name
  profiler::push_span(kProfilerBeginCall, 1);
}

// The same dance the other way: the call's span, then the zone close, and the rest of the call
// gets a span after the zone.
void vorn_profiler_end(WrenVM*) {
  profiler::pop_span();
  profiler::pop();
  profiler::push_span(kProfilerEndCall, 1);
}

void vorn_profiler_recording(WrenVM* vm) { wrenSetSlotBool(vm, 0, profiler::is_recording()); }

void vorn_profiler_set_recording(WrenVM* vm) {
  bool on = false;
  if (!read_bool(vm, 1, "recording", &on) || on == profiler::is_recording()) return;
  // Keeps the traced call balanced: its span opened while recording is closed before pausing,
  // and one opens after starting for the VM to close.
  if (!on) profiler::pop_span();
  profiler::set_recording(on);
  if (on) profiler::push_span(kProfilerRecordingCall, 1);
}

void vorn_profiler_clear(WrenVM*) { profiler::clear(); }

void vorn_profiler_frame_count(WrenVM* vm) { wrenSetSlotDouble(vm, 0, profiler::frame_count()); }

void vorn_profiler_current_name(WrenVM* vm) {
  i32 n = 0;
  if (!read_int32(vm, 1, "depth", &n)) return;
  const char* name = n >= 0 ? frame_name(vm, n) : nullptr;
  if (name)
    wrenSetSlotString(vm, 0, name);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_profiler_query(WrenVM* vm) {
  u32 block = 0, instance = 0;
  if (!read_handle(vm, 1, "block", &block) || !read_handle(vm, 2, "instance", &instance)) return;
  BlockStruct b = block;
  BlockInstance x = instance;
  if (!b || !vorn::blocks::valid_block(b) || !vorn::blocks::valid_instance(b, x)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  profiler::ProfilerQuery q = profb_read_query(b, x);
  vn::Array<profiler::QueryRow> rows(vn::scratch_allocator());
  u32 scanned = 0;
  bool truncated = false;
  q.run(rows, &scanned, &truncated);

  if (i32 f = profb_number_field(b, "scanned"); f >= 0) vorn::blocks::field_set<f64>(b, x, f, -1, scanned);
  if (i32 f = row_field(b, "truncated", BlockFieldType::boolean, BlockFieldType::boolean); f >= 0)
    vorn::blocks::field_set<bool>(b, x, f, -1, truncated);
  if (i32 f = profb_number_field(b, "found"); f >= 0) vorn::blocks::field_set<f64>(b, x, f, -1, (f64)rows.count);

  ID32 type = profb_result_type();
  BlockStruct out = type ? vorn::blocks::create_frame_block(type) : BlockStruct(0);
  if (!out || !vorn::blocks::valid_block(out)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  i32 f_name = row_field(out, "name", BlockFieldType::id32, BlockFieldType::id32),
      f_lane = row_field(out, "lane", BlockFieldType::id32, BlockFieldType::id32),
      f_frame = profb_number_field(out, "frame"), f_depth = profb_number_field(out, "depth"),
      f_t = profb_number_field(out, "t"), f_duration = profb_number_field(out, "duration"),
      f_self = profb_number_field(out, "self");
  // Lane names are read under the capture lock, zone names after it (the name table has its own).
  std::vector<ID32> lane_ids;
  profiler::lock_capture();
  for (u32 i = 0; i < profiler::lane_count(); ++i) {
    profiler::Lane* lane = profiler::lane_at(i);
    lane_ids.push_back(strings::add(lane && lane->name ? lane->name : ""));
  }
  profiler::unlock_capture();
  for (const profiler::QueryRow& r : rows) {
    BlockInstance y = vorn::blocks::add(out);
    if (!y || !vorn::blocks::valid_instance(out, y)) continue;
    if (f_name >= 0) {
      const char* text = profiler::name_at(r.name);
      vorn::blocks::field_set<ID32>(out, y, f_name, -1, strings::add(text ? text : ""));
    }
    if (f_lane >= 0) vorn::blocks::field_set<ID32>(out, y, f_lane, -1, r.lane < lane_ids.size() ? lane_ids[r.lane] : strings::add(""));
    if (f_frame >= 0) vorn::blocks::field_set<f64>(out, y, f_frame, -1, (f64)r.frame);
    if (f_depth >= 0) vorn::blocks::field_set<f64>(out, y, f_depth, -1, r.depth);
    if (f_t >= 0) vorn::blocks::field_set<f64>(out, y, f_t, -1, r.t);
    if (f_duration >= 0) vorn::blocks::field_set<f64>(out, y, f_duration, -1, r.duration);
    if (f_self >= 0) vorn::blocks::field_set<f64>(out, y, f_self, -1, r.self);
  }
  wrenSetSlotDouble(vm, 0, (u32)out);
}

#define PF(sig, fn) {"vorn: profiler", "Profiler", sig, fn}
const CoreBinding kProfilerBindings[] = {
    PF("begin(_)", vorn_profiler_begin),
    PF("end()", vorn_profiler_end),
    PF("recording", vorn_profiler_recording),
    PF("recording=(_)", vorn_profiler_set_recording),
    PF("clear()", vorn_profiler_clear),
    PF("frame_count", vorn_profiler_frame_count),
    PF("current_name_(_)", vorn_profiler_current_name),
    PF("query_(_,_)", vorn_profiler_query),
};
#undef PF

}  // namespace

namespace core_classes {
Table profiler_table() { return {kProfilerBindings, (u32)(sizeof(kProfilerBindings) / sizeof(kProfilerBindings[0]))}; }
}  // namespace core_classes

}  // namespace vorn::script
