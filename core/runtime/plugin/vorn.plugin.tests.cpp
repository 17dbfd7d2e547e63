// Suite "plugin": the plugin host with the C test plugin (lifecycle, replacement, unload),
// the request protocol and directory, output ranges, registrations removed at unload, the
// script table and method lookup, the libraries the host refuses, and a game run headless
// that loads, calls and unloads the plugin.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.elf.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/world/vorn.world.plugin.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.plugin.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::plugin::plugin_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin");

namespace fs = std::filesystem;
using plugin::testing::exe_plugins;
using plugin::testing::Project;

int* watch(u32 id, int* counts) {
  const PluginRecord* r = find(id);
  auto fn = r ? (void (*)(int*))dlsym(r->handle, "vorn_test_plugin_watch") : nullptr;
  if (fn) fn(counts);
  return counts;
}

// The test plugin's state, as its source declares it.
struct vnTestState {
  int init, ready, tick, shutdown, ready_at_init;
  vnApiRequest request;
  const vnWrenTable* wren;
  void* first_world_transform;
  void* second_world_transform;
  int* watch;
  int heard;
};

const vnTestState* state_of(u32 id) {
  const PluginRecord* r = find(id);
  auto fn = r ? (const vnTestState* (*)())dlsym(r->handle, "vorn_test_plugin_state") : nullptr;
  return fn ? fn() : nullptr;
}

bool counts_are(const int* c, int init, int ready, int tick, int shutdown) {
  return c[0] == init && c[1] == ready && c[2] == tick && c[3] == shutdown;
}

bool all_zero(const PluginRecord& r) {
  return r.plugin_id == 0 && r.module == 0 && !r.handle && !r.ops && r.method_count == 0 && r.path[0] == 0;
}

void lifecycle() {
  ScopedHost host;
  Project project;
  const u32 a = core::id32("plugin.a"), b = core::id32("plugin.b");
  int ca[4] = {}, cb[4] = {}, cc[4] = {};

  PluginRecord ra = load(project.copy("libvorn_test_plugin.so", "liba.so").c_str(), a, a);
  EXPECT("a load returns the registered record", ra.plugin_id == a && ra.module == a && ra.handle && ra.ops &&
                                                      find(a) && find(a)->handle == ra.handle);
  watch(a, ca);
  EXPECT("loaded before run: init only", counts_are(ca, 1, 0, 0, 0));
  plugin::ready();
  tick();
  tick();
  EXPECT("ready at run, a tick per frame", counts_are(ca, 1, 1, 2, 0));

  load(project.copy("libvorn_test_plugin.so", "libb.so").c_str(), b, b);
  watch(b, cb);
  EXPECT("loaded while running: init, then ready inside the same load",
         counts_are(cb, 1, 1, 0, 0) && state_of(b)->ready_at_init == 0);

  // The same id again: the earlier plugin shuts down and leaves before the new one starts.
  load(project.copy("libvorn_test_plugin.so", "libc.so").c_str(), a, a);
  watch(a, cc);
  EXPECT("replacement shuts the earlier plugin down", counts_are(ca, 1, 1, 2, 1) && counts_are(cc, 1, 1, 0, 0));
  tick();
  EXPECT("only the new plugin ticks under the id", ca[2] == 2 && cc[2] == 1 && cb[2] == 1);

  {
    vorn::test::LogCapture log;
    bool first = unload(a);
    bool second = unload(a);
    EXPECT("unload is true, then false with the id in decimal",
           first && !second && log.has("plugin not found to have been loaded? " + std::to_string(a)));
    EXPECT("unload shuts the plugin down once", counts_are(cc, 1, 1, 1, 1) && !find(a));
  }
  plugin::shutdown();
  EXPECT("shutdown reaches the plugins still registered, once", cb[3] == 1 && ca[3] == 1 && cc[3] == 1);
  tick();
  EXPECT("after shutdown nothing ticks", cb[2] == 1);
}

void requests() {
  ScopedHost host;
  const u32 unknown = core::id32("no such module");
  void* first = api_request(kWrenId, 0);
  EXPECT("one address for two requests", first && first == api_request(kWrenId, 0));
  EXPECT("null for version 1, the runtime id and unknown ids",
         !api_request(kWrenId, 1) && !api_request(kWorldTransformTableId, 1) && !api_request(kRuntimeId, 0) &&
             !api_request(unknown, 0));
  EXPECT("world_transform answers its table",
         api_request(kWorldTransformTableId, 0) == (void*)&world_transform_table());

  Project project;
  const u32 id = core::id32("plugin.requests");
  load(project.copy("libvorn_test_plugin.so", "libreq.so").c_str(), id, id);
  const vnTestState* state = state_of(id);
  EXPECT("the plugin's own requests at init reach the same tables",
         state->wren == first && state->first_world_transform == (void*)&world_transform_table() &&
             state->second_world_transform == state->first_world_transform);

  {
    world::test_support::ScopedUniverse scope;
    world::transform::define_change_block();
    world::World w = world::create(strings::add("plugin.test"));
    world::Entity e = world::entity::create(w);
    world::transform::make(e);
    auto move = (vnFloat3(*)(u32, float, float, float))dlsym(find(id)->handle, "vorn_test_plugin_move");
    vnFloat3 at = move ? move(e, 1.5f, -2.0f, 3.0f) : vnFloat3{0, 0, 0};
    glm::vec3 pos = world::transform::get_pos(e);
    EXPECT("the plugin moves a transform through world_transform",
           at.x == 1.5f && at.y == -2.0f && at.z == 3.0f && pos == glm::vec3(1.5f, -2.0f, 3.0f));
  }

  // Output ranges: capacity 8, then doubled; a second call appends.
  vnRange out{nullptr, 0, 0, 4};
  u32 values[11];
  for (u32 i = 0; i < 11; ++i) values[i] = 100 + i;
  bool grew = range_append(&out, values, 5, 4, "test") && out.capacity == 8 && out.count == 5;
  bool appended = range_append(&out, values + 5, 6, 4, "test") && out.capacity == 16 && out.count == 11;
  bool kept = true;
  for (u32 i = 0; i < 11; ++i) kept = kept && ((u32*)out.data)[i] == 100 + i;
  EXPECT("a range grows 8 then 16, the second call appending", grew && appended && kept);
  vnRange wrong{nullptr, 0, 0, 8};
  i32 lines = vorn::test::count_problem_lines("element_size 8 where 4", [&] {
    range_append(&wrong, values, 2, 4, "test.wrong");
    range_append(&wrong, values, 2, 4, "test.wrong");
  });
  EXPECT("a wrong element size writes nothing and logs once", wrong.count == 0 && !wrong.data && lines == 1);
  vnRange full{out.data, UINT64_MAX - 1, UINT64_MAX, 4};
  EXPECT("a count past 64 bits is refused", !range_append(&full, values, 2, 4, "test"));
  free(out.data);
}

