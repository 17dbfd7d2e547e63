#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.debugger.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/script/vorn.script.values.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.host");

namespace {

using namespace vorn::script;

int g_quit_code = -1;
int g_quits = 0;
void capture_quit(int code) {
  g_quit_code = code;
  ++g_quits;
}

// A VM configured like the host's, with quits recorded instead of ending the process.
struct TestVM {
  WrenVM* vm;
  TestVM() {
    if (!vorn::strings::initialized()) vorn::strings::init();
    g_quit_code = -1;
    g_quits = 0;
    set_quit_fn(capture_quit);
    WrenConfiguration config;
    configure(config);
    vm = wrenNewVM(&config);
  }
  ~TestVM() {
    wrenFreeVM(vm);
    set_quit_fn(nullptr);
  }
  WrenInterpretResult run(const char* module, const char* source) { return wrenInterpret(vm, module, source); }
  // A static getter of a module's class, read through a call.
  double number(const char* module, const char* class_name, const char* getter) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module, class_name, 0);
    WrenHandle* h = wrenMakeCallHandle(vm, getter);
    call(vm, h, "test");
    double v = wrenGetSlotType(vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 0) : NAN;
    wrenReleaseHandle(vm, h);
    return v;
  }
  std::string string(const char* module, const char* class_name, const char* getter) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module, class_name, 0);
    WrenHandle* h = wrenMakeCallHandle(vm, getter);
    call(vm, h, "test");
    std::string v = wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 0) : "<not a string>";
    wrenReleaseHandle(vm, h);
    return v;
  }
};

std::string load_text(const char* name) {
  WrenLoadModuleResult r = load_module(nullptr, name);
  std::string text = r.source ? std::string(r.source, r.sourceLength ? (size_t)r.sourceLength : strlen(r.source)) : "";
  if (r.onComplete) r.onComplete(nullptr, name, r);
  return r.source ? text : "<none>";
}

// --- module sources for the loader -----------------------------------------------------------

const void* fake_asset(vorn::ID32 id, u64* size, bool* owned) {
  static const char kText[] = "var FromAsset = 1\n";
  // Too long for the loader's length: refused, not handed on cut short (and not freed: not owned).
  if (id == vorn::core::id32("script_host_tmp/big")) {
    *size = 0x80000000ull;
    *owned = false;
    return kText;
  }
  // The longest the loader hands on (only its length is read back).
  if (id == vorn::core::id32("script_host_tmp/edge")) {
    *size = 0x7fffffffull;
    *owned = false;
    return kText;
  }
  if (id != vorn::core::id32("vorn: world/world") && id != vorn::core::id32("randomizer")) return nullptr;
  *size = sizeof(kText) - 1;
  *owned = false;
  return kText;
}

const char* fake_root(const char* prefix) {
  static std::string folder;
  // "c: " too: a drive-letter path taken for module-style would then load.
  if (strcmp(prefix, "game: ") != 0 && strcmp(prefix, "c: ") != 0) return nullptr;
  char* cwd = vorn::io::cwd();
  folder = std::string(cwd) + "/script_host_tmp/root";
  free(cwd);
  return folder.c_str();
}

void write(const std::string& path, const char* text) {
  vorn::io::make_parent_directory(path.c_str());
  vorn::io::write_file(path.c_str(), text, strlen(text));
}

void register_loader() {
  vorn::test::register_test("script.host", "loader table", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    if (!vorn::strings::initialized()) vorn::strings::init();
    ModuleSources saved = module_sources();
    ModuleSources sources;
    sources.asset_data = fake_asset;
    sources.root_folder = fake_root;
    set_module_sources(sources);
    vorn::io::delete_path("script_host_tmp");
    write("script_host_tmp/plain.wren", "var Plain = 1\n");
    write("script_host_tmp/big.wren", "var Big = 1\n");
    vorn::io::make_directory("script_host_tmp/folder.wren");
    write("script_host_tmp/exact.vorn", "var Exact = 1\n");
    write("script_host_tmp/root/sub/mod.wren", "var Rooted = 1\n");
    write("script_host_tmp/root/script_host_tmp/plain.wren", "var Drive = 1\n");
    write("randomizer.wren", "var Never = 1\n");
    write("vorn/io.wren", "var Shadow = 1\n");  // a file named like a stored module

    u64 size = 0;
    const char* dev = builtin_module_source("dev.wren", &size);
    EXPECT("vorn/ and vorn/dev serve the same stored text", dev && load_text("vorn/") == dev &&
                                                                 load_text("vorn/dev") == dev);
    EXPECT("stored size is the text length", dev && size == strlen(dev));
    EXPECT("vorn/version holds the runtime version",
               load_text("vorn/version").find("\"2026.10.1-next.6\"") != std::string::npos);
    EXPECT("a vorn/ name not in the table is not found", load_text("vorn/missing") == "<none>");
    EXPECT("the table is looked up by exact file name",
               builtin_module_source("dev", nullptr) == nullptr);
    size = 7;
    EXPECT("a name not in the table gives no text and size 0",
           builtin_module_source("missing.wren", &size) == nullptr && size == 0);

    struct Row {
      const char* name;
      const char* expect;  // substring of the source, or "<none>"
    };
    const Row rows[] = {
        {"random", "<none>"},
        {"randomizer", "<none>"},  // an asset and a file exist: still refused
        {"vorn: world/world", "FromAsset"},
        {"game: sub/mod", "Rooted"},
        {"game :  sub/mod ", "Rooted"},
        {"game:sub/mod", "Rooted"},
        {"c:sub/mod", "Rooted"},  // a one-letter prefix with no slash after it is a root's
        {"vorn/io", "IO"},        // the stored text, not the file of that name
        {"other: sub/mod", "<none>"},
        {"script_host_tmp/plain", "Plain"},
        {"script_host_tmp/exact.vorn", "Exact"},
        {"script_host_tmp/exact", "<none>"},
        {"c:/script_host_tmp/plain", "<none>"},  // drive letter: a plain path, not module-style
        {"game:", "<none>"},
        {"script_host_tmp/big", "Big"},  // the asset is too long: the file loads
        {"script_host_tmp/folder", "<none>"},
    };
    for (const Row& row : rows) {
      std::string text = load_text(row.name);
      bool ok = strcmp(row.expect, "<none>") == 0 ? text == "<none>" : text.find(row.expect) != std::string::npos;
      EXPECT(row.name, ok);
    }
    WrenLoadModuleResult edge = load_module(nullptr, "script_host_tmp/edge");
    EXPECT("an asset of the longest length is handed on with that length",
           edge.source && strstr(edge.source, "FromAsset") && edge.sourceLength == 0x7fffffff && !edge.onComplete);

    // A module that is not there, or a folder, is looked for, not read: no read failure is logged.
    EXPECT("missing modules and folders log no read failure",
           vorn::test::count_problem_lines("vorn / io / read", [] {
             load_text("script_host_tmp/folder");
             load_text("script_host_tmp/missing");
             load_text("game: sub/missing");
           }) == 0);

    char* path = module_file_path("game :  sub/mod ", strchr("game :  sub/mod ", ':'));
    EXPECT("module file path trims both sides",
               path && std::string(path).size() > 20 &&
                   std::string(path).find("script_host_tmp/root/sub/mod.wren") != std::string::npos);
    free(path);
    const char* resolved = module_path(nullptr, "script_host_tmp/plain", nullptr);
    EXPECT("module path of a plain file is absolute",
               resolved && resolved[0] == '/' && strstr(resolved, "script_host_tmp/plain.wren"));
    free((void*)resolved);
    // Drive-letter names are plain paths: with no such file there is no path, not a module root's.
    for (const char* name : {"c:/script_host_tmp/plain", "c:\\script_host_tmp\\plain"})
      EXPECT(std::string("no module path for ") + name, module_path(nullptr, name, nullptr) == nullptr);
    EXPECT("stored, random and unnamed modules have no path, even with a file of that name",
           !module_path(nullptr, "vorn/io", nullptr) && !module_path(nullptr, "randomizer", nullptr) &&
               !module_path(nullptr, nullptr, nullptr) && !load_module(nullptr, nullptr).source);
    resolved = module_path(nullptr, "game: sub/mod", nullptr);
    EXPECT("module path of a module-style name is the root's file",
           resolved && strstr(resolved, "script_host_tmp/root/sub/mod.wren"));
    free((void*)resolved);
    resolved = module_path(nullptr, "plain", "script_host_tmp");
    EXPECT("module path joins the base folder",
               resolved && strcmp(resolved, "script_host_tmp/plain.wren") == 0);
    free((void*)resolved);
    EXPECT("no module path for a file missing from the base folder",
           module_path(nullptr, "missing", "script_host_tmp") == nullptr);

    bool had_settings = vorn::settings::initialized();
    if (!had_settings) vorn::settings::init();
    vorn::settings::set_bool(kModuleRootsSetting, false, false);
    {
      vorn::test::LogCapture log;
      EXPECT("module roots switched off: not found", load_text("game: sub/mod") == "<none>");
      EXPECT("module roots switched off: logged",
                 log.has("vorn / modules / trying to load `game: sub/mod` from a module but external modules are "
                         "not allowed!"));
      EXPECT("module roots switched off: assets still load",
                 load_text("vorn: world/world").find("FromAsset") != std::string::npos);
      EXPECT("module roots switched off: plain files still load",
                 load_text("script_host_tmp/plain").find("Plain") != std::string::npos);
    }
    vorn::settings::remove(kModuleRootsSetting);
    if (!had_settings) vorn::settings::shutdown();

    {
      TestVM t;
      EXPECT("a module served by the loader imports",
                 t.run("loader_import", "import \"game: sub/mod\" for Rooted\nimport \"vorn: world/world\" for "
                     "FromAsset\nvar Sum = Rooted + FromAsset") == WREN_RESULT_SUCCESS);
    }
    set_module_sources(saved);
    vorn::io::delete_path("script_host_tmp");
    vorn::io::remove_file("randomizer.wren");
    vorn::io::delete_path("vorn");
  });
}
VORN_TEST_REGISTRAR(register_loader);

