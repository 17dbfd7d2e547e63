// "render.materials": materials made from the fixture basis on the recording device (own
// buffers and value copies, writes reaching the buffer, destruction), creation by name and alt,
// alt switches, clones, the material instance file with its refusals, and material asset rows
// with their reloads.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.basis.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.materials");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

// "VORNMATI" bytes: header, then the given records.
MatBytes mat_instance(ID32 basis, u32 source, u32 back, u32 front, i32 count) {
  MatBytes m;
  m.raw("VORNMATI", 8).u(basis).u(source).u(back).u(front).u((u32)count);
  return m;
}

// ---------------------------------------------------------------------------

void materials_from_a_basis() {
  RenderLeakWatch watch;
  {
    MaterialFixture x;
    BasisData* b = basis_data(x.basis);
    EXPECT("the fixture basis is defined", b != nullptr);
    if (!b) return;
    Material warm = 0;  // grows the pool once, so that what follows compares like with like
    create_material_from_basis(warm, *x.f.r, x.basis);
    Material warm2 = 0;
    create_material_from_basis(warm2, *x.f.r, x.basis);
    material::destroy(warm);
    material::destroy(warm2);
    size_t live = watch.live->size();
    u32 buffers = x.f.device.live_input_buffers();
    Material m = 0, n = 0;
    create_material_from_basis(m, *x.f.r, x.basis);
    create_material_from_basis(n, *x.f.r, x.basis);
    MaterialData* md = material::data(m);
    MaterialData* nd = material::data(n);
    EXPECT("two live materials", m && n && m != n && md && nd && material::valid(m));
    if (!md || !nd) return;
    bool same_inputs = md->inputs.count == b->inputs.count;
    for (u64 i = 0; same_inputs && i < b->inputs.count; ++i) {
      const MaterialInput& mi = md->inputs.items[i];
      const MaterialInput& bi = b->inputs.items[i];
      same_inputs = mi.name == bi.name && mi.type == bi.type && mi.count == bi.count && mi.values != bi.values &&
                    memcmp(mi.values, bi.values, (size_t)bi.element_size * material_input_elements(bi)) == 0;
    }
    EXPECT("every basis input in order, with its own copy of the values", same_inputs);
    bool own = md->slots.count == b->slots.count && md->slots.count == 4;
    for (u64 i = 0; own && i < md->slots.count; ++i) {
      InputBuffer mb = md->slots.items[i].buffer, nb = nd->slots.items[i].buffer;
      own = md->bindings.items[i].shared ? (mb == b->slots.items[i].buffer && mb == nb && mb != 0)
                                          : (mb != 0 && nb != 0 && mb != nb && b->slots.items[i].buffer == 0);
    }
    EXPECT("each material owns a buffer per unshared slot and shares the block's", own);
    EXPECT("one new buffer per unshared slot and material", x.f.device.live_input_buffers() == buffers + 6);

    MaterialInput* tint = material::find_input(m, core::id32("tint"));
    EXPECT("the input is bound to its block's buffer with the values written",
           tint && tint->buffer != 0 &&
               fixture_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({1, 0.5f, 0.25f, 1}));
    f32 red[4] = {1, 0, 0, 0.5f};
    if (tint) material_input_write(*tint, red);
    EXPECT("a write changes the copy and the buffer, not the basis or the other material",
           tint && fixture_floats(tint) == std::vector<f32>({1, 0, 0, 0.5f}) &&
               fixture_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({1, 0, 0, 0.5f}) &&
               fixture_floats(material::find_input(n, core::id32("tint"))) == std::vector<f32>({1, 0.5f, 0.25f, 1}));
    MaterialInput none;
    material_input_write(none, red);
    EXPECT("an input of no type takes nothing", none.values == nullptr);
    EXPECT("an absent input is not found", material::find_input(m, core::id32("nothing")) == nullptr);

    material::destroy(m);
    material::destroy(n);
    EXPECT("destruction frees the buffers and the records",
           !material::valid(m) && material::find_input(m, core::id32("tint")) == nullptr &&
               x.f.device.live_input_buffers() == buffers && watch.live->size() == live);
    material::destroy(m);
    EXPECT("a stale handle changes nothing", parray<MaterialData*>::size(x.f.r->_materials) == 0 &&
                                                 x.f.device.live_input_buffers() == buffers);
    Material kept = 0;
    create_material_from_basis(kept, *x.f.r, x.basis);
    EXPECT("a material left at shutdown", material::valid(kept));
  }
  EXPECT("shutdown frees live materials", watch.sites().empty());
}

