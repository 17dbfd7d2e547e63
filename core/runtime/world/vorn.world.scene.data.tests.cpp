// Suite "world.scene_data": blobs attached to the entities of a loaded scene (set, replace,
// remove, liveness, listing), the region writer and its bounded reader, saving to a file and
// loading back into a fresh load of the scene, and regions carried by the scene file itself.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.scene.data.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::scene_data_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.scene_data");

namespace sw = scene_writer;
using test_support::ScopedUniverse;

ID32 sd_id(const char* text) { return strings::add(text); }
UUID sd_uid(u64 n) { return UUID{0x5d00000000000000ull + n, 0x5e00000000000000ull + n}; }

sw::FileSpec sd_door_proto() {
  sw::FileSpec f;
  f.uuid = sd_uid(50);
  f.entities = {{"door", 1, sd_uid(50), ""}, {"knob", 1, sd_uid(51), ""}};
  return f;
}

// A root, two members and a nested door whose knob sits two elements deep.
sw::FileSpec sd_room_scene() {
  sw::FileSpec f;
  f.uuid = sd_uid(10);
  f.entities = {{"room", 1, sd_uid(10), ""}, {"crate", 1, sd_uid(11), ""}, {"lamp", 1, sd_uid(12), ""}};
  f.prototypes = {{"test/scene_data/door", "door", sd_uid(60), ""}};
  return f;
}

struct SceneDataWorld {
  ScopedUniverse scope;
  scene_fixture::SceneAssets assets;
  World w = create(sd_id("world.scene_data.test"));
  Scene room = 0;

  explicit SceneDataWorld(std::vector<std::vector<u8>> regions = {}) {
    assets.prototype("test/scene_data/door", sd_door_proto());
    sw::FileSpec f = sd_room_scene();
    if (!regions.empty()) f.regions = regions;
    room = assets.scene("test/scene_data/room.scene", f);
  }
  Entity load() {
    Entity r = scene::load(w, room);
    modifier_test::step_world(w);
    return r;
  }
  Entity named(Entity root, const char* name) { return entity::get_named_in(root, sd_id(name)); }
  u64 held(Entity root) {
    EntityContext* c = find_context(*get_data(w), root);
    return c ? vn::hash::size(c->blobs) : 0;
  }
  void unload(Entity root) {
    entity::destroy(root);
    modifier_test::step_world(w);
  }
  ~SceneDataWorld() {
    destroy(w);
    process_pending_destroys();
  }
};

std::string sd_text(const u8* p, u64 n) { return p ? std::string((const char*)p, n) : std::string("<null>"); }

std::string sd_get(Entity root, Entity e, const char* tag) {
  u64 n = 0;
  const u8* p = scene::get_data(root, e, sd_id(tag), &n);
  return sd_text(p, n);
}

void sd_set(Entity root, Entity e, const char* tag, const std::string& value, ID32 key = 0) {
  scene::set_data(root, e, sd_id(tag), value.data(), value.size(), key ? key : sd_id(scene::kPersistentDataKeyText));
}

bool sd_has_tag(const vn::Array<ID32>& tags, const char* tag) { return vn::array::index_of(tags, sd_id(tag)) >= 0; }

// --- blobs in a context ---------------------------------------------------------------------

