#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.base64.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.rect_pack.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.sha256.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.log.h"
#include "core/runtime/vorn.runtime.filewatch.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.config.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.io");

namespace {

using namespace vorn::script;

using io::testing::count_quit;
using io::testing::g_quits;
using io::testing::write;

// A host-like VM with "vorn/io" imported.
struct IoVM : io::testing::ScriptVM {
  bool imported = false;
  IoVM() { imported = interpret("io_test", "import \"vorn/io\" for IO\n"); }
  // Runs source in a fresh module that imports everything of "vorn/io"; false on error.
  bool run(const std::string& source, std::string* module_out = nullptr) {
    std::string module = "io_test_" + std::to_string(next++);
    if (module_out) *module_out = module;
    return interpret(module, "import \"vorn/io\" for IO, HandleTag, Set, Flags, Handles, DirNode, Source, Ply\n" +
                                 source + "\n");
  }
  // The text form of a Wren expression, or "<error: ...>" with the fiber's error text. A
  // text of several lines runs the lines before the last one first; preamble goes before.
  std::string eval(const std::string& expr, const std::string& preamble = "") {
    std::string module;
    if (!run(preamble + io::testing::eval_source(expr), &module)) return "<compile or runtime error>";
    return text_of(module, "R");
  }
};

std::string temp_folder(const char* name) { return io::testing::temp_folder("script_io_tmp", name); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// --- binder ----------------------------------------------------------------------------------

// Signatures of the foreign methods io.wren declares, with their class.
struct Declared {
  std::string class_name;
  std::string signature;
};

std::vector<Declared> declared_methods() {
  std::vector<Declared> out;
  std::string source(io::kIoWrenSource, io::kIoWrenSize);
  std::string current;
  size_t at = 0;
  while (at < source.size()) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(at, end - at);
    at = end + 1;
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first);
    for (const char* prefix : {"class ", "foreign class "})
      if (line.rfind(prefix, 0) == 0) {
        std::string rest = line.substr(strlen(prefix));
        current = rest.substr(0, rest.find_first_of(" {"));
      }
    if (line.rfind("foreign ", 0) != 0 || line.rfind("foreign class ", 0) == 0) continue;
    std::string decl = line.substr(8);
    if (decl.rfind("static ", 0) == 0) decl = decl.substr(7);
    size_t open = decl.find('(');
    std::string signature = decl.substr(0, open);
    if (open != std::string::npos) {
      size_t close = decl.find(')', open);
      std::string params = decl.substr(open + 1, close - open - 1);
      signature += "(";
      if (params.find_first_not_of(' ') != std::string::npos) {
        int count = 1;
        for (char c : params) count += c == ',';
        for (int i = 0; i < count; ++i) signature += i ? ",_" : "_";
      }
      signature += ")";
    }
    out.push_back({current, signature});
  }
  return out;
}

void register_binder() {
  vorn::test::register_test("script.io", "every declared foreign method binds", [] {
    IoVM t;
    EXPECT("vorn/io imports", t.imported && g_quits == 0);
    EXPECT("IO.internal_init ran on import", io::inited(t.vm));
    std::vector<Declared> methods = declared_methods();
    EXPECT("io.wren declarations found", methods.size() > 100);
    std::string unbound;
    for (const Declared& m : methods) {
      if (!io::bind_method(t.vm, m.class_name.c_str(), true, m.signature.c_str()))
        unbound += m.class_name + "." + m.signature + " ";
    }
    EXPECT(("no declared method left unbound: " + unbound).c_str(), unbound.empty());
  });

  vorn::test::register_test("script.io", "binding by signature and class", [] {
    IoVM t;
    WrenForeignMethodFn exists = io::bind_method(t.vm, "IO", true, "exists(_)");
    EXPECT("IO statics bind whatever the class is called",
               exists && io::bind_method(t.vm, "Elsewhere", true, "exists(_)") == exists);
    EXPECT("a Set miss falls through to the signature-only statics",
               io::bind_method(t.vm, "Set", true, "exists(_)") == exists);
    EXPECT("destroy(_) follows the class",
               io::bind_method(t.vm, "Set", true, "destroy(_)") != nullptr &&
                   io::bind_method(t.vm, "IO", true, "destroy(_)") == nullptr);
    EXPECT("HandleTag signatures only under HandleTag",
               io::bind_method(t.vm, "HandleTag", true, "tag(_,_)") &&
                   !io::bind_method(t.vm, "IO", true, "tag(_,_)"));
    EXPECT("Source methods bind by signature",
               io::bind_method(t.vm, "Anything", false, "tell_()") != nullptr);
    // The log, plot, asset, dialog and plugin statics are IO's own: not an instance method of
    // IO, not a static of another class.
    for (const char* signature : {"get_log(_)", "plot(_,_)", "init_default_asset_db(_)", "db_define_root(_,_,_,_)",
                                  "show_dialog(_,_,_,_,_)", "plugin_load_(_,_)", "plugin_unload_(_)"}) {
      EXPECT(std::string(signature) + " binds as an IO static only",
             io::bind_method(t.vm, "IO", true, signature) != nullptr &&
                 io::bind_method(t.vm, "IO", false, signature) == nullptr &&
                 io::bind_method(t.vm, "Elsewhere", true, signature) == nullptr);
    }
    EXPECT("a missing class or signature binds nothing",
           !io::bind_method(t.vm, nullptr, true, "exists(_)") && !io::bind_method(t.vm, "IO", true, nullptr) &&
               io::bind_class(t.vm, "vorn/io", nullptr).allocate == nullptr);
    {
      vorn::test::LogCapture log;
      WrenForeignMethodFn fn =
          bind_foreign_method(t.vm, "vorn/io", "Odd", true, "not_a_method_(_)");
      EXPECT("an unknown io signature binds nothing and writes no missing-bind line",
                 !fn && !log.has("missing bind method"));
    }
    EXPECT("a second IO.internal_init() changes nothing",
               t.eval("IO.internal_init()") == "IO" && io::inited(t.vm));
  });

  // The compiled methods of a class, inherited ones and the compiler's field initialiser
  // included; the core's primitives and the statics (the metaclass's) are not among them.
  vorn::test::register_test("script.io", "class_fields lists a class's script methods", [] {
    IoVM t;
    const std::string classes =
        "class Base_ {\n  construct new() {}\n  greet(a) { a }\n}\n"
        "class Kid_ is Base_ {\n  construct new() {}\n  run() { 1 }\n  size { 2 }\n  size=(v) {}\n  static make() {}\n}\n";
    // The class's name goes to standard output on a line of its own.
    fflush(stdout);
    int fds[2];
    const bool piped = pipe(fds) == 0;
    const int saved = dup(STDOUT_FILENO);
    if (piped) dup2(fds[1], STDOUT_FILENO);
    const std::string got = t.eval(
        "var f = IO.class_fields(Kid_)\n"
        "[f.count] + [\"<fields>()\", \"greet(_)\", \"init new()\", \"run()\", \"size\", \"size=(_)\", \"make()\"].map {|n| f.contains(n) }.toList",
        classes);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string printed;
    if (piped) {
      close(fds[1]);
      char buffer[256];
      ssize_t n;
      while ((n = read(fds[0], buffer, sizeof buffer)) > 0) printed.append(buffer, (size_t)n);
      close(fds[0]);
    }
    EXPECT("class_fields prints the class's name (got " + printed + ")", piped && printed == "Kid_\n");
    EXPECT("Kid_ lists its own and inherited script methods (got " + got + ")",
           got == "[6, true, true, true, true, true, true, false]");
    EXPECT("a class whose methods are all primitives lists none", t.eval("IO.class_fields(Object)") == "[]");
    EXPECT("a value that is no class gives an empty list",
           t.eval("[IO.class_fields(3), IO.class_fields(null), IO.class_fields(\"Kid_\")]") == "[[], [], []]");
  });
}

// --- small classes ------------------------------------------------------------------------------

