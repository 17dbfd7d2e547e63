// The runtime asset registry and the change batches, each test on a private registry.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets");

namespace {

using namespace vorn;
using namespace vorn::assets;
using blocks::BlockInstance;
using blocks::BlockStruct;
using testing::ScopedRegistry;


ID32 id(const char* text) { return strings::add(text); }

vn::Array<ID32> ids(std::initializer_list<const char*> texts) {
  vn::Array<ID32> out(vn::default_allocator());
  for (const char* t : texts) vn::array::push(out, id(t));
  return out;
}

using testing::define_change_block;
using testing::define_once;
std::string fixture(const char* name) { return testing::fixture_text(name); }

ID32 row_id(BlockStruct b, BlockInstance x, const char* field) {
  i32 f = blocks::get_field_index(b, id(field));
  return f < 0 ? 0 : blocks::field_get<u32>(b, x, f);
}

// Counts the batches a wire channel delivers, the rows and the handle of the last one.
struct Catcher {
  i32 batches = 0;
  i32 rows = 0;
  u64 handle = ~0ull;
  BlockStruct last = 0;
  wire::WireConnection connection;
  explicit Catcher(const char* channel) {
    connection = wire::connect(wire::make_id(channel), [this](u64 h, u32 block, u32) {
      batches += 1;
      handle = h;
      last = BlockStruct(block);
      rows = blocks::instance_count(last);
    });
  }
  ~Catcher() { wire::disconnect(connection); }
};

void register_registry() {
  vorn::test::register_test("assets", "loaders: registration order, the \"*\" loader and loaded marks", [] {
    ScopedRegistry registry;
    ID32 a = asset_type("test_a"), b = asset_type("test_b");
    std::vector<std::string> calls;
    std::vector<bool> seen_loaded;
    u64 seen_rows = 0, seen_data = 0;
    ID32 seen_tag = 0;
    auto loader = [&](const char* name) {
      return [&, name](ID32, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag) {
        calls.push_back(name);
        seen_loaded.push_back(is_loaded(a, id("row")) || is_loaded(a, id("data")));
        seen_rows = rows.count;
        seen_data = data.count;
        seen_tag = tag;
      };
    };
    u32 first = register_loader(a, loader("a1"));
    register_loader(id("*"), loader("any"));
    register_loader(a, loader("a2"));
    register_loader(b, loader("b"));
    register_loader(a, LoaderFn());
    EXPECT("loaders get distinct live handles", first != 0 && first != register_loader(b, LoaderFn()));
    const std::string longest(238, 'n'), too_long(239, 'n');
    EXPECT("a type name of 238 bytes fits the 256-byte id text, one of 239 gives no type",
           asset_type(longest.c_str()) == id(("vorn: type/" + longest + ".asset").c_str()) &&
               asset_type(too_long.c_str()) == 0);
    EXPECT("has_loader: exact types only, an empty loader counts, \"*\" does not stand in",
               has_loader(a) && has_loader(b) && !has_loader(asset_type("test_c")));

    vn::Array<ID32> rows = ids({"row"}), data = ids({"data"});
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      run_loaders(a, rows, data, 7);
      EXPECT("each loader run is timed in the log with the number of assets",
                 log.has("vorn / assets / loader / `vorn: type/test_a.asset` took ") && log.has("ms for 2 assets"));
    }
    EXPECT("the type's loaders and \"*\" run in registration order; other types' do not",
               (calls == std::vector<std::string>{"a1", "any", "a2"}));
    EXPECT("a loader gets both lists and the tag", seen_rows == 1 && seen_data == 1 && seen_tag == 7);
    EXPECT("the first load sees is_loaded false in every loader",
               (seen_loaded == std::vector<bool>{false, false, false}));
    EXPECT("after the run both lists are loaded", is_loaded(a, id("row")) && is_loaded(a, id("data")));
    EXPECT("marks are per type", !is_loaded(b, id("row")));

    calls.clear();
    seen_loaded.clear();
    register_loader(b, [&](ID32, const vn::Array<ID32>&, const vn::Array<ID32>&, ID32) {
      calls.push_back("b2");
      register_loader(b, loader("late"));
    });
    run_loaders(b, rows, data, 0);
    EXPECT("a loader registered during a run waits for the next run",
               (calls == std::vector<std::string>{"any", "b", "b2"}));
    calls.clear();
    run_loaders(a, rows, data, 8);
    EXPECT("a later load sees is_loaded true", (seen_loaded.back() == true) && seen_tag == 8);
    vn::Array<ID32> none(vn::default_allocator());
    calls.clear();
    run_loaders(asset_type("test_c"), none, none, 0);
    EXPECT("a type without loaders runs only \"*\"", (calls == std::vector<std::string>{"any"}));
  });