void blobs() {
  SceneDataWorld fx;
  Entity root = fx.load();
  Entity crate = fx.named(root, "crate"), lamp = fx.named(root, "lamp"), knob = fx.named(root, "knob");
  EXPECT("the fixture scene loads with its nested door", root && crate && lamp && knob);

  sd_set(root, crate, "hp", "ten");
  sd_set(root, crate, "hp", "nine", sd_id("scratch"));  // same entity and tag, another key
  sd_set(root, knob, "turns", "3");
  sd_set(root, root, "weather", "rain");
  sd_set(root, lamp, "note", "not saved", sd_id("scratch"));
  EXPECT("setting the same entity and tag again replaces the blob, whatever its key",
         sd_get(root, crate, "hp") == "nine" && fx.held(root) == 4);
  EXPECT("a nested entity and the root itself hold blobs",
         sd_get(root, knob, "turns") == "3" && sd_get(root, root, "weather") == "rain");
  EXPECT("a missing blob is null", sd_get(root, lamp, "hp") == "<null>" && sd_get(root, knob, "hp") == "<null>");

  vn::Array<ID32> tags(vn::default_allocator());
  scene::get_data_tags(root, tags);
  EXPECT("only live persistent blobs are listed, each tag once",
         tags.count == 2 && sd_has_tag(tags, "turns") && sd_has_tag(tags, "weather"));
  // Both tags held twice, so that the tag listed first meets itself again.
  sd_set(root, lamp, "turns", "4");
  sd_set(root, lamp, "weather", "fog");
  vn::array::clear(tags);
  scene::get_data_tags(root, tags);
  EXPECT("a tag held by two entities is listed once", tags.count == 2 && sd_has_tag(tags, "turns") && sd_has_tag(tags, "weather"));
  scene::remove_data(root, lamp, sd_id("turns"));
  scene::remove_data(root, lamp, sd_id("weather"));

  // A blob of another key is returned but never written.
  vn::Array<u8> region(vn::default_allocator());
  bool wrote = scene::get_data_serialized(root, sd_id("note"), region);
  EXPECT("a tag held only by a blob of another key gives no region", !wrote && region.count == 0);
  EXPECT("the whole region holds the persistent blobs only", scene::get_data_serialized(root, 0, region) && region.count > 16 &&
                                                                  memcmp(region.items, "VORNSCND", 8) == 0);

  vn::Array<u8> one(vn::default_allocator());
  i32 one_version = 0, one_count = 0;
  bool wrote_one = scene::get_data_serialized(root, sd_id("turns"), one);
  if (one.count >= 16) {
    memcpy(&one_version, one.items + 8, 4);
    memcpy(&one_count, one.items + 12, 4);
  }
  EXPECT("a tag of one blob gives a region of version 1 holding that blob", wrote_one && one_version == 1 && one_count == 1);

  // The knob's entity goes: its blob stays held but is no longer live.
  entity::destroy(knob);
  // Marked for destruction, not yet taken: already gone for listing and writing.
  vn::array::clear(tags);
  scene::get_data_tags(root, tags);
  vn::Array<u8> pending(vn::default_allocator());
  scene::get_data_serialized(root, sd_id("turns"), pending);
  EXPECT("a blob whose entity is marked destroyed is neither listed nor written",
         tags.count == 1 && sd_has_tag(tags, "weather") && pending.count == 0);
  modifier_test::step_world(fx.w);
  vn::array::clear(tags);
  scene::get_data_tags(root, tags);
  vn::Array<u8> after(vn::default_allocator());
  scene::get_data_serialized(root, sd_id("turns"), after);
  EXPECT("a blob whose entity is gone is held, but neither listed nor written",
         fx.held(root) == 4 && tags.count == 1 && sd_has_tag(tags, "weather") && after.count == 0);

  scene::remove_data(root, crate, sd_id("hp"));
  scene::remove_data(root, crate, sd_id("hp"));
  EXPECT("remove takes the blob once", sd_get(root, crate, "hp") == "<null>" && fx.held(root) == 3);

  // Roots without a context.
  Entity loose = entity::create(fx.w);
  {
    test::LogCapture log;
    sd_set(loose, loose, "hp", "x");
    u64 n = 7;
    EXPECT("without a context set_data warns, get_data is null with length 0",
           log.has("set_data: no context for the given scene root") && !scene::get_data(loose, loose, sd_id("hp"), &n) && n == 0);
    vn::Array<u8> none(vn::default_allocator());
    EXPECT("without a context nothing is serialised or loaded",
           !scene::get_data_serialized(loose, 0, none) && !scene::load_serialized_data(loose, region.items, region.count) &&
               log.has("load_data: no context for the given scene root"));
  }
  fx.unload(root);
}

// --- the region reader ----------------------------------------------------------------------

void sd_put(std::vector<u8>& out, const void* p, u64 n) { out.insert(out.end(), (const u8*)p, (const u8*)p + n); }
void sd_put_i32(std::vector<u8>& out, i32 v) { sd_put(out, &v, 4); }
void sd_put_u64(std::vector<u8>& out, u64 v) { sd_put(out, &v, 8); }
void sd_put_text(std::vector<u8>& out, const std::string& t) {
  sd_put_i32(out, (i32)t.size());
  sd_put(out, t.data(), t.size());
  out.insert(out.end(), ((t.size() + 3) & ~3ull) - t.size(), (u8)0);
}