void creation_by_name_and_alts() {
  MaterialFixture x;
  const ID32 kBase = fixture_id("test: basis/base");
  const ID32 kDark = fixture_id("dark");
  const ID32 kDerived = fixture_id("test: basis/base.alt.dark");
  backend::RenderStateDesc base = basis_desc();
  base.replace[backend::kBasisReplaces] = {kDark, kDerived};
  base.alt_count = 1;
  MaterialBasis b = define_basis_from(kBase, base);
  backend::RenderStateDesc alt = basis_desc("vs", "plain_fs");
  alt.origin = kBase;
  MaterialBasis a = define_basis_from(kDerived, alt);

  Material m = 0, dark = 0, lost = 77;
  material::create(m, kBase, 0);
  material::create(dark, kBase, kDark);
  EXPECT("by name and by alt", material::data(m) && material::data(m)->basis == b && material::data(dark) &&
                                   material::data(dark)->basis == a);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    material::create(lost, fixture_id("test: basis/none"), 0);
    EXPECT("an unknown basis gives 0 with one line",
           lost == 0 && fixture_line_count(log.text(), "create from basis failed! basis `test: basis/none` isn't found?") == 1);
    Material none = 5;
    create_material_from_basis(none, *x.f.r, 0);
    EXPECT("a dead basis handle gives 0 with a line, no abort",
           none == 0 && fixture_line_count(log.text(), "cannot create a material") == 1);
  }
  EXPECT("the default material is the renderer's fallback", get_default_material() == x.f.r->_fallback_material);

  // Switching among alts.
  MaterialInput* tint = material::find_input(m, core::id32("tint"));
  f32 green[4] = {0, 1, 0, 1};
  if (tint) material_input_write(*tint, green);
  struct SwitchCase {
    const char* what;
    Material material;
    MaterialBasis to;
    bool result;
    MaterialBasis after;
    const char* line;
  };
  const SwitchCase kSwitchCases[] = {
      {"to the current basis: true without work", m, b, true, b, nullptr},
      {"to an alt of the same base", m, a, true, a, nullptr},
      {"back to the base", m, b, true, b, nullptr},
      {"to an unrelated basis: refused with a warning", m, x.basis, false, b,
       "set basis `test: basis/mat` is not an alt of `test: basis/base`, ignoring"},
      {"to a dead basis", m, 0x7fffffu, false, b, nullptr},
      {"for a dead material", 0x00abcdefu, a, false, 0, nullptr},
  };
  for (const SwitchCase& c : kSwitchCases) {
    vorn::test::LogCapture log(spdlog::level::warn);
    bool got = material::set_basis(c.material, c.to);
    MaterialData* d = material::data(c.material);
    EXPECT(c.what, got == c.result && (d ? d->basis : 0) == c.after &&
                       (c.line ? fixture_line_count(log.text(), c.line) == 1 : log.text().empty()));
  }
  EXPECT("the values and bindings survive the switches",
         tint && fixture_floats(tint) == std::vector<f32>({0, 1, 0, 1}) && tint->buffer != 0 &&
             fixture_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({0, 1, 0, 1}));
}

