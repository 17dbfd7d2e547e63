// Material basis definitions on the null device: 100 inline definitions of a basis whose
// shaders read four blocks, and one inline definition whose shaders read 128 material inputs;
// beside copying the same 100 descriptions in the same run (the floor of any definition). And
// the debug UI's five bases defined from the built-in library (compiled in-process as the build
// compiles it), beside copying their five descriptions. Target: under 5 ms in total. And the
// instanced sprite basis redefined while 1,000 materials use it, beside the same redefinition
// with no material. Target: under 10 ms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/core/vn/memory.h"
#include "bench/bench.render.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
using namespace vorn::render;

const ID32 kLib = core::id32("bench: shader/basis");
const ID32 kFormat = core::id32("bench: vertex/pos");

// `blocks` material blocks of `fields` float4 fields each, read by the fragment function.
std::vector<uint8_t> library_bytes(int blocks, int fields) {
  std::string source;
  std::vector<emslc::FunctionInput> inputs;
  for (int b = 0; b < blocks; ++b) {
    std::string type = "Block" + std::to_string(b);
    source += "#material input " + type + " { ";
    emslc::FunctionInput in;
    in.name = "input" + std::to_string(b);
    in.type = type;
    in.binding = b;
    for (int f = 0; f < fields; ++f) {
      std::string name = "b" + std::to_string(b) + "f" + std::to_string(f);
      source += (f ? ", #default=0.5 float4 " : "#default=0.5 float4 ") + name;
      in.resources[emslc::ResourceKind::Uniform].push_back({name, "float4", in.name, in.name, name, 0, 0, 0, -1});
    }
    source += " }\n";
    inputs.push_back(std::move(in));
  }
  emslc::NodePtr module = emslc::testing::module_of(source);
  auto vs = emslc::testing::glsl_function("vs", "void main() {}");
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", inputs);
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
}

struct NullRenderer : bench::NullDeviceRenderer {
  explicit NullRenderer(const std::vector<uint8_t>& library)
      : NullDeviceRenderer(kLib, library, kFormat, core::id32("position")) {}
};

backend::RenderStateDesc desc() {
  backend::RenderStateDesc d;
  d.vertex_format = kFormat;
  d.vertex = {kLib, core::id32("vs")};
  d.fragment = {kLib, core::id32("fs")};
  d.instanced = 0;
  return d;
}

std::vector<ID32> names(int n) {
  std::vector<ID32> out;
  for (int i = 0; i < n; ++i) out.push_back(strings::add(("bench: basis/" + std::to_string(i)).c_str()));
  return out;
}

void BM_basis_define_100_inline(benchmark::State& state) {
  NullRenderer nr(library_bytes(4, 4));
  std::vector<ID32> ids = names(100);
  backend::RenderStateDesc d = desc();
  for (auto _ : state) {
    for (ID32 id : ids) benchmark::DoNotOptimize(define_basis_from(id, d));
    state.PauseTiming();
    for (ID32 id : ids) undefine_basis(id);
    state.ResumeTiming();
  }
  state.counters["bases"] = 100;
  state.SetItemsProcessed(state.iterations() * (int64_t)ids.size());
}
BENCHMARK(BM_basis_define_100_inline)->Unit(benchmark::kMillisecond);

void BM_basis_define_128_inputs_inline(benchmark::State& state) {
  NullRenderer nr(library_bytes(1, 128));
  ID32 id = strings::add("bench: basis/wide");
  backend::RenderStateDesc d = desc();
  for (auto _ : state) benchmark::DoNotOptimize(define_basis_from(id, d));
  BasisData* data = basis_data(get_basis(id));
  state.counters["inputs"] = data ? (double)data->inputs.count : 0;
  state.SetItemsProcessed(state.iterations() * (data ? (int64_t)data->inputs.count : 0));
}
BENCHMARK(BM_basis_define_128_inputs_inline)->Unit(benchmark::kMillisecond);