// Listeners a plugin adds through a table are its own: unload removes those it left, and
// neither one it removed itself nor the engine's own.
void registrations() {
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.listens");
  world::test_support::ScopedUniverse scope;
  world::transform::define_change_block();
  world::World w = world::create(strings::add("plugin.listens"));
  world::Entity e = world::entity::create(w);
  world::transform::make(e);
  load(project.copy("libvorn_test_plugin.so", "liblistens.so").c_str(), id, id);
  void* lib = find(id)->handle;
  auto listen = (u32(*)(u32))dlsym(lib, "vorn_test_plugin_listen");
  auto unlisten = (bool (*)(u32, u32))dlsym(lib, "vorn_test_plugin_unlisten");
  const int* heard = &state_of(id)->heard;
  u32 kept = listen(e);
  u32 dropped = listen(e);
  bool dropped_ok = unlisten(e, dropped);
  static int engine_heard = 0;
  engine_heard = 0;
  u32 engine = world_transform_listen_for(e, [](u32, void*) { ++engine_heard; }, nullptr, nullptr);
  EXPECT("the plugin's listeners are recorded, the one it removed and the engine's are not",
         kept && dropped_ok && engine && tracked_count(id) == 1);
  world::transform::set_pos(e, glm::vec3(1, 2, 3));
  world::transform::sync(e);
  vorn::frame::flush_tick_queue();
  EXPECT("the plugin's listener hears a change", *heard == 1 && engine_heard == 1);
  unload(id);
  bool removed = false;
  world::transform::unlisten(w, kept, removed);
  bool plugin_gone = !removed;
  world::transform::unlisten(w, engine, removed);
  EXPECT("unload removed the listener the plugin left, not the engine's", plugin_gone && removed);

  // World listeners are recorded and let go of the same way.
  load(project.copy("libvorn_test_plugin.so", "liblistens2.so").c_str(), id, id);
  lib = find(id)->handle;
  auto listen_world = (u32(*)(u32))dlsym(lib, "vorn_test_plugin_listen_world");
  auto unlisten_world = (bool (*)(u32, u32))dlsym(lib, "vorn_test_plugin_unlisten_world");
  const u32 world_kept = listen_world(w), world_dropped = listen_world(w);
  const bool world_dropped_ok = unlisten_world(w, world_dropped);
  EXPECT("the plugin's world listener is recorded, the one it removed is not",
         world_kept && world_dropped && world_dropped_ok && tracked_count(id) == 1);
  unload(id);
  world::transform::unlisten(w, world_kept, removed);
  EXPECT("unload removed the world listener the plugin left", !removed);
  world::destroy(w);
  world::process_pending_destroys();
}

void methods() {
  ScopedHost host;
  Project project;
  const u32 tools = core::id32("tools"), other = core::id32("plugin.other");
  load(project.copy("libvorn_test_plugin.so", "libtools.so").c_str(), tools, tools);
  struct Case {
    const char* module;
    bool is_static;
    bool found;
  };
  const Case cases[] = {{"tools", false, true},       {"tools", true, true},       {"tools: x", false, true},
                        {" tools : x", true, true},   {"toolsx", false, false},    {"tool", false, false},
                        {"x: tools", false, false}};
  for (const Case& c : cases)
    EXPECT(std::string("run(_) for module `") + c.module + (c.is_static ? "`, static" : "`"),
           (find_method(c.module, "Tool", c.is_static, "run(_)") != nullptr) == c.found);
  EXPECT("class and signature are compared exactly",
         !find_method("tools", "tool", false, "run(_)") && !find_method("tools", "Tool", false, "run"));

  // Slot 27 registers under its module text whatever the plugin's id.
  unload(tools);
  EXPECT("unload removes the plugin's methods", !find_method("tools", "Tool", false, "run(_)"));
  load(project.copy("libvorn_test_plugin.so", "libother.so").c_str(), other, other);
  WrenForeignMethodFn flag = find_method("tools: y", "Tool", false, "flag()");
  EXPECT("a method registered in module `tools` by another id is found", flag && find_method("plugin.other", "Tool", false, "run(_)"));
  unload(other);
  EXPECT("and gone after its unload", !find_method("tools", "Tool", false, "flag()"));

}

