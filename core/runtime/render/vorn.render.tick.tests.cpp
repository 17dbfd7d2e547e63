// Suite "render.tick": the frame's end on the recording device. With asynchronous submission
// the first tick primes and defers, frame begin posts the deferred queue to the submit thread
// and the next tick joins it; turning it off with a queue deferred replays that queue at the
// next tick ahead of the new frame and never later; without it every tick replays inline and
// no thread starts. Also the constant-slot flip, the debug overlay, the gradient atlas rows
// and the half floats they are packed in, and the reclaim of empty instancing groups.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.capture.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::render::tick_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.tick");

using backend::CommandKind;
using render::test::geo_id;
using render::test::GeoFixture;

// Sets an integer setting for a scope and puts back what was there.
struct TickSetting {
  ID32 key;
  u32 type;
  i32 old;
  TickSetting(ID32 k, i32 value) : key(k), type(settings::get_type(k)), old(settings::get_int32(k, 0)) {
    settings::set_int32(key, value, false);
  }
  void set(i32 value) { settings::set_int32(key, value, false); }
  ~TickSetting() {
    if (type == (u32)settings::ValueType::none)
      settings::remove(key);
    else
      settings::set_int32(key, old, false);
  }
};

// A ready renderer, a path with one render layer the fixture bases draw on, and a set.
struct TickFixture {
  GeoFixture geo;
  RenderPath path = 0;
  RenderSet set = 0;
  std::vector<Geometry> made;

  TickFixture() {
    ready(geo.f.r);
    path = create_path();
    create_set(set);
    RenderLayerDesc d{};
    d.label = geo_id("tick test layer");
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = core::id32("screen");
    d.dest.color[0].load_action = (u32)LoadAction::clear;
    d.dest.color[0].store_action = (u32)StoreAction::store;
    path_add_render_layer(path, geo.layer_main, d, nullptr, nullptr);
  }
  ~TickFixture() {
    for (Geometry g : made) geometry::destroy(g);
    destroy_set(set);
    destroy_path(path);
  }
  Renderer* r() { return geo.f.r; }
  backend::DeviceRecording& device() { return geo.f.device; }

