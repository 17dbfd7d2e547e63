// Suite "camera": the camera modifier (projections, zoom, write-back, hooks, cube facings,
// the view following the transform), the default slots and the debug camera, and the
// conversions between world, view, clip and screen space. Each case has a universe and a
// renderer on the recording device of its own, and an 800 x 600 window.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.tick.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::camera_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("camera");

namespace cam = camera;
using test_support::ScopedUniverse;
using vorn::test::LogCapture;
using vorn::test::count_problem_lines;

const char kCameraTransformBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"pos\" type = \"f64vec3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
    "    { name = \"link\" type = \"link\" tags = [] }\n"
    "  ]\n}";

i32 g_camera_test_w = 800, g_camera_test_h = 600;
bool g_camera_test_relative = false;
void camera_test_size(i32* w, i32* h) {
  *w = g_camera_test_w;
  *h = g_camera_test_h;
}
void camera_test_relative(bool on) { g_camera_test_relative = on; }

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps * std::max(1.0f, std::fabs(b)); }
bool near(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-3f) {
  return near(a.x, b.x, eps) && near(a.y, b.y, eps) && near(a.z, b.z, eps);
}
bool near(const glm::mat4& a, const glm::mat4& b, f32 eps = 1e-5f) {
  for (i32 c = 0; c < 4; ++c)
    for (i32 r = 0; r < 4; ++r)
      if (!near(a[c][r], b[c][r], eps)) return false;
  return true;
}
glm::mat4 from_render(const render::float4x4& m) {
  glm::mat4 out;
  memcpy(&out[0][0], m.m, sizeof(m.m));
  return out;
}
glm::mat4 ortho_of(f32 l, f32 r, f32 b, f32 t, f32 n, f32 f) {
  render::float4x4 m;
  render::make_ortho(m, l, r, b, t, n, f);
  return from_render(m);
}

// Values written into a camera row before its attach.
struct CameraRow {
  const char* kind = "2d";
  bool is_default = false;
  glm::vec2 size{0.0f};
  f64 zoom = 1.0, aspect = 0.0, far_3d = 1000.0;
};

struct CameraStage {
  render::test::RecordingRenderer renderer{false};
  ScopedUniverse scope;
  cam::WindowHooks saved_hooks = cam::window_hooks();
  World w;

  CameraStage() {
    g_camera_test_w = 800;
    g_camera_test_h = 600;
    g_camera_test_relative = false;
    cam::set_window_hooks({camera_test_size, camera_test_relative});
    cam::define_block();
    blocks::define(transform::kModifier, kCameraTransformBlock, sizeof(kCameraTransformBlock) - 1);
    strings::add(cam::kModifierName);
    for (const char* s : {"2d", "3d", "render", "cull"}) strings::add(s);
    w = create(strings::add("camera.test"));
  }
  ~CameraStage() {
    destroy(w);
    process_pending_destroys();
    cam::set_window_hooks(saved_hooks);
  }
  Entity attach(const char* name, const CameraRow& row) {
    Entity e = entity::create_named(w, strings::add(name));
    modifier_create(cam::kModifier, e, [row](const ModifierInitInfo& info) {
      auto field = [&](const char* n) { return blocks::get_field_index(info.data, core::id32(n)); };
      blocks::field_set<ID32>(info.data, info.instance, field("kind"), -1, strings::add(row.kind));
      blocks::field_set<bool>(info.data, info.instance, field("default"), -1, row.is_default);
      blocks::field_set<glm::vec2>(info.data, info.instance, field("size"), -1, row.size);
      blocks::field_set<f64>(info.data, info.instance, field("zoom"), -1, row.zoom);
      blocks::field_set<f64>(info.data, info.instance, field("aspect"), -1, row.aspect);
      blocks::field_set<f64>(info.data, info.instance, field("far_3d"), -1, row.far_3d);
    });
    return e;
  }
  // Writes one field of the entity's row as an edit (its change hook runs at the next resolve).
  template <typename T>
  void edit(Entity e, const char* name, const T& value) {
    ModifierView v = modifier::get_view(cam::kModifier, e);
    blocks::field_set<T>(v.data, v.instance, blocks::get_field_index(v.data, core::id32(name)), -1, value);
    test_support::deliver_queued();
    test_support::settle_world(w);
  }
  template <typename T>
  T field(Entity e, const char* name) {
    ModifierView v = modifier::get_view(cam::kModifier, e);
    return blocks::field_get<T>(v.data, v.instance, blocks::get_field_index(v.data, core::id32(name)));
  }
};

// --- the modifier -------------------------------------------------------------------------

