// The render asset loaders through the asset registry: registration, image batches with their
// reloads, atlas reloads behind a stable handle, shader libraries and computes from rows.

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.files.tests.h"
#include "core/runtime/render/vorn.render.skeleton.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.skeletal.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.loaders");

namespace {

using namespace vorn;
using namespace vorn::render;

ID32 ldr_id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }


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
  for (ID32 type : {kRenderSetupAssetType, kImageAssetType, kShaderAssetType, kFontFaceAssetType, kFontAssetType,
                    core::id32("vorn: type/text.style.asset"), core::id32("vorn: type/text.effect.asset"),
                    core::id32("vorn: type/text.effect.def.asset"), kComputeAssetType, kMaterialInputAssetType,
                    kBasisAssetType, kMaterialAssetType, kAtlasAssetType})
    all = all && assets::has_loader(type);
  EXPECT("init registers the render loaders", all);
  register_loaders();
  std::vector<u8> file = render::test::image_file_bytes(2, 2, 9);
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
  std::vector<u8> a = render::test::image_file_bytes(4, 4, 1), b = render::test::image_file_bytes(2, 2, 2),
                  bigger = render::test::image_file_bytes(8, 8, 3), broken = a;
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
  std::vector<u8> first = render::test::atlas_file_bytes("test: image/sheet", {"a", "b"});
  std::vector<u8> second = render::test::atlas_file_bytes("test: image/sheet", {"c", "d", "e"});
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
  blocks::ScopedWriteKind kind(blocks::BlockFieldModifiedKind::set);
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


const std::string kLdrSetupRowType =
    "block = { types = [\n"
    "  { name = \"Attr\" fields = [ { name = \"name\" type = \"id32\" } { name = \"format\" type = \"id32\" default = \"float4\" }\n"
    "      { name = \"offset\" type = \"number\" } { name = \"buffer_index\" type = \"number\" }\n"
    "      { name = \"rate\" type = \"id32\" default = \"vertex\" } ] }\n"
    "  { name = \"Layout\" fields = [ { name = \"stride\" type = \"number\" } ] }\n"
    "  { name = \"Format\" fields = [ { name = \"name\" type = \"id32\" } { name = \"attributes\" type = \"[.Attr]\" }\n"
    "      { name = \"layouts\" type = \"[.Layout]\" } ] }\n"
    "  { name = \"Sampler\" fields = [ { name = \"name\" type = \"id32\" } { name = \"address_u\" type = \"id32\" }\n"
    "      { name = \"address_v\" type = \"id32\" } { name = \"address_w\" type = \"id32\" } { name = \"min_filter\" type = \"id32\" }\n"
    "      { name = \"mag_filter\" type = \"id32\" } { name = \"mip_filter\" type = \"id32\" } { name = \"compare\" type = \"boolean\" }\n"
    "      { name = \"compare_function\" type = \"id32\" default = \"less\" } ] }\n"
    "  { name = \"Usage\" fields = [ { name = \"pass\" type = \"id32\" } { name = \"basis\" type = \"id32\" } ] }\n"
    "  { name = \"Target\" fields = [ { name = \"format\" type = \"id32\" } { name = \"samples\" type = \"number\" default = 1 } ] }\n"
    "  { name = \"Pass\" fields = [ { name = \"name\" type = \"id32\" } { name = \"primary\" type = \"boolean\" }\n"
    "      { name = \"on_demand\" type = \"id32\" default = \"none\" } { name = \"color\" type = \"[.Target]\" }\n"
    "      { name = \"depth\" type = \".Target\" } { name = \"stencil\" type = \".Target\" } ] } ]\n"
    "  fields = [ { name = \"vertex_formats\" type = \"[.Format]\" } { name = \"sampler_states\" type = \"[.Sampler]\" }\n"
    "    { name = \"pass_usages\" type = \"[.Usage]\" } { name = \"render_passes\" type = \"[.Pass]\" } ] }";

struct LdrRow {
  assets::AssetView v;
  i32 field(const char* key) const { return blocks::get_field_index(v.block, core::id32(key)); }
  LdrRow& id(const char* key, const char* text) {
    blocks::field_set<u32>(v.block, v.instance, field(key), 0, ldr_id(text));
    return *this;
  }
  LdrRow& num(const char* key, f64 n) {
    blocks::field_set<f64>(v.block, v.instance, field(key), 0, n);
    return *this;
  }
  LdrRow& flag(const char* key, bool on) {
    blocks::BlockFieldValue value = blocks::field_value(v.block, v.instance, field(key));
    value.as.boolean = on ? 1 : 0;
    blocks::field_set_value(v.block, v.instance, field(key), 0, value);
    return *this;
  }
  void resize(const char* key, i32 n) { blocks::field_array_resize(v.block, v.instance, field(key), n); }
  LdrRow at(const char* key, i32 index) const { return LdrRow{v.object(core::id32(key), (u32)index)}; }
};

