// Roots and indexing, single records: the fixture tree of a project root and a module root,
// listing order, ignore globs, indexing again, refusals, and adding and removing records.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.meta.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.index");

namespace {

using namespace vorn;
using namespace vorn::assets;
using testing::asset_list;
using testing::make_tree;
using testing::meta_text;

constexpr const char* kUuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuidB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

ID32 key(const std::string& text) { return strings::add(text.c_str()); }

std::string str(const char* text, i32 length) { return text ? std::string(text, (size_t)length) : "<null>"; }

const DBItem* record(DBData& d, const std::string& asset) {
  const u64* at = vn::hash::get_ptr(d.asset_index, key(asset));
  return at && *at < d.items.count ? &d.items.items[*at] : nullptr;
}

std::string uuid_text(const UUID& u) {
  char t[37];
  core::uuid_to_string(u, t);
  return t;
}

// The UUID a meta file holds ("" when it cannot be read).
std::string meta_uuid(const std::string& path) {
  MetaRead found = MetaRead::absent;
  DBMeta meta = read_meta(path.c_str(), &found);
  return found == MetaRead::valid ? uuid_text(meta.uuid) : "";
}

// A project folder (root 0) and a module folder (root 1, subpath "assets", prefix "game: ").
struct Tree {
  io::testing::TempDir temp;
  std::string project = temp.path + "/project";
  std::string module = temp.path + "/modules/game";
  Tree() {
    make_tree(project, {"vorn.project/project.vn", "image/logo.png", "readme", ".hidden/secret.png", "cache/a.png",
                        "cache/sub/b.png"});
    make_tree(module, {"module.vn", "assets/ui/button.png", "assets/cache/x.png"});
    put(project + "/image/logo.png.meta.vn", meta_text(kUuidA, {"edit.read-only", "world"}));
    put(module + "/assets/ui/button.png.meta.vn", meta_text(kUuidB));
    put(module + "/assets/cache/x.png.meta.vn", meta_text(kUuidA));  // the logo's UUID again
  }
  static void put(const std::string& path, const std::string& text) {
    io::write_file(path.c_str(), text.data(), text.size());
  }
};

void register_index() {
  vorn::test::register_test("assets.index", "fixture tree: records, ids, meta files, tags and ignores", [] {
    testing::TestDb t;
    Tree tree;
    DBData& d = t.data();
    const char* ignores[] = {"cache/*", "game: cache/"};
    db::add_ignore(t.handle, ignores, 2);
    vorn::test::LogCapture log(spdlog::level::debug);
    EXPECT("root 0 is the project", db::define_root(t.handle, tree.project.c_str(), "", "") == 0);
    EXPECT("root 1 is the module",
               db::define_root(t.handle, tree.module.c_str(), "assets", "game: ") == 1);
    EXPECT("index_roots answers the number of roots", db::index_roots(t.handle) == 2);
    EXPECT("records in walk order: folders first, hidden, meta and ignored entries left out",
               asset_list(d) ==
                   "image|image/logo.png|vorn.project|vorn.project/project.vn|readme|game: cache/x.png|game: ui|"
                   "game: ui/button.png");
    EXPECT("the pass logs what it found", log.has("for finding 5 assets (of 10 files, now at 5 known assets)"));
    EXPECT("a UUID two assets hold is logged with both paths",
               log.has(std::string("duplicate uuid `") + kUuidA + "` on `" + tree.project + "/image/logo.png` and `" +
                       tree.module + "/assets/cache/x.png`"));
    EXPECT("both roots are marked indexed", d.roots.count >= 2 && d.roots.items[0].indexed == 1 && d.roots.items[1].indexed == 1);
    EXPECT("path, asset and uuid lookups name every record", testing::lookups_agree(d));

    const DBItem* button = record(d, "game: ui/button.png");
    std::string module_root = tree.module + "/assets";
    EXPECT("a module record is named by its prefix and path below the subpath",
               button && str(button->id, button->id_len) == "game: ui/button" && str(button->ext, button->ext_len) == "png" &&
                   button->subtype_len == 0 && str(button->prefix, button->prefix_len) == "game: " &&
                   button->root_index == 1 && !button->is_folder);
    EXPECT("its root text is the module folder and the subpath, its path the file",
               button && str(button->root, button->root_len) == module_root &&
                   str(button->path, button->path_len) == module_root + "/ui/button.png" && button->modified_time > 0);
    const DBItem* project = record(d, "vorn.project/project.vn");
    EXPECT("root 0 names assets by their plain relative path",
               project && str(project->id, project->id_len) == "vorn.project/project" && project->prefix_len == 0 &&
                   str(project->root, project->root_len) == tree.project && project->root_index == 0);
    const DBItem* folder = record(d, "image");
    EXPECT("a folder record has no extension and the folder flag", folder && folder->is_folder && folder->ext_len == 0);

    const DBItem* logo = record(d, "image/logo.png");
    EXPECT("an existing meta file gives the UUID and the tags",
               logo && uuid_text(logo->uuid) == kUuidA && logo->tag_count == 2 && logo->tags[0] == key("edit.read-only") &&
                   logo->tags[1] == key("world"));
    EXPECT("the module's meta file gives its UUID", button && uuid_text(button->uuid) == kUuidB);
    vn::Array<ID32> tagged(vn::default_allocator());
    db::get_tagged(t.handle, key("world"), tagged);
    vn::Array<ID32> below(vn::default_allocator());
    db::tag_descendants(t.handle, key("edit"), below);
    EXPECT("records are listed under their tags, with the tags' hierarchy",
               tagged.count == 1 && tagged.items[0] == key("image/logo.png") && below.count == 2 &&
                   below.items[1] == key("edit.read-only"));

    const DBItem* readme = record(d, "readme");
    EXPECT("a missing meta file is written with the record's new UUID",
               readme && core::uuid_valid(readme->uuid) && meta_uuid(tree.project + "/readme.meta.vn") == uuid_text(readme->uuid));
    EXPECT("a folder's meta file is made inside the folder",
               folder && meta_uuid(tree.project + "/image/folder.meta.vn") == uuid_text(folder->uuid));
    EXPECT("ignored and hidden entries get no meta file",
               !io::exists((tree.project + "/cache/a.png.meta.vn").c_str()) &&
                   !io::exists((tree.project + "/.hidden/secret.png.meta.vn").c_str()));
    int shared = 0;
    for (u64 i = 0; i < d.items.count; ++i)
      for (u64 k = i + 1; k < d.items.count; ++k) shared += d.items.items[i].uuid == d.items.items[k].uuid;
    EXPECT("every other record has its own UUID", shared == 1);
    u64 named = vn::hash::get(d.uuid_index, core::uuid_hash(core::uuid_parse(kUuidA)), (u64)~0ull);
    EXPECT("the later record wins lookups by the shared UUID",
               named < d.items.count && d.items.items[named].asset_key == key("game: cache/x.png"));

    std::string before = asset_list(d);
    EXPECT("index_roots after a pass indexes nothing", db::index_roots(t.handle) == 2 && asset_list(d) == before);

    // The module's file and its meta file go and the module is indexed again: the logo still
    // holds the shared UUID, so the UUID finds it.
    std::filesystem::remove(tree.module + "/assets/cache/x.png");
    std::filesystem::remove(tree.module + "/assets/cache/x.png.meta.vn");
    db::index_root(t.handle, 1);
    DBItem by_shared = db::asset_from_uuid(t.handle, core::uuid_parse(kUuidA));
    EXPECT("a root indexed again without the UUID's holder passes the UUID to the other one",
           !record(d, "game: cache/x.png") && by_shared.asset_key == key("image/logo.png") && testing::lookups_agree(d));
  });

  vorn::test::register_test("assets.index", "a module without meta files names its assets alike in every copy", [] {
    // Two copies of one project and module, as two clones with their own build folders hold them.
    Tree one, two;
    std::string uuids[2][4];
    int v8 = 0;
    Tree* trees[2] = {&one, &two};
    for (int c = 0; c < 2; ++c) {
      testing::TestDb t;
      db::define_root(t.handle, trees[c]->project.c_str(), "", "");
      db::define_root(t.handle, trees[c]->module.c_str(), "assets", "game: ");
      db::index_roots(t.handle);
      DBData& d = t.data();
      const char* assets[4] = {"game: ui", "game: cache/x.png", "game: ui/button.png", "readme"};
      for (int a = 0; a < 4; ++a)
        if (const DBItem* item = record(d, assets[a])) uuids[c][a] = uuid_text(item->uuid);
      const DBItem* ui = record(d, "game: ui");
      v8 += ui && ((ui->uuid.hi >> 12) & 0xF) == 8 && (ui->uuid.lo >> 62) == 2;
      EXPECT("the module's new meta file holds the UUID",
             ui && meta_uuid(trees[c]->module + "/assets/ui/folder.meta.vn") == uuid_text(ui->uuid));
    }
    EXPECT("a module record without a meta file gets the UUID of its asset text in both copies",
           !uuids[0][0].empty() && uuids[0][0] == uuids[1][0] && v8 == 2);
    EXPECT("meta files the module carries are kept",
           uuids[0][1] == kUuidA && uuids[1][1] == kUuidA && uuids[0][2] == kUuidB && uuids[1][2] == kUuidB);
    EXPECT("a project record without a meta file gets a new random UUID in each copy",
           !uuids[0][3].empty() && !uuids[1][3].empty() && uuids[0][3] != uuids[1][3]);
  });

  vorn::test::register_test("assets.index", "ignore globs", [] {
    struct Case {
      const char* pattern;
      const char* text;
      bool match;
    };
    const Case cases[] = {
        {"cache/*", "cache/", true},           // '*' takes the empty run
        {"cache/*", "cache/sub/b.png", true},  // and crosses '/'
        {"cache/", "cache/a.png", false},      // the whole text must match
        {"cache/", "cache/", true},
        {"*.png", "ui/Button.png", true},
        {"*.PNG", "ui/button.png", false},     // case matters
        {"ui/?.png", "ui/\xC3\xA9.png", true}, // '?' is one character, not one byte
        {"ui/?.png", "ui/ab.png", false},
        {"**", "", true},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"game: *", "game: ui/", true},
        {"game: *", "ui/", false},
        {"a\\*", "a\\bc", true},                // a backslash is an ordinary character
    };
    for (const Case& c : cases)
      EXPECT((std::string("glob `") + c.pattern + "` on `" + c.text + "`").c_str(),
                 db::glob_match(c.pattern, c.text, strlen(c.text)) == c.match);

    // A folder skipped by its own text keeps its content; "*" skips both.
    testing::TestDb t;
    io::testing::TempDir temp;
    make_tree(temp.path, {"cache/a.png", "cache/sub/b.png", "keep.png"});
    const char* folder_only[] = {"m: cache/"};
    db::add_ignore(t.handle, folder_only, 1);
    db::add_root_path(t.handle, temp.path.c_str(), "", "m: ");
    EXPECT("ignoring a folder's own text keeps what is below it",
               asset_list(t.data()) == "m: cache/sub|m: cache/sub/b.png|m: cache/a.png|m: keep.png");
    const char* all[] = {"m: cache/*"};
    db::add_ignore(t.handle, all, 1);
    EXPECT("patterns only affect later passes", asset_list(t.data()).find("cache") != std::string::npos);
    db::index_root(t.handle, 0);
    EXPECT("the folder and everything below it are skipped", asset_list(t.data()) == "m: keep.png");
  });