void register_classes() {
  vorn::test::register_test("script.io", "HandleTag", [] {
    IoVM t;
    struct Case {
      const char* expr;
      const char* want;
    } cases[] = {
        {"HandleTag.name(10)", "entity"},
        {"HandleTag.name(33)", "net_session"},
        {"HandleTag.name(0)", "invalid"},
        {"HandleTag.name(99)", "unknown(99)"},
        {"HandleTag.name(-1)", "unknown(-1)"},
        {"HandleTag.name(2.5)", "unknown(2.5)"},
        {"HandleTag.tag(5, 10)", "42949672965"},
        {"HandleTag.tag(0, 10)", "0"},
        {"HandleTag.untag(42949672965)", "5"},
        // A handle that is no number reads as 0.
        {"[HandleTag.untag(\"5\"), HandleTag.untag(null), HandleTag.tag(\"5\", 10)]", "[0, 0, 0]"},
        {"HandleTag.check_tag(42949672965, 10)", "true"},
        {"HandleTag.check_tag(42949672965, 9)", "false"},
        {"HandleTag.check_tag(0, 0)", "false"},
        {"HandleTag.set", "25"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((std::string(c.expr) + " = " + c.want + " (got " + got + ")").c_str(),
                 got == c.want);
    }
  });

  vorn::test::register_test("script.io", "Set", [] {
    IoVM t;
    EXPECT("an entity handle is not a set",
               t.eval("Set.count(HandleTag.tag(3, HandleTag.entity))") == "<error: invalid set>");
    EXPECT("valid(0) is the number 0", t.eval("Set.valid(0)") == "0");
    std::string script =
        "var s = Set.create(HandleTag.entity)\n"
        "Set.add(s, 5)\n"
        "var first = Set.get(s, 0)\n"
        "var r = [Set.valid(s), first, Set.contains_tagged(s, first), Set.contains(s, 5), Set.contains(s, 6)]\n"
        "Set.add(s, 6)\n"
        "Set.add(s, 7)\n"
        "r.add(Set.remove(s, 6))\n"
        "r.add(Set.remove(s, 6))\n"
        "r.add(Set.to_list(s).map {|v| HandleTag.untag(v) }.toList)\n"
        "Set.destroy(s)\n"
        "r.add(Set.valid(s))\n"
        "r";
    EXPECT("create, add, get, contains, remove keeps order, destroy",
               t.eval(script) == "[1, 42949672965, true, true, false, true, false, [5, 7], 0]");
    // The rest of the calls, each on a live set and on one destroyed; get at both ends.
    std::string rest = t.eval(
        "var s = Set.create(HandleTag.entity)\n"
        "for (h in [3, 9, 4]) Set.add(s, h)\n"
        "Set.reserve(s, 64)\n"
        "Set.add_tagged(s, HandleTag.tag(11, HandleTag.entity))\n"
        "var r = [Set.count(s), HandleTag.untag(Set.get(s, 3)), Set.get(s, 4), Set.get(s, -1)]\n"
        "r.add(Set.remove_tagged(s, HandleTag.tag(9, HandleTag.entity)))\n"
        "r.add(Set.to_list(s).map {|v| HandleTag.untag(v) }.toList)\n"
        "Set.clear(s)\n"
        "r.add(Set.count(s))\n"
        "Set.add(s, 8)\n"
        "r.add(Set.to_list(s).map {|v| HandleTag.untag(v) }.toList)\n"
        "Set.destroy(s)\n"
        "Set.add(s, 2)\n"
        "Set.clear(s)\n"
        "Set.reserve(s, 8)\n"
        "r.add([Set.count(s), Set.get(s, 0), Set.contains(s, 8), Set.contains_tagged(s, 8), Set.remove(s, 8), "
        "Set.remove_tagged(s, 8), Set.count(0)])\n"
        "r");
    EXPECT("reserve, add_tagged, get past either end, remove_tagged, clear, and every call on a destroyed set (got " +
               rest + ")",
           rest == "[4, 11, 0, 0, true, [3, 4, 11], 0, [8], [0, 0, false, false, false, false, 0]]");
    // No set at all: null, 0 or text where the set goes.
    std::string none = t.eval(
        "[Set.contains(null, 1), Set.contains_tagged(0, 1), Set.remove(null, 1), Set.remove_tagged(0, 1), "
        "Set.get(null, 0), Set.valid(\"s\"), Set.count(\"s\"), Set.count(null)]");
    EXPECT("every call without a set answers nothing (got " + none + ")",
           none == "[false, false, false, false, 0, 0, 0, 0]");
  });

  vorn::test::register_test("script.io", "Handles", [] {
    IoVM t;
    std::string got = t.eval(
        "var h = Handles.new()\n"
        "var a = h.add(\"kept\")\n"
        "var b = h.add([1, 2])\n"
        "var r = [h.get(a), h.get(b), h.valid(a), h.remove(a), h.get(a), h.remove(a), h.valid(a), h.get(12345)]\n"
        "r.addAll([h.get(\"1\"), h.valid(null), h.remove(\"2\"), h.get(b)])\n"
        "r");
    EXPECT("add, get, remove, a second remove, unknown handles, handles that are not numbers (got " + got + ")",
               got == "[kept, [1, 2], true, true, null, false, false, null, null, false, false, [1, 2]]");
    // Another kind's handle (the entity tag above a live entry's number) names no entry: get
    // and remove abort, valid answers false, and the entry stays.
    const std::string tag = std::to_string((u64)vorn::core::Tag::entity << 32);
    struct Tagged {
      const char* call;
      const char* expect;
    };
    const Tagged tagged[] = {
        {"h.get(a + T)", "<error: invalid handle>"},
        {"h.remove(a + T)", "<error: invalid handle>"},
        {"h.remove(-4294967296 + a)", "<error: invalid handle>"},
        {"h.valid(a + T)", "false"},
        {"h.valid(-4294967296 + a)", "false"},
    };
    for (const Tagged& c : tagged) {
      std::string preamble = "var T = " + tag + "\nvar h = Handles.new()\nvar a = h.add(\"kept\")\n";
      std::string got = t.eval(c.call, preamble);
      EXPECT(std::string(c.call) + " gives " + c.expect + " (got " + got + ")", got == c.expect);
      std::string after = t.eval("var r = Fiber.new { " + std::string(c.call) + " }.try()\n[h.get(a), h.valid(a)]", preamble);
      EXPECT(std::string(c.call) + " leaves the entry (got " + after + ")", after == "[kept, true]");
    }
    // A number that is no finite handle names no entry: get null, remove and valid false.
    const Tagged infinite[] = {
        {"h.get(1 / 0)", "null"},
        {"h.remove(-1 / 0)", "false"},
        {"h.get(0 / 0)", "null"},
        {"h.valid(1 / 0)", "false"},
    };
    for (const Tagged& c : infinite) {
      std::string got = t.eval(c.call, "var h = Handles.new()\nh.add(\"kept\")\n");
      EXPECT(std::string(c.call) + " gives " + c.expect + " (got " + got + ")", got == c.expect);
    }
    // A collected Handles object releases its values (no live handle is left behind).
    t.run("var h = Handles.new()\nh.add(\"a\")\nh.add(\"b\")\nh = null\n");
    wrenCollectGarbage(t.vm);
    EXPECT("collecting Handles does not fail the VM", g_quits == 0);
  });

  // UInt64 and Ptr objects as a plugin makes them (a new foreign object of the class, its bytes
  // written), read back by their own methods.
  vorn::test::register_test("script.io", "UInt64 and Ptr made outside a script", [] {
    IoVM t;
    auto answer = [&](const char* class_name, const void* bytes, size_t size, const char* method) {
      wrenEnsureSlots(t.vm, 2);
      wrenGetVariable(t.vm, "vorn/io", class_name, 1);
      memcpy(wrenSetSlotNewForeign(t.vm, 0, 1, size), bytes, size);
      WrenHandle* m = wrenMakeCallHandle(t.vm, method);
      const bool ran = call(t.vm, m, "test") == WREN_RESULT_SUCCESS;
      wrenReleaseHandle(t.vm, m);
      if (!ran) return std::string("<failed>");
      switch (wrenGetSlotType(t.vm, 0)) {
        case WREN_TYPE_STRING: return std::string(wrenGetSlotString(t.vm, 0));
        case WREN_TYPE_BOOL: return std::string(wrenGetSlotBool(t.vm, 0) ? "true" : "false");
        default: return std::string("<other>");
      }
    };
    for (u64 value : {(u64)0, (u64)4294967296ull, (u64)18446744073709551615ull}) {
      std::string got = answer("UInt64", &value, sizeof value, "toString");
      EXPECT("UInt64.toString of " + std::to_string(value) + " (got " + got + ")", got == std::to_string(value));
    }
    int target = 0;
    void* held = &target;
    void* none = nullptr;
    EXPECT("Ptr.valid() is true with a pointer, false without",
           answer("Ptr", &held, sizeof held, "valid()") == "true" && answer("Ptr", &none, sizeof none, "valid()") == "false");
  });
}

// --- Flags, listing, run_module ----------------------------------------------------------------------

void register_script_side() {
  vorn::test::register_test("script.io", "Flags", [] {
    IoVM t;
    const char* args = "Flags.new(\"\\\"--run\\\" \\\"-run\\\" \\\"run\\\" \\\"--target\\\" \\\"web\\\" "
                       "\\\"--target\\\" \\\"mac\\\" \\\"xxtarget\\\" \\\"linux\\\" \\\"--bare\\\" \\\"--quiet\\\"\")";
    std::string f = std::string(args);
    struct Case {
      std::string expr;
      const char* want;
    } cases[] = {
        {f + ".all()", "[--run, -run, run, --target, web, --target, mac, xxtarget, linux, --bare, --quiet]"},
        {f + ".has(\"run\")", "true"},
        {"Flags.new(\"\\\"-run\\\" \\\"run\\\"\").has(\"run\")", "false"},
        {f + ".has(\"ru\")", "false"},
        {f + ".has(\"-\")", "false"},
        // Only dashed arguments are flags: xxtarget does not add linux.
        {f + ".values(\"target\")", "[web, mac]"},
        {f + ".value(\"target\")", "web"},
        {f + ".value(\"missing\")", "null"},
        {f + ".values(\"bare\", false)", "[]"},
        {f + ".values(\"bare\")", "<error: flag `bare` found, but lacks required value.>"},
        {f + ".values(\"quiet\")", "<error: flag `quiet` found, but lacks required value.>"},
        {"Flags.new(\"outside \\\"in side\\\" ignored\").all()", "[in side]"},
        {"Flags.new(\"\\\"a\\\" \\\"open\").all()", "<error: arguments contain unclosed double quotes!>"},
        {"Flags.new(\"\").all()", "[]"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((c.expr + " = " + c.want + " (got " + got + ")").c_str(), got == c.want);
    }
  });

  vorn::test::register_test("script.io", "recursive listing order", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("listing");
    write(root + "/b.txt", "b");
    write(root + "/a/z.txt", "z");
    write(root + "/a/deep/y.png", "y");
    write(root + "/a/.hidden", "h");
    write(root + "/.git/config", "c");
    write(root + "/c/skip.tmp", "t");
    write(root + "/c/keep.txt", "k");
    std::string got = t.eval("IO.list_recursive(" + VORN_UNIT::quoted(root) + ").map {|n| n.path[" +
                             std::to_string(root.size() + 1) + "..-1] }.toList");
    EXPECT(("each folder before its contents, dot names skipped: " + got).c_str(),
               got == "[a, a/deep, a/deep/y.png, a/z.txt, c, c/keep.txt, c/skip.tmp, b.txt]");
    got = t.eval("IO.list_recursive(" + VORN_UNIT::quoted(root) + ", [], [\".tmp\"], [\"deep\"]).map {|n| n.name }.toList");
    EXPECT(("ignored suffixes and names: " + got).c_str(), got == "[a, z.txt, c, keep.txt, b.txt]");
    EXPECT("an empty path aborts",
               t.eval("IO.list_recursive(\"\")") == "<error: invalid path passed to list_recursive ``>");
    got = t.eval("IO.list_directory(" + VORN_UNIT::quoted(root + "/a") + ", false).map {|n| n.toString }.toList");
    EXPECT(("DirNode text: " + got).c_str(),
               got == "[directory - `deep` - `" + root + "/a/deep`, file - `z.txt` - `" + root + "/a/z.txt`]");
    write(root + "/x/a.tar.gz", "g");
    EXPECT("extension after the last dot",
               t.eval("IO.list_directory_(" + VORN_UNIT::quoted(root + "/x") + ", false, true)[0][2]") == "gz");
    EXPECT("exists_case_sensitive",
               t.eval("[IO.exists_case_sensitive(" + VORN_UNIT::quoted(root + "/b.txt") + "), IO.exists_case_sensitive(" +
                      VORN_UNIT::quoted(root + "/B.txt") + ")]") == "[true, false]");
    vorn::io::delete_path(root.c_str());
  });

  vorn::test::register_test("script.io", "run_module", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("modules");
    write(root + "/bad.wren", "var x = \n class {\n");
    write(root + "/good.wren", "var Good = 1\n");
    std::string bad = root + "/bad";
    {
      vorn::test::LogCapture log;
      std::string got = t.eval("IO.run_module(" + VORN_UNIT::quoted(bad) + ")");
      EXPECT(("a module with a compile error returns the error: " + got).c_str(),
                 got == "Could not compile module '" + bad + "'.");
      EXPECT("and prints the failure line",
                 log.has("\n  >>  \nvorn / failed to load `" + bad + "` - reason: `Could not compile module '" + bad +
                         "'.`"));
    }
    {
      vorn::test::LogCapture log;
      std::string got = t.eval("IO.run_module(" + VORN_UNIT::quoted(root + "/missing") + ", true)");
      EXPECT(("a missing module returns its error: " + got).c_str(),
                 got.find("Could not load module") != std::string::npos);
      EXPECT("quiet prints nothing", !log.has("vorn / failed to load"));
    }
    EXPECT("a good module gives null",
               t.eval("IO.run_module(" + VORN_UNIT::quoted(root + "/good") + ", true)") == "null");
    vorn::io::delete_path(root.c_str());
  });

  vorn::test::register_test("script.io", "runtime events", [] {
    IoVM t;
    std::string events_module;
    t.run("var Seen = []\n"
          "var Count = []\n"
          "var fn = Fn.new {|type, data| Seen.add([type, data]) }\n"
          "IO.on(\"*\", fn)\n"
          "IO.on(\"*\", fn)\n"
          "IO.on(\"io.test\", Fn.new {|type, data| Count.add(type) })\n"
          , &events_module);
    const std::string use = "import \"" + events_module + "\" for Seen, Count\n";
    vorn::runtime::EventData payload(vn::default_allocator());
    const vorn::ID32 type = vorn::core::id32("io.test");
    payload.set_id(vorn::runtime::kEventType, type);
    io::forward_event(t.vm, payload);
    std::string got = t.eval("Seen.count > 0 ? Seen[-1][1][\"type\"] : null", use);
    std::string types = t.eval("[Seen.count, Count.count]", use);
    EXPECT(("a second registration of the same function is ignored: " + types).c_str(),
               types == "[1, 1]");
    EXPECT("the type field carries the event's type",
               got == std::to_string(type) || got == "io.test");

    vorn::runtime::EventData fields(vn::default_allocator());
    fields.set_id(vorn::runtime::kEventType, type);
    float v3[3] = {1.5f, 2.0f, -3.0f};
    fields.set(vorn::core::id32("pos"), 7, v3, 12);
    u64 big = (1ull << 53) + 1;
    fields.set(vorn::core::id32("big"), 5, &big, 8);
    fields.set_text(vorn::core::id32("name"), "bytes");
    bool flag = true;
    fields.set(vorn::core::id32("flag"), 1, &flag, 1);
    io::forward_event(t.vm, fields);
    auto field = [&](const char* name) {
      return t.eval("Seen[-1][1][" + std::to_string(vorn::core::id32(name)) + "]", use);
    };
    EXPECT("kind 7 arrives as three numbers", field("pos") == "[1.5, 2, -3]");
    EXPECT("kind 5 of 2^53 + 1 arrives as 2^53", field("big") == "9.007199254741e+15" ||
                                                      field("big") == "9007199254740992");
    EXPECT("text and bool fields", field("name") == "bytes" && field("flag") == "true");
    EXPECT("every field reaches the map", t.eval("Seen[-1][1].count", use) == "5");

    // The type comes from a type field of the id kind only; without one it is 0.
    const double number_type = 5e-320;  // low four bytes nonzero
    const vorn::ID32 short_id = type;
    struct TypeRow {
      const char* what;
      u8 kind;
      const void* bytes;
      u32 size;
    };
    const TypeRow type_rows[] = {
        {"no type field", 0, nullptr, 0},
        {"a type field that is a number", 2, &number_type, 8},
        {"a type field of the id kind two bytes long", 4, &short_id, 2},
    };
    for (const TypeRow& row : type_rows) {
      vorn::runtime::EventData odd(vn::default_allocator());
      if (row.bytes) odd.set(vorn::runtime::kEventType, row.kind, row.bytes, row.size);
      odd.set_text(vorn::core::id32("name"), row.what);
      io::forward_event(t.vm, odd);
      std::string got = t.eval("[Seen[-1][0], Seen[-1][1][" + std::to_string(vorn::core::id32("name")) + "]]", use);
      EXPECT(std::string(row.what) + ": the listeners of every type get type 0 (got " + got + ")",
             got == std::string("[0, ") + row.what + "]");
    }

    // Each kind with the size it is written at and with a wrong one (a wrong size reads as zero).
    struct KindRow {
      const char* key;
      u8 kind;
      std::vector<u8> bytes;
      const char* seen;
    };
    auto of = [](const void* p, size_t n) { return std::vector<u8>((const u8*)p, (const u8*)p + n); };
    const double half = -0.5, zero = 0.0, flag_number = 2.5;
    const u32 id = 0xfeedbeefu;
    const float v2[2] = {0.25f, -8.0f}, v4[4] = {1, -2, 3.5f, -4};
    const u8 no_flag = 0;
    const KindRow kinds[] = {
        {"b_one_byte_off", 1, of(&no_flag, 1), "false"},
        {"b_number_on", 1, of(&flag_number, 8), "true"},
        {"b_number_off", 1, of(&zero, 8), "false"},
        {"b_four_bytes", 1, of(&id, 4), "false"},
        {"n", 2, of(&half, 8), "-0.5"},
        {"n_short", 2, of(&id, 4), "0"},
        {"id", 4, of(&id, 4), "4276993775"},
        {"id_short", 4, of(&id, 2), "0"},
        {"big_short", 5, of(&id, 4), "0"},
        {"v2", 6, of(v2, 8), "[0.25, -8]"},
        {"v4", 8, of(v4, 16), "[1, -2, 3.5, -4]"},
        {"v3_short", 7, of(v4, 8), "[0, 0, 0]"},
    };
    vorn::runtime::EventData sized(vn::default_allocator());
    sized.set_id(vorn::runtime::kEventType, type);
    for (const KindRow& k : kinds) sized.set(vorn::core::id32(k.key), k.kind, k.bytes.data(), (u32)k.bytes.size());
    io::forward_event(t.vm, sized);
    for (const KindRow& k : kinds) {
      std::string seen = field(k.key);
      EXPECT("kind " + std::to_string(k.kind) + " `" + k.key + "` arrives as " + k.seen + " (got " + seen + ")",
             seen == k.seen);
    }
  });

  vorn::test::register_test("script.io", "module state goes with the VM", [] {
    // Freed without release_vm: the VM's own free path must drop its record, or a later VM
    // at the same address inherits handles that died with this one.
    auto* first = new IoVM;
    WrenVM* gone = first->vm;
    bool had = first->imported && io::inited(gone);
    wrenFreeVM(first->vm);
    first->vm = nullptr;
    delete first;
    WrenHandle* io_class = nullptr;
    WrenHandle* events_call = nullptr;
    EXPECT("a freed VM leaves no module state",
               had && !io::inited(gone) && !io::event_target(gone, &io_class, &events_call));
    // Many VMs in a row, freed the same way, neither fill the table nor see old state.
    bool fresh = true;
    for (int i = 0; i < 80 && fresh; ++i) {
      io::testing::ScriptVM t;
      fresh = !io::inited(t.vm) && t.interpret("io_again", "import \"vorn/io\" for IO\n") &&
              io::inited(t.vm);
      wrenFreeVM(t.vm);
      t.vm = nullptr;
    }
    EXPECT("VMs freed without release_vm never run out of records or inherit them", fresh);
    // Asking for the event target of VMs that never imported the module takes no record: a VM
    // importing it later still gets one.
    {
      std::vector<std::unique_ptr<io::testing::ScriptVM>> plain;
      bool none = true;
      for (int i = 0; i < 80; ++i) {
        plain.push_back(std::make_unique<io::testing::ScriptVM>());
        none = !io::event_target(plain.back()->vm, &io_class, &events_call) && none;
      }
      IoVM later;
      EXPECT("event_target of VMs without the module leaves room for one that imports it",
             none && later.imported && io::inited(later.vm));
    }
    // release_vm gives the VM's module handles back before the VM is freed.
    {
      IoVM t;
      const bool target = io::event_target(t.vm, &io_class, &events_call);
      io::release_vm(t.vm);
      EXPECT("release_vm releases the IO class and its call handle",
             target && !wrenIsHandleLive(t.vm, io_class) && !wrenIsHandleLive(t.vm, events_call) && !io::inited(t.vm));
    }
    // And it drops what every section keeps for the VM: here the input binding it made.
    if (vorn::script::input::bound()) {
      VORN_SKIP("script.io", "release_vm drops the VM's input binding", "another VM holds the input binding");
    } else {
      IoVM t;
      const bool bound = t.interpret("vorn: input", "class Input {\n  foreign static set_events(list)\n}\n"
                                                    "Input.set_events(List.filled(233, 0))\n") &&
                         vorn::script::input::bound();
      io::release_vm(t.vm);
      EXPECT("release_vm drops the VM's input binding", bound && !vorn::script::input::bound());
    }
    set_quit_fn(nullptr);
  });

  vorn::test::register_test("script.io", "end-of-frame events reach the host VM", [] {
    WrenVM* host = vm();
    if (!host || !booted()) {
      VORN_SKIP("script.io", "end-of-frame events reach the host VM", "start-up does not run the script host");
      return;
    }
    set_quit_fn(count_quit);
    bool ok = wrenInterpret(host, "io_host_probe",
                            "import \"vorn/io\" for IO\nvar Got = []\n"
                            "IO.on(\"io.host.probe\", Fn.new {|type, data| Got.add(data[\"type\"]) })\n") ==
              WREN_RESULT_SUCCESS;
    vorn::runtime::EventData payload(vn::default_allocator());
    payload.set_number(vorn::core::id32("value"), 2.5);
    vorn::runtime::emit(vorn::core::id32("io.host.probe"), payload, false);
    auto got = [&] {
      wrenEnsureSlots(host, 1);
      wrenGetVariable(host, "io_host_probe", "Got", 0);
      return wrenGetListCount(host, 0);
    };
    int before = ok ? got() : -1;
    vorn::frame::tick_frame_events();
    EXPECT("delivered once, at the end of the frame", ok && before == 0 && got() == 1);
    set_quit_fn(nullptr);
  });
}

// --- hashing, Base64, pairs, text --------------------------------------------------------------------

