#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.usage.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.runtime");

namespace {

using namespace vorn::script;

void ignore_quit(int) {}

// A VM configured like the host's; runtime errors do not end the process.
struct RuntimeVM {
  WrenVM* vm;
  int next = 0;
  RuntimeVM() {
    if (!vorn::strings::initialized()) vorn::strings::init();
    set_quit_fn(ignore_quit);
    WrenConfiguration config;
    configure(config);
    vm = wrenNewVM(&config);
  }
  ~RuntimeVM() {
    io::release_vm(vm);
    wrenFreeVM(vm);
    set_quit_fn(nullptr);
  }
  bool run(const std::string& module, const std::string& source) {
    return wrenInterpret(vm, module.c_str(), source.c_str()) == WREN_RESULT_SUCCESS;
  }
  // The text form of the last line's expression run on a fiber of its own, after the lines
  // before it; "<error: ...>" with the fiber's error text when it aborts.
  std::string eval(const std::string& imports, const std::string& expr) {
    std::string module = "runtime_test_" + std::to_string(next++);
    size_t last = expr.rfind('\n');
    std::string body = last == std::string::npos ? "" : expr.substr(0, last + 1);
    std::string value = last == std::string::npos ? expr : expr.substr(last + 1);
    std::string source = imports + "\nvar F = Fiber.new {\n" + body + "return (" + value +
                         ").toString\n}\nvar R = F.try()\nif (F.error != null) R = \"<error: %(F.error)>\"\n";
    if (!run(module, source)) return "<compile or runtime error>";
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module.c_str(), "R", 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 0) : "<not a string>";
  }
};

struct Row {
  const char* expr;
  const char* expect;
};

void check_rows(RuntimeVM& t, const std::string& imports, const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string got = t.eval(imports, rows[i].expr);
    std::string description = std::string(rows[i].expr) + " => " + rows[i].expect + " (got " + got + ")";
    EXPECT(description.c_str(), got == rows[i].expect);
  }
}

std::string absolute(const std::string& relative) {
  char* cwd = vorn::io::cwd();
  std::string path = std::string(cwd) + "/" + relative;
  free(cwd);
  return path;
}

void write(const std::string& path, const std::string& text) {
  vorn::io::make_parent_directory(path.c_str());
  vorn::io::write_file(path.c_str(), text.data(), text.size());
}

// Runs the body with the working directory set to folder, and restores it.
template <typename Fn>
void inside(const std::string& folder, Fn fn) {
  char* saved = vorn::io::cwd();
  if (chdir(folder.c_str()) == 0) {
    fn();
    if (chdir(saved) != 0) EXPECT("working directory restored", false);
  }
  free(saved);
}

// --- semantic versions ---------------------------------------------------------------------

const char* const kSemverImports = "import \"vorn/semver\" for SemVer, Comparator, SemVerRange, SemVerSubset";

