// Material instancing: 100,000 rows x 4 fields written with store_write_field (target: under
// 5 ms on one core), beside a plain loop copying the same bytes into one array; the dirty spans
// stay at 8 or fewer however many rows are marked. And basis_from_inputs for a basis with 4
// instanced blocks of 16 fields each (target: under 50 us). Draw groups: ref_migrate of 10,000
// rows between two bases whose blocks differ (target: under 5 ms), beside copying the same
// rows' bytes; and geo_refresh_tag of 10,000 geometries that did not change (target: under
// 2 ms), beside computing their 10,000 tags alone. Layer encoding: 10,000 geometries of one
// instanced material in one front-to-back layer (one group, one bind, one draw), each frame with
// one moved geometry, so collect + upload write one row (target: under 0.5 ms with at most 8
// span writes), beside the same layer of 10,000 uninstanced geometries. A material with 10,000
// instanced rows moved to its alt (target: under 5 ms), beside copying the rows into a new array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench.render.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.encode.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.store.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;
namespace geometry = vorn::render::geometry;
using namespace vorn::render::instancing;

constexpr i32 kRows = 100000;

vn::Allocator* allocator() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  return vn::default_allocator();
}

struct Values {
  float color[4] = {1, 0.5f, 0.25f, 1};
  float alpha = 0.5f;
  float uv[2] = {0.25f, 0.75f};
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
};

void row_schema(Schema& s) {
  schema_add(s, core::id32("color"), FieldKind::f32x4);
  schema_add(s, core::id32("alpha"), FieldKind::f32);
  schema_add(s, core::id32("uv"), FieldKind::f32x2);
  schema_add(s, core::id32("world"), FieldKind::mat4);
  schema_add_override(s);
  schema_layout(s, Layout::std140);
}

void BM_instancing_store_write_100k_rows_4_fields(benchmark::State& state) {
  Schema s(allocator());
  row_schema(s);
  Store store(allocator());
  store_init(store, s.stride);
  for (i32 i = 0; i < kRows; ++i) store_alloc(store);
  const Values v;
  const void* data[4] = {v.color, &v.alpha, v.uv, v.world};
  i32 most_spans = 0;
  for (auto _ : state) {
    store_clear_dirty(store);
    for (i32 r = 0; r < kRows; ++r)
      for (i32 f = 0; f < 4; ++f) store_write_field(store, r, 0, s.fields.items[f], data[f]);
    if (store_spans(store).count > most_spans) most_spans = store_spans(store).count;
    benchmark::ClobberMemory();
  }
  state.counters["spans"] = most_spans;
  state.SetItemsProcessed((int64_t)state.iterations() * kRows * 4);
}
BENCHMARK(BM_instancing_store_write_100k_rows_4_fields)->Unit(benchmark::kMillisecond);

