// "render.materials": materials made from the fixture basis on the recording device (own
// buffers and value copies, writes reaching the buffer, destruction), creation by name and alt,
// alt switches, clones, and the material instance file with its refusals.

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.input.buffer.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "core/runtime/vorn.blocks.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;

const char* g_mat_suite = "render.materials";

void mat_check(const std::string& description, bool ok, const char* expression, int line) {
  vorn::test::check(g_mat_suite, description.c_str(), expression, ok, __FILE__, line);
}
#define MAT_CHECK(description, expr) mat_check((description), static_cast<bool>(expr), #expr, __LINE__)

size_t mat_lines_with(const std::string& text, const std::string& marker) {
  size_t n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) n += line.find(marker) != std::string::npos;
  return n;
}

ID32 mat_id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

std::vector<f32> mat_floats(const MaterialInput* in) {
  std::vector<f32> out;
  if (!in || !in->values) return out;
  for (u32 i = 0; i < in->element_size / 4 * material_input_elements(*in); ++i) {
    f32 v;
    memcpy(&v, in->values + i * 4, 4);
    out.push_back(v);
  }
  return out;
}

// The four floats at a field ("input.field") of an input buffer's row 0 as the device holds them.
std::vector<f32> mat_buffer_float4(backend::DeviceRecording& device, InputBuffer buffer, const char* full) {
  std::vector<f32> out;
  auto* store = device.input_store(buffer);
  if (!store) return out;
  for (const InputField& fl : store->vars) {
    if (fl.full_name == core::hash_32(full, strlen(full))) {
      out.resize(4);
      memcpy(out.data(), store->ring.source.items + fl.offset, 16);
    }}
  return out;
}

struct MatFixture {
  RecordingRenderer f{false};
  MaterialBasis basis = 0;
  MaterialInputBlock block = 0;
  MatFixture() {
    load_basis_fixture();
    std::vector<u8> bytes = shared_block_bytes();
    define_material_input_block(mat_id("test: material_input/shared"), bytes.data(), bytes.size());
    block = get_material_input_block(mat_id("test: material_input/shared"));
    backend::RenderStateDesc d = basis_desc();
    d.blocks[0] = block;
    d.block_count = 1;
    basis = define_basis_from(mat_id("test: basis/mat"), d);
  }
};

// "VORNMATI" bytes: header, then the given records.
MatBytes mat_instance(ID32 basis, u32 source, u32 back, u32 front, i32 count) {
  MatBytes m;
  m.raw("VORNMATI", 8).u(basis).u(source).u(back).u(front).u((u32)count);
  return m;
}

// ---------------------------------------------------------------------------

void materials_from_a_basis() {
  g_mat_suite = "render.materials";
  RenderLeakWatch watch;
  {
    MatFixture x;
    BasisData* b = basis_data(x.basis);
    MAT_CHECK("the fixture basis is defined", b != nullptr);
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
    MAT_CHECK("two live materials", m && n && m != n && md && nd && material::valid(m));
    if (!md || !nd) return;
    bool same_inputs = md->inputs.count == b->inputs.count;
    for (u64 i = 0; same_inputs && i < b->inputs.count; ++i) {
      const MaterialInput& mi = md->inputs.items[i];
      const MaterialInput& bi = b->inputs.items[i];
      same_inputs = mi.name == bi.name && mi.type == bi.type && mi.count == bi.count && mi.values != bi.values &&
                    memcmp(mi.values, bi.values, (size_t)bi.element_size * material_input_elements(bi)) == 0;
    }
    MAT_CHECK("every basis input in order, with its own copy of the values", same_inputs);
    bool own = md->slots.count == b->slots.count && md->slots.count == 4;
    for (u64 i = 0; own && i < md->slots.count; ++i) {
      InputBuffer mb = md->slots.items[i].buffer, nb = nd->slots.items[i].buffer;
      own = md->bindings.items[i].shared ? (mb == b->slots.items[i].buffer && mb == nb && mb != 0)
                                          : (mb != 0 && nb != 0 && mb != nb && b->slots.items[i].buffer == 0);
    }
    MAT_CHECK("each material owns a buffer per unshared slot and shares the block's", own);
    MAT_CHECK("one new buffer per unshared slot and material", x.f.device.live_input_buffers() == buffers + 6);

    MaterialInput* tint = material::find_input(m, core::id32("tint"));
    MAT_CHECK("the input is bound to its block's buffer with the values written",
              tint && tint->buffer != 0 &&
                  mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({1, 0.5f, 0.25f, 1}));
    f32 red[4] = {1, 0, 0, 0.5f};
    if (tint) material_input_write(*tint, red);
    MAT_CHECK("a write changes the copy and the buffer, not the basis or the other material",
              tint && mat_floats(tint) == std::vector<f32>({1, 0, 0, 0.5f}) &&
                  mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({1, 0, 0, 0.5f}) &&
                  mat_floats(material::find_input(n, core::id32("tint"))) == std::vector<f32>({1, 0.5f, 0.25f, 1}));
    MaterialInput none;
    material_input_write(none, red);
    MAT_CHECK("an input of no type takes nothing", none.values == nullptr);
    MAT_CHECK("an absent input is not found", material::find_input(m, core::id32("nothing")) == nullptr);

    material::destroy(m);
    material::destroy(n);
    MAT_CHECK("destruction frees the buffers and the records",
              !material::valid(m) && material::find_input(m, core::id32("tint")) == nullptr &&
                  x.f.device.live_input_buffers() == buffers && watch.live->size() == live);
    material::destroy(m);
    MAT_CHECK("a stale handle changes nothing", parray<MaterialData*>::size(x.f.r->_materials) == 0 &&
                                                    x.f.device.live_input_buffers() == buffers);
    Material kept = 0;
    create_material_from_basis(kept, *x.f.r, x.basis);
    MAT_CHECK("a material left at shutdown", material::valid(kept));
  }
  MAT_CHECK("shutdown frees live materials", watch.sites().empty());
}

