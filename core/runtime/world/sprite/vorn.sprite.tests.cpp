// Suite "world.sprite": the sprite records, block write-back and material inputs, the quad
// layout and the choice of vertices, the shape cache, the shared materials with the gradient
// and palette inputs, the operations and effect setters, shape, slice and atlas-region changes
// through the block, attach and detach churn against the render allocator, the frames track and
// the world teardown, and sprites drawn and read back (one alone, a slice, a group of four
// with values of their own). The cases read the engine's sprite basis and logo
// image, so the suite runs in a started project (tools/render_suite.sh); without one each case
// skips.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.instancing.store.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::sprite {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.sprite");

namespace {

using test_support::ScopedUniverse;

constexpr const char* kNeedsProject = "no renderer with the engine's sprite basis (needs a started project)";

ID32 id(const char* s) { return strings::add(s); }

render::Image logo() { return assets::initialized() ? assets::get::image(id("vorn: image/logo.sprite")) : 0; }

bool ready(const char* name) {
  if (render::current() && render::material::alt_of(kBasis, 0) && blocks::initialized()) return true;
  VORN_SKIP(kSuite, name, kNeedsProject);
  return false;
}

// A universe with one world and the sprite block; entities get a row each.
struct Stage {
  ScopedUniverse scope;
  World w = 0;
  blocks::BlockStruct block = 0;
  render::Image image = logo();

