#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.db");

namespace {

using namespace vorn::assets;


// The module and the string table started when start-up did not, a temporary folder, and the
// default database put back afterwards.
struct Fixture {
  // First: a times folder whose path lost its root lands in a temporary working folder.
  vorn::test::TempWorkingDir here;
  bool owned_strings = !vorn::strings::initialized();
  bool owned_assets = !initialized();
  u32 saved_default = 0;
  vorn::io::testing::TempDir temp;
  std::string folder = temp.path;

  Fixture() {
    if (owned_strings) vorn::strings::init();
    if (owned_assets) init();
    saved_default = db::get_default();
  }
  ~Fixture() {
    db::set_default(saved_default);
    if (owned_assets) shutdown();
    if (owned_strings) vorn::strings::shutdown();
  }
};

void register_assets_db() {
  vorn::test::register_test("assets.db", "pool, default database and mode", [] {
    Fixture f;
    db::set_default(0);
    u32 a = db::init();
    u32 b = db::init();
    EXPECT("databases get distinct live handles", a && b && a != b && db::data(a) && db::data(b));
    EXPECT("the first one created without a default becomes the default", db::get_default() == a);
    EXPECT("a database knows its handle and starts in mode 0",
               db::data(b)->handle == b && db::data(b)->mode == 0 && db::data(b)->roots.count == 0);
    db::set_default(b);
    EXPECT("set_default replaces the default", db::get_default() == b);
    db::set_mode(b, 1);
    EXPECT("set_mode stores the mode", db::data(b)->mode == 1);
    vn::Array<DBData*> all(vn::default_allocator());
    db::collect(all);
    bool has_a = false, has_b = false;
    for (DBData* d : all) {
      has_a |= d == db::data(a);
      has_b |= d == db::data(b);
    }
    EXPECT("collect lists every live database", has_a && has_b);
    EXPECT("destroy answers true once", db::destroy(a) && !db::destroy(a));
    EXPECT("a destroyed handle resolves to nothing", db::data(a) == nullptr);
    EXPECT("handle 0 names no database", db::data(0) == nullptr && !db::destroy(0));
    u32 c = db::init();
    EXPECT("a new database never reuses a stale handle", c && c != a && db::data(a) == nullptr);
    db::collect(all);
    bool stale_listed = false;
    for (DBData* d : all) stale_listed |= d->handle == a;
    EXPECT("collect skips destroyed databases", !stale_listed);
    db::destroy(b);
    db::destroy(c);
  });

  vorn::test::register_test("assets.db", "roots: definition, times folder and lookup by prefix", [] {
    Fixture f;
    u32 h = db::init();
    std::string project = f.folder + "/project";
    std::string module = f.folder + "/modules/vorn/1.0";
    i32 r0 = -2, r1 = -2, r2 = -2;
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      r0 = db::define_root(h, project.c_str(), "", "");
      r1 = db::define_root(h, module.c_str(), "assets", "vorn: ");
      r2 = db::define_root(h, (f.folder + "/other").c_str(), "assets", "vorn: ");
      EXPECT("defining a root is logged with its texts",
                 log.has("vorn / assets / define root `1` `" + module + "` subpath `assets` prefix `vorn: ` times `" +
                         module + "/.vorn/.vorn.assets.times.vn`"));
    }
    EXPECT("roots are numbered 0, 1, 2 in definition order", r0 == 0 && r1 == 1 && r2 == 2);
    EXPECT("the times folder is created even before the root folder has content",
               vorn::io::is_directory((project + "/.vorn").c_str()) &&
                   vorn::io::is_directory((module + "/.vorn").c_str()));
    DBData* d = db::data(h);
    const DBRoot& root = d->roots.items[1];
    EXPECT("the times file lies in the path's .vorn folder, without the subpath",
               std::string(root.times_path) == module + "/.vorn/.vorn.assets.times.vn");
    EXPECT("root texts are interned",
               root.path == vorn::strings::find_text(vorn::strings::add(module.c_str())) &&
                   root.prefix == vorn::strings::find_text(vorn::strings::add("vorn: ")));
    EXPECT("a prefix finds the first root that has it", db::root_index(h, "vorn: ") == 1);
    EXPECT("the empty prefix finds the project root", db::root_index(h, "") == 0);
    const char* folder = db::root_path(h, "vorn: ");
    EXPECT("the root folder text is the path, a slash and the subpath",
               folder && std::string(folder) == module + "/assets");
    EXPECT("the root folder text is interned",
               folder && folder == vorn::strings::find_text(vorn::strings::add(folder)));
    const char* plain = db::root_path(h, "");
    EXPECT("without a subpath the root folder text is the path", plain && std::string(plain) == project);
    struct Miss {
      const char* prefix;
      const char* why;
    };
    const Miss misses[] = {{"vorn:", "the prefix must match exactly (no blank)"},
                           {"Vorn: ", "case matters"},
                           {"game: ", "an unknown prefix"},
                           {"vorn: x", "a longer text"}};
    for (const Miss& m : misses)
      EXPECT(m.why, db::root_index(h, m.prefix) == -1 && db::root_path(h, m.prefix) == nullptr);
    EXPECT("null texts define nothing",
               db::define_root(h, nullptr, "", "") == -1 && db::define_root(h, "x", nullptr, "") == -1 &&
                   d->roots.count == 3);
    {
      // Texts whose ids another text already holds (32-bit ids meet by chance) stay themselves:
      // the times file is written at its own path, not at the other text's. Another path of the
      // root's id collides; a name of the times file's id keeps it, quietly.
      const std::string taken = f.folder + "/taken";
      const std::string times = taken + "/.vorn/.vorn.assets.times.vn";
      vorn::strings::add_key(vorn::core::id32(taken.c_str()), "/p3d/earlier.mesh", 17);
      vorn::strings::add_key(vorn::core::id32(times.c_str()), "p3d/later.mesh", 14);
      const u32 other = db::init();
      vorn::test::LogCapture collisions;
      const i32 r = db::define_root(other, taken.c_str(), "", "taken: ");
      const DBData* o = db::data(other);
      EXPECT("a root whose texts' ids another text holds keeps its own texts",
             r == 0 && o && std::string(o->roots.items[0].path) == taken &&
                 std::string(o->roots.items[0].times_path) == times);
      EXPECT("the other path collides, the name keeps its id",
             collisions.has("duplicate hash detected") && collisions.has("for existing string `/p3d/earlier.mesh`") &&
                 !collisions.has("for existing string `p3d/later.mesh`") &&
                 std::string(vorn::strings::get(vorn::core::id32(times.c_str()))) == "p3d/later.mesh");
      db::destroy(other);
    }
    db::destroy(h);
    EXPECT("a dead handle defines and finds nothing",
               db::define_root(h, project.c_str(), "", "") == -1 && db::root_index(h, "") == -1 &&
                   db::root_path(h, "") == nullptr);
  });