void creation_by_name_and_alts() {
  g_mat_suite = "render.materials";
  MatFixture x;
  const ID32 kBase = mat_id("test: basis/base");
  const ID32 kDark = mat_id("dark");
  const ID32 kDerived = mat_id("test: basis/base.alt.dark");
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
  MAT_CHECK("by name and by alt", material::data(m) && material::data(m)->basis == b && material::data(dark) &&
                                      material::data(dark)->basis == a);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    material::create(lost, mat_id("test: basis/none"), 0);
    MAT_CHECK("an unknown basis gives 0 with one line",
              lost == 0 && mat_lines_with(log.text(), "create from basis failed! basis `test: basis/none` isn't found?") == 1);
    Material none = 5;
    create_material_from_basis(none, *x.f.r, 0);
    MAT_CHECK("a dead basis handle gives 0 with a line, no abort",
              none == 0 && mat_lines_with(log.text(), "cannot create a material") == 1);
  }
  MAT_CHECK("the default material is the renderer's fallback", get_default_material() == x.f.r->_fallback_material);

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
    MAT_CHECK(c.what, got == c.result && (d ? d->basis : 0) == c.after &&
                          (c.line ? mat_lines_with(log.text(), c.line) == 1 : log.text().empty()));
  }
  MAT_CHECK("the values and bindings survive the switches",
            tint && mat_floats(tint) == std::vector<f32>({0, 1, 0, 1}) && tint->buffer != 0 &&
                mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({0, 1, 0, 1}));
}

void clones() {
  g_mat_suite = "render.materials";
  MatFixture x;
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
  MAT_CHECK("the clone is a new live material", c && s && copy != src);
  if (!c || !s) return;
  MAT_CHECK("it keeps the stencil references, the source id and the basis",
            c->stencil_back == 3 && c->stencil_front == 9 && c->source_id == 1234 && c->basis == s->basis);
  bool fresh = c->slots.count == s->slots.count;
  for (u64 i = 0; fresh && i < c->slots.count; ++i)
    fresh = c->bindings.items[i].shared ? c->slots.items[i].buffer == s->slots.items[i].buffer
                                        : c->slots.items[i].buffer != s->slots.items[i].buffer && c->slots.items[i].buffer;
  MAT_CHECK("its unshared buffers are new ones", fresh);
  MaterialInput* ct = material::find_input(copy, core::id32("tint"));
  MAT_CHECK("it has the source's values, in its own buffer",
            ct && mat_floats(ct) == std::vector<f32>({0, 0, 1, 1}) &&
                mat_floats(material::find_input(copy, core::id32("rough"))) == std::vector<f32>({0.875f}) &&
                ct->buffer != material::find_input(src, core::id32("tint"))->buffer &&
                mat_buffer_float4(x.f.device, ct->buffer, "surface.tint") == std::vector<f32>({0, 0, 1, 1}));
  f32 white[4] = {1, 1, 1, 1};
  material_input_write(*ct, white);
  MAT_CHECK("writing the clone leaves the source alone",
            mat_floats(material::find_input(src, core::id32("tint"))) == std::vector<f32>({0, 0, 1, 1}));
  Material dead = 9;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    material_clone(dead, 0x00abcdefu);
    MAT_CHECK("cloning a dead handle gives 0 with a line", dead == 0 && mat_lines_with(log.text(), "cannot clone") == 1);
  }
}