// --- error reports ----------------------------------------------------------------------------

void register_errors() {
  vorn::test::register_test("script.host", "compile error lines", [] {
    TestVM t;
    vorn::test::LogCapture log;
    WrenInterpretResult r = t.run("game", "var a = 1\nvar b = 2\nvar c = )\n");
    EXPECT("compile error result", r == WREN_RESULT_COMPILE_ERROR);
    EXPECT("error line names module and line", log.has("[game line 3] [Error] "));
    EXPECT("origin line", log.has("  - from: game.wren:3:1\n"));
    EXPECT("a compile error does not quit", g_quits == 0);
  });

  vorn::test::register_test("script.host", "runtime error report quits with 1", [] {
    TestVM t;
    vorn::test::LogCapture log;
    on_error(t.vm, WREN_ERROR_RUNTIME, "vorn/", 10, "boom");
    on_error(t.vm, WREN_ERROR_STACK_TRACE, "vorn/", 12, "tick(_)");
    on_error(t.vm, WREN_ERROR_STACK_TRACE, "scene.vorn", 4, "go()");
    on_error(t.vm, WREN_ERROR_STACK_TRACE, nullptr, 7, "x");
    std::string text = log.text();
    EXPECT("error line", log.has("\n> [Error] boom\n"));
    EXPECT("stored module shown as [vorn], no extension, trailing empty line",
               log.has("  - from: [vorn]:10:1\n\n"));
    EXPECT("stack entry line", log.has("[vorn/ line 12] in tick(_)\n"));
    EXPECT("stack entry origin has the + mark", log.has("  + from: [vorn]:12:1\n"));
    EXPECT(".vorn module keeps its name without .wren", log.has("  + from: scene.vorn:4:1\n"));
    EXPECT("unknown module", log.has("[<unknown> line 7] in x\n"));
    EXPECT("quit requested with 1", g_quits == 1 && g_quit_code == 1);
  });

  vorn::test::register_test("script.host", "runtime error in a stored module", [] {
    TestVM t;
    vorn::test::LogCapture log;
    EXPECT("runtime imports",
               t.run("error_main", "import \"vorn/\" for Runtime\nvar R = Runtime.vorn(\"\\\"vorn\\\"\")") ==
                   WREN_RESULT_SUCCESS);
    WrenHandle* next_flag = wrenMakeCallHandle(t.vm, "next_flag(_,_)");
    wrenEnsureSlots(t.vm, 3);
    wrenGetVariable(t.vm, "error_main", "R", 0);
    wrenSetSlotString(t.vm, 1, "not a number");
    wrenSetSlotNull(t.vm, 2);
    WrenInterpretResult r = call(t.vm, next_flag, "next_flag");
    wrenReleaseHandle(t.vm, next_flag);
    EXPECT("call result is a runtime error", r == WREN_RESULT_RUNTIME_ERROR);
    EXPECT("error lines", log.has("\n> [Error] ") && log.has("  - from: [vorn]:"));
    EXPECT("the engine quits with 1", g_quits == 1 && g_quit_code == 1);
  });

  vorn::test::register_test("script.host", "output and positions", [] {
    TestVM t;
    vorn::test::LogCapture log;
    t.run("printer", "Sys.print(\"hello from script\")");
    EXPECT("script output reaches the log", log.has("hello from script\n"));
    EXPECT("no frames: unknown position", std::string(current_line(t.vm)) == "[unknown line ?]");
    EXPECT("no frames: no name", frame_name(t.vm, 0) == nullptr);
  });
}
VORN_TEST_REGISTRAR(register_errors);

// --- safe calls ---------------------------------------------------------------------------------

WrenHandle* g_reentry_method = nullptr;
WrenInterpretResult g_reentry_result = WREN_RESULT_SUCCESS;
std::string g_position;
std::string g_frame;

void reentry_poke(WrenVM* vm) {
  g_position = current_line(vm);
  const char* name = frame_name(vm, 0);
  g_frame = name ? name : "<null>";
  const char* before = frame_name(vm, -1);
  const char* past = frame_name(vm, 1);
  g_frame += std::string(" ") + (before ? before : "<null>") + " " + (past ? past : "<null>");
  print_stack(vm);
  g_reentry_result = call(vm, g_reentry_method, "inside");
  wrenSetSlotDouble(vm, 0, 5);
}

const CoreBinding kReentry[] = {{"test: reentry", "R", "poke()", reentry_poke}};

WrenInterpretResult call_made(WrenVM* vm, WrenHandle* h) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotNull(vm, 0);
  return call(vm, h, "tick");
}

WrenVM* g_stale_vm = nullptr;
WrenHandle* g_stale_handle = nullptr;
void stale_call() {
  wrenEnsureSlots(g_stale_vm, 1);
  call(g_stale_vm, g_stale_handle, "stale");
}