void BM_instancing_store_write_reference_copy(benchmark::State& state) {
  Schema s(allocator());
  row_schema(s);
  std::vector<u8> bytes((size_t)kRows * (size_t)s.stride);
  const Values v;
  const void* data[4] = {v.color, &v.alpha, v.uv, v.world};
  i32 offsets[4], sizes[4];
  for (i32 f = 0; f < 4; ++f) {
    offsets[f] = s.fields.items[f].offset;
    sizes[f] = field_packed_size(s.fields.items[f]);
  }
  for (auto _ : state) {
    for (i32 r = 0; r < kRows; ++r)
      for (i32 f = 0; f < 4; ++f) memcpy(bytes.data() + (size_t)r * s.stride + offsets[f], data[f], (size_t)sizes[f]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kRows * 4);
}
BENCHMARK(BM_instancing_store_write_reference_copy)->Unit(benchmark::kMillisecond);

// A library with four instanced material-rate blocks of 16 fields, read as storage buffers.
std::vector<uint8_t> four_block_library() {
  std::string module;
  std::vector<emslc::FunctionInput> inputs;
  for (int b = 0; b < 4; ++b) {
    std::string type = "Block" + std::to_string(b);
    module += "#instanced #material input " + type + " {";
    emslc::FunctionInput in;
    in.name = "block" + std::to_string(b);
    in.type = type;
    in.binding = b;
    in.is_buffer = 2;
    for (int f = 0; f < 16; ++f) {
      std::string name = "f" + std::to_string(f);
      module += (f ? ", " : " ") + std::string(f % 2 ? "float4 " : "float ") + name;
      in.resources[emslc::ResourceKind::Uniform].push_back(
          {name, f % 2 ? "float4" : "float", in.name, in.name, name, 0, 0, 0, -1});
    }
    module += " }\n";
    inputs.push_back(in);
  }
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", inputs);
  emslc::NodePtr root = emslc::testing::module_of(module);
  return emslc::write_library(*root, {emslc::TargetResult{"glsl.450", {fs}, {}}});
}

void BM_instancing_basis_from_inputs_4x16(benchmark::State& state) {
  const ID32 lib_id = core::id32("bench: shader/instancing");
  bench::NullDeviceRenderer nr(lib_id, four_block_library(), core::id32("bench: vertex/p"), core::id32("pos"));
  const ZEDELibrary* lib = zede_library(lib_id);
  const ZEDEBackend* section = lib ? zede_library_section(core::id32("glsl.450"), lib) : nullptr;
  const ZEDEFunction* fn = section ? vn::hash::get(section->functions, core::id32("fs"), (ZEDEFunction*)nullptr) : nullptr;
  if (!fn) {
    state.SkipWithError("the bench library did not load");
    return;
  }
  BasisData basis(nr.r->_allocator);
  basis.name = core::id32("bench: basis/instancing");
  vn::Array<const ZEDEInput*> inputs(nr.r->_allocator, 8);
  for (u64 i = 0; i < fn->inputs.count; ++i) {
    const ZEDEInput* in = fn->inputs.items[i];
    vn::array::push(inputs, in);
    vn::array::push(basis.bindings, BasisBinding{0, in->type_id, in->library_id, in->name_id, (u32)in->is_buffer});
    vn::array::push(basis.slots, BasisSlot{0, kFirstMaterialSlot + (u32)i, 0});
  }
  const auto level = spdlog::default_logger()->level();
  spdlog::default_logger()->set_level(spdlog::level::warn);
  i64 blocks = 0;
  for (auto _ : state) {
    basis_from_inputs(nr.r, basis, inputs);
    auto* ib = (InstancedBasis*)basis.instancing;
    blocks = ib ? basis_block_count(*ib) : 0;
    basis_destroy(ib);
    basis.instancing = nullptr;
  }
  spdlog::default_logger()->set_level(level);
  state.counters["blocks"] = (double)blocks;
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_instancing_basis_from_inputs_4x16)->Unit(benchmark::kMicrosecond);

// Two bases with the same fields in other blocks and offsets: a move carries owned fields by name.
void migrate_basis(InstancedBasis& b, bool flipped) {
  const i32 draw = basis_add_block(b, core::id32("lib"), core::id32("Draw"), core::id32("draw"), flipped ? 1 : 0);
  const i32 inst = basis_add_block(b, core::id32("lib"), core::id32("Instance"), core::id32("instances"), flipped ? 0 : 1);
  Schema& d = basis_schema(b, draw);
  schema_add(d, core::id32("world"), FieldKind::mat4, core::id32("draw.world"));
  schema_add_override(d);
  schema_layout(d, Layout::std140);
  Schema& s = basis_schema(b, inst);
  if (flipped) schema_add(s, core::id32("tint"), FieldKind::f32x4, core::id32("instances.tint"));
  schema_add(s, core::id32("color"), FieldKind::f32x4, core::id32("instances.color"));
  schema_add(s, core::id32("alpha"), FieldKind::f32, core::id32("instances.alpha"));
  schema_add_override(s);
  schema_layout(s, Layout::std140);
  b.draw_block = draw;
}

constexpr i32 kMigrateRows = 10000;

void BM_instancing_ref_migrate_10k_rows_across_bases(benchmark::State& state) {
  InstancedBasis a(allocator()), b(allocator());
  migrate_basis(a, false);
  migrate_basis(b, true);
  InstancedMaterial material(allocator());
  Ref ref(allocator());
  ref_attach(ref, material, a, 1);
  ref_set_active(ref, kMigrateRows);
  const Values v;
  for (i32 i = 0; i < kMigrateRows; ++i) {
    ref_input_set(ref, core::id32("instances.color"), v.color, ref_at(ref, i));
    ref_input_set(ref, core::id32("draw.world"), v.world, ref_at(ref, i));
  }
  bool to_b = true;
  for (auto _ : state) {
    ref_migrate(ref, material, to_b ? b : a, 1);
    to_b = !to_b;
    benchmark::ClobberMemory();
  }
  state.counters["rows"] = ref.group ? group_count(*ref.group) : 0;
  state.SetItemsProcessed((int64_t)state.iterations() * kMigrateRows);
  ref_detach(ref);
  material_release(material);
  basis_clear(a);
  basis_clear(b);
}
BENCHMARK(BM_instancing_ref_migrate_10k_rows_across_bases)->Unit(benchmark::kMillisecond);

void BM_instancing_ref_migrate_reference_copy(benchmark::State& state) {
  InstancedBasis a(allocator());
  migrate_basis(a, false);
  size_t stride = 0;
  for (i32 k = 0; k < basis_block_count(a); ++k) stride += (size_t)basis_schema(a, k).stride;
  std::vector<u8> from((size_t)kMigrateRows * stride, 1), to(from.size());
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    std::swap(from, to);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kMigrateRows);
  basis_clear(a);
}
BENCHMARK(BM_instancing_ref_migrate_reference_copy)->Unit(benchmark::kMillisecond);

