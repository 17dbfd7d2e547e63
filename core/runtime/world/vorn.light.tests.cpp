// Suite "light": unit conversions, the settings block that follows a light's type with the
// intensities kept between it and the canonical value, the light index (shapes, masks,
// removal, transform moves), and the queries (loose and precise, nearest, casters,
// directional lights, block-described regions and affected lights).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::light_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("light");

namespace lt = light;
using test_support::ScopedUniverse;
using vorn::test::count_problem_lines;
using vorn::test::LogCapture;

const char kLightSettingsBlock[] =
    "block = { fields = [\n"
    "  { name = \"units\" type = \"id32\" tags = [] }\n"
    "  { name = \"intensity_simple\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"intensity_lumens\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"intensity_candela\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"intensity_lux\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"intensity_ev\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"intensity_nits\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"default_intensity\" type = \"number\" default = 7 tags = [] }\n"
    "  { name = \"outer_cone_angle\" type = \"number\" default = 0 tags = [] }\n"
    "] }";

constexpr const char* kLightPointType = "vorn: world/test/light.point";
constexpr const char* kLightBlocklessType = "vorn: world/test/light.blockless";

bool near(f64 a, f64 b, f64 eps = 1e-9) { return std::fabs(a - b) <= eps * std::max(1.0, std::fabs(b)); }

