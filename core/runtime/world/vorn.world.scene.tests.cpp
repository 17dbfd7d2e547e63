// Suites "world.scene" (the scene and prototype file readers: round trips, layout details,
// truncations and bad files) and "world.context" (instancing, nesting, overrides, default
// sources, teardown, addresses, stages and prototype instances). Fixtures are built with the
// test-only writer; every case runs on a universe of its own.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.context.internal.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/vorn.world.scene.file.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.scene.h"
#include "core/runtime/world/vorn.world.scene.writer.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::scene_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.scene");

namespace sw = scene_writer;
using test_support::ScopedUniverse;

constexpr const char* kTypeA = "vorn: world/test/scene_a.modifier";
constexpr const char* kTypeB = "vorn: world/test/scene_b.modifier";
constexpr const char kDefinition[] = "block = {\n  fields = [\n    { name = \"n\" type = \"number\" default = 0 tags = [] }\n  ]\n}";

ID32 sid(const char* text) { return strings::add(text); }
UUID uid(u64 n) { return UUID{0x1111000000000000ull + n, 0x2222000000000000ull + n}; }

void define_types() {
  blocks::define(sid(kTypeA), kDefinition, sizeof(kDefinition) - 1);
  blocks::define(sid(kTypeB), kDefinition, sizeof(kDefinition) - 1);
}

// One block of the type in the binary form: a row per (caller handle, n).
std::vector<u8> rows(const char* type, const std::vector<std::pair<u32, double>>& values) {
  blocks::BlockStruct b = blocks::create(sid(type));
  i32 f = blocks::get_field_index(b, sid("n"));
  for (auto [handle, n] : values) {
    blocks::BlockInstance inst = blocks::add(b, handle);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::number;
    v.as.float64 = n;
    blocks::field_set_value(b, inst, f, -1, v);
  }
  u64 size = 0;
  u8* bytes = blocks::compile_to_bytes(b, size);
  std::vector<u8> out(bytes, bytes + size);
  blocks::free_bytes(bytes);
  blocks::destroy(b);
  return out;
}

double n_of(ID32 type, Entity e) {
  ModifierView v = modifier::get_view(type, e);
  if (!v.valid) return -1.0;
  return blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, sid("n"))).as.float64;
}

void step(World w) {
  frame::flush_tick_queue();
  test_support::settle_world(w);
  frame::flush_tick_queue();
  test_support::settle_world(w);
}

// The blocks codec, counting the blocks it hands out that are still alive.
struct CountingCodec {
  i64 live = 0;
  BlockCodec codec;
  CountingCodec() {
    const BlockCodec& base = blocks_codec();
    codec.parse = [this, &base](const u8* p, u64 n) {
      blocks::BlockStruct b = base.parse(p, n);
      if (b) live += 1;
      return b;
    };
    codec.destroy = [this, &base](blocks::BlockStruct b) {
      live -= 1;
      base.destroy(b);
    };
    codec.handles = base.handles;
  }
};

// A scene with three entities, both modifier types, a prototype reference, an override with
// its data, asset data absent, one shared record and two welded regions.
sw::FileSpec full_scene() {
  sw::FileSpec f;
  f.uuid = uid(100);
  f.entities = {{"root", 1, uid(100), ""}, {"abcde", 0, uid(1), "props"}, {"", 7, uid(2), ""}};
  f.modifiers = {{kTypeA, rows(kTypeA, {{1, 1.0}, {3, 3.0}})}, {kTypeB, rows(kTypeB, {{2, 20.0}})}};
  f.prototypes = {{"test/proto", "door", uid(50), "doors"}};
  f.overrides = {{"door knob", {uid(50), uid(7)}}};
  f.data = {{kTypeA, rows(kTypeA, {{1, 99.0}})}};
  f.shared = {{kTypeA, rows(kTypeA, {{0, 5.0}})}};
  f.regions = std::vector<std::vector<u8>>{{1, 2, 3, 4, 5}, {9, 9, 9, 9}};
  return f;
}

// --- world.scene ----------------------------------------------------------------------------

void round_trip() {
  ScopedUniverse scope;
  define_types();
  CountingCodec cc;
  std::vector<u8> bytes = sw::write(full_scene());
  EntityLoad load(vn::default_allocator());
  SceneFileParts parts(vn::default_allocator());
  std::string error;
  bool ok = read_scene_file(bytes.data(), bytes.size(), load, parts, cc.codec, error);
  EXPECT("the scene fixture reads: " + error, ok);
  if (!ok) return;
  EXPECT("file UUID", parts.uuid == uid(100));
  EXPECT("entities in order with names, visibility, UUIDs and folders",
         load.names.count == 3 && load.names[0] == sid("root") && load.names[1] == sid("abcde") && load.names[2] == 0 &&
             load.visible[1] == 0 && load.visible[2] == 7 && load.uuids[1] == uid(1) && load.folders[1] == sid("props") &&
             load.folders[0] == 0);
  EXPECT("modifier records with their rows",
         load.modifier_types.count == 2 && load.modifier_types[1] == sid(kTypeB) && blocks::instance_count(load.modifier_blocks[0]) == 2);
  EXPECT("prototype reference", load.prototypes.count == 1 && load.prototypes[0].asset == sid("test/proto") &&
                                    load.prototypes[0].name == sid("door") && load.prototypes[0].instance == uid(50) &&
                                    load.prototypes[0].folder == sid("doors"));
  EXPECT("override path", load.overrides.count == 1 && load.overrides[0].count == 2 && load.overrides[0].path[1] == uid(7) &&
                              load.overrides[0].label == sid("door knob"));
  EXPECT("override data kept as aligned bytes", load.data.count == 1 && load.data_sizes[0] > 0 && ((uintptr_t)load.data[0] & 7) == 0);
  EXPECT("shared record and two regions", parts.shared_types.count == 1 && parts.has_region_count && parts.region_count == 2 &&
                                              parts.regions && parts.regions[8] == 1 && parts.regions_size == 8 + 8 + 8 + 4);
  clear_load(load, cc.codec.destroy);
  clear_scene_parts(parts, cc.codec);
  EXPECT("every block read was destroyed again", cc.live == 0);

  // The same load and parts again: a file with asset data, then one with no shared data and no
  // region count, each after a clear.
  sw::FileSpec with_asset = full_scene();
  with_asset.asset_data = rows(kTypeB, {{1, 4.0}});
  std::vector<u8> asset_bytes = sw::write(with_asset);
  ok = read_scene_file(asset_bytes.data(), asset_bytes.size(), load, parts, cc.codec, error);
  EXPECT("a scene with asset data reads: " + error, ok && parts.asset_data && blocks::instance_count(parts.asset_data) == 1);
  clear_load(load, cc.codec.destroy);
  clear_scene_parts(parts, cc.codec);
  EXPECT("the asset data block is destroyed at the clear", cc.live == 0 && parts.asset_data == 0);
  sw::FileSpec bare;
  bare.uuid = uid(9);
  bare.entities = {{"only", 1, uid(9), "lamps"}};
  std::vector<u8> bare_bytes = sw::write(bare);
  ok = read_scene_file(bare_bytes.data(), bare_bytes.size(), load, parts, cc.codec, error);
  EXPECT("a bare scene read into cleared parts keeps nothing of the one before: " + error,
         ok && load.names.count == 1 && load.visible.count == 1 && load.uuids.count == 1 && load.uuids[0] == uid(9) &&
             load.folders.count == 1 && load.folders[0] == sid("lamps") && parts.uuid == uid(9) && parts.asset_data == 0 && parts.shared_types.count == 0 &&
             parts.shared_blocks.count == 0 && !parts.has_region_count && parts.region_count == 0 && parts.regions == nullptr);
  clear_load(load, cc.codec.destroy);
  clear_scene_parts(parts, cc.codec);

  sw::FileSpec p = full_scene();
  p.prototype = true;
  std::vector<u8> proto = sw::write(p);
  UUID uuid{};
  ok = read_prototype_file(proto.data(), proto.size(), load, uuid, cc.codec, error);
  EXPECT("the prototype fixture reads with its UUID", ok && uuid == uid(100) && load.names.count == 3);
  clear_load(load, cc.codec.destroy);
}

