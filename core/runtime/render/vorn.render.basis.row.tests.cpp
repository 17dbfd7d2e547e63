// "render.basis_rows": basis asset rows read into descriptions (defaults of absent keys,
// colour-target lists, primitives, default inputs), derived override and alt bases with their
// names and authored keys, the "requires" gate, and the loader defining them all.

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.basis_rows");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::test;
using assets::AssetView;



ID32 id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

size_t count_lines(const std::string& text, const std::string& marker) {
  std::istringstream in(text);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(marker) != std::string::npos;
  return n;
}

// The basis row type: nested stage, depth, stencil, blending, write, colour-target, input and
// derived-row objects. "Minimal" holds only the shaders and the vertex format.
const std::string kRowType =
    "block = { types = [\n"
    "  { name = \"Stage\" fields = [ { name = \"library\" type = \"asset\" } { name = \"function\" type = \"id32\" } ] }\n"
    "  { name = \"Shaders\" fields = [ { name = \"vertex\" type = \".Stage\" } { name = \"fragment\" type = \".Stage\" } ] }\n"
    "  { name = \"Depth\" fields = [ { name = \"test\" type = \"boolean\" } { name = \"write\" type = \"boolean\" }\n"
    "      { name = \"compare\" type = \"id32\" default = \"always\" } ] }\n"
    "  { name = \"Write\" fields = [ { name = \"red\" type = \"boolean\" default = true } { name = \"green\" type = \"boolean\" default = true }\n"
    "      { name = \"blue\" type = \"boolean\" default = true } { name = \"alpha\" type = \"boolean\" default = true } ] }\n"
    "  { name = \"Blend\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"rgb_src\" type = \"id32\" default = \"one\" }\n"
    "      { name = \"color\" type = \"float4\" } ] }\n"
    "  { name = \"Target\" fields = [ { name = \"write\" type = \".Write\" } { name = \"blending\" type = \".Blend\" } ] }\n"
    "  { name = \"Input\" fields = [ { name = \"kind\" type = \"id32\" } { name = \"name\" type = \"id32\" }\n"
    "      { name = \"count\" type = \"number\" } { name = \"float\" type = \"number\" } { name = \"floats\" type = \"[number]\" }\n"
    "      { name = \"float4\" type = \"float4\" } { name = \"int\" type = \"number\" } { name = \"uint\" type = \"number\" } ] }\n"
    "  { name = \"Derived\" fields = [ { name = \"tag\" type = \"id32\" } { name = \"name\" type = \"id32\" }\n"
    "      { name = \"depth\" type = \".Depth\" } { name = \"cull\" type = \"id32\" default = \"none\" } ] }\n"
    "  ]\n"
    "  fields = [ { name = \"requires\" type = \"[id32]\" } { name = \"shaders\" type = \".Shaders\" }\n"
    "    { name = \"vertex_format\" type = \"id32\" } { name = \"depth\" type = \".Depth\" } { name = \"write\" type = \".Write\" }\n"
    "    { name = \"blending\" type = \".Blend\" } { name = \"colors\" type = \"[.Target]\" }\n"
    "    { name = \"cull\" type = \"id32\" default = \"none\" } { name = \"instanced\" type = \"boolean\" default = true }\n"
    "    { name = \"layers\" type = \"[id32]\" } { name = \"primitives\" type = \"[id32]\" } { name = \"inputs\" type = \"[.Input]\" }\n"
    "    { name = \"overrides\" type = \"[.Derived]\" } { name = \"alts\" type = \"[.Derived]\" } ] }";
const std::string kMinimalType =
    "block = { types = [\n"
    "  { name = \"Stage\" fields = [ { name = \"library\" type = \"asset\" } { name = \"function\" type = \"id32\" } ] }\n"
    "  { name = \"Shaders\" fields = [ { name = \"vertex\" type = \".Stage\" } { name = \"fragment\" type = \".Stage\" } ] } ]\n"
    "  fields = [ { name = \"shaders\" type = \".Shaders\" } { name = \"vertex_format\" type = \"id32\" } ] }";