// A region of one blob, with each field open to a bad value.
struct SdRegion {
  i32 count = 1;
  i32 depth = 1;
  i32 tag_length = INT32_MIN;  // INT32_MIN: the tag's own length
  u64 data_length = ~0ull;  // ~0: the data's own length
  std::string magic = "VORNSCND";
  std::vector<u8> build() const {
    std::vector<u8> out;
    sd_put(out, magic.data(), 8);
    sd_put_i32(out, 1);
    sd_put_i32(out, count);
    sd_put_i32(out, depth);
    for (i32 i = 0; i < depth && i < 80; ++i) {
      UUID u = sd_uid(11);
      sd_put_u64(out, u.hi);
      sd_put_u64(out, u.lo);
    }
    std::string tag = "hp";
    if (tag_length != INT32_MIN) {
      sd_put_i32(out, tag_length);
      sd_put(out, "hp\0\0", 4);
    } else {
      sd_put_text(out, tag);
    }
    sd_put_text(out, scene::kPersistentDataKeyText);
    std::string data = "abc";
    sd_put_u64(out, data_length == ~0ull ? data.size() : data_length);
    sd_put(out, data.data(), data.size());
    return out;
  }
};

void region_reader() {
  SceneDataWorld fx;
  Entity root = fx.load();
  Entity crate = fx.named(root, "crate");
  EntityContext* c = find_context(*get_data(fx.w), root);

  std::vector<u8> good = SdRegion{}.build();
  EXPECT("a well-formed region loads its blob onto the entity it names",
         scene::load_serialized_data(root, good.data(), good.size()) && sd_get(root, crate, "hp") == "abc");
  std::fill(good.begin(), good.end(), (u8)'z');
  EXPECT("the loaded blob keeps its own bytes once the region is overwritten", sd_get(root, crate, "hp") == "abc");
  scene::remove_data(root, crate, sd_id("hp"));

  struct SdBad {
    const char* what;
    SdRegion region;
    const char* logged;
  };
  SdRegion wrong_magic;
  wrong_magic.magic = "VORNSCNE";
  SdRegion negative;
  negative.count = -1;
  SdRegion too_many;
  too_many.count = 1000;
  SdRegion deep;
  deep.depth = scene::kMaxBlobAddress + 1;
  SdRegion negative_depth;
  negative_depth.depth = -2;
  SdRegion long_tag;
  long_tag.tag_length = 4000;
  SdRegion negative_tag;
  negative_tag.tag_length = -5;
  SdRegion long_data;
  long_data.data_length = 4;
  SdRegion huge_data;
  huge_data.data_length = ~0ull - 8;
  SdRegion second_missing;
  second_missing.count = 2;
  const SdBad cases[] = {
      {"wrong magic", wrong_magic, "not a scene-data blob"},
      {"negative blob count", negative, "refused"},
      {"more blobs than bytes", too_many, "refused"},
      {"an address longer than 64 elements", deep, "refused"},
      {"a negative address length", negative_depth, "refused"},
      {"a tag text past the end", long_tag, "refused"},
      {"a negative tag length", negative_tag, "refused"},
      {"a data length past the end", long_data, "refused"},
      {"a data length near 2^64", huge_data, "refused"},
      {"a second blob missing after a good one", second_missing, "refused"},
  };
  for (const SdBad& b : cases) {
    std::vector<u8> bytes = b.region.build();
    test::LogCapture log;
    bool ok = scene::load_serialized_data(root, bytes.data(), bytes.size());
    EXPECT(std::string("refused, nothing stored: ") + b.what, !ok && fx.held(root) == 0 && log.has(b.logged));
  }
  // Every proper prefix of the good region is refused and stores nothing; each is a copy of
  // exactly that many bytes, so a read past it is a sanitizer fault.
  bool prefixes_refused = true;
  for (u64 n = 0; n < good.size(); ++n) {
    std::vector<u8> cut(good.begin(), good.begin() + (i64)n);
    prefixes_refused = prefixes_refused && !scene::read_data_region(vn::default_allocator(), *c, cut.data(), n, true) && fx.held(root) == 0;
  }
  EXPECT("every truncation of a region is refused", prefixes_refused);

  SdRegion empty;
  empty.count = 0;
  std::vector<u8> zero = empty.build();
  zero.resize(16);
  EXPECT("a region of 0 blobs reads nothing", scene::load_serialized_data(root, zero.data(), zero.size()) && fx.held(root) == 0);
  fx.unload(root);
}

