// Case "parallax2D" of the suite "world", checked under "world.parallax2D": a layer entity with
// the parallax2D modifier driven through whole world frames against its 2D camera, in five
// groups (movement, camera, zoom, wrap, space), each on a world of its own. The layer's fields
// are written on its block row; every check reads the layer's transform or the getters.

#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.parallax.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::parallax2D_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.parallax2D");

namespace {

#define PARALLAX_CHECK(description, expression, ok) \
  ::vorn::test::check(kSuite, (description), (expression), (ok), __FILE__, __LINE__)

struct ParallaxScene {
  World world = 0;
  Entity camera = 0;
  Entity layer = 0;
};

void step_world(World w, f64 dt) {
  frame::flush_tick_queue();
  do_tick(w, dt);
  frame::flush_tick_queue();
}

Entity with_transform(World w, f32 x, f32 y) {
  Entity e = entity::create(w);
  transform::make_with(e, {x, y, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  return e;
}

// A 2D camera of 800 x 600 around (x, 0); the world's first becomes its default.
Entity make_camera(World w, f32 x) {
  Entity c = with_transform(w, x, 0);
  camera::create(c);
  if (!camera::get_default(w)) camera::set_default(w, c);
  step_world(w, 0);
  camera::set2D(c, -400, -300, 800, 600, -2000, 2000, camera::kFromScript);
  return c;
}

Entity make_layer(World w) {
  Entity e = with_transform(w, 0, 0);
  modifier_create(parallax2D::kModifier, e);
  return e;
}

ParallaxScene make_scene(const char* name) {
  ParallaxScene s;
  s.world = create(strings::add(name));
  s.camera = make_camera(s.world, 0);
  s.layer = make_layer(s.world);
  step_world(s.world, 0);
  return s;
}

void end_scene(const ParallaxScene& s) {
  destroy(s.world);
  frame::flush_tick_queue();
  process_pending_destroys();
}

// A move applied at once, as gameplay makes it.
void place(Entity e, f32 x, f32 y) {
  transform::set_pos(e, {x, y, 0});
  transform::sync(e);
}

// Writes fields of the layer's row ("distance = 0.5 mode = \"custom\"") as a transient edit;
// nothing happens without a valid row.
void set_layer(Entity layer, const std::string& fields) {
  ModifierView v = modifier::get_view(parallax2D::kModifier, layer);
  if (!v.valid) return;
  const bool kept = blocks::get_transient(v.data, v.instance);
  blocks::set_transient(v.data, v.instance, true);
  const std::string text = "{ " + fields + " }";
  blocks::parse_fields_vn_text(v.data, v.instance, text.data(), text.size());
  blocks::set_transient(v.data, v.instance, kept);
}

// Points the layer's "camera" link at another entity.
void set_layer_link(Entity layer, Entity target) {
  ModifierView v = modifier::get_view(parallax2D::kModifier, layer);
  if (!v.valid) return;
  const i32 f = blocks::get_field_index(v.data, core::id32("camera"));
  if (f < 0) return;
  vn::Array<UUID> path(vn::default_allocator());
  vn::array::push(path, entity::get_uuid(target));
  blocks::BlockFieldValue value;
  value.type = blocks::BlockFieldType::link;
  value.as.link = {};
  value.as.link.address = blocks::make_address(path);
  const bool kept = blocks::get_transient(v.data, v.instance);
  blocks::set_transient(v.data, v.instance, true);
  blocks::field_set_value(v.data, v.instance, f, -1, value);
  blocks::set_transient(v.data, v.instance, kept);
}

bool same(f32 a, f32 b) { return std::fabs(a - b) < 0.01f; }
bool same2(glm::vec3 p, f32 x, f32 y) { return same(p.x, x) && same(p.y, y); }

void movement() {
  ParallaxScene scene = make_scene("world.parallax2D.test.movement");
  const Entity cam = scene.camera, layer = scene.layer;
  const World w = scene.world;
  step_world(w, 0);
  PARALLAX_CHECK("movement / the first tick does not move the layer", "same2(vorn::world::transform::get_pos(scene.layer), 0, 0)",
                 same2(transform::get_pos(layer), 0, 0));
  place(cam, 100, 0);
  step_world(w, 0);
  PARALLAX_CHECK("movement / background at distance 0.5 follows half the camera",
                 "same2(vorn::world::transform::get_pos(scene.layer), 50, 0)", same2(transform::get_pos(layer), 50, 0));
  set_layer(layer, "distance = 0");
  place(cam, 200, 0);
  step_world(w, 0);
  PARALLAX_CHECK("movement / distance 0 moves with the world", "same2(vorn::world::transform::get_pos(scene.layer), 50, 0)",
                 same2(transform::get_pos(layer), 50, 0));
  set_layer(layer, "distance = 1");
  place(cam, 300, 0);
  step_world(w, 0);
  PARALLAX_CHECK("movement / background at distance 1 stays with the camera",
                 "same2(vorn::world::transform::get_pos(scene.layer), 150, 0)", same2(transform::get_pos(layer), 150, 0));
  set_layer(layer, "mode = \"foreground\" distance = 0.5");
  place(cam, 400, 0);
  step_world(w, 0);
  PARALLAX_CHECK("movement / foreground passes faster than the world",
                 "same2(vorn::world::transform::get_pos(scene.layer), 100, 0)", same2(transform::get_pos(layer), 100, 0));
  PARALLAX_CHECK("movement / foreground factor at distance 0.5 and ratio 2",
                 "same(vorn::world::parallax2D::get_factor(scene.layer).x, 1.5f)", same(parallax2D::get_factor(layer).x, 1.5f));
  set_layer(layer, "foreground_ratio = 3");
  PARALLAX_CHECK("movement / foreground ratio scales the factor", "same(vorn::world::parallax2D::get_factor(scene.layer).x, 2.0f)",
                 same(parallax2D::get_factor(layer).x, 2.0f));
  set_layer(layer, "mode = \"background\" axes = \"x\"");
  place(cam, 500, 100);
  step_world(w, 0);
  PARALLAX_CHECK("movement / axes x leaves y with the world", "same2(vorn::world::transform::get_pos(scene.layer), 150, 0)",
                 same2(transform::get_pos(layer), 150, 0));
  set_layer(layer, "axes = \"y\"");
  place(cam, 600, 200);
  step_world(w, 0);
  PARALLAX_CHECK("movement / axes y leaves x with the world", "same2(vorn::world::transform::get_pos(scene.layer), 150, 50)",
                 same2(transform::get_pos(layer), 150, 50));
  set_layer(layer, "mode = \"custom\" ratio = [0.25 0.75]");
  place(cam, 700, 300);
  step_world(w, 0);
  PARALLAX_CHECK("movement / custom ratio applies per axis, axes is ignored",
                 "same2(vorn::world::transform::get_pos(scene.layer), 225, 75)", same2(transform::get_pos(layer), 225, 75));
  set_layer(layer, "ratio = [1 1] autoscroll = [10 -5]");
  step_world(w, 2.0);
  PARALLAX_CHECK("movement / autoscroll drifts by world time", "same2(vorn::world::transform::get_pos(scene.layer), 245, 65)",
                 same2(transform::get_pos(layer), 245, 65));
  set_layer(layer, "autoscroll = [0 0]");
  place(layer, 0, 0);
  set_layer(layer, "mode = \"background\" axes = \"both\" distance = 0.5");
  place(cam, 800, 300);
  step_world(w, 0);
  PARALLAX_CHECK("movement / a gameplay move keeps, the parallax adds to it",
                 "same2(vorn::world::transform::get_pos(scene.layer), 50, 0)", same2(transform::get_pos(layer), 50, 0));
  place(cam, 900, 300);
  parallax2D::rebase(layer);
  step_world(w, 0);
  PARALLAX_CHECK("movement / rebase drops the camera movement before it",
                 "same2(vorn::world::transform::get_pos(scene.layer), 50, 0)", same2(transform::get_pos(layer), 50, 0));
  end_scene(scene);
}

void camera_group() {
  ParallaxScene scene = make_scene("world.parallax2D.test.camera");
  const World w = scene.world;
  step_world(w, 0);
  PARALLAX_CHECK("camera / no link uses the default camera", "vorn::world::parallax2D::get_camera(scene.layer) == scene.camera",
                 parallax2D::get_camera(scene.layer) == scene.camera);
  const Entity other = make_camera(w, 1000);
  set_layer_link(scene.layer, other);
  PARALLAX_CHECK("camera / the link picks the camera", "vorn::world::parallax2D::get_camera(scene.layer) == other",
                 parallax2D::get_camera(scene.layer) == other);
  step_world(w, 0);
  PARALLAX_CHECK("camera / switching camera does not jump the layer", "same2(vorn::world::transform::get_pos(scene.layer), 0, 0)",
                 same2(transform::get_pos(scene.layer), 0, 0));
  place(scene.camera, 500, 0);
  place(other, 1100, 0);
  step_world(w, 0);
  PARALLAX_CHECK("camera / the layer follows the linked camera only", "same2(vorn::world::transform::get_pos(scene.layer), 50, 0)",
                 same2(transform::get_pos(scene.layer), 50, 0));
  end_scene(scene);
}

void zoom_group() {
  ParallaxScene scene = make_scene("world.parallax2D.test.zoom");
  const World w = scene.world;
  const Entity layer = scene.layer;
  place(layer, 100, 0);
  set_layer(layer, "distance = 1");
  step_world(w, 0);
  camera::set_zoom2D(scene.camera, 2.0f, camera::kFromScript);
  step_world(w, 0);
  PARALLAX_CHECK("zoom / a layer at distance 1 does not zoom", "same(vorn::world::transform::get_scale(scene.layer).x, 0.5f)",
                 same(transform::get_scale(layer).x, 0.5f));
  PARALLAX_CHECK("zoom / the layer scales around the camera", "same2(vorn::world::transform::get_pos(scene.layer), 50, 0)",
                 same2(transform::get_pos(layer), 50, 0));
  PARALLAX_CHECK("zoom / zoom factor follows the movement depth", "same(vorn::world::parallax2D::get_zoom_factor(scene.layer), 0.0f)",
                 same(parallax2D::get_zoom_factor(layer), 0.0f));
  set_layer(layer, "distance = 0");
  step_world(w, 0);
  PARALLAX_CHECK("zoom / a layer at distance 0 zooms with the world", "same(vorn::world::transform::get_scale(scene.layer).x, 1.0f)",
                 same(transform::get_scale(layer).x, 1.0f));
  PARALLAX_CHECK("zoom / going back leaves no drift", "same2(vorn::world::transform::get_pos(scene.layer), 100, 0)",
                 same2(transform::get_pos(layer), 100, 0));
  set_layer(layer, "zoom = \"custom\" zoom_distance = 0.5");
  step_world(w, 0);
  const f32 expected = 0.70710677f;
  PARALLAX_CHECK("zoom / custom zoom distance is separate from movement",
                 "same(vorn::world::transform::get_scale(scene.layer).x, expected)", same(transform::get_scale(layer).x, expected));
  PARALLAX_CHECK("zoom / custom zoom leaves the movement factor", "same(vorn::world::parallax2D::get_factor(scene.layer).x, 1.0f)",
                 same(parallax2D::get_factor(layer).x, 1.0f));
  set_layer(layer, "mode = \"foreground\" zoom_distance = 1");
  step_world(w, 0);
  PARALLAX_CHECK("zoom / a foreground zooms more than the world", "same(vorn::world::transform::get_scale(scene.layer).x, 2.0f)",
                 same(transform::get_scale(layer).x, 2.0f));
  end_scene(scene);

  // The camera off the x axis: the layer scales around the camera's y as well.
  ParallaxScene high = make_scene("world.parallax2D.test.zoom_high");
  place(high.layer, 100, 40);
  set_layer(high.layer, "distance = 1");
  place(high.camera, 0, 60);
  step_world(high.world, 0);
  const glm::vec3 before = transform::get_pos(high.layer);
  camera::set_zoom2D(high.camera, 2.0f, camera::kFromScript);
  step_world(high.world, 0);
  const glm::vec3 after = transform::get_pos(high.layer);
  PARALLAX_CHECK("zoom / the layer scales around a camera above the x axis", "same2(after, before.x / 2, 60 + (before.y - 60) / 2)",
                 before.y != 60.0f && same2(after, before.x / 2, 60 + (before.y - 60) / 2));
  PARALLAX_CHECK("zoom / the world with a layer counts its record", "record_count(high.world) == 1",
                 parallax2D::record_count(high.world) == 1);
  end_scene(high);

  // A layer under a parent scaled 2: the camera's point is taken into the parent's units with
  // the scale, so the layer scales around the camera and not around a point twice as far.
  ParallaxScene linked = make_scene("world.parallax2D.test.zoom_linked");
  const Entity parent = with_transform(linked.world, 0, 0);
  transform::set_scale(parent, {2, 2, 1});
  transform::link(linked.layer, parent, transform::kKeepLocal);
  place(linked.layer, 100, 0);
  set_layer(linked.layer, "distance = 1");
  place(linked.camera, 100, 0);
  step_world(linked.world, 0);
  const glm::vec3 from = transform::get_pos(linked.layer);
  camera::set_zoom2D(linked.camera, 2.0f, camera::kFromScript);
  step_world(linked.world, 0);
  const glm::vec3 to = transform::get_pos(linked.layer);
  PARALLAX_CHECK("zoom / a layer under a scaled parent scales around the camera in the parent's units",
                 "same2(to, 50 + (from.x - 50) / 2, 0)", same2(to, 50 + (from.x - 50) / 2, 0));
  end_scene(linked);
  const World bare = create(strings::add("world.parallax2D.test.bare"));
  PARALLAX_CHECK("zoom / a world that never had a layer counts none, as does no world",
                 "record_count(bare) == 0 && record_count(0) == 0",
                 parallax2D::record_count(bare) == 0 && parallax2D::record_count(0) == 0);
  destroy(bare);
  frame::flush_tick_queue();
  process_pending_destroys();
}

void wrap_group() {
  ParallaxScene scene = make_scene("world.parallax2D.test.wrap");
  const World w = scene.world;
  set_layer(scene.layer, "distance = 0 span = [300 0]");
  std::vector<Entity> children;
  for (f32 x : {0.0f, 100.0f, 200.0f}) {
    Entity child = with_transform(w, 0, 0);
    place(child, x, 0);
    transform::link(child, scene.layer, transform::kKeepLocal);
    children.push_back(child);
  }
  step_world(w, 0);
  PARALLAX_CHECK("wrap / a child past half the span wraps behind", "same2(vorn::world::transform::get_pos(children[2]), -100, 0)",
                 same2(transform::get_pos(children[2]), -100, 0));
  PARALLAX_CHECK("wrap / children inside the span stay", "same2(vorn::world::transform::get_pos(children[1]), 100, 0)",
                 same2(transform::get_pos(children[1]), 100, 0));
  place(scene.camera, 1000, 0);
  step_world(w, 0);
  bool inside = true;
  for (Entity child : children) {
    const f32 rel = transform::get_pos_world(child).x - 1000.0f;
    inside = inside && rel >= -150.0f && rel < 150.0f;
  }
  PARALLAX_CHECK("wrap / a camera cut wraps every child into the span", "inside", inside);
  const Entity single = make_layer(w);
  step_world(w, 0);
  set_layer(single, "distance = 0 span = [500 0]");
  step_world(w, 0);
  const f32 single_rel = transform::get_pos_world(single).x - 1000.0f;
  PARALLAX_CHECK("wrap / a layer with no children wraps itself", "single_rel >= -250.0f && single_rel < 250.0f",
                 single_rel >= -250.0f && single_rel < 250.0f);
  end_scene(scene);

  // A layer scaled 2: its span is in its own units (600 in the world), and the view's centre is
  // taken into them with the scale.
  ParallaxScene scaled = make_scene("world.parallax2D.test.wrap_scaled");
  set_layer(scaled.layer, "distance = 0 span = [300 0]");
  transform::set_scale(scaled.layer, {2, 2, 1});
  std::vector<Entity> scaled_children;
  for (f32 x : {0.0f, 100.0f, 200.0f}) {
    Entity child = with_transform(scaled.world, 0, 0);
    place(child, x, 0);
    transform::link(child, scaled.layer, transform::kKeepLocal);
    scaled_children.push_back(child);
  }
  place(scaled.camera, 1000, 0);
  step_world(scaled.world, 0);
  bool scaled_inside = true;
  for (Entity child : scaled_children) {
    const f32 rel = transform::get_pos_world(child).x - 1000.0f;
    scaled_inside = scaled_inside && rel >= -300.0f && rel < 300.0f;
  }
  PARALLAX_CHECK("wrap / a camera cut wraps a scaled layer's children into its scaled span", "scaled_inside", scaled_inside);
  end_scene(scaled);

  // The same along y: a span of [0 200] wraps a child at y 150 to -50 and leaves x alone; a
  // layer without children wraps itself after a camera cut along y.
  ParallaxScene vertical = make_scene("world.parallax2D.test.wrap_y");
  set_layer(vertical.layer, "distance = 0 span = [0 200]");
  Entity high = with_transform(vertical.world, 0, 0);
  place(high, 170, 150);
  transform::link(high, vertical.layer, transform::kKeepLocal);
  step_world(vertical.world, 0);
  PARALLAX_CHECK("wrap / along y a child past half the span wraps below, x kept", "same2(vorn::world::transform::get_pos(high), 170, -50)",
                 same2(transform::get_pos(high), 170, -50));
  const Entity tall = make_layer(vertical.world);
  step_world(vertical.world, 0);
  set_layer(tall, "distance = 0 span = [0 400]");
  place(vertical.camera, 0, 900);
  step_world(vertical.world, 0);
  const f32 tall_rel = transform::get_pos_world(tall).y - 900.0f;
  PARALLAX_CHECK("wrap / along y a layer with no children wraps itself", "tall_rel >= -200.0f && tall_rel < 200.0f",
                 tall_rel >= -200.0f && tall_rel < 200.0f && transform::get_pos_world(tall).x == 0.0f);
  end_scene(vertical);
}

void space_group() {
  ParallaxScene scene = make_scene("world.parallax2D.test.space");
  const World w = scene.world;
  const Entity layer = scene.layer;
  const Entity parent = with_transform(w, 0, 0);
  transform::set_scale(parent, {2, 2, 1});
  transform::link(layer, parent, transform::kKeepLocal);
  transform::sync(parent);
  transform::sync(layer);
  step_world(w, 0);
  place(scene.camera, 100, 0);
  step_world(w, 0);
  PARALLAX_CHECK("space / a linked layer moves in world units", "same(vorn::world::transform::get_pos_world(scene.layer).x, 50.0f)",
                 same(transform::get_pos_world(layer).x, 50.0f));
  transform::unlink(layer, transform::kKeepWorld);
  transform::set_snap(layer, {1, 1, 0});
  place(layer, 0, 0);
  set_layer(layer, "distance = 0.01");
  for (i32 x = 101; x <= 240; ++x) {
    place(scene.camera, (f32)x, 0);
    step_world(w, 0);
  }
  PARALLAX_CHECK("space / snap rounds the accumulated move", "same(vorn::world::transform::get_pos(scene.layer).x, 1.0f)",
                 same(transform::get_pos(layer).x, 1.0f));
  for (i32 x = 241; x <= 260; ++x) {
    place(scene.camera, (f32)x, 0);
    step_world(w, 0);
  }
  PARALLAX_CHECK("space / snap does not eat or gain on small moves", "same(vorn::world::transform::get_pos(scene.layer).x, 2.0f)",
                 same(transform::get_pos(layer).x, 2.0f));
  modifier_destroy(parallax2D::kModifier, layer);
  step_world(w, 0);
  place(scene.camera, 1000, 0);
  step_world(w, 0);
  PARALLAX_CHECK("space / a detached layer stays put", "same(vorn::world::transform::get_pos(scene.layer).x, 2.0f)",
                 same(transform::get_pos(layer).x, 2.0f));
  end_scene(scene);
}

void run_parallax2D_tests() {
  render::test::RecordingRenderer renderer{false};
  test_support::ScopedUniverse scope;
  if (!blocks::has_block(parallax2D::kModifier)) {
    VORN_SKIP(kSuite, "parallax2D", "block `vorn: system/parallax2D.modifier` is not registered");
    return;
  }
  movement();
  camera_group();
  zoom_group();
  wrap_group();
  space_group();
}

#undef PARALLAX_CHECK

}  // namespace

static void register_parallax2D() { test::register_test("world", "parallax2D", run_parallax2D_tests); }
VORN_TEST_REGISTRAR(register_parallax2D);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::parallax2D_test