  Stage() {
    strings::add(kModifierName);
    for (i32 i = 0; i < kFieldCount; ++i) strings::add(kFieldNames[i]);
    for (const char* s : {"additive", "alpha", "repeat", "diamond", "srgb", "inherit", "fill", "contain"}) strings::add(s);
    w = world::create(id("world.sprite.test"));
    block = blocks::create(kModifier);
  }
  ~Stage() {
    if (valid(w)) destroy(w);
    process_pending_destroys();
    if (blocks::valid_block(block)) blocks::destroy(block);
  }
  WorldData& data() { return *get_data(w); }
  SpriteWorldData& store() { return *storage(data()); }
  // A sprite on a fresh row whose fields are first set from `text` (VN).
  SpriteRecord* sprite(const char* name, const char* text = "", render::Material material = 0,
                       render::Image img = ~0u) {
    Entity e = entity::create_named(w, id(name));
    blocks::BlockInstance row = blocks::add(block);
    if (text[0]) blocks::parse_fields_vn_text(block, row, text, strlen(text));
    return add_record(e, block, row, img == ~0u ? image : img, material);
  }
  Entity entity_of(const char* name) { return entity::get_named(w, id(name)); }
};

template <typename T>
T row_value(const SpriteRecord& r, ID32 name) {
  T out{};
  const u8* v = render::instances::input_value(r.geometry, render::instances::at(r.geometry, 0), name);
  if (v) memcpy(&out, v, sizeof(T));
  return out;
}

bool device_is_none() {
  return render::current()->device && render::current()->device->get_id() == core::id32("none");
}

bool same(glm::vec4 a, glm::vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// --- data ----------------------------------------------------------------------------------------

void data_case() {
  if (!ready("data")) return;
  Stage s;
  SpriteRecord* r = s.sprite("a");
  EXPECT("a sprite is made", r != nullptr);
  if (!r) return;
  EXPECT("a new record has icon uvs (0, 0, 1, 1), srgb 1 and no rows",
         same(r->icon_uv, {0, 0, 1, 1}) && same(r->icon_restore_uv, {0, 0, 1, 1}) && r->srgb == 1 &&
             r->gradient_row == -1 && r->palette_row == -1 && r->icon_active == 0 && r->in_render_set == 1);
  EXPECT("the paths are bound", field_paths().stamp != 0 && path(Field::palette_world_time).count > 0);

  using K = blocks::BlockFieldModifiedKind;
  auto kind = [&](Field f) { return blocks::field_path_get_modified_kind(r->block, r->instance, path(f)); };
  r->write_float4(path(Field::color), glm::vec4(1, 1, 1, 1));
  r->write_bool(SpriteSource::api, path(Field::flip_x), false);
  r->write_number(SpriteSource::api, path(Field::gradient_angle), 0.0f);
  EXPECT("writing a field's current value leaves the block untouched",
         kind(Field::color) == K::none && kind(Field::flip_x) == K::none && kind(Field::gradient_angle) == K::none);
  r->write_bool(SpriteSource::block, path(Field::flip_x), true);
  r->write_id(SpriteSource::block, path(Field::blend), id("additive"));
  EXPECT("source 3 never writes the block", !r->read_bool(Field::flip_x) && r->read_id(Field::blend) == id("alpha"));
  r->write_bool(SpriteSource::api, path(Field::flip_x), true);
  r->write_number(SpriteSource::attach, path(Field::gradient_angle), 90.0f);
  r->write_asset(SpriteSource::api, path(Field::shape), id("some shape"));
  EXPECT("other sources write it", r->read_bool(Field::flip_x) && r->read_number(Field::gradient_angle) == 90.0 &&
                                       r->read_asset(Field::shape).asset == id("some shape"));

  const blocks::BlockFieldPath flip_y = path(Field::flip_y);
  reset_paths();
  r->write_bool(SpriteSource::api, flip_y, true);
  // Read from the row itself: the record's own read goes through the cleared paths.
  const blocks::BlockFieldValue unwritten = blocks::field_path_value(r->block, r->instance, flip_y);
  EXPECT("no write-back before the first stamp: the row keeps flip_y false",
         flip_y.count > 0 && unwritten.type == blocks::BlockFieldType::boolean && !unwritten.as.boolean);
  bind_paths(r->block, r->instance);

  EXPECT("the sprite draws with its shared material", r->draws_shared());
  glm::vec4 before(0);
  const render::MaterialInput* shared_color = render::material::find_input(r->shared_material, input::color);
  if (shared_color) memcpy(&before, shared_color->values, sizeof before);
  const i32 warned = test::count_problem_lines("the shared material is not written per sprite", [&] {
    EXPECT("a per-sprite input the geometry lacks is refused", !r->set_input(id("sprite.nope"), glm::vec4(2)));
  });
  glm::vec4 after(0);
  if (shared_color) memcpy(&after, shared_color->values, sizeof after);
  EXPECT("a per-sprite input on the shared material warns and changes nothing", warned == 1 && same(before, after));

  SpriteRecord* bb = s.sprite("billboarded", "billboard = \"fixed_scale\" billboard_lock = [1 0 1]");
  EXPECT("the billboard kind goes through the BillboardKind table and the lock gets w = 0",
         bb && row_value<u32>(*bb, input::billboard) == 2 &&
             same(row_value<glm::vec4>(*bb, input::billboard_lock), glm::vec4(1, 0, 1, 0)));
  SpriteRecord* fx = s.sprite("effects", "skew = [0.5 0.25] pixelated = true advanced = { HSV = { enabled = true "
                                        "hue_change = 0.5 mode = \"relative\" } outline = { enabled = true thickness = 3 } "
                                        "shine = { world_time = true width = 0.5 } shadow = { offset = [4 5] } }");
  EXPECT("the effect inputs carry the advanced fields",
         fx && row_value<glm::vec2>(*fx, input::skew) == glm::vec2(0.5f, 0.25f) &&
             row_value<u32>(*fx, input::pixelated) == 1 && row_value<u32>(*fx, input::hsv_enabled) == 1 &&
             same(row_value<glm::vec4>(*fx, input::hsv), glm::vec4(0.5f, 1, 1, 1)) &&
             row_value<u32>(*fx, input::outline_enabled) == 1 && row_value<f32>(*fx, input::outline_thickness) == 3 &&
             row_value<u32>(*fx, input::shine_world_time) == 1 && row_value<f32>(*fx, input::shine_width) == 0.5f &&
             row_value<glm::vec2>(*fx, input::shadow_offset) == glm::vec2(4, 5) &&
             row_value<u32>(*fx, input::shadow_enabled) == 0);
  if (fx) {
    // Reads from a snapshot equal reads through the paths, field by field and read by read.
    struct Reads {
      bool b;
      f64 n;
      ID32 id;
      glm::vec2 v2;
      glm::vec4 v4;
      blocks::BlockAsset asset;
    };
    auto all = [&](Field f) {
      return Reads{fx->read_bool(f), fx->read_number(f), fx->read_id(f), fx->read_float2(f), fx->read_float4(f),
                   fx->read_asset(f)};
    };
    Reads alone[kFieldCount];
    for (i32 f = 0; f < kFieldCount; ++f) alone[f] = all((Field)f);
    i32 differ = 0;
    {
      SpriteReads reads(*fx);
      const bool held = fx->values != nullptr;
      for (i32 f = 0; f < kFieldCount; ++f) {
        const Reads a = alone[f], b = all((Field)f);
        if (a.b != b.b || a.n != b.n || a.id != b.id || a.v2 != b.v2 || !same(a.v4, b.v4) ||
            a.asset.asset != b.asset.asset || a.asset.word != b.asset.word)
          differ += 1;
      }
      EXPECT("every field reads the same from a snapshot as through its path", held && differ == 0);
      fx->write_float2(path(Field::size), glm::vec2(7, 9));
      fx->write_bool(SpriteSource::api, path(Field::shadow_enabled), true);
      fx->write_number(SpriteSource::api, path(Field::shadow_softness), 3.0f);
      EXPECT("write-backs through the record keep the snapshot: the new values read back",
             fx->values != nullptr && fx->read_float2(Field::size) == glm::vec2(7, 9) &&
                 fx->read_bool(Field::shadow_enabled) && fx->read_number(Field::shadow_softness) == 3.0);
      blocks::BlockFieldValue* held_values = fx->values;
      fx->values = nullptr;
      for (i32 f = 0; f < kFieldCount; ++f) alone[f] = all((Field)f);
      fx->values = held_values;
      differ = 0;
      for (i32 f = 0; f < kFieldCount; ++f) {
        const Reads a = alone[f], b = all((Field)f);
        if (a.b != b.b || a.n != b.n || a.id != b.id || a.v2 != b.v2 || !same(a.v4, b.v4) ||
            a.asset.asset != b.asset.asset || a.asset.word != b.asset.word)
          differ += 1;
      }
      EXPECT("after the write-backs every field still reads the same from the snapshot as through its path",
             differ == 0);
    }
    EXPECT("the scope leaves no snapshot behind", fx->values == nullptr);
  }
  {
    // The attach reads the gradient curve with the other fields: the row's own, else the default.
    const curve::Curve made = curve::create();
    const Entity e = entity::create_named(s.w, id("curved"));
    const blocks::BlockInstance row = blocks::add(s.block);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::curve;
    v.as.curve = blocks::BlockCurveValue{0, made.id, 0};
    blocks::field_path_set(s.block, row, field_paths().gradient_curve, v);
    SpriteRecord* curved = add_record(e, s.block, row, s.image, 0);
    const blocks::BlockFieldValue fallback = blocks::field_path_value(r->block, r->instance, field_paths().gradient_curve);
    EXPECT("a row's gradient curve is read at the attach, and a fresh row's is the default",
           made.id != 0 && curved && curved->gradient_curve.id == made.id &&
               r->gradient_curve.id == (fallback.type == blocks::BlockFieldType::curve ? fallback.as.curve.handle : 0));
    curve::destroy(made);
  }
  EXPECT("the colour reaches the geometry's instance data", r->set_input(input::color, glm::vec4(0.5f)) &&
                                                               same(row_value<glm::vec4>(*r, input::color), glm::vec4(0.5f)));
  const i32 mismatches = test::count_problem_lines("input->element_size == sizeof(T)", [&] {
    EXPECT("a value of another size writes nothing",
           !r->set_input(input::color, 1.0f) && !r->set_input(input::color, 2.0f) &&
               same(row_value<glm::vec4>(*r, input::color), glm::vec4(0.5f)));
  });
  EXPECT("an element-size mismatch is logged once per sprite and input", mismatches == 1);
  // Without a geometry an input goes to the sprite's own material, where a value of another
  // size is refused and logged as well.
  if (const render::Material own_material = assets::get::material(id("vorn: material/logo.sprite"))) {
    SpriteRecord* own = s.sprite("own material", "", own_material);
    render::MaterialInput* in = render::material::find_input(own_material, input::color);
    EXPECT("a sprite on its own material is made, the material has the colour input", own && in);
    if (own && in && in->element_size == sizeof(glm::vec4)) {
      const render::Geometry kept = own->geometry;
      glm::vec4 held(0), after_mismatch(0), after_write(0);
      memcpy(&held, in->values, sizeof held);
      own->geometry = 0;
      bool refused = false;
      const i32 logged = test::count_problem_lines("input->element_size == sizeof(T)", [&] {
        refused = !own->set_input(input::color, 2.0f);
      });
      memcpy(&after_mismatch, in->values, sizeof after_mismatch);
      const bool wrote = own->set_input(input::color, glm::vec4(0.25f, 0.5f, 0.75f, 1));
      memcpy(&after_write, in->values, sizeof after_write);
      render::material_input_write(*in, &held);
      own->geometry = kept;
      EXPECT("a value of another size leaves the material as it was and is logged once",
             refused && logged == 1 && same(after_mismatch, held));
      EXPECT("a value of the input's size is written to the material",
             wrote && same(after_write, {0.25f, 0.5f, 0.75f, 1}));
    }
  } else if (!device_is_none()) {
    EXPECT("the render test project has the logo material", false);
  }
  const i32 batched = test::count_problem_lines("input->element_size == sizeof(T)", [&] {
    SpriteInputBatch batch(*r);
    SpriteInputBatch inner(*r);
    r->set_input(input::color, glm::vec4(0.25f));
    r->set_input(input::skew, 1.0f);
    r->set_input(input::skew, glm::vec2(3, 4));
    r->set_input(input::color, glm::vec4(0.75f));
    r->set_input(input::skew, 2.0f);
  });
  EXPECT("batched writes land in order when sent, a size mismatch logged once",
         batched == 1 && r->batch == nullptr && same(row_value<glm::vec4>(*r, input::color), glm::vec4(0.75f)) &&
             row_value<glm::vec2>(*r, input::skew) == glm::vec2(3, 4));
}

// --- geometry ------------------------------------------------------------------------------------

void geometry_case() {
  if (!ready("geometry")) return;
  struct SnapRow {
    f64 in, out;
  };
  for (const SnapRow& row : {SnapRow{2.5, 3}, SnapRow{-2.5, -3}, SnapRow{2.4, 2}, SnapRow{-2.4, -2}, SnapRow{0, 0}})
    EXPECT("pixel snap: halves go away from zero", snap(row.in) == row.out);

  Stage s;
  SpriteRecord* r = s.sprite("quad", "size = [64 32] origin = [0.5 0.5] fit = \"fill\"");
  if (!r) return EXPECT("a sprite is made", false);
  const QuadLayout l = layout_quad(*r);
  EXPECT("origin (0.5, 0.5), size (64, 32): corners at (-32, 16) and (32, -16)",
         l.x0 == -32 && l.y0 == 16 && l.x0 + l.w == 32 && l.y0 - l.h == -16);
  const render::Bounds b = render::geometry::get_aabb(r->geometry);
  EXPECT("the bounds radius is (32, 16)", b.radius[0] == 32 && b.radius[1] == 16 && b.center[0] == 0 && b.center[1] == 0);
  {
    // Pinned at its corner the box's centre is off both axes; the quad stays flat at z = 0, at
    // the create and laid out again.
    SpriteRecord* corner = s.sprite("corner", "size = [64 32] origin = [0 0] fit = \"fill\"");
    for (const char* when : {"made", "laid out again"}) {
      if (corner && when[0] == 'l') update_geometry(s.data(), s.store(), *corner);
      const render::Bounds c = corner ? render::geometry::get_aabb(corner->geometry) : render::Bounds{};
      EXPECT(std::string("origin (0, 0), size (64, 32), ") + when +
                 ": the bounds are centred on (32, 16, 0), radius (32, 16, 0)",
             corner && c.center[0] == 32 && c.center[1] == 16 && c.center[2] == 0 && c.radius[0] == 32 &&
                 c.radius[1] == 16 && c.radius[2] == 0);
    }
    if (corner) destroy(s.entity_of("corner"));
  }
  EXPECT("an image sprite on the shared material draws the world's unit quad",
         render::geometry::get_vertices(r->geometry) == s.store().quad_vertices &&
             row_value<u32>(*r, input::geometry_mode) == kModeQuad);
  const render::float4x4 local = render::geometry::get_local(r->geometry);
  EXPECT("the unit quad is scaled and placed by the local matrix",
         local.m[0][0] == 64 && local.m[1][1] == 32 && local.m[3][0] == -32 && local.m[3][1] == -16);
  {
    // The draw reads the geometry's implicit row: its world times the local matrix.
    render::float4x4 moved{};
    for (i32 i = 0; i < 4; ++i) moved.m[i][i] = 1;
    moved.m[3][0] = 100;
    moved.m[3][1] = 50;
    render::geometry::set_world(r->geometry, moved);
    const render::GeometryData* gd = render::geometry::data(r->geometry);
    render::instancing::Ref* ref = gd ? gd->instancing : nullptr;
    const render::instancing::InstancedBasis* ib = ref && ref->group ? ref->group->basis : nullptr;
    const render::instancing::SchemaField* wf = ib ? render::instancing::basis_world_field(*ib) : nullptr;
    const i32 dense = ref ? render::instancing::ref_dense(*ref) : -1;
    const u8* at = wf && dense >= 0 ? render::instancing::store_at(ref->group->store, dense, ib->draw_block) : nullptr;
    render::float4x4 drawn{};
    if (at) memcpy(&drawn, at + wf->offset, sizeof drawn);
    EXPECT("the draw's world is the geometry's world times its local matrix",
           at && drawn.m[0][0] == 64 && drawn.m[1][1] == 32 && drawn.m[3][0] == 68 && drawn.m[3][1] == 34);
    moved.m[3][0] = moved.m[3][1] = 0;
    render::geometry::set_world(r->geometry, moved);
  }
  if (settings::initialized()) {
    const bool was = settings::get_bool(kSettingPixelSnap, false);
    settings::set_bool(kSettingPixelSnap, true, false);
    SpriteRecord* snapped = s.sprite("snapped", "size = [5 5] origin = [0 0]");
    settings::set_bool(kSettingPixelSnap, was, false);
    const QuadLayout sl = snapped ? layout_quad(*snapped) : QuadLayout{};
    EXPECT("with the pixel snap on the corner is whole: y0 = 5 stays, x0 = 0 stays",
           snapped && sl.x0 == 0 && sl.y0 == 5);
    SpriteRecord* half = s.sprite("half", "size = [5 5] origin = [0.5 0.5]");
    settings::set_bool(kSettingPixelSnap, true, false);
    const QuadLayout hl = half ? layout_quad(*half) : QuadLayout{};
    settings::set_bool(kSettingPixelSnap, was, false);
    EXPECT("with the pixel snap on, -2.5 and 2.5 go to -3 and 3", half && hl.x0 == -3 && hl.y0 == 3);
  }
  SpriteRecord* low = s.sprite("low", "size = [10 10] origin = [0 0]");
  if (low) {
    const QuadLayout ll = layout_quad(*low);
    EXPECT("origin (0, 0) puts the box's bottom-left corner at the entity", ll.x0 == 0 && ll.y0 - ll.h == 0);
  }

  // A plain quad's flips, as the draw reads them: the uv pair and the rect edges of the flipped
  // axis swap, the other axis stays.
  struct FlipRow {
    const char* name;
    const char* fields;
    glm::vec4 uv, rect;
    glm::uvec2 flip;
  };
  const FlipRow flips[] = {
      {"unflipped", "", {0.25f, 0.125f, 0.75f, 1}, {-32, -16, 32, 16}, {0, 0}},
      {"flipped x", "flip_x = true", {0.75f, 0.125f, 0.25f, 1}, {32, -16, -32, 16}, {1, 0}},
      {"flipped y", "flip_y = true", {0.25f, 1, 0.75f, 0.125f}, {-32, 16, 32, -16}, {0, 1}},
      {"flipped both", "flip_x = true flip_y = true", {0.75f, 1, 0.25f, 0.125f}, {32, 16, -32, -16}, {1, 1}},
  };
  for (const FlipRow& f : flips) {
    r = s.sprite(f.name, (std::string("size = [64 32] uv = [0.25 0.125 0.75 1] ") + f.fields).c_str());
    EXPECT(std::string(f.name) + ": made", r != nullptr);
    if (!r) continue;
    const glm::vec4 uv = row_value<glm::vec4>(*r, input::uv), rect = row_value<glm::vec4>(*r, input::rect);
    EXPECT(std::string(f.name) + ": the uv input", uv == f.uv);
    EXPECT(std::string(f.name) + ": the rect input", rect == f.rect);
    EXPECT(std::string(f.name) + ": the flip input", row_value<glm::uvec2>(*r, input::flip) == f.flip);
  }
  const u32 atlas = render::atlas::create(glm::vec2(64, 64), 0);
  render::atlas::rect_add(atlas, id("turned"), glm::vec4(0), glm::vec4(0, 0, 32, 16), true);
  // On a rotated atlas rect each flip swaps the other axis's uv pair.
  struct Turned {
    const char* name;
    const char* flip;
    bool swaps_u, swaps_v;
  };
  const Turned turned[] = {{"on a rotated atlas rect flip_x swaps va and vb instead", "flip_x = true", false, true},
                           {"on a rotated atlas rect flip_y swaps ua and ub instead", "flip_y = true", true, false}};
  for (const Turned& t : turned) {
    r = s.sprite(t.name, (std::string("size = [16 32] atlas_image_id = \"turned\" atlas_region = \"full\" ") + t.flip).c_str());
    if (!r) continue;
    r->atlas = atlas;
    update_geometry(s.data(), s.store(), *r);
    const glm::vec4 uv = row_value<glm::vec4>(*r, input::uv), b = r->read_float4(Field::uv);
    const glm::vec4 want(t.swaps_u ? b.z : b.x, t.swaps_v ? b.w : b.y, t.swaps_u ? b.x : b.z, t.swaps_v ? b.y : b.w);
    EXPECT(t.name, row_value<u32>(*r, input::rotated) == 1 && b.x != b.z && b.y != b.w && uv == want);
  }
  // An icon shown on that rect draws the glyph's uv, not turned: the atlas rect is left aside.
  r = s.sprite("icon on a rotated atlas rect", "size = [16 32] atlas_image_id = \"turned\" atlas_region = \"full\"");
  if (r) {
    r->atlas = atlas;
    r->icon_active = 1;
    r->icon_uv = {0.25f, 0.5f, 0.75f, 1};
    update_geometry(s.data(), s.store(), *r);
    EXPECT("an icon shown on a rotated atlas rect draws the icon's uv, not rotated",
           row_value<u32>(*r, input::rotated) == 0 && row_value<glm::vec4>(*r, input::uv) == glm::vec4(0.25f, 0.5f, 0.75f, 1));
    r->icon_active = 0;
  }
  render::atlas::destroy(atlas);

  render::Material custom = 0;
  render::material::create(custom, id("vorn: material_basis/solid"), 0);
  if (!custom) {
    VORN_SKIP(kSuite, "geometry/custom material", "the engine has no solid basis");
  } else {
    SpriteRecord* own = s.sprite("custom", "size = [8 6] uv = [0.25 0.125 0.75 1] color = [0.5 0.25 1 1]", custom);
    EXPECT("a custom material without the geometry-mode input gets its own buffers and an identity matrix",
           own && render::geometry::get_vertices(own->geometry) != s.store().quad_vertices &&
               render::geometry::get_vertices(own->geometry) != 0 &&
               render::geometry::get_local(own->geometry).m[0][0] == 1 &&
               render::geometry::get_local(own->geometry).m[3][0] == 0);
    if (own && own->vertex_buffers[0]) {
      glm::vec4 pos[6];
      render::vertex_buffer_get_data(own->vertex_buffers[0], pos, (i32)sizeof pos, 0);
      EXPECT("its own position buffer holds the six corners of 8 x 6 in quad order",
             same(pos[0], {-4, 3, 0, 1}) && same(pos[1], {-4, -3, 0, 1}) && same(pos[2], {4, 3, 0, 1}) &&
                 same(pos[5], {4, -3, 0, 1}));
      // Each corner's uv lies where the corner does across the uv rect (v pointing down), and
      // each corner holds the sprite's colour.
      glm::vec4 uvs[6], colors[6];
      render::vertex_buffer_get_data(own->vertex_buffers[2], uvs, (i32)sizeof uvs, 0);
      render::vertex_buffer_get_data(own->vertex_buffers[1], colors, (i32)sizeof colors, 0);
      for (i32 i = 0; i < 6; ++i) {
        const glm::vec2 want(0.25f + (pos[i].x + 4) / 8 * 0.5f, 0.125f + (3 - pos[i].y) / 6 * 0.875f);
        EXPECT("own buffers: corner " + std::to_string(i) + " has its uv and the sprite's colour",
               glm::vec2(uvs[i]) == want && same(colors[i], {0.5f, 0.25f, 1, 1}));
      }
      // On a rotated atlas rect the uv runs crosswise: u from the bottom edge up, v from the left
      // edge across.
      const u32 turned_atlas = render::atlas::create(glm::vec2(64, 64), 0);
      render::atlas::rect_add(turned_atlas, id("turned own"), glm::vec4(0), glm::vec4(16, 8, 32, 16), true);
      SpriteRecord* ot = s.sprite("custom turned", "size = [8 6] uv = [0.25 0.125 0.75 1] atlas_image_id = \"turned own\" atlas_region = \"full\"",
                                  custom);
      if (ot) {
        ot->atlas = turned_atlas;
        update_geometry(s.data(), s.store(), *ot);
      }
      const glm::vec4 tuv = ot ? layout_quad(*ot).uv : glm::vec4(0);
      glm::vec4 tpos[6], tuvs[6];
      if (ot && ot->vertex_buffers[0]) {
        render::vertex_buffer_get_data(ot->vertex_buffers[0], tpos, (i32)sizeof tpos, 0);
        render::vertex_buffer_get_data(ot->vertex_buffers[2], tuvs, (i32)sizeof tuvs, 0);
      }
      bool crosswise = ot && ot->vertex_buffers[0] && tuv.x != tuv.z && tuv.y != tuv.w && tuv.x != 0 && tuv.y != 0;
      glm::vec2 lo(1e9f), hi(-1e9f);
      for (const glm::vec4& p : tpos) lo = glm::min(lo, glm::vec2(p)), hi = glm::max(hi, glm::vec2(p));
      for (i32 i = 0; crosswise && i < 6; ++i) {
        const glm::vec2 f((tpos[i].x - lo.x) / (hi.x - lo.x), (tpos[i].y - lo.y) / (hi.y - lo.y));
        const glm::vec2 want(tuv.x + f.y * (tuv.z - tuv.x), tuv.y + f.x * (tuv.w - tuv.y));
        crosswise = glm::all(glm::lessThan(glm::abs(glm::vec2(tuvs[i]) - want), glm::vec2(1e-6f)));
      }
      EXPECT("own buffers on a rotated atlas rect: each corner's uv runs crosswise over the rect", crosswise);
      if (ot) destroy(s.entity_of("custom turned"));
      render::atlas::destroy(turned_atlas);
    } else {
      VORN_SKIP(kSuite, "geometry/own buffers read back", "device is none");
    }
    destroy(s.entity_of("custom"));
    // A sprite moved to an own material, back to the shared one and over again takes its own
    // bundle, the world's quad and its bundle again; the quad's bundle keeps its own buffers.
    SpriteRecord* t = s.sprite("turns", "size = [8 8]");
    const Entity te = s.entity_of("turns");
    const render::Material shared = t ? t->shared_material : 0;
    const render::Vertices quad = s.store().quad_vertices;
    // The null device makes no buffers: there only the vertices are compared.
    const bool buffers = !device_is_none();
    if (!buffers) VORN_SKIP(kSuite, "geometry/own bundle buffers", "device is none");
    auto own_bundle = [&] {
      const SpriteRecord* tr = find(te);
      const render::Vertices v = tr ? render::geometry::get_vertices(tr->geometry) : 0;
      bool slots = v && v != quad && (!buffers || tr->vertex_buffers[0]);
      for (i32 slot = 0; slot < 3 && slots && buffers; ++slot)
        slots = render::vertices_get_buffer(v, slot) == tr->vertex_buffers[slot];
      return slots;
    };
    auto quad_kept = [&] {
      for (i32 slot = 0; slot < 3 && buffers; ++slot)
        if (render::vertices_get_buffer(quad, slot) != s.store().quad_buffers[slot]) return false;
      return true;
    };
    set_material(te, custom, SpriteSource::api);
    const bool first = own_bundle() && quad_kept();
    set_material(te, shared, SpriteSource::api);
    const bool back = find(te) && render::geometry::get_vertices(find(te)->geometry) == quad;
    set_material(te, custom, SpriteSource::api);
    EXPECT("own material, shared, own again: its own bundle, the world's quad, its bundle again, the quad untouched",
           shared && first && back && own_bundle() && quad_kept());
    destroy(te);
    render::material::destroy(custom);
  }
  // The world's unit quad: corners (0, 1), (0, 0), (1, 1), (1, 0) in the plane z = 0, each
  // with its uv, v pointing down (the shader reads positions' x, y and z and uvs' x and y).
  if (device_is_none()) {
    VORN_SKIP(kSuite, "geometry/unit quad read back", "device is none");
  } else {
    glm::vec4 corners[4], uvs[4];
    render::vertex_buffer_get_data(s.store().quad_buffers[0], corners, (i32)sizeof corners, 0);
    render::vertex_buffer_get_data(s.store().quad_buffers[2], uvs, (i32)sizeof uvs, 0);
    const glm::vec3 want_corners[4] = {{0, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}};
    const glm::vec2 want_uvs[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    bool quad = true;
    for (i32 i = 0; i < 4; ++i)
      quad = quad && glm::vec3(corners[i]) == want_corners[i] && glm::vec2(uvs[i]) == want_uvs[i];
    EXPECT("the world's unit quad holds its four corners at depth 0 and their uvs", quad);
  }
}

constexpr i32 kDrawSize = 16;

// A translation to (x, y).
render::float4x4 moved_to(f32 x, f32 y) {
  render::float4x4 world{};
  for (i32 i = 0; i < 4; ++i) world.m[i][i] = 1;
  world.m[3][0] = x;
  world.m[3][1] = y;
  return world;
}

// Draws the stage's world through a layer named "default" into a 16 x 16 target and reads it
// back (null, or malloc'd rgba8 rows the caller frees).
char* draw_read(Stage& s, i32* size) {
  render::Renderer* rr = render::current();
  const render::Image target =
      render::suite::make_image(rr->device, render::PixelFormat::rgba8Unorm, kDrawSize, kDrawSize, 1 | 4);
  if (!target) return nullptr;
  render::RenderPath path = render::create_path();
  render::RenderLayerDesc d{};
  d.label = id("default");
  d.dest.region[2] = d.dest.region[3] = 1;
  d.dest.color[0].target = target;
  const f32 clear[4] = {0, 0, 0, 1};
  memcpy(d.dest.color[0].clear, clear, sizeof clear);
  d.dest.color[0].load_action = (u32)render::LoadAction::clear;
  d.dest.color[0].store_action = (u32)render::StoreAction::store;
  render::path_add_render_layer(path, id("default"), d, nullptr, nullptr);
  render::RenderViewData view = render::default_render_view();
  view.region[2] = view.region[3] = 1.0f;
  render::submit_now_with(s.data()._render_set, path, &view, 1);
  char* px = rr->device->image_get_bytes(target, size, 0);
  if (px && *size < kDrawSize * kDrawSize * 4) {
    free(px);
    px = nullptr;
  }
  render::destroy_path(path);
  rr->device->destroy_image(target);
  return px;
}

// The same with the entity's sprite moved to (-0.5, -0.5) first.
char* draw_read(Stage& s, Entity e, i32* size) {
  set_world(e, moved_to(-0.5f, -0.5f));
  return draw_read(s, size);
}

// A sprite on the world's unit quad drawn and read back: the quad lands where its world and
// local matrix put it (the lower-left quarter of the view).
void drawn_case() {
  if (!ready("drawn")) return;
  if (device_is_none()) return VORN_SKIP(kSuite, "drawn", "device is none");
  Stage s;
  constexpr i32 n = kDrawSize;
  SpriteRecord* r = s.sprite("drawn", "size = [1 1]", 0, render::image::white());
  if (!r) return EXPECT("a sprite is made", false);
  EXPECT("the sprite draws the world's unit quad", render::geometry::get_vertices(r->geometry) == s.store().quad_vertices);
  i32 size = 0;
  char* px = draw_read(s, s.entity_of("drawn"), &size);
  auto white = [&](i32 x, i32 y) { return px && (u8)px[(y * n + x) * 4] > 200; };
  // Rows may read back either way up: the quarter is white in one of the two left rows only.
  const i32 lo = n / 8, hi = n - 1 - n / 8, right = n * 5 / 8;
  EXPECT("the lower-left quarter is white and the rest is the clear colour",
         white(lo, lo) != white(lo, hi) && !white(right, lo) && !white(right, hi) && !white(n - 1, lo) &&
             !white(n - 1, hi));
  free(px);
  destroy(s.entity_of("drawn"));

  // A two-column slice over a red | green image, flipped: each cell is an instance row on the
  // unit quad, the left cell showing the green half and the right cell the red half.
  test::SliceAssets slices;
  const u8 halves[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  render::Image image = 0;
  render::image::create_from_data(image, halves, sizeof halves, 4, 1, render::PixelFormat::rgba8Unorm,
                                  id("world.sprite.halves"));
  SpriteRecord* sl = s.sprite("drawn slice", "size = [1 1] flip_x = true pixelated = true", 0, image);
  if (!image || !sl) return EXPECT("a two-colour image and a slice sprite are made", false);
  sl->slice = slices.add("drawn halves", "columns = [ { size = 1 } { size = 1 } ] rows = [ { size = 1 } ]");
  update_geometry(s.data(), s.store(), *sl);
  px = draw_read(s, s.entity_of("drawn slice"), &size);
  auto is = [&](i32 x, i32 y, bool red, bool green) {
    const u8* p = px ? (const u8*)px + (y * n + x) * 4 : nullptr;
    return p && (p[0] > 200) == red && (p[1] > 200) == green;
  };
  // Sample a quarter of the way into each cell (pixels 1 and 5 of the quarter's 0..7).
  bool found = false;
  for (i32 y : {n / 8, n - 1 - n / 8})
    found = found || (is(1, y, false, true) && is(5, y, true, false) && is(right, y, false, false));
  EXPECT("a flipped slice on the unit quad draws each cell's half of the image in its place", found);
  free(px);
  destroy(s.entity_of("drawn slice"));
  render::image::destroy(image);
}

// Sprites on one shared material are one draw group (on OpenGL on a CPU rasteriser, one quad
// list): each quad must take its own instance's uv rect, colour override and rotation. Four
// size-1 sprites of an 8 x 8 image in quarters (red green / blue white, blocks of 4 x 4 texels
// so that the samples below are one colour under any filter), one a quadrant: the red and the
// green quarter, the white quarter tinted yellow, and the whole image on a rotated atlas rect,
// whose quarter column follows the quad's y and its row the quad's x.
void group_case() {
  if (!ready("group")) return;
  if (device_is_none()) return VORN_SKIP(kSuite, "group", "device is none");
  Stage s;
  u8 texels[8 * 8 * 4];
  for (i32 y = 0; y < 8; ++y)
    for (i32 x = 0; x < 8; ++x) {
      static constexpr u8 kQuarters[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
      memcpy(texels + (y * 8 + x) * 4, kQuarters[(y / 4) * 2 + x / 4], 4);
    }
  render::Image image = 0;
  render::image::create_from_data(image, texels, sizeof texels, 8, 8, render::PixelFormat::rgba8Unorm,
                                  id("world.sprite.quarters"));
  const u32 atlas = render::atlas::create(glm::vec2(8, 8), 0);
  render::atlas::rect_add(atlas, id("turned"), glm::vec4(0), glm::vec4(0, 0, 8, 8), true);
  struct Placed {
    const char* name;
    const char* fields;
    f32 x, y;
  };
  const Placed placed[] = {
      {"red", "uv = [0 0 0.5 0.5]", -0.5f, -0.5f},
      {"green", "uv = [0.5 0 1 0.5]", 0.5f, -0.5f},
      {"tinted", "uv = [0.5 0.5 1 1] color = [1 1 0 1]", -0.5f, 0.5f},
      {"turned", "atlas_image_id = \"turned\" atlas_region = \"full\"", 0.5f, 0.5f},
  };
  SpriteRecord* r[4] = {};
  bool made = image != 0;
  for (i32 i = 0; i < 4; ++i) {
    r[i] = s.sprite(placed[i].name, (std::string("size = [1 1] ") + placed[i].fields).c_str(), 0, image);
    made = made && r[i];
  }
  if (!made) {
    render::atlas::destroy(atlas);
    if (image) render::image::destroy(image);
    return EXPECT("an 8 x 8 image and four sprites are made", false);
  }
  r[3]->atlas = atlas;
  update_geometry(s.data(), s.store(), *r[3]);
  for (i32 i = 0; i < 4; ++i) set_world(s.entity_of(placed[i].name), moved_to(placed[i].x, placed[i].y));
  EXPECT("the four sprites share one material and only the turned one is rotated",
         r[0]->shared_material && r[1]->shared_material == r[0]->shared_material &&
             r[2]->shared_material == r[0]->shared_material && r[3]->shared_material == r[0]->shared_material &&
             row_value<u32>(*r[3], input::rotated) == 1 && row_value<u32>(*r[0], input::rotated) == 0);

  i32 size = 0;
  char* px = draw_read(s, &size);
  // 'r', 'g', 'b', 'w', 'y' or '?' for the pixel at (x, y).
  auto colour = [&](i32 x, i32 y) {
    if (!px) return '?';
    const u8* p = (const u8*)px + (y * kDrawSize + x) * 4;
    const bool hi[3] = {p[0] > 200, p[1] > 200, p[2] > 200}, lo[3] = {p[0] < 60, p[1] < 60, p[2] < 60};
    if (hi[0] && lo[1] && lo[2]) return 'r';
    if (lo[0] && hi[1] && lo[2]) return 'g';
    if (lo[0] && lo[1] && hi[2]) return 'b';
    if (hi[0] && hi[1] && hi[2]) return 'w';
    if (hi[0] && hi[1] && lo[2]) return 'y';
    return '?';
  };
  // Rows may read back either way up: the lower half is the one whose left quadrant is red.
  const i32 h = kDrawSize / 2, lower = colour(2, 2) == 'r' ? 0 : h, upper = h - lower;
  // The quadrant at (qx, qy) as its four samples, a quarter of the way into each half:
  // "ab/cd", a and b on its first pixel row.
  auto quadrant = [&](i32 qx, i32 qy) {
    std::string q;
    for (i32 y : {qy + 2, qy + h - 3}) {
      if (!q.empty()) q += '/';
      for (i32 x : {qx + 2, qx + h - 3}) q += colour(x, y);
    }
    return q;
  };
  EXPECT("each sprite of the group draws its own uv rect",
         quadrant(0, lower) == "rr/rr" && quadrant(h, lower) == "gg/gg");
  EXPECT("the colour override tints its own quad only", quadrant(0, upper) == "yy/yy");
  // Rotated, each pixel row holds one column of quarters (red and blue, or green and white) and
  // the two rows hold the two columns; unrotated, they would hold one row of quarters each.
  const std::string t = quadrant(h, upper);
  auto column = [](std::string pair) {
    return pair == "rb" || pair == "br" || pair == "gw" || pair == "wg";
  };
  EXPECT("the rotated sprite's columns run along its rows (" + t + ")",
         t.size() == 5 && column(t.substr(0, 2)) && column(t.substr(3, 2)) && t.substr(0, 2) != t.substr(3, 2));
  free(px);
  for (const Placed& p : placed) destroy(s.entity_of(p.name));
  process_pending_destroys();
  render::atlas::destroy(atlas);
  render::image::destroy(image);
}

// Two 8 x 8 images, one of one-texel columns (blue on odd columns, red on even ones) and one
// of one-texel rows (blue on odd rows), each drawn eight pixels a texel with its middle edge
// (columns 3 and 4, rows 3 and 4) on the centre of pixel 8 of the read-back: pixel 7 lies a
// pixel inside texel 3, pixel 9 a pixel inside texel 4. The columns are read along pixel row 8,
// the rows along pixel column 8, so a fault in either axis of the sampling shows. A plain sprite
// filters through the basis's default sampler (linear), so each of the three blends its
// neighbour in, on every device; pixelated, each is one of its texel's exact colours; pixelated
// and anti-aliased, the two inside are exact and the edge pixel is the half-way blend. The
// effect alts (an identity HSV change) sample as the plain ones do.
void pixelated_case() {
  if (!ready("pixelated")) return;
  if (device_is_none()) return VORN_SKIP(kSuite, "pixelated", "device is none");
  Stage s;
  struct Axis {
    const char* name;
    bool rows;  // stripes along rows (read down a column) or along columns
    render::Image image;
  } axes[2] = {{"columns", false, 0}, {"rows", true, 0}};
  for (Axis& a : axes) {
    u8 texels[8 * 8 * 4];
    for (i32 i = 0; i < 8 * 8; ++i) {
      const bool odd = (a.rows ? i / 8 : i % 8) % 2 == 1;
      const u8 c[4] = {u8(odd ? 0 : 255), 0, u8(odd ? 255 : 0), 255};
      memcpy(texels + i * 4, c, 4);
    }
    render::image::create_from_data(a.image, texels, sizeof texels, 8, 8, render::PixelFormat::rgba8Unorm,
                                    id(a.rows ? "world.sprite.rows" : "world.sprite.columns"));
  }
  if (!axes[0].image || !axes[1].image) {
    for (Axis& a : axes)
      if (a.image) render::image::destroy(a.image);
    return EXPECT("two 8 x 8 images are made", false);
  }
  // Targets stored bottom-up read back their lowest row first: pixel row 8 of the read-back
  // then lies above the centre, and the texel row above the edge (row 3) is read last.
  const bool bottom_up = settings::initialized() && settings::get_bool(render::backend::kTargetsBottomUpSetting, false);
  const f32 row_8 = bottom_up ? 0.0625f : -0.0625f;
  // 'r' and 'b' exact, 'm' a blend of the two, '?' anything else.
  auto kind = [](const u8* p) {
    if (p[1] > 2) return '?';
    if (p[0] >= 253 && p[2] <= 2) return 'r';
    if (p[0] <= 2 && p[2] >= 253) return 'b';
    if (p[0] >= 40 && p[0] <= 215 && p[2] >= 40 && p[2] <= 215) return 'm';
    return '?';
  };
  struct Case {
    const char* name;
    const char* fields;
    const char* want;  // pixels 7, 8 and 9 into texels 3 and 4; 'x' is 'r' or 'b'
    const char* alt;   // the basis alt it draws on, null for the effect basis
  };
#define VORN_SPRITE_HSV "HSV = { enabled = true mode = \"relative\" }"
  const Case cases[] = {
      {"plain", "", "mmm", "plain"},
      {"pixelated", "pixelated = true", "bxr", "pixelated"},
      {"anti-aliased", "pixelated = true advanced = { pixelated_aa = true }", "bmr", "pixelated_aa"},
      {"anti-aliasing alone", "advanced = { pixelated_aa = true }", "mmm", "plain"},
      {"effect plain", "advanced = { " VORN_SPRITE_HSV " }", "mmm", nullptr},
      {"effect pixelated", "pixelated = true advanced = { " VORN_SPRITE_HSV " }", "bxr", nullptr},
      {"effect anti-aliased", "pixelated = true advanced = { pixelated_aa = true " VORN_SPRITE_HSV " }", "bmr", nullptr},
  };
#undef VORN_SPRITE_HSV
  for (const Case& c : cases) {
    for (const Axis& a : axes) {
      const std::string name = std::string(c.name) + " " + a.name;
      SpriteRecord* r = s.sprite(name.c_str(), (std::string("size = [8 8] ") + c.fields).c_str(), 0, a.image);
      if (!r) {
        EXPECT("a sprite is made: " + name, false);
        continue;
      }
      if (&c == cases && &a == axes) {
        // The basis's image input names no sampler, so it has the default sampler state rather
        // than none, which would leave each device to pick its own.
        const render::MaterialInput* in = render::material::find_input(r->material, input::image);
        u32 sampler = 0;
        if (in && in->values) memcpy(&sampler, in->values + 4, 4);
        EXPECT("the sprite's image samples through the default sampler state",
               sampler != 0 && sampler == render::get_sampler_state(id("vorn: sampler/linear_clamp")));
      }
      if (&a == axes)
        EXPECT(std::string(c.name) + ": draws on the " + (c.alt ? c.alt : "effect") + " alt",
               render::material::basis_of(r->material) == render::material::alt_of(kBasis, c.alt ? id(c.alt) : 0));
      set_world(s.entity_of(name.c_str()), a.rows ? moved_to(0, row_8) : moved_to(0.0625f, 0));
      i32 size = 0;
      char* px = draw_read(s, &size);
      std::string got;
      for (i32 i : {7, 8, 9}) {
        const i32 x = a.rows ? kDrawSize / 2 : i, y = a.rows ? i : kDrawSize / 2;
        got += px ? kind((const u8*)px + (y * kDrawSize + x) * 4) : '?';
      }
      if (a.rows && bottom_up) std::swap(got[0], got[2]);
      free(px);
      bool ok = got.size() == 3;
      for (i32 i = 0; i < 3 && ok; ++i)
        ok = c.want[i] == 'x' ? (got[i] == 'r' || got[i] == 'b') : got[i] == c.want[i];
      EXPECT(name + ": pixels 7 to 9 read " + got + ", want " + c.want, ok);
      destroy(s.entity_of(name.c_str()));
      process_pending_destroys();
    }
  }
  for (Axis& a : axes) render::image::destroy(a.image);
}

void shapes_case() {
  if (!ready("shapes")) return;
  Stage s;
  test::Shape2DAssets shapes;
  const ID32 square = shapes.add("sq", "paths = [ { points = [ [-0.5 -0.5] [0.5 -0.5] [0.5 0.5] [-0.5 0.5] ] } ]");
  const ID32 line = shapes.add("line", "paths = [ { points = [ [-0.5 -0.5] [0.5 0.5] ] } ]");
  const ID32 broken = shapes.add("bowtie", "paths = [ { points = [ [-0.5 -0.5] [0.5 0.5] [0.5 -0.5] [-0.5 0.5] ] } ]");
  std::string huge = "paths = [ { points = [";
  for (i32 i = 0; i <= kMaxShapePoints; ++i) huge += " [0 0]";
  huge += " ] } ]";
  const ID32 big = shapes.add("big", huge);
  std::string at_cap = "paths = [ { points = [";
  for (i32 i = 0; i < kMaxShapePoints; ++i) at_cap += " [0 0]";
  at_cap += " ] } ]";
  const ID32 full = shapes.add("full", at_cap);
  auto with_shape = [&](const char* name, ID32 shape) {
    SpriteRecord* r = s.sprite(name, "size = [10 10]");
    if (!r) return r;
    r->shape = shape;
    build_mesh(s.data(), s.store(), *r);
    update_geometry(s.data(), s.store(), *r);
    return r;
  };
  SpriteRecord* a = with_shape("a", square);
  SpriteRecord* b = with_shape("b", square);
  EXPECT("two sprites with one shape share one cache entry",
         a && b && a->shape_entry && a->shape_entry == b->shape_entry && vn::hash::size(s.store().shape_cache) == 1);
  EXPECT("a shape sprite draws the entry's vertices in mode 2",
         a && a->shape_entry && render::geometry::get_vertices(a->geometry) == a->shape_entry->vertices &&
             a->shape_mesh->index_count == 6 && row_value<u32>(*a, input::geometry_mode) == kModeShape);
  if (a && a->shape_entry && device_is_none()) {
    VORN_SKIP(kSuite, "shapes/cache entry buffers read back", "device is none");
  } else if (a && a->shape_entry) {
    // The entry's own buffers: the outline moved into the unit square, every vertex white, so
    // the sprite's colour alone tints it.
    glm::vec4 pos[4], colors[4];
    render::vertex_buffer_get_data(a->shape_entry->buffers[0], pos, (i32)sizeof pos, 0);
    render::vertex_buffer_get_data(a->shape_entry->buffers[1], colors, (i32)sizeof colors, 0);
    const glm::vec4 want[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
    bool held = true;
    for (i32 i = 0; i < 4; ++i) held = held && pos[i] == want[i] && colors[i] == glm::vec4(1);
    EXPECT("a shape's cache entry holds its outline in the unit square, each vertex white", held);
    bool bundled = true;
    for (i32 slot = 0; slot < 3; ++slot)
      bundled = bundled && a->shape_entry->buffers[slot] &&
                render::vertices_get_buffer(a->shape_entry->vertices, slot) == a->shape_entry->buffers[slot];
    EXPECT("the entry's vertices draw its three buffers, one a slot", bundled);
    // The square's two triangles as 32-bit indices (index type 2), each of its four corners.
    const render::IndexBuffer ib = render::vertices_get_index_buffer(a->shape_entry->vertices);
    u32 indices[6] = {9, 9, 9, 9, 9, 9};
    if (ib) render::index_buffer_get_data(ib, indices, (i32)sizeof indices, 0);
    u32 corners = 0;
    for (u32 i : indices) corners |= i < 4 ? 1u << i : 1u << 4;
    EXPECT("the entry's index buffer holds the two triangles as 32-bit indices over the four corners",
           ib && render::vertices_get_index_type(a->shape_entry->vertices) == 2 &&
               render::index_buffer_get_size(ib) == 6 * 4 && corners == 15);
  }
  // On a material of its own the shape's uvs are its points across the uv rect, v downwards.
  {
    render::Material custom = 0;
    render::material::create(custom, id("vorn: material_basis/solid"), 0);
    SpriteRecord* c = custom ? s.sprite("own shape", "size = [10 10] uv = [0.25 0.125 0.75 1]", custom) : nullptr;
    if (c) {
      c->shape = square;
      build_mesh(s.data(), s.store(), *c);
      update_geometry(s.data(), s.store(), *c);
    }
    if (!c || !c->shape_mesh || device_is_none() || !c->vertex_buffers[2]) {
      VORN_SKIP(kSuite, "shapes/own uvs read back", "device is none");
    } else {
      const i32 n = c->shape_mesh->point_count;
      std::vector<glm::vec4> uvs((size_t)n);
      render::vertex_buffer_get_data(c->vertex_buffers[2], uvs.data(), (i32)(n * sizeof(glm::vec4)), 0);
      bool mapped = n == 4;
      for (i32 i = 0; i < n; ++i) {
        const glm::vec2 m = c->shape_mesh->points[i] + glm::vec2(0.5f);
        mapped = mapped && same(uvs[(size_t)i], {0.25f + m.x * 0.5f, 0.125f + (1 - m.y) * 0.875f, 0, 0});
      }
      EXPECT("an own-material shape's uvs are its points across the uv rect", mapped);
    }
    // The shape taken away again: the sprite draws its own quad, not the shape's shared vertices.
    if (c && c->shape_entry) {
      const render::Vertices shared = c->shape_entry->vertices;
      c->shape = 0;
      build_mesh(s.data(), s.store(), *c);
      update_geometry(s.data(), s.store(), *c);
      const render::Vertices now = render::geometry::get_vertices(c->geometry);
      EXPECT("an own-material sprite whose shape is taken away draws six vertices of its own bundle again",
             now && now != shared && now != s.store().quad_vertices && render::geometry::get_vert_count(c->geometry) == 6 &&
                 render::vertices_get_buffer(now, 0) == c->vertex_buffers[0]);
    }
    if (c) destroy(s.entity_of("own shape"));
    if (custom) render::material::destroy(custom);
  }
  {
    // Two points are no outline (the quad, without a warning); three are the least, a triangle.
    const ID32 triangle = shapes.add("triangle", "paths = [ { points = [ [-0.5 -0.5] [0.5 -0.5] [0 0.5] ] } ]");
    SpriteRecord* l = nullptr;
    SpriteRecord* t = nullptr;
    const i32 quiet = test::count_problem_lines("drawn as the quad", [&] {
      l = with_shape("line", line);
      t = with_shape("triangle", triangle);
    });
    EXPECT("a two-point shape keeps the quad without a warning", quiet == 0 && l && !l->shape_entry && !l->shape_mesh);
    EXPECT("a three-point shape draws its one triangle",
           t && t->shape_mesh && t->shape_mesh->index_count == 3 &&
               render::geometry::get_vertices(t->geometry) == t->shape_entry->vertices &&
               row_value<u32>(*t, input::geometry_mode) == kModeShape);
  }
  i32 capped = 0;
  const u64 cached = vn::hash::size(s.store().shape_cache);
  i32 warned = test::count_problem_lines("drawn as the quad", [&] {
    SpriteRecord* n = with_shape("nan", broken);
    SpriteRecord* n2 = with_shape("nan2", broken);
    SpriteRecord* h = nullptr;
    capped = test::count_problem_lines("has more outline points than the cap", [&] {
      h = with_shape("big", big);
      with_shape("full", full);  // as many points as the cap: refused only as a flat outline
    });
    // Adds may move the records: read them again after the last.
    n = find(s.data(), s.entity_of("nan"));
    n2 = find(s.data(), s.entity_of("nan2"));
    h = find(s.data(), s.entity_of("big"));
    EXPECT("a refused shape leaves no cache entry",
           n && n2 && h && !n->shape_entry && !h->shape_entry && vn::hash::size(s.store().shape_cache) == cached &&
               render::geometry::get_vertices(n->geometry) == s.store().quad_vertices);
  });
  EXPECT("a refused shape warns once per shape and world, a shape past the point cap for the cap", warned == 3 && capped == 1);
}

// A material of an instanced fixture basis that has none of the sprite's inputs (the geometry
// fixture's "Tint" block, instanced at material rate).
render::Material instanced_own_material() {
  using namespace render::test;
  const std::vector<uint8_t> bytes = geo_library_bytes();
  render::define_zede_library(kGeoLib, bytes.data(), (i32)bytes.size());
  render::define_vertex_format(kGeoFormat, geo_format());
  const render::MaterialBasis basis = render::define_basis_from(
      geo_id("world.sprite: basis/instanced"), geo_basis_desc(kGeoFormat, "geo_vs", "geo_fs", geo_id("test: layer/main")));
  render::Material m = 0;
  if (basis) render::create_material_from_basis(m, *render::current(), basis);
  return m;
}

// The rect, uv rect and edges of an instance row of a slice sprite.
struct RowCell {
  glm::vec4 rect{0}, uv{0}, edges{0};
};
RowCell row_cell(const SpriteRecord& r, i32 i) {
  RowCell out;
  const render::RenderInstance row = render::instances::at(r.geometry, i);
  const std::pair<ID32, glm::vec4*> fields[] = {
      {input::rect, &out.rect}, {input::uv, &out.uv}, {input::slice_edges, &out.edges}};
  for (auto [name, to] : fields)
    if (const u8* v = render::instances::input_value(r.geometry, row, name)) memcpy(to, v, sizeof(glm::vec4));
  return out;
}

// Each active row's world is `world` times the unit quad placed on the row's rect.
bool rows_follow(const SpriteRecord& r, const render::float4x4& world) {
  const i32 n = render::instances::active(r.geometry);
  for (i32 i = 0; i < n; ++i) {
    const glm::vec4 c = row_cell(r, i).rect;
    const render::float4x4 m = render::instances::get_world(r.geometry, render::instances::at(r.geometry, i));
    const f32 x = world.m[0][0] * c.x + world.m[1][0] * c.y + world.m[3][0];
    const f32 y = world.m[0][1] * c.x + world.m[1][1] * c.y + world.m[3][1];
    if (std::fabs(m.m[3][0] - x) > 1e-4f || std::fabs(m.m[3][1] - y) > 1e-4f ||
        std::fabs(m.m[0][0] - world.m[0][0] * (c.z - c.x)) > 1e-4f ||
        std::fabs(m.m[1][1] - world.m[1][1] * (c.w - c.y)) > 1e-4f)
      return false;
  }
  return n > 0;
}

void slices_case() {
  if (!ready("slices")) return;
  Stage s;
  test::SliceAssets slices;
  const ID32 nine = slices.add("nine", "columns = [ { size = 0.25 fill = fixed } { size = 0.5 } { size = 0.25 fill = fixed } ]\n"
                                       "rows = [ { size = 0.25 fill = fixed } { size = 0.5 } { size = 0.25 fill = fixed } ]");
  const ID32 odd = slices.add("odd", "columns = [ { size = -2 } { size = 1 } ] rows = [ { size = 1 } ] scale = 0");
  const ID32 two = slices.add("two", "columns = [ { size = 1 } { size = 1 } ] rows = [ { size = 1 } ]");
  SpriteRecord* r = s.sprite("nine", "size = [40 20]");
  if (!r) return EXPECT("a sprite is made", false);
  r->slice = nine;
  update_geometry(s.data(), s.store(), *r);
  EXPECT("a nine-slice on the shared material draws the unit quad once a cell, one instance row each",
         render::geometry::get_vert_count(r->geometry) == 6 && render::instances::active(r->geometry) == 9 &&
             !render::instances::automatic(r->geometry) &&
             render::geometry::get_vertices(r->geometry) == s.store().quad_vertices &&
             row_value<u32>(*r, input::geometry_mode) == kModeQuad);
  const render::Bounds b = render::geometry::get_aabb(r->geometry);
  EXPECT("its bounds are the box", b.radius[0] == 20 && b.radius[1] == 10 && b.center[0] == 0 && b.center[1] == 0);
  // Picking and the set's tree place the unit quad by the local matrix: over the 40 x 20 box.
  const render::float4x4 sliced_local = render::geometry::get_local(r->geometry);
  EXPECT("its local matrix puts the unit quad on the box, 40 wide and 20 high from (-20, -10)",
         sliced_local.m[0][0] == 40 && sliced_local.m[1][1] == 20 && sliced_local.m[3][0] == -20 &&
             sliced_local.m[3][1] == -10);
  glm::vec4 span(1e9f, 1e9f, -1e9f, -1e9f);
  bool edges_in_box = true;
  for (i32 i = 0; i < 9; ++i) {
    const RowCell c = row_cell(*r, i);
    span = glm::vec4(std::min(span.x, c.rect.x), std::min(span.y, c.rect.y), std::max(span.z, c.rect.z),
                     std::max(span.w, c.rect.w));
    const glm::vec4 want((c.rect.x + 20) / 40, (10 - c.rect.w) / 20, (c.rect.z + 20) / 40, (10 - c.rect.y) / 20);
    edges_in_box = edges_in_box && glm::all(glm::lessThan(glm::abs(c.edges - want), glm::vec4(1e-5f)));
  }
  const glm::vec4 first = row_cell(*r, 0).edges, last = row_cell(*r, 8).edges;
  EXPECT("the rows' rects tile the box and their edges are normalised to it",
         same(span, {-20, -10, 20, 10}) && edges_in_box && first.x == 0 && first.y == 0 && last.z == 1 && last.w == 1);
  // An atlas without a rect named slices the sprite's image, cell for cell as without the atlas.
  {
    const u32 atlas = render::atlas::create(glm::vec2(64, 64), 0);
    render::atlas::rect_add(atlas, id("nine's rect"), glm::vec4(0), glm::vec4(0, 0, 32, 16), false);
    SpriteRecord* on_atlas = s.sprite("nine on an atlas", "size = [40 20]");
    if (on_atlas) {
      on_atlas->atlas = atlas;
      on_atlas->slice = nine;
      update_geometry(s.data(), s.store(), *on_atlas);
    }
    bool alike = on_atlas && render::instances::active(on_atlas->geometry) == 9;
    for (i32 i = 0; alike && i < 9; ++i) {
      const RowCell a = row_cell(*on_atlas, i), b = row_cell(*r, i);
      alike = same(a.rect, b.rect) && same(a.uv, b.uv) && same(a.edges, b.edges);
    }
    EXPECT("a nine-slice with an atlas but no rect named lays out its image's cells, as without the atlas", alike);
    destroy(s.entity_of("nine on an atlas"));
    render::atlas::destroy(atlas);
  }
  // A box under one unit each way normalises its edges the same way.
  {
    SpriteRecord* small = s.sprite("small nine", "size = [0.5 0.75]");
    if (small) {
      small->slice = nine;
      update_geometry(s.data(), s.store(), *small);
    }
    bool small_edges = small && render::instances::active(small->geometry) == 9;
    for (i32 i = 0; small_edges && i < 9; ++i) {
      const RowCell c = row_cell(*small, i);
      const glm::vec4 want((c.rect.x + 0.25f) / 0.5f, (0.375f - c.rect.w) / 0.75f, (c.rect.z + 0.25f) / 0.5f,
                           (0.375f - c.rect.y) / 0.75f);
      small_edges = glm::all(glm::lessThan(glm::abs(c.edges - want), glm::vec4(1e-5f)));
    }
    EXPECT("a 0.5 x 0.75 nine-slice's edges are normalised to its box",
           small_edges && row_cell(*small, 8).edges.z == 1 && row_cell(*small, 8).edges.w == 1);
    destroy(s.entity_of("small nine"));
  }
  // An auto-sized slice given an image of another size lays its cells out over the new box.
  {
    const u8 texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    render::Image wide = 0;
    render::image::create_from_data(wide, texels, sizeof texels, 4, 1, render::PixelFormat::rgba8Unorm,
                                    id("world.sprite.slice.wide"));
    const Entity a = entity::create_named(s.w, id("auto nine"));
    create_at(a, s.image, 40, 20);
    set_slice(a, nine, SpriteSource::api);
    set_auto_size(a, true, SpriteSource::api);
    if (wide) set_image(a, wide, SpriteSource::api, false);
    SpriteRecord* ar = find(a);
    glm::vec4 box(1e9f, 1e9f, -1e9f, -1e9f);
    const i32 n = ar ? render::instances::active(ar->geometry) : 0;
    for (i32 i = 0; i < n; ++i) {
      const glm::vec4 c = row_cell(*ar, i).rect;
      box = glm::vec4(std::min(box.x, c.x), std::min(box.y, c.y), std::max(box.z, c.z), std::max(box.w, c.w));
    }
    EXPECT("an auto-sized nine-slice takes a 4 x 1 image's size and its rows tile that box",
           wide && n == 9 && get_size(a) == glm::vec2(4, 1) && same(box, {-2, -0.5f, 2, 0.5f}));
    destroy(a);
    if (wide) render::image::destroy(wide);
  }
  {
    // An input of a slice goes to its rows: every cell takes the colour, and nothing falls
    // through to the shared material's warning.
    const glm::vec4 tint(0.25f, 0.5f, 0.75f, 1);
    const i32 warned = test::count_problem_lines(
        "did not reach geometry", [&] { set_color(s.entity_of("nine"), tint, SpriteSource::api); });
    bool every = render::instances::count(r->geometry) == 9;
    for (i32 i = 0; i < render::instances::count(r->geometry); ++i) {
      glm::vec4 c(0);
      const u8* v = render::instances::input_value(r->geometry, render::instances::at(r->geometry, i), input::color);
      if (v) memcpy(&c, v, sizeof c);
      every = every && v && same(c, tint);
    }
    EXPECT("set_color on a nine-slice reaches each of its nine rows without a warning", warned == 0 && every);
  }

  // Two equal columns (no inset while pixelated): the right cell shows the right half of the
  // image, and flip_x mirrors both the place and the uv.
  SpriteRecord* h = s.sprite("halves", "size = [20 10] origin = [0 0] pixelated = true");
  if (h) {
    h->slice = two;
    update_geometry(s.data(), s.store(), *h);
    const RowCell left = row_cell(*h, 0), right = row_cell(*h, 1);
    EXPECT("each row has its cell's rect and uv rect",
           render::instances::active(h->geometry) == 2 && same(left.rect, {0, 0, 10, 10}) &&
               same(right.rect, {10, 0, 20, 10}) && same(left.uv, {0, 0, 0.5f, 1}) && same(right.uv, {0.5f, 0, 1, 1}));
    {
      // The same halves on a rotated rect placed at (3, 5) in its frame: each cell moves by that
      // offset (right and down), and the uv runs crosswise, v across the box and u down it.
      const u32 atlas = render::atlas::create(glm::vec2(64, 64), 0);
      render::atlas::rect_add(atlas, id("turned halves"), glm::vec4(3, 5, 16, 24), glm::vec4(0, 0, 8, 16), true);
      const glm::vec2 o = render::atlas::rect_get_region(atlas, id("turned halves"),
                                                         render::atlas::region_is_trimmed(id("full")))
                              .offset;
      SpriteRecord* t = s.sprite("turned halves", "size = [20 10] origin = [0 0] pixelated = true "
                                                  "atlas_image_id = \"turned halves\" atlas_region = \"full\"");
      if (t) {
        t->atlas = atlas;
        t->slice = two;
        update_geometry(s.data(), s.store(), *t);
      }
      const RowCell tl = t ? row_cell(*t, 0) : RowCell{}, tr = t ? row_cell(*t, 1) : RowCell{};
      EXPECT("on a rect at (3, 5) in its frame each cell moves 3 right and 5 down",
             t && o == glm::vec2(3, 5) && render::instances::active(t->geometry) == 2 &&
                 same(tl.rect, {3, -5, 13, 5}) && same(tr.rect, {13, -5, 23, 5}));
      EXPECT("on a rotated rect each cell's uv runs crosswise",
             t && same(tl.uv, {1, 0, 0, 0.5f}) && same(tr.uv, {1, 0.5f, 0, 1}) &&
                 row_value<u32>(*t, input::rotated) == 1);
      if (t) destroy(s.entity_of("turned halves"));
      render::atlas::destroy(atlas);
    }
    render::float4x4 world{};
    for (i32 i = 0; i < 4; ++i) world.m[i][i] = 1;
    world.m[0][0] = 2;
    world.m[3][0] = 100;
    world.m[3][1] = -5;
    set_world(s.entity_of("halves"), world);
    EXPECT("set_world places every row's unit quad on its cell in the new world",
           rows_follow(*h, world) && render::instances::get_world(h->geometry, render::instances::at(h->geometry, 1)).m[3][0] == 120);
    {
      // A world already turned, scaled per axis and moved: each row's world is that world
      // times the row's placement, every element of it (a transposed or swapped term shows).
      glm::mat4 turned = glm::translate(glm::mat4(1.0f), glm::vec3(30, -12, 4)) *
                         glm::mat4_cast(glm::angleAxis(0.6f, glm::normalize(glm::vec3(0.3f, -0.2f, 1.0f)))) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 0.5f, 3.0f));
      render::float4x4 w{};
      memcpy(&w, &turned, sizeof w);
      set_world(s.entity_of("halves"), w);
      bool whole = render::instances::active(h->geometry) == 2;
      for (i32 i = 0; i < 2; ++i) {
        const glm::vec4 c = row_cell(*h, i).rect;
        const glm::mat4 want = turned * glm::translate(glm::mat4(1.0f), glm::vec3(c.x, c.y, 0)) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(c.z - c.x, c.w - c.y, 1.0f));
        const render::float4x4 got = render::instances::get_world(h->geometry, render::instances::at(h->geometry, i));
        for (i32 col = 0; col < 4; ++col)
          for (i32 row = 0; row < 4; ++row) whole = whole && std::fabs(got.m[col][row] - want[col][row]) <= 1e-4f;
      }
      EXPECT("under a turned, scaled and moved world each row's world is that world times its placement", whole);
      set_world(s.entity_of("halves"), world);
    }
    blocks::parse_fields_vn_text(s.block, h->instance, "flip_x = true", 13);
    update_geometry(s.data(), s.store(), *h);
    EXPECT("flip_x puts the left half of the image in the right cell",
           same(row_cell(*h, 0).rect, {10, 0, 20, 10}) && same(row_cell(*h, 0).uv, {0.5f, 0, 0, 1}) &&
               rows_follow(*h, world));
  }
  // Two equal rows: flip_y puts the first cell where the second was, its v running the
  // other way; x is left alone.
  const ID32 stacked = slices.add("stacked", "columns = [ { size = 1 } ] rows = [ { size = 1 } { size = 1 } ]");
  SpriteRecord* v = s.sprite("stacked", "size = [10 20] origin = [0 0] pixelated = true");
  if (v) {
    v->slice = stacked;
    update_geometry(s.data(), s.store(), *v);
    const RowCell top = row_cell(*v, 0), bottom = row_cell(*v, 1);
    blocks::parse_fields_vn_text(s.block, v->instance, "flip_y = true", 13);
    update_geometry(s.data(), s.store(), *v);
    const RowCell flipped = row_cell(*v, 0);
    EXPECT("flip_y puts the first row's cell in the second's place with its v swapped, x kept",
           render::instances::active(v->geometry) == 2 && !same(top.rect, bottom.rect) && same(flipped.rect, bottom.rect) &&
               same(flipped.uv, {top.uv.x, top.uv.w, top.uv.z, top.uv.y}) && top.uv.y != top.uv.w &&
               row_value<glm::uvec2>(*v, input::flip) == glm::uvec2(0, 1));
  }
  // The pixel snap moves a slice's corner to whole units: (-2.5, 2.5) to (-3, 3).
  if (settings::initialized()) {
    SpriteRecord* snapped = s.sprite("snapped halves", "size = [5 5] origin = [0.5 0.5] pixelated = true");
    if (snapped) {
      snapped->slice = two;
      const bool was = settings::get_bool(kSettingPixelSnap, false);
      settings::set_bool(kSettingPixelSnap, false, false);
      update_geometry(s.data(), s.store(), *snapped);
      const glm::vec4 loose = row_cell(*snapped, 0).rect;
      settings::set_bool(kSettingPixelSnap, true, false);
      update_geometry(s.data(), s.store(), *snapped);
      const glm::vec4 whole = row_cell(*snapped, 0).rect;
      settings::set_bool(kSettingPixelSnap, was, false);
      EXPECT("with the pixel snap on a slice's first cell starts at (-3, 3) rather than (-2.5, 2.5)",
             loose.x == -2.5f && loose.w == 2.5f && whole.x == -3.0f && whole.w == 3.0f);
    }
  }


  render::Material custom = 0;
  render::material::create(custom, id("vorn: material_basis/solid"), 0);
  if (!custom) {
    VORN_SKIP(kSuite, "slices/own buffers", "the engine has no solid basis");
  } else {
    SpriteRecord* own = s.sprite("own nine", "size = [40 20] color = [0.5 0.25 1 1]", custom);
    if (own) {
      own->slice = nine;
      update_geometry(s.data(), s.store(), *own);
    }
    EXPECT("a slice on a material without the geometry-mode input draws six vertices a cell from its own bundle",
           own && render::geometry::get_vert_count(own->geometry) == 54 &&
               render::geometry::get_vertices(own->geometry) != s.store().quad_vertices &&
               render::instances::count(own->geometry) <= 1);
    // Read back, the 54 vertices tile the box and each holds the sprite's colour.
    if (device_is_none()) {
      VORN_SKIP(kSuite, "slices/own buffers read back", "device is none");
    } else if (own) {
      std::vector<glm::vec4> pos(54), colors(54);
      render::vertex_buffer_get_data(own->vertex_buffers[0], pos.data(), (i32)(54 * sizeof(glm::vec4)), 0);
      render::vertex_buffer_get_data(own->vertex_buffers[1], colors.data(), (i32)(54 * sizeof(glm::vec4)), 0);
      glm::vec4 span(1e9f, 1e9f, -1e9f, -1e9f);
      bool tinted = true;
      for (i32 i = 0; i < 54; ++i) {
        span = glm::vec4(std::min(span.x, pos[i].x), std::min(span.y, pos[i].y), std::max(span.z, pos[i].x),
                         std::max(span.w, pos[i].y));
        tinted = tinted && same(colors[i], {0.5f, 0.25f, 1, 1});
      }
      EXPECT("the own bundle's 54 vertices span the box, each in the sprite's colour",
             same(span, {-20, -10, 20, 10}) && tinted && same(pos[53], {20, -10, 0, 1}));
      // Within each cell the uv follows the corner: u grows to the right, v downwards.
      std::vector<glm::vec4> uvs(54);
      render::vertex_buffer_get_data(own->vertex_buffers[2], uvs.data(), (i32)(54 * sizeof(glm::vec4)), 0);
      bool follows = true;
      for (i32 q = 0; q < 9; ++q)
        for (i32 a = 0; a < 6; ++a)
          for (i32 b = 0; b < 6; ++b) {
            const glm::vec4 &pa = pos[q * 6 + a], &pb = pos[q * 6 + b], &ua = uvs[q * 6 + a], &ub = uvs[q * 6 + b];
            if (pa.x < pb.x) follows = follows && ua.x < ub.x;
            if (pa.y > pb.y) follows = follows && ua.y < ub.y;
          }
      EXPECT("each cell's uv runs with its corners, across and down", follows);
    }
    // A nine-slice drawn on the shared quad, then given an own material of an instanced basis
    // without the geometry-mode input: its cell rows give way to the geometry's one automatic
    // row over its 54 vertices (each row would draw the whole slice again at its cell). The
    // fixture basis's empty stages link on no device but the null one.
    if (!device_is_none()) {
      VORN_SKIP(kSuite, "slices/own instanced material", "the fixture basis links on the null device only");
    } else {
      const render::Material instanced = instanced_own_material();
      SpriteRecord* moved = s.sprite("nine moved", "size = [40 20]");
      const Entity me = s.entity_of("nine moved");
      if (moved) {
        moved->slice = nine;
        update_geometry(s.data(), s.store(), *moved);
      }
      const bool rows_first =
          moved && render::instances::active(moved->geometry) == 9 && !render::instances::automatic(moved->geometry);
      if (instanced) set_material(me, instanced, SpriteSource::api);
      moved = find(me);
      EXPECT("a nine-slice moved from the shared quad to an own instanced material draws its 54 vertices on one "
             "automatic row",
             instanced && rows_first && moved && render::instances::automatic(moved->geometry) &&
                 render::instances::count(moved->geometry) == 1 && render::geometry::get_vert_count(moved->geometry) == 54);
      destroy(me);
      if (instanced) render::material::destroy(instanced);
    }
    // The slice cleared, the own bundle draws its one quad; on the shared material, the unit quad.
    const Entity own_e = s.entity_of("own nine");
    set_slice(own_e, 0, SpriteSource::api);
    own = find(own_e);
    const u64 plain_count = own ? render::geometry::get_vert_count(own->geometry) : 0;
    const SpriteRecord* plain = s.sprite("shared source", "size = [8 8]");
    const render::Material shared = plain ? plain->shared_material : 0;
    if (shared) set_material(own_e, shared, SpriteSource::api);
    own = find(own_e);
    EXPECT("with the slice cleared the own bundle draws six vertices, and six again on the world's quad",
           plain_count == 6 && shared && own && render::geometry::get_vertices(own->geometry) == s.store().quad_vertices &&
               render::geometry::get_vert_count(own->geometry) == 6);
    destroy(own_e);
    destroy(s.entity_of("shared source"));
    render::material::destroy(custom);
  }

  vn::Array<geometry::SliceSegment> columns(vn::default_allocator()), rows(vn::default_allocator());
  f32 scale = 0;
  read_slice(odd, columns, rows, scale);
  EXPECT("a negative size reads as 0 and a scale of 0 as 1",
         columns.count == 2 && columns[0].size == 0 && columns[1].size == 1 && scale == 1);
  r->slice = id("missing slice");
  update_geometry(s.data(), s.store(), *r);
  EXPECT("a missing slice asset yields no cells", render::instances::active(r->geometry) == 0 &&
                                                      !render::instances::automatic(r->geometry));
  // A plain sprite (its one automatic row) given a missing slice draws no row either.
  if (SpriteRecord* fresh = s.sprite("plain then missing slice", "size = [8 8]")) {
    const bool was_automatic = render::instances::automatic(fresh->geometry);
    fresh->slice = id("missing slice");
    update_geometry(s.data(), s.store(), *fresh);
    EXPECT("a plain sprite given a missing slice drops its automatic row",
           was_automatic && render::instances::active(fresh->geometry) == 0 &&
               !render::instances::automatic(fresh->geometry));
  }
}

// --- materials -----------------------------------------------------------------------------------

// The shared material's key, one input at a time: a sprite differing from the first by one
// field draws from a material of its own when the material reads that field (the blend,
// sampling, an effect, the image and the input it is bound to), and from the first's when the
// field is a per-sprite input (colour, size, uv, flips).
void shared_key_case() {
  if (!ready("shared key")) return;
  Stage s;
  const SpriteRecord* first = s.sprite("key first");
  if (!first || !s.image) return EXPECT("a sprite on the logo is made", false);
  const render::Material shared = first->material;  // records move as sprites are added
  struct Row {
    const char* what;
    const char* fields;
    bool apart;
  };
  const Row rows[] = {
      {"the blend", "blend = \"additive\"", true},
      {"pixelated", "pixelated = true", true},
      {"pixelated and smoothed", "pixelated = true advanced = { pixelated_aa = true }", true},
      {"an effect", "advanced = { outline = { enabled = true } }", true},
      {"the image input", "advanced = { material_input = \"sprite.dissolve_image\" }", true},
      {"the colour", "color = [1 0 0 1]", false},
      {"the size", "size = [3 2]", false},
      {"the uv", "uv = [0 0 0.5 0.25]", false},
      {"a flip", "flip_x = true", false},
  };
  i32 n = 0;
  for (const Row& r : rows) {
    SpriteRecord* x = s.sprite(fmt::format("key row {}", n++).c_str(), r.fields);
    EXPECT(std::string(r.what) + (r.apart ? ": a material of its own" : ": the first sprite's material"),
           x && x->draws_shared() && (r.apart ? x->material != shared : x->material == shared));
  }
  SpriteRecord* named = s.sprite("key named input", "advanced = { material_input = \"sprite.dissolve_image\" }");
  EXPECT("the image sits in the input the sprite names",
         named && render::material::get_input_image(named->material, input::dissolve_image) == s.image);
  const render::Image white = render::image::white();
  SpriteRecord* other = s.sprite("key other image", "", 0, white);
  EXPECT("another image: a material of its own", white && white != s.image && other && other->material != shared);
}

void materials_case() {
  if (!ready("materials")) return;
  Stage s;
  SpriteRecord* a = s.sprite("a");
  SpriteRecord* b = s.sprite("b", "color = [1 0 0 1] size = [3 3]");
  if (!a || !b) return EXPECT("sprites are made", false);
  // Sprites without a palette or gradient draw on the plain alts.
  const render::MaterialBasis base = render::material::alt_of(kBasis, id("plain"));
  if (settings::initialized()) {
    const bool was = settings::get_bool(render::kSettingInstancingTrace, false);
    settings::set_bool(render::kSettingInstancingTrace, true, false);
    test::LogCapture log;
    s.sprite("traced", "blend = \"alpha_premultiplied\"");
    s.sprite("traced again", "blend = \"alpha_premultiplied\"");
    settings::set_bool(render::kSettingInstancingTrace, was, false);
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("sprite shared material"); at != std::string::npos;
         at = text.find("sprite shared material", at + 1))
      lines += 1;
    EXPECT("with the instancing debug setting on, one line per created shared material", lines == 1);
  }
  EXPECT("two sprites on one image share the plain alt", base && a->material == b->material && a->draws_shared() &&
                                                             render::material::basis_of(a->material) == base);
  const render::Material alpha = a->material;
  a->write_id(SpriteSource::api, path(Field::blend), id("additive"));
  get_shared_material(a->shared_material, s.store(), *a);
  a->material = a->shared_material;
  const render::MaterialBasis additive = render::material::alt_of(kBasis, id("additive_plain"));
  EXPECT("\"additive\" moves one to the alt material",
         a->material != alpha && additive && render::material::basis_of(a->material) == additive && b->material == alpha);
  a->write_id(SpriteSource::api, path(Field::blend), id("alpha"));
  get_shared_material(a->shared_material, s.store(), *a);
  EXPECT("going back to alpha returns the same handle", a->shared_material == alpha);
  if (s.image)
    EXPECT("the shared material takes the image", render::material::get_input_image(alpha, input::image) == s.image);

  SpriteRecord* g = s.sprite("g", "advanced = { gradient = { angle = 180 shape = \"diamond\" repeat = \"repeat\" "
                                  "world_time = true } }");
  if (!g) return;
  EXPECT("gradient angle 180 gives 3.1415927",
         row_value<glm::vec4>(*g, input::gradient_transform).z == 3.1415927f);
  g->gradient_row = 5;
  g->write_gradient_shape_input();
  const GradientInput gi = row_value<GradientInput>(*g, input::gradient);
  EXPECT("the gradient input is (row, 4, 1, 3)", gi.row == 5 && gi.shape == 4 && gi.repeat == 1 && gi.flags == 3);
  EXPECT("other shape and repeat ids fall back to codes 0 and 2",
         gradient_shape_code(id("star")) == 0 && repeat_code(id("wobble")) == 2 && repeat_code(id("clamp")) == 0);
  // The gradient's fragment work is only on the effect bases; row 0 (the first curve's) as any.
  for (const i32 row : {5, 0}) {
    g->gradient_row = row;
    pick_shared_material(s.store(), *g);
    const render::Material gradient_material = g->material;
    g->gradient_row = -1;
    pick_shared_material(s.store(), *g);
    EXPECT(fmt::format("gradient row {} takes the effect basis, and its loss the plain material", row),
           render::material::basis_of(gradient_material) == render::material::alt_of(kBasis, 0) && g->material == alpha);
  }

  // Each of the five effects drawn by the effect stage: on in the row it takes the effect basis,
  // its setter turning it off brings the plain material back, and on again the effect basis.
  struct EffectRow {
    const char* name;
    const char* row;
    void (*set)(Entity, bool);
  };
  const EffectRow effects[] = {
      {"outline", "advanced = { outline = { enabled = true } }",
       [](Entity e, bool on) { set_outline(e, on, glm::vec4(0, 0, 0, 1), 1, SpriteSource::api); }},
      {"shadow", "advanced = { shadow = { enabled = true } }",
       [](Entity e, bool on) { set_shadow(e, on, glm::vec2(2, -2), glm::vec4(0, 0, 0, 0.5f), 0, SpriteSource::api); }},
      {"dissolve", "advanced = { dissolve = { enabled = true } }",
       [](Entity e, bool on) { set_dissolve(e, on, 0, glm::vec4(0, 0, 1, 1), 0.5f, SpriteSource::api); }},
      {"HSV", "advanced = { HSV = { enabled = true } }",
       [](Entity e, bool on) { set_hsv(e, on, 0.5f, 1, 1, true, SpriteSource::api); }},
      {"shine", "advanced = { shine = { enabled = true } }",
       [](Entity e, bool on) { set_shine(e, on, glm::vec4(1), glm::vec2(1, 0), 0.1f, 1, 1, SpriteSource::api); }},
  };
  const render::MaterialBasis effect_basis = render::material::alt_of(kBasis, 0);
  for (const EffectRow& fx : effects) {
    SpriteRecord* e = s.sprite(fx.name, fx.row);
    if (!e) {
      EXPECT((std::string(fx.name) + ": the sprite is made").c_str(), false);
      continue;
    }
    const bool on_effects = e->draws_shared() && render::material::basis_of(e->material) == effect_basis;
    fx.set(s.entity_of(fx.name), false);
    e = find(s.entity_of(fx.name));
    const bool plain = e && e->material == alpha;
    if (e) fx.set(s.entity_of(fx.name), true);
    const bool back = e && e->draws_shared() && render::material::basis_of(e->material) == effect_basis;
    EXPECT((std::string(fx.name) + ": on takes the effect basis, off the plain material, on the effect basis again").c_str(),
           on_effects && plain && back);
  }

  // A plain sprite's sampling picks its alt in each blend; an effect keeps the blend's own alt,
  // which samples as the inputs ask.
  struct SamplingRow {
    const char* fields;
    const char* suffix;  // of the plain alt, null for the blend's effect alt
  };
  const SamplingRow samplings[] = {
      {"", "plain"},
      {"pixelated = true", "pixelated"},
      {"pixelated = true advanced = { pixelated_aa = true }", "pixelated_aa"},
      {"advanced = { pixelated_aa = true }", "plain"},
      {"pixelated = true advanced = { pixelated_aa = true outline = { enabled = true } }", nullptr},
  };
  const std::pair<const char*, const char*> blends[] = {
      {"alpha", ""}, {"additive", "additive_"}, {"alpha_premultiplied", "alpha_premultiplied_"}};
  i32 made = 0;
  for (const auto& [blend, prefix] : blends)
    for (const SamplingRow& row : samplings) {
      const std::string name = std::string("sampling ") + std::to_string(made++);
      SpriteRecord* e = s.sprite(name.c_str(), (std::string("blend = \"") + blend + "\" " + row.fields).c_str());
      const std::string alt = row.suffix ? std::string(prefix) + row.suffix : std::string(blend);
      const ID32 want = row.suffix || std::string(blend) != "alpha" ? id(alt.c_str()) : 0;
      EXPECT(std::string(blend) + " " + (*row.fields ? row.fields : "(defaults)") + ": draws on alt " + alt,
             e && e->draws_shared() && render::material::basis_of(e->material) == render::material::alt_of(kBasis, want));
    }
  // The two setters move a plain sprite between the sampling alts, the block's values (source 3)
  // as the script's, and back to the same plain material.
  {
    SpriteRecord* e = s.sprite("sampled");
    const Entity se = s.entity_of("sampled");
    auto on_alt = [&](const char* alt) {
      e = find(se);
      return e && e->draws_shared() &&
             render::material::basis_of(e->material) == render::material::alt_of(kBasis, id(alt));
    };
    const bool starts = e && e->material == alpha;
    set_pixelated(se, true, SpriteSource::api);
    const bool pixelated = on_alt("pixelated");
    set_pixelated_aa(se, true, SpriteSource::api);
    const bool aa = on_alt("pixelated_aa");
    if (e) e->write_bool(SpriteSource::api, path(Field::pixelated), false);
    set_pixelated(se, false, SpriteSource::block);
    e = find(se);
    const bool back = e && e->material == alpha;
    if (e) e->write_bool(SpriteSource::api, path(Field::pixelated), true);
    set_pixelated(se, true, SpriteSource::block);
    const bool again = on_alt("pixelated_aa");
    EXPECT("pixelated on takes the pixelated alt, anti-aliasing the anti-aliased one, off the plain material "
           "again, on again the anti-aliased alt",
           starts && pixelated && aa && back && again);
  }

  const palette::Palette pal = palette::create(8);
  if (!palette::valid(pal)) return VORN_SKIP(kSuite, "materials/palette", "no colour atlas for palettes");
  SpriteRecord* p = s.sprite("p", "advanced = { palette = { indexed = true cycle_start = 2 cycle_count = 4 } }");
  if (p) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::asset;
    v.as.asset = blocks::BlockAsset{id("test palette"), pal.id, 0};
    blocks::field_path_set(p->block, p->instance, path(Field::palette_palette), v);
    refresh_palette(s.data(), s.entity_of("p"), *p);
    const PaletteInput pi = row_value<PaletteInput>(*p, input::palette);
    EXPECT("the palette input is (slot, 2.0, 4.0, 1)", pi.row == palette::get_slot(pal) && pi.row >= 0 &&
                                                            pi.cycle_start == 2.0f && pi.cycle_count == 4.0f &&
                                                            pi.flags == 1);
    // The palette's fragment work is only on the effect bases: an indexed sprite leaves the
    // plain material of its image, and comes back to it when no longer indexed.
    EXPECT("an indexed sprite draws on the basis with effects",
           p->draws_shared() && p->material != alpha &&
               render::material::basis_of(p->material) == render::material::alt_of(kBasis, 0));
    p->write_bool(SpriteSource::api, path(Field::palette_indexed), false);
    refresh_palette(s.data(), s.entity_of("p"), *p);
    EXPECT("no longer indexed, it is back on the plain material", p->material == alpha && p->draws_shared());
    // Indexed again, then its palette goes: the next tick follows the lost row and sends -1
    // (drawn white).
    p->write_bool(SpriteSource::api, path(Field::palette_indexed), true);
    refresh_palette(s.data(), s.entity_of("p"), *p);
    const i32 before = row_value<PaletteInput>(*p, input::palette).row, slot = palette::get_slot(pal);
    palette::destroy(pal);
    // Its handle stays in the row: the ticks that follow it read the palette as gone, no line.
    const i32 lines = test::count_problem_lines("palette", [&] {
      for (i32 i = 0; i < 2; ++i) modifier_tick(s.w, kModifier, 0.0);
    });
    p = find(s.entity_of("p"));
    EXPECT("a tick after the palette goes sends its row as -1, and the ticks log nothing",
           before == slot && before >= 0 && p && row_value<PaletteInput>(*p, input::palette).row == -1 && lines == 0);
  } else {
    palette::destroy(pal);
  }
  {
    // The tick writes the world's time into each shared material that reads it.
    set_time(s.w, 12.5);
    modifier_tick(s.w, kModifier, 0.0);
    render::MaterialInput* t = render::material::find_input(alpha, input::world_time);
    f32 written = -1;
    if (t && t->values && t->element_size == sizeof written) memcpy(&written, t->values, sizeof written);
    EXPECT("a tick writes the world time 12.5 into the shared material", t && written == 12.5f);
  }
  const i32 white = test::count_problem_lines("drawing white", [&] {
    SpriteRecord* q = s.sprite("q", "advanced = { palette = { indexed = true } }");
    if (q) refresh_palette(s.data(), s.entity_of("q"), *q);
  });
  EXPECT("an indexed sprite without a palette is reported once", white == 1);
}

// --- teardown ------------------------------------------------------------------------------------


// --- operations and lifecycle ----------------------------------------------------------------

// Sets one field of the entity's modifier row as a script or scene would (a change event).
void set_field(Entity e, const char* name, const blocks::BlockFieldValue& v) {
  const ModifierView view = modifier::get_view(kModifier, e);
  if (!view.valid) return;
  blocks::field_path_set(view.data, view.instance, blocks::field_path_from_cstr(view.data, view.instance, name), v);
}

blocks::BlockFieldValue id_value(ID32 v) {
  blocks::BlockFieldValue out;
  out.type = blocks::BlockFieldType::id32;
  out.as.id_32 = v;
  return out;
}

blocks::BlockFieldValue asset_value(ID32 v) {
  blocks::BlockFieldValue out;
  out.type = blocks::BlockFieldType::asset;
  out.as.asset = blocks::BlockAsset{v, 0, 0};
  return out;
}

blocks::BlockFieldValue color_value(glm::vec4 v) {
  blocks::BlockFieldValue out;
  out.type = blocks::BlockFieldType::f32vec4;
  out.as.f32vec4 = v;
  return out;
}

// Resolves the world, delivers the queued block events and resolves again.
void settle(World w) {
  test_support::settle_world(w);
  test_support::deliver_queued();
  test_support::settle_world(w);
}

// What a sprite shows and holds, as text: its record, every field of its row (but `skip`, when
// not the image), its geometry and the inputs of its instance row.
std::string sprite_state(Entity e, Field skip = Field::image, bool with_laid = true) {
  const SpriteRecord* r = find(e);
  if (!r || !r->geometry) return "none";
  std::string out;
  auto add = [&](const char* name, const void* bytes, u64 size) {
    out += name;
    out += '=';
    char hex[4];
    for (u64 i = 0; i < size; ++i) {
      snprintf(hex, sizeof hex, "%02x", ((const u8*)bytes)[i]);
      out += hex;
    }
    out += ' ';
  };
  add("image", &r->image, sizeof r->image);
  add("material", &r->material, sizeof r->material);
  add("shared", &r->shared_material, sizeof r->shared_material);
  add("auto_size", &r->auto_size, sizeof r->auto_size);
  add("auto_size_image", &r->auto_size_image, sizeof r->auto_size_image);
  if (with_laid) add("laid", &r->laid, sizeof r->laid);
  add("laid_size", &r->laid_size, sizeof r->laid_size);
  add("in_render_set", &r->in_render_set, sizeof r->in_render_set);
  for (i32 i = 0; i < kFieldCount; ++i) {
    if (skip != Field::image && (Field)i == skip) continue;
    const blocks::BlockFieldValue v = blocks::field_path_value(r->block, r->instance, path((Field)i));
    using T = blocks::BlockFieldType;
    switch (v.type) {
      case T::asset: add(kFieldNames[i], &v.as.asset.asset, sizeof v.as.asset.asset); break;
      case T::boolean: add(kFieldNames[i], &v.as.boolean, sizeof v.as.boolean); break;
      case T::float64: add(kFieldNames[i], &v.as.float64, sizeof v.as.float64); break;
      case T::f32vec2: case T::float2: add(kFieldNames[i], &v.as.f32vec2, sizeof v.as.f32vec2); break;
      case T::f32vec3: case T::float3: add(kFieldNames[i], &v.as.f32vec3, sizeof v.as.f32vec3); break;
      case T::f32vec4: case T::float4: case T::color: add(kFieldNames[i], &v.as.f32vec4, sizeof v.as.f32vec4); break;
      case T::number: add(kFieldNames[i], &v.as.float64, sizeof v.as.float64); break;
      case T::id32: case T::option: add(kFieldNames[i], &v.as.id_32, sizeof v.as.id_32); break;
      default: break;  // the type alone (a curve's handle is the row's own)
    }
    add("type", &v.type, sizeof v.type);
  }
  const render::Geometry g = r->geometry;
  const render::Material gm = render::geometry::get_material(g);
  const render::Bounds box = render::geometry::get_aabb(g);
  const render::float4x4 local = render::geometry::get_local(g), world = render::geometry::get_world(g);
  const render::Vertices vertices = render::geometry::get_vertices(g);
  add("geometry.material", &gm, sizeof gm);
  add("geometry.aabb", &box, sizeof box);
  add("geometry.local", &local, sizeof local);
  add("geometry.world", &world, sizeof world);
  add("geometry.vertices", &vertices, sizeof vertices);
  struct Input {
    const char* name;
    ID32 id;
    u32 size;
  };
  const Input inputs[] = {
      {"color", input::color, 16}, {"skew", input::skew, 8}, {"uv", input::uv, 16}, {"rect", input::rect, 16},
      {"flip", input::flip, 8}, {"rotated", input::rotated, 4}, {"geometry_mode", input::geometry_mode, 4},
      {"pixelated", input::pixelated, 4}, {"pixelated_aa", input::pixelated_aa, 4},
      {"distance_field", input::distance_field, 4}, {"distance_range", input::distance_range, 4},
      {"outline_color", input::outline_color, 16}, {"shadow_offset", input::shadow_offset, 8},
      {"shine_color", input::shine_color, 16}, {"hsv", input::hsv, 16}, {"billboard", input::billboard, 4},
      {"billboard_lock", input::billboard_lock, 16},
  };
  const render::RenderInstance row = render::instances::at(g, 0);
  for (const Input& in : inputs) {
    const u8* v = render::instances::input_value(g, row, in.id);
    if (v) add(in.name, v, in.size);
    else add(in.name, "", 0);
  }
  return out;
}

// A create on an image makes the sprite on it at once; it ends as a sprite attached on the
// white image and then given the image (and the size) does, before and after the resolve.
void create_on_image_case() {
  if (!ready("create on image")) return;
  Stage s;
  if (!s.image && device_is_none()) return VORN_SKIP(kSuite, "create on image", "device is none");
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  struct Row {
    const char* name;
    bool sized;
  };
  const Row rows[] = {{"create", false}, {"create_at 32 x 24", true}};
  for (const Row& row : rows) {
    const Entity made = entity::create(s.w), moved = entity::create(s.w);
    if (row.sized)
      create_at(made, s.image, 32, 24);
    else
      create(made, s.image);
    modifier_create(kModifier, moved);
    const render::Material white_material = get_material(moved);
    set_image(moved, s.image, SpriteSource::api, false);
    if (row.sized) set_size(moved, {32, 24}, SpriteSource::api);
    const std::string made_state = sprite_state(made);
    EXPECT((std::string(row.name) + " / the reference sprite was made on the white image's material").c_str(),
           white_material != 0 && white_material != get_material(moved));
    EXPECT((std::string(row.name) + " / made on the image, it holds what one moved onto it holds").c_str(),
           made_state != "none" && made_state == sprite_state(moved));
    settle(s.w);
    EXPECT((std::string(row.name) + " / and so after the resolve").c_str(), sprite_state(made) == sprite_state(moved));
    EXPECT((std::string(row.name) + " / the two share the image's material").c_str(),
           get_material(made) == get_material(moved) && get_material(made) != white_material);
  }
}

// The pre hook of a row with nothing but plain fields ends as the whole sequence of steps
// ends, which a row naming an icon that shows no glyph takes (its one other difference).
void pre_hook_case() {
  if (!ready("pre hook")) return;
  Stage s;
  if (!s.image && device_is_none()) return VORN_SKIP(kSuite, "pre hook", "device is none");
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  strings::add("no.such.icon");
  const char* rows[] = {
      "",
      "size = [40 20]",
      "image = \"vorn: image/logo.sprite\"",
      ("image = \"vorn: image/logo.sprite\" size = [40 20] fit = \"contain\" flip_x = true uv = [0 0 0.5 0.5] "
       "origin = [0 1] color = [1 0 0 1] skew = [0.25 0] pixelated = true blend = \"additive\""),
  };
  for (const char* text : rows) {
    auto made_with = [&](const std::string& fields) {
      const Entity e = entity::create(s.w);
      modifier_create(kModifier, e, [fields](const ModifierInitInfo& info) {
        if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, fields.data(), fields.size());
      });
      return e;
    };
    const Entity plain = made_with(text);
    vorn::test::LogCapture log(spdlog::level::warn);
    const Entity full = made_with(std::string(text) + " icon = \"no.such.icon\"");
    const std::string name = std::string("row `") + text + "`";
    EXPECT((name + " / the reference takes the icon step").c_str(), log.has("did not resolve to a glyph"));
    const std::string made_state = sprite_state(plain, Field::icon);
    EXPECT((name + " / holds what the whole sequence leaves").c_str(),
           made_state != "none" && made_state == sprite_state(full, Field::icon));
    // The reference's icon event of the resolve leaves its last layout unmarked (laid).
    settle(s.w);
    EXPECT((name + " / and so after the resolve").c_str(),
           sprite_state(plain, Field::icon, false) == sprite_state(full, Field::icon, false));
  }
  // A row naming a material: the pre hook builds the sprite on it, before any change event.
  const render::Material logo_material = assets::get::material(id("vorn: material/logo.sprite"));
  if (!logo_material) return EXPECT("the render test project has the logo material", false);
  const Entity named = entity::create(s.w);
  const std::string fields = "material = \"vorn: material/logo.sprite\" size = [40 20]";
  modifier_create(kModifier, named, [&](const ModifierInitInfo& info) {
    if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, fields.data(), fields.size());
  });
  EXPECT("a row naming a material is drawn with it from the pre hook on, at the row's size",
         has(named) && get_material(named) == logo_material &&
             render::geometry::get_material(get_geometry(named)) == logo_material && get_size(named) == glm::vec2(40, 20));
}

