#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <uv.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.shape2d.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.net.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.game.h"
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

// Fast clock: monotonic seconds = mono_ref + (tsc - tsc_ref) * period, published under a
// sequence counter (odd while the main thread rewrites it).
struct FastClock {
  std::atomic<u32> sequence{0};
  std::atomic<bool> usable{false};
  std::atomic<u64> tsc_ref{0};
  std::atomic<double> mono_ref{0.0};
  std::atomic<double> period{0.0};
  u64 tsc_start = 0;
  double mono_start = 0.0;
};
FastClock g_fast;

#if defined(__x86_64__)
inline u64 read_tsc() { return __builtin_ia32_rdtsc(); }

// The counter must tick at a constant rate through power states to stand in for the clock.
bool tsc_is_steady() {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return false;
  char line[4096];
  bool constant = false, nonstop = false;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "flags", 5) != 0) continue;
    constant = strstr(line, " constant_tsc") != nullptr;
    nonstop = strstr(line, " nonstop_tsc") != nullptr;
    break;
  }
  fclose(f);
  return constant && nonstop;
}
#else
inline u64 read_tsc() { return 0; }
bool tsc_is_steady() { return false; }
#endif

void publish_fast(u64 tsc, double mono, double period) {
  u32 seq = g_fast.sequence.load(std::memory_order_relaxed);
  g_fast.sequence.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  g_fast.tsc_ref.store(tsc, std::memory_order_relaxed);
  g_fast.mono_ref.store(mono, std::memory_order_relaxed);
  g_fast.period.store(period, std::memory_order_relaxed);
  g_fast.sequence.store(seq + 2, std::memory_order_release);
}

// Both clocks at one moment: the monotonic read between two counter reads, the tightest of a
// few tries (a thread preempted mid-pair would skew the scale).
void paired_read(u64& tsc, double& mono) {
  u64 best = ~0ull;
  for (int i = 0; i < 5; ++i) {
    u64 a = read_tsc();
    double m = monotonic_seconds();
    u64 b = read_tsc();
    if (b >= a && b - a < best) {
      best = b - a;
      tsc = a + (b - a) / 2;
      mono = m;
    }
  }
}

// A first scale from a short wait (half a millisecond); calibrate_fast_clock refines it.
void start_fast_clock() {
  static const bool steady = tsc_is_steady();
  if (!steady) return;
  u64 t0 = 0, t1 = 0;
  double m0 = 0.0, m1 = 0.0;
  paired_read(t0, m0);
  do {
    paired_read(t1, m1);
  } while (m1 - m0 < 0.0005);
  if (t1 <= t0) return;
  g_fast.tsc_start = t0;
  g_fast.mono_start = m0;
  publish_fast(t1, m1, (m1 - m0) / (double)(t1 - t0));
  g_fast.usable.store(true, std::memory_order_release);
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
  if (!g_fast.usable.load(std::memory_order_acquire)) start_fast_clock();
  g_clock_started.store(true, std::memory_order_release);
}

double now_fast() {
  if (!g_clock_started.load(std::memory_order_relaxed)) return 0.0;
  if (g_fast.usable.load(std::memory_order_relaxed)) {
    u32 seq = g_fast.sequence.load(std::memory_order_acquire);
    u64 ref = g_fast.tsc_ref.load(std::memory_order_relaxed);
    double mono = g_fast.mono_ref.load(std::memory_order_relaxed);
    double period = g_fast.period.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((seq & 1) == 0 && g_fast.sequence.load(std::memory_order_relaxed) == seq) {
      u64 tsc = read_tsc();
      double delta = tsc >= ref ? (double)(tsc - ref) : -(double)(ref - tsc);
      return mono + delta * period - g_clock_base.load(std::memory_order_relaxed);
    }
  }
  return now();
}

void calibrate_fast_clock() {
  if (!g_fast.usable.load(std::memory_order_acquire)) return;
  u64 tsc = 0;
  double mono = 0.0;
  paired_read(tsc, mono);
  if (tsc <= g_fast.tsc_start || mono - g_fast.mono_start < 0.05) return;
  double period = (mono - g_fast.mono_start) / (double)(tsc - g_fast.tsc_start);
  u64 ref = g_fast.tsc_ref.load(std::memory_order_relaxed);
  double before = g_fast.mono_ref.load(std::memory_order_relaxed) +
                  (double)(tsc - ref) * g_fast.period.load(std::memory_order_relaxed);
  // Running ahead: never step back (other threads read it); run slower instead, meeting the
  // monotonic clock a quarter second from now. Behind, or far off: take the monotonic value.
  constexpr double kCatchUp = 0.25;
  if (tsc > ref && before > mono && before - mono < kCatchUp) {
    publish_fast(tsc, before, period * (mono + kCatchUp - before) / kCatchUp);
    return;
  }
  publish_fast(tsc, mono, period);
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
  calibrate_fast_clock();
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
  // A stop signal that ended a script is reported, and its interrupt cleared, before the
  // shutdown section runs script again.
  take_stop_signal();
  if (!quit(g_status, code)) return;
  if (g_quit_request) g_quit_request();
}

