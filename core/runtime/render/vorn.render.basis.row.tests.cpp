// "render.basis_rows": basis asset rows read into descriptions (defaults of absent keys,
// colour-target lists, primitives, default inputs), derived override and alt bases with their
// names and authored keys, the "requires" gate, the loader defining them all, and each name
// of the state tables (stencil and blend operations, blend factors, channels, image types).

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
  AssetView in0 = resize(row, "inputs", 7, 0);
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
  AssetView in6 = row.object(id("inputs"), 6);
  set_id(in6, "kind", "float");
  set_id(in6, "name", "pair");
  set_num(in6, "count", 2);
  blocks::field_array_resize(in6.block, in6.instance, fi(in6, "floats"), 2);
  for (int i = 0; i < 2; ++i) blocks::field_set<f64>(in6.block, in6.instance, fi(in6, "floats"), i, 8.0 + i);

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
  EXPECT("five inputs kept: the unknown kind drops silently, the nameless one warns",
        d.input_count == 5 && count_lines(log.text(), "has invalid properties") == 1 &&
            count_lines(log.text(), "dropped") == 0);
  EXPECT("a float4 single value", d.inputs[0].count == 0 && fl(0, 0) == 1 && fl(0, 3) == 4);
  EXPECT("an int of 3000000000 stores the lowest int, a uint keeps it",
        word(1, 0) == 0x80000000u && word(2, 0) == 3000000000u);
  EXPECT("count 3 reads three elements of the array field",
        d.inputs[3].count == 3 && fl(3, 0) == 5 && fl(3, 1) == 6 && fl(3, 2) == 7);
  EXPECT("count 2 reads two elements", d.inputs[4].count == 2 && fl(4, 0) == 8 && fl(4, 1) == 9);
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

// Render-state objects with every key of a stage, stencil face, blend and write object, and
// image inputs, for the name tables a row's texts go through.
const std::string kStatesType =
    "block = { types = [\n"
    "  { name = \"Stage\" fields = [ { name = \"library\" type = \"asset\" } { name = \"function\" type = \"id32\" } ] }\n"
    "  { name = \"Shaders\" fields = [ { name = \"vertex\" type = \".Stage\" } { name = \"fragment\" type = \".Stage\" }\n"
    "      { name = \"geometry\" type = \".Stage\" } ] }\n"
    "  { name = \"Face\" fields = [ { name = \"failure_stencil\" type = \"id32\" } { name = \"failure_depth\" type = \"id32\" }\n"
    "      { name = \"pass_depth_stencil\" type = \"id32\" } ] }\n"
    "  { name = \"Stencil\" fields = [ { name = \"test\" type = \"boolean\" } { name = \"back\" type = \".Face\" }\n"
    "      { name = \"front\" type = \".Face\" } ] }\n"
    "  { name = \"Write\" fields = [ { name = \"red\" type = \"boolean\" default = true } { name = \"green\" type = \"boolean\" default = true }\n"
    "      { name = \"blue\" type = \"boolean\" default = true } { name = \"alpha\" type = \"boolean\" default = true } ] }\n"
    "  { name = \"Blend\" fields = [ { name = \"enabled\" type = \"boolean\" } { name = \"alpha\" type = \"id32\" }\n"
    "      { name = \"rgb\" type = \"id32\" } { name = \"alpha_src\" type = \"id32\" } { name = \"rgb_src\" type = \"id32\" }\n"
    "      { name = \"alpha_dest\" type = \"id32\" } { name = \"rgb_dest\" type = \"id32\" } { name = \"color\" type = \"float4\" } ] }\n"
    "  { name = \"Target\" fields = [ { name = \"write\" type = \".Write\" } { name = \"blending\" type = \".Blend\" } ] }\n"
    "  { name = \"Image\" fields = [ { name = \"image_type\" type = \"id32\" default = \"image2D\" } ] }\n"
    "  { name = \"Input\" fields = [ { name = \"kind\" type = \"id32\" } { name = \"name\" type = \"id32\" }\n"
    "      { name = \"image\" type = \".Image\" } { name = \"mat4\" type = \"[number]\" } { name = \"count\" type = \"number\" }\n"
    "      { name = \"images_list\" type = \"[.Image]\" } ] }\n"
    "  ]\n"
    "  fields = [ { name = \"shaders\" type = \".Shaders\" } { name = \"stencil\" type = \".Stencil\" }\n"
    "    { name = \"write\" type = \".Write\" } { name = \"blending\" type = \".Blend\" } { name = \"colors\" type = \"[.Target]\" }\n"
    "    { name = \"cull\" type = \"id32\" } { name = \"inputs\" type = \"[.Input]\" } { name = \"layers\" type = \"[id32]\" }\n"
    "    { name = \"pass_usage\" type = \"[id32]\" } ] }";