void operations_case() {
  if (!ready("operations")) return;
  Stage s;
  const bool none = device_is_none();
  if (!s.image && none) return VORN_SKIP(kSuite, "operations", "device is none");
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  const render::Material logo_material = assets::get::material(id("vorn: material/logo.sprite"));
  const Entity a = entity::create_named(s.w, id("a"));
  if (logo_material) {
    create_with_at(a, logo_material, 64, 48);
    EXPECT("create_with_at makes a sprite drawing the material", has(a) && get_material(a) == logo_material);
    settle(s.w);
    EXPECT("create_with_at 64 x 48 keeps its size across the material change of the next resolve",
           get_size(a) == glm::vec2(64, 48));
    EXPECT("the custom material's image becomes the sprite's image", get_image(a) == s.image);
  } else if (none) {
    VORN_SKIP(kSuite, "operations/create_with_at", "device is none");
  } else {
    EXPECT("the render test project has the logo material", false);
  }

  // An own material (a copy of the logo's) draws as itself, takes the sprite's image, and gives
  // way again to the shared material of the sprite's key.
  render::Material own = 0;
  if (logo_material) render::material_clone(own, logo_material);
  if (own) {
    const Entity plain = entity::create_named(s.w, id("plain"));
    create_at(plain, s.image, 8, 8);
    const render::Material shared = get_material(plain);
    const Entity m = entity::create_named(s.w, id("own material"));
    create_at(m, s.image, 8, 8);
    set_material(m, own, SpriteSource::api);
    const bool drawn_own = render::geometry::get_material(get_geometry(m)) == own;
    set_image(m, render::image::white(), SpriteSource::api, false);
    const bool image_taken = render::material::get_input_image(own, input::image) == render::image::white();
    set_material(m, shared, SpriteSource::api);
    EXPECT("an own material is drawn as given, takes the sprite's image, and the shared one draws again",
           drawn_own && image_taken && shared && get_material(m) == shared &&
               render::geometry::get_material(get_geometry(m)) == shared);
    // An own material that reads the world's time gets it from each tick, as the shared ones do.
    render::Material timed = 0;
    render::material_clone(timed, shared);
    if (timed && render::material::has_input(timed, input::world_time)) {
      set_material(m, timed, SpriteSource::api);
      set_time(s.w, 7.25);
      modifier_tick(s.w, kModifier, 0.0);
      render::MaterialInput* t = render::material::find_input(timed, input::world_time);
      f32 written = -1;
      if (t && t->values && t->element_size == sizeof written) memcpy(&written, t->values, sizeof written);
      EXPECT("a tick writes the world time 7.25 into an own material that reads it", written == 7.25f);
    } else {
      EXPECT("a copy of the shared material has the world time input", false);
    }
    destroy(m);
    if (timed) render::material::destroy(timed);
    destroy(plain);
    render::material::destroy(own);
  }

  // A new image of another shape, its size kept, lays a contained quad out again at once.
  {
    const u8 texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    render::Image wide = 0;
    render::image::create_from_data(wide, texels, sizeof texels, 4, 1, render::PixelFormat::rgba8Unorm,
                                    id("world.sprite.wide"));
    if (!wide) {
      if (none) VORN_SKIP(kSuite, "operations/contained image", "device is none");
      else EXPECT("a 4 x 1 image is made", false);
    } else {
      const Entity f = entity::create_named(s.w, id("contained"));
      create_at(f, s.image, 64, 32);
      set_fit(f, id("contain"), SpriteSource::api);
      const render::Bounds square = render::geometry::get_aabb(get_geometry(f));
      set_image(f, wide, SpriteSource::api, true);
      const render::Bounds box = render::geometry::get_aabb(get_geometry(f));
      EXPECT("a contained 64 x 32 quad, centred: 32 x 32 for the square image, 64 x 16 for a 4 x 1 one",
             square.radius[0] == 16 && square.radius[1] == 16 && square.center[0] == 0 && square.center[1] == 0 &&
                 box.radius[0] == 32 && box.radius[1] == 8 && box.center[0] == 0 && box.center[1] == 0 &&
                 get_size(f) == glm::vec2(64, 32));
      destroy(f);
      render::image::destroy(wide);
    }
  }

  const Entity b = entity::create_named(s.w, id("b"));
  create_at(b, s.image, 32, 24);
  settle(s.w);
  EXPECT("create_at 32 x 24 keeps its size across the image change", get_size(b) == glm::vec2(32, 24));

  const Entity c = entity::create_named(s.w, id("c"));
  create(c, s.image);
  set_auto_size(c, true, SpriteSource::api);
  set_image(c, s.image, SpriteSource::api, false);
  EXPECT("auto-size on a 256 x 256 image gives (256, 256)", get_size(c) == glm::vec2(256, 256));
  set_size(c, {10, 20}, SpriteSource::api);
  settle(s.w);
  EXPECT("a size set after the auto-size sticks across the next resolve", get_size(c) == glm::vec2(10, 20));

  // fit through the block, on a 64 x 32 sprite of a square image.
  const Entity d = entity::create_named(s.w, id("d"));
  create_at(d, s.image, 64, 32);
  settle(s.w);
  auto radius_x = [&]() { return render::geometry::get_aabb(get_geometry(d)).radius[0]; };
  EXPECT("\"fill\" spans the box: radius x 32", radius_x() == 32);
  set_field(d, "fit", id_value(id("contain")));
  settle(s.w);
  EXPECT("\"contain\" through the block halves it to 16 and reads back", radius_x() == 16 && get_fit(d) == id("contain"));
  set_field(d, "fit", id_value(id("fill")));
  settle(s.w);
  EXPECT("and back to \"fill\" gives 32 again", radius_x() == 32);

  // The change hook lays the quad out for a size unless it is the size of the last layout. Each
  // row: the size written in the block before the resolve, with a setter laying the quad out
  // in between or not, and the half width the resolve leaves.
  blocks::BlockFieldValue size_value;
  size_value.type = blocks::BlockFieldType::f32vec2;
  struct SizeRow {
    const char* name;
    glm::vec2 first;
    bool layout_between;
    glm::vec2 then;
    f32 radius;
  };
  const SizeRow sizes[] = {
      {"a new size in the block", {20, 10}, false, {20, 10}, 10},
      {"a size written and written back", {20, 10}, false, {64, 32}, 32},
      {"a size written back after a setter laid the quad out at the other", {20, 10}, true, {64, 32}, 32},
  };
  for (const SizeRow& row : sizes) {
    set_size(d, {64, 32}, SpriteSource::api);
    settle(s.w);
    size_value.as.f32vec2 = row.first;
    set_field(d, "size", size_value);
    // The origin it has: no write, no change event, but the quad laid out at the block's size.
    if (row.layout_between) set_origin(d, {0.5f, 0.5f}, SpriteSource::api);
    size_value.as.f32vec2 = row.then;
    set_field(d, "size", size_value);
    settle(s.w);
    EXPECT(std::string(row.name) + ": the quad's half width follows the block's size", radius_x() == row.radius);
  }

  set_field(d, "image", asset_value(0));
  settle(s.w);
  EXPECT("clearing image in the block shows the white image and keeps the size",
         get_image(d) == render::image::white() && get_size(d) == glm::vec2(64, 32));
  set_field(d, "image", asset_value(id("vorn: image/logo.sprite")));
  settle(s.w);
  EXPECT("setting it again applies it", get_image(d) == s.image);

  set_blend(d, id("additive"), SpriteSource::api);
  SpriteRecord* rd = find(d);
  const render::Material additive = rd ? rd->material : 0;
  set_blend(b, id("additive"), SpriteSource::api);
  EXPECT("set_blend writes the block and moves the sprite to the alt material, shared by sprites of one image",
         rd && get_blend(d) == id("additive") && additive != 0 && find(b) && find(b)->material == additive);
  if (logo_material) {
    set_blend(a, id("additive"), SpriteSource::api);
    EXPECT("a custom material ignores the blend", get_material(a) == logo_material);
  }

  // An icon of the engine's code icons shown and taken away again: the sprite's image and uv
  // come back.
  {
    const Entity ic = entity::create_named(s.w, id("icon shown"));
    create(ic, s.image);
    SpriteRecord* ir = find(ic);
    const glm::vec4 uv(0.125f, 0.25f, 0.5f, 0.75f);
    set_uv(ic, uv, SpriteSource::api);
    const render::Image before = get_image(ic);
    if (ir) set_icon(ic, *ir, id("$code.error"), SpriteSource::api);
    if (!ir || !ir->icon_active) {
      VORN_SKIP(kSuite, "icons", "the code icons' font is not loaded here");
    } else {
      const bool shown = get_image(ic) != before;
      set_icon(ic, *ir, 0, SpriteSource::api);
      EXPECT("an icon shown and cleared gives the sprite its image and uv back",
             shown && !ir->icon_active && get_image(ic) == before && same(get_uv(ic), uv));
    }
    destroy(ic);
  }
  // An icon shown: set_uv changes only the uv restored when it goes.
  if (rd) {
    rd->icon_active = 1;
    rd->icon_uv = {0.5f, 0.5f, 1, 1};
    set_uv(d, {0, 0, 0.5f, 0.5f}, SpriteSource::api);
    EXPECT("set_uv while an icon shows changes only the restored uv",
           same(get_uv(d), {0.5f, 0.5f, 1, 1}) && same(rd->icon_restore_uv, {0, 0, 0.5f, 0.5f}));
    // set_image while an icon shows keeps the icon's image and changes only the restored one.
    rd->icon_restore_image = render::image::white();
    rd->image = render::image::white();
    set_image(d, s.image, SpriteSource::api, false);
    EXPECT("set_image while an icon shows changes only the restored image",
           get_image(d) == render::image::white() && rd->icon_restore_image == s.image);
    const i32 warned = test::count_problem_lines("did not resolve to a glyph", [&] {
      set_icon(d, *rd, id("$no_such_icon"), SpriteSource::api);
    });
    EXPECT("an icon that does not resolve warns and clears the shown one: image and uv come back",
           warned == 1 && rd->icon_active == 0 && get_image(d) == s.image && same(get_uv(d), {0, 0, 0.5f, 0.5f}) &&
               rd->read_id(Field::icon) == id("$no_such_icon"));
  }

  // A handle that names nothing: a warning, and the sprite keeps what it drew.
  {
    const render::Image image_before = get_image(d);
    const render::Material material_before = get_material(d);
    const glm::vec4 uv_before = get_uv(d);
    struct BadRow {
      const char* name;
      const char* warning;
      std::function<void()> call;
    };
    const BadRow bad[] = {
        {"set_image with no image", "given an invalid image, ignoring", [&] { set_image(d, 0, SpriteSource::api, false); }},
        {"set_image with a dead image", "given an invalid image, ignoring",
         [&] { set_image(d, 0x7fff1234u, SpriteSource::api, false); }},
        {"set_material with no material", "given an invalid material, ignoring",
         [&] { set_material(d, 0, SpriteSource::api); }},
        {"set_material with a dead material", "given an invalid material, ignoring",
         [&] { set_material(d, 0x7fff1234u, SpriteSource::api); }},
        {"set_atlas with no atlas", "given an invalid atlas, ignoring",
         [&] { set_atlas(d, 0, id("logo"), SpriteSource::api); }},
        {"set_atlas with a dead atlas", "given an invalid atlas, ignoring",
         [&] { set_atlas(d, 0x7fff1234u, id("logo"), SpriteSource::api); }},
    };
    for (const BadRow& row : bad) {
      const i32 warned = test::count_problem_lines(row.warning, row.call);
      EXPECT(std::string(row.name) + " warns once and keeps the image, material and uv",
             warned == 1 && get_image(d) == image_before && get_material(d) == material_before &&
                 same(get_uv(d), uv_before) && find(d) == rd);
    }
  }

  {
    // An atlas rect of 40 x 24 at (128, 64), trimmed at (4, 8) out of a 64 x 48 frame, pivoted
    // at (0.25, 0.75) of the frame, on an auto-sized sprite: the uv, the pivot as origin and the
    // content size follow the rect, the pivot moving with the region mode.
    const u32 atlas = render::atlas::create(glm::vec2(256, 128), 0);
    render::atlas::rect_add(atlas, id("trim"), glm::vec4(4, 8, 64, 48), glm::vec4(128, 64, 40, 24), false);
    render::AtlasData* ad = render::atlas::data(atlas);
    ad->image = s.image;
    ad->rects.items[0].has_pivot = 1;
    ad->rects.items[0].pivot[0] = 0.25f;
    ad->rects.items[0].pivot[1] = 0.75f;
    auto near2 = [](glm::vec2 a, glm::vec2 b) { return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f; };
    const Entity t = entity::create_named(s.w, id("atlas"));
    create(t, s.image);
    set_auto_size(t, true, SpriteSource::api);
    set_atlas(t, atlas, id("trim"), SpriteSource::api);
    settle(s.w);
    EXPECT("set_atlas takes the rect's uv, its trimmed pivot as origin and its content size",
           same(get_uv(t), {0.5f, 0.5f, 0.65625f, 0.6875f}) && near2(get_origin(t), {0.3f, 1.0f - 1.0f / 6.0f}) &&
               get_size(t) == glm::vec2(40, 24) && get_atlas_trimmed(t) && get_image(t) == s.image);
    set_size(t, {5, 7}, SpriteSource::api);
    set_atlas_region(t, false, SpriteSource::api);
    EXPECT("the full region moves the origin to the frame's pivot and auto-sizes to the content again",
           !get_atlas_trimmed(t) && near2(get_origin(t), {0.25f, 0.75f}) && get_size(t) == glm::vec2(40, 24));
    set_atlas_region(t, true, SpriteSource::api);
    EXPECT("and the trimmed region moves it back", get_atlas_trimmed(t) && near2(get_origin(t), {0.3f, 1.0f - 1.0f / 6.0f}));
    set_origin(t, {0.5f, 0.5f}, SpriteSource::api);
    set_atlas_region(t, true, SpriteSource::api);
    EXPECT("asking for the region mode it has leaves the origin the game set", near2(get_origin(t), {0.5f, 0.5f}));
    set_auto_size(t, false, SpriteSource::api);
    set_size(t, {5, 7}, SpriteSource::api);
    set_atlas_region(t, false, SpriteSource::api);
    // The quad is laid out at once for the new origin: as a layout made again from the row.
    const render::Bounds moved = render::geometry::get_aabb(get_geometry(t));
    set_size(t, {6, 7}, SpriteSource::api);
    set_size(t, {5, 7}, SpriteSource::api);
    const render::Bounds again = render::geometry::get_aabb(get_geometry(t));
    EXPECT("without auto size a region change moves the origin and keeps the size",
           near2(get_origin(t), {0.25f, 0.75f}) && get_size(t) == glm::vec2(5, 7) &&
               memcmp(&moved, &again, sizeof moved) == 0 && moved.center[0] == 0.625f);
    // A rect without a pivot and a rect the atlas lacks keep the origin the game set.
    render::atlas::rect_add(atlas, id("plain"), glm::vec4(0, 0, 32, 32), glm::vec4(0, 0, 32, 32), false);
    set_auto_size(t, true, SpriteSource::api);
    for (const char* rect : {"plain", "missing"}) {
      set_atlas(t, atlas, id(rect), SpriteSource::api);
      set_origin(t, {0.125f, 0.625f}, SpriteSource::api);
      set_size(t, {5, 7}, SpriteSource::api);
      set_atlas_region(t, !get_atlas_trimmed(t), SpriteSource::api);
      const bool found = std::string(rect) == "plain";
      EXPECT(std::string("a region change on rect `") + rect + "` keeps the origin; only a found rect auto-sizes",
             near2(get_origin(t), {0.125f, 0.625f}) && get_size(t) == (found ? glm::vec2(32, 32) : glm::vec2(5, 7)));
    }
    // A sprite without an atlas takes the mode and nothing else.
    const glm::vec2 b_origin = get_origin(b), b_size = get_size(b);
    set_atlas_region(b, !get_atlas_trimmed(b), SpriteSource::api);
    const bool b_trimmed = get_atlas_trimmed(b);
    set_atlas_region(b, !b_trimmed, SpriteSource::api);
    EXPECT("a sprite without an atlas takes the region mode, its origin and size kept",
           get_atlas_trimmed(b) != b_trimmed && near2(get_origin(b), b_origin) && get_size(b) == b_size);
    // An icon shown: a new atlas rect changes only the uv restored when it goes.
    if (SpriteRecord* rt = find(t)) {
      rt->icon_active = 1;
      rt->icon_uv = {0.25f, 0.25f, 0.75f, 0.75f};
      set_origin(t, {0.5f, 0.5f}, SpriteSource::api);
      settle(s.w);
      set_atlas(t, atlas, id("trim"), SpriteSource::api);
      EXPECT("set_atlas while an icon shows changes only the restored uv",
             same(get_uv(t), {0.25f, 0.25f, 0.75f, 0.75f}) && same(rt->icon_restore_uv, {0.5f, 0.5f, 0.65625f, 0.6875f}));
      // The rect's pivot (the full region's here) moves the origin, and the quad is laid out for
      // it at once (the image stays the icon's, so setting it lays nothing out).
      const render::Bounds at_once = render::geometry::get_aabb(get_geometry(t));
      settle(s.w);
      const render::Bounds settled = render::geometry::get_aabb(get_geometry(t));
      EXPECT("and lays the quad out at once for the pivot's origin, as the next settle does",
             near2(get_origin(t), {0.25f, 0.75f}) && memcmp(&at_once, &settled, sizeof at_once) == 0);
      rt->icon_active = 0;
    }
    destroy(t);
    render::atlas::destroy(atlas);
  }

  const render::Geometry old = get_geometry(b);
  set_geometry(b, 0);
  EXPECT("set_geometry replaces the handle only: the old geometry lives on", get_geometry(b) == 0 &&
                                                                               render::geometry::valid(old));
  set_geometry(b, old);

  set_width(d, 40, SpriteSource::block);
  EXPECT("set_width with source 3 rebuilds the geometry from the block without writing it",
         get_size(d) == glm::vec2(64, 32) && radius_x() == 32);
  set_color(d, {1, 0, 0, 1}, SpriteSource::api);
  set_alpha(d, 0.5f, SpriteSource::api);
  set_flip_h(d, true, SpriteSource::api);
  set_billboard(d, BillboardKind::fixed_scale, {1, 0, 1}, SpriteSource::api);
  EXPECT("the appearance setters write the block and the getters read it back",
         same(get_color(d), {1, 0, 0, 0.5f}) && get_alpha(d) == 0.5f && get_flip_h(d) && !get_flip_v(d) &&
             get_billboard(d) == BillboardKind::fixed_scale && rd && same(rd->read_float4(Field::billboard_lock), {1, 0, 1, 0}));
  // Each lock differs from the one before in one lane only: that lane alone is written and sent.
  for (const glm::vec3 lock : {glm::vec3(0, 0, 1), glm::vec3(0, 1, 1), glm::vec3(0, 1, 0)}) {
    set_billboard(d, BillboardKind::fixed_scale, lock, SpriteSource::api);
    EXPECT(fmt::format("a billboard lock changed in one lane to ({}, {}, {}) is written and sent", lock.x, lock.y, lock.z).c_str(),
           rd && same(rd->read_float4(Field::billboard_lock), glm::vec4(lock, 0)) &&
               same(row_value<glm::vec4>(*rd, input::billboard_lock), glm::vec4(lock, 0)));
  }

  // Source 3 applies the block's own values: the block keeps them and the getters read them.
  set_height(d, 8, SpriteSource::block);
  EXPECT("set_height with source 3 keeps the block's size", get_size(d) == glm::vec2(64, 32) && radius_x() == 32);
  set_color(d, {0, 1, 0, 1}, SpriteSource::block);
  EXPECT("set_color with source 3 keeps the block's colour", same(get_color(d), {1, 0, 0, 0.5f}));
  set_alpha(d, 0.25f, SpriteSource::block);
  EXPECT("set_alpha with source 3 keeps the block's alpha", get_alpha(d) == 0.5f);
  set_shadow(d, false, {7, 9}, {0, 0, 1, 1}, 0, SpriteSource::block);
  EXPECT("set_shadow with source 3 keeps the block's offset and colour",
         rd && rd->read_float2(Field::shadow_offset) == glm::vec2(2, -2) &&
             same(rd->read_float4(Field::shadow_color), {0, 0, 0, 0.5f}));

  // fit through the setter: another fit lays the quad out, the block reads it back.
  set_fit(d, id("contain"), SpriteSource::api);
  EXPECT("set_fit \"contain\" halves the half width to 16 and reads back", radius_x() == 16 && get_fit(d) == id("contain"));
  set_fit(d, id("fill"), SpriteSource::api);
  EXPECT("set_fit \"fill\" gives 32 again", radius_x() == 32 && get_fit(d) == id("fill"));

  // A sprite whose geometry handle was taken away is hit by no point; given back, it is again.
  const render::Geometry kept = get_geometry(b);
  const bool hit = contains(b, {0, 0});
  set_geometry(b, 0);
  const bool hit_without = contains(b, {0, 0});
  set_geometry(b, kept);
  EXPECT("contains: a hit at the centre, none without a geometry, a hit again with it back",
         hit && !hit_without && contains(b, {0, 0}));
  // The probe runs through the sprite's plane wherever the plane lies in depth, facing the view,
  // turned around, or turned steeply about either axis (each way).
  struct Depth {
    f32 z;
    const char* label;
  };
  const Depth depths[] = {{0, "0"}, {0.5f, "0.5"}, {-1.5f, "-1.5"}, {5, "5"}, {-10, "-10"}};
  struct Turn {
    const char* label;
    f32 yaw;
    f32 pitch;
  };
  const Turn turns[] = {{"", 0, 0},
                        {", turned around", 180, 0},
                        {", turned 60 degrees one way about y", 60, 0},
                        {", turned 60 degrees the other way about y", -60, 0},
                        {", turned 75 degrees one way about y", 75, 0},
                        {", turned 75 degrees the other way about y", -75, 0},
                        {", tilted 75 degrees one way about x", 0, 75},
                        {", tilted 75 degrees the other way about x", 0, -75}};
  for (const Depth& depth : depths) {
    for (const Turn& turn : turns) {
      render::float4x4 at = moved_to(0, 0);
      at.m[3][2] = depth.z;
      const f32 yaw = glm::radians(turn.yaw), pitch = glm::radians(turn.pitch);
      if (turn.yaw != 0) {
        at.m[0][0] = at.m[2][2] = std::cos(yaw);
        at.m[0][2] = -std::sin(yaw);
        at.m[2][0] = std::sin(yaw);
      } else if (turn.pitch != 0) {
        at.m[1][1] = at.m[2][2] = std::cos(pitch);
        at.m[1][2] = std::sin(pitch);
        at.m[2][1] = -std::sin(pitch);
      }
      set_world(b, at);
      EXPECT(std::string("contains: a hit at the centre of a sprite at depth ") + depth.label + turn.label,
             contains(b, {0, 0}) && !contains(b, {100, 0}));
      // Points off the centre, inside the sprite's image on the view (32 x 24 turned by at most 75 degrees).
      EXPECT(std::string("contains: hits off the centre of a sprite at depth ") + depth.label + turn.label,
             contains(b, {3.5f, 0}) && contains(b, {-3.5f, 0}) && contains(b, {0, 2.5f}) && contains(b, {0, -2.5f}));
    }
  }
  // Turned a quarter about y or x (exact terms), the sprite is seen edge on and covers no point,
  // at the centre of its line on the view either.
  struct EdgeOn {
    const char* label;
    i32 a, b;  // the two axes swapped into each other
  };
  const EdgeOn edges[] = {{"a quarter about y", 0, 2}, {"a quarter about x", 1, 2}};
  for (const EdgeOn& edge : edges) {
    for (const Depth& depth : depths) {
      render::float4x4 at = moved_to(0, 0);
      at.m[3][2] = depth.z;
      at.m[edge.a][edge.a] = at.m[edge.b][edge.b] = 0;
      at.m[edge.a][edge.b] = 1;
      at.m[edge.b][edge.a] = -1;
      set_world(b, at);
      EXPECT(std::string("contains: no hit on a sprite turned ") + edge.label + " at depth " + depth.label,
             !contains(b, {0, 0}) && !contains(b, {0.5f, 0}) && !contains(b, {0, 0.5f}));
    }
  }
  // Scaled flat (z scale 0, as a 2D game scales by (x, y, 0)): hits by the sprite's x/y plane, half
  // a unit of its own inside each edge of its image (and on the edge where the sums are exact),
  // none half a unit outside; turned a quarter about y it is edge on.
  struct Flat {
    const char* label;
    glm::vec3 x, y;  // the world matrix's x and y columns
    f32 depth;
    glm::vec2 origin;
    bool edge_on, exact;
    glm::vec3 z{0};  // its z column, without depth (0 unless a flat parent holds a tilted child)
  };
  const f32 c30 = std::cos(glm::radians(30.0f)), s30 = std::sin(glm::radians(30.0f));
  const f32 c60 = std::cos(glm::radians(60.0f)), s60 = std::sin(glm::radians(60.0f));
  const glm::vec2 kept_origin = get_origin(b), mid(0.5f, 0.5f);
  const Flat flats[] = {{"(1, 1, 0)", {1, 0, 0}, {0, 1, 0}, 0, mid, false, true},
                        {"(2, 0.5, 0) at depth 5", {2, 0, 0}, {0, 0.5f, 0}, 5, mid, false, true},
                        {"(1, 1, 0) with its origin at (0.25, 0.75)", {1, 0, 0}, {0, 1, 0}, 0, {0.25f, 0.75f}, false, true},
                        {"(1, 1, 0) tilted 60 degrees about x", {1, 0, 0}, {0, c60, s60}, -1.5f, mid, false, false},
                        {"(2, 1, 0) turned 30 degrees about z, its origin at (0, 1)", {2 * c30, 2 * s30, 0}, {-s30, c30, 0}, 0,
                         {0, 1}, false, false},
                        {"(1, 1, 0) turned a quarter about y", {0, 0, -1}, {0, 1, 0}, 0, mid, true, false},
                        {"(1, 1, 0) over a child tilted 60 degrees about x, its origin at (0, 1)", {1, 0, 0}, {0, c60, 0},
                         0, {0, 1}, false, false, {0, -s60, 0}}};
  for (const Flat& flat : flats) {
    set_origin(b, flat.origin, SpriteSource::api);
    render::float4x4 at = moved_to(10, -20);
    for (i32 k = 0; k < 3; ++k) at.m[0][k] = flat.x[k], at.m[1][k] = flat.y[k], at.m[2][k] = flat.z[k];
    at.m[3][2] = flat.depth;
    set_world(b, at);
    const render::Bounds local = render::geometry::get_aabb(get_geometry(b));
    // The view point of a point of the sprite's own plane.
    auto seen = [&](f32 u, f32 v) {
      return glm::vec2(10 + flat.x.x * u + flat.y.x * v, -20 + flat.x.y * u + flat.y.y * v);
    };
    const f32 cx = local.center[0], cy = local.center[1], rx = local.radius[0], ry = local.radius[1];
    std::vector<glm::vec2> in = {seen(cx, cy), seen(cx + rx - 0.5f, cy), seen(cx - rx + 0.5f, cy), seen(cx, cy + ry - 0.5f),
                                 seen(cx, cy - ry + 0.5f)};
    if (flat.exact)
      for (glm::vec2 p : {seen(cx + rx, cy), seen(cx - rx, cy), seen(cx, cy + ry), seen(cx, cy - ry)}) in.push_back(p);
    const glm::vec2 out[] = {seen(cx + rx + 0.5f, cy), seen(cx - rx - 0.5f, cy), seen(cx, cy + ry + 0.5f),
                             seen(cx, cy - ry - 0.5f)};
    bool hits = true, misses = true, any = false;
    for (glm::vec2 p : in) hits = hits && contains(b, p), any = any || contains(b, p);
    for (glm::vec2 p : out) misses = misses && !contains(b, p);
    if (flat.edge_on)
      EXPECT(std::string("contains: no hit on a sprite scaled ") + flat.label, !any && misses);
    else
      EXPECT(std::string("contains: a sprite scaled ") + flat.label + " is hit inside its image and not beside it",
             rx > 1 && ry > 1 && (flat.origin == mid || cx != 0) && hits && misses);
  }
  set_origin(b, kept_origin, SpriteSource::api);
  {
    // Sized 0 x 0 and scaled flat it covers no point, its own place either.
    const glm::vec2 kept_size = get_size(b);
    set_size(b, {0, 0}, SpriteSource::api);
    render::float4x4 at = moved_to(10, -20);
    at.m[2][2] = 0;
    set_world(b, at);
    const render::Bounds local = render::geometry::get_aabb(get_geometry(b));
    EXPECT("contains: a sprite sized 0 x 0 and scaled (1, 1, 0) is hit nowhere",
           local.radius[0] == 0 && local.radius[1] == 0 && !contains(b, {10 + local.center[0], -20 + local.center[1]}));
    set_size(b, kept_size, SpriteSource::api);
  }
  set_world(b, moved_to(0, 0));

  // A write-back is a transient write of its own: the row stays in or out of a transient span
  // as the game left it.
  const ModifierView view = modifier::get_view(kModifier, d);
  struct WriteRow {
    const char* name;
    std::function<void(f32)> call;
    std::function<bool(f32)> took;
  };
  const WriteRow writes[] = {
      {"set_size", [&](f32 k) { set_size(d, {12 + k, 6}, SpriteSource::api); },
       [&](f32 k) { return get_size(d) == glm::vec2(12 + k, 6); }},
      {"set_color", [&](f32 k) { set_color(d, {0, 0, k / 4, 1}, SpriteSource::api); },
       [&](f32 k) { return same(get_color(d), {0, 0, k / 4, 1}); }},
      {"set_flip_v", [&](f32 k) { set_flip_v(d, k > 0, SpriteSource::api); }, [&](f32 k) { return get_flip_v(d) == (k > 0); }},
      {"set_outline", [&](f32 k) { set_outline(d, true, {1, 0, 1, 1}, 5 + k, SpriteSource::api); },
       [&](f32 k) { return find(d) && find(d)->read_number(Field::outline_thickness) == 5 + k; }},
      {"set_blend", [&](f32 k) { set_blend(d, id(k > 0 ? "alpha" : "additive"), SpriteSource::api); },
       [&](f32 k) { return get_blend(d) == id(k > 0 ? "alpha" : "additive"); }},
  };
  for (const bool span : {false, true}) {
    for (const WriteRow& row : writes) {
      const f32 k = span ? 1.0f : 0.0f;
      blocks::set_transient(view.data, view.instance, span);
      row.call(k);
      const bool after = blocks::get_transient(view.data, view.instance);
      blocks::set_transient(view.data, view.instance, false);
      EXPECT(std::string(row.name) + (span ? " inside a transient span leaves the row in it"
                                           : " outside a transient span leaves the row out of it"),
             view.valid && row.took(k) && after == span);
    }
  }
  settle(s.w);

  // An asset written back is the bare asset id, as the block holds one a scene names: no live
  // handle with it, and no asset at all reads as unset.
  const blocks::BlockFieldPath dissolve_image =
      blocks::field_path_from_cstr(view.data, view.instance, "advanced.dissolve.image");
  set_dissolve(d, false, s.image, {0, 0, 1, 1}, 0, SpriteSource::api);
  const blocks::BlockFieldValue named = blocks::field_path_value(view.data, view.instance, dissolve_image);
  set_dissolve(d, false, 0, {0, 0, 1, 1}, 0, SpriteSource::api);
  const blocks::BlockFieldValue cleared = blocks::field_path_value(view.data, view.instance, dissolve_image);
  EXPECT("set_dissolve writes its image as the bare asset id, and no image back as unset",
         named.type == blocks::BlockFieldType::asset && named.as.asset.asset == id("vorn: image/logo.sprite") &&
             named.as.asset.word == 0 && named.as.asset.wide == 0 && !blocks::value_is_set(cleared));
}