void camera_modifier() {
  CameraStage s;
  i32 views_before = render::render_view_count(), frusta_before = render::frustum_count();
  Entity plain = entity::create_named(s.w, strings::add("plain"));
  u32 h = cam::create(plain);
  const cam::Camera* c = cam::record(plain);
  EXPECT("a new camera without block data shows the window: 2D over (0, 0)-(800, 600), near -2000, far 2000",
         h && c && c->kind == cam::kKind2D && c->left == 0 && c->right == 800 && c->bottom == 0 && c->top == 600 &&
             c->near == -2000 && c->far == 2000 && near(c->projection, ortho_of(0, 800, 0, 600, -2000, 2000)));
  EXPECT("the first camera of a world becomes its render default", cam::get_default(s.w) == plain);
  {
    test::LogCapture log(spdlog::level::err);
    const i32 views = render::render_view_count();
    EXPECT("a second camera on the entity is refused with its line and answers the first",
           cam::create(plain) == h && render::render_view_count() == views &&
               log.has("only one camera can be attached to an entity (`plain`)"));
  }
  EXPECT("it owns a render view and a frustum", render::render_view_count() == views_before + 1 &&
                                                    render::frustum_count() == frusta_before + 1 &&
                                                    render::render_view_valid(cam::get_render_view(plain)));
  EXPECT("the render view carries the projection, near and far",
         near(from_render(render::get_render_view(c->render_view)->projection), c->projection) &&
             render::get_render_view(c->render_view)->near_plane == -2000 && render::get_render_view(c->render_view)->far_plane == 2000);
  const render::FrustumPlanes* planes = render::frustum_get(c->frustum);
  EXPECT("the frustum planes come from projection x view (the left plane passes x = 0)",
         planes && near(planes->planes[render::kPlaneLeft][0], 1.0f) && near(planes->planes[render::kPlaneLeft][3], 0.0f));

  cam::set_zoom2D(plain, 2.0f, cam::kFromScript);
  c = cam::record(plain);
  EXPECT("zoom 2 on (0, 0)-(800, 600) shows (0, 0)-(400, 300)",
         near(cam::world_point_to_clip(plain, {0, 0, 0}), glm::vec3(-1, -1, c->projection[3][2])) &&
             near(cam::world_point_to_clip(plain, {400, 300, 0}), glm::vec3(1, 1, c->projection[3][2])) && cam::get_zoom2D(plain) == 2.0f);
  cam::set2D(plain, 0, 0, 800, 600, -10, 10, cam::kFromScript);
  EXPECT("set2D resets the zoom to 1", cam::get_zoom2D(plain) == 1.0f && cam::record(plain)->aspect == 800.0f / 600.0f);
  cam::set_fov_vertical(plain, 75.0f, cam::kFromScript);
  c = cam::record(plain);
  EXPECT("set_fov_vertical on a 2D camera only stores the value", c->fov_vertical == 75.0f && near(c->projection, ortho_of(0, 800, 0, 600, -10, 10)));

  cam::set3D(plain, 60.0f, 2.0f, 0.5f, 0.0f, cam::kFromScript);
  c = cam::record(plain);
  EXPECT("a 3D camera with far 0 has an infinite far plane", c->kind == cam::kKind3D && c->projection[2][2] == -1.0f &&
                                                                   c->projection[3][2] == -0.5f && c->projection[2][3] == -1.0f);
  cam::set_zoom2D(plain, 2.0f, cam::kFromScript);
  c = cam::record(plain);
  EXPECT("set_zoom2D on a 3D camera makes the projection orthographic while kind stays 3D",
         c->kind == cam::kKind3D && c->projection[2][3] == 0.0f && c->projection[3][3] == 1.0f);

  EXPECT("destroy frees the camera's view and frustum", cam::destroy(plain) && !cam::has(plain) &&
                                                            render::render_view_count() == views_before &&
                                                            render::frustum_count() == frusta_before && !cam::destroy(plain));
  EXPECT("an entity without a camera answers 0", cam::get(plain) == 0 && cam::get_render_view(plain) == 0);
}