// The script side: a module under "tools: ..." binds the plugin's methods through the script
// host's binder; a bound method still runs after its plugin is unloaded.
void script_calls() {
  WrenVM* vm = script::vm();
  if (!vm) {
    VORN_SKIP(kSuite, "plugin methods called from a script", "no script VM in this run");
    return;
  }
  ScopedHost host;
  Project project;
  std::string library = project.copy("libvorn_test_plugin.so", "libscript.so");
  static int serial = 0;
  std::string module = "tools: plugin test " + std::to_string(++serial);
  auto number = [&](const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module.c_str(), name, 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 0) : -1.0;
  };
  auto is_true = [&](const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module.c_str(), name, 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 0);
  };
  // IO.plugin_load_ registers under the name's id, for the script module of that name.
  std::string load_source = "import \"vorn/io\" for IO\nvar Loaded = IO.plugin_load_(\"" + library + "\", \"tools\")\n";
  bool loaded = wrenInterpret(vm, module.c_str(), load_source.c_str()) == WREN_RESULT_SUCCESS;
  const PluginRecord* r = find(core::id32("tools"));
  EXPECT("IO.plugin_load_ loads under the name's id as plugin and module id",
         loaded && r && r->module == core::id32("tools"));
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, module.c_str(), "Loaded", 0);
  EXPECT("and answers null", wrenGetSlotType(vm, 0) == WREN_TYPE_NULL);
  bool ran = wrenInterpret(vm, module.c_str(),
                           "class Tool {\n  foreign static run(x)\n  foreign static flag()\n}\n"
                           "var Doubled = Tool.run(21)\nvar Flag = Tool.flag()\n") == WREN_RESULT_SUCCESS;
  EXPECT("a script calls the plugin's methods; set_slot_bool(2) stores true",
         ran && number("Doubled") == 42.0 && is_true("Flag"));
  bool unloaded = wrenInterpret(vm, module.c_str(),
                                "var First = IO.plugin_unload_(\"tools\")\nvar Second = IO.plugin_unload_(\"tools\")\n") ==
                  WREN_RESULT_SUCCESS;
  EXPECT("IO.plugin_unload_ answers true, then false", unloaded && is_true("First") && !is_true("Second"));
  bool again = wrenInterpret(vm, module.c_str(), "var Again = Tool.flag()\n") == WREN_RESULT_SUCCESS;
  EXPECT("a bound method still runs after its plugin is unloaded", again && is_true("Again"));
}

// The script table from outside a foreign method: a call through a call handle, and objects of
// the engine's UInt64 and Ptr classes made by the plugin and read by their own methods.
void script_table_calls() {
  WrenVM* vm = script::vm();
  if (!vm) {
    VORN_SKIP(kSuite, "the plugin calls script and makes engine objects", "no script VM in this run");
    return;
  }
  ScopedHost host;
  Project project;
  const u32 id = core::id32("plugin.script.table");
  load(project.copy("libvorn_test_plugin.so", "libscripttable.so").c_str(), id, id);
  const PluginRecord* r = find(id);
  auto run = r ? (void (*)(const char*, const char*, double, u64, double*, char*, int))dlsym(r->handle, "vorn_test_plugin_script")
               : nullptr;
  static int serial = 0;
  const std::string module = "tools: script table " + std::to_string(++serial);
  const bool made = wrenInterpret(vm, module.c_str(),
                                  "import \"vorn/io\" for UInt64, Ptr\n"
                                  "var Triple = Fn.new {|x| x * 3 }\nvar Fails = Fn.new {|x| Fiber.abort(\"no\") }\n") ==
                    WREN_RESULT_SUCCESS;
  struct Row {
    const char* variable;
    double x;
    u64 big;
    int result;
    double answer;
    const char* text;
  };
  const Row rows[] = {
      {"Triple", 7, 0, WREN_RESULT_SUCCESS, 21, "0"},
      {"Triple", -0.5, 18446744073709551615ull, WREN_RESULT_SUCCESS, -1.5, "18446744073709551615"},
      {"Fails", 1, 4294967296ull, WREN_RESULT_RUNTIME_ERROR, -1, "4294967296"},
  };
  // The error's quit is counted here instead of ending the run.
  static int quits = 0, quit_code = -1;
  script::set_quit_fn([](int code) {
    quits += 1;
    quit_code = code;
  });
  for (const Row& row : rows) {
    double out[4] = {-9, -9, -9, -9};
    char text[32] = "unset";
    {
      vorn::test::LogCapture log;
      if (made && run) run(module.c_str(), row.variable, row.x, row.big, out, text, (int)sizeof text);
    }
    const std::string what = std::string(row.variable) + "(" + std::to_string(row.x) + "): result " + std::to_string(out[0]) +
                             ", answer " + std::to_string(out[1]) + ", UInt64 " + text;
    EXPECT(("call answers the function's result, UInt64.toString its value: " + what).c_str(),
           run && out[0] == (double)row.result && out[1] == row.answer && std::string(text) == row.text);
    EXPECT("Ptr.valid() is true with a pointer, false without", out[2] == 1 && out[3] == 0);
    EXPECT("a runtime error in the call asks the engine to quit with 1, as any script error does",
           quits == (row.result == (int)WREN_RESULT_RUNTIME_ERROR ? 1 : 0) && quit_code == (quits ? 1 : -1));
    quits = 0;
    quit_code = -1;
  }
  script::set_quit_fn(nullptr);
  unload(id);
}

// A minimal ELF64 shared object: section 1 the dynamic symbols (a null one, then the record's),
// 2 their names, 3 a data section at address 0x1000 holding the record 4 bytes in.
struct ElfFixture {
  u16 symbol_section = 3;
  u8 symbol_info = 0x11;  // global data object
  u64 symbol_value = 0x1004, symbol_size = sizeof(vnPluginAbi);
  u32 data_type = 1;  // program bits; 8 holds no file bytes
  const char* name = "vorn_plugin_abi";
  u32 name_at = 1;                      // the symbol's name offset in the string table
  u8 bits = 2, order = 1;               // ELF class (2: 64-bit) and data order (1: little-endian)
  char magic_last = 'F';                // the ident's fourth byte
  u16 header_size = 64, header_count = 4;
  u32 table_type = 11, table_link = 2;  // the symbol table's section type and its names' section
  u64 table_offset = 0, strings_size = 0;  // 0: where they are, their true size

