// The plugin tables of the small core services: "loc", "marks", "plot", "set", "settings",
// "strings", "tasks", "toggle" and "wire". Entries that would reach an engine assertion (a dead
// set, an index outside it, a module not started, a null path) answer 0, false or null instead;
// lengths from plugins are checked before they are used. Wire handlers and background jobs are
// the plugin's registrations: unload disconnects the handlers and waits for the jobs.

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::plugin {

namespace {

static_assert(core::id32("loc") == VN_LOC_ID && core::id32("marks") == VN_MARKS_ID && core::id32("plot") == VN_PLOT_ID &&
              core::id32("set") == VN_SET_ID && core::id32("settings") == VN_SETTINGS_ID &&
              core::id32("strings") == VN_STRINGS_ID && core::id32("tasks") == VN_TASKS_ID &&
              core::id32("toggle") == VN_TOGGLE_ID && core::id32("wire") == VN_WIRE_ID);
static_assert(sizeof(vnMark) == sizeof(marks::Mark) && sizeof(vnMark) == 16 && offsetof(vnMark, id) == offsetof(marks::Mark, id) &&
              offsetof(vnMark, value) == offsetof(marks::Mark, display));
static_assert(sizeof(vnStringTag) == sizeof(strings::Value) && offsetof(vnStringTag, value) == offsetof(strings::Value, value) &&
              offsetof(vnStringTag, a) == offsetof(strings::Value, a) && offsetof(vnStringTag, b) == offsetof(strings::Value, b));
static_assert(sizeof(vnMarkupAttr) == sizeof(strings::MarkupAttr) && sizeof(vnMarkupAttr) == 268 &&
              offsetof(vnMarkupAttr, tags) == offsetof(strings::MarkupAttr, tags));
static_assert(sizeof(vnDouble2) == sizeof(settings::Float2) && sizeof(vnDouble4) == sizeof(settings::Float4));

// A length a plugin hands in: negative ones are refused with one line.
bool plugin_length_ok(i64 length, const char* entry) {
  if (length >= 0) return true;
  spdlog::error("vorn / plugin / {}: negative length {}, refused\n", entry, length);
  return false;
}

// --- loc -----------------------------------------------------------------------------------------

// An in-out length: read and written only through a pointer that is set.
template <typename Fn>
const char* loc_with_length(int* length, Fn fn) {
  i32 n = length ? *length : 0;
  const char* text = fn(&n);
  if (length) *length = n;
  return text;
}

void loc_add_plural(vnID32 language, vnID32 space, vnID32 key, const vnRange* texts) {
  vn::Array<const char*> list = temp_array<const char*>();
  if (!copy_in(texts, list, "loc_add_plural")) return;
  if (list.count > (u64)INT_MAX) return;
  loc::add_plural(language, space, key, list.items, (i32)list.count);
}

// --- plot ----------------------------------------------------------------------------------------

constexpr ID32 kPluginUnit = core::id32("count");

bool plot_define(vnID32 id, int history, int option) {
  plot::define(id, (u32)option, history, kPluginUnit);
  return plot::info(id, nullptr, nullptr, nullptr);
}

void plot_history(vnID32 id, vnRange* out) {
  vn::Array<plot::Sample> samples = temp_array<plot::Sample>();
  plot::history(id, samples);
  collect<f64>(out, "plot_history", [&](vn::Array<f64>& values) {
    for (const plot::Sample& s : samples) vn::array::push(values, s.value);
  });
}

// --- set -----------------------------------------------------------------------------------------

// The set module asserts on a dead handle and on an index outside the set.
bool set_live(u32 s) { return set::valid(s); }
bool set_index_ok(u32 s, int index) { return set_live(s) && index >= 0 && (u32)index < set::count(s); }

void set_add_list(vnHandle32 s, const vnRange* items) {
  vn::Array<u32> values = temp_array<u32>();
  if (set_live(s) && copy_in(items, values, "set_add_list") && values.count) set::add_many(s, values);
}

// --- settings ------------------------------------------------------------------------------------

// A flags value other than 0 sets the key as a settings file would; 0 pins it.
bool settings_from_file(int flags) { return flags != 0; }

void settings_set_string(vnID32 key, const char* value, int length, int flags) {
  if (!plugin_length_ok(length, "settings_set_string")) return;
  settings::set_string(key, value, value ? (u64)length : 0, settings_from_file(flags));
}

// --- strings -------------------------------------------------------------------------------------

vnID32 strings_add_length(const char* text, int length) {
  if (!plugin_length_ok(length, "strings_add_length")) return 0;
  return strings::add(text ? text : "", text ? (u32)length : 0);
}

void strings_add_key(vnID32 id, const char* text, uint32_t length) {
  // A u32 length with the top bit set is a negative int from a C caller.
  if (!plugin_length_ok((i32)length, "strings_add_key")) return;
  strings::add_key(id, text, text ? length : 0);
}

char* strings_join_checked(const char* a, const char* b) {
  if (!a || !b) {
    spdlog::error("vorn / plugin / strings_path_join: a null text, nothing joined\n");
    return nullptr;
  }
  return strings::path_join(a, b);
}

struct SplitCall {
  vnSplitFn fn;
  void* user;
};

bool strings_split_calls(const char* text, const char* separators, vnSplitFn fn, void* user) {
  if (!fn) warn_null_callback("strings_split_each");
  SplitCall call{fn, user};
  return strings::split(text, separators, [](const char* piece, i32 length, void* u) {
    auto* c = (SplitCall*)u;
    return c->fn ? c->fn(piece, (u32)length, c->user) : true;
  }, &call);
}

void strings_split_list(const char* text, const char* separators, vnRange* out) {
  vn::Array<strings::Slice> slices = temp_array<strings::Slice>();
  strings::split(text, separators, slices);
  collect<vnStringSlice>(out, "strings_split", [&](vn::Array<vnStringSlice>& items) {
    for (const strings::Slice& s : slices) vn::array::push(items, vnStringSlice{s.text, s.length, 0});
  });
}

uint32_t strings_markup_list(const char* text, int length, uint64_t* ok, vnRange* out) {
  vn::Array<char> plain = temp_array<char>();
  vn::Array<strings::MarkupAttr> attrs = temp_array<strings::MarkupAttr>();
  bool parsed = strings::markup_parse(text, length, plain, attrs);
  if (ok) *ok = parsed ? 1 : 0;
  append_out(out, attrs, "strings_markup_parse");
  return (u32)plain.count;
}

const char* strings_strip_into(const char* text, int length, vnRange* out) {
  vn::Array<char> plain = temp_array<char>();
  strings::strip_markup(text, length, plain);
  vn::array::push(plain, '\0');
  if (!out) return nullptr;
  u64 at = out->count;
  if (!range_append(out, plain.items, plain.count, 1, "strings_strip_markup")) return nullptr;
  return (const char*)out->data + at;
}

int strings_find_all_list(const char* text, const char* pattern, int* first, vnRange* out) {
  vn::Array<u32> positions = temp_array<u32>();
  i32 score = 0;
  bool found = strings::fuzzy_match(pattern, text, &score, &positions);
  if (first) *first = score;
  append_out(out, positions, "strings_find_all");
  return found ? 1 : 0;
}

int strings_compare_checked(int (*fn)(const char*, i32, const char*, i32), const char* a, int la, const char* b, int lb,
            const char* entry) {
  if (!plugin_length_ok(la < lb ? la : lb, entry)) return 0;
  return fn(a ? a : "", a ? la : 0, b ? b : "", b ? lb : 0);
}

// --- tasks ---------------------------------------------------------------------------------------

struct WaitCall {
  vnTaskWaitFn fn;
  void* user;
};

double tasks_wait_entry(vnTaskWaitFn fn, uint64_t count, void* user) {
  if (!fn) {
    warn_null_callback("tasks_run_wait");
    return 0.0;
  }
  if (count > UINT32_MAX) {
    spdlog::error("vorn / plugin / tasks_run_wait: {} items is more than a task holds, refused\n", count);
    return 0.0;
  }
  WaitCall call{fn, user};
  tasks::JobFn job = [](u32 start, u32 end, u32, void* u) {
    auto* c = (WaitCall*)u;
    c->fn(c->user, start, end);
  };
  auto began = std::chrono::steady_clock::now();
  if (tasks::initialized())
    tasks::run_wait(job, (u32)count, &call);
  else if (count)
    job(0, (u32)count, 0, &call);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Work started by tasks_run: a task of its own, which the plugin's unload waits for.
struct Background {
  vnTaskFn fn;
  void* user;
  tasks::Task* task;
};
std::unordered_map<u32, Background*>& background() {
  static auto* map = new std::unordered_map<u32, Background*>();
  return *map;
}

void background_item(u32 start, u32 end, u32, void* u) {
  auto* b = (Background*)u;
  b->fn(nullptr, start, end, b->user);
}

void finish_background(u32, u32 id) {
  auto it = background().find(id);
  if (it == background().end()) return;
  tasks::wait(it->second->task);
  tasks::destroy(it->second->task);
  delete it->second;
  background().erase(it);
}

// Completed work is released by the next start.
void sweep_background() {
  for (auto it = background().begin(); it != background().end();) {
    if (!tasks::is_complete(it->second->task)) {
      ++it;
      continue;
    }
    untrack(finish_background, 0, it->first);
    tasks::destroy(it->second->task);
    delete it->second;
    it = background().erase(it);
  }
}

void tasks_background(vnTaskFn fn, void* user) {
  if (!fn) {
    warn_null_callback("tasks_run");
    return;
  }
  if (!tasks::initialized()) {
    fn(nullptr, 0, 1, user);
    return;
  }
  sweep_background();
  static u32 next = 0;
  if (++next == 0) ++next;
  auto* b = new Background{fn, user, nullptr};
  background()[next] = b;
  b->task = tasks::start(background_item, 1, b);
  track((const void*)fn, finish_background, 0, next);
}

// --- toggle --------------------------------------------------------------------------------------

bool toggle_live(u32 t) { return toggle::valid(t); }

void toggle_filter(vnHandle32 t, const vnRange* elements, vnRange* out) {
  vn::Array<u64> keys = temp_array<u64>();
  if (!toggle_live(t) || !copy_in(elements, keys, "toggle_filter")) return;
  collect<u64>(out, "toggle_filter", [&](vn::Array<u64>& on) { toggle::filter(t, keys, on); });
}

// --- wire ----------------------------------------------------------------------------------------

void remove_wire_handler(u32, u32 connection) { wire::disconnect((i32)connection); }

vnWireConnection wire_connect(vnUUID id, vnWireFn fn, void* user) {
  if (!fn) {
    warn_null_callback("wire_connect");
    return 0;
  }
  auto guard = held_guard(remove_wire_handler, 0);
  wire::WireConnection c = wire::connect(uuid_in(id), [fn, user, guard](u64 payload, u32 a, u32 b) { fn(payload, a, b, user); });
  keep_registration(guard, (const void*)fn, (u32)c.id);
  return (u32)c.id;
}

}  // namespace

const vnLocTable* loc_table(u32 version) {
  static const vnLocTable table = {
      [](vnID32 language) { loc::set_primary(language); },
      [] { return loc::get_primary(); },
      [](vnID32 language) { loc::set_language(language); },
      [] { return loc::get_language(); },
      [](vnID32 language, const char* forms) { loc::add_language(language, forms); },
      [](vnID32 language, vnID32 space, vnID32 key, const char* text) { loc::add(language, space, key, text); },
      loc_add_plural,
      [](vnID32 language, vnID32 space, vnID32 key, uint32_t count, int* length) {
        const i32 n = count > (u32)INT_MAX ? INT_MAX : (i32)count;
        return loc_with_length(length, [&](i32* out) { return loc::get_plural(language, space, key, n, out); });
      },
      [](vnID32 language, vnID32 space, vnID32 key) { return loc::has(language, space, key); },
      [](vnID32 space, vnID32 key) { return loc::get(space, key); },
      [](vnID32 space, vnID32 key, int* length) {
        return loc_with_length(length, [&](i32* out) { return loc::get_current(space, key, out); });
      },
      [](vnID32 language, vnID32 space, vnID32 key, int* length) {
        return loc_with_length(length, [&](i32* out) { return loc::get_in(language, space, key, out); });
      },
      [](vnID32 language, vnID32 space, vnID32 key) { return loc::get_in_text(language, space, key); },
  };
  return version == 0 ? &table : nullptr;
}

const vnMarksTable* marks_table(u32 version) {
  static const vnMarksTable table = {
      [](vnID32 id, int value) { marks::mark(id, (ID32)value); },
      [](uint64_t frame, vnRange* out) {
        collect<marks::Mark>(out, "marks_get", [&](vn::Array<marks::Mark>& found) { marks::get(frame, found); });
      },
  };
  return version == 0 ? &table : nullptr;
}

const vnPlotTable* plot_table(u32 version) {
  static const vnPlotTable table = {
      plot_define,
      [](vnID32 id, double value) { plot::record(id, value); },
      [](vnID32 id) { plot::clear(id); },
      [] { plot::clear_counters(); },
      [](vnID32 id) { return plot::info(id, nullptr, nullptr, nullptr); },
      plot_history,
      [](vnID32 id) { return plot::latest(id); },
      [](vnID32 id) { return plot::average(id); },
      [](vnRange* out) { collect<ID32>(out, "plot_list", [](vn::Array<ID32>& ids) { plot::list(ids); }); },
  };
  return version == 0 ? &table : nullptr;
}

const vnSetTable* set_table(u32 version) {
  static const vnSetTable table = {
      []() -> vnHandle32 { return set::initialized() ? set::create(0) : 0; },
      [](vnHandle32 s) {
        if (set_live(s)) set::destroy(s);
      },
      [](vnHandle32 s) { return set_live(s); },
      [](vnHandle32 s) {
        if (set_live(s)) set::clear(s);
      },
      [](vnHandle32 s, int count) {
        if (set_live(s)) set::reserve(s, count);
      },
      [](vnHandle32 s, uint32_t item) { return set_live(s) && set::contains(s, item); },
      [](vnHandle32 s, uint32_t item) {
        if (set_live(s)) set::add(s, item);
      },
      set_add_list,
      [](vnHandle32 s, uint32_t item) {
        if (set_live(s)) set::remove(s, item);
      },
      [](vnHandle32 s, int index) { return set_index_ok(s, index) ? set::at(s, index) : 0u; },
      [](vnHandle32 s, uint64_t tagged) {
        if (set_live(s)) set::add_tagged(s, tagged);
      },
      [](vnHandle32 s, uint64_t tagged) {
        if (set_live(s)) set::remove_tagged(s, tagged);
      },
      [](vnHandle32 s, uint64_t tagged) { return set_live(s) && set::contains_tagged(s, tagged); },
      [](vnHandle32 s, int index) -> uint64_t { return set_index_ok(s, index) ? set::at_tagged(s, index) : 0; },
      [](vnHandle32 s) { return set_live(s) ? set::count(s) : 0u; },
  };
  return version == 0 ? &table : nullptr;
}

const vnSettingsTable* settings_table(u32 version) {
  static const vnSettingsTable table = {
      [](const char* name, const char* text, uint64_t length) { settings::load(name, text, text ? length : 0); },
      [](vnHandle32 asset) { settings::apply(asset); },
      [](vnID32 key, uint8_t fallback) -> int { return settings::get_uint8(key, fallback); },
      [](vnID32 key, double fallback) { return settings::get_number(key, fallback); },
      [](vnID32 key, const char* fallback, uint64_t* length) { return settings::get_string(key, fallback, length); },
      [](vnID32 key, vnDouble2 d) {
        settings::Float2 v = settings::get_float2(key, {d.x, d.y});
        return vnDouble2{v.x, v.y};
      },
      [](vnID32 key, vnDouble3 d) {
        settings::Float3 v = settings::get_float3(key, {d.x, d.y, d.z});
        return vnDouble3{v.x, v.y, v.z};
      },
      [](vnID32 key, vnDouble4 d) {
        settings::Float4 v = settings::get_float4(key, {d.x, d.y, d.z, d.w});
        return vnDouble4{v.x, v.y, v.z, v.w};
      },
      [](vnID32 key) { return settings::remove(key); },
      [](vnID32 key, double v, int flags) { settings::set_number(key, v, settings_from_file(flags)); },
      [](vnID32 key, int v, int flags) { settings::set_int32(key, v, settings_from_file(flags)); },
      [](vnID32 key, bool v, int flags) { settings::set_bool(key, v, settings_from_file(flags)); },
      [](vnID32 key, vnDouble2 v, int flags) { settings::set_float2(key, v.x, v.y, settings_from_file(flags)); },
      [](vnID32 key, vnDouble3 v, int flags) { settings::set_float3(key, v.x, v.y, v.z, settings_from_file(flags)); },
      [](vnID32 key, vnDouble4 v, int flags) { settings::set_float4(key, v.x, v.y, v.z, v.w, settings_from_file(flags)); },
      settings_set_string,
      [](vnID32 key, int fallback) { return settings::get_int32(key, fallback); },
      [](vnID32 key, bool fallback) { return settings::get_bool(key, fallback); },
      [](vnID32 key) { return settings::get_type(key); },
  };
  return version == 0 ? &table : nullptr;
}

const vnStringsTable* strings_table(u32 version) {
  static const vnStringsTable table = {
      [](vnID32 id, uint64_t value, uint32_t a, uint32_t b) { strings::set_value(id, value, a, b); },
      [](vnID32 id, void* out) { return out && strings::get_value(id, (strings::Value*)out); },
      [](vnID32 id) { return strings::get(id); },
      [](vnID32 id) { return strings::find(id); },
      [](vnID32 id, uint32_t* length) { return strings::find(id, length); },
      strings_add_key,
      [](const char* text) { return strings::add(text); },
      strings_add_length,
      [](const char* text) { return strings::dup(text); },
      [](const char* path) { return strings::path_normalize(path); },
      [](const char* path) { return strings::path_ext(path); },
      [](const char* path) { return strings::path_dir(path); },
      strings_join_checked,
      [](char* text) { return strings::trim(text); },
      [](const char* text, const char* pattern) { return strings::wildcard_match(pattern, text); },
      strings_split_calls,
      strings_split_list,
      [](const char* text, uint64_t* out, int base) { return strings::parse_u64(text, out, base); },
      strings_markup_list,
      strings_strip_into,
      [](const char* a, const char* b) -> int { return strings::fuzzy_match_simple(b, a); },
      strings_find_all_list,
      [](const char* a, int la, const char* b, int lb) { return strings_compare_checked(strings::compare, a, la, b, lb, "strings_compare"); },
      [](const char* a, int la, const char* b, int lb) {
        return strings_compare_checked(strings::compare_natural, a, la, b, lb, "strings_compare_natural");
      },
  };
  return version == 0 ? &table : nullptr;
}

const vnTasksTable* tasks_table(u32 version) {
  static const vnTasksTable table = {
      tasks_wait_entry,
      tasks_background,
      []() -> int { return tasks::initialized() ? (int)tasks::thread_count() : 1; },
  };
  return version == 0 ? &table : nullptr;
}

const vnToggleTable* toggle_table(u32 version) {
  static const vnToggleTable table = {
      []() -> vnHandle32 { return toggle::initialized() ? toggle::create() : 0; },
      [](vnHandle32 t) { return toggle_live(t); },
      [](vnHandle32 t) {
        if (toggle_live(t)) toggle::destroy(t);
      },
      [](vnHandle32 t, uint64_t key, bool on) {
        if (toggle_live(t)) toggle::set(t, key, on);
      },
      [](vnHandle32 t, uint64_t key) { return toggle_live(t) && toggle::get(t, key); },
      [](vnHandle32 t) { return toggle_live(t) && toggle::get_all(t); },
      [](vnHandle32 t, vnRange* out) {
        if (toggle_live(t)) collect<u64>(out, "toggle_list", [&](vn::Array<u64>& keys) { toggle::keys(t, keys); });
      },
      toggle_filter,
      [](vnHandle32 t, uint64_t key, uint64_t other) {
        if (toggle_live(t)) toggle::link(t, key, other);
      },
  };
  return version == 0 ? &table : nullptr;
}

const vnWireTable* wire_table(u32 version) {
  static const vnWireTable table = {
      wire_connect,
      [](vnWireConnection c) { wire::disconnect((i32)c); },
      [](vnUUID id, uint64_t payload, uint32_t a, uint32_t b, vnID32 tag) { wire::send(uuid_in(id), payload, a, b, tag); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
