#include "core/runtime/vorn.runtime.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.profiler.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::runtime {
namespace {

Status g_status;
bool g_destroyed = false;
void (*g_quit_request)() = nullptr;

// Clock: seconds of CLOCK_MONOTONIC minus a base; 0 until started.
std::atomic<bool> g_clock_started{false};
std::atomic<double> g_clock_base{0.0};

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct FrameCounters {
  u64 index = 0;
  double start = 0.0;
  double last = 0.0;
  double delta = 0.0;
};
FrameCounters g_frame;

}  // namespace

// --- clock ---------------------------------------------------------------------------------

void init_clock() {
  g_clock_base.store(monotonic_seconds(), std::memory_order_relaxed);
  g_clock_started.store(true, std::memory_order_release);
}

double now() {
  if (!g_clock_started.load(std::memory_order_relaxed)) return 0.0;
  return monotonic_seconds() - g_clock_base.load(std::memory_order_relaxed);
}

void reset_clock() { init_clock(); }

void advance_clock(double seconds) {
  double base = g_clock_base.load(std::memory_order_relaxed);
  while (!g_clock_base.compare_exchange_weak(base, base - seconds, std::memory_order_relaxed)) {
  }
}

void frame_counters_begin() {
  g_frame.start = now();
  g_frame.index += 1;
}

double frame_counters_delta() {
  if (g_frame.last == 0.0) g_frame.last = now();
  double t = now();
  double d = t - g_frame.last;
  g_frame.last = t;
  if (!(d > 0.0)) d = 1.0 / 60.0;
  g_frame.delta = d;
  return d;
}

// --- status --------------------------------------------------------------------------------

void scan_run_tests(Status& status, const char* command_line) {
  if (!command_line) return;
  const char* at = strstr(command_line, "--run-tests");
  if (!at) return;
  status.run_tests = true;
  const char* p = at + strlen("--run-tests");
  if (*p != '=') return;
  ++p;
  size_t n = 0;
  while (p[n] && p[n] != '"' && p[n] != ' ' && n < 127) {
    status.run_tests_filter[n] = p[n];
    ++n;
  }
  status.run_tests_filter[n] = 0;
}

void scan_run_tests(const char* command_line) { scan_run_tests(g_status, command_line); }
bool run_tests_requested() { return g_status.run_tests; }
const char* run_tests_filter() { return g_status.run_tests_filter; }
void set_boot_start(double seconds) { g_status.boot_start = seconds; }
double time_since_boot() { return now() - g_status.boot_start; }

void log_boot_step(const char* label, double start) {
  spdlog::info("vorn / runtime / boot / {} took {:.3f}ms\n", label ? label : "", (now() - start) * 1000.0);
}

bool quit(Status& status, i32 code) {
  if (status.quitting) return false;
  status.quitting = true;
  status.exit_code = code;
  // The lists are looked up when their turn comes: a before callback may add to "on".
  for (u8 kind : {frame::kTickBefore, frame::kTickOn, frame::kTickAfter})
    if (vn::Array<u32>* list = frame::section_list(frame::kSectionShutdown, kind)) frame::run_tick_list(0.0, *list);
  if (auto logger = spdlog::default_logger()) logger->flush();
  return true;
}

void quit(int code) {
  if (!quit(g_status, code)) return;
  if (g_quit_request) g_quit_request();
}

bool quitting() { return g_status.quitting; }
int exit_code() { return g_status.exit_code; }
void set_quit_request(void (*request)()) { g_quit_request = request; }

// --- start-up ------------------------------------------------------------------------------

void init(int argc, char** argv, const char* command_line) {
  (void)argc;
  (void)argv;
  init_events();
  setup_logging(command_line);
  scan_run_tests(command_line);
  spdlog::debug("vorn / Engine / args `{}`", command_line ? command_line : "");
  vorn::strings::init();
  frame::init_ticks();
  init_clock();
  set_boot_start(now());
  profiler::init_capture();
  vorn::random::init();
  wire::init();

  vorn::test::register_all();
  if (run_tests_requested()) {
    vorn::test::run(run_tests_filter());
    int failed = vorn::test::last_failed();
    // POSIX keeps only the low 8 bits of an exit code: cap it so failures never read as success.
    quit(failed > 125 ? 125 : failed);
    return;
  }
  spdlog::info("vorn / runtime / nothing to run yet: start with --run-tests[=filter]\n");
  quit(0);
}