void loader_render_setup() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx;
  ID32 type = ldr_id("test: block/render_setup");
  blocks::ScopedWriteKind kind(blocks::BlockFieldModifiedKind::set);
  if (!blocks::has_block(type)) blocks::define(type, kLdrSetupRowType.data(), kLdrSetupRowType.size());
  blocks::BlockStruct rows = blocks::create(type);
  assets::register_asset_block(kRenderSetupAssetType, rows, false);
  const ID32 kFirst = ldr_id("test: render_setup/first"), kSecond = ldr_id("test: render_setup/second");
  LdrRow first{assets::AssetView(rows, blocks::add(rows, kFirst))};
  LdrRow second{assets::AssetView(rows, blocks::add(rows, kSecond))};

  first.resize("vertex_formats", 2);
  LdrRow wide = first.at("vertex_formats", 0);
  wide.id("name", "test: vertex/wide");
  wide.resize("attributes", 20);
  wide.resize("layouts", 20);
  for (i32 i = 0; i < 20; ++i) {
    std::string n = "a" + std::to_string(i);
    LdrRow a = wide.at("attributes", i);
    a.id("name", n.c_str()).num("offset", 4 * i + 0.75).num("buffer_index", 1);
    if (i == 1) a.id("format", "float2").id("rate", "instance");
    wide.at("layouts", i).num("stride", 8 * (i + 1));
  }
  first.at("vertex_formats", 1).id("name", "test: vertex/bare");

  first.resize("sampler_states", 1);
  first.at("sampler_states", 0)
      .id("name", "test: sampler/s")
      .id("address_u", "repeat")
      .id("address_v", "mirror_repeat")
      .id("min_filter", "linear")
      .id("mip_filter", "linear")
      .flag("compare", true)
      .id("compare_function", "greater");

  first.resize("pass_usages", 2);
  first.at("pass_usages", 0).id("pass", "test: pass/p").id("basis", "test: basis/b");
  first.at("pass_usages", 1).id("pass", "test: pass/p").id("basis", "test: basis/c");
  second.resize("pass_usages", 1);
  second.at("pass_usages", 0).id("pass", "test: pass/p").id("basis", "test: basis/b");

  first.resize("render_passes", 1);
  LdrRow pass = first.at("render_passes", 0);
  pass.id("name", "test: pass/p").flag("primary", true).id("on_demand", "sync");
  pass.resize("color", 6);
  for (i32 i = 0; i < 6; ++i) pass.at("color", i).id("format", i == 0 ? "rgba16Float" : "rgba8Unorm").num("samples", 4);
  u64 usages_before = fx.r->_pass_usages.count;
  ldr_run(kRenderSetupAssetType, {kFirst, kSecond, ldr_id("test: render_setup/none")}, {});

  VertexFormat vf = get_vertex_format(ldr_id("test: vertex/wide"));
  EXPECT("a format with 20 attributes and 20 layouts keeps the first 16 of each",
         vf.attributes[15].name == ldr_id("a15") && vf.attributes[15].offset == 60 && vf.attributes[15].buffer == 1 &&
             vf.strides[15] == 128 && vf.strides[0] == 8);
  EXPECT("attribute defaults and values: float4 and vertex rate, the float2 instance attribute",
         vf.attributes[0].format == vertex_attribute_format_from_id(core::id32("float4")) && vf.attributes[0].rate == 0 &&
             vf.attributes[1].format == vertex_attribute_format_from_id(core::id32("float2")) &&
             vf.attributes[1].rate == 1 && vf.attributes[1].offset == 4);
  VertexFormat bare = get_vertex_format(ldr_id("test: vertex/bare"));
  bool zero = true;
  for (const VertexAttribute& a : bare.attributes) zero = zero && a.name == 0 && a.format == 0;
  EXPECT("a format without attributes has all 16 slots zero",
         zero && vn::hash::has(fx.r->_vertex_formats, ldr_id("test: vertex/bare")));
  const SamplerStateDesc* s = vn::hash::get_ptr(fx.r->_sampler_states, ldr_id("test: sampler/s"));
  EXPECT("a sampler state maps its address modes, filters and comparison",
         s && s->wrap_u == 1 && s->wrap_v == 2 && s->wrap_w == 0 && s->filter_min == 1 && s->filter_mag == 0 &&
             s->filter_mip == 2 && s->compare == 1 && s->compare_function == 4);
  u32 pb = 0, pc = 0;
  for (const PassUsage& u : fx.r->_pass_usages) {
    pb += u.pass == ldr_id("test: pass/p") && u.basis == ldr_id("test: basis/b");
    pc += u.pass == ldr_id("test: pass/p") && u.basis == ldr_id("test: basis/c");
  }
  EXPECT("the same (pass, basis) pair in two assets is held once",
         pb == 1 && pc == 1 && fx.r->_pass_usages.count == usages_before + 2);
  PassDesc p = get_pass(ldr_id("test: pass/p"));
  EXPECT("a pass with six colour elements has four; no depth gives format 0 and one sample",
         p.valid == 1 && p.primary == 1 && p.on_demand == 2 && p.color_count == 4 &&
             p.colors[0].format == (u32)PixelFormat::rgba16Float && p.colors[3].format == (u32)PixelFormat::rgba8Unorm &&
             p.colors[0].samples == 4 && p.depth.format == 0 && p.depth.samples == 1 && p.stencil.samples == 1);
  blocks::destroy(rows);
}

