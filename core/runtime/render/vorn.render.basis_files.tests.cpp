// "render.basis_files": the basis file reader: a fixture file's header fields, lists and
// default inputs reach the basis, and over-long lists, bad magic, trailing bytes, counts beyond
// the bytes and every cut are refused with one line and nothing defined; an image default, one
// element and an array of two, resolved to its handles.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.basis_files");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

struct BasisFileCounts {
  i32 layers = 1, inputs = 1, blocks = 2, replaces = 1, passes = 1;
  // One more input, "albedo": (image type, sampler name, image asset) per element, when the
  // first element's asset is not 0.
  u32 image[6] = {0, 0, 0, 0, 0, 0};
  i32 image_elements = 1;
  ID32 library = kBasisLib;
};

std::vector<u8> basis_file_bytes(const BasisFileCounts& c = {}) {
  MatBytes m;
  m.raw("VORNMATB", 8);
  m.u(kBasisFormat).u(c.library).u(core::id32("vs")).u(c.library).u(core::id32("fs")).u(0).u(0);
  m.u(1).f(0.5f).f(2.0f).u(1).u(1).u(3).u(1);                   // depth bias, test, write, compare, stencil test
  for (int face = 0; face < 2; ++face) m.u(1).u(2).u(3).u(4).u(0xff).u(0x0f).u(face ? 9 : 8);
  m.u(7).u(1).u(1).u(2).u(3).u(4).u(5).u(6);                   // the colour target
  m.f(0.25f).f(0.5f).f(0.75f).f(1.0f).u(2).u(0).u(0);          // blend colour, cull, winding, instanced
  const bool image = c.image[2] != 0;
  m.u((u32)c.layers).u((u32)c.inputs + (image ? 1 : 0)).u((u32)c.blocks).u((u32)c.replaces).u((u32)c.passes);
  for (i32 i = 0; i < c.layers; ++i) m.u(core::id32("opaque"));
  for (i32 i = 0; i < c.inputs; ++i) m.input("rough", MaterialInputType::float1, 0).f(0.75f);
  if (image) {
    m.input("albedo", MaterialInputType::image, c.image_elements > 1 ? c.image_elements : 0);
    for (i32 e = 0; e < c.image_elements; ++e) m.u(c.image[e * 3]).u(c.image[e * 3 + 1]).u(c.image[e * 3 + 2]);
  }
  for (i32 i = 0; i < c.blocks; ++i) m.u(i == 0 ? core::id32("test: material_input/missing") : core::id32("test: material_input/shared"));
  for (i32 i = 0; i < c.replaces; ++i) m.u(core::id32("shadow")).u(core::id32("test: basis/shadow"));
  for (i32 i = 0; i < c.passes; ++i) m.u(core::id32("main"));
  return m.b;
}