// One blob of a hand-made region: the entity's path (empty: the root), tag, key and data.
struct SdBlob {
  std::vector<UUID> path;
  std::string tag, key, data;
  i32 tag_length = INT32_MIN;  // else written as the tag's length, with no tag bytes
};

std::vector<u8> sd_region(const std::vector<SdBlob>& blobs) {
  std::vector<u8> out;
  sd_put(out, "VORNSCND", 8);
  sd_put_i32(out, 1);
  sd_put_i32(out, (i32)blobs.size());
  for (const SdBlob& b : blobs) {
    sd_put_i32(out, (i32)b.path.size());
    for (const UUID& u : b.path) {
      sd_put_u64(out, u.hi);
      sd_put_u64(out, u.lo);
    }
    if (b.tag_length != INT32_MIN)
      sd_put_i32(out, b.tag_length);
    else
      sd_put_text(out, b.tag);
    sd_put_text(out, b.key);
    sd_put_u64(out, b.data.size());
    sd_put(out, b.data.data(), b.data.size());
  }
  return out;
}

// Blobs one after another whose tags and keys change while their lengths stay, and texts and
// data of length 0.
void region_blob_run() {
  SceneDataWorld fx;
  Entity root = fx.load();
  Entity crate = fx.named(root, "crate"), lamp = fx.named(root, "lamp");
  const std::string keep = scene::kPersistentDataKeyText;
  const std::string other = keep.substr(0, keep.size() - 1) + "*";  // same length
  const std::vector<UUID> at_crate = {sd_uid(11)}, at_lamp = {sd_uid(12)};
  std::vector<u8> bytes = sd_region({
      {at_crate, "hq", keep, "one"},
      {at_crate, "hp", keep, "two"},
      {at_crate, "hz", keep, "three"},
      {at_lamp, "hz", other, "four"},
      {at_lamp, "ab", keep, "five"},
      {at_lamp, "", keep, "six"},
      {at_crate, "empty", keep, ""},
      {{sd_uid(10)}, "sky", keep, "blue"},
  });
  EXPECT("a region of eight blobs loads", scene::load_serialized_data(root, bytes.data(), bytes.size()) && fx.held(root) == 8);
  struct Read {
    Entity e;
    const char* tag;
    const char* data;
  };
  const Read reads[] = {{crate, "hq", "one"}, {crate, "hp", "two"}, {crate, "hz", "three"}, {lamp, "hz", "four"}, {lamp, "ab", "five"}, {lamp, "", "six"}, {root, "sky", "blue"}};
  for (const Read& r : reads)
    EXPECT(std::string("each blob reads under its own tag: ") + r.tag + " = " + r.data, sd_get(root, r.e, r.tag) == r.data);
  u64 n = 7;
  const u8* empty = scene::get_data(root, crate, sd_id("empty"), &n);
  EXPECT("a blob of 0 bytes is held, with length 0", empty != nullptr && n == 0);
  // The lamp's "hz" came under another key of the same length: it is not written back, while
  // the "ab" after it, under the persistent key again, is.
  vn::Array<u8> region(vn::default_allocator());
  scene::remove_data(root, crate, sd_id("hz"));
  EXPECT("a blob under the other key is not written", !scene::get_data_serialized(root, sd_id("hz"), region));
  EXPECT("the blob after it, under the persistent key, is", scene::get_data_serialized(root, sd_id("ab"), region));

  // -1 to -3 round up to a padded length of 0, as an empty text does, and a good key follows.
  for (i32 bad : {-1, -2, -3}) {
    SdBlob b{at_lamp, "", keep, "bad"};
    b.tag_length = bad;
    std::vector<u8> refused = sd_region({{at_crate, "ok", keep, "fine"}, b});
    const u64 before = fx.held(root);
    test::LogCapture log;
    EXPECT("a tag length of " + std::to_string(bad) + " is refused and stores nothing",
           !scene::load_serialized_data(root, refused.data(), refused.size()) && fx.held(root) == before &&
               sd_get(root, crate, "ok") == "<null>" && log.has("refused"));
  }
  fx.unload(root);
}