std::vector<Entity> members(u32 s) {
  std::vector<Entity> out;
  for (i32 i = 0, n = set::count(s); i < n; ++i) out.push_back((Entity)set::at(s, i));
  set::destroy(s);
  return out;
}
// The same entities in any order (index searches return them in tree order).
std::vector<Entity> sorted(std::vector<Entity> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Live handlers on the transform-change channel (the light and volume systems listen there).
i32 transform_listeners() {
  const wire::WireId* id = wire::running() ? wire::find_id(wire::make_id(transform::kChangeChannel)) : nullptr;
  return id ? id->handlers : 0;
}

// One light as a test places it.
struct LightPlace {
  const char* name;
  glm::vec3 pos{0.0f};
  const char* type = kLightPointType;
  f64 range = 10.0;
  const char* shadows = "";
  f64 cone = 0.0;  // outer cone angle, 0 for a sphere
  glm::quat rotation{1, 0, 0, 0};
};

struct LightStage {
  ScopedUniverse scope;
  World w;

  LightStage() {
    for (const char* s : {lt::kModifierName, lt::kTypeDirectionalName, lt::kTypeSpotName, kLightPointType, kLightBlocklessType, "simple",
                          "lumens", "candela", "lux", "ev", "nits", "none", "settings.units", "settings.intensity_lux",
                          "settings.intensity_lumens", "settings.intensity_candela", "settings.intensity_ev", "settings.outer_cone_angle"})
      strings::add(s);
    lt::define_block();
    for (const char* t : {kLightPointType, lt::kTypeDirectionalName, lt::kTypeSpotName})
      blocks::define(strings::add(t), kLightSettingsBlock, sizeof(kLightSettingsBlock) - 1);
    transform::define_change_block();
    w = create(strings::add("light.test"));
  }
  ~LightStage() {
    destroy(w);
    process_pending_destroys();
  }
  void settle() {
    test_support::deliver_queued();
    test_support::settle_world(w);
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  Entity add(const LightPlace& place, std::function<void(blocks::BlockStruct, blocks::BlockInstance)> more = {}) {
    Entity e = entity::create_named(w, strings::add(place.name));
    transform::make_with(e, place.pos, place.rotation, glm::vec3(1.0f));
    LightPlace s = place;
    modifier_create(lt::kModifier, e, [s, more](const ModifierInitInfo& info) {
      auto f = [&](ID32 n) { return blocks::get_field_index(info.data, n); };
      blocks::field_set<ID32>(info.data, info.instance, f(lt::kFieldLight), -1, s.type ? strings::add(s.type) : 0);
      blocks::field_set<f64>(info.data, info.instance, f(lt::kFieldRange), -1, s.range);
      if (s.shadows[0]) blocks::field_set<ID32>(info.data, info.instance, f(lt::kFieldShadows), -1, strings::add(s.shadows));
      if (more) more(info.data, info.instance);
    });
    if (place.cone != 0.0) set_path(e, "settings.outer_cone_angle", place.cone);
    settle();
    return e;
  }
  ModifierView view(Entity e) { return modifier::get_view(lt::kModifier, e); }
  f64 number(Entity e, const char* path) {
    ModifierView v = view(e);
    blocks::BlockFieldPath p = blocks::field_path_from_cstr(v.data, v.instance, path);
    f64 out = -1.0;
    if (p.count) blocks::scalar_number(blocks::field_path_value(v.data, v.instance, p), &out);
    return out;
  }
  blocks::BlockStruct settings(Entity e) {
    ModifierView v = view(e);
    return blocks::field_value(v.data, v.instance, blocks::get_field_index(v.data, lt::kFieldSettings)).as.object;
  }
  // Writes through a path as an edit and lets the hooks run.
  void set_path(Entity e, const char* path, f64 value) {
    ModifierView v = view(e);
    blocks::BlockFieldPath p = blocks::field_path_from_cstr(v.data, v.instance, path);
    blocks::BlockFieldValue val;
    val.type = blocks::BlockFieldType::float64;
    val.as.float64 = value;
    blocks::field_path_set(v.data, v.instance, p, val);
    settle();
  }
  void set_units(Entity e, const char* units) {
    blocks::BlockStruct s = settings(e);
    blocks::field_set<ID32>(s, blocks::get_instance_at(s, 0), blocks::get_field_index(s, core::id32("units")), -1, strings::add(units));
    settle();
  }
  bool indexed(Entity e) { return vn::hash::has(get_data(w)->_light_items, (u64)e); }
  bool item_box(Entity e, glm::vec3& mn, glm::vec3& mx) {
    bvh::Item item{vn::hash::get(get_data(w)->_light_items, (u64)e, 0u)};
    float3 a, b;
    if (!bvh::get_box(lt::get_bvh(w), item, a, b)) return false;
    mn = {a.x, a.y, a.z};
    mx = {b.x, b.y, b.z};
    return true;
  }
};

// --- units ----------------------------------------------------------------------------------

void light_units() {
  using U = lt::LightUnits;
  using K = lt::LightUnitKind;
  struct UnitCase {
    const char* what;
    U unit;
    K kind;
    f64 in, canonical;
  };
  // clang-format off
  const UnitCase cases[] = {
    {"100 candela, punctual",       U::candela, K::punctual,    100, 1256.6370614359172},
    {"candela, directional",        U::candela, K::directional, 100, 100},
    {"lux, punctual",               U::lux,     K::punctual,    1,   12.566370614359172},
    {"lux, environment",            U::lux,     K::environment, 3.141592653589793, 1},
    {"lux, directional",            U::lux,     K::directional, 5,   5},
    {"0 ev, punctual",              U::ev,      K::punctual,    0,   31.41592653589793},
    {"2 ev, punctual",              U::ev,      K::punctual,    2,   125.66370614359172},
    {"0 ev, directional",           U::ev,      K::directional, 0,   2.5},
    {"2 ev, directional",           U::ev,      K::directional, 2,   10},
    {"3 ev, environment",           U::ev,      K::environment, 3,   1},
    {"lumens pass through",         U::lumens,  K::punctual,    42,  42},
    {"nits pass through",           U::nits,    K::environment, 42,  42},
  };
  // clang-format on
  for (const UnitCase& c : cases) {
    EXPECT(std::string("to canonical: ") + c.what, near(lt::units_to_canonical(c.unit, c.kind, c.in), c.canonical));
    EXPECT(std::string("and back: ") + c.what, near(lt::units_from_canonical(c.unit, c.kind, c.canonical), c.in, 1e-9) ||
                                                   (c.in == 0 && std::fabs(lt::units_from_canonical(c.unit, c.kind, c.canonical)) < 1e-12));
  }
  EXPECT("0 or a negative canonical value gives 0 ev",
         lt::units_from_canonical(U::ev, K::punctual, 0) == 0 && lt::units_from_canonical(U::ev, K::directional, -4) == 0 &&
             lt::units_from_canonical(U::ev, K::environment, -1) == 0);
  {
    std::string off;
    for (K kind : {K::punctual, K::directional, K::environment})
      for (f64 y : {0.0, -1.0, -4.0})
        if (lt::units_from_canonical(U::ev, kind, y) != 0.0) off += " kind " + std::to_string((int)kind) + " at " + std::to_string(y);
    EXPECT("... for every kind, at 0 and below" + off, off.empty());
  }
  lt::LightUnits u;
  EXPECT("names: lux parses, an unknown name and null fail, values above 5 name simple",
         lt::units_from_name("lux", u) && u == U::lux && !lt::units_from_name("watts", u) && !lt::units_from_name(nullptr, u) &&
             std::string(lt::units_name((U)9)) == "simple");
  // Each unit's name, as the intensity field names it, reads back as that unit.
  for (u8 i = 0; i <= (u8)U::nits; ++i) {
    lt::LightUnits back = U::simple;
    EXPECT(std::string("the name of unit ") + std::to_string(i) + " reads back as it",
           lt::units_from_name(lt::units_name((U)i), back) && back == (U)i);
  }
  EXPECT("the script conversion leaves the value when a name is unknown or missing",
         lt::script_units_to_canonical("watts", "punctual", 5) == 5 && lt::script_units_to_canonical("candela", "nowhere", 5) == 5 &&
             lt::script_units_to_canonical("candela", nullptr, 5) == 5 && lt::script_units_to_canonical(nullptr, "punctual", 5) == 5 &&
             near(lt::script_units_to_canonical("ev", "directional", 0), 2.5));
  EXPECT("the script conversion back leaves the value when a name is unknown or missing",
         lt::script_units_from_canonical("watts", "punctual", 5) == 5 && lt::script_units_from_canonical("candela", "nowhere", 5) == 5 &&
             lt::script_units_from_canonical("candela", nullptr, 5) == 5 && lt::script_units_from_canonical(nullptr, "punctual", 5) == 5 &&
             near(lt::script_units_from_canonical("candela", "punctual", 12.566370614359172), 1.0));
  EXPECT("the script conversions know the environment kind: 1 lux of sky is 1/pi and back",
         near(lt::script_units_to_canonical("lux", "environment", 1.0), 1.0 / 3.141592653589793) &&
             near(lt::script_units_from_canonical("lux", "environment", 1.0), 3.141592653589793));
}

// --- settings -------------------------------------------------------------------------------

void light_settings() {
  LightStage s;
  Entity a = s.add({"a"});
  EXPECT("a new light gets a settings block of its type with one row",
         blocks::valid_block(s.settings(a)) && blocks::get_type(s.settings(a)).source == core::id32(kLightPointType));
  EXPECT("a never authored intensity takes the default intensity", s.number(a, "intensity") == 7.0);

  s.set_units(a, "candela");
  s.set_path(a, "settings.intensity_candela", 100.0);
  EXPECT("100 candela gives the canonical intensity 1256.6370614359172", near(s.number(a, "intensity"), 1256.6370614359172));
  s.set_units(a, "lumens");
  EXPECT("a unit switch keeps the canonical intensity and derives the lumens value",
         near(s.number(a, "intensity"), 1256.6370614359172) && near(s.number(a, "settings.intensity_lumens"), 1256.6370614359172));
  s.set_path(a, "settings.intensity_lux", 3.0);
  EXPECT("editing the lux value while the unit is lumens changes nothing", near(s.number(a, "intensity"), 1256.6370614359172));

  Entity b = s.add({"b"}, [](blocks::BlockStruct data, blocks::BlockInstance row) {
    blocks::field_set<f64>(data, row, blocks::get_field_index(data, lt::kFieldIntensity), -1, 50.0);
  });
  EXPECT("an authored intensity is kept (no default)", s.number(b, "intensity") == 50.0);

  blocks::BlockStruct old = s.settings(a);
  LogCapture log(spdlog::level::info);
  lt::set_type(a, strings::add(lt::kTypeSpotName));
  s.settle();
  EXPECT("a type change destroys the old settings block and makes one of the new type",
         !blocks::valid_block(old) && blocks::valid_block(s.settings(a)) && blocks::get_type(s.settings(a)).source == lt::kTypeSpot);
  EXPECT("and logs both type names", log.has(std::string("type changed to `") + lt::kTypeSpotName + "`, was `" + kLightPointType + "`"));
  s.set_units(a, "candela");
  EXPECT("the new block's value in the selected unit follows the canonical intensity",
         near(s.number(a, "settings.intensity_candela"), 100.0) && near(s.number(a, "intensity"), 1256.6370614359172));
  // The canonical intensity written alone is left as it is; setting the same type again reads it
  // back from the value in the selected unit, the settings block kept.
  s.set_path(a, "intensity", 5.0);
  const blocks::BlockStruct kept = s.settings(a);
  EXPECT("an intensity written alone is not pushed into the unit's value",
         s.number(a, "intensity") == 5.0 && near(s.number(a, "settings.intensity_candela"), 100.0));
  lt::set_type(a, strings::add(lt::kTypeSpotName));
  s.settle();
  EXPECT("the same type set again keeps its settings and takes the intensity from 100 candela",
         s.settings(a) == kept && near(s.number(a, "intensity"), 1256.6370614359172));

  i32 warned = count_problem_lines("no block for light type", [&] {
    lt::set_type(a, strings::add(kLightBlocklessType));
    s.settle();
  });
  EXPECT("a type without a block type warns and leaves settings 0 while the intensity stays",
         warned >= 1 && s.settings(a) == 0 && near(s.number(a, "intensity"), 1256.6370614359172));
}

// The settings of other light kinds and types: a directional light converts without the
// sphere's 4 pi, a type's settings may name its unit by default, or hold no value for a unit.
void light_settings_types() {
  LightStage s;
  const char bare_block[] =
      "block = { fields = [\n"
      "  { name = \"units\" type = \"id32\" tags = [] }\n"
      "  { name = \"default_intensity\" type = \"number\" default = 7 tags = [] }\n"
      "] }";
  const char candela_block[] =
      "block = { fields = [\n"
      "  { name = \"units\" type = \"id32\" default = \"candela\" tags = [] }\n"
      "  { name = \"intensity_candela\" type = \"float64\" default = 0 tags = [] }\n"
      "  { name = \"default_intensity\" type = \"number\" default = 7 tags = [] }\n"
      "] }";
  const ID32 bare_type = strings::add("vorn: world/test/light.bare"), candela_type = strings::add("vorn: world/test/light.candela");
  blocks::define(bare_type, bare_block, sizeof(bare_block) - 1);
  blocks::define(candela_type, candela_block, sizeof(candela_block) - 1);

  Entity sun = s.add({"sun", {0, 0, 0}, lt::kTypeDirectionalName, 1.0});
  s.set_units(sun, "lux");
  s.set_path(sun, "settings.intensity_lux", 3.0);
  EXPECT("3 lux on a directional light is the canonical intensity 3 (no 4 pi)", near(s.number(sun, "intensity"), 3.0));
  s.set_units(sun, "candela");
  EXPECT("and a switch to candela derives 3 candela from it", near(s.number(sun, "settings.intensity_candela"), 3.0));

  Entity lamp = s.add({"lamp", {0, 0, 0}, "vorn: world/test/light.candela"});
  EXPECT("a type whose unit is candela by default gets its default intensity written in candela",
         near(s.number(lamp, "intensity"), 7.0) && near(s.number(lamp, "settings.intensity_candela"), 7.0 / 12.566370614359172));

  Entity bare = s.add({"bare", {0, 0, 0}, "vorn: world/test/light.bare"});
  s.set_units(bare, "lux");
  EXPECT("a unit whose value the settings do not hold keeps the intensity and writes nothing",
         s.number(bare, "intensity") == 7.0 && s.number(bare, "settings.intensity_lux") == -1.0);
  lt::set_type(bare, bare_type);
  s.settle();
  EXPECT("and the same type set again keeps the intensity", s.number(bare, "intensity") == 7.0);
}

// --- the index ------------------------------------------------------------------------------

void light_index() {
  LightStage s;
  Entity sphere = s.add({"sphere", {10, 0, 0}, kLightPointType, 2.0});
  glm::vec3 mn(0.0f), mx(0.0f);
  EXPECT("a sphere light's item is its range box", s.indexed(sphere) && s.item_box(sphere, mn, mx) && mn == glm::vec3(8, -2, -2) &&
                                                       mx == glm::vec3(12, 2, 2));
  Entity dir = s.add({"sun", {0, 0, 0}, lt::kTypeDirectionalName, 5.0});
  EXPECT("a directional light is never indexed", !s.indexed(dir));

  struct ConeCase {
    f64 angle;
    bool cone;
  };
  const ConeCase cones[] = {{0.0, false}, {90.0, false}, {45.0, true}};
  for (const ConeCase& c : cones) {
    Entity e = s.add({"cone", {0, 0, 0}, kLightPointType, 10.0});
    s.set_path(e, "settings.outer_cone_angle", c.angle);
    ModifierView v = s.view(e);
    lt::LightShape shape;
    bool ok = lt::get_shape(v.data, v.instance, e, shape);
    EXPECT("cone angle " + std::to_string((int)c.angle) + (c.cone ? " gives a cone" : " gives a sphere"), ok && shape.cone == c.cone);
    if (c.cone) {
      s.item_box(e, mn, mx);
      glm::vec3 fwd = transform::get_forward(e) * 10.0f;
      EXPECT("the cone's box holds the apex and the end cap along the forward direction",
             glm::all(glm::lessThanEqual(mn, glm::vec3(0.0f))) && glm::all(glm::greaterThanEqual(mx, glm::vec3(0.0f))) &&
                 glm::all(glm::lessThanEqual(mn, fwd + glm::vec3(1e-4f))) && glm::all(glm::greaterThanEqual(mx, fwd - glm::vec3(1e-4f))) &&
                 mx.x - mn.x > 19.0f);
    }
  }

  // A cone of range 10 and half angle 45 degrees at (1, 2, 3), facing along each axis alone:
  // the box runs from the apex to the end cap, and the cap's radius of 10 spreads on the two
  // other axes only.
  for (i32 axis = 0; axis < 3; ++axis) {
    lt::LightShape cone;
    cone.position = {1, 2, 3};
    cone.direction = glm::vec3(0.0f);
    cone.direction[axis] = 1.0f;
    cone.range = 10.0f;
    cone.cone_cos = cone.cone_sin = std::sqrt(0.5f);
    cone.cone = true;
    glm::vec3 lo, hi, want_lo = cone.position - glm::vec3(10.0f), want_hi = cone.position + glm::vec3(10.0f);
    want_lo[axis] = cone.position[axis];
    want_hi[axis] = cone.position[axis] + 10.0f;
    lt::shape_box(cone, lo, hi);
    EXPECT("a cone facing along axis " + std::to_string(axis) + " boxes its apex, its cap and the cap's radius across",
           glm::all(glm::lessThan(glm::abs(lo - want_lo), glm::vec3(1e-4f))) &&
               glm::all(glm::lessThan(glm::abs(hi - want_hi), glm::vec3(1e-4f))));
  }

  transform::set_pos(sphere, {20, 0, 0});
  transform::sync_world(s.w);
  s.settle();
  EXPECT("moving a light moves its item", s.item_box(sphere, mn, mx) && mn == glm::vec3(18, -2, -2));
  s.set_path(sphere, "range", 0.0);
  EXPECT("range 0 unindexes a light", !s.indexed(sphere));
  transform::set_pos(sphere, {30, 0, 0});
  transform::sync_world(s.w);
  s.settle();
  EXPECT("and moving it does not index it again", !s.indexed(sphere));
  s.set_path(sphere, "range", 1.0);
  EXPECT("a positive range indexes it again", s.indexed(sphere));
  modifier_destroy(lt::kModifier, sphere);
  s.settle();
  EXPECT("the detach removes the item", !s.indexed(sphere));

  // One more user of the light system starts and stops again (its hooks stay with this
  // stage's universe): the transform moves still reach the index.
  // The light system keeps one listener on the transform-change channel, whatever the count of
  // its users.
  Entity late = s.add({"late", {0, 0, 0}, kLightPointType, 1.0});
  const i32 listening = transform_listeners();
  lt::init();
  const i32 while_two = transform_listeners();
  lt::shutdown_system();
  EXPECT("another user of the light system adds no transform listener, and its stop leaves the one there",
         listening >= 1 && while_two == listening && transform_listeners() == listening);
  // A stop with no user left is ignored: the count does not go below zero, so a later pair of
  // starts and one stop still leaves one user listening. The users there were come back after.
  i32 stops = 0;
  while (transform_listeners() == listening && stops < 16) {
    lt::shutdown_system();
    ++stops;
  }
  lt::shutdown_system();
  const i32 stopped = transform_listeners();
  lt::init();
  lt::init();
  lt::shutdown_system();
  EXPECT("a stop past the last user is ignored: of two later users, one stop leaves the listener",
         stops < 16 && stopped == listening - 1 && transform_listeners() == listening);
  for (i32 k = 1; k < stops; ++k) lt::init();
  transform::set_pos(late, {5, 0, 0});
  transform::sync_world(s.w);
  s.settle();
  EXPECT("after another user starts and stops, moving a light still moves its item",
         s.item_box(late, mn, mx) && mn == glm::vec3(4, -1, -1));

  // The index handed out destroyed (as a script may): the next use makes it again with every
  // light in it, and a light moved after it moves its item.
  const bvh::Bvh old = lt::get_bvh(s.w);
  bvh::destroy(old);
  const bvh::Bvh made = lt::get_bvh(s.w);
  const bool back = made != 0 && bvh::valid(made) && s.indexed(late) && !s.indexed(dir) && s.item_box(late, mn, mx) &&
                    mn == glm::vec3(4, -1, -1);
  transform::set_pos(late, {7, 0, 0});
  transform::sync_world(s.w);
  s.settle();
  EXPECT("an index destroyed from outside is made again with every light, and moves reach it",
         back && s.item_box(late, mn, mx) && mn == glm::vec3(6, -1, -1));
}

// --- queries --------------------------------------------------------------------------------

void light_queries() {
  LightStage s;
  Entity near1 = s.add({"n1", {1.5f, 0, 0}, kLightPointType, 1.0});
  Entity near2 = s.add({"n2", {3, 0, 0}, kLightPointType, 1.0});
  Entity near3 = s.add({"n3", {6, 0, 0}, kLightPointType, 1.0});
  Entity big = s.add({"big", {9, 0, 0}, kLightPointType, 8.9});  // its box comes nearest the origin
  Entity quiet = s.add({"quiet", {0, 50, 0}, kLightPointType, 2.0, "none"});
  Entity sun = s.add({"sun", {0, 0, 0}, lt::kTypeDirectionalName, 1.0, "none"});
  Entity sun2 = s.add({"sun2", {0, 0, 0}, lt::kTypeDirectionalName, 1.0});
  // A 60 degree cone at (0, -50, 0) looking down -Z.
  Entity cone = s.add({"cone", {0, -50, 0}, kLightPointType, 10.0, "", 60.0});

  lt::LightRegion nearest;
  nearest.kind = lt::kRegionNearest;
  nearest.center = {0, 0, 0};
  nearest.max_dist = 100;
  nearest.limit = 3;
  vn::Array<Entity> out(vn::default_allocator());
  lt::query(s.w, nearest, out);
  EXPECT("nearest, loose: at most 3, nearest first by the distance to each box (the big light's box holds the point)",
         out.count == 3 && out[0] == big && out[1] == near1 && out[2] == near2);
  vn::array::clear(out);
  nearest.precise = true;
  i32 n = lt::query(s.w, nearest, out);
  EXPECT("nearest, precise: sorted by the distance to each light's position, first 3", n == 3 && out[0] == near1 && out[1] == near2 &&
                                                                                        out[2] == near3);

  lt::LightRegion point;
  point.kind = lt::kRegionPoint;
  // Inside the cone's box and range, far outside its angle.
  point.center = glm::vec3(4.0f, -50.0f, 0.0f) + 0.5f * transform::get_forward(cone);
  EXPECT("a point beside a cone's apex: found loose", members(lt::query_to_set(s.w, point)) == (std::vector<Entity>{cone}));
  point.precise = true;
  EXPECT("and not found precise", members(lt::query_to_set(s.w, point)).empty());
  point.center = {0, -50, 0};
  EXPECT("the apex itself passes the precise point test", members(lt::query_to_set(s.w, point)) == (std::vector<Entity>{cone}));

  // Precise boxes at the cone: one on its axis is lit; one near the apex just outside its
  // angle (65 degrees off the axis, the cone's half angle is 60) is not.
  lt::LightRegion cone_box;
  cone_box.kind = lt::kRegionBox;
  cone_box.precise = true;
  auto box_at = [&](glm::vec3 c) {
    cone_box.min = c - glm::vec3(0.1f);
    cone_box.max = c + glm::vec3(0.1f);
    return members(lt::query_to_set(s.w, cone_box));
  };
  const glm::vec3 apex(0, -50, 0), ahead = transform::get_forward(cone);
  EXPECT("a precise box on a cone's axis is lit", box_at(apex + 5.0f * ahead) == (std::vector<Entity>{cone}));
  EXPECT("a precise box just outside a cone's angle is not", box_at(apex + 2.0f * ahead + glm::vec3(4.4f, 0, 0)).empty());
  // Precise spheres at the cone: on its axis, beside its apex, past its range and behind it.
  {
    struct Ball {
      const char* what;
      glm::vec3 centre;
      f32 radius;
      bool lit;
    };
    const Ball balls[] = {
        {"on the axis", apex + 5.0f * ahead, 0.1f, true},
        {"just outside the angle", apex + 2.0f * ahead + glm::vec3(4.4f, 0, 0), 0.1f, false},
        {"just inside the angle, well off the axis", apex + 5.0f * ahead + glm::vec3(8.3f, 0, 0), 0.1f, true},
        {"past the range", apex + 10.5f * ahead, 0.2f, false},
        {"reaching back into the range", apex + 10.5f * ahead, 0.7f, true},
        {"behind the apex", apex - 1.0f * ahead, 0.1f, false},
    };
    lt::LightRegion ball;
    ball.kind = lt::kRegionSphere;
    ball.precise = true;
    for (const Ball& b : balls) {
      ball.center = b.centre;
      ball.radius = b.radius;
      const std::vector<Entity> got = members(lt::query_to_set(s.w, ball));
      EXPECT(std::string("a precise sphere ") + b.what + (b.lit ? " is lit by the cone" : " is not lit by the cone"),
             b.lit ? got == std::vector<Entity>{cone} : got.empty());
    }
  }

  lt::LightRegion sphere;
  sphere.kind = lt::kRegionSphere;
  sphere.center = {0, 50, 0};
  sphere.radius = 1;
  EXPECT("a light with shadow mode none is found without casters_only", lt::count_in_region(s.w, sphere) == 1);
  sphere.casters_only = true;
  EXPECT("and not with it", lt::count_in_region(s.w, sphere) == 0 && !lt::any_in_region(s.w, sphere));
  EXPECT("get_lights_in_aabb around it: found without casters_only, not with it",
         members(lt::get_lights_in_aabb(s.w, {-0.5f, 49.5f, -0.5f}, {0.5f, 50.5f, 0.5f}, false)) == (std::vector<Entity>{quiet}) &&
             members(lt::get_lights_in_aabb(s.w, {-0.5f, 49.5f, -0.5f}, {0.5f, 50.5f, 0.5f}, true)).empty());
  sphere.casters_only = false;
  sphere.add_directional = true;
  EXPECT("add_directional appends the directional lights", members(lt::query_to_set(s.w, sphere)) == (std::vector<Entity>{quiet, sun, sun2}));
  EXPECT("directional lights and shadow casters", members(lt::get_directional_lights(s.w)) == (std::vector<Entity>{sun, sun2}) &&
                                                      members(lt::get_shadow_casters(s.w)).size() == 6);

  lt::LightRegion box;
  box.kind = lt::kRegionBox;
  box.min = {0.5f, -0.1f, -0.1f};
  box.max = {1.5f, 0.1f, 0.1f};
  box.precise = true;
  EXPECT("a precise box query", sorted(members(lt::query_to_set(s.w, box))) == sorted(std::vector<Entity>{near1, big}) && lt::any_in_region(s.w, box));

  lt::LightRegion bad;
  bad.kind = core::id32("cylinder");
  bad.add_directional = true;
  vn::array::clear(out);
  EXPECT("an unknown kind warns and appends nothing, not even directional lights",
         count_problem_lines("unknown region kind", [&] { lt::query(s.w, bad, out); }) == 1 && out.count == 0);
  EXPECT("a world that is not valid gives 0", lt::query(0, box, out) == 0 && members(lt::get_directional_lights(0)).empty());
  {
    // A cone turned off the axes: its box reaches behind its apex and past its range, where only
    // the sphere test along the axis keeps a sphere out.
    const Entity turned = s.add({"turned", {0, 50, 50}, kLightPointType, 10.0, "", 60.0, glm::angleAxis(0.7853982f, glm::vec3(0, 1, 0))});
    const glm::vec3 tip(0, 50, 50), axis = transform::get_forward(turned);
    struct Ball {
      const char* what;
      f32 along;
      bool lit;
    };
    const Ball balls[] = {{"just behind the apex", -0.55f, false}, {"past the range", 10.6f, false}, {"reaching the range", 10.4f, true}};
    lt::LightRegion ball;
    ball.kind = lt::kRegionSphere;
    ball.precise = true;
    ball.radius = 0.5f;
    for (const Ball& b : balls) {
      ball.center = tip + b.along * axis;
      const std::vector<Entity> got = members(lt::query_to_set(s.w, ball));
      EXPECT(std::string("a precise sphere ") + b.what + (b.lit ? " is lit by a turned cone" : " is not lit by a turned cone"),
             std::abs(axis.x) > 0.5f && std::abs(axis.z) > 0.5f && (b.lit ? got == std::vector<Entity>{turned} : got.empty()));
      ball.precise = false;
      EXPECT(std::string("and found loose: the sphere ") + b.what + " is inside the turned cone's box",
             members(lt::query_to_set(s.w, ball)) == std::vector<Entity>{turned});
      ball.precise = true;
    }
  }
}

// A frustum at the origin looking down -Z (60 degrees, 16:9, near 0.1, far 100): a light behind
// the camera whose range of 10 reaches past the near plane, and one beside the right plane and
// one over the top plane whose boxes reach in where their spheres do not.
void light_frustum() {
  render::test::RecordingRenderer fixture(false);
  LightStage s;
  Entity behind = s.add({"behind", {0, 0, 7}, kLightPointType, 10.0});
  Entity beside = s.add({"beside", {59.9f, 0, -50}, kLightPointType, 5.0});
  Entity above = s.add({"above", {0, 35.5f, -50}, kLightPointType, 5.0});  // over the top plane, its box reaching in
  render::Frustum f = render::frustum_create();
  render::float4x4 m;
  render::make_perspective(m, 60.0f, 16.0f / 9.0f, 0.1f, 100.0f);
  render::frustum_set_matrix(f, m);
  lt::LightRegion view;
  view.kind = lt::kRegionFrustum;
  view.frustum = f;
  EXPECT("loose, a frustum finds the three lights by their boxes",
         sorted(members(lt::query_to_set(s.w, view))) == sorted(std::vector<Entity>{behind, beside, above}));
  lt::LightRegion no_view = view;
  no_view.frustum = 0;
  EXPECT("loose, any_in_region of the frustum is true; of no frustum false",
         lt::any_in_region(s.w, view) && !lt::any_in_region(s.w, no_view));
  view.precise = true;
  EXPECT("precise, only the light whose sphere reaches in", members(lt::query_to_set(s.w, view)) == (std::vector<Entity>{behind}));
  // Two narrow spots behind the camera, one facing the frustum and one facing away: precise,
  // only the cone that reaches in.
  const glm::quat half_turn = glm::angleAxis(3.14159265f, glm::vec3(0, 1, 0));
  Entity spot_a = s.add({"spot a", {0, 0, 3}, kLightPointType, 10.0, "", 10.0});
  Entity spot_b = s.add({"spot b", {0, 0, 3}, kLightPointType, 10.0, "", 10.0, half_turn});
  const Entity facing = transform::get_forward(spot_a).z < 0 ? spot_a : spot_b, away = facing == spot_a ? spot_b : spot_a;
  const std::vector<Entity> precise = members(lt::query_to_set(s.w, view));
  EXPECT("precise, a narrow cone facing the frustum is found and one facing away is not",
         transform::get_forward(facing).z < -0.9f && transform::get_forward(away).z > 0.9f &&
             std::find(precise.begin(), precise.end(), facing) != precise.end() &&
             std::find(precise.begin(), precise.end(), away) == precise.end());
  render::frustum_destroy(f);
}

// The same frustum, precise: each plane's light just inside it is found, the one just outside it
// is not.
void light_frustum_planes() {
  render::test::RecordingRenderer fixture(false);
  LightStage s;
  std::vector<Entity> inside, outside;
  for (const render::test::FrustumSide& side : render::test::kFrustumSides) {
    inside.push_back(s.add({"in", glm::vec3(side.in[0], side.in[1], side.in[2]), kLightPointType, side.radius}));
    outside.push_back(s.add({"out", glm::vec3(side.out[0], side.out[1], side.out[2]), kLightPointType, side.radius}));
  }
  const render::Frustum f = render::test::side_test_frustum();
  lt::LightRegion view;
  view.kind = lt::kRegionFrustum;
  view.frustum = f;
  view.precise = true;
  const std::string missed = render::test::frustum_sides_missed(members(lt::query_to_set(s.w, view)), inside, outside);
  EXPECT("precise frustum: each plane's light inside is found, the one outside is not (missed: " + missed + ")", missed.empty());
  render::frustum_destroy(f);
}

const char kLightQueryRow[] =
    "block = { fields = [\n"
    "  { name = \"kind\" type = \"id32\" tags = [] }\n"
    "  { name = \"min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "  { name = \"max\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "  { name = \"precise\" type = \"boolean\" default = false tags = [] }\n"
    "  { name = \"results\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
    "  { name = \"bounds\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"consider\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
    "  { name = \"exclude\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
    "] }";
const char kLightBoundsRow[] =
    "block = { fields = [\n"
    "  { name = \"bounds_min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "  { name = \"bounds_max\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "  { name = \"prev_bounds_min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "  { name = \"prev_bounds_max\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "] }";

void light_blocks() {
  LightStage s;
  Entity a = s.add({"a", {0, 0, 0}, kLightPointType, 1.0});
  Entity b = s.add({"b", {10, 0, 0}, kLightPointType, 1.0});
  Entity c = s.add({"c", {20, 0, 0}, kLightPointType, 1.0, "none"});
  ID32 qt = strings::add("vorn: world/test/light_query.block"), bt = strings::add("vorn: world/test/light_bounds.block");
  blocks::define(qt, kLightQueryRow, sizeof(kLightQueryRow) - 1);
  blocks::define(bt, kLightBoundsRow, sizeof(kLightBoundsRow) - 1);
  blocks::BlockStruct q = blocks::create(qt), bounds = blocks::create(bt);
  blocks::BlockInstance row = blocks::add(q);
  auto f = [](blocks::BlockStruct blk, const char* n) { return blocks::get_field_index(blk, core::id32(n)); };
  // A block of a type defined from text, with one row.
  auto one_row_block = [](const char* type, const char* text, size_t size, blocks::BlockInstance* at) {
    ID32 t = strings::add(type);
    blocks::define(t, text, size);
    blocks::BlockStruct b = blocks::create(t);
    blocks::BlockInstance row = blocks::add(b);
    if (at) *at = row;
    return b;
  };
  auto results = [&]() {
    std::vector<Entity> out;
    for (i32 i = 0, n = blocks::field_array_count(q, row, f(q, "results")); i < n; ++i)
      out.push_back((Entity)(u32)(u64)blocks::field_get<f64>(q, row, f(q, "results"), i));
    return out;
  };
  blocks::field_set<glm::vec3>(q, row, f(q, "min"), -1, glm::vec3(-1, -1, -1));
  blocks::field_set<glm::vec3>(q, row, f(q, "max"), -1, glm::vec3(11, 1, 1));
  EXPECT("a query row without a kind runs a box query over min and max", lt::query_region(s.w, q, row) == 2 &&
                                                                             sorted(results()) == sorted(std::vector<Entity>{a, b}));
  blocks::field_set<glm::vec3>(q, row, f(q, "max"), -1, glm::vec3(-0.5f, -0.5f, -0.5f));
  EXPECT("a new query empties the results first", lt::query_region(s.w, q, row) == 1 && results() == (std::vector<Entity>{a}));

  // Bounds: one row moving from around b to around c (two boxes), one row standing still.
  blocks::BlockInstance moving = blocks::add(bounds), still = blocks::add(bounds);
  blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "bounds_min"), -1, glm::vec3(19.5f, -0.5f, -0.5f));
  blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "bounds_max"), -1, glm::vec3(20.5f, 0.5f, 0.5f));
  blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "prev_bounds_min"), -1, glm::vec3(9.5f, -0.5f, -0.5f));
  blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "prev_bounds_max"), -1, glm::vec3(10.5f, 0.5f, 0.5f));
  for (const char* n : {"bounds_min", "prev_bounds_min"}) blocks::field_set<glm::vec3>(bounds, still, f(bounds, n), -1, glm::vec3(-30, -30, -30));
  for (const char* n : {"bounds_max", "prev_bounds_max"}) blocks::field_set<glm::vec3>(bounds, still, f(bounds, n), -1, glm::vec3(-29, -29, -29));
  blocks::field_set<f64>(q, row, f(q, "bounds"), -1, (f64)bounds);
  EXPECT("affected lights: both boxes of a moving row count, casters only by default (c casts none)",
         lt::get_affected(s.w, q, row) == 1 && results() == (std::vector<Entity>{b}));
  blocks::field_array_add(q, row, f(q, "consider"));
  blocks::field_set<f64>(q, row, f(q, "consider"), 0, (f64)a);
  blocks::field_array_add(q, row, f(q, "consider"));
  blocks::field_set<f64>(q, row, f(q, "consider"), 1, (f64)b);
  blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "prev_bounds_min"), -1, glm::vec3(19.5f, -0.5f, -0.5f));
  blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "prev_bounds_max"), -1, glm::vec3(20.5f, 0.5f, 0.5f));
  EXPECT("with previous bounds equal to the current ones the row is one box; consider lists the candidates",
         lt::get_affected(s.w, q, row) == 0 && results().empty());
  blocks::field_set<glm::vec3>(bounds, still, f(bounds, "bounds_min"), -1, glm::vec3(-0.5f, -0.5f, -0.5f));
  blocks::field_set<glm::vec3>(bounds, still, f(bounds, "bounds_max"), -1, glm::vec3(0.5f, 0.5f, 0.5f));
  blocks::field_array_add(q, row, f(q, "exclude"));
  blocks::field_set<f64>(q, row, f(q, "exclude"), 0, (f64)b);
  EXPECT("a considered light reaching a box is found", lt::get_affected(s.w, q, row) == 1 && results() == (std::vector<Entity>{a}));
  blocks::field_set<f64>(q, row, f(q, "exclude"), 0, (f64)a);
  EXPECT("an excluded light is left out", lt::get_affected(s.w, q, row) == 0 && results().empty());
  blocks::field_set<f64>(q, row, f(q, "exclude"), 0, (f64)c);
  for (const char* n : {"bounds_min", "prev_bounds_min"}) blocks::field_set<glm::vec3>(bounds, still, f(bounds, n), -1, glm::vec3(1, -0.5f, -0.5f));
  for (const char* n : {"bounds_max", "prev_bounds_max"}) blocks::field_set<glm::vec3>(bounds, still, f(bounds, n), -1, glm::vec3(2, 0.5f, 0.5f));
  EXPECT("a box touching a light's range box on one face counts", lt::get_affected(s.w, q, row) == 1 && results() == (std::vector<Entity>{a}));

  // Rows that can find nothing: each answers 0 and leaves no results from the query before.
  {
    const Entity plain = entity::create_named(s.w, strings::add("plain"));
    transform::make_with(plain, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    const Entity dark = s.add({"dark", {1.5f, 0, 0}, kLightPointType, 0.0});
    s.settle();
    blocks::BlockStruct empty_bounds = blocks::create(bt);
    const char half_row[] =
        "block = { fields = [\n"
        "  { name = \"bounds_min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
        "  { name = \"bounds_max\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
        "] }";
    blocks::BlockStruct half_bounds = one_row_block("vorn: world/test/light_half_bounds.block", half_row, sizeof(half_row) - 1, nullptr);
    auto set_bounds = [&](blocks::BlockStruct b) { blocks::field_set<f64>(q, row, f(q, "bounds"), -1, (f64)b); };
    auto set_consider = [&](Entity e) { blocks::field_set<f64>(q, row, f(q, "consider"), 0, (f64)e); };
    struct NoneRow {
      const char* name;
      World world;
      std::function<void()> set, restore;
    };
    const World dead_world = 0x7fff1234u;
    const NoneRow none_rows[] = {
        {"a world that is gone", dead_world, [] {}, [] {}},
        {"no bounds block", s.w, [&] { set_bounds(0); }, [&] { set_bounds(bounds); }},
        {"a bounds handle naming nothing", s.w, [&] { set_bounds(0x7fff1234u); }, [&] { set_bounds(bounds); }},
        {"a bounds block without rows", s.w, [&] { set_bounds(empty_bounds); }, [&] { set_bounds(bounds); }},
        {"a bounds block without previous bounds", s.w, [&] { set_bounds(half_bounds); }, [&] { set_bounds(bounds); }},
        {"only an entity without a light considered", s.w, [&] { set_consider(plain); }, [&] { set_consider(a); }},
        {"only a light of range 0 considered", s.w, [&] { set_consider(dark); }, [&] { set_consider(a); }},
    };
    for (const NoneRow& r : none_rows) {
      const bool found_before = lt::get_affected(s.w, q, row) == 1 && results() == (std::vector<Entity>{a});
      r.set();
      const u32 n = lt::get_affected(r.world, q, row);
      const bool none = n == 0 && results().empty();
      r.restore();
      EXPECT(std::string("affected lights of ") + r.name + ": none, and the old results cleared", found_before && none);
    }
    // Nothing considered and boxes far from every light: the region query finds no candidate.
    blocks::field_array_clear(q, row, f(q, "consider"));
    for (const char* n : {"bounds_min", "prev_bounds_min"}) blocks::field_set<glm::vec3>(bounds, still, f(bounds, n), -1, glm::vec3(100, 100, 100));
    for (const char* n : {"bounds_max", "prev_bounds_max"}) blocks::field_set<glm::vec3>(bounds, still, f(bounds, n), -1, glm::vec3(101, 101, 101));
    blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "bounds_min"), -1, glm::vec3(100, 100, 100));
    blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "bounds_max"), -1, glm::vec3(101, 101, 101));
    blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "prev_bounds_min"), -1, glm::vec3(100, 100, 100));
    blocks::field_set<glm::vec3>(bounds, moving, f(bounds, "prev_bounds_max"), -1, glm::vec3(101, 101, 101));
    EXPECT("boxes far from every light, none considered, find none", lt::get_affected(s.w, q, row) == 0 && results().empty());
    blocks::destroy(empty_bounds);
    blocks::destroy(half_bounds);
    entity::destroy(dark);
    entity::destroy(plain);
    s.settle();
  }

  // A small box in the corner of a's range box: inside the box, outside its sphere.
  blocks::field_set<glm::vec3>(q, row, f(q, "min"), -1, glm::vec3(0.85f));
  blocks::field_set<glm::vec3>(q, row, f(q, "max"), -1, glm::vec3(0.95f));
  blocks::field_set<bool>(q, row, f(q, "precise"), -1, true);
  EXPECT("a row's precise flag is read: the corner box finds nothing", lt::query_region(s.w, q, row) == 0 && results().empty());
  blocks::field_set<bool>(q, row, f(q, "precise"), -1, false);
  EXPECT("and without it the corner box finds a", lt::query_region(s.w, q, row) == 1 && results() == (std::vector<Entity>{a}));
  const char loose_row[] =
      "block = { fields = [\n"
      "  { name = \"min\" type = \"float3\" default = [0.85, 0.85, 0.85] tags = [] }\n"
      "  { name = \"max\" type = \"float3\" default = [0.95, 0.95, 0.95] tags = [] }\n"
      "  { name = \"results\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
      "] }";
  blocks::BlockInstance loose_at = 0;
  blocks::BlockStruct loose = one_row_block("vorn: world/test/light_loose_query.block", loose_row, sizeof(loose_row) - 1, &loose_at);
  EXPECT("a row without a precise field queries loose", lt::query_region(s.w, loose, loose_at) == 1);
  blocks::destroy(loose);
  blocks::destroy(q);
  blocks::destroy(bounds);
  (void)c;
}