void register_semver() {
  vorn::test::register_test("script.semver", "versions, comparators and ranges", [] {
    RuntimeVM t;
    const Row rows[] = {
        // Parsing and formatting.
        {"SemVer.valid(\" =v1.2.3 \")", "null"},
        {"SemVer.clean(\" =v1.2.3 \")", "1.2.3"},
        {"SemVer.valid(\"v1.2.3\")", "1.2.3"},
        {"SemVer.valid(\"1.2\")", "null"},
        {"SemVer.valid(\"01.2.3\")", "null"},
        {"SemVer.valid(\"01.2.3\", true)", "1.2.3"},
        {"SemVer.valid(\"1.2.3-rc.1+build.5\")", "1.2.3-rc.1"},
        {"SemVer.valid(42)", "null"},
        {"SemVer.new(\"1.2.\" + \"3\" * 253)", "<error: version is longer than 256 characters>"},
        {"SemVer.new(\"1.2.3-\" + \"a\" * 250).prerelease[0].count", "250"},
        {"SemVer.new(\"a.b.c\")", "<error: Invalid Version (failed to match semver regex): `a.b.c`>"},
        {"SemVer.new(5)", "<error: Invalid Version (version is not a string or a SemVer instance): `5` is Num>"},
        {"SemVer.new(\"9007199254740992.0.0\")", "<error: Invalid major version>"},
        {"SemVer.new(\"1.2.3-alpha.7.x\").prerelease", "[alpha, 7, x]"},
        {"SemVer.new(\"1.2.3+a.b\").build", "[a, b]"},
        {"SemVer.parse(\"1.2.3\").major + SemVer.minor(\"1.2.3\") + SemVer.patch(\"1.2.3\")", "6"},
        {"SemVer.SPEC", "2.0.0"},
        // Comparison.
        {"SemVer.compare(\"1.2.3-beta\", \"1.2.3-alpha\")", "1"},
        {"SemVer.compare(\"1.2.3-alpha\", \"1.2.3-delta\")", "-3"},
        {"SemVer.compare(\"1.2.3-alpha.10\", \"1.2.3-alpha.9\")", "1"},
        {"SemVer.compare(\"1.2.3-alpha.1\", \"1.2.3-alpha\")", "1"},
        {"SemVer.compare(\"1.2.3-1\", \"1.2.3-a\")", "-1"},
        {"SemVer.compare(\"1.10.0\", \"1.9.0\")", "1"},
        {"SemVer.rcompare(\"1.0.0\", \"2.0.0\")", "1"},
        {"SemVer.eq(\"1.2.3+a\", \"1.2.3+b\")", "true"},
        {"SemVer.new(\"1.2.3\") < SemVer.new(\"1.2.4\")", "true"},
        {"SemVer.new(\"1.2.3\") == \"1.2.3\"", "false"},
        {"SemVer.new(\"1.2.3\") != \"1.2.3\"", "true"},
        {"SemVer.cmp(\"1.2.3\", \"===\", SemVer.new(\"1.2.3+b\"))", "true"},
        {"SemVer.cmp(\"1.2.3\", \">=\", \"1.2.3\")", "true"},
        {"SemVer.cmp(\"1.2.3\", \"~\", \"1.2.3\")", "<error: Invalid operator: ~>"},
        {"SemVer.diff(\"1.2.3\", \"1.3.0\")", "minor"},
        {"SemVer.diff(\"1.2.3\", \"2.0.0-rc.1\")", "premajor"},
        {"SemVer.diff(\"1.2.3-a\", \"1.2.3\")", "prerelease"},
        {"SemVer.diff(\"1.2.3\", \"1.2.3+x\")", "null"},
        // Sorting: numbers as numbers, pre-releases first, equal versions keep their order.
        {"SemVer.sort([\"1.2.3\", \"1.2.3-alpha.10\", \"1.2.3-alpha.9\"])", "[1.2.3-alpha.9, 1.2.3-alpha.10, 1.2.3]"},
        {"SemVer.sort([\"1.2.3+b\", \"1.0.0\", \"1.2.3+a\", \"0.9.0\"])", "[0.9.0, 1.0.0, 1.2.3+b, 1.2.3+a]"},
        {"SemVer.rsort([\"1.0.0\", \"2.0.0+x\", \"1.5.0\", \"2.0.0+y\"])", "[2.0.0+x, 2.0.0+y, 1.5.0, 1.0.0]"},
        {"SemVer.sort([\"1.0.0\", \"nope\"])", "<error: Invalid Version (failed to match semver regex): `nope`>"},
        // Increments.
        {"SemVer.inc(\"1.2.3\", \"prerelease\", \"beta\")", "1.2.4-beta.0"},
        {"SemVer.inc(\"1.2.4-beta.0\", \"prerelease\", \"beta\")", "1.2.4-beta.1"},
        {"SemVer.inc(\"1.2.4-beta.1\", \"prerelease\", \"rc\")", "1.2.4-rc.0"},
        {"SemVer.inc(\"1.0.0-5\", \"major\")", "1.0.0"},
        {"SemVer.inc(\"1.1.0\", \"major\")", "2.0.0"},
        {"SemVer.inc(\"1.2.0-1\", \"minor\")", "1.2.0"},
        {"SemVer.inc(\"1.2.3\", \"premajor\")", "2.0.0-0"},
        {"SemVer.inc(\"1.2.3\", \"preminor\", \"alpha\")", "1.3.0-alpha.0"},
        {"SemVer.inc(\"1.2.3-a.b\", \"pre\")", "1.2.3-a.b.0"},
        {"SemVer.inc(\"1.2.3\", \"bogus\")", "null"},
        {"SemVer.new(\"1.2.3\").inc(\"bogus\")", "<error: invalid increment argument: bogus>"},
        {"var v = SemVer.new(\"1.2.3\")\nSemVer.inc(v, \"major\") + \" \" + v.version", "2.0.0 1.2.3"},
        // Comparators.
        {"Comparator.new(\"\").test(\"9.9.9\")", "true"},
        {"Comparator.new(\"\").inverted()", "null"},
        {"Comparator.new(\">=1.2.3\").inverted()", "<1.2.3"},
        {"Comparator.new(\"=1.2.3\").value", "1.2.3"},
        {"Comparator.new(\">1.2.3\").test(\"1.2.3\")", "false"},
        {"Comparator.new(\"~1.2.3\")", "<error: Invalid comparator: ~1.2.3>"},
        {"Comparator.new(\">=1.0.0\").intersects(Comparator.new(\"<2.0.0\"))", "true"},
        {"Comparator.new(\">=2.0.0\").intersects(Comparator.new(\"<1.0.0\"))", "false"},
        {"Comparator.new(\"1.5.0\").intersects(Comparator.new(\">1.0.0\"))", "true"},
        {"Comparator.new(\">=1.0.0\").intersects(\">1\")", "<error: a Comparator is required>"},
        // Ranges.
        {"SemVer.valid_range(\"1.2.3 - 2.3\")", ">=1.2.3 <2.4.0"},
        {"SemVer.valid_range(\"1.2 - 2.3.4\")", ">=1.2.0 <=2.3.4"},
        {"SemVer.valid_range(\"1.2.3 - 2.3.4-rc.1\")", ">=1.2.3 <=2.3.4-rc.1"},
        {"SemVer.valid_range(\"^0.0.3\")", ">=0.0.3 <0.0.4"},
        {"SemVer.valid_range(\"^0.2.3\")", ">=0.2.3 <0.3.0"},
        {"SemVer.valid_range(\"^1.2.x\")", ">=1.2.0 <2.0.0"},
        {"SemVer.valid_range(\"^1.2.3-beta.2\")", ">=1.2.3-beta.2 <2.0.0"},
        {"SemVer.valid_range(\"~1.2\")", ">=1.2.0 <1.3.0"},
        {"SemVer.valid_range(\"~> 1.2.3\")", ">=1.2.3 <1.3.0"},
        {"SemVer.valid_range(\"> 1.2.3\")", ">1.2.3"},
        {"SemVer.valid_range(\">1.2\")", ">=1.3.0"},
        {"SemVer.valid_range(\"<=1.2\")", "<1.3.0"},
        {"SemVer.valid_range(\">*\")", "<0.0.0"},
        {"SemVer.valid_range(\"1.x\")", ">=1.0.0 <2.0.0"},
        {"SemVer.valid_range(\"*\")", "*"},
        {"SemVer.valid_range(\"\")", "*"},
        {"SemVer.valid_range(\"blerg\")", "null"},
        {"SemVer.valid_range(\"1.x || >=2.5.0\")", ">=1.0.0 <2.0.0||>=2.5.0"},
        {"SemVerRange.new(\"1.x || >=2.5.0\").set.count", "2"},
        {"SemVer.satisfies(\"2.6.0\", \"1.x || >=2.5.0\")", "true"},
        {"SemVer.satisfies(\"2.4.0\", \"1.x || >=2.5.0\")", "false"},
        {"SemVer.satisfies(\"1.2.4-alpha\", \">=1.2.3-pr.1 <2.0.0\")", "false"},
        {"SemVer.satisfies(\"1.2.3-pr.2\", \">=1.2.3-pr.1 <2.0.0\")", "true"},
        {"SemVer.satisfies(\"1.2.3-pr.2\", \"^1.2.3-pr.1\")", "true"},
        {"SemVer.satisfies(\"1.0.0\", \"not a range\")", "false"},
        {"SemVer.satisfies(\"not a version\", \"1.x\")", "<error: Invalid Version (failed to match semver regex): `not a version`>"},
        {"SemVerRange.new(\"*\").test(\"\")", "false"},
        {"SemVerRange.new(\">=1.0.0\").toString + \" \" + SemVerRange.new(\"\").toString", ">=1.0.0 *"},
        {"SemVerRange.new(\"x y z\")", "<error: Invalid comparator: y>"},
        {"SemVerRange.empty.range + \" \" + SemVerRange.empty.test(\"1.0.0\").toString", "empty false"},
        {"SemVer.max_satisfying([\"1.2.3-beta\", \"1.2.3-delta\"], \">=1.2.3-alpha\")", "1.2.3-delta"},
        {"SemVer.max_satisfying([\"1.2.3\", \"1.9.0\", \"2.0.0\", \"1.5.0\"], \"^1.2\")", "1.9.0"},
        {"SemVer.min_satisfying([\"1.9.0\", \"1.2.3\", \"2.0.0\"], \"^1.2\")", "1.2.3"},
        {"SemVer.max_satisfying([\"1.0.0\"], \"blerg\")", "null"},
        {"SemVer.gtr(\"3.0.0\", \"^1.2\")", "true"},
        {"SemVer.gtr(\"1.5.0\", \"^1.2\")", "false"},
        {"SemVer.gtr(\"0.5.0\", \"^1.2\")", "false"},
        {"SemVer.ltr(\"0.5.0\", \"^1.2\")", "true"},
        {"SemVer.outside(\"1.0.0\", \"1.x\", \"=\")", "<error: Must provide a hilo val of `<` or `>`>"},
        // Set operations.
        {"SemVerRange.subset(\"^1.2.3\", \">=1.0.0\")", "true"},
        {"SemVerRange.subset(\">=1.0.0\", \"^1.2.3\")", "false"},
        {"SemVerRange.subset(\"1.5.0\", \"^1.2.3 || ^3.0.0\")", "true"},
        {"SemVerRange.subset(\"*\", \"^1.2.3\")", "false"},
        {"SemVerRange.subset(\"^1.2.3\", \"*\")", "true"},
        {"SemVerRange.subset(\">=1.0.0 <=2.0.0\", \">=0.5.0 <2.0.0\")", "false"},
        {"SemVerRange.subset(\">=1.0.0 <2.0.0\", \">=0.5.0 <=2.0.0\")", "true"},
        {"SemVerRange.new(\"^1.2.3\").subset_contains(SemVerRange.new(\"~1.4.0\"))", "true"},
        {"SemVerRange.new(\"^1.2.3\").intersects(SemVerRange.new(\">=1.5.0\"))", "true"},
        {"SemVerRange.new(\"^1.2.3\").intersects(SemVerRange.new(\"<1.0.0\"))", "false"},
        {"SemVerRange.new(\"^1.2.3\").intersects(\"<1.0.0\")", "<error: a SemVerRange is required>"},
        {"SemVerRange.new(\"^1.2.3\").intersection(SemVerRange.new(\">=1.5.0 <3.0.0\"))", ">=1.5.0 <2.0.0"},
        {"SemVerRange.new(\"^1.2.3\").intersection(SemVerRange.new(\"<1.0.0\")).range", "empty"},
        {"SemVerRange.new(\"^1.2.3\").inverted()", "<1.2.3||>=2.0.0"},
        {"var inverse = SemVerRange.new(\"^1.2.3\").inverted()\n[inverse.test(\"1.0.0\"), inverse.test(\"1.5.0\"), "
         "inverse.test(\"2.1.0\")]",
         "[true, false, true]"},
        {"SemVerRange.new(\"*\").inverted().isEmpty", "true"},
        {"SemVerRange.new(\"1.x\").union(SemVerRange.new(\"3.x\"))", ">=1.0.0 <2.0.0||>=3.0.0 <4.0.0"},
    };
    check_rows(t, kSemverImports, rows, sizeof(rows) / sizeof(rows[0]));
  });
}
VORN_TEST_REGISTRAR(register_semver);