void lifecycle_case() {
  if (!ready("lifecycle")) return;
  Stage s;
  const Entity a = entity::create_named(s.w, id("a")), b = entity::create_named(s.w, id("b"));
  create_at(a, s.image, 16, 16);
  create_at(b, s.image, 16, 16);
  settle(s.w);
  EXPECT("the world's modifier rows carry the sprites", has(a) && has(b) && modifier_has(kModifier, a));

  const glm::vec4 before = get_color(b);
  const render::Geometry ga = get_geometry(a);
  const bool mapped = ga && render_get_entity(s.w, ga) == a;
  EXPECT("destroy releases the record and says so, once", destroy(a) && !destroy(a) && !has(a));
  EXPECT("the world no longer maps the destroyed sprite's geometry to it", mapped && render_get_entity(s.w, ga) == 0);
  EXPECT("the modifier row outlives destroy", modifier_has(kModifier, a));
  set_field(a, "color", color_value({0, 1, 0, 1}));
  settle(s.w);
  EXPECT("a block change for the destroyed sprite changes no sprite", !has(a) && same(get_color(b), before));

  {
    test::LogCapture log(spdlog::level::warn);
    set_size(a, {5, 5}, SpriteSource::api);
    set_size(a, {6, 6}, SpriteSource::api);
    const std::string t = log.text();
    const size_t first = t.find("set size on entity");
    EXPECT("an operation on an entity without a sprite logs once and reads zero values",
           first != std::string::npos && t.find("set size on entity", first + 1) == std::string::npos &&
               get_size(a) == glm::vec2(0, 0));
  }
  {
    // Every setter on the entity whose sprite is gone: no sprite comes back, its row keeps the
    // colour the block gave it, and the getters read zero values.
    GradientSettings gradient;
    gradient.enabled = true;
    const std::function<void()> setters[] = {
        [&] { set_geometry(a, get_geometry(b)); },
        [&] { set_atlas_region(a, true, SpriteSource::api); },
        [&] { set_shape(a, id("diamond"), SpriteSource::api); },
        [&] { set_slice(a, id("fill"), SpriteSource::api); },
        [&] { set_material_input(a, id("srgb"), SpriteSource::api); },
        [&] { set_blend(a, id("additive"), SpriteSource::api); },
        [&] { set_width(a, 3, SpriteSource::api); },
        [&] { set_height(a, 4, SpriteSource::api); },
        [&] { set_origin(a, {0.25f, 0.75f}, SpriteSource::api); },
        [&] { set_fit(a, id("contain"), SpriteSource::api); },
        [&] { set_auto_size(a, true, SpriteSource::api); },
        [&] { set_flip_h(a, true, SpriteSource::api); },
        [&] { set_flip_v(a, true, SpriteSource::api); },
        [&] { set_uv(a, {0.1f, 0.2f, 0.3f, 0.4f}, SpriteSource::api); },
        [&] { set_color(a, {1, 0, 0, 1}, SpriteSource::api); },
        [&] { set_alpha(a, 0.5f, SpriteSource::api); },
        [&] { set_skew(a, {0.5f, 0.25f}, SpriteSource::api); },
        [&] { set_pixelated(a, true, SpriteSource::api); },
        [&] { set_pixelated_aa(a, true, SpriteSource::api); },
        [&] { set_billboard(a, BillboardKind::fixed_scale, {1, 0, 1}, SpriteSource::api); },
        [&] { set_outline(a, true, {1, 0, 0, 1}, 2, SpriteSource::api); },
        [&] { set_shadow(a, true, {1, 2}, {0, 0, 0, 1}, 3, SpriteSource::api); },
        [&] { set_dissolve(a, true, s.image, {0, 0, 1, 1}, 0.5f, SpriteSource::api); },
        [&] { set_hsv(a, true, 0.1f, 0.2f, 0.3f, true, SpriteSource::api); },
        [&] { set_shine(a, true, {1, 1, 1, 1}, {1, 0}, 0.1f, 2, 3, SpriteSource::api); },
        [&] { set_shine_world_time(a, true, SpriteSource::api); },
        [&] { set_gradient(a, gradient, SpriteSource::api); },
        [&] { set_color_space(a, id("srgb"), SpriteSource::api); },
    };
    for (const std::function<void()>& set : setters) set();
    const ModifierView view = modifier::get_view(kModifier, a);
    const i32 color_field = view.valid ? blocks::get_field_index(view.data, id("color")) : -1;
    EXPECT("setters on an entity without a sprite change nothing: no sprite, the row's colour stays green",
           !has(a) && color_field >= 0 &&
               same(blocks::field_value(view.data, view.instance, color_field).as.f32vec4, {0, 1, 0, 1}));
    EXPECT("and its getters read zero values",
           get_image(a) == 0 && get_material(a) == 0 && get_geometry(a) == 0 && get_origin(a) == glm::vec2(0, 0) &&
               get_skew(a) == glm::vec2(0, 0) && same(get_color(a), {0, 0, 0, 0}) && get_alpha(a) == 0 &&
               same(get_uv(a), {0, 0, 0, 0}) && !get_flip_h(a) && !get_flip_v(a) && get_blend(a) == 0 &&
               get_fit(a) == 0 && !get_atlas_trimmed(a) && !get_auto_size(a) && get_color_space(a) == 0);
    const render::Material logo_material = assets::get::material(id("vorn: material/logo.sprite"));
    if (!logo_material) {
      VORN_SKIP(kSuite, "lifecycle/attach_material", "the project has no logo material");
    } else {
      attach_material(a, logo_material);
      EXPECT("attach_material makes the sprite again on its row: the material drawn, the row's green kept",
             has(a) && get_material(a) == logo_material && same(get_color(a), {0, 1, 0, 1}));
      destroy(a);
    }
  }

  // The transform system moves the geometry at the next sync.
  const Entity m = entity::create_named(s.w, id("moved"));
  transform::make_with(m, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  create_at(m, s.image, 8, 8);
  settle(s.w);
  transform::set_pos(m, {10, 20, 0});
  transform::sync_world(s.w);
  settle(s.w);
  const render::float4x4 wm = render::geometry::get_world(get_geometry(m));
  EXPECT("an entity moved by the transform system moves its geometry", wm.m[3][0] == 10 && wm.m[3][1] == 20);
  EXPECT("contains hits the moved sprite and misses beside it", contains(m, {10, 20}) && !contains(m, {30, 20}));
  {
    // Attached where its entity already stands: placed there from the start, and the world
    // set's tree finds it there.
    const Entity p = entity::create_named(s.w, id("placed"));
    transform::make_with(p, glm::vec3(200, -50, 0), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    transform::sync_world(s.w);
    create_at(p, s.image, 8, 8);
    settle(s.w);
    const render::Geometry pg = get_geometry(p);
    const render::float4x4 pw = render::geometry::get_world(pg);
    const render::RenderSet ws = get_render_set(s.w);
    EXPECT("a sprite attached on a placed entity starts at its world, where the world set finds it",
           pw.m[3][0] == 200 && pw.m[3][1] == -50 && contains(p, {200, -50}) &&
               render::set_bvh_any_aabb(ws, glm::vec3(199, -51, -1), glm::vec3(201, -49, 1)));
    destroy(p);
  }
  {
    // A slice sprite's instance rows move with it.
    test::SliceAssets slices;
    const Entity sl = entity::create_named(s.w, id("moved slice"));
    transform::make_with(sl, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    create_at(sl, s.image, 30, 30);
    set_slice(sl, slices.add("moved three", "columns = [ { size = 1 } { size = 1 } { size = 1 } ] rows = [ { size = 1 } ]"),
              SpriteSource::api);
    settle(s.w);
    transform::set_pos(sl, {-40, 7, 0});
    transform::sync_world(s.w);
    settle(s.w);
    const SpriteRecord* rs = find(sl);
    const render::float4x4 sw = render::geometry::get_world(get_geometry(sl));
    EXPECT("a slice sprite moved by the transform system moves its instance rows too",
           rs && sw.m[3][0] == -40 && sw.m[3][1] == 7 && render::instances::active(rs->geometry) == 3 &&
               rows_follow(*rs, sw));
    destroy(sl);
  }

  modifier_destroy(kModifier, b);
  settle(s.w);
  EXPECT("detaching the modifier destroys the sprite", !has(b));

  SpriteWorldData& store = s.store();
  const u64 held = store.sprite_of_entity.size();
  entity::destroy(m);
  settle(s.w);
  process_pending_destroys();
  EXPECT("a torn-down entity leaves nothing in sprite_of_entity",
         store.sprite_of_entity.size() == held - 1 && !store.sprite_of_entity.get(m));
}


// The effect setters write their fields (vectors too, but not for source 3) and send the inputs.
void effects_case() {
  if (!ready("effects")) return;
  Stage s;
  if (!s.image && device_is_none()) return VORN_SKIP(kSuite, "effects", "device is none");
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  const Entity e = entity::create_named(s.w, id("effects"));
  create_at(e, s.image, 16, 16);
  settle(s.w);
  SpriteRecord* r = find(e);
  if (!r) return EXPECT("the sprite is made", false);
  set_outline(e, true, {1, 0, 0, 1}, 3, SpriteSource::api);
  EXPECT("set_outline writes its fields and sends its inputs",
         r->read_bool(Field::outline_enabled) && same(r->read_float4(Field::outline_color), {1, 0, 0, 1}) &&
             row_value<u32>(*r, input::outline_enabled) == 1 && row_value<f32>(*r, input::outline_thickness) == 3 &&
             same(row_value<glm::vec4>(*r, input::outline_color), {1, 0, 0, 1}));
  set_outline(e, false, {0, 1, 0, 1}, 5, SpriteSource::block);
  EXPECT("with source 3 nothing is written and the block's values are sent",
         r->read_bool(Field::outline_enabled) && same(r->read_float4(Field::outline_color), {1, 0, 0, 1}) &&
             row_value<f32>(*r, input::outline_thickness) == 3);
  set_shadow(e, true, {4, -4}, {0, 0, 0, 0.25f}, 2, SpriteSource::api);
  set_hsv(e, true, 0.5f, 2, 0.75f, true, SpriteSource::api);
  set_shine(e, true, {1, 1, 0, 1}, {0, 1}, 0.2f, 3, 4, SpriteSource::api);
  set_shine_world_time(e, true, SpriteSource::api);
  EXPECT("shadow, HSV (relative) and shine reach their inputs",
         row_value<glm::vec2>(*r, input::shadow_offset) == glm::vec2(4, -4) &&
             row_value<f32>(*r, input::shadow_softness) == 2 && r->read_id(Field::hsv_mode) == id("relative") &&
             row_value<u32>(*r, input::hsv_enabled) == 1 &&
             same(row_value<glm::vec4>(*r, input::hsv), {0.5f, 2, 0.75f, 1}) &&
             row_value<glm::vec2>(*r, input::shine_direction) == glm::vec2(0, 1) &&
             row_value<f32>(*r, input::shine_spacing) == 4 && row_value<u32>(*r, input::shine_world_time) == 1);
  GradientSettings g;
  g.enabled = true;
  g.shape = id("diamond");
  g.repeat = id("repeat");
  g.angle = 180;
  g.center = {0.25f, 0.75f};
  set_gradient(e, g, SpriteSource::api);
  const glm::vec4 transform = row_value<glm::vec4>(*r, input::gradient_transform);
  EXPECT("set_gradient writes its fields, lists the sprite and sends the gradient inputs",
         r->read_bool(Field::gradient_enabled) && vn::hash::has(s.store().gradient_entities, (u64)e) &&
             row_value<GradientInput>(*r, input::gradient).shape == 4 &&
             row_value<GradientInput>(*r, input::gradient).repeat == repeat_code(id("repeat")) && transform.x == 0.25f &&
             transform.z == 3.1415927f);
  {
    // Turned off, a gradient leaves the list the tick follows; on again, it is listed again.
    GradientSettings off = g;
    off.enabled = false;
    set_gradient(e, off, SpriteSource::api);
    const bool left = !vn::hash::has(s.store().gradient_entities, (u64)e);
    set_gradient(e, g, SpriteSource::api);
    EXPECT("set_gradient off takes the sprite off the gradient list, on puts it back",
           left && vn::hash::has(s.store().gradient_entities, (u64)e));
  }
  set_color_space(e, id("linear"), SpriteSource::api);
  const u32 linear_flags = row_value<GradientInput>(*r, input::gradient).flags;
  set_color_space(e, id("srgb"), SpriteSource::api);
  EXPECT("set_color_space writes the field and the srgb flag follows",
         get_color_space(e) == id("srgb") && (linear_flags & 2) == 0 &&
             (row_value<GradientInput>(*r, input::gradient).flags & 2) == 2);
  // Inheriting, the gradient follows the world's colour space when the world announces it.
  set_color_space(e, id("inherit"), SpriteSource::api);
  world::set_color_space(s.w, kColorLinear);
  test_support::deliver_queued();
  const u32 world_linear = row_value<GradientInput>(*r, input::gradient).flags & 2;
  world::set_color_space(s.w, kColorSrgb);
  test_support::deliver_queued();
  EXPECT("an inheriting gradient follows the world's colour space",
         world_linear == 0 && (row_value<GradientInput>(*r, input::gradient).flags & 2) == 2);
  world::set_color_space(s.w, kColorInherit);
  test_support::deliver_queued();
  {
    // Inheriting through an inheriting world, the gradient follows a change of the project's space.
    test_support::ProjectConfig project;
    if (project.ready()) {
      project.set(kColorLinear);
      test_support::deliver_queued();
      const u32 project_linear = row_value<GradientInput>(*r, input::gradient).flags & 2;
      project.set(kColorSrgb);
      test_support::deliver_queued();
      EXPECT("an inheriting gradient in an inheriting world follows the project's colour space",
             project_linear == 0 && (row_value<GradientInput>(*r, input::gradient).flags & 2) == 2);
    } else {
      VORN_SKIP(kSuite, "gradient/the project's colour space", "the project config type could not be defined");
    }
  }
  test_support::deliver_queued();
  const render::Material before = get_material(e);
  set_dissolve(e, true, render::image::white(), {0, 0, 0.5f, 0.5f}, 0.25f, SpriteSource::api);
  EXPECT("set_dissolve keeps the image and moves the sprite to the shared material of its key",
         r->dissolve_image == render::image::white() && get_material(e) != before && r->draws_shared() &&
             row_value<u32>(*r, input::dissolve_enabled) == 1 && row_value<f32>(*r, input::dissolve_value) == 0.25f &&
             render::material::get_input_image(get_material(e), input::dissolve_image) == render::image::white());
  // Again on the same material (the same image and state): only the inputs move.
  const render::Material dissolving = get_material(e);
  set_dissolve(e, true, render::image::white(), {0.25f, 0, 0.75f, 0.5f}, 0.75f, SpriteSource::api);
  EXPECT("set_dissolve on the material it has sends its value and uv",
         get_material(e) == dissolving && row_value<f32>(*r, input::dissolve_value) == 0.75f &&
             same(row_value<glm::vec4>(*r, input::dissolve_uv), {0.25f, 0, 0.75f, 0.5f}));
  // Shine on, then on again with other values on the material it has: the inputs move at once.
  set_shine(e, true, {1, 1, 1, 1}, {1, 0}, 0.1f, 2, 3, SpriteSource::api);
  const render::Material shining = get_material(e);
  set_shine(e, true, {0.25f, 0.5f, 0.75f, 1}, {0, 1}, 0.4f, 6, 9, SpriteSource::api);
  EXPECT("set_shine on the material it has sends its colour, direction, width, speed and spacing",
         get_material(e) == shining && same(row_value<glm::vec4>(*r, input::shine_color), {0.25f, 0.5f, 0.75f, 1}) &&
             row_value<glm::vec2>(*r, input::shine_direction) == glm::vec2(0, 1) &&
             row_value<f32>(*r, input::shine_width) == 0.4f && row_value<f32>(*r, input::shine_speed) == 6.0f &&
             row_value<f32>(*r, input::shine_spacing) == 9.0f);
  // A dead dissolve image is no image of the shared material it draws on.
  set_dissolve(e, true, 0x7fff1234u, {0, 0, 1, 1}, 0.5f, SpriteSource::api);
  EXPECT("a dead dissolve image is not set on the shared material",
         render::material::get_input_image(get_material(e), input::dissolve_image) != 0x7fff1234u);

  // Every argument of an effect setter reaches its own input: values unlike the defaults and
  // unlike each other, so a dropped or swapped write shows.
  set_shadow(e, true, {3, -5}, {0.125f, 0.25f, 0.375f, 0.5f}, 1.5f, SpriteSource::api);
  set_shine(e, true, {0.5f, 0.25f, 0.125f, 1}, {0.6f, 0.8f}, 0.3f, 5, 7, SpriteSource::api);
  set_dissolve(e, false, 0, {0.125f, 0.25f, 0.75f, 0.875f}, 0.625f, SpriteSource::api);
  GradientSettings timed;
  timed.enabled = true;
  timed.shape = id("radial");
  timed.scale = 3;
  timed.offset = 0.125f;
  timed.speed = 6;
  timed.world_time = true;
  timed.deband = 0.75f;
  set_gradient(e, timed, SpriteSource::api);
  r = find(e);
  if (!r) return EXPECT("the sprite stays", false);
  struct ArgumentRow {
    const char* argument;
    std::function<bool()> reached;
  };
  const ArgumentRow arguments[] = {
      {"set_shadow enabled", [&] { return row_value<u32>(*r, input::shadow_enabled) == 1; }},
      {"set_shadow offset", [&] { return row_value<glm::vec2>(*r, input::shadow_offset) == glm::vec2(3, -5); }},
      {"set_shadow color",
       [&] { return same(row_value<glm::vec4>(*r, input::shadow_color), {0.125f, 0.25f, 0.375f, 0.5f}); }},
      {"set_shadow softness", [&] { return row_value<f32>(*r, input::shadow_softness) == 1.5f; }},
      {"set_shine enabled", [&] { return row_value<u32>(*r, input::shine_enabled) == 1; }},
      {"set_shine color", [&] { return same(row_value<glm::vec4>(*r, input::shine_color), {0.5f, 0.25f, 0.125f, 1}); }},
      {"set_shine direction", [&] { return row_value<glm::vec2>(*r, input::shine_direction) == glm::vec2(0.6f, 0.8f); }},
      {"set_shine width", [&] { return row_value<f32>(*r, input::shine_width) == 0.3f; }},
      {"set_shine speed", [&] { return row_value<f32>(*r, input::shine_speed) == 5; }},
      {"set_shine spacing", [&] { return row_value<f32>(*r, input::shine_spacing) == 7; }},
      {"set_dissolve enabled", [&] { return row_value<u32>(*r, input::dissolve_enabled) == 0; }},
      {"set_dissolve uv", [&] { return same(row_value<glm::vec4>(*r, input::dissolve_uv), {0.125f, 0.25f, 0.75f, 0.875f}); }},
      {"set_dissolve value", [&] { return row_value<f32>(*r, input::dissolve_value) == 0.625f; }},
      {"set_gradient shape",
       [&] { return row_value<GradientInput>(*r, input::gradient).shape == gradient_shape_code(id("radial")); }},
      {"set_gradient world time", [&] { return (row_value<GradientInput>(*r, input::gradient).flags & 1) == 1; }},
      {"set_gradient scale", [&] { return row_value<glm::vec4>(*r, input::gradient_transform).w == 3; }},
      {"set_gradient offset", [&] { return row_value<glm::vec4>(*r, input::gradient_params).x == 0.125f; }},
      {"set_gradient speed", [&] { return row_value<glm::vec4>(*r, input::gradient_params).y == 6; }},
      {"set_gradient deband", [&] { return row_value<glm::vec4>(*r, input::gradient_params).z == 0.75f; }},
  };
  for (const ArgumentRow& row : arguments)
    EXPECT(std::string(row.argument) + " reaches the sprite's input", row.reached());
  // The same gradient at another angle keeps its material and sends the angle.
  const render::Material timed_material = get_material(e);
  timed.angle = 45;
  set_gradient(e, timed, SpriteSource::api);
  EXPECT("set_gradient at a new angle keeps the material and sends the angle",
         get_material(e) == timed_material && row_value<glm::vec4>(*r, input::gradient_transform).z == 45 * 0.017453292f);

  // Each effect field written through the block, as a script or scene does, reaches its input.
  auto number = [](f64 x) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::float64;
    v.as.float64 = x;
    return v;
  };
  auto flag = [](bool on) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::boolean;
    v.as.boolean = on ? 1u : 0u;
    return v;
  };
  auto float2 = [](glm::vec2 x) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::f32vec2;
    v.as.f32vec2 = x;
    return v;
  };
  auto float3 = [](glm::vec3 x) {
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::f32vec3;
    v.as.f32vec3 = x;
    return v;
  };
  auto gradient_transform = [&] { return row_value<glm::vec4>(*r, input::gradient_transform); };
  auto params = [&] { return row_value<glm::vec4>(*r, input::gradient_params); };
  auto hsv = [&] { return row_value<glm::vec4>(*r, input::hsv); };
  struct FieldRow {
    const char* field;
    blocks::BlockFieldValue value;
    std::function<bool()> reached;
  };
  const FieldRow fields[] = {
      {"advanced.outline.enabled", flag(false), [&] { return row_value<u32>(*r, input::outline_enabled) == 0; }},
      {"advanced.outline.color", color_value({0, 0, 1, 1}),
       [&] { return same(row_value<glm::vec4>(*r, input::outline_color), {0, 0, 1, 1}); }},
      {"advanced.outline.thickness", number(7), [&] { return row_value<f32>(*r, input::outline_thickness) == 7; }},
      {"advanced.HSV.enabled", flag(false), [&] { return row_value<u32>(*r, input::hsv_enabled) == 0; }},
      {"advanced.HSV.hue_change", number(0.25), [&] { return same(hsv(), {0.25f, 2, 0.75f, 1}); }},
      {"advanced.HSV.saturation", number(3), [&] { return same(hsv(), {0.25f, 3, 0.75f, 1}); }},
      {"advanced.HSV.value", number(0.5), [&] { return same(hsv(), {0.25f, 3, 0.5f, 1}); }},
      {"advanced.HSV.mode", id_value(id("absolute")), [&] { return same(hsv(), {0.25f, 3, 0.5f, 0}); }},
      {"advanced.dissolve.enabled", flag(false), [&] { return row_value<u32>(*r, input::dissolve_enabled) == 0; }},
      {"advanced.dissolve.value", number(0.75), [&] { return row_value<f32>(*r, input::dissolve_value) == 0.75f; }},
      {"advanced.dissolve.uv", color_value({0.5f, 0.5f, 1, 1}),
       [&] { return same(row_value<glm::vec4>(*r, input::dissolve_uv), {0.5f, 0.5f, 1, 1}); }},
      // Each gradient shape and repeat by name, each a change from the row before.
      {"advanced.gradient.shape", id_value(id("diamond")), [&] { return row_value<GradientInput>(*r, input::gradient).shape == 4; }},
      {"advanced.gradient.shape", id_value(id("linear")), [&] { return row_value<GradientInput>(*r, input::gradient).shape == 1; }},
      {"advanced.gradient.shape", id_value(id("angular")), [&] { return row_value<GradientInput>(*r, input::gradient).shape == 3; }},
      {"advanced.gradient.shape", id_value(id("radial")), [&] { return row_value<GradientInput>(*r, input::gradient).shape == 2; }},
      {"advanced.gradient.repeat", id_value(id("repeat")), [&] { return row_value<GradientInput>(*r, input::gradient).repeat == 1; }},
      {"advanced.gradient.repeat", id_value(id("clamp")), [&] { return row_value<GradientInput>(*r, input::gradient).repeat == 0; }},
      {"advanced.gradient.repeat", id_value(id("mirror")), [&] { return row_value<GradientInput>(*r, input::gradient).repeat == 2; }},
      {"advanced.gradient.angle", number(90), [&] { return gradient_transform().z == 90 * 0.017453292f; }},
      {"advanced.gradient.center", float2({0.125f, 0.5f}), [&] { return gradient_transform().x == 0.125f && gradient_transform().y == 0.5f; }},
      {"advanced.gradient.scale", number(2), [&] { return gradient_transform().w == 2; }},
      {"advanced.gradient.offset", number(0.375), [&] { return params().x == 0.375f; }},
      {"advanced.gradient.speed", number(4), [&] { return params().y == 4; }},
      {"advanced.gradient.deband", number(0.5), [&] { return params().z == 0.5f; }},
      {"advanced.gradient.world_time", flag(true), [&] { return (row_value<GradientInput>(*r, input::gradient).flags & 1) == 1; }},
      {"color", color_value({0.5f, 0.25f, 1, 1}),
       [&] { return same(row_value<glm::vec4>(*r, input::color), {0.5f, 0.25f, 1, 1}); }},
      {"flip_x", flag(true), [&] { return row_value<glm::uvec2>(*r, input::flip) == glm::uvec2(1, 0); }},
      {"flip_y", flag(true), [&] { return row_value<glm::uvec2>(*r, input::flip) == glm::uvec2(1, 1); }},
      {"pixelated", flag(true), [&] { return row_value<u32>(*r, input::pixelated) == 1; }},
      {"advanced.pixelated_aa", flag(true), [&] { return row_value<u32>(*r, input::pixelated_aa) == 1; }},
      // Turned off again through the block, each flag reads false.
      {"flip_x", flag(false), [&] { return row_value<glm::uvec2>(*r, input::flip) == glm::uvec2(0, 1); }},
      {"flip_y", flag(false), [&] { return row_value<glm::uvec2>(*r, input::flip) == glm::uvec2(0, 0); }},
      {"pixelated", flag(false), [&] { return row_value<u32>(*r, input::pixelated) == 0; }},
      {"advanced.pixelated_aa", flag(false), [&] { return row_value<u32>(*r, input::pixelated_aa) == 0; }},
      {"advanced.palette.cycle_start", number(3), [&] { return row_value<PaletteInput>(*r, input::palette).cycle_start == 3; }},
      {"advanced.palette.cycle_count", number(5), [&] { return row_value<PaletteInput>(*r, input::palette).cycle_count == 5; }},
      {"advanced.palette.cycle_speed", number(6), [&] { return row_value<glm::vec4>(*r, input::palette_params) == glm::vec4(6, 0, 0, 0); }},
      {"advanced.palette.world_time", flag(true), [&] { return (row_value<PaletteInput>(*r, input::palette).flags & 2) == 2; }},
      {"advanced.palette.indexed", flag(true), [&] { return row_value<PaletteInput>(*r, input::palette).flags == 3; }},
      {"billboard", id_value(id("billboard")),
       [&] { return row_value<u32>(*r, input::billboard) == (u32)BillboardKind::billboard; }},
      {"billboard_lock", float3({0, 1, 0}),
       [&] { return same(row_value<glm::vec4>(*r, input::billboard_lock), {0, 1, 0, 0}); }},
  };
  for (const FieldRow& row : fields) {
    set_field(e, row.field, row.value);
    settle(s.w);
    r = find(e);
    const std::string set_to = row.value.type == blocks::BlockFieldType::id32 ? std::string(" ") + strings::text_or(row.value.as.id_32, "")
                               : row.value.type != blocks::BlockFieldType::boolean ? ""
                               : row.value.as.boolean                               ? " true"
                                                                                    : " false";
    EXPECT(std::string(row.field) + set_to + " through the block reaches the sprite's input", r && row.reached());
    if (!r) return;
  }
  // A gradient curve written through the block is the one the sprite follows.
  const curve::Curve made = curve::create();
  blocks::BlockFieldValue curve_value;
  curve_value.type = blocks::BlockFieldType::curve;
  curve_value.as.curve = blocks::BlockCurveValue{0, made.id, 0};
  set_field(e, "advanced.gradient.curve", curve_value);
  settle(s.w);
  r = find(e);
  EXPECT("advanced.gradient.curve through the block is the sprite's gradient curve",
         made.id != 0 && r && r->gradient_curve.id == made.id);
  curve::destroy(made);
  // Gradient curves each own a colour-atlas row, row 0 as any other: the sprite draws the row of
  // the curve it names, and follows a switch to another. Row 0 is the first curve's made here
  // when no other holds it, else that of the gradient curve holding it (a project's own).
  {
    curve::Curve rows[2] = {curve::create(), curve::create()};
    for (curve::Curve c : rows) curve::set_mode(c, curve::CurveMode::gradient);
    const i32 first = curve::get_gradient_row(rows[0]), second = curve::get_gradient_row(rows[1]);
    std::vector<curve::Curve> named = {rows[0], rows[1]};
    const curve::Curve at_zero{color_atlas::row_kind(0) == color_atlas::RowKind::gradient ? color_atlas::owner_of(0) : 0u};
    if (first != 0 && at_zero.id && curve::get_gradient_row(at_zero) == 0) named.insert(named.begin() + 1, at_zero);
    // A curve that is no gradient has no row, and the sprite draws none (-1) until the next one.
    const curve::Curve keyed = curve::create();
    named.push_back(keyed);
    named.push_back(rows[0]);
    set_field(e, "advanced.gradient.enabled", flag(true));
    bool followed = first >= 0 && second >= 0 && first != second;
    bool zero = false;
    for (curve::Curve c : named) {
      curve_value.as.curve = blocks::BlockCurveValue{0, c.id, 0};
      set_field(e, "advanced.gradient.curve", curve_value);
      settle(s.w);
      r = find(e);
      const i32 want = curve::get_gradient_row(c);
      zero = zero || want == 0;
      followed = followed && r && r->gradient_row == want && row_value<GradientInput>(*r, input::gradient).row == want;
    }
    EXPECT("a sprite draws the colour-atlas row of the gradient curve it names, and of the next one named, row 0 among them",
           followed && (zero || color_atlas::row_kind(0) == color_atlas::RowKind::palette));
    // A row naming a gradient curve is attached with the curve's row when the gradient is on.
    for (const bool on : {false, true}) {
      const Entity at = entity::create_named(s.w, id(on ? "gradient on" : "gradient off"));
      const blocks::BlockInstance at_row = blocks::add(s.block);
      curve_value.as.curve = blocks::BlockCurveValue{0, rows[1].id, 0};
      blocks::field_path_set(s.block, at_row, field_paths().gradient_curve, curve_value);
      blocks::field_path_set(s.block, at_row, path(Field::gradient_enabled), flag(on));
      const SpriteRecord* o = add_record(at, s.block, at_row, s.image, 0);
      const i32 want = on ? second : -1;
      EXPECT(std::string("a sprite attached on a gradient curve with the gradient ") + (on ? "on" : "off") +
                 (on ? " draws the curve's row" : " draws no gradient row"),
             o && o->gradient_curve.id == rows[1].id && o->gradient_row == want &&
                 row_value<GradientInput>(*o, input::gradient).row == want);
      destroy(at);
    }
    curve::destroy(keyed);
    for (curve::Curve c : rows) curve::destroy(c);
  }
  // A dissolve image written through the block moves the sprite to the shared material of its
  // key, which holds that image; a second image moves it again.
  {
    bool each = true;
    for (const char* name : {"vorn: image/test_a", "vorn: image/test_b"}) {
      const render::Image image = assets::get::image(id(name));
      set_field(e, "advanced.dissolve.image", asset_value(id(name)));
      settle(s.w);
      r = find(e);
      each = each && image && r && r->dissolve_image == image && r->draws_shared() &&
             render::material::get_input_image(get_material(e), input::dissolve_image) == image;
    }
    EXPECT("a dissolve image through the block is the one the drawn material holds, and the next one too", each);
    // One that names no image dissolves through the zero image, with a warning.
    const i32 warned = test::count_problem_lines("missing dissolve image", [&] {
      set_field(e, "advanced.dissolve.image", asset_value(id("vorn: image/no_such_dissolve")));
      settle(s.w);
    });
    r = find(e);
    EXPECT("a dissolve image through the block that names no image is the zero image, with a warning",
           warned == 1 && r && r->dissolve_image == render::image::zero() &&
               render::material::get_input_image(get_material(e), input::dissolve_image) == render::image::zero());
  }
}