void register_hashing() {
  vorn::test::register_test("script.io", "hashing, Base64, pairs and text", [] {
    IoVM t;
    struct Case {
      const char* expr;
      const char* want;
    } cases[] = {
        {"IO.hash_32(\"*\")", "789356349"},
        {"IO.hash_32(\"type\")", "1361572173"},
        {"IO.hash_32_hex(\"\")", "811c9dc5"},
        {"IO.hash_32_string(\"\")", "2166136261"},
        {"IO.hash_64_hex(\"\")", "cbf29ce484222325"},
        {"IO.hash_64_string(\"\")", "14695981039346656037"},
        {"IO.hash_64_hex(\"a\")", "af63dc4c8601ec8c"},
        {"IO.hash_32_hex(\"\\0\")", "50c5d1f"},
        {"IO.hash_32(1)", "<error: requires a string argument!>"},
        {"IO.hash_32_combine(1, 2)", "2654435834"},
        {"IO.hash_32_combine(4294967295, 4294967295)", "566789768"},
        {"IO.base64_encode(\"\")", ""},
        {"IO.base64_encode(\"f\")", "Zg=="},
        {"IO.base64_encode(\"fo\")", "Zm8="},
        {"IO.base64_encode(\"foobar\")", "Zm9vYmFy"},
        {"IO.base64_encode(\"\\xff\\xfe\\x00\")", "//4A"},
        {"IO.base64_decode(\"Zm9v\\n YmFy\")", "foobar"},
        {"IO.base64_decode(\"Zg==Zg==\").bytes.toList", "[102, 6, 96]"},
        {"IO.base64_decode(\"Zm9vYm\")", "foob"},
        {"IO.base64_decode(\"Zm9vY\")", "foo"},
        {"IO.base64_decode(\"=\")", ""},
        {"IO.base64_decode(null)", "<error: requires a string argument!>"},
        {"IO.pair_16(1, -1)", "131071"},
        {"IO.pair_16(0, 40000)", "40000"},
        {"IO.pair_16(-1, 0)", "-65536"},
        {"IO.unpair_16(131071, [0, 0])", "[1, -1]"},
        {"IO.unpair_16(40000, [9, 9, 9])", "[0, -25536, 9]"},
        {"IO.unpair_16(-65536, [0, 0])", "[-1, 0]"},
        {"IO.unpair_16(1, [7])", "<error: expected a float2 (or more)>"},
        {"IO.string_trim(\"  \\t\\n \")", ""},
        {"IO.string_trim(\" a  b \\n\")", "a  b"},
        {"IO.string_trim(\"x\")", "x"},
        {"IO.wildcard_match(\"a*\", \"a\")", "true"},
        {"IO.wildcard_match(\"?\", \"\")", "false"},
        {"IO.wildcard_match(\"*.png\", \"icon.png\")", "true"},
        {"IO.wildcard_match(\"*.png\", \"icon.png.bak\")", "false"},
        {"IO.mash(IO.mash(\"secret\\0bytes\")) == \"secret\\0bytes\"", "true"},
        {"IO.mash(\"abc\").bytes.count", "3"},
        {"IO.mash(\"abc\") != \"abc\"", "true"},
        {"IO.mash(null)", ""},
        {"IO.string_trim(3)", "<error: requires a string argument!>"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((std::string(c.expr) + " = " + c.want + " (got " + got + ")").c_str(),
                 got == c.want);
    }
    EXPECT("unpair_16 returns the same list and leaves a short list unchanged",
               t.eval("var l = [0, 0]\nvar same = IO.unpair_16(5, l)\nvar s = [7]\n"
                      "Fiber.new { IO.unpair_16(5, s) }.try()\n[same == l] + l + s") == "[true, 0, 5, 7]");
    // A wrapped Base64 text decodes the same at any width and never carries a line break.
    std::string text = t.eval("IO.base64_encode(\"" + std::string(200, 'q') + "\")");
    bool same = text.find('\n') == std::string::npos;
    for (size_t width : {1, 3, 4, 7, 76}) {
      std::string wrapped;
      for (size_t i = 0; i < text.size(); i += width) wrapped += text.substr(i, width) + "\\r\\n ";
      same = same && t.eval("IO.base64_decode(\"" + wrapped + "\")") == std::string(200, 'q');
    }
    EXPECT("wrapped Base64 decodes at any width", same);
    EXPECT("hash_64 is the nearest double",
               t.eval("IO.hash_64(\"a\") == 12638187200555641996") == "true" &&
                   t.eval("IO.hash_64_combine(1, 2) == " + std::to_string(vorn::core::hash_64_combine(1, 2))) == "true");
    // Numbers outside the bits: a negative one wraps for 32 bits and is 0 for 64, as are NaN,
    // 2^64 and a value that is not a number.
    const struct {
      const char* expr;
      u64 want;
    } bits[] = {
        {"IO.hash_32_combine(-1, 7)", vorn::core::hash_32_combine(0xffffffffu, 7)},
        {"IO.hash_32_combine(7, -2)", vorn::core::hash_32_combine(7, 0xfffffffeu)},
        {"IO.hash_32_combine(0/0, 7)", vorn::core::hash_32_combine(0, 7)},
        {"IO.hash_32_combine(\"x\", 7)", vorn::core::hash_32_combine(0, 7)},
        {"IO.hash_64_combine(-1, 7)", vorn::core::hash_64_combine(0, 7)},
        {"IO.hash_64_combine(7, 18446744073709551616)", vorn::core::hash_64_combine(7, 0)},
        {"IO.hash_64_combine(7, 0/0)", vorn::core::hash_64_combine(7, 0)},
        // This b wraps the sum to a small number, so a of 0 and 1 give results a double tells
        // apart (1045 and 1108).
        {"IO.hash_64_combine(-1, 7046029254386354176)", vorn::core::hash_64_combine(0, 7046029254386354176ull)},
        {"IO.hash_64_combine(0/0, 7046029254386354176)", vorn::core::hash_64_combine(0, 7046029254386354176ull)},
        {"IO.hash_64_combine(18446744073709551616, 7046029254386354176)",
         vorn::core::hash_64_combine(0, 7046029254386354176ull)},
        {"IO.hash_64_combine(1, 7046029254386354176)", vorn::core::hash_64_combine(1, 7046029254386354176ull)},
        // All 64 bits, not the low 32.
        {"IO.hash_64_combine(1099511627776, 0)", vorn::core::hash_64_combine(1ull << 40, 0)},
    };
    for (const auto& b : bits) {
      const std::string got = t.eval(std::string(b.expr) + " == " + std::to_string(b.want));
      EXPECT(std::string(b.expr) + " is the combine of its bits", got == "true");
    }
  });

  vorn::test::register_test("script.io", "file hashes", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("hash");
    write(root + "/abc.txt", "abc");
    write(root + "/empty.txt", "");
    std::string long_text(1000, 'a');
    write(root + "/long.txt", long_text);
    struct Case {
      std::string expr;
      std::string want;
    } cases[] = {
        {"IO.sha256_file(" + VORN_UNIT::quoted(root + "/abc.txt") + ")",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"IO.sha256_file(" + VORN_UNIT::quoted(root + "/empty.txt") + ")",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"IO.sha256_file(" + VORN_UNIT::quoted(root + "/long.txt") + ")",
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
        {"IO.hash_64_file(" + VORN_UNIT::quoted(root + "/abc.txt") + ")", "e71fa2190541574b"},
        {"IO.hash_64_file(" + VORN_UNIT::quoted(root + "/nope.txt") + ")",
         "<error: failed to read file `" + root + "/nope.txt`!>"},
        {"IO.sha256_file(3)", "<error: requires a string argument!>"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((c.expr + " = " + c.want + " (got " + got + ")").c_str(), got == c.want);
    }
    vorn::UUID id{};
    vorn::core::hash_128("abc", 3, &id.hi, &id.lo);
    EXPECT("hash_128_file is the UUID text of the file's 128-bit hash",
               t.eval("IO.hash_128_file(" + VORN_UNIT::quoted(root + "/abc.txt") + ")") == vorn::core::uuid_cstr(id));
    vorn::io::delete_path(root.c_str());
  });
}

// --- files, environment, desktop ------------------------------------------------------------------

void register_files() {
  vorn::test::register_test("script.io", "Source reads, writes and seeks a file", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    const std::string path = quoted(temp_folder("source") + "/data.bin");
    const std::string imports = "import \"vorn: bytes\" for Bytes\nimport \"vorn/io\" for SeekSet, SeekCur, SeekEnd\n";
    const std::string got = t.eval(
        "var f = Source.new(" + path + ", \"w+b\")\n"
        "var b = Bytes.new(4)\n"
        "b.set_string(0, \"WXYZ\")\n"
        "var r = [f.write(\"hello world\"), f.write(\"abcdef\", 3), f.write(\"xyz\", 0), f.write(\"xyz\", -1),\n"
        "  f.write_bytes(b, 2), f.write(\"ab\", 9), f.tell()]\n"
        "r.add(f.seek(0, SeekSet))\n"
        "r.add(f.read(5))\n"
        "r.add(f.seek(1, SeekCur))\n"
        "r.add(f.read(5))\n"
        "r.add(f.seek(-4, SeekEnd))\n"
        "r.add(f.read())\n"
        "r.add([f.read(0), f.read(-2), f.read(3), f.size])\n"
        "r.add([f.seek(4, SeekSet), f.read(1), f.tell(), f.write(5, 3), f.write_bytes(Bytes.new(0), 3), f.size])\n"
        "r.add([f.close(), f.close(), f.read(1), f.tell(), f.seek(0, SeekSet), f.write(\"q\")])\n"
        "r", imports);
    EXPECT("writes with counts, reads after each seek, and nothing after close (got " + got + ")",
           got == "[11, 3, 0, 0, 2, 2, 18, 0, hello, 6, world, 14, WXab, [null, null, null, 18], [4, o, 5, 0, 0, 18], [1, 0, null, 0, -1, 0]]");
    EXPECT("a source that did not open reads and writes nothing",
           t.eval("var f = Source.new(\"script_io_tmp/no/such/folder/x\", \"rb\")\n"
                  "[f.read(1), f.write(\"a\"), f.tell(), f.seek(0, SeekSet), f.close()]", imports) == "[null, 0, 0, -1, 0]" &&
               t.eval("Source.new(5, \"rb\").read(1)") == "null");
    EXPECT("write_bytes needs Bytes",
           t.eval("Source.new(" + path + ", \"rb\").write_bytes(\"text\", 2)").find("<error:") == 0);
  });

  vorn::test::register_test("script.io", "files and folders", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("files");
    std::string r = VORN_UNIT::quoted(root);
    write(root + "/only_dot/.gitignore", "*");
    write(root + "/file.txt", "keep");
    EXPECT("make_directory on an existing folder", t.eval("IO.make_directory(" + r + ")") == "true");
    {
      vorn::test::LogCapture log;
      EXPECT("make_directory under a file fails",
                 t.eval("IO.make_directory(" + VORN_UNIT::quoted(root + "/file.txt/sub") + ")") == "false");
    }
    EXPECT("a folder holding only .gitignore is empty",
               t.eval("IO.is_directory_empty(" + VORN_UNIT::quoted(root + "/only_dot") + ")") == "true");
    EXPECT("a missing folder is empty",
               t.eval("IO.is_directory_empty(" + VORN_UNIT::quoted(root + "/none") + ")") == "true");
    EXPECT("delete_path of a missing path",
               t.eval("IO.delete_path(" + VORN_UNIT::quoted(root + "/none") + ")") == "false");
    write(root + "/copy_src.txt", "new");
    EXPECT("copy without overwrite onto an existing file fails and keeps it",
               t.eval("IO.copy_path(" + VORN_UNIT::quoted(root + "/copy_src.txt") + ", " + VORN_UNIT::quoted(root + "/file.txt") +
                      ", false)") == "false" &&
                   t.eval("IO.read(" + VORN_UNIT::quoted(root + "/file.txt") + ")") == "keep");
    EXPECT("copy with overwrite replaces it",
               t.eval("IO.copy_path(" + VORN_UNIT::quoted(root + "/copy_src.txt") + ", " + VORN_UNIT::quoted(root + "/file.txt") +
                      ", true)") == "true" &&
                   t.eval("IO.read(" + VORN_UNIT::quoted(root + "/file.txt") + ")") == "new");
    EXPECT("exists needs a string",
               t.eval("IO.exists(1)") == "<error: requires a string argument for path!>");
    {
      // modified_time reads the path's own stamp; a missing or empty path is 0.
      const std::string file = root + "/file.txt";
      EXPECT("the stamp is set", vorn::test::set_file_time(file, 1500000000, 250000000));
      const std::string got = t.eval("[IO.modified_time(" + VORN_UNIT::quoted(file) + "), IO.modified_time(" +
                                     VORN_UNIT::quoted(root + "/none") + "), IO.modified_time(\"\")]");
      EXPECT("modified_time of a file, a missing path and an empty one (got " + got + ")", got == "[1500000000.25, 0, 0]");
    }
    EXPECT("write, size, read, write_lines",
               t.eval("[IO.write(" + VORN_UNIT::quoted(root + "/w.txt") + ", \"a\\0b\"), IO.size(" + VORN_UNIT::quoted(root + "/w.txt") +
                      "), IO.read(" + VORN_UNIT::quoted(root + "/w.txt") + ").bytes.toList, IO.write_lines(" +
                      VORN_UNIT::quoted(root + "/l.txt") + ", [\"x\", \"y\"]), IO.read(" + VORN_UNIT::quoted(root + "/l.txt") +
                      "), IO.read(" + VORN_UNIT::quoted(root + "/none") + ")]") == "[true, 3, [97, 0, 98], true, xy, null]");
    {
      // A FIFO or a link to a device reads as "" and has size 0 at once, with the line that
      // refuses it.
      const std::string fifo = root + "/fifo", device = root + "/device";
      EXPECT("the FIFO and the link are made", mkfifo(fifo.c_str(), 0600) == 0 && symlink("/dev/null", device.c_str()) == 0);
      for (const std::string& path : {fifo, device}) {
        std::string got = "<not read>";
        i32 lines = 0;
        const bool returned = vorn::test::returns_beside_fifo(fifo, [&] {
          lines = vorn::test::count_problem_lines("not a regular file", [&] { got = t.eval("IO.read(" + VORN_UNIT::quoted(path) + ")"); });
        });
        EXPECT("IO.read of `" + path.substr(root.size() + 1) + "` is refused at once with one line (" + got + ")",
               returned && got.empty() && lines == 1);
        std::string size = "<not read>";
        const bool size_returned = vorn::test::returns_beside_fifo(fifo, [&] {
          lines = vorn::test::count_problem_lines("not a regular file", [&] { size = t.eval("IO.size(" + VORN_UNIT::quoted(path) + ")"); });
        });
        EXPECT("IO.size of `" + path.substr(root.size() + 1) + "` is 0 at once with one line (" + size + ")",
               size_returned && size == "0" && lines == 1);
      }
    }
    EXPECT("delete_path of a tree",
               t.eval("IO.delete_path(" + VORN_UNIT::quoted(root + "/only_dot") + ")") == "true" &&
                   !vorn::io::exists((root + "/only_dot").c_str()));
    EXPECT("path() normalises and keeps text it cannot",
               t.eval("[IO.path(\"a\\\\b//c\"), IO.path(\"\")]") == "[a/b/c, ]");
    vorn::io::delete_path(root.c_str());
  });

  vorn::test::register_test("script.io", "folder archives and detached processes", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    std::string root = temp_folder("archives");
    write(root + "/tree/a.txt", "alpha");
    write(root + "/tree/sub/b.log", "beta");
    write(root + "/tree/sub/c.txt", "gamma");
    std::string tree = VORN_UNIT::quoted(root + "/tree");
    struct Archive {
      const char* ignore;  // a script list
      const char* prefix;
      std::vector<std::string> present, absent;  // paths under the extracted folder
    };
    const Archive archives[] = {
        {"[\"*.log\", 5]", "", {"a.txt", "sub/c.txt"}, {"sub/b.log"}},
        {"null", "pack", {"pack/a.txt", "pack/sub/b.log", "pack/sub/c.txt"}, {"a.txt"}},
        {"[\"sub/*\"]", "top/inner", {"top/inner/a.txt"}, {"top/inner/sub/c.txt", "sub/c.txt"}},
    };
    int n = 0;
    for (const Archive& a : archives) {
      std::string zip = root + "/out" + std::to_string(n) + ".zip", to = root + "/x" + std::to_string(n++);
      std::string call = std::string("IO.zip_path(") + tree + ", " + VORN_UNIT::quoted(zip) + ", " + a.ignore + ", \"" +
                         a.prefix + "\")";
      std::string got = t.eval("[" + call + ", IO.zip_extract(" + VORN_UNIT::quoted(zip) + ", " + VORN_UNIT::quoted(to) + ")]");
      EXPECT(call + " packs and extracts (got " + got + ")", got == "[true, true]");
      for (const std::string& p : a.present) EXPECT(call + " holds " + p, vorn::io::exists((to + "/" + p).c_str()));
      for (const std::string& p : a.absent) EXPECT(call + " leaves out " + p, !vorn::io::exists((to + "/" + p).c_str()));
    }
    EXPECT("the archive keeps the bytes", t.eval("IO.read(" + VORN_UNIT::quoted(root + "/x1/pack/sub/c.txt") + ")") == "gamma");
    {
      vorn::test::LogCapture log;
      EXPECT("zip_path of a missing folder, or to no archive, answers false",
             t.eval("[IO.zip_path(" + VORN_UNIT::quoted(root + "/none") + ", " + VORN_UNIT::quoted(root + "/n.zip") +
                    ", []), IO.zip_path(" + tree + ", \"\", [])]") == "[false, false]");
    }

    // A detached process runs in the given folder with its arguments, and reads as not running
    // once it has ended.
    std::string folder = root + "/run";
    write(folder + "/make.sh", "printf '%s-%s' \"$1\" \"$2\" > made.txt\n");
    std::string started = t.eval("IO.process_exec_detached(\"/bin/sh\", [\"make.sh\", \"one\", \"two\"], " +
                                 VORN_UNIT::quoted(folder) + ")");
    EXPECT("a detached process starts (got " + started + ")", started != "0" && !started.empty() && isdigit((unsigned char)started[0]));
    std::string running = "true";
    vorn::test::wait_until([&] { return (running = t.eval("IO.process_exec_running(" + started + ")")) != "true"; },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    EXPECT("it ends and then reads as not running (got " + running + ")", running == "false" && t.eval("IO.process_exec_running(" + started + ")") == "false");
    EXPECT("it ran in the folder with its arguments in order",
           t.eval("IO.read(" + VORN_UNIT::quoted(folder + "/made.txt") + ")") == "one-two");
    EXPECT("no command starts nothing",
           t.eval("[IO.process_exec_detached(\"\", [], null), IO.process_exec_detached(null, [], null), "
                  "IO.process_exec_running(0)]") == "[0, 0, false]");

    // No machine-wide search path is edited here: false, with the reason, and PATH as it was.
    {
      vorn::test::LogCapture log;
      std::string path = t.eval("IO.env_get(\"PATH\")");
      std::string got = t.eval("[IO.env_path_add(" + VORN_UNIT::quoted(root) + "), IO.env_path_add(null), IO.env_get(\"PATH\")]");
      EXPECT("env_path_add answers false and says why (got " + got + ")",
             got == "[false, false, " + path + "]" && log.has("the machine-wide PATH is not edited"));
    }
    std::string app = t.eval("IO.app_directory()");
    const char* have = vorn::io::app_directory();
    EXPECT("app_directory is the engine's answer (got " + app + ")", app == (have ? have : "null"));
  });

  vorn::test::register_test("script.io", "a process or database handle of another kind", [] {
    IoVM t;
    const u64 tag = (u64)vorn::core::Tag::entity << 32;
    // A process that has ended: a tagged copy of its handle aborts and keeps its record (the
    // plain handle drops it).
    std::string started = t.eval("IO.process_exec_detached(\"/bin/sh\", [\"-c\", \"exit 0\"], null)");
    u32 process = (u32)strtoul(started.c_str(), nullptr, 10);
    EXPECT("a detached process starts (got " + started + ")", process != 0);
    if (process) {
      i32 code = -1;
      EXPECT("it ends", vorn::process::wait(process, true, &code));
      struct Row {
        u64 number;
        const char* expect;
      };
      const Row rows[] = {
          {tag + process, "<error: vorn / io / process_exec_running expects a process handle>"},
          {(u64)1 << 40 | process, "<error: vorn / io / process_exec_running expects a process handle>"},
      };
      for (const Row& r : rows) {
        std::string call = "IO.process_exec_running(" + std::to_string(r.number) + ")";
        std::string got = t.eval(call);
        EXPECT(call + " gives " + r.expect + " (got " + got + ")", got == r.expect);
        EXPECT(call + " keeps the ended process's record", vorn::process::valid(process));
      }
      std::string plain = t.eval("IO.process_exec_running(" + std::to_string(process) + ")");
      EXPECT("its own handle reads as not running and drops it (got " + plain + ")",
             plain == "false" && !vorn::process::valid(process));
    }

    // A database: a tagged copy of its handle aborts and adds no root.
    u32 was_default = vorn::assets::db::get_default();
    u32 db = vorn::assets::db::init();
    vorn::assets::db::set_default(was_default);
    if (!db) {
      VORN_SKIP("script.io", "a process or database handle of another kind", "the asset database module is not started");
      return;
    }
    vorn::test::TempDir dir;
    const std::string calls[] = {
        "IO.db_define_root(" + std::to_string(tag + db) + ", " + VORN_UNIT::quoted(dir.path) + ", \"\", \"t: \")",
        "IO.db_define_root(-4294967296 + " + std::to_string(db) + ", " + VORN_UNIT::quoted(dir.path) + ", \"\", \"t: \")",
    };
    for (const std::string& call : calls) {
      std::string got = t.eval(call);
      vorn::assets::DBData* d = vorn::assets::db::data(db);
      EXPECT(call + " aborts (got " + got + ")", got == "<error: vorn / io / db_define_root expects a database handle>");
      EXPECT(call + " adds no root", d && d->roots.count == 0);
    }
    std::string own = t.eval("IO.db_define_root(" + std::to_string(db) + ", " + VORN_UNIT::quoted(dir.path) + ", \"\", \"t: \")");
    EXPECT("its own handle adds the root (got " + own + ")", own == "0" && vorn::assets::db::root_index(db, "t: ") == 0);
    vorn::assets::db::destroy(db);
  });

  vorn::test::register_test("script.io", "compression", [] {
    IoVM t;
    EXPECT("zlib round trip of binary bytes",
               t.eval("IO.zip_decompress(IO.zip_compress(\"a\\0b\" * 100)) == \"a\\0b\" * 100") == "true");
    EXPECT("zip_decompress of plain text is empty",
               t.eval("IO.zip_decompress(\"not zlib at all\")") == "");
    EXPECT("zstd round trip with the default level",
               t.eval("IO.zstd_decompress(IO.zstd_compress(\"xyz\" * 50)) == \"xyz\" * 50") == "true");
    std::string got = t.eval("var b = Bytes.new(300)\nb.set_string(0, \"abc\" * 100)\n"
                             "var z = IO.zstd_compress_bytes(b)\nvar d = IO.zip_compress_bytes(b)\n"
                             "[z is Bytes, z.length_() == IO.zstd_compress(\"abc\" * 100).bytes.count, "
                             "IO.zstd_decompress(z.get_string(0, z.length_())) == \"abc\" * 100, "
                             "IO.zip_decompress(d.get_string(0, d.length_())) == \"abc\" * 100]",
                             "import \"vorn: bytes\" for Bytes\n");
    EXPECT(("compressing Bytes gives Bytes of the compressed size: " + got).c_str(),
               got == "[true, true, true, true]");
    EXPECT("compressing a non-Bytes aborts",
               t.eval("IO.zip_compress_bytes(\"text\")").rfind("<error:", 0) == 0);
    {
      vorn::test::LogCapture log;
      EXPECT("zstd_decompress of garbage is empty and logged",
                 t.eval("IO.zstd_decompress(\"garbage\")") == "" && log.has("vorn / io / zstd / decompress failed"));
    }
  });

  vorn::test::register_test("script.io", "environment and working folder", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    EXPECT("env_set then env_get then env_unset",
               t.eval("[IO.env_set(\"VORN_IO_TEST\", \"v 1\"), IO.env_get(\"VORN_IO_TEST\"), "
                      "IO.env_unset(\"VORN_IO_TEST\"), IO.env_get(\"VORN_IO_TEST\")]") == "[true, v 1, true, null]");
    EXPECT("env_set without a value", t.eval("IO.env_set(\"VORN_IO_TEST\", null)") == "false");
    std::string before = t.eval("IO.cwd()");
    EXPECT("set_cwd on a missing folder",
               t.eval("IO.set_cwd(\"/no/such/folder/here\")") == "-1" && t.eval("IO.cwd()") == before);
    EXPECT("os", t.eval("IO.os()") == "linux");
    // Empty or missing texts where a name or a path goes change nothing.
    const struct {
      const char* expr;
      const char* want;
    } edges[] = {
        {"IO.env_set(\"\", \"v\")", "false"},
        {"IO.env_set(null, \"v\")", "false"},
        {"IO.env_unset(\"\")", "false"},
        {"IO.env_unset(7)", "false"},
        {"IO.env_get(7)", "null"},
        {"IO.env_path_add(null)", "false"},
        {"IO.set_cwd(\"\")", "-1"},
        {"IO.delete_path(\"\")", "false"},
        {"IO.delete_path(\"/no/such/folder/here\")", "false"},
        {"IO.copy_path(\"\", \"x\", false)", "false"},
        {"IO.copy_path(\"x\", \"\", false)", "false"},
        {"IO.rename_path(\"\", \"x\")", "false"},
        {"IO.rename_path(\"x\", \"\")", "false"},
        {"IO.zip_extract(\"\", \"x\")", "false"},
        {"IO.zip_extract(\"x\", \"\")", "false"},
        {"IO.zip_path_(\"\", \"x.zip\", null, \"\")", "false"},
        {"IO.zip_path_(\"x\", \"\", [1, \"a\"], null)", "false"},
        {"IO.path(\"\")", ""},
        {"IO.path(\"a//b///c\")", "a/b/c"},
        {"IO.path(5)", "null"},
        {"IO.zip_compress(5).bytes.count", "0"},
        {"IO.zip_decompress(5).bytes.count", "0"},
        {"IO.zstd_compress(5).bytes.count", "0"},
        {"IO.process_exec_running(0)", "false"},
        {"IO.process_exec_running(99999)", "false"},
    };
    for (const auto& e : edges) {
      const std::string got = t.eval(e.expr);
      EXPECT((std::string(e.expr) + " = " + e.want + " (got " + got + ")").c_str(), got == e.want);
    }
    EXPECT("nothing was made by them", !vorn::io::exists("x.zip") && t.eval("IO.cwd()") == before);
  });

  vorn::test::register_test("script.io", "opening addresses", [] {
    IoVM t;
    struct Case {
      const char* expr;
      const char* want;
    } cases[] = {
        {"IO.open_url_command(\"https://example.org/a?b=1&c=2\")", "[xdg-open, [https://example.org/a?b=1&c=2]]"},
        {"IO.open_url_command(\"x; rm -rf / $(reboot)\")", "[xdg-open, [x; rm -rf / $(reboot)]]"},
        {"IO.open_url_command(\"-h\")[1].count", "1"},
        {"IO.open_url_command(\"https://a\\nb\")", "null"},
        {"IO.open_url_command(\"https://a\\rb\")", "null"},
        {"IO.open_url_command(\"a\\x7f\")", "null"},
        {"IO.open_url_command(\"a\\0b\")", "null"},
        {"IO.open_url_command(\"\")", "null"},
        {"IO.open_url_command(5)", "null"},
        {"IO.open_url(\"https://a\\tb\")", "false"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((std::string(c.expr) + " = " + c.want + " (got " + got + ")").c_str(),
                 got == c.want);
    }
  });

  vorn::test::register_test("script.io", "config overrides from a script", [] {
    if (!vorn::config::initialized() || !vorn::config::has_config("vorn.debugger")) {
      VORN_SKIP("script.io", "config overrides from a script", "configurations do not run in this process");
      return;
    }
    IoVM t;
    const f64 port = vorn::config::get_number("vorn.debugger.port", -1);
    EXPECT("a script's override text reaches the config",
           t.run("IO.apply_config_vn(\"script override\", \"vorn = { debugger = { port = 4321 } }\")") &&
               vorn::config::get_number("vorn.debugger.port", -1) == 4321);
    EXPECT("a name or text that is not text changes nothing",
           t.run("IO.apply_config_vn(5, \"vorn = { debugger = { port = 1 } }\")\n"
                 "IO.apply_config_vn(\"script override\", 5)\n") &&
               vorn::config::get_number("vorn.debugger.port", -1) == 4321);
    const std::string back = "vorn = { debugger = { port = " + std::to_string((int)port) + " } }";
    t.run("IO.apply_config_vn(\"script override\", \"" + back + "\")");
    EXPECT("and the value is put back", vorn::config::get_number("vorn.debugger.port", -1) == port);
  });

  vorn::test::register_test("script.io", "vorn config file", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("config");
    std::string fresh = root + "/fresh.paths";
    std::string got = t.eval("IO.vorn_config(" + VORN_UNIT::quoted(fresh) + ")[\"path\"]");
    std::string written = t.eval("IO.read(" + VORN_UNIT::quoted(fresh) + ")");
    EXPECT(("an absent file is written with the default root: " + got).c_str(),
               !got.empty() && got[0] != '<' && written == "path = \"" + got + "\"\n");
    write(root + "/set.paths", "path = \"/somewhere/else\"\n");
    EXPECT("an existing file is read",
               t.eval("IO.vorn_config(" + VORN_UNIT::quoted(root + "/set.paths") + ")[\"path\"]") == "/somewhere/else");
    write(root + "/bad.paths", "path = [\n");
    got = t.eval("IO.vorn_config(" + VORN_UNIT::quoted(root + "/bad.paths") + ")");
    EXPECT(("an unparsable file aborts: " + got).c_str(),
               got.find("failed to parse config file at") != std::string::npos);
    EXPECT("and is left as it was", t.eval("IO.read(" + VORN_UNIT::quoted(root + "/bad.paths") + ")") == "path = [\n");
    vorn::io::make_directory((root + "/folder.paths").c_str());
    got = t.eval("IO.vorn_config(" + VORN_UNIT::quoted(root + "/folder.paths") + ")");
    EXPECT(("a path it cannot read is never replaced: " + got).c_str(),
               got.rfind("<error:", 0) == 0 && vorn::io::is_directory((root + "/folder.paths").c_str()));
    vorn::io::delete_path(root.c_str());
  });
}