bool quitting() { return g_status.quitting; }
int exit_code() { return g_status.exit_code; }
void set_quit_request(void (*request)()) { g_quit_request = request; }

// --- start-up ------------------------------------------------------------------------------

// The runtime script's `ready()` runs these actions on the project argument.
constexpr const char* kProjectActions[] = {"build", "run", "deploy", "modules", "package", "entry", "launch", "runtime"};

bool is_project_action(const char* word) {
  for (const char* action : kProjectActions)
    if (word && strcmp(word, action) == 0) return true;
  return false;
}

ProjectArgument find_project_argument(int argc, char** argv) {
  ProjectArgument out;
  // The action is the first argument, as the runtime script reads it.
  if (argc < 3 || !is_project_action(argv[1]) || !argv[2] || strncmp(argv[2], "--", 2) == 0 || !argv[2][0]) return out;
  out.index = 2;
  std::string word = argv[2];
  out.name = word;
  if (io::is_directory(word.c_str())) {
    out.folder = word;
    out.name = "project";
    return out;
  }
  size_t slash = word.find_last_of('/');
  if (slash == std::string::npos) return out;
  out.folder = slash == 0 ? "/" : word.substr(0, slash);
  out.name = word.substr(slash + 1);
  if (!io::is_directory(out.folder.c_str()) || out.name.empty()) {
    // Left for the runtime script to report as a missing project file.
    out.folder.clear();
    out.name = word;
  }
  return out;
}

std::string join_arguments(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += '"';
    line += argv[i] ? argv[i] : "";
    line += '"';
  }
  return line;
}

namespace {

// Enters the project's folder when the project argument points elsewhere, applies its settings
// file and watches it. Nothing is created here: a folder without a project stays untouched.
// Returns the command line for the runtime script, with the project argument made relative
// to the folder entered.
std::string open_project(int argc, char** argv, const char* command_line) {
  std::string line = command_line ? command_line : "";
  ProjectArgument project = find_project_argument(argc, argv);
  if (project.folder.empty()) return line;
  if (io::set_cwd(project.folder.c_str()) != 0) {
    spdlog::error("vorn / runtime / project folder `{}` cannot be opened\n", project.folder);
    return line;
  }
  spdlog::info("vorn / runtime / project `{}`\n", project.folder);
  std::vector<char*> args(argv, argv + argc);
  args[project.index] = project.name.data();
  line = join_arguments(argc, args.data());
  static const char kSettingsFile[] = "vorn.project/engine.script.settings.vn";
  if (FILE* f = fopen(kSettingsFile, "rb")) {
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    settings::load(kSettingsFile, text.c_str(), text.size());
  }
  if (char* cwd = io::cwd()) {
    filewatch_add(cwd);
    free(cwd);
  }
  return line;
}

// Boots the script runtime. The runtime script brings the game up through game init, ready
// and entry when it runs a project; without one (usage, an unknown action) no game runs.
void boot_script(int argc, char** argv, const char* command_line) {
  std::string line = open_project(argc, argv, command_line);
  script::boot(line.c_str());
}

// The self-tests run in a game even when the runtime script started none.
void game_for_tests() {
  if (!run_tests_requested() || quitting()) return;
  if (!game::initialised()) game::init();
  if (!game::is_ready()) game::ready();
  if (!game::entered()) game::entry();
}

void headless_hints() {
  // Self-tests run without a display or an audio server unless the environment picks drivers.
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 0);
}

}  // namespace