  std::vector<u8> bytes() const {
    std::vector<u8> out;
    auto put = [&](u64 v, int n) {
      for (int i = 0; i < n; ++i) out.push_back(i < 8 ? (u8)(v >> (8 * i)) : (u8)0);
    };
    const vnPluginAbi abi{VN_PLUGIN_ABI_MAGIC, VN_PLUGIN_INTERFACE_VERSION, VN_PLUGIN_SLOT_HASH,
                          (u32)sizeof(vnPluginOps), (u32)sizeof(void*)};
    std::string strings = std::string(1, '\0') + name + std::string(1, '\0');
    const u64 symbols_at = 64, strings_at = symbols_at + 48, data_at = strings_at + strings.size();
    const u64 sections_at = data_at + 32;
    const u8 ident[16] = {0x7f, 'E', 'L', (u8)magic_last, bits, order, 1};
    out.insert(out.end(), ident, ident + 16);
    put(3, 2), put(62, 2), put(1, 4), put(0, 8), put(0, 8), put(sections_at, 8), put(0, 4);
    put(64, 2), put(0, 2), put(0, 2), put(header_size, 2), put(header_count, 2), put(0, 2);
    put(0, 24);
    put(name_at, 4), put(symbol_info, 1), put(0, 1), put(symbol_section, 2), put(symbol_value, 8), put(symbol_size, 8);
    out.insert(out.end(), strings.begin(), strings.end());
    put(0, 4);
    out.insert(out.end(), (const u8*)&abi, (const u8*)&abi + sizeof abi);
    put(0, 8);
    auto section = [&](u32 type, u64 addr, u64 offset, u64 size, u32 link) {
      put(0, 4), put(type, 4), put(2, 8), put(addr, 8), put(offset, 8), put(size, 8), put(link, 4), put(0, 4);
      put(8, 8), put(type == 11 ? 24 : 0, 8);
    };
    section(0, 0, 0, 0, 0);
    section(table_type, 0, table_offset ? table_offset : symbols_at, 48, table_link);
    section(3, 0, strings_at, strings_size ? strings_size : strings.size(), 0);
    section(data_type, 0x1000, data_at, 32, 0);
    return out;
  }
};

// The ABI record is read from the file's dynamic symbol: only a data object of the record's
// size whose bytes the file holds is taken, and every truncation is refused.
void abi_record_from_file() {
  const ElfFixture good;
  const std::vector<u8> whole = good.bytes();
  vnPluginAbi abi{};
  std::string why;
  EXPECT("the record of a well-formed file reads", read_abi_record(whole.data(), whole.size(), abi, why) &&
                                                       abi.magic == VN_PLUGIN_ABI_MAGIC &&
                                                       abi.interface_version == VN_PLUGIN_INTERFACE_VERSION &&
                                                       abi.pointer_size == sizeof(void*));
  struct Case {
    const char* what;
    ElfFixture fixture;
    const char* why;
  };
  auto with = [](auto change) {
    ElfFixture f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"an absolute symbol", with([](ElfFixture& f) { f.symbol_section = 0xfff1; }),
       "the vorn_plugin_abi symbol is not a data object in a section"},
      {"a function symbol", with([](ElfFixture& f) { f.symbol_info = 0x12; }),
       "the vorn_plugin_abi symbol is not a data object in a section"},
      {"a section past the table", with([](ElfFixture& f) { f.symbol_section = 9; }),
       "the vorn_plugin_abi symbol is not a data object in a section"},
      {"a one-byte record", with([](ElfFixture& f) { f.symbol_size = 1; }),
       "the vorn_plugin_abi record is 1 bytes, not 20"},
      {"an undefined reference", with([](ElfFixture& f) { f.symbol_section = 0; }), "no vorn_plugin_abi record"},
      {"another name", with([](ElfFixture& f) { f.name = "vorn_plugin_abi2"; }), "no vorn_plugin_abi record"},
      {"a record past its section", with([](ElfFixture& f) { f.symbol_value = 0x1000 + 20; }),
       "the vorn_plugin_abi record lies outside its section's file bytes"},
      {"a record below its section", with([](ElfFixture& f) { f.symbol_value = 0x10; }),
       "the vorn_plugin_abi record lies outside its section's file bytes"},
      {"a section without file bytes", with([](ElfFixture& f) { f.data_type = 8; }),
       "the vorn_plugin_abi record lies outside its section's file bytes"},
      {"another magic", with([](ElfFixture& f) { f.magic_last = 'G'; }), "not an ELF file"},
      {"a 32-bit file", with([](ElfFixture& f) { f.bits = 1; }), "not a 64-bit little-endian ELF file"},
      {"a big-endian file", with([](ElfFixture& f) { f.order = 2; }), "not a 64-bit little-endian ELF file"},
      {"section headers of another size", with([](ElfFixture& f) { f.header_size = 40; }), "no section headers"},
      {"no section headers", with([](ElfFixture& f) { f.header_count = 0; }), "no section headers"},
      {"a full symbol table only", with([](ElfFixture& f) { f.table_type = 2; }), "no dynamic symbol table"},
      {"names in a section past the table", with([](ElfFixture& f) { f.table_link = 9; }),
       "the dynamic symbol table lies outside the file"},
      {"symbols past the file's end", with([](ElfFixture& f) { f.table_offset = 1u << 20; }),
       "the dynamic symbol table lies outside the file"},
      {"names running past the file's end", with([](ElfFixture& f) { f.strings_size = 1u << 20; }),
       "the dynamic symbol table lies outside the file"},
      {"a name offset past the names", with([](ElfFixture& f) { f.name_at = 400; }), "no vorn_plugin_abi record"},
      {"a name cut short by the table's end", with([](ElfFixture& f) { f.name = "vorn_plugin_ab"; }), "no vorn_plugin_abi record"},
  };
  for (const Case& c : cases) {
    const std::vector<u8> b = c.fixture.bytes();
    std::string reason;
    const bool read = read_abi_record(b.data(), b.size(), abi, reason);
    EXPECT(std::string(c.what) + " is refused with its reason (" + reason + ")", !read && reason == c.why);
  }
  // Every prefix, each a copy of exactly its bytes.
  bool all_refused = true;
  for (size_t n = 0; n < whole.size(); ++n) {
    std::unique_ptr<u8[]> prefix(new u8[n ? n : 1]);
    memcpy(prefix.get(), whole.data(), n);
    std::string reason;
    if (read_abi_record(prefix.get(), n, abi, reason) || reason.empty()) all_refused = false;
  }
  EXPECT("every truncation of the file is refused with a reason", all_refused);
  // What holds an address of the record's library: its data object, else its allocated section.
  u64 start = 0, end = 0;
  std::string nowhere;
  const bool in_object = object_extent(whole.data(), whole.size(), 0x1008, start, end, why);
  const u64 object_start = start, object_end = end;
  const bool in_section = object_extent(whole.data(), whole.size(), 0x101c, start, end, why);
  const bool outside = object_extent(whole.data(), whole.size(), 0x2000, start, end, nowhere);
  EXPECT("object_extent: the record's object, else the data section, else no place with a reason",
         in_object && object_start == 0x1004 && object_end == 0x1004 + sizeof(vnPluginAbi) && in_section && start == 0x1000 &&
             end == 0x1020 && !outside && nowhere == "it lies in no object or section of the library");
  EXPECT("no bytes at all are no ELF file", !read_abi_record(nullptr, 64, abi, why) && why == "not an ELF file");
  vorn::test::TempDir temp;
  EXPECT("a missing file cannot be read",
         !read_abi_record_file((temp.path + "/none.so").c_str(), abi, why) && why == "cannot be read");
  EXPECT("the test plugin's own record reads from its file",
         read_abi_record_file((exe_plugins() + "libvorn_test_plugin.so").c_str(), abi, why) &&
             abi.slot_hash == VN_PLUGIN_SLOT_HASH && abi.ops_size == sizeof(vnPluginOps));
}

