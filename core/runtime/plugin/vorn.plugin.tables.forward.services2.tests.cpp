// Suite "plugin.tables", the forwarding rows of the asset database and process tables: each slot, taken from
// the table a plugin requests, is called with arguments of distinct values on a database of its
// own, and its answer (or what it changed) is compared with the engine's own database function
// called the same way; one row per slot.

#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_services2_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::check_rows;
using plugin::testing::requested;
using plugin::testing::Slot;
namespace adb = vorn::assets::db;

const vnAssetsDbTable* db_t() { return requested<vnAssetsDbTable>(VN_ASSETS_DB_ID); }

// A database over a folder of a.png (tagged "env.rock.big" and "hud"), b.png, c.txt (each with
// a UUID of its own, which references are kept by) and the
// folder art/ holding d.png, indexed; a second folder, not yet a root, holds e.png.
struct Db : assets::testing::TestDb {
  assets::testing::ScopedRegistry registry;
  vorn::test::TempDir temp, second;
  Db() {
    assets::testing::make_tree(temp.path, {"a.png", "b.png", "c.txt", "art/", "art/d.png"});
    assets::testing::make_tree(second.path, {"e.png"});
    const std::string meta =
        assets::testing::meta_text("6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b", {"env.rock.big", "hud"});
    io::write_file((temp.path + "/a.png.meta.vn").c_str(), meta.data(), meta.size());
    for (const auto& [file, uuid] : {std::pair{"b.png", "7c1e0d4a-3f5b-4a8c-9d9e-4b6a8c0e2f3a"},
                                     std::pair{"c.txt", "5a9c8b2e-1d3f-4e6a-9b7c-2f4e6a8c0d1e"}}) {
      const std::string text = assets::testing::meta_text(uuid);
      io::write_file((temp.path + "/" + file + ".meta.vn").c_str(), text.data(), text.size());
    }
    adb::define_root(handle, temp.path.c_str(), "", "");
    adb::index_root(handle, 0);
  }
  std::string path(const char* rel) const { return temp.path + "/" + rel; }
};

ID32 id(const char* text) { return strings::add(text); }

vnRange out_of(u64 size) { return vnRange{nullptr, 0, 0, size}; }

// A range the table filled, read and freed: ids in order, or items' asset texts joined by '|'.
std::vector<ID32> ids_of(vnRange& r) {
  std::vector<ID32> out((const ID32*)r.data, (const ID32*)r.data + r.count);
  free(r.data);
  return out;
}
std::vector<ID32> ids_of(const vn::Array<ID32>& a) { return std::vector<ID32>(a.items, a.items + a.count); }
std::string text_of(const vnDBItem& item) { return std::string(item.asset, (size_t)item.asset_len); }
std::string items_of(vnRange& r) {
  std::string out;
  for (u64 i = 0; i < r.count; ++i) out += (i ? "|" : "") + text_of(((const vnDBItem*)r.data)[i]);
  free(r.data);
  return out;
}
std::string items_of(const vn::Array<assets::DBItem>& a) {
  std::string out;
  for (u64 i = 0; i < a.count; ++i) out += (i ? "|" : "") + std::string(a.items[i].asset, (size_t)a.items[i].asset_len);
  return out;
}

// The slot's ids and the engine's, filled for the same asset or tag.
template <typename Slot_, typename Engine>
bool same_ids(Slot_ slot, Engine engine, const std::vector<ID32>& want) {
  vnRange r = out_of(sizeof(ID32));
  slot(&r);
  vn::Array<ID32> e(assets::allocator());
  engine(e);
  const std::vector<ID32> got = ids_of(r);
  return got == ids_of(e) && got == want;
}