void register_calls() {
  vorn::test::register_test("script.host", "safe call refusals", [] {
    TestVM t;
    struct Row {
      const char* what;
      WrenVM* vm;
      WrenHandle* method;
      const char* expect;
    };
    wrenEnsureSlots(t.vm, 1);
    wrenSetSlotDouble(t.vm, 0, 3);
    WrenHandle* number = wrenGetSlotHandle(t.vm, 0);
    const Row rows[] = {
        {"no vm", nullptr, nullptr, "vorn / script / call / no vm, from `tick`"},
        {"null method", t.vm, nullptr,
         "vorn / script / call / unsafe wrenCall from `tick` -- fiber 1, apiStack 1, closure 0, numFrames 0, stack "
         "depth 1, arity -1, apiStack offset 0, foreignCallDepth 0"},
        {"value handle, not a method", t.vm, number, "closure 0, numFrames 0, stack depth 1, arity -1"},
    };
    for (const Row& row : rows) {
      vorn::test::LogCapture log;
      WrenInterpretResult r = row.vm ? call_made(row.vm, row.method) : call(nullptr, row.method, "tick");
      EXPECT(row.what, r == WREN_RESULT_RUNTIME_ERROR && log.has(row.expect));
    }
    wrenReleaseHandle(t.vm, number);

    // Arity 16 with everything in order is called (the method does not exist: a runtime error);
    // arity 17 has no call instruction and is refused, not run.
    WrenHandle* h16 = wrenMakeCallHandle(t.vm, "f(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)");
    WrenHandle* h17 = wrenMakeCallHandle(t.vm, "f(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)");
    {
      vorn::test::LogCapture log;
      wrenEnsureSlots(t.vm, 17);
      call(t.vm, h16, "arity16");
      EXPECT("arity 16 is called", log.has("does not implement") && !log.has("unsafe wrenCall"));
    }
    {
      vorn::test::LogCapture log;
      wrenEnsureSlots(t.vm, 18);
      WrenInterpretResult r = call(t.vm, h17, "arity17");
      EXPECT("arity 17 is refused",
                 r == WREN_RESULT_RUNTIME_ERROR && log.has("unsafe wrenCall from `arity17`") && log.has("arity 17"));
    }
    wrenReleaseHandle(t.vm, h16);
    wrenReleaseHandle(t.vm, h17);

    // Too few slots for the arity: refused.
    WrenHandle* h2 = wrenMakeCallHandle(t.vm, "f(_,_)");
    {
      vorn::test::LogCapture log;
      wrenEnsureSlots(t.vm, 1);
      WrenVM* vm = t.vm;
      WrenInterpretResult r = WREN_RESULT_SUCCESS;
      // A fresh fiber with one slot: stack depth 1 < arity 2.
      t.run("fresh", "");
      wrenEnsureSlots(vm, 1);
      r = call(vm, h2, "short");
      EXPECT("fewer slots than the arity is refused",
                 r == WREN_RESULT_RUNTIME_ERROR && log.has("unsafe wrenCall from `short`") && log.has("arity 2"));
    }
    wrenReleaseHandle(t.vm, h2);

    // Re-entry from a foreign method.
    add_core_bindings(kReentry, 1);
    g_reentry_method = wrenMakeCallHandle(t.vm, "toString");
    {
      vorn::test::LogCapture log;
      WrenInterpretResult r =
          t.run("test: reentry", "class R {\n  foreign static poke()\n}\nvar Out = R.poke()\n");
      EXPECT("the foreign method ran", r == WREN_RESULT_SUCCESS);
      EXPECT("a call from inside a foreign method is refused",
                 g_reentry_result == WREN_RESULT_RUNTIME_ERROR && log.has("unsafe wrenCall from `inside`") &&
                     log.has("foreignCallDepth 1"));
      EXPECT("current line names the calling module", g_position == "[test: reentry line 4]");
      EXPECT("frame names: the calling function's, none before it or past the last: " + g_frame,
             g_frame == "(script) <null> <null>");
      EXPECT("the stack is printed from inside", log.has("[test: reentry line 4] in (script)"));
    }
    wrenReleaseHandle(t.vm, g_reentry_method);
    g_reentry_method = nullptr;

    // Receiver checks.
    WrenHandle* to_string = wrenMakeCallHandle(t.vm, "toString");
    wrenEnsureSlots(t.vm, 1);
    wrenSetSlotDouble(t.vm, 0, 1);
    WrenHandle* num = wrenGetSlotHandle(t.vm, 0);
    wrenSetSlotString(t.vm, 0, "text");
    WrenHandle* str = wrenGetSlotHandle(t.vm, 0);
    {
      vorn::test::LogCapture log;
      EXPECT("absent receiver refused",
                 call_receiver(t.vm, to_string, nullptr, "r") == WREN_RESULT_RUNTIME_ERROR &&
                     log.has("receiver is not an object, from `r` -- handle 0, raw 0x0"));
      EXPECT("number receiver refused with its raw bits",
                 call_receiver(t.vm, to_string, num, "r") == WREN_RESULT_RUNTIME_ERROR &&
                     log.has("handle 1, raw 0x3ff0000000000000"));
      wrenEnsureSlots(t.vm, 1);
      wrenSetSlotHandle(t.vm, 0, str);
      EXPECT("object receiver is called",
                 call_receiver(t.vm, to_string, str, "r") == WREN_RESULT_SUCCESS &&
                     std::string(wrenGetSlotString(t.vm, 0)) == "text");
    }
    wrenReleaseHandle(t.vm, num);
    wrenReleaseHandle(t.vm, str);
    wrenReleaseHandle(t.vm, to_string);

    // A VM that never ran has no fiber and no slots: the refusal reads nothing of either.
    WrenConfiguration config;
    configure(config);
    WrenVM* idle = wrenNewVM(&config);
    WrenHandle* h0 = wrenMakeCallHandle(idle, "f()");
    {
      vorn::test::LogCapture log;
      EXPECT("a VM that never ran is refused with no fiber's numbers",
             call(idle, h0, "idle") == WREN_RESULT_RUNTIME_ERROR &&
                 log.has("unsafe wrenCall from `idle` -- fiber 0, apiStack 0, closure 1, numFrames -1, stack depth -1, "
                         "arity 0, apiStack offset -1, foreignCallDepth 0"));
    }
    wrenReleaseHandle(idle, h0);
    wrenFreeVM(idle);
  });

  vorn::test::register_test("script.host", "stale handles stop the process", [] {
    struct Case {
      const char* what;
      bool release;
      const char* signature;
      const char* expect;
    };
    const Case cases[] = {
        {"released handle", true, "tick(_)", "arity -1 is not a real arity"},
        {"arity 18", false, "f(_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_)", "arity 18 is not a real arity"},
    };
    for (const Case& c : cases) {
      TestVM t;
      g_stale_vm = t.vm;
      g_stale_handle = wrenMakeCallHandle(t.vm, c.signature);
      // Allocations between release and call would reuse the memory; the registry never reads it.
      if (c.release) wrenReleaseHandle(t.vm, g_stale_handle);
      std::string out;
      bool aborted = vorn::test::child_aborts(stale_call, out);
      EXPECT(c.what,
                 aborted && out.find("STALE METHOD HANDLE") != std::string::npos &&
                     out.find(c.expect) != std::string::npos &&
                     out.find("stale wren handle: the closure a call handle points at has been freed") !=
                         std::string::npos);
      if (!c.release) wrenReleaseHandle(t.vm, g_stale_handle);
    }
  });

  vorn::test::register_test("script.host", "callbacks", [] {
    TestVM t;
    t.run("cb", "var Count = 0\nvar F = Fn.new { Count = Count + 1 }\n");
    wrenEnsureSlots(t.vm, 1);
    wrenGetVariable(t.vm, "cb", "F", 0);
    WrenHandle* fn = wrenGetSlotHandle(t.vm, 0);
    WrenHandle* call_handle = wrenMakeCallHandle(t.vm, "call()");
    Callback proto{0, 0, t.vm, fn, call_handle};
    u32 a = create_callback(proto, 7);
    u32 b = create_callback(proto, 9);
    WrenVM* out_vm = nullptr;
    WrenHandle* out_fn = nullptr;
    WrenHandle* out_call = nullptr;
    EXPECT("handles are distinct and non-zero", a && b && a != b);
    EXPECT("get returns the record",
               get_callback(a, &out_vm, &out_fn, &out_call) && out_vm == t.vm && out_fn == fn &&
                   out_call == call_handle);
    EXPECT("values", get_callback_value(a) == 7 && get_callback_value(b) == 9);
    set_callback_value(a, 11);
    EXPECT("set value", get_callback_value(a) == 11);
    t.run("cb_after", "var Ran = true\n");  // the host's slots are gone after a run
    call_callback(a);
    call_callback(b);
    wrenEnsureSlots(t.vm, 1);
    wrenGetVariable(t.vm, "cb", "Count", 0);
    EXPECT("call_callback calls the function", wrenGetSlotDouble(t.vm, 0) == 2.0);
    EXPECT("remove", remove_callback(a));
    EXPECT("removing twice fails", !remove_callback(a));
    EXPECT("removed value is 0", get_callback_value(a) == 0 && !get_callback(a, 0, 0, 0));
    EXPECT("the other record survives the move", get_callback_value(b) == 9);
    call_callback(a);
    wrenGetVariable(t.vm, "cb", "Count", 0);
    EXPECT("calling a removed callback does nothing", wrenGetSlotDouble(t.vm, 0) == 2.0);
    remove_callback(b);

    wrenEnsureSlots(t.vm, 1);
    wrenGetVariable(t.vm, "cb", "F", 0);
    WrenHandle* released = wrenGetSlotHandle(t.vm, 0);
    u32 c = create_callback(Callback{0, 0, t.vm, released, call_handle}, 1);
    wrenReleaseHandle(t.vm, released);
    {
      vorn::test::LogCapture log;
      call_callback(c);
      wrenEnsureSlots(t.vm, 1);
      wrenGetVariable(t.vm, "cb", "Count", 0);
      EXPECT("a released function handle is refused, not read",
                 log.has("holds a released function handle") && wrenGetSlotDouble(t.vm, 0) == 2.0);
    }
    remove_callback(c);
    wrenReleaseHandle(t.vm, fn);
    wrenReleaseHandle(t.vm, call_handle);
  });
}
VORN_TEST_REGISTRAR(register_calls);