  vorn::test::register_test("assets.index", "listing order: UTF-8 bytes, folders first, names kept as they are", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    // U+E000 sorts before U+1F600 by UTF-8 bytes (but after it by UTF-16 units).
    make_tree(temp.path, {"z/k", "Z/k", "a.png", "B.png", "a\\b.png", "\xEE\x80\x80.png", "\xF0\x9F\x98\x80.png"});
    db::add_root_path(t.handle, temp.path.c_str(), "", "");
    EXPECT("order by bytes, case and backslash kept",
               asset_list(t.data()) == "Z|Z/k|z|z/k|B.png|a.png|a\\b.png|\xEE\x80\x80.png|\xF0\x9F\x98\x80.png");
    const DBItem* back = record(t.data(), "a\\b.png");
    std::string path = temp.path + "/a\\b.png";
    EXPECT("a backslash stays in the path and the asset text",
               back && str(back->path, back->path_len) == path && str(back->id, back->id_len) == "a\\b");
    DBItem found = db::asset_from_path(t.handle, key(path));
    EXPECT("the record is found by its path", found.asset_key == key("a\\b.png"));
    EXPECT("upper and lower case names are two records", record(t.data(), "Z/k") && record(t.data(), "z/k") &&
                                                                        record(t.data(), "Z/k") != record(t.data(), "z/k"));
  });

  // Every byte a name can hold, at its start and inside it: each name is an asset of its own,
  // named by its bytes, with its meta file beside it; only a leading '.' hides a name, and '/'
  // parts a folder from its file.
  vorn::test::register_test("assets.index", "every byte a name can hold names an asset", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    std::vector<std::string> names;
    for (int b = 1; b < 256; ++b) {
      if (b == '/') continue;
      names.push_back(std::string(1, (char)b) + "n");
      if (b != 'n') names.push_back("n" + std::string(1, (char)b));
    }
    for (const std::string& n : names) vorn::test::put_file(temp.path + "/" + n, "x");
    make_tree(temp.path, {"s/n"});
    const bool fifo = mkfifo((temp.path + "/fifo.png").c_str(), 0644) == 0;  // neither a file nor a folder
    db::add_root_path(t.handle, temp.path.c_str(), "", "");
    DBData& d = t.data();
    std::string wrong;
    for (const std::string& n : names) {
      const bool hidden = n == ".n";
      const DBItem* item = record(d, n);
      const std::string path = temp.path + "/" + n;
      const bool indexed = item && str(item->path, item->path_len) == path && !item->is_folder &&
                           meta_uuid(path + ".meta.vn") == uuid_text(item->uuid);
      if (hidden ? item || io::exists((path + ".meta.vn").c_str()) : !indexed) wrong += vorn::test::shown_bytes(n) + " ";
    }
    EXPECT("each name is its asset, with its meta file; `.n` is hidden (wrong: " + wrong + ")", wrong.empty());
    const DBItem* s = record(d, "s");
    EXPECT("a FIFO is no asset", fifo && !record(d, "fifo.png") && !io::exists((temp.path + "/fifo.png.meta.vn").c_str()));
    EXPECT("`s/n` is the folder s and its file n (" + std::to_string(d.items.count) + " records)",
           s && s->is_folder && record(d, "s/n") && d.items.count == names.size() - 1 + 2 && testing::lookups_agree(d));
  });

  // A meta file is left out by its name: "<name>.meta.vn". A name that differs from that in any
  // one byte of the ending is an asset, and so is a folder of that name.
  vorn::test::register_test("assets.index", "only names ending in .meta.vn are meta files", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    const std::string ending = ".meta.vn";
    std::vector<std::string> assets = {"meta.vn", "x.meta.vn.x", "x.meta.vnx"};
    for (size_t i = 0; i < ending.size(); ++i) {
      std::string changed = "x" + ending;
      changed[1 + i] = changed[1 + i] == '.' ? '_' : (char)(changed[1 + i] - 1);
      assets.push_back(changed);
    }
    for (const std::string& a : assets) vorn::test::put_file(temp.path + "/" + a, "x");
    vorn::test::put_file(temp.path + "/x.png", "x");
    vorn::test::put_file(temp.path + "/x.png.meta.vn", meta_text(kUuidA));
    vorn::test::put_file(temp.path + "/lone.meta.vn", meta_text(kUuidB));
    make_tree(temp.path, {"f.meta.vn/"});
    db::add_root_path(t.handle, temp.path.c_str(), "", "");
    DBData& d = t.data();
    for (const std::string& a : assets)
      EXPECT("`" + a + "` is an asset", record(d, a) && !record(d, a)->is_folder && io::exists((temp.path + "/" + a + ".meta.vn").c_str()));
    EXPECT("a folder `f.meta.vn` is an asset", record(d, "f.meta.vn") && record(d, "f.meta.vn")->is_folder);
    EXPECT("`x.png.meta.vn` gives x.png its UUID, `lone.meta.vn` is no asset either",
           record(d, "x.png") && uuid_text(record(d, "x.png")->uuid) == kUuidA && !record(d, "x.png.meta.vn") &&
               !record(d, "lone.meta.vn") && d.items.count == assets.size() + 2);
  });

  vorn::test::register_test("assets.index", "indexing again replaces the root's records", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    std::string a = temp.path + "/a", b = temp.path + "/b";
    make_tree(a, {"one.png", "two.png", "sub/three.png"});
    make_tree(b, {"x.png"});
    db::add_root_path(t.handle, a.c_str(), "", "");
    db::add_root_path(t.handle, b.c_str(), "", "b: ");
    DBData& d = t.data();
    std::string first = asset_list(d);
    UUID one = record(d, "one.png")->uuid;
    db::index_root(t.handle, 0);
    EXPECT("the same records, in the same order, with the same UUIDs",
               asset_list(d) == first && record(d, "one.png") && record(d, "one.png")->uuid == one);
    EXPECT("the lookups still agree", testing::lookups_agree(d));
    std::filesystem::remove(a + "/two.png");
    make_tree(a, {"four.png"});
    db::index_root(t.handle, 0);
    EXPECT("a vanished file leaves, a new one comes, the other root keeps its place",
               asset_list(d) == "sub|sub/three.png|four.png|one.png|b: x.png");
    EXPECT("no lookup names the vanished file",
               !vn::hash::has(d.asset_index, key("two.png")) && testing::lookups_agree(d));
    EXPECT("the database never holds two records of one asset", d.items.count == vn::hash::size(d.asset_index));

    // A second root over the same folder and prefix takes the records over.
    db::add_root_path(t.handle, b.c_str(), "", "b: ");
    EXPECT("a root naming the same assets replaces the other root's records",
               asset_list(d) == "sub|sub/three.png|four.png|one.png|b: x.png" && record(d, "b: x.png")->root_index == 2 &&
                   testing::lookups_agree(d));
  });

  // A project whose links lead out of every root (a folder, a file, the folder above, a loop),
  // one link inside and one into a module root elsewhere, whose file carries its meta file.
  // Before, the one into the module was followed: the module's file became a project asset too,
  // with the module's UUID twice ("duplicate uuid") and a second compile.
  vorn::test::register_test("assets.index", "links are followed only within their own root", [] {
    vorn::test::LinkedProject p;
    if (!p.ok) return (void)VORN_SKIP("assets.index", "links out of the roots", "symbolic links cannot be made here");
    testing::TestDb t;
    std::string module = p.temp.path + "/modules/game";
    make_tree(module, {"module.vn", "assets/ui/button.png"});
    Tree::put(module + "/assets/ui/button.png.meta.vn", meta_text(kUuidB));
    std::filesystem::create_directory_symlink(module + "/assets/ui", p.project + "/ui");
    db::define_root(t.handle, p.project.c_str(), "", "");
    db::define_root(t.handle, module.c_str(), "assets", "game: ");
    DBData& d = t.data();
    const std::vector<std::string> untouched = {"a.txt", "pic.png", "sub/c.txt"};
    auto line = [&](const char* link, const std::string& target) {
      return "`" + p.project + "/" + link + "` links to `" + target + "`, outside every asset root: not followed";
    };
    const std::string into_module = "`" + p.project + "/ui` links to `" + module + "/assets/ui`, inside another asset "
                                    "root, `" + module + "/assets`: not followed";
    const std::string hint = "under `paths` in `vorn.project/modules.vn`, and name it under `modules` there";
    for (int pass = 1; pass <= 2; ++pass) {
      vorn::test::LogCapture log(spdlog::level::warn);
      db::index_roots(t.handle);
      if (pass == 2) db::index_root(t.handle, 0);
      const std::string when = pass == 1 ? "first pass: " : "again: ";
      EXPECT(when + "the records are the project's own (not the inside link's folder again) and the module's own (" +
                 asset_list(d) + ")",
             asset_list(d) == "art|art/real.png|game: ui|game: ui/button.png");
      EXPECT(when + "no UUID is held twice", !log.has("duplicate uuid") && testing::lookups_agree(d));
      EXPECT(when + "nothing was written where the links lead", p.elsewhere_files() == untouched);
      EXPECT(when + "each link out is named once, with where it leads and how to make it a root",
             log.count(line("outside", p.elsewhere)) == 1 && log.count(line("far.png", p.elsewhere + "/pic.png")) == 1 &&
                 log.count(line("up", p.temp.path)) == 1 && log.count(hint) == 3);
      EXPECT(when + "the link into the module is named once as leading into that root", log.count(into_module) == 1);
      EXPECT(when + "the loop is named once as leading nowhere",
             log.count("`" + p.project + "/loop` links to `loop`, which leads nowhere") == 1);
      EXPECT(when + "and no other link is warned about", log.count("` links to `") == 5);
    }

    // Single adds through a link out of their root write nothing there either.
    vorn::test::LogCapture log(spdlog::level::warn);
    const u64 records = d.items.count;
    EXPECT("a file or folder added through a link out of its root is refused",
           db::add_item(t.handle, p.project.c_str(), (p.project + "/outside/a.txt").c_str(), false, false) == -1 &&
               db::add_item(t.handle, p.project.c_str(), (p.project + "/outside").c_str(), true, false) == -1 &&
               db::add_item_with_id(t.handle, "far.png", (p.project + "/far.png").c_str(), false, false) == -1 &&
               db::add_item(t.handle, p.project.c_str(), (p.project + "/ui/button.png").c_str(), false, false) == -1 &&
               d.items.count == records);
    EXPECT("with one line each",
           log.count("` links to `") == 4 && log.count(line("far.png", p.elsewhere + "/pic.png")) == 1 &&
               log.count("`" + p.project + "/ui/button.png` links to `" + module + "/assets/ui/button.png`, inside "
                         "another asset root, `" + module + "/assets`: not followed") == 1);
    EXPECT("and no meta file where they lead", p.elsewhere_files() == untouched);
    EXPECT("a file of its own root is still added",
           db::add_item(t.handle, p.project.c_str(), (p.project + "/art/real.png").c_str(), false, false) >= 0 &&
               db::add_item(t.handle, (module + "/assets").c_str(), (module + "/assets/ui/button.png").c_str(), false,
                            false) >= 0 &&
               d.items.count == records && !log.has("duplicate uuid"));
  });

  // One link in a project at a time, of each kind of target: what it adds to the records and the
  // one line it gives (none for a link inside).
  vorn::test::register_test("assets.index", "each kind of link alone", [] {
    for (const vorn::test::LinkKind& r : vorn::test::link_kinds()) {
      vorn::test::LinkKindProject p(r);
      if (!p.ok) return (void)VORN_SKIP("assets.index", "each kind of link alone", "symbolic links cannot be made here");
      testing::TestDb t;
      db::define_root(t.handle, p.project.c_str(), "", "");
      db::define_root(t.handle, p.module.c_str(), "", "mod: ");
      vorn::test::LogCapture log(spdlog::level::warn);
      db::index_roots(t.handle);
      const std::string records = std::string("art|art/real.png|") + (r.file ? std::string(r.link) + "|" : "") +
                                  "own.png|own2.png|mod: ui|mod: ui/button.png";
      EXPECT(std::string(r.kind) + ": the records (" + asset_list(t.data()) + ")",
             asset_list(t.data()) == records && testing::lookups_agree(t.data()) && !log.has("duplicate uuid"));
      const std::string named = "`" + p.project + "/" + r.link + "` links to `";
      EXPECT(std::string(r.kind) + ": " + (r.line[0] ? "one line" : "no line") + " (" + log.text().substr(0, 300) + ")",
             log.count(named) == (r.line[0] ? 1 : 0) && (!r.line[0] || log.count(r.line) == 1) &&
                 log.count("` links to `") == log.count(named));
      if (!r.folder) {
        // A single add of the link's path answers as the scan did.
        vorn::test::LogCapture again(spdlog::level::warn);
        const bool folder = std::string(r.link) == "l";
        const i32 at = db::add_item(t.handle, p.project.c_str(), (p.project + "/" + r.link).c_str(), folder, false);
        EXPECT(std::string(r.kind) + ": added alone " + (r.line[0] ? "it is refused, with its line" : "it is a record"),
               r.line[0] ? at == -1 && again.count(named) == 1 && again.count(r.line) == 1 : at >= 0 && !again.has(named));
      }
      EXPECT(std::string(r.kind) + ": nothing written where it leads",
             vorn::test::tree_entries(p.elsewhere) == std::vector<std::string>({"pic.png", "sub/", "sub/c.txt"}));
    }
  });

  // A path relative to the working folder is where it says unless a link on it leads elsewhere:
  // a file beside the root is added as it stands, one through a link out of the root refused.
  vorn::test::register_test("assets.index", "single adds by paths relative to the working folder", [] {
    io::testing::TempDir temp;
    make_tree(temp.path, {"project/own.png", "other/y.png"});
    if (symlink("../other/y.png", (temp.path + "/project/far.png").c_str()) != 0)
      return (void)VORN_SKIP("assets.index", "relative single adds", "symbolic links cannot be made here");
    char* before = io::cwd();
    testing::TestDb t;
    db::define_root(t.handle, (temp.path + "/project").c_str(), "", "");
    vorn::test::LogCapture log(spdlog::level::warn);
    const bool moved = io::set_cwd(temp.path.c_str()) == 0;
    const i32 beside = db::add_item_with_id(t.handle, "y.png", "other/y.png", false, false);
    const i32 own = db::add_item(t.handle, "project", "project/own.png", false, false);
    const i32 far = db::add_item_with_id(t.handle, "far.png", "project/far.png", false, false);
    // A root of a one-letter relative path: its records' paths are the root, "/" and the file.
    make_tree(temp.path, {"r/x.png"});
    testing::TestDb rel;
    db::add_root_path(rel.handle, "r", "", "");
    const DBItem* x = record(rel.data(), "x.png");
    const std::string x_path = x ? str(x->path, x->path_len) : "";
    if (before) io::set_cwd(before);
    free(before);
    EXPECT("the working folder is the temporary one", moved);
    EXPECT("a file beside the root is added, its meta file beside it",
           beside >= 0 && record(t.data(), "y.png") && str(record(t.data(), "y.png")->path, record(t.data(), "y.png")->path_len) ==
                                                          "other/y.png" && io::exists((temp.path + "/other/y.png.meta.vn").c_str()));
    EXPECT("a file of the root given with a relative root is added", own >= 0 && record(t.data(), "own.png"));
    EXPECT("a root `r` names its file r/x.png (" + x_path + ")", x_path == "r/x.png" && rel.data().items.count == 1);
    EXPECT("one through a link out of the root is refused with its one line",
           far == -1 && !record(t.data(), "far.png") &&
               log.count("`project/far.png` links to `" + temp.path + "/other/y.png`, outside every asset root") == 1 &&
               log.count("vorn / ") == 1);
  });

  // A database with no root yet takes single adds by their root text: no tree bounds the links,
  // so a file is added where it is and one through a link is refused.
  vorn::test::register_test("assets.index", "single adds into a database without roots", [] {
    io::testing::TempDir temp;
    const std::string root = temp.path + "/p";
    make_tree(temp.path, {"p/a.png", "p/b.png", "q/c.png"});
    if (symlink("../q/c.png", (root + "/c.png").c_str()) != 0)
      return (void)VORN_SKIP("assets.index", "adds without roots", "symbolic links cannot be made here");
    testing::TestDb t;
    vorn::test::LogCapture log(spdlog::level::warn);
    const i32 a = db::add_item(t.handle, root.c_str(), (root + "/a.png").c_str(), false, false);
    const i32 b = db::add_item_with_id(t.handle, "b.png", (root + "/b.png").c_str(), false, false);
    const i32 c = db::add_item(t.handle, root.c_str(), (root + "/c.png").c_str(), false, false);
    const i32 later = db::add_item(t.handle, root.c_str(), (root + "/later.png").c_str(), false, false);
    const DBItem* item = record(t.data(), "a.png");
    EXPECT("a file and a file by its asset text are added, each with its meta file",
           a == 0 && b == 1 && item && item->root_index == 0 && str(item->root, item->root_len) == root &&
               meta_uuid(root + "/a.png.meta.vn") == uuid_text(item->uuid) && io::exists((root + "/b.png.meta.vn").c_str()));
    EXPECT("one through a link is refused, with its one line",
           c == -1 && log.count("`" + root + "/c.png` links to `") == 1 &&
               !io::exists((temp.path + "/q/c.png.meta.vn").c_str()));
    EXPECT("a file not made yet is added, as no link leads it anywhere",
           later == 2 && record(t.data(), "later.png") && t.data().items.count == 3 && log.count("` links to `") == 1);
  });

  // Meta files that link out of the roots: to a file that is no meta file, to a valid meta file
  // in a sibling sharing the project's prefix, to nowhere and to themselves. Read, each would
  // give the nil UUID (or another folder's id), written, it would put a file outside.
  vorn::test::register_test("assets.index", "an asset whose meta file links out is left out, never given the nil id", [] {
    vorn::test::LinkedProject p;
    if (!p.ok) return (void)VORN_SKIP("assets.index", "meta files linking out", "symbolic links cannot be made here");
    const std::string sibling = p.project + "-art";  // shares the project's prefix
    make_tree(p.project, {"doc.md", "notes.md", "gone.md", "self.md", "pic.png"});
    make_tree(sibling, {"x.png"});
    vorn::test::put_file(sibling + "/x.png.meta.vn", meta_text("5b0e7c1a-3d2f-4e8a-9b6c-1a2b3c4d5e6f"));
    struct Row {
      const char* asset;
      std::string target;  // the meta file's link text
      std::string named;   // where the line says it leads
      bool resolved;
    };
    const std::vector<Row> rows = {
        {"doc.md", p.elsewhere + "/pic.png", p.elsewhere + "/pic.png", true},
        {"notes.md", "../elsewhere/a.txt", p.elsewhere + "/a.txt", true},
        {"pic.png", "../project-art/x.png.meta.vn", sibling + "/x.png.meta.vn", true},
        {"gone.md", p.elsewhere + "/gone.meta.vn", p.elsewhere + "/gone.meta.vn", false},
        {"self.md", "self.md.meta.vn", "self.md.meta.vn", false},
    };
    bool made = true;
    for (const Row& r : rows)
      made &= symlink(r.target.c_str(), (p.project + "/" + r.asset + ".meta.vn").c_str()) == 0;
    EXPECT("the meta links are made", made);
    testing::TestDb t;
    db::define_root(t.handle, p.project.c_str(), "", "");
    DBData& d = t.data();
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      db::index_roots(t.handle);
      for (const Row& r : rows) {
        const std::string meta = p.project + "/" + r.asset + ".meta.vn";
        const std::string line = "`" + meta + "` links to `" + r.named + "`" +
                                 (r.resolved ? ", outside every asset root: not followed" : ", which leads nowhere");
        EXPECT(std::string(r.asset) + ": not indexed, its link named once",
               !vn::hash::has(d.asset_index, strings::add(r.asset)) && log.count(line) == 1);
      }
    }
    bool nil = false;
    for (const DBItem& item : d.items) nil |= !core::uuid_valid(item.uuid);
    EXPECT("no record holds the nil UUID (" + asset_list(d) + ")", !nil && testing::lookups_agree(d));
    EXPECT("the project's own image keeps its place", vn::hash::has(d.asset_index, strings::add("art/real.png")));
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      const u64 records = d.items.count;
      bool all_refused = true;
      for (const Row& r : rows)
        all_refused &= db::add_item(t.handle, p.project.c_str(), (p.project + "/" + r.asset).c_str(), false, false) == -1 &&
                       db::add_item_with_id(t.handle, r.asset, (p.project + "/" + r.asset).c_str(), false, false) == -1;
      EXPECT("single adds of those assets are refused too", all_refused && d.items.count == records);
      EXPECT("each with one line naming its meta file's link, once",
             log.count("doc.md.meta.vn` links to `" + p.elsewhere + "/pic.png`, outside every asset root: `") == 1 &&
                 log.count("pic.png.meta.vn` links to `" + sibling + "/x.png.meta.vn`, outside every asset root: `") == 1 &&
                 log.count("gone.md.meta.vn` links to `" + p.elsewhere + "/gone.meta.vn`, which leads nowhere") == 1 &&
                 log.count("is not written through it") == rows.size());
    }
    EXPECT("nothing was written where the links lead",
           p.elsewhere_files() == std::vector<std::string>({"a.txt", "pic.png", "sub/c.txt"}) &&
               vorn::test::get_file(sibling + "/x.png.meta.vn") == meta_text("5b0e7c1a-3d2f-4e8a-9b6c-1a2b3c4d5e6f"));
    bool links = true;
    for (const Row& r : rows) links &= vorn::test::is_link(p.project + "/" + r.asset + ".meta.vn");
    EXPECT("every meta link is left a link", links);
  });

  vorn::test::register_test("assets.index", "refusals: dead handle, bad root index, missing folder, file outside its root", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    make_tree(temp.path, {"root/in.png", "rootx/out.png", "other/out.png"});
    std::string root = temp.path + "/root";
    db::define_root(t.handle, root.c_str(), "", "");
    u32 dead = db::init();
    db::destroy(dead);
    struct Case {
      const char* name;
      std::function<void()> run;
      const char* line;
    };
    std::string outside = temp.path + "/other/out.png", sibling = temp.path + "/rootx/out.png";
    std::string climbed = root + "/../rootx/out.png";
    const Case cases[] = {
        {"index_root of a dead handle", [&] { db::index_root(dead, 0); }, "index root refused: database handle"},
        {"index_roots of a dead handle", [&] { db::index_roots(dead); }, "index roots refused: database handle"},
        {"add_item of a dead handle", [&] { db::add_item(dead, root.c_str(), (root + "/in.png").c_str(), false); },
         "add item refused: database handle"},
        {"a negative root index", [&] { db::index_root(t.handle, -1); }, "index root refused: -1 is not a root"},
        {"a root index past the roots", [&] { db::index_root(t.handle, 7); }, "index root refused: 7 is not a root"},
        {"a file outside the root", [&] { db::add_item(t.handle, root.c_str(), outside.c_str(), false); },
         "expected file to be absolute"},
        {"a sibling folder sharing the root's name as a prefix",
         [&] { db::add_item(t.handle, root.c_str(), sibling.c_str(), false); }, "expected file to be absolute"},
        {"the root folder itself", [&] { db::add_item(t.handle, root.c_str(), root.c_str(), true); },
         "expected file to be absolute"},
        {"the root itself, given with a trailing slash",
         [&] { db::add_item(t.handle, (root + "/").c_str(), (root + "/").c_str(), true); }, "expected file to be absolute"},
        {"a sibling, the root given with a trailing slash",
         [&] { db::add_item(t.handle, (root + "/").c_str(), sibling.c_str(), false); }, "expected file to be absolute"},
        {"a path climbing into the sibling with ..",
         [&] { db::add_item(t.handle, root.c_str(), climbed.c_str(), false); }, "expected file to be absolute"},
        {"a path climbing out to a file not made yet",
         [&] { db::add_item(t.handle, root.c_str(), (root + "/../other/new.png").c_str(), false); },
         "expected file to be absolute"},
        {"a . segment", [&] { db::add_item(t.handle, root.c_str(), (root + "/./in.png").c_str(), false); },
         "expected file to be absolute"},
    };
    for (const Case& c : cases) {
      vorn::test::LogCapture log(spdlog::level::err);
      c.run();
      EXPECT((std::string(c.name) + ": refused with a log line").c_str(), log.has(c.line));
      EXPECT((std::string(c.name) + ": nothing added").c_str(), t.data().items.count == 0);
    }
    EXPECT("the refused files got no meta file", !io::exists((outside + ".meta.vn").c_str()) &&
                                                                 !io::exists((sibling + ".meta.vn").c_str()) &&
                                                                 !io::exists((temp.path + "/other/new.png.meta.vn").c_str()));
    // Only a whole "." or ".." segment climbs: names that merely hold dots are files of the root.
    for (const char* name : {"...", "..a", "a..", ".a", "a.", "a.b"}) {
      const std::string file = root + "/in/" + name + "/x.png";
      make_tree(root, {(std::string("in/") + name + "/x.png").c_str()});
      const std::string asset = std::string("in/") + name + "/x.png";
      EXPECT(std::string("a segment `") + name + "` is added",
             db::add_item(t.handle, root.c_str(), file.c_str(), false, false) >= 0 && record(t.data(), asset));
      db::remove_item(t.handle, asset.c_str());
    }
    DBItem made = db::make_item(t.handle, root.c_str(), outside.c_str(), false);
    EXPECT("make_item of a file outside its root is the empty record", made.root_index == -1 && made.path == nullptr);

    std::string missing = temp.path + "/nowhere";
    i32 r = db::add_root_path(t.handle, missing.c_str(), "assets", "");
    EXPECT("a root folder that does not exist adds nothing and is marked indexed",
               r == 1 && t.data().items.count == 0 && t.data().roots.items[1].indexed == 1);
  });

  vorn::test::register_test("assets.index", "adding and removing records", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    DBData& d = t.data();
    std::string root = temp.path + "/p";
    make_tree(root, {"image/logo.png", "a.png", "b.png", "c.png", "folder/", "dup1.png", "dup2.png", "broken.png"});
    Tree::put(root + "/image/logo.png.meta.vn", meta_text(kUuidA, {"world"}));
    Tree::put(root + "/folder/folder.meta.vn", meta_text(kUuidB));
    db::define_root(t.handle, root.c_str(), "", "");
    const char* r = root.c_str();

    EXPECT("a meta file is never a record",
               db::add_item(t.handle, r, (root + "/image/logo.png.meta.vn").c_str(), false) == -1 && d.items.count == 0);
    EXPECT("adding a file reads its meta file",
               db::add_item(t.handle, r, (root + "/image/logo.png").c_str(), false, false) == 0 &&
                   uuid_text(d.items.items[0].uuid) == kUuidA && d.items.items[0].tag_count == 1);
    EXPECT("a folder's meta file is read from inside it",
               db::add_item(t.handle, r, (root + "/folder").c_str(), true, false) == 1 &&
                   uuid_text(d.items.items[1].uuid) == kUuidB && d.items.items[1].is_folder);

    db::add_item(t.handle, r, (root + "/a.png").c_str(), false);
    std::string made = meta_uuid(root + "/a.png.meta.vn");
    const DBItem* a = record(d, "a.png");
    EXPECT("a missing meta file is written with a new UUID", a && !made.empty() && uuid_text(a->uuid) == made);
    u64 count = d.items.count;
    DBTimes times;
    times.time = 5;
    vn::hash::set(d.times, key("a.png"), times);
    EXPECT("adding again reports the dropped times record", db::add_item(t.handle, r, (root + "/a.png").c_str(), false) == 1);
    a = record(d, "a.png");
    EXPECT("adding again finds the UUID and replaces the record",
               a && uuid_text(a->uuid) == made && d.items.count == count && testing::lookups_agree(d) &&
                   !vn::hash::has(d.times, key("a.png")));
    EXPECT("without times to drop the add answers 0", db::add_item(t.handle, r, (root + "/a.png").c_str(), false) == 0);

    // The asset memory keeps an asset's identity when its meta file is lost.
    UUID remembered = core::uuid_parse("3b241101-e2bb-4255-8caf-4136c566a962");
    vn::array::push(d.memory, DBMemory{remembered, key("b.png")});
    db::add_item(t.handle, r, (root + "/b.png").c_str(), false);
    std::filesystem::remove(root + "/b.png.meta.vn");
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::add_item(t.handle, r, (root + "/b.png").c_str(), false);
      EXPECT("the re-add logs that it kept the identity", log.has("re-add kept identity for b.png"));
    }
    const DBItem* b = record(d, "b.png");
    EXPECT("a re-added file takes its remembered UUID and its meta file is rewritten with it",
               b && b->uuid == remembered && meta_uuid(root + "/b.png.meta.vn") == uuid_text(remembered));

    // Two meta files with one UUID.
    Tree::put(root + "/dup1.png.meta.vn", meta_text(kUuidA));
    Tree::put(root + "/dup2.png.meta.vn", meta_text(kUuidA));
    {
      vorn::test::LogCapture log(spdlog::level::err);
      db::add_item(t.handle, r, (root + "/dup1.png").c_str(), false);
      EXPECT("a UUID another asset holds is logged", log.has("duplicate uuid `" + std::string(kUuidA) + "` on `" + root + "/image/logo.png` and `" + root + "/dup1.png`"));
    }
    db::add_item(t.handle, r, (root + "/dup2.png").c_str(), false);
    u64 newest = vn::hash::get(d.uuid_index, core::uuid_hash(core::uuid_parse(kUuidA)), (u64)~0ull);
    EXPECT("the newest record wins lookups by UUID, both stay",
               newest < d.items.count && d.items.items[newest].asset_key == key("dup2.png") && record(d, "dup1.png"));
    EXPECT("removing the record the UUID names passes it to another holder",
           db::remove_item(t.handle, "dup2.png") && testing::lookups_agree(d) &&
               db::asset_from_uuid(t.handle, core::uuid_parse(kUuidA)).asset_key != 0);

    // A damaged meta file is kept, so its asset has the zero UUID: said once, naming the asset;
    // the UUID index stays without it, and its asset text and path still find it.
    Tree::put(root + "/broken.png.meta.vn", "uuid = 5\n");
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      db::add_item(t.handle, r, (root + "/broken.png").c_str(), false);
      const std::string said = "`broken.png` has no valid uuid", text = log.text();
      size_t first = text.find(said);
      EXPECT("an asset without a valid UUID is logged once, by name",
             first != std::string::npos && text.find(said, first + 1) == std::string::npos);
    }
    DBItem broken = db::asset_from_path(t.handle, key(root + "/broken.png"));
    EXPECT("it is found by its path and asset text",
           str(broken.asset, broken.asset_len) == "broken.png" && !core::uuid_valid(broken.uuid) &&
               db::has(t.handle, key("broken.png")));
    EXPECT("but not by the zero UUID, which the UUID index never holds",
           db::asset_from_uuid(t.handle, UUID{}).asset == nullptr && !vn::hash::has(d.uuid_index, core::uuid_hash(UUID{})) &&
               testing::lookups_agree(d));

    // add_item_with_id: the longest prefix names the root.
    std::string mod = temp.path + "/mod";
    make_tree(mod, {"assets/x.png"});
    db::define_root(t.handle, mod.c_str(), "", "g");
    db::define_root(t.handle, mod.c_str(), "assets", "game: ");
    i32 at = db::add_item_with_id(t.handle, "game: x.png", (mod + "//assets/x.png").c_str(), false, false);
    const DBItem* x = at >= 0 ? &d.items.items[at] : nullptr;
    EXPECT("an asset text takes the root of its longest prefix",
               x && x->root_index == 2 && str(x->prefix, x->prefix_len) == "game: " &&
                   str(x->root, x->root_len) == mod + "/assets" && str(x->path, x->path_len) == mod + "/assets/x.png" &&
                   str(x->id, x->id_len) == "game: x");

    // make_item builds without reading meta files or adding.
    u64 before = d.items.count;
    DBItem item = db::make_item(t.handle, (root + "/").c_str(), (root + "//c.png").c_str(), false);
    EXPECT("make_item: the record of the file, zero UUID, no tags, nothing added",
               str(item.asset, item.asset_len) == "c.png" && str(item.path, item.path_len) == root + "/c.png" &&
                   !core::uuid_valid(item.uuid) && item.tag_count == 0 && item.root_index == 0 && d.items.count == before &&
                   !io::exists((root + "/c.png.meta.vn").c_str()));
    db_free_item(item);

    // Removing the record at index 0 of three moves the third into its place.
    testing::TestDb small;
    db::define_root(small.handle, root.c_str(), "", "");
    for (const char* f : {"a.png", "b.png", "c.png"}) db::add_item(small.handle, r, (root + "/" + f).c_str(), false);
    EXPECT("remove_item of a record answers true", db::remove_item(small.handle, "a.png"));
    DBData& s = small.data();
    const DBItem& moved = s.items.items[0];
    EXPECT("the last record takes the freed index and its lookups follow",
               asset_list(s) == "c.png|b.png" && vn::hash::get(s.path_index, moved.path_key, (u64)9) == 0 &&
                   vn::hash::get(s.asset_index, moved.asset_key, (u64)9) == 0 &&
                   vn::hash::get(s.uuid_index, core::uuid_hash(moved.uuid), (u64)9) == 0 && testing::lookups_agree(s));
    EXPECT("removing an unknown asset answers false and changes nothing",
               !db::remove_item(small.handle, "a.png") && s.items.count == 2);
    // Two records sharing a UUID: with the one the UUID names gone, the other, last, moves into
    // a freed index and is still found by its asset text and its path.
    {
      vorn::test::LogCapture quiet(spdlog::level::err);
      for (const char* f : {"dup1.png", "dup2.png"}) db::add_item(small.handle, r, (root + "/" + f).c_str(), false);
    }
    db::remove_item(small.handle, "dup2.png");
    db::remove_item(small.handle, "c.png");
    EXPECT("a record sharing a removed record's UUID moves into a freed index and is found",
           asset_list(s) == "dup1.png|b.png" && db::asset_from_id(small.handle, key("dup1.png")).asset_key == key("dup1.png") &&
               db::asset_from_path(small.handle, key(root + "/dup1.png")).asset_key == key("dup1.png"));
  });
}

