// "physics.config": the shared physics module. Channels, presets, materials and maps are
// written as rows of the engine's row types and loaded through the registry's loaders (and
// once through the development build's row compilers); responses and masks, channel slots
// and the limit, the pairs of channels alone (and 3D and 2D bodies on them), preset baking and
// the pair table, materials, map patterns, refused project values, the engine's placements of the
// physics modifier types, and shutdown.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/physics/vorn.world.physics.h"
#include "core/runtime/world/physics/vorn.world.physics2D.h"
#include "core/runtime/world/physics/vorn.world.physics3D.tests.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("physics.config");

namespace {

using namespace vorn;
using namespace vorn::world::physics;
namespace ph = vorn::world::physics;
using R = CollisionResponse;

ID32 id(const char* text) { return strings::add(text); }

i32 occurrences(const std::string& text, const std::string& needle) {
  i32 n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct RowType {
  ID32 asset_type;
  const char* block;
  const char* file;
};
const RowType kRowTypes[] = {
    {kChannelAssetType, "vorn: asset/physics_channel.block", "modules/vorn/assets/asset/physics_channel.block.vn"},
    {kPresetAssetType, "vorn: asset/physics_preset.block", "modules/vorn/assets/asset/physics_preset.block.vn"},
    {kMaterialAssetType, "vorn: asset/physics_material.block", "modules/vorn/assets/asset/physics_material.block.vn"},
    {kMaterialMapAssetType, "vorn: asset/physics_material_map.block",
     "modules/vorn/assets/asset/physics_material_map.block.vn"},
};

// The engine's row types defined from their module files; true when all four are.
bool define_row_types() {
  bool all = true;
  for (const RowType& t : kRowTypes)
    all = assets::testing::define_once(t.block, assets::testing::read_text(assets::testing::source_path(t.file))) && all;
  return all;
}

// A private registry and universe (so the physics state is the case's own), with one
// registered row block per physics asset type.
struct Physics {
  assets::testing::ScopedRegistry registry;
  world::test_support::ScopedUniverse universe;
  std::map<ID32, blocks::BlockStruct> rows;
  bool ok = define_row_types();

  Physics() {
    if (!ok) return;
    for (const RowType& t : kRowTypes) {
      blocks::BlockStruct b = blocks::create(id(t.block));
      assets::register_asset_block(t.asset_type, b, false);
      rows[t.asset_type] = b;
    }
  }
  ~Physics() {
    for (auto& [type, b] : rows)
      if (blocks::valid_block(b)) blocks::destroy(b);
  }
  Physics(const Physics&) = delete;
  Physics& operator=(const Physics&) = delete;

  // Writes each row (replacing an earlier row of the id), then runs the type's loaders.
  void load(ID32 type, std::initializer_list<std::pair<const char*, const char*>> list) {
    vn::Array<ID32> ids(vn::default_allocator());
    for (auto [asset, text] : list) {
      write(type, asset, text);
      vn::array::push(ids, id(asset));
    }
    assets::run_loaders(type, ids, vn::Array<ID32>(vn::default_allocator()), 0);
  }
  blocks::BlockInstance write(ID32 type, const char* asset, const char* text) {
    blocks::BlockStruct b = rows[type];
    if (blocks::BlockInstance old = blocks::get_instance(b, id(asset))) blocks::remove(b, old);
    blocks::BlockInstance x = blocks::add(b, id(asset));
    blocks::parse_fields_vn_text(b, x, text, strlen(text));
    return x;
  }
  void set_number(ID32 type, const char* asset, const char* field, f64 value) {
    blocks::BlockStruct b = rows[type];
    blocks::field_set<f64>(b, blocks::get_instance(b, id(asset)), blocks::get_field_index(b, id(field)), -1, value);
  }
};

// The channel slot of a loaded preset; 254 when there is no such preset.
u32 slot_of(const char* preset) {
  const CollisionPreset* p = find_preset(ph::config(), id(preset));
  return p ? p->channel_slot : 254u;
}

std::string mask_text(u64 mask, u32 slots) {
  std::string out;
  for (u32 s = 0; s < slots; ++s) out += (out.empty() ? "" : " ") + std::string(response_name(response_get(mask, s)));
  return out;
}

std::string pair_rows(u32 n) {
  std::string out;
  for (u32 i = 0; i < n; ++i) {
    if (i) out += "|";
    for (u32 j = 0; j < n; ++j) out += pair_get(i, j) ? '1' : '0';
  }
  return out;
}

bool pairs_all_zero() {
  for (u32 i = 0; i < kMaxCollisionChannels; ++i)
    for (u32 j = 0; j < kMaxCollisionChannels; ++j)
      if (pair_get(i, j)) return false;
  return true;
}

// --- responses -----------------------------------------------------------------------------

void responses() {
  struct IdCase {
    const char* text;
    R want;
  };
  const IdCase ids[] = {{"ignore", R::ignore}, {"overlap", R::overlap}, {"inherit", R::inherit}, {"block", R::block},
                        {"bounce", R::block},  {"", R::block}};
  for (const IdCase& c : ids)
    EXPECT(std::string("response_from_id \"") + c.text + "\"", response_from_id(core::hash_32(c.text, (u32)strlen(c.text))) == c.want);
  EXPECT("response names, and ? for a value outside them",
         std::string(response_name(R::inherit)) == "inherit" && std::string(response_name(R::ignore)) == "ignore" &&
             std::string(response_name(R::overlap)) == "overlap" && std::string(response_name(R::block)) == "block" &&
             std::string(response_name((R)7)) == "?");

  u64 mask = 0;
  response_set(mask, 0, R::overlap);
  response_set(mask, 31, R::block);
  response_set(mask, 5, R::block);
  response_set(mask, 5, R::ignore);
  EXPECT("set and get address two bits per slot, a second set replaces",
         response_get(mask, 0) == R::overlap && response_get(mask, 31) == R::block && response_get(mask, 5) == R::ignore &&
             mask == (1ull | (2ull << 62)));
  u64 full = ~0ull, kept = full;
  bool ignored = true;
  for (u32 slot : {32u, 33u, 63u, 200u, 255u}) {
    response_set(kept, slot, R::ignore);
    ignored = ignored && response_get(full, slot) == R::ignore;
  }
  EXPECT("slots 32 to 255 are never written and read as ignore", kept == full && ignored);
  EXPECT("channel bits stop at slot 31", channel_bit(0) == 1 && channel_bit(31) == 0x80000000u && channel_bit(32) == 0 &&
                                             channel_bit(255) == 0);

  struct Between {
    R a_to_b, b_to_a, want;
  };
  const Between pairs[] = {{R::block, R::overlap, R::overlap}, {R::overlap, R::block, R::overlap},
                           {R::block, R::ignore, R::ignore},   {R::block, R::block, R::block}};
  bool all = true;
  for (const Between& p : pairs) {
    u64 a = 0, b = 0;
    response_set(a, 3, p.a_to_b);  // A on slot 1 toward B on slot 3
    response_set(b, 1, p.b_to_a);
    all = all && response_between(1, a, 3, b) == p.want && response_between(3, b, 1, a) == p.want;
  }
  EXPECT("a pair takes the weaker side: ignore beats overlap beats block, either way round", all);
}

// --- channels ------------------------------------------------------------------------------

// Every channel up to the last slot pairs, by default and through a preset on the last channel.
void last_channel() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  // Slots 0 to 30 open by default, then the last one closed by default in a load of its own.
  vn::Array<ID32> ids(vn::default_allocator());
  std::vector<std::string> names;
  for (u32 i = 0; i < kMaxCollisionChannels; ++i) names.push_back("lc/" + std::to_string(i));
  const u32 last = kMaxCollisionChannels - 1;
  for (u32 i = 0; i < last; ++i) {
    p.write(kChannelAssetType, names[i].c_str(), "default_response = \"block\"");
    vn::array::push(ids, id(names[i].c_str()));
  }
  assets::run_loaders(kChannelAssetType, ids, vn::Array<ID32>(vn::default_allocator()), 0);
  std::string table_log;
  {
    test::LogCapture log(spdlog::level::debug);
    p.load(kChannelAssetType, {{"lc/31", "default_response = \"ignore\""}});
    table_log = log.text();
  }
  const CollisionConfig& c = ph::config();
  const u32 first = find_channel_slot(c, id("lc/0"));
  const u64 all_but_last = (u64{1} << last) - 1;
  EXPECT("all slots are taken, the last by lc/31", c.channel_count == kMaxCollisionChannels &&
                                                    find_channel_slot(c, id("lc/31")) == last && first < last);
  std::string slot0_line = "pair table / `" + std::string(strings::get(c.channel_ids[0])) + "` <-> ";
  for (u32 j = 0; j < last; ++j) slot0_line += (j ? ", " : "") + std::string(strings::get(c.channel_ids[j]));
  EXPECT("with all 32 slots taken the debug line of slot 0 names slots 0 to 30 and stops there",
         occurrences(table_log, slot0_line + "\n") == 1 &&
             occurrences(table_log, "`" + std::string(strings::get(c.channel_ids[last])) + "` <-> (none)\n") == 1);
  const std::string text = "channel = \"lc/" + std::to_string(last) +
                           "\" default_response = \"ignore\" overrides = [ { channel = \"lc/" + std::to_string(last) +
                           "\" response = \"block\" } { channel = \"lc/0\" response = \"overlap\" } ]";
  p.write(kPresetAssetType, "lc/preset", text.c_str());
  vn::Array<ID32> presets(vn::default_allocator());
  vn::array::push(presets, id("lc/preset"));
  assets::run_loaders(kPresetAssetType, presets, vn::Array<ID32>(vn::default_allocator()), 0);
  flush_presets();
  EXPECT("a preset on the last channel bakes to its slot", slot_of("lc/preset") == last);
  // The pair table is rebuilt by the flush: defaults open every slot below the last.
  const u32 mid = first == last - 1 ? last - 2 : last - 1;
  EXPECT("by defaults a slot below the last pairs with every slot below the last",
         pair_mask(mid) == all_but_last && pair_get(mid, mid) == 1 && pair_get(mid, last) == 0);
  const u32 other = first == 0 ? 1 : 0;
  EXPECT("it opens the last slot with itself and with lc/0's slot, and no other",
         pair_get(last, last) == 1 && pair_get(last, first) == 1 && pair_get(first, last) == 1 &&
             pair_get(last, other) == 0 && pair_mask(last) == ((u64{1} << last) | (u64{1} << first)) &&
             pair_mask(first) == (all_but_last | (u64{1} << last)));
}

// The debug lines of the pair table: each channel with the channels it meets, in slot order,
// as many whole names as fit in a line of 4095 bytes.
void pair_table_lines() {
  {
    Physics p;
    if (!p.ok) {
      EXPECT("the physics row types are defined from the engine module", false);
      return;
    }
    test::LogCapture log(spdlog::level::debug);
    p.load(kChannelAssetType, {{"pl/a", "default_response = \"block\""},
                               {"pl/b", "default_response = \"overlap\""},
                               {"pl/c", "default_response = \"ignore\""}});
    const std::string text = log.text();
    EXPECT("a channel's line lists the channels it meets, comma-separated",
           occurrences(text, "pair table / `pl/a` <-> pl/a, pl/b\n") == 1 &&
               occurrences(text, "pair table / `pl/b` <-> pl/a, pl/b\n") == 1);
    EXPECT("a channel that meets none says so", occurrences(text, "pair table / `pl/c` <-> (none)\n") == 1);
  }
  // Names of one length, loaded one at a time, the line of the first read after the last load:
  // six of 681 bytes would take all 4096 with no room for the terminator, so five stay; 17 of
  // 239 take 4095, which fits.
  struct Case {
    u32 count, length, listed;
  };
  for (const Case& k : {Case{6, 681, 5}, Case{17, 239, 17}}) {
    Physics p;
    std::vector<std::string> names;
    for (u32 i = 0; i < k.count; ++i) names.push_back("pw/" + std::string(k.length - 3, (char)('a' + i)));
    for (u32 i = 0; i + 1 < k.count; ++i) p.load(kChannelAssetType, {{names[i].c_str(), "default_response = \"block\""}});
    test::LogCapture log(spdlog::level::debug);
    p.load(kChannelAssetType, {{names.back().c_str(), "default_response = \"block\""}});
    std::string listed = names[0];
    for (u32 i = 1; i < k.listed; ++i) listed += ", " + names[i];
    const std::string head = "pair table / `" + names[0] + "` <-> ";
    EXPECT(std::to_string(k.count) + " names of " + std::to_string(k.length) + " bytes: the line keeps the " +
               std::to_string(k.listed) + " whole names that fit",
           ph::config().channel_count == k.count && log.has(head + listed + "\n"));
  }
}

void channels() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  {
    test::LogCapture log(spdlog::level::warn);
    p.load(kPresetAssetType, {{"pt/early", "channel = \"pt/a\""}});
    EXPECT("with no channels a preset does not bake and says why",
           slot_of("pt/early") == kUnbakedSlot &&
               log.has("vorn / world / physics / bake / preset references unknown channel `pt/a`"));
    EXPECT("with no channels the pair table is zero and the generation stays", pairs_all_zero() && ph::config().generation == 0 &&
                                                                                    pair_mask(0) == 0);
  }
  p.load(kChannelAssetType, {{"pt/a", "default_response = \"block\""}, {"pt/b", "is_trace = true default_response = \"overlap\""}});
  CollisionConfig& c = ph::config();
  EXPECT("channels take slots in load order with their settings",
         c.channel_count == 2 && find_channel_slot(c, id("pt/a")) == 0 && find_channel_slot(c, id("pt/b")) == 1 &&
             !c.channels[0].is_trace && c.channels[1].is_trace && c.channels[1].default_response == R::overlap);
  EXPECT("the first channel's handle is not 0 (handles count from 1)",
         assets::get_handle(kChannelAssetType, id("pt/a")) == 1 && assets::get_handle(kChannelAssetType, id("pt/b")) == 2);
  EXPECT("the preset loaded before its channel is baked when the channel arrives",
         slot_of("pt/early") == 0 && c.generation == 1);