void clones() {
  MaterialFixture x;
  Material src = 0, copy = 0;
  create_material_from_basis(src, *x.f.r, x.basis);
  material::set_stencil_references(src, 3, 9);
  material::set_source_id(src, 1234);
  f32 blue[4] = {0, 0, 1, 1};
  f32 rough = 0.875f;
  if (MaterialInput* t = material::find_input(src, core::id32("tint"))) material_input_write(*t, blue);
  if (MaterialInput* r = material::find_input(src, core::id32("rough"))) material_input_write(*r, &rough);
  material_clone(copy, src);
  MaterialData* s = material::data(src);
  MaterialData* c = material::data(copy);
  EXPECT("the clone is a new live material", c && s && copy != src);
  if (!c || !s) return;
  EXPECT("it keeps the stencil references, the source id and the basis",
         c->stencil_back == 3 && c->stencil_front == 9 && c->source_id == 1234 && c->basis == s->basis);
  bool fresh = c->slots.count == s->slots.count;
  for (u64 i = 0; fresh && i < c->slots.count; ++i)
    fresh = c->bindings.items[i].shared ? c->slots.items[i].buffer == s->slots.items[i].buffer
                                        : c->slots.items[i].buffer != s->slots.items[i].buffer && c->slots.items[i].buffer;
  EXPECT("its unshared buffers are new ones", fresh);
  MaterialInput* ct = material::find_input(copy, core::id32("tint"));
  EXPECT("it has the source's values, in its own buffer",
         ct && fixture_floats(ct) == std::vector<f32>({0, 0, 1, 1}) &&
             fixture_floats(material::find_input(copy, core::id32("rough"))) == std::vector<f32>({0.875f}) &&
             ct->buffer != material::find_input(src, core::id32("tint"))->buffer &&
             fixture_buffer_float4(x.f.device, ct->buffer, "surface.tint") == std::vector<f32>({0, 0, 1, 1}));
  f32 white[4] = {1, 1, 1, 1};
  material_input_write(*ct, white);
  EXPECT("writing the clone leaves the source alone",
         fixture_floats(material::find_input(src, core::id32("tint"))) == std::vector<f32>({0, 0, 1, 1}));
  Material dead = 9;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    material_clone(dead, 0x00abcdefu);
    EXPECT("cloning a dead handle gives 0 with a line", dead == 0 && fixture_line_count(log.text(), "cannot clone") == 1);
  }
}

void instance_files() {
  RenderLeakWatch watch;
  MaterialFixture x;
  const ID32 kBasisName = fixture_id("test: basis/mat");
  MatBytes good = mat_instance(kBasisName, 4321, 7, 8, 3);
  good.input("tint", MaterialInputType::float4, 0).f(0.5f).f(0.25f).f(0.125f).f(1);
  good.input("ghost", MaterialInputType::float1, 0).f(3);
  good.input("rough", MaterialInputType::float4, 0).f(1).f(2).f(3).f(4);  // another type: ignored
  Material m = 0;
  load_material_instance(m, good.b.data(), good.b.size());
  MaterialData* d = material::data(m);
  EXPECT("the fixture loads", d && d->basis == x.basis);
  if (!d) return;
  EXPECT("with its stencil references and source id",
         d->stencil_back == 7 && d->stencil_front == 8 && d->source_id == 4321);
  MaterialInput* tint = material::find_input(m, core::id32("tint"));
  EXPECT("its values reach the input and its buffer",
         fixture_floats(tint) == std::vector<f32>({0.5f, 0.25f, 0.125f, 1}) &&
             fixture_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({0.5f, 0.25f, 0.125f, 1}));
  EXPECT("records of unknown inputs or another type are ignored",
         fixture_floats(material::find_input(m, core::id32("rough"))) == std::vector<f32>({0.5f}) &&
             material::find_input(m, core::id32("ghost")) == nullptr);

  i32 pool = parray<MaterialData*>::size(x.f.r->_materials);
  size_t live = watch.live->size();
  struct RefusedFile {
    std::string what;
    std::vector<u8> bytes;
    const char* line;
  };
  std::vector<RefusedFile> refused;
  {
    std::vector<u8> bad = good.b;
    bad[7] = 'b';
    refused.push_back({"another magic", bad, "(magic)"});
  }
  refused.push_back({"129 inputs", mat_instance(kBasisName, 0, 0, 0, 129).b, "too many inputs"});
  refused.push_back({"a negative count", mat_instance(kBasisName, 0, 0, 0, -1).b, "a negative input count"});
  {
    MatBytes m2 = mat_instance(kBasisName, 0, 0, 0, 1);
    m2.input("tint", MaterialInputType::float4, 0).f(1).f(1).f(1).f(1).u(0);
    refused.push_back({"bytes after the last input", m2.b, "bytes after the last input"});
  }
  {
    MatBytes m2 = mat_instance(kBasisName, 0, 0, 0, 1);
    m2.input("tint", MaterialInputType::float4, 2).f(1).f(1).f(1).f(1).f(1).f(1).f(1).f(1);
    m2.b.resize(m2.b.size() - 4);
    refused.push_back({"an element run past the end", m2.b, "instance file refused"});
  }
  refused.push_back({"an unknown basis", mat_instance(fixture_id("test: basis/none"), 0, 0, 0, 0).b,
                     "create from basis failed! basis `test: basis/none` isn't found?"});
  for (size_t cut = 0; cut < good.b.size(); cut += (cut < 32 ? 1 : 4))
    refused.push_back({"cut at " + std::to_string(cut), std::vector<u8>(good.b.begin(), good.b.begin() + (long)cut),
                       "instance file refused"});
  for (const RefusedFile& c : refused) {
    vorn::test::LogCapture log(spdlog::level::err);
    Material got = 99;
    load_material_instance(got, c.bytes.empty() ? (const u8*)"" : c.bytes.data(), c.bytes.size());
    EXPECT(c.what + ": refused with one error line, nothing made or kept",
           got == 0 && fixture_line_count(log.text(), "vorn / render / material /") == 1 &&
               fixture_line_count(log.text(), c.line) == 1 && parray<MaterialData*>::size(x.f.r->_materials) == pool &&
               watch.live->size() == live);
  }
  Material none = 1;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    load_material_instance(none, nullptr, 40);
    EXPECT("null bytes are refused", none == 0 && fixture_line_count(log.text(), "no bytes") == 1);
  }
}