// --- runtime statics and images ------------------------------------------------------------------

// --- whole-file saves ------------------------------------------------------------------------------

// One of the io module's whole-file writers, as a call that writes `n` new bytes to `path`.
struct Saver {
  const char* name;
  std::string (*call)(const std::string& path, int n);
};

const Saver kSavers[] = {
    {"IO.write", [](const std::string& p, int n) { return "IO.write(" + quoted(p) + ", \"n\" * " + std::to_string(n) + ")"; }},
    {"IO.write with a length",
     [](const std::string& p, int n) {
       return "IO.write(" + quoted(p) + ", \"n\" * " + std::to_string(n + 9) + ", " + std::to_string(n) + ")";
     }},
    {"IO.write_bytes",
     [](const std::string& p, int n) {
       return "IO.write_bytes(" + quoted(p) + ", filled.call(" + std::to_string(n) + "), " + std::to_string(n) + ")";
     }},
    {"IO.write_lines",
     [](const std::string& p, int n) {
       return "IO.write_lines(" + quoted(p) + ", [\"n\" * " + std::to_string(n / 2) + ", \"n\" * " + std::to_string(n - n / 2) + "])";
     }},
};

// Bytes and `filled`, which makes a Bytes of n bytes "n".
const char* kBytesImport =
    "import \"vorn: bytes\" for Bytes\n"
    "var filled = Fn.new {|n|\n  var b = Bytes.new(n)\n  b.set_string(0, \"n\" * n)\n  return b\n}\n";

// The names in a folder other than `keep`, joined by spaces.
std::string other_names(const std::string& folder, const std::vector<std::string>& keep) {
  std::string out;
  vn::Array<vorn::io::DirEntry> list(vn::default_allocator());
  vorn::io::list_directory(folder.c_str(), false, list, false);
  for (const vorn::io::DirEntry& e : list) {
    bool kept = false;
    for (const std::string& k : keep) kept |= k == e.name;
    if (!kept) out += std::string(out.empty() ? "" : " ") + e.name;
  }
  return out;
}

void register_saves() {
  // A save that meets a full disk or the file-size limit answers false with the write's line,
  // leaves no file or the old one whole, and no temporary file: before, the stream's flush
  // failed at close unseen, IO.write answered true and the file was cut or empty.
  vorn::test::register_test("script.io", "saves that fail keep the old file", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    const std::string root = temp_folder("saves");
    struct Target {
      const char* name;
      int old_bytes;  // 0: no file there before
      int new_bytes;
      rlim_t limit;   // the file-size limit that stops the write part-way
    };
    const Target targets[] = {{"to a new file", 0, 140, 100}, {"over an old save", 1000, 5006, 4096}};
    struct Disk {
      const char* name;
      bool tmpfs;
      int error;
    };
    const Disk disks[] = {{"a full disk", true, ENOSPC}, {"the file-size limit", false, EFBIG}};
    for (const Disk& disk : disks) {
      // The child writes and judges each case (a tmpfs it mounts goes with it) and prints one
      // line per case: "case|<name>|<what it saw>", the last field "ok" when all held.
      vorn::test::ChildResult r = vorn::test::run_child([&] {
        std::string out;
        int n = 0;
        for (const Target& target : targets)
          for (const Saver& saver : kSavers) {
            const std::string name = std::string(saver.name) + " " + target.name;
            const std::string folder = root + "/" + std::to_string(disk.tmpfs) + "-" + std::to_string(n++);
            vorn::io::make_directory(folder.c_str());
            if (disk.tmpfs) {
              const std::string why = vorn::test::mount_small_disk(folder, 64 * 1024);
              if (!why.empty()) {
                printf("skip|%s\n", why.c_str());
                fflush(stdout);
                return;
              }
            }
            const std::string path = folder + "/save.txt";
            const std::string old(target.old_bytes, 'o');
            if (target.old_bytes) vorn::test::put_file(path, old);
            std::vector<std::string> keep = {"save.txt"};
            if (disk.tmpfs) {
              // Fill what is left of the disk.
              keep.push_back("filler");
              const int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
              const std::string block(4096, 'f');
              while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
              }
              if (fd >= 0) close(fd);
            } else {
              signal(SIGXFSZ, SIG_IGN);
              rlimit limit{target.limit, RLIM_INFINITY};
              setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::string answer;
            bool line = false;
            {
              vorn::test::LogCapture log(spdlog::level::warn);
              answer = t.eval(saver.call(path, target.new_bytes), kBytesImport);
              line = log.has("vorn / io / write `" + path + "` failed: " + strerror(disk.error) + "\n");
            }
            if (!disk.tmpfs) {
              rlimit none{RLIM_INFINITY, RLIM_INFINITY};
              setrlimit(RLIMIT_FSIZE, &none);
            }
            const std::string now = vorn::test::get_file(path);
            const bool kept = target.old_bytes ? now == old : now == "<missing>";
            const std::string left = other_names(folder, keep);
            const bool ok = answer == "false" && kept && left.empty() && line;
            out += "case|" + name + "|answer " + answer + ", file of " +
                   (now == "<missing>" ? std::string("none") : std::to_string(now.size()) + " bytes") +
                   (left.empty() ? "" : ", left " + left) + (line ? "" : ", no failure line") + "|" +
                   (ok ? "ok" : "bad") + "\n";
          }
        printf("%s", out.c_str());
        fflush(stdout);
      }, vorn::test::kChildStdout);
      const size_t skip = r.out.find("skip|");
      if (skip != std::string::npos) {
        const std::string why = r.out.substr(skip + 5, r.out.find('\n', skip) - skip - 5);
        VORN_SKIP(kSuite, (std::string("saves on ") + disk.name).c_str(), why.c_str());
        continue;
      }
      EXPECT(std::string("the child for ") + disk.name + " ran to its end", r.clean());
      for (const Target& target : targets)
        for (const Saver& saver : kSavers) {
          const std::string name = std::string(saver.name) + " " + target.name;
          const size_t at = r.out.find("case|" + name + "|");
          const std::string seen = at == std::string::npos ? "not run" : r.out.substr(at, r.out.find('\n', at) - at);
          EXPECT(name + " on " + disk.name + ": false, the line, nothing cut and no temporary file (" + seen + ")",
                 seen.size() > 3 && seen.substr(seen.size() - 3) == "|ok");
        }
    }
  });

  // A save that succeeds replaces the file whole: a new file (a rename), all the new bytes, the
  // old file's rights, and nothing left beside it.
  vorn::test::register_test("script.io", "saves replace the file whole", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    const std::string root = temp_folder("replace");
    for (const Saver& saver : kSavers) {
      const std::string path = root + "/save.txt";
      vorn::test::put_file(path, std::string(3000, 'o'));
      chmod(path.c_str(), 0640);
      struct stat before = {}, after = {};
      stat(path.c_str(), &before);
      const std::string answer = t.eval(saver.call(path, 1200), kBytesImport);
      stat(path.c_str(), &after);
      const std::string now = vorn::test::get_file(path);
      EXPECT(std::string(saver.name) + " answers true with exactly the new bytes (" + answer + ", " +
                 std::to_string(now.size()) + " bytes)",
             answer == "true" && now == std::string(1200, 'n'));
      EXPECT(std::string(saver.name) + " puts a new file in place, with the old one's rights",
             before.st_ino != after.st_ino && (after.st_mode & 0777) == 0640);
      EXPECT(std::string(saver.name) + " leaves nothing beside it", other_names(root, {"save.txt"}).empty());
    }
    {
      // A length the content does not hold, or not a length, writes nothing and keeps the file.
      const std::string path = root + "/save.txt", p = quoted(path);
      vorn::test::put_file(path, "kept");
      vorn::test::LogCapture log(spdlog::level::warn);
      const std::string got = t.eval("[IO.write(" + p + ", \"abc\", 4), IO.write(" + p + ", \"abc\", -1), IO.write(" + p +
                                         ", \"abc\", 1.5), IO.write(" + p + ", 5, 1), IO.write_bytes(" + p +
                                         ", Bytes.new(2), 3), IO.write_lines(" + p + ", [\"a\", 5]), IO.write(\"\", \"x\")]",
                                     kBytesImport);
      EXPECT("content too short, a bad length, content that is not text and an empty path answer false (" + got + ")",
             got == "[false, false, false, false, false, false, false]" && vorn::test::get_file(path) == "kept");
      EXPECT("each with the write's failure line",
             log.count("vorn / io / write `" + path + "` failed: ") == 6 && log.has("the content holds 3 bytes, fewer than the length 4"));
      EXPECT("write_bytes still needs Bytes", t.eval("IO.write_bytes(" + p + ", \"text\", 2)") == "<error: data must be a Bytes.>");
      EXPECT("a length of 0 saves an empty file, write_lines of null or a string too",
             t.eval("[IO.write(" + p + ", \"abc\", 0), IO.write_lines(" + quoted(root + "/l.txt") + ", null), IO.write_lines(" +
                    quoted(root + "/s.txt") + ", \"xyz\")]") == "[true, true, true]" &&
                 vorn::test::get_file(path).empty() && vorn::test::get_file(root + "/l.txt").empty() &&
                 vorn::test::get_file(root + "/s.txt") == "xyz");
    }
  });

  // A game killed in the middle of a save leaves the old save whole. The child is stopped by the
  // kernel part-way through the write (the file-size limit's signal, whose default ends it), as
  // a kill would: the temporary file holds the part written, the save its old bytes.
  vorn::test::register_test("script.io", "a save killed part-way leaves the old one whole", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    const std::string root = temp_folder("killed");
    const std::string path = root + "/save.bin";
    const std::string old = "the old save, whole\n";
    vorn::test::put_file(path, old);
    constexpr rlim_t kPart = 65536;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
      spdlog::default_logger()->set_level(spdlog::level::off);
      prctl(PR_SET_DUMPABLE, 0);  // no core file for the signal
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{kPart, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      t.eval("IO.write(" + quoted(path) + ", \"n\" * " + std::to_string(4 * kPart) + ")");
      vorn::test::child_exit(3);  // the write was not stopped
    }
    int status = 0;
    if (pid > 0)
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    EXPECT("the save was ended part-way by the signal", pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    std::string part = "<none>";
    vn::Array<vorn::io::DirEntry> list(vn::default_allocator());
    vorn::io::list_directory(root.c_str(), false, list, false);
    for (const vorn::io::DirEntry& e : list)
      if (std::string(e.name) != "save.bin") part = vorn::test::get_file(e.path);
    EXPECT("the new bytes went to a file beside the save, cut where it was ended (" + std::to_string(part.size()) + " bytes)",
           part == std::string(kPart, 'n'));
    EXPECT("the save holds its old bytes whole", vorn::test::get_file(path) == old);
    EXPECT("the next save replaces it", t.eval("IO.write(" + quoted(path) + ", \"new\")") == "true" && vorn::test::get_file(path) == "new");
  });

  // A target that is not a regular file is written where it stands: a device, a FIFO with a
  // reader, or refused at once (a FIFO nobody reads) with its line; it is never replaced by a
  // file.
  vorn::test::register_test("script.io", "saves to a FIFO or a device", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    const std::string root = temp_folder("devices");
    const std::string fifo = root + "/fifo", null_link = root + "/null", full_link = root + "/full";
    EXPECT("the FIFO and the links are made", mkfifo(fifo.c_str(), 0600) == 0 && symlink("/dev/null", null_link.c_str()) == 0 &&
                                                  symlink("/dev/full", full_link.c_str()) == 0);
    struct Case {
      const char* name;
      std::string path;
      bool reader;           // a reader holds the FIFO open
      const char* answer;
      const char* line;      // the failure line's reason, or none
    };
    const Case cases[] = {
        {"a FIFO nobody reads", fifo, false, "false", "it is a FIFO that no process reads"},
        {"a FIFO with a reader", fifo, true, "true", nullptr},
        {"a link to /dev/null", null_link, false, "true", nullptr},
        {"a link to /dev/full", full_link, false, "false", "No space left on device"},
    };
    for (const Case& c : cases)
      for (const Saver& saver : kSavers) {
        const int reader = c.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        std::string answer = "<not run>";
        bool line = false;
        const bool returned = vorn::test::returns_beside_fifo(fifo, [&] {
          vorn::test::LogCapture log(spdlog::level::warn);
          answer = t.eval(saver.call(c.path, 10), kBytesImport);
          line = c.line ? log.has(std::string("failed: ") + c.line + "\n") : !log.has("failed");
        });
        std::string read_back;
        char buffer[64];
        for (ssize_t n; reader >= 0 && (n = read(reader, buffer, sizeof(buffer))) > 0;) read_back.append(buffer, (size_t)n);
        if (reader >= 0) close(reader);
        struct stat st = {};
        const bool kind_kept = c.path == fifo ? lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                                              : vorn::test::is_link(c.path) && stat(c.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
        EXPECT(std::string(saver.name) + " to " + c.name + " answers " + c.answer + " at once (" + answer + ")",
               returned && answer == c.answer && line);
        EXPECT(std::string(saver.name) + " to " + c.name + " leaves it what it was, nothing beside it",
               kind_kept && other_names(root, {"fifo", "null", "full"}).empty());
        if (c.reader) EXPECT(std::string(saver.name) + " to " + c.name + " hands it the bytes", read_back == std::string(10, 'n'));
      }
  });
}