// A file of `head` then sparse zeros up to `size` bytes; false when the folder takes no sparse file.
bool sparse_file(const std::string& path, const std::string& head, u64 size) {
  std::error_code e;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), e);
  if (!vorn::test::put_file(path, head)) return false;
  std::filesystem::resize_file(path, size, e);
  return !e;
}

// The first bytes of a skeleton or an animation archive: its byte-order mark and its tag.
std::string archive_head(bool skeleton) {
  return std::string(1, '\1') + (skeleton ? std::string(skeletal::kSkeletonTag, skeletal::kSkeletonTagBytes)
                                          : std::string(skeletal::kAnimationTag, skeletal::kAnimationTagBytes));
}

// A PNG of 2 x 2 pixels.
std::string small_png() {
  u64 size = 0;
  const u8 pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  void* png = io::image_encode(io::kImagePng, pixels, 2, 2, 4, io::kPixelUnorm8, &size);
  const std::string bytes((const char*)png, size);
  free(png);
  return bytes;
}

// Every compiler of the development build over one file of a project: a file past its kind's
// source cap is refused from its size, nothing of it read; one within the cap that does not
// begin as its kind does is refused from its first bytes. Each compile that takes the file fails
// with one line naming it and the reason. Good files are read whole, so the count sees reads.
void loader_sources_refused_before_read() {
  assets::register_builtin_compilers();
  using assets::SourceKind;
  const u64 kCap = 1 << 20, kSmall = 8 << 20;
  const std::string skeleton_head = archive_head(true), animation_head = archive_head(false);
  const std::string png_bytes = small_png();
  struct Case {
    const char* what;
    const char* file;
    std::string head;  // the first bytes; sparse zeros follow up to `size`
    SourceKind kind;
    u64 cap;  // 0 keeps the default
    u64 size;
    std::string reason;  // every failure line holds it
    u64 most_read;       // per compile that takes the file
  };
  auto past = [](SourceKind kind, u64 cap) {
    return std::string("more than the ") + assets::source_cap_row(kind).name + " source cap of " + std::to_string(cap) +
           " bytes";
  };
  const Case cases[] = {
      {"a shader library past its cap", "shader/big.emsl", "EMSLMETA", SourceKind::shader_library, kCap, kCap + 1,
       past(SourceKind::shader_library, kCap), 0},
      {"an image past its cap", "art/big.png", png_bytes, SourceKind::image, kCap, kCap + 1, past(SourceKind::image, kCap),
       0},
      {"a face past its cap", "fonts/big.ttf", std::string("\0\1\0\0", 4), SourceKind::font, kCap, kCap + 1,
       past(SourceKind::font, kCap), 0},
      {"a face one byte past the default cap", "fonts/huge.otf", "OTTO", SourceKind::font, 0,
       assets::fontcompiler::kMaxSourceBytes + 1, past(SourceKind::font, assets::fontcompiler::kMaxSourceBytes), 0},
      {"a skeleton archive past its cap", "anim/big.skeleton", skeleton_head, SourceKind::archive, kCap, kCap + 1,
       past(SourceKind::archive, kCap), 0},
      {"an animation archive past its cap", "anim/big.animation", animation_head, SourceKind::archive, kCap, kCap + 1,
       past(SourceKind::archive, kCap), 0},
      {"a settings file past its cap", "data/big.settings.vn", "a = 1\n", SourceKind::vn_text, kCap, kCap + 1,
       past(SourceKind::vn_text, kCap), 0},
      {"a material row past its cap", "data/big.material.vn", "a = 1\n", SourceKind::vn_text, kCap, kCap + 1,
       past(SourceKind::vn_text, kCap), 0},
      {"zeros named as a shader library", "shader/zero.emsl", "", SourceKind::shader_library, 0, kSmall,
       "not a shader library file (no EMSLMETA magic)", 8},
      {"a library of its magic alone", "shader/magic.emsl", "EMSLMETA", SourceKind::shader_library, 0, 16,
       "not a shader library file (no EMSLMETA magic)", 8},
      {"zeros named as an image", "art/zero.png", "", SourceKind::image, 0, kSmall, "not an image the decoders read",
       (u64)io::kImageHeadBytes},
      {"text named as a JPEG", "art/text.jpg", "this is no picture", SourceKind::image, 0, kSmall,
       "not an image the decoders read", (u64)io::kImageHeadBytes},
      {"zeros named as a face", "fonts/zero.ttf", "", SourceKind::font, 0, kSmall,
       "not a font file (no TrueType, OpenType, collection or WOFF tag)", 4},
      {"an animation named as a skeleton", "anim/other.skeleton", animation_head, SourceKind::archive, 0, kSmall,
       "not a skeleton archive", skeletal::kArchiveHeadBytes},
      {"zeros named as an animation", "anim/zero.animation", "", SourceKind::archive, 0, kSmall,
       "not an animation archive", skeletal::kArchiveHeadBytes},
  };
  for (const Case& c : cases) {
    assets::testing::TestDb db;
    render::test::NullRenderer fx;
    vorn::test::TempDir temp;
    const std::string root = temp.at("root"), path = root + "/" + c.file;
    if (!sparse_file(path, c.head, c.size)) {
      VORN_SKIP("render.loaders", c.what, "the temporary folder takes no sparse file");
      continue;
    }
    const u64 saved = assets::source_cap(c.kind);
    if (c.cap) assets::set_source_cap(c.kind, c.cap);
    assets::db::define_root(db.handle, root.c_str(), "", "");
    vorn::test::LogCapture log(spdlog::level::err);
    assets::DevBuildReport report;
    u64 read = 0;
    {
      vorn::test::CountedReads reads(path);
      report = assets::dev_build(db.handle, ldr_id("test: sources refused"));
      read = reads.bytes();
    }
    assets::set_source_cap(c.kind, saved);
    const size_t lines = log.count("failed to compile `" + std::string(c.file) + "`: `" + path + "`");
    const size_t reasons = log.count(c.reason);
    EXPECT(std::string(c.what) + ": every compile of it fails with one line naming it and why (" +
               std::to_string(report.failed) + " failed, " + std::to_string(lines) + " lines, " +
               std::to_string(reasons) + " reasons)" + (lines == (size_t)report.failed ? "" : "\n" + log.text()),
           report.failed >= 1 && report.compiled == 0 && lines == (size_t)report.failed && reasons == lines);
    EXPECT(std::string(c.what) + ": at most " + std::to_string(c.most_read) + " bytes read per compile (" +
               std::to_string(read) + " of " + std::to_string(c.size) + ")",
           read <= c.most_read * (u64)report.failed);
  }
  // Real files of each kind within the default caps compile, read whole.
  skeletal::RawSkeleton joint;
  joint.joints = {{"root", -1, render::test::xf({0, 0, 0})}};
  const std::vector<u8> skeleton = render::test::skeleton_bytes(joint);
  const std::vector<uint8_t> library = render::test::basis_library_bytes();
  const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string face = io::exists(kFace) ? vorn::test::get_file(kFace) : std::string();
  if (face.empty()) VORN_SKIP("render.loaders", "a good face", "fonts-dejavu-core is not installed");
  const struct {
    const char* file;
    std::string bytes;
  } good[] = {
      {"shader/good.emsl", std::string(library.begin(), library.end())},
      {"art/good.png", png_bytes},
      {"data/good.settings.vn", "game = { speed = 2 }\n"},
      {"anim/good.skeleton", std::string(skeleton.begin(), skeleton.end())},
      {"fonts/good.ttf", face},
  };
  for (const auto& g : good) {
    if (g.bytes.empty()) continue;  // the face, not installed
    assets::testing::TestDb db;
    render::test::NullRenderer fx;
    vorn::test::TempDir temp;
    const std::string root = temp.at("root"), path = root + "/" + g.file;
    sparse_file(path, g.bytes, g.bytes.size());
    assets::db::define_root(db.handle, root.c_str(), "", "");
    vorn::test::CountedReads reads(path);
    const assets::DevBuildReport report = assets::dev_build(db.handle, ldr_id("test: sources refused"));
    EXPECT(std::string(g.file) + " compiles and is read whole (" + std::to_string(reads.bytes()) + " bytes read)",
           report.failed == 0 && report.compiled >= 1 && reads.bytes() >= g.bytes.size());
  }
}