// --- binding ------------------------------------------------------------------------------------

void core_static(WrenVM* vm) { wrenSetSlotDouble(vm, 0, 42); }
const CoreBinding kCore[] = {{"test: core", "C", "answer", core_static}};
// Two tables holding one class: the first decides, even for a signature only the second has.
const CoreBinding kFirstOrder[] = {{"test: order", "O", "a", core_static}};
const CoreBinding kSecondOrder[] = {{"test: order", "O", "b", core_static}, {"test: order", "Q", "b", core_static}};
const CoreBinding kLate[] = {{"test: late", "L", "answer", core_static}};

WrenForeignMethodFn plugin_binder(const char*, const char* class_name, bool, const char* signature) {
  return strcmp(class_name, "P") == 0 && strcmp(signature, "answer") == 0 ? core_static : nullptr;
}

int g_routed_asks = 0;
WrenForeignMethodFn routed_binder(WrenVM*, const char*, const char*, bool, const char*) {
  ++g_routed_asks;
  return nullptr;
}

void register_binding() {
  vorn::test::register_test("script.host", "foreign binding", [] {
    TestVM t;
    add_core_bindings(kCore, 1);
    {
      vorn::test::LogCapture log;
      t.run("vorn: nothing", "class X {\n  foreign static f(a)\n}\n");
      EXPECT("missing bind method line",
                 log.has("missing bind method / module:`vorn: nothing` className:`X` is_static:`true` "
                         "signature:`f(_)`"));
    }
    {
      vorn::test::LogCapture log;
      t.run("vorn: ui/panel", "class A {\n  foreign static play(a)\n}\n");
      EXPECT("a subsystem not built yet answers missing bind method",
                 log.has("module:`vorn: ui/panel` className:`A` is_static:`true` signature:`play(_)`"));
    }
    {
      vorn::test::LogCapture log;
      WrenInterpretResult r = t.run("test: core", "class C {\n  foreign static answer\n  foreign answer\n}\n"
                                                  "var A = C.answer\n");
      wrenEnsureSlots(t.vm, 1);
      wrenGetVariable(t.vm, "test: core", "A", 0);
      EXPECT("core table binds static and instance alike",
                 r == WREN_RESULT_SUCCESS && wrenGetSlotDouble(t.vm, 0) == 42 && !log.has("missing bind method"));
    }
    {
      vorn::test::LogCapture log;
      t.run("test: core", "class D {\n  foreign static answer\n}\n");
      EXPECT("a signature under the wrong class falls through to the log",
                 log.has("module:`test: core` className:`D` is_static:`true` signature:`answer`"));
    }
    set_plugin_binder(plugin_binder);
    {
      vorn::test::LogCapture log;
      WrenInterpretResult r = t.run("test: plugin", "class P {\n  foreign static answer\n}\nvar A = P.answer\n");
      EXPECT("a plugin answers for an unrouted module",
                 r == WREN_RESULT_SUCCESS && !log.has("missing bind method"));
    }
    // The row's own binder comes back afterwards: later suites bind through it.
    const MethodBinder own_binder = method_binder(Binder::mesh_content);
    set_method_binder(Binder::mesh_content, routed_binder);
    {
      vorn::test::LogCapture log;
      t.run("vorn: mesh_content", "class P {\n  foreign static answer\n}\n");
      EXPECT("a routed binder's null is final: no plugin, no log",
                 g_routed_asks == 1 && !log.has("missing bind method"));
    }
    set_method_binder(Binder::mesh_content, own_binder);
    set_plugin_binder(nullptr);
    EXPECT("random and meta bind nothing",
               !bind_foreign_method(t.vm, "random", "Random", true, "seed_()") &&
                   !bind_foreign_method(t.vm, "meta", "Meta", true, "eval(_)"));
    struct Prefix {
      const char* module;
      Binder row;
    };
    const Prefix prefixes[] = {{"vorn: network_x", Binder::net},  {"vorn: rendering", Binder::render},
                               {"vorn: worldly", Binder::world},   {"vorn: system/x", Binder::world},
                               {"vorn: ui/anything", Binder::ui}};
    set_plugin_binder(plugin_binder);
    // Each prefix routes to its row: with the row's binder taken out, the miss is logged and the
    // plugin binder is never asked.
    for (const Prefix& p : prefixes) {
      MethodBinder installed = method_binder(p.row);
      set_method_binder(p.row, nullptr);
      vorn::test::LogCapture log;
      WrenForeignMethodFn fn = bind_foreign_method(t.vm, p.module, "P", true, "answer");
      set_method_binder(p.row, installed);
      EXPECT(p.module, fn == nullptr && log.has("missing bind method"));
    }
    // Every module routed by its whole name goes to its row, and none other does.
    const Prefix exact[] = {{"vorn/io", Binder::io},           {"vorn: io/stream", Binder::stream},
                            {"vorn: io/process", Binder::process}, {"vorn: wire", Binder::wire},
                            {"vorn: blocks", Binder::blocks},  {"vorn: draw", Binder::draw},
                            {"vorn: audio", Binder::audio},    {"vorn: assets", Binder::assets},
                            {"vorn: mesh_content", Binder::mesh_content}, {"vorn: input", Binder::input},
                            {"vorn: shape2D", Binder::shape},  {"vorn: sat2D", Binder::shape},
                            {"recast", Binder::recast}};
    for (const Prefix& p : exact) {
      MethodBinder installed = method_binder(p.row);
      set_method_binder(p.row, routed_binder);
      const int asks = g_routed_asks;
      WrenForeignMethodFn fn = bind_foreign_method(t.vm, p.module, "P", true, "answer");
      set_method_binder(p.row, installed);
      EXPECT(std::string(p.module) + " goes to its own row", fn == nullptr && g_routed_asks == asks + 1);
    }
    set_plugin_binder(nullptr);
    {
      vorn::test::LogCapture log;
      EXPECT("random and meta are left to the VM without a log line",
             !bind_foreign_method(t.vm, "random", "Random", true, "seed_()") &&
                 !bind_foreign_method(t.vm, "meta", "Meta", true, "eval(_)") && !log.has("missing bind method"));
      struct Missing {
        const char *module, *class_name, *signature;
      };
      bool refused = true;
      for (const Missing m : {Missing{nullptr, "C", "answer"}, Missing{"test: core", nullptr, "answer"},
                              Missing{"test: core", "C", nullptr}}) {
        refused = refused && !bind_foreign_method(t.vm, m.module, m.class_name, true, m.signature);
      }
      WrenForeignClassMethods a = bind_foreign_class(t.vm, nullptr, "Source");
      WrenForeignClassMethods b = bind_foreign_class(t.vm, "vorn/io", nullptr);
      EXPECT("a missing module, class or signature binds nothing",
             refused && !a.allocate && !a.finalize && !b.allocate && !b.finalize);
    }
    add_core_bindings(kFirstOrder, 1);
    add_core_bindings(kSecondOrder, 2);
    EXPECT("the first table that holds a class decides its signatures; a class only a later one holds binds there",
           !bind_foreign_method(t.vm, "test: order", "O", true, "b") &&
               bind_foreign_method(t.vm, "test: order", "O", true, "a") == core_static &&
               bind_foreign_method(t.vm, "test: order", "Q", true, "b") == core_static);
    {
      vorn::test::LogCapture log;
      WrenForeignClassMethods source = bind_foreign_class(t.vm, "vorn/io", "Source");
      WrenForeignClassMethods floats = bind_foreign_class(t.vm, "vorn: bytes", "Floats");
      WrenForeignClassMethods none = bind_foreign_class(t.vm, "vorn: blocks", "K");
      EXPECT("foreign classes bind through their module's class binder, which may answer none quietly",
             source.allocate && source.finalize && floats.allocate && !none.allocate && !log.has("missing bind method"));
    }
    for (const char* module : {"vorn: render", "vorn: world"}) {
      vorn::test::LogCapture log;
      WrenForeignClassMethods m = bind_foreign_class(t.vm, module, "K");
      EXPECT(std::string("a routed module without a class binder logs the miss: ") + module,
             !m.allocate && log.has(std::string("missing bind method / module:`") + module +
                                    "` className:`K` is_static:`false` signature:`<allocate>`"));
    }
    {
      vorn::test::LogCapture log;
      WrenForeignClassMethods m = bind_foreign_class(t.vm, "vorn: unknown", "K");
      EXPECT("unbound foreign class is logged",
                 !m.allocate && !m.finalize && log.has("bind foreign class / module:`vorn: unknown` class_name:`K`"));
    }
    {
      vorn::test::LogCapture log;
      WrenForeignClassMethods m = bind_foreign_class(t.vm, "vorn: bytes", "Other");
      EXPECT("other classes of vorn: bytes bind nothing quietly",
                 !m.allocate && !log.has("bind foreign class"));
    }
  });
}
VORN_TEST_REGISTRAR(register_binding);