void destroy() {
  if (g_destroyed) return;
  g_destroyed = true;
  spdlog::debug("vorn / runtime / destroy\n");
  vorn::test::clear();
  wire::shutdown();
  vorn::random::shutdown();
  frame::shutdown_ticks();
  profiler::shutdown_capture();
  vorn::strings::shutdown();
  shutdown_events();
  stop_file_logs();
  if (auto logger = spdlog::default_logger()) logger->flush();
}

// --- runtime events ------------------------------------------------------------------------

namespace {

struct Listener {
  ID32 id;
  EventFn callback;
  UUID handle;
  bool removed;
};

struct BatchItem {
  ID32 id;
  EventData* payload;
};

vn::Array<Listener*>* g_listeners = nullptr;
vn::Array<BatchItem*>* g_batch = nullptr;
i32 g_emit_depth = 0;
bool g_listeners_dirty = false;

void free_listener(u64 at) {
  Listener* l = (*g_listeners)[at];
  vn::array::remove_swap(*g_listeners, at);
  delete l;
}

// Drops listeners removed while an emission was delivering.
void sweep_listeners() {
  if (g_emit_depth > 0 || !g_listeners_dirty || !g_listeners) return;
  for (u64 i = 0; i < g_listeners->count;) {
    if ((*g_listeners)[i]->removed)
      free_listener(i);
    else
      ++i;
  }
  g_listeners_dirty = false;
}

void copy_payload(const EventData& from, EventData& to) {
  for (const auto& e : from.values) {
    const EventValue& v = e.value;
    to.set(v.key, v.kind, v.data, v.size);
  }
}

void release_batch() {
  if (!g_batch) return;
  for (BatchItem* item : *g_batch) {
    VN_DELETE(core::alloc(), item->payload);
    VN_DELETE(core::alloc(), item);
  }
  vn::array::clear(*g_batch);
}

}  // namespace

EventData::EventData(vn::Allocator* a) : values(a), allocator(a) {}

EventData::~EventData() {
  for (auto& e : values)
    if (e.value.data) allocator->deallocate(e.value.data);
}

void EventData::set(ID32 key, u8 kind, const void* bytes, u32 size) {
  if (EventValue* old = vn::hash::get_ptr(values, key))
    if (old->data) allocator->deallocate(old->data);
  u32 stored = kind == kEventText ? size + 1 : size;
  void* data = stored ? VN_ALLOC_TAG(allocator, stored, 8, "emit") : nullptr;
  if (data && size && bytes) memcpy(data, bytes, size);
  if (data && kind == kEventText) ((char*)data)[size] = 0;
  vn::hash::set(values, key, EventValue{key, kind, size, data});
}

void EventData::set_number(ID32 key, double value) { set(key, kEventNumber, &value, 8); }
void EventData::set_text(ID32 key, const char* text) {
  set(key, kEventText, text ? text : "", text ? (u32)strlen(text) : 0);
}
void EventData::set_id(ID32 key, ID32 value) { set(key, kEventId, &value, 4); }

const EventValue* EventData::get(ID32 key) const {
  return vn::hash::get_ptr(const_cast<vn::Hash<EventValue>&>(values), key);
}

double EventData::number(ID32 key, double def) const {
  const EventValue* v = get(key);
  if (!v || v->kind != kEventNumber || !v->data) return def;
  double d;
  memcpy(&d, v->data, 8);
  return d;
}

ID32 EventData::id(ID32 key) const {
  const EventValue* v = get(key);
  if (!v || v->kind != kEventId || !v->data) return 0;
  ID32 out;
  memcpy(&out, v->data, 4);
  return out;
}

const char* EventData::text(ID32 key) const {
  const EventValue* v = get(key);
  return v && v->kind == kEventText ? (const char*)v->data : nullptr;
}

void init_events() {
  if (g_listeners) return;
  g_listeners = VN_NEW_TAG(core::alloc(), "init", vn::Array<Listener*>, core::alloc());
  g_batch = VN_NEW_TAG(core::alloc(), "init", vn::Array<BatchItem*>, core::alloc());
}

void shutdown_events() {
  if (!g_listeners) return;
  for (Listener* l : *g_listeners) delete l;
  VN_DELETE(core::alloc(), g_listeners);
  g_listeners = nullptr;
  release_batch();
  VN_DELETE(core::alloc(), g_batch);
  g_batch = nullptr;
}

UUID listen(ID32 id, EventFn callback) {
  if (!g_listeners) return UUID{0, 0};
  Listener* l = new Listener{id, std::move(callback), core::uuid_random(), false};
  vn::array::push(*g_listeners, l);
  return l->handle;
}

