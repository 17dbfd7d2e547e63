#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using namespace vorn::io::testing;
using vorn::test::LogCapture;
using vorn::io::ModuleRequest;
using vorn::io::ModuleRoot;
using vorn::io::ResolvedModule;

VORN_TEST_SUITE("io.modules");

// The string table, the preferences folder inside a temporary data home, and no
// ".vorn.paths" beside the executable unless a case writes one.
struct Setup {
  bool owned_strings = !vorn::strings::initialized();
  TempDir data_home;
  char* saved_xdg = vorn::io::env_get("XDG_DATA_HOME");
  std::string prefs;
  std::string beside_exe;
  bool wrote_beside_exe = false;

  Setup() {
    if (owned_strings) vorn::strings::init();
    vorn::io::env_set("XDG_DATA_HOME", data_home.path.c_str());
    char* p = vorn::io::prefs_directory(vorn::io::kPrefsOrganisation, vorn::io::kPrefsApplication);
    prefs = p ? p : "";
    free(p);
    const char* app = vorn::io::app_directory();
    beside_exe = std::string(app ? app : "") + ".vorn.paths";
  }
  ~Setup() {
    if (wrote_beside_exe) remove(beside_exe.c_str());
    if (saved_xdg)
      vorn::io::env_set("XDG_DATA_HOME", saved_xdg);
    else
      vorn::io::env_unset("XDG_DATA_HOME");
    free(saved_xdg);
    if (owned_strings) vorn::strings::shutdown();
  }
  // False when a file of someone else already stands there (it is left alone).
  bool write_beside_exe(const std::string& text) {
    if (!wrote_beside_exe && vorn::io::exists(beside_exe.c_str())) return false;
    wrote_beside_exe = put(beside_exe, text);
    return wrote_beside_exe;
  }
};

std::string join_roots(const vn::Array<const char*>& roots) {
  std::string r;
  for (const char* p : roots) r += std::string(p) + "|";
  return r;
}

std::string join_roots(const vn::Array<ModuleRoot>& roots) {
  std::string r;
  for (const ModuleRoot& p : roots) r += std::string(p.source) + ":" + p.path + "|";
  return r;
}

void make_module(const std::string& folder) {
  vorn::io::make_directory(folder.c_str());
  put(folder + "/module.vn", "name = \"m\"\n");
}