  {
    test::LogCapture log(spdlog::level::debug);
    p.load(kChannelAssetType, {{"pt/a", "default_response = \"ignore\""}});
    EXPECT("a channel loaded again keeps its slot and first settings; the line prints the new value",
           c.channel_count == 2 && find_channel_slot(c, id("pt/a")) == 0 && c.channels[0].default_response == R::block &&
               log.has("registered `pt/a` slot=0 is_trace=false default_response=ignore"));
  }
  {
    test::LogCapture log(spdlog::level::warn);
    p.load(kChannelAssetType, {{"pt/c", "default_response = \"inherit\""}});
    EXPECT("inherit on a channel is clamped to block with a warning",
           c.channels[2].default_response == R::block && log.has("channel `pt/c` has default_response=inherit"));
  }

  std::vector<std::string> names;
  for (u32 i = 3; i <= 32; ++i) names.push_back("pt/ch" + std::to_string(i));
  test::LogCapture log(spdlog::level::err);
  for (const std::string& n : names) p.load(kChannelAssetType, {{n.c_str(), "is_trace = false"}});
  const std::string last = names.back();
  EXPECT("the 33rd channel gets 255, its handle too, and the error line; the table keeps 32",
         c.channel_count == 32 && find_channel_slot(c, id(last.c_str())) == kUnbakedSlot &&
             assets::get_handle(kChannelAssetType, id(last.c_str())) == 255 &&
             log.has("collision channel limit reached (32/32), cannot register channel `" + std::to_string(id(last.c_str())) + "`"));
  EXPECT("the 32nd channel still has its slot", find_channel_slot(c, id(names[names.size() - 2].c_str())) == 31);
}