void refusals() {
  ScopedHost host;
  Project project;
  std::string text = project.bin + "libtext.so";
  std::ofstream(text) << "not a library\n";
  fs::permissions(text, fs::perms(0644));
  fs::create_directories(project.tmp.at("elsewhere"));
  std::string outside = project.tmp.at("elsewhere/libout.so");
  fs::copy_file(exe_plugins() + "libvorn_test_plugin.so", outside);
  std::string writable = project.copy("libvorn_test_plugin.so", "libwritable.so", fs::perms(0775));
  std::string bare = "libvorn_test_plugin.so";
  const std::string relative = fs::relative(exe_plugins() + "libvorn_test_plugin.so").string();
  struct Refusal {
    const char* what;
    std::string path;
    std::vector<std::string> lines;
  };
  const Refusal cases[] = {
      {"a text file named .so", text, {"vorn / plugin / refused `" + text + "`: not an ELF file"}},
      {"a library without the export", exe_plugins() + "libvorn_test_plugin_no_entry.so",
       {"vorn / plugin / refused `" + exe_plugins() + "libvorn_test_plugin_no_entry.so`: no vorn_plugin_abi record"}},
      {"a bare name", bare, {"vorn / plugin / refused `libvorn_test_plugin.so`: not in a plugin folder"}},
      {"a relative path that resolves into a plugin folder", relative, {"refused `" + relative + "`: not in a plugin folder"}},
      {"a path outside the plugin folders", outside, {"refused `" + outside + "`: not in a plugin folder"}},
      {"a path leaving a plugin folder", project.bin + "../../elsewhere/libout.so", {"not in a plugin folder"}},
      {"a file writable by its group", writable, {"refused `" + writable + "`: writable by group or others"}},
      {"another ABI record", exe_plugins() + "libvorn_test_plugin_other_abi.so",
       {"ABI magic 0x4e56504c version 1", "the engine has magic 0x4e56504c version 0"}},
      {"an ops object smaller than its record", exe_plugins() + "libvorn_test_plugin_small_ops.so",
       {"refused `" + exe_plugins() + "libvorn_test_plugin_small_ops.so`: the ops object vorn_plugin_init answers "
        "holds 8 bytes where the record says 32"}},
  };
  const u32 id = core::id32("plugin.refused");
  unsetenv("VORN_TEST_PLUGIN_CONSTRUCTED");
  for (const Refusal& c : cases) {
    vorn::test::LogCapture log;
    PluginRecord r = load(c.path.c_str(), id, id);
    bool logged = true;
    for (const std::string& line : c.lines) logged = logged && log.has(line);
    EXPECT(std::string(c.what) + ": refused with its line" + (logged ? "" : "\n" + log.text()),
           all_zero(r) && !find(id) && logged);
  }
  EXPECT("a library of another ABI is refused before it is mapped: its constructor never ran",
         getenv("VORN_TEST_PLUGIN_CONSTRUCTED") == nullptr);

  {
    vorn::test::LogCapture log;
    PluginRecord zero = load((exe_plugins() + "libvorn_test_plugin.so").c_str(), 0, 0);
    EXPECT("id 0 is refused before the library is opened, nothing registered under it",
           all_zero(zero) && !find(0) && log.has("plugin id 0 is reserved") && !log.has("loading"));
  }

  vorn::test::LogCapture log;
  PluginRecord many = load((exe_plugins() + "libvorn_test_plugin_many.so").c_str(), id, id);
  const PluginRecord* kept = find(id);
  EXPECT("the 257th method is refused with one line",
         many.handle && kept && kept->method_count == (i32)kMaxMethods && log.has("no room for method Many.m()") &&
             log.text().find("no room") == log.text().rfind("no room"));
  unload(id);
}