bool in_render_set(World w, render::Geometry g) {
  vn::Array<render::Geometry> list(vn::default_allocator());
  render::set_get_geometry_all(get_render_set(w), list);
  for (render::Geometry x : list)
    if (x == g) return true;
  return false;
}

// Shape, slice and atlas region written to the block reach the sprite through the change hook.
void block_changes_case() {
  if (!ready("block_changes")) return;
  Stage s;
  if (!s.image && device_is_none()) return VORN_SKIP(kSuite, "block_changes", "device is none");
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  const Entity e = entity::create_named(s.w, id("shaped"));
  create_at(e, s.image, 32, 32);
  set_blend(e, id("additive"), SpriteSource::api);
  set_skew(e, {0.5f, 0}, SpriteSource::api);
  settle(s.w);
  const render::Geometry quad = get_geometry(e);
  const render::MaterialBasis additive = render::material::basis_of(render::geometry::get_material(quad));
  set_field(e, "shape", asset_value(id("vorn: curve/vorn.shape2D.vn")));
  settle(s.w);
  SpriteRecord* r = find(e);
  const render::Geometry shaped = get_geometry(e);
  EXPECT("a shape through the block replaces the quad by a new geometry over the shape's vertices, in the render set",
         r && r->shape_mesh && shaped != quad && !render::geometry::valid(quad) &&
             render::geometry::get_vertices(shaped) == r->shape_entry->vertices &&
             render::geometry::get_vert_count(shaped) == r->shape_mesh->index_count && in_render_set(s.w, shaped) &&
             !in_render_set(s.w, quad));
  EXPECT("the new geometry keeps the blend's alt and gets the sprite's inputs again",
         r && render::material::basis_of(render::geometry::get_material(shaped)) == additive &&
             row_value<glm::vec2>(*r, input::skew) == glm::vec2(0.5f, 0));
  set_shape(e, id("vorn: curve/vorn.shape2D.vn"), SpriteSource::api);
  EXPECT("setting the same shape again keeps the geometry", get_geometry(e) == shaped);
  {
    // A shape, then a slice, replace a placed sprite's geometry: each new one starts at its world.
    const Entity p = entity::create_named(s.w, id("placed shape"));
    transform::make_with(p, glm::vec3(60, 25, 0), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    transform::sync_world(s.w);
    create_at(p, s.image, 8, 8);
    settle(s.w);
    const render::Geometry quad = get_geometry(p);
    set_field(p, "shape", asset_value(id("vorn: curve/vorn.shape2D.vn")));
    settle(s.w);
    const SpriteRecord* rp = find(p);
    const render::Geometry shaped = get_geometry(p);
    const render::float4x4 sw = render::geometry::get_world(shaped);
    EXPECT("a placed sprite given a shape draws its new geometry at its world",
           rp && rp->shape_mesh && shaped != quad && render::geometry::valid(shaped) && sw.m[3][0] == 60 && sw.m[3][1] == 25);
    test::SliceAssets slices;
    set_field(p, "slice", asset_value(slices.add("placed three", "columns = [ { size = 1 } { size = 1 } { size = 1 } ] rows = [ { size = 1 } ]")));
    settle(s.w);
    const render::Geometry sliced = get_geometry(p);
    const render::float4x4 lw = render::geometry::get_world(sliced);
    EXPECT("and the slice's geometry in place of the shape's too",
           sliced != shaped && render::geometry::valid(sliced) && lw.m[3][0] == 60 && lw.m[3][1] == 25);
    destroy(p);
  }

  {
    test::SliceAssets slices;
    const ID32 nine = slices.add("block nine", "columns = [ { size = 0.25 fill = fixed } { size = 0.5 } { size = 0.25 fill = fixed } ]\n"
                                               "rows = [ { size = 1 } ]");
    set_field(e, "slice", asset_value(nine));
    settle(s.w);
    r = find(e);
    const render::Geometry sliced = get_geometry(e);
    EXPECT("a slice through the block drops the shape for a new geometry, one unit-quad row a cell",
           r && r->slice == nine && !r->shape_mesh && !r->shape_entry && sliced != shaped &&
               !render::geometry::valid(shaped) && render::geometry::get_vert_count(sliced) == 6 &&
               render::instances::active(sliced) == 3 && in_render_set(s.w, sliced));
    set_field(e, "slice", asset_value(0));
    settle(s.w);
    r = find(e);
    EXPECT("clearing the slice turns the geometry's automatic instancing back on",
           r && r->slice == 0 && render::instances::automatic(get_geometry(e)));

    // A row naming the slice before the sprite is made: the new sprite is sliced from its
    // attach on, over the row's box.
    const Entity named = entity::create_named(s.w, id("sliced row"));
    const std::string fields = "slice = \"block nine\" size = [40 20]";
    modifier_create(kModifier, named, [&](const ModifierInitInfo& info) {
      if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, fields.c_str(), fields.size());
    });
    const SpriteRecord* rn = find(named);
    const render::Geometry made = rn ? get_geometry(named) : 0;
    glm::vec4 span(1e9f, 1e9f, -1e9f, -1e9f);
    for (i32 i = 0; made && i < render::instances::active(made); ++i) {
      const glm::vec4 c = row_cell(*rn, i).rect;
      span = glm::vec4(std::min(span.x, c.x), std::min(span.y, c.y), std::max(span.z, c.z), std::max(span.w, c.w));
    }
    EXPECT("a row naming a slice makes a sprite of one unit-quad row a cell, spanning the row's box",
           rn && rn->slice == nine && made && render::geometry::get_vert_count(made) == 6 &&
               render::instances::active(made) == 3 && !render::instances::automatic(made) &&
               same(span, {-20, -10, 20, 10}));
    destroy(named);
  }

  // An atlas rect with a pivot, framed in a 40 x 20 source at (2, 2).
  const u32 atlas = render::atlas::create(glm::vec2(64, 64), 0);
  render::atlas::rect_add(atlas, id("cell"), glm::vec4(2, 2, 40, 20), glm::vec4(0, 0, 32, 16), false);
  render::AtlasData* ad = render::atlas::data(atlas);
  if (ad && ad->rects.count) {
    ad->rects.items[0].has_pivot = 1;
    ad->rects.items[0].pivot[0] = 0.25f;
    ad->rects.items[0].pivot[1] = 0.75f;
  }
  const Entity a = entity::create_named(s.w, id("atlased"));
  create_at(a, s.image, 8, 8);
  settle(s.w);
  if (SpriteRecord* ra = find(a)) ra->atlas = atlas;
  set_field(a, "atlas_image_id", id_value(id("cell")));
  settle(s.w);
  EXPECT("a rect through the block takes the trimmed region's pivot",
         get_origin(a) == glm::vec2(0.25f, 0.8125f) && get_atlas_trimmed(a));
  set_size(a, {8, 8}, SpriteSource::api);
  set_field(a, "atlas_region", id_value(id("full")));
  settle(s.w);
  EXPECT("a region change through the block takes the full region's pivot and, with auto-size, its size",
         !get_atlas_trimmed(a) && get_origin(a) == glm::vec2(0.25f, 0.75f) && get_size(a) == glm::vec2(32, 16));
  {
    // The atlas itself through the block: a loaded one puts the rect's uv back, a missing one
    // warns and changes nothing.
    const ID32 cells = id("test: atlas/block cells");
    assets::set_handle(render::kAtlasAssetType, cells, atlas);
    set_uv(a, {0.1f, 0.1f, 0.2f, 0.2f}, SpriteSource::api);
    settle(s.w);
    set_field(a, "atlas", asset_value(cells));
    settle(s.w);
    EXPECT("an atlas through the block shows its rect's uv again", same(get_uv(a), {0, 0, 0.5f, 0.25f}));
    set_uv(a, {0.1f, 0.1f, 0.2f, 0.2f}, SpriteSource::api);
    settle(s.w);
    const i32 warned = test::count_problem_lines("missing or invalid atlas! `test: atlas/none`", [&] {
      set_field(a, "atlas", asset_value(id("test: atlas/none")));
      settle(s.w);
    });
    EXPECT("a missing atlas through the block warns and keeps the uv", warned == 1 && same(get_uv(a), {0.1f, 0.1f, 0.2f, 0.2f}));
    // A row that names its material, atlas, rect and dissolve image before the sprite is made:
    // the new sprite takes all four.
    const render::Material logo_material = assets::get::material(id("vorn: material/logo.sprite"));
    const Entity named = entity::create_named(s.w, id("named row"));
    const std::string fields = "material = \"vorn: material/logo.sprite\" atlas = \"test: atlas/block cells\" atlas_image_id = \"cell\" "
                               "advanced = { dissolve = { image = \"vorn: image/logo.sprite\" } }";
    modifier_create(kModifier, named, [&](const ModifierInitInfo& info) {
      blocks::parse_fields_vn_text(info.data, info.instance, fields.c_str(), fields.size());
    });
    settle(s.w);
    const SpriteRecord* rn = find(named);
    EXPECT("a row naming a material, an atlas rect and a dissolve image makes a sprite of all of them",
           rn && logo_material && get_material(named) == logo_material && rn->atlas == atlas &&
               same(get_uv(named), {0, 0, 0.5f, 0.25f}) && rn->dissolve_image == s.image);
    destroy(named);
    assets::set_handle(render::kAtlasAssetType, cells, 0);
  }
  destroy(a);
  render::atlas::destroy(atlas);
}