// Each name of the stencil operations, blend operations, blend factors, write channels and
// image types read alone, with a name just outside each table; the geometry stage, a
// four-target list with a fifth entry past it, and the constant blend colour.
void state_names_one_at_a_time() {
  vn::Allocator* a = vn::default_allocator();
  intern_basis_names();
  Rows rows("test: block/basis.states", kStatesType);
  AssetView row = rows.add("test: basis/states");
  const ID32 name = id("test: basis/states");
  auto read = [&]() {
    backend::RenderStateDesc d;
    read_basis_row(a, row, name, d);
    return d;
  };

  struct Named {
    const char* text;
    u32 value;
  };
  const Named stencil_ops[] = {{"keep", 0},           {"zero", 1},           {"replace", 2},
                               {"increment_clamp", 3}, {"decrement_clamp", 4}, {"invert", 5},
                               {"increment_wrap", 6},  {"decrement_wrap", 7},  {"decrement", 0}};
  AssetView stencil = row.object(id("stencil"), 0);
  AssetView back = stencil.object(id("back"), 0), front = stencil.object(id("front"), 0);
  for (const Named& op : stencil_ops) {
    // The same name in every key but one, which keeps another, so that no key reads another's.
    for (const char* key : {"failure_stencil", "failure_depth", "pass_depth_stencil"}) {
      set_id(front, key, op.text);
      set_id(back, key, op.text);
    }
    set_id(back, "failure_depth", "invert");
    backend::DepthStencilDesc ds = read().depth_stencil;
    const backend::StencilFace& f = ds.stencil_frontface;
    const backend::StencilFace& b = ds.stencil_backface;
    EXPECT(std::string("stencil operation ") + op.text + " in each key of both faces",
           f.failure_stencil == op.value && f.failure_depth == op.value && f.pass_depth_stencil == op.value &&
               b.failure_stencil == op.value && b.failure_depth == 5 && b.pass_depth_stencil == op.value);
  }

  const Named blend_ops[] = {{"add", 0}, {"subtract", 1}, {"reverse_subtract", 2}, {"min", 3}, {"max", 4}, {"maximum", 0}};
  AssetView blend = row.object(id("blending"), 0);
  for (const Named& op : blend_ops) {
    set_id(blend, "alpha", op.text);
    set_id(blend, "rgb", "subtract");
    backend::RenderStateDesc d = read();
    bool alpha = d.targets[0].op_alpha == op.value && d.targets[0].op_rgb == 1;
    set_id(blend, "alpha", "subtract");
    set_id(blend, "rgb", op.text);
    d = read();
    EXPECT(std::string("blend operation ") + op.text + " as the alpha and as the rgb operation",
           alpha && d.targets[0].op_alpha == 1 && d.targets[0].op_rgb == op.value && d.targets[3].op_rgb == op.value);
  }

  const Named factors[] = {{"zero", 0},
                           {"one", 1},
                           {"source_color", 2},
                           {"one_minus_source_color", 3},
                           {"source_alpha", 4},
                           {"one_minus_source_alpha", 5},
                           {"dest_color", 6},
                           {"one_minus_dest_color", 7},
                           {"dest_alpha", 8},
                           {"one_minus_dest_alpha", 9},
                           {"source_alpha_saturated", 10},
                           {"blend_color", 11},
                           {"one_minus_blend_color", 12},
                           {"blend_alpha", 13},
                           {"one_minus_blend_alpha", 14},
                           {"blend_alpha_saturated", 1}};
  const char* factor_keys[] = {"alpha_src", "rgb_src", "alpha_dest", "rgb_dest"};
  for (const Named& factor : factors) {
    bool each = true;
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) set_id(blend, factor_keys[j], j == k ? factor.text : "dest_color");
      const backend::ColorTarget& t = read().targets[2];
      const u32 got[4] = {t.src_alpha, t.src_rgb, t.dest_alpha, t.dest_rgb};
      for (int j = 0; j < 4; ++j) each = each && got[j] == (j == k ? factor.value : 6u);
    }
    EXPECT(std::string("blend factor ") + factor.text + " in each factor key alone", each);
  }

  const char* channels[] = {"red", "green", "blue", "alpha"};
  const u32 bits[] = {8, 4, 2, 1};
  AssetView write = row.object(id("write"), 0);
  for (int c = 0; c < 4; ++c) {
    for (int j = 0; j < 4; ++j) set_bool(write, channels[j], j != c);
    backend::RenderStateDesc d = read();
    EXPECT(std::string("the ") + channels[c] + " channel off alone clears its bit in every target",
           d.targets[0].write_mask == (15u & ~bits[c]) && d.targets[3].write_mask == (15u & ~bits[c]));
  }
  for (int j = 0; j < 4; ++j) set_bool(write, channels[j], true);

  AssetView shaders = row.object(id("shaders"), 0);
  EXPECT("no geometry stage: the built-in library and no function", [&] {
    backend::RenderStateDesc d = read();
    return d.geometry.library == kBuiltinLibrary && d.geometry.function == 0;
  }());
  AssetView geometry = shaders.object(id("geometry"), 0);
  set_asset(geometry, "library", kBasisLib);
  set_id(geometry, "function", "gs");
  EXPECT("the geometry stage is read beside the vertex and fragment ones", [&] {
    backend::RenderStateDesc d = read();
    return d.geometry.library == kBasisLib && d.geometry.function == id("gs");
  }());

  blocks::field_set<glm::vec4>(blend.block, blend.instance, fi(blend, "color"), 0, glm::vec4(0.25f, 0.5f, 0.75f, 2));
  EXPECT("the constant blend colour keeps all four components", [&] {
    backend::RenderStateDesc d = read();
    return d.blend_color[0] == 0.25f && d.blend_color[1] == 0.5f && d.blend_color[2] == 0.75f && d.blend_color[3] == 2;
  }());

  // A list of targets: each of the four with one channel off, a fifth past the device's four.
  set_id(row, "cull", "none");
  blocks::field_array_resize(row.block, row.instance, fi(row, "colors"), 5);
  for (int i = 0; i < 5; ++i) {
    AssetView w = row.object(kBasisKeyColors, (u32)i).object(id("write"), 0);
    set_bool(w, channels[i % 4], false);
    set_bool(row.object(kBasisKeyColors, (u32)i).object(id("blending"), 0), "enabled", i >= 3);
  }
  {
    backend::RenderStateDesc d = read();
    bool targets = true;
    for (int i = 0; i < 4; ++i)
      targets = targets && d.targets[i].write_mask == (15u & ~bits[i]) && d.targets[i].blending == (i == 3 ? 1u : 0u);
    // The fifth entry writes nothing past the targets: the blend colour is none or the row's.
    const f32* bc = d.blend_color;
    const bool colour = (bc[0] == 0 && bc[1] == 0 && bc[2] == 0 && bc[3] == 0) ||
                        (bc[0] == 0.25f && bc[1] == 0.5f && bc[2] == 0.75f && bc[3] == 2);
    EXPECT("a target list sets each of the four targets alone and stops there",
           targets && colour && d.cull == 0 && d.winding == 1 && d.instanced == 1 && d.layer_count == 0);
  }

  // Two layers and two pass usages are counted.
  set_ids(row, "layers", {"opaque", "glow"});
  set_ids(row, "pass_usage", {"main", "shadow"});
  {
    backend::RenderStateDesc d = read();
    EXPECT("the layers and pass usages are read with their counts",
           d.layer_count == 2 && d.layers[1] == id("glow") && d.pass_usage_count == 2 && d.pass_usage[1] == id("shadow"));
  }

  const Named images[] = {{"image1D", 1}, {"image1DArray", 2}, {"image2D", 3},     {"image2DArray", 4},
                          {"imageCube", 6}, {"image3D", 8},    {"image3DArray", 3}};
  blocks::field_array_resize(row.block, row.instance, fi(row, "inputs"), 9);
  // The ninth: an image array of two, each element with its own image type.
  AssetView pics = row.object(id("inputs"), 8);
  set_id(pics, "kind", "image");
  set_id(pics, "name", "pics");
  set_num(pics, "count", 2);
  blocks::field_array_resize(pics.block, pics.instance, fi(pics, "images_list"), 2);
  set_id(pics.object(id("images_list"), 0), "image_type", "image1D");
  set_id(pics.object(id("images_list"), 1), "image_type", "image3D");
  // The eighth input: a mat4 of sixteen distinct numbers.
  AssetView matrix = row.object(id("inputs"), 7);
  set_id(matrix, "kind", "mat4");
  set_id(matrix, "name", "turn");
  blocks::field_array_resize(matrix.block, matrix.instance, fi(matrix, "mat4"), 16);
  for (int k = 0; k < 16; ++k) blocks::field_set<f64>(matrix.block, matrix.instance, fi(matrix, "mat4"), k, 1.0 + k);
  for (u32 i = 0; i < 7; ++i) {
    AssetView in = row.object(id("inputs"), i);
    set_id(in, "kind", "image");
    set_id(in, "name", (std::string("img") + std::to_string(i)).c_str());
    set_id(in.object(id("image"), 0), "image_type", images[i].text);
  }
  backend::RenderStateDesc d = read();
  {
    f32 m[16] = {};
    if (d.input_count == 9 && d.inputs[7].values) memcpy(m, d.inputs[7].values, sizeof m);
    bool all = d.input_count == 9 && d.inputs[7].element_size == 64;
    for (int k = 0; k < 16; ++k) all = all && m[k] == 1.0f + (f32)k;
    EXPECT("a mat4 input reads all sixteen numbers", all);
    u32 w[6] = {};
    if (d.input_count == 9 && d.inputs[8].values) memcpy(w, d.inputs[8].values, sizeof w);
    EXPECT("each element of an image array holds its own image type, in its place",
           d.input_count == 9 && d.inputs[8].count == 2 && w[2] == 1 && w[5] == 8);
  }
  for (u32 i = 0; i < 7; ++i) {
    u32 w[3] = {0, 0, 0};
    if (i < d.input_count && d.inputs[i].values) memcpy(w, d.inputs[i].values, 12);
    EXPECT(std::string("image input of type ") + images[i].text + " keeps its image type",
           i < d.input_count && d.inputs[i].element_size == 12 && w[2] == images[i].value);
  }
  basis_desc_free_inputs(a, d);

  // A derived row authoring one channel changes that channel's bit alone, both ways.
  for (int c = 0; c < 4; ++c) {
    AssetView o = rows.add((std::string("test: basis/states.override") + channels[c]).c_str());
    bool off = true, on = true;
    for (bool value : {false, true}) {
      set_bool(o.object(id("write"), 0), channels[c], value);
      backend::RenderStateDesc parent;
      for (backend::ColorTarget& t : parent.targets) t.write_mask = value ? 0u : 15u;
      basis_apply_override(a, o, parent);
      for (const backend::ColorTarget& t : parent.targets)
        (value ? on : off) = (value ? on : off) && t.write_mask == (value ? bits[c] : 15u & ~bits[c]);
    }
    EXPECT(std::string("an override authoring only ") + channels[c] + " clears and sets that bit alone", off && on);
  }
  // One authoring only the blend colour takes its four components and nothing after them.
  AssetView colour = rows.add("test: basis/states.override.colour");
  AssetView colour_blend = colour.object(id("blending"), 0);
  blocks::field_set<glm::vec4>(colour_blend.block, colour_blend.instance, fi(colour_blend, "color"), 0,
                               glm::vec4(0.5f, 0.25f, 0.125f, 4));
  backend::RenderStateDesc parent;
  parent.layer_count = 1;
  parent.layers[0] = id("opaque");
  basis_apply_override(a, colour, parent);
  EXPECT("an override authoring only the blend colour takes it and keeps cull, winding, instanced and layers",
         parent.blend_color[0] == 0.5f && parent.blend_color[1] == 0.25f && parent.blend_color[2] == 0.125f &&
             parent.blend_color[3] == 4 && parent.cull == 2 && parent.winding == 1 && parent.instanced == 1 &&
             parent.layer_count == 1);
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
  vorn::test::register_test("render.basis_rows", "state names one at a time", state_names_one_at_a_time);
}
VORN_TEST_REGISTRAR(register_basis_row_tests);

}  // namespace

}}  // namespace VORN_UNIT