void assets_db_rows() {
  const Slot rows[] = {
      {"assets_db_set_mode",
       [] {
         Db db;
         db_t()->assets_db_set_mode(db.handle, 3);
         return db.data().mode == 3;
       }},
      {"assets_db_init and assets_db_destroy",
       [] {
         assets::testing::ScopedRegistry registry;
         const vnHandle32 made = db_t()->assets_db_init();
         const bool live = made != 0 && adb::data(made) != nullptr;
         const bool gone = db_t()->assets_db_destroy(made) && adb::data(made) == nullptr;
         return live && gone && !db_t()->assets_db_destroy(made);
       }},
      {"assets_db_default and assets_db_default_set",
       [] {
         Db db;
         const u32 saved = adb::get_default();
         db_t()->assets_db_default_set(db.handle);
         const bool set = adb::get_default() == db.handle && db_t()->assets_db_default() == db.handle;
         adb::set_default(saved);
         return set && db_t()->assets_db_default() == saved;
       }},
      {"assets_db_add_root_path",
       [] {
         Db db;
         db_t()->assets_db_add_root_path(db.handle, db.second.path.c_str(), "", "more/");
         return adb::root_index(db.handle, "more/") == 1 && adb::has(db.handle, id("more/e.png")) &&
                std::string(adb::root_path(db.handle, "more/")) == db.second.path;
       }},
      {"assets_db_index_root",
       [] {
         Db db;
         adb::define_root(db.handle, db.second.path.c_str(), "", "more/");
         db_t()->assets_db_index_root(db.handle, 0);
         const bool first_only = !adb::has(db.handle, id("more/e.png"));
         db_t()->assets_db_index_root(db.handle, 1);
         return first_only && adb::has(db.handle, id("more/e.png"));
       }},
      {"assets_db_index_roots",
       [] {
         Db db;
         adb::define_root(db.handle, db.second.path.c_str(), "", "more/");
         return db_t()->assets_db_index_roots(db.handle) == 2 && adb::has(db.handle, id("more/e.png"));
       }},
      {"assets_db_add_item_with_id",
       [] {
         Db db;
         db_t()->assets_db_add_item_with_id(db.handle, (db.second.path + "/e.png").c_str(), "named/e.png", false);
         const assets::DBItem item = adb::asset_from_id(db.handle, id("named/e.png"));
         return adb::has(db.handle, id("named/e.png")) && !item.is_folder &&
                std::string(item.path, (size_t)item.path_len).find("e.png") != std::string::npos;
       }},
      {"assets_db_add_item_with_id (a folder)",
       [] {
         Db db;
         db_t()->assets_db_add_item_with_id(db.handle, db.second.path.c_str(), "named", true);
         return adb::is_folder(db.handle, id("named"));
       }},
      {"assets_db_make_item",
       [] {
         Db db;
         const std::string e = db.path("art");
         vnDBItem got{};
         db_t()->assets_db_make_item(db.handle, e.c_str(), db.temp.path.c_str(), true, &got);
         assets::DBItem want = adb::make_item(db.handle, db.temp.path.c_str(), e.c_str(), true);
         const bool same = got.valid == want.id_key && got.asset_id == want.asset_key && got.folder == want.is_folder &&
                           got.root_index == want.root_index && text_of(got) == "art" && got.folder;
         assets::db_free_item(want);
         return same;
       }},
      {"assets_db_remove_item",
       [] {
         Db db;
         return db_t()->assets_db_remove_item(db.handle, "b.png") && !adb::has(db.handle, id("b.png")) &&
                adb::has(db.handle, id("a.png")) && !db_t()->assets_db_remove_item(db.handle, "b.png");
       }},
      {"assets_db_add_ignore",
       [] {
         Db db;
         const char* patterns[] = {"more/*.txt", "more/art/*"};
         const vnRange in{(void*)patterns, 2, 2, sizeof(const char*)};
         db_t()->assets_db_add_ignore(db.handle, &in);
         adb::define_root(db.handle, db.second.path.c_str(), "", "more/");
         assets::testing::make_tree(db.second.path, {"f.txt", "art/g.png"});
         adb::index_root(db.handle, 1);
         return adb::has(db.handle, id("more/e.png")) && !adb::has(db.handle, id("more/f.txt")) &&
                !adb::has(db.handle, id("more/art/g.png"));
       }},
      {"assets_db_add_reference and assets_db_get_references / _referenced_by",
       [] {
         Db db;
         db_t()->assets_db_add_reference(db.handle, id("a.png"), id("b.png"));
         const ID32 a = id("a.png"), b = id("b.png");
         const u32 h = db.handle;
         return same_ids([&](vnRange* r) { db_t()->assets_db_get_references(h, a, r); },
                         [&](vn::Array<ID32>& e) { adb::get_references(h, a, e); }, {b}) &&
                same_ids([&](vnRange* r) { db_t()->assets_db_get_referenced_by(h, b, r); },
                         [&](vn::Array<ID32>& e) { adb::get_referenced_by(h, b, e); }, {a}) &&
                same_ids([&](vnRange* r) { db_t()->assets_db_get_references(h, b, r); },
                         [&](vn::Array<ID32>& e) { adb::get_references(h, b, e); }, {});
       }},
      {"assets_db_remove_reference (true when the link was a dependency)",
       [] {
         Db db;
         const ID32 a = id("a.png"), b = id("b.png"), c = id("c.txt");
         adb::add_reference(db.handle, a, b);
         adb::add_dependency(db.handle, a, c);
         adb::add_reference(db.handle, c, a);
         const bool dependency = db_t()->assets_db_remove_reference(db.handle, a, c);
         vn::Array<ID32> left(assets::allocator()), of_c(assets::allocator());
         adb::get_references(db.handle, a, left);
         const bool plain = db_t()->assets_db_remove_reference(db.handle, c, a);
         adb::get_references(db.handle, c, of_c);
         return dependency && ids_of(left) == std::vector<ID32>{b} && !plain && of_c.count == 0;
       }},
      {"assets_db_reset_references",
       [] {
         Db db;
         const ID32 a = id("a.png"), b = id("b.png"), c = id("c.txt");
         adb::add_reference(db.handle, a, b);
         adb::add_reference(db.handle, c, b);
         db_t()->assets_db_reset_references(db.handle, a);
         vn::Array<ID32> of_a(assets::allocator()), of_c(assets::allocator());
         adb::get_references(db.handle, a, of_a);
         adb::get_references(db.handle, c, of_c);
         return of_a.count == 0 && ids_of(of_c) == std::vector<ID32>{b};
       }},
      {"assets_db_list_filtered",
       [] {
         Db db;
         assets::testing::make_tree(db.temp.path, {"art/f.sheet.png", "g.sheet.png", "art/h.sheet.txt"});
         adb::index_root(db.handle, 0);
         vnRange r = out_of(sizeof(vnDBItem));
         const std::string below = db.path("art");
         db_t()->assets_db_list_filtered(db.handle, "png", "sheet", below.c_str(), &r);
         vn::Array<assets::DBItem> e(assets::allocator());
         adb::list(db.handle, "png", "sheet", below.c_str(), e);
         const std::string got = items_of(r);
         return got == items_of(e) && got == "art/f.sheet.png";
       }},
      {"assets_db_list_folders",
       [] {
         Db db;
         assets::testing::make_tree(db.temp.path, {"zoo/"});
         adb::index_root(db.handle, 0);
         vnRange by_asset = out_of(sizeof(vnDBItem)), by_path = out_of(sizeof(vnDBItem));
         db_t()->assets_db_list_folders(db.handle, "ar", &by_asset, false);
         db_t()->assets_db_list_folders(db.handle, db.path("zo").c_str(), &by_path, true);
         vn::Array<assets::DBItem> e(assets::allocator());
         adb::list_folders(db.handle, "ar", false, e);
         return items_of(by_asset) == items_of(e) && items_of(e) == "art" && items_of(by_path) == "zoo";
       }},
      {"assets_db_list_ids",
       [] {
         Db db;
         const ID32 name = id("vorn: plugin/test/services2 ids.block");
         const char schema[] = "block = { fields = [ { name = \"asset\" type = \"id32\" } ] }";
         if (!blocks::has_block(name)) blocks::define(name, schema, sizeof schema - 1);
         const blocks::BlockStruct rows = blocks::create(name);
         blocks::add(rows, id("b.png"));
         blocks::add(rows, id("art/d.png"));
         const ID32 type = assets::asset_type("plugin.services2.type"), other = assets::asset_type("plugin.services2.other");
         assets::register_asset_block(type, rows, false);
         vnRange r = out_of(sizeof(ID32)), none = out_of(sizeof(ID32));
         db_t()->assets_db_list_ids(db.handle, type, &r);
         db_t()->assets_db_list_ids(db.handle, other, &none);
         vn::Array<ID32> e(assets::allocator());
         adb::list_ids(db.handle, type, e);
         const std::vector<ID32> got = ids_of(r);
         const bool same = got == ids_of(e) && got == std::vector<ID32>{id("b.png"), id("art/d.png")} && none.count == 0;
         free(none.data);
         blocks::destroy(rows);
         return same;
       }},
      {"assets_db_asset_from_path",
       [] {
         Db db;
         const ID32 path = id(db.path("art/d.png").c_str());
         const vnDBItem got = db_t()->assets_db_asset_from_path(db.handle, path);
         const assets::DBItem want = adb::asset_from_path(db.handle, path);
         return got.valid && got.asset_id == want.asset_key && got.asset_id == id("art/d.png");
       }},
      {"assets_db_asset_get_root",
       [] {
         Db db;
         adb::add_root_path(db.handle, db.second.path.c_str(), "", "more/");
         const char* got = db_t()->assets_db_asset_get_root(db.handle, id("more/e.png"));
         const char* want = adb::asset_get_root(db.handle, id("more/e.png"));
         return got && want && std::string(got) == want &&
                std::string(got) != std::string(adb::asset_get_root(db.handle, id("a.png")));
       }},
      {"assets_db_modify and the modified view",
       [] {
         Db db;
         db_t()->assets_db_begin_modified_view(db.handle);
         const bool open = db.data().modified_view_open;
         db_t()->assets_db_modify(db.handle, id("b.png"));
         const bool marked = vn::hash::get(db.data().modified_view, id("b.png"), false) &&
                             !vn::hash::get(db.data().modified_view, id("a.png"), false);
         db_t()->assets_db_end_modified_view(db.handle);
         return open && marked && !db.data().modified_view_open;
       }},
      {"assets_db_unmodified",
       [] {
         Db db;
         db_t()->assets_db_unmodified(db.handle, "image", "v2", id("b.png"));
         return !adb::is_modified(db.handle, "image", "v2", id("b.png")) &&
                adb::is_modified(db.handle, "image", "v2", id("a.png")) &&
                adb::is_modified(db.handle, "image", "v3", id("b.png"));
       }},
      {"assets_db_modified",
       [] {
         Db db;
         assets::db_unmodified(db.data(), nullptr, "v1", id("b.png"));
         vnRange r = out_of(sizeof(vnDBItem));
         db_t()->assets_db_modified(db.handle, "v1", &r);
         vn::Array<assets::DBItem> e(assets::allocator());
         assets::db_modified(db.data(), nullptr, "v1", e);
         const std::string got = items_of(r);
         return got == items_of(e) && got.find("b.png") == std::string::npos && got.find("a.png") != std::string::npos;
       }},
      {"assets_db_modified_in",
       [] {
         Db db;
         assets::db_unmodified(db.data(), nullptr, "v1", id("b.png"));
         vnRange r = out_of(sizeof(vnDBItem));
         db_t()->assets_db_modified_in(db.handle, "v1", "png", "", &r);
         vn::Array<assets::DBItem> e(assets::allocator());
         assets::db_modified_filtered(db.data(), nullptr, "v1", "png", nullptr, e);
         const std::string got = items_of(r);
         return got == items_of(e) && got.find("a.png") != std::string::npos && got.find("c.txt") == std::string::npos &&
                got.find("b.png") == std::string::npos;
       }},
      {"assets_db_modified_filtered",
       [] {
         Db db;
         vnRange r = out_of(sizeof(vnDBItem));
         const std::string below = db.path("art");
         db_t()->assets_db_modified_filtered(db.handle, "v1", "png", "", below.c_str(), &r);
         vn::Array<assets::DBItem> e(assets::allocator());
         assets::db_modified_below(db.data(), nullptr, "v1", "png", nullptr, below.c_str(), e);
         const std::string got = items_of(r);
         return got == items_of(e) && got == "art/d.png";
       }},
      {"assets_db_list_tags",
       [] {
         Db db;
         const u32 h = db.handle;
         vn::Array<ID32> e(assets::allocator());
         adb::list_tags(h, e);
         return e.count >= 2 && same_ids([&](vnRange* r) { db_t()->assets_db_list_tags(h, r); },
                                         [&](vn::Array<ID32>& x) { adb::list_tags(h, x); }, ids_of(e));
       }},
      {"assets_db_get_tagged",
       [] {
         Db db;
         const u32 h = db.handle;
         const ID32 hud = id("hud");
         return same_ids([&](vnRange* r) { db_t()->assets_db_get_tagged(h, hud, r); },
                         [&](vn::Array<ID32>& e) { adb::get_tagged(h, hud, e); }, {id("a.png")});
       }},
      {"assets_db_remove_tags",
       [] {
         Db db;
         const ID32 hud = id("hud");
         const vnRange in{(void*)&hud, 1, 1, sizeof(ID32)};
         db_t()->assets_db_remove_tags(db.handle, id("a.png"), &in);
         vn::Array<ID32> tagged(assets::allocator()), left(assets::allocator());
         adb::get_tagged(db.handle, hud, tagged);
         adb::get_tags(db.handle, id("a.png"), left);
         return tagged.count == 0 && ids_of(left) == std::vector<ID32>{id("env.rock.big")};
       }},
      {"assets_db_tag_descendants",
       [] {
         Db db;
         const u32 h = db.handle;
         const ID32 env = id("env");
         vn::Array<ID32> e(assets::allocator());
         adb::tag_descendants(h, env, e);
         return e.count > 0 && same_ids([&](vnRange* r) { db_t()->assets_db_tag_descendants(h, env, r); },
                                        [&](vn::Array<ID32>& x) { adb::tag_descendants(h, env, x); }, ids_of(e));
       }},
      {"assets_db_tag_parent and assets_db_tag_root",
       [] {
         const ID32 tag = id("env.rock.big");
         return db_t()->assets_db_tag_parent(tag) == adb::tag_parent(tag) && adb::tag_parent(tag) == id("env.rock") &&
                db_t()->assets_db_tag_root(tag) == adb::tag_root(tag) && adb::tag_root(tag) == id("env");
       }},
  };
  check_rows("assets_db", rows);
}