// --- argument conversion ------------------------------------------------------------------------

std::string g_conv;

void conv_float3(WrenVM* vm) {
  float3 v{};
  if (!read_float3(vm, 1, &v)) return;
  g_conv = std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
  write_vector(vm, &v.x, 3);
}
void conv_float4(WrenVM* vm) {
  float4 v{};
  if (!read_float4(vm, 1, &v)) return;
  g_conv = std::to_string(v.w);
}
void conv_quat(WrenVM* vm) {
  float4 v{};
  if (!read_quat(vm, 1, &v)) return;
  g_conv = "quat called";
}
void conv_int(WrenVM* vm) {
  i32 v = 0;
  if (!read_int32(vm, 1, "count", &v)) return;
  g_conv = std::to_string(v);
}
void conv_points(WrenVM* vm) {
  vn::Array<float2> points(vn::default_allocator());
  if (!read_point_list(vm, points)) return;
  g_conv = "points " + std::to_string(points.count);
  write_point_list(vm, points.items, points.count);
}
void conv_float(WrenVM* vm) {
  float v = 0;
  if (!read_float(vm, 1, "scale", &v)) return;
  g_conv = std::to_string(v);
}
void conv_handle(WrenVM* vm) {
  u32 v = 0;
  if (!read_handle(vm, 1, "shape", &v)) return;
  g_conv = std::to_string(v);
}
void conv_double3(WrenVM* vm) {
  double3 v{};
  if (!read_double3(vm, 1, &v)) return;
  char text[96];
  snprintf(text, sizeof(text), "%.17g,%.17g,%.17g", v.x, v.y, v.z);
  g_conv = text;
}
void conv_nothing(WrenVM*) {}

const CoreBinding kConv[] = {
    {"test: conv", "V", "f3(_)", conv_float3},   {"test: conv", "V", "f4(_)", conv_float4},
    {"test: conv", "V", "q(_)", conv_quat},      {"test: conv", "V", "i(_)", conv_int},
    {"test: conv", "V", "pts(_)", conv_points},  {"test: conv", "V", "nothing()", conv_nothing},
    {"test: conv", "V", "f(_)", conv_float},     {"test: conv", "V", "h(_)", conv_handle},
    {"test: conv", "V", "d3(_)", conv_double3},
};