// The blobs listed and written are those of the kind "persist" (0xE979F483); a region that
// carries the old kind text loads as that kind, while a blob set under the old text is not
// listed.
void scene_data_kind() {
  SceneDataWorld fx;
  Entity root = fx.load();
  Entity crate = fx.named(root, "crate"), lamp = fx.named(root, "lamp");
  const ID32 kind = strings::add("persist"), old_kind = strings::add("vorn: scene/data.persistent");
  EXPECT("the kind's id is 0xE979F483", kind == 0xE979F483u);
  sd_set(root, crate, "hp", "ten", kind);
  sd_set(root, lamp, "lit", "old text", old_kind);
  vn::Array<ID32> tags(vn::default_allocator());
  scene::get_data_tags(root, tags);
  vn::Array<u8> region(vn::default_allocator());
  bool wrote = scene::get_data_serialized(root, 0, region);
  std::vector<u8> kind_text, old_text;
  sd_put_text(kind_text, "persist");
  sd_put_text(old_text, "vorn: scene/data.persistent");
  auto holds = [&](const std::vector<u8>& text) {
    return std::search(region.items, region.items + region.count, text.begin(), text.end()) != region.items + region.count;
  };
  i32 count = 0;
  if (region.count >= 16) memcpy(&count, region.items + 12, 4);
  EXPECT("a blob of the kind is listed, one set under the old text is not", tags.count == 1 && sd_has_tag(tags, "hp"));
  EXPECT("the region holds the kind's blob only, its kind written as \"persist\"", wrote && count == 1 && holds(kind_text) && !holds(old_text));
  scene::remove_data(root, crate, sd_id("hp"));
  scene::remove_data(root, lamp, sd_id("lit"));

  // A region written before, with the old kind text.
  std::vector<u8> saved = sd_region({{{sd_uid(11)}, "hp", "vorn: scene/data.persistent", "saved"}, {{sd_uid(12)}, "lit", "scratch", "no"}});
  EXPECT("a region of the old kind loads", scene::load_serialized_data(root, saved.data(), saved.size()) && sd_get(root, crate, "hp") == "saved");
  vn::array::clear(tags);
  scene::get_data_tags(root, tags);
  vn::array::clear(region);
  wrote = scene::get_data_serialized(root, 0, region);
  count = 0;
  if (region.count >= 16) memcpy(&count, region.items + 12, 4);
  EXPECT("its blob is listed and written again under \"persist\"",
         tags.count == 1 && sd_has_tag(tags, "hp") && wrote && count == 1 && holds(kind_text) && !holds(old_text));
  fx.unload(root);
}

// --- files and fresh loads -----------------------------------------------------------------

