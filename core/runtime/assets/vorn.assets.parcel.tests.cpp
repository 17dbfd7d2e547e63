// Parcels: a test-written release parcel (blocks, zero-copy artifacts, its database), dev
// parcels loaded twice, refused and truncated parcels that load nothing, and the module's
// loaders (block definitions, asset meta, units with their library paths, scripts).

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.parcel");

namespace {

using namespace vorn;
using namespace vorn::assets;
using blocks::BlockInstance;
using blocks::BlockStruct;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kRowType = "vorn: asset/test/parcel_row.block";
const std::string kRowDef = "block = { fields = [ { name = \"value\" type = \"number\" } ] }";
const std::string kUnitDef =
    "block = { types = [ { name = \"Lib\" fields = [ { name = \"os\" type = \"id32\" }\n"
    "  { name = \"arch\" type = \"id32\" } { name = \"path\" type = \"id32\" } ] } ]\n"
    "  fields = [ { name = \"module\" type = \"id32\" } { name = \"libs\" type = \"[.Lib]\" } ] }";

ID32 id(const char* text) { return strings::add(text); }
// An id as its text; 0 as "<none>", an id without a text by its number.
std::string text_of(ID32 v) {
  const char* t = strings::find_text(v);
  return t ? t : v ? "#" + std::to_string(v) : "<none>";
}

// What one loader saw, run by run: "tag:rows|data" with ids as texts.
struct Seen {
  std::vector<std::string> runs;
  LoaderFn fn() {
    return [this](ID32, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag) {
      std::string r = text_of(tag) + ":";
      for (ID32 x : rows) r += text_of(x) + ",";
      r += "|";
      for (ID32 x : data) r += text_of(x) + ",";
      runs.push_back(r);
    };
  }
};

// The databases made while it lives (a release parcel's image) are destroyed when it goes, and
// the default database is put back.
struct NewDatabasesGo {
  std::vector<u32> before;
  u32 saved_default = db::get_default();
  NewDatabasesGo() {
    vn::Array<DBData*> all(vn::default_allocator());
    db::collect(all);
    for (DBData* d : all) before.push_back(d->handle);
  }
  ~NewDatabasesGo() {
    vn::Array<DBData*> all(vn::default_allocator());
    db::collect(all);
    for (DBData* d : all)
      if (std::find(before.begin(), before.end(), d->handle) == before.end()) db::destroy(d->handle);
    db::set_default(saved_default);
  }
  NewDatabasesGo(const NewDatabasesGo&) = delete;
  NewDatabasesGo& operator=(const NewDatabasesGo&) = delete;
};

// A block of test rows (asset id -> value) in its binary form.
std::vector<u8> row_block(std::initializer_list<std::pair<const char*, f64>> rows) {
  BlockStruct b = blocks::create(id(kRowType));
  i32 f = blocks::get_field_index(b, id("value"));
  for (const auto& [asset, value] : rows) blocks::field_set<f64>(b, blocks::add(b, id(asset)), f, -1, value);
  u64 size = 0;
  u8* bytes = blocks::compile_to_bytes(b, size);
  std::vector<u8> out(bytes, bytes + size);
  blocks::free_bytes(bytes);
  blocks::destroy(b);
  return out;
}

f64 row_value(ID32 type, const char* asset) {
  BlockStruct b = get_block(type);
  BlockInstance r = blocks::valid_block(b) ? blocks::get_instance(b, id(asset)) : 0;
  return r ? blocks::field_get<f64>(b, r, blocks::get_field_index(b, id("value"))) : -1.0;
}

u64 live_databases() {
  vn::Array<DBData*> all(vn::default_allocator());
  db::collect(all);
  return all.count;
}

std::vector<u8> bytes_of(const vn::Array<u8>& a) { return std::vector<u8>(a.items, a.items + a.count); }

// The release parcel of the first case: a one-record database, a type with a block and two
// artifacts, a type without a block, a type with a broken block, one extra record.
std::vector<u8> sample_release() {
  testing::TestDb t;
  DBItem& item = testing::push_item(t.data(), "game: thing.png");
  db::id_parts(item, false);
  item.asset_key = id("game: thing.png");
  item.uuid = core::uuid_parse(kUuid);
  vn::Array<u8> image(vn::default_allocator()), out(vn::default_allocator());
  db::compile(t.handle, image);
  ParcelWriter w{out};
  w.release_head(image, 3);
  std::vector<u8> block = row_block({{"test/a", 1.5}, {"test/b", 2.5}});
  w.text("vorn: type/test_thing.asset");
  w.u64_(block.size());
  w.bytes(block.data(), block.size(), true);
  w.u64_(2);
  w.text("test/a");
  w.u64_(5);
  w.bytes("AAAAA", 5, true);
  w.text("test/c");
  w.u64_(4);
  w.bytes("CCCC", 4, true);
  w.text("vorn: type/test_bare.asset");
  w.u64_(0);
  w.u64_(1);
  w.text("bare/x");
  w.u64_(1);
  w.bytes("x", 1, true);
  w.text("vorn: type/test_broken.asset");
  w.u64_(8);
  w.bytes("NOTBLOCK", 8, true);
  w.u64_(1);
  w.text("broken/y");
  w.u64_(2);
  w.bytes("yy", 2, true);
  w.u64_(1);
  w.text("note");
  w.u64_(3);
  w.bytes("abc", 3, false);
  return bytes_of(out);
}

void register_parcels() {
  vorn::test::register_test("assets.parcel", "release parcel: blocks, zero-copy artifacts, database, loaders", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    if (!testing::define_once(kRowType, kRowDef)) {
      EXPECT("the row type is defined", false);
      return;
    }
    std::vector<u8> parcel = sample_release();
    ID32 thing = id("vorn: type/test_thing.asset"), bare = id("vorn: type/test_bare.asset"),
         broken = id("vorn: type/test_broken.asset");
    Seen thing_seen, bare_seen, broken_seen, callback_seen;
    std::vector<std::string> order;
    register_loader(thing, [&](ID32 t, const vn::Array<ID32>& r, const vn::Array<ID32>& d, ID32 g) {
      order.push_back("loader");
      thing_seen.fn()(t, r, d, g);
      EXPECT("loaders see a first load as not loaded", !is_loaded(thing, id("test/a")));
    });
    register_loader(bare, bare_seen.fn());
    register_loader(broken, broken_seen.fn());
    vn::Array<DBData*> all(vn::default_allocator());
    db::collect(all);
    std::vector<u32> before;
    for (DBData* d : all) before.push_back(d->handle);
    u32 saved_default = db::get_default();
    ByteReader in(parcel.data(), parcel.size());
    vorn::test::LogCapture log(spdlog::level::debug);
    bool loaded = release_load_parcel(in, [&](ID32 t, const vn::Array<ID32>& r, const vn::Array<ID32>& d, ID32 g) {
      if (t == thing) order.push_back("callback");
      callback_seen.fn()(t, r, d, g);
    });
    EXPECT("the parcel loads and the reader ends past it", loaded && in.ok() && in.at_end());
    EXPECT("the callback runs before the type's loaders", order == std::vector<std::string>({"callback", "loader"}));
    EXPECT("rows and artifacts of a type with a block",
           thing_seen.runs == std::vector<std::string>({"<none>:test/a,test/b,|test/a,test/c,"}));
    EXPECT("a type without a block still runs its loaders", bare_seen.runs == std::vector<std::string>({"<none>:|bare/x,"}));
    EXPECT("a broken block is logged; its artifacts still load",
           broken_seen.runs == std::vector<std::string>({"<none>:|broken/y,"}) &&
               log.has("missing or invalid block for `vorn: type/test_broken.asset`!"));
    EXPECT("the callback saw every type as its loaders did, with tag 0",
           callback_seen.runs == std::vector<std::string>({"<none>:test/a,test/b,|test/a,test/c,", "<none>:|bare/x,",
                                                           "<none>:|broken/y,"}));

    u64 size = 0;
    bool owned = true;
    const u8* a = get_data(thing, id("test/a"), &size, &owned);
    EXPECT("an artifact is a pointer into the parcel (zero copy)",
           a == parcel.data() + (std::search(parcel.begin(), parcel.end(), std::begin("AAAAA"), std::end("AAAAA") - 1) -
                                 parcel.begin()) &&
               size == 5 && !owned);
    const u8* c = get_data(thing, id("test/c"), &size, &owned);
    EXPECT("each artifact has its own length", c && c >= parcel.data() && c + 4 <= parcel.data() + parcel.size() &&
                                                   size == 4 && memcmp(c, "CCCC", 4) == 0);
    EXPECT("rows are in the registered block", row_value(thing, "test/a") == 1.5 && row_value(thing, "test/b") == 2.5);
    EXPECT("an asset with a row has its own id as handle", get_handle(thing, id("test/b")) == id("test/b"));
    EXPECT("marks follow the loaders", is_loaded(thing, id("test/a")) && is_loaded(thing, id("test/c")) &&
                                           is_loaded(bare, id("bare/x")));
    EXPECT("the block definition loader is registered", has_loader(id("vorn: type/block_def.asset")));

    db::collect(all);
    DBData* newest = nullptr;
    for (DBData* d : all)
      if (std::find(before.begin(), before.end(), d->handle) == before.end()) newest = d;
    EXPECT("one new database from the image", all.count == before.size() + 1 && newest);
    if (!newest) return;
    EXPECT("the image's record is there", newest->items.count == 1 &&
                                              db::asset_from_uuid(newest->handle, core::uuid_parse(kUuid)).asset_key ==
                                                  id("game: thing.png"));
    db::destroy(newest->handle);
    db::set_default(saved_default);
    BlockStruct rows = get_block(thing);
    blocks::destroy(rows);
  });

