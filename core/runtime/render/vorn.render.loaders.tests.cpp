// The render asset loaders through the asset registry: registration, image batches with their
// reloads, atlas reloads behind a stable handle, shader libraries and computes from rows.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

VORN_TEST_SUITE("render.loaders");

namespace {

using namespace vorn;
using namespace vorn::render;

ID32 ldr_id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

// A one-level rgba8 image file of w x h through the image compiler's writer.
std::vector<u8> ldr_image(u32 w, u32 h, u8 fill) {
  std::vector<u8> px((size_t)w * h * 4, fill);
  assets::image::ImageLevel level;
  level.bytes = (u32)px.size();
  level.width = w;
  level.height = h;
  level.depth = 1;
  level.slice_count = 1;
  level.slices[0] = {px.data(), (u32)px.size()};
  vn::Array<u8> out(vn::default_allocator());
  assets::image::write_image(out, (u32)ImageType::image2D, (u32)PixelFormat::rgba8Unorm, 0, 0, 1, &level, 1);
  return std::vector<u8>(out.items, out.items + out.count);
}

// An atlas file over `image` with one rect per name, each 8 wide at x = 8 * index.
std::vector<u8> ldr_atlas(const char* image, std::initializer_list<const char*> names) {
  std::vector<u8> b = {'V', 'O', 'R', 'N', 'A', 'T', 'L', 'S'};
  auto w = [&](u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
  };
  auto f = [&](f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    w(u);
  };
  auto text = [&](const char* s) {
    u32 n = (u32)strlen(s);
    w(n);
    b.insert(b.end(), s, s + n);
    b.insert(b.end(), (4 - n % 4) % 4, 0);
  };
  text(image);
  f(64);
  f(64);
  w((u32)names.size());
  u32 i = 0;
  for (const char* name : names) {
    text(name);
    for (f32 v : {8.0f * i++, 0.0f, 8.0f, 8.0f, 0.0f, 0.0f, 0.0f, 0.0f}) f(v);
    w(0);
    w(0);
    f(0.5f);
    f(0.5f);
  }
  return b;
}

void ldr_run(ID32 type, std::initializer_list<ID32> rows, std::initializer_list<ID32> data) {
  vn::Array<ID32> r(vn::default_allocator()), d(vn::default_allocator());
  for (ID32 id : rows) vn::array::push(r, id);
  for (ID32 id : data) vn::array::push(d, id);
  assets::run_loaders(type, r, d, 0);
}

void loader_registration() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx;
  bool all = true;
  for (ID32 type : {kImageAssetType, kShaderAssetType, kFontFaceAssetType, kFontAssetType, kComputeAssetType,
                    kMaterialInputAssetType, kBasisAssetType, kMaterialAssetType, kAtlasAssetType})
    all = all && assets::has_loader(type);
  EXPECT("init registers the render loaders", all);
  EXPECT("the text style and effect types are left to text",
         !assets::has_loader(core::id32("vorn: type/text.style.asset")));
  register_loaders();
  std::vector<u8> file = ldr_image(2, 2, 9);
  const ID32 kAsset = ldr_id("test: image/once");
  assets::set_parcel_data(kImageAssetType, kAsset, file.data(), file.size());
  u32 before = render::image::count();
  ldr_run(kImageAssetType, {}, {kAsset});
  EXPECT("registering again adds no second loader: one batch, one image",
         fx.device.upload_begins == 1 && render::image::count() == before + 1);
  assets::set_parcel_data(kImageAssetType, kAsset, nullptr, 0);
}