void camera_hooks() {
  CameraStage s;
  Entity a = s.attach("a", CameraRow{"2d", false, {0.0f, 100.0f}, 1.0, 0.0});
  const cam::Camera* c = cam::record(a);
  EXPECT("size (0, 100) takes the window's width and height, both",
         c && c->right == 800 && c->top == 600 && c->kind == cam::kKind2D);
  Entity flat = s.attach("flat", CameraRow{"2d", false, {300.0f, 0.0f}, 1.0, 0.0});
  EXPECT("so does size (300, 0)", cam::record(flat) && cam::record(flat)->right == 800 && cam::record(flat)->top == 600);
  EXPECT("the hooks' own applications never write the block", s.field<glm::vec2>(a, "size") == glm::vec2(0.0f, 100.0f));

  Entity b = s.attach("b", CameraRow{"3d", false, {}, 1.0, 0.0});
  c = cam::record(b);
  EXPECT("aspect 0 on a 3D row takes the window's width over height at the attach", c && c->kind == cam::kKind3D && near(c->aspect, 800.0f / 600.0f));
  g_camera_test_w = 1000;
  EXPECT("a later window resize does not change it", near(cam::record(b)->aspect, 800.0f / 600.0f));
  g_camera_test_w = 800;
  EXPECT("the first camera stays the default", cam::get_default(s.w) == a);

  Entity other = s.attach("other", CameraRow{"render", false, {300.0f, 200.0f}, 4.0, 0.0});
  c = cam::record(other);
  EXPECT("a row of another kind keeps the new camera's window-sized 2D view, its size and zoom unused",
         c && c->kind == cam::kKind2D && c->right == 800 && c->top == 600 && cam::get_zoom2D(other) == 1.0f);
  Entity z = s.attach("z", CameraRow{"2d", false, {800.0f, 600.0f}, 2.0, 0.0});
  EXPECT("a row's zoom other than 1 is applied", cam::get_zoom2D(z) == 2.0f);
  s.edit<f64>(z, "near_2d", -50.0);
  EXPECT("a change of near_2d on a 2D camera with zoom 2 keeps the zoom of 2",
         cam::get_zoom2D(z) == 2.0f && cam::record(z)->near == -50.0f && near(cam::record(z)->projection, ortho_of(0, 400, 0, 300, -50, 2000)));
  glm::mat4 before = cam::record(b)->projection;
  s.edit<f64>(b, "zoom", 3.0);
  EXPECT("a change of zoom on a 3D camera changes nothing", near(cam::record(b)->projection, before) && cam::get_zoom2D(b) == 1.0f);
  s.edit<f64>(b, "fov_vertical", 90.0);
  EXPECT("a change of fov on a 3D camera takes the new fov", cam::record(b)->fov_vertical == 90.0f && cam::record(b)->projection[1][1] != before[1][1]);
  before = cam::record(b)->projection;
  s.edit<f64>(b, "far_3d", 50.0);
  EXPECT("another field's change re-applies the row", cam::record(b)->far == 50.0f && cam::record(b)->projection[2][2] != before[2][2]);

  s.edit<bool>(b, "default", true);
  EXPECT("default set to true makes the camera the default", cam::get_default(s.w) == b);
  s.edit<bool>(b, "default", false);
  EXPECT("default set to false leaves the default unchanged", cam::get_default(s.w) == b);
  Entity chosen = s.attach("chosen", CameraRow{"2d", true, {}, 1.0, 0.0});
  EXPECT("a row attached with default true takes the default from the one before", cam::get_default(s.w) == chosen);
  s.edit<bool>(b, "default", true);

  cam::set3D(a, 45.0f, 1.5f, 0.25f, 500.0f, cam::kFromScript);
  EXPECT("script setters write their values into the block",
         s.field<ID32>(a, "kind") == core::id32("3d") && s.field<f64>(a, "fov_vertical") == 45.0 && s.field<f64>(a, "aspect") == 1.5 &&
             s.field<f64>(a, "near_3d") == 0.25 && s.field<f64>(a, "far_3d") == 500.0);
  cam::set2D(a, 10, 20, 300, 200, -5, 5, cam::kFromScript);
  EXPECT("set2D writes kind, offset, size, planes and zoom 1",
         s.field<ID32>(a, "kind") == core::id32("2d") && s.field<glm::vec2>(a, "offset") == glm::vec2(10, 20) &&
             s.field<glm::vec2>(a, "size") == glm::vec2(300, 200) && s.field<f64>(a, "near_2d") == -5.0 && s.field<f64>(a, "zoom") == 1.0);
  test_support::deliver_queued();
  test_support::settle_world(s.w);
  EXPECT("the written row (transient) does not echo back a different projection", cam::record(a)->left == 10 && cam::record(a)->top == 220);
  const ModifierView written = modifier::get_view(cam::kModifier, a);
  EXPECT("the row is no longer transient after the write", !blocks::get_transient(written.data, written.instance));
  // The same for a camera of another row than the first, without an error line.
  std::string errors;
  {
    test::LogCapture log(spdlog::level::err);
    cam::set2D(chosen, 30, 40, 300, 200, -5, 5, cam::kFromScript);
    test_support::deliver_queued();
    test_support::settle_world(s.w);
    errors = log.text();
  }
  const ModifierView later = modifier::get_view(cam::kModifier, chosen);
  EXPECT("a later row's write (transient) does not echo back either, and leaves no row transient (" + errors + ")",
         errors.empty() && later.instance != written.instance && cam::record(chosen)->left == 30 && cam::record(chosen)->top == 240 &&
             [&] {
               for (i32 i = 0; i < blocks::instance_count(later.data); ++i)
                 if (blocks::get_transient(later.data, blocks::get_instance_at(later.data, i))) return false;
               return true;
             }());

  // Detach logs for every row, also for an entity whose camera was already destroyed.
  cam::destroy(a);
  {
    LogCapture log(spdlog::level::info);
    modifier_destroy(cam::kModifier, a);
    modifier_destroy(cam::kModifier, z);
    test_support::settle_world(s.w);
    test_support::deliver_queued();
    test_support::settle_world(s.w);
    std::string t = log.text();
    EXPECT("the detach hook logs both rows", t.find("detached a camera from `a`") != std::string::npos &&
                                                 t.find("detached a camera from `z`") != std::string::npos);
  }
  EXPECT("and the detached camera is gone", !cam::has(z) && cam::has(b));
}

// A dead entity and an entity of a world without cameras: every call answers "none".
void camera_refusals() {
  CameraStage s;
  Entity dead = entity::create_named(s.w, strings::add("dead"));
  cam::create(dead);
  entity::destroy(dead);
  test_support::settle_world(s.w);
  process_pending_destroys();
  World bare = create(strings::add("camera.test.bare"));
  Entity plain = entity::create_named(bare, strings::add("plain"));
  EXPECT("a dead entity has no camera, and create and attach refuse it",
         cam::get(dead) == 0 && cam::record(dead) == nullptr && !cam::has(dead) && cam::create(dead) == 0 && cam::attach(dead) == 0 &&
             !cam::destroy(dead));
  EXPECT("an entity of a world that never made a camera has none, and destroy reports nothing removed",
         cam::get(plain) == 0 && cam::record(plain) == nullptr && !cam::destroy(plain));
  EXPECT("those calls made no camera there: the first create afterwards becomes the default", cam::get_default(bare) == 0 && cam::create(plain) != 0 && cam::get_default(bare) == plain);
  destroy(bare);
  process_pending_destroys();
}