  vorn::test::register_test("assets.db", "the first database is the default; any handle can be made default", [] {
    Fixture f;
    db::set_default(0);
    u32 first = db::init();
    u32 second = db::init();
    EXPECT("the first database is the default, a second one is not", db::get_default() == first && second != first);
    db::set_default(0x12345u);
    EXPECT("set_default takes a handle that was never made", db::get_default() == 0x12345u);
    db::set_default(first);
    db::destroy(first);
    EXPECT("destroying the default leaves the handle, naming nothing",
               db::get_default() == first && db::data(first) == nullptr);
    EXPECT("a second destroy answers false", !db::destroy(first) && db::destroy(second) && !db::destroy(second));
    DBData* none = db::data(db::init());
    EXPECT("a new database has every container empty and no open view",
               none && none->items.count == 0 && none->roots.count == 0 && none->memory.count == 0 &&
                   vn::hash::size(none->asset_index) == 0 && vn::hash::size(none->tag_assets) == 0 && !none->modified_view_open);
    if (none) db::destroy(none->handle);
  });

  vorn::test::register_test("assets.db", "id parts of asset texts", [] {
    Fixture f;
    struct Case {
      const char* asset;
      bool folder;
      const char* id;
      const char* subtype;
      const char* ext;
    };
    const Case cases[] = {
        {"module.vn", false, "module", "", "vn"},
        {"data/bundled.vn", false, "data/bundled", "", "vn"},
        {"vorn.editor/bundled.vn", false, "vorn.editor/bundled", "", "vn"},
        {"vorn.editor/support.editors/vscode/info.vn", false, "vorn.editor/support.editors/vscode/info", "", "vn"},
        {"vorn.project/project.vn", false, "vorn.project/project", "", "vn"},
        {"vorn.editor/inputs.input.vn", false, "vorn.editor/inputs", "input", "vn"},
        {"scene/hello.scene/hello.scene.vn", false, "scene/hello.scene/hello", "scene", "vn"},
        {"image/logo.png.meta.vn", false, "image/logo.png", "meta", "vn"},
        {"vorn.editor/renderer.wren", false, "vorn.editor/renderer", "", "wren"},
        {"type/vn.asset.wren", false, "type/vn.asset", "asset", "wren"},
        {"readme", false, "readme", "", ""},
        {"vorn.project/ignore", false, "vorn.project/ignore", "", ""},
        {"game: sprites/hero.png", false, "game: sprites/hero", "", "png"},
        {"images/ui.atlas", true, "images/ui.atlas", "atlas", ""},
        {"dir.x\\file", false, "dir.x\\file", "", ""},
        // '/' and '\\' end a name's parts, no other byte does: each alone, and ':' beside them.
        {"a.b/c", false, "a.b/c", "", ""},
        {"a.b/c.vn", false, "a.b/c", "", "vn"},
        {"a.b\\c.vn", false, "a.b\\c", "", "vn"},
        {"a.b:c", false, "a", "", "b:c"},
        {"a.b:c.vn", false, "a", "b:c", "vn"},
        {".vn", false, "", "", "vn"},
        {"a..vn", false, "a.", "", "vn"},
        {".x.vn", false, "", "x", "vn"},
    };
    for (const Case& c : cases) {
      DBItem item;
      item.asset = (char*)c.asset;
      item.asset_len = (i32)strlen(c.asset);
      db::id_parts(item, c.folder);
      bool texts = std::string(item.id, item.id_len) == c.id && std::string(item.subtype, item.subtype_len) == c.subtype &&
                   std::string(item.ext, item.ext_len) == c.ext && strlen(item.id) == (size_t)item.id_len;
      bool keys = item.id_key == vorn::strings::add(c.id) && item.subtype_key == vorn::strings::add(c.subtype) &&
                  item.ext_key == vorn::strings::add(c.ext);
      EXPECT((std::string("id parts of `") + c.asset + "`").c_str(), texts && keys);
      item.asset = nullptr;
      db_free_item(item);
    }
    DBItem empty;
    empty.asset = (char*)"";
    db::id_parts(empty, false);
    EXPECT("an empty text has empty parts keyed by the offset basis, sharing the empty extension",
               empty.id_len == 0 && empty.ext == kEmptyText && empty.id_key == 0x811c9dc5u && empty.ext_key == 0x811c9dc5u);
    empty.asset = nullptr;
    db_free_item(empty);
    DBItem blank;
    EXPECT("an empty record is all zero with root index -1",
               blank.root_index == -1 && blank.id_key == 0 && blank.path == nullptr && blank.is_folder == 0);
  });