// --- the development runtime ---------------------------------------------------------------

const char* const kDevImports = "import \"vorn/\" for Runtime, VN, VNParser, Str, Target, ProjectPaths";

void register_runtime() {
  vorn::test::register_test("script.runtime", "stored modules", [] {
    u64 size = 0;
    const char* dev = builtin_module_source("dev.wren", &size);
    EXPECT("vorn/ and vorn/dev are the development runtime",
               dev && size == strlen(dev) && strstr(dev, "vorn / Engine / dev mode"));
    for (const char* name : {"imports.wren", "io.wren", "vorn.wren", "semver.wren", "test.wren", "version.wren"}) {
      const char* text = builtin_module_source(name, &size);
      std::string description = std::string("stored module ") + name;
      EXPECT(description.c_str(), text && size == strlen(text) && size > 0);
    }
    // The core modules' declarations: each its whole text, an unknown name none, of size 0.
    bool whole = true;
    for (const char* name : {"vorn: frame", "vorn: settings", "vorn: config", "vorn: id", "vorn: bytes", "vorn: math",
                             "vorn: string", "vorn: palette", "vorn: curve", "vorn: toggle", "vorn: bvh",
                             "vorn: asset/pixels", "vorn: asset/image_shape", "vorn: triangulate", "vorn: noise",
                             "vorn: video", "vorn: profiler", "vorn: vn"}) {
      size = 0;
      const char* text = core_module_source(name, &size);
      whole = whole && text && size == strlen(text) && size > 0;
    }
    size = 7;
    const bool unknown = !core_module_source("vorn: framework", &size) && size == 0;
    size = 7;
    EXPECT("each core module's declarations are its whole text; another name or none has none",
           whole && unknown && !core_module_source(nullptr, &size) && size == 0);
    RuntimeVM t;
    EXPECT("the dialect sample compiles and runs",
               t.eval("import \"vorn/test\" for Sample, Scale",
                      "[Scale, Sample.new().count, Sample.new().scale(2, 3), Sample.new().sum([1, 2]), "
                      "Sample.new().describe()]") == "[7, 4, 42, 6, sample 4]");
    EXPECT("the version module", t.eval("import \"vorn/version\" for RuntimeVersion",
                                        "RuntimeVersion") == "2026.10.1-next.6");
    EXPECT("Runtime.version", t.eval(kDevImports, "Runtime.version") == "2026.10.1-next.6");
    {
      // The list names engine modules of the module folder beside the executable.
      project_testing::BootVM boot;
      project_testing::TempDir project;
      boot.eval("var db = IO.init_default_asset_db(" + project_testing::quoted(project.path) + ")\n" +
                "IO.db_define_root(db, " + project_testing::quoted(project_testing::engine_module_folder()) +
                ", \"assets\", \"vorn: \")");
      vorn::test::LogCapture log;
      EXPECT("the import list runs", boot.eval("1", "import \"vorn/imports\"\n") == "1");
      EXPECT("the import list announces itself", log.has("vorn / runtime / script / imports..."));
      // A game's own import of the VN module, as the runtime serves it.
      EXPECT("VN.parse_bytes reads VN and JSON",
             boot.eval("[VN.parse_bytes(\"g\", \"a = [1 true]\", false).value[\"a\"], "
                       "VN.parse_bytes(\"g\", \"{\\\"b\\\": \\\"x\\\"}\", true).value[\"b\"], "
                       "VN.parse_bytes(\"g\", \"{\\\"b\\\" 1}\", true).isErr]",
                       "import \"vorn: vn\" for VN\n") == "[[1, true], x, true]");
    }
  });

  vorn::test::register_test("script.runtime", "actions", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    RuntimeVM t;
    {
      vorn::test::LogCapture log;
      EXPECT("no arguments: ready returns",
                 t.eval(kDevImports, "var r = Runtime.vorn(\"\\\"vorn\\\"\")\nr.ready()\nr.tick(0.1)\nr.destroy()\n1") ==
                     "1");
      EXPECT("engine lines", log.has("vorn / Engine / 2026.10.1-next.6") &&
                                 log.has("vorn / Engine / dev mode"));
      EXPECT("usage printed",
                 log.has("usage: vorn <action> <options>\n") && log.has("  - vorn run <project>") &&
                     log.has("    > if not specified, will use `project.vorn`"));
      EXPECT("no action, no unknown-action line", !log.has("unknown action"));
    }
    {
      vorn::test::LogCapture log;
      t.eval(kDevImports, "Runtime.vorn(\"\\\"vorn\\\" \\\"bogus\\\" \\\"--flags\\\"\").ready()");
      EXPECT("unknown action named, then the usage",
                 log.has("\nvorn / cli") && log.has("unknown action: `bogus`") && log.has("usage: vorn <action>"));
      EXPECT("--flags prints the arguments", log.has("arg 1 = bogus") && log.has("arg 2 = --flags"));
    }
    EXPECT("next_flag skips flags",
               t.eval(kDevImports, "var r = Runtime.vorn(\"\\\"vorn\\\" \\\"run\\\" \\\"--x\\\"\")\n"
             "[r.next_flag(1, \"d\"), r.next_flag(0, \"d\"), r.next_flag(2, \"d\")]") ==
                   "[d, run, d]");
    EXPECT("unclosed quote in the arguments",
               t.eval(kDevImports, "Runtime.vorn(\"\\\"vorn\")") == "<error: arguments contain unclosed double quotes!>");
    EXPECT("Flags.values matches only -- flags",
               t.eval(kDevImports, "var r = Runtime.vorn(\"\\\"vorn\\\" \\\"xxtarget\\\" \\\"web\\\" \\\"--target\\\" "
             "\\\"mac\\\"\")\nRuntime.flags.values(\"target\")") == "[mac]");

    {
      // Version texts are checked before they reach a path or an address; nothing is made.
      vorn::test::LogCapture log;
      std::string cache = absolute("script_runtime_tmp/cache");
      vorn::io::delete_path(cache.c_str());
      for (const char* version : {"../../evil", "1.0.0/../x", "1.0", "v1.0.0"}) {
        std::string got = t.eval(kDevImports, std::string("Runtime.vorn(\"\\\"vorn\\\"\").install(\"") + cache +
                                                  "\", \"" + version + "\")");
        std::string description = std::string("install refuses the version ") + version;
        EXPECT(description.c_str(),
                   got == "null" && log.has(std::string("`") + version + "` is not a valid vorn version"));
      }
      EXPECT("a refused install makes no folder", !vorn::io::exists(cache.c_str()));
      EXPECT("the module service address: https only, from the setting",
                 t.eval(kDevImports + std::string("\nimport \"vorn: settings\" for Settings"),
                        "var plain = Runtime.service_url\n"
                        "Settings.set_string(\"engine.modules.service_url\", \"http://mirror.test/modules/vorn/\", false)\n"
                        "var refused = Runtime.service_url\n"
                        "Settings.set_string(\"engine.modules.service_url\", \"https://mirror.test/modules/vorn/\", false)\n"
                        "var taken = Runtime.service_url\n"
                        "Settings.forget(\"engine.modules.service_url\")\n"
                        "[plain.startsWith(\"https://\"), refused == plain, taken]") ==
                     "[true, true, https://mirror.test/modules/vorn]");
      EXPECT("the latest release is the highest valid version",
                 t.eval(kDevImports, "Runtime.vorn(\"\\\"vorn\\\"\").latest_of_([{\"version\": \"1.10.0\"}, "
               "{\"version\": \"../x\"}, {\"version\": \"1.9.0\"}, {}, {\"version\": \"1.10.0-rc.1\"}])") ==
                     "1.10.0");
    }
    std::string folder = absolute("script_runtime_tmp/empty");
    vorn::io::delete_path(folder.c_str());
    vorn::io::make_directory(folder.c_str());
    inside(folder, [&] {
      struct Case {
        const char* args;
        const char* expect;
      };
      const Case cases[] = {
          {"\\\"vorn\\\" \\\"run\\\" \\\"--no-log-file\\\"",
           "<error: error: cannot find requested project file `project.vorn` to run>"},
          {"\\\"vorn\\\" \\\"build\\\" \\\"game\\\" \\\"--no-log-file\\\"",
           "<error: error: cannot find requested project file `game.vorn` to build>"},
          {"\\\"vorn\\\" \\\"run\\\" \\\"game.vorn\\\" \\\"--no-log-file\\\"",
           "<error: error: cannot find requested project file `game.vorn` to run>"},
      };
      for (const Case& c : cases) {
        std::string got = t.eval(kDevImports, std::string("Runtime.vorn(\"") + c.args + "\").ready()");
        std::string description = std::string("outside a project: ") + c.expect + " (got " + got + ")";
        EXPECT(description.c_str(), got == c.expect);
      }
      // The front door enters a project's folder for the same actions the script runs projects for.
      for (const char* action : {"build", "run", "deploy", "modules", "package", "entry", "launch", "runtime"}) {
        std::string got = t.eval(kDevImports, std::string("Runtime.vorn(\"\\\"vorn\\\" \\\"") + action +
                                                  "\\\" \\\"nothing\\\" \\\"--no-log-file\\\"\").ready()");
        EXPECT((std::string("a project action in both: ") + action + " (got " + got + ")").c_str(),
                   vorn::runtime::is_project_action(action) &&
                       got == std::string("<error: error: cannot find requested project file `nothing.vorn` to ") + action + ">");
      }
      EXPECT("install, update and module are not project actions",
                 !vorn::runtime::is_project_action("install") && !vorn::runtime::is_project_action("update") &&
                     !vorn::runtime::is_project_action("module"));
      {
        // Without --no-log-file: the log file would be the first thing written.
        std::string got = t.eval(kDevImports, "Runtime.vorn(\"\\\"vorn\\\" \\\"run\\\"\").ready()");
        // The log that "module" and "install" start.
        t.eval(kDevImports, "Runtime.vorn(\"\\\"vorn\\\"\").start_project_log_()");
        vn::Array<vorn::io::DirEntry> entries(vn::default_allocator());
        bool listed = vorn::io::list_directory(".", true, entries, false);
        EXPECT(("outside a project nothing is written: " + got).c_str(),
                   got == "<error: error: cannot find requested project file `project.vorn` to run>" && listed &&
                       entries.count == 0);
      }
      struct Meta {
        const char* text;
        const char* reason;
      };
      const Meta metas[] = {
          {"app = { name = \"broken\" ", ": unexpected `end of file` at line 0:23 (-1)"},
          {"\xff", ": invalid UTF-8 byte 0xff at line 0:1"},
          {"\xff\xfe a = 1", ": invalid UTF-8 byte 0xff at line 0:1"},
          {"app = {\n  name = \"caf\xc3\"\n}", ": invalid UTF-8 byte 0xc3 at line 1:14"},
      };
      write("game.vorn", "class Project {}\n");
      for (const Meta& m : metas) {
        write("vorn.project/project.vn", m.text);
        std::string got = t.eval(kDevImports, "Runtime.vorn(\"\\\"vorn\\\" \\\"run\\\" \\\"game\\\" \\\"--no-log-file\\\"\").ready()");
        std::string expect = std::string("<error: vorn / project / invalid `vorn.project/project.vn` project meta file, failed to parse as vn") +
                             m.reason + ">";
        EXPECT(("an unparsable meta file is reported with its line: " + got).c_str(), got == expect);
      }
    });
    vorn::io::delete_path(absolute("script_runtime_tmp").c_str());
  });

  vorn::test::register_test("script.runtime", "the usage main() answers is the runtime's", [] {
    // main() answers these command lines itself; the runtime script, given the same line, must
    // print the same text.
    RuntimeVM t;
    const std::vector<std::vector<std::string>> lines = {{"vorn"}, {"vorn", "bogus"}, {"vorn", "--help"},
                                                         {"vorn", "/a/folder", "run", "x"}, {"vorn", ""}};
    for (const std::vector<std::string>& line : lines) {
      std::vector<char*> argv;
      for (const std::string& a : line) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      vorn::runtime::UsageAnswer answer;
      bool answered = vorn::runtime::usage_answer((int)line.size(), argv.data(), answer);
      const std::string& early = answer.text;
      std::string command = vorn::runtime::join_arguments((int)line.size(), argv.data());
      std::string escaped;
      for (char c : command) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
      vorn::test::LogCapture log;
      // Each print as written: no line ending of the sink's own.
      log.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
      std::string got = t.eval(kDevImports, "Runtime.vorn(\"" + escaped + "\").ready()\n1");
      EXPECT(("the same text for " + command + ":\n" + log.text()).c_str(),
             answered && got == "1" && log.text() == early);
    }
  });

  vorn::test::register_test("script.runtime", "project files", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    RuntimeVM t;
    std::string folder = absolute("script_runtime_tmp/project");
    vorn::io::delete_path(folder.c_str());
    std::string roots = folder + "/roots";
    write(folder + "/vorn.project/modules.vn",
          "paths = [\"" + roots + "\"]\nmodules = { vorn = \"9.9.9\" }\n");
    write(roots + "/vorn/9.9.9/module.vn", "version = \"9.9.9\"\n");
    std::string make = "var r = Runtime.vorn(\"\\\"vorn\\\"\")\n";
    std::string mismatch = "<error: vorn / project / this project uses vorn `9.9.9` from `" + roots +
                           "/vorn/9.9.9`, but this is vorn `2026.10.1-next.6` (`";
    std::string got = t.eval(kDevImports, make + "r.resolve_project(\"" + folder + "\")");
    EXPECT("a version mismatch stops with the hint",
               got.rfind(mismatch, 0) == 0 && got.find("), no vorn binary was found for it>") != std::string::npos);
    write(roots + "/vorn/9.9.9/bin/linux/vorn", "#!/bin/sh\n");
    got = t.eval(kDevImports, make + "r.resolve_project(\"" + folder + "\")");
    EXPECT("the mismatch names the matching executable",
               got.find("), run `" + roots + "/vorn/9.9.9/bin/linux/vorn` instead>") != std::string::npos);
    write(roots + "/vorn/9.9.9/module.vn", "version = \"2026.10.1-next.6\"\n");
    {
      vorn::test::LogCapture log;
      got = t.eval(kDevImports, make + "r.resolve_project(\"" + folder + "\")[\"vorn\"][\"path\"]");
      EXPECT("the running version resolves", got == roots + "/vorn/9.9.9");
      EXPECT("and is announced", log.has("vorn / project / vorn `2026.10.1-next.6` from project `"));
    }

    struct Case {
      const char* text;  // modules.vn, or null for none
      const char* expect;
    };
    const Case cases[] = {
        {nullptr, "<error: vorn / project / missing `vorn.project/modules.vn` file?>"},
        {"", "<error: vorn / project / invalid `vorn.project/modules.vn` file, zero bytes?>"},
        {"modules = { vorn = \"1", "<error: vorn / project / invalid `vorn.project/modules.vn` file, failed to parse as vn>"},
        {"other = 1", "<error: vorn / project / `vorn.project/modules.vn` file requires a modules = { module=version } "
                      "format. modules node not found.>"},
        {"modules = { x = \"1.0.0\" }", "<error: vorn / project / `vorn.project/modules.vn` requires a vorn version specified!>"},
        {"modules = { vorn = \"1.0.0\" x = \"dev\" }", "{vorn: 1.0.0, x: dev}"},
    };
    std::string depends = folder + "/depends";
    for (const Case& c : cases) {
      vorn::io::delete_path(depends.c_str());
      vorn::io::make_directory(depends.c_str());
      if (c.text) write(depends + "/vorn.project/modules.vn", c.text);
      got = t.eval(kDevImports, make + "r.project_depends(\"" + depends + "/game.vorn\")");
      std::string description = std::string("project_depends: ") + c.expect + " (got " + got + ")";
      EXPECT(description.c_str(), got == c.expect);
    }
    EXPECT("project_depends_path of a bare file name",
               t.eval(kDevImports, make + "r.project_depends_path(\"game.vorn\")") == "./vorn.project/modules.vn");
    EXPECT("Target text",
               t.eval(kDevImports, "Target.new({\"target\": [\"web\"], \"action\": \"run\", \"host\": \"linux\", "
             "\"runtime\": \"1.0.0\"})") == "action run | target [web] | host linux | runtime 1.0.0");
    EXPECT("project paths",
               t.eval(kDevImports, "[ProjectPaths.meta, ProjectPaths.config, ProjectPaths.entry_configs]") ==
                   "[vorn.project/project.vn, vorn.project/project.config.vn, .vorn/entry.configs.vn]");
    vorn::io::delete_path(absolute("script_runtime_tmp").c_str());
  });

  vorn::test::register_test("script.runtime", "run a project", [] {
    vorn::test::TempWorkingDir here;  // relative paths land in a temporary folder
    RuntimeVM t;
    // A stand-in project handler records what the runtime hands it.
    t.run("vorn: project",
          "class Handler {\n  construct new(flags, target, project, db) {\n"
          "    __made = [target.action, target.target.count, project.name, project.path.endsWith(\"/demo.vorn\"),\n"
          "              project.project_modules[\"vorn\"], db != null]\n    __ticks = 0\n  }\n"
          "  static made { __made }\n  static entered { __entered }\n  static ticks { __ticks }\n"
          "  entry() { __entered = true }\n  tick(d) { __ticks = __ticks + 1 }\n  destroy() { __destroyed = true }\n"
          "  static destroyed { __destroyed }\n}\n");
    std::string folder = absolute("script_runtime_tmp/run");
    vorn::io::delete_path(folder.c_str());
    std::string roots = folder + "/roots";
    write(folder + "/demo.vorn",
          "class Project {\n  static entry(target) { Project.new(target) }\n  construct new(target) { _target = target }\n"
          "  name { \"demo\" }\n  path { _path }\n  path=(value) { _path = value }\n"
          "  project_modules { _modules }\n  project_modules=(value) { _modules = value }\n}\n");
    write(folder + "/vorn.project/modules.vn",
          "paths = [\"" + roots + "\"]\nmodules = { vorn = \"2026.10.1-next.6\" }\n");
    write(roots + "/vorn/2026.10.1-next.6/module.vn", "version = \"2026.10.1-next.6\"\n");
    write(folder + "/.vornignore", "*.tmp\n");
    inside(folder, [&] {
      vorn::test::LogCapture log;
      std::string got = t.eval(kDevImports + std::string("\nimport \"vorn: project\" for Handler"),
                               "var r = Runtime.vorn(\"\\\"vorn\\\" \\\"run\\\" \\\"demo\\\" \\\"--no-log-file\\\"\")\n"
                               "r.ready()\nr.tick(0.1)\nr.tick(0.1)\nr.destroy()\n"
                               "[Handler.made, Handler.entered, Handler.ticks, Handler.destroyed]");
      EXPECT("run: the handler gets the target, the project and the database, then entry",
                 got == "[[run, 1, demo, true, 2026.10.1-next.6, true], true, 2, true]");
      EXPECT("run: the engine module becomes a database root",
                 log.has("vorn / project / db root / `vorn` @ `2026.10.1-next.6` => `" + roots +
                         "/vorn/2026.10.1-next.6` (root `" + roots + "`) from project"));
      std::string meta = vorn::io::testing::get("vorn.project/project.vn");
      EXPECT("run: a missing meta file is written with the organisation myorg",
                 meta == "app = {\n  name = \"demo\"\n  organization = \"myorg\"\n}\n");
      EXPECT("run: an old ignore file moves into vorn.project",
                 !vorn::io::exists(".vornignore") && vorn::io::testing::get("vorn.project/ignore") == "*.tmp\n");
    });
    vorn::io::delete_path(absolute("script_runtime_tmp").c_str());
  });

  vorn::test::register_test("script.runtime", "VN helpers", [] {
    RuntimeVM t;
    const Row rows[] = {
        {"VN.parse(\"\")", "null"},
        {"VN.parse(null)", "null"},
        {"VN.parse(\"a = 1 b = [1 2 3]\")", "{a: 1, b: [1, 2, 3]}"},
        {"VN.parse(\"{ a: true, b: null, c: false }\")", "{a: true, b: null, c: false}"},
        {"VN.parse(\"[1, \\\"two\\\", {k = x}]\")", "[1, two, {k: null}]"},
        {"VN.parse(\"key   = 1\").keys.toList", "[key]"},
        {"VN.parse(\"my key = 1\").keys.toList", "[my key]"},
        {"VN.parse(\"\\\"a:b\\\" = 1\").keys.toList", "[a:b]"},
        {"VN.parse(\"a = 1 // note\\r\\nb = 2 // more\")", "{a: 1, b: 2}"},
        {"VN.parse(\"a = 1 a = 2\")", "{a: 2}"},
        {"VN.parse(\"s = \\\"line\\none\\\\q\\\\x\\\"\")[\"s\"]", "line\none\\q\\x"},
        {"VN.parse(\"s = \\\"C:\\\\dir\\\"\")[\"s\"]", "C:\\dir"},
        {"VN.parse(\"s = \\\"say \\\\\\\"hi\\\\\\\"\\\"\")[\"s\"]", "say \"hi\""},
        {"VN.parse(\"a\\\" = 1\")", "<error: closing quote without open quote for key at line 0:1>"},
        {"VN.parse(\"\\\"a = 1\")", "<error: unclosed quotes for key at line 0:2, a \" is missing here>"},
        {"VN.parse(\"= 1\")", "<error: unexpected `=` at line 0:1 (61)>"},
        {"VN.parse(\"a = \")", "<error: unexpected `end of file` at line 0:4 (-1)>"},
        {"VN.parse(\"{ a = 1\")", "<error: unexpected `end of file` at line 0:7 (-1)>"},
        {"VN.parse(\"a = 1 }\")", "<error: unexpected `}` at line 0:7 (125)>"},
        // Bytes that are not UTF-8 are errors at their line, never the end of the text.
        {"VN.parse(\"\\xff\")", "<error: invalid UTF-8 byte 0xff at line 0:1>"},
        {"VN.parse(\"\\xff\\xfe a = 1\")", "<error: invalid UTF-8 byte 0xff at line 0:1>"},
        {"VN.parse(\"a = 1\\n\\x80\")", "<error: invalid UTF-8 byte 0x80 at line 1:1>"},
        {"VN.parse(\"a = \\\"x\\xc3(\\\"\")", "<error: invalid UTF-8 byte 0xc3 at line 0:7>"},
        {"VN.parse(\"a = 1 // \\xc0\\x80\")", "<error: invalid UTF-8 byte 0xc0 at line 0:10>"},
        {"VN.parse(\"a = \\xed\\xa0\\x80\")", "<error: invalid UTF-8 byte 0xed at line 0:5>"},
        {"VN.parse(\"a = \\xf4\\x90\\x80\\x80\")", "<error: invalid UTF-8 byte 0xf4 at line 0:5>"},
        {"VN.parse(\"a = 1\\nb = [1 \\xe2\\x82]\")", "<error: invalid UTF-8 byte 0xe2 at line 1:8>"},
        // Characters of several bytes count once in columns and stay whole in keys and values.
        {"VN.parse(\"\\u00e9 = }\")", "<error: unexpected `}` at line 0:5 (125)>"},
        {"VN.parse(\"\\\"a\\\" \\u00e9\")", "<error: unexpected `\xc3\xa9` at line 0:5 (233)>"},
        {"var m = VN.parse(\"k\\u00e9y \\u4e16 = \\\"v\\u00e9 \\U0001F600\\\" n = \\u00e9x\")\n"
         "[m.count, m[\"k\\u00e9y \\u4e16\"].codePoints.count, m[\"k\\u00e9y \\u4e16\"].byteCount_, m[\"n\"]]",
         "[2, 4, 8, null]"},
        {"VN.parse(\"a = \\\"abc\")", "<error: unexpected `end of file` at line 0:8 (-1)>"},
        {"VN.stringify({\"a\": 1, \"b\": [1, 2]})", "\na = 1\n\nb = [\n  1\n  2\n]\n\n"},
        {"VN.stringify({\"a\": {\"b\": \"x\"}}, 4, true)", "\n{\n    a = {\n        b = \"x\"\n    }\n\n}"},
        {"VN.stringify([1, [2]])", "[\n  1\n  [\n    2\n  ]\n]"},
        {"VN.stringify({\"a:b\": null, \"c\": true})", "\n\"a:b\" = null\n\nc = true\n\n"},
        {"VN.stringify(1)", "<error: vn Stringify requires a map/object or an array>"},
        {"VN.stringify([\"say \\\"hi\\\" \\\\ \"])", "[\n  \"say \\\"hi\\\" \\\\ \"\n]"},
        {"VN.stringify([0.1 + 0.2, 1.5, 1e300])", "[\n  0.30000000000000004\n  1.5\n  1e+300\n]"},
        {"var v = {\"s\": \"a \\\"b\\\" \\\\\", \"n\": 0.1 + 0.2, \"l\": [1, {\"x\": \"y\"}]}\n"
         "var back = VN.parse(VN.stringify(v))\n[back[\"s\"] == v[\"s\"], back[\"n\"] == v[\"n\"], back[\"l\"][1][\"x\"]]",
         "[true, true, y]"},
        {"var flat = VN.flatten({\"some\": {\"key\": {\"value\": 3}}, \"top\": 1})\n[flat.count, flat[\"some.key.value\"], flat[\"top\"]]",
         "[2, 3, 1]"},
        {"VN.flatten({\"a\": {\"b\": 1}}, \"/\")", "{a/b: 1}"},
    };
    check_rows(t, kDevImports, rows, sizeof(rows) / sizeof(rows[0]));
  });

  vorn::test::register_test("script.runtime", "Str helpers", [] {
    RuntimeVM t;
    const Row rows[] = {
        {"Str.split_lines(\"a\\r\\nb\\nc\")", "[a, b, c]"},
        {"Str.split_lines(\"\").count", "1"},
        {"Str.split_lines(null)", "<error: null string in Str.split_lines>"},
        {"Str.split(\"a,,b,\", \",\")", "[a, , b, ]"},
        {"Str.split(\"abc\", \",\")", "[abc]"},
        {"Str.split(null, \",\")", "<error: null string in Str.split>"},
        {"Str.trim(\" \\t a b \\n\")", "a b"},
        {"Str.trim(null)", "<error: null string in Str.trim>"},
        {"Str.compare(\"abc\", \"abd\")", "-1"},
        {"Str.compare(\"b\", \"a\")", "1"},
        {"Str.compare(\"ab\", \"abc\")", "-1"},
        {"Str.compare(\"abc\", \"abc\")", "0"},
        {"Str.compare(\"a\", \"d\")", "-3"},
        {"Str.replace(\"a-b-c\", \"-\", \"+\")", "a+b+c"},
        {"Str.replace(\"abc\", \"x\", \"+\")", "abc"},
        {"Str.replace(null, \"x\", \"+\")", "<error: null string in Str.replace>"},
        {"Str.path_directory(\"a/b/c.txt\")", "a/b"},
        {"Str.path_directory(\"c.txt\")", ""},
        {"Str.path_filename(\"a/b/c.txt\")", "c.txt"},
        {"Str.path_extension(\"a/b/c.tar.gz\")", "gz"},
        {"Str.path_extension(\"a/b/\")", ""},
        {"Str.path_extensionless(\"a/b/c.tar.gz\")", "a/b/c.tar"},
        {"Str.path_extensionless(\"c.txt\")", "c"},
        {"Str.bytes_formatted(0)", "0 bytes"},
        {"Str.bytes_formatted(1023)", "1023 bytes"},
        {"Str.bytes_formatted(1536)", "1.5 Kb"},
        {"Str.bytes_formatted(1048576 * 3.14159, 2)", "3.14 MB"},
        {"Str.bytes_formatted(1024 * 1024 * 1024 * 2)", "2 GB"},
    };
    check_rows(t, kDevImports, rows, sizeof(rows) / sizeof(rows[0]));
  });

  vorn::test::register_test("script.runtime", "release runtime", [] {
    RuntimeVM t;
    // Stand-ins for the engine modules the release runtime imports.
    t.run("vorn: assets",
          "class Assets {\n  static handle_loaders(types) { __types = types }\n  static types { __types }\n"
          "  static get_handle(type, id) { id == \"known\" ? 7 : 0 }\n}\n");
    t.run("vorn: input", "class Input {\n  static apply_graph(h, clear) { __applied = [h, clear] }\n"
                         "  static applied { __applied }\n}\n");
    t.run("vorn: render", "class Render {}\n");
    t.run("vorn: audio", "class Audio {}\n");
    t.run("vorn: blocks", "class Block {}\n");
    for (const char* world : {"vorn: world/modifier", "vorn: world/prototype", "vorn: world/scene", "vorn: world/world", "vorn: world",
                              "vorn: system/physics/body3D.modifier", "vorn: system/physics/character3D.modifier",
                              "vorn: system/physics/physics3D.modifier",
                              "vorn: system/anim.modifier", "vorn: system/camera.modifier", "vorn: system/mesh.modifier",
                              "vorn: system/skeleton.modifier", "vorn: system/sprite.modifier",
                              "vorn: system/transform.modifier", "vorn: project", "vorn: shape2D", "vorn: sat2D", "vorn: draw",
                              "vorn: render/font", "vorn: system/nav/nav.modifier", "vorn: system/tiles.modifier",
                              "vorn: system/text.modifier", "vorn: system/tags.modifier", "vorn: system/values.modifier"})
      t.run(world, "class Stand_in {}\n");
    t.run("vorn: system/vfx/vfx.modifier", "class Stand_in {}\n");
    for (const char* kind : {"control", "button.control", "scroll.control", "list.control", "slider.control", "panel.control",
                             "window.control", "check.control", "image.control", "progress.control", "text.control",
                             "label.control"})
      t.run(std::string("vorn: ui/") + kind, "class Stand_in {}\n");
    t.run("rt_game", "class Game {\n  static ready() { Game.new() }\n  static log { __log }\n"
                     "  construct new() { __log = [\"ready\"] }\n  tick(d) { __log.add(\"tick %(d)\") }\n"
                     "  destroy() { __log.add(\"destroy\") }\n}\n");
    t.run("rt_renderer", "class Renderer {\n  construct new() { __log = [\"new\"] }\n  static log { __log }\n"
                         "  ready() { __log.add(\"ready\") }\n  tick(d) { __log.add(\"tick %(d)\") }\n"
                         "  render_path(ctx) {}\n}\n");
    std::string imports = "import \"vorn/vorn\" for Runtime, DefaultRenderer\nimport \"rt_game\" for Game\n"
                          "import \"rt_renderer\" for Renderer\nimport \"vorn: assets\" for Assets\n"
                          "import \"vorn: input\" for Input";
    {
      vorn::test::LogCapture log;
      std::string got = t.eval(imports, "var r = Runtime.vorn(\"rt_game\", \"none\", \"\\\"game\\\"\", [\"a\"])\n"
                                        "r.tick(1)\nr.ready()\nr.tick(0.5)\nr.destroy()\n"
                                        "[Game.log, Runtime.renderer is DefaultRenderer, Assets.types, Runtime.version]");
      EXPECT("release runtime: ticks reach the game only after ready",
                 got == "[[ready, tick 0.5, destroy], true, [a], 2026.10.1-next.6]");
      EXPECT("release runtime: default renderer", log.has("vorn / render / default renderer script"));
      EXPECT("release runtime: imports timed",
                 log.has("vorn / runtime / script / imports...") && log.has("vorn / runtime / boot / script imports took "));
      EXPECT("release runtime: entry and ready timed",
                 log.has("vorn / runtime / boot / entry module `rt_game` took ") &&
                     log.has("vorn / runtime / boot / game ready took "));
      EXPECT("release runtime: no entry input",
                 log.has("vorn / assets / input / no entry input specified"));
    }
    {
      vorn::test::LogCapture log;
      std::string got = t.eval(imports, "var r = Runtime.vorn(\"rt_game\", \"rt_renderer\", \"\\\"game\\\"\", [])\n"
                                        "r.ready()\nr.tick(2)\nRenderer.log");
      EXPECT("release runtime: a renderer script is made, readied and ticked",
                 got == "[new, ready, tick 2]");
      EXPECT("release runtime: renderer announced",
                 log.has("vorn / render / init renderer script `rt_renderer`"));
    }
    {
      vorn::test::LogCapture log;
      std::string got = t.eval(imports, "Runtime.vorn(\"rt_game\", \"rt_missing_renderer\", \"\\\"game\\\"\", [])");
      EXPECT("release runtime: a missing renderer aborts with the module's error",
                 got.find("<error: Could not load module 'rt_missing_renderer'") == 0);
      EXPECT("release runtime: renderer failure lines",
                 log.has("vorn / unable to run the game") &&
                     log.has("vorn / failed to load entry renderer script `rt_missing_renderer`\n  >>  \n"));
    }
    {
      // The entry input named by a setting: applied when its asset is known, reported when not.
      vorn::test::LogCapture log;
      std::string got = t.eval(imports + "\nimport \"vorn: settings\" for Settings",
                               "Settings.set_string(\"engine.input.entry\", \"missing\", false)\n"
                               "Runtime.vorn(\"rt_game\", \"none\", \"\\\"game\\\"\", []).ready()\n"
                               "var missed = Input.applied\n"
                               "Settings.set_string(\"engine.input.entry\", \"known\", false)\n"
                               "Runtime.vorn(\"rt_game\", \"none\", \"\\\"game\\\"\", []).ready()\n"
                               "Settings.forget(\"engine.input.entry\")\n"
                               "[missed, Input.applied]");
      EXPECT("release runtime: entry input applied only when known", got == "[null, [7, true]]");
      EXPECT("release runtime: missing entry input warned",
                 log.has("vorn / runtime / WARNING / missing entry input requested as `missing`, it will not be applied"));
      EXPECT("release runtime: known entry input announced",
                 log.has("vorn / assets / input / applying entry input `known`"));
    }
    {
      vorn::test::LogCapture log;
      std::string got = t.eval(imports, "Runtime.vorn(\"rt_missing\", \"none\", \"\\\"game\\\"\", []).ready()");
      EXPECT("release runtime: a missing entry aborts",
                 got.find("<error: Could not load module 'rt_missing'") == 0 &&
                     log.has("vorn / failed to load entry script `rt_missing`\n  >>  \n"));
    }
  });
}
VORN_TEST_REGISTRAR(register_runtime);

}  // namespace

}}  // namespace VORN_UNIT
