#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"

#include <algorithm>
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
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.shape2d.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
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
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.run.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::runtime {
namespace {

Status g_status;
bool g_destroyed = false;
void (*g_quit_request)() = nullptr;

}  // namespace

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

namespace {
bool project_file_at(const std::string& path) {
  for (const std::string& p : {path, path + ".vorn"})
    if (io::exists(p.c_str()) && !io::is_directory(p.c_str())) return true;
  return false;
}
}  // namespace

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
  // A folder is entered only for a project file that is there: a missing one is left for the
  // runtime script to report, from the working folder, before anything is watched or listed.
  if (!io::is_directory(out.folder.c_str()) || out.name.empty() ||
      !project_file_at(word)) {
    out.folder.clear();
    out.name = word;
  }
  return out;
}

std::string missing_project_file(int argc, char** argv) {
  if (argc < 2 || !is_project_action(argv[1])) return {};
  // The runtime script's own reading: the argument after the action unless it is a flag,
  // "project" without one; a folder holds its "project.vorn"; ".vorn" is added when missing.
  std::string file = "project";
  if (argc > 2 && argv[2] && argv[2][0] && strncmp(argv[2], "--", 2) != 0) file = argv[2];
  if (io::is_directory(file.c_str())) file += file.back() == '/' ? "project" : "/project";
  if (file.size() < 5 || file.compare(file.size() - 5, 5, ".vorn") != 0) file += ".vorn";
  return io::exists(file.c_str()) ? std::string() : file;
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
  // Read as every whole file is: one that is not a regular file is refused with its line.
  u64 size = 0;
  if (u8* text = io::exists(kSettingsFile) ? io::read_file(kSettingsFile, &size) : nullptr) {
    settings::load(kSettingsFile, (const char*)text, size);
    free(text);
  }
  if (char* cwd = io::cwd()) {
    filewatch_add(cwd);
    free(cwd);
  }
  return line;
}

// Release parcel bytes: the registry points into them until the asset module shuts down.
std::vector<u8*> g_release_parcels;

void free_release_parcels() {
  for (u8* bytes : g_release_parcels) free(bytes);
  g_release_parcels.clear();
}

// Loads the "*.parcel" files of the project's parcel folder in name order through the release
// reader, collecting the asset type names they hold. No parcel at all, or one that cannot be read
// or is refused (the reader loads nothing of it), is named in one line and ends the boot: false.
bool load_release_parcels(std::vector<std::string>& types) {
  std::vector<std::string> files;
  if (io::is_directory(kReleaseParcelFolder)) {
    vn::Array<io::DirEntry> entries(vn::default_allocator());
    io::list_directory(kReleaseParcelFolder, false, entries, true);
    for (const io::DirEntry& e : entries)
      if (e.is_regular && strcmp(e.ext, "parcel") == 0) files.push_back(std::string(kReleaseParcelFolder) + "/" + e.name);
  }
  // Without one the game would run with none of its assets.
  if (files.empty()) {
    spdlog::error("vorn / runtime / release / no release parcel: run `vorn build` first\n");
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    u64 size = 0;
    u8* bytes = io::read_file(file.c_str(), &size);
    ByteReader in(bytes, size);
    auto note_type = [&](ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>&, ID32) {
      const char* name = strings::find_text(type);
      if (name && std::find(types.begin(), types.end(), name) == types.end()) types.push_back(name);
    };
    bool loaded = bytes && assets::release_load_parcel(in, note_type);
    if (!loaded) {
      free(bytes);
      spdlog::error("vorn / runtime / release / the parcel `{}` is damaged or unreadable, nothing of it was loaded\n",
                    file);
      return false;
    }
    spdlog::info("vorn / runtime / release / loaded parcel `{}`\n", file);
    g_release_parcels.push_back(bytes);
  }
  return true;
}

// The release boot: the game layer up to its ready step, the project folder as the default
// database with the engine's module folder beside the executable as the "vorn: " root, the
// project's release parcels, the game layer's entry, then the release runtime "vorn/vorn" on the
// entry module the settings name. No project file, module list or development build is read.
void boot_release(const std::string& line) {
  const char* entry_setting = settings::get_string(kReleaseEntrySetting, nullptr);
  if (!entry_setting || !entry_setting[0]) {
    spdlog::error("vorn / runtime / release / no entry module: the setting `engine.release.entry` names none\n");
    quit(1);
    return;
  }
  std::string entry = entry_setting;
  std::string renderer = settings::get_string(kReleaseRendererSetting, "none");
  // Before any database exists, so the development build in the ready step finds nothing.
  game::init();
  game::ready();
  char* folder = io::cwd();
  u32 db = script::io::init_default_asset_db(folder ? folder : ".");
  free(folder);
  const char* app = io::app_directory();
  std::string engine = std::string(app ? app : "") + "modules/vorn/" + script_runtime_version();
  assets::db::define_root(db, engine.c_str(), "assets", "vorn: ");
  std::vector<std::string> types;
  if (!load_release_parcels(types)) {
    quit(1);
    return;
  }
  // After the parcels, as a development run enters after its start-up build: the renderer's
  // entry step makes its input buffers from the shader libraries they hold.
  game::entry();
  std::vector<const char*> names;
  for (const std::string& t : types) names.push_back(t.c_str());
  script::ReleaseEntry e;
  e.module = entry.c_str();
  e.renderer = renderer.c_str();
  e.command_line = line.c_str();
  e.types = names.data();
  e.type_count = (u32)names.size();
  script::init_release_runtime_script(e);
}