void camera_facing() {
  CameraStage s;
  Entity e = entity::create_named(s.w, strings::add("cube"));
  transform::make_with(e, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  cam::create(e);
  struct FacingCase {
    i8 face;
    glm::vec3 look;
  };
  const FacingCase cases[] = {{0, {1, 0, 0}}, {1, {-1, 0, 0}}, {2, {0, 1, 0}}, {3, {0, -1, 0}}, {4, {0, 0, -1}}, {5, {0, 0, 1}}};
  for (const FacingCase& k : cases) {
    cam::set_cube_facing(e, k.face);
    transform::sync_world(s.w);
    glm::vec3 look = cam::view_point_to_world(e, {0, 0, -1}) - cam::view_point_to_world(e, {0, 0, 0});
    EXPECT("face " + std::to_string(k.face) + " looks along its axis once the transform change reaches the view", near(look, k.look));
  }
  glm::mat4 kept = cam::record(e)->view;
  i32 warned = count_problem_lines("valid is 0 to 5", [&] {
    cam::set_cube_facing(e, 6);
    cam::set_cube_facing(e, -1);
  });
  transform::sync_world(s.w);
  EXPECT("faces 6 and -1 warn and change nothing", warned == 2 && near(cam::record(e)->view, kept));
  Entity bare = entity::create_named(s.w, strings::add("bare"));
  cam::create(bare);
  EXPECT("an entity without a transform warns", count_problem_lines("which has no transform", [&] { cam::set_cube_facing(bare, 1); }) == 1);

  transform::set_pos(e, {0, 0, 5});
  transform::sync_world(s.w);
  EXPECT("a moved transform moves the view (the inverse world matrix)", near(cam::world_point_to_view(e, {0, 0, 5}), glm::vec3(0.0f)));
}

// --- default slots and the debug camera ---------------------------------------------------

struct CameraInput : test_support::ScopedInput {
  static void press(i32 key) { input::feed_key_down(key, 0, false, 0, 0.0, 0); }
  static void release(i32 key) { input::feed_key_up(key, 0, 0, 0.0, 0); }
};

constexpr i32 kTestCtrl = 0x400000e0;

void camera_defaults() {
  CameraStage s;
  Entity a = entity::create_named(s.w, strings::add("a"));
  Entity b = entity::create_named(s.w, strings::add("b"));
  cam::create(a);
  cam::create(b);
  ID32 cull = strings::add("cull");
  {
    LogCapture log(spdlog::level::info);
    cam::set_default_for(s.w, cull, b);
    cam::set_default_for(s.w, cull, b);
    std::string t = log.text();
    EXPECT("setting a slot logs once; the same entity again logs nothing",
           t.find("set default `cull` camera `b`") != std::string::npos && t.find("set default `cull`") == t.rfind("set default `cull`"));
  }
  EXPECT("slots are separate", cam::get_default(s.w) == a && cam::get_default_for(s.w, cull) == b);
  cam::set_default_for(s.w, cull, 0);
  EXPECT("0 clears a slot", cam::get_default_for(s.w, cull) == 0);
  cam::set_default_for(s.w, cull, b);

  transform::make_with(a, glm::vec3(1, 2, 3), glm::angleAxis(0.5f, glm::vec3(0, 1, 0)), glm::vec3(1.0f));
  cam::debug_activate(s.w, true);
  Entity dbg = cam::get_debug_camera(s.w);
  const cam::DebugCamera* d = cam::debug_state(s.w);
  EXPECT("the debug camera takes over render; other slots keep theirs",
         dbg && dbg != a && cam::get_default(s.w) == dbg && cam::get_default_for(s.w, cull) == b);
  EXPECT("it starts where the render camera is, with its yaw", near(transform::get_pos(dbg), glm::vec3(1, 2, 3)) && near(d->yaw, 0.5f) &&
                                                                   near(d->pitch, 0.0f) && cam::get_kind(dbg) == cam::kKind3D &&
                                                                   near(cam::record(dbg)->aspect, 800.0f / 600.0f));
  cam::debug_activate(s.w, false);
  EXPECT("deactivated, render is the stored camera again", cam::get_default(s.w) == a);
  transform::set_pos(dbg, {7, 7, 7});
  cam::debug_activate(s.w, true);
  EXPECT("activating again keeps the entity and its position", cam::get_debug_camera(s.w) == dbg && near(transform::get_pos(dbg), glm::vec3(7.0f)));

  // Every setter on an entity without a camera: no camera is made and its getters read the
  // defaults (2D, zoom 1, no render view, no cull counts); no row is written.
  {
    Entity bare = entity::create_named(s.w, strings::add("bare"));
    const glm::mat4 m(2.0f);
    cam::set2D(bare, 1, 2, 30, 40, -5, 5, cam::kFromScript);
    cam::set3D(bare, 50, 1.5f, 0.2f, 90, cam::kFromScript);
    cam::set_zoom2D(bare, 3, cam::kFromScript);
    cam::set_ortho(bare, -1, 2, 3, -4, 0.5f, 6);
    cam::set_fov_vertical(bare, 33, cam::kFromScript);
    cam::set_view(bare, m);
    cam::set_projection(bare, m);
    u32 stats[2] = {7, 7};
    cam::get_cull_stats(bare, stats);
    EXPECT("setters on an entity without a camera make none; its getters read the defaults",
           !cam::has(bare) && !modifier_has(cam::kModifier, bare) && cam::get_kind(bare) == cam::kKind2D && cam::get_zoom2D(bare) == 1.0f &&
               cam::get_render_view(bare) == 0 && stats[0] == 0 && stats[1] == 0);
  }

  // A world without a render camera: the new debug camera becomes the stored default.
  World other = create(strings::add("camera.test.other"));
  cam::debug_activate(other, true);
  Entity od = cam::get_debug_camera(other);
  cam::debug_activate(other, false);
  EXPECT("in a world without a render camera the debug camera is stored and stays there", od && cam::get_default(other) == od);
  destroy(other);
}

void camera_debug_tick() {
  CameraStage s;
  CameraInput in;
  Entity a = entity::create_named(s.w, strings::add("a"));
  cam::create(a);
  cam::enable_debug(s.w, true);

  CameraInput::press('1');
  do_tick(s.w, 0.1);
  EXPECT("with the default options the 1 key alone does nothing", !cam::debug_active(s.w));
  CameraInput::release('1');
  input::reset_frame();
  CameraInput::press(kTestCtrl);
  CameraInput::press('1');
  do_tick(s.w, 0.1);
  EXPECT("ctrl with 1 toggles it on", cam::debug_active(s.w));
  CameraInput::release('1');
  CameraInput::release(kTestCtrl);
  input::reset_frame();

  Entity dbg = cam::get_debug_camera(s.w);
  glm::vec3 start = transform::get_pos(dbg);
  CameraInput::press('w');
  do_tick(s.w, 1.0);
  EXPECT("without the right button keys do not move the camera and the mouse is free",
         near(transform::get_pos(dbg), start) && !g_camera_test_relative);
  input::feed_mouse_down(0, 0, 3, 0.0, 0);
  do_tick(s.w, 1.0);
  EXPECT("with the right button held, W moves forward by speed x delta and the mouse is captured",
         near(transform::get_pos(dbg), start + glm::vec3(0, 0, -5)) && g_camera_test_relative);
  CameraInput::release('w');
  input::reset_frame();

  for (i32 i = 0; i < 10; ++i) input::feed_mouse_move(0, 0, 0, -90, 0.0, 0);
  do_tick(s.w, 0.0);
  EXPECT("a pitch drive beyond the limit stops at 1.55 radians", near(cam::debug_state(s.w)->pitch, 1.55f));
  input::reset_frame();
  input::feed_mouse_wheel(0.0, 1.0, 0.0, 0);
  do_tick(s.w, 0.0);
  EXPECT("one wheel step up divides the speed by 1.15", near(cam::debug_state(s.w)->speed, 5.0f / 1.15f));
  input::reset_frame();
  input::feed_mouse_wheel(0.0, -1000.0, 0.0, 0);
  do_tick(s.w, 0.0);
  EXPECT("the speed never leaves 0.05..1000", cam::debug_state(s.w)->speed == 1000.0f);
  input::reset_frame();

  transform::set_rotation(dbg, glm::angleAxis(1.0f, glm::vec3(0, 1, 0)));
  do_tick(s.w, 0.0);
  EXPECT("a turn by other code between ticks stays", near(cam::debug_state(s.w)->yaw, 1.0f) && near(cam::debug_state(s.w)->pitch, 0.0f));
  input::feed_mouse_up(0, 0, 3, 0.0, 0);
  input::reset_frame();
  do_tick(s.w, 0.0);
  EXPECT("releasing the button leaves relative mouse mode", !g_camera_test_relative);

  // The modifier setting "none": the 1 key alone toggles (settings read at the first enabled tick).
  World other = create(strings::add("camera.test.none"));
  settings::set_string(cam::kDebugModifierSetting, "none", 4, false);
  cam::enable_debug(other, true);
  CameraInput::press('1');
  do_tick(other, 0.0);
  EXPECT("with the modifier setting none the 1 key alone toggles", cam::debug_active(other));
  CameraInput::release('1');
  input::reset_frame();
  settings::remove(cam::kDebugModifierSetting);
  destroy(other);
}

// The debug camera as made (its notes, its aspect from the window, 1 for a window without
// height), the key setting and the options over it, the enable switch, and steering from a
// turned start.
void camera_debug_making() {
  struct WindowCase {
    i32 w, h;
    f32 aspect;
  };
  const WindowCase windows[] = {{800, 600, 800.0f / 600.0f}, {3, 1, 3.0f}, {640, 0, 1.0f}};
  for (const WindowCase& c : windows) {
    CameraStage s;
    g_camera_test_w = c.w;
    g_camera_test_h = c.h;
    cam::debug_activate(s.w, true);
    const Entity dbg = cam::get_debug_camera(s.w);
    EXPECT("a " + std::to_string(c.w) + "x" + std::to_string(c.h) + " window: the debug camera carries both notes and aspect " +
               std::to_string(c.aspect),
           dbg && entity::note_has(dbg, strings::add(cam::kEditorIgnoreNote)) && entity::note_has(dbg, strings::add(cam::kDebugCameraNote)) &&
               cam::record(dbg) && near(cam::record(dbg)->aspect, c.aspect));
    cam::debug_activate(s.w, false);
  }
  EXPECT("a world that is not there has no debug camera", cam::get_debug_camera(0) == 0 && !cam::debug_active(0));

  // The key setting moves the toggle key; options set before the first tick win over it.
  auto toggles = [](World w, i32 key) {
    const bool was = cam::debug_active(w);
    CameraInput::press(kTestCtrl);
    CameraInput::press(key);
    do_tick(w, 0.0);
    CameraInput::release(key);
    CameraInput::release(kTestCtrl);
    input::reset_frame();
    const bool flipped = cam::debug_active(w) != was;
    if (flipped) cam::debug_activate(w, was);
    return flipped;
  };
  {
    CameraStage s;
    CameraInput in;
    settings::set_string(cam::kDebugKeySetting, "key_2", 5, false);
    cam::enable_debug(s.w, true);
    const bool by_one = toggles(s.w, '1'), by_two = toggles(s.w, '2');
    EXPECT("the key setting key_2 moves the toggle from ctrl+1 to ctrl+2", !by_one && by_two);
    World other = create(strings::add("camera.test.options"));
    cam::debug_set_options(other, 5.0f, 0.01f, '3', cam::kModCtrl);
    cam::enable_debug(other, true);
    const bool by_setting = toggles(other, '2'), by_option = toggles(other, '3');
    EXPECT("options set before the first tick are not replaced by the key setting", !by_setting && by_option);
    destroy(other);
    World unknown = create(strings::add("camera.test.unknown_key"));
    settings::set_string(cam::kDebugKeySetting, "no_such_key", 11, false);
    cam::enable_debug(unknown, true);
    EXPECT("a key setting that names no key keeps the toggle on ctrl+1", toggles(unknown, '1'));
    destroy(unknown);
    settings::remove(cam::kDebugKeySetting);
  }
  {
    CameraStage s;
    cam::enable_debug(s.w, true);
    cam::debug_activate(s.w, true);
    cam::enable_debug(s.w, true);
    const bool kept = cam::debug_active(s.w);
    cam::enable_debug(s.w, false);
    EXPECT("enabling again keeps the debug camera active; disabling turns it off", kept && !cam::debug_active(s.w));
  }
  {
    CameraStage s;
    CameraInput in;
    cam::enable_debug(s.w, true);
    input::feed_mouse_down(0, 0, 3, 0.0, 0);
    do_tick(s.w, 0.0);
    EXPECT("inactive, the right button does not capture the mouse", !g_camera_test_relative);
    cam::debug_activate(s.w, true);
    const Entity dbg = cam::get_debug_camera(s.w);
    do_tick(s.w, 0.0);
    input::reset_frame();
    const glm::quat r = glm::angleAxis(0.5f, glm::vec3(0, 1, 0)) * glm::angleAxis(0.3f, glm::vec3(1, 0, 0));
    const glm::vec3 f = r * glm::vec3(0, 0, -1), x = r * glm::vec3(1, 0, 0), up(0, 1, 0), from(1, 2, 3);
    struct MoveCase {
      const char* keys;
      glm::vec3 dir;
    };
    const MoveCase moves[] = {{"w", f},  {"s", -f}, {"d", x}, {"a", -x}, {"e", up}, {"q", -up}, {"wd", glm::normalize(f + x)},
                              {"we", glm::normalize(f + up)}, {"aq", glm::normalize(-x - up)}, {"eq", glm::vec3(0.0f)}};
    for (const MoveCase& c : moves) {
      transform::set_pos(dbg, from);
      transform::set_rotation(dbg, r);
      for (const char* k = c.keys; *k; ++k) CameraInput::press(*k);
      do_tick(s.w, 2.0);
      for (const char* k = c.keys; *k; ++k) CameraInput::release(*k);
      input::reset_frame();
      EXPECT(std::string("turned by yaw 0.5 and pitch 0.3, keys ") + c.keys + " move along the turned axes and keep the turn",
             near(transform::get_pos(dbg), from + c.dir * 10.0f) && std::fabs(glm::dot(transform::get_rotation(dbg), r)) > 0.99999f);
    }
    entity::destroy(dbg);
    process_pending_destroys();
    do_tick(s.w, 0.0);
    EXPECT("with its entity gone the debug camera lets the mouse go", !g_camera_test_relative);
    input::feed_mouse_up(0, 0, 3, 0.0, 0);
    input::reset_frame();
    cam::debug_activate(s.w, false);
  }
}

// --- queries --------------------------------------------------------------------------------

void camera_queries() {
  CameraStage s;
  Entity e = entity::create_named(s.w, strings::add("q"));
  cam::create(e);
  EXPECT("the centre of a 2D window camera is the screen centre", near(cam::world_point_to_screen(e, {400, 300, 0}, {800, 600}),
                                                                    glm::vec3(400, 300, cam::world_point_to_clip(e, {400, 300, 0}).z)));
  EXPECT("the top of the view is screen y 0 and the bottom screen y = height",
         near(cam::world_point_to_screen(e, {0, 600, 0}, {800, 600}).y, 0.0f) && near(cam::world_point_to_screen(e, {0, 0, 0}, {800, 600}).y, 600.0f));

  cam::set3D(e, 90.0f, 1.0f, 1.0f, 10.0f, cam::kFromScript);
  cam::look_at(e, {0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  EXPECT("world_point_to_clip does not divide by w", near(cam::world_point_to_clip(e, {5, 0, -5}), glm::vec3(5, 0, 10)));
  EXPECT("clip_point_to_world divides by w and inverts", near(cam::clip_point_to_world(e, {0, 0, 0}), glm::vec3(0, 0, 4)));
  {
    // A view of an eye at (2, 0, 8) looking down -Z, and the camera's own (its eye at (0, 0, 5)).
    glm::mat4 other(1.0f), own(1.0f);
    other[3][0] = -2.0f;
    other[3][2] = -8.0f;
    own[3][2] = -5.0f;
    EXPECT("clip_point_to_world_with inverts through the given view and the camera's projection",
           near(cam::clip_point_to_world_with(e, {0, 0, 0}, other), glm::vec3(2, 0, 7)) &&
               near(cam::clip_point_to_world_with(e, {0.5f, -0.5f, 0}, own), cam::clip_point_to_world(e, {0.5f, -0.5f, 0})));
  }
  glm::vec3 origin, dir;
  cam::screen_point_to_world(e, {400, 300}, {800, 600}, origin, dir);
  EXPECT("the ray at the screen centre runs along the camera's forward from the near plane",
         near(dir, glm::vec3(0, 0, -1)) && near(origin, glm::vec3(0, 0, 4)));
  EXPECT("view and world points round-trip", near(cam::view_point_to_world(e, cam::world_point_to_view(e, {1, 2, 3})), glm::vec3(1, 2, 3)) &&
                                                near(cam::world_point_to_view(e, {0, 0, 0}), glm::vec3(0, 0, -5)));

  // An eye off every axis: each translation term of the view counts.
  cam::look_at(e, {3, 4, 5}, {3, 4, 0}, {0, 1, 0});
  EXPECT("look_at from an eye off the axes puts the eye at the view origin and the target ahead",
         near(cam::world_point_to_view(e, {3, 4, 5}), glm::vec3(0.0f)) && near(cam::world_point_to_view(e, {3, 4, 0}), glm::vec3(0, 0, -5)) &&
             near(cam::world_point_to_view(e, {4, 6, 5}), glm::vec3(1, 2, 0)));
  cam::look_at(e, {0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  // (2, 0, 0) seen from 5 away with a 90 degree view: 0.4 of the half width right of the centre.
  const glm::vec3 on_screen = cam::world_point_to_screen(e, {2, 0, 0}, {800, 600});
  cam::screen_point_to_world(e, {560, 300}, {800, 600}, origin, dir);
  EXPECT("a 3D camera's view moves the point before the projection: (2, 0, 0) lands at screen x 560",
         near(on_screen.x, 560.0f) && near(on_screen.y, 300.0f) && on_screen.z > 0 && on_screen.z < 1 &&
             near(glm::normalize(glm::vec3(2, 0, 0) - origin), dir));

  for (bool reversed : {false, true}) {
    settings::set_bool(render::kSettingReverseDepth, reversed, false);
    cam::set3D(e, 90.0f, 1.0f, 1.0f, 10.0f, cam::kFromScript);
    vn::Array<glm::vec3> corners(vn::default_allocator());
    cam::get_frustum(e, corners);
    std::string label = reversed ? " (reversed depth)" : "";
    EXPECT("eight corners" + label, corners.count == 8);
    EXPECT("corner 0 is the near top-left, 2 the near bottom-right" + label,
           near(corners[0], glm::vec3(-1, 1, 4)) && near(corners[1], glm::vec3(1, 1, 4)) && near(corners[2], glm::vec3(1, -1, 4)) &&
               near(corners[3], glm::vec3(-1, -1, 4)));
    EXPECT("corner 4 is the far top-left" + label, near(corners[4], glm::vec3(-10, 10, -5)) && near(corners[6], glm::vec3(10, -10, -5)));
    EXPECT("corner 5 is the far top-right, 7 the far bottom-left" + label,
           near(corners[5], glm::vec3(10, 10, -5)) && near(corners[7], glm::vec3(-10, -10, -5)));
    vn::array::clear(corners);
    cam::get_frustum(e, 2.0f, 3.0f, corners);
    EXPECT("a frustum between given planes" + label, corners.count == 8 && near(corners[0], glm::vec3(-2, 2, 3)) && near(corners[7], glm::vec3(-3, -3, 2)));
    cam::screen_point_to_world(e, {400, 300}, {800, 600}, origin, dir);
    EXPECT("the centre ray starts on the near plane" + label, near(origin, glm::vec3(0, 0, 4)) && near(dir, glm::vec3(0, 0, -1)));
  }
  settings::remove(render::kSettingReverseDepth);

  // Cascades of the 3D camera looking from (0, 0, 5) down -z, between 1 and 41 along its view.
  render::CascadeDesc desc;
  desc.count = 3;
  desc.near = 1.0f;
  desc.far = 41.0f;
  desc.lambda = 0.5f;
  desc.split = (u8)render::CascadeSplit::blended;
  desc.resolution = 512.0f;
  desc.stabilise = 1;
  const glm::vec3 light(0.3f, 1.0f, 0.2f);
  vn::Array<render::CascadeSlice> slices(vn::default_allocator()), direct(vn::default_allocator());
  vn::Array<glm::vec3> between(vn::default_allocator());
  cam::get_frustum(e, desc.near, desc.far, between);
  const i32 fitted = cam::fit_cascades(e, light, desc, slices);
  const i32 reference = render::fit_cascades(between.items, light, desc, direct);
  EXPECT("fit_cascades fits the camera's frustum between the description's near and far",
         fitted == 3 && reference == 3 && slices.count == 3 && near(slices[0].center, direct[0].center) &&
             near(slices[2].center, direct[2].center) && slices[2].radius == direct[2].radius &&
             near(slices[0].split_near, 1.0f) && near(slices[2].split_far, 41.0f));
  EXPECT("the first slice lies between the camera and its first split",
         slices[0].center.z < 5.0f - 1.0f && slices[0].center.z > 5.0f - slices[0].split_far);

  const render::CascadeSlice& slice = slices[1];
  cam::apply_cascade(e, slice);
  const cam::Camera* c = cam::record(e);
  const f32 r = slice.radius;
  EXPECT("after apply_cascade the camera is 2D with aspect 1 over -r..r between the slice's depths",
         c->kind == cam::kKind2D && c->aspect == 1.0f && near(c->left, -r) && near(c->top, r) &&
             c->near == slice.depth_near && c->far == slice.depth_far);
  EXPECT("and its eye is the slice's eye, looking at the centre",
         near(cam::world_point_to_view(e, slice.eye), glm::vec3(0.0f)) &&
             near(cam::world_point_to_view(e, slice.center), glm::vec3(0.0f, 0.0f, -r)));

  Entity none = entity::create_named(s.w, strings::add("none"));
  cam::apply_cascade(none, slice);
  EXPECT("apply_cascade without a camera does nothing", !cam::has(none));
  const u64 held = slices.count;
  EXPECT("fit_cascades without a camera returns 0 and leaves the output untouched",
         cam::fit_cascades(none, light, desc, slices) == 0 && slices.count == held);
}

// What cameras free: destroying an entity frees the render view and frustum of a camera made
// by create, and destroying a world frees those of all its cameras. The script setters write
// into the row and leave it open to later edits.
void camera_lifetimes() {
  CameraStage s;
  const i32 views_before = render::render_view_count(), frusta_before = render::frustum_count();
  Entity made = entity::create_named(s.w, strings::add("made"));
  cam::create(made);
  const render::RenderView view = cam::get_render_view(made);
  entity::destroy(made);
  test_support::settle_world(s.w);
  process_pending_destroys();
  EXPECT("lifetimes/a destroyed entity's camera from create gives back its render view and frustum",
         !cam::has(made) && !render::render_view_valid(view) && render::render_view_count() == views_before &&
             render::frustum_count() == frusta_before);

  World other = create(strings::add("camera.test.other"));
  cam::create(entity::create_named(other, strings::add("one")));
  cam::create(entity::create_named(other, strings::add("two")));
  const bool made_two = render::render_view_count() == views_before + 2 && render::frustum_count() == frusta_before + 2;
  destroy(other);
  process_pending_destroys();
  EXPECT("lifetimes/a destroyed world gives back its cameras' render views and frusta",
         made_two && render::render_view_count() == views_before && render::frustum_count() == frusta_before);

  // attach runs the pre hook at once: the handle it answers is the record's.
  Entity attached = entity::create_named(s.w, strings::add("attached"));
  const u32 handle = cam::attach(attached);
  EXPECT("lifetimes/attach answers the handle of the camera its pre hook made",
         handle != 0 && handle == cam::get(attached) && cam::record(attached) != nullptr);

  // A script fov on a 2D camera is stored and written into the row; the projection stays 2D.
  Entity a = s.attach("a", CameraRow{"2d", false, {800.0f, 600.0f}, 1.0, 0.0});
  cam::set_fov_vertical(a, 70.0f, cam::kFromScript);
  test_support::deliver_queued();
  test_support::settle_world(s.w);
  const cam::Camera* c = cam::record(a);
  EXPECT("lifetimes/a script fov on a 2D camera is written into the row and leaves the 2D view",
         c && s.field<f64>(a, "fov_vertical") == 70.0 && c->fov_vertical == 70.0f && c->kind == cam::kKind2D &&
             near(c->projection, ortho_of(0, 800, 0, 600, -2000, 2000)));
  cam::set_ortho(a, -3, 4, 5, -6, -7, 8);
  cam::set_fov_vertical(a, 50.0f, cam::kFromScript);
  test_support::deliver_queued();
  test_support::settle_world(s.w);
  c = cam::record(a);
  EXPECT("lifetimes/a script fov after a script ortho keeps the ortho",
         c && s.field<f64>(a, "fov_vertical") == 50.0 && c->kind == cam::kKind2D && near(c->projection, ortho_of(-3, 5, -6, 4, -7, 8)));
  cam::set2D(a, 10, 20, 300, 200, -5, 5, cam::kFromScript);
  s.edit<f64>(a, "near_2d", -9.0);
  c = cam::record(a);
  EXPECT("lifetimes/after a script setter an edit of the row still applies",
         c && c->near == -9.0f && c->left == 10 && c->right == 310 && near(c->projection, ortho_of(10, 310, 20, 220, -9, 5)));
}

// Every setter that changes the projection passes it on to the render view and the frustum.
void camera_setters_reach_view() {
  CameraStage s;
  Entity e = entity::create_named(s.w, strings::add("viewed"));
  cam::create(e);
  glm::mat4 custom = ortho_of(-7, 9, -2, 6, -3, 11);
  custom[3][0] += 0.25f;
  struct Setter {
    const char* what;
    std::function<void()> call;
  };
  const Setter setters[] = {
      {"set_zoom2D", [&] { cam::set_zoom2D(e, 4.0f, cam::kFromScript); }},
      {"set_projection", [&] { cam::set_projection(e, custom); }},
      {"set3D", [&] { cam::set3D(e, 50.0f, 1.25f, 0.5f, 80.0f, cam::kFromScript); }},
      {"set_fov_vertical on 3D", [&] { cam::set_fov_vertical(e, 35.0f, cam::kFromScript); }},
      {"set_ortho", [&] { cam::set_ortho(e, -1, 3, 2, -5, -6, 6); }},
      {"set2D", [&] { cam::set2D(e, 5, 6, 70, 80, -1, 1, cam::kFromScript); }},
  };
  for (const Setter& t : setters) {
    const glm::mat4 was = cam::record(e)->projection;
    t.call();
    const cam::Camera* c = cam::record(e);
    const render::RenderViewData* v = render::get_render_view(c->render_view);
    const glm::mat4 clip = c->projection * c->view;
    render::float4x4 m;
    memcpy(m.m, &clip[0][0], sizeof(m.m));
    render::FrustumPlanes want;
    render::frustum_planes_from_matrix(want, m);
    const render::FrustumPlanes* planes = render::frustum_get(c->frustum);
    bool same_planes = planes != nullptr;
    for (int p = 0; same_planes && p < 6; ++p)
      for (int k = 0; k < 4; ++k) same_planes = same_planes && near(planes->planes[p][k], want.planes[p][k], 1e-5f);
    EXPECT(std::string("setters/") + t.what + " changes the projection and the render view and frustum follow",
           !near(was, c->projection) && v && near(from_render(v->projection), c->projection) && same_planes);
  }
}

void register_camera_tests() {
  vorn::test::register_test("camera", "modifier", camera_modifier);
  vorn::test::register_test("camera", "hooks", camera_hooks);
  vorn::test::register_test("camera", "cube facing", camera_facing);
  vorn::test::register_test("camera", "refusals", camera_refusals);
  vorn::test::register_test("camera", "defaults", camera_defaults);
  vorn::test::register_test("camera", "debug tick", camera_debug_tick);
  vorn::test::register_test("camera", "debug camera making", camera_debug_making);
  vorn::test::register_test("camera", "queries", camera_queries);
  vorn::test::register_test("camera", "lifetimes", camera_lifetimes);
  vorn::test::register_test("camera", "setters reach the view", camera_setters_reach_view);
}
VORN_TEST_REGISTRAR(register_camera_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::camera_test