// Reference: copying the 100 descriptions a definition starts from.
void BM_basis_desc_copy_100(benchmark::State& state) {
  backend::RenderStateDesc d = desc();
  std::vector<backend::RenderStateDesc> out(100);
  for (auto _ : state) {
    for (auto& o : out) memcpy(&o, &d, sizeof(d));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_basis_desc_copy_100)->Unit(benchmark::kMillisecond);

// The debug UI's bases as their rows describe them: "vorn.imgui" vertices, not instanced, the
// display ones blended by alpha.
std::vector<backend::RenderStateDesc> debug_ui_descs() {
  struct Row {
    const char *vertex, *fragment;
    bool blended;
  } rows[] = {{"imgui_vertex", "imgui_fragment", true},
              {"imgui_vertex", "imgui_inspect_fragment", true},
              {"imgui_vertex", "imgui_inspect_array_fragment", true},
              {"imgui_read_vertex", "imgui_inspect_read_fragment", false},
              {"imgui_read_vertex", "imgui_inspect_read_array_fragment", false}};
  std::vector<backend::RenderStateDesc> out(std::size(rows));
  for (size_t i = 0; i < out.size(); ++i) {
    backend::RenderStateDesc& d = out[i];
    d.vertex_format = core::id32("vorn.imgui");
    d.vertex = {kBuiltinLibrary, strings::add(rows[i].vertex)};
    d.fragment = {kBuiltinLibrary, strings::add(rows[i].fragment)};
    d.instanced = 0;
    d.cull = (u32)CullMode::none;
    if (rows[i].blended) {
      d.targets[0].blending = 1;
      d.targets[0].src_rgb = 4, d.targets[0].dest_rgb = 5, d.targets[0].dest_alpha = 5;
    }
  }
  return out;
}

// The built-in library compiled in-process as the build compiles it; null (with the state's
// error set) when it does not compile.
const emslc::CompileResult* builtin_library(benchmark::State& state) {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!strings::initialized()) strings::init();
  static const emslc::CompileResult compiled = emslc::compile_targets(render::test::builtin_request("builtin"));
  if (compiled.status == 0) return &compiled;
  state.SkipWithError("the built-in library did not compile");
  return nullptr;
}

void BM_basis_define_debug_ui(benchmark::State& state) {
  const emslc::CompileResult* compiled = builtin_library(state);
  if (!compiled) return;
  bench::NullDeviceRenderer nr(kBuiltinLibrary, compiled->library, kFormat, core::id32("position"));
  VertexFormat imgui{};
  imgui.attributes[0] = {strings::add("pos"), 14, 0, 0, 0};
  imgui.attributes[1] = {strings::add("uv"), 14, 8, 0, 0};
  imgui.attributes[2] = {strings::add("color"), 4, 16, 0, 0};
  imgui.strides[0] = 20;
  define_vertex_format(strings::add("vorn.imgui"), imgui);
  const std::vector<backend::RenderStateDesc> descs = debug_ui_descs();
  const std::vector<ID32> ids = names((int)descs.size());
  for (auto _ : state) {
    for (size_t i = 0; i < descs.size(); ++i) benchmark::DoNotOptimize(define_basis_from(ids[i], descs[i]));
    state.PauseTiming();
    bool defined = true;
    for (ID32 id : ids) defined = defined && get_basis(id) != 0;
    if (!defined) state.SkipWithError("a debug UI basis was refused");
    for (ID32 id : ids) undefine_basis(id);
    state.ResumeTiming();
  }
  state.counters["bases"] = (double)descs.size();
  state.SetItemsProcessed(state.iterations() * (int64_t)descs.size());
}
BENCHMARK(BM_basis_define_debug_ui)->Unit(benchmark::kMillisecond);