// Every compiler of the development build over a file within its kind's cap (1 MiB) at the size
// check, made a sparse GiB right after it (the hook the check calls): each compile that takes it
// fails with one line naming the file, its size and the cap, having read no more than its first
// bytes and the cap and one byte (before, the compile read the whole GiB).
void loader_sources_grown_after_check() {
  assets::register_builtin_compilers();
  using assets::SourceKind;
  const u64 kCap = 1 << 20, kGrownSize = u64(1) << 30;
  const struct {
    const char* file;
    std::string head;
    SourceKind kind;
    u64 head_bytes;  // what the build reads before the compile
  } cases[] = {
      {"shader/grown.emsl", "EMSLMETA", SourceKind::shader_library, 8},
      {"art/grown.png", small_png(), SourceKind::image, (u64)io::kImageHeadBytes},
      {"fonts/grown.ttf", std::string("\0\1\0\0", 4), SourceKind::font, 4},
      {"anim/grown.skeleton", archive_head(true), SourceKind::archive, skeletal::kArchiveHeadBytes},
      {"anim/grown.animation", archive_head(false), SourceKind::archive, skeletal::kArchiveHeadBytes},
      {"data/grown.settings.vn", "a = 1\n", SourceKind::vn_text, 0},
      {"data/grown.material.vn", "a = 1\n", SourceKind::vn_text, 0},
  };
  for (const auto& c : cases) {
    assets::testing::TestDb db;
    render::test::NullRenderer fx;
    vorn::test::TempDir temp;
    const std::string root = temp.at("root"), path = root + "/" + c.file;
    const std::string what = std::string(c.file) + ": ";
    if (!sparse_file(path, c.head, 4096)) {
      VORN_SKIP("render.loaders", (what + "grown after its check").c_str(), "the temporary folder takes no sparse file");
      continue;
    }
    const u64 saved = assets::source_cap(c.kind);
    assets::set_source_cap(c.kind, kCap);
    assets::db::define_root(db.handle, root.c_str(), "", "");
    vorn::test::LogCapture log(spdlog::level::err);
    assets::DevBuildReport report;
    u64 read = 0;
    {
      vorn::test::GrowAfterSizeCheck grow(path, kGrownSize);
      vorn::test::CountedReads reads(path);
      report = assets::dev_build(db.handle, ldr_id("test: sources grown"));
      read = reads.bytes();
    }
    assets::set_source_cap(c.kind, saved);
    const std::string reason = "`" + path + "` is " + std::to_string(kGrownSize) + " bytes, more than the " +
                               assets::source_cap_row(c.kind).name + " source cap of " + std::to_string(kCap) + " bytes";
    const size_t reasons = log.count(reason);
    EXPECT(what + "it grew, and every compile of it fails with one line naming it, its size and the cap (" +
               std::to_string(report.failed) + " failed, " + std::to_string(reasons) + " lines)" +
               (reasons == (size_t)report.failed ? "" : "\n" + log.text()),
           io::file_size(path.c_str()) == (i64)kGrownSize && report.failed >= 1 && report.compiled == 0 &&
               reasons == (size_t)report.failed);
    EXPECT(what + "no more than its first bytes and the cap and one byte read per compile (" + std::to_string(read) +
               " bytes read)",
           read <= (c.head_bytes + kCap + 1) * (u64)report.failed);
  }
}

}  // namespace

static void register_render_loaders() {
  vorn::test::register_test("render.loaders", "registration", loader_registration);
  vorn::test::register_test("render.loaders", "image batches and reloads", loader_images);
  vorn::test::register_test("render.loaders", "atlas reloads", loader_atlases);
  vorn::test::register_test("render.loaders", "shader libraries and computes", loader_shaders_and_computes);
  vorn::test::register_test("render.loaders", "render setup rows", loader_render_setup);
  vorn::test::register_test("render.loaders", "sources past their cap or of other first bytes are refused before they are read",
                            loader_sources_refused_before_read);
  vorn::test::register_test("render.loaders", "a source grown past its cap after its size check is read no further",
                            loader_sources_grown_after_check);
}
VORN_TEST_REGISTRAR(register_render_loaders);

}}  // namespace VORN_UNIT
