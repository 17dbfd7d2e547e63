// Queries: the list operations, `filter` over a query block (tag groups, limits, reference
// bounds, folder mode, patterns), the asset-state block, lookups by path and root, and the
// modified view.

#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.query");

namespace {

using namespace vorn;
using namespace vorn::assets;
using blocks::BlockInstance;
using blocks::BlockStruct;
using testing::make_tree;
using testing::meta_text;


ID32 key(const char* text) { return strings::add(text); }
ID32 key(const std::string& text) { return strings::add(text.c_str()); }

const char kQueryBlock[] = R"(block = { fields = [
  { name = "ext" type = "string" }
  { name = "subtype" type = "string" }
  { name = "root" type = "string" }
  { name = "all_tags" type = "[string]" count = 0 default = [] }
  { name = "any_tags" type = "[string]" count = 0 default = [] }
  { name = "exclude_tags" type = "[string]" count = 0 default = [] }
  { name = "id_pattern" type = "string" }
  { name = "path_pattern" type = "string" }
  { name = "min_references" type = "number" default = -1 }
  { name = "max_references" type = "number" default = -1 }
  { name = "min_referenced_by" type = "number" default = -1 }
  { name = "max_referenced_by" type = "number" default = -1 }
  { name = "folder_mode" type = "number" default = 0 }
  { name = "limit" type = "number" default = 0 }
  { name = "type" type = "string" }
  { name = "version" type = "string" }
  { name = "results" type = "[id32]" count = 0 default = [] }
  { name = "elapsed_ms" type = "number" default = -1 }
] })";

const char kStateBlock[] = R"(block = { fields = [
  { name = "asset" type = "id32" }
  { name = "found" type = "boolean" }
  { name = "path" type = "string" }
  { name = "compiled_time" type = "number" }
  { name = "compiled_hash" type = "string" }
  { name = "recorded_time" type = "number" }
  { name = "dirty" type = "boolean" }
  { name = "file_exists" type = "boolean" }
  { name = "file_time" type = "number" }
  { name = "file_hash" type = "string" }
] })";

BlockStruct make_block(const char* name, const char* text) {
  if (!blocks::has_block(key(name))) blocks::define(key(name), text, strlen(text));
  return blocks::create(key(name));
}

i32 field(BlockStruct b, const char* name) { return blocks::get_field_index(b, key(name)); }

// A tree with tags in its meta files under a project root and a module root.
struct Db : testing::TestDb {
  io::testing::TempDir temp;
  std::string project = temp.path + "/p";
  std::string module = temp.path + "/mod";
  Db() {
    make_tree(project, {"img/a.png", "img/b.jpg", "img/c.png", "plain/", "sheet.atlas/", "ui.input.vn", "notes.txt"});
    for (int i = 0; i < 10; ++i) make_tree(project, {("many/m" + std::to_string(i) + ".dat").c_str()});
    make_tree(module, {"assets/z.png"});
    put("img/folder.meta.vn", meta_text("5a9c8b2e-1d3f-4e6a-9b7c-2f4e6a8c0d1e", {"edit"}));
    put("img/a.png.meta.vn", meta_text("6b0d9c3f-2e4a-4f7b-8c8d-3a5f7b9d1e2f", {"edit.read-only"}));
    put("img/b.jpg.meta.vn", meta_text("7c1e0d4a-3f5b-4a8c-9d9e-4b6a8c0e2f3a", {"world"}));
    put("img/c.png.meta.vn", meta_text("8d2f1e5b-4a6c-4b9d-8e0f-5c7b9d1f3a4b", {"edit.read-only", "world.sky"}));
    db::define_root(handle, project.c_str(), "", "");
    db::define_root(handle, module.c_str(), "assets", "m: ");
    db::index_roots(handle);
  }
  void put(const char* rel, const std::string& text) {
    std::string path = project + "/" + rel;
    io::write_file(path.c_str(), text.data(), text.size());
  }
  static std::string names(const vn::Array<DBItem>& items) {
    std::string s;
    for (const DBItem& item : items) s += (s.empty() ? "" : "|") + std::string(item.asset, (size_t)item.asset_len);
    return s;
  }
};