const vnProcessTable* process_t() { return requested<vnProcessTable>(VN_PROCESS_ID); }

// A child started through the engine: argv up to its first null, stdin / stdout / stderr modes.
u32 child(std::initializer_list<const char*> argv, u8 in, u8 out, u8 err) {
  process::Options o;
  o.stdin = in;
  o.stdout = out;
  o.stderr = err;
  vn::Array<const char*> args(vn::default_allocator());
  for (const char* a : argv) vn::array::push(args, a);
  vn::array::push(args, (const char*)nullptr);
  return process::create(o, args);
}

// Kills (if still running), reaps and frees a child; its exit code.
i32 end(u32 p) {
  i32 code = process::kNoExitCode;
  process::kill(p, true);
  process::wait(p, true, &code);
  process::destroy(p);
  return code;
}

void process_rows() {
  const Slot rows[] = {
      {"process_valid",
       [] {
         // An ended child stays valid until it is destroyed.
         const u32 p = child({"/bin/true"}, process::kNone, process::kNone, process::kNone);
         i32 code = -1;
         process::wait(p, true, &code);
         const bool live = process_t()->process_valid(p) && process::valid(p) && code == 0;
         process::destroy(p);
         return live && !process_t()->process_valid(p) && !process::valid(p);
       }},
      {"process_running",
       [] {
         const u32 p = child({"/bin/cat"}, process::kPipe, process::kNone, process::kNone);
         const bool before = process_t()->process_running(p) && process::running(p);
         process::kill(p, true);
         i32 code = 0;
         process::wait(p, true, &code);
         const bool after = !process_t()->process_running(p) && !process::running(p);
         process::destroy(p);
         return p && before && after && code == -9;
       }},
      {"process_pid",
       [] {
         const u32 p = child({"/bin/cat"}, process::kPipe, process::kNone, process::kNone);
         const int64_t pid = process_t()->process_pid(p), pid_e = process::pid(p);
         end(p);
         return pid > 0 && pid == pid_e;
       }},
      {"process_input, process_output and process_errors (each its own pipe)",
       [] {
         const u32 in_only = child({"/bin/cat"}, process::kPipe, process::kNone, process::kNone);
         const u32 err_only = child({"/bin/cat"}, process::kNone, process::kNone, process::kPipe);
         const vnProcessTable* t = process_t();
         const bool in = t->process_input(in_only) != 0 && t->process_input(in_only) == process::input(in_only) &&
                         t->process_output(in_only) == 0 && t->process_errors(in_only) == 0;
         const bool err = t->process_errors(err_only) != 0 && t->process_errors(err_only) == process::errors(err_only) &&
                          t->process_input(err_only) == 0 && t->process_output(err_only) == 0;
         end(in_only);
         end(err_only);
         return in && err;
       }},
      {"process_kill (SIGTERM, or SIGKILL when forced)",
       [] {
         const u32 soft = child({"/bin/cat"}, process::kPipe, process::kNone, process::kNone);
         const u32 hard = child({"/bin/cat"}, process::kPipe, process::kNone, process::kNone);
         const bool sent = process_t()->process_kill(soft, false) && process_t()->process_kill(hard, true);
         i32 soft_code = 0, hard_code = 0;
         process::wait(soft, true, &soft_code);
         process::wait(hard, true, &hard_code);
         const bool reaped = !process_t()->process_kill(soft, true);
         process::destroy(soft);
         process::destroy(hard);
         return sent && soft_code == -15 && hard_code == -9 && reaped;
       }},
  };
  check_rows("process", rows);
}