void init(int argc, char** argv, const char* command_line) {
  uv_setup_args(argc, argv);
  init_events();
  setup_logging(command_line);
  scan_run_tests(command_line);
  if (run_tests_requested())
    headless_hints();
  else
    install_stop_signals();
  time_t t = time(nullptr);
  spdlog::info("vorn / Engine / {}", ctime(&t));
  char* cwd = io::cwd();
  char* cwd_norm = cwd ? strings::path_normalize(cwd) : nullptr;
  spdlog::info("vorn / Engine / path is `{}`\n", cwd_norm ? cwd_norm : "unknown");
  free(cwd_norm);
  free(cwd);
  spdlog::debug("vorn / Engine / args `{}`", command_line ? command_line : "");
  tasks::init();
  strings::init();
  plot::init();
  frame::init_ticks();
  plot::define(core::id32("engine.tick.duration"), plot::kNormal, 120, core::id32("ms"));
  plot::define(core::id32("engine.render.gpu.duration"), plot::kNormal, 120, core::id32("ms"));
  plot::define(core::id32("engine.frame.delta"), plot::kNormal, 120, core::id32("ms"));
  plot::define(core::id32("engine.script.bytes"), plot::kNormal, 240, core::id32("bytes"));
  if (init_uv()) init_filewatch();
  init_clock();
  set_boot_start(now());
  profiler::init_capture();

  double start = now();
  vorn::random::init();
  settings::init();
  loc::init();
  blocks::init();
  wire::init();
  config::init();
  shape2d::init();
  set::init();
  toggle::init();
  assets::init();
  color_atlas::init();
  curve::init();
  palette::init();
  bvh::init();
  input::init();
  stream::init();
  net::init();
  process::init();
  script::init(command_line);
  log_boot_step("core systems", start);

  start = now();
  boot_script(argc, argv, command_line);
  log_boot_step("script runtime init", start);
  script::ready();
  quit_on_stop_signal();
  game_for_tests();

  if (game::is_ready() && !quitting()) {
    tick_ready();
    game::run();
  }
}

void destroy() {
  if (g_destroyed) return;
  g_destroyed = true;
  spdlog::debug("vorn / runtime / destroy\n");
  take_stop_signal();
  // Task workers may call into any module: they stop before the modules go.
  tasks::shutdown();
  wire::shutdown();
  script::destroy();
  input::shutdown();
  stream::shutdown();
  net::shutdown();
  process::shutdown();
  // mesh content, assets
  frame::shutdown_ticks();
  game::destroy();
  toggle::shutdown();
  set::shutdown();
  palette::shutdown();
  curve::shutdown();
  color_atlas::shutdown();
  assets::shutdown();
  bvh::shutdown();
  shape2d::shutdown();
  config::shutdown();
  shutdown_filewatch();
  blocks::shutdown();
  loc::shutdown();
  settings::shutdown();
  vorn::random::shutdown();
  plot::shutdown();
  profiler::shutdown_capture();
  vorn::strings::shutdown();
  shutdown_events();
  stop_file_logs();
  if (auto logger = spdlog::default_logger()) logger->flush();
  restore_stop_signals();
}

void set_log_level(const char* name) {
  spdlog::info("vorn / runtime / setting log level `{}`\n", name ? name : "");
  std::string n = name ? name : "";
  spdlog::level::level_enum level = spdlog::level::off;
  if (n == "trace") level = spdlog::level::trace;
  else if (n == "debug") level = spdlog::level::debug;
  else if (n == "info") level = spdlog::level::info;
  else if (n == "warning" || n == "warn") level = spdlog::level::warn;
  else if (n == "error" || n == "err") level = spdlog::level::err;
  else if (n == "critical") level = spdlog::level::critical;
  spdlog::set_level(level);
}

void reset_log_level() {
  set_log_level(settings::initialized() ? settings::get_string(kLogLevelSetting, "info") : "info");
}

void report_crashes() {}

// --- frame ---------------------------------------------------------------------------------

void frame() {
  frame_counters_begin();
  profiler::frame_begin();
  marks::mark(core::id32("frame.start"), 0);
  if (settings::initialized())
    settings::set_number(kAllocatedBytesSetting, (double)vn::default_allocator()->total_allocated(), false);
  double work_start = now();
  double dt = frame_counters_delta();
  if (auto logger = spdlog::default_logger()) logger->flush();
  profiler::push("tasks.messages.pre");
  if (tasks::initialized()) tasks::process_messages();
  profiler::pop();
  profiler::push("frame.next");
  frame::process_tick_queue(core::alloc(), frame::Queue::next);
  profiler::pop();
  tick_callbacks(dt);
  profiler::push("tasks.messages.post");
  if (tasks::initialized()) tasks::process_messages();
  profiler::pop();
  profiler::push("frame.end");
  frame::process_tick_queue(core::alloc(), frame::Queue::end);
  if (wire::running()) wire::dispatch();
  // The blocks end-of-frame step joins here.
  profiler::pop();
  if (settings::initialized()) settings::set_number(kFrameWorkSetting, now() - work_start, false);
  if (plot::initialized()) {
    plot::record(core::id32("engine.tick.duration"), now() - g_frame.start);
    plot::record(core::id32("engine.script.bytes"), (double)script::bytes_allocated());
    plot::record(core::id32("engine.frame.delta"), dt);
  }
  marks::mark(core::id32("frame.end"), 0);
  profiler::frame_end();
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
double delta_average() { return plot::initialized() ? plot::average(core::id32("engine.frame.delta")) : 0.0; }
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