// A project whose `bin` or `bin/x64` is a link: the plugin folder counts only while its real
// path stays in the project or beside the executable. The outside folder shares the project's
// name as a prefix (`game` and `game-art`), so a plain prefix test would let it in.
void plugin_folder_links() {
  ScopedHost host;
  vorn::test::TempDir tmp;
  const std::string game = tmp.at("game"), art = tmp.at("game-art");
  const std::string saved_root = config::project_root() ? config::project_root() : "";
  fs::create_directories(art + "/x64");
  fs::create_directories(game + "/plugins");
  for (const std::string& dir : {art + "/x64/", game + "/plugins/"}) {
    fs::copy_file(exe_plugins() + "libvorn_test_plugin.so", dir + "libvorn_test_plugin.so");
    fs::permissions(dir + "libvorn_test_plugin.so", fs::perms(0755));
  }
  config::set_project_root(game.c_str());
  const std::string library = game + "/bin/x64/libvorn_test_plugin.so";
  auto line_for = [&](const std::string& link, const std::string& target) {
    return "vorn / plugin / refused `" + library + "`: `" + link + "` links to `" + target +
           "`, outside the project and the executable's folder: not followed, no library there is loaded. Put the "
           "plugin libraries in the project's own `bin/x64` folder (a folder, not a link) or in the one beside the "
           "executable\n";
  };
  struct Layout {
    const char* what;
    std::function<bool()> make;  // false when the host makes no links
    bool loads;
    std::string line;
  };
  std::error_code e;
  auto reset = [&] {
    fs::remove_all(game + "/bin", e);
    return true;
  };
  auto link = [&](const std::string& target, const std::string& at) {
    std::error_code made;
    fs::create_directory_symlink(target, at, made);
    return !made;
  };
  const std::string real_art = fs::canonical(art).string();
  const Layout layouts[] = {
      {"`bin` a link to a sibling folder sharing the project's prefix",
       [&] { return reset() && link("../game-art", game + "/bin"); }, false, line_for(game + "/bin", real_art)},
      {"`bin/x64` a link out of the project",
       [&] { return reset() && fs::create_directories(game + "/bin") && link(art + "/x64", game + "/bin/x64"); },
       false, line_for(game + "/bin/x64", real_art + "/x64")},
      {"`bin/x64` a link to a folder inside the project",
       [&] { return reset() && fs::create_directories(game + "/bin") && link("../plugins", game + "/bin/x64"); }, true,
       ""},
      {"the library itself a link out of the plugin folder",
       [&] {
         std::error_code made;
         reset();
         fs::create_directories(game + "/bin/x64");
         fs::create_symlink(art + "/x64/libvorn_test_plugin.so", library, made);
         return !made;
       },
       false, "vorn / plugin / refused `" + library + "`: not in a plugin folder\n"},
  };
  const u32 id = core::id32("plugin.folder_links");
  for (const Layout& l : layouts) {
    if (!l.make()) {
      VORN_SKIP(kSuite, l.what, "the temporary folder takes no links");
      continue;
    }
    unsetenv("VORN_TEST_PLUGIN_CONSTRUCTED");
    vorn::test::LogCapture log;
    PluginRecord r = load(library.c_str(), id, id);
    const bool ran = getenv("VORN_TEST_PLUGIN_CONSTRUCTED") != nullptr;
    if (l.loads) {
      EXPECT(std::string(l.what) + ": the library loads and its init runs" + (r.handle ? "" : "\n" + log.text()),
             r.handle && find(id) && state_of(id) && state_of(id)->init == 1);
    } else {
      const bool one_line = log.has(l.line) && log.text().find("refused") == log.text().rfind("refused");
      EXPECT(std::string(l.what) + ": refused with one line naming the link, nothing of the library ran" +
                 (one_line ? "" : "\n" + log.text()),
             all_zero(r) && !find(id) && one_line && !ran);
    }
    if (find(id)) unload(id);
  }
  config::set_project_root(saved_root.c_str());
}