  vorn::test::register_test("assets.parcel", "release parcel: refused and truncated parcels load nothing", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    testing::define_once(kRowType, kRowDef);
    std::vector<u8> parcel = sample_release();
    ID32 thing = id("vorn: type/test_thing.asset");
    i32 loader_runs = 0;
    register_loader(id("*"), [&](ID32, const vn::Array<ID32>&, const vn::Array<ID32>&, ID32) { ++loader_runs; });
    u64 before = live_databases();
    u32 saved_default = db::get_default();

    std::vector<u8> bad = parcel;
    bad[7] = 'D';
    {
      vorn::test::LogCapture log(spdlog::level::err);
      ByteReader in(bad.data(), bad.size());
      EXPECT("a wrong magic is refused with its message",
             !release_load_parcel(in) &&
                 log.has("The data does not contain a valid vorn release parcel (header mismatch, expected `VORNPRCR`)"));
    }
    // Lengths and counts that reach past the end, each in its own copy.
    auto patched = [&](u64 at, u64 value) {
      std::vector<u8> p = parcel;
      for (int i = 0; i < 8; ++i) p[at + i] = (u8)(value >> (8 * i));
      return p;
    };
    u64 image_length = 0;
    memcpy(&image_length, parcel.data() + 8, 8);
    u64 types_at = 16 + image_length + (4 - image_length % 4) % 4;
    std::vector<u8> broken_image = parcel;
    broken_image[16] = 'X';
    std::vector<u8> zero_name = parcel;
    zero_name[types_at + 8 + 8 + 2] = 0;  // inside "vorn: type/test_thing.asset"
    struct Case {
      const char* name;
      std::vector<u8> bytes;
      const char* reason;
    };
    const Case cases[] = {
        {"image length past the end", patched(8, 1ull << 40), "past the end"},
        {"type count past the end", patched(types_at, 1ull << 40), "types do not fit"},
        {"a 2 GiB type name", patched(types_at + 8, 0x80000000ull), "a length reaches past the end"},
        {"a broken image", broken_image, "the database image was refused"},
        {"a type name with a zero byte", zero_name, "a text holds a zero byte"},
    };
    for (const Case& c : cases) {
      vorn::test::LogCapture log(spdlog::level::err);
      ByteReader in(c.bytes.data(), c.bytes.size());
      bool ok = release_load_parcel(in);
      EXPECT(std::string(c.name) + ": refused with its reason", !ok && log.has(c.reason));
    }
    bool all_refused = true;
    {
      vorn::test::LogCapture quiet(spdlog::level::err);
      for (u64 cut = 0; cut < parcel.size(); ++cut) {
        std::vector<u8> part(parcel.begin(), parcel.begin() + (i64)cut);
        ByteReader in(part.data(), part.size());
        all_refused = all_refused && !release_load_parcel(in) && in.error().find(" at offset ") != std::string::npos;
      }
    }
    EXPECT("every truncation is refused with an offset", all_refused);
    EXPECT("nothing was loaded: no loader ran, no database, no block, no data",
           loader_runs == 0 && live_databases() == before && get_block(thing) == 0 && !has_data(thing, id("test/a")));
    db::set_default(saved_default);
  });

  vorn::test::register_test("assets.parcel", "release parcel: an image of any length, padded to four bytes", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    testing::TestDb t;
    DBItem& item = testing::push_item(t.data(), "game: thing.png");
    db::id_parts(item, false);
    item.asset_key = id("game: thing.png");
    item.uuid = core::uuid_parse(kUuid);
    ID32 type = id("vorn: type/test_pad.asset");
    // The writer pads the image to four bytes, whatever its length; the reader skips as many.
    // Eight lengths in a row: no other modulus gives their pads all.
    for (u64 extra = 0; extra < 8; ++extra) {
      vn::Array<u8> image(vn::default_allocator()), out(vn::default_allocator());
      db::compile(t.handle, image);
      for (u64 k = 0; k < extra; ++k) vn::array::push(image, (u8)0);
      ParcelWriter w{out};
      w.release_head(image, 1);
      w.text("vorn: type/test_pad.asset");
      w.u64_(0);
      w.u64_(1);
      w.text("pad/a");
      w.u64_(3);
      w.bytes("PAD", 3, true);
      w.u64_(0);
      NewDatabasesGo made;
      ByteReader in(out.items, out.count);
      bool loaded = release_load_parcel(in);
      u64 size = 0;
      bool owned = true;
      const u8* bytes = get_data(type, id("pad/a"), &size, &owned);
      EXPECT("an image of " + std::to_string(image.count) + " bytes: the parcel loads whole",
             loaded && in.at_end() && bytes && size == 3 && memcmp(bytes, "PAD", 3) == 0);
    }
    // Records of the least size each, twelve of them: their count is not refused as too many.
    // A release parcel's type: an empty name, no block, no artifact (24 bytes); an artifact: an
    // empty id and no bytes (16); an extra record: an empty name and no bytes (16). A dev
    // parcel's type: an empty name, no block path, no artifact (20); an artifact: two empty texts.
    auto loads = [&](u64 types, const std::function<void(ParcelWriter&)>& write) {
      vn::Array<u8> image(vn::default_allocator()), out(vn::default_allocator());
      db::compile(t.handle, image);
      ParcelWriter w{out};
      w.release_head(image, types);
      write(w);
      NewDatabasesGo made;
      ByteReader in(out.items, out.count);
      return release_load_parcel(in) && in.at_end();
    };
    auto dev_loads = [](u64 types, const std::function<void(ParcelWriter&)>& write) {
      vn::Array<u8> out(vn::default_allocator());
      ParcelWriter w{out};
      w.dev_head(types);
      write(w);
      return dev_load_parcel_bytes(out.items, out.count, "least", id("least"));
    };
    auto empty_types = [](ParcelWriter& w) {
      for (int k = 0; k < 12; ++k) {
        w.text("");
        w.u64_(0);
        w.u64_(0);
      }
      w.u64_(0);
    };
    EXPECT("release: twelve types of 24 bytes each load", loads(12, empty_types));
    EXPECT("release: a type of twelve artifacts of 16 bytes each loads", loads(1, [](ParcelWriter& w) {
             w.text("vorn: type/test_pad.asset");
             w.u64_(0);
             w.u64_(12);
             for (int k = 0; k < 12; ++k) {
               w.text("");
               w.u64_(0);
             }
             w.u64_(0);
           }));
    EXPECT("release: twelve extra records of 16 bytes each load", loads(0, [](ParcelWriter& w) {
             w.u64_(12);
             for (int k = 0; k < 12; ++k) {
               w.text("");
               w.u64_(0);
             }
           }));
    EXPECT("dev: twelve types of 20 bytes each load", dev_loads(12, [](ParcelWriter& w) {
             for (int k = 0; k < 12; ++k) {
               w.text("");
               w.u32_(0);
               w.u64_(0);
             }
           }));
    EXPECT("dev: a type of twelve artifacts of 16 bytes each loads", dev_loads(1, [](ParcelWriter& w) {
             w.text("vorn: type/test_pad.asset");
             w.u32_(0);
             w.u64_(12);
             for (int k = 0; k < 12; ++k) {
               w.text("");
               w.text("");
             }
           }));
    // The writer's numbers, every byte distinct, read back whole (a dev parcel's block path
    // length is a u32: one of 256 bytes or more needs its upper bytes).
    vn::Array<u8> numbers(vn::default_allocator());
    ParcelWriter nw{numbers};
    nw.u32_(0x04030201u);
    nw.u64_(0x0807060504030201ull);
    ByteReader nr(numbers.items, numbers.count);
    u32 n32 = 0;
    u64 n64 = 0;
    EXPECT("u32 and u64 read back whole", nr.u32_(n32) && nr.u64_(n64) && nr.at_end() && n32 == 0x04030201u &&
                                               n64 == 0x0807060504030201ull);
  });

  vorn::test::register_test("assets.parcel", "dev parcel: two loads, reloaded rows with the new tag", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    if (!testing::define_once(kRowType, kRowDef) || !testing::define_change_block()) {
      EXPECT("the row and batch types are defined", false);
      return;
    }
    vorn::test::TempDir temp;
    std::vector<u8> block = row_block({{"dev/a", 1.0}, {"dev/b", 2.0}});
    std::string block_path = temp.at("rows.bin"), art_path = temp.at("a.out"), parcel_path = temp.at("dev.parcel");
    io::write_file(block_path.c_str(), block.data(), block.size());
    io::write_file(art_path.c_str(), "compiled", 8);
    ID32 type = id("vorn: type/test_dev.asset");
    auto write_parcel = [&](const std::string& block_file) {
      vn::Array<u8> out(vn::default_allocator());
      ParcelWriter w{out};
      w.dev_head(2);
      w.text("vorn: type/test_dev.asset");
      w.u32_((u32)block_file.size());
      w.bytes(block_file.data(), block_file.size(), true);
      w.u64_(1);
      w.text("dev/a");
      w.text(art_path);
      w.text("vorn: type/test_dev_bare.asset");
      w.u32_(0);
      w.u64_(0);
      io::write_file(parcel_path.c_str(), out.items, out.count);
      return bytes_of(out);
    };
    std::vector<u8> file = write_parcel(block_path);
    Seen seen;
    register_loader(type, seen.fn());
    clear_reloaded();
    EXPECT("first load", dev_load_parcel(parcel_path.c_str(), id("first")));
    u64 size = 0;
    bool owned = false;
    u8* bytes = (u8*)get_data(type, id("dev/a"), &size, &owned);
    EXPECT("the artifact's file is read on demand", bytes && owned && size == 8 && memcmp(bytes, "compiled", 8) == 0);
    free(bytes);
    BlockStruct registered = get_block(type);
    EXPECT("no reload on the first load", reloaded_block() == 0 || blocks::instance_count(reloaded_block()) == 0);

    // The block file changes; the same parcel is loaded again.
    block = row_block({{"dev/a", 10.0}, {"dev/b", 20.0}});
    io::write_file(block_path.c_str(), block.data(), block.size());
    EXPECT("second load", dev_load_parcel(parcel_path.c_str(), id("second")));
    EXPECT("the loader saw both loads with their tags",
           seen.runs == std::vector<std::string>({"first:dev/a,dev/b,|dev/a,", "second:dev/a,dev/b,|dev/a,"}));
    EXPECT("rows merge into the same registered block",
           get_block(type) == registered && row_value(type, "dev/a") == 10.0 && row_value(type, "dev/b") == 20.0);
    EXPECT("block-only assets keep their own ids as handles", get_handle(type, id("dev/b")) == id("dev/b"));
    BlockStruct batch = reloaded_block();
    bool rows_ok = batch && blocks::instance_count(batch) == 2;
    i32 reason = batch ? blocks::get_field_index(batch, id("reason")) : -1;
    i32 asset = batch ? blocks::get_field_index(batch, id("asset")) : -1;
    std::vector<std::string> names;
    for (i32 k = 0; rows_ok && k < 2; ++k) {
      BlockInstance r = blocks::get_instance_at(batch, k);
      rows_ok = blocks::field_get<u32>(batch, r, reason) == id("second");
      names.push_back(text_of(blocks::field_get<u32>(batch, r, asset)));
    }
    std::sort(names.begin(), names.end());
    EXPECT("each asset loaded before has one reloaded row with the second tag",
           rows_ok && names == std::vector<std::string>({"dev/a", "dev/b"}));
    clear_reloaded();

    // A missing block file: logged, artifacts and loaders still go.
    write_parcel(temp.at("missing.bin"));
    {
      vorn::test::LogCapture log(spdlog::level::info);
      EXPECT("a missing block file still loads the artifacts",
             dev_load_parcel(parcel_path.c_str(), id("third")) && seen.runs.size() == 3 &&
                 seen.runs[2] == "third:|dev/a," && log.has("missing or invalid block at `" + temp.at("missing.bin")));
    }
    clear_reloaded();

    // Refusals: unreadable file, wrong magic, every truncation; none runs a loader.
    std::string cut_path = temp.at("cut.parcel");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("an unreadable path loads nothing", !dev_load_parcel(temp.at("none.parcel").c_str(), id("x")) &&
                                                      log.has("cannot read the dev parcel"));
      std::vector<u8> wrong = file;
      wrong[7] = 'R';
      io::write_file(cut_path.c_str(), wrong.data(), wrong.size());
      EXPECT("a wrong magic is refused with its message",
             !dev_load_parcel(cut_path.c_str(), id("x")) &&
                 log.has("The data does not contain a valid vorn dev parcel (header mismatch, expected `VORNPRCD`)"));
      bool all_refused = true;
      for (u64 cut = 0; cut < file.size(); ++cut) {
        io::write_file(cut_path.c_str(), file.data(), cut);
        all_refused = all_refused && !dev_load_parcel(cut_path.c_str(), id("x"));
      }
      std::vector<u8> longer = file;
      longer.push_back(0);
      io::write_file(cut_path.c_str(), longer.data(), longer.size());
      all_refused = all_refused && !dev_load_parcel(cut_path.c_str(), id("x"));
      EXPECT("every truncation and trailing bytes are refused", all_refused && seen.runs.size() == 3);
    }
    blocks::destroy(get_block(type));
    clear_reloaded();
    vorn::frame::flush_tick_queue();
  });

  vorn::test::register_test("assets.parcel", "release parcel from a dev parcel: read back whole, refusals", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    if (!testing::define_once(kRowType, kRowDef)) {
      EXPECT("the row type is defined", false);
      return;
    }
    vorn::test::TempDir temp;
    testing::TestDb t;
    DBItem& item = testing::push_item(t.data(), "game: thing.png");
    db::id_parts(item, false);
    item.asset_key = id("game: thing.png");
    item.uuid = core::uuid_parse(kUuid);
    std::vector<u8> block = row_block({{"rel/a", 4.5}, {"rel/b", 5.5}});
    std::string block_path = temp.at("rows.block"), a_path = temp.at("a.out"), odd_path = temp.at("odd.out"),
                bare_path = temp.at("bare.out"), dev_path = temp.at("startup.parcel");
    io::write_file(block_path.c_str(), block.data(), block.size());
    io::write_file(a_path.c_str(), "compiled", 8);
    io::write_file(odd_path.c_str(), "odd", 3);
    io::write_file(bare_path.c_str(), "b", 1);
    // Two types: one with a block file and two artifacts (lengths 8 and 3), one with no block.
    auto dev_parcel = [&](const std::string& artifact) {
      vn::Array<u8> out(vn::default_allocator());
      ParcelWriter w{out};
      w.dev_head(2);
      w.text("vorn: type/test_rel.asset");
      w.u32_((u32)block_path.size());
      w.bytes(block_path.data(), block_path.size(), true);
      w.u64_(2);
      w.text("rel/a");
      w.text(artifact);
      w.text("rel/odd");
      w.text(odd_path);
      w.text("vorn: type/test_rel_bare.asset");
      w.u32_(0);
      w.u64_(1);
      w.text("bare/z");
      w.text(bare_path);
      io::write_file(dev_path.c_str(), out.items, out.count);
      return bytes_of(out);
    };
    std::vector<u8> dev = dev_parcel(a_path);
    vn::Array<u8> release(vn::default_allocator());
    std::string why;
    EXPECT("the release parcel is written", release_parcel_from_dev(t.handle, dev_path.c_str(), release, why));

    ID32 rel = id("vorn: type/test_rel.asset"), bare = id("vorn: type/test_rel_bare.asset");
    Seen rel_seen, bare_seen;
    register_loader(rel, rel_seen.fn());
    register_loader(bare, bare_seen.fn());
    vn::Array<DBData*> all(vn::default_allocator());
    db::collect(all);
    std::vector<u32> before;
    for (DBData* d : all) before.push_back(d->handle);
    u32 saved_default = db::get_default();
    ByteReader in(release.items, release.count);
    EXPECT("the release reader takes it whole", release_load_parcel(in) && in.ok() && in.at_end());
    EXPECT("each type's rows and artifacts in the dev parcel's order",
           rel_seen.runs == std::vector<std::string>({"<none>:rel/a,rel/b,|rel/a,rel/odd,"}) &&
               bare_seen.runs == std::vector<std::string>({"<none>:|bare/z,"}));
    EXPECT("the block file's rows", row_value(rel, "rel/a") == 4.5 && row_value(rel, "rel/b") == 5.5);
    auto data_is = [](ID32 type, const char* asset, const char* want) {
      u64 size = 0;
      bool owned = true;
      const u8* bytes = get_data(type, id(asset), &size, &owned);
      return bytes && !owned && size == strlen(want) && memcmp(bytes, want, size) == 0;
    };
    EXPECT("each artifact holds its file's bytes, in the parcel",
           data_is(rel, "rel/a", "compiled") && data_is(rel, "rel/odd", "odd") && data_is(bare, "bare/z", "b"));
    db::collect(all);
    DBData* copy = nullptr;
    for (DBData* d : all)
      if (std::find(before.begin(), before.end(), d->handle) == before.end()) copy = d;
    EXPECT("the database's records come back as a new database",
           copy && all.count == before.size() + 1 && copy->items.count == 1 &&
               db::asset_from_uuid(copy->handle, core::uuid_parse(kUuid)).asset_key == id("game: thing.png"));
    if (copy) db::destroy(copy->handle);
    db::set_default(saved_default);
    blocks::destroy(get_block(rel));

    // Refusals: nothing is appended and the reason names what failed.
    std::vector<u8> cut(dev.begin(), dev.end() - 3);
    std::string cut_path = temp.at("cut.parcel");
    io::write_file(cut_path.c_str(), cut.data(), cut.size());
    dev_parcel(temp.at("gone.out"));
    struct Case {
      const char* name;
      u32 db;
      std::string path;
      std::string reason;
    };
    std::vector<Case> cases = {
        {"a missing artifact file", t.handle, dev_path, "`" + temp.at("gone.out") + "` cannot be read"},
        {"a truncated dev parcel", t.handle, cut_path, "the dev parcel was refused"},
        {"no dev parcel", t.handle, temp.at("none.parcel"), "cannot be read"},
        {"no database", 0, dev_path, "the database is not live"},
    };
    for (const Case& c : cases) {
      vn::Array<u8> out(vn::default_allocator());
      std::string reason;
      bool ok = release_parcel_from_dev(c.db, c.path.c_str(), out, reason);
      EXPECT(std::string(c.name) + ": refused with its reason, nothing written",
             !ok && out.count == 0 && reason.find(c.reason) != std::string::npos);
    }
  });
}
VORN_TEST_REGISTRAR(register_parcels);