void loader_images() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx;
  std::vector<u8> a = ldr_image(4, 4, 1), b = ldr_image(2, 2, 2), bigger = ldr_image(8, 8, 3), broken = a;
  broken.resize(20);
  const ID32 kA = ldr_id("test: image/a"), kB = ldr_id("test: image/b"), kBad = ldr_id("test: image/bad");
  assets::set_parcel_data(kImageAssetType, kA, a.data(), a.size());
  assets::set_parcel_data(kImageAssetType, kB, b.data(), b.size());
  assets::set_parcel_data(kImageAssetType, kBad, broken.data(), broken.size());
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    ldr_run(kImageAssetType, {}, {kA, kB, kBad});
    EXPECT("a batch shares one upload batch and logs each image's time",
           fx.device.upload_begins == 1 && fx.device.upload_ends == 1 &&
               log.has("vorn / render / image loader / loaded image `test: image/a` took ") && log.has("ms") &&
               log.has("loaded image `test: image/b` took"));
  }
  Image ha = assets::get_handle(kImageAssetType, kA), hb = assets::get_handle(kImageAssetType, kB);
  EXPECT("each image gets its handle; a refused file gets none",
         render::image::valid(ha) && render::image::valid(hb) && ha != hb && assets::get_handle(kImageAssetType, kBad) == 0 &&
             assets::get::image(kA) == ha);
  assets::set_parcel_data(kImageAssetType, kA, bigger.data(), bigger.size());
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    ldr_run(kImageAssetType, {}, {kA});
    i32 size[2];
    render::image::size(ha, size);
    EXPECT("a reload rebuilds the image behind the same handle",
           assets::get_handle(kImageAssetType, kA) == ha && size[0] == 8 && size[1] == 8 &&
               log.has("reloaded image `test: image/a` took"));
  }
  render::image::destroy(ha);
  assets::set_parcel_data(kImageAssetType, kA, a.data(), a.size());
  ldr_run(kImageAssetType, {}, {kA});
  Image again = assets::get_handle(kImageAssetType, kA);
  EXPECT("a loaded asset whose image died is made anew and registered", again != ha && render::image::valid(again));
  for (ID32 id : {kA, kB, kBad}) assets::set_parcel_data(kImageAssetType, id, nullptr, 0);
}

void loader_atlases() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx;
  Image sheet = 0;
  u8 px[4] = {};
  render::image::create_from_data(sheet, px, 4, 1, 1, PixelFormat::rgba8Unorm, 0);
  assets::set_handle(kImageAssetType, ldr_id("test: image/sheet"), sheet);
  const ID32 kAtlas = ldr_id("test: atlas/sheet");
  std::vector<u8> first = ldr_atlas("test: image/sheet", {"a", "b"});
  std::vector<u8> second = ldr_atlas("test: image/sheet", {"c", "d", "e"});
  assets::set_parcel_data(kAtlasAssetType, kAtlas, first.data(), first.size());
  ldr_run(kAtlasAssetType, {}, {kAtlas});
  Atlas held = assets::get_handle(kAtlasAssetType, kAtlas);
  EXPECT("the first load registers the atlas", atlas::valid(held) && atlas::rect_count(held) == 2 &&
                                                   atlas::get_image(held) == sheet);
  assets::set_parcel_data(kAtlasAssetType, kAtlas, second.data(), second.size());
  ldr_run(kAtlasAssetType, {}, {kAtlas});
  EXPECT("a reload keeps the old handle valid, now showing the new atlas",
         assets::get_handle(kAtlasAssetType, kAtlas) == held && atlas::valid(held) && atlas::rect_count(held) == 3 &&
             atlas::rect_exists(held, ldr_id("e")) && !atlas::rect_exists(held, ldr_id("a")));
  EXPECT("the replaced atlas is freed", parray<AtlasData*>::size(fx.r->_atlases) == 1);
  atlas::destroy(held);
  assets::set_parcel_data(kAtlasAssetType, kAtlas, first.data(), first.size());
  ldr_run(kAtlasAssetType, {}, {kAtlas});
  Atlas now = assets::get_handle(kAtlasAssetType, kAtlas);
  EXPECT("a reload over a dead handle points the asset at the new atlas",
         now != held && atlas::valid(now) && atlas::rect_count(now) == 2 &&
             parray<AtlasData*>::size(fx.r->_atlases) == 1);
  std::vector<u8> broken = second;
  broken.resize(30);
  assets::set_parcel_data(kAtlasAssetType, kAtlas, broken.data(), broken.size());
  {
    vorn::test::LogCapture log(spdlog::level::err);
    ldr_run(kAtlasAssetType, {}, {kAtlas});
    EXPECT("a refused reload keeps the atlas as it was",
           assets::get_handle(kAtlasAssetType, kAtlas) == now && atlas::rect_count(now) == 2 &&
               log.has("refused an atlas file"));
  }
  assets::set_parcel_data(kAtlasAssetType, kAtlas, nullptr, 0);
}