void instance_files() {
  g_mat_suite = "render.materials";
  RenderLeakWatch watch;
  MatFixture x;
  const ID32 kBasisName = mat_id("test: basis/mat");
  MatBytes good = mat_instance(kBasisName, 4321, 7, 8, 3);
  good.input("tint", MaterialInputType::float4, 0).f(0.5f).f(0.25f).f(0.125f).f(1);
  good.input("ghost", MaterialInputType::float1, 0).f(3);
  good.input("rough", MaterialInputType::float4, 0).f(1).f(2).f(3).f(4);  // another type: ignored
  Material m = 0;
  load_material_instance(m, good.b.data(), good.b.size());
  MaterialData* d = material::data(m);
  MAT_CHECK("the fixture loads", d && d->basis == x.basis);
  if (!d) return;
  MAT_CHECK("with its stencil references and source id",
            d->stencil_back == 7 && d->stencil_front == 8 && d->source_id == 4321);
  MaterialInput* tint = material::find_input(m, core::id32("tint"));
  MAT_CHECK("its values reach the input and its buffer",
            mat_floats(tint) == std::vector<f32>({0.5f, 0.25f, 0.125f, 1}) &&
                mat_buffer_float4(x.f.device, tint->buffer, "surface.tint") == std::vector<f32>({0.5f, 0.25f, 0.125f, 1}));
  MAT_CHECK("records of unknown inputs or another type are ignored",
            mat_floats(material::find_input(m, core::id32("rough"))) == std::vector<f32>({0.5f}) &&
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
  refused.push_back({"an unknown basis", mat_instance(mat_id("test: basis/none"), 0, 0, 0, 0).b,
                     "create from basis failed! basis `test: basis/none` isn't found?"});
  for (size_t cut = 0; cut < good.b.size(); cut += (cut < 32 ? 1 : 4))
    refused.push_back({"cut at " + std::to_string(cut), std::vector<u8>(good.b.begin(), good.b.begin() + (long)cut),
                       "instance file refused"});
  for (const RefusedFile& c : refused) {
    vorn::test::LogCapture log(spdlog::level::err);
    Material got = 99;
    load_material_instance(got, c.bytes.empty() ? (const u8*)"" : c.bytes.data(), c.bytes.size());
    MAT_CHECK(c.what + ": refused with one error line, nothing made or kept",
              got == 0 && mat_lines_with(log.text(), "vorn / render / material /") == 1 &&
                  mat_lines_with(log.text(), c.line) == 1 && parray<MaterialData*>::size(x.f.r->_materials) == pool &&
                  watch.live->size() == live);
  }
  Material none = 1;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    load_material_instance(none, nullptr, 40);
    MAT_CHECK("null bytes are refused", none == 0 && mat_lines_with(log.text(), "no bytes") == 1);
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
  blocks::BlockStruct block = 0;
  MatRows() {
    ID32 type = mat_id("test: block/material");
    blocks::set_write_kind(blocks::BlockFieldModifiedKind::set);
    if (!blocks::has_block(type)) blocks::define(type, kMaterialRowType.data(), kMaterialRowType.size());
    block = blocks::create(type);
  }
  ~MatRows() {
    if (block) blocks::destroy(block);
  }
  assets::AssetView add(const char* name) { return assets::AssetView(block, blocks::add(block, mat_id(name))); }
  static i32 field(const assets::AssetView& v, const char* key) { return blocks::get_field_index(v.block, mat_id(key)); }
  static void basis(const assets::AssetView& v, ID32 asset) {
    blocks::BlockFieldValue value = blocks::field_value(v.block, v.instance, field(v, "basis"));
    value.as.asset.asset = asset;
    blocks::field_set_value(v.block, v.instance, field(v, "basis"), 0, value);
  }
  static void name(const assets::AssetView& v, const char* key, const char* text) {
    blocks::field_set<u32>(v.block, v.instance, field(v, key), 0, mat_id(text));
  }
  static void number(const assets::AssetView& v, const char* key, f64 n) {
    blocks::field_set<f64>(v.block, v.instance, field(v, key), 0, n);
  }
  static assets::AssetView inputs(const assets::AssetView& v, i32 n) {
    blocks::field_array_resize(v.block, v.instance, field(v, "inputs"), n);
    return v.object(mat_id("inputs"), 0);
  }
  static void float4(const assets::AssetView& v, f32 x, f32 y, f32 z, f32 w) {
    blocks::field_set<glm::vec4>(v.block, v.instance, field(v, "float4"), 0, glm::vec4(x, y, z, w));
  }
};

void material_assets_and_reloads() {
  g_mat_suite = "render.materials";
  assets::testing::ScopedRegistry registry;
  MatFixture x;
  MatRows rows;
  assets::register_asset_block(kMaterialAssetType, rows.block, false);
  const ID32 kAsset = mat_id("test: material/a");
  assets::AssetView row = rows.add("test: material/a");
  MatRows::basis(row, mat_id("test: basis/mat"));
  assets::AssetView tint = MatRows::inputs(row, 2);
  MatRows::name(tint, "kind", "float4");
  MatRows::name(tint, "name", "tint");
  MatRows::float4(tint, 0.1f, 0.2f, 0.3f, 0.4f);
  assets::AssetView ghost = row.object(mat_id("inputs"), 1);
  MatRows::name(ghost, "name", "ghost");
  assets::AssetView lost = rows.add("test: material/lost");
  MatRows::basis(lost, mat_id("test: basis/none"));

  vn::Array<ID32> ids(vn::default_allocator());
  vn::array::push(ids, kAsset);
  vn::array::push(ids, mat_id("test: material/lost"));
  Material handle = 0;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    material_loader(kMaterialAssetType, ids);
    handle = assets::get_handle(kMaterialAssetType, kAsset);
    MAT_CHECK("a material asset loads under the asset's handle with stencil 511 and its id as source",
              material::valid(handle) && material::data(handle)->stencil_back == 511 &&
                  material::data(handle)->stencil_front == 511 && material::get_source_id(handle) == kAsset);
    MAT_CHECK("its input values are written",
              mat_floats(material::find_input(handle, core::id32("tint"))) == std::vector<f32>({0.1f, 0.2f, 0.3f, 0.4f}));
    MAT_CHECK("an input the basis lacks warns",
              mat_lines_with(log.text(), "trying to set input `ghost` that doesn't exist?") == 1);
    MAT_CHECK("a missing basis is an error and no material",
              mat_lines_with(log.text(), "failed to load material `test: material/lost` from basis `test: basis/none`") ==
                      1 &&
                  assets::get_handle(kMaterialAssetType, mat_id("test: material/lost")) == 0);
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
  MAT_CHECK("a reload keeps the handle and shows the new row",
            assets::get_handle(kMaterialAssetType, kAsset) == handle && now && now->stencil_back == 3 &&
                now->stencil_front == 4);
  MAT_CHECK("values set at run time are carried over and stay overridden",
            mat_floats(material::find_input(handle, core::id32("rough"))) == std::vector<f32>({0.625f}) &&
                mat_floats(material::find_input(handle, core::id32("tint"))) == std::vector<f32>({9, 9, 9, 9}) &&
                now->overridden.count == 2);
  MAT_CHECK("the replaced record and its buffers are freed",
            parray<MaterialData*>::size(x.f.r->_materials) == pool && x.f.device.live_input_buffers() == buffers);
}

// ---------------------------------------------------------------------------
// Input access

void input_access() {
  g_mat_suite = "render.material_access";
  MatFixture x;
  if (strings::initialized())
    for (const char* s : {"_hidden", "a._b", "albedo_flags", "other_flags", "vorn: image/a"}) strings::add(s);
  Material m = 0;
  create_material_from_basis(m, *x.f.r, x.basis);
  MaterialData* d = material::data(m);
  MAT_CHECK("a material", d != nullptr);
  if (!d) return;

  f32 v[4] = {1, 2, 3, 4};
  material::set_input(m, core::id32("tint"), v, 16, false);
  material::set_input(m, core::id32("tint"), v, 16, false);
  MAT_CHECK("a float4 write of 16 bytes is marked once",
            mat_floats(material::find_input(m, core::id32("tint"))) == std::vector<f32>({1, 2, 3, 4}) &&
                d->overridden.count == 1 && d->overridden.items[0] == core::id32("tint"));
  {
    vorn::test::LogCapture log(spdlog::level::err);
    f32 one = 7;
    material::set_input(m, core::id32("tint"), &one, 4, false);
    material::set_input(m, core::id32("nothing"), &one, 4, true);
    MAT_CHECK("another element size or an absent input writes nothing",
              mat_floats(material::find_input(m, core::id32("tint"))) == std::vector<f32>({1, 2, 3, 4}) &&
                  d->overridden.count == 1 && mat_lines_with(log.text(), "holds 16-byte elements, not 4") == 1);
    u32 word = 5;
    material::set_input_typed<u32>(x.f.r ? m : 0, core::id32("page_radius"), &word);
    BasisData* b = basis_data(x.basis);
    std::string expect = "tried to set missing input `<unknown>` (" + std::to_string(core::id32("page_radius")) +
                         ") in mat " + std::to_string(m) + " of type `test: basis/mat` (" + std::to_string(b->name) + ")";
    MAT_CHECK("the typed setter reports a missing input", mat_lines_with(log.text(), expect) == 1);
  }

  // Images: the fixture's albedo holds one element; give a material one of four and a float
  // input to refuse.
  MaterialInput* albedo = material::find_input(m, core::id32("albedo"));
  MAT_CHECK("the image input", albedo && albedo->type == MaterialInputType::image);
  if (!albedo) return;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    material::set_input_image(m, core::id32("albedo"), 42);
    material::set_input_image(m, core::id32("rough"), 42);
    material::set_input_image(m, core::id32("nothing"), 42);
    MAT_CHECK("an image lands in the first word and is read back", material::get_input_image(m, core::id32("albedo")) == 42);
    MAT_CHECK("a non-image input warns and keeps its value",
              mat_lines_with(log.text(), "input `rough` on `<unknown>` is not an image, ignoring set_input_image") == 1 &&
                  mat_floats(material::find_input(m, core::id32("rough"))) == std::vector<f32>({0.5f}));
    MAT_CHECK("an absent one logs at debug level", mat_lines_with(log.text(), "missing image input") == 1);
  }
  // Widen albedo to four elements in place to check the list form.
  vn::Allocator* a = x.f.r->_allocator;
  u8* wide = (u8*)VN_ALLOC(a, 48, 8);
  for (u32 i = 0; i < 12; ++i) {
    u32 w = 100 + i;
    memcpy(wide + i * 4, &w, 4);
  }
  albedo->values = wide;  // owned by the input now; the old copy stays in the material's block
  albedo->count = 4;
  Image three[3] = {7, 8, 9};
  material::set_input_images(m, core::id32("albedo"), three, 3);
  std::vector<u32> words(12);
  memcpy(words.data(), albedo->values, 48);
  MAT_CHECK("three images into four elements change the first words of elements 0 to 2 only",
            words == std::vector<u32>({7, 101, 102, 8, 104, 105, 9, 107, 108, 109, 110, 111}));
  Image five[5] = {1, 2, 3, 4, 5};
  material::set_input_images(m, core::id32("albedo"), five, 5);
  MAT_CHECK("more images than elements change nothing", material::get_input_image(m, core::id32("albedo")) == 7);

  // The input list: hidden names and image flag companions.
  struct ListCase {
    const char* name;
    MaterialInputType type;
  };
  const ListCase kListInputs[] = {{"_hidden", MaterialInputType::float1},
                                  {"a._b", MaterialInputType::float1},
                                  {"albedo_flags", MaterialInputType::uint1},
                                  {"other_flags", MaterialInputType::uint1}};
  for (const ListCase& c : kListInputs) {
    MaterialInput in;
    in.name = core::hash_32(c.name, strlen(c.name));
    in.type = c.type;
    in.element_size = 4;
    in.values = (u8*)VN_ALLOC(a, 4, 8);
    memset(in.values, 0, 4);
    vn::array::push(d->inputs, in);
  }
  vn::Array<ID32> list(vn::default_allocator());
  material::get_input_list(m, list);
  std::vector<ID32> got(list.items, list.items + list.count);
  bool has_other = false, has_hidden = false;
  for (ID32 n : got) {
    has_other = has_other || n == core::id32("other_flags");
    has_hidden = has_hidden || n == core::id32("_hidden") || n == core::id32("a._b") || n == core::id32("albedo_flags");
  }
  if (strings::initialized())
    MAT_CHECK("hidden names and an image's flags are left out; other _flags stay",
              has_other && !has_hidden && got.size() == d->inputs.count - 3 && got[0] == core::id32("tint"));

  // The dump line.
  struct DumpCase {
    const char* what;
    MaterialInput input;
    std::vector<u32> words;
    const char* line;
  };
  std::vector<DumpCase> dumps = {
      {"int2 of count 0 prints two signed words",
       {core::id32("gain"), 0, 0, 0, MaterialInputType::int2, 8, 0, nullptr},
       {3, (u32)-4},
       "input / lbl / `gain` type `int2` count 0 = [ 3 -4 ]"},
      {"float2 prints three decimals",
       {core::id32("tint"), 0, 0, 0, MaterialInputType::float2, 8, 1, nullptr},
       {0x3f000000u, 0x40400000u},
       "`tint` type `float2` count 1 = [ 0.500 3.000 ]"},
      {"images print the first word of each element",
       {core::id32("albedo"), 0, 0, 0, MaterialInputType::image, 12, 2, nullptr},
       {5, 1, 1, 6, 2, 2},
       "`albedo` type `image` count 2 = [ 5 6 ]"},
      {"uint1 prints unsigned", {core::id32("rough"), 0, 0, 0, MaterialInputType::uint1, 4, 0, nullptr}, {4000000000u},
       "type `uint1` count 0 = [ 4000000000 ]"},
  };
  for (DumpCase& c : dumps) {
    vorn::test::LogCapture log(spdlog::level::debug);
    c.input.values = (u8*)c.words.data();
    material::dump_input("lbl", &c.input);
    MAT_CHECK(c.what, mat_lines_with(log.text(), c.line) == 1);
  }
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    material::dump_input(nullptr, nullptr);
    MAT_CHECK("a null input prints <null> with an empty label",
              mat_lines_with(log.text(), "vorn / render / material / input /  / <null>") == 1);
  }

  // Keys, shared-block lookups and dead handles.
  u32 values[2] = {5, 6};
  u64 h = core::hash_64_combine(core::hash_64_combine(core::hash_64_combine(1, 2), 5), 6);
  MAT_CHECK("the material key combines a, b and the values in order",
            material_key(1, 2, values, 2) == h && material_key(1, 2, values, 0) == core::hash_64_combine(1, 2) &&
                material_key(2, 1, values, 2) != h);
  MAT_CHECK("a shared block's input is found by name",
            material_input_block_find_input(x.block, core::id32("wind")) &&
                material_input_block_find_input(x.block, core::id32("tint")) == nullptr &&
                material_input_block_find_input(0, core::id32("wind")) == nullptr);
  MAT_CHECK("has_input and basis_of", material::has_input(m, core::id32("tint")) &&
                                          !material::has_input(m, core::id32("nothing")) &&
                                          material::basis_of(m) == x.basis);
  material::destroy(m);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    MAT_CHECK("a dead material has no inputs, basis or source id",
              !material::has_input(m, core::id32("tint")) && material::basis_of(m) == 0 &&
                  material::get_source_id(m) == 0 && mat_lines_with(log.text(), "is not a live material") == 2);
  }
}