struct Rows {
  blocks::ScopedWriteKind kind{blocks::BlockFieldModifiedKind::set};
  blocks::BlockStruct block = 0;
  explicit Rows(const char* type_name, const std::string& text) {
    ID32 type = id(type_name);
    if (!blocks::has_block(type)) blocks::define(type, text.data(), text.size());
    block = blocks::create(type);
  }
  ~Rows() {
    if (block) blocks::destroy(block);
  }
  AssetView add(const char* name) { return AssetView(block, blocks::add(block, id(name))); }
};

i32 fi(const AssetView& v, const char* key) { return blocks::get_field_index(v.block, id(key)); }
void set_id(const AssetView& v, const char* key, const char* text) {
  blocks::field_set<u32>(v.block, v.instance, fi(v, key), 0, id(text));
}
void set_asset(const AssetView& v, const char* key, ID32 asset) {
  blocks::BlockFieldValue value = blocks::field_value(v.block, v.instance, fi(v, key));
  value.as.asset.asset = asset;
  blocks::field_set_value(v.block, v.instance, fi(v, key), 0, value);
}
void set_bool(const AssetView& v, const char* key, bool on) {
  blocks::BlockFieldValue value = blocks::field_value(v.block, v.instance, fi(v, key));
  value.as.boolean = on ? 1 : 0;
  blocks::field_set_value(v.block, v.instance, fi(v, key), 0, value);
}
void set_num(const AssetView& v, const char* key, f64 n) { blocks::field_set<f64>(v.block, v.instance, fi(v, key), 0, n); }
void set_ids(const AssetView& v, const char* key, std::vector<const char*> texts) {
  blocks::field_array_resize(v.block, v.instance, fi(v, key), (i32)texts.size());
  for (size_t i = 0; i < texts.size(); ++i) blocks::field_set<u32>(v.block, v.instance, fi(v, key), (i32)i, id(texts[i]));
}
AssetView resize(const AssetView& v, const char* key, i32 n, i32 index) {
  blocks::field_array_resize(v.block, v.instance, fi(v, key), n);
  return v.object(id(key), (u32)index);
}
void set_stages(const AssetView& row, const char* vs, const char* fs) {
  AssetView shaders = row.object(id("shaders"), 0);
  AssetView v = shaders.object(id("vertex"), 0), f = shaders.object(id("fragment"), 0);
  set_asset(v, "library", kBasisLib);
  set_id(v, "function", vs);
  set_asset(f, "library", kBasisLib);
  set_id(f, "function", fs);
}

