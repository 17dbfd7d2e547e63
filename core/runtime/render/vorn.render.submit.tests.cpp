// Suite "render.submit": gathering and submission on the recording device. Item order is the
// geometry list's whether gathered serially or by jobs; the job count follows the threshold;
// skipped geometry is reported; own include and exclude lists win over the basis; frame
// constants are written as a float and a uint; pass and compute layers carry no items from
// one submission to the next; immediate submissions replay at once on a one-off queue; views
// keep their previous matrices and get their metrics measured; the submission record keeps
// the last finished frame.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::render::submit_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.submit");

using backend::CommandKind;
using render::test::geo_id;
using render::test::GeoFixture;
using render::test::Quiet;
using vorn::test::count_problem_lines;
using vorn::test::LogCapture;

// Adds a uint "index" field to the built-in Frame block (before `ready` makes its buffer).
void submit_add_frame_index(Renderer* r) {
  ZEDELibrary* lib = vn::hash::get(r->_libs, kBuiltinLibrary, (ZEDELibrary*)nullptr);
  if (!lib) return;
  vn::Allocator* a = r->_allocator;
  for (ZEDEInputBlock* block : lib->input_blocks) {
    if (block->name_id != core::id32("Frame")) continue;
    render::test::add_fields(a, block, core::id32("Uniform"), {{"uint", "index", 0}});
  }
}

// A ready renderer with the geometry fixture's bases, a path and a set.
struct SubmitFixture {
  GeoFixture geo;
  RenderPath path = 0;
  RenderSet set = 0;
  ID32 second = 0;

  explicit SubmitFixture(bool frame_index_field = false) {
    if (frame_index_field) submit_add_frame_index(geo.f.r);
    ready(geo.f.r);
    path = create_path();
    create_set(set);
    second = geo_id("test: layer/second");
  }
  ~SubmitFixture() {
    destroy_set(set);
    destroy_path(path);
  }
  Renderer* r() { return geo.f.r; }

  PathLayer* add_render(ID32 id, u32 sort = (u32)SortType::none) {
    RenderLayerDesc d{};
    d.label = geo_id("submit test layer");
    d.sort = sort;
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = core::id32("screen");
    d.dest.color[0].load_action = (u32)LoadAction::clear;
    d.dest.color[0].store_action = (u32)StoreAction::store;
    path_add_render_layer(path, id, d, nullptr, nullptr);
    return last_layer();
  }
  PathLayer* last_layer() { return path_layers(path)->items[path_layers(path)->count - 1]; }
  PathLayer* layer(u32 i) { return path_layers(path)->items[i]; }