void register_builtin() {
  vorn::test::register_test("assets.parcel", "block definition and asset meta loaders", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    testing::define_once(kRowType, kRowDef);
    vorn::test::TempDir temp;
    const char* def_name = "vorn: asset/test/parcel_defined.block";
    std::string def = "block = { fields = [ { name = \"speed\" type = \"number\" default = 3 } ] }";
    std::string def_path = temp.at("defined.vn");
    io::write_file(def_path.c_str(), def.data(), def.size());
    std::vector<u8> meta = row_block({{"meta/one", 1}, {"meta/two", 2}});
    std::string meta_path = temp.at("meta.bin"), bad_path = temp.at("bad.bin"), parcel_path = temp.at("p.parcel");
    io::write_file(meta_path.c_str(), meta.data(), meta.size());
    io::write_file(bad_path.c_str(), "NOTABLOCK", 9);
    vn::Array<u8> out(vn::default_allocator());
    ParcelWriter w{out};
    w.dev_head(2);
    w.text("vorn: type/block_def.asset");
    w.u32_(0);
    w.u64_(2);
    w.text(def_name);
    w.text(def_path);
    w.text("vorn: asset/test/no_file.block");
    w.text(temp.at("none.vn"));
    w.text("vorn: type/asset.meta.asset");
    w.u32_(0);
    w.u64_(2);
    w.text("meta/bad");
    w.text(bad_path);
    w.text("meta/good");
    w.text(meta_path);
    io::write_file(parcel_path.c_str(), out.items, out.count);
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("the parcel loads", dev_load_parcel(parcel_path.c_str(), 0));
    EXPECT("a block definition artifact defines its type", blocks::has_block(id(def_name)));
    EXPECT("a missing definition is logged and skipped",
           log.has("uh oh, failed to load block definition for `vorn: asset/test/no_file.block`?"));
    EXPECT("asset meta without a block header is refused",
           log.has("The data does not contain a valid vorn block for asset metadata (header mismatch, expected "
                   "`VORNBLOC` or `VORNBLCK`)"));
    ID32 meta_type = id("vorn: type/asset.meta.asset");
    BlockStruct kept = asset_meta_block();
    EXPECT("the asset meta block is kept and is the meta type's handle",
           blocks::valid_block(kept) && blocks::instance_count(kept) == 2 && get_handle(meta_type, meta_type) == kept);
    blocks::destroy(kept);

    // Asset meta in the older block form (no version word, no variant section) loads too.
    std::vector<u8> legacy = row_block({{"meta/old", 7}});
    legacy.resize(legacy.size() - 4);
    memcpy(legacy.data(), blocks::kBlockMagicLegacy, 8);
    legacy.erase(legacy.begin() + 8, legacy.begin() + 12);
    std::string legacy_path = temp.at("legacy.bin");
    io::write_file(legacy_path.c_str(), legacy.data(), legacy.size());
    out.count = 0;
    ParcelWriter older{out};
    older.dev_head(1);
    older.text("vorn: type/asset.meta.asset");
    older.u32_(0);
    older.u64_(1);
    older.text("meta/older");
    older.text(legacy_path);
    io::write_file(parcel_path.c_str(), out.items, out.count);
    EXPECT("a parcel with older-form meta loads", dev_load_parcel(parcel_path.c_str(), 0));
    kept = asset_meta_block();
    const BlockInstance old_row = blocks::valid_block(kept) ? blocks::get_instance(kept, id("meta/old")) : 0;
    EXPECT("asset meta in the older block form is read, its row whole",
           blocks::valid_block(kept) && blocks::instance_count(kept) == 1 && old_row &&
               blocks::field_get<f64>(kept, old_row, blocks::get_field_index(kept, id("value"))) == 7.0);
    if (blocks::valid_block(kept)) blocks::destroy(kept);
  });

  vorn::test::register_test("assets.parcel", "unit loader: platform libs, library paths, once per process", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    testing::define_once("vorn: asset/test/unit.block", kUnitDef);
    std::vector<std::string> loads;
    // The engine's own host hook, put back at the end.
    PluginLoadFn host_hook = set_plugin_loader([&](const char* path, ID32 unit, ID32 module) {
      loads.push_back(std::string(path) + " " + text_of(unit) + " " + text_of(module));
      return true;
    });
    ID32 unit_type = id("vorn: type/unit.asset");
    for (const char* text : {"game.native", "vorn: bin/libgame.so", "bin/..\\libx.so"}) id(text);
    BlockStruct units = blocks::create(id("vorn: asset/test/unit.block"));
    auto add_unit = [&](const char* name, const char* module, const char* libs) {
      BlockInstance r = blocks::add(units, id(name));
      std::string text = std::string("module = \"") + module + "\" libs = [ " + libs + " ]";
      blocks::parse_fields_vn_text(units, r, text.data(), text.size());
    };
    add_unit("unit/windows", "game.win", "{ os = \"windows\" arch = \"x64\" path = \"bin/game.dll\" }");
    add_unit("unit/linux", "game.native",
             "{ os = \"windows\" arch = \"x64\" path = \"bin/game.dll\" } { os = \"linux\" arch = \"x64\" path = "
             "\"vorn: bin/libgame.so\" } { os = \"linux\" arch = \"x64\" path = \"bin/libsecond.so\" }");
    add_unit("unit/escape", "m", "{ os = \"linux\" arch = \"x64\" path = \"bin/..\\\\libx.so\" }");
    add_unit("unit/empty", "m", "{ os = \"linux\" arch = \"x64\" }");
    register_asset_block(unit_type, units, false);
    char* exe = io::process_path();
    std::string folder = std::string(exe).substr(0, std::string(exe).rfind('/'));
    free(exe);
    vn::Array<ID32> rows(vn::default_allocator());
    for (const char* u : {"unit/windows", "unit/linux", "unit/escape", "unit/empty", "unit/no-row"})
      vn::array::push(rows, id(u));
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      run_loaders(unit_type, rows, vn::Array<ID32>(vn::default_allocator()), 0);
      EXPECT("no lib for this platform: the no-library line",
             log.has("vorn / assets / unit / no lib for os=`linux` arch=`x64` in `unit/windows`"));
      EXPECT("the first matching lib is loaded from the executable's folder",
             loads == std::vector<std::string>({folder + "/bin/x64/libgame.so unit/linux game.native"}) &&
                 log.has("loading plugin `unit/linux` from `" + folder + "/bin/x64/libgame.so`"));
      EXPECT("a name with a separator or .. is refused",
             log.has("refused lib `bin/..\\libx.so` in `unit/escape`") &&
                 log.has("no lib for os=`linux` arch=`x64` in `unit/escape`"));
      EXPECT("an empty lib path is logged", log.has("vorn / assets / unit / empty lib path in `unit/empty`"));
      EXPECT("a unit without a row is logged", log.has("vorn / assets / unit / no block data for `unit/no-row`"));
    }
    run_loaders(unit_type, rows, vn::Array<ID32>(vn::default_allocator()), 0);
    EXPECT("a loaded unit is not loaded again", loads.size() == 1);

    // A lib that is a record of the default database is loaded from the record's own path when
    // that is an absolute lib*.so, and refused with its line otherwise.
    {
      testing::TestDb t;
      u32 saved_default = db::get_default();
      db::set_default(t.handle);
      for (const char* asset : {"game: bin/libdb.so", "game: bin/db.so"}) {
        DBItem& item = testing::push_item(t.data(), asset);
        item.asset_key = id(asset);
        const std::string path = "/abs/" + std::string(asset + 6);
        item.path = detail::db_copy_text(path.c_str(), (i32)path.size());
        item.path_len = (i32)path.size();
        vn::hash::set(t.data().asset_index, item.asset_key, t.data().items.count - 1);
      }
      add_unit("unit/db", "m", "{ os = \"linux\" arch = \"x64\" path = \"game: bin/libdb.so\" }");
      add_unit("unit/db-bad", "m", "{ os = \"linux\" arch = \"x64\" path = \"game: bin/db.so\" }");
      register_asset_block(unit_type, units, false);
      vn::Array<ID32> db_rows(vn::default_allocator());
      for (const char* u : {"unit/db", "unit/db-bad"}) vn::array::push(db_rows, id(u));
      vorn::test::LogCapture log(spdlog::level::debug);
      run_loaders(unit_type, db_rows, vn::Array<ID32>(vn::default_allocator()), 0);
      EXPECT("a database record's absolute lib*.so is loaded from its path",
             loads.size() == 2 && loads[1] == "/abs/bin/libdb.so unit/db m");
      EXPECT("one not named lib*.so is refused with its line",
             log.has("refused lib `/abs/bin/db.so` in `unit/db-bad`: a plugin library is an absolute lib*.so"));
      db::set_default(saved_default);
    }

    struct Name {
      const char* text;
      bool accepted;
    };
    const Name names[] = {{"libgame.so", true},        {"vorn: bin/deep/libgame.so", true}, {"libx.so", true},
                          {"lib.so", false},           {"game.so", false},
                          {"libgame.dll", false},      {"lib..so", false},
                          {"libg\\ame.so", false},     {"vorn: bin/", false},
                          {"libgame.so.1", false},     {"", false}};
    for (const Name& n : names) {
      std::string why;
      std::string path = unit_library_path(n.text, &why);
      bool ok = n.accepted ? path.size() > folder.size() && path.rfind(folder + "/bin/x64/lib", 0) == 0 && why.empty()
                           : path.empty() && !why.empty();
      EXPECT(std::string("library name `") + n.text + "`", ok);
    }
    // The whole path at 4,095 bytes is taken, at 4,096 refused.
    const size_t fixed = (folder + "/bin/x64/lib.so").size();
    for (size_t total : {size_t(4095), size_t(4096)}) {
      const std::string name = "lib" + std::string(total - fixed, 'a') + ".so";
      std::string why;
      const std::string path = unit_library_path(name.c_str(), &why);
      EXPECT("a library path of " + std::to_string(total) + " bytes " + (total < 4096 ? "is taken" : "is refused"),
             total < 4096 ? path.size() == total && why.empty() : path.empty() && why == "the library path is too long");
    }
    set_plugin_loader(std::move(host_hook));
    blocks::destroy(units);
  });

  vorn::test::register_test("assets.parcel", "script loader: only the reload tag, only loaded scripts", [] {
    testing::Scope scope;
    testing::ScopedRegistry registry;
    register_builtin_loaders();
    static std::vector<std::string> unloaded;
    unloaded.clear();
    detail::ScriptUnloadFn saved = detail::set_script_unloader([](const char* name) { unloaded.push_back(name); });
    ID32 script_type = id("vorn: type/script.asset");
    vn::Array<ID32> data(vn::default_allocator()), rows(vn::default_allocator());
    vn::array::push(data, id("game: scripts/one"));
    vn::array::push(rows, id("game: scripts/two"));
    run_loaders(script_type, rows, data, kScriptReloadTag);
    EXPECT("a first load unloads nothing", unloaded.empty());
    run_loaders(script_type, rows, data, id("another tag"));
    EXPECT("another tag unloads nothing", unloaded.empty());
    run_loaders(script_type, rows, data, kScriptReloadTag);
    EXPECT("a reload unloads each loaded script",
           unloaded == std::vector<std::string>({"game: scripts/one", "game: scripts/two"}));
    detail::set_script_unloader(saved);
  });
}
VORN_TEST_REGISTRAR(register_builtin);

}  // namespace

}}  // namespace VORN_UNIT