void row_defaults_and_values() {
  vn::Allocator* a = vn::default_allocator();
  intern_basis_names();
  {
    Rows rows("test: block/basis.minimal", kMinimalType);
    AssetView row = rows.add("test: basis/minimal");
    backend::RenderStateDesc d;
    read_basis_row(a, row, id("test: basis/minimal"), d);
    backend::ColorTarget fresh;
    EXPECT("keys the row type lacks take the row defaults: cull none, instanced, always, ccw, the solid format",
          d.cull == 0 && d.instanced == 1 && d.depth_stencil.depth_compare == 7 && d.winding == 1 &&
              d.vertex_format == kSolidVertexFormat && d.primitive_count == 1 && d.primitives[0] == 3 &&
              memcmp(&d.targets[3], &fresh, sizeof(fresh)) == 0 && d.vertex.library == kBuiltinLibrary);
    backend::RenderStateDesc none;
    read_basis_row(a, AssetView(), id("test: basis/none"), none);
    EXPECT("an invalid row gives every default", none.cull == 0 && none.id == id("test: basis/none") && none.input_count == 0);
  }
  Rows rows("test: block/basis.full", kRowType);
  AssetView row = rows.add("test: basis/full");
  set_stages(row, "vs", "fs");
  set_id(row, "vertex_format", "test: vertex/pos_uv");
  set_bool(row.object(id("depth"), 0), "test", true);
  set_id(row.object(id("depth"), 0), "compare", "less");
  AssetView t0 = resize(row, "colors", 2, 0);
  set_bool(t0.object(id("write"), 0), "red", false);
  set_bool(t0.object(id("blending"), 0), "enabled", true);
  set_ids(row, "primitives", {"point", "triangle", "line", "point"});
  AssetView in0 = resize(row, "inputs", 6, 0);
  set_id(in0, "kind", "float4");
  set_id(in0, "name", "tint");
  blocks::field_set<glm::vec4>(in0.block, in0.instance, fi(in0, "float4"), 0, glm::vec4(1, 2, 3, 4));
  AssetView in1 = row.object(id("inputs"), 1);
  set_id(in1, "kind", "int");
  set_id(in1, "name", "big");
  set_num(in1, "int", 3000000000.0);
  AssetView in2 = row.object(id("inputs"), 2);
  set_id(in2, "kind", "uint");
  set_id(in2, "name", "ubig");
  set_num(in2, "uint", 3000000000.0);
  AssetView in3 = row.object(id("inputs"), 3);
  set_id(in3, "kind", "float");
  set_id(in3, "name", "weights");
  set_num(in3, "count", 3);
  blocks::field_array_resize(in3.block, in3.instance, fi(in3, "floats"), 3);
  for (int i = 0; i < 3; ++i) blocks::field_set<f64>(in3.block, in3.instance, fi(in3, "floats"), i, 5.0 + i);
  AssetView in4 = row.object(id("inputs"), 4);
  set_id(in4, "kind", "unknown");
  set_id(in4, "name", "dropped");
  AssetView in5 = row.object(id("inputs"), 5);
  set_id(in5, "kind", "float");
  set_num(in5, "count", -4);

  backend::RenderStateDesc d;
  vorn::test::LogCapture log(spdlog::level::warn);
  read_basis_row(a, row, id("test: basis/full"), d);
  EXPECT("the stages and the format are read", d.vertex.library == kBasisLib && d.fragment.function == id("fs") &&
                                                  d.vertex_format == kBasisFormat);
  EXPECT("depth test and compare", d.depth_stencil.depth_test == 1 && d.depth_stencil.depth_compare == 1);
  EXPECT("a two-entry target list sets targets 0 and 1; 2 and 3 keep every channel and no blending",
        d.targets[0].write_mask == 7 && d.targets[0].blending == 1 && d.targets[1].write_mask == 15 &&
            d.targets[1].blending == 0 && d.targets[2].write_mask == 15 && d.targets[3].blending == 0);
  EXPECT("primitives: point, triangle, line (cut at three)",
        d.primitive_count == 3 && d.primitives[0] == 0 && d.primitives[1] == 3 && d.primitives[2] == 1);
  auto word = [&](u32 i, u32 k) {
    u32 w = 0;
    if (i < d.input_count && d.inputs[i].values) memcpy(&w, d.inputs[i].values + k * 4, 4);
    return w;
  };
  auto fl = [&](u32 i, u32 k) {
    u32 w = word(i, k);
    f32 f;
    memcpy(&f, &w, 4);
    return f;
  };
  EXPECT("four inputs kept: the unknown kind drops silently, the nameless one warns",
        d.input_count == 4 && count_lines(log.text(), "has invalid properties") == 1 &&
            count_lines(log.text(), "dropped") == 0);
  EXPECT("a float4 single value", d.inputs[0].count == 0 && fl(0, 0) == 1 && fl(0, 3) == 4);
  EXPECT("an int of 3000000000 stores the lowest int, a uint keeps it",
        word(1, 0) == 0x80000000u && word(2, 0) == 3000000000u);
  EXPECT("count 3 reads three elements of the array field",
        d.inputs[3].count == 3 && fl(3, 0) == 5 && fl(3, 1) == 6 && fl(3, 2) == 7);
  basis_desc_free_inputs(a, d);
}