void register_modules() {
  vorn::test::register_test("io.modules", "root files", [] {
    Setup s;
    TempDir t;
    std::string file = t.at("roots.vn");
    put(file,
        "// roots\n"
        "paths = [\"a\", \"a/\", \"./a\", \"b\\\\c\", \"x/../b/c\", 3, true, [\"nested\"]]\n"
        "path = \"D:\\engine\"\n");
    vn::Array<ModuleRoot> roots(vorn::io::alloc());
    {
      LogCapture log(spdlog::level::trace);
      vorn::io::modules::collect_source(file.c_str(), t.path.c_str(), "binary", roots);
      EXPECT("a, a/ and ./a are one root; other values are ignored",
             join_roots(roots) == "binary:" + t.at("a") + "|binary:" + t.at("b/c") + "|");
      EXPECT("a root on a drive is skipped with a line",
             log.count("names a drive") == 1 &&
                 log.has("vorn / modules / root `D:\\engine` names a drive, which this system has none of: skipped"));
    }
    put(file, "path = \"engine\"\n");
    vorn::io::modules::collect_source(file.c_str(), t.path.c_str(), "binary", roots);
    EXPECT("path gives its modules folder", join_roots(roots) == "binary:" + t.at("a") + "|binary:" + t.at("b/c") +
                                                                  "|binary:" + t.at("engine/modules") + "|");
    put(file,
        "// roots\n"
        "paths = [\"a\", \"a/\", \"./a\", \"b\\\\c\", \"x/../b/c\", 3, true, [\"nested\"]]\n"
        "path = \"D:\\engine\"\n");
    const char* again = nullptr;
    {
      vn::Array<ModuleRoot> second(vorn::io::alloc());
      vorn::io::modules::collect_source(file.c_str(), t.path.c_str(), "global", second);
      again = second.count ? second.items[0].path : nullptr;
    }
    EXPECT("equal roots share one interned text", roots.count && again == roots.items[0].path);
    vorn::io::modules::collect_source(file.c_str(), t.path.c_str(), "global", roots);
    EXPECT("a root already listed keeps its first source", roots.count == 3);

    // Broken, empty and missing files contribute nothing; only the broken one is logged.
    std::string broken = t.at("broken.vn");
    put(broken, "paths = [\"a\"\n");
    std::string empty = t.at("empty.vn");
    put(empty, "");
    vn::Array<ModuleRoot> none(vorn::io::alloc());
    {
      LogCapture log(spdlog::level::trace);
      vorn::io::modules::collect_source(broken.c_str(), t.path.c_str(), "project", none);
      EXPECT("a file that does not parse is logged", log.has("vorn / modules / failed to parse `" + broken + "`"));
    }
    {
      LogCapture log(spdlog::level::trace);
      vorn::io::modules::collect_source(empty.c_str(), t.path.c_str(), "project", none);
      vorn::io::modules::collect_source(t.at("missing.vn").c_str(), t.path.c_str(), "project", none);
      EXPECT("empty and missing files are silent", !log.has("vorn / modules"));
    }
    EXPECT("broken, empty and missing files add no root", none.count == 0);
  });

  vorn::test::register_test("io.modules", "search roots", [] {
    Setup s;
    EXPECT("the preferences folder is in the temporary data home",
               !s.prefs.empty() && s.prefs.rfind(s.data_home.path, 0) == 0);
    {
      vn::Array<const char*> roots(vorn::io::alloc());
      vorn::io::module_search_roots(nullptr, roots);
      EXPECT("no project and no root files: no roots", roots.count == 0);
      vn::Array<ModuleRequest> requests(vorn::io::alloc());
      vn::array::push(requests, ModuleRequest{"vorn", "dev"});
      vn::Array<ResolvedModule> out(vorn::io::alloc());
      LogCapture log(spdlog::level::trace);
      vorn::io::resolve_modules(roots, requests, out);
      EXPECT("a request without roots is not found",
                 out.count == 1 && !out.items[0].found && !out.items[0].root && !out.items[0].path);
      EXPECT("and is logged as a warning", log.has("vorn / modules / `vorn` @ `dev` not found in 0 search roots"));
    }

    // Beside the executable: a, a/ and ./a are one root, the folder a there.
    if (s.write_beside_exe("paths = [\"a\", \"a/\", \"./a\"]\n")) {
      vn::Array<const char*> roots(vorn::io::alloc());
      vorn::io::module_search_roots(nullptr, roots);
      char* app = vorn::strings::path_simplify(vorn::io::app_directory());
      EXPECT("the executable's root file gives one root",
                 roots.count == 1 && app && std::string(roots.items[0]) == std::string(app) + "/a");
      free(app);
      remove(s.beside_exe.c_str());
      s.wrote_beside_exe = false;
    } else {
      VORN_SKIP(kSuite, "root file beside the executable", "a .vorn.paths of someone else is there");
    }

    // A project beside a shared folder, and a global root file naming one of its roots again.
    TempDir t;
    std::string project = t.at("game");
    vorn::io::make_directory((project + "/vorn.project").c_str());
    put(project + "/vorn.project/modules.vn", "paths = [\"../shared\", \"common\"]\n");
    put(project + "/vorn.project/vorn.vn", "path = \"engine\"\n");
    put(s.prefs + ".vorn.paths", "paths = [\"" + project + "/common\", \"" + t.at("global") + "\"]\n");
    {
      LogCapture log(spdlog::level::trace);
      vn::Array<ModuleRoot> roots(vorn::io::alloc());
      vorn::io::project_search_roots(project.c_str(), roots);
      EXPECT("project roots are relative to the project, the same root is listed once, as project",
                 join_roots(roots) == "project:" + t.at("shared") + "|project:" + project + "/common|vorn.vn:" +
                              project + "/engine/modules|global:" + t.at("global") + "|");
      EXPECT("each root is logged with its source",
                 log.has("vorn / modules / search root [0] project `" + t.at("shared") + "`") &&
                     log.has("vorn / modules / search root [3] global `" + t.at("global") + "`"));
    }
    {
      vn::Array<const char*> roots(vorn::io::alloc());
      vorn::io::module_search_roots(project.c_str(), roots);
      EXPECT("module roots are relative to vorn.project and unique",
                 join_roots(roots) == project + "/shared|" + project + "/vorn.project/common|" + project + "/common|" +
                              t.at("global") + "|");
    }
  });

  vorn::test::register_test("io.modules", "resolution", [] {
    Setup s;
    TempDir t;
    std::string r1 = t.at("one"), r2 = t.at("two");
    make_module(r1 + "/both/1.0");
    make_module(r2 + "/both/1.0");
    make_module(r2 + "/second/dev");
    vorn::io::make_directory((r1 + "/bare/1.0").c_str());  // no module.vn
    make_module(r2 + "/bare/1.0");
    vorn::io::make_directory((r1 + "/nowhere/2").c_str());
    vn::Array<const char*> roots(vorn::io::alloc());
    vn::array::push(roots, (const char*)r1.c_str());
    vn::array::push(roots, (const char*)r2.c_str());
    struct Row {
      const char* name;
      const char* version;
      std::string expect_root;  // "" when not found
    };
    const Row rows[] = {
        {"both", "1.0", r1}, {"second", "dev", r2}, {"bare", "1.0", r2}, {"nowhere", "2", ""}, {"both", "2.0", ""},
    };
    vn::Array<ModuleRequest> requests(vorn::io::alloc());
    for (const Row& r : rows) vn::array::push(requests, ModuleRequest{r.name, r.version});
    vn::Array<ResolvedModule> out(vorn::io::alloc());
    vorn::io::resolve_modules(roots, requests, out);
    EXPECT("one answer per request", out.count == sizeof(rows) / sizeof(rows[0]));
    for (u64 i = 0; i < out.count; ++i) {
      const ResolvedModule& m = out.items[i];
      const Row& r = rows[i];
      EXPECT("answers keep the request's texts and order",
                 !strcmp(m.name, r.name) && !strcmp(m.version, r.version));
      if (r.expect_root.empty()) {
        EXPECT("not found: no root, no path", !m.found && !m.root && !m.path);
      } else {
        std::string folder = r.expect_root + "/" + r.name + "/" + r.version;
        EXPECT("found in the first root that has module.vn", m.found && m.root && r.expect_root == m.root);
        EXPECT("the path is the module's folder", m.path && folder == m.path);
        EXPECT("the path is interned", m.path && vorn::strings::find(vorn::strings::add(m.path)) == m.path);
      }
    }
  });

  vorn::test::register_test("io.modules", "unsafe names are refused", [] {
    Setup s;
    TempDir t;
    std::string root = t.at("root");
    vorn::io::make_directory(root.c_str());
    // Modules that only a path escaping the root, or an absolute one, would reach.
    make_module(t.at("escape/1.0"));
    make_module(t.at("root/a/b/1.0"));
    make_module(t.at("root/m/x/y"));
    vn::Array<const char*> roots(vorn::io::alloc());
    vn::array::push(roots, (const char*)root.c_str());
    std::string absolute = t.at("escape");
    const ModuleRequest bad[] = {
        {"../escape", "1.0"}, {"..", "escape/1.0"}, {"a/b", "1.0"}, {"a\\b", "1.0"}, {absolute.c_str(), "1.0"},
        {"m", "x/y"},         {"m", "../../escape/1.0"}, {"m", ""}, {"", "1.0"}, {".", "m"},
        {"c:", "1.0"},        {nullptr, "1.0"},       {"m", nullptr},
    };
    vn::Array<ModuleRequest> requests(vorn::io::alloc());
    for (const ModuleRequest& r : bad) vn::array::push(requests, r);
    vn::Array<ResolvedModule> out(vorn::io::alloc());
    LogCapture log(spdlog::level::trace);
    vorn::io::resolve_modules(roots, requests, out);
    bool none_found = out.count == requests.count;
    for (const ResolvedModule& m : out)
      if (m.found || m.path || m.root) none_found = false;
    EXPECT("names and versions with separators, .. or roots resolve to nothing", none_found);
    EXPECT("refusals are logged", log.has("refused"));
  });
}

VORN_TEST_REGISTRAR(register_modules);

}  // namespace

}}  // namespace VORN_UNIT