// Reference: copying the five descriptions.
void BM_basis_desc_copy_debug_ui(benchmark::State& state) {
  if (!strings::initialized()) strings::init();
  const std::vector<backend::RenderStateDesc> descs = debug_ui_descs();
  std::vector<backend::RenderStateDesc> out(descs.size());
  for (auto _ : state) {
    for (size_t i = 0; i < descs.size(); ++i) memcpy(&out[i], &descs[i], sizeof(descs[i]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)descs.size());
}
BENCHMARK(BM_basis_desc_copy_debug_ui)->Unit(benchmark::kMillisecond);

// The sprite basis as its row describes it: instanced, three float4 streams, its colour input.
const f32 kWhite[4] = {1, 1, 1, 1};
backend::RenderStateDesc sprite_desc() {
  backend::RenderStateDesc d;
  d.vertex_format = strings::add("vorn: vertex_format/sprite");
  d.vertex = {kBuiltinLibrary, strings::add("sprite_effect_vertex")};
  d.fragment = {kBuiltinLibrary, strings::add("sprite_effect_fragment")};
  d.instanced = 1;
  d.inputs[0] = MaterialInput{strings::add("sprite.color"), 0, 0, 0, MaterialInputType::float4, 16, 0, (u8*)kWhite};
  d.input_count = 1;
  return d;
}

void define_sprite_format() {
  VertexFormat f{};
  const char* names[] = {"pos", "color", "uv"};
  for (u32 i = 0; i < 3; ++i) {
    f.attributes[i] = {strings::add(names[i]), vertex_attribute_format_from_id(core::id32("float4")), 0, i, 0};
    f.strides[i] = 16;
  }
  define_vertex_format(strings::add("vorn: vertex_format/sprite"), f);
}

// Redefining the sprite basis while `materials` materials of it hold a colour of their own:
// a new instancing record, every material re-pointed, the values kept (checked after the run).
void sprite_reload(benchmark::State& state, int materials) {
  const emslc::CompileResult* compiled = builtin_library(state);
  if (!compiled) return;
  bench::NullDeviceRenderer nr(kBuiltinLibrary, compiled->library, kFormat, core::id32("position"));
  define_sprite_format();
  const ID32 id = strings::add("bench: basis/sprite");
  const backend::RenderStateDesc d = sprite_desc();
  const MaterialBasis basis = define_basis_from(id, d);
  if (!basis || !basis_data(basis)->instancing) {
    state.SkipWithError("the sprite basis is not instanced");
    return;
  }
  const ID32 color = strings::add("sprite.color");
  std::vector<Material> mats((size_t)materials, 0);
  for (int i = 0; i < materials; ++i) {
    create_material_from_basis(mats[(size_t)i], *nr.r, basis);
    const f32 c[4] = {(f32)i, 0.5f, 0.25f, 1};
    material::set_input(mats[(size_t)i], color, c, 16, false);
  }
  for (auto _ : state) benchmark::DoNotOptimize(define_basis_from(id, d));
  const void* record = basis_data(basis)->instancing;
  bool kept = true;
  for (int i = 0; i < materials; ++i) {
    const MaterialData* m = material::data(mats[(size_t)i]);
    const MaterialInput* in = material::find_input(mats[(size_t)i], color);
    f32 c0 = -1;
    if (in && in->values) memcpy(&c0, in->values, 4);
    kept = kept && m && m->instancing && c0 == (f32)i;
  }
  if (!kept || !record) state.SkipWithError("a material lost its instancing record or its value");
  for (Material m : mats) material::destroy(m);
  state.counters["materials"] = materials;
  state.SetItemsProcessed(state.iterations() * (int64_t)(d.input_count));
}

void BM_basis_reload_sprite_1000_materials(benchmark::State& state) { sprite_reload(state, 1000); }
BENCHMARK(BM_basis_reload_sprite_1000_materials)->Unit(benchmark::kMillisecond);

// Reference: the same redefinition with no material of the basis.
void BM_basis_reload_sprite_no_materials(benchmark::State& state) { sprite_reload(state, 0); }
BENCHMARK(BM_basis_reload_sprite_no_materials)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