// Region queries past the common modes: a named unknown kind, a frustum query without a
// frustum, nearest without a limit, the quick any_in_region of each loose kind, and a world
// that is gone.
void light_query_modes() {
  render::test::RecordingRenderer fixture(false);
  LightStage s;
  Entity a = s.add({"a", {0, 0, 0}, kLightPointType, 1.0});
  Entity b = s.add({"b", {10, 0, 0}, kLightPointType, 1.0});
  Entity c = s.add({"c", {20, 0, 0}, kLightPointType, 1.0, "none"});
  vn::Array<Entity> out(vn::default_allocator());

  lt::LightRegion odd;
  odd.kind = strings::add("vorn: world/test/light.cylinder");
  EXPECT("an unknown kind with a name is warned about by its name",
         count_problem_lines("unknown region kind `vorn: world/test/light.cylinder`", [&] { lt::query(s.w, odd, out); }) == 1 && out.count == 0);

  lt::LightRegion nearest;
  nearest.kind = lt::kRegionNearest;
  nearest.max_dist = 100;
  nearest.precise = true;
  nearest.limit = 0;
  vn::array::clear(out);
  EXPECT("nearest, precise, without a limit: every light in reach, nearest first",
         lt::query(s.w, nearest, out) == 3 && out[0] == a && out[1] == b && out[2] == c);
  nearest.limit = 1;
  nearest.center = {19, 0, 0};
  vn::array::clear(out);
  EXPECT("nearest, precise, a limit of 1: only the nearest light", lt::query(s.w, nearest, out) == 1 && out[0] == c);

  struct AnyCase {
    const char* what;
    lt::LightRegion region;
    bool any;
  };
  auto box = [](glm::vec3 mn, glm::vec3 mx) {
    lt::LightRegion r;
    r.kind = lt::kRegionBox;
    r.min = mn;
    r.max = mx;
    return r;
  };
  auto point = [](glm::vec3 p) {
    lt::LightRegion r;
    r.kind = lt::kRegionPoint;
    r.center = p;
    return r;
  };
  const AnyCase anys[] = {
      {"a loose box over a light", box({9.5f, -0.5f, -0.5f}, {10.5f, 0.5f, 0.5f}), true},
      {"a loose box away from every light", box({4, 4, 4}, {5, 5, 5}), false},
      {"a loose point inside a light's box", point({20.5f, 0.5f, 0}), true},
      {"a loose point away from every light", point({5, 5, 5}), false},
  };
  for (const AnyCase& k : anys) EXPECT(std::string("any_in_region, ") + k.what, lt::any_in_region(s.w, k.region) == k.any);
  EXPECT("any_in_region of a world that is gone is false", !lt::any_in_region(0x7fff1234u, anys[0].region));

  // A frustum at the origin looking down -Z: every light lies behind it or outside.
  render::Frustum f = render::frustum_create();
  render::float4x4 m;
  render::make_perspective(m, 60.0f, 16.0f / 9.0f, 2.0f, 100.0f);
  render::frustum_set_matrix(f, m);
  lt::LightRegion view;
  view.kind = lt::kRegionFrustum;
  view.frustum = f;
  EXPECT("a loose frustum that reaches no light: any_in_region is false, the query finds none",
         !lt::any_in_region(s.w, view) && lt::count_in_region(s.w, view) == 0);
  transform::set_pos(b, {0, 0, -10});
  transform::sync_world(s.w);
  s.settle();
  lt::LightRegion no_view = view;
  no_view.frustum = 0;
  EXPECT("once a light stands in it, the frustum finds it and no frustum finds nothing",
         lt::any_in_region(s.w, view) && lt::count_in_region(s.w, view) == 1 && lt::count_in_region(s.w, no_view) == 0);
  render::frustum_destroy(f);
}