// With the render allocator tracked, attach and detach cycles leave nothing live in it once the
// instancing groups they emptied are reclaimed.
// The render allocator's sites still live after `body`, watched with tracking on (container
// storage left out: it grows to its high water and stays), and how many allocations it made.
struct RenderLive {
  std::vector<std::string> kept;
  u64 allocations = 0;
};

template <typename Body>
RenderLive render_live_after(Body&& body) {
  vn::Allocator* a = render::allocator();
  RenderLive out;
  render::test::RenderLeakWatch watch;
  const bool was = a && a->is_tracking();
  if (a && !was) vn::set_tracking(a, true);
  body();
  if (a && !was) {
    // The grown storage stays tracked when tracking stops, and would read as leaks at shutdown:
    // turning tracking on again starts an empty record.
    vn::set_tracking(a, false);
    vn::set_tracking(a, true);
    vn::set_tracking(a, false);
  }
  for (const std::string& site : watch.sites())
    if (site.find("set_capacity") == std::string::npos) out.kept.push_back(site);
  out.allocations = watch.allocations;
  return out;
}

// Frees the instancing groups left empty (the sprite basis and its alts), as the ticks past
// the reclaim window do.
void reclaim_sprite_groups() {
  const u64 window = (u64)render::instancing::reclaim_window();
  if (render::Renderer* r = render::current())
    for (render::BasisData* basis : r->_bases)
      if (auto* ib = basis ? (render::instancing::InstancedBasis*)basis->instancing : nullptr)
        render::instancing::basis_reclaim_groups(*ib, frame::index() + 1 + window, window);
}