  // A geometry at x; with buffers it can be drawn.
  Geometry geometry(f32 x, bool buffers = false) {
    Geometry g = geometry::create(PrimitiveType::triangles, geo.plain, 3);
    if (buffers) {
      Vertices v = geometry::get_vertices(g);
      vertices_set_buffer(v, 0, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
      vertices_set_buffer(v, 1, geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    }
    geometry::set_world(g, render::test::geo_translation(x, 0, -5));
    return g;
  }
  RenderViewData view() {
    RenderViewData v = default_render_view();
    v.target = core::id32("screen");
    v.region[2] = v.region[3] = 1;
    make_perspective(v.projection, 60.0f, 1.0f, 0.1f, 100.0f);
    v.near_plane = 0.1f;
    v.far_plane = 100.0f;
    return v;
  }
  static std::vector<Geometry> items_of(const PathLayer* layer) {
    std::vector<Geometry> out;
    for (const DrawItem& d : layer->items) out.push_back(d.geometry);
    return out;
  }
  u32 count(CommandKind k) {
    u32 n = 0;
    for (CommandKind c : geo.f.device.kinds()) n += c == k ? 1 : 0;
    return n;
  }
};

// Warn lines captured during one call, counted by a piece of text.
struct SubmitLogText {
  std::string text;
  i32 count(const std::string& piece) const {
    i32 n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n += 1;
    return n;
  }
};

vn::Array<Geometry> submit_list_of(Renderer* r, const std::vector<Geometry>& handles) {
  vn::Array<Geometry> list(r->_allocator);
  vn::array::append(list, handles.data(), handles.size());
  return list;
}

u64 submit_expected_jobs(u64 n, u64 threshold, u64 per_job) {
  if (n < threshold || !tasks::initialized()) return 0;
  u64 jobs = std::min<u64>((n + per_job - 1) / per_job, 4 * (u64)tasks::thread_count());
  return jobs > 1 ? jobs : 0;
}

// ---------------------------------------------------------------------------
// Gather

// A list of 6,000 entries over 1,500 geometries: some without vertices, some with their own
// include or exclude list, some destroyed and one with a basis gone stale. Both layers must
// hold the same items in the same order whether gathered on one thread or by jobs, and that
// order is the list's.
void submit_gather_order() {
  SubmitFixture fx;
  PathLayer* main_layer = fx.add_render(fx.geo.layer_main);
  PathLayer* second_layer = fx.add_render(fx.second);
  std::vector<Geometry> made;
  for (int i = 0; i < 1500; ++i) made.push_back(fx.geometry((f32)(i % 37)));
  for (size_t i = 0; i < made.size(); ++i) {
    if (i % 7 == 3) geometry::set_vert_count(made[i], 0);
    if (i % 11 == 5) geometry::layer_include_add(made[i], fx.second);
    if (i % 13 == 6) geometry::layer_exclude_add(made[i], fx.geo.layer_main);
  }
  const Geometry dead_a = made[100], dead_b = made[1200];
  geometry::destroy(dead_a);
  geometry::destroy(dead_b);
  const Geometry stale_basis = made[42];
  const MaterialBasis kept_basis = geometry::data(stale_basis)->basis;
  const_cast<GeometryData*>(geometry::data(stale_basis))->basis = 0xdead;

  std::vector<Geometry> handles;
  for (int i = 0; i < 6000; ++i) handles.push_back(made[(size_t)(i * 7919) % made.size()]);
  vn::Array<Geometry> list = submit_list_of(fx.r(), handles);

  std::vector<Geometry> want_main, want_second;
  i32 want_stale = 0, want_stale_basis = 0;
  for (Geometry g : handles) {
    const GeometryData* d = geometry::data(g);
    if (!d) {
      want_stale += 1;
      continue;
    }
    if (d->vert_count == 0) continue;
    if (g == stale_basis) {
      want_stale_basis += 1;
      continue;
    }
    if (vn::array::index_of(d->layer_exclude, fx.geo.layer_main) < 0) want_main.push_back(g);
    if (vn::array::index_of(d->layer_include, fx.second) >= 0) want_second.push_back(g);
  }

  // Every fourth geometry also links its neighbour's record, so jobs meet shared records.
  for (size_t i = 1; i < made.size(); i += 4)
    if (geometry::data(made[i]) && geometry::data(made[i - 1]))
      geometry::metrics_add(made[i], geometry::get_view_metrics(made[i - 1]));
  // Two views with the same matrices: one measured by the serial gather, one by the jobs.
  const RenderView view_serial = create_render_view(fx.view());
  const RenderView view_jobs = create_render_view(fx.view());
  RenderViewData v = *get_render_view(view_serial);
  RenderViewData v_jobs = *get_render_view(view_jobs);
  i32 serial_jobs = -1, parallel_jobs = -1;
  SubmitLogText serial_log, parallel_log;
  std::vector<Geometry> serial_main, serial_second;
  {
    LogCapture log(spdlog::level::warn);
    serial_jobs = gather(fx.path, list, &v, GatherSettings{INT_MAX, 512});
    serial_log.text = log.text();
  }
  serial_main = SubmitFixture::items_of(main_layer);
  serial_second = SubmitFixture::items_of(second_layer);
  vn::array::clear(main_layer->items);
  vn::array::clear(second_layer->items);
  {
    LogCapture log(spdlog::level::warn);
    parallel_jobs = gather(fx.path, list, &v_jobs, GatherSettings{});
    parallel_log.text = log.text();
  }
  EXPECT("the serial gather uses no job", serial_jobs == 0);
  EXPECT("the parallel gather uses the expected job count",
         (u64)parallel_jobs == submit_expected_jobs(handles.size(), 4096, 512));
  EXPECT("serially the main layer holds the list's items in list order", serial_main == want_main);
  EXPECT("serially the second layer holds only the geometries that include it, in order", serial_second == want_second);
  EXPECT("by jobs the main layer holds the same items in the same order", SubmitFixture::items_of(main_layer) == want_main);
  EXPECT("by jobs the second layer holds the same items in the same order",
         SubmitFixture::items_of(second_layer) == want_second);
  for (const auto* lg : {&serial_log, &parallel_log}) {
    EXPECT("each dead handle in the list is reported once",
           lg->count("skipping stale geometry handle") == want_stale);
    EXPECT("each entry with a dead basis is reported once with its basis",
           lg->count("skipping geometry " + std::to_string(stale_basis) + " (stale material_basis 57005)") ==
               want_stale_basis);
  }
  EXPECT("geometry without vertices is never reported", serial_log.count("skipping geometry") == want_stale_basis);
  u32 measured = 0;
  bool same_metrics = true;
  for (Geometry g : made) {
    if (!geometry::data(g)) continue;
    const ViewMetrics own = geometry::get_view_metrics(g);
    const ViewMetricsResult a = view_metrics_get_for_view(own, view_serial);
    const ViewMetricsResult b = view_metrics_get_for_view(own, view_jobs);
    same_metrics = same_metrics && a.screen_size == b.screen_size && a.pixel_size == b.pixel_size && a.frame == b.frame;
    measured += a.screen_size > 0 ? 1 : 0;
  }
  EXPECT("jobs measure every view-metrics record exactly as the serial gather does", same_metrics && measured > 1000);
  destroy_render_view(view_serial);
  destroy_render_view(view_jobs);
  const_cast<GeometryData*>(geometry::data(stale_basis))->basis = kept_basis;
  for (Geometry g : made)
    if (g != dead_a && g != dead_b) geometry::destroy(g);
}

// Items carry the fields the encoders sort and draw by.
void submit_gather_items() {
  SubmitFixture fx;
  PathLayer* layer = fx.add_render(fx.geo.layer_main);
  Geometry near_g = fx.geometry(0), far_g = fx.geometry(0);
  geometry::set_world(far_g, render::test::geo_translation(0, 0, -50));
  vn::Array<Geometry> list = submit_list_of(fx.r(), {near_g, far_g});
  RenderViewData v = fx.view();
  gather(fx.path, list, &v, GatherSettings{});
  EXPECT("two items", layer->items.count == 2);
  if (layer->items.count == 2) {
    const DrawItem& a = layer->items.items[0];
    const DrawItem& b = layer->items.items[1];
    const BasisData* basis = basis_data(fx.geo.plain_basis);
    EXPECT("items name their geometry, material and basis index",
           a.geometry == near_g && a.material == fx.geo.plain && a.basis_index == basis->index && !a.group);
    EXPECT("z is the world translation z", a.z == -5.0f && b.z == -50.0f);
    EXPECT("the depth key orders the farther geometry after the nearer", b.depth_key > a.depth_key);
  }
  geometry::destroy(near_g);
  geometry::destroy(far_g);
}

// Where gathering turns into jobs.
void submit_gather_thresholds() {
  SubmitFixture fx;
  PathLayer* layer = fx.add_render(fx.geo.layer_main);
  Geometry g = fx.geometry(1);
  struct SubmitJobRow {
    u64 n;
    i32 threshold, per_job;
  };
  const SubmitJobRow rows[] = {{4095, 4096, 512}, {4096, 4096, 512}, {10000, 4096, 512}, {5000, 4096, 0},
                               {100, 50, 10}};
  RenderViewData v = fx.view();
  for (const SubmitJobRow& row : rows) {
    std::vector<Geometry> handles(row.n, g);
    vn::Array<Geometry> list = submit_list_of(fx.r(), handles);
    vn::array::clear(layer->items);
    i32 jobs = gather(fx.path, list, &v, GatherSettings{row.threshold, row.per_job});
    const u64 per_job = row.per_job > 1 ? (u64)row.per_job : 1;
    EXPECT("jobs for " + std::to_string(row.n) + " geometries",
           (u64)jobs == submit_expected_jobs(row.n, (u64)row.threshold, per_job));
    EXPECT("every geometry gathered for " + std::to_string(row.n), layer->items.count == row.n);
  }
  EXPECT("the chunks made are kept for the next gather", gather_chunk_count() >= (tasks::initialized() ? 2 : 0));
  vn::array::clear(layer->items);
  geometry::destroy(g);
}

// ---------------------------------------------------------------------------
// Submission

// The time and the frame index reach the Frame block's fields as a float and a uint, in the
// element of this frame's slot; the other element keeps what it held.
void submit_frame_constants() {
  SubmitFixture fx(true);
  fx.add_render(fx.geo.layer_main);
  EXPECT("the renderer binds its three constant blocks", input_bindings()->count >= 3);
  if (input_bindings()->count < 3) return;
  const InputBinding frame_entry = input_bindings()->items[2];
  auto* store = fx.geo.f.device.input_store(frame_entry.buffer);
  EXPECT("the Frame buffer lives on the device", store != nullptr);
  if (!store) return;
  const InputField time_field = get_var(store->vars, kFrameFieldTime);
  const InputField index_field = get_var(store->vars, kFrameFieldIndex);
  EXPECT("the test Frame block has a float time and a uint index",
         time_field.type == MaterialInputType::float1 && index_field.type == MaterialInputType::uint1);
  const u32 other = frame_entry.index ^ 1u;
  const u8* base = store->ring.source.items;
  u8 other_before[8];
  memcpy(other_before, base + (i64)other * store->stride, 8);

  runtime::frame_counters_begin();
  const double before = runtime::now();
  RenderViewData v = fx.view();
  submit_with(fx.set, fx.path, &v);
  const double after = runtime::now();
  f32 time = 0;
  u32 index = 0;
  memcpy(&time, base + (i64)frame_entry.index * store->stride + time_field.offset, 4);
  memcpy(&index, base + (i64)frame_entry.index * store->stride + index_field.offset, 4);
  EXPECT("the time field holds the clock as a float",
         std::isfinite(time) && time >= (f32)before - 1e-3f && time <= (f32)after + 1e-3f);
  EXPECT("the index field holds the frame index as a uint", index == (u32)frame::index());
  EXPECT("the other slot's element is untouched", memcmp(other_before, base + (i64)other * store->stride, 8) == 0);
}

// A submission encodes every gathered item into this frame's queue and leaves no layer
// holding items; pass and compute layers hold none after any submission.
void submit_layers_emptied() {
  SubmitFixture fx;
  PathLayer* main_layer = fx.add_render(fx.geo.layer_main);
  PassLayerDesc pass{};
  pass.label = geo_id("submit test pass");
  pass.material = fx.geo.plain;
  pass.dest.region[2] = pass.dest.region[3] = 1;
  pass.dest.color[0].target_name = core::id32("screen");
  path_add_pass_layer(fx.path, fx.geo.layer_main, pass);
  PathLayer* pass_layer = fx.last_layer();
  ComputeLayerDesc compute{};
  compute.compute = geo_id("test: compute/none");
  path_add_compute_layer(fx.path, fx.second, compute);
  PathLayer* compute_layer = fx.last_layer();
  std::vector<Geometry> made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(fx.geometry((f32)i, true));
    set_add(fx.set, made.back());
  }
  geometry::layer_include_add(made[0], fx.second);
  RenderViewData v = fx.view();
  bool never_held = true;
  for (int frame_no = 0; frame_no < 3; ++frame_no) {
    // Items left over by hand: a layer that keeps them would grow every frame.
    vn::array::push(pass_layer->items, DrawItem{0, 0, fx.geo.plain, nullptr, 0, made[0]});
    vn::array::push(compute_layer->items, DrawItem{0, 0, fx.geo.plain, nullptr, 0, made[1]});
    Quiet quiet;
    submit_with(fx.set, fx.path, &v);
    never_held = never_held && main_layer->items.count == 0 && pass_layer->items.count == 0 &&
                 compute_layer->items.count == 0;
  }
  EXPECT("after every submission no layer holds items", never_held);
  fx.geo.f.device.clear_calls();
  backend::queue_submit(&fx.geo.f.device, fx.r()->_frame_queue);
  // Per submission: one draw per geometry, and the pass layer's full-screen triangle.
  EXPECT("the frame queue replays every submission's draws", fx.count(CommandKind::draw) == 12);
  for (Geometry g : made) geometry::destroy(g);
}

// submit_now_with replays at once on a one-off queue it destroys; the frame queue is untouched.
void submit_now_replays() {
  SubmitFixture fx;
  fx.add_render(fx.geo.layer_main);
  Geometry g = fx.geometry(0, true);
  set_add(fx.set, g);
  RenderViewData v = fx.view();
  const u32 queues = fx.geo.f.device.live_queues;
  const u32 starts = fx.geo.f.device.submit_starts;
  fx.geo.f.device.clear_calls();
  submit_now_with(fx.set, fx.path, &v, 1);
  EXPECT("the draw was replayed at once", fx.count(CommandKind::draw) == 1 && fx.geo.f.device.submit_starts == starts + 1);
  EXPECT("the one-off queue is gone", fx.geo.f.device.live_queues == queues);
  EXPECT("nothing went into the frame queue", fx.r()->_frame_queue->buffers.count == 0);
  geometry::destroy(g);
}

// A dead path draws nothing and says so; a dead geometry or basis never reaches a queue.
void submit_refusals() {
  SubmitFixture fx;
  fx.add_render(fx.geo.layer_main);
  RenderViewData v = fx.view();
  RenderPath gone = create_path();
  destroy_path(gone);
  i32 lines = count_problem_lines("is not a live path", [&] { submit_with(fx.set, gone, &v); });
  EXPECT("a dead path is refused with one line", lines == 1 && fx.r()->_frame_queue->buffers.count == 0);
}

// Views: the second submission of a frame sees the first one's matrices as its previous pair;
// a view submission measures the view's metrics as record_view_metrics does, a script
// submission (no view handle) measures nothing.
void submit_views_and_metrics() {
  SubmitFixture fx;
  fx.add_render(fx.geo.layer_main);
  Geometry g = fx.geometry(3);
  set_add(fx.set, g);
  RenderViewData data = fx.view();
  RenderView view = create_render_view(data);
  RenderView reference = create_render_view(data);
  ViewMetrics own = geometry::get_view_metrics(g);

  RenderViewData script = fx.view();
  {
    Quiet quiet;
    submit_with(fx.set, fx.path, &script);
  }
  EXPECT("a submission without a view handle measures nothing", view_metrics_get_for_view(own, 0).screen_size == 0 &&
                                                                     view_metrics_get_for_view(own, view).frame == 0);
  runtime::frame_counters_begin();
  {
    Quiet quiet;
    submit_view(fx.set, fx.path, view);
  }
  record_view_metrics(reference, fx.set);
  const ViewMetricsResult got = view_metrics_get_for_view(own, view);
  const ViewMetricsResult want = view_metrics_get_for_view(own, reference);
  EXPECT("the view's slot carries the measure record_view_metrics gives",
         got.screen_size > 0 && got.screen_size == want.screen_size && got.pixel_size == want.pixel_size &&
             got.frame == (u32)frame::index());

  RenderViewData moved = data;
  moved.view = render::test::geo_translation(0, 0, -2);
  render_view_set(view, moved);
  {
    Quiet quiet;
    submit_view(fx.set, fx.path, view);
  }
  const RenderViewData* after = get_render_view(view);
  EXPECT("after a view submission the current matrices are the previous pair",
         render::test::geo_same_matrix(after->prev_view, moved.view) &&
             render::test::geo_same_matrix(after->prev_projection, moved.projection));
  destroy_render_view(view);
  destroy_render_view(reference);
  geometry::destroy(g);
}

// Bases still building: with the build mode at its default submission does not wait (the item
// has no pipelines and is not drawn); with the mode above 1 it waits for (or publishes) the
// build and the item draws.
void submit_basis_waits() {
  render::test::FixtureTasks tasks_scope;
  struct SubmitWaitRow {
    i32 mode;
    bool waits;
  };
  const SubmitWaitRow rows[] = {{1, false}, {2, true}};
  for (const SubmitWaitRow& row : rows) {
    SubmitFixture fx;
    fx.add_render(fx.geo.layer_main);
    const bool had = settings::get_type(kSettingBasisAsync) != (u32)settings::ValueType::none;
    const i32 old = settings::get_int32(kSettingBasisAsync, 1);
    settings::set_int32(kSettingBasisAsync, row.mode, false);
    fx.geo.f.device.set_capability(core::id32("async_render_state"), true);
    backend::RenderStateDesc d;
    d.vertex_format = render::test::kGeoFormat;
    d.vertex = {render::test::kGeoLib, geo_id("geo_plain_vs")};
    d.fragment = {render::test::kGeoLib, geo_id("geo_plain_fs")};
    d.layers[0] = fx.geo.layer_main;
    d.layer_count = 1;
    MaterialBasis building = define_basis(geo_id("test: basis/submit_async"), d, true);
    Material m = 0;
    create_material_from_basis(m, *fx.r(), building);
    Geometry g = geometry::create(PrimitiveType::triangles, m, 3);
    Vertices v = geometry::get_vertices(g);
    vertices_set_buffer(v, 0, fx.geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    vertices_set_buffer(v, 1, fx.geo.vertex_buffer(3), true, backend::BufferKind::vertex);
    set_add(fx.set, g);
    const std::string name = "build mode " + std::to_string(row.mode);
    EXPECT(name + ": the basis is not published yet", building && !basis_ready(building));
    RenderViewData view = fx.view();
    {
      Quiet quiet;
      submit_with(fx.set, fx.path, &view);
    }
    fx.geo.f.device.clear_calls();
    backend::queue_submit(&fx.geo.f.device, fx.r()->_frame_queue);
    EXPECT(name + (row.waits ? ": submission waited for the basis" : ": submission did not wait"),
           basis_ready(building) == row.waits && fx.count(CommandKind::draw) == (row.waits ? 1u : 0u));
    basis_wait_all();
    geometry::destroy(g);
    if (had)
      settings::set_int32(kSettingBasisAsync, old, false);
    else
      settings::remove(kSettingBasisAsync);
  }
}

// ---------------------------------------------------------------------------
// The submission record

void submit_record_frames() {
  SubmitFixture fx;
  fx.add_render(fx.geo.layer_main);
  Geometry a = fx.geometry(0), b = fx.geometry(1);
  set_add(fx.set, a);
  RenderViewData v = fx.view();
  auto submit_quiet = [&] {
    Quiet quiet;
    submit_with(fx.set, fx.path, &v);
  };
  runtime::frame_counters_begin();
  submit_quiet();
  EXPECT("nothing is recorded before the record starts", submit_record_get(~0ull, nullptr, nullptr) == nullptr);

  submit_record_start();
  const u64 f1 = frame::index();
  submit_quiet();
  set_add(fx.set, b);
  submit_quiet();
  u64 frame_seen = 0;
  u32 submits = 0;
  const vn::Array<u32>* list = submit_record_get(f1 + 1, &frame_seen, &submits);
  EXPECT("the current frame lists every submission's geometry",
         list && list->count == 3 && frame_seen == f1 && submits == 2 && list->items[0] == a && list->items[2] == b);
  EXPECT("a limit at the current frame gives no list yet", submit_record_get(f1, nullptr, nullptr) == nullptr);

  runtime::frame_counters_begin();
  submit_quiet();
  list = submit_record_get(f1 + 1, &frame_seen, &submits);
  EXPECT("a new frame keeps the finished one as the previous entry",
         list && frame_seen == f1 && submits == 2 && list->count == 3);
  list = submit_record_get(f1 + 2, &frame_seen, &submits);
  EXPECT("and starts its own", list && frame_seen == f1 + 1 && submits == 1 && list->count == 2);

  submit_record_stop();
  EXPECT("recording stops", !submit_record_active());
  list = submit_record_get(~0ull, &frame_seen, &submits);
  EXPECT("stopping mid-frame drops the partial frame and keeps the finished one",
         list && frame_seen == f1 && submits == 2);
  submit_quiet();
  list = submit_record_get(~0ull, &frame_seen, &submits);
  EXPECT("nothing is added while stopped", list && frame_seen == f1 && list->count == 3);
  geometry::destroy(a);
  geometry::destroy(b);
}

void register_submit_tests() {
  vorn::test::register_test("render.submit", "gather order serial and by jobs", submit_gather_order);
  vorn::test::register_test("render.submit", "gathered item fields", submit_gather_items);
  vorn::test::register_test("render.submit", "gather job thresholds", submit_gather_thresholds);
  vorn::test::register_test("render.submit", "frame constants as float and uint", submit_frame_constants);
  vorn::test::register_test("render.submit", "layers emptied every submission", submit_layers_emptied);
  vorn::test::register_test("render.submit", "immediate submission", submit_now_replays);
  vorn::test::register_test("render.submit", "dead path", submit_refusals);
  vorn::test::register_test("render.submit", "views and metrics", submit_views_and_metrics);
  vorn::test::register_test("render.submit", "submission record", submit_record_frames);
  vorn::test::register_test("render.submit", "waits for building bases by build mode", submit_basis_waits);
}

VORN_TEST_REGISTRAR(register_submit_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::render::submit_test