// Query rows of other shapes: a sphere row, vectors of other types, a number as the precise
// flag, rows without a results list or with one that is not a list, and a row that is gone.
void light_query_rows() {
  LightStage s;
  Entity a = s.add({"a", {0, 0, 0}, kLightPointType, 1.0});
  Entity b = s.add({"b", {10, 0, 0}, kLightPointType, 1.0});
  struct Row {
    blocks::BlockStruct block;
    blocks::BlockInstance row;
  };
  i32 made = 0;
  auto row_of = [&](const std::string& fields, const std::string& values) {
    const std::string text = "block = { fields = [\n" + fields + "] }";
    ID32 t = strings::add(("vorn: world/test/light_query_rows." + std::to_string(made++)).c_str());
    blocks::define(t, text.data(), text.size());
    Row r{blocks::create(t), 0};
    r.row = blocks::add(r.block);
    const std::string v = "{ " + values + " }";
    blocks::parse_fields_vn_text(r.block, r.row, v.data(), v.size());
    return r;
  };
  auto results = [](const Row& r) {
    std::vector<Entity> got;
    const i32 f = blocks::get_field_index(r.block, core::id32("results"));
    for (i32 i = 0, n = blocks::field_array_count(r.block, r.row, f); i < n; ++i)
      got.push_back((Entity)(u32)(u64)blocks::field_get<f64>(r.block, r.row, f, i));
    return got;
  };
  const std::string list = "  { name = \"results\" type = \"[number]\" count = 0 default = [] tags = [] }\n";
  auto vec = [](const char* name, const char* type) { return std::string("  { name = \"") + name + "\" type = \"" + type + "\" tags = [] }\n"; };

  Row sphere = row_of(vec("kind", "id32") + vec("center", "float3") + vec("radius", "number") + list,
                      "kind = \"sphere\" center = [10 0 1.2] radius = 0.5");
  EXPECT("a sphere row finds the light its ball reaches", lt::query_region(s.w, sphere.block, sphere.row) == 1 && results(sphere) == std::vector<Entity>{b});
  Row wide = row_of(vec("min", "f64vec3") + vec("max", "f64vec3") + list, "min = [-1 -1 -1] max = [11 1 1]");
  EXPECT("a row with f64vec3 corners is read", lt::query_region(s.w, wide.block, wide.row) == 2 && sorted(results(wide)) == sorted({a, b}));
  Row narrow = row_of(vec("min", "f32vec3") + vec("max", "f32vec3") + list, "min = [9 -1 -1] max = [11 1 1]");
  EXPECT("a row with f32vec3 corners is read", lt::query_region(s.w, narrow.block, narrow.row) == 1 && results(narrow) == std::vector<Entity>{b});
  // A box in the corner of a's range box: found loose, not precise.
  Row corner = row_of(vec("min", "float3") + vec("max", "float3") + vec("precise", "number") + list, "min = [0.85 0.85 0.85] max = [0.95 0.95 0.95] precise = 1");
  EXPECT("a number 1 as the precise flag queries precise", lt::query_region(s.w, corner.block, corner.row) == 0);
  blocks::field_set<f64>(corner.block, corner.row, blocks::get_field_index(corner.block, core::id32("precise")), -1, 0.0);
  EXPECT("and 0 queries loose", lt::query_region(s.w, corner.block, corner.row) == 1 && results(corner) == std::vector<Entity>{a});

  Row unlisted = row_of(vec("min", "float3") + vec("max", "float3"), "min = [-1 -1 -1] max = [1 1 1]");
  Row scalar = row_of(vec("min", "float3") + vec("max", "float3") + vec("results", "number"), "min = [-1 -1 -1] max = [1 1 1]");
  EXPECT("a row without a results list, or with a number for it, answers 0",
         lt::query_region(s.w, unlisted.block, unlisted.row) == 0 && lt::query_region(s.w, scalar.block, scalar.row) == 0 &&
             lt::get_affected(s.w, unlisted.block, unlisted.row) == 0);
  blocks::remove(narrow.block, narrow.row);
  EXPECT("a removed row answers 0", lt::query_region(s.w, narrow.block, narrow.row) == 0 && lt::get_affected(s.w, narrow.block, narrow.row) == 0);
  for (const Row* r : {&sphere, &wide, &narrow, &corner, &unlisted, &scalar}) blocks::destroy(r->block);
}