  vorn::test::register_test("assets.db", "a times folder that cannot be made", [] {
    Fixture f;
    u32 h = db::init();
    // A file where the root folder would be: the folder cannot be made, the root still counts.
    vorn::io::make_directory(f.folder.c_str());
    std::string file = f.folder + "/file";
    vorn::io::write_file(file.c_str(), "x", 1);
    i32 index = -2;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      index = db::define_root(h, file.c_str(), "", "blocked: ");
      EXPECT("the failure is logged", log.has("failed to create the times folder"));
    }
    EXPECT("and the root is defined", index == 0 && db::root_index(h, "blocked: ") == 0);
    // A root with a subpath keeps its times folder in its path's .vorn, beside the folder it
    // lists: a link there out of every root is not made through, whatever the subpath's length.
    for (const std::string sub : {"a", "assets"}) {
      const std::string root = f.folder + "/linked-" + sub, outside = f.folder + "/outside-" + sub;
      std::filesystem::create_directories(root + "/" + sub);
      vorn::io::make_directory(outside.c_str());
      const bool linked = symlink(outside.c_str(), (root + "/.vorn").c_str()) == 0;
      vorn::test::LogCapture log(spdlog::level::warn);
      db::define_root(h, root.c_str(), sub.c_str(), (sub + ": ").c_str());
      EXPECT("subpath `" + sub + "`: the link at .vorn is refused with its line, the times folder not made",
             linked && log.has("`" + root + "/.vorn` links to `") && log.has("outside every asset root") &&
                 log.has("failed to create the times folder") && vorn::test::tree_entries(outside).empty());
    }
    db::destroy(h);
  });

  vorn::test::register_test("assets.db", "watching the root folders", [] {
    Fixture f;
    if (!vorn::runtime::uv_loop()) {
      VORN_SKIP(kSuite, "watching the root folders", "file watching is not running in this process");
      return;
    }
    vorn::io::make_directory((f.folder + "/proj/sub").c_str());
    vorn::io::make_directory((f.folder + "/mod/content/deep").c_str());
    vorn::io::make_directory((f.folder + "/mod/other").c_str());
    u32 h = db::init();
    db::define_root(h, (f.folder + "//proj/").c_str(), "", "");
    db::define_root(h, (f.folder + "/mod").c_str(), "content", "mod: ");
    auto watched = [](const std::string& path) {
      for (i32 i = 0; i < vorn::runtime::watch_count(); ++i)
        if (path == vorn::runtime::watch_path(i)) return true;
      return false;
    };
    i32 before = vorn::runtime::watch_count();
    db::watch_roots(h);
    EXPECT("a root is watched at its path, one with a subpath at path/subpath, with the folders below",
               watched(f.folder + "/proj") && watched(f.folder + "/proj/sub") && watched(f.folder + "/mod/content") &&
                   watched(f.folder + "/mod/content/deep"));
    EXPECT("nothing outside the root folders and no dot folder is watched",
               !watched(f.folder + "/mod") && !watched(f.folder + "/mod/other") && !watched(f.folder + "/proj/.vorn") &&
                   vorn::runtime::watch_count() == before + 4);
    vorn::runtime::filewatch_remove(f.folder.c_str());
    i32 after = vorn::runtime::watch_count();
    {
      vorn::test::LogCapture log(spdlog::level::err);
      db::watch_roots(0);
      EXPECT("a dead handle watches nothing", after == before && vorn::runtime::watch_count() == before &&
                                                              log.has("watch roots refused"));
    }
    db::destroy(h);
  });
}
VORN_TEST_REGISTRAR(register_assets_db);

}  // namespace

}}  // namespace VORN_UNIT