// A library whose one instanced block is read as a storage buffer, so its bases are instanced.
std::vector<uint8_t> refresh_library() {
  emslc::FunctionInput in;
  in.name = "tint";
  in.type = "BenchTint";
  in.binding = 0;
  in.is_buffer = 2;
  in.resources[emslc::ResourceKind::Uniform].push_back({"tint", "float4", "tint", "tint", "tint", 0, 0, 0, -1});
  emslc::NodePtr module = emslc::testing::module_of("#instanced #material input BenchTint { float4 tint }\n");
  auto vs = emslc::testing::glsl_function("vs", "void main() {}", {in});
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", {in});
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

struct RefreshBench {
  bench::NullDeviceRenderer nr;
  Material material = 0;
  std::vector<GeometryData*> geometries;
  explicit RefreshBench(i32 count)
      : nr(core::id32("bench: shader/refresh"), refresh_library(), core::id32("bench: vertex/refresh"),
           core::id32("pos")) {
    backend::RenderStateDesc d;
    d.vertex_format = core::id32("bench: vertex/refresh");
    d.vertex = {core::id32("bench: shader/refresh"), core::id32("vs")};
    d.fragment = {core::id32("bench: shader/refresh"), core::id32("fs")};
    create_material_from_basis(material, *nr.r, define_basis_from(strings::add("bench: basis/refresh"), d));
    for (i32 i = 0; i < count; ++i)
      geometries.push_back(geometry_record(geometry::create(PrimitiveType::triangles, material, 36)));
  }
};

void BM_instancing_geo_refresh_tag_10k_unchanged(benchmark::State& state) {
  RefreshBench b(10000);
  if (!b.geometries.front() || !b.geometries.front()->instancing) {
    state.SkipWithError("the bench geometries are not instanced");
    return;
  }
  for (auto _ : state) {
    for (GeometryData* g : b.geometries) geo_refresh_tag(b.nr.r, *g);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)b.geometries.size());
}
BENCHMARK(BM_instancing_geo_refresh_tag_10k_unchanged)->Unit(benchmark::kMillisecond);

void BM_instancing_geo_refresh_tag_reference_tags(benchmark::State& state) {
  RefreshBench b(10000);
  u64 sum = 0;
  for (auto _ : state) {
    for (const GeometryData* g : b.geometries) sum += geo_tag(*g);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)b.geometries.size());
}
BENCHMARK(BM_instancing_geo_refresh_tag_reference_tags)->Unit(benchmark::kMillisecond);

// --- instanced draws in layer encoding -------------------------------------------------------

constexpr i32 kLayerGeometries = 10000;

// One front-to-back layer of 10,000 geometries on the recording device: of the fixture's
// instanced material sharing one vertex bundle (one group), or of its plain material.
struct InstancedLayerScene {
  render::test::Quiet quiet;
  render::test::GeoFixture geo;
  RenderPath path = 0;
  PathLayer* layer = nullptr;
  std::vector<Geometry> geos;
  std::vector<DrawItem> items;
  RenderViewData view{};