// A project of channels and no preset: a floor's channel, one of default overlap and one of
// default ignore. False (with the failure) without the row types.
bool load_channels_alone(Physics& p) {
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return false;
  }
  p.load(kChannelAssetType, {{"ca/ground", "default_response = \"block\""},
                             {"ca/solid", "default_response = \"overlap\""},
                             {"ca/ghost", "default_response = \"ignore\""}});
  return true;
}

// A project of channels and no preset: the load opens the pairs of the channels' defaults, and
// 3D bodies put on two channels that pair collide, on two that do not pass through.
void channels_alone() {
  Physics p;
  if (!load_channels_alone(p)) return;
  EXPECT("a channels-only load opens the pairs of the defaults",
         ph::config().presets.count == 0 && pair_rows(3) == "110|110|000" && ph::config().generation == 0);

  namespace t3 = vorn::world::physics3D_test_support;
  using vorn::world::Collider3DKind;
  world::World w = world::create(id("physics.config.channels"));
  t3::rows::settle(w);
  const world::Entity floor = t3::body_at(w, {0, -0.5f, 0}, "motion_type = \"is_static\"");
  t3::rows::add(w, t3::collider(Collider3DKind::box), floor, "size = [20 1 20]", floor);
  const world::Entity solid = t3::body_at(w, {-2, 1, 0}, ""), ghost = t3::body_at(w, {2, 1, 0}, "");
  for (world::Entity e : {solid, ghost}) t3::rows::add(w, t3::collider(Collider3DKind::sphere), e, "radius = 0.5", e);
  world::physics3D_resolve(w);
  world::body3D_set_collision_channel(floor, id("ca/ground"));
  world::body3D_set_collision_channel(solid, id("ca/solid"));
  world::body3D_set_collision_channel(ghost, id("ca/ghost"));
  t3::tick(w, 0.016, 90);
  const f32 solid_y = world::transform::get_pos_world(solid).y, ghost_y = world::transform::get_pos_world(ghost).y;
  EXPECT("a ball on a channel that pairs with the floor's rests on it (y " + std::to_string(solid_y) + ")",
         solid_y > 0.4f && solid_y < 0.6f);
  EXPECT("a ball on a channel that pairs with nothing falls through (y " + std::to_string(ghost_y) + ")", ghost_y < -1.0f);
  world::destroy(w);
}