// --- entries a start cannot list ----------------------------------------------------------------

// Folders of 200-byte names below folder, made, until the path is within 220 bytes of `length`.
std::string long_folder(const std::string& folder, size_t length) {
  std::string path = folder;
  while (length - path.size() > 220) path += "/" + std::string(200, 'd');
  std::filesystem::create_directories(path);
  return path;
}

// A file path of exactly `length` bytes below folder: long_folder, then a file name ending in
// `ext`.
std::string long_file_path(const std::string& folder, size_t length, const char* ext) {
  const std::string path = long_folder(folder, length);
  return path + "/" + std::string(length - path.size() - 1 - strlen(ext), 'f') + ext;
}

// The line of an asset left out for a meta file past the listing's limit.
std::string meta_refused_line(const std::string& asset, const std::string& meta) {
  return "vorn / assets / db / `" + asset + "` is left out: its meta file `" + meta + "` could not be listed (its path is " +
         std::to_string(meta.size()) + " bytes, the most a listing holds is 4095), so none is written and the asset is "
         "neither indexed nor compiled. Shorten its path\n";
}

// The line of what a scan could not list.
std::string unlisted_line(const std::string& path, const std::string& reason) {
  return "vorn / assets / db / `" + path + "` cannot be listed (" + reason + "): left out with everything below it "
         "(nothing there is indexed, compiled or watched), the rest is listed\n";
}