// --- saves and the file's rights, links, FIFOs and left temporary files -----------------------

using vorn::test::become_ordinary_user;
using vorn::test::kOrdinaryId;

// The lines "case|<name>|<what it saw>|ok" a child printed, checked one per name; a child that
// printed "skip|<why>" makes every case a SKIP.
void expect_child_cases(const vorn::test::ChildResult& r, const char* what, const std::vector<std::string>& names) {
  const size_t skip = r.out.find("skip|");
  if (skip != std::string::npos) {
    const std::string why = r.out.substr(skip + 5, r.out.find('\n', skip) - skip - 5);
    VORN_SKIP(kSuite, what, why.c_str());
    return;
  }
  EXPECT(std::string("the child for ") + what + " ran to its end", r.clean());
  for (const std::string& name : names) {
    const size_t at = r.out.find("case|" + name + "|");
    const std::string seen = at == std::string::npos ? "not run" : r.out.substr(at, r.out.find('\n', at) - at);
    if (seen.size() > 5 && seen.substr(seen.size() - 5) == "|skip") {
      VORN_SKIP(kSuite, (std::string(what) + ": " + name).c_str(), "needs a file of another user: not root");
      continue;
    }
    EXPECT(std::string(what) + ": " + name + " (" + seen + ")", seen.size() > 3 && seen.substr(seen.size() - 3) == "|ok");
  }
}

// What a save that ran left: its answer against the wanted one, the failure line, the file's
// bytes, owner, group and mode, and whether the file is the one that was there (written in
// place) or a new one (renamed onto it).
struct SaveSeen {
  std::string answer;
  bool line = false;
  std::string bytes;
  struct stat before = {}, after = {};
  bool had = false, has = false;
};

enum class Outcome { replaced, in_place, refused };

std::string judge(const SaveSeen& s, Outcome want, const std::string& old, const std::string& fresh, bool* ok) {
  const bool same_file = s.had && s.has && s.before.st_ino == s.after.st_ino;
  const bool rights = !s.had || (s.has && s.after.st_uid == s.before.st_uid && s.after.st_gid == s.before.st_gid &&
                                 (s.after.st_mode & 07777) == (s.before.st_mode & 07777));
  switch (want) {
    case Outcome::replaced: *ok = s.answer == "true" && s.bytes == fresh && rights && !same_file && s.line; break;
    case Outcome::in_place: *ok = s.answer == "true" && s.bytes == fresh && rights && (same_file || !s.had) && s.line; break;
    case Outcome::refused: *ok = s.answer == "false" && (s.had ? s.bytes == old && rights : !s.has) && s.line; break;
  }
  char mode[16];
  snprintf(mode, sizeof mode, "%o", (unsigned)(s.after.st_mode & 07777));
  return "answer " + s.answer + (s.line ? "" : ", not the wanted line") +
         (s.has ? ", " + std::to_string(s.bytes.size()) + " bytes, owner " + std::to_string(s.after.st_uid) + ":" +
                      std::to_string(s.after.st_gid) + " mode " + mode + (same_file ? ", the same file" : ", a new file")
                : ", no file");
}