// One query row: fields set by the case, then the results as asset texts.
struct Query {
  BlockStruct block;
  BlockInstance row;
  explicit Query(BlockStruct b) : block(b), row(blocks::add(b)) {}
  Query& text(const char* name, const char* value) {
    blocks::field_set<u32>(block, row, field(block, name), 0, key(value));
    return *this;
  }
  Query& number(const char* name, f64 value) {
    blocks::field_set<f64>(block, row, field(block, name), 0, value);
    return *this;
  }
  Query& tags(const char* name, std::initializer_list<const char*> tags) {
    i32 f = field(block, name);
    blocks::field_array_resize(block, row, f, (i32)tags.size());
    i32 i = 0;
    for (const char* t : tags) blocks::field_set<u32>(block, row, f, i++, key(t));
    return *this;
  }
  std::string results() const {
    i32 f = field(block, "results");
    std::string s;
    for (i32 i = 0, n = blocks::field_array_count(block, row, f); i < n; ++i) {
      ID32 k = blocks::field_get<u32>(block, row, f, i);
      s += (s.empty() ? "" : "|") + std::string(strings::get(k));
    }
    return s;
  }
};

void register_query() {
  vorn::test::register_test("assets.query", "lists by extension, subtype, path and folder", [] {
    Db d;
    vn::Array<DBItem> out(vn::default_allocator());
    auto run = [&](std::function<void()> f) {
      vn::array::clear(out);
      f();
      return Db::names(out);
    };
    struct Case {
      const char* name;
      std::function<void()> call;
      std::string expected;
    };
    std::string img = d.project + "/img";
    const Case cases[] = {
        {"list(_) lists every record", [&] { db::list(d.handle, nullptr, nullptr, nullptr, out); },
         "img|img/a.png|img/b.jpg|img/c.png|many|many/m0.dat|many/m1.dat|many/m2.dat|many/m3.dat|many/m4.dat|"
         "many/m5.dat|many/m6.dat|many/m7.dat|many/m8.dat|many/m9.dat|plain|sheet.atlas|notes.txt|ui.input.vn|m: z.png"},
        {"two extensions by a comma and a blank, no folders", [&] { db::list(d.handle, "png, jpg", nullptr, nullptr, out); },
         "img/a.png|img/b.jpg|img/c.png|m: z.png"},
        {"an empty extension text lists nothing", [&] { db::list(d.handle, "", nullptr, nullptr, out); }, ""},
        {"eight extensions: the eighth counts", [&] { db::list(d.handle, "a,b,c,d,e,f,g,png", nullptr, nullptr, out); },
         "img/a.png|img/c.png|m: z.png"},
        {"a subtype lists files of that subtype", [&] { db::list(d.handle, "vn", "input", nullptr, out); }, "ui.input.vn"},
        {"an empty subtype matches nothing", [&] { db::list(d.handle, "png", "", nullptr, out); }, ""},
        {"a path prefix keeps records whose path begins with it",
         [&] { db::list(d.handle, "png", nullptr, (img + "/c").c_str(), out); }, "img/c.png"},
        {"list_folders lists every folder", [&] { db::list_folders(d.handle, nullptr, false, out); },
         "img|many|plain|sheet.atlas"},
        {"list_folders by asset text prefix", [&] { db::list_folders(d.handle, "p", false, out); }, "plain"},
        {"list_folders by path prefix", [&] { db::list_folders(d.handle, (d.project + "/m").c_str(), true, out); }, "many"},
        {"list_folders_with an empty subtype: names without a dot",
         [&] { db::list_folders_with(d.handle, "", out); }, "img|many|plain"},
        {"list_folders_with a subtype", [&] { db::list_folders_with(d.handle, "atlas", out); }, "sheet.atlas"},
    };
    for (const Case& c : cases) EXPECT(c.name, run(c.call) == c.expected);

    // list_records answers the records list copies, as pointers into the database's own.
    struct Filter {
      const char* ext;
      const char* subtype;
      std::string prefix;
    };
    const Filter filters[] = {{nullptr, nullptr, ""}, {"png, jpg", nullptr, ""}, {"", nullptr, ""},
                              {"vn", "input", ""},    {"png", "", ""},          {"png", nullptr, img + "/c"}};
    const DBData* data = db::data(d.handle);
    for (const Filter& f : filters) {
      const char* prefix = f.prefix.empty() ? nullptr : f.prefix.c_str();
      vn::array::clear(out);
      db::list(d.handle, f.ext, f.subtype, prefix, out);
      vn::Array<const DBItem*> records(vn::default_allocator());
      db::list_records(d.handle, f.ext, f.subtype, prefix, records);
      vn::Array<DBItem> copies(vn::default_allocator());
      bool inside = true;
      for (const DBItem* r : records) {
        inside = inside && r >= data->items.items && r < data->items.items + data->items.count;
        vn::array::push(copies, *r);
      }
      std::string name = std::string("list_records as list, ext ") + (f.ext ? f.ext : "(none)") + ", subtype " +
                         (f.subtype ? f.subtype : "(none)") + ", prefix " + (prefix ? "img/c" : "(none)");
      EXPECT(name.c_str(), inside && Db::names(copies) == Db::names(out));
    }
    vn::Array<const DBItem*> none(vn::default_allocator());
    db::list_records(0xdead, nullptr, nullptr, nullptr, none);
    EXPECT("list_records of a dead handle answers nothing", none.count == 0);
    EXPECT("is_folder: true for a folder, false for a file and an unknown asset",
               db::is_folder(d.handle, key("img")) && !db::is_folder(d.handle, key("img/a.png")) &&
                   !db::is_folder(d.handle, key("nothing")));
  });

  vorn::test::register_test("assets.query", "filter: tag groups, limits, reference bounds, folder mode, patterns", [] {
    Db d;
    BlockStruct b = make_block("vorn: assets/test/query.block", kQueryBlock);
    db::add_reference(d.handle, key("img/a.png"), key("img/b.jpg"));
    db::add_reference(d.handle, key("img/a.png"), key("img/c.png"));
    std::string module_root = d.module + "/assets";
    db_unmodified(*db::data(d.handle), "image", "v1", key("img/a.png"));
    struct Case {
      const char* name;
      std::function<void(Query&)> set;
      const char* expected;
    };
    const Case cases[] = {
        {"a tag takes in its descendants, files only by default", [](Query& q) { q.tags("all_tags", {"edit"}); },
         "img/a.png|img/c.png"},
        {"two all-tags families need one tag of each", [](Query& q) { q.tags("all_tags", {"edit", "world"}); }, "img/c.png"},
        {"folder mode 2 with a tag answers only folders carrying it",
         [](Query& q) { q.tags("all_tags", {"edit"}).number("folder_mode", 2); }, "img"},
        {"folder mode 1 takes both", [](Query& q) { q.tags("all_tags", {"edit"}).number("folder_mode", 1); },
         "img|img/a.png|img/c.png"},
        {"any-tags: one of them or a descendant", [](Query& q) { q.tags("any_tags", {"world"}); }, "img/b.jpg|img/c.png"},
        {"exclude-tags with an extension", [](Query& q) { q.tags("exclude_tags", {"world"}).text("ext", "png"); },
         "img/a.png|m: z.png"},
        {"two extensions", [](Query& q) { q.text("ext", "png, jpg"); }, "img/a.png|img/b.jpg|img/c.png|m: z.png"},
        {"limit 3 keeps the first three in scan order", [](Query& q) { q.text("ext", "dat").number("limit", 3.7); },
         "many/m0.dat|many/m1.dat|many/m2.dat"},
        {"limit 0 keeps all",
         [](Query& q) { q.text("ext", "dat").number("limit", 0); },
         "many/m0.dat|many/m1.dat|many/m2.dat|many/m3.dat|many/m4.dat|many/m5.dat|many/m6.dat|many/m7.dat|many/m8.dat|"
         "many/m9.dat"},
        {"subtype", [](Query& q) { q.text("subtype", "input"); }, "ui.input.vn"},
        {"root", [&](Query& q) { q.text("root", module_root.c_str()); }, "m: z.png"},
        {"id pattern", [](Query& q) { q.text("id_pattern", "img/?"); }, "img/a.png|img/b.jpg|img/c.png"},
        {"path pattern", [](Query& q) { q.text("path_pattern", "*/img/c.png"); }, "img/c.png"},
        {"a maximum of 0 references keeps records without any",
         [](Query& q) { q.text("ext", "png").number("max_references", 0); }, "img/c.png|m: z.png"},
        {"a minimum of 2 references", [](Query& q) { q.number("min_references", 2); }, "img/a.png"},
        {"referenced by at least one", [](Query& q) { q.number("min_referenced_by", 1); }, "img/b.jpg|img/c.png"},
        {"referenced by at most zero, among pngs",
         [](Query& q) { q.text("ext", "png").number("max_referenced_by", 0); }, "img/a.png|m: z.png"},
        {"every bound at -1 counts nothing", [](Query& q) { q.text("ext", "jpg").number("max_references", -1); },
         "img/b.jpg"},
        {"a tag nobody carries", [](Query& q) { q.tags("all_tags", {"nobody"}); }, ""},
        {"a handler's version keeps the records that need compiling for it",
         [](Query& q) { q.text("ext", "png").text("type", "image").text("version", "v1"); }, "img/c.png|m: z.png"},
        {"another handler with the same version text needs every record",
         [](Query& q) { q.text("ext", "png").text("type", "font").text("version", "v1"); }, "img/a.png|img/c.png|m: z.png"},
    };
    for (const Case& c : cases) {
      Query q(b);
      c.set(q);
      db::filter(d.handle, b, q.row);
      EXPECT(c.name, q.results() == c.expected);
    }
    Query timed(b);
    db::filter(d.handle, b, timed.row);
    EXPECT("the elapsed milliseconds are written",
               blocks::field_get<f64>(b, timed.row, field(b, "elapsed_ms")) >= 0);

    Query stale(b);
    stale.tags("results", {"img"});
    vorn::test::LogCapture log(spdlog::level::err);
    db::filter(d.handle, b, stale.row + 977);
    EXPECT("an instance that is not live is refused and the row is untouched",
               log.has("vorn / assets / filter / invalid query block or instance") && stale.results() == "img");
    blocks::destroy(b);
  });

  vorn::test::register_test("assets.query", "asset state", [] {
    Db d;
    BlockStruct b = make_block("vorn: assets/test/state.block", kStateBlock);
    auto state = [&](const char* asset) {
      BlockInstance row = blocks::add(b);
      blocks::field_set<u32>(b, row, field(b, "asset"), 0, key(asset));
      db::get_asset_state(d.handle, b, row);
      return row;
    };
    auto text = [&](BlockInstance row, const char* name) {
      ID32 k = blocks::field_get<u32>(b, row, field(b, name));
      return k ? std::string(strings::get(k)) : std::string();
    };
    auto number = [&](BlockInstance row, const char* name) { return blocks::field_get<f64>(b, row, field(b, name)); };
    auto flag = [&](BlockInstance row, const char* name) { return blocks::field_get<bool>(b, row, field(b, name)); };
    std::string a_path = d.project + "/img/a.png";
    char hash[37];
    core::uuid_to_string(content_hash(a_path.c_str()), hash);

    BlockInstance fresh = state("img/a.png");
    EXPECT("never compiled: found, no compiled time or hash, not dirty",
               flag(fresh, "found") && number(fresh, "compiled_time") == 0 && text(fresh, "compiled_hash").empty() &&
                   !flag(fresh, "dirty"));
    EXPECT("the file as it is now: path, exists, time and content hash",
               text(fresh, "path") == a_path && flag(fresh, "file_exists") && number(fresh, "file_time") > 0 &&
                   number(fresh, "recorded_time") == number(fresh, "file_time") && text(fresh, "file_hash") == hash &&
                   core::uuid_valid(content_hash(a_path.c_str())));

    DBTimes t;
    t.time = 7;
    t.hash = core::uuid_parse("3b241101-e2bb-4255-8caf-4136c566a962");
    t.dirty = 1;
    vn::hash::set(d.data().times, key("img/a.png"), t);
    BlockInstance compiled = state("img/a.png");
    EXPECT("a compiled asset shows its times record",
               number(compiled, "compiled_time") == 7 &&
                   text(compiled, "compiled_hash") == "3b241101-e2bb-4255-8caf-4136c566a962" && flag(compiled, "dirty"));
    BlockInstance folder = state("img");
    EXPECT("a folder has no file, time or hash",
               flag(folder, "found") && !flag(folder, "file_exists") && number(folder, "file_time") == 0 &&
                   text(folder, "file_hash").empty());
    BlockInstance missing = state("nothing.png");
    EXPECT("an unknown asset: not found, empty texts, zero numbers",
               !flag(missing, "found") && text(missing, "path").empty() && number(missing, "recorded_time") == 0 &&
                   !flag(missing, "file_exists"));
    blocks::destroy(b);
  });

  vorn::test::register_test("assets.query", "lookups by path and root, the modified view", [] {
    Db d;
    std::string path = d.project + "/img/a.png";
    EXPECT("a record is found by its path", db::asset_from_path(d.handle, key(path)).asset_key == key("img/a.png"));
    std::string back = path;
    for (char& c : back)
      if (c == '/') c = '\\';
    {
      vorn::test::LogCapture log(spdlog::level::err);
      DBItem miss = db::asset_from_path(d.handle, key(back));
      EXPECT("a path written with backslashes is another path",
                 miss.root_index == -1 && log.has("asset from path failed to find the associated path"));
    }
    const char* root = db::asset_get_root(d.handle, key("m: z.png"));
    EXPECT("the root of a module asset is the module folder, without the subpath", root && root == d.module);
    EXPECT("an unknown asset has no root", db::asset_get_root(d.handle, key("nothing")) == nullptr);

    db::begin_modified_view(d.handle);
    db::modify(d.handle, key("img/a.png"));
    vorn::test::LogCapture log(spdlog::level::err);
    db::begin_modified_view(d.handle);
    EXPECT("opening a view twice logs and leaves an empty, open view",
               log.has("a modified view was already open") && d.data().modified_view_open &&
                   vn::hash::size(d.data().modified_view) == 0);
    db::end_modified_view(d.handle);
    EXPECT("ending closes it", !d.data().modified_view_open);
  });

  vorn::test::register_test("assets.query", "two paths of one id each keep their own record and text", [] {
    testing::TestDb d;
    io::testing::TempDir temp;
    // Two files below this root whose paths share a 32-bit id, found by trying names (one pair
    // turns up in about 80,000).
    std::unordered_map<ID32, int> seen;
    std::string first, second;
    for (int i = 0; first.empty() && i < 4000000; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      const std::string path = temp.path + "/" + name;
      auto [at, fresh] = seen.emplace(core::hash_32(path.data(), path.size()), i);
      if (!fresh) first = "f" + std::to_string(at->second) + ".txt", second = name;
    }
    EXPECT("a pair of paths of one id is found", !first.empty());
    if (first.empty()) return;
    make_tree(temp.path, {first.c_str(), second.c_str()});
    const std::string a = temp.path + "/" + first, b = temp.path + "/" + second;
    db::define_root(d.handle, temp.path.c_str(), "", "");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      db::index_root(d.handle, 0);
      EXPECT("indexing them says nothing of a duplicate hash", !log.has("duplicate hash"));
    }
    auto asset_at = [&](const std::string& path) {
      DBItem item = db::asset_from_path(d.handle, path.data(), path.size());
      return item.asset ? std::string(item.asset, (size_t)item.asset_len) : std::string("<none>");
    };
    EXPECT("both are records", d.data().items.count == 2);
    EXPECT("each path finds its own record", asset_at(a) == first && asset_at(b) == second);
    EXPECT("each record keeps its own path text",
           std::string(db::asset_from_path(d.handle, a.data(), a.size()).path) == a &&
               std::string(db::asset_from_path(d.handle, b.data(), b.size()).path) == b);
    db::remove_item(d.handle, second.c_str());
    EXPECT("with one removed, the other is still found by its path", asset_at(a) == first);
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("and the removed one is not", asset_at(b) == "<none>" && log.has("failed to find the associated path"));
  });

  vorn::test::register_test("assets.query", "meta files and record paths stay out of the string table", [] {
    testing::TestDb d;
    io::testing::TempDir temp;
    make_tree(temp.path, {"d0/a.txt", "d0/b.txt", "d1/c.txt"});
    db::define_root(d.handle, temp.path.c_str(), "", "");
    // The first pass writes the meta files, the second lists and reads them.
    db::index_root(d.handle, 0);
    db::index_root(d.handle, 0);
    auto held = [](const std::string& text) {
      const char* stored = strings::find(core::hash_32(text.data(), text.size()));
      return stored && text == stored;
    };
    std::string kept;
    for (const char* rel : {"d0/a.txt", "d0/b.txt", "d1/c.txt", "d0", "d1"}) {
      const bool folder = rel[2] == 0;
      const std::string meta_rel = std::string(rel) + (folder ? "/folder.meta.vn" : ".meta.vn");
      for (const std::string& text : {meta_rel, temp.path + "/" + meta_rel, temp.path + "/" + rel})
        if (held(text)) kept += " " + text;
    }
    EXPECT("no meta file's asset text or path, and no record's path, is interned" + kept, kept.empty());
    EXPECT("the records are there, meta files none of them",
           d.data().items.count == 5 && held("d0/a.txt") && !vn::hash::has(d.data().asset_index, core::id32("d0/a.txt.meta.vn")));
  });

  vorn::test::register_test("assets.query", "list_ids: the asset ids of a type's rows", [] {
    testing::ScopedRegistry registry;
    Db d;
    BlockStruct b = make_block("vorn: assets/test/state.block", kStateBlock);
    ID32 type = asset_type("test_list_ids");
    vn::Array<ID32> out(vn::default_allocator());
    db::list_ids(d.handle, type, out);
    EXPECT("a type without a block lists nothing", out.count == 0);
    blocks::add(b, key("first"));
    blocks::add(b, key("second"));
    register_asset_block(type, b, false);
    db::list_ids(d.handle, type, out);
    EXPECT("the ids of the rows in row order",
               out.count == 2 && out.items[0] == key("first") && out.items[1] == key("second"));
    blocks::destroy(b);
  });
}

VORN_TEST_REGISTRAR(register_query);

}  // namespace

}}  // namespace VORN_UNIT