// The same project in 2D: bodies without a preset take their channel's pairs as their
// responses, so a ball on a channel that pairs with the floor's rests on it and one on a channel
// that pairs with nothing falls through; responses a script set are the body's own and win; a
// channel loaded after the bodies were made reaches the filters they already have; colliders
// on the world's static body answer by its slot's pairs.
void channels_alone_2D() {
  Physics p;
  if (!load_channels_alone(p)) return;
  namespace rows = world::test_support::physics_rows;
  namespace p2 = world::physics2D;
  world::World w = world::create(id("physics.config.channels2D"));
  rows::settle(w);
  auto body_at = [&](glm::vec2 at, const char* fields, const char* collider) {
    const world::Entity e = world::entity::create(w);
    world::transform::make_with(e, glm::vec3(at, 0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    rows::add(w, p2::kBody2D, e, fields);
    const bool box = std::string(collider).rfind("size", 0) == 0;
    rows::add(w, p2::collider_type(box ? p2::ColliderKind::box : p2::ColliderKind::circle), e, collider, e);
    return e;
  };
  const world::Entity floor = body_at({0, -0.5f}, "motion_type = \"is_static\"", "size = [20 1]");
  const world::Entity solid = body_at({-6, 1}, "", "radius = 0.5"), ghost = body_at({-2, 1}, "", "radius = 0.5");
  const world::Entity refused = body_at({2, 1}, "", "radius = 0.5"), late = body_at({6, 1}, "", "radius = 0.5");
  // A ledge on the world's static body (slot 0, the floor's channel), beside the floor.
  rows::add(w, p2::collider_type(p2::ColliderKind::box), world::entity::create(w), "size = [4 1] offset = [30 -0.5]");
  const world::Entity ledge_ball = body_at({30, 1}, "", "radius = 0.5");
  world::body2D_set_collision_channel(ledge_ball, id("ca/solid"));
  world::body2D_set_collision_channel(floor, id("ca/ground"));
  world::body2D_set_collision_channel(solid, id("ca/solid"));
  world::body2D_set_collision_channel(ghost, id("ca/ghost"));
  world::body2D_set_collision_channel(refused, id("ca/solid"));
  world::body2D_set_collision_response(refused, id("ca/ground"), 0);
  // A channel of its own, loaded after the floor took its filter.
  p.load(kChannelAssetType, {{"ca/late", "default_response = \"block\""}});
  world::body2D_set_collision_channel(late, id("ca/late"));
  for (int i = 0; i < 90; ++i) {
    world::physics2D_resolve(w);
    world::modifier_tick(w, p2::kPhysics2D, 1.0 / 60.0);
    rows::settle(w);
  }
  struct Ball {
    const char* what;
    world::Entity e;
    bool rests;
  };
  const Ball balls[] = {
      {"a ball on a channel that pairs with the floor's", solid, true},
      {"a ball on a channel that pairs with nothing", ghost, false},
      {"a ball whose script set ignore toward the floor's channel", refused, false},
      {"a ball on a channel loaded after the floor", late, true},
      {"a ball above a collider without a body of its own", ledge_ball, true},
  };
  for (const Ball& b : balls) {
    const f32 y = world::transform::get_pos_world(b.e).y;
    if (b.rests)
      EXPECT(std::string(b.what) + " rests on it (y " + std::to_string(y) + ")", y > 0.4f && y < 0.6f);
    else
      EXPECT(std::string(b.what) + " falls through (y " + std::to_string(y) + ")", y < -1.0f);
  }
  EXPECT("the pair's response reads block", world::physics2D_response(*world::get_data(w), solid, floor) ==
                                                 CollisionResponse::block);
  world::destroy(w);
}

// --- presets and the pair table ------------------------------------------------------------

void presets() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  CollisionConfig& c = ph::config();
  EXPECT("a flush with nothing queued bakes nothing and keeps the generation", flush_presets() == 0 && c.generation == 0);
  p.load(kChannelAssetType, {{"pt/A", "default_response = \"block\""},
                             {"pt/B", "default_response = \"overlap\""},
                             {"pt/C", "default_response = \"ignore\""}});
  p.load(kPresetAssetType,
         {{"pt/inherit", "channel = \"pt/A\""},
          {"pt/ignore_b", "channel = \"pt/A\" default_response = \"ignore\" overrides = [ { channel = \"pt/B\" response = \"inherit\" } ]"},
          {"pt/first_wins", "channel = \"pt/B\" default_response = \"block\" overrides = [ { channel = \"pt/C\" response = \"overlap\" } "
                            "{ channel = \"pt/C\" response = \"ignore\" } ]"},
          {"pt/unknown", "channel = \"pt/none\""}});
  struct Case {
    const char* preset;
    u8 slot;
    const char* mask;  // toward A, B, C
  };
  const Case cases[] = {
      {"pt/inherit", 0, "block overlap ignore"},     // inherit copies every channel's default
      {"pt/ignore_b", 0, "ignore overlap ignore"},   // B's default toward B, ignore elsewhere
      {"pt/first_wins", 1, "block block overlap"},   // the first override for C wins
      {"pt/unknown", kUnbakedSlot, "ignore ignore ignore"},
  };
  for (const Case& k : cases) {
    CollisionPreset* preset = find_preset(c, id(k.preset));
    EXPECT(std::string("preset ") + k.preset + " bakes to its slot and mask",
           preset && preset->channel_slot == k.slot && mask_text(preset->responses, 3) == k.mask);
  }
  EXPECT("the first preset's handle is not 0 (handles count from 1)",
         assets::get_handle(kPresetAssetType, id("pt/inherit")) == 1 && assets::get_handle(kPresetAssetType, id("pt/unknown")) == 4);
  // A and B pair by their defaults; C only through pt/first_wins, which answers C with overlap.
  EXPECT("defaults pair A and B; a preset opens B with C; C stays closed to A and itself",
         pair_rows(3) == "110|111|010" && pair_mask(0) == 0b011 && pair_mask(2) == 0b010 && pair_get(0, 40) == 0);
  u32 generation = c.generation;

  // Only the unknown preset queued: nothing bakes, the table is rebuilt all the same.
  c.pairs[2][2] = 1;
  c.pairs[0][1] = 0;
  queue_preset(id("pt/unknown"));
  queue_preset(id("pt/unknown"));
  EXPECT("a preset is queued once", c.pending.count == 1);
  EXPECT("a flush whose every bake fails rebuilds the table and keeps the generation",
         flush_presets() == 0 && c.generation == generation && pair_rows(3) == "110|111|010" && c.pending.count == 0);
  queue_preset(0);
  queue_preset(id("pt/never_loaded"));
  EXPECT("a queued id without a preset is skipped", flush_presets() == 0 && c.generation == generation);
  queue_all_presets();
  EXPECT("a flush that bakes raises the generation by one", flush_presets() == 3 && c.generation == generation + 1);

  // The channel row arriving later bakes the preset that waited for it.
  p.load(kChannelAssetType, {{"pt/none", "default_response = \"ignore\""}});
  CollisionPreset* late = find_preset(c, id("pt/unknown"));
  EXPECT("a preset waiting for its channel bakes when the channel loads",
         late && late->channel_slot == 3 && mask_text(late->responses, 4) == "block overlap ignore ignore");
}

// --- materials -----------------------------------------------------------------------------

void materials() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  EXPECT("id 0 makes no material and no map", !ensure_material(0) && !ensure_material_map(0) && !find_material(0));
  PhysicsMaterial* early = ensure_material(id("pt/ice"));
  EXPECT("a material asked for before its asset loads has the defaults of a new record",
         early && early->surface_class == 0 && early->friction_override < 0 && early->restitution_override < 0 &&
             !early->launch.enabled && !early->conveyor.enabled && !early->bounce.enabled && !early->one_way.enabled &&
             early->launch.velocity == glm::vec3(0, 12, 0) && early->one_way.direction == glm::vec3(0, 1, 0));
  p.load(kMaterialAssetType,
         {{"pt/ice", "surface_class = \"ice\" friction_override = 0.05 restitution_override = 0.2 "
                     "conveyor = { enabled = true surface_velocity = [1 0 2] extra_flag = true } "
                     "bounce = { enabled = true magnitude = 0.8 damping = 0.5 min_speed = 1 max_speed = 9 } "
                     "one_way = { enabled = true direction = [0 0 1] tolerance = 0.1 }"},
          {"pt/pad", "launch = { velocity = [1 2 3] additive = true min_speed = 4 cooldown = 2 cancel_along_direction = false }"},
          {"pt/plain", "extra_id = \"x\""},
          {"pt/launcher", "launch = { enabled = true }"}});
  PhysicsMaterial* ice = find_material(id("pt/ice"));
  EXPECT("the record made before the load shows the loaded values through the same pointer",
         ice == early && ice->surface_class == id("ice") && std::fabs(ice->friction_override - 0.05f) < 1e-6f &&
             std::fabs(ice->restitution_override - 0.2f) < 1e-6f && ice->conveyor.enabled &&
             ice->conveyor.surface_velocity == glm::vec3(1, 0, 2) && ice->conveyor.option && ice->bounce.enabled && ice->bounce.magnitude == 0.8f &&
             ice->bounce.damping == 0.5f && ice->bounce.min_speed == 1 && ice->bounce.max_speed == 9 && ice->one_way.enabled &&
             ice->one_way.direction == glm::vec3(0, 0, 1) && ice->one_way.tolerance == 0.1f && !ice->launch.enabled);
  const PhysicsMaterial* pad = find_material(id("pt/pad"));
  EXPECT("\"launch\" without \"enabled\" keeps launch off and takes the other launch keys",
         pad && !pad->launch.enabled && pad->launch.velocity == glm::vec3(1, 2, 3) && pad->launch.additive &&
             pad->launch.min_speed == 4 && pad->launch.cooldown == 2 && !pad->launch.cancel_along_direction);
  const PhysicsMaterial* plain = find_material(id("pt/plain"));
  EXPECT("an empty row loads the loaded defaults (surface class \"generic\"), and its extra id",
         plain && plain->surface_class == id("generic") && plain->friction_override == -1 && plain->launch.cooldown == 0.5f &&
             plain->launch.cancel_along_direction && plain->bounce.damping == 0.9f && plain->one_way.tolerance == 0.01f &&
             plain->extra_id == id("x"));
  const PhysicsMaterial* launcher = find_material(id("pt/launcher"));
  EXPECT("\"launch\" with \"enabled\" turns launch on", launcher && launcher->launch.enabled && !launcher->conveyor.option);
  EXPECT("material handles count from 1", assets::get_handle(kMaterialAssetType, id("pt/ice")) == 1 &&
                                               assets::get_handle(kMaterialAssetType, id("pt/plain")) == 3);
  p.load(kMaterialAssetType, {{"pt/ice", "surface_class = \"slush\""}});
  EXPECT("a reload overwrites the record in place", find_material(id("pt/ice")) == early &&
                                                        early->surface_class == id("slush") && !early->bounce.enabled);
}