void loader_and_derived_bases() {
  assets::testing::ScopedRegistry registry;
  RecordingRenderer f(false);
  load_basis_fixture();
  Rows rows("test: block/basis.full", kRowType);
  assets::register_asset_block(kBasisAssetType, rows.block, false);
  AssetView row = rows.add("test: basis/row");
  set_stages(row, "vs", "fs");
  set_id(row, "vertex_format", "test: vertex/pos_uv");
  set_id(row, "cull", "back");
  AssetView o0 = resize(row, "overrides", 3, 0);
  set_id(o0, "tag", "shadow");
  set_bool(o0.object(id("depth"), 0), "test", true);
  AssetView o1 = row.object(id("overrides"), 1);
  set_id(o1, "tag", "shadow");
  set_id(o1, "cull", "front");
  AssetView o2 = row.object(id("overrides"), 2);  // tag 0: skipped
  set_id(o2, "cull", "front");
  AssetView alt = resize(row, "alts", 1, 0);
  set_id(alt, "name", "dark");
  set_bool(alt.object(id("depth"), 0), "write", true);

  vn::Array<ID32> ids(vn::default_allocator(), 4);
  vn::array::push(ids, id("test: basis/row"));
  vorn::test::LogCapture log(spdlog::level::info);
  basis_loader(kBasisAssetType, ids);
  MaterialBasis base = get_basis(id("test: basis/row"));
  MaterialBasis shadow = get_basis(id("test: basis/row.override.shadow"));
  MaterialBasis dark = get_basis(id("test: basis/row.alt.dark"));
  BasisData* b = basis_data(base);
  BasisData* s = basis_data(shadow);
  BasisData* k = basis_data(dark);
  EXPECT("the base, its override and its alt are defined under the derived names", b && s && k);
  if (!b || !s || !k) return;
  EXPECT("two overrides of one tag leave one replace pair naming the derived basis",
        b->replace.count == 1 && b->replace.items[0].tag == id("shadow") &&
            b->replace.items[0].basis == id("test: basis/row.override.shadow"));
  EXPECT("the second override of the tag is the one defined last (cull front, depth test from the parent only)",
        s->cull == 1 && s->depth.depth_test == 0 && s->replace.count == 0 && s->alt_of == 0);
  EXPECT("the alt keeps the parent's cull, gets its own depth write, and names its parent",
        k->cull == 2 && k->depth.depth_write == 1 && k->alt_of == id("test: basis/row") &&
            material::alt_of(id("test: basis/row"), id("dark")) == dark);
  EXPECT("the loaded-basis line is written once", count_lines(log.text(), "loaded basis `test: basis/row`") == 1 &&
                                                     count_lines(log.text(), "-> alt `test: basis/row.alt.dark`") == 1);

  // A reload defines everything again behind the same handles.
  basis_loader(kBasisAssetType, ids);
  EXPECT("a reload keeps every handle", get_basis(id("test: basis/row")) == base &&
                                           get_basis(id("test: basis/row.override.shadow")) == shadow &&
                                           get_basis(id("test: basis/row.alt.dark")) == dark);

  AssetView gated = rows.add("test: basis/gated");
  set_stages(gated, "vs", "fs");
  set_id(gated, "vertex_format", "test: vertex/pos_uv");
  set_ids(gated, "requires", {"async_render_state"});
  AssetView odd = rows.add("test: basis/odd");
  set_stages(odd, "vs", "fs");
  set_ids(odd, "requires", {"teleport"});
  vn::Array<ID32> more(vn::default_allocator(), 4);
  vn::array::push(more, id("test: basis/gated"));
  vn::array::push(more, id("test: basis/odd"));
  vorn::test::LogCapture gate(spdlog::level::info);
  basis_loader(kBasisAssetType, more);
  EXPECT("a capability the device lacks defines nothing, with the absent line",
        get_basis(id("test: basis/gated")) == 0 &&
            count_lines(gate.text(), "`test: basis/gated` absent, requires `async_render_state`") == 1);
  EXPECT("a name that is no capability defines nothing, with an error line",
        get_basis(id("test: basis/odd")) == 0 && count_lines(gate.text(), "which is not a capability") == 1);
  f.device.set_capability(core::id32("async_render_state"), true);
  basis_loader(kBasisAssetType, more);
  EXPECT("once the device has it the basis is defined", get_basis(id("test: basis/gated")) != 0);
  basis_wait_all();
}