void file_round_trip() {
  test::TempDir dir;
  std::string path = dir.at("room.scnd");
  std::vector<u8> saved;
  {
    SceneDataWorld fx;
    Entity root = fx.load();
    sd_set(root, fx.named(root, "crate"), "hp", std::string("\0\1\2 binary", 10));
    sd_set(root, fx.named(root, "knob"), "turns", "3");
    sd_set(root, root, "weather", "rain");
    sd_set(root, fx.named(root, "lamp"), "hp", "scratch only", sd_id("scratch"));
    sd_set(root, fx.named(root, "lamp"), "fuel", "half");  // a tag of four letters: no padding
    EXPECT("the region is saved", scene::serialize_data_to_file(root, 0, path.c_str()));
    u64 size = 0;
    u8* bytes = io::read_file(path.c_str(), &size);
    if (bytes) saved.assign(bytes, bytes + size);
    std::free(bytes);

    // Nothing qualifies for this tag: the saved file is not touched.
    EXPECT("no qualifying blob leaves the file as it was",
           !scene::serialize_data_to_file(root, sd_id("note"), path.c_str()) && io::file_size(path.c_str()) == (i64)saved.size());
    // A path that cannot be written answers false; the old file stays.
    std::string blocked = dir.at("missing/dir/room.scnd");
    EXPECT("an unwritable path answers false", !scene::serialize_data_to_file(root, 0, blocked.c_str()) && !io::exists(blocked.c_str()));
    std::string as_dir = dir.at("taken");
    io::make_directory(as_dir.c_str());
    EXPECT("a directory in the way answers false", !scene::serialize_data_to_file(root, 0, as_dir.c_str()) && io::is_directory(as_dir.c_str()));
    // No path, or a root without a context: false, and nothing is written.
    std::string loose_path = dir.at("loose.scnd");
    Entity loose = entity::create(fx.w);
    EXPECT("no path, or a root without a context, answers false",
           !scene::serialize_data_to_file(root, 0, nullptr) && !scene::serialize_data_to_file(loose, 0, loose_path.c_str()) &&
               !io::exists(loose_path.c_str()));
    fx.unload(root);
  }
  {
    // A fresh universe and a fresh load of the same scene.
    SceneDataWorld fx;
    Entity root = fx.load();
    EXPECT("the fresh load starts without blobs", fx.held(root) == 0);
    EXPECT("the saved file loads", !saved.empty() && scene::load_serialized_data(root, saved.data(), saved.size()));
    EXPECT("each blob finds its entity again, binary bytes intact",
           sd_get(root, fx.named(root, "crate"), "hp") == std::string("\0\1\2 binary", 10) &&
               sd_get(root, fx.named(root, "knob"), "turns") == "3" && sd_get(root, root, "weather") == "rain");
    EXPECT("a blob tagged with four letters reads back", sd_get(root, fx.named(root, "lamp"), "fuel") == "half");
    EXPECT("a blob of another key was not saved", sd_get(root, fx.named(root, "lamp"), "hp") == "<null>" && fx.held(root) == 4);
    fx.unload(root);
  }
}

void welded_regions() {
  // The regions of one load, welded into the scene file of the next.
  std::vector<u8> region;
  {
    SceneDataWorld fx;
    Entity root = fx.load();
    sd_set(root, fx.named(root, "knob"), "turns", "7");
    sd_set(root, fx.named(root, "crate"), "hp", "ten");
    vn::Array<u8> bytes(vn::default_allocator());
    EXPECT("the region is written", scene::get_data_serialized(root, 0, bytes));
    region.assign(bytes.items, bytes.items + bytes.count);
    fx.unload(root);
  }
  std::vector<u8> second = SdRegion{}.build();  // "hp" = "abc" on the crate, read after the first
  // A bad region of 5 bytes (padded by 3) before the good one: the reader skips its padding and
  // reads on.
  SceneDataWorld fx({region, {1, 2, 3, 4, 5}, second, {1, 2, 3}});
  Entity root = fx.load();
  EXPECT("a scene file's regions are read into the load's context, in order, a bad one ignored",
         sd_get(root, fx.named(root, "knob"), "turns") == "7" && sd_get(root, fx.named(root, "crate"), "hp") == "abc" && fx.held(root) == 2);
  fx.unload(root);
  // The blobs are copies: the context outlives the scene record.
  Entity again = fx.load();
  remove_scene(fx.room);
  fx.assets.scenes.clear();
  EXPECT("blobs stay readable after the scene record is removed", sd_get(again, fx.named(again, "knob"), "turns") == "7");
  fx.unload(again);
}

void _vorn_test_register_world_scene_data() {
  vorn::test::register_test("world.scene_data", "blobs", blobs);
  vorn::test::register_test("world.scene_data", "region reader", region_reader);
  vorn::test::register_test("world.scene_data", "region blobs in a row", region_blob_run);
  vorn::test::register_test("world.scene_data", "the scene-data kind", scene_data_kind);
  vorn::test::register_test("world.scene_data", "file round trip", file_round_trip);
  vorn::test::register_test("world.scene_data", "welded regions", welded_regions);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_scene_data);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::scene_data_test