const std::string kLdrComputeRowType =
    "block = { fields = [ { name = \"library\" type = \"id32\" } { name = \"function\" type = \"id32\" }\n"
    "  { name = \"blocks\" type = \"[id32]\" } ] }";

void loader_shaders_and_computes() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx(false);
  render::test::intern_basis_names();
  ldr_id("compute");
  std::vector<uint8_t> library = render::test::basis_library_bytes();
  const ID32 kLib = render::test::kBasisLib;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    ldr_run(kShaderAssetType, {}, {kLib});
    EXPECT("a library without bytes is logged and skipped",
           log.has("vorn / render / shaders loader / no data for `test: shader/basis` (length=0)") &&
               zede_library(kLib) == nullptr);
  }
  assets::set_parcel_data(kShaderAssetType, kLib, library.data(), library.size());
  ldr_run(kShaderAssetType, {}, {kLib});
  const ZEDELibrary* first = zede_library(kLib);
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    ldr_run(kShaderAssetType, {}, {kLib});
    EXPECT("a second load redefines the library and logs the reload",
           first && zede_library(kLib) && log.has("reloaded shader library `test: shader/basis` (") &&
               log.has(std::to_string(library.size()) + " bytes)"));
  }

  std::vector<u8> block_bytes = render::test::shared_block_bytes();
  const ID32 kBlock = ldr_id("test: material_input/shared");
  define_material_input_block(kBlock, block_bytes.data(), block_bytes.size());
  ID32 type = ldr_id("test: block/compute");
  blocks::set_write_kind(blocks::BlockFieldModifiedKind::set);
  if (!blocks::has_block(type)) blocks::define(type, kLdrComputeRowType.data(), kLdrComputeRowType.size());
  blocks::BlockStruct rows = blocks::create(type);
  assets::register_asset_block(kComputeAssetType, rows, false);
  const ID32 kCompute = ldr_id("test: compute/blur"), kBare = ldr_id("test: compute/bare");
  blocks::BlockInstance inst = blocks::add(rows, kCompute);
  auto fi = [&](const char* key) { return blocks::get_field_index(rows, core::id32(key)); };
  blocks::field_set<u32>(rows, inst, fi("library"), 0, kLib);
  blocks::field_set<u32>(rows, inst, fi("function"), 0, core::id32("cs"));
  blocks::field_array_resize(rows, inst, fi("blocks"), 2);
  blocks::field_set<u32>(rows, inst, fi("blocks"), 0, ldr_id("test: material_input/missing"));
  blocks::field_set<u32>(rows, inst, fi("blocks"), 1, kBlock);
  blocks::BlockInstance bare = blocks::add(rows, kBare);
  blocks::field_set<u32>(rows, bare, fi("library"), 0, kLib);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    ldr_run(kComputeAssetType, {kCompute, kBare}, {});
    const ComputeData* c = compute_data(kCompute);
    EXPECT("a compute row defines the compute with the blocks found; a missing one is logged and left out",
           c && c->library == kLib && c->function == core::id32("cs") && c->blocks.count == 1 &&
               c->blocks.items[0] == get_material_input_block(kBlock) &&
               log.has("loading compute `test: compute/blur` with block inputs that weren't valid/found!"));
    EXPECT("a row without \"function\" asks for the function \"compute\"",
           compute_data(kBare) == nullptr && log.has("`test: compute/bare` refused: no function `compute`"));
  }
  blocks::destroy(rows);
  assets::set_parcel_data(kShaderAssetType, kLib, nullptr, 0);
}

}  // namespace

static void register_render_loaders() {
  vorn::test::register_test("render.loaders", "registration", loader_registration);
  vorn::test::register_test("render.loaders", "image batches and reloads", loader_images);
  vorn::test::register_test("render.loaders", "atlas reloads", loader_atlases);
  vorn::test::register_test("render.loaders", "shader libraries and computes", loader_shaders_and_computes);
}
VORN_TEST_REGISTRAR(register_render_loaders);