// --- material maps -------------------------------------------------------------------------

void material_maps() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  struct Kind {
    const char* pattern;
    MatchKind want;
  };
  const Kind kinds[] = {{"wheel*", MatchKind::prefix},  {"*wheel", MatchKind::suffix}, {"*wheel*", MatchKind::contains},
                        {"wheel", MatchKind::exact},    {"wh*el", MatchKind::exact},   {"*", MatchKind::contains},
                        {"", MatchKind::exact}};
  for (const Kind& k : kinds)
    EXPECT(std::string("the kind of \"") + k.pattern + "\"", match_kind_of(k.pattern) == k.want);

  p.load(kMaterialMapAssetType,
         {{"pt/car", "by_name = [ { pattern = \"wheel*\" material = \"pt/prefix\" } { pattern = \"*wheel\" material = \"pt/suffix\" } "
                     "{ pattern = \"*wheel*\" material = \"pt/contains\" } { pattern = \"wheel_front\" material = \"pt/exact\" } "
                     "{ pattern = \"wh*\" material = \"pt/short\" } { pattern = \"whe*\" material = \"pt/long\" } "
                     "{ pattern = \"hub*\" material = \"pt/hub1\" } { pattern = \"hu?*\" material = \"pt/hub2\" } "
                     "{ pattern = \"rim\" } { material = \"pt/nothing\" } ] "
                     "by_asset_id = [ { pattern = \"game: meshes/*\" material = \"pt/by_asset\" } ]"}});
  const MaterialMap* map = find_material_map(id("pt/car"));
  EXPECT("rules without a pattern or a material are dropped", map && map->by_name->count == 8 && map->by_asset_id->count == 1);
  EXPECT("the map's handle is not 0", assets::get_handle(kMaterialMapAssetType, id("pt/car")) == 1);
  struct Case {
    const char* name;
    const char* asset;
    const char* want;
  };
  const Case cases[] = {
      {"wheel_front", nullptr, "pt/exact"},        // exact beats every glob
      {"wheel_rear", nullptr, "pt/prefix"},        // "wheel*" is the longest of three prefixes
      {"wheat", nullptr, "pt/long"},               // "whe*" beats "wh*"
      {"front_wheel", nullptr, "pt/suffix"},       // suffix beats contains
      {"big_wheel_hub", nullptr, "pt/contains"},
      {"hubcap", nullptr, "pt/hub1"},              // equal kind and length: the first
      {"rock", "game: meshes/truck", "pt/by_asset"},  // no name rule: the asset id rules
      {"rock", "other: truck", "pt/fallback"},
      {nullptr, "game: meshes/truck", "pt/by_asset"},  // no name: straight to the asset id
      {nullptr, nullptr, "pt/fallback"},
  };
  for (const Case& k : cases) {
    ID32 got = material_map_resolve(map, k.name ? id(k.name) : 0, k.asset ? id(k.asset) : 0, id("pt/fallback"));
    EXPECT(std::string("resolving ") + (k.name ? k.name : "(no name)") + " / " + (k.asset ? k.asset : "(no asset)"),
           got == id(k.want));
  }
  EXPECT("a null map and a name never interned give the fallback",
         material_map_resolve(nullptr, id("wheel_front"), 0, 7) == 7 && material_map_resolve(map, 0x1234567u, 0, 7) == 7);
  ensure_material_map(id("pt/unloaded"));
  EXPECT("a map made before its asset loads has no rules",
         material_map_resolve(find_material_map(id("pt/unloaded")), id("wheel_front"), 0, 9) == 9);
  p.load(kMaterialMapAssetType, {{"pt/car", "by_name = [ { pattern = \"*\" material = \"pt/all\" } ]"}});
  EXPECT("a reload replaces the rules of the same map", find_material_map(id("pt/car")) == map && map->by_name->count == 1 &&
                                                            map->by_asset_id->count == 0 &&
                                                            material_map_resolve(map, id("wheel_front"), 0, 0) == id("pt/all"));
}