  vorn::test::register_test("assets", "handles: both ways, old ids warned once, the font rename", [] {
    ScopedRegistry registry;
    ID32 scene = id("vorn: type/scene.asset"), prototype = id("vorn: type/prototype.asset");
    ID32 image = id("vorn: type/image.asset"), font = id("vorn: type/font.asset");
    set_handle(scene, id("scene/text.scene"), 42);
    set_handle(prototype, id("proto/bot.prototype"), 43);
    set_handle(image, id("scene/text.scene"), 44);
    set_handle(scene, id("deep/a.scene.scene"), 45);
    EXPECT("the canonical id resolves", get_handle(scene, id("scene/text.scene")) == 42);
    EXPECT("the reverse map names the asset",
               get_id_from_handle(scene, 42) == id("scene/text.scene") && get_id_from_handle(image, 42) == 0 &&
                   get_id_from_handle(scene, 999) == 0);
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      u32 old = get_handle(scene, id("scene/text"));
      EXPECT("an old scene id finds the suffixed asset, with a warning",
                 old == 42 && log.has("vorn / assets / `scene/text` is an old style id, update it to `scene/text.scene`"));
    }
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      u32 again = get_handle(scene, id("scene/text"));
      EXPECT("asking again resolves without a second warning", again == 42 && !log.has("old style id"));
    }
    {
      // An id that already ends in the suffix, and one too long to take it, resolve to nothing.
      set_handle(scene, id(".scene.scene"), 46);
      const std::string long_name = "scene/" + std::string(4100, 'x');
      EXPECT("an id that is only the suffix, or too long to take it, is no old style id",
             get_handle(scene, id(".scene")) == 0 && get_handle(scene, id(long_name.c_str())) == 0);
    }
    struct Miss {
      ID32 type;
      ID32 asset;
      const char* why;
    };
    const Miss misses[] = {
        {scene, id("scene/missing_scene"), "an unknown old id"},
        {scene, id("scene/missing_scene.scene"), "an unknown canonical id"},
        {image, id("scene/text"), "other types get no suffix"},
        {scene, id("deep/a.scene"), "an id that ends in .scene is not suffixed again"},
        {prototype, id("proto/bot.scene"), "the prototype type takes its own suffix only"},
        {scene, core::id32("a text never interned 8c1f"), "an id without text"},
    };
    for (const Miss& m : misses) EXPECT(m.why, get_handle(m.type, m.asset) == 0);
    EXPECT("an old prototype id finds the suffixed asset", get_handle(prototype, id("proto/bot")) == 43);