void basis_files() {
  RenderLeakWatch watch;
  MaterialFixture x;
  for (const char* s : {"test: basis/file", "test: material_input/missing", "opaque", "shadow", "main"}) fixture_id(s);
  const ID32 kFile = fixture_id("test: basis/file");
  std::vector<u8> good = basis_file_bytes();
  EXPECT("the header is 200 bytes", good.size() == 200 + 4 + 16 + 8 + 8 + 4);
  MaterialBasis b = 0;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    b = load_basis_file(kFile, good.data(), good.size());
    EXPECT("a block not loaded yet keeps 0 and says so",
           fixture_line_count(log.text(), "block `test: material_input/missing` -> live `0`") == 1 &&
               fixture_line_count(log.text(), "block_count `2`") == 1);
  }
  BasisData* d = basis_data(b);
  EXPECT("the fixture defines the basis", d && get_basis(kFile) == b);
  if (!d) return;
  backend::ColorTarget want{7, 1, 1, 2, 3, 4, 5, 6};
  bool targets = true;
  for (const backend::ColorTarget& t : d->targets) targets = targets && memcmp(&t, &want, sizeof(want)) == 0;
  EXPECT("the file's colour target is in all four targets", targets);
  EXPECT("header fields reach the basis",
         d->cull == 2 && d->winding == 0 && d->instanced == 0 && d->blend_color[2] == 0.75f &&
             d->depth.bias_slope_scale == 2.0f && d->depth.depth_compare == 3 &&
             d->depth.stencil_frontface.reference == 9 && d->depth.stencil_backface.mask_write == 0x0f &&
             d->vertex_format == kBasisFormat);
  EXPECT("lists: layers, the resolved block, replace pairs and pass usages",
         d->layers.count == 1 && d->layers.items[0] == core::id32("opaque") && d->blocks.count == 2 &&
             d->blocks.items[0] == 0 && d->blocks.items[1] == x.block && d->replace.count == 1 &&
             d->replace.items[0].basis == core::id32("test: basis/shadow") && d->pass_usage.count == 1 &&
             d->alts.count == 0 && d->alt_of == 0);
  const MaterialInput* rough = nullptr;
  for (const MaterialInput& in : d->inputs) rough = in.name == core::id32("rough") ? &in : rough;
  EXPECT("a default input replaces the shader default", fixture_floats(rough) == std::vector<f32>({0.75f}));

  const ID32 kRefused = fixture_id("test: basis/refused");
  size_t live = watch.live->size();
  struct BasisFileRefusal {
    std::string what;
    std::vector<u8> bytes;
    const char* line;
  };
  std::vector<BasisFileRefusal> refusals;
  auto with = [](auto edit) {
    BasisFileCounts c;
    edit(c);
    return basis_file_bytes(c);
  };
  refusals.push_back({"33 layers", with([](BasisFileCounts& c) { c.layers = 33; }), "too many layers (33, at most 32)"});
  refusals.push_back({"129 inputs", with([](BasisFileCounts& c) { c.inputs = 129; }), "too many inputs (129, at most 128)"});
  refusals.push_back({"129 blocks", with([](BasisFileCounts& c) { c.blocks = 129; }), "too many blocks (129, at most 128)"});
  refusals.push_back({"17 replace pairs", with([](BasisFileCounts& c) { c.replaces = 17; }),
                      "too many replace pairs (17, at most 16)"});
  refusals.push_back({"17 pass usages", with([](BasisFileCounts& c) { c.passes = 17; }), "too many pass usages"});
  refusals.push_back({"a negative count", with([](BasisFileCounts& c) { c.blocks = -1; }), "a negative block count"});
  {
    std::vector<u8> bad = good;
    bad[7] = 'b';
    refusals.push_back({"another magic", bad, "not a basis file (magic)"});
    bad = good;
    bad.push_back(0);
    refusals.push_back({"a trailing byte", bad, "bytes after the last section"});
    bad = good;
    u32 many = 30;
    memcpy(bad.data() + 180, &many, 4);  // 30 layers claimed, 4 bytes of them present
    refusals.push_back({"counts beyond the bytes", bad, "do not fit in the bytes left"});
  }
  for (size_t cut = 0; cut < good.size(); cut += (cut < 16 || cut > 190 ? 1 : 8))
    refusals.push_back({"cut at " + std::to_string(cut), std::vector<u8>(good.begin(), good.begin() + (long)cut), "refused"});
  for (const BasisFileRefusal& c : refusals) {
    vorn::test::LogCapture log(spdlog::level::err);
    MaterialBasis got = load_basis_file(kRefused, c.bytes.empty() ? (const u8*)"" : c.bytes.data(), c.bytes.size());
    EXPECT(c.what + ": refused with one line, nothing defined or kept",
           got == 0 && get_basis(kRefused) == 0 && fixture_line_count(log.text(), "vorn / render / basis / file") == 1 &&
               fixture_line_count(log.text(), c.line) == 1 && watch.live->size() == live);
  }
}