// Hand-made bytes for the details of the encoding.
void layout() {
  ScopedUniverse scope;
  CountingCodec cc;
  auto header = [](std::vector<u8>& b, const char* uuid_text) {
    sw::put_bytes(b, "VORNPROT", 8);
    sw::put_bytes(b, uuid_text, 36);
  };
  auto tail = [](std::vector<u8>& b) {
    for (int i = 0; i < 4; ++i) sw::put_i32(b, 0);
  };
  {
    // One entity named "abcde" (4 + 5 + 3 bytes), visible 7, folder length -3 (none).
    std::vector<u8> b;
    header(b, "0000000a-000b-000c-000d-00000000000e");
    sw::put_i32(b, 1);
    sw::put_i32(b, 5);
    sw::put_bytes(b, "abcdeXYZ", 8);
    sw::put_i32(b, 7);
    sw::put_bytes(b, "zzzzzzzz-0000-0000-0000-000000000000", 36);
    sw::put_i32(b, -3);
    tail(b);
    EntityLoad load(vn::default_allocator());
    UUID uuid{};
    std::string error;
    bool ok = read_prototype_file(b.data(), b.size(), load, uuid, cc.codec, error);
    EXPECT("a hand-made prototype reads: " + error, ok);
    EXPECT("groups make the two words", (uuid == UUID{0x0000000a000b000cull, 0x000d00000000000eull}));
    // The rows below read the first entity: only when the file gave one.
    ok = ok && load.names.count == 1 && load.visible.count == 1 && load.uuids.count == 1 && load.folders.count == 1;
    EXPECT("padding after a text of 5 is skipped", ok && load.names[0] == sid("abcde") && load.visible[0] == 7);
    EXPECT("a UUID text that is not hexadecimal is the zero UUID", (ok && load.uuids[0] == UUID{0, 0}));
    EXPECT("a negative optional length is none", ok && load.folders[0] == 0);
    clear_load(load, cc.codec.destroy);
    struct UuidText {
      const char* text;
      bool zero;
    };
    const UuidText texts[] = {
        {" 0000000-0000-0000-0000-000000000001", true},  // a blank first (the UUID parser skips blanks)
        {"00000000-0000-0000-0000-00000000000z", true},  // only the last
        {"000000000-000-0000-0000-000000000001", true},  // a dash one place late
        {"00000000-0000-0000-0000-0000000000A1", false},
        {"09afAF09-0000-0000-0000-000000000000", false},  // each end of the three digit ranges
        {"00000000-0000-0000-0000-00000000000G", true},
        {"00000000-0000-0000-0000-00000000000g", true},
        {"00000000-0000-0000-0000-00000000000/", true},
    };
    for (const UuidText& t : texts)
      EXPECT(std::string("a UUID text is zero exactly when it is not the exact form: ") + t.text,
             (parse_uuid_text((const u8*)t.text) == UUID{0, 0}) == t.zero);
    // Every digit of each case as the last one reads as its value; each byte beside a range
    // makes the text zero.
    const char* digits = "0123456789abcdefABCDEF";
    for (u64 i = 0; digits[i]; ++i) {
      std::string text = "00000000-0000-0000-0000-00000000010";
      text += digits[i];
      const u64 value = i < 16 ? i : i - 6;
      EXPECT("a UUID text ending in " + text.substr(35) + " reads as its value",
             (parse_uuid_text((const u8*)text.c_str()) == UUID{0, 0x100 + value}));
    }
    for (const char outside : {'/', ':', '@', 'G', '`', 'g'}) {
      std::string text = "00000000-0000-0000-0000-00000000010";
      text += outside;
      EXPECT("a UUID text ending in " + text.substr(35) + " is zero", (parse_uuid_text((const u8*)text.c_str()) == UUID{0, 0}));
    }
    // Each dash in its place: any one of the four made a digit makes the text zero.
    for (const u64 dash : {8, 13, 18, 23}) {
      std::string text = "00000000-0000-0000-0000-000000000001";
      text[dash] = '0';
      EXPECT("a UUID text without its dash at " + std::to_string(dash) + " is zero",
             (parse_uuid_text((const u8*)text.c_str()) == UUID{0, 0}));
    }
  }
  {
    // A modifier type of length 0 is the id of the empty text, not 0.
    std::vector<u8> b;
    header(b, "00000000-0000-0000-0000-000000000001");
    sw::put_i32(b, 1);
    sw::put_i32(b, 0);
    sw::put_i32(b, 1);
    sw::put_bytes(b, "00000000-0000-0000-0000-000000000001", 36);
    sw::put_i32(b, 0);
    sw::put_i32(b, 0);  // modifiers
    sw::put_i32(b, 1);  // one prototype with an empty asset text
    sw::put_i32(b, 0);
    sw::put_i32(b, 0);
    sw::put_bytes(b, "00000000-0000-0000-0000-000000000002", 36);
    sw::put_i32(b, 0);
    sw::put_i32(b, 0);
    sw::put_i32(b, 0);
    EntityLoad load(vn::default_allocator());
    UUID uuid{};
    std::string error;
    bool ok = read_prototype_file(b.data(), b.size(), load, uuid, cc.codec, error);
    EXPECT("an empty required text is the id of \"\"", ok && load.prototypes.count == 1 && load.prototypes[0].asset == core::id32("") &&
                                                         load.prototypes[0].name == 0 && load.names.count == 1 && load.names[0] == 0);
    clear_load(load, cc.codec.destroy);
  }
  {
    // Scene endings: none after the shared data, or a trailing count of 0.
    define_types();
    sw::FileSpec f;
    f.uuid = uid(1);
    f.entities = {{"r", 1, uid(1), ""}};
    for (bool trailing : {false, true}) {
      if (trailing) f.regions = std::vector<std::vector<u8>>{};
      std::vector<u8> b = sw::write(f);
      EntityLoad load(vn::default_allocator());
      SceneFileParts parts(vn::default_allocator());
      std::string error;
      bool ok = read_scene_file(b.data(), b.size(), load, parts, cc.codec, error);
      EXPECT(trailing ? "a trailing 0 is a region count of 0 without a pointer" : "a file ending after its shared data has no region count",
             ok && parts.has_region_count == trailing && parts.region_count == 0 && parts.regions == nullptr &&
                 parts.regions_size == 0);
      clear_load(load, cc.codec.destroy);
      clear_scene_parts(parts, cc.codec);
    }
  }
}

// Every prefix of a good file is refused with nothing left behind, except the one that ends
// right after the shared data (a valid file without regions). Each prefix is a copy of exactly
// that many bytes, so AddressSanitizer sees any read past it.
void truncations() {
  ScopedUniverse scope;
  define_types();
  std::vector<u8> full = sw::write(full_scene());
  u64 regions_bytes = 4 + (8 + 8) + (8 + 4);
  u64 valid_prefix = full.size() - regions_bytes;
  test::CountingAllocator counting;
  CountingCodec cc;
  u64 wrong = 0;
  for (u64 n = 0; n < full.size(); ++n) {
    std::vector<u8> copy(full.begin(), full.begin() + (i64)n);
    u8* exact = (u8*)malloc(n ? n : 1);
    if (n) memcpy(exact, copy.data(), n);
    {
      EntityLoad load(&counting);
      SceneFileParts parts(&counting);
      std::string error;
      bool ok = read_scene_file(exact, n, load, parts, cc.codec, error);
      bool expected = n == valid_prefix;
      if (ok != expected || (!ok && (error.empty() || load.names.count || load.data.count || parts.shared_blocks.count))) wrong += 1;
      if (ok) {
        clear_load(load, cc.codec.destroy);
        clear_scene_parts(parts, cc.codec);
      }
    }
    free(exact);
  }
  EXPECT("every truncation but the region-less one is refused with a reason (" + std::to_string(wrong) + " wrong)", wrong == 0);
  EXPECT("no block survives a refused file", cc.live == 0);
  EXPECT("no byte of the load's allocator is left", counting.alloc_count == counting.dealloc_count);
}

void bad_files() {
  ScopedUniverse scope;
  define_types();
  using Edit = std::function<void(sw::FileSpec&)>;
  using Patch = std::function<void(std::vector<u8>&)>;
  auto count_at_44 = [](i32 n) { return Patch([n](std::vector<u8>& b) { memcpy(b.data() + 44, &n, 4); }); };
  struct Case {
    const char* what;
    Edit edit;
    Patch patch;
    const char* reason;  // part of the error, null when the file reads
    bool body;           // read as a prototype file too
  };
  const Case cases[] = {
      {"a wrong magic", nullptr, [](std::vector<u8>& b) { memcpy(b.data(), "VORNSCNX", 8); }, "magic", false},
      {"a negative entity count", nullptr, count_at_44(-1), "negative entity count", true},
      {"more entities than bytes", nullptr, count_at_44(1 << 20), "do not fit", true},
      // An entity count one past what the bytes left can hold, each entity taking at least 48 bytes.
      {"one entity more than the bytes hold", nullptr,
       [](std::vector<u8>& b) {
         i32 over = (i32)((b.size() - 48) / 48 + 1);
         memcpy(b.data() + 44, &over, 4);
       },
       "do not fit", true},
      {"an override path of 33 elements", [](sw::FileSpec& f) { f.overrides[0].path.assign(33, uid(3)); }, nullptr, "at most 32", true},
      {"an override path of 32 elements reads", [](sw::FileSpec& f) { f.overrides[0].path.assign(32, uid(3)); }, nullptr, nullptr, true},
      {"a modifier row naming entity 4 of 3", [](sw::FileSpec& f) { f.modifiers[1].bytes = rows(kTypeB, {{4, 1.0}}); }, nullptr,
       "entity 4 of 3", true},
      {"a modifier row naming entity 3 of 3 reads", [](sw::FileSpec& f) { f.modifiers[1].bytes = rows(kTypeB, {{3, 1.0}}); }, nullptr,
       nullptr, true},
      {"two rows of one entity in one type", [](sw::FileSpec& f) { f.modifiers[1].bytes = rows(kTypeB, {{2, 1.0}, {2, 2.0}}); }, nullptr,
       "two rows name entity 2", true},
      {"a data row naming override 2 of 1", [](sw::FileSpec& f) { f.data[0].bytes = rows(kTypeA, {{2, 1.0}}); }, nullptr,
       "override 2 of 1", true},
      {"a modifier block that does not read", [](sw::FileSpec& f) { f.modifiers[0].bytes.assign(40, 0xAB); }, nullptr, "does not read", true},
      {"an override data block that does not read", [](sw::FileSpec& f) { f.data[0].bytes.assign(40, 0xAB); }, nullptr,
       "override data block does not read", true},
      {"a welded region longer than the file", [](sw::FileSpec& f) { f.regions->back().resize(3); }, nullptr, nullptr, false},
  };
  CountingCodec cc;
  for (const Case& c : cases) {
    for (bool prototype : {false, true}) {
      if (prototype && !c.body) continue;
      sw::FileSpec f = full_scene();
      f.prototype = prototype;
      if (c.edit) c.edit(f);
      std::vector<u8> bytes = sw::write(f);
      if (c.patch) c.patch(bytes);
      EntityLoad load(vn::default_allocator());
      SceneFileParts parts(vn::default_allocator());
      std::string error;
      UUID uuid{};
      bool ok = prototype ? read_prototype_file(bytes.data(), bytes.size(), load, uuid, cc.codec, error)
                          : read_scene_file(bytes.data(), bytes.size(), load, parts, cc.codec, error);
      std::string what = std::string(prototype ? "prototype: " : "scene: ") + c.what;
      if (!c.reason) {
        EXPECT(what + ": " + error, ok);
      } else {
        EXPECT(what + " is refused: " + error, !ok && error.find(c.reason) != std::string::npos && load.names.count == 0 &&
                                                   load.data.count == 0 && load.modifier_blocks.count == 0);
      }
      clear_load(load, cc.codec.destroy);
      clear_scene_parts(parts, cc.codec);
    }
  }
  // Region lengths past the end, written by hand; the largest would pad round to 0 bytes.
  for (u64 big : {1ull << 40, ~0ull, ~0ull - 2}) {
    std::vector<u8> b = sw::write(full_scene());
    u64 first_region = b.size() - (8 + 8) - (8 + 4);
    memcpy(b.data() + first_region, &big, 8);
    EntityLoad load(vn::default_allocator());
    SceneFileParts parts(vn::default_allocator());
    std::string error;
    bool ok = read_scene_file(b.data(), b.size(), load, parts, cc.codec, error);
    EXPECT("a region length of " + std::to_string(big) + " is refused: " + error,
           !ok && error.find("a welded region reaches past the end") != std::string::npos && parts.regions == nullptr);
    clear_load(load, cc.codec.destroy);
    clear_scene_parts(parts, cc.codec);
  }
  EXPECT("no block survives", cc.live == 0);
}

// --- world.context --------------------------------------------------------------------------

// Records and asset handles of one case, removed at its end.
using Assets = scene_fixture::SceneAssets;

struct HookCounts {
  std::vector<std::pair<char, u32>> pre;  // type letter, batch rows
  u32 attached = 0;
};

void count_hooks(HookCounts& counts) {
  modifier::on_pre(sid(kTypeA), [&counts](World, blocks::BlockStruct, const EventSets& s) { counts.pre.push_back({'a', s.count()}); });
  modifier::on_pre(sid(kTypeB), [&counts](World, blocks::BlockStruct, const EventSets& s) { counts.pre.push_back({'b', s.count()}); });
  modifier::on_attach(sid(kTypeA), [&counts](World, blocks::BlockStruct, const EventSets& s) { counts.attached += s.count(); });
}