// Whether anything stands at path, looked up by descriptor (the path may pass the system's limit).
bool stands(const std::string& path) {
  const size_t slash = path.rfind('/');
  const int dir = vorn::test::open_folder_deep(path.substr(0, slash));
  struct stat st;
  const bool there = dir >= 0 && fstatat(dir, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (dir >= 0) close(dir);
  return there;
}

// One start of a project: a fresh database over it, its development build with one compiler of
// ".txt" files (their bytes as they are), and what was loaded ("<id>=<bytes>", sorted), with the
// warning lines logged.
struct Start {
  std::vector<std::string> loaded;
  DevBuildReport report;
  vorn::test::LogCapture log{spdlog::level::warn};
  explicit Start(const std::string& project) {
    testing::TestDb t;
    testing::ScopedRegistry registry;
    db::define_root(t.handle, project.c_str(), "", "");
    AssetCompiler c;
    c.type = "unlisted text";
    c.version = "1";
    c.extensions = "txt";
    c.output_type = "vorn: type/unlisted text.asset";
    c.compile = [](const DBItem& item, vn::Array<u8>& out, std::string&) {
      u64 size = 0;
      u8* bytes = io::read_file(item.path, &size);
      if (bytes) vn::array::append(out, bytes, size);
      free(bytes);
      return bytes != nullptr;
    };
    const u32 compiler = register_compiler(c);
    register_loader(key(c.output_type), [&](ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>& data, ID32) {
      testing::append_loaded(loaded, type, data);
    });
    report = dev_build(t.handle, key("unlisted"), false);
    unregister_compiler(compiler);
    std::sort(loaded.begin(), loaded.end());
    clear_reloaded();
    vorn::frame::flush_tick_queue();
  }
};

// A project of three text files and one entry a start cannot take, started twice: what is
// wrong ("" when nothing), given the lines each start must give once for that entry and the
// paths no start may leave a file at.
std::string two_starts(const std::string& project, const std::vector<std::string>& lines,
                       const std::vector<std::string>& never) {
  const std::vector<std::string> kept = {"a=a.txt", "c=c.txt", "sub/b=sub/b.txt"};
  std::string wrong;
  for (int n = 1; n <= 2; ++n) {
    Start s(project);
    const std::string when = n == 1 ? "first start: " : "next start: ";
    std::string got;
    for (const std::string& l : s.loaded) got += l + " ";
    if (!s.report.ok || s.loaded != kept) wrong += when + "loaded " + got + "; ";
    for (const std::string& line : lines)
      if (s.log.count_line(line) != 1) wrong += when + "not once: " + line.substr(0, 160) + "...; ";
    if (s.log.has("vorn / io / list")) wrong += when + "a listing failed; ";
    if (s.log.count("cannot be listed") + s.log.count("is left out: its meta file") != lines.size())
      wrong += when + "other lines: " + s.log.text().substr(0, 400) + "; ";
  }
  for (const std::string& path : never)
    if (stands(path)) wrong += "a file at " + path.substr(0, 60) + "...; ";
  return wrong;
}

void register_unlisted() {
  // Before, each made the listing of the whole project fail: the start built nothing of it.
  vorn::test::register_test("assets.index", "what a start cannot list is left out, every other asset is built", [] {
    struct Case {
      const char* name;
      // Lays the entry out below the project; fills the lines and the paths no file may stand at.
      std::function<void(const std::string& project, std::vector<std::string>& lines, std::vector<std::string>& never)>
          lay_out;
    };
    const Case cases[] = {
        {"a source at a path of 4,090 bytes, whose meta file would take 4,098",
         [](const std::string& project, std::vector<std::string>& lines, std::vector<std::string>& never) {
           const std::string source = long_file_path(project, 4090, ".txt");
           vorn::test::put_file(source, "long");
           lines = {meta_refused_line(source.substr(project.size() + 1), source + ".meta.vn")};
           never = {source + ".meta.vn"};
         }},
        {"that source with a meta file of 4,098 bytes an earlier start wrote",
         [](const std::string& project, std::vector<std::string>& lines, std::vector<std::string>&) {
           const std::string source = long_file_path(project, 4090, ".txt");
           vorn::test::put_file(source, "long");
           const std::string meta = source + ".meta.vn", folder = source.substr(0, source.rfind('/'));
           const int dir = vorn::test::open_folder_deep(folder);
           const int fd = dir >= 0 ? openat(dir, meta.c_str() + folder.size() + 1, O_WRONLY | O_CREAT, 0644) : -1;
           const std::string text = testing::meta_text(kUuidA);
           EXPECT("the old meta file is made", fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size());
           if (fd >= 0) close(fd);
           if (dir >= 0) close(dir);
           lines = {unlisted_line(meta, "its path is 4098 bytes, the most a listing holds is 4095"),
                    meta_refused_line(source.substr(project.size() + 1), meta)};
         }},
        {"a folder nest 10,000 deep",
         [](const std::string& project, std::vector<std::string>& lines, std::vector<std::string>& never) {
           // Below long folders, so that the listing meets its limit some 150 folders down
           // (each of which writes a meta file) rather than 2,000.
           const std::string base = long_folder(project, 3800);
           EXPECT("the nest is made", vorn::test::make_nest(base, 1, "nest") &&
                                          vorn::test::make_nest(base + "/nest", 9999, "a"));
           // Each folder down to the listing's limit is a record, but not one whose meta file
           // (inside it) would pass the limit; the first folder past it is not listed.
           std::string folder = base + "/nest";
           for (; folder.size() + 2 <= io::kPathMax; folder += "/a") {
             const std::string child = folder + "/a";
             if (child.size() + strlen("/folder.meta.vn") > io::kPathMax)
               lines.push_back(meta_refused_line(child.substr(project.size() + 1), child + "/folder.meta.vn"));
           }
           lines.push_back(unlisted_line(folder + "/a", "its path is " + std::to_string(folder.size() + 2) +
                                                             " bytes, the most a listing holds is 4095"));
           never = {folder + "/folder.meta.vn"};
         }},
    };
    for (const Case& c : cases) {
      io::testing::TempDir temp;
      const std::string project = temp.path + "/project";
      make_tree(project, {"a.txt", "c.txt", "sub/b.txt"});
      std::vector<std::string> lines, never;
      c.lay_out(project, lines, never);
      const std::string wrong = two_starts(project, lines, never);
      EXPECT(std::string(c.name) + ": " + (wrong.empty() ? "every other asset built, the entry named" : wrong),
             wrong.empty());
    }
  });

  // Written by descriptor, such a file could be made, and the next listing of its folder fails.
  vorn::test::register_test("assets.index", "the engine writes no file of its own past the listing's limits", [] {
    testing::TestDb t;
    io::testing::TempDir temp;
    db::define_root(t.handle, temp.path.c_str(), "", "");
    const std::string at_limit = long_file_path(temp.path, io::kPathMax, ".bin"), past = at_limit + "x";
    const std::string folder_past = at_limit.substr(0, at_limit.rfind('/')) + "/" + std::string(240, 'g');
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("a file at the limit is written", db::write_own(at_limit.c_str(), "a", 1, "assets / build") == io::Beneath::done &&
                                               stands(at_limit));
    const io::Beneath got = db::write_own(past.c_str(), "b", 1, "assets / build", true);
    EXPECT("one a byte past it is refused and not written",
           got == io::Beneath::too_long && io::refused(got) && !stands(past));
    EXPECT("a folder past it is not made", !db::make_own_directory((folder_past + "/sub").c_str(), "assets / db") &&
                                               !stands(folder_past + "/sub"));
    EXPECT("each with its one line",
           log.count_line("vorn / assets / build / `" + past + "` is not written: no listing could name it again (its "
                          "path is 4096 bytes, the most a listing holds is 4095). Shorten the path\n") == 1 &&
               log.count_line("vorn / assets / db / `" + folder_past + "/sub` is not written: no listing could name it "
                              "again (its path is " + std::to_string(folder_past.size() + 4) +
                              " bytes, the most a listing holds is 4095). Shorten the path\n") == 1 &&
               log.count("vorn / ") == 2);
  });

  // The build folder and the project's memory file behind a link out of the roots: a start
  // builds nothing through the one and neither reads nor writes the other, with the link named.
  vorn::test::register_test("assets.index", "a build folder or memory file linking out is not used", [] {
    struct Row {
      const char* what;
      const char* link;    // in the project
      const char* target;  // below the folder elsewhere
    };
    const Row rows[] = {
        {"the build folder", ".vorn/build", "build"},
        {"the memory file", "vorn.project/assets.vn", "assets.vn"},
    };
    for (const Row& r : rows) {
      io::testing::TempDir temp;
      const std::string project = temp.path + "/project", elsewhere = temp.path + "/elsewhere";
      make_tree(project, {"a.txt", "c.txt", "sub/b.txt", ".vorn/", "vorn.project/"});
      make_tree(elsewhere, {"build/"});
      // A memory of the identity of new.txt, made later: read, new.txt would take it.
      vorn::test::put_file(elsewhere + "/assets.vn", "[{ " + std::string(kUuidA) + " = \"new.txt\" }]\n");
      const std::string link = project + "/" + r.link;
      if (symlink((elsewhere + "/" + r.target).c_str(), link.c_str()) != 0)
        return (void)VORN_SKIP("assets.index", "own files linking out", "symbolic links cannot be made here");
      const std::vector<std::string> before = vorn::test::tree_entries(elsewhere);
      const std::string memory = vorn::test::get_file(elsewhere + "/assets.vn");
      const std::string what = std::string(r.what) + ": ";
      std::string uuid;
      {
        Start s(project);
        EXPECT(what + "its link is named, as what is not written through it (" + s.log.text().substr(0, 300) + ")",
               s.log.count("`" + link + "` links to `" + elsewhere + "/" + r.target + "`, outside every asset root: `" +
                           link + "` is not written through it") == 1 &&
                   s.log.count("is not written through it") == 1);
        // A database committed as a start commits, then a new file added.
        testing::TestDb t;
        db::define_root(t.handle, project.c_str(), "", "");
        db::commit(t.handle);
        vorn::test::put_file(project + "/new.txt", "new");
        const i32 at = db::add_item(t.handle, project.c_str(), (project + "/new.txt").c_str(), false, false);
        if (at >= 0) uuid = uuid_text(t.data().items.items[at].uuid);
      }
      EXPECT(what + "a new file's identity is its own (" + uuid + ")", !uuid.empty() && uuid != kUuidA);
      EXPECT(what + "nothing is written where it leads",
             vorn::test::tree_entries(elsewhere) == before && vorn::test::get_file(elsewhere + "/assets.vn") == memory &&
                 vorn::test::is_link(link));
    }
  });

  // Root reads any folder: the child lays the project out as root, then becomes an ordinary user.
  vorn::test::register_test("assets.index", "an unreadable folder is left out, every other asset is built", [] {
    io::testing::TempDir temp;
    const vorn::test::ChildResult r = vorn::test::run_child([&] {
      const std::string project = temp.path + "/project", locked = project + "/locked";
      make_tree(project, {"a.txt", "c.txt", "sub/b.txt", "locked/d.txt"});
      for (const std::string& folder : {temp.path, project, project + "/sub"}) chmod(folder.c_str(), 0777);
      chmod(locked.c_str(), 0);
      const std::string why = vorn::test::become_ordinary_user();
      DIR* open = why.empty() ? opendir(locked.c_str()) : nullptr;
      if (!why.empty() || open) {
        if (open) closedir(open);
        printf("skip|%s\n", why.empty() ? "a folder of mode 000 can be read here" : why.c_str());
        return;
      }
      const std::string wrong = two_starts(project, {unlisted_line(locked, "Permission denied")}, {});
      printf("seen|%s|\n", wrong.empty() ? "ok" : wrong.c_str());
    }, vorn::test::kChildStdout);
    const size_t skip = r.out.find("skip|");
    if (skip != std::string::npos)
      return (void)VORN_SKIP("assets.index", "an unreadable folder",
                             r.out.substr(skip + 5, r.out.find('\n', skip) - skip - 5).c_str());
    EXPECT("the folder of mode 000 is named once a start, every other asset built (" + r.out.substr(0, 600) + ")",
           r.clean() && r.out.find("seen|ok|") != std::string::npos);
  });
}

VORN_TEST_REGISTRAR(register_index);
VORN_TEST_REGISTRAR(register_unlisted);

}  // namespace

}}  // namespace VORN_UNIT