    set_handle(font, id("vorn: font/lato"), 9);
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      bool both = get_handle(font, id("vorn: fonts/lato")) == 9 && get_handle(font, id("vorn: fonts/lato")) == 9;
      EXPECT("the plural font id answers for the singular, warning at every call",
                 both && log.text().find("please replace `vorn: fonts/lato`") != log.text().rfind("please replace"));
    }
    set_handle(scene, id("scene/text.scene"), 50);
    EXPECT("setting again overwrites; the old reverse entry stays",
               get_handle(scene, id("scene/text.scene")) == 50 && get_id_from_handle(scene, 50) == id("scene/text.scene") &&
                   get_id_from_handle(scene, 42) == id("scene/text.scene"));
    set_handle(id("vorn: type/material.asset"), id("mat/floor"), 12);
    EXPECT("get::image and get::material look up their types; asset 0 is none",
               get::image(id("scene/text.scene")) == 44 && get::material(id("mat/floor")) == 12 && get::image(0) == 0 &&
                   get::material(0) == 0);
  });

  // The registry's (type, asset) key, each input alone and down to its top byte: two asset ids
  // whose ids differ in the top byte alone (0x179c582b and 0xdb9c582b), under one type, and the
  // same two ids used as types of one asset, each keep their own handle and reverse entry.
  vorn::test::register_test("assets", "handles: the key's type and asset, each alone", [] {
    ScopedRegistry registry;
    const ID32 a = id("test: registry/key 9118"), b = id("test: registry/key 17092");
    const ID32 type = id("vorn: type/scene.asset"), asset = id("test: registry/asset");
    set_handle(type, a, 7);
    set_handle(type, b, 8);
    set_handle(a, asset, 9);
    set_handle(b, asset, 10);
    EXPECT("the two ids differ in the top byte alone", (a ^ b) == 0xcc000000u);
    EXPECT("two assets of one type: a handle each, both ways",
           get_handle(type, a) == 7 && get_handle(type, b) == 8 && get_id_from_handle(type, 7) == a &&
               get_id_from_handle(type, 8) == b);
    EXPECT("one asset of two types: a handle each, both ways",
           get_handle(a, asset) == 9 && get_handle(b, asset) == 10 && get_id_from_handle(a, 9) == asset &&
               get_id_from_handle(b, 10) == asset && get_id_from_handle(a, 10) == 0);
  });

  vorn::test::register_test("assets", "data: parcel bytes before a file, owned only when read", [] {
    ScopedRegistry registry;
    vorn::io::testing::TempDir temp;
    io::make_directory(temp.path.c_str());
    std::string path = temp.path + "/logo.bin";
    io::write_file(path.c_str(), "file bytes", 10);
    ID32 type = asset_type("test_data"), asset = id("logo");
    i32 runs = 0;
    register_loader(type, [&](ID32, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag) {
      runs += rows.count == 1 && data.count == 1 && data.items[0] == asset && tag == 0;
    });
    u64 size = 99;
    bool owned = true;
    EXPECT("an asset without data has none",
               !has_data(type, asset) && get_data(type, asset, &size, &owned) == nullptr && !owned);
    load_from_path(type, asset, path.c_str());
    EXPECT("load_from_path records the file and runs the loaders for the asset",
               has_data(type, asset) && runs == 1 && is_loaded(type, asset));
    const u8* bytes = get_data(type, asset, &size, &owned);
    EXPECT("file bytes come in a new NUL-ended buffer the caller owns",
               bytes && owned && size == 10 && std::memcmp(bytes, "file bytes", 10) == 0 && bytes[10] == 0);
    free((void*)bytes);
    static const u8 parcel[4] = {1, 2, 3, 4};
    set_parcel_data(type, asset, parcel, sizeof(parcel));
    bytes = get_data(type, asset, &size, &owned);
    EXPECT("parcel bytes are preferred and stay the parcel's", bytes == parcel && size == 4 && !owned);
    EXPECT("the size and owned outputs are optional", get_data(type, asset) == parcel);
    set_parcel_data(type, asset, nullptr, 0);
    io::remove_file(path.c_str());
    bytes = get_data(type, asset, &size, &owned);
    EXPECT("a recorded file that is gone gives nothing, still listed as data",
               bytes == nullptr && !owned && has_data(type, asset));
  });

  vorn::test::register_test("assets", "asset blocks: merging keeps live edits, views read rows", [] {
    ScopedRegistry registry;
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::set);
    const std::string v1 =
        "block = { types = [ { name = \"Part\" fields = [ { name = \"n\" type = \"number\" } ] } ]\n"
        "  fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" }\n"
        "             { name = \"parts\" type = \"[.Part]\" } ] }";
    const std::string v2 =
        "block = { types = [ { name = \"Part\" fields = [ { name = \"n\" type = \"number\" } ] } ]\n"
        "  fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" }\n"
        "             { name = \"parts\" type = \"[.Part]\" } { name = \"c\" type = \"number\" default = 7 } ] }";
    ID32 block_type = id("vorn: asset/test/merged.block"), type = asset_type("test_merged");
    blocks::define(block_type, v1.data(), v1.size());
    BlockStruct kept = blocks::create(block_type);
    auto set = [](BlockStruct b, BlockInstance x, const char* field, f64 v) {
      blocks::field_set<f64>(b, x, blocks::get_field_index(b, id(field)), 0, v);
    };
    auto get = [](BlockStruct b, BlockInstance x, const char* field) {
      return blocks::field_get<f64>(b, x, blocks::get_field_index(b, id(field)));
    };
    BlockInstance one = blocks::add(kept, id("one")), two = blocks::add(kept, id("two"));
    set(kept, one, "a", 1);
    set(kept, one, "b", 1);
    set(kept, two, "a", 2);
    i32 parts = blocks::get_field_index(kept, id("parts"));
    blocks::field_array_resize(kept, one, parts, 2);
    merge_asset_block(type, kept, false);
    EXPECT("merging into no block registers it", get_block(type) == kept);

    AssetView view(kept, one);
    AssetView part = view.object(id("parts"), 1);
    EXPECT("a view of a live row is valid and reaches its objects",
               view.valid && part.valid && part.block != kept && !view.object(id("parts"), 5).valid &&
                   !view.object(id("nope"), 0).valid);
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::live);
    set(kept, one, "a", 5);
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::set);
    EXPECT("modified answers for a written field and not for others",
               view.modified("a") && !AssetView(kept, two).modified("b") && !view.modified("no.such.path"));

    blocks::define(block_type, v2.data(), v2.size());
    BlockStruct fresh = blocks::create(block_type);
    BlockInstance f1 = blocks::add(fresh, id("one")), f3 = blocks::add(fresh, id("three"));
    set(fresh, f1, "a", 10);
    set(fresh, f1, "b", 20);
    set(fresh, f1, "c", 30);
    set(fresh, f3, "a", 3);
    merge_asset_block(type, fresh, false);
    BlockInstance one_after = blocks::get_instance(kept, id("one"));
    EXPECT("the registered block stays and moves to the current layout",
               get_block(type) == kept && blocks::get_stamp(kept) == core::hash_64(v2.data(), v2.size()));
    EXPECT("a matched row is replaced in place, an unmatched one added",
               blocks::instance_count(kept) == 3 && one_after == one && blocks::get_instance(kept, id("three")) != 0);
    EXPECT("a live edit keeps its value, other fields take the file's",
               get(kept, one, "a") == 5 && get(kept, one, "b") == 20 && get(kept, one, "c") == 30);
    EXPECT("an older row reads an added field's default and keeps its values",
               get(kept, two, "c") == 7 && get(kept, two, "a") == 2);
    EXPECT("the freshly loaded block is destroyed", !blocks::valid_block(fresh));
    EXPECT("a view of a dead row is invalid", !AssetView(fresh, f1).valid && !AssetView(kept, 0).valid);
    blocks::destroy(kept);
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::live);
    vorn::frame::flush_tick_queue();
  });

  vorn::test::register_test("assets", "redefined block types move the asset blocks", [] {
    ScopedRegistry registry;
    const std::string v1 = "block = { fields = [ { name = \"a\" type = \"number\" } ] }";
    const std::string v2 = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"z\" type = \"number\" } ] }";
    ID32 block_type = id("vorn: asset/test/moved.block"), type = asset_type("test_moved");
    blocks::define(block_type, v1.data(), v1.size());
    BlockStruct block = blocks::create(block_type);
    blocks::add(block, id("x"));
    register_asset_block(type, block, false);
    register_asset_block(asset_type("test_dead"), BlockStruct(0x7fffffff), false);
    blocks::define(block_type, v2.data(), v2.size());
    u64 old_stamp = blocks::get_stamp(block);

    BlockStruct batch = blocks::create(id("vorn: blocks/defined.block"));
    i32 reload = blocks::get_field_index(batch, id("reload"));
    BlockInstance row = blocks::add(batch, block_type);
    blocks::field_set<bool>(batch, row, reload, 0, false);
    move_blocks_to_current_layout(batch);
    EXPECT("a batch without a reload moves nothing", blocks::get_stamp(block) == old_stamp);
    blocks::field_set<bool>(batch, row, reload, 0, true);
    {
      vorn::test::LogCapture log;
      move_blocks_to_current_layout(batch);
      EXPECT("a reload moves the asset block of the changed type, logged",
                 blocks::get_stamp(block) != old_stamp && blocks::field_count(block) == 2 &&
                     log.has("vorn / assets / moved the `vorn: type/test_moved.asset` asset block onto its current layout"));
    }
    move_blocks_to_current_layout(BlockStruct(0));
    blocks::destroy(batch);
    blocks::destroy(block);
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });
}
VORN_TEST_REGISTRAR(register_registry);