// Affected lights by the side of a box: a box beside a light's range box on any of the six
// sides misses it, one box corner over it reaches it; a moving row that only grew; and the
// casters-only flag of the row.
void light_affected_sides() {
  LightStage s;
  Entity a = s.add({"a", {0, 0, 0}, kLightPointType, 1.0});
  Entity quiet = s.add({"quiet", {0, 0, 0}, kLightPointType, 1.0, "none"});
  const char query_text[] =
      "block = { fields = [\n"
      "  { name = \"results\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
      "  { name = \"bounds\" type = \"number\" default = 0 tags = [] }\n"
      "  { name = \"consider\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
      "  { name = \"casters_only\" type = \"boolean\" default = true tags = [] }\n"
      "] }";
  const char bounds_text[] =
      "block = { fields = [\n"
      "  { name = \"bounds_min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
      "  { name = \"bounds_max\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
      "  { name = \"prev_bounds_min\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
      "  { name = \"prev_bounds_max\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
      "] }";
  const ID32 qt = strings::add("vorn: world/test/light_affected_sides.query"), bt = strings::add("vorn: world/test/light_affected_sides.bounds");
  blocks::define(qt, query_text, sizeof(query_text) - 1);
  blocks::define(bt, bounds_text, sizeof(bounds_text) - 1);
  blocks::BlockStruct q = blocks::create(qt), bounds = blocks::create(bt);
  const blocks::BlockInstance row = blocks::add(q), box = blocks::add(bounds);
  auto f = [](blocks::BlockStruct blk, const char* n) { return blocks::get_field_index(blk, core::id32(n)); };
  blocks::field_set<f64>(q, row, f(q, "bounds"), -1, (f64)bounds);
  blocks::field_array_add(q, row, f(q, "consider"));
  blocks::field_set<f64>(q, row, f(q, "consider"), 0, (f64)a);
  auto place = [&](glm::vec3 mn, glm::vec3 mx, glm::vec3 pmn, glm::vec3 pmx) {
    blocks::field_set<glm::vec3>(bounds, box, f(bounds, "bounds_min"), -1, mn);
    blocks::field_set<glm::vec3>(bounds, box, f(bounds, "bounds_max"), -1, mx);
    blocks::field_set<glm::vec3>(bounds, box, f(bounds, "prev_bounds_min"), -1, pmn);
    blocks::field_set<glm::vec3>(bounds, box, f(bounds, "prev_bounds_max"), -1, pmx);
  };
  // a's range box is [-1, 1] on each axis.
  struct Side {
    const char* what;
    glm::vec3 mn, mx;
    u32 found;
  };
  const Side sides[] = {
      {"below x", {-3, -0.5f, -0.5f}, {-2, 0.5f, 0.5f}, 0}, {"above x", {2, -0.5f, -0.5f}, {3, 0.5f, 0.5f}, 0},
      {"below y", {-0.5f, -3, -0.5f}, {0.5f, -2, 0.5f}, 0}, {"above y", {-0.5f, 2, -0.5f}, {0.5f, 3, 0.5f}, 0},
      {"below z", {-0.5f, -0.5f, -3}, {0.5f, 0.5f, -2}, 0}, {"above z", {-0.5f, -0.5f, 2}, {0.5f, 0.5f, 3}, 0},
      {"over a corner", {0.9f, 0.9f, 0.9f}, {3, 3, 3}, 1},
      {"touching below x", {-3, -0.5f, -0.5f}, {-1, 0.5f, 0.5f}, 1}, {"touching above x", {1, -0.5f, -0.5f}, {3, 0.5f, 0.5f}, 1},
      {"touching below y", {-0.5f, -3, -0.5f}, {0.5f, -1, 0.5f}, 1}, {"touching above y", {-0.5f, 1, -0.5f}, {0.5f, 3, 0.5f}, 1},
      {"touching below z", {-0.5f, -0.5f, -3}, {0.5f, 0.5f, -1}, 1}, {"touching above z", {-0.5f, -0.5f, 1}, {0.5f, 0.5f, 3}, 1},
  };
  for (const Side& k : sides) {
    place(k.mn, k.mx, k.mn, k.mx);
    EXPECT(std::string("a box ") + k.what + " of a light's range box " + (k.found ? "reaches it" : "misses it"),
           lt::get_affected(s.w, q, row) == k.found);
  }
  {
    // A precise sphere whose edge just meets the lights' range is lit; a hair further, not.
    lt::LightRegion ball;
    ball.kind = lt::kRegionSphere;
    ball.precise = true;
    ball.radius = 2.0f;
    ball.center = {3.0f, 0, 0};
    const i32 meeting = lt::count_in_region(s.w, ball);
    ball.center = {3.01f, 0, 0};
    const i32 apart = lt::count_in_region(s.w, ball);
    EXPECT("a precise sphere meeting two lights' range at one point finds both, one a hair further none (" + std::to_string(meeting) +
               ", " + std::to_string(apart) + ")",
           meeting == 2 && apart == 0);
  }
  place({-30, -30, -30}, {-29, -29, -29}, {-30, -30, -30}, {0.5f, 0.5f, 0.5f});
  EXPECT("a row that only grew from its previous bounds counts the previous box", lt::get_affected(s.w, q, row) == 1);
  place({2, 2, 2}, {3, 3, 3}, {0, 0, 0}, {3, 3, 3});
  EXPECT("a row whose previous bounds differ only in their low corner counts the previous box", lt::get_affected(s.w, q, row) == 1);

  place({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
  blocks::field_array_add(q, row, f(q, "consider"));
  blocks::field_set<f64>(q, row, f(q, "consider"), 1, (f64)quiet);
  const std::vector<Entity> only_a{a};
  auto found = [&] {
    std::vector<Entity> got;
    for (i32 i = 0, n = blocks::field_array_count(q, row, f(q, "results")); i < n; ++i)
      got.push_back((Entity)(u32)(u64)blocks::field_get<f64>(q, row, f(q, "results"), i));
    return sorted(got);
  };
  EXPECT("a considered light that casts no shadow is left out by default", lt::get_affected(s.w, q, row) == 1 && found() == only_a);
  blocks::field_set<bool>(q, row, f(q, "casters_only"), -1, false);
  EXPECT("and counted with casters_only false", lt::get_affected(s.w, q, row) == 2 && found() == sorted({a, quiet}));
  {
    // The flag is read wherever the row's type puts it, its first field too.
    const char first_text[] =
        "block = { fields = [\n"
        "  { name = \"casters_only\" type = \"boolean\" default = true tags = [] }\n"
        "  { name = \"results\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
        "  { name = \"bounds\" type = \"number\" default = 0 tags = [] }\n"
        "  { name = \"consider\" type = \"[number]\" count = 0 default = [] tags = [] }\n"
        "] }";
    const ID32 ft = strings::add("vorn: world/test/light_affected_sides.first");
    blocks::define(ft, first_text, sizeof(first_text) - 1);
    blocks::BlockStruct q2 = blocks::create(ft);
    const blocks::BlockInstance row2 = blocks::add(q2);
    EXPECT("a row type with casters_only as its first field", f(q2, "casters_only") == 0);
    blocks::field_set<f64>(q2, row2, f(q2, "bounds"), -1, (f64)bounds);
    for (Entity e : {a, quiet}) {
      blocks::field_array_add(q2, row2, f(q2, "consider"));
      blocks::field_set<f64>(q2, row2, f(q2, "consider"), blocks::field_array_count(q2, row2, f(q2, "consider")) - 1, (f64)e);
    }
    const u32 with_flag = lt::get_affected(s.w, q2, row2);
    blocks::field_set<bool>(q2, row2, f(q2, "casters_only"), -1, false);
    const u32 without = lt::get_affected(s.w, q2, row2);
    EXPECT("casters_only as the first field: 1 light with it, 2 without (" + std::to_string(with_flag) + ", " + std::to_string(without) + ")",
           with_flag == 1 && without == 2);
    blocks::destroy(q2);
  }
  entity::destroy(quiet);
  s.settle();
  EXPECT("with the other light gone, the world's one light is still found", lt::get_affected(s.w, q, row) == 1 && found() == only_a);
  entity::destroy(a);
  s.settle();
  EXPECT("and with no light left, none", lt::get_affected(s.w, q, row) == 0 && found().empty());
  blocks::destroy(q);
  blocks::destroy(bounds);
}

// Each indexed light carries the mask bits of its type and shadows, which a script's query of
// the light BVH filters on; a light attached with nothing but its defaults is indexed at once.
void light_masks() {
  LightStage s;
  Entity point = s.add({"point", {0, 0, 0}, kLightPointType, 2.0});
  Entity spot = s.add({"spot", {5, 0, 0}, lt::kTypeSpotName, 2.0, "none"});
  Entity bare = s.add({"bare", {10, 0, 0}, kLightBlocklessType, 2.0});
  s.add({"sun", {15, 0, 0}, lt::kTypeDirectionalName, 2.0});
  struct MaskCase {
    const char* what;
    u32 mask;
    std::vector<Entity> want;
  };
  const MaskCase cases[] = {
      {"spot", lt::kMaskSpot, {spot}},
      {"other type", lt::kMaskOtherType, {point, bare}},
      {"casts", lt::kMaskCasts, {point, bare}},
      {"no shadows", lt::kMaskNoShadows, {spot}},
      {"directional", lt::kMaskDirectional, {}},
  };
  for (const MaskCase& c : cases) {
    vn::Array<bvh::Hit> hits(vn::default_allocator());
    bvh::query_aabb(lt::get_bvh(s.w), float3{-50, -50, -50}, float3{50, 50, 50}, hits, c.mask);
    std::vector<Entity> got;
    for (const bvh::Hit& h : hits) got.push_back((Entity)h.id);
    std::vector<Entity> want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT(std::string("masks/the ") + c.what + " bit picks its lights", got == want);
  }
  // A shadows edit on an indexed light moves it between the shadow bits.
  {
    ModifierView v = s.view(point);
    blocks::field_set<ID32>(v.data, v.instance, blocks::get_field_index(v.data, lt::kFieldShadows), -1, strings::add("none"));
    s.settle();
    vn::Array<bvh::Hit> hits(vn::default_allocator());
    bvh::query_aabb(lt::get_bvh(s.w), float3{-50, -50, -50}, float3{50, 50, 50}, hits, lt::kMaskNoShadows);
    std::vector<Entity> got;
    for (const bvh::Hit& h : hits) got.push_back((Entity)h.id);
    std::sort(got.begin(), got.end());
    std::vector<Entity> want = {point, spot};
    std::sort(want.begin(), want.end());
    EXPECT("masks/shadows set to none on an indexed light gives it the no-shadows bit", got == want);
  }
  // Nothing written into the row: the attach itself indexes the light.
  Entity plain = entity::create_named(s.w, strings::add("plain"));
  transform::make_with(plain, {30, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  modifier_create(lt::kModifier, plain);
  s.settle();
  vn::Array<bvh::Hit> hits(vn::default_allocator());
  bvh::query_point(lt::get_bvh(s.w), float3{31, 0, 0}, hits);
  EXPECT("masks/a light attached with its defaults is indexed over its default range",
         hits.count == 1 && (Entity)hits[0].id == plain);
}

// Without a task system the refine runs inline over every light the index hands back.
void light_queries_without_tasks() {
  LightStage s;
  Entity a = s.add({"a", {1.5f, 0, 0}, kLightPointType, 1.0});
  Entity b = s.add({"b", {3, 0, 0}, kLightPointType, 1.0});
  lt::LightRegion nearest;
  nearest.kind = lt::kRegionNearest;
  nearest.center = {0, 0, 0};
  nearest.max_dist = 100;
  nearest.limit = 3;
  nearest.precise = true;
  vn::Array<Entity> out(vn::default_allocator());
  const bool was_running = tasks::initialized();
  const tasks::FrameHooks* hooks = tasks::frame_hooks();
  if (was_running) tasks::shutdown();
  const i32 n = lt::query(s.w, nearest, out);
  if (was_running) {
    tasks::init();
    tasks::set_frame_hooks(hooks);
  }
  EXPECT("a precise nearest query without a task system finds both lights, nearest first",
         n == 2 && out.count == 2 && out[0] == a && out[1] == b);
}

void register_light_tests() {
  vorn::test::register_test("light", "units", light_units);
  vorn::test::register_test("light", "settings", light_settings);
  vorn::test::register_test("light", "settings of other kinds and types", light_settings_types);
  vorn::test::register_test("light", "index", light_index);
  vorn::test::register_test("light", "queries", light_queries);
  vorn::test::register_test("light", "blocks", light_blocks);
  vorn::test::register_test("light", "frustum", light_frustum);
  vorn::test::register_test("light", "frustum planes", light_frustum_planes);
  vorn::test::register_test("light", "query modes", light_query_modes);
  vorn::test::register_test("light", "query rows", light_query_rows);
  vorn::test::register_test("light", "affected lights by side", light_affected_sides);
  vorn::test::register_test("light", "masks", light_masks);
  vorn::test::register_test("light", "queries without a task system", light_queries_without_tasks);
}
VORN_TEST_REGISTRAR(register_light_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::light_test