void register_conversion() {
  vorn::test::register_test("script.host", "number to integer", [] {
    struct Row {
      double value;
      bool ok;
      i64 out;
    };
    const Row rows[] = {
        {NAN, false, 0},        {INFINITY, false, 0}, {-INFINITY, false, 0}, {1e300, false, 0},
        {-1e300, false, 0},     {2.9, true, 2},       {-2.9, true, -2},      {9007199254740992.0, true, 9007199254740992},
        {9223372036854775808.0, false, 0},
    };
    for (const Row& r : rows) {
      i64 out = -1;
      bool ok = number_to_integer(r.value, INT64_MIN, INT64_MAX, &out);
      EXPECT("number_to_integer row", ok == r.ok && (!ok || out == r.out));
    }
    i64 out = 0;
    EXPECT("bounds are inclusive",
               number_to_integer(2147483647.0, INT32_MIN, INT32_MAX, &out) &&
                   !number_to_integer(2147483648.0, INT32_MIN, INT32_MAX, &out));
  });

  vorn::test::register_test("script.host", "binding conventions", [] {
    TestVM t;
    add_core_bindings(kConv, sizeof(kConv) / sizeof(kConv[0]));
    t.run("test: conv",
          "class V {\n"
          "  foreign static f3(a)\n  foreign static f4(a)\n  foreign static q(a)\n  foreign static i(a)\n"
          "  foreign static pts(a)\n  foreign static nothing()\n"
          "  foreign static f(a)\n  foreign static h(a)\n  foreign static d3(a)\n"
          "  static try(fn) {\n    var f = Fiber.new(fn)\n    var r = f.try()\n    return f.error\n  }\n"
          "}\n");
    struct Row {
      const char* source;
      const char* error;  // expected fiber error, "" for none
      const char* conv;   // expected g_conv, or null to skip
    };
    const Row rows[] = {
        {"V.f3([1, 2])", "", "1.000000,2.000000,0.000000"},
        {"V.f3([1])", "float3 arguments require at least 2 elements (x,y,?z)", nullptr},
        {"V.f3([])", "float3 arguments require at least 2 elements (x,y,?z)", "untouched"},
        {"V.f3(1)", "float3 expected a list as input", nullptr},
        {"V.q(1)", "quat expected a list as input", "untouched"},
        {"V.f4([1, 2, 3, 4, 5])", "", "4.000000"},
        {"V.f4([1, 2, 3])", "float4 arguments require at least 4 elements (x,y,z,w)", "untouched"},
        {"V.f3([1, \"y\"])", "vector elements must be numbers.", "untouched"},
        {"V.i(\"seven\")", "count must be a number.", nullptr},
        {"V.i(0/0)", "count must be an integer.", nullptr},
        {"V.i(1e300)", "count out of bounds.", nullptr},
        {"V.i(12.7)", "", "12"},
        // Both ends of the 32-bit range, and one past each.
        {"V.i(-2147483648)", "", "-2147483648"},
        {"V.i(2147483647)", "", "2147483647"},
        {"V.i(-2147483649)", "count out of bounds.", "untouched"},
        {"V.i(2147483648)", "count out of bounds.", "untouched"},
        {"V.pts([[1, 2], [3]])", "float2 arguments require at least 2 elements (x,y)", nullptr},
        {"V.pts(3)", "points expected a list of [x, y] lists", "untouched"},
        {"V.pts([[1, 2], [3, 4]])", "", "points 2"},
        {"V.f(2.5)", "", "2.500000"},
        {"V.f(\"x\")", "scale must be a number.", "untouched"},
        // A handle keeps the low 32 bits of its integer.
        {"V.h(4294967301)", "", "5"},
        {"V.h(-1)", "", "4294967295"},
        {"V.h(0/0)", "shape must be a handle.", "untouched"},
        {"V.d3([0.1, 2])", "", "0.10000000000000001,2,0"},
        {"V.d3(1)", "float3 expected a list as input", "untouched"},
    };
    for (const Row& row : rows) {
      g_conv = "untouched";
      std::string src = std::string("import \"test: conv\" for V\nvar E = V.try { ") + row.source + " }\n";
      t.run("conv_case", src.c_str());
      wrenEnsureSlots(t.vm, 1);
      wrenGetVariable(t.vm, "conv_case", "E", 0);
      std::string error = wrenGetSlotType(t.vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(t.vm, 0) : "";
      bool ok = error == row.error && (!row.conv || g_conv == row.conv);
      EXPECT(std::string(row.source) + " (error `" + error + "`, read `" + g_conv + "`)", ok);
      wrenUnloadModule(t.vm, "conv_case");
    }
    t.run("conv_out", "import \"test: conv\" for V\nvar P = V.pts([[1, 2, 9], [3, 4]]).toString\n"
                      "var N = V.nothing() == V\n");
    wrenEnsureSlots(t.vm, 1);
    wrenGetVariable(t.vm, "conv_out", "P", 0);
    EXPECT("point list round trip",
               wrenGetSlotType(t.vm, 0) == WREN_TYPE_STRING && std::string(wrenGetSlotString(t.vm, 0)) == "[[1, 2], [3, 4]]");
    wrenGetVariable(t.vm, "conv_out", "N", 0);
    EXPECT("a method that writes no result returns the class", wrenGetSlotBool(t.vm, 0));
  });
}
VORN_TEST_REGISTRAR(register_conversion);

// --- VN values ---------------------------------------------------------------------------------

const CoreBinding kWriter[] = {{"test: vn", "W", "stringify_vn(_,_,_,_,_)", vorn_io_IO_stringify_vn}};

// Runs `expr` in a module that imports VN and W; returns its toString.
std::string eval(TestVM& t, const char* expr) {
  std::string src = std::string("import \"vorn: vn\" for VN\nimport \"test: vn\" for W\nvar Out = (") + expr +
                    ").toString\n";
  wrenUnloadModule(t.vm, "vn_case");
  if (t.run("vn_case", src.c_str()) != WREN_RESULT_SUCCESS) return "<error>";
  wrenEnsureSlots(t.vm, 1);
  wrenGetVariable(t.vm, "vn_case", "Out", 0);
  return wrenGetSlotString(t.vm, 0);
}

void register_values() {
  vorn::test::register_test("script.host", "VN writer", [] {
    TestVM t;
    add_core_bindings(kWriter, 1);
    t.run("test: vn", "class W {\n  foreign static stringify_vn(a, b, c, d, e)\n"
                      "  static vn(v) { stringify_vn(v, 2, \" \", false, false) }\n"
                      "  static root(v) { stringify_vn(v, 2, \" \", true, false) }\n"
                      "  static json(v) { stringify_vn(v, 2, \" \", true, true) }\n}\n");
    struct Row {
      const char* expr;
      const char* expect;
    };
    const Row rows[] = {
        {"W.vn([1, 2, 3])", "[1.000000 2.000000 3.000000]"},
        {"W.json([1, 2, 3])", "[1.000000, 2.000000, 3.000000]"},
        {"W.vn([1, 2, 3, 4, 5])", "[\n  1.000000\n  2.000000\n  3.000000\n  4.000000\n  5.000000\n]"},
        {"W.vn((1..16).toList)",
         "[1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000 10.000000 11.000000 "
         "12.000000 13.000000 14.000000 15.000000 16.000000]"},
        {"W.root({})", "{}"},
        {"W.vn([])", "[]"},
        {"W.vn({\"b\": 1, \"a\": [1, 2, 3, 4, 5]})",
         "a = [\n  1.000000\n  2.000000\n  3.000000\n  4.000000\n  5.000000\n] // a\nb = 1.000000\n"},
        {"W.vn({\"k[x, y]\": 1})", "k[x, y] = 1.000000\n"},
        {"W.json({\"k[x, y]\": 1})", "{\n  \"k[x, y]\" : 1.000000\n}"},
        {"W.vn([Option.some([1])])", "[\n  ![1.000000]\n]"},
        {"W.vn([Option.none(), null, true])", "[\n  !!!\n  ...\n  true\n]"},
        {"W.json([Option.none(), null])", "[\n  null,\n  null\n]"},
        {"W.vn([\"say \\\"hi\\\"\"])", "[\n  \"say \\\"hi\\\"\"\n]"},
        {"W.json([\"a\\\"b\\\\c\\n\"])", "[\n  \"a\\\"b\\\\c\\n\"\n]"},
        {"W.json({\"q\\\"k\": 1})", "{\n  \"q\\\"k\" : 1.000000\n}"},
        {"W.vn({\"two words\": 1})", "\"two words\" = 1.000000\n"},
        {"W.vn({\"a\\nb\": [1, 2, 3, 4, 5]})",
         "\"a\nb\" = [\n  1.000000\n  2.000000\n  3.000000\n  4.000000\n  5.000000\n] // a b\n"},
        {"W.vn([0.1234567, 0.5])", "[0.1234567 0.500000]"},
        {"W.vn([1e300])", "[1e+300]"},
        {"W.vn([0/0, 1/0, -1/0])", "[nan infinity -infinity]"},
        // JSON strings escape every control byte; VN keeps them as they stand.
        {"W.json([\"\\b\\t\\f\\r\\x01\\x1f \"])", "[\n  \"\\b\\t\\f\\r\\u0001\\u001f \"\n]"},
        {"W.vn([\"\\t\\x01\"])", "[\n  \"\t\x01\"\n]"},
        // Objects with no VN form (ranges, instances) are written as ... (null in JSON).
        {"W.vn([1..2, W])", "[\n  ...\n  ...\n]"},
        {"W.json([1..2])", "[\n  null\n]"},
        // Keys sort by kind (bools, numbers, strings), then by value.
        {"W.vn({\"b\": 1, 2: 1, true: 1, \"a\": 1, 1: 1, false: 1, \"ab\": 1})",
         "false = 1.000000\ntrue = 1.000000\n1.000000 = 1.000000\n2.000000 = 1.000000\na = 1.000000\nab = 1.000000\n"
         "b = 1.000000\n"},
        {"W.vn({true: 1, 0.5: 1, false: 1, -1: 1})", "false = 1.000000\ntrue = 1.000000\n-1.000000 = 1.000000\n0.500000 = 1.000000\n"},
        {"W.vn({false: 1, null: 1, true: 1})", "... = 1.000000\nfalse = 1.000000\ntrue = 1.000000\n"},
        // Maps inside lists and maps, and options of options.
        {"W.vn([{\"a\": 1}])", "[\n  {\n    a = 1.000000\n  }\n]"},
        {"W.json([{\"a\": [1, 2]}])", "[\n  {\n    \"a\" : [1.000000, 2.000000]\n  }\n]"},
        {"W.vn({\"m\": {\"x\": 1, \"y\": true}})", "m = {\n  x = 1.000000\n  y = true\n} // m\n"},
        {"W.vn([Option.some(Option.none()), Option.some(Option.some(2))])", "[\n  !!!!\n  !!2.000000\n]"},
        // JSON has no Some marker: a Some is its value, a Some of None is null.
        {"W.json([Option.some(Option.none()), Option.some(Option.some(2)), Option.some(\"s\")])", "[\n  null,\n  2.000000,\n  \"s\"\n]"},
        {"W.stringify_vn([1], 65, \" \", false, false)", "!spaces out of bounds."},
        {"W.stringify_vn([1], -1, \" \", false, false)", "!spaces out of bounds."},
        {"W.stringify_vn([1], 64, \" \", false, false)", "[1.000000]"},
        {"W.stringify_vn([1, 2, 3, 4, [5]], 0, \" \", false, false)", "[\n1.000000\n2.000000\n3.000000\n4.000000\n[5.000000]\n]"},
        {"W.stringify_vn([1, 2, 3, 4, [5]], 3, \"-\", false, false)", "[\n---1.000000\n---2.000000\n---3.000000\n---4.000000\n---[5.000000]\n]"},
        {"W.stringify_vn([1], 0/0, \" \", false, false)", "!spaces must be an integer."},
        {"W.stringify_vn([1], 2, 1, false, false)", "!whitespace_char must be a string."},
        {"W.stringify_vn([1], 2, \" \", 1, false)", "!with_root must be a bool."},
        {"W.stringify_vn([1], 2, \" \", false, 1)", "!is_json must be a bool."},
    };
    for (const Row& row : rows) {
      std::string expr = row.expect[0] == '!' ? std::string("Fiber.new { ") + row.expr + " }.try()" : row.expr;
      std::string want = row.expect[0] == '!' ? row.expect + 1 : row.expect;
      std::string got = eval(t, expr.c_str());
      EXPECT(std::string(row.expr) + " (got " + got + ")", got == want);
    }

    EXPECT("a root that is not a list or map aborts the fiber",
               eval(t, "Fiber.new { W.vn(1) }.try()") == "stringify expects a Wren list or a map as a root!");
  });

  vorn::test::register_test("script.host", "VN parse", [] {
    TestVM t;
    add_core_bindings(kWriter, 1);
    t.run("test: vn", "class W {\n  foreign static stringify_vn(a, b, c, d, e)\n}\n");
    struct Row {
      const char* expr;
      const char* expect;
    };
    const Row rows[] = {
        {"VN.parse_bytes(\"t\", \"a = 1\", false)", "Ok({a: 1})"},
        {"VN.parse_bytes(\"t\", \"a = ![1 2]\", false).value[\"a\"]", "Some([1, 2])"},
        {"VN.parse_bytes(\"t\", \"a = !!!\nb = ...\", false).value.values.toList.toString.contains(\"None\")",
         "true"},
        {"VN.parse_bytes(\"t\", \"k[b, a] = 1\", false).value.keys.toList", "[k[a,b]]"},
        {"VN.parse_bytes(\"t\", \"k[x] = 1\", false).value.keys.toList", "[k[x]]"},
        {"VN.parse_bytes(\"t\", \"{\\\"a\\\": \\\"x\\\\ny\\\"}\", true).value[\"a\"].count", "3"},
    };
    for (const Row& row : rows) EXPECT(row.expr, eval(t, row.expr) == row.expect);

    std::string errors = eval(t, "VN.parse_bytes(\"src\", \"a = [1\nb = {\", false)");
    EXPECT("errors come back as Err with one message each",
               errors.rfind("Err([", 0) == 0 && errors.find("src line ") != std::string::npos &&
                   errors.find("(error ") != std::string::npos);
    // Each kind of parse error, with its place.
    const Row error_rows[] = {
        {"VN.parse_bytes(\"src\", \"a 1\", false)", "Err([src line 1:4 Unexpected end of file! (error 2)])"},
        {"VN.parse_bytes(\"src\", \"a = 1b = 2\", false)",
         "Err([src line 1:8 Expected a key here! (error 6), src line 1:10 Expected token '=' or ':'! (error 1), "
         "src line 1:10 Expected a separator here! (error 5)])"},
        {"VN.parse_bytes(\"src\", \"{\\\"a\\\" 1}\", true)",
         "Err([src line 1:6 Expected token '=' or ':'! (error 1), src line 1:6 Expected a separator here! (error 5)])"},
        {"VN.parse_bytes(\"src\", \"[1, 2\", true)", "Err([src line 1:6 Expected token ']'! (error 1)])"},
        {"VN.parse_bytes(\"src\", \"{,}\", true)",
         "Err([src line 1:2 Expected a key here! (error 6), src line 1:3 Expected token '=' or ':'! (error 1), "
         "src line 1:3 Expected a separator here! (error 5), src line 1:4 Expected token '}'! (error 1)])"},
        {"VN.parse_bytes(\"src\", \"a = [1 2\", false)", "Err([src line 1:9 Expected token ']'! (error 1)])"},
    };
    for (const Row& row : error_rows) {
      std::string got = eval(t, row.expr);
      EXPECT(std::string(row.expr) + " -> " + row.expect + " (got " + got + ")", got == row.expect);
    }
    std::string long_key(1100, 'k');
    std::string src = "VN.parse_bytes(\"src\", \"" + long_key + " = 1\", false)";
    std::string r = eval(t, src.c_str());
    EXPECT("an over-long key is an error, not cut",
               r.rfind("Err([src line 1:", 0) == 0 && r.find("Key longer than 1022 bytes!") != std::string::npos);

    // Written text reads back equal.
    EXPECT("round trip",
               eval(t, "VN.parse_bytes(\"t\", W.stringify_vn({\"n\": [0.1234567, 1e300, -2.5e-12, 3], "
                       "\"s\": \"a\\\"b\\\\\"}, 2, \" \", false, false), false).value[\"n\"]") ==
                       "[0.1234567, 1e+300, -2.5e-12, 3]");
  });

  vorn::test::register_test("script.host", "VN parse debug flag", [] {
    bool had = vorn::io::exists(kParseDebugFile);
    if (had) {
      VORN_SKIP("script.host", "parse debug", "engine.vn.debug already exists in the working directory");
      return;
    }
    vorn::io::write_file(kParseDebugFile, "", 0);
    bool outer = vm() != nullptr;
    if (!outer) init("");
    vorn::io::remove_file(kParseDebugFile);
    if (outer)
      VORN_SKIP("script.host", "flag read at init", "a script VM was already running: the flag is read when one starts");
    else
      EXPECT("flag read at init", parse_debug());
    if (!outer) {
      TestVM t;
      vorn::test::LogCapture log;
      t.run("dbg", "import \"vorn: vn\" for VN\nVN.parse_bytes(\"named_source\", \"a = 1\", false)\n");
      EXPECT("parse logs its source name", log.has("vorn / vn / parse / source `named_source`"));
      destroy();
      init("");
      TestVM u;
      vorn::test::LogCapture quiet;
      u.run("dbg", "import \"vorn: vn\" for VN\nVN.parse_bytes(\"named_source\", \"a = 1\", false)\n");
      EXPECT("without the file nothing is logged", !quiet.has("vorn / vn / parse / source"));
      destroy();
    }
  });

  vorn::test::register_test("script.host", "Option slots read by a binding", [] {
    TestVM t;
    EXPECT("the options are made", t.run("options", "var OptFive = Option.some(5)\nvar OptNone = Option.none()\n"
                                                    "var OptNull = Option.some(null)\nvar OptNested = Option.some(Option.none())\n") ==
                                       WREN_RESULT_SUCCESS);
    struct Row {
      const char* name;
      bool some;
      WrenType value;  // of the value slot
      bool nested_some;
    };
    const Row rows[] = {
        {"OptFive", true, WREN_TYPE_NUM, false},
        {"OptNone", false, WREN_TYPE_NULL, false},
        {"OptNull", true, WREN_TYPE_NULL, false},
        {"OptNested", true, WREN_TYPE_UNKNOWN, false},
    };
    for (const Row& row : rows) {
      wrenEnsureSlots(t.vm, 3);
      wrenGetVariable(t.vm, "options", row.name, 0);
      wrenSetSlotDouble(t.vm, 1, -1);
      const bool some = option_is_some(t.vm, 0);
      option_value(t.vm, 0, 1);
      const WrenType type = wrenGetSlotType(t.vm, 1);
      const bool number_ok = type != WREN_TYPE_NUM || wrenGetSlotDouble(t.vm, 1) == 5.0;
      const bool nested_ok = type != WREN_TYPE_UNKNOWN || option_is_some(t.vm, 1) == row.nested_some;
      EXPECT(std::string("Option ") + row.name + ": some or none, and the value slot", some == row.some && type == row.value && number_ok && nested_ok);
    }
  });
}
VORN_TEST_REGISTRAR(register_values);

void register_reinstall() {
  // Installing the same tables again, as every VM's start does, adds none: whichever of
  // them came first, room is left for a new one.
  vorn::test::register_test("script.host", "core tables installed again", [] {
    TestVM t;
    vorn::test::LogCapture log;
    for (int i = 0; i < 80; i++) {
      add_core_classes();
      add_core_bindings(kReentry, 1);
      add_core_bindings(kCore, 1);
      add_core_bindings(kFirstOrder, 1);
      add_core_bindings(kSecondOrder, 2);
      add_core_bindings(kConv, sizeof(kConv) / sizeof(kConv[0]));
      add_core_bindings(kWriter, 1);
    }
    add_core_bindings(kLate, 1);
    EXPECT("tables installed again and again leave room for a new one",
           bind_foreign_method(t.vm, "test: late", "L", true, "answer") == core_static &&
               !log.has("too many core binding tables"));
  });
}
VORN_TEST_REGISTRAR(register_reinstall);

// --- lifecycle ---------------------------------------------------------------------------------

void register_lifecycle() {
  vorn::test::register_test("script.host", "booted by start-up", [] {
    if (!vm()) {
      VORN_SKIP("script.host", "booted by start-up", "start-up does not run the script host");
      return;
    }
    WrenVM* host = vm();
    auto read = [&](const char* getter) {
      wrenEnsureSlots(host, 1);
      wrenGetVariable(host, "vorn/", "Runtime", 0);
      WrenHandle* h = wrenMakeCallHandle(host, getter);
      call(host, h, "test");
      std::string v = wrenGetSlotType(host, 0) == WREN_TYPE_STRING ? wrenGetSlotString(host, 0) : "?";
      wrenReleaseHandle(host, h);
      return v;
    };
    EXPECT("start-up booted the runtime", booted());
    EXPECT("the booted runtime answers", read("version") == "2026.10.1-next.6");
    for (int i = 0; i < 3; ++i) tick(1.0 / 60.0);
    EXPECT("ticks keep the runtime booted", booted());

    // The whole start-up and shutdown in a child process: ready, then destroy at quit.
    vorn::test::ChildResult child = vorn::test::run_child([] {
      execl("/proc/self/exe", "vorn", "--run-tests=runtime.args", (char*)nullptr);
      _exit(127);
    });
    const std::string& out = child.out;
    EXPECT("child engine exits with 0", child.clean());
    size_t ready_at = out.find("vorn / Engine / dev mode");
    size_t tests_at = out.find("---- runtime.args /");
    EXPECT("child engine: the runtime's ready ran, then the suite, without the usage",
           ready_at != std::string::npos && tests_at != std::string::npos && ready_at < tests_at &&
               out.find("usage: vorn <action> <options>") == std::string::npos);
  });

  vorn::test::register_test("script.host", "allocation tracking", [] {
    if (!vm()) {
      VORN_SKIP("script.host", "allocation tracking", "start-up does not run the script host");
      return;
    }
    vorn::memory::Capture& capture = vorn::memory::script_capture();
    auto total = [&] {
      std::lock_guard<std::mutex> lock(capture.mutex);
      return capture.total_bytes;
    };
    struct Step {
      int on;
      bool recorded;
      const char* what;
    };
    const Step steps[] = {{1, true, "with tracking on, the host's allocations reach the script capture"},
                          {0, false, "with it off again, none do"}};
    for (const Step& s : steps) {
      set_tracking(s.on);
      const u64 before = total();
      const char* program = "if (true) {\n  var made = List.filled(64, 0)\n  for (i in 0...64) made[i] = \"t%(i)\"\n}\n";
      const bool ran = wrenInterpret(vm(), "vorn/tracking", program) == WREN_RESULT_SUCCESS;
      EXPECT(s.what, ran && (total() > before) == s.recorded);
    }
    set_tracking(0);
  });

  vorn::test::register_test("script.host", "failed boot", [] {
    // In a child: the host is taken down and brought up again around a runtime module that
    // has no Runtime class.
    vorn::test::ChildResult child = vorn::test::run_child([] {
      destroy();
      set_quit_fn(capture_quit);
      g_quit_code = -1;
      init("");
      wrenInterpret(vm(), "vorn/", "var NotRuntime = 1\n");
      bool ok = init_runtime_script("");
      ready();
      tick(0.1);
      destroy();
      _exit(ok || booted() ? 10 : vm() != nullptr ? 11 : g_quit_code);
    }, vorn::test::kChildNone);
    EXPECT("boot checks the Runtime class, asks for 1 and shuts down without an abort", child.exited && child.exit_code == 1);
  });

  vorn::test::register_test("script.host", "taken down and brought up again", [] {
    // In a child: the host without a VM answers for none, and a new one counts as a new VM,
    // takes the command line's debugger request and boots the runtime.
    vorn::test::ChildResult child = vorn::test::run_child([] {
      destroy();
      set_quit_fn(capture_quit);
      int failed = 0;
      if (vm() != nullptr || !destroyed() || bytes_allocated() != 0) failed |= 1;
      unload_module("vorn/");
      set_tracking(1);
      const u64 generation = vm_generation();
      init("vorn run --debugger=9431");
      if (vm() == nullptr || destroyed() || bytes_allocated() == 0 || vm_generation() != generation + 1) failed |= 2;
      const debugger::Settings settings = debugger::read_settings();
      if (!settings.enabled || settings.port != 9431) failed |= 4;
      if (!init_runtime_script("") || !booted()) failed |= 8;
      // The engine's input module binds its events to this VM; the VM going takes the binding
      // with it, so the next VM's module binds again.
      const std::string input_module = vorn::test::blocks_fixture::read_source("modules/vorn/assets/input.wren");
      auto load_input = [&] {
        return !input_module.empty() && wrenInterpret(vm(), "vorn: input", input_module.c_str()) == WREN_RESULT_SUCCESS;
      };
      if (!load_input() || !input::bound()) failed |= 32;
      destroy();
      if (vm() != nullptr || vm_generation() != generation + 2) failed |= 16;
      if (input::bound()) failed |= 64;
      // Until ready the collector takes whole collections; ready hands it the frame slices.
      gc::set_ready_flag(false);
      init("");
      if (!init_runtime_script("") || !load_input() || !input::bound()) failed |= 32;
      ready();
      if (!gc::frame_gc_ready()) failed |= 128;
      destroy();
      _exit(failed);
    }, vorn::test::kChildNone);
    EXPECT("down: no VM; up again: a new VM with the debugger asked for, booted; the input binding goes with each VM; ready starts the frame collector (failed bits " +
               std::to_string(child.exit_code) + ")",
           child.exited && child.exit_code == 0);
  });

  vorn::test::register_test("script.host", "lifecycle", [] {
    if (vm()) {
      VORN_SKIP("script.host", "lifecycle", "start-up already runs the script host");
      return;
    }
    if (!vorn::strings::initialized()) vorn::strings::init();
    EXPECT("no vm before init", vm() == nullptr && destroyed());
    set_tracking(1);
    unload_module("vorn/");
    unload_module(nullptr);
    EXPECT("bytes allocated without a vm", bytes_allocated() == 0);

    g_quit_code = -1;
    g_quits = 0;
    set_quit_fn(capture_quit);
    init("\"vorn\"");
    EXPECT("vm after init", vm() != nullptr && !destroyed() && allocator() != nullptr);
    EXPECT("bytes allocated", bytes_allocated() > 0);
    const char* command_line = "\"vorn\" \"--flag\" \"a b\"";
    bool ok = false;
    {
      vorn::test::LogCapture log;
      ok = init_runtime_script(command_line);
      EXPECT("boot constructs the runtime", ok && booted());
    }
    {
      vorn::test::LogCapture log;
      ready();
      EXPECT("ready reaches the runtime", log.has("vorn / Engine / 2026.10.1-next.6"));
    }
    for (int i = 0; i < 3; ++i) tick(0.25);
    WrenVM* host = vm();
    auto read = [&](const char* getter) {
      wrenEnsureSlots(host, 1);
      wrenGetVariable(host, "vorn/", "Runtime", 0);
      WrenHandle* h = wrenMakeCallHandle(host, getter);
      call(host, h, "test");
      WrenType type = wrenGetSlotType(host, 0);
      std::string v = type == WREN_TYPE_STRING ? wrenGetSlotString(host, 0)
                      : type == WREN_TYPE_NUM  ? std::to_string(wrenGetSlotDouble(host, 0))
                                               : "?";
      wrenReleaseHandle(host, h);
      return v;
    };
    EXPECT("version", read("version") == "2026.10.1-next.6");
    destroy();
    EXPECT("no vm after destroy", vm() == nullptr && destroyed());
    EXPECT("no quit during a clean run", g_quits == 0);
    tick(0.1);
    ready();
    destroy();

    // A runtime module without its class: boot refuses and asks for exit code 1.
    init("");
    wrenInterpret(vm(), "vorn/", "var NotRuntime = 1\n");
    {
      vorn::test::LogCapture log;
      bool booted_ok = init_runtime_script("");
      EXPECT("boot checks the Runtime class",
                 !booted_ok && !booted() && g_quit_code == 1 && log.has("class `Runtime` is missing"));
    }
    ready();
    tick(0.1);
    destroy();
    EXPECT("a failed boot still shuts down", vm() == nullptr);
    set_quit_fn(nullptr);
  });
}
VORN_TEST_REGISTRAR(register_lifecycle);

}  // namespace

}}  // namespace VORN_UNIT