// Boots the script runtime. The development runtime brings the game up through game init,
// ready and entry when it runs a project; without one (usage, an unknown action) no game runs.
// "run --release" boots the release runtime instead.
void boot_script(int argc, char** argv, const char* command_line) {
  if (!release_requested(argc, argv)) {
    std::string file = missing_project_file(argc, argv);
    if (!file.empty()) {
      char* cwd = io::cwd();
      spdlog::error("error: cannot find requested project file `{}` to {} (looked from `{}`)\n", file, argv[1],
                    cwd ? cwd : ".");
      free(cwd);
      quit(1);
      return;
    }
  }
  std::string line = open_project(argc, argv, command_line);
  if (release_requested(argc, argv))
    boot_release(line);
  else
    script::boot(line.c_str());
}

// The self-tests run in a game even when the runtime script started none.
void game_for_tests() {
  if (!run_tests_requested() || quitting()) return;
  if (!game::initialised()) game::init();
  if (!game::is_ready()) {
    game::skip_renderer();
    game::ready();
  }
  if (!game::entered()) game::entry();
}

// The self-tests' own preferences folder ($XDG_DATA_HOME), removed at shutdown.
std::string g_test_data_home;

void headless_hints() {
  // Self-tests run without a display or an audio server unless the environment picks drivers.
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 0);
  // ... and leave the user's home as they found it: no shader cache, and the preferences
  // folder in a temporary one unless the environment names one.
  if (!getenv("MESA_SHADER_CACHE_DISABLE")) setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  if (!getenv("XDG_DATA_HOME")) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vorn-tests-data-XXXXXX";
    if (mkdtemp(pattern.data())) {
      g_test_data_home = pattern;
      setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    }
  }
}

}  // namespace

void init(int argc, char** argv, const char* command_line) {
  uv_setup_args(argc, argv);
  init_events();
  setup_logging(command_line);
  scan_run_tests(command_line);
  if (run_tests_requested()) {
    headless_hints();
    vorn::test::set_order(vorn::test::scan_order(command_line));
    // No main loop runs to take a stop request: a stop signal ends the run at once.
    vorn::test::end_on_stop_signals();
    vorn::test::name_case_on_faults();
  } else {
    install_stop_signals();
  }
  time_t t = time(nullptr);
  spdlog::info("vorn / Engine / {}\n", ctime(&t));
  char* cwd = io::cwd();
  char* cwd_norm = cwd ? strings::path_normalize(cwd) : nullptr;
  spdlog::info("vorn / Engine / path is `{}`\n", cwd_norm ? cwd_norm : "unknown");
  free(cwd_norm);
  free(cwd);
  spdlog::debug("vorn / Engine / args `{}`\n", command_line ? command_line : "");
  tasks::init();
  strings::init();
  plot::init();
  frame::init_ticks();
  plot::define(core::id32("engine.tick.duration"), plot::kNormal, 120, core::id32("time_ms"));
  plot::define(core::id32("engine.render.gpu.duration"), plot::kNormal, 120, core::id32("time_ms"));
  plot::define(core::id32("engine.frame.delta"), plot::kNormal, 120, core::id32("time_ms"));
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
  geometry::register_slice_compiler();
  geometry::register_shape2D_compiler();
  bvh::init();
  input::init();
  stream::init();
  net::init();
  process::init();
  script::init(command_line);
  // Settings.apply(_) and Config.apply(_) find their assets in the registry.
  script::set_asset_handle_fn([](ID32 type, ID32 id) { return assets::get_handle(type, id); });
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
  free_release_parcels();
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
  finish_console();
  restore_stop_signals();
  if (!g_test_data_home.empty()) {
    io::delete_path(g_test_data_home.c_str());
    g_test_data_home.clear();
  }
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
  // Everything that reads this frame's frame blocks has run: they are cleared for the next.
  if (blocks::initialized()) blocks::end_frame();
  profiler::pop();
  if (settings::initialized()) settings::set_number(kFrameWorkSetting, now() - work_start, false);
  if (plot::initialized()) {
    plot::record(core::id32("engine.tick.duration"), now() - frame::start_time());
    plot::record(core::id32("engine.script.bytes"), (double)script::bytes_allocated());
    plot::record(core::id32("engine.frame.delta"), dt);
  }
  marks::mark(core::id32("frame.end"), 0);
  profiler::frame_end();
}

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

void set_mouse_system_cursor(i32 cursor) {
  g_cursors.current = cursor;
  if (g_cursors.install) g_cursors.install(cursor);
}

}  // namespace vorn::runtime