// --- refused project values ----------------------------------------------------------------

void bad_rows() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  std::string long_pattern(kMaxPatternBytes + 1, 'x');
  const std::string edge_pattern(kMaxPatternBytes, 'y');  // the longest kept
  std::string map_row = "by_name = [ { pattern = \"*a*a*a*b\" material = \"pt/bad\" } { pattern = \"" + long_pattern +
                        "\" material = \"pt/bad\" } { pattern = \"*a*b\" material = \"pt/good\" } { pattern = \"" + edge_pattern +
                        "\" material = \"pt/edge\" } { pattern = \"*a*a*c\" material = \"pt/bad\" } ]";
  struct Case {
    const char* what;
    std::function<void()> load;
    const char* line;
    std::function<bool()> rest_loaded;
  };
  const Case cases[] = {
      {"a NaN friction keeps no override",
       [&] {
         p.write(kMaterialAssetType, "pt/nan", "surface_class = \"mud\" restitution_override = 0.3");
         p.set_number(kMaterialAssetType, "pt/nan", "friction_override", nan);
         vn::Array<ID32> ids(vn::default_allocator());
         vn::array::push(ids, id("pt/nan"));
         assets::run_loaders(kMaterialAssetType, ids, vn::Array<ID32>(vn::default_allocator()), 0);
       },
       "`pt/nan` friction_override=nan is not allowed, keeping -1",
       [] {
         const PhysicsMaterial* m = find_material(id("pt/nan"));
         return m && m->friction_override == -1 && m->surface_class == id("mud") && std::fabs(m->restitution_override - 0.3f) < 1e-6f;
       }},
      {"a negative restitution keeps no override",
       [&] { p.load(kMaterialAssetType, {{"pt/neg", "restitution_override = -0.5 friction_override = 0.7 bounce = { enabled = true }"}}); },
       "`pt/neg` restitution_override=-0.5 is not allowed, keeping -1",
       [] {
         const PhysicsMaterial* m = find_material(id("pt/neg"));
         return m && m->restitution_override == -1 && std::fabs(m->friction_override - 0.7f) < 1e-6f && m->bounce.enabled;
       }},
      {"a negative speed and an infinite velocity keep their defaults",
       [&] { p.load(kMaterialAssetType, {{"pt/fast", "bounce = { min_speed = -2 } one_way = { tolerance = -1 } launch = { velocity = [1e300 0 0] }"}}); },
       "`pt/fast` bounce.min_speed=-2 is not allowed, keeping 0.5",
       [] {
         const PhysicsMaterial* m = find_material(id("pt/fast"));
         return m && m->bounce.min_speed == 0.5f && m->one_way.tolerance == 0.01f && m->launch.velocity == glm::vec3(0, 12, 0);
       }},
      {"a negative launch speed keeps its default",
       [&] { p.load(kMaterialAssetType, {{"pt/slow", "launch = { min_speed = -3 cooldown = 1 }"}}); },
       "`pt/slow` launch.min_speed=-3 is not allowed, keeping 0",
       [] {
         const PhysicsMaterial* m = find_material(id("pt/slow"));
         return m && m->launch.min_speed == 0.0f && m->launch.cooldown == 1.0f;
       }},
      {"patterns with three stars (the first at the start) or over 255 bytes are dropped; two stars and 255 bytes are kept",
       [&] { p.load(kMaterialMapAssetType, {{"pt/map", map_row.c_str()}}); },
       "`pt/map` dropped 3 pattern(s) longer than 255 bytes or with more than 2 '*'",
       [&] {
         const MaterialMap* m = find_material_map(id("pt/map"));
         return m && m->by_name->count == 2 && material_map_resolve(m, id("xaxb"), 0, 0) == id("pt/good") &&
                material_map_resolve(m, id(edge_pattern.c_str()), 0, 0) == id("pt/edge") &&
                material_map_resolve(m, id("xaxac"), 0, 0) == 0;
       }},
  };
  for (const Case& c : cases) {
    test::LogCapture log(spdlog::level::warn);
    c.load();
    EXPECT(std::string(c.what) + ": one line", occurrences(log.text(), c.line) == 1);
    EXPECT(std::string(c.what) + ": the rest of the asset loads", c.rest_loaded());
  }
  test::LogCapture log(spdlog::level::warn);
  p.load(kMaterialAssetType, {{"pt/fine", "friction_override = -1 restitution_override = 0 bounce = { max_speed = 0 damping = -0.5 } "
                                           "launch = { cooldown = -1 }"}});
  const PhysicsMaterial* fine = find_material(id("pt/fine"));
  EXPECT("-1 (no override), zero, and a negative bounce damping or launch cooldown are accepted without a line",
         log.text().find("pt/fine") == std::string::npos && fine && fine->bounce.damping == -0.5f && fine->launch.cooldown == -1.0f &&
             fine->bounce.max_speed == 0.0f);
  std::string fast = [&] {
    test::LogCapture again(spdlog::level::warn);
    p.load(kMaterialAssetType, {{"pt/fast", "bounce = { min_speed = -2 } one_way = { tolerance = -1 } launch = { velocity = [1e300 0 0] }"}});
    return again.text();
  }();
  EXPECT("each refused field has its own line", occurrences(fast, "`pt/fast`") == 3 &&
                                                     occurrences(fast, "one_way.tolerance=-1") == 1 &&
                                                     occurrences(fast, "launch.velocity is not finite") == 1);
}

