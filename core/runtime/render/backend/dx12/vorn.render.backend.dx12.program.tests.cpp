// The Direct3D 12 device's states on vkd3d over Mesa's CPU driver (headless): root signatures
// laid out from the "hlsl.sm66" records of the engine's libraries and from small hand-made
// records (budget, lone samplers, geometry inputs, cubes, read-only storage, each block kind,
// the image and storage limits), the refusal of stage bytes that are no shader container, the
// placement of pipeline variants, input layouts,
// sampler descriptions, compute root signatures with their group-count constants, mip
// generation's refusals, and the render suite's "samplers" and "depth stencil" cases.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.library.h"
#include "shader_compiler/driver/emslc.library.testing.h"

#include <vkd3d_shader.h>

#include "core/runtime/render/backend/dx12/vorn.render.backend.dx12.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.dx12.program");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::backend;
namespace dxt = vorn::render::backend::dx12_testing;
namespace rtest = vorn::render::test;

ID32 intern(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

using dxt::Library;

// The tables an immediate dispatch's check binds over the dispatch's null views.
struct DispatchTable {
  UINT param = 0;
  D3D12_GPU_DESCRIPTOR_HANDLE table{};
};
std::vector<DispatchTable> g_dispatch_tables;
void bind_dispatch_tables(ID3D12GraphicsCommandList* list) {
  for (const DispatchTable& t : g_dispatch_tables) list->SetComputeRootDescriptorTable(t.param, t.table);
}

emslc::CompileResult mipmap_compile() { return emslc::compile_targets(rtest::mipmap_request({"hlsl.sm66"})); }

// Hand-made records: inputs with their resources under a group, and the stage bytes.
struct Records {
  vn::Allocator* a = vn::default_allocator();
  ZEDEFunction fn{};
  std::vector<ZEDEInput*> inputs;
  std::vector<vn::Array<ZEDEResource>*> lists;
  std::string code;
  Records() {
    fn.inputs = vn::Array<ZEDEInput*>(a);
    fn.metas = vn::Array<ZEDEMeta>(a);
  }
  ~Records() {
    for (vn::Array<ZEDEResource>* l : lists) delete l;
    for (ZEDEInput* in : inputs) delete in;
  }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  // An input of a block type, kind (1 constant buffer, 2 and 3 storage, 0 none) and space.
  ZEDEInput* input(const char* type, i32 kind, i32 space) {
    auto* in = new ZEDEInput{};
    in->type = (char*)type;
    in->name = (char*)"p";
    in->type_id = core::hash_32(type, strlen(type));
    in->name_id = core::id32("p");
    in->is_buffer = kind;
    in->binding = space;
    in->resources = vn::Hash<vn::Array<ZEDEResource>*>(a);
    inputs.push_back(in);
    vn::array::push(fn.inputs, in);
    return in;
  }
  void add(ZEDEInput* in, const char* group, const char* type, const char* name, i32 reg, i32 array = 1,
           i32 access = 0) {
    ID32 g = core::hash_32(group, strlen(group));
    vn::Array<ZEDEResource>* list = vn::hash::get(in->resources, g, (vn::Array<ZEDEResource>*)nullptr);
    if (!list) {
      list = new vn::Array<ZEDEResource>(a);
      lists.push_back(list);
      vn::hash::set(in->resources, g, list);
    }
    ZEDEResource r{};
    r.type = (char*)type;
    r.input = (char*)name;
    r.input_id = core::hash_32(name, strlen(name));
    r.name = strchr(r.input, '.') ? strchr(r.input, '.') + 1 : r.input;
    r.array = array;
    r.binding = reg;
    r.access = access;
    vn::array::push(*list, r);
  }
  // A whole shader container (a fixture's bytes): it passes the stage check.
  void container(const std::vector<u8>& bytes) {
    code.assign(bytes.begin(), bytes.end());
    fn.code = code.data();
    fn.code_size = (i32)code.size();
  }
};

const D3D12_DESCRIPTOR_RANGE* range_of(const RootSignatureDX12& sig, i32 param) {
  return param >= 0 && param < sig.param_count ? &sig.ranges[param] : nullptr;
}

// One pass usage over an rgba8 target and a depth32Float depth target.
vn::Array<PassDesc> one_pass() {
  vn::Array<PassDesc> passes(vn::default_allocator());
  PassDesc p{};
  p.valid = 1;
  p.color_count = 1;
  p.colors[0] = {(u32)PixelFormat::rgba8Unorm, 1};
  p.depth = {(u32)PixelFormat::depth32Float, 1};
  vn::array::push(passes, p);
  return passes;
}

// Builds a reserved state from the libraries and publishes it; the build's record.
RenderStateBuild build_state(DeviceDX12* d, RenderState h, const RenderStateInfo& info,
                             const ZEDELibrary* const libraries[3], const vn::Array<PassDesc>& passes) {
  RenderStateBuild b;
  b.pass_usages = &passes;
  b.alloc = vn::default_allocator();
  b.staging = d->render_state_staging(h);
  d->build_render_state(h, info, libraries, &b);
  return b;
}


// vkd3d-shader's reading of a container: empty when it takes it, else its messages.
std::string vkd3d_refusal(const std::vector<u8>& bytes) {
  vkd3d_shader_compile_info info{};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.source = {bytes.data(), bytes.size()};
  info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
  info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
  info.log_level = VKD3D_SHADER_LOG_ERROR;
  vkd3d_shader_code out{};
  char* messages = nullptr;
  int rc = vkd3d_shader_compile(&info, &out, &messages);
  std::string why = rc == 0 ? "" : std::string("rc ") + std::to_string(rc) + ": " + (messages ? messages : "");
  vkd3d_shader_free_messages(messages);
  vkd3d_shader_free_shader_code(&out);
  return why;
}

// Level `level` of a 2D image of 4-byte texels.
std::vector<u8> read_level(DeviceDX12* d, Image img, u32 level) {
  const ImageDesc& desc = d->image_record(img)->desc;
  return dxt::read_subresource(d, img, level, std::max(desc.width >> level, 1u), std::max(desc.height >> level, 1u), 4);
}

// Level 0 of an rgba8 image of w x h is `top`, and each of its levels below is every second
// texel of the level above.
bool every_second_texel(DeviceDX12* d, Image img, u32 w, u32 h, u32 levels, const std::vector<u8>& top) {
  std::vector<u8> above = read_level(d, img, 0);
  bool ok = above == top;
  for (u32 level = 1; level < levels && ok; ++level) {
    const u32 lw = std::max(w >> level, 1u), lh = std::max(h >> level, 1u), wa = std::max(w >> (level - 1), 1u);
    std::vector<u8> got = read_level(d, img, level);
    for (u32 y = 0; y < lh && ok; ++y)
      for (u32 x = 0; x < lw; ++x)
        ok &= memcmp(&got[(y * lw + x) * 4], &above[(2 * y * wa + std::min(2 * x, wa - 1)) * 4], 4) == 0;
    above = got;
  }
  return ok;
}

void _vorn_test_register() {
  vorn::test::register_test("render.dx12.program", "root signatures of the engine's libraries", [] {
    dxt::WindowedDevice w;
    if (dxt::device_skipped(kSuite, w, "root signatures of the engine's libraries")) return;
    const emslc::CompileResult tests_library = emslc::compile_targets(rtest::tests_library_request());
    const emslc::CompileResult mipmap = mipmap_compile();
    struct Source {
      const char* name;
      const emslc::CompileResult* result;
    };
    const Source sources[] = {{"vorn: shader/builtin", &rtest::builtin_compiled("builtin")},
                              {"vorn: shader/builtin_full", &rtest::builtin_compiled("builtin_full")},
                              {"tests", &tests_library},
                              {"vorn: shader/mipmap", &mipmap}};
    for (const Source& src : sources) {
      Library l(src.name, *src.result);
      EXPECT(std::string(src.name) + ": its hlsl.sm66 section reads", l.hlsl() && vn::hash::size(l.hlsl()->functions) > 0);
      if (!l.hlsl()) continue;
      std::string over, refused;
      i32 made = 0;
      for (auto& e : l.hlsl()->functions) {
        const ZEDEFunction* fn = e.value;
        RootTablesDX12 tables;
        RootSignatureDX12 sig;
        dx12_root_layout(&fn, 1, l.compute.count(fn->name_id) > 0, "engine", tables, sig);
        if (sig.dwords() > kDX12RootBudget) over += std::string(strings::text_or(fn->name_id, "?")) + " ";
        ID3D12RootSignature* root = dx12_create_root_signature(w.d->device, sig, "engine library");
        if (!root) refused += std::string(strings::text_or(fn->name_id, "?")) + " ";
        if (root) root->Release(), ++made;
      }
      EXPECT(std::string(src.name) + ": every function's root signature is within 64 DWORDs (over: " + over + ")",
             over.empty());
      EXPECT(std::string(src.name) + ": every function's root signature serialises and creates (refused: " + refused +
                 ")",
             refused.empty() && made > 0);
    }
    // The engine's bases: their vertex and fragment functions in one signature.
    Library builtin("vorn: shader/builtin", rtest::builtin_compiled("builtin"));
    std::string refused;
    i32 rows = 0;
    for (const rtest::BuiltinBasisRow& row : rtest::builtin_basis_rows()) {
      const ZEDEFunction* fns[2] = {builtin.function(row.vertex), builtin.function(row.fragment)};
      if (!fns[0] || !fns[1]) continue;
      RootTablesDX12 tables;
      RootSignatureDX12 sig;
      dx12_root_layout(fns, 2, false, row.file.c_str(), tables, sig);
      ID3D12RootSignature* root =
          sig.dwords() <= kDX12RootBudget ? dx12_create_root_signature(w.d->device, sig, "basis") : nullptr;
      if (!root) refused += row.file + " ";
      if (root) root->Release();
      ++rows;
    }
    EXPECT("the engine's bases give signatures that create (refused: " + refused + ")", rows > 0 && refused.empty());
  });

  vorn::test::register_test("render.dx12.program", "root-signature layout rules", [] {
    // One Uniform register and space in two stages: one root descriptor. A cube image: its
    // dimension and a sampler table at its texture register. Two read-only storage images: one
    // single-range SRV table each. A lone sampler: its sampler table alone. A geometry stage's
    // block takes part.
    Records vs, fs, gs;
    ZEDEInput* frame_v = vs.input("Frame", 1, 0);
    vs.add(frame_v, "Uniform", "float4", "frame.time", 0);
    ZEDEInput* frame_f = fs.input("Frame", 1, 0);
    fs.add(frame_f, "Uniform", "float4", "frame.time", 0);
    ZEDEInput* mat = fs.input("Surface", 1, 2);
    fs.add(mat, "ImageAndSampler", "imageCube", "p.sky", 1);
    fs.add(mat, "ImageSampler", "imageSampler", "p.smp", 2);
    fs.add(mat, "ImageStorage", "imageStorage", "p.ro_a", 3, 1, 1);
    fs.add(mat, "ImageStorage", "imageStorage", "p.ro_b", 4, 1, 1);
    fs.add(mat, "ImageStorage", "imageStorage", "p.rw", 5, 1, 0);
    fs.add(mat, "Uniform", "float4", "p.tint", 6);
    ZEDEInput* draw = gs.input("Draw", 1, 3);
    gs.add(draw, "Uniform", "mat4", "draw.world", 0);
    const ZEDEFunction* fns[3] = {&vs.fn, &fs.fn, &gs.fn};
    RootTablesDX12 t;
    RootSignatureDX12 sig;
    dx12_root_layout(fns, 3, false, "rules", t, sig);
    EXPECT("Frame in two stages is one root CBV at index 0 (runtime binding 2)",
           t.binding_root_params[2] == 0 && sig.params[0].ParameterType == D3D12_ROOT_PARAMETER_TYPE_CBV &&
               sig.params[0].Descriptor.ShaderRegister == 0 && sig.params[0].Descriptor.RegisterSpace == 0);
    EXPECT("the material block is runtime binding 3 at b6 space2",
           t.binding_root_params[3] == 1 && sig.params[1].Descriptor.ShaderRegister == 6 &&
               sig.params[1].Descriptor.RegisterSpace == 2);
    EXPECT("the geometry stage's Draw block is runtime binding 0 at b0 space3",
           t.binding_root_params[0] == 2 && sig.params[2].Descriptor.RegisterSpace == 3 &&
               t.root_descriptor_count == 3);
    const D3D12_DESCRIPTOR_RANGE* srv = range_of(sig, t.image_srv_params[0]);
    const D3D12_DESCRIPTOR_RANGE* smp = range_of(sig, t.image_sampler_params[0]);
    EXPECT("the cube: dimension 9, an SRV table and a sampler table at t1/s1 space2",
           t.image_dimensions[0] == D3D12_SRV_DIMENSION_TEXTURECUBE && srv && smp &&
               srv->RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SRV && smp->RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER &&
               srv->BaseShaderRegister == 1 && smp->BaseShaderRegister == 1 && smp->RegisterSpace == 2 &&
               t.image_bindings[0] == (i32)core::id32("p.sky"));
    const D3D12_DESCRIPTOR_RANGE* lone = range_of(sig, t.image_sampler_params[1]);
    EXPECT("the lone sampler: a sampler table at s2 and no SRV table",
           t.image_srv_params[1] == -1 && lone && lone->RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER &&
               lone->BaseShaderRegister == 2);
    const D3D12_DESCRIPTOR_RANGE* ro_a = range_of(sig, t.image_srv_params[2]);
    const D3D12_DESCRIPTOR_RANGE* ro_b = range_of(sig, t.image_srv_params[3]);
    EXPECT("two read-only storage images: two one-descriptor SRV tables at t3 and t4, no sampler tables",
           ro_a && ro_b && ro_a != ro_b && ro_a->NumDescriptors == 1 && ro_b->NumDescriptors == 1 &&
               ro_a->BaseShaderRegister == 3 && ro_b->BaseShaderRegister == 4 && t.image_sampler_params[2] == -1 &&
               t.image_sampler_params[3] == -1 && t.image_count == 4);
    const D3D12_DESCRIPTOR_RANGE* uav = range_of(sig, t.uav_params[0]);
    EXPECT("the read-write storage image: a UAV table at u5 named p.rw",
           t.uav_count == 1 && uav && uav->RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_UAV && uav->BaseShaderRegister == 5 &&
               t.uav_bindings[0] == (i32)core::id32("p.rw"));
    EXPECT("a render state's signature takes the input layout and no constants",
           sig.flags == D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT && t.constants_param == -1);
    EXPECT("3 root descriptors and 6 tables: 12 DWORDs", sig.dwords() == 12);
  });

  // Each kind of block alone gives its kind of root descriptor. 31 material blocks and a lone
  // sampler (63 DWORDs) fill the root: every runtime binding up to 31 finds its descriptor, and
  // the bindings past the table touch nothing else.
  vorn::test::register_test("render.dx12.program", "root descriptors: each block kind, every runtime binding", [] {
    struct Kind {
      i32 is_buffer;
      D3D12_ROOT_PARAMETER_TYPE type;
    };
    const Kind kinds[] = {{1, D3D12_ROOT_PARAMETER_TYPE_CBV},
                          {2, D3D12_ROOT_PARAMETER_TYPE_UAV},
                          {3, D3D12_ROOT_PARAMETER_TYPE_SRV}};
    for (const Kind& k : kinds) {
      Records fs;
      fs.add(fs.input("Surface", k.is_buffer, 2), "Uniform", "float4", "p.tint", 5);
      const ZEDEFunction* fns[1] = {&fs.fn};
      RootTablesDX12 t;
      RootSignatureDX12 sig;
      dx12_root_layout(fns, 1, false, "kinds", t, sig);
      EXPECT("block kind " + std::to_string(k.is_buffer) + ": one root descriptor of its type at register 5 space 2",
             sig.param_count == 1 && t.binding_root_params[3] == 0 && sig.params[0].ParameterType == k.type &&
                 sig.params[0].Descriptor.ShaderRegister == 5 && sig.params[0].Descriptor.RegisterSpace == 2);
    }
    // The register space: the record's 0 to 3, else by the block's role.
    struct Space {
      const char* type;
      i32 record;
      u32 space;
    };
    const Space spaces[] = {{"Frame", -1, 0},   {"View", -1, 1},    {"Draw", -1, 3}, {"Surface", -1, 2},
                            {"Surface", 3, 3}, {"Surface", 0, 0}, {"Frame", 4, 0}};
    for (const Space& sp : spaces) {
      Records fs;
      fs.add(fs.input(sp.type, 1, sp.record), "Uniform", "float4", "p.v", 1);
      const ZEDEFunction* fns[1] = {&fs.fn};
      RootTablesDX12 t;
      RootSignatureDX12 sig;
      dx12_root_layout(fns, 1, false, "spaces", t, sig);
      EXPECT(std::string(sp.type) + " recorded in space " + std::to_string(sp.record) + ": register space " +
                 std::to_string(sp.space),
             sig.param_count == 1 && sig.params[0].Descriptor.RegisterSpace == sp.space);
    }

    Records fs;
    std::vector<std::string> types;
    for (i32 i = 0; i < 31; ++i) types.push_back("Block" + std::to_string(i));
    for (i32 i = 0; i < 31; ++i) fs.add(fs.input(types[(size_t)i].c_str(), 1, 2), "Uniform", "float4", "v", i);
    fs.add(fs.input("Images", 0, 2), "ImageSampler", "imageSampler", "p.smp", 0);
    const ZEDEFunction* fns[1] = {&fs.fn};
    RootTablesDX12 t;
    RootSignatureDX12 sig;
    dx12_root_layout(fns, 1, false, "full", t, sig);
    std::string lost;
    for (i32 b = 3; b < 32; ++b)
      if (t.binding_root_params[b] != b - 3) lost += std::to_string(b) + " ";
    EXPECT("runtime bindings 3 to 31 find root descriptors 0 to 28 (wrong: " + lost + ")", lost.empty());
    EXPECT("31 root descriptors and the lone sampler's table alone: 63 DWORDs",
           t.root_descriptor_count == 31 && t.image_count == 1 && t.image_srv_params[0] == -1 &&
               t.image_sampler_params[0] == 31 && sig.dwords() == 63);
  });

  // Images past a full root: 33 images alone (32 pairs, 64 tables), or a block and 32 images
  // (63 parameters, no room for a pair): the first image that does not fit is left out with
  // its warning, and nothing is written past the tables.
  vorn::test::register_test("render.dx12.program", "images past a full root are left with a warning", [] {
    struct Row {
      i32 blocks, images, slots, params;
    };
    const Row rows[] = {{0, 33, 32, 64}, {1, 32, 31, 63}};
    for (const Row& row : rows) {
      Records fs;
      if (row.blocks) fs.add(fs.input("Surface", 1, 2), "Uniform", "float4", "p.tint", 0);
      ZEDEInput* images = fs.input("Images", 0, 2);
      std::vector<std::string> names;
      for (i32 i = 0; i < row.images; ++i) names.push_back("p.image" + std::to_string(i));
      for (i32 i = 0; i < row.images; ++i) fs.add(images, "ImageAndSampler", "image2D", names[(size_t)i].c_str(), i);
      const ZEDEFunction* fns[1] = {&fs.fn};
      RootTablesDX12 t;
      RootSignatureDX12 sig;
      vorn::test::LogCapture log(spdlog::level::warn);
      dx12_root_layout(fns, 1, false, "full.basis", t, sig);
      const std::string first_left = "t" + std::to_string(row.slots) + "/s" + std::to_string(row.slots) + " space2";
      const std::string what = std::to_string(row.blocks) + " blocks and " + std::to_string(row.images) + " images: ";
      const D3D12_DESCRIPTOR_RANGE* last = range_of(sig, t.image_sampler_params[row.slots - 1]);
      EXPECT(what + std::to_string(row.slots) + " pairs in " + std::to_string(row.params) + " parameters, the last at " +
                 std::to_string(row.slots - 1),
             t.image_count == row.slots && sig.param_count == row.params && last &&
                 last->BaseShaderRegister == (u32)row.slots - 1 && sig.dwords() == 64);
      EXPECT(what + "the warning names " + first_left + " and the basis",
             log.has("image pair limit") && log.has(first_left) && log.has("full.basis"));
    }
  });

  // Read-only storage images fill the 32 image slots as SRV tables; the same 20 read-only and
  // 15 read-write storage images in two stages get one table each.
  vorn::test::register_test("render.dx12.program", "storage images up to the slots, shared by two stages", [] {
    Records fs;
    ZEDEInput* in = fs.input("Images", 0, 2);
    std::vector<std::string> names;
    for (i32 i = 0; i < 35; ++i) names.push_back("p.store" + std::to_string(i));
    for (i32 i = 0; i < 33; ++i) fs.add(in, "ImageStorage", "imageStorage", names[(size_t)i].c_str(), i, 1, 1);
    const ZEDEFunction* one[1] = {&fs.fn};
    RootTablesDX12 t;
    RootSignatureDX12 sig;
    dx12_root_layout(one, 1, false, "storage", t, sig);
    const D3D12_DESCRIPTOR_RANGE* last = range_of(sig, t.image_srv_params[31]);
    EXPECT("33 read-only storage images: 32 SRV tables, the last at t31",
           t.image_count == 32 && sig.param_count == 32 && last && last->RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_SRV &&
               last->BaseShaderRegister == 31 && t.image_bindings[31] == (i32)core::id32("p.store31"));

    Records vs, ps;
    for (Records* r : {&vs, &ps}) {
      ZEDEInput* shared = r->input("Images", 0, 2);
      for (i32 i = 0; i < 35; ++i)
        r->add(shared, "ImageStorage", "imageStorage", names[(size_t)i].c_str(), i, 1, i < 20 ? 1 : 0);
    }
    const ZEDEFunction* two[2] = {&vs.fn, &ps.fn};
    dx12_root_layout(two, 2, false, "shared", t, sig);
    EXPECT("20 read-only and 15 read-write storage images in two stages: 20 SRV and 15 UAV tables",
           t.image_count == 20 && t.uav_count == 15 && sig.param_count == 35);
  });

  vorn::test::register_test("render.dx12.program", "states whose stages are no shader container", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "states whose stages are no shader container")) return;
    DeviceDX12* d = r.d;
    Library builtin("vorn: shader/builtin", rtest::builtin_compiled("builtin"));
    const std::vector<rtest::BuiltinBasisRow> rows = rtest::builtin_basis_rows();
    EXPECT("the engine's library and bases are there", builtin.hlsl() && !rows.empty());
    if (!builtin.hlsl() || rows.empty()) return;
    const rtest::BuiltinBasisRow& row = rows[0];
    RenderStateInfo info{};
    info.vertex = {builtin.lib->id, intern(row.vertex.c_str())};
    info.fragment = {builtin.lib->id, intern(row.fragment.c_str())};
    RenderState h = 0;
    d->render_state_reserve(&h, info);
    EXPECT("reserved: not ready, no pipelines, the description kept",
           h != 0 && !d->render_state_ready(h) && d->render_state_pipeline_count(h) == 0 &&
               d->render_state_get_desc(h).vertex.function == info.vertex.function);
    // A live record as an earlier build left it.
    RenderStateDX12* live = d->render_state(h);
    live->valid = live->ready = 1;
    live->pipeline_count = 5;
    const ZEDELibrary* libs[3] = {builtin.lib, builtin.lib, nullptr};
    vn::Array<PassDesc> passes = one_pass();
    const i64 calls = d->pipeline_calls.load();
    RenderStateBuild b;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      b = build_state(d, h, info, libs, passes);
      EXPECT("the HLSL text is refused with its line naming library and function",
             log.has("holds no shader container") && log.has(row.vertex) && log.has("vorn: shader/builtin") &&
                 log.has("missing shader bytecode, state will be invalid"));
    }
    const auto* staged = static_cast<const RenderStateDX12*>(b.staging);
    EXPECT("the staging record is invalid and has no root signature",
           staged && !staged->valid && !staged->root_signature && b.pipelines == 0);
    EXPECT("no pipeline call saw the bytes", d->pipeline_calls.load() == calls);
    d->publish_render_state(h);
    EXPECT("publish keeps the live record", d->render_state(h) == live && live->valid && live->pipeline_count == 5 &&
                                                d->render_state_ready(h));
    EXPECT("invalid handles: default description, not ready, no pipelines, no staging",
           d->render_state_get_desc(h + 1).vertex.function == 0 && !d->render_state_ready(0) &&
               d->render_state_pipeline_count(0) == 0 && d->render_state_staging(0) == nullptr);
    d->publish_render_state(0);

    // Cut containers: a size past the bytes, and no magic.
    Records rec;
    rec.container(dxt::dxbc::pass_through_vs());
    D3D12_SHADER_BYTECODE code{};
    EXPECT("a whole container passes at its own size",
           dx12_stage_bytes(&rec.fn, "lib", "fn", code) && code.BytecodeLength == rec.code.size());
    u32 size = (u32)rec.code.size() + 1;
    memcpy(&rec.code[24], &size, 4);
    EXPECT("a container larger than its bytes is refused", !dx12_stage_bytes(&rec.fn, "lib", "fn", code));
    size = 32;
    memcpy(&rec.code[24], &size, 4);
    rec.code[0] = 'X';
    EXPECT("bytes without the magic are refused", !dx12_stage_bytes(&rec.fn, "lib", "fn", code));
    rec.fn.code_size = 31;
    EXPECT("fewer bytes than a header are refused", !dx12_stage_bytes(&rec.fn, "lib", "fn", code));
    // No record or no bytes: refused before the check, without a line; one byte is the check's.
    struct Empty {
      const char* what;
      bool record;
      const char* bytes;
      i32 size;
      bool line;
    };
    const Empty empties[] = {
        {"no record", false, nullptr, 0, false},      {"no bytes", true, nullptr, 0, false},
        {"no bytes, a size of 5", true, nullptr, 5, false}, {"bytes of size 0", true, "DXBC", 0, false},
        {"one byte", true, "D", 1, true},
    };
    for (const Empty& e : empties) {
      ZEDEFunction fn{};
      fn.code = (char*)e.bytes;
      fn.code_size = e.size;
      vorn::test::LogCapture log(spdlog::level::err, true);
      const bool taken = dx12_stage_bytes(e.record ? &fn : nullptr, "lib", "fn", code);
      EXPECT(std::string(e.what) + ": refused" + (e.line ? " with the check's line" : " without a line"),
             !taken && !code.pShaderBytecode && code.BytecodeLength == 0 &&
                 log.has("holds no shader container this device takes") == e.line);
    }
  });

  vorn::test::register_test("render.dx12.program", "root signatures over the budget", [] {
    // 32 material blocks with their root CBVs (64 DWORDs) and one sampled image (two tables).
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "root signatures over the budget")) return;
    DeviceDX12* d = r.d;
    Records vs, fs;
    std::vector<std::string> types;
    for (i32 i = 0; i < 32; ++i) types.push_back("Block" + std::to_string(i));
    for (i32 i = 0; i < 32; ++i) {
      ZEDEInput* in = vs.input(types[(size_t)i].c_str(), 1, 2);
      vs.add(in, "Uniform", "float4", "v", i);
    }
    ZEDEInput* img = vs.input("Images", 0, 2);
    vs.add(img, "ImageAndSampler", "image2D", "p.albedo", 40);
    vs.container(dxt::dxbc::pass_through_vs());
    fs.container(dxt::dxbc::constant_colour_ps());
    const ZEDEFunction* fns[2] = {&vs.fn, &fs.fn};
    RootTablesDX12 t;
    RootSignatureDX12 sig;
    dx12_root_layout(fns, 2, false, "big", t, sig);
    EXPECT("32 root descriptors and two tables: 66 DWORDs", t.root_descriptor_count == 32 && sig.dwords() == 66);

    // The same records as a library, built into a state.
    ZEDEBackend part{};
    part.functions = vn::Hash<ZEDEFunction*>(vn::default_allocator());
    vs.fn.name_id = intern("big_vs");
    fs.fn.name_id = intern("big_fs");
    vn::hash::set(part.functions, vs.fn.name_id, &vs.fn);
    vn::hash::set(part.functions, fs.fn.name_id, &fs.fn);
    ZEDELibrary lib{};
    lib.id = intern("big");
    lib.backends = vn::Hash<ZEDEBackend*>(vn::default_allocator());
    vn::hash::set(lib.backends, core::id32("hlsl.sm66"), &part);
    RenderStateInfo info{};
    info.vertex = {lib.id, vs.fn.name_id};
    info.fragment = {lib.id, fs.fn.name_id};
    RenderState h = 0;
    d->render_state_reserve(&h, info);
    const ZEDELibrary* libs[3] = {&lib, &lib, nullptr};
    vn::Array<PassDesc> passes = one_pass();
    const i64 calls = d->pipeline_calls.load();
    vorn::test::LogCapture log(spdlog::level::err);
    RenderStateBuild b = build_state(d, h, info, libs, passes);
    EXPECT("the error line names the DWORDs", log.has("CreateRootSignature failed") && log.has("66 of 64 DWORDs"));
    const auto* staged = static_cast<const RenderStateDX12*>(b.staging);
    EXPECT("the state is invalid, with no pipeline asked for",
           staged && !staged->valid && !staged->root_signature && d->pipeline_calls.load() == calls);
    d->publish_render_state(h);
    EXPECT("publish leaves it not ready", !d->render_state_ready(h));
  });

  vorn::test::register_test("render.dx12.program", "pipeline variants", [] {
    struct Row {
      const char* what;
      u32 primitives[3];
      u32 primitive_count;
      i32 passes;
      i32 pipelines;
      i32 topologies;
      bool warned;
    };
    const Row rows[] = {
        {"3 passes x points, lines, triangles", {0, 1, 3}, 3, 3, 9, 3, false},
        {"7 passes x 3 topologies stop at 16", {0, 2, 4}, 3, 7, 16, 3, false},
        {"no primitives: one triangle variant per pass", {0, 0, 0}, 0, 2, 2, 1, false},
        {"lines and line strips: one line variant per pass", {1, 2, 1}, 3, 2, 2, 1, true},
        {"triangle strips and triangles are one type", {3, 4, 3}, 3, 4, 4, 1, false},
    };
    for (const Row& row : rows) {
      RenderStateDesc desc{};
      desc.primitive_count = row.primitive_count;
      memcpy(desc.primitives, row.primitives, sizeof desc.primitives);
      vorn::test::LogCapture log(spdlog::level::warn);
      VariantPlanDX12 plan = dx12_plan_variants(desc, row.passes, "plan");
      bool placed = true;
      for (i32 i = 0; i < plan.pipelines; ++i)
        placed &= plan.pass_of[i] == i / plan.topology_count &&
                  plan.topology_of[i] == plan.topologies[i % plan.topology_count];
      EXPECT(std::string(row.what) + ": the count, pass x topologies + topology",
             plan.pipelines == row.pipelines && plan.topology_count == row.topologies && placed);
      EXPECT(std::string(row.what) + ": the no-triangle warning " + (row.warned ? "in two lines" : "not written"),
             log.has("has no triangle topology variant.\n    Any triangle draw calls will be skipped.") == row.warned);
    }
    RenderStateDesc lines{};
    lines.primitive_count = 1;
    lines.primitives[0] = 1;
    VariantPlanDX12 plan = dx12_plan_variants(lines, 1, "lines");
    EXPECT("lines give LINE", plan.topologies[0] == D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
    RenderStateDesc ordered{};
    ordered.primitive_count = 3;
    ordered.primitives[0] = 3, ordered.primitives[1] = 0, ordered.primitives[2] = 1;
    plan = dx12_plan_variants(ordered, 3, "ordered");
    EXPECT("the topologies keep the primitives' order: triangle, point, line; index 7 is pass 2's point",
           plan.topologies[0] == 3 && plan.topologies[1] == 1 && plan.topologies[2] == 2 && plan.pass_of[7] == 2 &&
               plan.topology_of[7] == 1);
    DXGI_FORMAT one[1] = {DXGI_FORMAT_R8G8B8A8_UNORM};
    DXGI_FORMAT five[5] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN,
                           DXGI_FORMAT_R32_FLOAT};
    EXPECT("pass keys: the depth format and the sample count count, formats past four do not",
           make_compat_key(one, 1, DXGI_FORMAT_D32_FLOAT, 1) != make_compat_key(one, 1, DXGI_FORMAT_UNKNOWN, 1) &&
               make_compat_key(one, 1, DXGI_FORMAT_D32_FLOAT, 1) != make_compat_key(one, 1, DXGI_FORMAT_D32_FLOAT, 4) &&
               make_compat_key(five, 5, DXGI_FORMAT_UNKNOWN, 1) == make_compat_key(one, 1, DXGI_FORMAT_UNKNOWN, 1));
  });

  // The pass compatibility key, one input at a time: each colour slot's format, the order of
  // the formats, the depth format and the sample count.
  vorn::test::register_test("render.dx12.program", "the pass compatibility key, one input at a time", [] {
    const DXGI_FORMAT base[4] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32_FLOAT,
                                 DXGI_FORMAT_R10G10B10A2_UNORM};
    const u64 k = make_compat_key(base, 4, DXGI_FORMAT_D32_FLOAT, 4);
    for (i32 slot = 0; slot < 4; ++slot) {
      DXGI_FORMAT changed[4] = {base[0], base[1], base[2], base[3]};
      changed[slot] = DXGI_FORMAT_R8G8_UNORM;
      EXPECT("colour slot " + std::to_string(slot) + "'s format keys apart",
             make_compat_key(changed, 4, DXGI_FORMAT_D32_FLOAT, 4) != k);
    }
    const DXGI_FORMAT swapped[4] = {base[1], base[0], base[2], base[3]};
    EXPECT("the first two formats swapped key apart", make_compat_key(swapped, 4, DXGI_FORMAT_D32_FLOAT, 4) != k);
    EXPECT("three targets key apart from four", make_compat_key(base, 3, DXGI_FORMAT_D32_FLOAT, 4) != k);
    EXPECT("the depth format keys apart", make_compat_key(base, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, 4) != k);
    EXPECT("the sample count keys apart", make_compat_key(base, 4, DXGI_FORMAT_D32_FLOAT, 2) != k);
  });

  vorn::test::register_test("render.dx12.program", "input layouts", [] {
    VertexFormat f{};
    const std::string long_name(40, 'n');
    f.attributes[0] = {0, 14, 0, 0, 0};   // float2 uv0
    f.attributes[1] = {0, 13, 8, 0, 0};   // float, a 40-character name
    f.attributes[2] = {0, 21, 16, 1, 1};  // mat4 per instance at 16 in slot 1
    f.attributes[3] = {0, 3, 0, 2, 0};    // a three-byte format: no DXGI format
    const char* names[kVertexAttributes] = {"uv0", long_name.c_str(), "world", nullptr};
    InputLayoutDX12 l;
    dx12_input_layout(f, names, l);
    EXPECT("uv0 is UV0_", l.count == 7 && strcmp(l.elements[0].SemanticName, "UV0_") == 0 &&
                              l.elements[0].Format == DXGI_FORMAT_R32G32_FLOAT);
    EXPECT("a 40-character name is cut to 31 with no underscore",
           std::string(l.elements[1].SemanticName) == std::string(31, 'N'));
    bool matrix = true;
    for (i32 k = 0; k < 4; ++k) {
      const D3D12_INPUT_ELEMENT_DESC& e = l.elements[2 + k];
      matrix &= e.AlignedByteOffset == 16u + 16u * (u32)k && e.SemanticIndex == (u32)k &&
                strcmp(e.SemanticName, "WORLD") == 0 && e.Format == DXGI_FORMAT_R32G32B32A32_FLOAT && e.InputSlot == 1 &&
                e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA && e.InstanceDataStepRate == 1;
    }
    EXPECT("a mat4 at 16: four float4 elements at 16, 32, 48, 64, per instance", matrix);
    EXPECT("a missing name is empty, a three-byte format UNKNOWN",
           l.elements[6].SemanticName[0] == 0 && l.elements[6].Format == DXGI_FORMAT_UNKNOWN);
    EXPECT("strides: 12 in slot 0, 64 in slot 1, 3 in slot 2", l.strides[0] == 12 && l.strides[1] == 64 && l.strides[2] == 3);
    // Formats past the table have no element format and no size; slot 15 is the last with a
    // stride, and slots past it write nothing after the layout.
    struct Guarded {
      InputLayoutDX12 l;
      i32 after[4] = {};
    } g;
    VertexFormat past{};
    past.attributes[0] = {0, 22, 0, 0, 0};
    past.attributes[1] = {0, 43, 4, 0, 0};
    past.attributes[2] = {0, 13, 0, 15, 0};
    past.attributes[3] = {0, 14, 0, 16, 0};
    past.attributes[4] = {0, 14, 0, 17, 0};
    dx12_input_layout(past, nullptr, g.l);
    EXPECT("formats 22 and 43 give UNKNOWN elements and no stride",
           g.l.count == 5 && g.l.elements[0].Format == DXGI_FORMAT_UNKNOWN &&
               g.l.elements[1].Format == DXGI_FORMAT_UNKNOWN && g.l.strides[0] == 0);
    EXPECT("slot 15 keeps its stride; slots 16 and 17 keep their elements and write nothing past the strides",
           g.l.strides[15] == 4 && g.l.elements[3].InputSlot == 16 && g.l.elements[4].InputSlot == 17 &&
               g.after[0] == 0 && g.after[1] == 0);
    char out[32];
    struct Name {
      const char* text;
      const char* semantic;
    };
    const Name cases[] = {{"a1", "A1_"}, {"normal", "NORMAL"}, {"", ""}, {nullptr, ""}};
    bool all = true;
    for (const Name& n : cases) {
      dx12_semantic_name(n.text, out);
      all &= strcmp(out, n.semantic) == 0;
    }
    const std::string thirty(29, 'a');
    dx12_semantic_name((thirty + "9").c_str(), out);
    all &= strlen(out) == 31 && out[30] == '_';
    dx12_semantic_name((thirty + "99").c_str(), out);
    all &= strlen(out) == 31 && out[30] == '9';
    EXPECT("semantic names: a last digit gets an underscore up to 30 characters", all);
  });

  // Every attribute format alone in slot 1 (after a float2 in slot 0), on buffer 1 at offset 12,
  // odd formats per instance: its elements compared whole, and the slot's stride. A mat4 is four
  // float4 elements 16 bytes apart; formats DXGI has no vertex format for are UNKNOWN.
  vorn::test::register_test("render.dx12.program", "each attribute format's input elements, whole", [] {
    struct Row {
      u32 format;
      DXGI_FORMAT dxgi;
      i32 bytes;
    };
    const Row rows[] = {
        {1, DXGI_FORMAT_R8_UNORM, 1},
        {2, DXGI_FORMAT_R8G8_UNORM, 2},
        {3, DXGI_FORMAT_UNKNOWN, 3},
        {4, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
        {5, DXGI_FORMAT_R32_SINT, 4},
        {6, DXGI_FORMAT_R32G32_SINT, 8},
        {7, DXGI_FORMAT_R32G32B32_SINT, 12},
        {8, DXGI_FORMAT_R32G32B32A32_SINT, 16},
        {9, DXGI_FORMAT_R32_UINT, 4},
        {10, DXGI_FORMAT_R32G32_UINT, 8},
        {11, DXGI_FORMAT_R32G32B32_UINT, 12},
        {12, DXGI_FORMAT_R32G32B32A32_UINT, 16},
        {13, DXGI_FORMAT_R32_FLOAT, 4},
        {14, DXGI_FORMAT_R32G32_FLOAT, 8},
        {15, DXGI_FORMAT_R32G32B32_FLOAT, 12},
        {16, DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
        {17, DXGI_FORMAT_UNKNOWN, 8},
        {18, DXGI_FORMAT_UNKNOWN, 16},
        {19, DXGI_FORMAT_UNKNOWN, 24},
        {20, DXGI_FORMAT_UNKNOWN, 32},
        {21, DXGI_FORMAT_R32G32B32A32_FLOAT, 64},
    };
    for (const Row& r : rows) {
      VertexFormat f{};
      f.attributes[0] = {0, 14, 0, 0, 0};
      f.attributes[1] = {0, r.format, 12, 1, r.format & 1};
      const char* names[kVertexAttributes] = {"uv", "value"};
      InputLayoutDX12 l;
      dx12_input_layout(f, names, l);
      const i32 parts = r.format == 21 ? 4 : 1;
      const D3D12_INPUT_ELEMENT_DESC& first = l.elements[0];
      bool same = l.count == 1 + parts && strcmp(first.SemanticName, "UV") == 0 && first.SemanticIndex == 0 &&
                  first.Format == DXGI_FORMAT_R32G32_FLOAT && first.InputSlot == 0 && first.AlignedByteOffset == 0 &&
                  first.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA && first.InstanceDataStepRate == 0;
      for (i32 k = 0; same && k < parts; ++k) {
        const D3D12_INPUT_ELEMENT_DESC& e = l.elements[1 + k];
        same = strcmp(e.SemanticName, "VALUE") == 0 && e.SemanticIndex == (u32)k && e.Format == r.dxgi &&
               e.InputSlot == 1 && e.AlignedByteOffset == 12u + 16u * (u32)k &&
               e.InputSlotClass == (r.format & 1 ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                                                 : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA) &&
               e.InstanceDataStepRate == (r.format & 1);
      }
      EXPECT("format " + std::to_string(r.format) + ": its elements, strides 8 and " + std::to_string(r.bytes),
             same && l.strides[0] == 8 && l.strides[1] == r.bytes);
    }
    // An empty slot between two attributes is skipped, as on the other devices: the attribute
    // after it keeps its element.
    VertexFormat gap{};
    gap.attributes[0] = {0, 16, 0, 0, 0};
    gap.attributes[2] = {0, 16, 0, 1, 0};
    const char* names[kVertexAttributes] = {"position", nullptr, "colour"};
    InputLayoutDX12 l;
    dx12_input_layout(gap, names, l);
    EXPECT("slot 2 after an empty slot 1 is the second element, on buffer 1",
           l.count == 2 && strcmp(l.elements[1].SemanticName, "COLOUR") == 0 && l.elements[1].InputSlot == 1 &&
               l.strides[0] == 16 && l.strides[1] == 16);
  });

  // Each blend factor alone, and one past the table; each write-mask channel alone, none, all
  // but alpha, and all.
  vorn::test::register_test("render.dx12.program", "blend factors and write masks, each alone", [] {
    const D3D12_BLEND factors[16] = {
        D3D12_BLEND_ZERO,         D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,   D3D12_BLEND_INV_SRC_COLOR,
        D3D12_BLEND_SRC_ALPHA,    D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_COLOR,  D3D12_BLEND_INV_DEST_COLOR,
        D3D12_BLEND_DEST_ALPHA,   D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_BLEND_FACTOR,
        D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_ONE};
    for (u32 v = 0; v < 16; ++v)
      EXPECT("blend factor " + std::to_string(v), dx12_blend_factor(v) == factors[v]);
    struct Mask {
      u32 mask;
      u8 d3d;
    };
    const Mask masks[] = {{8, D3D12_COLOR_WRITE_ENABLE_RED},
                          {4, D3D12_COLOR_WRITE_ENABLE_GREEN},
                          {2, D3D12_COLOR_WRITE_ENABLE_BLUE},
                          {1, D3D12_COLOR_WRITE_ENABLE_ALPHA},
                          {0, 0},
                          {14, D3D12_COLOR_WRITE_ENABLE_RED | D3D12_COLOR_WRITE_ENABLE_GREEN | D3D12_COLOR_WRITE_ENABLE_BLUE},
                          {15, D3D12_COLOR_WRITE_ENABLE_ALL}};
    for (const Mask& m : masks) EXPECT("write mask " + std::to_string(m.mask), dx12_write_mask(m.mask) == m.d3d);
  });

  // The rasteriser multisamples exactly the passes of two samples or more (drawing lines as
  // quadrilaterals there); a depth-only pass counts its depth target's samples.
  vorn::test::register_test("render.dx12.program", "a pass's samples and the multisampling rasteriser", [] {
    struct Row {
      const char* what;
      PassDesc pass;
      u32 count;
      bool multisample;
    };
    const PixelFormat colour = PixelFormat::rgba8Unorm, depth = PixelFormat::depth32Float;
    const Row rows[] = {
        {"a colour target of 1 sample", dxt::pass_of({colour}, PixelFormat::invalid, 1), 1, false},
        {"a colour target of 0 samples", dxt::pass_of({colour}, PixelFormat::invalid, 0), 1, false},
        {"a colour target of 2 samples", dxt::pass_of({colour}, PixelFormat::invalid, 2), 2, true},
        {"a colour target of 3 samples", dxt::pass_of({colour}, PixelFormat::invalid, 3), 3, true},
        {"a colour and a depth target of 4 samples", dxt::pass_of({colour}, depth, 4), 4, true},
        {"a depth target alone of 2 samples", dxt::pass_of({}, depth, 2), 2, true},
        {"a depth target alone of 1 sample", dxt::pass_of({}, depth, 1), 1, false},
        {"no target", PassDesc{}, 1, false},
    };
    for (const Row& r : rows) {
      const PassSamplesDX12 got = dx12_pass_samples(r.pass, r.pass.color_count);
      EXPECT(std::string(r.what) + ": " + std::to_string(r.count) + " sample(s), " +
                 (r.multisample ? "multisampled" : "not multisampled"),
             got.count == r.count && got.multisample == r.multisample);
    }
  });

  vorn::test::register_test("render.dx12.program", "sampler and depth-stencil states", [] {
    struct Row {
      const char* what;
      SamplerDesc in;
      u32 filter;
      D3D12_COMPARISON_FUNC compare;
      D3D12_TEXTURE_ADDRESS_MODE u, v, w;
      f32 max_lod;
    };
    auto desc = [](u32 wu, u32 wv, u32 ww, u32 mn, u32 mg, u32 mp, u32 cmp, u32 fn) {
      SamplerDesc d{};
      d.wrap_u = wu, d.wrap_v = wv, d.wrap_w = ww;
      d.filter_min = mn, d.filter_mag = mg, d.filter_mip = mp;
      d.compare = cmp, d.compare_function = fn;
      return d;
    };
    const Row rows[] = {
        {"all linear", desc(1, 1, 1, 1, 1, 2, 0, 1), 0x15, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
         D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_FLOAT32_MAX},
        {"compare less", desc(0, 0, 0, 1, 1, 2, 1, 1), 0x95, D3D12_COMPARISON_FUNC_LESS,
         D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
         D3D12_FLOAT32_MAX},
        {"wrap 3 clamps, mirror", desc(3, 2, 7, 0, 1, 1, 0, 4), 0x04, D3D12_COMPARISON_FUNC_ALWAYS,
         D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_MIRROR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
         D3D12_FLOAT32_MAX},
        {"mip filter none samples level 0", desc(1, 1, 1, 1, 0, 0, 0, 0), 0x10, D3D12_COMPARISON_FUNC_ALWAYS,
         D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP, 0.0f},
        {"compare always", desc(1, 1, 1, 0, 0, 1, 1, 7), 0x80, D3D12_COMPARISON_FUNC_ALWAYS,
         D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
         D3D12_FLOAT32_MAX},
    };
    for (const Row& row : rows) {
      D3D12_SAMPLER_DESC d = dx12_sampler_desc(row.in);
      EXPECT(std::string("sampler ") + row.what,
             (u32)d.Filter == row.filter && d.ComparisonFunc == row.compare && d.AddressU == row.u &&
                 d.AddressV == row.v && d.AddressW == row.w && d.MaxLOD == row.max_lod && d.MinLOD == 0.0f &&
                 d.MipLODBias == 0.0f && d.MaxAnisotropy == 1);
    }
    dxt::WindowedDevice w;
    if (dxt::device_skipped(kSuite, w, "sampler and depth-stencil states on the device")) return;
    const i32 before = w.d->sampler_heap_used;
    SamplerState s = 0;
    w.d->create_sampler_state(&s, rows[0].in);
    EXPECT("a sampler state holds its slot's GPU handle",
           s != 0 && w.d->sampler_heap_used == before + 1 && (*w.d->samplers)[s] == w.d->last_sampler_gpu_handle().ptr);
    DepthStencilDesc ds{};
    ds.bias_enabled = 1, ds.bias_value = 2.5f, ds.depth_test = 1, ds.depth_compare = 3;
    ds.stencil_frontface.reference = 9, ds.stencil_backface.mask_write = 0x0f;
    DepthStencilState out{};
    w.d->create_depth_stencil_state(&out, ds);
    EXPECT("a depth-stencil state is its description", memcmp(&out, &ds, sizeof ds) == 0);
  });

  vorn::test::register_test("render.dx12.program", "compute root signatures and states", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "compute root signatures and states")) return;
    DeviceDX12* d = r.d;
    Library mip("vorn: shader/mipmap", mipmap_compile());
    const ZEDEFunction* fn = mip.function("downsample_mip");
    EXPECT("the mipmap library has downsample_mip", fn && fn->name_id == 0xC6607046u);
    if (!fn) return;
    RootTablesDX12 t;
    RootSignatureDX12 sig;
    dx12_root_layout(&fn, 1, true, "downsample_mip", t, sig);
    i32 src = -1, dst = -1;
    for (i32 i = 0; i < t.uav_count; ++i) {
      if ((u32)t.uav_bindings[i] == core::id32("p.src_mip")) src = t.uav_params[i];
      if ((u32)t.uav_bindings[i] == core::id32("p.dst_mip")) dst = t.uav_params[i];
    }
    EXPECT("p.src_mip and p.dst_mip are UAV tables, the constants last",
           src >= 0 && dst >= 0 && src != dst && t.constants_param == sig.param_count - 1 && t.image_count == 0);
    D3D12_ROOT_SIGNATURE_DESC desc = sig.desc();
    ID3DBlob* blob = nullptr;
    ID3DBlob* error = nullptr;
    HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error);
    ID3D12RootSignatureDeserializer* reader = nullptr;
    if (SUCCEEDED(hr))
      hr = D3D12CreateRootSignatureDeserializer(blob->GetBufferPointer(), blob->GetBufferSize(),
                                                IID_ID3D12RootSignatureDeserializer, (void**)&reader);
    const D3D12_ROOT_SIGNATURE_DESC* back = reader ? reader->GetRootSignatureDesc() : nullptr;
    bool tables = back && back->NumParameters == (UINT)sig.param_count && back->Flags == D3D12_ROOT_SIGNATURE_FLAG_NONE;
    for (i32 p : {src, dst}) {
      if (!tables || p < 0) break;
      const D3D12_ROOT_PARAMETER& param = back->pParameters[p];
      tables &= param.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE &&
                param.DescriptorTable.NumDescriptorRanges == 1 &&
                param.DescriptorTable.pDescriptorRanges[0].RangeType == D3D12_DESCRIPTOR_RANGE_TYPE_UAV &&
                param.DescriptorTable.pDescriptorRanges[0].NumDescriptors == 1;
    }
    const D3D12_ROOT_PARAMETER* constants = back && t.constants_param >= 0 ? &back->pParameters[t.constants_param] : nullptr;
    EXPECT("deserialised: the two UAV tables", tables);
    EXPECT("deserialised: three 32-bit constants at b0 space999",
           constants && constants->ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS &&
               constants->Constants.Num32BitValues == 3 && constants->Constants.ShaderRegister == 0 &&
               constants->Constants.RegisterSpace == 999);
    if (reader) reader->Release();
    if (blob) blob->Release();
    if (error) error->Release();
    ID3D12RootSignature* root = dx12_create_root_signature(d->device, sig, "downsample_mip");
    EXPECT("the signature creates", root != nullptr);
    if (root) root->Release();

    // Its HLSL text is no container: no state, and nothing cached.
    const i64 calls = d->pipeline_calls.load();
    u32 h = 7;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      d->create_compute_state(&h, (u64)fn->name_id << 32, mip.lib);
      EXPECT("the engine's HLSL text makes no compute state", h == 0 && log.has("holds no shader container"));
      d->compute_dispatch(mip.lib, intern("nothing_here"), 1, 1, 1);
      EXPECT("a function the library lacks: its line", log.has("create_compute_state: function `nothing_here` not found"));
      d->compute_dispatch(nullptr, fn->name_id, 1, 1, 1);
      EXPECT("no library: the backend line", log.has("failed to find backend `hlsl.sm66` in library `<unknown>`"));
    }
    EXPECT("no pipeline call and nothing cached", d->pipeline_calls.load() == calls && vn::hash::size(d->compute_cache) == 0);
  });

  vorn::test::register_test("render.dx12.program", "mip generation refusals", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "mip generation refusals")) return;
    DeviceDX12* d = r.d;
    EXPECT("mip steps: 14 for 20 levels, 4 for 5, none for 1",
           dx12_mip_steps(20) == 14 && dx12_mip_steps(5) == 4 && dx12_mip_steps(1) == 0);
    auto image = [&](PixelFormat f, u32 levels) {
      ImageDesc desc = vk_testing::image_desc(f, ImageType::image2D, 16, 16, levels, 1);
      desc.usage = 3;
      Image img = 0;
      d->create_image(&img, desc);
      return img;
    };
    Image rgba = image(PixelFormat::rgba8Unorm, 5);
    Image single = image(PixelFormat::rgba8Unorm, 1);
    Image srgb = image(PixelFormat::rgba8Unorm_srgb, 5);
    EXPECT("the images are made", rgba && single && srgb);
    d->set_mipmap_library(nullptr);
    {
      vorn::test::LogCapture log(spdlog::level::trace);
      d->image_generate_mipmaps(rgba);
      EXPECT("no mipmap library: the trace line", log.has("image_generate_mipmaps: mipmap library not loaded yet"));
    }
    Library mip("vorn: shader/mipmap", mipmap_compile());
    d->set_mipmap_library(mip.lib);
    {
      vorn::test::LogCapture log(spdlog::level::trace);
      d->image_generate_mipmaps(srgb);
      EXPECT("rgba8Unorm_srgb: the trace line", log.has("depth/sRGB/compressed format not supported"));
      d->image_generate_mipmaps(single);
      EXPECT("a single level: the warn line", log.has("has only 1 mip level(s), skipping"));
    }
    const u32 state = d->image_record(rgba)->state;
    const i32 slots = dxt::live_slots(d->srv_heap_used, d->srv_free);
    vorn::test::LogCapture log(spdlog::level::err);
    d->image_generate_mipmaps(rgba);
    d->image_generate_mipmaps(rgba);
    const std::string text = log.text();
    size_t first = text.find("failed to create downsample compute state");
    EXPECT("the engine's library: the line on every call (nothing cached)",
           first != std::string::npos &&
               text.find("failed to create downsample compute state", first + 1) != std::string::npos &&
               vn::hash::size(d->compute_cache) == 0);
    EXPECT("the image is left as it was, no slot taken",
           d->image_record(rgba)->state == state && dxt::live_slots(d->srv_heap_used, d->srv_free) == slots);
    d->set_mipmap_library(nullptr);
  });

  vorn::test::register_test("render.dx12.program", "the hand-written shader containers", [] {
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    struct Row {
      const char* what;
      std::vector<u8> bytes;
    };
    const Row rows[] = {{"the pass-through vertex stage", dxt::dxbc::pass_through_vs()},
                        {"the constant-colour pixel stage", dxt::dxbc::constant_colour_ps()},
                        {"the storage-image compute stage", dxt::dxbc::store_colour_cs(green)},
                        {"the point downsample", dxt::dxbc::point_downsample_cs()},
                        {"the pass-through geometry stage", dxt::dxbc::pass_through_gs()}};
    for (const Row& row : rows) {
      const std::string why = vkd3d_refusal(row.bytes);
      EXPECT(std::string(row.what) + " reads as DXBC and becomes SPIR-V" + (why.empty() ? "" : " (" + why + ")"),
             why.empty());
    }
    std::vector<u8> spoilt = dxt::dxbc::point_downsample_cs();
    spoilt[7] ^= 1;
    EXPECT("a wrong checksum is refused", vkd3d_refusal(spoilt).find("checksum") != std::string::npos);
  });

  vorn::test::register_test("render.dx12.program", "shader containers are checked before the translator", [] {
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const std::vector<u8> fixtures[] = {dxt::dxbc::pass_through_vs(), dxt::dxbc::constant_colour_ps(),
                                        dxt::dxbc::store_colour_cs(green), dxt::dxbc::point_downsample_cs()};
    for (const std::vector<u8>& f : fixtures) {
      std::string why;
      EXPECT("a fixture container passes whole" + (why.empty() ? "" : " (" + why + ")"),
             dxbc::check_container(f.data(), f.size(), why) == f.size() && why.empty());
    }
    // Crafted containers, each re-signed: the place of a token of the vertex stage's stream
    // (after its version and length) and what goes there.
    const std::vector<u8> vs = dxt::dxbc::pass_through_vs();
    u32 shex = 0;
    memcpy(&shex, vs.data() + 40, 4);
    const u32 stream = shex + 8 + 8;  // the vertex stage's first instruction
    struct Spoil {
      const char* what;
      u32 at;
      u32 value;
      const char* reason;
    };
    const Spoil spoils[] = {
        {"the first operand all ones", stream + 4, 0xffffffffu, "an operand of N components"},
        {"an input register past the declared ones", stream + 8, 3, "the input signature does not hold"},
        {"a relative input index", stream + 4, 0x009010f2u, "a relative or 64-bit register index"},
        {"an instruction longer than the program", stream, 0x7f00005fu, "an instruction length past the program"},
        {"an opcode not taken", stream + 28, 0x05000070u, "an opcode not taken"},
        {"a mov from an output", stream + 40, 0x00102e46u, "a source register of a kind not taken"},
        {"a token count past the chunk", shex + 12, 1000, "a token count the program chunk does not hold"},
        {"a chunk larger than the container", shex + 4, 4000, "a chunk larger than the container holds"},
        {"a chunk offset inside the header", 40, 8, "a chunk offset outside the container"},
        {"a signature register past 31", 44 + 8 + 8 + 16, 40, "a signature register outside 0 to 31"},
        {"a loop left open in place of the return", (u32)vs.size() - 4, 0x01000030u, "an if or loop left open"},
    };
    for (const Spoil& c : spoils) {
      std::vector<u8> bytes = vs;
      memcpy(bytes.data() + c.at, &c.value, 4);
      dxt::dxbc::checksum(bytes);
      std::string why;
      const u32 size = dxbc::check_container(bytes.data(), bytes.size(), why);
      EXPECT(std::string(c.what) + ": refused (" + why + ")", size == 0 && why.find(c.reason) != std::string::npos);
    }
    // The header's own size: 32 bytes at least, within the bytes given; a reason left from an
    // earlier call is cleared by a pass.
    {
      struct Header {
        const char* what;
        u32 given, own;  // bytes handed over, the size word at byte 24 (0: the fixture's)
        bool null;
        const char* reason;  // nullptr: passes
        char fourth = 0;     // the magic's last letter put in its place
      };
      std::vector<u8> header(32, 0);  // signed, version 1, no chunk
      memcpy(header.data(), "DXBC", 4);
      const u32 version = 1, header_size = 32;
      memcpy(header.data() + 20, &version, 4);
      memcpy(header.data() + 24, &header_size, 4);
      dxt::dxbc::checksum(header);
      const u32 whole = (u32)vs.size();
      const Header headers[] = {
          {"no bytes", 64, 0, true, "no \"DXBC\" container header at byte 0"},
          {"31 bytes", 31, 0, false, "no \"DXBC\" container header at byte 0"},
          {"a header of 32 bytes alone", 32, 32, false, "a chunk count the container cannot hold at byte 28"},
          {"a size of 31 in its bytes", whole, 31, false, "a container size of 31 bytes where"},
          {"a size one past the bytes", whole, whole + 1, false, "a container size of"},
          {"\"DXBX\" for \"DXBC\"", whole, 0, false, "no \"DXBC\" container header at byte 0", 'X'},
          {"the whole container after a refusal", whole, 0, false, nullptr},
      };
      for (const Header& h : headers) {
        std::vector<u8> bytes = h.given == 32 ? header : vs;
        if (h.own && h.given != 32) memcpy(bytes.data() + 24, &h.own, 4);
        if (h.fourth) bytes[3] = (u8)h.fourth;
        std::string why = "left from before";
        const u32 size = dxbc::check_container(h.null ? nullptr : bytes.data(), h.given, why);
        EXPECT(std::string(h.what) + (h.reason ? ": refused (" : ": passes (") + why + ")",
               h.reason ? size == 0 && why.find(h.reason) != std::string::npos : size == whole && why.empty());
      }
    }
    {
      std::vector<u8> bytes = vs;
      bytes[100] ^= 1;
      std::string why;
      EXPECT("a container whose checksum does not match is refused",
             dxbc::check_container(bytes.data(), bytes.size(), why) == 0 && why.find("checksum") != std::string::npos);
    }
    // The crafted container through the stage check: one line naming the function and the reason.
    {
      std::vector<u8> bytes = vs;
      const u32 ones = 0xffffffffu;
      memcpy(bytes.data() + stream + 4, &ones, 4);
      dxt::dxbc::checksum(bytes);
      EXPECT("the crafted container is the 216-byte vertex stage", bytes.size() == 216);
      ZEDEFunction fn{};
      fn.code = (char*)bytes.data();
      fn.code_size = (i32)bytes.size();
      D3D12_SHADER_BYTECODE code{};
      bool passed = true;
      const i32 lines = vorn::test::count_problem_lines("function `vs` of library `lib` holds no shader container", [&] {
        passed = dx12_stage_bytes(&fn, "lib", "vs", code);
      });
      EXPECT("the stage check refuses it with one line and hands on no bytes",
             !passed && lines == 1 && code.pShaderBytecode == nullptr);
    }
    // Random mutations after the header, re-signed (a fixed seed): whatever passes the check goes
    // through the translator in one child process, which must end cleanly.
    std::mt19937 rng(258);
    std::vector<std::vector<u8>> passed;
    u32 refused = 0;
    for (u32 i = 0; i < 4000; ++i) {
      std::vector<u8> b = fixtures[i % 4];
      const u32 changes = 1 + rng() % 4;
      for (u32 k = 0; k < changes; ++k) {
        const u32 at = 32 + rng() % (u32)(b.size() - 32);
        switch (rng() % 3) {
          case 0: b[at] ^= (u8)(1u << (rng() % 8)); break;
          case 1: b[at] = (u8)rng(); break;
          default: {
            const u32 w = at & ~3u;
            const u32 v = rng() % 3 == 0 ? 0xffffffffu : rng() % 64;
            memcpy(b.data() + w, &v, 4);
          }
        }
      }
      dxt::dxbc::checksum(b);
      std::string why;
      if (dxbc::check_container(b.data(), b.size(), why)) passed.push_back(b);
      else refused += why.empty() ? 0 : 1;
    }
    EXPECT("most mutants are refused, each with a reason", refused > 2000 && refused + passed.size() == 4000);
    const vorn::test::ChildResult child = vorn::test::run_child([&] {
      // The translator's own notes on what it ignores go nowhere.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
      for (size_t i = 0; i < passed.size(); ++i) {
        fprintf(stdout, "mutant %zu\n", i);
        fflush(stdout);
        vkd3d_refusal(passed[i]);
      }
    }, vorn::test::kChildStdout);
    const size_t cut = child.out.rfind("mutant ");
    EXPECT("the translator ends cleanly on all " + std::to_string(passed.size()) + " mutants that pass" +
               (child.clean() ? "" : " (ended at " + child.out.substr(cut == std::string::npos ? 0 : cut) + ")"),
           child.clean());
  });

  vorn::test::register_test("render.dx12.program", "fixture render states", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "fixture render states")) return;
    DeviceDX12* d = r.d;
    dxt::FixtureLibrary good("fixtures");
    dxt::FixtureLibrary spoilt("fixtures spoilt", "fx_ps");
    EXPECT("the fixture libraries read", good.lib && spoilt.lib);
    if (!good.lib || !spoilt.lib) return;
    RenderStateInfo info = dxt::fixture_info(good, {3, 1});
    vn::Array<PassDesc> passes = one_pass();
    PassDesc hdr{};
    hdr.valid = 1;
    hdr.color_count = 1;
    hdr.colors[0] = {(u32)PixelFormat::rgba16Float, 1};
    vn::array::push(passes, hdr);
    RenderState h = 0;
    d->render_state_reserve(&h, info);
    const ZEDELibrary* libs[3] = {good.lib, good.lib, nullptr};
    RenderStateBuild b;
    {
      vorn::test::LogCapture log(spdlog::level::info);
      b = dxt::build_fixture(d, h, info, libs, passes);
      EXPECT("the build's line: 2 pass variants x 2 topologies",
             log.has("creating 2 pass variant(s) x 2 topologies for basis `fixture basis`"));
    }
    d->publish_render_state(h);
    RenderStateDX12* live = d->render_state(h);
    const DXGI_FORMAT rgba8[1] = {DXGI_FORMAT_R8G8B8A8_UNORM};
    const DXGI_FORMAT rgba16[1] = {DXGI_FORMAT_R16G16B16A16_FLOAT};
    const u64 k0 = make_compat_key(rgba8, 1, DXGI_FORMAT_D32_FLOAT, 1);
    const u64 k1 = make_compat_key(rgba16, 1, DXGI_FORMAT_UNKNOWN, 1);
    bool all = live->pipeline_count == 4;
    for (i32 i = 0; all && i < 4; ++i)
      all &= live->pipelines[i] != nullptr && live->compat_keys[i] == (i < 2 ? k0 : k1) &&
             live->topologies[i] == (i % 2 == 0 ? 3u : 2u);
    EXPECT("two passes x triangles and lines: 4 pipelines at pass x 2 + topology with their keys", all);
    EXPECT("the state is ready after its publish, its root signature made",
           d->render_state_ready(h) && live->root_signature && live->tables.binding_root_params[2] == 0 &&
               live->vertex_strides[0] == 16);
    {
      // One topology in the singular; a first attribute of three bytes has no element format.
      RenderStateInfo odd = dxt::fixture_info(good);
      odd.format.attributes[0].format = 3;
      vn::Array<PassDesc> single = one_pass();
      RenderState h1 = 0;
      d->render_state_reserve(&h1, odd);
      vorn::test::LogCapture log(spdlog::level::info);
      dxt::build_fixture(d, h1, odd, libs, single);
      d->publish_render_state(h1);
      EXPECT("the build's lines: 1 pass variant x 1 topology, input element 0 without a format",
             log.has("creating 1 pass variant(s) x 1 topology for basis `fixture basis`") &&
                 log.has("input element 0 has DXGI_FORMAT_UNKNOWN"));
    }

    // The same build with a spoilt pixel stage: invalid, and the live record stays.
    ID3D12PipelineState* first = live->pipelines[0];
    info.fragment.library = spoilt.lib->id;
    const ZEDELibrary* bad[3] = {good.lib, spoilt.lib, nullptr};
    b.staging = d->render_state_staging(h);
    {
      vorn::test::LogCapture log(spdlog::level::err);
      const i64 calls = d->pipeline_calls.load();
      d->build_render_state(h, info, bad, &b);
      EXPECT("the spoilt stage is refused by the stage check, before any pipeline call",
             log.has("holds no shader container") && log.has("checksum") && d->pipeline_calls.load() == calls);
    }
    EXPECT("the spoilt build is invalid and keeps nothing",
           !static_cast<RenderStateDX12*>(b.staging)->valid && !static_cast<RenderStateDX12*>(b.staging)->root_signature);
    d->publish_render_state(h);
    EXPECT("publish keeps the live record", live->pipelines[0] == first && d->render_state_ready(h));

    // A valid rebuild replaces it: the old objects go to the deferred releases.
    info.fragment.library = good.lib->id;
    const size_t releases = d->deferred_releases.size();
    b.staging = d->render_state_staging(h);
    d->build_render_state(h, info, libs, &b);
    d->publish_render_state(h);
    EXPECT("a valid rebuild replaces the pipelines and defers the old ones",
           live->pipelines[0] && live->pipelines[0] != first && d->deferred_releases.size() == releases + 1);
  });

  // Each pass's targets and sample count reach its pipeline's key: four colour targets, one
  // target of 2, 3 and 4 samples, a depth-only pass of 2 samples, a single-sample pass.
  vorn::test::register_test("render.dx12.program", "fixture states' keys over four targets and sample counts", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "fixture states' keys over four targets and sample counts")) return;
    DeviceDX12* d = r.d;
    dxt::FixtureLibrary fx("fixtures");
    EXPECT("the fixture library reads", fx.lib);
    if (!fx.lib) return;
    using PF = PixelFormat;
    struct Row {
      const char* what;
      PassDesc pass;
      DXGI_FORMAT colors[4];
      i32 count;
      DXGI_FORMAT depth;
      u32 samples;
    };
    const Row rows[] = {
        {"four colour targets",
         dxt::pass_of({PF::rgba8Unorm, PF::rgba16Float, PF::r32Float, PF::rg8Unorm}),
         {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R8G8_UNORM},
         4,
         DXGI_FORMAT_UNKNOWN,
         1},
        {"2 samples", dxt::pass_of({PF::rgba8Unorm}, PF::depth32Float, 2), {DXGI_FORMAT_R8G8B8A8_UNORM}, 1,
         DXGI_FORMAT_D32_FLOAT, 2},
        {"3 samples", dxt::pass_of({PF::rgba8Unorm}, PF::invalid, 3), {DXGI_FORMAT_R8G8B8A8_UNORM}, 1,
         DXGI_FORMAT_UNKNOWN, 3},
        {"4 samples", dxt::pass_of({PF::rgba8Unorm}, PF::invalid, 4), {DXGI_FORMAT_R8G8B8A8_UNORM}, 1,
         DXGI_FORMAT_UNKNOWN, 4},
        {"depth only, 2 samples", dxt::pass_of({}, PF::depth32Float, 2), {}, 0, DXGI_FORMAT_D32_FLOAT, 2},
        {"one sample", dxt::pass_of({PF::rgba8Unorm}), {DXGI_FORMAT_R8G8B8A8_UNORM}, 1, DXGI_FORMAT_UNKNOWN, 1},
    };
    const RenderStateInfo info = dxt::fixture_info(fx);
    const ZEDELibrary* libs[3] = {fx.lib, fx.lib, nullptr};
    for (const Row& row : rows) {
      vn::Array<PassDesc> passes(vn::default_allocator());
      vn::array::push(passes, row.pass);
      RenderState h = 0;
      d->render_state_reserve(&h, info);
      RenderStateBuild b = dxt::build_fixture(d, h, info, libs, passes);
      const auto* staged = static_cast<const RenderStateDX12*>(b.staging);
      EXPECT(std::string(row.what) + ": the pipeline's key is its formats, depth and samples",
             staged && staged->pipeline_count == 1 &&
                 staged->compat_keys[0] == make_compat_key(row.colors, row.count, row.depth, row.samples));
      d->publish_render_state(h);
    }
  });

  vorn::test::register_test("render.dx12.program", "fixture compute states and mip generation", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "fixture compute states and mip generation")) return;
    DeviceDX12* d = r.d;
    dxt::FixtureLibrary fx("fixtures");
    if (!fx.lib) {
      EXPECT("the fixture library reads", false);
      return;
    }
    u32 h = 0;
    d->create_compute_state(&h, (u64)intern("fx_store") << 32, fx.lib);
    ComputeStateDX12* cs = d->compute_state(h);
    EXPECT("the storage-image function gives a compute state with one UAV slot",
           cs && cs->pipeline && cs->root_signature && cs->tables.uav_count == 1 && cs->tables.constants_param >= 0);
    const i32 states = parray<ComputeStateDX12*>::size(*d->compute_states);
    d->compute_dispatch(fx.lib, intern("fx_store"), 1, 1, 1);
    d->compute_dispatch(fx.lib, intern("fx_store"), 1, 1, 1);
    EXPECT("two dispatches make one state", parray<ComputeStateDX12*>::size(*d->compute_states) == states + 1 &&
                                                 vn::hash::size(d->compute_cache) == 1);
    {
      vorn::test::LogCapture log(spdlog::level::err, true);
      u32 pixel = 0;
      d->create_compute_state(&pixel, (u64)intern("fx_ps") << 32, fx.lib);
      EXPECT("a pixel program as a compute state: none, with its line",
             pixel == 0 && log.count("function `fx_ps` of library `fixtures` holds no shader container this device "
                                     "takes (") == 1 &&
                 log.has("a pixel program where a compute one is needed"));
    }

    // Mips with the fixture's downsample: every level is every second texel of the level above.
    ImageDesc desc = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 16, 16, 5, 1);
    desc.usage = 3;
    Image img = 0;
    d->create_image(&img, desc);
    std::vector<u8> base(16 * 16 * 4);
    for (u32 i = 0; i < 16 * 16; ++i) {
      base[i * 4 + 0] = (u8)(i % 16 * 16);
      base[i * 4 + 1] = (u8)(i / 16 * 16);
      base[i * 4 + 2] = (u8)i;
      base[i * 4 + 3] = (u8)(255 - i);
    }
    d->image_replace(img, 0, 0, 16, 16, 0, 0, base.data(), (i32)base.size());
    d->set_mipmap_library(fx.lib);
    d->image_generate_mipmaps(img);
    d->set_mipmap_library(nullptr);
    EXPECT("a 16 x 16 rgba8 image of 5 levels: each level is every second texel of the level above",
           every_second_texel(d, img, 16, 16, 5, base));
    EXPECT("the image rests in COMMON", d->image_record(img)->state == D3D12_RESOURCE_STATE_COMMON);

    // A tall image: its first levels take more than one group of 8 rows.
    ImageDesc tall = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 4, 64, 7, 1);
    tall.usage = 3;
    Image column = 0;
    d->create_image(&column, tall);
    std::vector<u8> rows(4 * 64 * 4);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = (u8)(i / 4 * 3 + i % 4 + 1);
    d->image_replace(column, 0, 0, 4, 64, 0, 0, rows.data(), (i32)rows.size());
    d->set_mipmap_library(fx.lib);
    d->image_generate_mipmaps(column);
    d->set_mipmap_library(nullptr);
    EXPECT("a 4 x 64 image of 7 levels: every row of each level is every second row of the level above",
           every_second_texel(d, column, 4, 64, 7, rows));

    // The shortest chains (2 x 2 of 2 levels, 4 x 4 and 4 x 2 of 3), level 0 written after
    // creation so that a level left alone keeps its zeros; every heap slot a step took is back.
    struct Chain {
      u32 w, h, levels;
    };
    for (const Chain c : {Chain{2, 2, 2}, Chain{4, 4, 3}, Chain{4, 2, 3}}) {
      ImageDesc cd = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, c.w, c.h, 2, 1);
      cd.usage = 3;
      Image chain = 0;
      d->create_image(&chain, cd);
      std::vector<u8> top((size_t)c.w * c.h * 4);
      for (size_t i = 0; i < top.size(); ++i) top[i] = (u8)(i * 7 + 1);
      d->image_replace(chain, 0, 0, (i32)c.w, (i32)c.h, 0, 0, top.data(), (i32)top.size());
      const i32 slots = dxt::live_slots(d->srv_heap_used, d->srv_free);
      d->set_mipmap_library(fx.lib);
      d->image_generate_mipmaps(chain);
      d->set_mipmap_library(nullptr);
      const bool slots_back = dxt::live_slots(d->srv_heap_used, d->srv_free) == slots;
      const bool chain_levels =
          image_mip_count(cd) == (i32)c.levels && every_second_texel(d, chain, c.w, c.h, c.levels, top);
      const std::string what = "a " + std::to_string(c.w) + " x " + std::to_string(c.h) + " image of " +
                               std::to_string(c.levels) + " levels";
      EXPECT(what + ": each level is every second texel of the level above", chain_levels);
      EXPECT(what + ": the steps' heap slots are all given back", slots_back);
      d->destroy_image(chain);
    }

    // A dispatch runs every group it names and no other, recorded or immediate: the fixture's
    // group stage writes each group's id plus one at (group x, group y + 4 group z) of a 2 x 16
    // storage image filled with 0x11 before. The image's table is bound over the state's null
    // views; left unbound, the writes land in the null view and the image keeps its fill. A count
    // of 0 or below in any direction runs nothing.
    const u32 groups = d->cached_compute_state(fx.lib, intern("fx_groups"));
    ComputeStateDX12* gs = d->compute_state(groups);
    EXPECT("the group stage gives a compute state with one UAV table and the constants",
           gs && gs->tables.uav_count == 1 && gs->tables.uav_params[0] >= 0 && gs->tables.constants_param >= 0);
    if (!gs) return;
    ImageDesc strip = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 2, 16);
    strip.usage = 3;
    const struct {
      bool immediate, bound;
      i32 x, y, z;
    } dispatches[] = {{false, true, 2, 3, 4}, {false, false, 2, 3, 4}, {true, true, 1, 3, 4}, {true, false, 1, 3, 4},
                      {true, true, 0, 3, 4},  {true, true, 1, -1, 4},  {true, true, 1, 3, 0}};
    for (const auto& c : dispatches) {
      Image ids = 0;
      d->create_image(&ids, strip);
      ImageDX12* im = d->image_record(ids);
      const std::vector<u8> fill(2 * 16 * 4, 0x11);
      d->image_replace(ids, 0, 0, 2, 16, 0, 0, fill.data(), (i32)fill.size());
      auto to_uav = [&](ID3D12GraphicsCommandList* list) {
        DeviceDX12::transition(list, im->resource, im->state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
      };
      auto back = [&](ID3D12GraphicsCommandList* list) {
        DeviceDX12::transition(list, im->resource, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, im->state);
      };
      if (c.immediate) {
        d->upload_begin();
        d->submit_immediate(to_uav);
        g_dispatch_tables = {{(UINT)gs->tables.uav_params[0], im->uav_gpu}};
        DeviceDX12::dispatch_binder = c.bound ? bind_dispatch_tables : nullptr;
        d->compute_dispatch(fx.lib, intern("fx_groups"), c.x, c.y, c.z);
        DeviceDX12::dispatch_binder = nullptr;
        d->submit_immediate(back);
        d->upload_end();
      } else {
        dxt::replay(d, [&](CommandBuffer* cb) {
          create(cb, CmdSetComputeState{groups});
          dxt::at_replay(cb, [&] {
            ID3D12GraphicsCommandList* list = DeviceDX12::recording(cb);
            to_uav(list);
            if (c.bound) list->SetComputeRootDescriptorTable((UINT)gs->tables.uav_params[0], im->uav_gpu);
          });
          create(cb, CmdDispatch{c.x, c.y, c.z});
          dxt::at_replay(cb, [&] { back(DeviceDX12::recording(cb)); });
        });
      }
      const std::vector<u8> got = read_level(d, ids, 0);
      std::string wrong;
      for (i32 row = 0; row < 16 && got.size() == fill.size(); ++row)
        for (i32 x = 0; x < 2; ++x) {
          const bool group = c.bound && x < c.x && row % 4 < c.y && row / 4 < c.z;
          const u8 want[4] = {group ? (u8)(x + 1) : (u8)0x11, group ? (u8)(row % 4 + 1) : (u8)0x11,
                              group ? (u8)(row / 4 + 1) : (u8)0x11, group ? (u8)255 : (u8)0x11};
          if (memcmp(&got[(size_t)(row * 2 + x) * 4], want, 4) != 0)
            wrong += " (" + std::to_string(x) + ", " + std::to_string(row) + ")";
        }
      EXPECT(std::string(c.immediate ? "an immediate" : "a recorded") + (c.bound ? "" : ", unbound,") +
                 " dispatch of " + std::to_string(c.x) +
                 " x " + std::to_string(c.y) + " x " + std::to_string(c.z) +
                 (c.bound ? ": group (x, y, z) writes x + 1, y + 1, z + 1 at (x, y + 4z), the rest keeps 0x11; wrong:"
                          : ": the writes land in the null view, every texel keeps 0x11; wrong:") +
                 (wrong.empty() ? std::string(" none") : wrong),
             got.size() == fill.size() && wrong.empty());
      d->destroy_image(ids);
    }

    // Two immediate dispatches in one batch, the second reading what the first wrote: the group
    // stage fills a 2 x 16 image, the downsample takes every second texel of it into 1 x 8.
    {
      const u32 down = d->cached_compute_state(fx.lib, intern("downsample_mip"));
      ComputeStateDX12* ds = d->compute_state(down);
      i32 src = -1, dst = -1;
      for (i32 i = 0; ds && i < ds->tables.uav_count; ++i) {
        if ((u32)ds->tables.uav_bindings[i] == core::id32("p.src_mip")) src = ds->tables.uav_params[i];
        if ((u32)ds->tables.uav_bindings[i] == core::id32("p.dst_mip")) dst = ds->tables.uav_params[i];
      }
      ImageDesc column = vk_testing::image_desc(PixelFormat::rgba8Unorm, ImageType::image2D, 1, 8);
      column.usage = 3;
      Image ids = 0, half = 0;
      d->create_image(&ids, strip);
      d->create_image(&half, column);
      ImageDX12* im = d->image_record(ids);
      ImageDX12* hm = d->image_record(half);
      std::vector<u8> got;
      if (src >= 0 && dst >= 0 && im && hm) {
        // Both images into the UAV state and back to the states they rest in.
        auto both = [&](bool into) {
          return [=](ID3D12GraphicsCommandList* list) {
            const u32 storage = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
            for (ImageDX12* r : {im, hm})
              DeviceDX12::transition(list, r->resource, into ? r->state : storage, into ? storage : r->state);
          };
        };
        d->upload_begin();
        d->submit_immediate(both(true));
        g_dispatch_tables = {{(UINT)gs->tables.uav_params[0], im->uav_gpu}};
        DeviceDX12::dispatch_binder = bind_dispatch_tables;
        d->compute_dispatch(fx.lib, intern("fx_groups"), 1, 3, 4);
        g_dispatch_tables = {{(UINT)src, im->uav_gpu}, {(UINT)dst, hm->uav_gpu}};
        d->compute_dispatch(fx.lib, intern("downsample_mip"), 1, 1, 1);
        DeviceDX12::dispatch_binder = nullptr;
        d->submit_immediate(both(false));
        d->upload_end();
        got = read_level(d, half, 0);
      }
      // Texel k of the column is texel (0, 2k) of the strip, written by group (0, 2k % 4, 2k / 4).
      bool read = got.size() == 8 * 4;
      for (u32 k = 0; read && k < 8; ++k) {
        const u8 want[4] = {1, (u8)(2 * k % 4 + 1), (u8)(2 * k / 4 + 1), 255};
        read = memcmp(&got[k * 4], want, 4) == 0;
      }
      EXPECT("a second immediate dispatch in the batch reads what the first wrote", read);
      d->destroy_image(ids);
      d->destroy_image(half);
    }
  });

  // The compute state cache keyed by library and function, each changed alone: the library's
  // other function and the same function of another library (whose container is spoiled, so
  // it makes no state) are not handed the first state.
  vorn::test::register_test("render.dx12.program", "the compute state key, one input at a time", [] {
    dxt::RunningDevice r;
    if (dxt::device_skipped(kSuite, r, "the compute state key, one input at a time")) return;
    DeviceDX12* d = r.d;
    dxt::FixtureLibrary a("fixtures: compute key a"), b("fixtures: compute key b", "fx_store");
    if (!a.lib || !b.lib) {
      EXPECT("the fixture libraries read", false);
      return;
    }
    const u32 first = d->cached_compute_state(a.lib, intern("fx_store"));
    const u32 other_function = d->cached_compute_state(a.lib, intern("downsample_mip"));
    u32 other_library = 0;
    {
      vorn::test::LogCapture log(spdlog::level::err);
      other_library = d->cached_compute_state(b.lib, intern("fx_store"));
    }
    EXPECT("the library's other function: a state of its own", first && other_function && other_function != first);
    EXPECT("the same function of another library: not the first library's state", other_library == 0);
    EXPECT("the first pair again: its state", d->cached_compute_state(a.lib, intern("fx_store")) == first &&
                                                   vn::hash::size(d->compute_cache) == 2);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register);

}}  // namespace VORN_UNIT
