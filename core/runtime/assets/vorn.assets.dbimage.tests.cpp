// The binary database image: exact bytes of small images, padding, round trips of an indexed
// tree, tags without text, lookups after a read, and refused images (every truncation, bad
// counts and lengths) that create nothing.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.dbimage");

namespace {

using namespace vorn;
using namespace vorn::assets;
using testing::make_tree;
using testing::meta_text;

constexpr const char* kUuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuidB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::vector<u8> image_of(u32 handle) {
  vn::Array<u8> out(vn::default_allocator());
  db::compile(handle, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

// Hand-made images.
struct Image {
  std::vector<u8> b;
  Image& u32_(u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
    return *this;
  }
  Image& u64_(u64 v) {
    for (int i = 0; i < 8; ++i) b.push_back((u8)(v >> (8 * i)));
    return *this;
  }
  Image& text(const std::string& t) {
    u64_(t.size());
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), (4 - t.size() % 4) % 4, 0);
    return *this;
  }
  // A file record with the given texts, UUID text and tag texts.
  Image& record(const std::string& asset, const std::string& uuid, const std::vector<std::string>& tags) {
    u32_(0).text(asset).text("").text(asset).text("").text("").text("/r").text(uuid).u32_((u32)tags.size());
    for (const std::string& t : tags) text(t);
    return *this;
  }
};

Image header(u32 count) {
  Image i;
  i.b = {'A', 'S', 'D', 'B'};
  return i.u32_(count);
}

u64 live_databases() {
  vn::Array<DBData*> all(vn::default_allocator());
  db::collect(all);
  return all.count;
}

// A record set by hand: texts owned as the database expects (prefix and root interned).
DBItem& hand_record(DBData& d, const char* asset, const char* prefix, const char* root) {
  DBItem& item = testing::push_item(d, asset);
  db::id_parts(item, false);
  item.asset_key = strings::add(item.asset, (u32)item.asset_len);
  item.path = detail::db_copy_text("", 0);
  item.path_key = strings::add("", 0);
  item.prefix = (char*)detail::db_intern(prefix, strlen(prefix));
  item.prefix_len = (i32)strlen(prefix);
  item.prefix_key = strings::add(prefix);
  item.root = (char*)detail::db_intern(root, strlen(root));
  item.root_len = (i32)strlen(root);
  item.root_key = strings::add(root);
  return item;
}

std::string field(const char* text, i32 length) { return text ? std::string(text, (size_t)length) : "<null>"; }

void register_dbimage() {
  vorn::test::register_test("assets.dbimage", "exact bytes: the empty image, the 124-byte record, padding", [] {
    testing::TestDb t;
    std::vector<u8> empty = image_of(t.handle);
    EXPECT("empty database: ASDB and a zero count", empty == std::vector<u8>({'A', 'S', 'D', 'B', 0, 0, 0, 0}));
    ByteReader in(empty.data(), empty.size());
    u32 parsed = db::parse(in);
    EXPECT("the empty image reads into a new empty database",
           parsed != 0 && parsed != t.handle && db::data(parsed) && db::data(parsed)->items.count == 0);
    EXPECT("the reader ends past the image", in.ok() && in.offset() == 8);
    db::destroy(parsed);

    // id 1, ext 2, asset 4, subtype 0, prefix 0, root 1 byte, no tags.
    DBData& d = t.data();
    DBItem& item = hand_record(d, "a.xy", "", "/");
    item.uuid = core::uuid_parse(kUuidA);
    EXPECT("the record's text lengths", item.id_len == 1 && item.ext_len == 2 && item.asset_len == 4 &&
                                            item.subtype_len == 0 && item.prefix_len == 0 && item.root_len == 1);
    std::vector<u8> one = image_of(t.handle);
    EXPECT("one small record compiles to 124 bytes", one.size() == 124);
    Image want = header(1);
    want.u32_(0).text("a").text("xy").text("a.xy").text("").text("").text("/").text(kUuidA).u32_(0);
    EXPECT("and those bytes are the layout's", one == want.b);
    EXPECT("the UUID field is a count of 36 and the text", one.size() >= 120 && one[76] == 36 &&
                                                               memcmp(one.data() + 84, kUuidA, 36) == 0);

    // Each text length and the bytes its field takes.
    struct Pad {
      const char* ext;
      u64 field;
    };
    const Pad pads[] = {{"", 8}, {"p", 12}, {"pn", 12}, {"png", 12}, {"abcd", 12}, {"abcde", 16}, {"abcdefgh", 16}};
    for (const Pad& p : pads) {
      testing::TestDb one_db;
      DBItem& r = hand_record(one_db.data(), "a.xy", "", "/");
      free(r.ext);
      r.ext = p.ext[0] ? detail::db_copy_text(p.ext, (i32)strlen(p.ext)) : kEmptyText;
      r.ext_len = (i32)strlen(p.ext);
      std::vector<u8> bytes = image_of(one_db.handle);
      u64 expected = 124 - 12 + p.field;
      bool zeros = true;
      for (u64 k = 8 + 4 + 12 + 8 + r.ext_len; k < 8 + 4 + 12 + p.field; ++k) zeros = zeros && bytes[k] == 0;
      EXPECT(std::string("ext `") + p.ext + "` takes its padded field", bytes.size() == expected && zeros);
    }
  });

  vorn::test::register_test("assets.dbimage", "roots travel relative to the working folder", [] {
    struct Case {
      const char* what;
      const char* root;
      const char* here;
      const char* written;
    };
    const Case cases[] = {
        {"the folder itself", "/w/game", "/w/game", "."},
        {"a folder below it", "/w/game/mods/a", "/w/game", "mods/a"},
        {"a build folder beside the project", "/w/clone/build/modules/vorn/1/assets", "/w/clone/samples/hello",
         "../../build/modules/vorn/1/assets"},
        {"a folder above it", "/w", "/w/clone/samples", "../.."},
        {"a name that only starts alike", "/w/gamex/assets", "/w/game", "../gamex/assets"},
        {"a sibling sharing the prefix", "/w/game-art", "/w/game", "../game-art"},
        {"the folder itself, with a trailing slash", "/w/game/", "/w/game", "."},
        {"a folder below it, with a trailing slash", "/w/game/mods/", "/w/game", "mods"},
        {"a sibling, the working folder with a trailing slash", "/w/game-art", "/w/game/", "../game-art"},
        {"a root climbing out with ..", "/w/game/../game-art", "/w/game", "../game-art"},
        {"no shared folder: as it is", "/usr/share/vorn", "/w/game", "/usr/share/vorn"},
        {"the file system's root: as it is", "/", "/w/game", "/"},
        {"a relative root: as it is", "mods/a", "/w/game", "mods/a"},
        {"no working folder: as it is", "/w/game", "", "/w/game"},
    };
    for (const Case& c : cases)
      EXPECT(std::string("root: ") + c.what, detail::db_image_root(c.root, c.here) == c.written);
    // Two clones at different places with the same layout write the same text.
    EXPECT("two clones give one text", detail::db_image_root("/a/one/build/m", "/a/one/samples/hello") ==
                                           detail::db_image_root("/tmp/x/two/build/m", "/tmp/x/two/samples/hello"));
  });

  vorn::test::register_test("assets.dbimage", "round trip of an indexed tree", [] {
    testing::TestDb t;
    vorn::test::TempDir temp;
    std::string project = temp.path + "/project", module = temp.path + "/modules/game";
    make_tree(project, {"image/logo.png", "readme", "levels/one.scene.vn"});
    make_tree(module, {"assets/ui/button.png", "assets/ui/"});
    io::write_file((project + "/image/logo.png.meta.vn").c_str(), "", 0);
    std::string meta = meta_text(kUuidA, {"edit.read-only", "world"});
    io::write_file((project + "/image/logo.png.meta.vn").c_str(), meta.data(), meta.size());
    meta = meta_text(kUuidB, {"ui"});
    io::write_file((module + "/assets/ui/button.png.meta.vn").c_str(), meta.data(), meta.size());
    db::define_root(t.handle, project.c_str(), "", "");
    db::define_root(t.handle, module.c_str(), "assets", "game: ");
    db::index_roots(t.handle);
    DBData& src = t.data();
    EXPECT("the tree has folders, files and tags", src.items.count >= 6);

    std::vector<u8> first = image_of(t.handle);
    first.insert(first.end(), {9, 9, 9, 9});  // bytes after the image are not read
    u32 default_before = db::get_default();
    ByteReader in(first.data(), first.size());
    u32 copy = db::parse(in);
    DBData* d = db::data(copy);
    EXPECT("read into a new database", d && copy != t.handle);
    EXPECT("the reader stops just past the image", in.offset() == first.size() - 4);
    EXPECT("an existing default stays", default_before != 0 && db::get_default() == default_before);
    if (!d) return;
    std::vector<u8> second = image_of(copy);
    EXPECT("compile, parse, compile gives identical bytes",
           second == std::vector<u8>(first.begin(), first.end() - 4));
    // Roots travel relative to the working folder, so the read record holds the written form.
    const std::string here = detail::db_image_here();
    bool same = d->items.count == src.items.count;
    bool empty_paths = true;
    for (u64 i = 0; same && i < src.items.count; ++i) {
      const DBItem& a = src.items.items[i];
      const DBItem& b = d->items.items[i];
      const std::string root = detail::db_image_root(field(a.root, a.root_len), here);
      const bool root_key =
          root == field(a.root, a.root_len) ? a.root_key == b.root_key : b.root_key == strings::add(root.c_str());
      same = field(a.id, a.id_len) == field(b.id, b.id_len) && field(a.asset, a.asset_len) == field(b.asset, b.asset_len) &&
             field(a.ext, a.ext_len) == field(b.ext, b.ext_len) &&
             field(a.subtype, a.subtype_len) == field(b.subtype, b.subtype_len) &&
             field(a.prefix, a.prefix_len) == field(b.prefix, b.prefix_len) &&
             root == field(b.root, b.root_len) && a.id_key == b.id_key &&
             a.asset_key == b.asset_key && a.ext_key == b.ext_key && a.subtype_key == b.subtype_key &&
             a.prefix_key == b.prefix_key && root_key && a.is_folder == b.is_folder &&
             a.uuid == b.uuid && a.tag_count == b.tag_count && memcmp(a.tags, b.tags, sizeof(a.tags)) == 0;
      empty_paths = empty_paths && b.path && b.path_len == 0 && b.root_index == -1 && b.modified_time == 0;
    }
    EXPECT("same records at the same indices", same);
    EXPECT("read records have no path, root or time", empty_paths);
    EXPECT("no roots, times or references travel", d->roots.count == 0 && vn::hash::size(d->times) == 0 &&
                                                       vn::hash::size(d->references) == 0 && d->memory.count == 0);

    ID32 button = strings::add("game: ui/button.png");
    DBItem by_id = db::asset_from_id(copy, button);
    EXPECT("found by asset key", by_id.root_index == -1 && field(by_id.asset, by_id.asset_len) == "game: ui/button.png");
    DBItem by_uuid = db::asset_from_uuid(copy, core::uuid_parse(kUuidA));
    EXPECT("found by UUID", by_uuid.asset && field(by_uuid.asset, by_uuid.asset_len) == "image/logo.png");
    std::string path = module + "/assets/ui/button.png";
    DBItem by_path = db::asset_from_path(copy, strings::add(path.c_str()));
    EXPECT("not found by path", by_path.asset == nullptr);
    vn::Array<ID32> tagged(vn::default_allocator());
    db::get_tagged(copy, strings::add("world"), tagged);
    EXPECT("the tag index is rebuilt", tagged.count == 1 && tagged.items[0] == strings::add("image/logo.png"));
    vn::Array<ID32> below(vn::default_allocator());
    db::tag_descendants(copy, strings::add("edit"), below);
    EXPECT("tag prefixes registered", vn::array::index_of(below, strings::add("edit.read-only")) >= 0);

    ByteReader again(first.data(), first.size());
    u32 other = db::parse(again);
    EXPECT("parsing the same image twice gives two databases", other != 0 && other != copy);
    db::destroy(other);
    db::destroy(copy);
  });

  vorn::test::register_test("assets.dbimage", "a tag without text comes back as 0 in its place", [] {
    testing::TestDb t;
    DBData& d = t.data();
    // An id no text hashes to in this run: found by probing the table.
    ID32 unknown = 0x5eed0001u;
    while (strings::find(unknown)) ++unknown;
    DBItem& a = hand_record(d, "a.png", "", "/r");
    a.uuid = core::uuid_parse(kUuidA);
    a.tags[0] = strings::add("first");
    a.tags[1] = unknown;
    a.tags[2] = strings::add("third");
    a.tag_count = 3;
    DBItem& b = hand_record(d, "b.png", "", "/r");
    b.uuid = core::uuid_parse(kUuidB);
    std::vector<u8> bytes = image_of(t.handle);
    ByteReader in(bytes.data(), bytes.size());
    u32 copy = db::parse(in);
    DBData* c = db::data(copy);
    bool ok = c && c->items.count == 2;
    EXPECT("both records read", ok);
    if (!ok) return;
    const DBItem& r = c->items.items[0];
    EXPECT("tag without text is 0 in the same position",
           r.tag_count == 3 && r.tags[0] == strings::add("first") && r.tags[1] == 0 && r.tags[2] == strings::add("third"));
    EXPECT("the next record reads whole", field(c->items.items[1].asset, c->items.items[1].asset_len) == "b.png" &&
                                              c->items.items[1].uuid == core::uuid_parse(kUuidB));
    db::destroy(copy);
  });

  vorn::test::register_test("assets.dbimage", "a record without a valid UUID is said and found by its asset text", [] {
    testing::TestDb t;
    DBData& d = t.data();
    hand_record(d, "lost.png", "", "/r");
    hand_record(d, "kept.png", "", "/r").uuid = core::uuid_parse(kUuidB);
    std::vector<u8> bytes = image_of(t.handle);
    ByteReader in(bytes.data(), bytes.size());
    u32 copy = 0;
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      copy = db::parse(in);
      EXPECT("the record without a UUID is logged by name", log.has("`lost.png` has no valid uuid") &&
                                                              !log.has("`kept.png` has no valid uuid"));
    }
    DBItem lost = db::asset_from_id(copy, strings::add("lost.png"));
    EXPECT("it is found by its asset text, not by the zero UUID",
           field(lost.asset, lost.asset_len) == "lost.png" && db::asset_from_uuid(copy, UUID{}).asset == nullptr &&
               field(db::asset_from_uuid(copy, core::uuid_parse(kUuidB)).asset, 8) == "kept.png");
    db::destroy(copy);
  });