// ---------------------------------------------------------------------------
// Basis files

struct BasisFileCounts {
  i32 layers = 1, inputs = 1, blocks = 2, replaces = 1, passes = 1;
};

std::vector<u8> basis_file_bytes(const BasisFileCounts& c = {}) {
  MatBytes m;
  m.raw("VORNMATB", 8);
  m.u(kBasisFormat).u(kBasisLib).u(core::id32("vs")).u(kBasisLib).u(core::id32("fs")).u(0).u(0);
  m.u(1).f(0.5f).f(2.0f).u(1).u(1).u(3).u(1);                   // depth bias, test, write, compare, stencil test
  for (int face = 0; face < 2; ++face) m.u(1).u(2).u(3).u(4).u(0xff).u(0x0f).u(face ? 9 : 8);
  m.u(7).u(1).u(1).u(2).u(3).u(4).u(5).u(6);                   // the colour target
  m.f(0.25f).f(0.5f).f(0.75f).f(1.0f).u(2).u(0).u(0);          // blend colour, cull, winding, instanced
  m.u((u32)c.layers).u((u32)c.inputs).u((u32)c.blocks).u((u32)c.replaces).u((u32)c.passes);
  for (i32 i = 0; i < c.layers; ++i) m.u(core::id32("opaque"));
  for (i32 i = 0; i < c.inputs; ++i) m.input("rough", MaterialInputType::float1, 0).f(0.75f);
  for (i32 i = 0; i < c.blocks; ++i) m.u(i == 0 ? core::id32("test: material_input/missing") : core::id32("test: material_input/shared"));
  for (i32 i = 0; i < c.replaces; ++i) m.u(core::id32("shadow")).u(core::id32("test: basis/shadow"));
  for (i32 i = 0; i < c.passes; ++i) m.u(core::id32("main"));
  return m.b;
}