// ---------------------------------------------------------------------------
// Material asset rows

const std::string kMaterialRowType =
    "block = { types = [\n"
    "  { name = \"Input\" fields = [ { name = \"kind\" type = \"id32\" } { name = \"name\" type = \"id32\" }\n"
    "      { name = \"count\" type = \"number\" } { name = \"float\" type = \"number\" } { name = \"float4\" type = \"float4\" } ] } ]\n"
    "  fields = [ { name = \"basis\" type = \"asset\" } { name = \"alt\" type = \"id32\" }\n"
    "    { name = \"stencil_back\" type = \"number\" } { name = \"stencil_front\" type = \"number\" }\n"
    "    { name = \"inputs\" type = \"[.Input]\" } ] }";

struct MatRows {
  blocks::ScopedWriteKind kind{blocks::BlockFieldModifiedKind::set};
  blocks::BlockStruct block = 0;
  MatRows() {
    ID32 type = fixture_id("test: block/material");
    if (!blocks::has_block(type)) blocks::define(type, kMaterialRowType.data(), kMaterialRowType.size());
    block = blocks::create(type);
  }
  ~MatRows() {
    if (block) blocks::destroy(block);
  }
  assets::AssetView add(const char* name) { return assets::AssetView(block, blocks::add(block, fixture_id(name))); }
  static i32 field(const assets::AssetView& v, const char* key) { return blocks::get_field_index(v.block, fixture_id(key)); }
  static void basis(const assets::AssetView& v, ID32 asset) {
    blocks::BlockFieldValue value = blocks::field_value(v.block, v.instance, field(v, "basis"));
    value.as.asset.asset = asset;
    blocks::field_set_value(v.block, v.instance, field(v, "basis"), 0, value);
  }
  static void name(const assets::AssetView& v, const char* key, const char* text) {
    blocks::field_set<u32>(v.block, v.instance, field(v, key), 0, fixture_id(text));
  }
  static void number(const assets::AssetView& v, const char* key, f64 n) {
    blocks::field_set<f64>(v.block, v.instance, field(v, key), 0, n);
  }
  static assets::AssetView inputs(const assets::AssetView& v, i32 n) {
    blocks::field_array_resize(v.block, v.instance, field(v, "inputs"), n);
    return v.object(fixture_id("inputs"), 0);
  }
  static void float4(const assets::AssetView& v, f32 x, f32 y, f32 z, f32 w) {
    blocks::field_set<glm::vec4>(v.block, v.instance, field(v, "float4"), 0, glm::vec4(x, y, z, w));
  }
};