  vorn::test::register_test("assets.dbimage", "refused images create nothing", [] {
    testing::TestDb t;
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i) many.push_back("t" + std::to_string(i));
    std::vector<std::string> max(many.begin(), many.begin() + 64);
    struct Case {
      const char* name;
      std::vector<u8> bytes;
      const char* message;
    };
    Image short_uuid = header(1);
    short_uuid.record("a.png", std::string(kUuidA).substr(0, 35), {});
    Image huge_text = header(1);
    huge_text.u32_(0).u64_(0x80000000ull);
    huge_text.b.resize(108, 0);
    Image past_end = header(1);
    past_end.u32_(0).u64_(1000).u64_(0);
    past_end.b.resize(108, 0);
    Image too_many = header(1);
    too_many.record("a.png", kUuidA, many);
    Image huge_count = header(0xffffffffu);
    // Zero bytes inside names (found by the fuzz target: a tag text with zero bytes).
    Image zero_tag = header(1);
    zero_tag.record("a.png", kUuidA, {std::string("edit\0\0.x", 8)});
    Image zero_asset = header(1);
    zero_asset.record(std::string("a\0.png", 6), kUuidA, {});
    const Case cases[] = {
        {"bad magic", {'A', 'S', 'D', 'C', 0, 0, 0, 0}, "expected `ASDB`"},
        {"no magic", {'A', 'S'}, "ends before the magic"},
        {"record count past the bytes", huge_count.b, "records do not fit"},
        {"a UUID text of 35 bytes", short_uuid.b, "UUID text is not 36 bytes"},
        {"a length past the end", past_end.b, "a length reaches past the end"},
        {"65 tags", too_many.b, "too many tags (65, at most 64)"},
        {"a 2 GiB length", huge_text.b, "a length reaches past the end"},
        {"a tag with a zero byte", zero_tag.b, "a text holds a zero byte"},
        {"an asset text with a zero byte", zero_asset.b, "a text holds a zero byte"},
    };
    u64 before = live_databases();
    u32 default_before = db::get_default();
    for (const Case& c : cases) {
      vorn::test::LogCapture log(spdlog::level::err);
      ByteReader in(c.bytes.data(), c.bytes.size());
      u32 h = db::parse(in);
      EXPECT(std::string(c.name) + ": refused with its reason",
             h == 0 && in.error().find(c.message) != std::string::npos && log.has("parse refused"));
    }
    EXPECT("no database left behind", live_databases() == before && db::get_default() == default_before);

    Image most = header(1);
    most.record("a.png", kUuidA, max);
    ByteReader fits(most.b.data(), most.b.size());
    u32 h = db::parse(fits);
    EXPECT("64 tags read", h && db::data(h)->items.count > 0 && db::data(h)->items.items[0].tag_count == 64);
    db::destroy(h);

    // Every truncation of a real image, each a copy of exactly that many bytes.
    Image whole = header(2);
    whole.record("a.png", kUuidA, {"x", "yy"}).record("folder/b.vn", kUuidB, {"zzzz"});
    bool all_refused = true, all_explained = true;
    {
      vorn::test::LogCapture quiet(spdlog::level::err);
      for (u64 cut = 0; cut < whole.b.size(); ++cut) {
        std::vector<u8> part(whole.b.begin(), whole.b.begin() + (i64)cut);
        ByteReader in(part.data(), part.size());
        all_refused = all_refused && db::parse(in) == 0;
        all_explained = all_explained && in.error().find(" at offset ") != std::string::npos;
      }
    }
    EXPECT("every truncation refused", all_refused);
    EXPECT("every truncation explained", all_explained);
    EXPECT("and none left a database", live_databases() == before);
    ByteReader full(whole.b.data(), whole.b.size());
    h = db::parse(full);
    EXPECT("the whole image reads", h && db::data(h)->items.count == 2 && full.at_end());
    db::destroy(h);
  });

  vorn::test::register_test("assets.dbimage", "the first parsed database becomes the default", [] {
    testing::Scope scope;
    u32 saved = db::get_default();
    db::set_default(0);
    std::vector<u8> bytes = header(1).record("a.png", kUuidA, {}).b;
    ByteReader in(bytes.data(), bytes.size());
    u32 h = db::parse(in);
    EXPECT("made the default", h != 0 && db::get_default() == h);
    db::destroy(h);
    db::set_default(saved);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_dbimage);

}}  // namespace VORN_UNIT