void register_batches() {
  vorn::test::register_test("assets", "reload batch: a second load, one row with the run's tag", [] {
    ScopedRegistry registry;
    if (!define_change_block()) {
      EXPECT("the batch block type is defined from its fixture", false);
      return;
    }
    clear_reloaded();
    ID32 type = asset_type("test_reload");
    register_loader(type, [](ID32, const vn::Array<ID32>&, const vn::Array<ID32>&, ID32) {});
    vn::Array<ID32> a = ids({"asset/a"}), ab = ids({"asset/a", "asset/b"});
    run_loaders(type, a, a, 1);
    EXPECT("a first load records no reload", reloaded_block() == 0 || blocks::instance_count(reloaded_block()) == 0);
    run_loaders(type, ab, a, id("run two"));
    BlockStruct batch = reloaded_block();
    BlockInstance row = batch ? blocks::get_instance_at(batch, 0) : 0;
    EXPECT("an id in both lists gives one row; a first-loaded one none",
               batch && blocks::instance_count(batch) == 1);
    EXPECT("the row names the asset and type and carries the run's tag",
               row && row_id(batch, row, "id") == id("asset/a") && row_id(batch, row, "asset") == id("asset/a") &&
                   row_id(batch, row, "type") == type && row_id(batch, row, "reason") == id("run two"));
    {
      Catcher catcher("vorn.assets.reloaded");
      send_reloaded();
      wire::dispatch_tagged(id("vorn.assets.reloaded"));
      EXPECT("the batch goes out once on its channel, naming no handle",
             catcher.batches == 1 && catcher.rows == 1 && catcher.handle == 0);
      clear_reloaded();
      send_reloaded();
      wire::dispatch_tagged(id("vorn.assets.reloaded"));
      EXPECT("after the clear the block is empty and no empty batch is sent",
                 catcher.batches == 1 && blocks::instance_count(batch) == 0 && reloaded_block() == batch);
    }
  });

  vorn::test::register_test("assets", "change batch: a destroyed registry's listeners go with it", [] {
    ScopedRegistry outer;
    if (!define_change_block()) {
      EXPECT("the batch block type is defined from its fixture", false);
      return;
    }
    const std::string def = "block = { fields = [ { name = \"x\" type = \"number\" } ] }";
    ID32 block_type = id("vorn: asset/test/orphan.block");
    blocks::define(block_type, def.data(), def.size());
    BlockStruct block = blocks::create(block_type);
    BlockInstance a = blocks::add(block, id("orphan/a"));
    {
      ScopedRegistry inner;
      register_asset_block(asset_type("test_orphan"), block, true);
    }
    clear_change();
    enable_change_listeners();
    vorn::frame::flush_tick_queue();
    blocks::field_set<f64>(block, a, 0, 0, 1);
    vorn::frame::flush_tick_queue();
    EXPECT("an edit of a block registered with a destroyed registry records no change",
           !change_block() || blocks::instance_count(change_block()) == 0);
    clear_change();
    blocks::destroy(block);
  });

  vorn::test::register_test("assets", "change batch: one row per asset per frame, no empty batch", [] {
    ScopedRegistry registry;
    if (!define_change_block()) {
      EXPECT("the batch block type is defined from its fixture", false);
      return;
    }
    clear_change();
    const std::string def = "block = { fields = [ { name = \"x\" type = \"number\" } ] }";
    ID32 block_type = id("vorn: asset/test/watched.block"), type = asset_type("test_watched");
    blocks::define(block_type, def.data(), def.size());
    BlockStruct block = blocks::create(block_type);
    BlockInstance a = blocks::add(block, id("watched/a")), b = blocks::add(block, id("watched/b"));
    register_asset_block(type, block, true);
    auto edit = [&](BlockInstance x, f64 v) { blocks::field_set<f64>(block, x, 0, 0, v); };
    auto rows = [] { return change_block() ? blocks::instance_count(change_block()) : 0; };

    edit(a, 1);
    vorn::frame::flush_tick_queue();
    EXPECT("nothing is recorded before recording is enabled", rows() == 0);
    enable_change_listeners();
    EXPECT("recording starts at the next drain of the tick queue", !detail::change_listening());
    vorn::frame::flush_tick_queue();
    edit(a, 2);
    edit(a, 3);
    edit(b, 4);
    vorn::frame::flush_tick_queue();
    BlockStruct batch = change_block();
    BlockInstance row_a = batch ? blocks::get_instance(batch, id("watched/a")) : 0;
    EXPECT("several edits of an asset give one row; each edited asset has one", rows() == 2 && row_a != 0);
    EXPECT("a change row names the asset and its type",
               row_a && row_id(batch, row_a, "id") == id("watched/a") && row_id(batch, row_a, "asset") == id("watched/a") &&
                   row_id(batch, row_a, "type") == type);

    {
      vorn::test::LogCapture log;
      Catcher catcher("vorn.assets.change");
      send_change();
      wire::dispatch();
      clear_change();
      EXPECT("the batch is sent once with its rows, logged, then cleared",
                 catcher.batches == 1 && catcher.rows == 2 && rows() == 0 &&
                     log.has("vorn / assets / change / sending `vorn.assets.change` for 2 asset(s)"));
      send_change();
      wire::dispatch();
      EXPECT("an empty batch is not sent", catcher.batches == 1);
    }

    blocks::set_transient(block, a, true, false, false);
    edit(a, 5);
    blocks::set_transient(block, a, false, false, false);
    blocks::move_to_current_layout(block);
    const std::string def2 = "block = { fields = [ { name = \"x\" type = \"number\" } { name = \"y\" type = \"number\" } ] }";
    blocks::define(block_type, def2.data(), def2.size());
    blocks::move_to_current_layout(block);
    vorn::frame::flush_tick_queue();
    EXPECT("transient writes and layout refreshes record nothing", rows() == 0);

    register_asset_block(asset_type("test_unwatched"), blocks::create(block_type), false);
    BlockStruct quiet = get_block(asset_type("test_unwatched"));
    edit(a, 6);
    blocks::field_set<f64>(quiet, blocks::add(quiet, id("quiet/a")), 0, 0, 1);
    vorn::frame::flush_tick_queue();
    EXPECT("a block registered without listening records nothing",
               rows() == 1 && blocks::get_instance(change_block(), id("quiet/a")) == 0);

    // The batch type redefined while the batch holds a row: the batch keeps its layout until
    // its clear, which moves it; the restored text gives the old stamp back.
    const std::string batch_def = fixture("change.block.vn"), changed_def = batch_def + "\n";
    BlockStruct filled = change_block();
    u64 original = core::hash_64(batch_def.data(), batch_def.size());
    bool started = blocks::get_stamp(filled) == original;
    blocks::define(id("vorn: asset/change.block"), changed_def.data(), changed_def.size());
    bool stale = blocks::get_stamp(filled) == original;
    clear_change();
    EXPECT("a redefined batch type moves the batch at its clear, not while it holds rows",
               started && stale && blocks::get_stamp(filled) == core::hash_64(changed_def.data(), changed_def.size()) &&
                   rows() == 0);
    blocks::define(id("vorn: asset/change.block"), batch_def.data(), batch_def.size());
    clear_change();
    EXPECT("restoring the definition text moves it back to the old stamp", blocks::get_stamp(filled) == original);
    blocks::destroy(quiet);
    blocks::destroy(block);
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });
}
VORN_TEST_REGISTRAR(register_batches);