bool need_assets(const char* what) {
  if (assets::initialized()) return true;
  VORN_SKIP("world.context", what, "the asset module is not running");
  return false;
}

// Inner prototype: two entities, the second carrying type A (n = 2).
sw::FileSpec inner_proto() {
  sw::FileSpec f;
  f.uuid = uid(300);
  f.entities = {{"inner", 1, uid(300), ""}, {"knob", 1, uid(301), "parts"}};
  f.modifiers = {{kTypeA, rows(kTypeA, {{2, 2.0}})}};
  return f;
}
// Middle prototype: its own entity with type B and the inner prototype as instance uid(60).
sw::FileSpec middle_proto() {
  sw::FileSpec f;
  f.uuid = uid(200);
  f.entities = {{"middle", 1, uid(200), ""}, {"hinge", 1, uid(201), ""}};
  f.modifiers = {{kTypeB, rows(kTypeB, {{2, 20.0}})}};
  f.prototypes = {{"test/inner", "inner_root", uid(60), "in"}};
  return f;
}
// Scene: root and one entity with type A, the middle prototype as instance uid(50).
sw::FileSpec outer_scene() {
  sw::FileSpec f;
  f.uuid = uid(100);
  f.entities = {{"", 1, uid(100), ""}, {"lamp", 1, uid(101), "lights"}};
  f.modifiers = {{kTypeA, rows(kTypeA, {{1, 10.0}, {2, 11.0}})}};
  f.prototypes = {{"test/middle", "door", uid(50), "doors"}};
  return f;
}