void unlisten(const UUID& handle) {
  if (!g_listeners) return;
  for (u64 i = 0; i < g_listeners->count; ++i) {
    Listener* l = (*g_listeners)[i];
    if (l->removed || !(l->handle == handle)) continue;
    if (g_emit_depth > 0) {
      // Delivering: the entry stays in place (nobody is skipped) and is never called again.
      l->removed = true;
      l->callback = nullptr;
      g_listeners_dirty = true;
    } else {
      free_listener(i);
    }
    return;
  }
}

void emit(ID32 id, EventData& payload, bool re_emission) {
  if (!re_emission) {
    payload.set_id(kEventType, id);
    if (g_batch) {
      BatchItem* item = VN_NEW_TAG(core::alloc(), "emit", BatchItem);
      item->id = id;
      item->payload = VN_NEW_TAG(core::alloc(), "emit", EventData, core::alloc());
      copy_payload(payload, *item->payload);
      vn::array::push(*g_batch, item);
    }
  }
  if (!g_listeners) return;
  g_emit_depth += 1;
  u64 n = g_listeners->count;
  for (u64 i = 0; i < n && i < g_listeners->count; ++i) {
    Listener* l = (*g_listeners)[i];
    if (l->removed || !l->callback) continue;
    if (l->id == id || l->id == kEventAll) l->callback(id, payload);
  }
  g_emit_depth -= 1;
  sweep_listeners();
}

void emit_id(ID32 id) {
  vn::ArenaAllocator<64> arena(vn::scratch_allocator());
  EventData payload(&arena);
  emit(id, payload, false);
}

void emit_empty(ID32 id) { emit_id(id); }

u64 event_batch_size() { return g_batch ? g_batch->count : 0; }

// --- system cursor requests ----------------------------------------------------------------

namespace {

struct CursorRequest {
  i32 cursor, owner, priority, sequence;
};

struct Cursors {
  CursorRequest table[kMaxCursorRequests];
  i32 count = 0;
  i32 sequence = 0;
  i32 current = 0;
  void (*install)(i32) = nullptr;
};
Cursors g_cursors;

}  // namespace

void apply_mouse_system_cursor() {
  i32 winner = kDefaultCursor, best_priority = -1, best_sequence = -1;
  for (i32 i = 0; i < g_cursors.count; ++i) {
    const CursorRequest& r = g_cursors.table[i];
    if (r.priority > best_priority || (r.priority == best_priority && r.sequence >= best_sequence)) {
      winner = r.cursor;
      best_priority = r.priority;
      best_sequence = r.sequence;
    }
  }
  if (winner == g_cursors.current) return;
  g_cursors.current = winner;
  if (g_cursors.install) g_cursors.install(winner);
}

void push_mouse_system_cursor(i32 cursor, i32 owner, i32 priority) {
  if (cursor == 0) return;
  i32 sequence = ++g_cursors.sequence;
  for (i32 i = 0; i < g_cursors.count; ++i) {
    CursorRequest& r = g_cursors.table[i];
    if (r.owner != owner) continue;
    r.cursor = cursor;
    r.priority = priority;
    r.sequence = sequence;
    apply_mouse_system_cursor();
    return;
  }
  if (g_cursors.count >= kMaxCursorRequests) return;
  g_cursors.table[g_cursors.count++] = CursorRequest{cursor, owner, priority, sequence};
  apply_mouse_system_cursor();
}

void pop_mouse_system_cursor(i32 owner) {
  for (i32 i = 0; i < g_cursors.count; ++i) {
    if (g_cursors.table[i].owner != owner) continue;
    g_cursors.table[i] = g_cursors.table[g_cursors.count - 1];
    g_cursors.count -= 1;
    apply_mouse_system_cursor();
    return;
  }
}

i32 current_mouse_system_cursor() { return g_cursors.current; }
i32 mouse_system_cursor_requests() { return g_cursors.count; }
void set_mouse_system_cursor_handler(void (*install)(i32 cursor)) { g_cursors.install = install; }

}  // namespace vorn::runtime

namespace vorn::frame {

u64 index() { return runtime::g_frame.index; }
double delta() { return runtime::g_frame.delta; }
double start_time() { return runtime::g_frame.start; }

void tick_frame_events() {
  profiler::push("vorn::frame::tick_frame_events");
  if (runtime::g_batch) {
    u64 n = runtime::g_batch->count;
    for (u64 i = 0; i < n; ++i) {
      runtime::BatchItem* item = (*runtime::g_batch)[i];
      runtime::emit(runtime::kEventBatch, *item->payload, true);
    }
    // Events emitted by batch listeners were delivered at once; their copies go too.
    runtime::release_batch();
  }
  profiler::pop();
}

}  // namespace vorn::frame