// --- the development build -----------------------------------------------------------------

void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  io::write_file(path.c_str(), text.data(), text.size());
}

void development_build() {
  assets::testing::TestDb db;
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  test::TempDir temp;
  std::string root = temp.at("project");
  put(root + "/phys/static.channel.vn", "default_response = \"block\"");
  put(root + "/phys/ghost.channel.vn", "is_trace = true default_response = \"overlap\"");
  put(root + "/phys/wall.preset.vn", "channel = \"phys/static\" overrides = [ { channel = \"phys/ghost\" response = \"ignore\" } ]");
  put(root + "/phys/ice.physics_material.vn", "surface_class = \"ice\" friction_override = 0.1");
  put(root + "/phys/broken.physics_material.vn", "friction_override = \"high\"");
  put(root + "/phys/car.material_map.vn", "by_name = [ { pattern = \"wheel*\" material = \"phys/ice\" } ]");
  assets::db::define_root(db.handle, root.c_str(), "", "");
  assets::DevBuildReport report;
  {
    test::LogCapture log(spdlog::level::err);
    report = assets::dev_build(db.handle, id("physics.test"));
    EXPECT("a row that does not read is left out with its line",
           log.has("`physics_material_row` row `phys/broken` does not read onto `vorn: asset/physics_material.block`, left out"));
  }
  CollisionConfig& c = ph::config();
  const CollisionPreset* wall = find_preset(c, id("phys/wall"));
  u8 fixed = find_channel_slot(c, id("phys/static")), ghost = find_channel_slot(c, id("phys/ghost"));
  EXPECT("channels and presets load from rows and bake",
         report.ok && c.channel_count == 2 && wall && wall->channel_slot == fixed && fixed != kUnbakedSlot &&
             ghost != kUnbakedSlot && c.channels[ghost].is_trace && response_get(wall->responses, fixed) == R::block &&
             response_get(wall->responses, ghost) == R::ignore);
  const PhysicsMaterial* ice = find_material(id("phys/ice"));
  EXPECT("materials and maps load from rows",
         ice && ice->surface_class == id("ice") &&
             material_map_resolve(find_material_map(id("phys/car")), id("wheel_left"), 0, 0) == id("phys/ice"));
  EXPECT("nothing of the left-out row is registered",
         !find_material(id("phys/broken")) && assets::get_handle(kMaterialAssetType, id("phys/broken")) == 0);
}

// --- the engine's placements of the physics types ------------------------------------------

void modifier_placements_order() {
  assets::testing::ScopedRegistry registry;
  world::test_support::ScopedUniverse scope;
  u32 count = 0;
  const PhysicsTypePlacement* table = modifier_placements(&count);
  std::vector<ID32> expected;
  for (u32 i = 0; i < count; ++i) expected.push_back(id(table[i].type));
  auto sorted = [&](const char* name) {
    world::World w = world::create(id(name));
    world::WorldData* wd = world::get_data(w);
    vn::Array<ID32> types(vn::default_allocator());
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
      world::place_modifier(*wd, *it);
      vn::array::push(types, *it);
    }
    world::sort_modifier_types(*wd, types);
    std::vector<ID32> out(types.begin(), types.end());
    world::destroy(w);
    world::process_pending_destroys();
    return out;
  };
  auto before = [](const std::vector<ID32>& order, const char* a, const char* b) {
    auto at = [&](const char* t) { return std::find(order.begin(), order.end(), id(t)) - order.begin(); };
    return at(a) < at(b);
  };
  std::vector<ID32> order = sorted("physics.test.order");
  EXPECT("a fresh world sorts every physics type in the engine's order", order == expected);
  EXPECT("physics3D and physics2D come before body3D and body2D, and those before joint3D and joint2D",
         before(order, "vorn: system/physics/physics3D.modifier", "vorn: system/physics/physics2D.modifier") &&
             before(order, "vorn: system/physics/physics2D.modifier", "vorn: system/physics/body3D.modifier") &&
             before(order, "vorn: system/physics/body2D.modifier", "vorn: system/physics/sphere_collider3D.modifier") &&
             before(order, "vorn: system/physics/character2D.modifier", "vorn: system/physics/joint3D.modifier") &&
             before(order, "vorn: system/physics/joint2D.modifier", "vorn: system/physics/wheel3D.modifier"));
  // Each type's engine asset holds its one placement, as the table gives it.
  {
    const ID32 asset_type = id(world::kModifierAssetType);
    std::string wrong;
    for (u32 i = 0; i < count; ++i) {
      const blocks::BlockStruct asset = assets::get_handle(asset_type, id(table[i].type));
      const blocks::BlockInstance row = asset ? blocks::get_instance_at(asset, 0) : 0;
      const i32 list = asset ? blocks::get_field_index(asset, id("placements")) : -1;
      const i32 n = list >= 0 ? blocks::field_array_count(asset, row, list) : -1;
      bool same = n == 1;
      if (same) {
        const blocks::BlockStruct child = blocks::field_value_at(asset, row, list, 0).as.object;
        const blocks::BlockInstance c = blocks::get_instance_at(child, 0);
        same = blocks::field_value(child, c, blocks::get_field_index(child, id("phase"))).as.id_32 == id(table[i].phase) &&
               blocks::field_value(child, c, blocks::get_field_index(child, id("stage"))).as.id_32 == id(table[i].stage) &&
               blocks::field_value(child, c, blocks::get_field_index(child, id("priority"))).as.float64 == (double)table[i].priority;
      }
      if (!same) wrong += std::string(" ") + table[i].type + " (" + std::to_string(n) + " placements)";
    }
    EXPECT("every physics type's engine asset holds one placement, its phase, stage and priority" + wrong, count > 0 && wrong.empty());
  }
  const ID32 body3D = id("vorn: system/physics/body3D.modifier");
  {
    world::test_support::ModifierAssets project;
    project.add(body3D, {{"late", "after", 0}});
    std::vector<ID32> moved = sorted("physics.test.project");
    EXPECT("a project's own modifier asset for a physics type replaces the engine's placement", !moved.empty() && moved.back() == body3D);
  }
  EXPECT("the engine's placement is back once the project's asset is gone, for worlds made after",
         sorted("physics.test.after") == expected);
}