  explicit InstancedLayerScene(bool instanced) {
    ready(geo.f.r);
    path = create_path();
    RenderLayerDesc d{};
    d.label = strings::add("bench: instanced layer");
    d.sort = (u32)SortType::front_to_back;
    d.dest.region[2] = d.dest.region[3] = 1;
    d.dest.color[0].target_name = core::id32("screen");
    path_add_render_layer(path, core::id32("opaque"), d, nullptr, nullptr);
    layer = path_layers(path)->items[0];
    VertexBuffer pos = geo.vertex_buffer(3), normal = geo.vertex_buffer(3);
    for (i32 i = 0; i < kLayerGeometries; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, instanced ? geo.inst : geo.plain, 3);
      if (instanced && i > 0) {
        geometry::set_vertices(g, geometry::get_vertices(geos[0]), false);
      } else {
        Vertices v = geometry::get_vertices(g);
        vertices_set_buffer(v, 0, pos, false, backend::BufferKind::vertex);
        vertices_set_buffer(v, 1, normal, false, backend::BufferKind::vertex);
      }
      geometry::set_world(g, render::test::geo_translation((f32)(i % 100), 0, -(f32)(i / 100)));
      geos.push_back(g);
    }
    for (Geometry g : geos) {
      const GeometryData* gd = geometry::data(g);
      instancing::Group* group = gd->instancing && gd->vert_count && gd->instance_count ? gd->instancing->group : nullptr;
      items.push_back(DrawItem{0, 0, gd->material, group, gd->world.m[3][2], g});
    }
    view = default_render_view();
    make_perspective(view.projection, 60.0f, 16.0f / 9.0f, 0.1f, 1000.0f);
    view.target = core::id32("screen");
    view.region[2] = view.region[3] = 1;
    view.near_plane = 0.1f;
    view.far_plane = 1000.0f;
  }
  ~InstancedLayerScene() {
    for (Geometry g : geos) geometry::destroy(g);
    destroy_path(path);
  }
  instancing::Group* group() const { return items.front().group; }
  // Dirty spans the group's blocks hold now: what its next upload writes.
  i32 pending_spans() const {
    instancing::Group* g = group();
    i32 n = 0;
    for (u32 b = 0; g && b < g->buffers.count; ++b) n += store_spans(g->store, (i32)b).count;
    return n;
  }
  // Bytes the device took into the group's block buffers this frame.
  u64 block_bytes() {
    instancing::Group* g = group();
    u64 n = 0;
    for (u32 b = 0; g && b < g->buffers.count; ++b) {
      const auto* st = geo.f.device.input_store(g->buffers.items[b]);
      n += st && st->counts.frame == frame::index() ? st->counts.written : 0;
    }
    return n;
  }
  // One frame: a new frame index, the items gathered again and one geometry moved (untimed),
  // then the encode (timed by the caller between the two calls), then the replay (untimed).
  void prepare(i32 frame) {
    runtime::frame_counters_begin();
    vn::array::clear(layer->items);
    for (const DrawItem& d : items) vn::array::push(layer->items, d);
    const i32 moved = frame % kLayerGeometries;
    geometry::set_world(geos[(size_t)moved], render::test::geo_translation((f32)(moved % 100), (f32)(frame % 7), -(f32)(moved / 100)));
  }
  void encode() { layer->submit(geo.f.r->_frame_queue, layer, &view); }
  u64 finish() {
    u64 draws = geo.f.r->_frame_queue->counters[backend::kCountDraws];
    geo.f.r->_frame_queue->counters[backend::kCountDraws] = 0;
    backend::queue_submit(&geo.f.device, geo.f.r->_frame_queue);
    geo.f.device.clear_calls();
    constants_frame_flip();
    constants_frame_flip();
    return draws;
  }
};