void register_loaders() {
  vorn::test::register_test("assets", "curve and palette loaders", [] {
    EXPECT("the curve and palette modules register their loaders",
               !initialized() || !curve::initialized() || !palette::initialized() ||
                   (has_loader(curve::kCurveAssetType) && has_loader(asset_type("palette"))));
    ScopedRegistry registry;
    bool own_curves = !curve::initialized(), own_palettes = !palette::initialized();
    if (own_curves) curve::init();
    if (own_palettes) palette::init();
    // Registered twice, the loader would run twice and make two curves for one new asset.
    curve::register_asset_loader();
    curve::register_asset_loader();
    ID32 palette_type = asset_type("palette");
    register_loader(palette_type, palette::asset_loader);
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::set);

    // A curve asset loaded twice keeps its handle; a missing row gives the defaults.
    define_once("vorn: asset/test/curve.block", fixture("curve.block.vn"));
    BlockStruct curves = blocks::create(id("vorn: asset/test/curve.block"));
    BlockInstance row = blocks::add(curves, id("curve/twice"));
    std::string text = "mode = \"keys\" keys = [ { time = 0 value = 1 } { time = 1 value = 3 } ]";
    blocks::parse_fields_vn_text(curves, row, text.data(), text.size());
    register_asset_block(curve::kCurveAssetType, curves, false);
    vn::Array<ID32> both = ids({"curve/twice", "curve/no-row"});
    i32 before = curve::count();
    run_loaders(curve::kCurveAssetType, both, both, 0);
    EXPECT("the curve loader registers once and makes one curve per new asset",
               has_loader(curve::kCurveAssetType) && curve::count() == before + 2);
    curve::Curve first{get_handle(curve::kCurveAssetType, id("curve/twice"))};
    curve::Curve bare{get_handle(curve::kCurveAssetType, id("curve/no-row"))};
    EXPECT("a curve asset becomes a curve with its keys",
               curve::valid(first) && curve::key_count(first) == 2 && curve::evaluate(first, 1.0) == 3.0);
    EXPECT("an asset without a row gets a default curve",
               curve::valid(bare) && curve::key_count(bare) == 0 && curve::get_mode(bare) == curve::CurveMode::keys &&
                   curve::get_pre_wrap(bare) == curve::CurveWrap::clamp);
    text = "mode = \"keys\" keys = [ { time = 0 value = 1 } { time = 1 value = 9 } { time = 2 value = 4 } ]";
    blocks::parse_fields_vn_text(curves, row, text.data(), text.size());
    run_loaders(curve::kCurveAssetType, both, both, 0);
    EXPECT("a reload rebuilds the same curve in place",
               get_handle(curve::kCurveAssetType, id("curve/twice")) == first.id && curve::key_count(first) == 3 &&
                   curve::evaluate(first, 1.0) == 9.0);

    // A palette asset: named colours from its row; a reload keeps the handle.
    const std::string pdef =
        "block = { types = [ { name = \"Entry\" fields = [ { name = \"name\" type = \"string\" }\n"
        "  { name = \"color\" type = \"color\" default = [0 0 0 1] } ] } ]\n"
        "  fields = [ { name = \"colors\" type = \"[.Entry]\" } ] }";
    define_once("vorn: asset/test/palette.block", pdef);
    BlockStruct palettes = blocks::create(id("vorn: asset/test/palette.block"));
    BlockInstance prow = blocks::add(palettes, id("palette/test"));
    text = "colors = [ { name = \"accent\" color = [1 0 0 1] } { name = \"calm\" color = [0 0 1 1] } ]";
    blocks::parse_fields_vn_text(palettes, prow, text.data(), text.size());
    register_asset_block(palette_type, palettes, false);
    vn::Array<ID32> pal = ids({"palette/test"});
    run_loaders(palette_type, pal, pal, 0);
    u32 handle = get_handle(palette_type, id("palette/test"));
    glm::vec4 color(0);
    bool found = palette::get_color(id("palette/test"), id("calm"), &color);
    EXPECT("a palette asset becomes a palette of its named colours",
               handle != 0 && palette::valid(palette::Palette{handle}) && palette::get_count(id("palette/test")) == 2 &&
                   found && color == glm::vec4(0, 0, 1, 1));
    u32 epoch = palette::epoch();
    text = "colors = [ { name = \"accent\" color = [0 1 0 1] } ]";
    blocks::parse_fields_vn_text(palettes, prow, text.data(), text.size());
    run_loaders(palette_type, pal, pal, 0);
    found = palette::get_color(id("palette/test"), id("accent"), &color);
    EXPECT("a reload keeps the handle and replaces the colours",
               get_handle(palette_type, id("palette/test")) == handle && palette::get_count(id("palette/test")) == 1 &&
                   found && color == glm::vec4(0, 1, 0, 1) && palette::epoch() != epoch);

    palette::destroy(palette::Palette{handle});
    curve::destroy(first);
    curve::destroy(bare);
    blocks::destroy(curves);
    blocks::destroy(palettes);
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::live);
    if (own_palettes) palette::shutdown();
    if (own_curves) curve::shutdown();
    blocks::reset_defined_block();
    vorn::frame::flush_tick_queue();
  });
}
VORN_TEST_REGISTRAR(register_loaders);

}  // namespace

}}  // namespace VORN_UNIT