void instancing() {
  ScopedUniverse scope;
  if (!need_assets("instancing")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  fx.prototype("test/middle", middle_proto());
  // Type A with a shared row in the world, and the scene's value for it.
  const std::string shared_type = std::string(kTypeA) + ".shared";
  blocks::define(sid(shared_type.c_str()), kDefinition, sizeof(kDefinition) - 1);
  sw::FileSpec outer = outer_scene();
  outer.shared = {{kTypeA, rows(shared_type.c_str(), {{0, 5.0}})}};
  Scene s = fx.scene("test/outer.scene", outer);
  World w = create(sid("w"));
  HookCounts counts;
  count_hooks(counts);
  Entity root = scene::load(w, s);
  EXPECT("the scene root is named after the asset", root && entity::get_name(root) == sid("test/outer.scene"));
  EXPECT("pre hooks ran once per type, with every instance in one batch (A: lamp, root, knob; B: hinge)",
         counts.pre.size() == 2 && counts.pre[0].second + counts.pre[1].second == 4);
  vn::Array<Entity> roots(vn::default_allocator());
  get_scene_roots(w, roots);
  EXPECT("the scene root is a scene root", roots.count == 1 && roots[0] == root && scene::loaded(w, s) && scene::root(w, s) == root);
  Entity lamp = entity::get_named_in(root, sid("lamp"));
  Entity knob = entity::get_named_in(root, sid("knob"));
  EXPECT("a row with handle 1 is the root's, and the row's handle is now the entity",
         n_of(sid(kTypeA), root) == 10.0 && n_of(sid(kTypeA), lamp) == 11.0 &&
             blocks::get_handle(modifier::get_blocks(w, sid(kTypeA)).data, modifier::get_view(sid(kTypeA), root).instance) == root);
  EXPECT("nested entities carry their own rows", n_of(sid(kTypeA), knob) == 2.0);
  const ModifierBlocks shared = modifier::get_blocks(w, sid(kTypeA));
  EXPECT("the scene's shared record fills the world's shared row of its type",
         blocks::valid_block(shared.shared) && blocks::instance_count(shared.shared) == 1 &&
             blocks::field_value(shared.shared, blocks::get_instance_at(shared.shared, 0), blocks::get_field_index(shared.shared, sid("n")))
                     .as.float64 == 5.0);
  EXPECT("folders join down the nesting", entity::get_folder(knob) == sid("doors/in/parts") && entity::get_folder(lamp) == sid("lights"));
  step(w);
  EXPECT("attach hooks saw every type A instance", counts.attached == 3);
  EXPECT("a second load of the scene is refused", scene::load(w, s) == 0);

  u32 created = entity::list_context_modifiers_created(root);
  u32 types = set::at(created, 0), ents = set::at(created, 1);
  EXPECT("created pairs: four, paired by index; an entity that is no context has none",
         set::count(types) == 4 && set::count(ents) == 4 && entity::list_context_modifiers_created(entity::get_named_in(root, sid("knob"))) == 0);
  set::destroy(types);
  set::destroy(ents);
  set::destroy(created);

  // Type none: entities and rows only.
  Prototype p = fx.prototypes[1].second;
  EntityLoad* load = prototype_load(p);
  Entity bare = make_context(*get_data(w), *load, EntityContextType::none, sid("test/middle"), sid("f"), 0, uid(9), uid(200), 0);
  emit_created(*get_data(w), bare);
  EXPECT("type none: no context, no folder", bare && entity::get_context_type(bare) == EntityContextType::none &&
                                                 entity::get_folder(bare) == 0 && entity::get_context(bare) == 0);
  destroy(w);
  before_end();
}

void nesting_and_addresses() {
  ScopedUniverse scope;
  if (!need_assets("nesting and addresses")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  fx.prototype("test/middle", middle_proto());
  Scene s = fx.scene("test/outer.scene", outer_scene());
  World w = create(sid("w"));
  Entity root = scene::load(w, s);
  EntityContext* c = find_context(*get_data(w), root);
  std::vector<i32> depths;
  for (auto& r : c->by_ref) depths.push_back(r.value.depth);
  auto count_depth = [&](i32 d) { return std::count(depths.begin(), depths.end(), d); };
  EXPECT("a two-level nest gives records of depths 2, 3 and 4", count_depth(2) == 2 && count_depth(3) == 2 && count_depth(4) == 2);
  Entity knob = entity::get_named_in(root, sid("knob"));
  Entity hinge = entity::get_named_in(root, sid("hinge"));
  Entity lamp = entity::get_named_in(root, sid("lamp"));
  auto path = [](std::initializer_list<UUID> l) {
    vn::Array<UUID> a(vn::default_allocator());
    for (const UUID& u : l) vn::array::push(a, u);
    return a;
  };
  EXPECT("the nested entity is reachable from the outer context",
         entity::get_addressed_in(root, path({uid(50), uid(60), uid(301)})) == knob &&
             entity::get_addressed_in(root, path({uid(50), uid(201)})) == hinge);
  Entity stranger = entity::create(w);
  EXPECT("[file UUID, entity UUID] resolves through the world context",
         entity::get_addressed(stranger, path({uid(100), uid(101)})) == lamp &&
             entity::get_addressed(stranger, path({uid(100), uid(50), uid(60), uid(301)})) == knob);
  EXPECT("from deep inside, the outer scene's address is found in the outer context",
         entity::get_addressed(knob, path({uid(101)})) == lamp && entity::get_addressed_context(knob, path({uid(101)})) == lamp);
  EXPECT("an unknown address resolves to 0", entity::get_addressed(knob, path({uid(999), uid(1)})) == 0 &&
                                                 entity::get_addressed(stranger, path({})) == 0);
  EXPECT("one element equal to an entity's own UUID resolves in the same world only",
         entity::get_addressed(lamp, path({entity::get_uuid(stranger)})) == stranger);
  World other = create(sid("other"));
  Entity far = entity::create(other);
  EXPECT("... and not from another world", entity::get_addressed(far, path({entity::get_uuid(stranger)})) == 0);

  vn::Array<UUID> out(vn::default_allocator());
  Entity middle_root = entity::get_context(hinge);
  entity::get_context_address(knob, middle_root, out);
  EXPECT("context address of a nested entity leaves out the context's own instance UUID",
         out.count == 2 && out[0] == uid(60) && out[1] == uid(301));
  vn::array::clear(out);
  entity::get_origin_address(knob, out);
  EXPECT("origin address runs from the scene", out.count == 3 && out[0] == uid(50) && out[2] == uid(301));
  vn::array::clear(out);
  entity::get_relative_address(knob, stranger, out);
  EXPECT("across origins the file UUID goes first, which the world context resolves",
         out.count == 4 && out[0] == uid(100) && entity::get_addressed(stranger, out) == knob);
  EXPECT("origins", entity::get_context_origin(root) == root && entity::get_context_origin(knob) == root &&
                        entity::get_context_origin(stranger) == 0);
  EXPECT("context queries of the nested instance",
         entity::get_context_type(middle_root) == EntityContextType::prototype && entity::get_context_id(middle_root) == sid("test/middle") &&
             entity::get_context_data_uuid(middle_root) == uid(200) && entity::get_context_instance_uuid(middle_root) == uid(50) &&
             entity::get_context(middle_root) == root && entity::get_context_is_direct(root, middle_root) &&
             !entity::get_context_is_direct(root, hinge) && entity::get_name(middle_root) == sid("door"));
  destroy(w);
  destroy(other);
  before_end();
}

void cycles() {
  ScopedUniverse scope;
  if (!need_assets("cycles")) return;
  define_types();
  Assets fx;
  sw::FileSpec a = inner_proto();
  a.prototypes = {{"test/b", "", uid(70), ""}};
  sw::FileSpec b = middle_proto();
  b.prototypes = {{"test/a", "", uid(71), ""}};
  sw::FileSpec self = inner_proto();
  self.prototypes = {{"test/self", "", uid(72), ""}};
  Prototype pa = fx.prototype("test/a", a);
  fx.prototype("test/b", b);
  Prototype ps = fx.prototype("test/self", self);
  World w = create(sid("w"));
  test::LogCapture log(spdlog::level::err);
  Entity ra = prototype::create(w, pa);
  Entity rs = prototype::create(w, ps);
  vn::Array<Entity> all(vn::default_allocator());
  entity::list_context_all(ra, all);
  EXPECT("a -> b -> a stops at the cycle: a's two entities and b's two", ra && all.count == 4 && log.has("nests itself through a cycle"));
  vn::array::clear(all);
  entity::list_context_all(rs, all);
  EXPECT("a prototype nesting itself is made once", rs && all.count == 2);

  // A chain of distinct prototypes deeper than the nesting limit stops at the limit.
  Prototype deep0 = 0;
  for (i32 k = 0; k <= kMaxNesting + 1; ++k) {
    sw::FileSpec link;
    link.prototype = true;
    link.uuid = uid(1000 + k);
    link.entities = {{"deep" + std::to_string(k), 1, uid(1000 + k), ""}};
    if (k <= kMaxNesting) link.prototypes = {{"test/deep" + std::to_string(k + 1), "", uid(2000 + k), ""}};
    const Prototype made = fx.prototype(("test/deep" + std::to_string(k)).c_str(), link);
    if (k == 0) deep0 = made;
  }
  {
    test::LogCapture deep_log(spdlog::level::err);
    Entity rd = prototype::create(w, deep0);
    vn::array::clear(all);
    entity::list_context_all(rd, all);
    EXPECT("a chain deeper than the nesting limit is made to the limit, the rest refused with its line",
           rd && all.count == (u64)kMaxNesting + 1 &&
               deep_log.has("prototype `test/deep" + std::to_string(kMaxNesting + 1) + "` is nested deeper than " +
                            std::to_string(kMaxNesting) + " levels, ignored!"));
    // Moved with it into another context, each member's address there is one element longer:
    // the one that then fills the longest address there is recorded, the one past it refused.
    auto address_in = [](Entity m, Entity root) {
      vn::Array<UUID> out(vn::default_allocator());
      entity::get_context_address(m, root, out);
      return out;
    };
    Entity longest = 0, next = 0;
    for (Entity m : all) {
      const u64 n = address_in(m, rd).count;
      if (n == (u64)kMaxAddressPath - 1) longest = m;
      if (n == (u64)kMaxAddressPath - 2) next = m;
    }
    sw::FileSpec plain;
    plain.prototype = true;
    plain.uuid = uid(4000);
    plain.entities = {{"holder", 1, uid(4000), ""}};
    Entity holder = prototype::create(w, fx.prototype("test/holder", plain));
    test::LogCapture move_log(spdlog::level::err);
    entity::init_into_context(rd, holder);
    const vn::Array<UUID> at = address_in(next, holder);
    EXPECT("moved into another context, a member then at the longest address is found there, the one past it refused",
           longest && next && at.count == (u64)kMaxAddressPath - 1 && entity::get_addressed_in(holder, at) == next &&
               address_in(longest, holder).count == 0 && move_log.has("would be longer than " + std::to_string(kMaxAddressPath)));
  }
  {
    // A prototype that is no asset, and modifier rows of a type no block defines: each left out
    // with its line, the rest made.
    sw::FileSpec holes = inner_proto();
    holes.uuid = uid(3000);
    holes.prototypes = {{"test/no such prototype", "gone", uid(3001), ""}};
    holes.modifiers.push_back({"test/no such.modifier", rows(kTypeA, {{1, 5.0}})});
    Prototype ph = fx.prototype("test/holes", holes);
    test::LogCapture hole_log(spdlog::level::warn);
    Entity rh = prototype::create(w, ph);
    vn::array::clear(all);
    entity::list_context_all(rh, all);
    EXPECT("a missing prototype and an undefined modifier are left out with their lines; the entities are made",
           rh && all.count == 2 && hole_log.has("a prototype named `gone` of type `test/no such prototype` was not found") &&
               hole_log.has("modifier `test/no such.modifier` of `test/holes` has no data block, its rows are skipped"));
  }
  destroy(w);
  before_end();
}

void overrides_and_defaults() {
  ScopedUniverse scope;
  if (!need_assets("overrides and defaults")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  sw::FileSpec good;
  good.uuid = uid(400);
  good.entities = {{"holder", 1, uid(400), ""}};
  good.prototypes = {{"test/inner", "", uid(80), ""}};
  good.overrides = {{"knob", {uid(80), uid(301)}}};
  good.data = {{kTypeA, rows(kTypeA, {{1, 77.0}})}};
  sw::FileSpec bad = good;
  bad.overrides.push_back({"nothing", {uid(80), uid(999)}});
  Prototype pg = fx.prototype("test/good", good);
  Prototype pb = fx.prototype("test/bad", bad);
  World w = create(sid("w"));
  Entity rg = prototype::create(w, pg);
  Entity kg = entity::get_named_in(rg, sid("knob"));
  EXPECT("a resolved override applies its data", n_of(sid(kTypeA), kg) == 77.0);
  Entity rb;
  {
    test::LogCapture log(spdlog::level::err);
    rb = prototype::create(w, pb);
    EXPECT("an unresolved override is logged with its label", log.has("invalid address from `nothing`"));
  }
  Entity kb = entity::get_named_in(rb, sid("knob"));
  EXPECT("an unresolved override applies no data, not even the resolved one", kb && n_of(sid(kTypeA), kb) == 2.0);

  EntityLoad* load = prototype_load(pg);
  blocks::BlockStruct first = load->default_blocks.count ? load->default_blocks[0] : blocks::BlockStruct(0);
  Entity rg2 = prototype::create(w, pg);
  EXPECT("the first instancing made the default blocks once; the second reuses them",
         rg2 && load->default_blocks.count == 1 && load->default_blocks[0] == first && load->default_types[0] == sid(kTypeA) &&
             blocks::instance_count(first) == 1);
  // A reset of a nested row reads its default source: the row the first instancing made, holding
  // the prototype's own value (2) without the override.
  auto reset_n = [](Entity e) {
    ModifierView v = modifier::get_view(sid(kTypeA), e);
    if (!v.valid) return -1.0;
    blocks::field_set<f64>(v.data, v.instance, blocks::get_field_index(v.data, sid("n")), -1, 5.0);
    blocks::field_reset_to_default(v.data, v.instance, blocks::field_path_from_cstr(v.data, v.instance, "n"));
    return n_of(sid(kTypeA), e);
  };
  const double first_reset = reset_n(kg), second_reset = reset_n(entity::get_named_in(rg2, sid("knob")));
  EXPECT("a reset in the first or the second instance reads the first instancing's row (got " + std::to_string(first_reset) +
             ", " + std::to_string(second_reset) + ")",
         first_reset == 2.0 && second_reset == first_reset);
  destroy(w);
  before_end();
}

void teardown() {
  ScopedUniverse scope;
  if (!need_assets("teardown")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  fx.prototype("test/middle", middle_proto());
  Scene s = fx.scene("test/outer.scene", outer_scene());
  World w = create(sid("w"));
  std::vector<u32> kinds;
  entity_on_event(w, [&kinds](World, const vn::Array<EntityEventInfo>& events) {
    for (const EntityEventInfo& e : events) kinds.push_back(e.kind);
  });
  Entity root = scene::load(w, s);
  step(w);
  EXPECT("loading sends a load event", std::count(kinds.begin(), kinds.end(), (u32)kEntityLoad) == 1);
  vn::Array<Entity> all(vn::default_allocator());
  entity::list_context_all(root, all);
  Entity hinge = entity::get_named_in(root, sid("hinge"));
  Entity middle_root = entity::get_context(hinge);
  // A nested entity destroyed on its own leaves every enclosing context's lists.
  entity::destroy(hinge);
  step(w);
  vn::Array<Entity> after(vn::default_allocator());
  entity::list_context_all(root, after);
  vn::Array<Entity> direct(vn::default_allocator());
  entity::list_context_direct(middle_root, direct);
  EXPECT("a destroyed member leaves the enclosing contexts", after.count + 1 == all.count && vn::array::index_of(direct, hinge) < 0);
  {
    // Left in the outer context's list, the gone member would stop a copy of the tree halfway
    // (a member count short of the source's, its links not turned to the copy's members).
    test::LogCapture log(spdlog::level::err);
    Entity copy = entity::duplicate(root);
    step(w);
    vn::Array<Entity> copied(vn::default_allocator());
    entity::list_context_all(copy, copied);
    EXPECT("a copy of the tree made after holds every member left, without an error",
           copy && copied.count == after.count && !log.has("wrong amount"));
    entity::destroy(copy);
    step(w);
  }
  kinds.clear();
  entity::destroy(root);
  step(w);
  u64 alive = 0;
  for (Entity e : all) alive += entity::valid_handle(e) ? 1 : 0;
  EXPECT("destroying the root tears the whole tree down", alive == 0);
  vn::Array<Entity> roots(vn::default_allocator());
  get_scene_roots(w, roots);
  EXPECT("the scene is unloaded and can load again", roots.count == 0 && !scene::loaded(w, s) && !find_context(*get_data(w), middle_root));
  EXPECT("an unload event went out", std::count(kinds.begin(), kinds.end(), (u32)kEntityUnload) == 1);
  Entity again = scene::load(w, s);
  EXPECT("a second load after the unload", again != 0);
  destroy(w);
  before_end();
}

void stages() {
  ScopedUniverse scope;
  if (!need_assets("stages")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  Scene s1 = fx.scene("test/one.scene", inner_proto());
  sw::FileSpec two = inner_proto();
  two.uuid = uid(500);
  fx.scene("test/two.scene", two);
  // Stage asset rows: a block type with "scenes" ([id32]), one row per stage asset.
  const char def[] = "block = {\n  fields = [\n    { name = \"scenes\" type = \"[id32]\" default = [] tags = [] }\n  ]\n}";
  ID32 stage_block_type = sid("vorn: world/test/stage_rows.block");
  blocks::define(stage_block_type, def, sizeof(def) - 1);
  ID32 stage_type = sid(kStageAssetType);
  blocks::BlockStruct old_rows = assets::get_block(stage_type);
  blocks::BlockStruct stage_rows = blocks::create(stage_block_type);
  i32 f = blocks::get_field_index(stage_rows, sid("scenes"));
  auto stage_row = [&](const char* stage, std::vector<const char*> scenes) {
    blocks::BlockInstance row = blocks::add(stage_rows, sid(stage));
    for (const char* sc : scenes) {
      blocks::field_array_add(stage_rows, row, f);
      blocks::BlockFieldValue v;
      v.type = blocks::BlockFieldType::id32;
      v.as.id_32 = sid(sc);
      blocks::field_set_value(stage_rows, row, f, blocks::field_array_count(stage_rows, row, f) - 1, v);
    }
  };
  stage_row("stage/a", {"test/one.scene", "test/two.scene", "test/missing.scene"});
  stage_row("stage/b", {"test/one.scene", "test/one.scene"});
  assets::register_asset_block(stage_type, stage_rows, false);
  World w = create(sid("w"));
  vn::Array<Entity> out(vn::default_allocator());
  Entity a;
  {
    test::LogCapture log(spdlog::level::warn);
    a = stage::create(w, sid("stage/a"));
    EXPECT("a missing scene asset is skipped with a warning", log.has("has no scene asset `test/missing.scene`"));
  }
  stage::take_loaded(w, out);
  EXPECT("stage a loaded both scenes", out.count == 2 && stage::has(a));
  Entity one = scene::root(w, s1);
  vn::array::clear(out);
  Entity b = stage::create(w, sid("stage/b"));
  stage::take_loaded(w, out);
  EXPECT("stage b adopts the loaded scene and loads nothing", out.count == 0);
  vn::array::clear(out);
  stage::list(b, out);
  EXPECT("a scene listed twice is held once", out.count == 1 && out[0] == one);
  {
    test::LogCapture log(spdlog::level::info);
    entity::destroy(a);
    step(w);
    EXPECT("unloading stage a logs that b still holds the scene", log.has("is still held by"));
  }
  EXPECT("the scene stage b holds stays, the other goes", entity::valid(one) && scene::loaded(w, s1) &&
                                                             !scene::loaded(w, fx.scenes[1].second));
  entity::destroy(b);
  step(w);
  EXPECT("unloading stage b destroys the scene", !entity::valid_handle(one) && !scene::loaded(w, s1));
  {
    // A held scene destroyed before its stage: the unload says it skips it.
    Entity d = stage::create(w, sid("stage/a"));
    entity::destroy(scene::root(w, s1));
    step(w);
    test::LogCapture log(spdlog::level::info);
    entity::destroy(d);
    step(w);
    EXPECT("unloading a stage whose scene is gone logs that it skips it", log.has("scene is already unloaded, skipping"));
  }
  {
    test::LogCapture log(spdlog::level::warn);
    Entity c = stage::create(w, sid("stage/none"));
    EXPECT("a stage without asset data holds nothing", c && stage::has(c) && log.has("has no asset data"));
    // Holding: only a stage holds, only a live root is held, a root destroyed later is not listed.
    Entity plain = entity::create(w), gone_root = entity::create(w), later = entity::create(w), kept = entity::create(w);
    entity::destroy(gone_root);
    step(w);
    stage::hold(plain, kept);
    stage::hold(c, gone_root);
    stage::hold(c, later);
    stage::hold(c, kept);
    stage::hold(c, kept);
    entity::destroy(later);
    step(w);
    vn::array::clear(out);
    stage::list(c, out);
    vn::Array<Entity> of_plain(vn::default_allocator());
    stage::list(plain, of_plain);
    EXPECT("a stage lists its live held roots once; an entity that is not a stage holds none",
           out.count == 1 && out[0] == kept && !stage::has(plain) && of_plain.count == 0);
  }
  {
    // Roots a stage loaded and a game destroyed before taking them are not handed out.
    Entity d = stage::create(w, sid("stage/a"));
    entity::destroy(scene::root(w, s1));
    step(w);
    vn::array::clear(out);
    stage::take_loaded(w, out);
    EXPECT("take_loaded skips a loaded root destroyed since", d && out.count == 1 && out[0] == scene::root(w, fx.scenes[1].second));
    entity::destroy(d);
    step(w);
  }
  {
    World gone = create(sid("w.gone"));
    destroy(gone);
    process_pending_destroys();
    vn::array::clear(out);
    stage::take_loaded(gone, out);
    EXPECT("a world that is gone makes no stage and hands out no roots",
           stage::create(gone, sid("stage/a")) == 0 && out.count == 0);
  }
  destroy(w);
  before_end();
  if (old_rows) assets::register_asset_block(stage_type, old_rows, false);
  blocks::destroy(stage_rows);
}

void prototype_instances() {
  ScopedUniverse scope;
  if (!need_assets("prototype instances")) return;
  define_types();
  Assets fx;
  Prototype inner = fx.prototype("test/inner", inner_proto());
  Scene s = fx.scene("test/host.scene", inner_proto());
  World w = create(sid("w"));
  HookCounts counts;
  count_hooks(counts);
  Entity r1 = prototype::create(w, inner);
  Entity r2 = prototype::create(w, inner);
  EXPECT("two top-level instances: named after the asset, different instance UUIDs, no scene roots",
         r1 && r2 && entity::get_name(r1) == sid("test/inner") && entity::get_name(r2) == sid("test/inner") &&
             !(entity::get_context_instance_uuid(r1) == entity::get_context_instance_uuid(r2)));
  vn::Array<Entity> roots(vn::default_allocator());
  get_scene_roots(w, roots);
  EXPECT("prototype instances are no scene roots", roots.count == 0);

  Entity host = scene::load(w, s);
  counts.pre.clear();
  Entity into = prototype::create_into(w, inner, host, sid("nested"), uid(90), sid("box"));
  EXPECT("create_into settles the instance: its rows get their pre hooks", !counts.pre.empty());
  vn::Array<UUID> path(vn::default_allocator());
  vn::array::push(path, uid(90));
  vn::array::push(path, uid(301));
  EXPECT("create_into joins the host's direct list and its entities are reachable from the host",
         into && entity::get_context_is_direct(host, into) && entity::get_addressed_in(host, path) == entity::get_named_in(into, sid("knob")) &&
             entity::get_context(into) == host && entity::get_folder(into) == sid("box"));
  EXPECT("create_into refuses an entity that is no context root", prototype::create_into(w, inner, entity::create(w), 0, uid(91), 0) == 0);

  counts.pre.clear();
  Entity detached = prototype::create_detached(w, inner, host, sid("loose"), 0);
  vn::Array<Entity> all(vn::default_allocator());
  entity::list_context_all(host, all);
  Entity loose_knob = 0;
  for (Entity e : all)
    if (e != detached && entity::get_name(e) == sid("knob") && entity::get_context(e) == host && !entity::get_context_is_direct(host, e))
      loose_knob = e;
  vn::Array<UUID> loose_path(vn::default_allocator());
  vn::array::push(loose_path, entity::get_uuid(detached));
  EXPECT("a detached root has no context and is one addressable member of the host",
         detached && entity::get_context_type(detached) == EntityContextType::none && entity::get_context(detached) == host &&
             entity::get_context_is_direct(host, detached) && entity::get_addressed_in(host, loose_path) == detached);
  EXPECT("only the detached root's modifiers got pre hooks (the root carries none)", counts.pre.empty());
  EXPECT("the detached instance's other entities belong to the host", loose_knob != 0);
  {
    // A detached instance whose root carries a row: that row gets its pre hook.
    sw::FileSpec rooted = inner_proto();
    rooted.uuid = uid(310);
    rooted.entities = {{"rooted", 1, uid(310), ""}, {"knob", 1, uid(311), "parts"}};
    rooted.modifiers = {{kTypeA, rows(kTypeA, {{1, 7.0}, {2, 2.0}})}};
    const Prototype carried_proto = fx.prototype("test/rooted", rooted);
    counts.pre.clear();
    const Entity carried = prototype::create_detached(w, carried_proto, host, sid("carried"), 0);
    EXPECT("a detached root's own row gets its pre hook",
           carried && counts.pre.size() == 1 && counts.pre[0].first == 'a' && counts.pre[0].second == 1 &&
               n_of(sid(kTypeA), carried) == 7.0);
  }
  entity::destroy(host);
  step(w);
  EXPECT("tearing the host down takes the detached instance with it", !entity::valid_handle(detached) && !entity::valid_handle(loose_knob) &&
                                                                           !entity::valid_handle(into));
  destroy(w);
  before_end();
}

// Every way an instance is made ends in the same finish: the pending transform changes are
// synced, the scripted-pre hook sees the instance's root, and when it answers true the changes it
// made are synced too.
void instance_finish() {
  ScopedUniverse scope;
  if (!need_assets("instance finish")) return;
  define_types();
  Assets fx;
  const Prototype inner = fx.prototype("test/inner", inner_proto());
  const Scene s = fx.scene("test/host.scene", inner_proto());
  const World w = create(sid("w"));
  const ScriptedPreHook kept = scripted_pre_hook();
  std::vector<std::pair<World, Entity>> seen;
  bool answer = true;
  set_scripted_pre_hook([&](World hw, Entity root) {
    seen.push_back({hw, root});
    transform::TransformChange c;
    c.entity = root;
    transform::record_change(hw, c);
    return answer;
  });
  Entity host = 0;
  struct Case {
    const char* what;
    std::function<Entity()> make;
  };
  const Case cases[] = {
      {"scene load", [&] { return host = scene::load(w, s); }},
      {"prototype create", [&] { return prototype::create(w, inner); }},
      {"create into", [&] { return prototype::create_into(w, inner, host, sid("nested"), uid(90), sid("box")); }},
      {"create detached", [&] { return prototype::create_detached(w, inner, host, sid("loose"), 0); }},
  };
  for (bool a : {true, false}) {
    answer = a;
    if (!a) {
      entity::destroy(host);
      step(w);
      while (transform::pending_count(w)) transform::sync_world(w);
    }
    for (const Case& c : cases) {
      seen.clear();
      const u32 before = transform::pending_count(w);
      transform::TransformChange earlier;
      earlier.entity = host ? host : 1;
      transform::record_change(w, earlier);
      const Entity r = c.make();
      const u32 pending = transform::pending_count(w);
      EXPECT(std::string(c.what) + ": the hook sees the world and the new root once" + (a ? "" : " (hook answers false)"),
             before == 0 && r && seen.size() == 1 && seen[0].first == w && seen[0].second == r);
      EXPECT(std::string(c.what) + ": earlier changes are synced, the hook's own only when it answers true" + (a ? "" : " (hook answers false)"),
             pending == (a ? 0u : 1u));
      while (transform::pending_count(w)) transform::sync_world(w);
    }
  }
  set_scripted_pre_hook(kept);
  destroy(w);
  before_end();
}

void moving_into_contexts() {
  ScopedUniverse scope;
  if (!need_assets("moving into contexts")) return;
  define_types();
  Assets fx;
  Prototype inner = fx.prototype("test/inner", inner_proto());
  Scene s = fx.scene("test/host.scene", middle_proto());
  World w = create(sid("w"));
  Entity host = scene::load(w, s);
  Entity plain = entity::create(w);
  entity::init_into_context(plain, host, uid(900));
  vn::Array<UUID> path(vn::default_allocator());
  vn::array::push(path, uid(900));
  EXPECT("a plain entity joins with the given UUID", entity::get_addressed_in(host, path) == plain && entity::get_context(plain) == host &&
                                                         entity::get_context_is_direct(host, plain));
  {
    // Moved on into another context, an entity leaves the first one's addresses.
    Entity stray = entity::create(w);
    entity::init_into_context(stray, host, uid(902));
    Entity other = prototype::create(w, inner);
    entity::init_into_context(stray, other, uid(903));
    vn::Array<UUID> was(vn::default_allocator()), now(vn::default_allocator());
    vn::array::push(was, uid(902));
    vn::array::push(now, uid(903));
    EXPECT("an entity moved on to another context is found at its new address only",
           entity::get_addressed_in(host, was) == 0 && entity::get_addressed_in(other, now) == stray &&
               entity::get_context(stray) == other);
  }
  {
    // A UUID already held is taken over by the entity joining with it, in the stored path of
    // the one it takes over: the other members' paths stay their own.
    Entity first = entity::create(w), second = entity::create(w), third = entity::create(w);
    vn::Array<UUID> root_before(vn::default_allocator()), root_after(vn::default_allocator());
    entity::get_context_address(host, host, root_before);
    entity::init_into_context(first, host, uid(904));
    entity::init_into_context(third, host, uid(905));
    entity::init_into_context(second, host, uid(904));
    vn::Array<UUID> taken(vn::default_allocator()), a2(vn::default_allocator()), a3(vn::default_allocator()),
        a0(vn::default_allocator());
    vn::array::push(taken, uid(904));
    entity::get_context_address(second, host, a2);
    entity::get_context_address(third, host, a3);
    entity::get_context_address(plain, host, a0);
    entity::get_context_address(host, host, root_after);
    EXPECT("an address taken over names the second entity; its path and the other members' are kept",
           entity::get_addressed_in(host, taken) == second && a2.count == 1 && a2.items[0] == uid(904) && a3.count == 1 &&
               a3.items[0] == uid(905) && a0.count == 1 && a0.items[0] == uid(900) && root_before.count == 1 &&
               root_after.count == 1 && root_after.items[0] == root_before.items[0]);
  }
  Entity top = prototype::create(w, inner);
  UUID top_instance = entity::get_context_instance_uuid(top);
  entity::init_into_context(top, host);
  vn::array::clear(path);
  vn::array::push(path, top_instance);
  vn::array::push(path, uid(301));
  Entity knob = entity::get_named_in(top, sid("knob"));
  EXPECT("a context root brings its records and members", entity::get_addressed_in(host, path) == knob &&
                                                              entity::get_context(top) == host && entity::get_context_origin(knob) == host);
  {
    test::LogCapture log(spdlog::level::warn);
    entity::init_into_context(host, top);
    EXPECT("moving a context into one it encloses is refused", entity::get_context(host) == 0 && log.has("encloses"));
  }
  vn::Array<Entity> names(vn::default_allocator());
  entity::get_named_all_in(host, sid("knob"), names);
  EXPECT("named lookups reach the moved members (the host's own nested knob and the moved one)",
         names.count == 2 && vn::array::index_of(names, knob) >= 0);
  entity::destroy(host);
  step(w);
  EXPECT("moved entities go with the context", !entity::valid_handle(plain) && !entity::valid_handle(knob) && !entity::valid_handle(top));
  destroy(w);
  before_end();
}

// Stale scene and prototype handles, gone worlds and roots that are no context of the world:
// every way in refuses them, makes nothing and leaves the good records alone.
void refusals() {
  ScopedUniverse scope;
  if (!need_assets("refusals")) return;
  define_types();
  Assets fx;
  Prototype inner = fx.prototype("test/inner", inner_proto());
  Scene s = fx.scene("test/host.scene", middle_proto());
  // A record read and removed again: its handle is stale.
  std::vector<u8> scene_bytes = sw::write(inner_proto());
  sw::FileSpec proto_spec = inner_proto();
  proto_spec.prototype = true;
  std::vector<u8> proto_bytes = sw::write(proto_spec);
  Scene stale_scene = add_scene(sid("test/stale.scene"), scene_bytes.data(), scene_bytes.size(), nullptr);
  Prototype stale_proto = add_prototype(sid("test/stale"), proto_bytes.data(), proto_bytes.size(), nullptr);
  remove_scene(stale_scene);
  remove_prototype(stale_proto);
  remove_scene(stale_scene);
  remove_prototype(stale_proto);
  EXPECT("a second remove of a stale handle leaves the live records as they were",
         stale_scene && stale_proto && !scene_valid(stale_scene) && !prototype_valid(stale_proto) && scene_valid(s) &&
             prototype_valid(inner) && scene_load(s) && scene_load(s)->names.count == 2 && !scene_load(stale_scene));
  EXPECT("a live prototype answers its asset and load, a stale one neither",
         prototype_asset(inner) == sid("test/inner") && prototype_load(inner) && !prototype_load(stale_proto) &&
             prototype_asset(stale_proto) == 0);

  World w = create(sid("w"));
  World gone = create(sid("w.gone"));
  destroy(gone);
  process_pending_destroys();
  auto entity_count = [w]() { return vn::hash::size(get_data(w)->_entities); };
  const u64 at_start = entity_count();
  test::LogCapture log(spdlog::level::err);
  EXPECT("a gone world or a stale scene loads nothing", scene::load(gone, s) == 0 && scene::load(w, stale_scene) == 0 &&
                                                             log.has("not a live scene or world, ignored"));
  EXPECT("a gone world or a stale prototype makes no instance",
         prototype::create(gone, inner) == 0 && prototype::create(w, stale_proto) == 0 && log.has("not a live prototype or world, ignored") &&
             entity_count() == at_start);
  Entity host = scene::load(w, s);
  EXPECT("the root of a scene in a gone world, or of a stale scene, is 0",
         host && scene::root(w, s) == host && scene::root(gone, s) == 0 && scene::root(w, stale_scene) == 0);
  Entity plain = entity::create(w);
  World other = create(sid("w.other"));
  Entity other_host = prototype::create(other, inner);
  const u64 before = entity_count();
  struct IntoCase {
    const char* what;
    Prototype p;
    Entity into;
  };
  const IntoCase into_cases[] = {{"a stale prototype", stale_proto, host},
                                 {"an entity that is no context root", inner, plain},
                                 {"a context root of another world", inner, other_host}};
  for (const IntoCase& c : into_cases) {
    EXPECT(std::string("create_into refuses ") + c.what, prototype::create_into(w, c.p, c.into, sid("n"), uid(95), 0) == 0);
    EXPECT(std::string("create_detached refuses ") + c.what, prototype::create_detached(w, c.p, c.into, sid("n"), 0) == 0);
  }
  vn::Array<Entity> members(vn::default_allocator());
  entity::list_context_all(host, members);
  EXPECT("the refusals made no entity and the host kept its members", entity_count() == before && members.count == 4);
  entity::destroy(host);
  EXPECT("a scene whose root is being destroyed is still loaded but has no root", scene::loaded(w, s) && scene::root(w, s) == 0);
  step(w);
  {
    sw::FileSpec holes = inner_proto();
    holes.prototypes = {{"test/no such prototype", "gone", uid(3001), ""}};
    Scene hs = fx.scene("test/holes.scene", holes);
    test::LogCapture warn(spdlog::level::warn);
    EXPECT("a scene's missing prototype is named with the scene in its line",
           scene::load(w, hs) && warn.has("while loading scene `test/holes.scene`, a prototype named `gone`"));
  }
  destroy(w);
  destroy(other);
  before_end();
}

// A load built by hand, as a caller without the file reader makes one: entities "hand0".. with
// UUIDs uid(700 + index), and rows of type A per (entity index from 1, n).
struct HandLoad {
  EntityLoad load{vn::default_allocator()};
  HandLoad(u32 entities, const std::vector<std::pair<u32, double>>& a_rows) {
    for (u32 i = 0; i < entities; ++i) {
      vn::array::push(load.names, sid(("hand" + std::to_string(i)).c_str()));
      vn::array::push(load.visible, 1);
      vn::array::push(load.folders, (ID32)0);
      vn::array::push(load.uuids, uid(700 + i));
    }
    if (!a_rows.empty()) add_modifier(kTypeA, rows(kTypeA, a_rows));
  }
  ~HandLoad() { clear_load(load, blocks_codec().destroy); }
  HandLoad(const HandLoad&) = delete;
  HandLoad& operator=(const HandLoad&) = delete;
  void add_modifier(const char* type, const std::vector<u8>& bytes) {
    vn::array::push(load.modifier_types, sid(type));
    vn::array::push(load.modifier_blocks, bytes.empty() ? blocks::BlockStruct(0) : blocks_codec().parse(bytes.data(), bytes.size()));
  }
  void add_data(const char* type, const std::vector<u8>& bytes) {
    u8* copy = (u8*)VN_ALLOC_TAG(load.allocator, bytes.size(), 8, "test");
    memcpy(copy, bytes.data(), bytes.size());
    vn::array::push(load.data_types, sid(type));
    vn::array::push(load.data, copy);
    vn::array::push(load.data_sizes, (u64)bytes.size());
  }
  void add_override(const char* label, std::vector<UUID> path, i32 count) {
    EntityLoadOverride v{};
    v.label = sid(label);
    v.count = count;
    for (u64 i = 0; i < path.size() && i < (u64)kMaxOverridePath; ++i) v.path[i] = path[i];
    vn::array::push(load.overrides, v);
  }
  Entity make(World w) {
    return make_context(*get_data(w), load, EntityContextType::prototype, sid("test/hand"), 0, sid("hand"), uid(690), uid(691), 0);
  }
};

// Entities whose UUIDs differ in a few low bits (files number them in order) keep an address of
// their own under every instance UUID.
void neighbouring_uuids() {
  ScopedUniverse scope;
  define_types();
  auto instance = [](u64 k) { return UUID{0x1357000000000000ull + k * 0x9e3779b97f4a7c15ull, 0x2468000000000000ull ^ (k * 0xbf58476d1ce4e5b9ull)}; };
  auto neighbour = [](u64 i) { return UUID{0x5ce0000000000000ull + i, i}; };
  // The keys of the bare instance and of six neighbours, under 4,096 instance UUIDs.
  u32 shared = 0;
  u64 first = 0;
  for (u64 k = 1; k <= 4096; ++k) {
    std::vector<u64> keys{address_key(instance(k), nullptr, 0)};
    for (u64 i = 1; i <= 6; ++i) {
      const UUID e = neighbour(i);
      keys.push_back(address_key(instance(k), &e, 1));
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) shared += 1, first = first ? first : k;
  }
  EXPECT("six neighbouring UUIDs get a key each under every one of 4,096 instance UUIDs (" + std::to_string(shared) +
             " shared one, the first at " + std::to_string(first) + ")",
         shared == 0);
  // Through a context, under instance 14 (where a plain fold of the halves gives the second and
  // the fifth one key) and instance 1.
  for (u64 k : {14ull, 1ull}) {
    World w = create(sid("neighbours"));
    HandLoad hand(6, {});
    for (u64 i = 0; i < 6; ++i) hand.load.uuids.items[i] = neighbour(i + 1);
    Entity root = make_context(*get_data(w), hand.load, EntityContextType::prototype, sid("test/neighbours"), 0, sid("neighbours"),
                               instance(k), uid(692), 0);
    u32 found = 0;
    for (u64 i = 0; i < 6; ++i) {
      Entity e = i == 0 ? root : entity::get_named_in(root, sid(("hand" + std::to_string(i)).c_str()));  // the first is the root
      vn::Array<UUID> address(vn::default_allocator()), back(vn::default_allocator());
      vn::array::push(address, neighbour(i + 1));
      entity::get_context_address(e, root, back);
      found += e && entity::get_addressed_in(root, address) == e && back.count == 1 && back[0] == neighbour(i + 1) ? 1 : 0;
    }
    EXPECT("under instance " + std::to_string(k) + " each of six neighbours is found by its address and answers it", root && found == 6);
    destroy(w);
  }
  before_end();
}

// Entities whose UUIDs share one half with the root's (the first), the other half a bit or the
// top byte apart: each keeps an address of its own in the context.
void address_halves() {
  ScopedUniverse scope;
  define_types();
  const std::vector<UUID> kin = vorn::test::uuids_one_half_apart(UUID{0x5ce0000000000007ull, 0x0000000000000007ull});
  const u32 n = (u32)kin.size();
  World w = create(sid("address halves"));
  HandLoad hand(n, {});
  for (u32 i = 0; i < n; ++i) hand.load.uuids.items[i] = kin[i];
  Entity root = make_context(*get_data(w), hand.load, EntityContextType::prototype, sid("test/address halves"), 0,
                             sid("halves"), uid(693), uid(694), 0);
  u32 found = 0;
  for (u32 i = 0; i < n; ++i) {
    Entity e = i == 0 ? root : entity::get_named_in(root, sid(("hand" + std::to_string(i)).c_str()));
    vn::Array<UUID> address(vn::default_allocator());
    vn::array::push(address, kin[i]);
    found += e && entity::get_addressed_in(root, address) == e ? 1 : 0;
  }
  EXPECT("five UUIDs a bit or a byte apart in one half each keep their own address", root && found == n);
  destroy(w);
  before_end();
}

// make_context on loads the file reader would never hand over: uneven entity lists are refused
// whole, rows and override data that name no entity of the load are dropped one by one.
void hand_made_loads() {
  ScopedUniverse scope;
  define_types();
  World w = create(sid("w"));
  auto entity_count = [w]() { return vn::hash::size(get_data(w)->_entities); };
  const u64 at_start = entity_count();
  struct Uneven {
    const char* what;
    std::function<void(EntityLoad&)> spoil;
  };
  const Uneven uneven[] = {
      {"no entities",
       [](EntityLoad& l) {
         vn::array::clear(l.names);
         vn::array::clear(l.visible);
         vn::array::clear(l.folders);
         vn::array::clear(l.uuids);
       }},
      {"one visible flag short", [](EntityLoad& l) { vn::array::pop(l.visible); }},
      {"one folder short", [](EntityLoad& l) { vn::array::pop(l.folders); }},
      {"one UUID short", [](EntityLoad& l) { vn::array::pop(l.uuids); }},
      {"a modifier type without its block", [](EntityLoad& l) { vn::array::push(l.modifier_types, sid(kTypeB)); }},
      {"override data without its type", [](EntityLoad& l) { vn::array::pop(l.data_types); }},
      {"override data without its size", [](EntityLoad& l) { vn::array::pop(l.data_sizes); }},
  };
  for (const Uneven& c : uneven) {
    HandLoad h(2, {{1, 1.0}});
    h.add_override("o", {uid(701)}, 1);
    h.add_data(kTypeA, rows(kTypeA, {{1, 9.0}}));
    c.spoil(h.load);
    test::LogCapture log(spdlog::level::err);
    EXPECT(std::string("refused whole: ") + c.what, h.make(w) == 0 && log.has("has no entities or uneven entity lists, nothing made") &&
                                                        entity_count() == at_start);
  }
  {
    // Rows of entities past the load's two: removed with their lines.
    HandLoad h(2, {{3, 3.0}, {2, 2.0}, {9, 9.0}});
    test::LogCapture log(spdlog::level::err);
    Entity root = h.make(w);
    Entity second = entity::get_named_in(root, sid("hand1"));
    EXPECT("rows naming no entity of the load are removed, the good row kept",
           root && second && n_of(sid(kTypeA), second) == 2.0 && n_of(sid(kTypeA), root) == -1.0 &&
               blocks::instance_count(modifier::get_blocks(w, sid(kTypeA)).data) == 1 && log.has("row of entity 3 out of range, removed") &&
               log.has("row of entity 9 out of range, removed"));
  }
  {
    // A defined type without its rows' block: skipped with its line, the next type made.
    HandLoad h(2, {});
    h.add_modifier(kTypeA, {});
    h.add_modifier(kTypeB, rows(kTypeB, {{1, 4.0}}));
    test::LogCapture log(spdlog::level::err);
    Entity root = h.make(w);
    EXPECT("a type without its block is skipped, the next made", root && n_of(sid(kTypeB), root) == 4.0 &&
                                                                    log.has("modifier `" + std::string(kTypeA) + "` of `test/hand` has no data block"));
  }
  {
    // Override data rows name overrides by their 1-based index: a row past the last goes nowhere.
    HandLoad h(2, {{1, 1.0}, {2, 2.0}});
    h.add_override("second", {uid(701)}, 1);
    h.add_data(kTypeA, rows(kTypeA, {{2, 60.0}, {1, 50.0}}));
    h.add_data("vorn: world/test/undefined.modifier", rows(kTypeA, {{1, 70.0}}));
    Entity root = h.make(w);
    Entity second = entity::get_named_in(root, sid("hand1"));
    EXPECT("override data lands on the overridden entity only; a row past the overrides and an undefined type are dropped",
           n_of(sid(kTypeA), second) == 50.0 && n_of(sid(kTypeA), root) == 1.0);
  }
  {
    // An override path longer than the limit, or of negative length, fails the overrides.
    for (i32 count : {-1, kMaxOverridePath + 1}) {
      HandLoad h(2, {{1, 1.0}, {2, 2.0}});
      h.add_override("bad", {uid(701)}, count);
      h.add_data(kTypeA, rows(kTypeA, {{1, 50.0}}));
      test::LogCapture log(spdlog::level::err);
      Entity root = h.make(w);
      EXPECT("an override path of " + std::to_string(count) + " elements is refused, and no override data is applied",
             root && n_of(sid(kTypeA), entity::get_named_in(root, sid("hand1"))) == 2.0 &&
                 log.has("address of " + std::to_string(count) + " elements from `bad`"));
    }
  }
  destroy(w);
  before_end();
}

// The context queries asked of entities that are no context root, of gone entities and of
// worlds that never loaded anything: each answers nothing and changes nothing.
void queries_off_contexts() {
  ScopedUniverse scope;
  if (!need_assets("queries off contexts")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  Scene s = fx.scene("test/host.scene", middle_proto());
  World w = create(sid("w"));
  World fresh = create(sid("w.fresh"));
  Entity host = scene::load(w, s);
  Entity plain = entity::create(w);
  Entity unloaded = entity::create(fresh);
  Entity gone = entity::create(w);
  entity::destroy(gone);
  step(w);
  vn::Array<UUID> path(vn::default_allocator());
  vn::array::push(path, uid(201));
  vn::Array<Entity> list(vn::default_allocator());
  vn::Array<UUID> address(vn::default_allocator());
  EXPECT("an entity that is no root has no id, data UUID, named member or addressed member",
         entity::get_context_id(plain) == 0 && entity::get_context_data_uuid(plain) == UUID{} &&
             entity::get_named_in(plain, sid("hinge")) == 0 && entity::get_addressed_in(plain, path) == 0);
  EXPECT("... while the root answers them", entity::get_context_id(host) == sid("test/host.scene") &&
                                                entity::get_context_data_uuid(host) == uid(200) && entity::get_named_in(host, sid("hinge")) &&
                                                entity::get_addressed_in(host, path) == entity::get_named_in(host, sid("hinge")));
  EXPECT("a name no member has is not found", entity::get_named_in(host, sid("nobody")) == 0);
  entity::list_context_all(plain, list);
  entity::list_context_direct(plain, list);
  entity::get_named_all_in(plain, sid("hinge"), list);
  get_scene_roots(fresh, list);
  stage::take_loaded(fresh, list);
  stage::list(gone, list);
  EXPECT("lists of no root, of a world without contexts and of a gone stage are empty", list.count == 0);
  EXPECT("a world that loaded nothing has no created pairs", entity::list_context_modifiers_created(unloaded) == 0);
  entity::get_context_address(plain, host, address);
  entity::get_origin_address(gone, address);
  EXPECT("no address of a non-member in a context, nor an origin address of a gone entity", address.count == 0);
  EXPECT("addresses resolve from no gone entity, and from no world without contexts",
         entity::get_addressed(gone, path) == 0 && entity::get_addressed_context(unloaded, path) == 0);
  EXPECT("a link to a gone entity without an address resolves to nothing", entity::resolve_link(0, gone, plain) == 0);
  {
    World other = create(sid("w.other"));
    Entity far = entity::create(other);
    test::LogCapture log(spdlog::level::warn);
    entity::init_into_context(gone, host);
    entity::init_into_context(far, host);
    entity::init_into_context(host, host);
    EXPECT("a gone entity, one of another world and the root itself are not moved into a context",
           entity::get_context(far) == 0 && entity::get_context(host) == 0 && !entity::get_context_is_direct(host, far) &&
               log.has("`" + std::to_string(far) + "` into `" + std::to_string(host) + "`: not a context root of the entity's world") &&
               log.has("`" + std::to_string(host) + "` into `" + std::to_string(host) + "`: not a context root of the entity's world"));
    destroy(other);
  }
  destroy(w);
  destroy(fresh);
  before_end();
}

// Loading and unloading the same scene again and again settles: the world's memory stops
// growing after the first rounds (containers that grew by doubling would show by round 40).
void no_growth() {
  ScopedUniverse scope;
  if (!need_assets("no growth")) return;
  define_types();
  Assets fx;
  fx.prototype("test/inner", inner_proto());
  fx.prototype("test/middle", middle_proto());
  Scene s = fx.scene("test/outer.scene", outer_scene());
  World w = create(sid("w"));
  std::vector<u64> held;
  for (int round = 0; round < 40; ++round) {
    Entity root = scene::load(w, s);
    step(w);
    entity::destroy(root);
    step(w);
    held.push_back(get_data(w)->_allocator->total_allocated());
  }
  EXPECT("rounds 10 to 40 end with the same bytes held", held[9] == held[39]);
  destroy(w);
  before_end();
}

// The asset loaders, fed parcel bytes: a good file gets a record and its handle, a bad one
// neither, a reload replaces the record, a modifier asset's handle is its block and a stage's
// its own id.
void loaders() {
  ScopedUniverse scope;
  if (!need_assets("loaders")) return;
  define_types();
  register_scene_loaders();
  ID32 scene_type = sid(kSceneAssetType), proto_type = sid(kPrototypeAssetType);
  ID32 modifier_type = sid("vorn: type/modifier.asset"), stage_type = sid(kStageAssetType);
  ID32 good = sid("test/loader/good.scene"), bad = sid("test/loader/bad.scene"), proto = sid("test/loader/p");
  ID32 mod = sid("test/loader/m.modifier"), stage = sid("test/loader/stage");
  std::vector<u8> scene_bytes = sw::write(full_scene());
  std::vector<u8> bad_bytes(scene_bytes.begin(), scene_bytes.begin() + 60);
  sw::FileSpec pf = inner_proto();
  pf.prototype = true;
  std::vector<u8> proto_bytes = sw::write(pf);
  std::vector<u8> block_bytes = rows(kTypeA, {{1, 4.0}});
  auto run = [](ID32 type, ID32 asset) {
    vn::Array<ID32> ids(vn::default_allocator());
    vn::array::push(ids, asset);
    assets::run_loaders(type, ids, ids, 0);
  };
  assets::set_parcel_data(scene_type, good, scene_bytes.data(), scene_bytes.size());
  assets::set_parcel_data(scene_type, bad, bad_bytes.data(), bad_bytes.size());
  assets::set_parcel_data(proto_type, proto, proto_bytes.data(), proto_bytes.size());
  assets::set_parcel_data(modifier_type, mod, block_bytes.data(), block_bytes.size());
  run(scene_type, good);
  Scene first = assets::get_handle(scene_type, good);
  EXPECT("a good scene file gets a record with its UUID and regions",
         scene_valid(first) && scene_file_uuid(first) == uid(100) && scene_region_count(first) == 2 && scene_asset(first) == good);
  {
    test::LogCapture log(spdlog::level::err);
    run(scene_type, bad);
    EXPECT("a bad scene file gets no handle and its reason is logged", assets::get_handle(scene_type, bad) == 0 && log.has("does not read"));
  }
  run(scene_type, good);
  Scene second = assets::get_handle(scene_type, good);
  EXPECT("a reload replaces the record", scene_valid(second) && second != first && !scene_valid(first));
  EXPECT("the replaced record reads as none: no asset, zero UUID, no regions",
         scene_asset(first) == 0 && (scene_file_uuid(first) == UUID{0, 0}) && scene_region_count(first) == 0);
  {
    test::LogCapture log(spdlog::level::err);
    run(scene_type, sid("test/loader/no bytes.scene"));
    EXPECT("a scene without compiled bytes gets no handle and says so",
           assets::get_handle(scene_type, sid("test/loader/no bytes.scene")) == 0 &&
               log.has("world / scene / load / `test/loader/no bytes.scene` has no compiled bytes"));
  }
  {
    // The scene's own data with no data row for the asset: one line, the scene loads.
    sw::FileSpec with_data = full_scene();
    with_data.asset_data = rows(kTypeA, {{1, 4.0}});
    const std::vector<u8> data_bytes = sw::write(with_data);
    const ID32 dataful = sid("test/loader/data.scene");
    assets::set_parcel_data(scene_type, dataful, data_bytes.data(), data_bytes.size());
    const i32 warned = test::count_problem_lines("`test/loader/data.scene` has asset data but no data row, ignored",
                                                 [&] { run(scene_type, dataful); });
    const Scene loaded = assets::get_handle(scene_type, dataful);
    EXPECT("a scene with data but no data row for it says so once and loads with its regions",
           warned == 1 && scene_valid(loaded) && scene_region_count(loaded) == 2);
    remove_scene(loaded);
    assets::set_handle(scene_type, dataful, 0);
    assets::set_parcel_data(scene_type, dataful, nullptr, 0);
  }
  run(proto_type, proto);
  Prototype p = assets::get_handle(proto_type, proto);
  EXPECT("a prototype file gets a record", prototype_valid(p) && prototype_file_uuid(p) == uid(300));
  run(proto_type, proto);
  Prototype p_first = p;
  p = assets::get_handle(proto_type, proto);
  EXPECT("a prototype reload replaces the record", prototype_valid(p) && p != p_first && !prototype_valid(p_first));
  {
    const ID32 bad_proto = sid("test/loader/bad.prototype");
    std::vector<u8> cut(proto_bytes.begin(), proto_bytes.begin() + 40);
    assets::set_parcel_data(proto_type, bad_proto, cut.data(), cut.size());
    test::LogCapture log(spdlog::level::err);
    run(proto_type, bad_proto);
    EXPECT("a bad prototype file gets no handle and its reason is logged",
           assets::get_handle(proto_type, bad_proto) == 0 && log.has("world / prototype / load / `test/loader/bad.prototype` does not read"));
    assets::set_parcel_data(proto_type, bad_proto, nullptr, 0);
  }
  run(modifier_type, mod);
  blocks::BlockStruct block = assets::get_handle(modifier_type, mod);
  EXPECT("a modifier asset's handle is its block", blocks::valid_block(block) && blocks::instance_count(block) == 1);
  {
    // A reload takes a new block and frees the old one; bytes that do not read keep nothing.
    std::vector<u8> two_rows = rows(kTypeA, {{1, 4.0}, {2, 5.0}});
    assets::set_parcel_data(modifier_type, mod, two_rows.data(), two_rows.size());
    run(modifier_type, mod);
    blocks::BlockStruct reloaded = assets::get_handle(modifier_type, mod);
    EXPECT("a modifier reload replaces its block and frees the old one",
           blocks::valid_block(reloaded) && reloaded != block && !blocks::valid_block(block) && blocks::instance_count(reloaded) == 2);
    block = reloaded;
    const ID32 bad_mod = sid("test/loader/bad.modifier");
    std::vector<u8> junk(block_bytes.begin(), block_bytes.begin() + 8);
    assets::set_parcel_data(modifier_type, bad_mod, junk.data(), junk.size());
    test::LogCapture log(spdlog::level::err);
    run(modifier_type, bad_mod);
    run(modifier_type, sid("test/loader/no bytes.modifier"));
    EXPECT("modifier bytes that do not read, or none, get no handle and say so",
           assets::get_handle(modifier_type, bad_mod) == 0 && assets::get_handle(modifier_type, sid("test/loader/no bytes.modifier")) == 0 &&
               log.has("world / modifier / load / `test/loader/bad.modifier` does not read, not loaded") &&
               log.has("world / modifier / load / `test/loader/no bytes.modifier` does not read, not loaded"));
    assets::set_parcel_data(modifier_type, bad_mod, nullptr, 0);
  }
  run(stage_type, stage);
  EXPECT("a stage asset's handle is its id", assets::get_handle(stage_type, stage) == stage);
  remove_scene(second);
  remove_prototype(p);
  EXPECT("a removed prototype reads as none", !prototype_valid(p) && prototype_asset(p) == 0 && (prototype_file_uuid(p) == UUID{0, 0}));
  blocks::destroy(block);
  for (auto [type, asset] : std::vector<std::pair<ID32, ID32>>{{scene_type, good}, {scene_type, bad}, {proto_type, proto}, {modifier_type, mod}, {stage_type, stage}}) {
    assets::set_handle(type, asset, 0);
    assets::set_parcel_data(type, asset, nullptr, 0);
  }
}

// The transform hooks as a recording stand-in: every entity has a transform, "lamp" already
// has a link, "parented" scene roots already have a parent.
void automatic_links() {
  ScopedUniverse scope;
  if (!need_assets("automatic links")) return;
  define_types();
  Assets fx;
  const Prototype inner_p = fx.prototype("test/inner", inner_proto());
  fx.prototype("test/middle", middle_proto());
  Scene s = fx.scene("test/outer.scene", outer_scene());
  sw::FileSpec lone = inner_proto();
  lone.uuid = uid(600);
  Scene s2 = fx.scene("test/lone.scene", lone);
  std::vector<std::pair<Entity, UUID>> links;
  std::vector<std::pair<Entity, Entity>> parented;
  Entity has_parent = 0;
  const ContextHooks installed = context_hooks();
  ContextHooks hooks;
  hooks.has_transform = [](Entity) { return true; };
  hooks.has_address_link = [](Entity e) { return entity::get_name(e) == sid("lamp"); };
  hooks.queue_address_link = [&links](Entity e, blocks::Address a) {
    links.push_back({e, blocks::address_depth(a) == 1 ? blocks::address_get(a, 0) : UUID{}});
    blocks::address_destroy(a);
  };
  hooks.has_parent = [&has_parent](Entity e) { return e == has_parent; };
  hooks.link_under = [&parented](Entity c, Entity p) { parented.push_back({c, p}); };
  set_context_hooks(hooks);
  World w = create(sid("w"));
  Entity root = scene::load(w, s);
  Entity hinge = entity::get_named_in(root, sid("hinge"));
  Entity knob = entity::get_named_in(root, sid("knob"));
  Entity middle = entity::get_context(hinge);
  Entity inner = entity::get_context(knob);
  auto target_of = [&links](Entity e) {
    for (auto& [c, t] : links)
      if (c == e) return t;
    return UUID{};
  };
  EXPECT("links target the file UUID of the entity's context; a nested root targets the enclosing file",
         links.size() == 4 && target_of(hinge) == uid(200) && target_of(knob) == uid(300) && target_of(middle) == uid(100) &&
             target_of(inner) == uid(200));
  EXPECT("the root gets no link and a linked entity keeps its own",
         target_of(root) == UUID{} && target_of(entity::get_named_in(root, sid("lamp"))) == UUID{});
  // A detached instance's root joins the scene: it is linked to the scene's file.
  const Entity loose = prototype::create_detached(w, inner_p, root, sid("loose"), 0);
  EXPECT("a detached root is linked to the file of the context it joins", loose && target_of(loose) == uid(100));
  // Stage parenting: a root that already has a parent is held but not parented.
  has_parent = 0;
  Entity st = stage::create(w, sid("stage/x"));
  stage::hold(st, root);
  Entity lone_root = scene::load(w, s2);
  has_parent = lone_root;
  stage::hold(st, lone_root);
  vn::Array<Entity> held(vn::default_allocator());
  stage::list(st, held);
  EXPECT("hold parents a root under the stage unless it has a parent",
         held.count == 2 && parented.size() == 1 && parented[0].first == root && parented[0].second == st);
  set_context_hooks(installed);
  destroy(w);
  before_end();
}

void register_world_scene() {
  test::register_test("world.scene", "round trip", round_trip);
  test::register_test("world.scene", "layout", layout);
  test::register_test("world.scene", "truncations", truncations);
  test::register_test("world.scene", "bad files", bad_files);
  test::register_test("world.context", "instancing", instancing);
  test::register_test("world.context", "nesting and addresses", nesting_and_addresses);
  test::register_test("world.context", "cycles", cycles);
  test::register_test("world.context", "overrides and defaults", overrides_and_defaults);
  test::register_test("world.context", "teardown", teardown);
  test::register_test("world.context", "stages", stages);
  test::register_test("world.context", "prototype instances", prototype_instances);
  test::register_test("world.context", "automatic links", automatic_links);
  test::register_test("world.context", "moving into contexts", moving_into_contexts);
  test::register_test("world.context", "instance finish", instance_finish);
  test::register_test("world.context", "neighbouring UUIDs", neighbouring_uuids);
  test::register_test("world.context", "addresses one half apart", address_halves);
  test::register_test("world.context", "no growth", no_growth);
  test::register_test("world.context", "refusals", refusals);
  test::register_test("world.context", "hand-made loads", hand_made_loads);
  test::register_test("world.context", "queries off contexts", queries_off_contexts);
  test::register_test("world.scene", "loaders", loaders);
}

VORN_TEST_REGISTRAR(register_world_scene);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::scene_test