void material_assets_and_reloads() {
  assets::testing::ScopedRegistry registry;
  MaterialFixture x;
  MatRows rows;
  assets::register_asset_block(kMaterialAssetType, rows.block, false);
  const ID32 kAsset = fixture_id("test: material/a");
  assets::AssetView row = rows.add("test: material/a");
  MatRows::basis(row, fixture_id("test: basis/mat"));
  assets::AssetView tint = MatRows::inputs(row, 2);
  MatRows::name(tint, "kind", "float4");
  MatRows::name(tint, "name", "tint");
  MatRows::float4(tint, 0.1f, 0.2f, 0.3f, 0.4f);
  assets::AssetView ghost = row.object(fixture_id("inputs"), 1);
  MatRows::name(ghost, "name", "ghost");
  assets::AssetView lost = rows.add("test: material/lost");
  MatRows::basis(lost, fixture_id("test: basis/none"));

  vn::Array<ID32> ids(vn::default_allocator());
  vn::array::push(ids, kAsset);
  vn::array::push(ids, fixture_id("test: material/lost"));
  Material handle = 0;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    material_loader(kMaterialAssetType, ids);
    handle = assets::get_handle(kMaterialAssetType, kAsset);
    EXPECT("a material asset loads under the asset's handle with stencil 511 and its id as source",
           material::valid(handle) && material::data(handle)->stencil_back == 511 &&
               material::data(handle)->stencil_front == 511 && material::get_source_id(handle) == kAsset);
    EXPECT("its input values are written",
           fixture_floats(material::find_input(handle, core::id32("tint"))) == std::vector<f32>({0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT("an input the basis lacks warns",
           fixture_line_count(log.text(), "trying to set input `ghost` that doesn't exist?") == 1);
    EXPECT("a missing basis is an error and no material",
           fixture_line_count(log.text(), "failed to load material `test: material/lost` from basis `test: basis/none`") ==
                   1 &&
               assets::get_handle(kMaterialAssetType, fixture_id("test: material/lost")) == 0);
  }
  assets::mark_loaded(kMaterialAssetType, kAsset);

  // A script sets two inputs; the asset changes one of them and its stencil references.
  f32 rough = 0.625f;
  f32 tint_script[4] = {9, 9, 9, 9};
  material::set_input(handle, core::id32("rough"), &rough, 4, false);
  material::set_input(handle, core::id32("tint"), tint_script, 16, false);
  MatRows::number(row, "stencil_back", 3);
  MatRows::number(row, "stencil_front", 4);
  MatRows::float4(tint, 0.5f, 0.5f, 0.5f, 0.5f);
  i32 pool = parray<MaterialData*>::size(x.f.r->_materials);
  u32 buffers = x.f.device.live_input_buffers();
  vn::Array<ID32> again(vn::default_allocator());
  vn::array::push(again, kAsset);
  material_loader(kMaterialAssetType, again);
  MaterialData* now = material::data(handle);
  EXPECT("a reload keeps the handle and shows the new row",
         assets::get_handle(kMaterialAssetType, kAsset) == handle && now && now->stencil_back == 3 &&
             now->stencil_front == 4);
  EXPECT("values set at run time are carried over and stay overridden",
         fixture_floats(material::find_input(handle, core::id32("rough"))) == std::vector<f32>({0.625f}) &&
             fixture_floats(material::find_input(handle, core::id32("tint"))) == std::vector<f32>({9, 9, 9, 9}) &&
             now->overridden.count == 2);
  EXPECT("the replaced record and its buffers are freed",
         parray<MaterialData*>::size(x.f.r->_materials) == pool && x.f.device.live_input_buffers() == buffers);
}

void register_material_tests() {
  vorn::test::register_test("render.materials", "materials from a basis", materials_from_a_basis);
  vorn::test::register_test("render.materials", "creation by name, alts and switches", creation_by_name_and_alts);
  vorn::test::register_test("render.materials", "clones", clones);
  vorn::test::register_test("render.materials", "material instance files", instance_files);
  vorn::test::register_test("render.materials", "material assets and reloads", material_assets_and_reloads);
}

}  // namespace

VORN_TEST_REGISTRAR(register_material_tests);

}}  // namespace VORN_UNIT