void register_save_rights() {
  // A preferences folder's organisation and application are one folder name each: "", ".", a
  // name holding a path separator, ".." as a part, or a NUL answers null with one line and makes
  // nothing. Before, "../../escape-org" made folders outside the preferences root, and "" or "."
  // answered the preferences root or an organisation's folder.
  vorn::test::register_test("script.io", "preferences folders take one folder name each", [] {
    IoVM t;
    vorn::test::TempDir temp;
    const std::string data = temp.path + "/1/2/3/data";  // what ".." climbs to stays in the TempDir
    vorn::io::make_directory(data.c_str());
    struct Case {
      const char* name;
      const char* organisation;  // Wren string literals
      const char* application;
      const char* fault;  // the refusing line's reason, or none: the folder is made
    };
    const Case cases[] = {
        {"an organisation that climbs out", "../../escape-org", "x", "organisation name `../../escape-org` holds `..` as a part"},
        {"an application that climbs out", "org", "../../../escape-app", "application name `../../../escape-app` holds `..` as a part"},
        {"an organisation of ..", "..", "app", "organisation name `..` holds `..` as a part"},
        {"an application of .. after a backslash", "org", "a\\\\..", "application name `a\\..` holds `..` as a part"},
        {"a slash", "a/b", "app", "organisation name `a/b` holds a path separator"},
        {"a backslash", "org", "a\\\\b", "application name `a\\b` holds a path separator"},
        {"a NUL in the organisation", "org\\0x", "app", "organisation name `org\\x00x` holds a NUL byte"},
        {"a NUL at the application's end", "org", "app\\0", "application name `app\\x00` holds a NUL byte"},
        {"names that hold dots", "..org", "app..", nullptr},
        {"an organisation and application of .", ".", ".", "organisation name `.` is `.`, the folder it stands in"},
        {"an application of .", "org", ".", "application name `.` is `.`, the folder it stands in"},
        {"an empty organisation", "", "app", "organisation name `` is empty"},
        {"an empty application", "org", "", "application name `` is empty"},
        {"both names empty", "", "", "organisation name `` is empty"},
        {"names of three dots", "...", "...", nullptr},
        {"plain names", "org", "app", nullptr},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.name);
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      std::string out;
      for (const Case& c : cases) {
        vorn::test::LogCapture log(spdlog::level::warn);
        const std::string got =
            t.eval("IO.prefs_directory(\"" + std::string(c.organisation) + "\", \"" + c.application + "\")");
        bool ok;
        if (c.fault) {
          ok = got == "null" && log.count("vorn / io / prefs directory") == 1 &&
               log.has("vorn / io / prefs directory refused: the " + std::string(c.fault) + "; each name is one folder name\n");
        } else {
          ok = got.rfind(data + "/", 0) == 0 && vorn::io::is_directory(got.c_str()) && !log.has("prefs directory");
        }
        out += "case|" + std::string(c.name) + "|" + got + "|" + (ok ? "ok" : "bad") + "\n";
      }
      const bool nothing_outside = other_names(temp.path, {"1"}).empty() && other_names(temp.path + "/1", {"2"}).empty() &&
                                   other_names(temp.path + "/1/2", {"3"}).empty() &&
                                   other_names(temp.path + "/1/2/3", {"data"}).empty();
      out += std::string("case|nothing made outside the preferences root||") + (nothing_outside ? "ok" : "bad") + "\n";
      printf("%s", out.c_str());
      fflush(stdout);
    }, vorn::test::kChildStdout);
    names.push_back("nothing made outside the preferences root");
    expect_child_cases(r, "preferences folder names", names);
  });

  // A save over a file this process may not write is refused as an open for writing refused it,
  // and a file saved keeps its owner, group and mode: written in place where a new file could
  // not take them, or where no temporary file can be made in its folder. Before, a rename needed
  // only the folder's rights: a read-only file and root's file were replaced, and the latter
  // became the user's; a writable file in root's folder failed.
  vorn::test::register_test("script.io", "saves keep the file's rights", [] {
    IoVM t;
    vorn::test::TempDir temp;
    struct Case {
      const char* name;
      const char* folder;  // "user" (the user's own), "root" (root's, 755) or "sticky" (root's, 1777)
      bool exists;
      bool root_owner;  // the file is root's
      bool root_group;  // the user's file in root's group, which the user is not in
      mode_t mode;
      Outcome want;
      const char* line;  // the failure line's reason, or none
    };
    const Case cases[] = {
        {"the user's own file of mode 640", "user", true, false, false, 0640, Outcome::replaced, nullptr},
        {"the user's own file of mode 444", "user", true, false, false, 0444, Outcome::refused, "Permission denied"},
        {"root's file of mode 644 in the user's folder", "user", true, true, false, 0644, Outcome::refused, "Permission denied"},
        {"root's file of mode 666 in the user's folder", "user", true, true, false, 0666, Outcome::in_place, nullptr},
        {"the user's file of root's group, mode 664", "user", true, false, true, 0664, Outcome::in_place, nullptr},
        {"the user's file of mode 644 in root's folder", "root", true, false, false, 0644, Outcome::in_place, nullptr},
        {"the user's file of mode 444 in root's folder", "root", true, false, false, 0444, Outcome::refused, "Permission denied"},
        {"a new file in root's folder", "root", false, false, false, 0, Outcome::refused, "Permission denied"},
        {"root's file of mode 666 in a sticky folder", "sticky", true, true, false, 0666, Outcome::in_place, nullptr},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
      for (const Saver& saver : kSavers) names.push_back(std::string(saver.name) + " over " + c.name);
    const bool root = geteuid() == 0;
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      // Root lays out every case, then the child becomes the ordinary user for the saves.
      chmod(temp.path.c_str(), 0755);
      struct Made {
        std::string path, old;
        bool runs;
      };
      std::vector<Made> made;
      int n = 0;
      for (const Case& c : cases)
        for (const Saver& saver : kSavers) {
          (void)saver;
          const bool needs_root = c.root_owner || c.root_group || std::string(c.folder) != "user";
          const std::string folder = temp.path + "/" + std::to_string(n++);
          mkdir(folder.c_str(), std::string(c.folder) == "sticky" ? 01777 : 0755);
          chmod(folder.c_str(), std::string(c.folder) == "sticky" ? 01777 : 0755);
          const std::string path = folder + "/save.txt", old = "the old save of " + std::string(c.name);
          if (c.exists) {
            vorn::test::put_file(path, old);
            chmod(path.c_str(), c.mode);
          }
          if (root && std::string(c.folder) == "user") (void)!chown(folder.c_str(), kOrdinaryId, kOrdinaryId);
          if (root && c.exists) (void)!chown(path.c_str(), c.root_owner ? 0 : kOrdinaryId, c.root_owner || c.root_group ? 0 : kOrdinaryId);
          made.push_back({path, old, root || !needs_root});
        }
      const std::string why = become_ordinary_user();
      if (!why.empty()) {
        printf("skip|%s\n", why.c_str());
        fflush(stdout);
        return;
      }
      std::string out;
      size_t at = 0;
      for (const Case& c : cases)
        for (const Saver& saver : kSavers) {
          const Made& m = made[at];
          const std::string name = names[at++];
          if (!m.runs) {
            out += "case|" + name + "|skip\n";
            continue;
          }
          SaveSeen s;
          s.had = lstat(m.path.c_str(), &s.before) == 0;
          {
            vorn::test::LogCapture log(spdlog::level::warn);
            s.answer = t.eval(saver.call(m.path, 1200), kBytesImport);
            s.line = c.line ? log.has("vorn / io / write `" + m.path + "` failed: " + c.line + "\n") : !log.has("failed");
          }
          s.has = lstat(m.path.c_str(), &s.after) == 0;
          s.bytes = vorn::test::get_file(m.path);
          bool ok = false;
          const std::string seen = judge(s, c.want, m.old, std::string(1200, 'n'), &ok);
          const std::string folder = m.path.substr(0, m.path.rfind('/'));
          const std::string left = other_names(folder, {"save.txt"});
          out += "case|" + name + "|" + seen + (left.empty() ? "" : ", left " + left) + "|" +
                 (ok && left.empty() ? "ok" : "bad") + "\n";
        }
      printf("%s", out.c_str());
      fflush(stdout);
    }, vorn::test::kChildStdout);
    expect_child_cases(r, "saves as an ordinary user", names);
  });

  // Where a temporary file's path beside the target passes the limit of a path (4,096 bytes),
  // the save is written in place; it still answers false on any failure
  // there, and a new file it could not finish is removed. Before, each answered false with
  // "File name too long".
  vorn::test::register_test("script.io", "saves whose temporary name would be too long", [] {
    IoVM t;
    vorn::test::TempDir temp;
    std::string deep = temp.path;
    while (deep.size() + 201 + 10 < 4085) {
      deep += "/" + std::string(200, 'd');
      mkdir(deep.c_str(), 0755);
    }
    deep += "/" + std::string(4085 - deep.size() - 1 - 4, 'e');
    mkdir(deep.c_str(), 0755);
    struct Case {
      const char* name;
      std::string path;
      bool exists;
      rlim_t limit;  // the file-size limit the save meets (none: RLIM_INFINITY)
      Outcome want;
      const char* line;
    };
    const Case cases[] = {
        {"a file at a path of 4,085 bytes", deep + "/a.s", true, RLIM_INFINITY, Outcome::in_place, nullptr},
        {"a new file at a path of 4,085 bytes", deep + "/b.s", false, RLIM_INFINITY, Outcome::in_place, nullptr},
        {"a new file at a path of 4,085 bytes past the file-size limit", deep + "/c.s", false, 512, Outcome::refused,
         "File too large"},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
      for (const Saver& saver : kSavers) names.push_back(std::string(saver.name) + " to " + c.name);
    EXPECT("the deep path is 4,085 bytes", cases[0].path.size() == 4085 && cases[1].path.size() == 4085);
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      std::string out;
      size_t at = 0;
      for (const Case& c : cases)
        for (const Saver& saver : kSavers) {
          const std::string name = names[at++];
          const std::string old = "the old " + std::string(c.name);
          remove(c.path.c_str());
          if (c.exists) vorn::test::put_file(c.path, old);
          SaveSeen s;
          s.had = lstat(c.path.c_str(), &s.before) == 0;
          rlimit limit{c.limit, RLIM_INFINITY};
          setrlimit(RLIMIT_FSIZE, &limit);
          {
            vorn::test::LogCapture log(spdlog::level::warn);
            s.answer = t.eval(saver.call(c.path, 1200), kBytesImport);
            s.line = c.line ? log.has("vorn / io / write `" + c.path + "` failed: " + c.line + "\n") : !log.has("failed");
          }
          rlimit none{RLIM_INFINITY, RLIM_INFINITY};
          setrlimit(RLIMIT_FSIZE, &none);
          s.has = lstat(c.path.c_str(), &s.after) == 0;
          s.bytes = vorn::test::get_file(c.path);
          bool ok = false;
          const std::string seen = judge(s, c.want, old, std::string(1200, 'n'), &ok);
          out += "case|" + name + "|" + seen + "|" + (ok ? "ok" : "bad") + "\n";
        }
      printf("%s", out.c_str());
      fflush(stdout);
    }, vorn::test::kChildStdout);
    expect_child_cases(r, "saves with long names", names);
  });

  // A save meets links as an open for writing does: a dangling link (or a chain of links that
  // ends at a missing file) makes the file it names, a missing folder there fails with the
  // system's line, and links that loop fail with "Too many levels of symbolic links". No link
  // is ever replaced by a file. Before, the link itself was replaced and true answered.
  vorn::test::register_test("script.io", "saves through links", [] {
    IoVM t;
    vorn::test::TempDir temp;
    struct Link {
      const char* at;
      std::string to;  // "@" stands for the case's folder
    };
    struct Case {
      const char* name;
      std::vector<Link> links;  // the save goes to the first
      const char* made;         // where the bytes land, or none
      const char* line;
    };
    const Case cases[] = {
        {"a dangling link", {{"save", "made.txt"}}, "made.txt", nullptr},
        {"a dangling link by its absolute path", {{"save", "@/made.txt"}}, "made.txt", nullptr},
        {"a chain of links that ends at a missing file", {{"save", "b"}, {"b", "sub/c"}, {"sub/c", "../made.txt"}},
         "made.txt", nullptr},
        {"a link to a link to a file", {{"save", "b"}, {"b", "made.txt"}}, "made.txt", nullptr},
        {"a dangling link into a missing folder", {{"save", "missing/made.txt"}}, nullptr, "No such file or directory"},
        {"a link to itself", {{"save", "save"}}, nullptr, "Too many levels of symbolic links"},
        {"two links that lead to each other", {{"save", "b"}, {"b", "save"}}, nullptr,
         "Too many levels of symbolic links"},
    };
    int n = 0;
    for (const Case& c : cases)
      for (const Saver& saver : kSavers) {
        const std::string folder = temp.path + "/" + std::to_string(n++);
        vorn::io::make_directory((folder + "/sub").c_str());
        std::vector<std::string> keep = {"sub"};
        bool made_links = true;
        for (const Link& l : c.links) {
          std::string to = l.to;
          if (to[0] == '@') to = folder + to.substr(1);
          made_links &= symlink(to.c_str(), (folder + "/" + l.at).c_str()) == 0;
          keep.push_back(std::string(l.at).substr(0, std::string(l.at).find('/')));
        }
        if (c.made && std::string(c.name) == "a link to a link to a file") vorn::test::put_file(folder + "/made.txt", "old");
        if (c.made) keep.push_back(c.made);
        const std::string path = folder + "/save";
        std::string answer;
        bool line = false;
        {
          vorn::test::LogCapture log(spdlog::level::warn);
          answer = t.eval(saver.call(path, 30), kBytesImport);
          line = c.line ? log.has("failed: " + std::string(c.line) + "\n") : !log.has("failed");
        }
        bool links_kept = true;
        for (const Link& l : c.links) {
          char text[4096];
          const ssize_t got = readlink((folder + "/" + l.at).c_str(), text, sizeof text - 1);
          std::string to = l.to;
          if (to[0] == '@') to = folder + to.substr(1);
          links_kept &= got > 0 && std::string(text, (size_t)got) == to;
        }
        const std::string label = std::string(saver.name) + " to " + c.name;
        EXPECT(label + ": the links are made", made_links);
        EXPECT(label + " answers " + (c.made ? "true" : "false") + " with its line (" + answer + ")",
               answer == (c.made ? "true" : "false") && line);
        EXPECT(label + " leaves every link as it was", links_kept);
        if (c.made)
          EXPECT(label + " writes the file the links lead to",
                 vorn::test::get_file(folder + "/" + c.made) == std::string(30, 'n') && !vorn::test::is_link(folder + "/" + c.made));
        EXPECT(label + " makes nothing else (" + other_names(folder, keep) + ")", other_names(folder, keep).empty() &&
                                                                                      other_names(folder + "/sub", {"c"}).empty());
      }
  });

  // A write in place that cannot finish (a FIFO whose reader never reads) ends when its time
  // bound (engine.io.write_seconds) is past: false, one line, and the game goes on. Before, the
  // main thread waited in the pipe's write until the process was killed. The bound is set small
  // here; whatever it is, a reader that never reads makes the write end by it.
  vorn::test::register_test("script.io", "a save onto a FIFO that never drains ends at the time bound", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    const std::string root = temp_folder("stalled");
    const std::string fifo = root + "/fifo";
    EXPECT("the FIFO is made", mkfifo(fifo.c_str(), 0600) == 0);
    {
      vorn::test::NumberSettings bound({{vorn::io::kWriteSecondsSetting, 0.05}});
      for (const Saver& saver : kSavers) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never reads
        // The pipe's room cut to one page, and a save of four times what it holds: the script
        // builds its text in a time that grows faster than its length, so the text stays short.
        if (reader >= 0) fcntl(reader, F_SETPIPE_SZ, 4096);
        const int room = reader >= 0 ? fcntl(reader, F_GETPIPE_SZ) : -1;
        const int kPast = 4 * (room > 0 ? room : 65536);
        std::string answer = "<not run>";
        bool line = false;
        const bool returned = vorn::test::returns_beside_fifo(fifo, [&] {
          vorn::test::LogCapture log(spdlog::level::warn);
          answer = t.eval(saver.call(fifo, kPast), kBytesImport);
          line = log.count("vorn / io / write `" + fifo + "` failed: ") == 1 &&
                 log.has(" of " + std::to_string(kPast) + " bytes were taken in 0.05 s (engine.io.write_seconds), the rest was not written\n");
        });
        if (reader >= 0) close(reader);
        EXPECT(std::string(saver.name) + " to a FIFO that is never read answers false with one line (" + answer + ")",
               returned && answer == "false" && line);
        EXPECT(std::string(saver.name) + ": the game goes on", t.eval("1 + 1") == "2");
      }
    }
    // A bound that is not a number of seconds above 0 and at most a day is the default, said in
    // one line; the write (to a device that takes everything) still succeeds.
    const std::string null_link = root + "/null";
    EXPECT("the link to /dev/null is made", symlink("/dev/null", null_link.c_str()) == 0);
    struct Bad {
      const char* name;
      double value;
      bool text;
    };
    const Bad bads[] = {{"-1", -1.0, false}, {"0", 0.0, false}, {"100000", 100000.0, false}, {"a text", 0.0, true}};
    for (const Bad& bad : bads) {
      vorn::test::NumberSettings bound({{vorn::io::kWriteSecondsSetting, bad.value}});
      if (bad.text) vorn::settings::set_string(vorn::io::kWriteSecondsSetting, "abc", 3, false);
      vorn::test::LogCapture log(spdlog::level::warn);
      const std::string answer = t.eval("IO.write(" + quoted(null_link) + ", \"n\" * 100)");
      EXPECT(std::string("a bound of ") + bad.name + " is the default 5 s, said in one line (" + answer + ")",
             answer == "true" && log.count("engine.io.write_seconds") == 1 && log.has(": 5 s is used\n"));
    }
    // A bound of exactly a day is taken as it is, with no line.
    {
      vorn::test::NumberSettings bound({{vorn::io::kWriteSecondsSetting, 86400.0}});
      vorn::test::LogCapture log(spdlog::level::warn);
      const std::string answer = t.eval("IO.write(" + quoted(null_link) + ", \"n\" * 100)");
      EXPECT("a bound of 86400 s is taken, with no line (" + answer + ")",
             answer == "true" && !log.has("engine.io.write_seconds"));
    }
  });

  // A save removes the temporary files beside it that no save still writes (a save killed
  // part-way), whatever process id their name carries: a save holds a lock on its temporary
  // file until the rename, and the cleaner removes only what it can lock. Anything that only
  // resembles such a name is kept, and so are folders and links of that name.
  vorn::test::register_test("script.io", "saves remove the temporary files of killed saves", [] {
    vorn::test::TempWorkingDir here;
    IoVM t;
    const std::string root = temp_folder("left");
    const std::string sibling = root + "-art";  // shares the folder's name as a prefix
    vorn::io::make_directory(sibling.c_str());
    fflush(stdout);
    fflush(stderr);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    int status = 0;
    while (gone > 0 && waitpid(gone, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT("a process that has ended", gone > 0 && kill(gone, 0) != 0 && errno == ESRCH);
    const std::string g = std::to_string(gone);
    const std::string dead = ".vorn-tmp-" + g + "-3-1f";
    const std::string outside = root + "-outside.txt";
    vorn::test::put_file(outside, "the user's own");
    enum Kind { kFile, kFolder, kLink };
    struct Name {
      std::string what;
      std::string name;
      bool removed;
      Kind kind = kFile;
    };
    char hex_pid[32];
    snprintf(hex_pid, sizeof(hex_pid), "%x", (unsigned)gone);
    std::vector<Name> names = {
        {"a killed save's file", dead, true},
        {"one whose counter and hex are 0", ".vorn-tmp-" + g + "-0-0", true},
        {"one with the largest counter and hex", ".vorn-tmp-" + g + "-4294967295-ffff", true},
        {"one carrying this process's id", ".vorn-tmp-" + std::to_string(getpid()) + "-7-ab", true},
        {"one carrying a running process's id", ".vorn-tmp-" + std::to_string(getppid() > 0 ? getppid() : 1) + "-0-0",
         true},
        {"a blank before the process id", ".vorn-tmp- " + g + "-3-1f", false},
        {"a + before the process id", ".vorn-tmp-+" + g + "-3-1f", false},
        {"a process id in hex", ".vorn-tmp-0x" + std::string(hex_pid) + "-3-1f", false},
        {"a leading zero in the process id", ".vorn-tmp-0" + g + "-3-1f", false},
        {"a leading zero in the counter", ".vorn-tmp-" + g + "-03-1f", false},
        {"a leading zero in the hex", ".vorn-tmp-" + g + "-3-01f", false},
        {"0x before the hex", ".vorn-tmp-" + g + "-3-0x1f", false},
        {"a blank before the hex", ".vorn-tmp-" + g + "-3- 1f", false},
        {"capital hex", ".vorn-tmp-" + g + "-3-1F", false},
        {"a blank after the hex", dead + " ", false},
        {"a hex past ffff", ".vorn-tmp-" + g + "-3-10000", false},
        {"a counter past 32 bits", ".vorn-tmp-" + g + "-4294967296-1f", false},
        {"process id 0", ".vorn-tmp-0-3-1f", false},
        {"a process id past an int", ".vorn-tmp-2147483648-3-1f", false},
        {"a negative process id", ".vorn-tmp--" + g + "-3-1f", false},
        {"a name with more after it", dead + ".keep", false},
        {"a name without its counter", ".vorn-tmp-" + g + "-1f", false},
        {"a folder of that name", ".vorn-tmp-" + g + "-4-2", false, kFolder},
        {"a link of that name to a file outside", ".vorn-tmp-" + g + "-5-3", false, kLink},
        {"a ':' in the counter", ".vorn-tmp-" + g + "-7:-1f", false},
        {"a hex letter in the counter", ".vorn-tmp-" + g + "-7a-1f", false},
        {"a hex letter in the process id", ".vorn-tmp-" + g + "a-3-1f", false},
        {"a '`' in the hex", ".vorn-tmp-" + g + "-3-1`", false},
        {"a 'g' in the hex", ".vorn-tmp-" + g + "-3-1g", false},
    };
    // The prefix with one character changed, each alone; each digit alone, in the counter and
    // in the hex.
    const std::string prefix = ".vorn-tmp-";
    for (size_t i = 0; i < prefix.size(); ++i) {
      std::string changed = prefix;
      changed[i] = '_';
      names.push_back({"the prefix's character " + std::to_string(i) + " changed", changed + g + "-3-1f", false});
    }
    for (const char c : std::string("0123456789"))
      names.push_back({std::string("the counter's digit ") + c, ".vorn-tmp-" + g + "-7" + c + "-1f", true});
    for (const char c : std::string("0123456789abcdef"))
      names.push_back({std::string("the hex digit ") + c, ".vorn-tmp-" + g + "-3-1" + c, true});
    for (const Saver& saver : kSavers) {
      for (const Name& n : names) {
        const std::string at = root + "/" + n.name;
        if (n.kind == kFolder)
          vorn::io::make_directory(at.c_str());
        else if (n.kind == kLink)
          EXPECT("the link is made", symlink(outside.c_str(), at.c_str()) == 0);
        else
          vorn::test::put_file(at, "part of a save");
      }
      vorn::test::put_file(sibling + "/" + dead, "part of a save");
      EXPECT(std::string(saver.name) + " saves", t.eval(saver.call(root + "/save.txt", 20), kBytesImport) == "true");
      for (const Name& n : names) {
        struct stat st;
        EXPECT(std::string(saver.name) + ": " + n.what + (n.removed ? " is removed" : " is kept"),
               (lstat((root + "/" + n.name).c_str(), &st) != 0) == n.removed);
      }
      EXPECT(std::string(saver.name) + ": the sibling folder's are not its own", vorn::io::exists((sibling + "/" + dead).c_str()));
      EXPECT(std::string(saver.name) + ": the file a link names is untouched", vorn::test::get_file(outside) == "the user's own");
      for (const Name& n : names) vorn::io::delete_path((root + "/" + n.name).c_str());
    }
    vorn::io::delete_path(sibling.c_str());

    // Saves in progress keep their temporary files. In this process: a save made while a
    // replacement writes its temporary file (by path, closing the descriptors it opens).
    const Saver& saver = kSavers[0];
    struct Nested {
      IoVM* vm;
      std::string save, temp;
      bool saved = false, kept = false;
    } nested{&t, saver.call(root + "/save.txt", 20), "", false, false};
    auto save_meanwhile = [](const char* temp_path, void* context) {
      Nested& n = *(Nested*)context;
      n.temp = temp_path;
      if (!vorn::test::put_file(temp_path, "the new archive")) return false;
      n.saved = n.vm->eval(n.save, kBytesImport) == "true";
      n.kept = vorn::test::get_file(temp_path) == "the new archive";
      return true;
    };
    EXPECT("a replacement with a save made meanwhile answers true",
           vorn::io::replace_file_by((root + "/archive.zip").c_str(), save_meanwhile, &nested, "zip"));
    EXPECT("the save made meanwhile succeeds and keeps the replacement's temporary file (" + nested.temp + ")",
           nested.saved && nested.kept && vorn::test::get_file(root + "/archive.zip") == "the new archive");

    // In another process, whatever id its names carry (another PID namespace may reuse it):
    // a child replacing a file (its writer closes what it opens by path) and holding a lock on
    // a file named with the ended process's id, as a save there would.
    int ready[2] = {-1, -1}, go[2] = {-1, -1};
    EXPECT("the pipes are made", pipe(ready) == 0 && pipe(go) == 0);
    const std::string held = root + "/" + ".vorn-tmp-" + g + "-9-9";
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(go[1]);
      const int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &whole) != 0) vorn::test::child_exit(2);
      struct Pipes {
        int ready, go;
      } pipes{ready[1], go[0]};
      auto wait_for_parent = [](const char* temp_path, void* context) {
        const Pipes& p = *(const Pipes*)context;
        const std::string line = std::string(temp_path) + "\n";
        char c;
        return vorn::test::put_file(temp_path, "the child's archive") &&
               ::write(p.ready, line.data(), line.size()) == (ssize_t)line.size() && ::read(p.go, &c, 1) >= 0;
      };
      const bool ok = vorn::io::replace_file_by((root + "/child.zip").c_str(), wait_for_parent, &pipes, "zip");
      vorn::test::child_exit(ok ? 0 : 1);
    }
    close(ready[1]);
    close(go[0]);
    std::string temp;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') temp += c;
    EXPECT("the child writes its temporary file (" + temp + ")", child > 0 && !temp.empty());
    EXPECT("a save meanwhile succeeds", t.eval(saver.call(root + "/save.txt", 20), kBytesImport) == "true");
    EXPECT("the child's temporary file is kept", vorn::test::get_file(temp) == "the child's archive");
    EXPECT("the file it holds under the ended process's id is kept", vorn::io::exists(held.c_str()));
    close(go[1]);
    close(ready[0]);
    status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT("the child's replacement answers true", child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT("its file is in place", vorn::test::get_file(root + "/child.zip") == "the child's archive");
    EXPECT("once the child has ended, a save removes the file it held",
           t.eval(saver.call(root + "/save.txt", 20), kBytesImport) == "true" && !vorn::io::exists(held.c_str()));

    // A replacement whose rename fails and whose temporary file cannot be removed either (its
    // folder moved away mid-save) names the file it leaves in its line.
    const std::string folder = root + "/moving", moved = root + "/moved";
    vorn::io::make_directory(folder.c_str());
    struct Move {
      std::string from, to, temp;
    } move{folder, moved, ""};
    auto fill = [](const char* temp_path, void* context) {
      Move& m = *(Move*)context;
      m.temp = temp_path;
      return vorn::test::put_file(temp_path, "the new archive") && rename(m.from.c_str(), m.to.c_str()) == 0;
    };
    vorn::test::LogCapture log(spdlog::level::warn);
    const bool saved = vorn::io::replace_file_by((folder + "/archive.zip").c_str(), fill, &move, "zip");
    const std::string left = moved + move.temp.substr(folder.size());
    EXPECT("the moved folder's replacement answers false", !saved && !move.temp.empty());
    EXPECT("its line names the temporary file it leaves (" + log.text() + ")",
           log.count("vorn / io / zip `" + folder + "/archive.zip` failed: No such file or directory; its temporary file `" +
                     move.temp + "` stays, it could not be removed: No such file or directory\n") == 1);
    EXPECT("which is there, in the moved folder", vorn::test::get_file(left) == "the new archive");
  });
}