const std::string kBlockRowType =
    "block = { types = [\n"
    "  { name = \"Input\" fields = [ { name = \"kind\" type = \"id32\" } { name = \"name\" type = \"id32\" }\n"
    "      { name = \"count\" type = \"number\" } { name = \"float\" type = \"number\" } { name = \"float4\" type = \"float4\" } ] } ]\n"
    "  fields = [ { name = \"library\" type = \"asset\" } { name = \"input_type\" type = \"id32\" }\n"
    "    { name = \"input\" type = \"id32\" } { name = \"inputs\" type = \"[.Input]\" } ] }";

void material_input_rows() {
  assets::testing::ScopedRegistry registry;
  RecordingRenderer f(false);
  load_basis_fixture();
  Rows rows("test: block/material_input", kBlockRowType);
  assets::register_asset_block(kMaterialInputAssetType, rows.block, false);
  AssetView row = rows.add("test: material_input/row");
  set_asset(row, "library", kBasisLib);
  set_id(row, "input_type", "Shared");
  set_id(row, "input", "shared");
  AssetView e0 = resize(row, "inputs", 3, 0);
  set_id(e0, "kind", "float4");
  set_id(e0, "name", "wind");
  blocks::field_set<glm::vec4>(e0.block, e0.instance, fi(e0, "float4"), 0, glm::vec4(4, 5, 6, 7));
  AssetView e1 = row.object(id("inputs"), 1);
  set_id(e1, "kind", "bogus");
  set_id(e1, "name", "odd");
  AssetView e2 = row.object(id("inputs"), 2);
  set_id(e2, "kind", "float");
  set_id(e2, "name", "strength");
  set_num(e2, "float", 0.5);
  AssetView partial = rows.add("test: material_input/partial");
  set_id(partial, "input_type", "Shared");

  vn::Array<ID32> ids(vn::default_allocator(), 4);
  vn::array::push(ids, id("test: material_input/row"));
  vn::array::push(ids, id("test: material_input/partial"));
  vorn::test::LogCapture log(spdlog::level::warn);
  material_input_loader(kMaterialInputAssetType, ids);
  MaterialInputBlock handle = get_material_input_block(id("test: material_input/row"));
  const MaterialInputBlockData* b = material_input_block(handle);
  EXPECT("the row becomes a block with its valid inputs and the asset's handle",
        b && b->inputs.count == 2 && b->input_type == id("Shared") &&
            assets::get_handle(kMaterialInputAssetType, id("test: material_input/row")) == handle);
  EXPECT("an input of no type warns and is skipped", count_lines(log.text(), "input `odd` has invalid type `bogus`") == 1);
  EXPECT("a row without its required fields is skipped with the error line",
        !has_material_input_block(id("test: material_input/partial")) &&
            count_lines(log.text(), "`test: material_input/partial` missing required fields") == 1);
  auto* store = b ? f.device.input_store(b->buffer) : nullptr;
  f32 wind = 0;
  if (store)
    for (const InputField& fl : store->vars)
      if (fl.full_name == core::id32("shared.wind")) memcpy(&wind, store->ring.source.items + fl.offset, 4);
  EXPECT("the values reach the block's buffer", wind == 4.0f);
  InputBuffer buffer = b ? b->buffer : 0;
  material_input_loader(kMaterialInputAssetType, ids);
  EXPECT("a reload keeps the handle and the buffer",
        get_material_input_block(id("test: material_input/row")) == handle && material_input_block(handle) &&
            material_input_block(handle)->buffer == buffer && buffer != 0);
}

void register_basis_row_tests() {
  vorn::test::register_test("render.basis_rows", "rows, defaults and inputs", row_defaults_and_values);
  vorn::test::register_test("render.basis_rows", "the loader and derived bases", loader_and_derived_bases);
  vorn::test::register_test("render.basis_rows", "material input block rows", material_input_rows);
}
VORN_TEST_REGISTRAR(register_basis_row_tests);

}  // namespace

}}  // namespace VORN_UNIT