void churn_case() {
  if (!ready("churn")) return;
  Stage s;
  if (!s.image && device_is_none()) return VORN_SKIP(kSuite, "churn", "device is none");
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  const Entity e = entity::create_named(s.w, id("churned"));
  auto cycle = [&] {
    create_at(e, s.image, 8, 8);
    modifier_destroy(kModifier, e);
    settle(s.w);
  };
  // A new geometry's first instancing group empties when it moves to the unit quad; groups left
  // empty are freed once the reclaim window has passed.
  cycle();  // the shared material is made once
  reclaim_sprite_groups();
  const RenderLive live = render_live_after([&] {
    for (i32 i = 0; i < 1000; ++i) cycle();
    reclaim_sprite_groups();
  });
  // Handle pools reuse a freed handle only after many others: records, groups and buffers must
  // all be gone.
  EXPECT("1,000 attach and detach cycles leave no record, group or buffer live in the render allocator",
         render::allocator() && !has(e) && live.allocations > 0 && live.kept.empty());
}

// A plain sprite game's run, quiet: 300 entities with a transform and a sprite, settled,
// drawn twice and destroyed log no warning, no line a frame from the draw, and one line for
// the detaches of the destroyed sprites.
void quiet_case() {
  if (!ready("quiet")) return;
  Stage s;
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  constexpr i32 kSprites = 300;
  test::LogCapture log(spdlog::level::info);
  std::vector<Entity> made;
  const i32 problems = test::count_problem_lines("", [&] {
    for (i32 i = 0; i < kSprites; ++i) {
      const Entity e = entity::create(s.w);
      made.push_back(e);
      transform::create(e);
      create_at(e, s.image, 8, 8);
    }
    settle(s.w);
    for (i32 frame = 0; frame < 2; ++frame) {
      i32 size = 0;
      free(draw_read(s, &size));
    }
    for (Entity e : made) entity::destroy(e);
    settle(s.w);
  });
  const std::string text = log.text();
  size_t detached = 0;
  for (size_t at = text.find("- detached "); at != std::string::npos; at = text.find("- detached ", at + 1)) detached += 1;
  EXPECT("making, drawing and tearing down 300 sprites logs no warning or error", problems == 0);
  EXPECT("every draw of the unit quad finds its index buffer (no dropped indexed draw)",
         text.find("indexed draw") == std::string::npos);
  EXPECT("destroying them logs one line for the sprites, not one a sprite",
         text.find("- detached 300 sprites in world `world.sprite.test`") != std::string::npos && detached <= 2);
}

// A game's first frame: sprites made with their transforms, moved and drawn before the world
// tick it requested runs. The draw must show them where the moves put them (not at the
// origin, as a frame that syncs only in its world tick draws them).
void first_frame_case() {
  if (!ready("first_frame")) return;
  Stage s;
  if (!s.image) return EXPECT("the render test project has the logo image", false);
  const Entity cam = entity::create_named(s.w, id("first frame camera"));
  camera::create(cam);
  render::RenderPath path = render::create_path();
  std::vector<Entity> made;
  for (i32 i = 0; i < 3; ++i) {
    const Entity e = entity::create(s.w);
    transform::create(e);
    create_at(e, s.image, 8, 8);
    made.push_back(e);
  }
  settle(s.w);
  for (i32 i = 0; i < 3; ++i) transform::set_pos(made[(u64)i], glm::vec3(100.0f + 10.0f * (f32)i, 50.0f, 0.0f));
  // What the renderer holds when the world's set is handed over.
  std::vector<glm::vec2> at_submit;
  const RenderOutput saved = render_output();
  RenderOutput out;
  out.submit = [&](render::RenderSet, render::RenderPath, render::RenderView) {
    for (Entity e : made) {
      const SpriteRecord* r = find(e);
      const render::float4x4 w = r ? render::geometry::get_world(r->geometry) : render::float4x4{};
      at_submit.push_back({w.m[3][0], w.m[3][1]});
    }
  };
  set_render_output(out);
  const bool drawn = render(s.w, cam, path, id("screen"), {0, 0, 1, 1}, 0, false);
  set_render_output(saved);
  render::destroy_path(path);
  bool placed = at_submit.size() == 3;
  for (u64 i = 0; placed && i < 3; ++i) placed = at_submit[i] == glm::vec2(100.0f + 10.0f * (f32)i, 50.0f);
  EXPECT("a draw right after the moves hands the renderer each sprite where its move put it", drawn && placed);
}

// A frames track's data block with one row read from `text` (VN); the caller destroys it.
blocks::BlockStruct frames_row(const char* text) {
  blocks::BlockStruct b = blocks::create(kFramesTrack);
  blocks::BlockInstance row = blocks::add(b);
  blocks::parse_fields_vn_text(b, row, text, strlen(text));
  return b;
}

// A project may define the modifier block itself: its origin and skew as three-lane vectors
// read their first two lanes. The engine's definition is put back after.
void own_block_case() {
  if (!ready("own block")) return;
  u64 length = 0;
  const char* text = block_definition(&length);
  const std::string engine(text, length);
  std::string own = engine;
  auto retype = [&](const std::string& from, const std::string& to) {
    const size_t at = own.find(from);
    if (at != std::string::npos) own.replace(at, from.size(), to);
    return at != std::string::npos;
  };
  const bool retyped =
      retype("{ name = \"origin\" type = \"float2\" default = [0.5, 0.5] }", "{ name = \"origin\" type = \"float3\" default = [0.5, 0.5, 0] }") &&
      retype("{ name = \"skew\" type = \"float2\" }", "{ name = \"skew\" type = \"float3\" }");
  EXPECT("the engine's block names origin and skew as two-lane vectors", retyped);
  if (!retyped) return;
  if (!blocks::define(kModifier, own.c_str(), own.size())) {
    blocks::define(kModifier, engine.c_str(), engine.size());
    return EXPECT("a sprite block of the project's own is taken", false);
  }
  {
    Stage s;
    const Entity e = entity::create(s.w);
    const std::string fields = "origin = [0.25 0.75 3] skew = [0.5 -0.125 2]";
    modifier_create(kModifier, e, [&](const ModifierInitInfo& info) {
      if (info.valid) blocks::parse_fields_vn_text(info.data, info.instance, fields.data(), fields.size());
    });
    settle(s.w);
    EXPECT("origin and skew of three lanes read their x and y",
           has(e) && get_origin(e) == glm::vec2(0.25f, 0.75f) && get_skew(e) == glm::vec2(0.5f, -0.125f));
    destroy(e);
  }
  blocks::define(kModifier, engine.c_str(), engine.size());
}

void frames_case() {
  if (!ready("frames")) return;
  Stage s;
  for (const char* t : {"grid", "images", "atlas", "discrete"}) strings::add(t);
  const bool none = device_is_none();
  vn::Allocator* a = vn::default_allocator();
  WorldData& wd = s.data();
  {
    // A grid without a sized image (none named, or the null device's): cells of one unit.
    render::Material m = 0;
    render::material::create(m, kBasis, 0);
    const Entity plain = entity::create_named(s.w, id("sheetless"));
    create_with_at(plain, m, 32, 32);
    vn::Array<anim::AnimKey> keys(a);
    blocks::BlockStruct b = frames_row("kind = \"grid\" grid = [4 2] frames = [ { index = 1 end = 8 } ]");
    auto* t = (SpriteFramesTrack*)anim_track_parse_sprite_image(wd, b, a, plain, keys, -1);
    if (t) show_frame(*t, 6);
    EXPECT("a grid without a sized image shows frame 6 at uv (0.25, 0.5, 0.5, 1.0)",
           t && same(get_uv(plain), {0.25f, 0.5f, 0.5f, 1.0f}));
    // The first and last cell of each row: the row turns after column 4, not before or one late.
    const std::pair<f64, glm::vec4> cells[] = {{1, {0, 0, 0.25f, 0.5f}},
                                               {3, {0.5f, 0, 0.75f, 0.5f}},
                                               {4, {0.75f, 0, 1, 0.5f}},
                                               {5, {0, 0.5f, 0.25f, 1}},
                                               {7, {0.5f, 0.5f, 0.75f, 1}},
                                               {8, {0.75f, 0.5f, 1, 1}}};
    for (const auto& [frame, uv] : cells) {
      if (t) show_frame(*t, frame);
      EXPECT("a 4 x 2 grid shows each frame at its own cell's uv, by column and by row", t && same(get_uv(plain), uv));
    }
    anim_track_free_sprite_image(wd, a, plain, t);
    blocks::destroy(b);
    destroy(plain);
    render::material::destroy(m);
  }
  if (!s.image && none) return VORN_SKIP(kSuite, "frames", "device is none");
  const Entity e = entity::create_named(s.w, id("flip"));
  create_at(e, s.image, 32, 32);
  settle(s.w);

  vn::Array<anim::AnimKey> keys(a);
  blocks::BlockStruct grid = frames_row(
      "kind = \"grid\" image = \"vorn: image/logo.sprite\" grid = [4 2] frames = [ { index = 1 end = 8 duration = 0.1 } ]");
  auto* t = (SpriteFramesTrack*)anim_track_parse_sprite_image(wd, grid, a, e, keys, -1);
  EXPECT("a 4 x 2 grid with one run 1-8 gives 9 discrete keys", t && keys.count == 9 &&
                                                                    keys.items[0].value == 1 && keys.items[7].value == 8 &&
                                                                    keys.items[8].value == 8 &&
                                                                    keys.items[0].interpolation == id("discrete"));
  EXPECT("the keys run 0, 0.1 .. 0.7 and the last holds at 0.8",
         keys.count == 9 && std::fabs(keys.items[7].time - 0.7) < 1e-9 && std::fabs(keys.items[8].time - 0.8) < 1e-9);
  const glm::vec4 captured = get_uv(e);
  if (t) {
    anim::AnimSample sample{};
    sample.entity = e;
    sample.value = 5.2;  // rounded up: frame 6
    sample.track_data = t;
    vn::Array<anim::AnimSample> batch(a);
    vn::array::push(batch, sample);
    anim_track_tick_sprite_image(wd, batch);
    EXPECT("frame 6 of the grid has uv (0.25, 0.5, 0.5, 1.0)", same(get_uv(e), {0.25f, 0.5f, 0.5f, 1.0f}));
    EXPECT("the grid's sheet is shown", get_image(e) == s.image && t->grid_image == s.image);
    set_image(e, render::image::white(), SpriteSource::api, false);
    anim_track_restore_sprite_image(wd, e, t);
    EXPECT("a reset restores the captured uv and image", same(get_uv(e), captured) && get_image(e) == s.image);
    anim_track_free_sprite_image(wd, a, e, t);
  }
  blocks::destroy(grid);

  struct RunCase {
    const char* what;
    const char* runs;
    std::vector<f64> values;
  };
  const RunCase runs[] = {
      {"end 0 shows the index for one duration", "{ index = 3 end = 0 }", {3, 3}},
      {"an end below the index plays downward", "{ index = 4 end = 2 }", {4, 3, 2, 2}},
      {"an end above the index and short of the last frame plays upward", "{ index = 2 end = 5 }", {2, 3, 4, 5, 5}},
      {"end -1 runs through index + count - 1", "{ index = 2 end = -1 }", {2, 3, 4, 5, 6, 7, 8, 9, 9}},
      // The bound of an index is 16 times the key cap, itself included.
      {"an index at its bound is played", "{ index = 1048576 end = 0 }", {1048576, 1048576}},
      {"an end at its bound is played", "{ index = 1048575 end = 1048576 }", {1048575, 1048576, 1048576}},
  };
  for (const RunCase& c : runs) {
    const std::string text = std::string("kind = \"grid\" grid = [4 2] frames = [ ") + c.runs + " ]";
    blocks::BlockStruct b = frames_row(text.c_str());
    void* d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    bool match = d && keys.count == c.values.size();
    for (u32 i = 0; match && i < keys.count; ++i) match = keys.items[i].value == c.values[i];
    EXPECT(c.what, match);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
  }

  // One row, or one column, is a grid.
  for (const auto& [what, text] : {std::pair{"a grid of one row plays its cells", "kind = \"grid\" grid = [3 1] frames = [ { index = 1 end = 3 } ]"},
                                   std::pair{"a grid of one column plays its rows", "kind = \"grid\" grid = [1 3] frames = [ { index = 1 end = 3 } ]"}}) {
    blocks::BlockStruct strip = frames_row(text);
    void* d = anim_track_parse_sprite_image(wd, strip, a, e, keys, -1);
    EXPECT(what, d && keys.count == 4 && keys.items[2].value == 3);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(strip);
  }
  {
    // An images track with no images: end -1 is the index itself.
    blocks::BlockStruct b = frames_row("kind = \"images\" frames = [ { index = 1 end = -1 } ]");
    void* d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    EXPECT("an empty images track runs end -1 to its index", d && keys.count == 2 && keys.items[1].value == 1);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
    // A track without a data block leaves the clip's keys alone.
    vn::array::clear(keys);
    anim::AnimKey own{};
    own.value = 5;
    vn::array::push(keys, own);
    d = anim_track_parse_sprite_image(wd, 0, a, e, keys, -1);
    EXPECT("a track without data keeps the clip's keys", d && keys.count == 1 && keys.items[0].value == 5);
    anim_track_free_sprite_image(wd, a, e, d);
  }

  blocks::BlockStruct images = frames_row(
      "kind = \"images\" images = [ \"vorn: image/logo.sprite\" \"vorn: image/test_a\" \"vorn: image/test_b\" ]");
  set_size(e, {30, 20}, SpriteSource::api);
  t = (SpriteFramesTrack*)anim_track_parse_sprite_image(wd, images, a, e, keys, -1);
  const render::Image test_b = assets::get::image(id("vorn: image/test_b"));
  if (t && test_b) {
    // An auto-sized sprite takes each frame's natural size, over a size set before.
    set_auto_size(e, true, SpriteSource::api);
    set_size(e, {5, 5}, SpriteSource::api);
    show_frame(*t, -1);
    EXPECT("an images track of 3 shows image 2 for frame -1", get_image(e) == test_b);
    i32 bw = 0, bh = 0;
    render::image::get_size(test_b, &bw, &bh);
    EXPECT("an auto-sized sprite takes the natural size of the frame's image",
           bw > 0 && get_size(e) == glm::vec2((f32)bw, (f32)bh));
    show_frame(*t, 3);
    EXPECT("and image 0 for frame 3", get_image(e) == s.image);
    show_frame(*t, 1);
    set_auto_size(e, false, SpriteSource::api);
    anim_track_restore_sprite_image(wd, e, t);
    EXPECT("a reset of an images track restores the captured image and its 30 x 20 size",
           get_image(e) == s.image && get_size(e) == glm::vec2(30, 20));
    set_size(e, {32, 32}, SpriteSource::api);
  } else {
    EXPECT("the images track parses and its test images load", false);
  }
  anim_track_free_sprite_image(wd, a, e, t);
  blocks::destroy(images);

  {
    // An atlas track without rects plays every rect of the atlas in its own order, from frame 0,
    // and leaves the clip's keys as they are when it has no runs.
    const u32 atlas = render::atlas::create(glm::vec2(64, 64), 0);
    const char* names[] = {"sheet_a", "sheet_b", "sheet_c"};
    const glm::vec4 cells[] = {{0, 0, 32, 32}, {32, 0, 32, 32}, {0, 32, 32, 32}};
    for (i32 i = 0; i < 3; ++i) render::atlas::rect_add(atlas, id(names[i]), glm::vec4(0), cells[i], false);
    auto uv_of = [&](i32 i) { return render::atlas::rect_get_region(atlas, id(names[i]), render::kRegionFull).uv; };
    blocks::BlockStruct b = frames_row("kind = \"atlas\"");
    const blocks::BlockInstance row = blocks::get_instance_at(b, 0);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::asset;
    v.as.asset = blocks::BlockAsset{0, atlas, 0};
    blocks::field_set_value(b, row, blocks::get_field_index(b, id("atlas")), -1, v);
    set_size(e, {20, 10}, SpriteSource::api);
    const glm::vec4 uv_before = get_uv(e);
    const glm::vec2 size_before = get_size(e);
    const render::Image image_before = get_image(e);
    vn::array::clear(keys);
    anim::AnimKey own{};
    own.value = 7;
    vn::array::push(keys, own);
    t = (SpriteFramesTrack*)anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    EXPECT("a track without runs keeps the clip's own keys", t && keys.count == 1 && keys.items[0].value == 7);
    if (t) {
      show_frame(*t, 4);
      const glm::vec4 second = get_uv(e);
      show_frame(*t, -1);
      const glm::vec4 third = get_uv(e);
      show_frame(*t, 0);
      EXPECT("an atlas track without rects shows rect 1 of 3 for frame 4, rect 2 for -1 and rect 0 for 0",
             same(second, uv_of(1)) && same(third, uv_of(2)) && same(get_uv(e), uv_of(0)));
      set_size(e, {3, 3}, SpriteSource::api);
      anim_track_restore_sprite_image(wd, e, t);
      EXPECT("a reset of an atlas track restores the captured uv, size and image",
             same(get_uv(e), uv_before) && get_size(e) == size_before && get_image(e) == image_before);
      anim_track_free_sprite_image(wd, a, e, t);
    }
    blocks::destroy(b);
    // Listed rects play in the list's order; a rect the atlas lacks is named in a warning.
    blocks::BlockStruct listed = frames_row("kind = \"atlas\" rects = [ \"sheet_c\" \"no_such_rect\" \"sheet_a\" ]");
    blocks::field_set_value(listed, blocks::get_instance_at(listed, 0), blocks::get_field_index(listed, id("atlas")), -1, v);
    const i32 warned = test::count_problem_lines("references a rect `no_such_rect` not in the atlas", [&] {
      t = (SpriteFramesTrack*)anim_track_parse_sprite_image(wd, listed, a, e, keys, -1);
    });
    if (t) {
      show_frame(*t, 0);
      const glm::vec4 first = get_uv(e);
      show_frame(*t, 2);
      EXPECT("an atlas track's listed rects play in the list's order, a missing one warned of",
             warned == 1 && same(first, uv_of(2)) && same(get_uv(e), uv_of(0)));
      anim_track_restore_sprite_image(wd, e, t);
      anim_track_free_sprite_image(wd, a, e, t);
    } else {
      EXPECT("an atlas track with listed rects parses", false);
    }
    blocks::destroy(listed);
    // An atlas the track cannot find is warned of once, by name; a live one is not.
    for (const bool live : {false, true}) {
      blocks::BlockStruct named = frames_row("kind = \"atlas\" atlas = \"no_such_atlas\"");
      if (live) blocks::field_set_value(named, blocks::get_instance_at(named, 0), blocks::get_field_index(named, id("atlas")), -1, v);
      void* d = nullptr;
      test::LogCapture log(spdlog::level::warn);
      const i32 missing = test::count_problem_lines("atlas track has a missing or invalid atlas", [&] {
        d = anim_track_parse_sprite_image(wd, named, a, e, keys, -1);
      });
      EXPECT(live ? "an atlas track on a live atlas has no missing-atlas line"
                  : "an atlas track naming no atlas warns of it once, by its name",
             d && missing == (live ? 0 : 1) && log.has("invalid atlas `no_such_atlas`") == !live);
      anim_track_free_sprite_image(wd, a, e, d);
      blocks::destroy(named);
    }
    render::atlas::destroy(atlas);
  }

  struct Refused {
    const char* what;
    const char* text;
  };
  const Refused refused[] = {
      {"a 1000 x 1000 grid playing every cell is refused", "kind = \"grid\" grid = [1000 1000] frames = [ { index = 1 end = -1 } ]"},
      {"an end of 1e9 is refused", "kind = \"grid\" grid = [2 2] frames = [ { index = 1 end = 1000000000 } ]"},
      {"a grid of 0 columns is refused", "kind = \"grid\" grid = [0 2] frames = [ { index = 1 end = 2 } ]"},
      {"a negative duration is refused", "kind = \"grid\" grid = [2 2] frames = [ { index = 1 end = 2 duration = -1 } ]"},
      {"a grid of 0 rows is refused", "kind = \"grid\" grid = [2 0] frames = [ { index = 1 end = 2 } ]"},
      {"an index of 1e9 shown alone is refused", "kind = \"grid\" grid = [2 2] frames = [ { index = 1000000000 end = 0 } ]"},
      // Indices and ends stay within 16 times the cap (2^20), each alone.
      {"an index of 2^20 + 1 shown alone is refused", "kind = \"grid\" grid = [2 2] frames = [ { index = 1048577 end = 0 } ]"},
      {"an end of 2^20 + 1 a step after its index is refused",
       "kind = \"grid\" grid = [2 2] frames = [ { index = 1048576 end = 1048577 } ]"},
      {"a 300 x 300 grid is refused for a short run too", "kind = \"grid\" grid = [300 300] frames = [ { index = 1 end = 2 } ]"},
      // Each run is within the bounds; the keys they expand to, with the hold key, are one past the cap.
      {"a 256 x 256 grid played through is refused by its hold key",
       "kind = \"grid\" grid = [256 256] frames = [ { index = 1 end = -1 } ]"},
      {"runs that add up past the cap are refused",
       "kind = \"grid\" grid = [2 2] frames = [ { index = 1 end = 40000 } { index = 40000 end = 1 } ]"},
  };
  for (const Refused& c : refused) {
    blocks::BlockStruct b = frames_row(c.text);
    vn::array::clear(keys);
    vn::array::push(keys, anim::AnimKey{});
    void* d = nullptr;
    const i32 warned = test::count_problem_lines("no keys", [&] { d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1); });
    EXPECT(c.what, d == nullptr && keys.count == 0 && warned == 1);
    blocks::destroy(b);
  }
  {
    // The index and end at the bound are played.
    blocks::BlockStruct b = frames_row("kind = \"grid\" grid = [2 2] frames = [ { index = 1048576 end = 0 } ]");
    void* d = nullptr;
    const i32 warned = test::count_problem_lines("no keys", [&] { d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1); });
    EXPECT("an index of 2^20 shown alone is played",
           d && warned == 0 && keys.count == 2 && keys.items[0].value == 1048576);
    if (d) anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
  }
  {
    // A run whose keys, with the hold key, are exactly the cap is kept whole.
    blocks::BlockStruct b = frames_row("kind = \"grid\" grid = [2 2] frames = [ { index = 1 end = 65535 } ]");
    void* d = nullptr;
    const i32 warned = test::count_problem_lines("no keys", [&] { d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1); });
    EXPECT("runs that fill the cap exactly, the hold key included, are played",
           d && warned == 0 && keys.count == kMaxFrameKeys && keys.items[keys.count - 2].value == 65535 &&
               keys.items[keys.count - 1].value == 65535);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
  }

  const Entity bare = entity::create_named(s.w, id("bare"));
  blocks::BlockStruct b = frames_row("kind = \"grid\" grid = [2 2]");
  void* d = nullptr;
  test::LogCapture log(spdlog::level::err);
  d = anim_track_parse_sprite_image(wd, b, a, bare, keys, -1);
  EXPECT("a clip on an entity without a sprite logs the error line and plays nothing",
         d == nullptr && log.has("can't play sprite clip track, entity `" + std::to_string(bare) + "` has no sprite"));
  blocks::destroy(b);
  EXPECT("the track type is registered", anim::track_type(kFramesTrack).parse == anim_track_parse_sprite_image);
}