// create_from reads its options from a process block's first row.
void process_create_from() {
  const ID32 type = strings::add("vorn: io/process.block");
  if (!blocks::has_block(type)) {
    const std::string text = vorn::test::blocks_fixture::read_source("modules/vorn/assets/io/process.block.vn");
    blocks::define(type, text.data(), text.size());
  }
  const blocks::BlockStruct block = blocks::create(type);
  const blocks::BlockInstance row = blocks::add(block);
  const i32 field = blocks::get_field_index(block, strings::add("args"));
  const char* argv[] = {"/bin/sh", "-c", "exit 7"};
  for (i32 i = 0; i < 3; ++i) vorn::test::blocks_fixture::push_text(block, row, field, i, argv[i]);
  const u32 p = process_t()->process_create_from(block);
  i32 code = process::kNoExitCode;
  EXPECT("process / process_create_from: the row's arguments run", p && process::wait(p, true, &code) && code == 7);
  process::destroy(p);
  blocks::destroy(block);
}

void _vorn_test_register_plugin_tables_forward_services2() {
  using vorn::test::register_test;
  register_test("plugin.tables", "assets_db: each slot the engine's database read or change", assets_db_rows);
  register_test("plugin.tables", "process: each slot the engine's answer for a child", process_rows);
  register_test("plugin.tables", "process: create_from a block row", process_create_from);
}

VORN_TEST_REGISTRAR(_vorn_test_register_plugin_tables_forward_services2);

}}  // namespace ::VORN_UNIT

}  // namespace vorn::plugin::forward_services2_test