void register_runtime() {
  vorn::test::register_test("script.io", "time and log level", [] {
    IoVM t;
    std::string epoch = t.eval("IO.date_and_time(0)");
    time_t zero = 0;
    struct tm local;
    char want[80] = {};
    if (localtime_r(&zero, &local)) strftime(want, sizeof(want), "%a %Y-%m-%d %H:%M:%S %Z", &local);
    EXPECT(("the epoch in local time: " + epoch).c_str(), epoch == want);
    if (local.tm_year == 70) EXPECT("a Thursday in 1970", epoch.rfind("Thu 1970-01-01", 0) == 0);
    EXPECT("a custom format", t.eval("IO.date_and_time(86400 * 400, \"\\%Y-\\%m\")") == "1971-02");
    EXPECT("a negative time is null", t.eval("IO.date_and_time(-5)") == "null");
    EXPECT("an empty format gives the empty text", t.eval("IO.date_and_time(0, \"\")") == "");
    EXPECT("a text past 79 characters is null, one within them is not",
           t.eval("IO.date_and_time(0, \"\\%Y\" * 20)") == "null" &&
               t.eval("IO.date_and_time(0, \"\\%Y\" * 19)").size() == 76);
    std::string now = t.eval("IO.date_and_time()");
    EXPECT("ctime text: 24 characters and a newline", now.size() == 25 && now[24] == '\n');
    EXPECT("seconds since the epoch", std::stod(t.eval("IO.time_since_epoch_utc()")) > 1.7e9);
    auto saved = spdlog::default_logger()->level();
    t.eval("IO.set_log_level(\"warn\")");
    bool warn = spdlog::get_level() == spdlog::level::warn;
    t.eval("IO.set_log_level(\"verbose\")");
    bool off = spdlog::get_level() == spdlog::level::off;
    spdlog::set_level(saved);
    EXPECT("warn sets the warning level, an unknown name turns logging off", warn && off);
  });

  vorn::test::register_test("script.io", "log level back to the setting", [] {
    IoVM t;
    const bool had = vorn::settings::initialized();
    if (!had) vorn::settings::init();
    const vorn::ID32 key = vorn::runtime::kLogLevelSetting;
    if (vorn::settings::is_pinned(key)) {
      VORN_SKIP("script.io", "log level back to the setting", "the log level setting is pinned in this run");
      if (!had) vorn::settings::shutdown();
      return;
    }
    const bool kept = vorn::settings::get_type(key) == (u32)vorn::settings::ValueType::string;
    u64 length = 0;
    const char* text = kept ? vorn::settings::get_string(key, "", &length) : "";
    const std::string before(text, (size_t)length);
    const auto saved = spdlog::default_logger()->level();
    struct Case {
      const char* setting;  // null: no setting
      spdlog::level::level_enum want;
    };
    const Case cases[] = {{"error", spdlog::level::err}, {"trace", spdlog::level::trace}, {nullptr, spdlog::level::info}};
    for (const Case& c : cases) {
      if (c.setting)
        vorn::settings::set_string(key, c.setting, strlen(c.setting), false);
      else
        vorn::settings::remove(key);
      t.eval("IO.set_log_level(\"critical\")");
      t.eval("IO.set_log_level()");
      const auto got = spdlog::get_level();
      spdlog::set_level(saved);
      EXPECT((std::string("IO.set_log_level() takes the level back to ") + (c.setting ? c.setting : "info, with no setting"))
                 .c_str(),
             got == c.want);
    }
    if (kept)
      vorn::settings::set_string(key, before.c_str(), before.size(), false);
    else
      vorn::settings::remove(key);
    if (!had) vorn::settings::shutdown();
  });

  vorn::test::register_test("script.io", "entry configs from a script", [] {
    if (!vorn::config::initialized() || !vorn::config::has_config("vorn.debugger")) {
      VORN_SKIP("script.io", "entry configs from a script", "configurations do not run in this process");
      return;
    }
    IoVM t;
    struct Case {
      const char* call;
      const char* line;  // null: nothing logged
    };
    const Case cases[] = {
        {"IO.load_entry_configs(\"script entries\", \"x = 1\")", "entry / `script entries` requires a `configs` list"},
        {"IO.load_entry_configs(\"script entries\", \"configs = [ { config_id = \\\"vorn.debugger\\\" "
         "block_type = \\\"t\\\" def = \\\"d.block\\\" } ]\")",
         "entry / loaded 0 config schemas from `script entries`"},
        {"IO.load_entry_configs(\"script entries\", \"configs = [ { config_id = 5 } ]\")",
         "entry / entry missing `config_id` / `block_type` / `def`"},
        {"IO.load_entry_configs(5, \"configs = []\")", nullptr},
        {"IO.load_entry_configs(\"script entries\", 5)", nullptr},
    };
    for (const Case& c : cases) {
      vorn::test::LogCapture log(spdlog::level::info);
      const bool ran = t.run(c.call);
      EXPECT((std::string(c.call) + ": " + (c.line ? c.line : "nothing")).c_str(),
             ran && (c.line ? log.has(c.line) : !log.has("vorn / config / entry")));
    }
  });

  vorn::test::register_test("script.io", "settings text from a script", [] {
    IoVM t;
    bool had = vorn::settings::initialized();
    if (!had) vorn::settings::init();
    const vorn::ID32 level = vorn::strings::add("test.script_io.level");
    const vorn::ID32 name = vorn::strings::add("test.script_io.name");
    t.run("IO.apply_settings_vn(\"io.settings.vn\", \"test = { script_io = { level = 7 name = \\\"ab\\\" } }\")\n");
    u64 length = 0;
    const char* text = vorn::settings::get_string(name, "", &length);
    EXPECT("the text's number and string are applied",
           vorn::settings::get_number(level, 0) == 7 && std::string(text, (size_t)length) == "ab");
    t.run("IO.apply_settings_vn(5, \"test = { script_io = { level = 9 } }\")\n"
          "IO.apply_settings_vn(\"io.settings.vn\", 9)\n");
    EXPECT("without a text name or a text nothing is applied", vorn::settings::get_number(level, 0) == 7);
    vorn::settings::remove(level);
    vorn::settings::remove(name);
    if (!had) vorn::settings::shutdown();
  });

  vorn::test::register_test("script.io", "start-up statics run each step once", [] {
    IoVM t;
    using namespace vorn::runtime;
    if (!game::initialised() || !game::is_ready() || !game::entered()) {
      VORN_SKIP("script.io", "start-up statics run each step once", "start-up did not run the game steps");
      return;
    }
    vorn::test::LogCapture log(spdlog::level::debug);
    std::string got = t.eval("[IO.runtime_game_init(), IO.runtime_game_ready(), IO.runtime_game_entry()]");
    EXPECT("the statics return IO", got == "[IO, IO, IO]");
    EXPECT("steps already taken are not taken again",
               !log.has("vorn / runtime / game / init") && !log.has("vorn / runtime / game / ready") &&
                   game::initialised() && game::is_ready() && game::entered());
  });

  vorn::test::register_test("script.io", "module resolution", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("resolve");
    write(root + "/lib/1.0.0/module.vn", "version = \"1.0.0\"\n");
    std::string got = t.eval("IO.resolve_modules([" + VORN_UNIT::quoted(root) + "], [\"lib\", \"nope\"], [\"1.0.0\", \"1.0.0\"])"
                             ".map {|m| [m[\"name\"], m[\"root\"] != null, m[\"path\"]] }.toList");
    EXPECT(("found and missing modules: " + got).c_str(),
               got == "[[lib, true, " + root + "/lib/1.0.0], [nope, false, null]]");
    got = t.eval("IO.resolve_modules([7, " + VORN_UNIT::quoted(root) + "], [\"lib\", 5], [\"1.0.0\"])"
                 ".map {|m| [m[\"name\"], m[\"version\"], m[\"root\"] != null] }.toList");
    EXPECT(("a root that is not text is skipped, a name that is not text is empty, a missing version none: " + got)
               .c_str(),
           got == "[[lib, 1.0.0, true], [, , false]]");
    got = t.eval("IO.resolve_modules_(null, [\"lib\"], [\"1.0.0\"]).map {|m| [m[\"name\"], m[\"root\"]] }.toList");
    EXPECT("no root list finds nothing (got " + got + ")", got == "[[lib, null]]");

    // The search roots a script reads are the engine's, in its order.
    write(root + "/vorn.project/modules.vn", "paths = [\"mods\", \"../shared\"]\n");
    vn::Array<const char*> roots(vn::default_allocator());
    vorn::io::module_search_roots(root.c_str(), roots);
    std::string want = "[";
    for (u64 i = 0; i < roots.count; ++i) want += std::string(i ? ", " : "") + roots.items[i];
    want += "]";
    got = t.eval("IO.module_search_roots(" + VORN_UNIT::quoted(root) + ")");
    EXPECT("module_search_roots lists the engine's roots (got " + got + ", want " + want + ")",
           got == want && roots.count > 0);
    vn::Array<vorn::io::ModuleRoot> project(vn::default_allocator());
    vorn::io::project_search_roots(root.c_str(), project);
    want = "[";
    for (u64 i = 0; i < project.count; ++i)
      want += std::string(i ? ", " : "") + "[" + project.items[i].path + ", " + project.items[i].source + "]";
    want += "]";
    got = t.eval("IO.project_search_roots(" + VORN_UNIT::quoted(root) + ").map {|r| [r[\"path\"], r[\"source\"]] }.toList");
    EXPECT("project_search_roots gives each root's path and source (got " + got + ", want " + want + ")",
           got == want && project.count > 0);
    vorn::io::delete_path(root.c_str());
  });

  vorn::test::register_test("script.io", "usage lines and the timestamp", [] {
    IoVM t;
    vorn::runtime::UsageLines usage = vorn::runtime::usage_lines();
    std::string want = "[";
    for (int i = 0; i < usage.count; ++i) want += std::string(i ? "|" : "") + usage.lines[i];
    want += "]";
    EXPECT("IO.usage_lines() gives the engine's usage lines, in order",
           usage.count > 1 && t.eval("\"[\" + IO.usage_lines().join(\"|\") + \"]\"") == want);
    EXPECT("IO.timestamp() is the runtime's clock", t.eval("IO.timestamp() is Num && IO.timestamp() >= 0") == "true");
  });

  vorn::test::register_test("script.io", "file watches from a script", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    const std::string root = temp_folder("watched");
    const std::string other = temp_folder("watched_too");
    if (!vorn::runtime::add_watch(other.c_str())) {
      VORN_SKIP("script.io", "file watches from a script", "the file watch service is not running");
      return;
    }
    vorn::runtime::filewatch_remove(other.c_str());
    const int before = vorn::runtime::watch_count();
    t.eval("IO.filewatch_add(" + VORN_UNIT::quoted(root) + ")");
    const int added = vorn::runtime::watch_count();
    t.eval("IO.filewatch_remove(" + VORN_UNIT::quoted(root) + ")");
    EXPECT("filewatch_add watches the folder and filewatch_remove lets it go",
           added == before + 1 && vorn::runtime::watch_count() == before);
  });

  vorn::test::register_test("script.io", "images", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    struct Case {
      const char* expr;
      const char* want;
    } cases[] = {
        {"IO.image_info(IO.image_encode(\"\\0\" * 24, 3, 2, 4, \"png\"))", "[3, 2, 4]"},
        {"IO.image_load(IO.image_encode(\"\\0\" * 24, 3, 2, 4, \"png\"), 3).bytes.count", "18"},
        {"IO.image_load(IO.image_encode(\"\\0\" * 24, 3, 2, 4, \"png\"), 0).bytes.count", "24"},
        {"IO.image_load(IO.image_encode(\"\\0\" * 48, 2, 2, 3, \"hdr\"), 3).bytes.count", "48"},
        {"IO.image_info(\"not an image\")", "null"},
        {"IO.image_load(\"not an image\", 0)", ""},
        {"IO.image_load(\"not an image\", 0)\nIO.image_failure_reason()", "unknown image type"},
        {"IO.image_load(\"\", 0)\nIO.image_failure_reason()", "null"},
        // A good image after a refused one: no reason is left, whichever call reads it.
        {"IO.image_load(\"not an image\", 0)\nIO.image_load(IO.image_encode(\"\\0\" * 24, 3, 2, 4, \"png\"), 0)\n"
         "IO.image_failure_reason()", "null"},
        {"IO.image_load(\"not an image\", 0)\nIO.image_info(IO.image_encode(\"\\0\" * 24, 3, 2, 4, \"png\"))\n"
         "IO.image_failure_reason()", "null"},
        {"IO.image_load(IO.image_encode(\"\\0\" * 24, 3, 2, 4, \"png\"), 4)\nIO.image_failure_reason()", "null"},
        {"IO.image_resize(\"\\0\" * 12, 2, 2, 1, 1, 5)",
         "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 10, 2, 2, 1, 1, 3)",
         "<error: image_resize was given fewer bytes than the source size needs>"},
        {"IO.image_resize(\"\\x80\" * 12, 2, 2, 4, 4, 3).bytes.count", "48"},
        {"IO.image_resize(\"\\x80\" * 12, 2, 2, 60000, 60000, 3)", "<error: image_resize failed>"},
        {"IO.image_resize(\"\\x80\" * 12, 2, 2, 1, 1, 3).bytes.toList", "[128, 128, 128]"},
        // 65536 is the largest side each of the four takes.
        {"IO.image_resize(\"\\x80\" * 65536, 65536, 1, 1, 1, 1).bytes.toList", "[128]"},
        {"IO.image_resize(\"\\x80\" * 65536, 1, 65536, 1, 1, 1).bytes.toList", "[128]"},
        {"IO.image_resize(\"\\x80\", 1, 1, 65536, 1, 1).bytes.count", "65536"},
        {"IO.image_resize(\"\\x80\", 1, 1, 1, 65536, 1).bytes.count", "65536"},
        {"IO.image_resize(\"\\x80\" * 16, 2, 2, 1, 1, 4).bytes.toList", "[128, 128, 128, 128]"},
        {"IO.image_encode(\"\\0\" * 4, 1, 1, 4, \"jpg\")",
         "<error: image_encode wants a format of `png`, `hdr`, `exr` or `ktx`>"},
        {"IO.image_encode(\"\\0\" * 3, 1, 1, 4, \"png\")",
         "<error: image_encode was given fewer bytes than the image size needs>"},
        {"IO.image_encode(\"\\0\" * 4, 0, 1, 4, \"png\")",
         "<error: image_encode needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 0, 2, 1, 1, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 0, 1, 1, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 2, 0, 1, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 2, 1, 0, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 2, 1, 1, 0)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 65537, 2, 1, 1, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 65537, 1, 1, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 2, 65537, 1, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(\"\\0\" * 12, 2, 2, 1, 65537, 3)", "<error: image_resize needs positive dimensions and 1 to 4 components>"},
        {"IO.image_resize(12, 2, 2, 1, 1, 3)", "<error: image_resize was given fewer bytes than the source size needs>"},
        {"IO.image_encode(\"\\0\" * 4, 1, 1, 5, \"png\")", "<error: image_encode needs positive dimensions and 1 to 4 components>"},
        {"IO.image_encode(\"\\0\" * 4, 1, 0, 4, \"png\")", "<error: image_encode needs positive dimensions and 1 to 4 components>"},
        {"IO.image_encode(\"\\0\" * 4, 1, 1, 0, \"png\")", "<error: image_encode needs positive dimensions and 1 to 4 components>"},
        {"IO.image_encode(\"\\0\" * 4, 65537, 1, 1, \"png\")", "<error: image_encode needs positive dimensions and 1 to 4 components>"},
        {"IO.image_encode(\"\\0\" * 4, 1, 65537, 1, \"png\")", "<error: image_encode needs positive dimensions and 1 to 4 components>"},
        {"IO.image_encode(\"\\0\" * 4, 1, 1, 4, 7)", "<error: image_encode wants a format of `png`, `hdr`, `exr` or `ktx`>"},
        {"IO.image_encode(\"\\0\" * 3, 1, 1, 1, \"exr\")", "<error: image_encode was given fewer bytes than the image size needs>"},
        {"IO.image_encode(\"\\0\" * 16, 2, 2, 1, \"exr\").bytes.count > 0", "true"},
        // A uniform environment of 1.0: 27 numbers, coefficient 0 of each channel 2 sqrt(pi).
        {"var l = IO.image_sh_coeffs(IO.image_encode(\"\\x00\\x00\\x80\\x3f\" * 8192, 64, 32, 4, \"hdr\"), 0)\n"
         "[l.count, (l[0] * 1000).round, (l[1] * 1000).round, (l[2] * 1000).round, l[3..26].all {|v| v.abs < 0.001 }]",
         "[27, 3545, 3545, 3545, true]"},
        // 8-bit colour is read as gamma 2.2: mid grey 128 is 0.2195 in linear light.
        {"var l = IO.image_sh_coeffs(IO.image_encode(\"\\x80\\x80\\x80\\xff\" * 2048, 64, 32, 4, \"png\"), 1)\n"
         "[(l[0] * 1000).round, (l[2] * 1000).round]",
         "[778, 778]"},
        // Float colour is already linear: 0.5 stays 0.5.
        {"var l = IO.image_sh_coeffs(IO.image_encode(\"\\x00\\x00\\x00\\x3f\" * 8192, 64, 32, 4, \"hdr\"), 0)\n"
         "[(l[0] * 1000).round, (l[1] * 1000).round, (l[2] * 1000).round]",
         "[1772, 1772, 1772]"},
        // The smallest environments: a 2 by 1 panorama and a 1 by 6 strip of faces.
        {"IO.image_sh_coeffs(IO.image_encode(\"\\x80\" * 2, 2, 1, 1, \"ktx\"), 0).count", "27"},
        {"IO.image_sh_coeffs(IO.image_encode(\"\\x80\" * 6, 1, 6, 1, \"ktx\"), 0).count", "27"},
        // One channel is grey in every file kind: the KTX and PNG of the same 8-bit picture
        // light alike, as a float EXR of one channel does.
        {"var l = IO.image_sh_coeffs(IO.image_encode(\"\\x80\" * 2048, 64, 32, 1, \"ktx\"), 1)\n"
         "[(l[0] * 1000).round, (l[1] * 1000).round, (l[2] * 1000).round]",
         "[778, 778, 778]"},
        {"var l = IO.image_sh_coeffs(IO.image_encode(\"\\x80\" * 2048, 64, 32, 1, \"png\"), 1)\n"
         "[(l[0] * 1000).round, (l[1] * 1000).round, (l[2] * 1000).round]",
         "[778, 778, 778]"},
        {"var l = IO.image_sh_coeffs(IO.image_encode(\"\\x00\\x00\\x00\\x3f\" * 2048, 64, 32, 1, \"exr\"), 1)\n"
         "[(l[0] * 1000).round, (l[1] * 1000).round, (l[2] * 1000).round]",
         "[1772, 1772, 1772]"},
        {"IO.image_sh_coeffs(IO.image_encode(\"\\x00\\x00\\x80\\x3f\" * 8192, 64, 32, 4, \"hdr\"), 7)", "null"},
        {"IO.image_sh_coeffs(IO.image_encode(\"\\xff\" * 3840, 48, 20, 4, \"png\"), 0)", "null"},
        {"IO.image_sh_coeffs(\"not an image\", 0)", "null"},
        {"IO.image_sh_coeffs(\"not an image\", 9)", "<error: image_sh_coeffs needs a whole layout code from 0 to 8>"},
        {"IO.image_sh_coeffs(\"not an image\", 1.5)", "<error: image_sh_coeffs needs a whole layout code from 0 to 8>"},
        {"IO.image_sh_coeffs(\"not an image\", -1)", "<error: image_sh_coeffs needs a whole layout code from 0 to 8>"},
        {"IO.image_sh_coeffs(\"not an image\", \"0\")", "<error: image_sh_coeffs needs a whole layout code from 0 to 8>"},
        {"IO.image_sh_coeffs(12, 0)", "<error: image_sh_coeffs needs the bytes of an image file>"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((std::string(c.expr) + " = " + c.want + " (got " + got + ")").c_str(),
                 got == c.want);
    }
    struct Pack {
      const char* expr;
      const char* want;
    } packs[] = {
        {"var r = [[0, 0, 10, 10, false, \"b\"], [0, 0, 10, 10, false, \"a\"], [0, 0, 20, 5, false, \"c\"]]\n"
         "var u = IO.pack_rects(r, [64, 64], 0, false)\n[u, r.map {|x| x[5] }.toList, r[0][0..3], r[2][0..4]]",
         "[[30, 20, 3], [a, b, c], [0, 0, 10, 10], [10, 0, 20, 5, false]]"},
        {"var r = [[0, 0, 50, 50, false, \"big\"], [1, 2, 40, 40, false, \"mid\"], [3, 4, 5, 5, false, \"small\"]]\n"
         "var u = IO.pack_rects(r, [64, 64], 0, false)\n[u[2], r[1], r[2]]",
         "[1, [1, 2, 40, 40, false, mid], [3, 4, 5, 5, false, small]]"},
        {"var r = [[0, 0, 10, 10, false, \"a\"], [0, 0, 10, 10, false, \"b\"]]\nIO.pack_rects(r, [64, 64], 2, false)",
         "[12, 24, 2]"},
        {"var r = [[0, 0, 10, 30, false, \"tall\"]]\nvar u = IO.pack_rects(r, [40, 12], 0, true)\n[u, r[0]]",
         "[[30, 10, 1], [0, 0, 30, 10, true, tall]]"},
        {"var r = [[0, 0, 10.5, 10, false, \"f\"]]\nvar u = IO.pack_rects(r, [64, 64], 0, false)\n[u, r[0]]",
         "[[10, 10, 1], [0, 0, 10, 10, false, f]]"},
        {"var r = [[0, 0, 0, 10, false, \"z\"]]\nvar u = IO.pack_rects(r, [64, 64], 0, false)\n[u, r[0]]",
         "[[0, 0, 0], [0, 0, 0, 10, false, z]]"},
        {"var r = [[0, 0, -4, 10, false, \"n\"]]\nIO.pack_rects(r, [64, 64], 0, true)", "[0, 0, 0]"},
        {"var r = [[0, 0, 3000000000, 10, false, \"wide\"]]\nIO.pack_rects(r, [4000000000, 64], 0, true)",
         "[0, 0, 0]"},
        {"IO.pack_rects([[0, 0, 10]], [64, 64], 0, false)",
         "<error: pack_rects needs lists of [x, y, width, height, rotated, name]>"},
        {"IO.pack_rects([], 64, 0, false)", "<error: float2 expected a list as input>"},
        {"IO.pack_rects([], [64], 0, false)", "<error: float2 arguments require at least 2 elements (x,y)>"},
        {"var r = [[0, 0, 4, 4, false, null], [0, 0, 4, 4, false, \"k\", \"extra\"]]\n"
         "var u = IO.pack_rects(r, [64, 64], 0, false)\n[u, r]",
         "[[4, 8, 2], [[0, 0, 4, 4, false, k, extra], [0, 4, 4, 4, false, null]]]"},
        {"var r = [[1, 2, 0/0, 10, true, \"nan\"], [3, 4, 1e300, 10, false, \"huge\"]]\n"
         "var u = IO.pack_rects(r, [64, 64], 0, false)\n[u, r[0], r[1][0..1]]",
         "[[0, 0, 0], [3, 4, 1e+300, 10, false, huge], [1, 2]]"},
        {"IO.pack_rects([[0, 0, 1, 1, false, 7]], [64, 64], 0, false)",
         "<error: pack_rects needs lists of [x, y, width, height, rotated, name]>"},
        {"IO.pack_rects([], [64, 64], 1/0, false)", "<error: pack_rects needs a pad from -16777216 to 16777216>"},
        {"IO.pack_rects([[0, 0, 1, 1, false, null]] * 65537, [64, 64], 0, false)",
         "<error: pack_rects takes at most 65536 rectangles>"},
        {"IO.pack_rects([[0, 0, 0, 0, false, null]] * 65536, [64, 64], 0, false)", "[0, 0, 0]"},
        {"IO.pack_rects([[0, 0, 10, 10, false, \"a\"]], [2147483647, 64], 0, false)", "[10, 10, 1]"},
        // A bin side below 0 or past i32 (even one whose low bits are 1) holds nothing.
        {"IO.pack_rects([[0, 0, 1, 1, false, \"a\"]], [-1, 64], 0, false)", "[0, 0, 0]"},
        {"IO.pack_rects([[0, 0, 1, 1, false, \"a\"]], [64, 4294967297], 0, false)", "[0, 0, 0]"},
        {"IO.pack_rects([[0, 0, 1, 1, false, \"a\"]], [-4294967295, 64], 0, false)", "[0, 0, 0]"},
    };
    for (const Pack& c : packs) {
      std::string got = t.eval(c.expr);
      EXPECT((std::string(c.expr) + " = " + c.want + " (got " + got + ")").c_str(), got == c.want);
    }
    {
      // The same list packed from a script and from C++ lands in the same places.
      std::string list = "[";
      vn::Array<vorn::PackRect> items(vn::default_allocator());
      std::vector<std::string> names;
      names.reserve(40);
      for (int i = 0; i < 40; ++i) {
        const int w = 3 + (i * 7) % 13, h = 2 + (i * 5) % 11;
        names.push_back("r" + std::to_string(i % 9));
        list += (i ? ", [0, 0, " : "[0, 0, ") + std::to_string(w) + ", " + std::to_string(h) + ", false, \"" +
                names.back() + "\"]";
        vorn::PackRect r;
        r.w = (f32)w, r.h = (f32)h, r.name = names.back().c_str();
        vn::array::push(items, r);
      }
      list += "]";
      vorn::RectPacker::Size extent;
      const i32 placed = vorn::pack_rects(items, {40, 36}, 1, true, extent);
      std::string want = "[" + std::to_string(extent.width) + ", " + std::to_string(extent.height) + ", " +
                         std::to_string(placed) + "] ";
      for (const vorn::PackRect& r : items)
        want += std::string(r.name) + ":" + std::to_string((int)r.x) + "," + std::to_string((int)r.y) + "," +
                std::to_string((int)r.w) + "," + std::to_string((int)r.h) + "," + (r.rotated ? "true" : "false") + " ";
      std::string got = t.eval("var r = " + list + "\nvar u = IO.pack_rects(r, [40, 36], 1, true)\n" +
                               "\"%(u) \" + r.map {|e| \"%(e[5]):%(e[0]),%(e[1]),%(e[2]),%(e[3]),%(e[4]) \" }.join()");
      EXPECT(("IO.pack_rects places as vorn::pack_rects (got " + got + ", want " + want + ")").c_str(),
             got == want && placed > 5 && placed < 40);
    }
    std::string root = temp_folder("images");
    std::string png = VORN_UNIT::quoted(root + "/a.png");
    EXPECT("image_save writes a PNG that reads back, and refuses short pixels",
               t.eval("[IO.image_save(\"\\xff\" * 16, " + png + ", 2, 2, 4), IO.image_info(IO.read(" + png +
                      ")), IO.image_save(\"\\xff\" * 15, " + VORN_UNIT::quoted(root + "/b.png") + ", 2, 2, 4)]") ==
                   "[true, [2, 2, 4], false]");
    // Each argument out of its range alone: nothing is written.
    const struct {
      const char* call;
      const char* want;
    } saves[] = {
        {"IO.image_save(\"\\xff\" * 16, P, 0, 2, 4, false)", "false"},
        {"IO.image_save(\"\\xff\" * 16, P, 2, 0, 4, false)", "false"},
        {"IO.image_save(\"\\xff\" * 16, P, 2, 2, 0, false)", "false"},
        {"IO.image_save(\"\\xff\" * 20, P, 2, 2, 5, false)", "false"},
        {"IO.image_save(\"\\xff\" * 65537, P, 65537, 1, 1, false)", "false"},
        {"IO.image_save(\"\\xff\" * 65537, P, 1, 65537, 1, false)", "false"},
        {"IO.image_save(16, P, 2, 2, 4, false)", "false"},
        {"IO.image_save(\"\\xff\" * 16, 3, 2, 2, 4, false)", "false"},
        {"IO.image_save(\"\\0\" * 16, P, 2, 2, 1, true)", "true"},
        {"IO.image_save(\"\\0\" * 15, P, 2, 2, 1, true)", "false"},
        {"IO.image_save_ktx(\"\\0\" * 8, P, 2, 2, 0, 1, false)", "false"},
        {"IO.image_save_ktx(\"\\0\" * 65537, P, 1, 1, 65537, 1, false)", "false"},
        {"IO.image_save_ktx(\"\\0\" * 32, P, 2, 2, 2, 1, true)", "true"},
        {"IO.image_save_ktx(\"\\0\" * 31, P, 2, 2, 2, 1, true)", "false"},
        {"IO.image_save_ktx(\"\\0\" * 8, null, 2, 2, 2, 1, false)", "false"},
        // 65536 is the largest side; a width or component count past the i32 range is refused
        // even where its low bits and the size it wraps to would fit the pixels.
        {"IO.image_save(\"\\xff\" * 65536, P, 1, 65536, 1, false)", "true"},
        {"IO.image_save(\"\\xff\" * 65536, P, -281474976710655, 65536, 1, false)", "false"},
        {"IO.image_save(\"\\xff\" * 65536, P, 1, 65536, 281474976710657, false)", "false"},
        {"IO.image_save_ktx(\"\\0\" * 65536, P, 65536, 1, 1, 1, false)", "true"},
        {"IO.image_save_ktx(\"\\0\" * 65536, P, 1, 1, 65536, 1, false)", "true"},
        {"IO.image_save_ktx(\"\\0\" * 65536, P, 1, -281474976710655, 65536, 1, false)", "false"},
    };
    for (const auto& c : saves) {
      const std::string path = root + "/row" + std::to_string(&c - saves);
      std::string call = c.call;
      if (call.find(", P,") != std::string::npos) call.replace(call.find(", P,"), 4, ", " + VORN_UNIT::quoted(path) + ",");
      const std::string got = t.eval(call);
      const bool written = vorn::io::exists(path.c_str());
      EXPECT((std::string(c.call) + " = " + c.want + " (got " + got + ")").c_str(),
             got == c.want && written == (got == "true"));
    }
    EXPECT("image_save_ktx refuses short pixels",
               t.eval("[IO.image_save_ktx(\"\\0\" * 8, " + VORN_UNIT::quoted(root + "/a.ktx") + ", 2, 2, 2, 1), IO.image_save_ktx(\"\\0\" * 7, " +
                      VORN_UNIT::quoted(root + "/b.ktx") + ", 2, 2, 2, 1)]") == "[true, false]");
    {
      // A 3 x 2 x 1 volume of distinct bytes comes back with its width and height in place.
      const std::string wide = root + "/wide.ktx";
      const bool saved = t.eval("IO.image_save_ktx(\"\x01\x02\x03\x04\x05\x06\", " + VORN_UNIT::quoted(wide) + ", 3, 2, 1, 1)") == "true";
      u64 size = 0;
      u8* file = vorn::io::read_file(wide.c_str(), &size);
      i32 w = 0, h = 0, c = 0;
      u32 type = 0;
      u64 bytes = 0;
      u8* px = file ? (u8*)vorn::io::image_decode(file, (i64)size, &w, &h, &c, &type, &bytes) : nullptr;
      EXPECT("image_save_ktx of 3 x 2 reads back 3 x 2, rows in order",
             saved && px && w == 3 && h == 2 && c == 1 && bytes == 6 && memcmp(px, "\x01\x02\x03\x04\x05\x06", 6) == 0);
      free(px);
      free(file);
    }
    vorn::io::delete_path(root.c_str());
  });
}