// A file's image default, (type, sampler name, image asset), reaches the basis as (image handle,
// sampler handle, type): one element, then each of an array of two that the library declares.
void basis_file_image_default() {
  assets::testing::ScopedRegistry registry;
  MaterialFixture x;
  const ID32 asset = fixture_id("test: image/file");
  const ID32 sampler = fixture_id("test: sampler/file");
  assets::set_handle(kImageAssetType, asset, 73);
  SamplerStateDesc sd{};
  sd.name = sampler;
  define_sampler_state(sampler, sd);
  BasisFileCounts c;
  c.image[0] = 6;
  c.image[1] = sampler;
  c.image[2] = asset;
  std::vector<u8> bytes = basis_file_bytes(c);
  BasisData* d = basis_data(load_basis_file(fixture_id("test: basis/file.image"), bytes.data(), bytes.size()));
  const MaterialInput* albedo = nullptr;
  if (d)
    for (const MaterialInput& in : d->inputs) albedo = in.name == core::id32("albedo") ? &in : albedo;
  u32 w[3] = {0, 0, 0};
  if (albedo && albedo->values) memcpy(w, albedo->values, 12);
  EXPECT("the image default holds the image handle, the sampler handle and the type",
         albedo && get_sampler_state(sampler) != 0 && w[0] == 73 && w[1] == get_sampler_state(sampler) && w[2] == 6);

  // An array of two images: each element resolved at its own 12 bytes.
  const ID32 lib = fixture_id("test: shader/basis.images");
  emslc::FunctionInput surface = basis_input("surface", "Surface", 0, {}, {{"albedo", "image2D"}});
  surface.resources[emslc::ResourceKind::ImageAndSampler][0].array = 2;
  emslc::NodePtr module = emslc::testing::module_of("#material input Surface { image2D albedo }\n");
  define_library_bytes(lib, emslc::write_library(*module, {emslc::TargetResult{
                                                              "glsl.450",
                                                              {emslc::testing::glsl_function("vs", "void main() {}"),
                                                               emslc::testing::glsl_function("fs", "void main() {}",
                                                                                             {surface})},
                                                              {}}}));
  const ID32 asset2 = fixture_id("test: image/file.2");
  const ID32 sampler2 = fixture_id("test: sampler/file.2");
  assets::set_handle(kImageAssetType, asset2, 91);
  sd.name = sampler2;
  sd.filter_min = 1;
  define_sampler_state(sampler2, sd);
  BasisFileCounts two;
  two.inputs = two.blocks = two.replaces = 0;
  two.library = lib;
  two.image_elements = 2;
  const u32 triples[6] = {6, sampler, asset, 7, sampler2, asset2};
  memcpy(two.image, triples, sizeof triples);
  bytes = basis_file_bytes(two);
  d = basis_data(load_basis_file(fixture_id("test: basis/file.images"), bytes.data(), bytes.size()));
  albedo = nullptr;
  if (d)
    for (const MaterialInput& in : d->inputs) albedo = in.name == core::id32("albedo") ? &in : albedo;
  u32 got[6] = {0, 0, 0, 0, 0, 0};
  if (albedo && albedo->values && material_input_elements(*albedo) == 2) memcpy(got, albedo->values, 24);
  const u32 want[6] = {73, get_sampler_state(sampler), 6, 91, get_sampler_state(sampler2), 7};
  EXPECT("both elements of an image-array default are resolved",
         get_sampler_state(sampler2) != get_sampler_state(sampler) && memcmp(got, want, sizeof want) == 0);
}

void register_basis_file_tests() {
  vorn::test::register_test("render.basis_files", "basis files", basis_files);
  vorn::test::register_test("render.basis_files", "a file's image default", basis_file_image_default);
}

}  // namespace

VORN_TEST_REGISTRAR(register_basis_file_tests);

}}  // namespace VORN_UNIT