  Geometry geometry() {
    Geometry g = geometry::create(PrimitiveType::triangles, geo.plain, 3);
    Vertices v = geometry::get_vertices(g);
    vertices_set_buffer(v, 0, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    vertices_set_buffer(v, 1, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    geometry::set_world(g, render::test::geo_translation(0, 0, -5));
    made.push_back(g);
    return g;
  }
  // Submits the set holding only `g` into this frame's queue.
  void submit_only(Geometry g) {
    set_clear(set);
    set_add(set, g);
    RenderViewData v = default_render_view();
    v.target = core::id32("screen");
    v.region[2] = v.region[3] = 1;
    make_perspective(v.projection, 60.0f, 1.0f, 0.1f, 100.0f);
    submit_with(set, path, &v);
  }
  // The geometries of the draws logged since the last clear, executed (mode 1) or resolved (0).
  std::vector<Geometry> draws(i32 mode) {
    std::vector<Geometry> out;
    for (const auto& c : device().calls())
      if (c.kind == CommandKind::draw && c.mode == mode) {
        backend::CmdDraw d;
        memcpy(&d, c.payload.data(), sizeof d);
        out.push_back(d.geometry);
      }
    return out;
  }
};

// In the order the lines were logged.
bool tick_lines_in_order(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = text.find(line, at);
    if (found == std::string::npos) return false;
    at = found + line.size();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Asynchronous submission

void tick_async_sequence() {
  TickFixture fx;
  TickSetting async(kSettingAsyncSubmit, 1);
  TickSetting log_setting(kSettingAsyncSubmitLog, 1);
  fx.device().set_capability(kCapabilityAsyncSubmit, true);
  const Geometry g1 = fx.geometry(), g2 = fx.geometry(), g3 = fx.geometry(), g4 = fx.geometry();
  const u64 jobs_before = submit_thread_jobs_done();

  // Frame 1: nothing to dispatch yet; the tick primes with the (empty) pending queue, then
  // resolves the recorded frame and defers its replay.
  std::string text;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    fx.device().clear_calls();
    frame_begin_dispatch();
    EXPECT("frame begin starts the submit thread", submit_thread_started());
    fx.submit_only(g1);
    const u32 starts = fx.device().submit_starts;
    tick();
    EXPECT("the first tick primes with one inline replay", fx.device().submit_starts == starts + 1);
    text = log.text();
  }
  EXPECT("the first frame logs warm-up, prime, then resolve and defer",
         tick_lines_in_order(text, {"[main] begin: nothing to dispatch (warm-up)", "[main] finalize: warm-up prime submit",
                                    "[main] finalize: resolve + defer recording"}));
  EXPECT("frame 1 is resolved, not executed", fx.draws(0) == std::vector<Geometry>{g1} && fx.draws(1).empty());
  EXPECT("the queue is deferred", submit_state().deferred && !submit_state().dispatched);

  // Frame 2: frame begin posts frame 1 to the thread; the thread replays it; the tick joins.
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    fx.device().clear_calls();
    frame_begin_dispatch();
    EXPECT("frame begin dispatches the deferred queue", submit_state().dispatched && !submit_state().deferred);
    EXPECT("the thread finishes the posted frame",
           vorn::test::wait_until([&] { return submit_thread_jobs_done() == jobs_before + 1; },
                                  [] { std::this_thread::yield(); }));
    EXPECT("the thread executed frame 1", fx.draws(1) == std::vector<Geometry>{g1});
    fx.submit_only(g2);
    const u32 starts = fx.device().submit_starts;
    tick();
    EXPECT("a tick that joined does not prime", fx.device().submit_starts == starts);
    text = log.text();
  }
  EXPECT("the second frame logs the dispatch, the join and the defer",
         tick_lines_in_order(text, {"[main] begin: dispatch last frame", "[worker] submit begin", "[worker] submit end",
                                    "[main] finalize: join worker", "[main] finalize: join done",
                                    "[main] finalize: resolve + defer recording"}) &&
             text.find("warm-up") == std::string::npos);
  EXPECT("frame 2 is resolved and deferred", fx.draws(0) == std::vector<Geometry>{g2} && submit_state().deferred &&
                                                 !submit_state().dispatched);

  // Frame 3: asynchronous submission is off with frame 2 deferred. Nothing is posted; the tick
  // replays frame 2 and then frame 3, in that order.
  async.set(0);
  fx.device().clear_calls();
  frame_begin_dispatch();
  EXPECT("with it off nothing is dispatched", !submit_state().dispatched && submit_thread_jobs_done() == jobs_before + 1);
  fx.submit_only(g3);
  {
    render::test::Quiet quiet;
    tick();
  }
  EXPECT("the deferred frame replays at once, ahead of the new frame", fx.draws(1) == (std::vector<Geometry>{g2, g3}));
  EXPECT("nothing stays deferred", !submit_state().deferred);

  // Frame 4: only its own commands; the deferred frame never comes back.
  fx.device().clear_calls();
  frame_begin_dispatch();
  fx.submit_only(g4);
  tick();
  EXPECT("a later tick replays only its own frame", fx.draws(1) == std::vector<Geometry>{g4});
  EXPECT("the thread took no further job", submit_thread_jobs_done() == jobs_before + 1);
}

// Without the setting or without the capability: no thread, inline replay, nothing deferred.
void tick_inline_rows() {
  struct TickInlineRow {
    const char* name;
    i32 setting;
    bool capability;
  };
  const TickInlineRow rows[] = {{"setting off", 0, true}, {"device without the capability", 1, false}};
  for (const TickInlineRow& row : rows) {
    TickFixture fx;
    TickSetting async(kSettingAsyncSubmit, row.setting);
    fx.device().set_capability(kCapabilityAsyncSubmit, row.capability);
    const Geometry g = fx.geometry();
    bool inline_each = true;
    for (int frame_no = 0; frame_no < 3; ++frame_no) {
      fx.device().clear_calls();
      frame_begin_dispatch();
      fx.submit_only(g);
      tick();
      inline_each = inline_each && fx.draws(1) == std::vector<Geometry>{g} && fx.draws(0).empty() &&
                    !submit_state().deferred && !submit_state().dispatched;
    }
    EXPECT(std::string(row.name) + ": no thread starts", !submit_thread_started());
    EXPECT(std::string(row.name) + ": every tick replays its frame inline", inline_each);
  }
}

// Renderer shutdown stops the thread it started.
void tick_shutdown_stops_thread() {
  {
    TickFixture fx;
    TickSetting async(kSettingAsyncSubmit, 1);
    fx.device().set_capability(kCapabilityAsyncSubmit, true);
    fx.submit_only(fx.geometry());
    frame_begin_dispatch();
    tick();
    frame_begin_dispatch();
    EXPECT("a queue is in the thread's hands", submit_thread_started() && submit_state().dispatched);
  }
  EXPECT("shutdown stopped and joined the thread", !submit_thread_started() && !submit_state().dispatched &&
                                                       !submit_state().deferred);
}

// ---------------------------------------------------------------------------
// The rest of the tick

void tick_frame_slot_and_overlay() {
  TickFixture fx;
  const u32 slot = constants_frame_index();
  fx.submit_only(fx.geometry());
  EXPECT("recording counts commands", fx.r()->_frame_queue->counters[backend::kCountCommands] > 0);
  tick();
  EXPECT("the tick flips the frame slot and the Frame binding follows",
         constants_frame_index() == (slot ^ 1u) && input_bindings()->count >= 3 &&
             input_bindings()->items[2].index == (slot ^ 1u));
  bool zero = true;
  for (u64 c : fx.r()->_pending_queue->counters) zero = zero && c == 0;
  EXPECT("the replayed queue's counters are zeroed", zero);
  EXPECT("the backbuffer size is taken from the device", submit_state().backbuffer[0] == fx.device().backbuffer_size()[0] &&
                                                             submit_state().backbuffer[1] == fx.device().backbuffer_size()[1]);

  // ready makes the overlay set; it goes through the debug path ("default" layer) every tick.
  RenderSet overlay = fx.r()->_default_set;
  EXPECT("ready makes the overlay set", overlay != 0 && valid_set(overlay) && set_get_count_all(overlay) == 0);
  Geometry g = fx.geometry();
  geometry::layer_include_add(g, core::id32("default"));
  set_add(overlay, g);
  fx.device().clear_calls();
  tick();
  EXPECT("the tick draws the overlay set", fx.draws(1) == std::vector<Geometry>{g});
  set_remove(overlay, g);
}

// Rows sampled as their index in red; row 7 has nothing to give.
bool tick_fake_row(i32 row, glm::vec4* texels) {
  if (row == 7) return false;
  for (i32 i = 0; i < 1024; ++i) texels[i] = glm::vec4((f32)row, (f32)i / 1024.0f, 0.5f, 1.0f);
  return true;
}

void tick_gradient_atlas() {
  TickFixture fx;
  Renderer* r = fx.r();
  EXPECT("the atlas starts 64 rows high", fx.device().image_get_desc(r->_gradient_atlas).height == 64);
  vn::Array<u32> rows(r->_allocator);
  vn::array::push(rows, 2u);
  fx.device().image_uploads.clear();
  i32 uploaded = internal::gradient_atlas_upload(r, rows, 65, tick_fake_row);
  const ImageDesc grown = fx.device().image_get_desc(r->_gradient_atlas);
  EXPECT("65 rows grow the atlas to 128", grown.height == 128 && grown.width == 1024);
  EXPECT("every row that samples is uploaded, the refused one skipped",
         uploaded == 64 && fx.device().image_uploads.size() == 64);
  bool shapes = true;
  for (const auto& u : fx.device().image_uploads)
    shapes = shapes && u.x == 0 && u.width == 1024 && u.height == 1 && u.level == 0 && u.slice == 0 &&
             u.bytes == 8192 && u.y != 7;
  EXPECT("each upload is one 1024-texel row of 8192 bytes", shapes);
  i32 bytes = 0;
  char* level = fx.device().image_get_bytes(r->_gradient_atlas, &bytes, 0);
  if (level && bytes >= 8192 * 10) {
    u64 texel = 0;
    memcpy(&texel, level + 8192 * 9 + 8 * 512, 8);
    EXPECT("row 9 texel 512 holds its colour as four halves", texel == pack_half4(glm::vec4(9.0f, 0.5f, 0.5f, 1.0f)));
  } else {
    EXPECT("the atlas image reads back", false);
  }
  free(level);

  vn::array::clear(rows);
  vn::array::push(rows, 3u);
  fx.device().image_uploads.clear();
  uploaded = internal::gradient_atlas_upload(r, rows, 65, tick_fake_row);
  EXPECT("without growth only the changed rows go up",
         uploaded == 1 && fx.device().image_uploads.size() == 1 && fx.device().image_uploads[0].y == 3 &&
             fx.device().image_get_desc(r->_gradient_atlas).height == 128);
}

// The image binding (handle, sampler, type) the gradient-atlas block holds, in its record and in
// its buffer on the device.
struct AtlasBinding {
  u32 record = 0, device = 0;
};
AtlasBinding atlas_block_binding(TickFixture& fx) {
  AtlasBinding out;
  const MaterialInputBlock block = get_material_input_block(kGradientAtlasBlock);
  const MaterialInput* in = material_input_block_find_input(block, kGradientAtlasInput);
  if (in && in->values) memcpy(&out.record, in->values, 4);
  const MaterialInputBlockData* data = material_input_block(block);
  backend::InputBufferInfo info;
  if (data && fx.device().input_buffer_get_info(data->buffer, &info) && info.images && info.images->count == 1 &&
      info.images->items[0].data)
    memcpy(&out.device, info.images->items[0].data, 4);
  return out;
}

void tick_gradient_atlas_block() {
  TickFixture fx;
  Renderer* r = fx.r();
  internal::define_gradient_atlas_block(r);
  EXPECT("a built-in library without the block type defines no block", !get_material_input_block(kGradientAtlasBlock));
  ZEDELibrary* lib = vn::hash::get(r->_libs, kBuiltinLibrary, (ZEDELibrary*)nullptr);
  if (!lib) {
    EXPECT("the fixture has a built-in library", false);
    return;
  }
  render::test::add_block(r->_allocator, lib, "GradientAtlas", {{"image2D", "gradient_atlas", 0}}, core::id32("ImageAndSampler"));
  internal::define_gradient_atlas_block(r);
  const MaterialInputBlock block = get_material_input_block(kGradientAtlasBlock);
  internal::define_gradient_atlas_block(r);
  EXPECT("the block is defined once, its image 0 before a tick",
         block && get_material_input_block(kGradientAtlasBlock) == block && atlas_block_binding(fx).record == 0);
  tick();
  AtlasBinding b = atlas_block_binding(fx);
  EXPECT("after one tick the block's image field holds the atlas image, on the device too",
         r->_gradient_atlas && b.record == r->_gradient_atlas && b.device == r->_gradient_atlas);
  // A field left on another image (an atlas made again) is put back on the current atlas.
  MaterialInput* in = material_input_block_find_input(block, kGradientAtlasInput);
  u32 other[3] = {r->_white, 0, (u32)ImageType::image2D};
  if (in) material_input_write(*in, other);
  b = atlas_block_binding(fx);
  EXPECT("a write to the field reaches the device", b.record == r->_white && b.device == r->_white);
  vn::Array<u32> rows(r->_allocator);
  internal::gradient_atlas_upload(r, rows, 65, tick_fake_row);
  tick();
  b = atlas_block_binding(fx);
  EXPECT("after the atlas grows, the next tick puts the atlas back",
         fx.device().image_get_desc(r->_gradient_atlas).height == 128 && b.record == r->_gradient_atlas &&
             b.device == r->_gradient_atlas);
}

void tick_half_floats() {
  struct TickHalfRow {
    f32 value;
    u16 half;
  };
  const TickHalfRow rows[] = {
      {0.0f, 0x0000},        {-0.0f, 0x8000},       {1.0f, 0x3c00},        {-2.0f, 0xc000},
      {0.5f, 0x3800},        {65504.0f, 0x7bff},    {65520.0f, 0x7c00},    {1e6f, 0x7c00},
      {-1e6f, 0xfc00},       {5.9604645e-8f, 0x0001}, {2.9802322e-8f, 0x0000}, {6.1035156e-5f, 0x0400},
      {1.0f + 1.0f / 2048.0f, 0x3c00},  // a tie rounds to even
      {1.0f + 3.0f / 2048.0f, 0x3c02},  // a tie rounds to even, upwards
      {std::numeric_limits<f32>::infinity(), 0x7c00},
  };
  for (const TickHalfRow& row : rows)
    EXPECT("half " + std::to_string(row.half) + " of " + std::to_string(row.value), half_from_float(row.value) == row.half);
  const u16 nan = half_from_float(std::numeric_limits<f32>::quiet_NaN());
  EXPECT("NaN stays NaN", (nan & 0x7c00) == 0x7c00 && (nan & 0x03ff) != 0);
  EXPECT("four halves pack red low, alpha high",
         pack_half4(glm::vec4(1.0f, -2.0f, 0.5f, 0.0f)) == 0x00003800c0003c00ull);
}

// With the capture on, each tick closes one frame record: immediate submissions made during
// the frame come first as kind 1, then the frame queue's commands.
void tick_capture_frames() {
  TickFixture fx;
  capture::reset();
  capture::set_enabled(true);
  const Geometry g1 = fx.geometry(), g2 = fx.geometry();

  frame_begin_dispatch();
  set_clear(fx.set);
  set_add(fx.set, g1);
  RenderViewData v = default_render_view();
  v.target = core::id32("screen");
  v.region[2] = v.region[3] = 1;
  make_perspective(v.projection, 60.0f, 1.0f, 0.1f, 100.0f);
  submit_now_with(fx.set, fx.path, &v, 0);
  fx.submit_only(g2);
  tick();
  EXPECT("one tick, one frame record", capture::count() == 1);

  capture::DecodedFrame frame;
  const capture::FrameRecord* rec = capture::frame_at(0);
  EXPECT("the record decodes", rec && capture::decode(rec->header.frame, &frame));
  bool immediate_first = false, frame_second = false;
  for (const capture::DecodedDraw& d : frame.draws) {
    if (d.pass < 0 || d.pass >= (i32)frame.passes.count) continue;
    const bool immediate = frame.passes.items[d.pass].immediate;
    if (d.geometry == g1 && immediate && !frame_second) immediate_first = true;
    if (d.geometry == g2 && !immediate && immediate_first) frame_second = true;
  }
  EXPECT("the immediate draw comes first, as an immediate pass", immediate_first);
  EXPECT("the frame queue's draw follows in a frame pass", frame_second);

  frame_begin_dispatch();
  tick();
  EXPECT("the next tick closes a second record", capture::count() == 2);

  capture::set_enabled(false);
  capture::reset();
}

// A geometry of the fixture's instanced material moved from one group (its first, or the one of
// tag `from`) to the group of tag `to`, leaving the first empty and stamped.
struct EmptiedGroup {
  instancing::InstancedBasis* ib = nullptr;
  instancing::InstancedMaterial* im = nullptr;
  instancing::Group* left = nullptr;
  const GeometryData* d = nullptr;
  u64 tag = 0, stamp = 0;
  EmptiedGroup(TickFixture& fx, u64 from, u64 to) {
    Geometry g = geometry::create(PrimitiveType::triangles, fx.geo.inst, 3);
    fx.made.push_back(g);
    d = geometry::data(g);
    ib = (instancing::InstancedBasis*)basis_data(fx.geo.inst_basis)->instancing;
    im = (instancing::InstancedMaterial*)material::data(fx.geo.inst)->instancing;
    if (from) geometry::set_instance_group(g, from);
    left = d && d->instancing ? d->instancing->group : nullptr;
    tag = d && d->instancing ? d->instancing->tag : 0;
    geometry::set_instance_group(g, to);
    stamp = left ? left->empty_since : 0;
  }
  bool ok() const { return ib && im && left && stamp != 0; }
  bool kept() const { return instancing::group_find(*ib, *im, tag) == left; }
};

// An instancing group left empty is kept for the reclaim window, counted in ticks, then freed.
void tick_reclaims_instancing_groups() {
  TickFixture fx;
  EmptiedGroup e(fx, 0, 9);
  const GeometryData* d = e.d;
  const i32 window = instancing::reclaim_window();
  if (!e.ok() || window <= 0) {
    EXPECT("the geometry left a stamped group", false);
    return;
  }
  tick();
  EXPECT("an emptied group survives the tick that finds it empty", e.kept());
  while (vorn::frame::index() + 1 < e.stamp + (u64)window) {
    runtime::frame_counters_begin();
    tick();
  }
  EXPECT("it survives every tick inside the window", e.kept());
  runtime::frame_counters_begin();
  tick();
  EXPECT("the first tick past the window frees it", instancing::group_find(*e.ib, *e.im, e.tag) == nullptr);
  EXPECT("the group the geometry sits in stays", d->instancing && d->instancing->group &&
                                                     instancing::group_count(*d->instancing->group) == 1);
}

// The reclaim window as a game sets it: unset is the default, 0 or a negative number keeps an
// emptied group for good, a small window frees it the first tick past it.
void tick_reclaim_window_setting() {
  if (!settings::initialized()) {
    VORN_SKIP("render.tick", "the reclaim window setting's special values", "no settings map in this process");
    return;
  }
  constexpr double kUnset = -0.5;  // the row leaves the setting out
  struct Row {
    const char* what;
    double setting;
    i32 want_window;  // 0: kept for good
  };
  const Row rows[] = {{"unset", kUnset, instancing::kReclaimFramesDefault},
                      {"0 keeps it", 0, 0},
                      {"-5 keeps it", -5, 0},
                      {"a window of 1", 1, 1},
                      {"a window of 3", 3, 3}};
  const u64 past_default = (u64)instancing::kReclaimFramesDefault + 2;
  u64 next_tag = 21;
  for (const Row& row : rows) {
    if (row.setting != kUnset) settings::set_number(instancing::kSettingReclaimFrames, row.setting, false);
    instancing::forget_reclaim_window();
    TickFixture fx;
    EmptiedGroup e(fx, next_tag, next_tag + 1);
    next_tag += 2;
    const i32 window = instancing::reclaim_window();
    EXPECT(std::string("the window read, ") + row.what, window == row.want_window);
    if (!e.ok()) {
      EXPECT(std::string("the geometry left a stamped group, ") + row.what, false);
      continue;
    }
    // A kept group outlives the default window; a reclaimed one lives to its own and no further.
    const u64 last_kept = row.want_window > 0 ? e.stamp + (u64)row.want_window - 1 : e.stamp + past_default;
    tick();
    bool kept = e.kept();
    while (kept && vorn::frame::index() < last_kept) {
      runtime::frame_counters_begin();
      tick();
      kept = e.kept();
    }
    EXPECT(std::string("the emptied group lives through its window, ") + row.what, kept);
    if (row.want_window > 0) {
      runtime::frame_counters_begin();
      tick();
      EXPECT(std::string("and the first tick past it frees it, ") + row.what,
             instancing::group_find(*e.ib, *e.im, e.tag) == nullptr);
    }
    settings::remove(instancing::kSettingReclaimFrames);
  }
  instancing::forget_reclaim_window();
}

void register_tick_tests() {
  vorn::test::register_test("render.tick", "asynchronous prime, post, join, then off", tick_async_sequence);
  vorn::test::register_test("render.tick", "inline without the setting or the capability", tick_inline_rows);
  vorn::test::register_test("render.tick", "shutdown stops the submit thread", tick_shutdown_stops_thread);
  vorn::test::register_test("render.tick", "frame slot, counters, backbuffer and overlay", tick_frame_slot_and_overlay);
  vorn::test::register_test("render.tick", "gradient atlas rows", tick_gradient_atlas);
  vorn::test::register_test("render.tick", "gradient atlas block", tick_gradient_atlas_block);
  vorn::test::register_test("render.tick", "half floats", tick_half_floats);
  vorn::test::register_test("render.tick", "empty instancing groups are reclaimed", tick_reclaims_instancing_groups);
  vorn::test::register_test("render.tick", "the reclaim window setting's special values", tick_reclaim_window_setting);
  vorn::test::register_test("render.tick", "capture: one record per tick, immediate submissions first", tick_capture_frames);
}

VORN_TEST_REGISTRAR(register_tick_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::render::tick_test