// --- shutdown ------------------------------------------------------------------------------

void shutdown_leaves_nothing() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  vn::Allocator* a = world::get_allocator();
  auto world_made_and_gone = [](const char* name) {
    world::destroy(world::create(id(name)));
    world::process_pending_destroys();
  };
  world_made_and_gone("physics.test.warm");  // the universe's own tables grow once
  // Entity slots are not handed out again at once, so every world takes fresh ones and the
  // universe's slot tables grow now and then: room for the next thousand keeps that growth out
  // of the measured span.
  world::EntityPool& pool = world::universe()->_entity_pool;
  vn::array::set_capacity(pool.slots, pool.slots.count + 1024);
  vn::array::set_capacity(pool.generations, pool.generations.count + 1024);
  vn::queue::grow(pool.freed, (u32)pool.freed.ring.count + 1024);
  u64 before = a->total_allocated();
  const ID32 asset_type = id(world::kModifierAssetType), body = id("vorn: system/physics/body3D.modifier");
  blocks::BlockStruct engine_asset = assets::get_handle(asset_type, body);
  EXPECT("init sets the engine's modifier assets", engine_asset && blocks::valid_block(engine_asset));
  p.load(kChannelAssetType, {{"pt/a", "is_trace = false"}, {"pt/b", "is_trace = true"}});
  p.load(kPresetAssetType, {{"pt/p", "channel = \"pt/a\""}});
  p.load(kMaterialAssetType, {{"pt/m", "surface_class = \"metal\""}});
  p.load(kMaterialMapAssetType, {{"pt/map", "by_name = [ { pattern = \"a*\" material = \"pt/m\" } ]"}});
  ensure_material(id("pt/unloaded"));
  world_made_and_gone("physics.test.shutdown");
  EXPECT("the configuration and records live in the world module's allocator", a->total_allocated() > before);
  ph::shutdown();
  EXPECT("shutdown after the last world gives back everything physics took", a->total_allocated() == before);
  EXPECT("and forgets its records and modifier assets",
         !find_material(id("pt/m")) && !find_material_map(id("pt/map")) && !blocks::valid_block(engine_asset) &&
             assets::get_handle(asset_type, body) == 0);
  ph::shutdown();  // the world module's shutdown runs it once more
  EXPECT("a second shutdown changes nothing", a->total_allocated() == before);
}

// A project's modifier asset set over the engine's for one physics type stays through shutdown;
// the engine's own of the other types go.
void shutdown_keeps_project_assets() {
  Physics p;
  if (!p.ok) {
    EXPECT("the physics row types are defined from the engine module", false);
    return;
  }
  const ID32 asset_type = id(world::kModifierAssetType);
  const ID32 body3D = id("vorn: system/physics/body3D.modifier"), body2D = id("vorn: system/physics/body2D.modifier");
  const blocks::BlockStruct engine2D = assets::get_handle(asset_type, body2D);
  world::test_support::ModifierAssets project;
  project.add(body3D, {{"late", "after", 0}});
  const blocks::BlockStruct own = assets::get_handle(asset_type, body3D);
  ph::shutdown();
  EXPECT("the project's asset keeps its handle", own && assets::get_handle(asset_type, body3D) == own && blocks::valid_block(own));
  EXPECT("the engine's asset of another type is gone",
         engine2D && !blocks::valid_block(engine2D) && assets::get_handle(asset_type, body2D) == 0);
}

void register_physics_config() {
  test::register_test("physics.config", "responses, masks and pairs of slots", responses);
  test::register_test("physics.config", "channels: slots, repeats, handles and the limit", channels);
  test::register_test("physics.config", "presets: baking, flushing and the pair table", presets);
  test::register_test("physics.config", "the last channel pairs", last_channel);
  test::register_test("physics.config", "the pair table's debug lines", pair_table_lines);
  test::register_test("physics.config", "channels without presets open their pairs", channels_alone);
  test::register_test("physics.config", "2D bodies on channels without presets meet by their pairs", channels_alone_2D);
  test::register_test("physics.config", "materials: defaults, loads and reloads in place", materials);
  test::register_test("physics.config", "material maps: kinds, ranking and fall-through", material_maps);
  test::register_test("physics.config", "refused project values keep their defaults with one line", bad_rows);
  test::register_test("physics.config", "the development build's physics rows", development_build);
  test::register_test("physics.config", "the engine's placements of the physics modifier types", modifier_placements_order);
  test::register_test("physics.config", "shutdown after the last world leaves nothing", shutdown_leaves_nothing);
  test::register_test("physics.config", "shutdown keeps a project's modifier asset", shutdown_keeps_project_assets);
}
VORN_TEST_REGISTRAR(register_physics_config);

}  // namespace

}}  // namespace VORN_UNIT