// Arg 1: the instanced layer; arg 0: the same layer of uninstanced geometries (the reference).
void BM_instancing_encode_layer_10k(benchmark::State& state) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
  const bool instanced = state.range(0) != 0;
  InstancedLayerScene s(instanced);
  if (instanced && !s.group()) return state.SkipWithError("the geometries are not in one group");
  for (const DrawItem& d : s.items)
    if (d.group != s.group()) return state.SkipWithError("the geometries are not in one group");
  // A first frame uploads every row; the timed frames each change one.
  s.prepare(0);
  s.encode();
  s.finish();
  u64 draws = 0, bytes = 0;
  i32 most_spans = 0, frame = 1;
  for (auto _ : state) {
    state.PauseTiming();
    s.prepare(frame++);
    most_spans = std::max(most_spans, s.pending_spans());
    state.ResumeTiming();
    s.encode();
    state.PauseTiming();
    draws = s.finish();
    bytes = std::max(bytes, s.block_bytes());
    state.ResumeTiming();
  }
  state.counters["draws"] = (double)draws;
  state.counters["spans"] = most_spans;
  state.counters["block_bytes"] = (double)bytes;
  state.SetItemsProcessed((int64_t)state.iterations() * kLayerGeometries);
}
BENCHMARK(BM_instancing_encode_layer_10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// "material rebase": a material whose geometry holds 10,000 rows, each with its own colour,
// moved between two alts of one basis (every row re-homed into the other basis's group with its
// value, the material re-seated in the other basis's array), beside copying the same rows'
// bytes into a new array.
constexpr i32 kRebaseRows = 10000;

struct RebaseScene {
  render::test::GeoFixture geo;
  MaterialBasis alt = 0;
  Material material = 0;
  Geometry geometry = 0;
  RebaseScene() {
    backend::RenderStateDesc d;
    d.vertex_format = render::test::kGeoFormat;
    d.vertex = {render::test::kGeoLib, render::test::geo_id("geo_vs")};
    d.fragment = {render::test::kGeoLib, render::test::geo_id("geo_fs")};
    d.origin = render::test::geo_id("test: basis/geo_inst");
    alt = define_basis_from(render::test::geo_id("test: basis/geo_inst.alt"), d);
    create_material_from_basis(material, *geo.f.r, geo.inst_basis);
    geometry = geometry::create(PrimitiveType::triangles, material, 3);
    instances::reserve(geometry, kRebaseRows);
    const ID32 tint = render::test::geo_id("tint");
    for (i32 i = 0; i < kRebaseRows; ++i) {
      const f32 c[4] = {(f32)i, 0.5f, 0.25f, 1.0f};
      instances::input_set(geometry, instances::at(geometry, i), tint, c, 16, false);
    }
  }
  ~RebaseScene() {
    geometry::destroy(geometry);
    material::destroy(material);
  }
};

void BM_instancing_material_rebase_10k_rows(benchmark::State& state) {
  RebaseScene scene;
  bool to_alt = true;
  bool kept = true;
  for (auto _ : state) {
    kept = material::set_basis(scene.material, to_alt ? scene.alt : scene.geo.inst_basis) && kept;
    to_alt = !to_alt;
    benchmark::ClobberMemory();
  }
  // Every row re-homed with its value: the last row's colour is its own index.
  const ID32 tint = render::test::geo_id("tint");
  const u8* last = instances::input_value(scene.geometry, instances::at(scene.geometry, kRebaseRows - 1), tint);
  f32 first = -1;
  if (last) memcpy(&first, last, 4);
  state.counters["rows"] = instances::count(scene.geometry);
  state.counters["kept"] = kept && first == (f32)(kRebaseRows - 1) ? 1 : 0;
  state.SetItemsProcessed((int64_t)state.iterations() * kRebaseRows);
}
BENCHMARK(BM_instancing_material_rebase_10k_rows)->Unit(benchmark::kMillisecond);

void BM_instancing_material_rebase_reference_copy(benchmark::State& state) {
  RebaseScene scene;
  instancing::Ref* ref = instancing::geometry_ref(scene.geo.f.r, scene.geometry);
  size_t stride = 0;
  if (ref && ref->group)
    for (i32 k = 0; k < instancing::basis_block_count(*ref->group->basis); ++k)
      stride += (size_t)instancing::basis_schema(*ref->group->basis, k).stride;
  std::vector<u8> from((size_t)kRebaseRows * stride, 1);
  state.counters["bytes"] = (double)from.size();
  for (auto _ : state) {
    std::vector<u8> to(from);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kRebaseRows);
}
BENCHMARK(BM_instancing_material_rebase_reference_copy)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