void register_ply() {
  vorn::test::register_test("script.io", "Ply", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    IoVM t;
    std::string root = temp_folder("ply");
    write(root + "/ascii.ply",
          "ply\nformat ascii 1.0\ncomment made by hand\nelement vertex 3\nproperty float x\nproperty float y\n"
          "property uchar red\nproperty list uchar int extra\nelement face 1\nproperty list uchar int vertex_indices\n"
          "end_header\n0 1.5 255 2 7 8\n-2 3 0 0\n4.25 -1 128 1 9\n3 0 1 2\n");
    // 100 vertices of three uchar colours after a float position, little endian.
    std::string binary = "ply\nformat binary_little_endian 1.0\nelement vertex 100\nproperty float x\n"
                         "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (int i = 0; i < 100; ++i) {
      float x = (float)i * 0.5f;
      binary.append((const char*)&x, 4);
      binary += (char)(u8)i;
      binary += (char)(u8)(255 - i);
      binary += (char)(u8)(i * 2);
    }
    write(root + "/binary.ply", binary);
    write(root + "/short.ply", binary.substr(0, binary.size() - 10));
    std::string a = "IO.read(" + VORN_UNIT::quoted(root + "/ascii.ply") + ")";
    std::string b = "IO.read(" + VORN_UNIT::quoted(root + "/binary.ply") + ")";
    {
      vorn::test::LogCapture log;
      EXPECT("ascii: requested properties interleaved in file order, lists skipped",
                 t.eval("Ply.parse(" + a + ", [\"red\", \"x\"])") == "[255, 0, 0, -2, 128, 4.25]");
      EXPECT("the header is logged",
                 log.has("[ply_header] Type: ascii") && log.has("\t[ply_header] Comment: made by hand") &&
                     log.has("\t[ply_header] element: vertex (3)") &&
                     log.has("\t[ply_header] \tproperty: extra (type=int) (list_type=uchar)"));
    }
    std::string got = t.eval("var v = Ply.parse(" + b + ", [\"red\", \"green\", \"blue\"])\n"
                             "[v.count, v[0], v[1], v[2], v[297], v[298], v[299], v.all {|x| x >= 0 && x <= 255 }]");
    EXPECT(("binary: 300 uchar values from 0 to 255: " + got).c_str(),
               got == "[300, 0, 255, 0, 99, 156, 198, true]");
    EXPECT("binary floats", t.eval("Ply.parse(" + b + ", [\"x\"])[99]") == "49.5");
    for (const char* bad : {"IO.read(\"/none\") == null ? \"not a ply\" : \"\"", "\"ply\\nformat ascii 1.0\\n\""}) {
      vorn::test::LogCapture log;
      got = t.eval("Ply.parse(" + std::string(bad) + ", [\"x\"])");
      EXPECT(("text that is not a PLY file gives an empty list: " + got).c_str(),
                 got == "[]" && log.has("vorn / io / ply / failed to grab data!"));
    }
    {
      vorn::test::LogCapture log;
      EXPECT("a short body and a missing property give empty lists",
                 t.eval("Ply.parse(IO.read(" + VORN_UNIT::quoted(root + "/short.ply") + "), [\"red\"])") == "[]" &&
                     t.eval("Ply.parse(" + b + ", [\"alpha\"])") == "[]");
    }
    {
      // An empty element with a huge count used to be walked item by item.
      write(root + "/junk.ply", "ply\nformat ascii 1.0\nelement junk 99999999999999\nelement vertex 1\nproperty float x\nend_header\n1\n");
      vorn::test::LogCapture log;
      got = t.eval("Ply.parse(IO.read(" + VORN_UNIT::quoted(root + "/junk.ply") + "), [\"x\"])");
      std::string text = log.text();
      EXPECT(("a count the body cannot hold is refused with its reason, once: " + text).c_str(),
                 got == "[]" && log.has("failed to grab data! element `junk` has 99999999999999 items") &&
                     text.find("failed to grab") == text.rfind("failed to grab"));
    }
    EXPECT("bytes that are not a string abort", t.eval("Ply.parse(5, [])") == "<error: failed to parse ply!>");
    vorn::io::delete_path(root.c_str());
  });
}

VORN_TEST_REGISTRAR(register_ply);
VORN_TEST_REGISTRAR(register_binder);
VORN_TEST_REGISTRAR(register_classes);
VORN_TEST_REGISTRAR(register_script_side);
VORN_TEST_REGISTRAR(register_hashing);
VORN_TEST_REGISTRAR(register_files);
VORN_TEST_REGISTRAR(register_saves);
VORN_TEST_REGISTRAR(register_save_rights);
VORN_TEST_REGISTRAR(register_runtime);

}  // namespace

}}  // namespace VORN_UNIT