// An asset value holding only a handle, tagged as a script writes it in the live access mode,
// and the asset id when given.
blocks::BlockFieldValue handle_value(u32 handle, core::Tag tag, ID32 asset = 0) {
  blocks::BlockFieldValue out;
  out.type = blocks::BlockFieldType::asset;
  out.as.asset = blocks::BlockAsset{asset, 0, core::tag(handle, tag)};
  return out;
}

void set_asset(blocks::BlockStruct b, const char* field, i32 element, const blocks::BlockFieldValue& v) {
  blocks::field_set_value(b, blocks::get_instance_at(b, 0), blocks::get_field_index(b, id(field)), element, v);
}

// Shows `frame` through the tick, as the animation system hands it over.
void tick_frame(WorldData& wd, Entity e, void* track, f64 frame) {
  anim::AnimSample sample{};
  sample.entity = e;
  sample.value = frame;
  sample.track_data = track;
  vn::Array<anim::AnimSample> batch(vn::default_allocator());
  vn::array::push(batch, sample);
  anim_track_tick_sprite_image(wd, batch);
}

// Frames tracks whose asset fields hold live handles (a script's atlas or image written in
// the live access mode): the handle is used before the asset id, a stale handle or one of
// another kind falls back to the asset id, and an atlas track with neither warns.
void frames_handles_case() {
  if (!ready("frames handles")) return;
  Stage s;
  for (const char* t : {"grid", "images", "atlas", "discrete"}) strings::add(t);
  vn::Allocator* a = vn::default_allocator();
  WorldData& wd = s.data();
  const render::Image test_a = assets::get::image(id("vorn: image/test_a"));
  const render::Image test_b = assets::get::image(id("vorn: image/test_b"));
  if (!s.image || !test_a || !test_b) return EXPECT("the test images load", false);
  const Entity e = entity::create_named(s.w, id("handles"));
  create_at(e, s.image, 32, 32);
  settle(s.w);
  vn::Array<anim::AnimKey> keys(a);

  // Two atlases of different layouts, the second found by an asset id, and a stale handle.
  const render::Atlas live = render::atlas::create(glm::vec2(96, 32), 0);
  const render::Atlas named = render::atlas::create(glm::vec2(64, 64), 0);
  const render::Atlas stale = render::atlas::create(glm::vec2(16, 16), 0);
  render::atlas::destroy(stale);
  const char* live_rects[] = {"live_0", "live_1", "live_2"};
  const char* named_rects[] = {"named_0", "named_1", "named_2"};
  for (i32 i = 0; i < 3; ++i) {
    render::atlas::rect_add(live, id(live_rects[i]), glm::vec4(0), glm::vec4(32.0f * (f32)i, 0, 32, 32), false);
    render::atlas::rect_add(named, id(named_rects[i]), glm::vec4(0), glm::vec4(i == 2 ? 0 : 32.0f * (f32)i, i == 2 ? 0 : 32, 32, 32), false);
  }
  const ID32 named_id = id("test: atlas/frames named");
  assets::set_handle(render::kAtlasAssetType, named_id, named);
  auto rect_uv = [&](render::Atlas at, i32 i) {
    return render::atlas::rect_get_region(at, render::atlas::rect_id_at(at, i), render::kRegionFull).uv;
  };
  // The frame each atlas shows at frames 0, 1, 2 and -1, against a marker uv set before.
  auto atlas_plays = [&](void* d, render::Atlas expect) {
    const glm::vec4 marker(0.125f, 0.125f, 0.375f, 0.375f);
    set_uv(e, marker, SpriteSource::api);
    bool ok = true;
    for (const auto& [frame, rect] : {std::pair{0.0, 0}, std::pair{1.0, 1}, std::pair{2.0, 2}, std::pair{-1.0, 2}}) {
      tick_frame(wd, e, d, frame);
      ok = ok && same(get_uv(e), expect ? rect_uv(expect, rect) : marker);
    }
    return ok;
  };
  struct AtlasCase {
    const char* what;
    blocks::BlockFieldValue value;
    render::Atlas expect;  // 0: no atlas, the warning
  };
  const AtlasCase atlas_cases[] = {
      {"an atlas track on a live handle alone plays that atlas's rects without a warning", handle_value(live, core::Tag::atlas), live},
      {"an atlas track takes its live handle before its asset id", handle_value(live, core::Tag::atlas, named_id), live},
      {"an atlas track on a stale handle falls back to its asset id", handle_value(stale, core::Tag::atlas, named_id), named},
      {"an atlas track on a handle of another kind falls back to its asset id", handle_value(live, core::Tag::image, named_id), named},
      {"an atlas track naming its atlas by asset id plays it as before", handle_value(0, core::Tag::atlas, named_id), named},
      {"an atlas track on a stale handle and no asset id warns and shows nothing", handle_value(stale, core::Tag::atlas), 0},
  };
  for (const AtlasCase& c : atlas_cases) {
    blocks::BlockStruct b = frames_row("kind = \"atlas\" frames = [ { index = 0 end = -1 } ]");
    set_asset(b, "atlas", -1, c.value);
    void* d = nullptr;
    const i32 warned = test::count_problem_lines("atlas track has a missing or invalid atlas", [&] {
      d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    });
    const SpriteFramesTrack* t = (const SpriteFramesTrack*)d;
    // With an atlas its three rects make frames 0 to 2 and a hold key; without one, no rects: frame 0 alone.
    const bool parsed = t && t->atlas == c.expect && t->rects.count == (c.expect ? 3u : 0u) &&
                        keys.count == (c.expect ? 4u : 2u) && keys.items[keys.count - 2].value == (c.expect ? 2 : 0);
    EXPECT(c.what, parsed && warned == (c.expect ? 0 : 1) && atlas_plays(d, c.expect));
    anim_track_restore_sprite_image(wd, e, d);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
  }
  assets::set_handle(render::kAtlasAssetType, named_id, 0);
  render::atlas::destroy(named);
  render::atlas::destroy(live);

  {
    // The atlas a script makes and writes into the field in the live access mode.
    script::bindings_testing::ModuleVM vm({"vorn: blocks", "vorn: render"},
                                          "import \"vorn: blocks\" for Block\nimport \"vorn: render\" for Atlas\n");
    blocks::BlockStruct b = frames_row("kind = \"atlas\"");
    const std::string wrote = vm.eval(
        "var b = " + std::to_string(b) + "\nvar x = " + std::to_string(blocks::get_instance_at(b, 0)) +
        "\nvar at = Atlas.create([96, 32], 0)\n"
        "Atlas.rect_add(at, \"script_0\", [0, 0, 0, 0], [64, 0, 32, 32], false)\n"
        "Atlas.rect_add(at, \"script_1\", [0, 0, 0, 0], [0, 0, 32, 32], false)\n"
        "var key = Block.make_special_index(Block.field_index(b, \"atlas\"), 1)\n"
        "Block.field_set(b, x, key, at)\n"
        "Got.add(at)\n"
        "Block.field_get(b, x, key) == at && Atlas.valid(Block.field_get(b, x, key))");
    const u64 tagged = (u64)vm.number("Got[0]");
    const render::Atlas made = (render::Atlas)tagged;
    void* d = nullptr;
    const i32 warned = test::count_problem_lines("atlas track has a missing or invalid atlas", [&] {
      d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    });
    EXPECT("a script's atlas in the live access mode reads back live", vm.ok && wrote == "true" && core::check_tag(tagged, core::Tag::atlas));
    bool shown = false;
    if (d) {
      show_frame(*(const SpriteFramesTrack*)d, 1);
      const glm::vec4 second = get_uv(e);
      show_frame(*(const SpriteFramesTrack*)d, 0);
      shown = same(second, rect_uv(made, 1)) && same(get_uv(e), rect_uv(made, 0)) && !same(second, {0, 0, 1, 1});
    }
    EXPECT("an atlas track on a script's atlas plays its rects without a warning", d && warned == 0 && shown);
    anim_track_restore_sprite_image(wd, e, d);
    anim_track_free_sprite_image(wd, a, e, d);
    // Once the script destroys it, the handle is stale and the field names nothing.
    vm.run("Atlas.destroy(Got[0])");
    d = nullptr;
    const i32 missing = test::count_problem_lines("atlas track has a missing or invalid atlas ``", [&] {
      d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    });
    EXPECT("a script's atlas destroyed leaves the track warning of a missing atlas",
           !render::atlas::valid(made) && missing == 1 && d && ((const SpriteFramesTrack*)d)->rects.count == 0);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
  }

  // An image made at run time (no asset id) and a stale one.
  const u8 texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  render::Image made = 0;
  render::image::create_from_data(made, texels, sizeof texels, 2, 2, render::PixelFormat::rgba8Unorm, id("world.sprite.frames made"));
  // The stale one is made's slot at another generation: stale on every device, whether it
  // releases a destroyed image at once or after the frame.
  using Slots = parray<u32>;
  const u32 generation = made >> Slots::kIndexBits;
  const render::Image gone = (made & Slots::kIndexMask) | ((generation % (Slots::kGenerationLimit - 1) + 1) << Slots::kIndexBits);
  if (!made || render::image::valid(gone)) return EXPECT("an image is made, and a stale handle of its slot is not valid", false);
  {
    const ID32 test_b_id = id("vorn: image/test_b");
    struct GridCase {
      const char* what;
      blocks::BlockFieldValue value;
      render::Image expect;
    };
    const GridCase grid_cases[] = {
        {"a grid track on a live image handle alone shows that image", handle_value(made, core::Tag::image), made},
        {"a grid track takes its live image handle before its asset id", handle_value(made, core::Tag::image, test_b_id), made},
        {"a grid track on a stale image handle falls back to its asset id", handle_value(gone, core::Tag::image, test_b_id), test_b},
        {"a grid track naming its image by asset id shows it as before", handle_value(0, core::Tag::image, test_b_id), test_b},
        {"a grid track on a stale image handle alone shows the white image", handle_value(gone, core::Tag::image), render::image::white()},
    };
    for (const GridCase& c : grid_cases) {
      blocks::BlockStruct b = frames_row("kind = \"grid\" grid = [4 2]");
      set_asset(b, "image", -1, c.value);
      void* d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
      if (d) tick_frame(wd, e, d, 6);
      EXPECT(c.what, d && ((const SpriteFramesTrack*)d)->grid_image == c.expect && get_image(e) == c.expect &&
                         same(get_uv(e), {0.25f, 0.5f, 0.5f, 1.0f}));
      anim_track_restore_sprite_image(wd, e, d);
      EXPECT("a reset after a grid on a handle puts the sprite's image back", get_image(e) == s.image);
      anim_track_free_sprite_image(wd, a, e, d);
      blocks::destroy(b);
    }
  }
  {
    // An images track of live handles: the first two handles alone, the third a run-time
    // image over the logo's asset id, so that once it is destroyed the tick shows the logo.
    render::Image third = 0;
    render::image::create_from_data(third, texels, sizeof texels, 2, 2, render::PixelFormat::rgba8Unorm, id("world.sprite.frames third"));
    blocks::BlockStruct b = frames_row("kind = \"images\" images = [ \"\" \"\" \"\" ] frames = [ { index = 0 end = -1 } ]");
    set_asset(b, "images", 0, handle_value(test_b, core::Tag::image));
    set_asset(b, "images", 1, handle_value(made, core::Tag::image));
    set_asset(b, "images", 2, handle_value(third, core::Tag::image, id("vorn: image/logo.sprite")));
    void* d = anim_track_parse_sprite_image(wd, b, a, e, keys, -1);
    EXPECT("an images track of three live handles counts three frames", d && keys.count == 4 && keys.items[2].value == 2);
    bool played = d != nullptr;
    for (const auto& [frame, image] : {std::pair{0.0, test_b}, std::pair{1.0, made}, std::pair{2.0, third},
                                       std::pair{-1.0, third}, std::pair{3.0, test_b}, std::pair{-2.0, made}}) {
      if (d) tick_frame(wd, e, d, frame);
      played = played && get_image(e) == image;
    }
    EXPECT("an images track's tick shows each element's live handle, by the modulo", played);
    render::image::destroy(third);
    if (render::image::valid(third)) {
      VORN_SKIP(kSuite, "an element whose handle went stale", "the device releases a destroyed image after the frame: it is still valid here");
    } else {
      if (d) tick_frame(wd, e, d, 2);
      EXPECT("an element whose handle went stale shows the image of its asset id", d && get_image(e) == s.image);
      if (d) tick_frame(wd, e, d, 1);
      EXPECT("and the others still show their handles", get_image(e) == made);
    }
    anim_track_restore_sprite_image(wd, e, d);
    anim_track_free_sprite_image(wd, a, e, d);
    blocks::destroy(b);
  }
  destroy(e);
  render::image::destroy(made);
}

// An indexed sprite's palette field holding a live handle (a script's palette written in the
// live access mode), a plain engine handle or an asset id: the live handle comes first, a
// stale one or one tagged as another kind is passed over for the asset id, and a field with
// neither draws white with the warning.
void palette_handles_case() {
  if (!ready("palette handles")) return;
  Stage s;
  const palette::Palette live = palette::create(2), named = palette::create(3), stale = palette::create(4);
  palette::destroy(stale);
  if (!palette::valid(live) || !palette::valid(named))
    return VORN_SKIP(kSuite, "palette handles", "no colour atlas for palettes");
  const i32 live_slot = palette::get_slot(live), named_slot = palette::get_slot(named);
  EXPECT("the two palettes have rows of their own", live_slot >= 0 && named_slot >= 0 && live_slot != named_slot);
  const ID32 type = assets::asset_type("palette"), named_id = id("test: palette/handles named");
  assets::set_handle(type, named_id, named.id);
  blocks::BlockFieldValue plain;
  plain.type = blocks::BlockFieldType::asset;
  plain.as.asset = blocks::BlockAsset{0, live.id, 0};
  struct Case {
    const char* what;
    blocks::BlockFieldValue value;
    i32 slot;  // -1: drawn white, warned
  };
  const Case cases[] = {
      {"a live handle alone gives its palette's row", handle_value(live.id, core::Tag::invalid), live_slot},
      {"a live handle comes before the asset id", handle_value(live.id, core::Tag::invalid, named_id), live_slot},
      {"the engine's plain handle alone gives its palette's row", plain, live_slot},
      {"an asset id alone gives the row of the palette found by it", handle_value(0, core::Tag::invalid, named_id), named_slot},
      {"a stale handle beside an asset id is passed over for the id", handle_value(stale.id, core::Tag::invalid, named_id), named_slot},
      {"a handle tagged as another kind beside an asset id is passed over for the id",
       handle_value(live.id, core::Tag::image, named_id), named_slot},
      {"a stale handle alone draws white", handle_value(stale.id, core::Tag::invalid), -1},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    const std::string name = "palette " + std::to_string(n++);
    // Indexed once the value is in, so that the one warning is this value's.
    SpriteRecord* r = s.sprite(name.c_str());
    if (!r) {
      EXPECT(c.what, false);
      continue;
    }
    blocks::field_path_set(r->block, r->instance, path(Field::palette_palette), c.value);
    r->write_bool(SpriteSource::api, path(Field::palette_indexed), true);
    const i32 white = test::count_problem_lines("has no valid palette, drawing white", [&] {
      refresh_palette(s.data(), s.entity_of(name.c_str()), *r);
    });
    EXPECT(c.what, r->palette_row == c.slot && row_value<PaletteInput>(*r, input::palette).row == c.slot &&
                       white == (c.slot < 0 ? 1 : 0));
  }
  assets::set_handle(type, named_id, 0);
  palette::destroy(named);
  palette::destroy(live);

  {
    // The palette a script makes and writes into the nested field in the live access mode.
    script::bindings_testing::ModuleVM vm({"vorn: blocks"}, "import \"vorn: blocks\" for Block\nimport \"vorn: palette\" for Palette\n");
    SpriteRecord* r = s.sprite("scripted");
    if (!r) return EXPECT("a sprite for the script's palette", false);
    const std::string wrote = vm.eval(
        "var b = " + std::to_string(r->block) + "\nvar x = " + std::to_string(r->instance) +
        "\nvar adv = Block.field_get(b, x, Block.field_index(b, \"advanced\"))\n"
        "var pal = Block.field_get(adv, Block.get_at(adv, 0), Block.field_index(adv, \"palette\"))\n"
        "var px = Block.get_at(pal, 0)\n"
        "var key = Block.make_special_index(Block.field_index(pal, \"palette\"), 1)\n"
        "var p = Palette.create(2)\n"
        "Block.field_set(pal, px, key, p)\n"
        "Got.add(p)\n"
        "Block.field_get(pal, px, key) == p && Palette.valid(Block.field_get(pal, px, key))");
    const palette::Palette made{(u32)vm.number("Got[0]")};
    r->write_bool(SpriteSource::api, path(Field::palette_indexed), true);
    const i32 white = test::count_problem_lines("has no valid palette, drawing white", [&] {
      refresh_palette(s.data(), s.entity_of("scripted"), *r);
    });
    EXPECT("a script's palette written in the live access mode reads back live",
           vm.ok && wrote == "true" && palette::valid(made));
    EXPECT("an indexed sprite on a script's palette draws with its row, no warning",
           palette::valid(made) && r->palette_row == palette::get_slot(made) && r->palette_row >= 0 && white == 0);
    vm.run("Palette.destroy(Got[0])");
    const i32 gone = test::count_problem_lines("has no valid palette, drawing white", [&] {
      for (i32 i = 0; i < 2; ++i) modifier_tick(s.w, kModifier, 0.0);
    });
    r = find(s.entity_of("scripted"));
    EXPECT("once the script destroys its palette the sprite draws white, the ticks logging nothing",
           !palette::valid(made) && r && row_value<PaletteInput>(*r, input::palette).row == -1 && gone == 0);
  }
}

void teardown_case() {
  if (!ready("teardown")) return;
  render::Renderer* rr = render::current();
  const i32 geos = parray<render::GeometryData*>::size(rr->_geo);
  const i32 bundles = parray<render::VerticesData*>::size(rr->_vertices);
  const i32 materials = parray<render::MaterialData*>::size(rr->_materials);
  bool held = false;
  auto world_round = [&] {
    {
    Stage s;
    test::Shape2DAssets shapes;
    const ID32 square = shapes.add("sq", "paths = [ { points = [ [-0.5 -0.5] [0.5 -0.5] [0.5 0.5] [-0.5 0.5] ] } ]");
    s.sprite("plain");
    s.sprite("additive", "blend = \"additive\"");
    SpriteRecord* shaped = s.sprite("shaped");
    if (shaped) {
      shaped->shape = square;
      build_mesh(s.data(), s.store(), *shaped);
      update_geometry(s.data(), s.store(), *shaped);
    }
    // The slice rows' registry stands in for the shapes' from here.
    test::SliceAssets slices;
    SpriteRecord* sliced = s.sprite("sliced", "size = [4 4]");
    if (sliced) {
      sliced->slice = slices.add("nine", "columns = [ { size = 1 } ] rows = [ { size = 1 } ]");
      update_geometry(s.data(), s.store(), *sliced);
    }
    held = vn::hash::size(s.store().shape_cache) == 1 && vn::hash::size(s.store().shared_materials) == 2;
    destroy(s.w);
    process_pending_destroys();
    }
    reclaim_sprite_groups();
  };
  // A first round makes what the renderer keeps for its life (stores, caches); the second is watched.
  world_round();
  RenderLive live = render_live_after(world_round);
  // Each new world defines the pose-node kinds again: the renderer's registry replaces them.
  std::erase_if(live.kept, [](const std::string& site) { return site.find("pose_node_define") != std::string::npos; });
  EXPECT("the world holds plain, slice and shape sprites, a shape entry and two shared materials", held);
  EXPECT("destroying the world releases geometries, Vertices and materials",
         parray<render::GeometryData*>::size(rr->_geo) == geos &&
             parray<render::VerticesData*>::size(rr->_vertices) == bundles &&
             parray<render::MaterialData*>::size(rr->_materials) == materials);
  EXPECT("a world destroyed with shape, slice and plain sprites leaves nothing live in the render allocator",
         live.allocations > 0 && live.kept.empty());
  for (const std::string& site : live.kept) spdlog::error("  still live: {}\n", site);
}

}  // namespace

void register_world_sprite_tests() {
  vorn::test::register_test("world.sprite", "data", data_case);
  vorn::test::register_test("world.sprite", "geometry", geometry_case);
  vorn::test::register_test("world.sprite", "drawn", drawn_case);
  vorn::test::register_test("world.sprite", "group", group_case);
  vorn::test::register_test("world.sprite", "pixelated", pixelated_case);
  vorn::test::register_test("world.sprite", "shapes", shapes_case);
  vorn::test::register_test("world.sprite", "slices", slices_case);
  vorn::test::register_test("world.sprite", "shared material key, one input at a time", shared_key_case);
  vorn::test::register_test("world.sprite", "materials", materials_case);
  vorn::test::register_test("world.sprite", "operations", operations_case);
  vorn::test::register_test("world.sprite", "create on image", create_on_image_case);
  vorn::test::register_test("world.sprite", "pre hook", pre_hook_case);
  vorn::test::register_test("world.sprite", "lifecycle", lifecycle_case);
  vorn::test::register_test("world.sprite", "effects", effects_case);
  vorn::test::register_test("world.sprite", "block_changes", block_changes_case);
  vorn::test::register_test("world.sprite", "churn", churn_case);
  vorn::test::register_test("world.sprite", "quiet", quiet_case);
  vorn::test::register_test("world.sprite", "first_frame", first_frame_case);
  vorn::test::register_test("world.sprite", "frames", frames_case);
  vorn::test::register_test("world.sprite", "frames handles", frames_handles_case);
  vorn::test::register_test("world.sprite", "palette handles", palette_handles_case);
  vorn::test::register_test("world.sprite", "own block", own_block_case);
  vorn::test::register_test("world.sprite", "teardown", teardown_case);
}
VORN_TEST_REGISTRAR(register_world_sprite_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::sprite