void basis_files() {
  g_mat_suite = "render.basis_files";
  RenderLeakWatch watch;
  MatFixture x;
  for (const char* s : {"test: basis/file", "test: material_input/missing", "opaque", "shadow", "main"}) mat_id(s);
  const ID32 kFile = mat_id("test: basis/file");
  std::vector<u8> good = basis_file_bytes();
  MAT_CHECK("the header is 200 bytes", good.size() == 200 + 4 + 16 + 8 + 8 + 4);
  MaterialBasis b = 0;
  {
    vorn::test::LogCapture log(spdlog::level::debug);
    b = load_basis_file(kFile, good.data(), good.size());
    MAT_CHECK("a block not loaded yet keeps 0 and says so",
              mat_lines_with(log.text(), "block `test: material_input/missing` -> live `0`") == 1 &&
                  mat_lines_with(log.text(), "block_count `2`") == 1);
  }
  BasisData* d = basis_data(b);
  MAT_CHECK("the fixture defines the basis", d && get_basis(kFile) == b);
  if (!d) return;
  backend::ColorTarget want{7, 1, 1, 2, 3, 4, 5, 6};
  bool targets = true;
  for (const backend::ColorTarget& t : d->targets) targets = targets && memcmp(&t, &want, sizeof(want)) == 0;
  MAT_CHECK("the file's colour target is in all four targets", targets);
  MAT_CHECK("header fields reach the basis",
            d->cull == 2 && d->winding == 0 && d->instanced == 0 && d->blend_color[2] == 0.75f &&
                d->depth.bias_slope_scale == 2.0f && d->depth.depth_compare == 3 &&
                d->depth.stencil_frontface.reference == 9 && d->depth.stencil_backface.mask_write == 0x0f &&
                d->vertex_format == kBasisFormat);
  MAT_CHECK("lists: layers, the resolved block, replace pairs and pass usages",
            d->layers.count == 1 && d->layers.items[0] == core::id32("opaque") && d->blocks.count == 2 &&
                d->blocks.items[0] == 0 && d->blocks.items[1] == x.block && d->replace.count == 1 &&
                d->replace.items[0].basis == core::id32("test: basis/shadow") && d->pass_usage.count == 1 &&
                d->alts.count == 0 && d->alt_of == 0);
  const MaterialInput* rough = nullptr;
  for (const MaterialInput& in : d->inputs) rough = in.name == core::id32("rough") ? &in : rough;
  MAT_CHECK("a default input replaces the shader default", mat_floats(rough) == std::vector<f32>({0.75f}));

  const ID32 kRefused = mat_id("test: basis/refused");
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
    MAT_CHECK(c.what + ": refused with one line, nothing defined or kept",
              got == 0 && get_basis(kRefused) == 0 && mat_lines_with(log.text(), "vorn / render / basis / file") == 1 &&
                  mat_lines_with(log.text(), c.line) == 1 && watch.live->size() == live);
  }
}

void register_material_tests() {
  vorn::test::register_test("render.materials", "materials from a basis", materials_from_a_basis);
  vorn::test::register_test("render.materials", "creation by name, alts and switches", creation_by_name_and_alts);
  vorn::test::register_test("render.materials", "clones", clones);
  vorn::test::register_test("render.materials", "material instance files", instance_files);
  vorn::test::register_test("render.materials", "material assets and reloads", material_assets_and_reloads);
  vorn::test::register_test("render.material_access", "input access", input_access);
  vorn::test::register_test("render.basis_files", "basis files", basis_files);
}

}  // namespace

VORN_TEST_REGISTRAR(register_material_tests);