// The record and the ops object's extent are read from ranges of the library's file: the
// headers and the sections they name, counted and bounded; a library with a 1.5 GB sparse tail
// reads no byte of its tail, and headers cut short are refused with their line.
void library_read_by_ranges() {
  ScopedHost host;
  Project project;
  const std::string plain = project.copy("libvorn_test_plugin.so", "libplain.so");
  const std::string sparse = project.copy("libvorn_test_plugin.so", "libsparse.so");
  const u64 size = fs::file_size(plain);
  const u64 tail = 3ull << 29;
  {
    std::error_code e;
    fs::resize_file(sparse, size + tail, e);
    if (e) {
      VORN_SKIP(kSuite, "a library with a sparse tail", "the temporary folder takes no 1.5 GB sparse file");
      return;
    }
  }
  vnPluginAbi abi{};
  std::string why;
  u64 counts[2] = {};
  bool read[2] = {};
  const std::string paths[2] = {plain, sparse};
  for (int i = 0; i < 2; ++i) {
    // An address of the library's last allocated section, so that the extent walks both symbol tables.
    ElfFile file(paths[i].c_str());
    std::vector<elf_detail::ElfSection> sections;
    u64 at = 0, start = 0, end = 0;
    if (file.opened() && elf_detail::read_elf_sections(file, sections, why))
      for (const elf_detail::ElfSection& s : sections)
        if ((s.flags & elf_detail::kElfAlloc) && s.size) at = s.addr;
    read[i] = at && read_abi_record(file, abi, why) && abi.magic == VN_PLUGIN_ABI_MAGIC &&
              object_extent(file, at, start, end, why) && start <= at && at < end;
    counts[i] = file.bytes_read();
  }
  EXPECT("the record and an extent read from parts of the file, the same bytes with or without the tail (" +
             std::to_string(counts[0]) + " and " + std::to_string(counts[1]) + " of " + std::to_string(size) + ")",
         read[0] && read[1] && counts[0] > 0 && counts[0] < size && counts[1] == counts[0]);

  const u64 saved = library_read_limit();
  const u32 id = core::id32("plugin.sparse");
  {
    set_library_read_limit(size);
    vorn::test::LogCapture log;
    PluginRecord r = load(sparse.c_str(), id, id);
    EXPECT("a library with a 1.5 GB sparse tail loads under a read limit of its first part's size" +
               (r.handle ? "" : "\n" + log.text()),
           r.handle && find(id) && state_of(id) && state_of(id)->init == 1);
    if (find(id)) unload(id);
  }
  {
    set_library_read_limit(256);
    vorn::test::LogCapture log;
    PluginRecord r = load(plain.c_str(), id, id);
    EXPECT("a library whose checks read past the limit is refused with its line" + (r.handle ? "\n" + log.text() : ""),
           all_zero(r) && !find(id) &&
               log.has("refused `" + plain + "`: its headers and symbol tables take more than the 256 bytes a "
                       "library's checks read\n"));
  }
  set_library_read_limit(saved);

  // Copies cut short: before the header ends, and inside the section headers.
  std::vector<u8> whole;
  {
    std::ifstream in(plain, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  u64 shoff = 0;
  if (whole.size() >= 48) memcpy(&shoff, whole.data() + 40, 8);
  struct Cut {
    const char* what;
    u64 keep;
    const char* why;
  };
  const Cut cuts[] = {
      {"an empty file", 0, "not an ELF file"},
      {"a file of one byte", 1, "not an ELF file"},
      {"a file cut inside the ELF header", 40, "the ELF header ends early"},
      {"a file cut inside the section headers", shoff + 70, "the section headers lie outside the file"},
  };
  for (const Cut& c : cuts) {
    const std::string name = "libcut" + std::to_string(c.keep) + ".so";
    const std::string path = project.copy("libvorn_test_plugin.so", name.c_str());
    fs::resize_file(path, c.keep);
    vorn::test::LogCapture log;
    PluginRecord r = load(path.c_str(), id, id);
    EXPECT(std::string(c.what) + " is refused with its line" + (log.has(c.why) ? "" : "\n" + log.text()),
           all_zero(r) && !find(id) && log.has("refused `" + path + "`: " + c.why + "\n"));
  }
}

// A unit asset naming the test plugin: the unit loader hands its library to the host.
void unit_asset() {
  ScopedHost host;
  assets::testing::Scope scope;
  assets::testing::ScopedRegistry registry;
  assets::register_builtin_loaders();
  assets::testing::define_once(
      "vorn: asset/test/plugin_unit.block",
      "block = { types = [ { name = \"Lib\" fields = [ { name = \"os\" type = \"id32\" }\n"
      "  { name = \"arch\" type = \"id32\" } { name = \"path\" type = \"id32\" } ] } ]\n"
      "  fields = [ { name = \"module\" type = \"id32\" } { name = \"libs\" type = \"[.Lib]\" } ] }");
  for (const char* text : {"game.tools", "libvorn_test_plugin.so", "linux", "x64"}) strings::add(text);
  const ID32 unit = strings::add("unit/plugin"), unit_type = strings::add("vorn: type/unit.asset");
  blocks::BlockStruct units = blocks::create(strings::add("vorn: asset/test/plugin_unit.block"));
  blocks::BlockInstance row = blocks::add(units, unit);
  std::string fields =
      "module = \"game.tools\" libs = [ { os = \"linux\" arch = \"x64\" path = \"libvorn_test_plugin.so\" } ]";
  blocks::parse_fields_vn_text(units, row, fields.data(), fields.size());
  assets::register_asset_block(unit_type, units, false);
  vn::Array<ID32> rows(vn::default_allocator());
  vn::array::push(rows, unit);
  {
    vorn::test::LogCapture log;
    assets::run_loaders(unit_type, rows, vn::Array<ID32>(vn::default_allocator()), 0);
    const PluginRecord* r = find(unit);
    EXPECT("the unit's library loads under the unit's id and module",
           r && r->module == core::id32("game.tools") && !log.has("no plugin host"));
    EXPECT("its methods bind for the unit's module",
           find_method("game.tools", "Tool", false, "run(_)") && !find_method("unit/plugin", "Tool", false, "run(_)"));
  }
  unload(unit);
  blocks::destroy(units);
}

void without_registry() {
  ScopedHost host;
  plugin::shutdown();
  vorn::test::LogCapture log;
  PluginRecord r = load((exe_plugins() + "libvorn_test_plugin.so").c_str(), 1, 1);
  EXPECT("load, unload and find_method without a registry log and do nothing",
         all_zero(r) && !unload(1) && !find_method("tools", "Tool", false, "run(_)") &&
             log.has("no plugin registry: `"));
}

// A game run headless: it loads the test plugin from its project's bin/x64/, calls the methods
// the plugin registered for "tools", moves a transform through the plugin and unloads it.
// The plugin games' start: the transform modifier's block, then the test plugin loaded as
// "tools" inside ready().
const char kPluginGameHead[] = R"GAME(import "vorn/io" for IO
import "vorn: world" for World, Entity
import "vorn: blocks" for Block
import "vorn: system/transform.modifier" for Transform

class Game {
  construct new(handler) {
    _ticks = 0
  }

  ready() {
    if (!Block.has("vorn: system/transform.modifier")) {
      Block.define("vorn: system/transform.modifier", """block = { fields = [
        { name = "pos" type = "f64vec3" default = [0, 0, 0] }
        { name = "rotation" type = "float3" default = [0, 0, 0] }
        { name = "scale" type = "float3" default = [1, 1, 1] }
        { name = "link" type = "link" }
      ] }""")
    }
    IO.plugin_load_(IO.path("%(IO.cwd())/bin/x64/libvorn_test_plugin.so"), "tools")
    import "tools" for Tool
)GAME";

const std::string kPluginGame = std::string(kPluginGameHead) + R"GAME(    _world = World.create_("fixture.plugin")
    var e = Entity.create(_world)
    Transform.create(e)
    var moved = Tool.move(e, 1.5, -2, 3)
    var pos = "%(Transform.get_pos_x(e)) %(Transform.get_pos_y(e)) %(Transform.get_pos_z(e))"
    Sys.print("fixture / plugin / run %(Tool.run(21)) flag %(Tool.flag()) moved %(moved) to %(pos)")
    var first = IO.plugin_unload_("tools")
    Sys.print("fixture / plugin / unloaded %(first) then %(IO.plugin_unload_("tools"))")
  }

  tick(delta) {
    _ticks = _ticks + 1
    if (_ticks == 3) {
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

// A game over the sample project with the test plugin in its bin/x64/ and its "tools" classes.
std::string plugin_project(script::project_testing::TempDir& t, const std::string& game) {
  namespace pt = script::project_testing;
  std::string project = pt::copy_sample(t);
  pt::put(project + "/game.wren", game);
  pt::put(project + "/tools.wren",
          "class Tool {\n  foreign static run(x)\n  foreign static flag()\n  foreign static move(e, x, y, z)\n"
          "  foreign static spawn(world, n)\n}\n");
  fs::create_directories(project + "/bin/x64");
  std::string library = project + "/bin/x64/libvorn_test_plugin.so";
  fs::copy_file(exe_plugins() + "libvorn_test_plugin.so", library);
  fs::permissions(library, fs::perms(0755));
  return project;
}

void plugin_game() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP(kSuite, "a game loads a plugin", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  std::string project = plugin_project(t, kPluginGame);
  pt::ChildRun r = pt::run_engine(project, {"run"});
  EXPECT("the game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("the game called the plugin's methods and moved a transform through it",
         pt::has(r, "fixture / plugin / run 42 flag true moved true to 1.5 -2 3"));
  EXPECT("the game unloaded the plugin: true, then false",
         pt::has(r, "fixture / plugin / unloaded true then false") &&
             pt::has(r, "plugin not found to have been loaded? " + std::to_string(core::id32("tools"))));
  EXPECT("no method was missing, nothing was refused and no fiber failed",
         !pt::has(r, "missing bind method") && !pt::has(r, "vorn / plugin / refused") && !pt::has(r, "[Error]"));
  if (r.exit_code != 0 || !pt::has(r, "moved true")) spdlog::info("{}\n", r.out);
}

// A game run headless whose plugin makes one entity with a transform and a sprite per tick,
// 100 in all, through "world_entity", "world_transform" and "world_sprite".
const std::string kSpawnGame = std::string(kPluginGameHead) + R"GAME(    import "vorn: system/sprite.modifier" for Sprite
    _has_sprite = Fn.new {|e| Sprite.has(e) }
    _world = World.create_("fixture.spawn")
    Entity.create(_world)
    _start = World.list(_world).count
    Tool.spawn(_world, 100)
  }

  tick(delta) {
    _ticks = _ticks + 1
    if (_ticks == 110) {
      var all = World.list(_world)
      var sprites = all.count {|e| _has_sprite.call(e) }
      Sys.print("fixture / plugin / %(all.count) entities in the world, %(all.count - _start) more than at start, %(sprites) with a sprite")
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

void plugin_spawns() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP(kSuite, "a plugin spawns entities", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  std::string project = plugin_project(t, kSpawnGame);
  pt::ChildRun r = pt::run_engine(project, {"run"});
  EXPECT("the spawning game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("the plugin's ticks made 100 entities in the world, each with a sprite",
         pt::has(r, " entities in the world, 100 more than at start, 100 with a sprite"));
  EXPECT("nothing was refused and no fiber failed", !pt::has(r, "vorn / plugin / refused") && !pt::has(r, "[Error]"));
  if (r.exit_code != 0 || !pt::has(r, "100 more")) spdlog::info("{}\n", r.out);
}

// The script table's VM slots with no VM (in a child whose VM is gone): each logs its entry
// and answers its empty value.
void slots_without_vm() {
  vorn::test::ChildResult child = vorn::test::run_child([] {
    script::destroy();
    if (script::vm()) vorn::test::child_exit(2);
    const vnWrenTable* w = wren_table(0);
    w->ensure_slots(3);
    w->set_slot_bool(0, 1);
    int length = 7;
    bool empty = w->get_slot_count() == 0 && w->get_slot_double(1) == 0.0 && !w->get_slot_string(1) &&
                 !w->get_slot_bytes(1, &length) && !w->make_call_handle("call()") && w->get_list_count(1) == 0;
    fflush(stdout);
    vorn::test::child_exit(empty ? 0 : 3);
  });
  EXPECT("slots without a VM answer their empty values (exit " + std::to_string(child.exit_code) + ")", child.clean());
  EXPECT("each logs its entry", child.out.find("wren_set_slot_bool: no script VM") != std::string::npos &&
                                    child.out.find("wren_get_slot_count: no script VM") != std::string::npos &&
                                    child.out.find("wren_make_call_handle: no script VM") != std::string::npos);
}

void _vorn_test_register_plugin() {
  using vorn::test::register_test;
  register_test("plugin", "lifecycle: init, ready, tick, replacement, unload, shutdown", lifecycle);
  register_test("plugin", "requests, directory and output ranges", requests);
  register_test("plugin", "methods: registration, lookup, unload, slots", methods);
  register_test("plugin", "registrations removed at unload", registrations);
  register_test("plugin", "script calls", script_calls);
  register_test("plugin", "the script table from outside a foreign method", script_table_calls);
  register_test("plugin", "refused libraries", refusals);
  register_test("plugin", "ABI record read from the file", abi_record_from_file);
  register_test("plugin", "plugin folders behind links", plugin_folder_links);
  register_test("plugin", "the library read by ranges, under a limit", library_read_by_ranges);
  register_test("plugin", "unit asset", unit_asset);
  register_test("plugin", "no registry", without_registry);
  register_test("plugin", "script table without a VM", slots_without_vm);
  register_test("plugin", "a game loads, calls and unloads a plugin", plugin_game);
  register_test("plugin", "a game whose plugin spawns 100 entities from its tick", plugin_spawns);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::plugin_test
