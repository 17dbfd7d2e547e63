// Suite "script.render.objects": the `Geometry`, `Material`, `MaterialInputBlock`, `Instances`
// and `InputBuffer` classes of "vorn: render" run from scripts over the geometry fixture's
// renderer, with a shader library whose material block has one input of each kind the value
// conversions treat differently; values are read back from the render core's records.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/script/vorn.script.render.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.render.objects");

namespace {

namespace vr = vorn::render;
using namespace vorn::script::render::testing;
using vorn::test::LogCapture;
using vr::test::geo_id;

const vorn::ID32 kKnobsLib = vorn::core::id32("test: shader/knobs");

// "Knobs": bool flags[3], int level, uint mask, float4 tint, float4 tint_color, float2 pair.
void load_knobs_library() {
  for (const char* s : {"test: shader/knobs", "knobs_vs", "knobs_fs", "knobs", "Knobs", "flags", "level", "mask", "tint",
                        "tint_color", "pair"})
    geo_id(s);
  emslc::FunctionInput in = vr::test::basis_input(
      "knobs", "Knobs", 0,
      {{"flags", "bool"}, {"level", "int"}, {"mask", "uint"}, {"tint", "float4"}, {"tint_color", "float4"}, {"pair", "float2"}});
  in.resources[emslc::ResourceKind::Uniform][0].array = 3;
  auto vs = emslc::testing::glsl_function("knobs_vs", "void main() {}", {in});
  auto fs = emslc::testing::glsl_function("knobs_fs", "void main() {}", {in});
  emslc::NodePtr module = emslc::testing::module_of(
      "#material input Knobs { bool flags[3], int level, uint mask, float4 tint, float4 tint_color, float2 pair }\n");
  std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
  vr::define_zede_library(kKnobsLib, bytes.data(), (i32)bytes.size());
}

// "Wide": one input of each kind the knobs leave out: bool2 b2, bool4 b4, int2 i2, int4 i4,
// uint2 u2, uint4 u4, float f1, mat4 turn and an image tex.
const vorn::ID32 kWideLib = vorn::core::id32("test: shader/wide");
void load_wide_library() {
  for (const char* s : {"test: shader/wide", "wide_vs", "wide_fs", "wide", "Wide", "b2", "b4", "i2", "i4", "u2", "u4", "f1",
                        "turn", "tex"})
    geo_id(s);
  emslc::FunctionInput in = vr::test::basis_input(
      "wide", "Wide", 0,
      {{"b2", "bool2"}, {"b4", "bool4"}, {"i2", "int2"}, {"i4", "int4"}, {"u2", "uint2"}, {"u4", "uint4"}, {"f1", "float"},
       {"turn", "float4x4"}},
      {{"tex", "image2D"}});
  auto vs = emslc::testing::glsl_function("wide_vs", "void main() {}", {in});
  auto fs = emslc::testing::glsl_function("wide_fs", "void main() {}", {in});
  emslc::NodePtr module = emslc::testing::module_of(
      "#material input Wide { bool2 b2, bool4 b4, int2 i2, int4 i4, uint2 u2, uint4 u4, float f1, float4x4 turn, "
      "image2D tex }\n");
  std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
  vr::define_zede_library(kWideLib, bytes.data(), (i32)bytes.size());
}

// "Arrays": two matrices `turns` and two images `pages`.
const vorn::ID32 kArraysLib = vorn::core::id32("test: shader/arrays");
void load_arrays_library() {
  for (const char* s : {"test: shader/arrays", "arrays_vs", "arrays_fs", "arrays", "Arrays", "turns", "pages"}) geo_id(s);
  emslc::FunctionInput in = vr::test::basis_input("arrays", "Arrays", 0, {{"turns", "float4x4"}}, {{"pages", "image2D"}});
  in.resources[emslc::ResourceKind::Uniform][0].array = 2;
  in.resources[emslc::ResourceKind::ImageAndSampler][0].array = 2;
  auto vs = emslc::testing::glsl_function("arrays_vs", "void main() {}", {in});
  auto fs = emslc::testing::glsl_function("arrays_fs", "void main() {}", {in});
  emslc::NodePtr module = emslc::testing::module_of("#material input Arrays { float4x4 turns[2], image2D pages[2] }\n");
  std::vector<uint8_t> bytes = emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs}, {}}});
  vr::define_zede_library(kArraysLib, bytes.data(), (i32)bytes.size());
}

// The words of a material input, 0 words when it is missing.
std::vector<u32> words_of(vr::Material m, const char* name) {
  vr::MaterialInput* in = vr::material::find_input(m, geo_id(name));
  if (!in || !in->values) return {};
  std::vector<u32> out(in->element_size * vr::material_input_elements(*in) / 4);
  memcpy(out.data(), in->values, out.size() * 4);
  return out;
}
float float_of(u32 w) {
  float f;
  memcpy(&f, &w, 4);
  return f;
}

// The description of the knobs basis as a script expression; `tail` runs on the list `l`.
std::string knobs_desc(const std::string& extra = "") {
  return "var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
         "d.vertex(\"test: shader/knobs\", \"knobs_vs\")\nd.fragment(\"test: shader/knobs\", \"knobs_fs\")\n"
         "d.add_input(\"pair\", MaterialInputType.float2, 0, [0.5, 1])\n"
         "d.add_input(\"level\", MaterialInputType.int1, 0, [7])\n" +
         extra + "var l = d.list\n";
}

// A script write to a material input: its result, and the input's words after it.
struct Write {
  std::string lines, result;
  const char* input;
  std::vector<u32> words;  // empty: as before the write
};
void check_writes(RenderScript& t, vr::Material m, const std::string& setup, const Write* writes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Write& w = writes[i];
    std::vector<u32> before = words_of(m, w.input);
    std::string got = t.eval(setup + w.lines + "\n\"ok\"");
    std::vector<u32> after = words_of(m, w.input);
    EXPECT(w.lines + " -> " + w.result + " (got " + got + ")", got == w.result);
    EXPECT(w.lines + " leaves the expected words", after == (w.words.empty() ? before : w.words));
  }
}

// A material of the knobs basis made by the script; its handle as the script printed it.
std::string knobs_material(RenderScript& t) {
  load_knobs_library();
  return t.eval(knobs_desc() + "Material.define_(\"test: basis/knobs\", l)\nMaterial.create(\"test: basis/knobs\")");
}

}  // namespace

static void register_script_render_objects() {
  vorn::test::register_test("script.render.objects", "every method of the classes binds", [] {
    LogCapture log;
    RenderScript t;
    EXPECT("\"vorn: render\" compiles with Geometry, Material, MaterialInputBlock, Instances and InputBuffer bound",
           t.module_ok && !log.has("missing bind method") && !log.has("Could not find foreign method"));
    std::string got = t.eval("[Geometry, Material, MaterialInputBlock, Instances, InputBuffer, PrimitiveType.triangle_strip, "
                             "BufferUsage.indirect, MaterialInputType.image]");
    EXPECT("the classes and constants import (got " + got + ")",
           got == "[Geometry, Material, MaterialInputBlock, Instances, InputBuffer, 4, 8, 14]");
  });

  vorn::test::register_test("script.render.objects", "geometry", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "geometry", "the render module did not compile");
    std::string mat = tagged(t.geo->plain, vorn::core::Tag::mat);
    std::string setup = "var m = " + mat + "\nvar g = Geometry.create(PrimitiveType.triangles, m, 6)\n";
    const Case cases[] = {
        {"[Geometry.valid(\"g\"), Geometry.valid(null), Geometry.valid(m), Geometry.valid(g)]",
         "[false, false, false, true]"},
        {"Geometry.destroy(g)\nGeometry.valid(g)", "false"},
        {"Geometry.destroy(g)\n[Geometry.get_vert_count(g), Geometry.get_aabb(g), Geometry.obb_intersect_ray(g, 0, 0, 5, 0, 0, -1), "
         "Geometry.compatibility_error(g, m)]",
         "[0, [0, 0, 0, 0, 0, 0], null, invalid geometry handle]"},
        {"[Geometry.get_vert_count(g), Geometry.get_material(g) == m, Geometry.get_instance_count(g)]", "[6, true, 1]"},
        {"Geometry.set_world(g, [1, 2], [0, 0, 0], [1, 1, 1])\nGeometry.set_aabb(g, 0, 0, 0, 0.5, 0.5, 0.5)\n"
         "Geometry.get_world_obb(g)[0..2]",
         "[0.5, 1.5, 0.5]"},
        // translate × rotate × scale: local (-0.5, -0.5, 0.5) scaled by (2, 3, 4), turned 90° about z,
        // moved by (1, 2, 3).
        {"Geometry.set_world(g, [1, 2, 3], [0, 0, Num.pi / 2], [2, 3, 4])\nGeometry.set_aabb(g, 0, 0, 0, 0.5, 0.5, 0.5)\n"
         "Geometry.get_world_obb(g)[0..2].map {|v| (v * 1000).round / 1000 }.toList",
         "[2.5, 1, 5]"},
        {"Geometry.set_aabb(g, 0, 0, 0, 0.5, 0.5, 0.5)\n"
         "[Geometry.obb_intersect_ray(g, 0, 0, 5, 0, 0, -1), Geometry.obb_intersect_ray(g, 0, 0, 5, 0, 0, 1)]",
         "[4.5, null]"},
        // A world matrix as 16 numbers, columns first: scale 2, moved by (5, 6, 7).
        {"Geometry.set_world_matrix(g, [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1])\n"
         "Geometry.set_aabb(g, 0, 0, 0, 0.5, 0.5, 0.5)\nGeometry.get_world_obb(g)[0..2]",
         "[4, 5, 8]"},
        {"Geometry.set_scissor(g, [1, 2, 3, 4])\nGeometry.get_scissor(g)", "[1, 2, 3, 4]"},
        {"Geometry.set_flags(g, 5)\nGeometry.get_flags(g)", "5"},
        {"Geometry.set_instance_group(g, \"trees\")\nGeometry.get_instance_group(g)", "trees"},
        {"Geometry.set_vert_count(g, 9)\nGeometry.set_instance_count(g, 3)\n[Geometry.get_vert_count(g), "
         "Geometry.get_instance_count(g)]",
         "[9, 3]"},
        {"[Geometry.get_vertex_buffer(g, 0), Geometry.get_index_buffer(g)]", "[0, 0]"},
        {"Geometry.set_material(g, 0)\nGeometry.get_material(g)", "0"},
        {"Geometry.create(3, null, 3)", "<error: invalid material (null)>"},
        {"Geometry.get_flags(" + mat + ")", "<error: invalid geometry>"},
        {"Geometry.set_vertex_buffer(g, 0, 5)", "<error: invalid vertex buffer>"},
        {"Geometry.create(3, m, 3, 3, 0)", "<error: invalid index buffer>"},
        {"Geometry.set_input_buffer(m, 5, 7)", "<error: invalid geometry>"},
    };
    check_cases(kSuite, t, setup, cases, sizeof(cases) / sizeof(cases[0]));

    // Layer lists and input buffers, read from the record.
    std::string got = t.eval(setup +
                             "Geometry.layer_include_add(g, \"a\")\nGeometry.layer_include_add(g, \"a\")\n"
                             "Geometry.layer_include_add(g, \"b\")\nGeometry.layer_include_add(g, \"c\")\n"
                             "Geometry.layer_include_remove(g, \"a\")\nGeometry.layer_exclude_add(g, \"x\")\n"
                             "Geometry.set_input_buffer(g, \"one\", 7, 2, 5)\nGeometry.set_input_buffer(g, \"two\", 8)\n"
                             "Geometry.set_input_buffer(g, \"one\", 9, 0, -1)\ng");
    u64 bits = strtoull(got.c_str(), nullptr, 10);
    const vr::GeometryData* d = vr::geometry::data((u32)bits);
    EXPECT("the geometry the script made is live", d != nullptr);
    if (d) {
      auto h = [](const char* s) { return vorn::core::hash_32(s, strlen(s)); };
      EXPECT("adding a twice keeps one entry and removing a from [a, b, c] leaves [c, b]",
             d->layer_include.count == 2 && d->layer_include[0] == h("c") && d->layer_include[1] == h("b"));
      EXPECT("the exclude list is its own", d->layer_exclude.count == 1 && d->layer_exclude[0] == h("x"));
      EXPECT("a second binding of a name replaces it in place; a negative last binds the rest of the buffer",
             d->input_buffers.count == 2 && d->input_buffers[0].buffer == 9 && d->input_buffers[0].index == 0 &&
                 d->input_buffers[0].count == 0 && d->input_buffers[1].buffer == 8);
    }
    // Indirect draws need a buffer made for them and the device's capabilities.
    LogCapture indirect_log;
    std::string made = t.eval(setup +
                              "var b = InputBuffer.create(\"\", \"test: shader/geo\", \"Surface\", \"surface\", 4, "
                              "BufferUsage.gpu | BufferUsage.indirect)\nGeometry.set_indirect(g, 0, 0, 1, 16)\n"
                              "var none = g\nvar one = Geometry.create(3, m, 6)\nGeometry.set_indirect(one, b, 0, 1, 16)\n"
                              "var two = Geometry.create(3, m, 6)\nGeometry.set_indirect(two, b, 0, 2, 16)\n"
                              "[none, one, two, b]");
    std::vector<u64> hs = list_numbers(made);
    if (hs.size() == 4) {
      auto kept = [](u64 geo) {
        const vr::GeometryData* gd = vr::geometry::data((u32)geo);
        return gd ? gd->indirect.buffer : 0u;
      };
      bool indirect = vr::supports(vorn::core::id32("indirect"));
      bool multi = indirect && vr::supports(vorn::core::id32("multi_draw_indirect"));
      EXPECT("a null argument buffer leaves the draw direct", kept(hs[0]) == 0 && indirect_log.has("is a null buffer"));
      EXPECT("one draw from an indirect buffer is kept when the device draws indirectly",
             hs[3] != 0 && kept(hs[1]) == (indirect ? (u32)hs[3] : 0u));
      EXPECT("two draws need multi-draw indirect", kept(hs[2]) == (multi ? (u32)hs[3] : 0u));
    } else {
      EXPECT("the indirect case ran (got " + made + ")", false);
    }

    // Every argument of an indirect draw lands in its own field; clear_indirect makes the draw direct again.
    auto indirect_caps = [&](bool on) {
      for (const char* cap : {"indirect", "indirect_count"})
        t.geo->f.device.set_capability(vorn::core::hash_32(cap, strlen(cap)), on);
    };
    indirect_caps(true);
    std::string args = t.eval(setup +
                              "var b = InputBuffer.create(\"\", \"test: shader/geo\", \"Surface\", \"surface\", 4, "
                              "BufferUsage.gpu | BufferUsage.indirect)\nvar c = InputBuffer.create(\"\", \"test: shader/geo\", "
                              "\"Surface\", \"surface\", 4, BufferUsage.gpu | BufferUsage.indirect)\n"
                              "Geometry.set_indirect(g, b, 32, 1, 20)\nvar h = Geometry.create(3, m, 6)\n"
                              "Geometry.set_indirect_count(h, b, 16, c, 8, 3, 24)\nvar k = Geometry.create(3, m, 6)\n"
                              "Geometry.set_indirect(k, b, 0, 1, 16)\nGeometry.clear_indirect(k)\n[g, h, k, b, c]");
    indirect_caps(false);
    std::vector<u64> ia = list_numbers(args);
    if (ia.size() != 5) {
      EXPECT("the indirect arguments case ran (got " + args + ")", false);
    } else {
      const vr::GeometryIndirect one = vr::geometry::get_indirect((u32)ia[0]);
      EXPECT("set_indirect keeps buffer, offset 32, one draw and stride 20",
             one.buffer == (u32)ia[3] && one.offset == 32 && one.draw_count == 1 && one.stride == 20 &&
                 one.count_buffer == 0 && one.count_offset == 0);
      EXPECT("clear_indirect leaves a direct draw", vr::geometry::get_indirect((u32)ia[2]).buffer == 0);
      const vr::GeometryIndirect counted = vr::geometry::get_indirect((u32)ia[1]);
      EXPECT("set_indirect_count keeps buffer, offset 16, count buffer at 8, up to 3 draws and stride 24",
             counted.buffer == (u32)ia[3] && counted.offset == 16 && counted.count_buffer == (u32)ia[4] &&
                 counted.count_offset == 8 && counted.draw_count == 3 && counted.stride == 24);
    }
    // Stencil references: back then front, two distinct values.
    std::string stencil = t.eval(setup + "Geometry.set_stencil_references(g, 3, 9)\ng");
    const vr::GeometryData* sd = vr::geometry::data((u32)strtoull(stencil.c_str(), nullptr, 10));
    EXPECT("set_stencil_references keeps back 3 and front 9 (got " + stencil + ")",
           sd && sd->stencil_back == 3 && sd->stencil_front == 9);
    // A local transform is kept apart from the world one.
    std::string placed = t.eval(setup + "Geometry.set_local(g, [1, 2, 3], [0, 0, 0], [2, 2, 2])\ng");
    const vr::GeometryData* pd = vr::geometry::data((u32)strtoull(placed.c_str(), nullptr, 10));
    EXPECT("set_local keeps position and scale in the local matrix (got " + placed + ")",
           pd && pd->local.m[3][0] == 1.0f && pd->local.m[3][1] == 2.0f && pd->local.m[3][2] == 3.0f &&
               pd->local.m[0][0] == 2.0f && pd->world.m[3][0] == 0.0f && pd->world.m[0][0] == 1.0f);

    // A compute of the fixture's library keeps its library and function; undefine takes it away.
    t.eval("Render.define_compute(\"script_compute\", \"test: shader/geo\", \"geo_vs\", [\"Surface\"])\n1");
    const vr::ComputeData* cd = vr::compute_data(vorn::core::id32("script_compute"));
    EXPECT("define_compute keeps the library, the function and the named block",
           cd && cd->library == vorn::core::id32("test: shader/geo") && cd->function == vorn::core::id32("geo_vs") &&
               cd->blocks.count == 1);
    t.eval("Render.undefine_compute(\"script_compute\")\n1");
    EXPECT("undefine_compute removes it", vr::compute_data(vorn::core::id32("script_compute")) == nullptr);
    // Index width follows the buffer's size in bytes: four an index make 32-bit indices, else 16-bit.
    std::string widths = t.eval(setup +
                                "var i16 = Uint16.new(6)\nvar b16 = Render.create_index_buffer(i16, 12)\n"
                                "var i32 = Uint32.new(6)\nvar b32 = Render.create_index_buffer32(i32, 24)\n"
                                "var g16 = Geometry.create(3, m, 4, 6, b16)\nvar g32 = Geometry.create(3, m, 4, 6, b32)\n"
                                "var none = Geometry.create(3, m, 4, 0, b32)\n"
                                "[g16, g32, none, Geometry.get_index_buffer(g32) == b32, Geometry.get_vert_count(g16)]");
    std::vector<u64> gs = list_numbers(widths);
    auto index_type = [](u64 geo) {
      const vr::GeometryData* gd = vr::geometry::data((u32)geo);
      return gd ? vr::vertices_get_index_type(gd->vertices) : 99u;
    };
    std::string lines = t.eval(setup + "var b16 = Render.create_index_buffer(Uint16.new(6), 12)\n"
                                       "Geometry.create(PrimitiveType.line_strip, m, 4, 6, b16)");
    const vr::GeometryData* ld = vr::geometry::data((u32)strtoull(lines.c_str(), nullptr, 10));
    EXPECT("an indexed geometry keeps its primitive type (got " + lines + ")",
           ld && ld->primitive == vr::PrimitiveType::line_strip);
    EXPECT("12 bytes for 6 indices, 24 bytes for 6 and no count give index types 1, 2 and 1 (got " + widths + ")",
           gs.size() == 5 && index_type(gs[0]) == 1 && index_type(gs[1]) == 2 && index_type(gs[2]) == 1 &&
               widths.find(", true, 4]") != std::string::npos);
    const Case more[] = {
        // A buffer bound at slot 1 is found there and not at slot 0.
        {"var f = Floats.new(12)\nvar vb = Render.create_vertex_buffer(f, 12)\nGeometry.set_vertex_buffer(g, 1, vb)\n"
         "[Geometry.get_vertex_buffer(g, 1) == vb, Geometry.get_vertex_buffer(g, 0) == vb]",
         "[true, false]"},
        {"var f = Floats.new(12)\nGeometry.set_vertex_buffer(g, 0, Render.create_vertex_buffer(f, 12))\n"
         "Geometry.compatibility_error(g, m)", "null"},
        {"Geometry.destroy(g)\n[Geometry.get_world_obb(g), Geometry.obb_intersect_ray(g, 0, 0, 5, 0, 0, -1), "
         "Geometry.input_overridden(g, \"tint\")]",
         "[[], null, false]"},
    };
    check_cases(kSuite, t, setup, more, sizeof(more) / sizeof(more[0]));
    std::string cleared = t.eval(setup + "Geometry.set_input_buffer(g, \"one\", 7, 2, 5)\nGeometry.set_input_buffer(g, \"two\", 8)\n"
                                         "Geometry.clear_input_buffer(g, \"one\")\nGeometry.clear_input_buffer(g, null)\ng");
    const vr::GeometryData* c = vr::geometry::data((u32)strtoull(cleared.c_str(), nullptr, 10));
    EXPECT("clearing one input buffer leaves the other",
           c && c->input_buffers.count == 1 && c->input_buffers[0].buffer == 8);
    // A geometry's own instanced value: set, read as overridden, cleared; a name the block
    // lacks is logged and overrides nothing.
    std::string inst = tagged(t.geo->inst, vorn::core::Tag::mat);
    LogCapture input_log;
    std::string own = t.eval("var g = Geometry.create(3, " + inst + ", 3)\n"
                             "Geometry.input_set(g, \"tint\", [1, 0.5, 0.25, 1])\nvar on = Geometry.input_overridden(g, \"tint\")\n"
                             "var glow = Geometry.input_overridden(g, \"glow\")\n"
                             "Geometry.input_set(g, \"no such input\", [1])\nvar none = Geometry.input_overridden(g, \"no such input\")\n"
                             "Geometry.input_clear(g, \"tint\")\n[on, glow, none, Geometry.input_overridden(g, \"tint\")]");
    EXPECT("input_set overrides tint only, input_clear takes it back (got " + own + ")", own == "[true, false, false, false]");
    EXPECT("the unknown input's name is logged", input_log.has("no such input"));
    std::string short_list = t.eval("var g = Geometry.create(3, " + inst + ", 3)\nGeometry.input_set(g, \"tint\", [1, 2])\n"
                                    "Geometry.input_overridden(g, \"tint\")");
    EXPECT("a value too short for the input aborts the fiber (got " + short_list + ")",
           short_list == "<error: expected a list with the right amount!>");

    std::string sliced = t.eval(setup + "Geometry.set_input_buffer(g, \"one\", 7, 2, 5)\ng");
    const vr::GeometryData* s = vr::geometry::data((u32)strtoull(sliced.c_str(), nullptr, 10));
    EXPECT("elements 2 to 5 bind four elements from 2",
           s && s->input_buffers.count == 1 && s->input_buffers[0].index == 2 && s->input_buffers[0].count == 4);
    std::string first_only = t.eval(setup + "Geometry.set_input_buffer(g, \"one\", 7, 0, 0)\ng");
    const vr::GeometryData* fo = vr::geometry::data((u32)strtoull(first_only.c_str(), nullptr, 10));
    EXPECT("elements 0 to 0 bind the first element alone",
           fo && fo->input_buffers.count == 1 && fo->input_buffers[0].index == 0 && fo->input_buffers[0].count == 1);
    // An input buffer is a plain number: an entity's handle with the same low bits binds nothing.
    std::string wrong = t.eval(setup + "var f = Fiber.new { Geometry.set_input_buffer(g, \"one\", 7 + " +
                               std::to_string((u64)vorn::core::Tag::entity << 32) + ") }\nf.try()\n[g, f.error]");
    const vr::GeometryData* w = vr::geometry::data((u32)strtoull(wrong.c_str() + 1, nullptr, 10));
    EXPECT("another kind's handle as the input buffer aborts and binds nothing (got " + wrong + ")",
           w && w->input_buffers.count == 0 && wrong.find(", invalid input buffer]") != std::string::npos);
  });

  vorn::test::register_test("script.render.objects", "bases from description lists", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "bases", "the render module did not compile");
    load_knobs_library();
    LogCapture log;
    std::string got = t.eval(knobs_desc("d.target(0).write_mask = 8\n") +
                             "l.removeAt(-1)\nl[40] = 5\nl.addAll([0, 1, 2])\nMaterial.define_(\"test: basis/knobs\", l)\nl.count");
    vr::BasisData* b = vr::basis_data(vr::get_basis(geo_id("test: basis/knobs")));
    EXPECT("the script defines the basis (got " + got + ")", b != nullptr);
    if (b) {
      EXPECT("primitive count 5 reads three, and the list held only three",
             b->primitive_count == 3 && b->primitives[0] == 0 && b->primitives[1] == 1 && b->primitives[2] == 2);
      EXPECT("element 41 equal to 8 writes red only", b->targets[0].write_mask == 8 && b->targets[1].write_mask == 15);
      vr::MaterialInput* pair = nullptr;
      vr::MaterialInput* level = nullptr;
      for (vr::MaterialInput& in : b->inputs) {
        if (in.name == geo_id("pair")) pair = &in;
        if (in.name == geo_id("level")) level = &in;
      }
      float p[2] = {0, 0};
      i32 lv = 0;
      if (pair) memcpy(p, pair->values, 8);
      if (level) memcpy(&lv, level->values, 4);
      EXPECT("a float2 default of (0.5, 1), and the next input's name is the element after it",
             pair && level && p[0] == 0.5f && p[1] == 1.0f && lv == 7);
    }
    // An image default is its image, the sampler state of its name and its third word; a mat4
    // default its Floats; a replace pair names its tag and basis.
    load_wide_library();
    got = t.eval("Render.define_sampler_state(\"wide_clamp\", [2, 2, 1, 1, 0, 1])\n"
                 "var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
                 "d.vertex(\"test: shader/wide\", \"wide_vs\")\nd.fragment(\"test: shader/wide\", \"wide_fs\")\n"
                 "var m = Floats.new(16)\nm.set((1..16).toList)\n"
                 "d.add_input(\"tex\", MaterialInputType.image, 0, [6, 77, \"wide_clamp\"])\n"
                 "d.add_input(\"turn\", MaterialInputType.mat4, 0, [m])\n"
                 "d.add_replace(\"shadow\", \"test: basis/wide_shadow\")\n"
                 "Material.define_(\"test: basis/wide\", d.list)\n1");
    vr::BasisData* w = vr::basis_data(vr::get_basis(geo_id("test: basis/wide")));
    EXPECT("the wide basis is defined (got " + got + ")", w != nullptr);
    if (w) {
      const vr::MaterialInput* tex = nullptr;
      const vr::MaterialInput* turn = nullptr;
      for (const vr::MaterialInput& in : w->inputs) {
        if (in.name == geo_id("tex")) tex = &in;
        if (in.name == geo_id("turn")) turn = &in;
      }
      u32 words[3] = {0, 0, 0};
      if (tex && tex->values) memcpy(words, tex->values, 12);
      u32 clamp = vr::get_sampler_state(vorn::core::id32("wide_clamp"));
      EXPECT("the image default holds image 77, the named sampler state and third word 6",
             tex && words[0] == 77 && clamp != 0 && words[1] == clamp && words[2] == 6);
      float mat[16] = {};
      if (turn && turn->values) memcpy(mat, turn->values, 64);
      EXPECT("the mat4 default holds the Floats in order", turn && mat[0] == 1.0f && mat[4] == 5.0f && mat[15] == 16.0f);
      EXPECT("the replace pair names its tag and basis",
             w->replace.count == 1 && w->replace[0].tag == vorn::core::id32("shadow") &&
                 w->replace[0].basis == vorn::core::id32("test: basis/wide_shadow"));
    }
    // A mat4 default from a Floats of four: the rest of the matrix is zero.
    t.eval("var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
           "d.vertex(\"test: shader/wide\", \"wide_vs\")\nd.fragment(\"test: shader/wide\", \"wide_fs\")\n"
           "var m = Floats.new(4)\nm.set([1, 2, 3, 4])\nd.add_input(\"turn\", MaterialInputType.mat4, 0, [m])\n"
           "Material.define_(\"test: basis/wide short\", d.list)");
    vr::BasisData* short_turn = vr::basis_data(vr::get_basis(geo_id("test: basis/wide short")));
    const vr::MaterialInput* four = nullptr;
    if (short_turn)
      for (const vr::MaterialInput& in : short_turn->inputs)
        if (in.name == geo_id("turn")) four = &in;
    {
      float mat[16];
      for (float& f : mat) f = -1.0f;
      if (four && four->values) memcpy(mat, four->values, 64);
      bool rest_zero = true;
      for (int k = 4; k < 16; ++k) rest_zero = rest_zero && mat[k] == 0.0f;
      EXPECT("a mat4 default of four floats holds them and zeros after",
             four && mat[0] == 1.0f && mat[3] == 4.0f && rest_zero);
    }
    const Case defaults_refused[] = {
        {"var d = MaterialBasisDesc.new(\"test: vertex/geo\")\nd.add_input(\"turn\", MaterialInputType.mat4, 0, [5])\n"
         "Material.define_(\"test: basis/refused\", d.list)",
         "<error: a mat4 default must be a Floats>"},
    };
    check_cases(kSuite, t, "", defaults_refused, sizeof(defaults_refused) / sizeof(defaults_refused[0]));
    const Case refused[] = {
        {"l[35] = 33\nMaterial.define_(\"test: basis/refused\", l)",
         "<error: a basis holds at most 32 layers, the description asks for 33>"},
        {"l[37] = -1\nMaterial.define_(\"test: basis/refused\", l)",
         "<error: a basis holds at most 128 blocks, the description asks for -1>"},
        {"Material.define_(\"test: basis/refused\", l[0...60])",
         "<error: the basis description ends at element 60, more are needed>"},
        {"l[36] = 3\nMaterial.define_(\"test: basis/refused\", l)",
         "<error: the basis description ends at element 83, more are needed>"},
        {"Material.create(\"test: basis/missing\")", "<error: cannot find material basis with id `test: basis/missing`>"},
    };
    check_cases(kSuite, t, knobs_desc(), refused, sizeof(refused) / sizeof(refused[0]));
    EXPECT("a refused description defines nothing", !vr::get_basis(geo_id("test: basis/refused")));

    // Inputs of no type (past the last type, or negative) are skipped without reading defaults,
    // an array input reads one default per element and a named block is bound: the inputs,
    // blocks and pairs after them read from their own places.
    vr::test::load_basis_fixture();
    for (const char* s : {"test: material_input/shared", "duo", "odd", "neg"}) geo_id(s);
    std::vector<u8> shared = vr::test::shared_block_bytes();
    vr::define_material_input_block(geo_id("test: material_input/shared"), shared.data(), shared.size());
    got = t.eval("var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
                 "d.vertex(\"test: shader/knobs\", \"knobs_vs\")\nd.fragment(\"test: shader/knobs\", \"knobs_fs\")\n"
                 "d.add_input(\"odd\", 99, 0, [])\nd.add_input(\"neg\", -1, 0, [])\n"
                 "d.add_input(\"duo\", MaterialInputType.float1, 2, [0.25, 0.75])\n"
                 "d.add_input(\"flags\", MaterialInputType.bool1, 3, [true, false, true])\n"
                 "d.add_input(\"level\", MaterialInputType.int1, 0, [9])\n"
                 "d.blocks.add(\"test: material_input/shared\")\n"
                 "d.add_replace(\"shadow\", \"test: basis/sweep_shadow\")\n"
                 "Material.define_(\"test: basis/sweep\", d.list)\n1");
    vr::BasisData* sweep = vr::basis_data(vr::get_basis(geo_id("test: basis/sweep")));
    EXPECT("the sweep basis is defined (got " + got + ")", sweep != nullptr);
    if (sweep) {
      std::string typed;
      i32 level = 0;
      std::vector<u32> flags;
      for (const vr::MaterialInput& in : sweep->inputs) {
        if (in.name == geo_id("flags") && in.values && in.element_size >= 4)
          for (u32 e = 0; e < vr::material_input_elements(in); ++e) {
            u32 w = 0;
            memcpy(&w, in.values + (u64)e * in.element_size, 4);
            flags.push_back(w);
          }
        if ((in.name == geo_id("odd") || in.name == geo_id("neg")) && in.type != vr::MaterialInputType::invalid) typed += "odd ";
        if (in.name == geo_id("level") && in.values) memcpy(&level, in.values, 4);
      }
      EXPECT("inputs of no type take no type (got " + typed + ")", typed.empty());
      EXPECT("a three-element bool default lands element by element", flags == std::vector<u32>({1, 0, 1}));
      EXPECT("after the arrays' defaults the next input reads its own (got " + std::to_string(level) + ")", level == 9);
      const vr::MaterialInputBlock block = vr::get_material_input_block(geo_id("test: material_input/shared"));
      EXPECT("the named block is bound and the pair after it names its tag and basis",
             block && sweep->blocks.count == 1 && sweep->blocks[0] == block && sweep->replace.count == 1 &&
                 sweep->replace[0].tag == vorn::core::id32("shadow") &&
                 sweep->replace[0].basis == vorn::core::id32("test: basis/sweep_shadow"));
    }
  });

  vorn::test::register_test("script.render.objects", "material inputs from script values", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "inputs", "the render module did not compile");
    std::string made = knobs_material(t);
    vr::Material m = (u32)strtoull(made.c_str(), nullptr, 10);
    EXPECT("the knobs basis makes a material (got " + made + ")", vr::material::valid(m));
    if (!vr::material::valid(m)) return;
    std::string setup = "var m = " + made + "\n";
    u32 one = 0x3f800000u, two = 0x40000000u, three = 0x40400000u, four = 0x40800000u;
    const Write writes[] = {
        {"Material.set_input_(m, \"tint\", [[1, 2, 3, 4]])", "ok", "tint", {one, two, three, four}},
        {"Material.set_input_(m, \"tint\", [[9, 9, 9]])", "<error: expected a list with the right amount!>", "tint", {}},
        {"Material.set_input_(m, \"tint\", [])", "<error: set input value mismatch>", "tint", {}},
        {"Material.set_input_(m, \"tint\", 5)", "<error: set input value mismatch>", "tint", {}},
        {"Material.set_input_(m, \"tint\", [7])", "<error: expected a list!>", "tint", {}},
        {"Material.set_input_(m, \"flags\", [true, 1, false])", "ok", "flags", {1, 0, 0}},
        {"Material.set_input_(m, \"flags\", [true, true])", "<error: set input value mismatch>", "flags", {}},
        {"Material.set_input_(m, \"level\", [3000000000])", "ok", "level", {0x80000000u}},
        {"Material.set_input_(m, \"mask\", [-1])", "ok", "mask", {0xFFFFFFFFu}},
        {"Material.set_input_(m, \"mask\", [7])", "ok", "mask", {7}},
        {"Material.set_input_(m, \"mask\", [4294967295])", "ok", "mask", {0xFFFFFFFFu}},
        {"Material.set_input(m, \"pair\", [3, 4])", "ok", "pair", {three, four}},
    };
    std::vector<u32> pair = words_of(m, "pair");
    EXPECT("the material starts from the description's float2 default",
           pair.size() == 2 && float_of(pair[0]) == 0.5f && float_of(pair[1]) == 1.0f);
    LogCapture log;
    check_writes(t, m, setup, writes, sizeof(writes) / sizeof(writes[0]));
    EXPECT("a short value list logs the counts", log.has("material input `tint` is expecting at least 1 values, but got 0"));
    EXPECT("a short vector logs the counts", log.has("expected at least 4 items in list, got 3"));

    const Case reads[] = {
        {"Material.get_input_list(m).contains(\"tint_color\")", "true"},
        {"[Material.get_input_type(m, \"flags\"), Material.is_input_array(m, \"flags\"), Material.get_input_count(m, \"flags\")]",
         "[1, true, 3]"},
        {"[Material.has_input(m, \"tint\"), Material.has_input(m, \"nothing\"), Material.get_input_count(m, \"nothing\")]",
         "[true, false, 0]"},
        {"Material.get_input_type(m, \"nothing\")", "<error: input not found in material>"},
        // A refused argument is named as such, not taken for a missing input.
        {"Material.get_input_type(m, 5)", "<error: input name must be a string.>"},
        {"Material.set_source_id(m, \"src\")\nMaterial.get_source_id(m) == Render.make_key(\"{0}\", 1).count * 0 + " +
             std::to_string(geo_id("src")),
         "true"},
        {"Material.set_source_id(m, \"kept\")\nFiber.new { Material.set_source_id(m, 5) }.try()\n"
         "Material.get_source_id(m) == " + std::to_string(geo_id("kept")),
         "true"},
        {"var c = Material.clone(m)\n[Material.valid(c), Material.valid(0)]", "[true, false]"},
        {"Material.clone(0)", "<error: invalid material passed to clone>"},
        {"Material.set_input_(m, \"nothing\", [1])\n\"ok\"", "ok"},
        {"[MaterialInputBlock.create(\"a\", \"b\", \"c\", 1), MaterialInputBlock.get_defined(\"no block\")]", "[null, null]"},
        {"MaterialInputBlock.has_input(" + tagged(1, vorn::core::Tag::mat) + ", \"x\")", "<error: invalid material input block>"},
        {"MaterialInputBlock.set_(" + tagged(9, vorn::core::Tag::mat_block) + ", \"x\", [1])\n\"ok\"", "ok"},
        {"MaterialInputBlock.set_floats(" + tagged(9, vorn::core::Tag::mat_block) + ", \"x\", Floats.new(4))\n"
         "MaterialInputBlock.set_bytes(" + tagged(9, vorn::core::Tag::mat_block) + ", \"x\", Bytes.new(16))\n\"ok\"",
         "ok"},
    };
    check_cases(kSuite, t, setup, reads, sizeof(reads) / sizeof(reads[0]));
    // Stencil references set from script, and a clone taking them.
    const std::string copy = t.eval(setup + "Material.set_stencil_references(m, 3, 5)\nMaterial.clone(m)");
    const vr::MaterialData* own = vr::material::data(m);
    const vr::MaterialData* cloned = vr::material::data((u32)strtoull(copy.c_str(), nullptr, 10));
    EXPECT("stencil references set from script are the material's and its clone's (got " + copy + ")",
           own && cloned && own->stencil_back == 3 && own->stencil_front == 5 && cloned->stencil_back == 3 &&
               cloned->stencil_front == 5);

    // Inputs read back as query-input rows.
    std::string rows = setup + "var q = Block.create(MaterialQueryInput.type)\nvar r = Block.add(q, 1)\n"
                               "var f = Fn.new {|n| Block.field_get(q, r, Block.field_index(q, n)) }\n";
    const Case queries[] = {
        {"Material.set_input_(m, \"tint_color\", [[1, 2, 3, 4]])\n"
         "[Material.query_input(m, \"tint_color\", q, r), f.call(\"kind\") == \"color\", f.call(\"color\")]",
         "[true, true, [1, 2, 3, 4]]"},
        {"Material.query_input(m, \"tint\", q, r)\nf.call(\"kind\") == \"vec4\"", "true"},
        {"Material.set_input_(m, \"flags\", [true, 1, false])\nMaterial.query_input(m, \"flags\", q, r)\n"
         "[f.call(\"kind\") == \"toggle_array\", Block.field_get(q, r, Block.field_index(q, \"toggle_array\"), 0), "
         "Block.field_get(q, r, Block.field_index(q, \"toggle_array\"), 1)]",
         "[true, true, false]"},
        // An array input written into its array field answers true, as a single value does.
        {"Material.set_input_(m, \"flags\", [true, 1, false])\nMaterial.query_input(m, \"flags\", q, r)", "true"},
        {"Material.set_input_(m, \"level\", [3000000000])\nMaterial.query_input(m, \"level\", q, r)\nf.call(\"number\")",
         "-2147483648"},
        {"Material.set_input_(m, \"mask\", [-1])\nMaterial.query_input(m, \"mask\", q, r)\nf.call(\"number\")",
         "4294967295"},
        // A second query of an unchanged input writes nothing: the cleared marks stay clear.
        {"Material.query_input(m, \"tint_color\", q, r)\nvar c = Block.field_index(q, \"color\")\n"
         "var k = Block.field_index(q, \"kind\")\nBlock.field_set_modified(q, r, c, false)\n"
         "Block.field_set_modified(q, r, k, false)\nMaterial.query_input(m, \"tint_color\", q, r)\n"
         "var same = [Block.field_get_modified(q, r, c), Block.field_get_modified(q, r, k)]\n"
         "Material.set_input_(m, \"tint_color\", [[5, 6, 7, 8]])\nMaterial.query_input(m, \"tint_color\", q, r)\n"
         "[same, Block.field_get_modified(q, r, c) == same[0], Block.field_get_modified(q, r, k) == same[1]]",
         "[[0, 0], false, true]"},
        {"[Material.query_input(m, \"nothing\", q, r), Material.query_input(m, \"tint\", q, 99), "
         "Material.query_input(0, \"tint\", q, r)]",
         "[false, false, false]"},
    };
    check_cases(kSuite, t, rows, queries, sizeof(queries) / sizeof(queries[0]));

    // Whole-material records: one row per typed input, in the material's order.
    std::string record = setup + "var q = Block.create(MaterialQuery.type)\nvar r = Block.add(q, 1)\n"
                                 "var inputs = Block.field_index(q, \"inputs\")\n"
                                 "var row = Fn.new {|e| Block.field_get(q, r, inputs, e) }\n";
    const Case records[] = {
        {"Material.query_(m, q, r)\nvar n = Block.field_array_count(q, r, inputs)\nvar x = row.call(0)\n"
         "[n > 4, Block.field_get(x, Block.get_at(x, 0), Block.field_index(x, \"kind\")) is String]",
         "[true, true]"},
        {"Material.set_input_(m, \"level\", [42])\nMaterial.query_(m, q, r)\nvar found = null\n"
         "for (e in 0...Block.field_array_count(q, r, inputs)) {\n  var x = row.call(e)\n  var i = Block.get_at(x, 0)\n"
         "  if (Block.field_get(x, i, Block.field_index(x, \"kind\")) == \"int\") found = Block.field_get(x, i, Block.field_index(x, \"int\"))\n}\n"
         "found",
         "42"},
        {"Material.query_(m, q, r)\nBlock.field_set_modified(q, r, inputs, false)\nMaterial.query_(m, q, r)\n"
         "var same = Block.field_get_modified(q, r, inputs)\nMaterial.set_input_(m, \"level\", [43])\nMaterial.query_(m, q, r)\n"
         "[same, Block.field_get_modified(q, r, inputs) != 0]",
         "[0, true]"},
        {"var h = Material.query(m)\nBlock.count(h) > 0", "true"},
        {"Material.query_(m, q, r)\nvar h = Material.query(m)\n"
         "[Block.field_array_count(h, Block.get_at(h, 0), Block.field_index(h, \"inputs\")), Block.field_array_count(q, r, inputs)]",
         "[6, 6]"},
        {"[Material.query(0), Material.get_basis_id(0)]", "[null, ]"},
        // The basis is named by the id it is defined under, for the material and for its clone.
        {"var c = Material.clone(m)\nvar ids = [Material.get_basis_id(m), Material.get_basis_id(c)]\nMaterial.destroy(c)\n"
         "ids + [Material.get_basis_id(c)]",
         "[test: basis/knobs, test: basis/knobs, ]"},
        {"Material.query_(m, q, r)\nvar h = Material.query(m)\n"
         "[Block.field_get(q, r, Block.field_index(q, \"basis\")), Block.field_get(h, Block.get_at(h, 0), Block.field_index(h, \"basis\"))]",
         "[test: basis/knobs, test: basis/knobs]"},
    };
    check_cases(kSuite, t, record, records, sizeof(records) / sizeof(records[0]));
    // A live material with a row that is not live, or no block, is refused before the blocks see it.
    {
      LogCapture log;
      const std::string got = t.eval(record +
                                     "Material.query_(m, q, 99)\nMaterial.query_(m, 4000000, r)\n"
                                     "Block.field_array_count(q, r, inputs)");
      EXPECT("a query into a dead row or no block writes and logs nothing (got " + got + ")",
             got == "0" && !log.has("vorn / blocks /"));
    }
  });

  vorn::test::register_test("script.render.objects", "material inputs of every kind", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "every kind", "the render module did not compile");
    load_wide_library();
    LogCapture log;
    std::string desc =
        "var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
        "d.vertex(\"test: shader/wide\", \"wide_vs\")\nd.fragment(\"test: shader/wide\", \"wide_fs\")\n"
        "var turn = Floats.new(16)\nturn.set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16])\n"
        "d.add_input(\"turn\", MaterialInputType.mat4, 0, [turn])\n"
        "d.add_input(\"i4\", MaterialInputType.int4, 0, [-1, 2, -3, 4])\n"
        "d.add_input(\"b4\", MaterialInputType.bool4, 0, [true, false, false, true])\n"
        "d.add_input(\"u2\", MaterialInputType.uint2, 0, [9, -1])\n";
    std::string made = t.eval(desc + "Material.define_(\"test: basis/wide\", d.list)\nMaterial.create(\"test: basis/wide\")");
    vr::Material m = (u32)strtoull(made.c_str(), nullptr, 10);
    EXPECT("the wide basis makes a material (got " + made + ")", vr::material::valid(m));
    if (!vr::material::valid(m)) return;
    auto f = [](float v) {
      u32 w;
      memcpy(&w, &v, 4);
      return w;
    };
    std::vector<u32> turn;
    for (int i = 1; i <= 16; ++i) turn.push_back(f((float)i));
    EXPECT("a mat4 default is the Floats' 16 values in order", words_of(m, "turn") == turn);
    EXPECT("an int4 default keeps each sign", words_of(m, "i4") == std::vector<u32>({0xFFFFFFFFu, 2, 0xFFFFFFFDu, 4}));
    EXPECT("a bool4 default keeps each place", words_of(m, "b4") == std::vector<u32>({1, 0, 0, 1}));
    EXPECT("a uint2 default takes -1 as all bits", words_of(m, "u2") == std::vector<u32>({9, 0xFFFFFFFFu}));

    std::string setup = "var m = " + made + "\n";
    const Write writes[] = {
        {"Material.set_input(m, \"b2\", [false, true])", "ok", "b2", {0, 1}},
        {"Material.set_input(m, \"b4\", [false, true, true, 5])", "ok", "b4", {0, 1, 1, 0}},
        {"Material.set_input(m, \"i2\", [-3, 5])", "ok", "i2", {0xFFFFFFFDu, 5}},
        {"Material.set_input(m, \"i4\", [4, -3, 2, \"x\"])", "ok", "i4", {4, 0xFFFFFFFDu, 2, 0}},
        {"Material.set_input(m, \"u2\", [7, 8])", "ok", "u2", {7, 8}},
        {"Material.set_input(m, \"u4\", [1, 2, 3, -2])", "ok", "u4", {1, 2, 3, 0xFFFFFFFEu}},
        {"Material.set_input(m, \"f1\", 0.25)", "ok", "f1", {f(0.25f)}},
        {"Material.set_input(m, \"f1\", \"x\")", "ok", "f1", {0}},
        {"Material.set_input(m, \"turn\", [16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1])", "ok", "turn",
         {f(16), f(15), f(14), f(13), f(12), f(11), f(10), f(9), f(8), f(7), f(6), f(5), f(4), f(3), f(2), f(1)}},
        {"Material.set_input(m, \"turn\", [1, 2, 3])", "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>",
         "turn", {}},
        {"Material.set_input(m, \"i2\", [1])", "<error: expected a list with the right amount!>", "i2", {}},
    };
    check_writes(t, m, setup, writes, sizeof(writes) / sizeof(writes[0]));

    // What a game reads back: the image input, the kinds of query-input rows and their values.
    std::string images = setup + "var image = Image.create(ImageDesc.new(\"wide tex\", 3, 1, 4, 4))\n";
    std::string rows = setup + "var q = Block.create(MaterialQueryInput.type)\nvar r = Block.add(q, 1)\n"
                               "var f = Fn.new {|n| Block.field_get(q, r, Block.field_index(q, n)) }\n"
                               "var row = Fn.new {|name, field|\n  Material.query_input(m, name, q, r)\n"
                               "  return [f.call(\"kind\"), f.call(field)]\n}\n";
    const Case reads[] = {
        {"Material.set_input(m, \"tex\", image)\n[Material.get_input_image(m, \"tex\") == image, "
         "Material.get_input_type(m, \"tex\")]",
         "[true, 14]"},
        {"[Material.get_input_image(m, \"f1\"), Material.get_input_image(m, \"nothing\")]", "[0, 0]"},
        {"[Material.get_input_type(m, \"turn\"), Material.is_input_array(m, \"turn\"), Material.get_input_count(m, \"i2\")]",
         "[13, false, 0]"},
    };
    check_cases(kSuite, t, images, reads, sizeof(reads) / sizeof(reads[0]));
    const Case queries[] = {
        {"Material.set_input(m, \"b2\", [false, true])\nrow.call(\"b2\", \"bool2\")", "[bool2, 256]"},
        {"Material.set_input(m, \"b4\", [true, false, true, true])\nrow.call(\"b4\", \"bool4\")", "[bool4, 16842753]"},
        {"Material.set_input(m, \"i2\", [-3, 5])\nrow.call(\"i2\", \"vec2\")", "[vec2, [-3, 5]]"},
        {"Material.set_input(m, \"u2\", [7, 8])\nrow.call(\"u2\", \"vec2\")", "[vec2, [7, 8]]"},
        {"Material.set_input(m, \"i4\", [4, -3, 2, -1])\nrow.call(\"i4\", \"vec4\")", "[vec4, [4, -3, 2, -1]]"},
        {"Material.set_input(m, \"u4\", [1, 2, 3, 4])\nrow.call(\"u4\", \"vec4\")", "[vec4, [1, 2, 3, 4]]"},
        {"Material.set_input(m, \"f1\", 0.25)\nrow.call(\"f1\", \"number\")", "[number, 0.25]"},
        {"Material.set_input(m, \"turn\", [16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1])\n"
         "var k = row.call(\"turn\", \"kind\")[0]\nvar v = Block.field_index(q, \"vec4_array\")\n"
         "[k, Block.field_array_count(q, r, v), Block.field_get(q, r, v, 0), Block.field_get(q, r, v, 3)]",
         "[vec4_array, 4, [16, 15, 14, 13], [4, 3, 2, 1]]"},
        {"row.call(\"tex\", \"kind\")[0]", "image"},
    };
    check_cases(kSuite, t, rows, queries, sizeof(queries) / sizeof(queries[0]));

    // Whole-material records: each row's kind names its value field; a mat4 is 16 numbers.
    std::string record = setup + "var q = Block.create(MaterialQuery.type)\nvar r = Block.add(q, 1)\n"
                                 "var inputs = Block.field_index(q, \"inputs\")\n"
                                 "var of = Fn.new {|name|\n  Material.query_(m, q, r)\n"
                                 "  for (e in 0...Block.field_array_count(q, r, inputs)) {\n"
                                 "    var x = Block.field_get(q, r, inputs, e)\n    var i = Block.get_at(x, 0)\n"
                                 "    if (Block.field_get(x, i, Block.field_index(x, \"name\")) == name) {\n"
                                 "      var kind = Block.field_get(x, i, Block.field_index(x, \"kind\"))\n"
                                 "      var field = Block.field_index(x, kind)\n"
                                 "      if (!Block.field_is_array(x, field)) return [kind, Block.field_get(x, i, field)]\n"
                                 "      return [kind] + (0...Block.field_array_count(x, i, field)).map {|k| "
                                 "Block.field_get(x, i, field, k) }.toList\n"
                                 "    }\n  }\n}\n";
    const Case records[] = {
        {"Material.set_input(m, \"turn\", (1..16).map {|i| i * 2 }.toList)\nof.call(\"turn\")",
         "[mat4, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32]"},
        {"Material.set_input(m, \"i4\", [4, -3, 2, -1])\nof.call(\"i4\")", "[int4, [4, -3, 2, -1]]"},
        {"Material.set_input(m, \"u2\", [7, 8])\nof.call(\"u2\")", "[uint2, [7, 8]]"},
        {"Material.set_input(m, \"b2\", [true, false])\nof.call(\"b2\")", "[bool2, 1]"},
        {"Material.set_input(m, \"f1\", 0.5)\nof.call(\"f1\")", "[float, 0.5]"},
    };
    check_cases(kSuite, t, record, records, sizeof(records) / sizeof(records[0]));

    // Refused defaults define nothing.
    const Case refused[] = {
        {"d.add_input(\"turn\", MaterialInputType.mat4, 0, [[1, 2]])\nMaterial.define_(\"test: basis/wide refused\", d.list)",
         "<error: a mat4 default must be a Floats>"},
    };
    std::string plain = "var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
                        "d.vertex(\"test: shader/wide\", \"wide_vs\")\nd.fragment(\"test: shader/wide\", \"wide_fs\")\n";
    check_cases(kSuite, t, plain, refused, sizeof(refused) / sizeof(refused[0]));
    EXPECT("a refused mat4 default defines nothing", !vr::get_basis(geo_id("test: basis/wide refused")));
  });

  vorn::test::register_test("script.render.objects", "arrays of matrices and images", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "arrays", "the render module did not compile");
    load_arrays_library();
    const std::string made = t.eval(
        "var d = MaterialBasisDesc.new(\"test: vertex/geo\")\n"
        "d.vertex(\"test: shader/arrays\", \"arrays_vs\")\nd.fragment(\"test: shader/arrays\", \"arrays_fs\")\n"
        "Material.define_(\"test: basis/arrays\", d.list)\nMaterial.create(\"test: basis/arrays\")");
    vr::Material m = (u32)strtoull(made.c_str(), nullptr, 10);
    EXPECT("the arrays basis makes a material (got " + made + ")", vr::material::valid(m));
    if (!vr::material::valid(m)) return;
    const std::string setup = "var m = " + made + "\n";
    // Each image of a two-image input lands in the first word of its own element.
    const std::string images = t.eval(setup + "Material.set_input(m, \"pages\", [5, 6])\n"
                                              "[Material.is_input_array(m, \"pages\"), Material.get_input_count(m, \"pages\")]");
    const std::vector<u32> pages = words_of(m, "pages");
    EXPECT("two images set from script land in elements 0 and 1 (got " + images + ")",
           images == "[true, 2]" && pages.size() == 6 && pages[0] == 5 && pages[3] == 6);
    // The record of a two-matrix input holds each matrix's 16 numbers in turn.
    const std::string record =
        t.eval(setup +
               "var a = Floats.new(16)\na.set((1..16).toList)\nvar b = Floats.new(16)\nb.set((17..32).toList)\n"
               "Material.set_input(m, \"turns\", [a, b])\n"
               "var q = Block.create(MaterialQuery.type)\nvar r = Block.add(q, 1)\nMaterial.query_(m, q, r)\n"
               "var inputs = Block.field_index(q, \"inputs\")\nvar out = null\n"
               "for (e in 0...Block.field_array_count(q, r, inputs)) {\n"
               "  var x = Block.field_get(q, r, inputs, e)\n  var i = Block.get_at(x, 0)\n"
               "  if (Block.field_get(x, i, Block.field_index(x, \"name\")) == \"turns\") {\n"
               "    var v = Block.field_index(x, \"mat4_array\")\n"
               "    out = [Block.field_array_count(x, i, v), Block.field_get(x, i, v, 0), Block.field_get(x, i, v, 15), "
               "Block.field_get(x, i, v, 16), Block.field_get(x, i, v, 31)]\n"
               "  }\n}\nout");
    EXPECT("a two-matrix record holds 32 numbers, the second matrix after the first (got " + record + ")",
           record == "[32, 1, 16, 17, 32]");
  });

  vorn::test::register_test("script.render.objects", "a defined material input block from script", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "input block", "the render module did not compile");
    vr::test::load_basis_fixture();
    for (const char* s : {"test: material_input/shared", "wind", "strength", "gone"}) geo_id(s);
    std::vector<u8> bytes = vr::test::shared_block_bytes();
    vr::define_material_input_block(geo_id("test: material_input/shared"), bytes.data(), bytes.size());
    vr::MaterialInputBlock block = vr::get_material_input_block(geo_id("test: material_input/shared"));
    EXPECT("the shared block is defined", block != 0);
    if (!block) return;
    auto words = [&](const char* name) {
      const vr::MaterialInput* in = vr::material_input_block_find_input(block, geo_id(name));
      std::vector<float> out(in ? (size_t)vr::material_input_elements(*in) * in->element_size / 4 : 0);
      if (in && !out.empty()) memcpy(out.data(), in->values, out.size() * 4);
      return out;
    };
    const std::string setup = "var b = MaterialInputBlock.get_defined(\"test: material_input/shared\")\n";
    LogCapture log;
    const Case cases[] = {
        {"b == " + tagged(block, vorn::core::Tag::mat_block), "true"},
        {"[MaterialInputBlock.has_input(b, \"wind\"), MaterialInputBlock.has_input(b, \"gone\")]", "[true, false]"},
        {"[MaterialInputBlock.is_input_array(b, \"wind\"), MaterialInputBlock.is_input_array(b, \"strength\")]",
         "[false, true]"},
        {"MaterialInputBlock.is_input_array(b, \"gone\")", "<error: input not found in material block>"},
        {"MaterialInputBlock.set_(b, \"gone\", [1])\n\"ok\"", "ok"},
        {"MaterialInputBlock.set_(b, \"wind\", [[1, 2, 3, 4]])\n\"ok\"", "ok"},
        {"MaterialInputBlock.set_(b, \"strength\", [0.5])\n\"ok\"", "ok"},
        {"MaterialInputBlock.set_(b, \"wind\", [[1, 2]])", "<error: expected a list with the right amount!>"},
        {"MaterialInputBlock.set_floats(b, \"wind\", [1, 2, 3, 4])\nMaterialInputBlock.set_bytes(b, \"wind\", 3)\n\"ok\"",
         "ok"},
        {"MaterialInputBlock.set_floats(b, \"wind\", Bytes.new(16))", "<error: values must be a Floats.>"},
        {"MaterialInputBlock.set_bytes(b, \"wind\", Floats.new(4))", "<error: values must be a Bytes.>"},
    };
    check_cases(kSuite, t, setup, cases, sizeof(cases) / sizeof(cases[0]));
    EXPECT("a block input set from script holds the values, and a refused list leaves them", words("wind") == std::vector<float>({1, 2, 3, 4}));
    EXPECT("a float input set from script holds its value", words("strength") == std::vector<float>({0.5f}));
    EXPECT("an unknown input name is logged", log.has("set failed to find input named `gone`"));

    // Floats and Bytes pushed onto the block's buffer: element 0 of the named field from their
    // first bytes, nothing when they hold fewer bytes than the field; read from the device's row 0.
    const vr::MaterialInputBlockData* data = vr::material_input_block(block);
    EXPECT("the shared block has an input buffer", data && data->buffer);
    if (!data || !data->buffer) return;
    auto device_floats = [&](const char* full, size_t n) {
      std::vector<float> out;
      auto* store = t.renderer.device.input_store(data->buffer);
      if (!store) return out;
      for (const auto& fl : store->vars)
        if (fl.full_name == vorn::core::hash_32(full, strlen(full))) {
          out.resize(n);
          memcpy(out.data(), store->ring.source.items + fl.offset, n * 4);
        }
      return out;
    };
    struct Push {
      const char* lines;
      const char* field;
      std::vector<float> want;
    };
    const Push pushes[] = {
        {"var f = Floats.new(4)\nf.set([2, 4, 6, 8])\nMaterialInputBlock.set_floats(b, \"wind\", f)", "shared.wind", {2, 4, 6, 8}},
        {"var f = Floats.new(5)\nf.set([3, 5, 7, 9, 11])\nMaterialInputBlock.set_floats(b, \"wind\", f)", "shared.wind", {3, 5, 7, 9}},
        {"var f = Floats.new(3)\nf.set([1, 1, 1])\nMaterialInputBlock.set_floats(b, \"wind\", f)", "shared.wind", {3, 5, 7, 9}},
        {"var y = Bytes.new(16)\nfor (i in 0...4) y.set_float32(i * 4, 10 + i)\nMaterialInputBlock.set_bytes(b, \"wind\", y)",
         "shared.wind", {10, 11, 12, 13}},
        {"MaterialInputBlock.set_bytes(b, \"wind\", Bytes.new(15))", "shared.wind", {10, 11, 12, 13}},
        {"var f = Floats.new(1)\nf.set([0.75])\nMaterialInputBlock.set_floats(b, \"strength\", f)", "shared.strength", {0.75f}},
        {"MaterialInputBlock.set_floats(b, \"gone\", Floats.new(4))", "shared.wind", {10, 11, 12, 13}},
        {"var f = Floats.new(4)\nf.set([-1, -2, -3, -4])\nMaterialInputBlock.set_floats(b, \"shared.wind\", f)", "shared.wind",
         {-1, -2, -3, -4}},
    };
    for (const Push& p : pushes) {
      const std::string got = t.eval(setup + p.lines + "\n\"ok\"");
      const std::vector<float> have = device_floats(p.field, p.want.size());
      EXPECT(std::string(p.lines) + " leaves " + p.field + " as wanted (got " + got + ")", got == "ok" && have == p.want);
    }
  });

  vorn::test::register_test("script.render.objects", "every material argument is checked", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "material arguments", "the render module did not compile");
    std::string made = knobs_material(t);
    EXPECT("the knobs basis makes a material (got " + made + ")", vr::material::valid((u32)strtoull(made.c_str(), nullptr, 10)));
    // One input row and one record row for every call.
    const std::string q = t.eval("Block.create(MaterialQueryInput.type)"), w = t.eval("Block.create(MaterialQuery.type)");
    const std::string r = t.eval("Block.add(" + q + ", 1)"), x = t.eval("Block.add(" + w + ", 1)");
    const std::string setup = "var m = " + made + "\nvar q = " + q + "\nvar r = " + r + "\nvar w = " + w + "\nvar x = " + x + "\n";
    const vorn::test::ArgumentSweep calls[] = {
        {"Material.undefine", {"\"test: basis/none\""}},
        {"Material.destroy", {"Material.create(\"test: basis/knobs\")"}},
        {"Material.destroy", {"Material.clone(m)"}},
        {"Material.valid", {"m"}},
        {"Material.get_source_id", {"m"}},
        {"Material.set_source_id", {"m", "\"src\""}},
        {"Material.set_stencil_references", {"m", "1", "2"}},
        {"Material.get_input_list", {"m"}},
        {"Material.get_input_type", {"m", "\"tint\""}},
        {"Material.has_input", {"m", "\"tint\""}},
        {"Material.is_input_array", {"m", "\"flags\""}},
        {"Material.get_input_count", {"m", "\"flags\""}},
        {"Material.get_input_image", {"m", "\"tint\""}},
        {"Material.set_input_", {"m", "\"level\"", "[3]"}},
        {"Material.has_instanced_input", {"m", "\"tint\""}},
        {"Material.input_clear", {"m", "\"tint\""}},
        {"Material.input_overridden", {"m", "\"tint\""}},
        {"Material.get_basis_id", {"m"}},
        {"Material.query_input_", {"m", "\"tint\"", "q", "r"}},
        {"Material.query_", {"m", "w", "x"}},
        {"Material.query", {"m"}},
        {"MaterialInputBlock.create", {"\"a\"", "\"b\"", "\"c\"", "1"}},
        {"MaterialInputBlock.get_defined", {"\"no block\""}},
    };
    for (const vorn::test::ArgumentSweep& c : calls) {
      std::string good = t.eval(setup + vorn::test::sweep_call(c) + "\n\"ok\"");
      EXPECT(vorn::test::sweep_call(c) + " runs (got " + good + ")", good == "ok");
      for (const std::string& call : vorn::test::one_bad_argument(c, "Fn.new { 0 }")) {
        std::string got = t.eval(setup + call + "\n\"ok\"");
        EXPECT(call + " aborts (got " + got + ")", got.rfind("<error:", 0) == 0);
      }
    }
    for (const std::string& block : {q, w}) vorn::blocks::destroy((u32)strtoull(block.c_str(), nullptr, 10));
  });

  vorn::test::register_test("script.render.objects", "instances and input buffers", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "instances", "the render module did not compile");
    std::string inst = tagged(t.geo->inst, vorn::core::Tag::mat), plain = tagged(t.geo->plain, vorn::core::Tag::mat);
    std::string setup = "var g = Geometry.create(3, " + inst + ", 3)\nvar p = Geometry.create(3, " + plain + ", 3)\n";
    const Case cases[] = {
        {"var ids = (0...5).map { Instances.add(g) }.toList\n"
         "[Instances.count(g), Instances.reserve(g, 3), Instances.active(g), Instances.reserve(g, -2)]",
         "[5, 3, 3, 0]"},
        {"var a = Instances.add(g)\n[Instances.valid(g, a), Instances.index(g, a), Instances.at(g, 0) == a, "
         "Instances.at(g, -1), Instances.at(g, 1), Instances.index(g, 0)]",
         "[true, 0, true, 0, 0, -1]"},
        {"Instances.set_automatic(g, true)\nvar a = Instances.add(g)\n[Instances.automatic(g), Instances.count(g), a != 0]",
         "[false, 1, true]"},
        {"[Instances.add(p), Instances.count(p), Instances.index(p, 1), Instances.valid(p, 1)]", "[0, 0, -1, false]"},
        {"var a = Instances.add(g)\nInstances.input_set(g, a, \"tint\", [1, 2, 3, 4])\nInstances.input_overridden(g, a, \"tint\")",
         "true"},
        {"var a = Instances.add(g)\nInstances.input_set(g, a, \"tint\", [1, 2])", "<error: expected a list with the right amount!>"},
        // Removing the first row moves the second into its place; clear leaves none.
        {"var a = Instances.add(g)\nvar b = Instances.add(g)\nInstances.remove(g, a)\n"
         "[Instances.valid(g, a), Instances.valid(g, b), Instances.index(g, b), Instances.count(g), Instances.at(g, 0) == b]",
         "[false, true, 0, 1, true]"},
        {"Instances.add(g)\nInstances.add(g)\nInstances.clear(g)\n[Instances.count(g), Instances.at(g, 0)]", "[0, 0]"},
        {"[Instances.valid(g, 0), Instances.index(g, 0)]", "[false, -1]"},
        // A row's override cleared, the other row's kept.
        {"var a = Instances.add(g)\nvar b = Instances.add(g)\nInstances.input_set(g, a, \"tint\", [1, 2, 3, 4])\n"
         "Instances.input_set(g, b, \"glow\", 5)\nInstances.input_clear(g, a, \"tint\")\n"
         "[Instances.input_overridden(g, a, \"tint\"), Instances.input_overridden(g, b, \"glow\"), Instances.input_overridden(g, b, \"tint\")]",
         "[false, true, false]"},
        {"var a = Instances.add(g)\nInstances.input_set(g, a, \"no such field\", 1)\nInstances.input_overridden(g, a, \"no such field\")",
         "false"},
        {"Instances.set_automatic(g, true)\nvar on = Instances.automatic(g)\nInstances.set_automatic(g, false)\n[on, Instances.automatic(g)]",
         "[true, false]"},
    };
    LogCapture log;
    check_cases(kSuite, t, setup, cases, sizeof(cases) / sizeof(cases[0]));
    EXPECT("adding to a geometry off the instanced path says so", log.has("which is not on the instanced path"));
    EXPECT("a field the rows lack is named in the log", log.has("could not find an instanced field named `no such field`"));

    // A material's own instanced value: set, read as overridden, cleared; the other instanced
    // field stays as it was; a plain material has none.
    const Case material_values[] = {
        {"Material.input_set(" + inst + ", \"tint\", [1, 0.5, 0.25, 1])\n[Material.input_overridden(" + inst +
             ", \"tint\"), Material.input_overridden(" + inst + ", \"glow\")]",
         "[true, false]"},
        {"Material.input_set(" + inst + ", \"glow\", 2)\nMaterial.input_clear(" + inst + ", \"glow\")\n"
         "[Material.input_overridden(" + inst + ", \"glow\"), Material.input_overridden(" + inst + ", \"tint\")]",
         "[false, true]"},
        {"[Material.has_instanced_input(" + inst + ", \"tint\"), Material.has_instanced_input(" + plain +
             ", \"tint\"), Material.has_instanced_input(" + inst + ", \"nothing\")]",
         "[true, false, false]"},
        {"Material.input_set(" + inst + ", \"tint\", [1, 2])", "<error: expected a list with the right amount!>"},
        {"Material.input_clear(" + inst + ", \"tint\")\nMaterial.input_overridden(" + inst + ", \"tint\")", "false"},
    };
    check_cases(kSuite, t, "", material_values, sizeof(material_values) / sizeof(material_values[0]));
    LogCapture unknown_field;
    EXPECT("input_set of a field the block lacks overrides nothing",
           t.eval("Material.input_set(" + inst + ", \"no such field\", 1)\nMaterial.input_overridden(" + inst +
                  ", \"no such field\")") == "false");
    EXPECT("and is logged with its name", unknown_field.has("no such field"));

    // Rows 3 and 4 stop being active and collapse onto the origin.
    std::string got = t.eval(setup + "var ids = (0...5).map { Instances.add(g) }.toList\n"
                                     "for (i in ids) Instances.set_world(g, i, [1, 2, 3], [0, 0, 0], [1, 1, 1])\n"
                                     "Instances.reserve(g, 3)\n[g, Instances.at(g, 2), Instances.at(g, 3), Instances.at(g, 4)]");
    // A row's world from a matrix: the list's last four numbers are its translation.
    std::vector<u64> matrix_row = list_numbers(
        t.eval(setup + "var a = Instances.add(g)\n"
                       "Instances.set_world_matrix(g, a, [1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 7, 8, 9, 1])\n[g, a]"));
    const vr::float4x4 from_matrix =
        matrix_row.size() == 2 ? vr::instances::get_world((u32)matrix_row[0], (u32)matrix_row[1]) : vr::float4x4{};
    EXPECT("set_world_matrix sets the row's world",
           from_matrix.m[3][0] == 7 && from_matrix.m[3][1] == 8 && from_matrix.m[3][2] == 9 && from_matrix.m[1][1] == 2 &&
               from_matrix.m[2][2] == 3);
    // A matrix refused for the row's instanced world leaves the one before it, and one taken
    // replaces it.
    struct MatrixWrite {
      const char* what;
      const char* value;
      float x;
    };
    const MatrixWrite matrix_writes[] = {
        {"a matrix refused for an instanced field keeps the row's value", "[1, 2]", 7},
        {"a matrix taken for it replaces the value", "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1]", 4},
    };
    for (const MatrixWrite& w : matrix_writes) {
      std::vector<u64> row = list_numbers(
          t.eval(setup + "var a = Instances.add(g)\n"
                         "Instances.set_world_matrix(g, a, [1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 7, 8, 9, 1])\n"
                         "Fiber.new { Instances.input_set(g, a, \"world\", " + std::string(w.value) + ") }.try()\n[g, a]"));
      const vr::float4x4 world = row.size() == 2 ? vr::instances::get_world((u32)row[0], (u32)row[1]) : vr::float4x4{};
      EXPECT(w.what, row.size() == 2 && world.m[3][0] == w.x && world.m[3][3] == 1);
    }
    // The same for instanced arrays of vectors and of numbers: a list whose element is refused
    // (too short, no list, no number) leaves both elements as they were; one taken replaces them.
    {
      for (const char* name : {"test: shader/geo_pairs", "test: basis/geo_pairs", "pair", "glows"}) geo_id(name);
      const vorn::ID32 lib = geo_id("test: shader/geo_pairs");
      std::vector<emslc::FunctionInput> in = {
          vr::test::basis_input("tint", "Tint", 0, {{"tint", "float4"}, {"glow", "float"}, {"pair", "float4"}, {"glows", "float"}}, {}, 2),
          vr::test::basis_input("placement", "Placement", 2, {{"world", "mat4"}}, {}, 2),
          vr::test::basis_input("instance_map", "InstanceMap", 3, {{"rows", "uint"}}, {}, 2)};
      emslc::NodePtr module = emslc::testing::module_of(
          "#instanced #material input Tint { float4 tint, float glow, float4 pair[2], float glows[2] }\n"
          "#instanced #draw input Placement { mat4 world }\n"
          "#draw input InstanceMap { uint rows }\n");
      std::vector<uint8_t> bytes = emslc::write_library(
          *module, {emslc::TargetResult{"glsl.450",
                                        {emslc::testing::glsl_function("geo_vs", "void main() {}", in),
                                         emslc::testing::glsl_function("geo_fs", "void main() {}", in)},
                                        {}}});
      vr::Material pairs = 0;
      if (vr::define_zede_library(lib, bytes.data(), (i32)bytes.size())) {
        vr::backend::RenderStateDesc d = vr::test::geo_basis_desc(vr::test::kGeoFormat, "geo_vs", "geo_fs", t.geo->layer_main);
        d.vertex.library = lib;
        d.fragment.library = lib;
        vr::create_material_from_basis(pairs, *t.geo->f.r, vr::define_basis_from(geo_id("test: basis/geo_pairs"), d));
      }
      EXPECT("the pairs material has instanced arrays of two float4 and of two float", pairs && vr::material::valid(pairs));
      struct PairWrite {
        const char* what;
        const char* field;
        const char* before;
        const char* value;
        float first, second;  // the first float of each element (16 bytes apart, numbers too)
      };
      const PairWrite pair_writes[] = {
          {"an array element too short keeps the row's pairs", "pair", "[[1, 2, 3, 4], [5, 6, 7, 8]]", "[[9, 9, 9, 9], [1]]", 1, 5},
          {"an array element that is no list keeps the row's pairs", "pair", "[[1, 2, 3, 4], [5, 6, 7, 8]]", "[[9, 9, 9, 9], 3]", 1, 5},
          {"an array taken replaces the row's pairs", "pair", "[[1, 2, 3, 4], [5, 6, 7, 8]]", "[[9, 9, 9, 9], [4, 3, 2, 1]]", 9, 4},
          {"a number array element that is no number keeps the row's numbers", "glows", "[1, 5]", "[9, \"x\"]", 1, 5},
          {"a number array taken replaces the row's numbers", "glows", "[1, 5]", "[9, 4]", 9, 4},
      };
      const std::string m = tagged(pairs, vorn::core::Tag::mat);
      for (const PairWrite& w : pair_writes) {
        std::vector<u64> row = list_numbers(
            t.eval("var g = Geometry.create(3, " + m + ", 3)\nvar a = Instances.add(g)\n"
                   "Instances.input_set(g, a, \"" + w.field + "\", " + w.before + ")\n"
                   "Fiber.new { Instances.input_set(g, a, \"" + w.field + "\", " + w.value + ") }.try()\n[g, a]"));
        const u8* v = row.size() == 2 ? vr::instances::input_value((u32)row[0], (u32)row[1], geo_id(w.field)) : nullptr;
        float got[8] = {};
        if (v) memcpy(got, v, sizeof got);
        EXPECT(w.what, v && got[0] == w.first && got[4] == w.second);
      }
    }
    std::vector<double> ids;
    for (const char* c = got.c_str(); *c; ++c)
      if (*c == '[' || *c == ' ') ids.push_back(strtod(c + 1, nullptr));
    if (ids.size() == 4) {
      vr::float4x4 kept = vr::instances::get_world((u32)(u64)ids[0], (u32)(u64)ids[1]);
      vr::float4x4 gone = vr::instances::get_world((u32)(u64)ids[0], (u32)(u64)ids[2]);
      vr::float4x4 collapsed{};
      collapsed.m[3][3] = 1.0f;
      EXPECT("an active row keeps its world", kept.m[3][0] == 1.0f && kept.m[3][2] == 3.0f);
      EXPECT("rows past the active count collapse", memcmp(&gone, &collapsed, sizeof gone) == 0);
    } else {
      EXPECT("reserve case ran (got " + got + ")", false);
    }

    // Input buffers of the fixture's "Surface" block (one float4 per element).
    std::string buf = "var b = InputBuffer.create(\"test: shader/geo\", \"Surface\", \"surface\", 4)\n";
    const Case buffers[] = {
        {"[InputBuffer.count(b), InputBuffer.packed_stride(b), InputBuffer.field_size(b, \"base\"), InputBuffer.count(0)]",
         "[4, 16, 16, 0]"},
        {"InputBuffer.set_elements(b, \"x\" * 32, 2, 2)", "true"},
        {"InputBuffer.set_elements(b, \"x\" * 31, 2, 2)", "false"},
        {"InputBuffer.set_elements(b, \"x\" * 64, 3, 2)", "false"},
        {"InputBuffer.set_elements(b, \"x\" * 64, -1, 2)", "false"},
        {"InputBuffer.set_field(b, \"base\", \"x\" * 15, 0, 1)", "false"},
        {"InputBuffer.set_field(b, \"base\", \"x\" * 16, 3, 1)", "true"},
        {"InputBuffer.set_field(b, null, \"x\" * 16, 3, 1)", "false"},
        {"InputBuffer.create_([\"\", \"test: shader/geo\", \"Surface\", \"surface\", 2, BufferUsage.vertex])", "0"},
        {"InputBuffer.create_([\"\", \"test: shader/geo\", \"Surface\", \"surface\", 2])",
         "<error: an input buffer description is a list of 6: name, library, input block, input, count, usage>"},
        {"InputBuffer.create_([\"\", \"test: shader/geo\", \"Surface\", 5, 2, 0])",
         "<error: input buffer description: elements 0 to 3 must be strings>"},
        {"var t = InputBuffer.define_block(\"test: shader/geo\", \"Surface\")\nvar k = Block.create(t)\n"
         "Block.add(k, 1)\nInputBuffer.set_from_block(b, k, 5, -1)",
         "-11"},
        // A negative or missing last runs to the block's last row.
        {"var t = InputBuffer.define_block(\"test: shader/geo\", \"Surface\")\nvar k = Block.create(t)\n"
         "for (i in 1..3) Block.add(k, i)\n"
         "[InputBuffer.set_from_block(b, k, 0, -1), InputBuffer.set_from_block(b, k, 1, null), InputBuffer.set_from_block(b, k, 1, 1), "
         "InputBuffer.set_from_block(b, k, 0, 0)]",
         "[3, 2, 1, 1]"},
        {"InputBuffer.create_([\"\", \"test: shader/geo\", \"Surface\", \"surface\", \"2\", 0])",
         "<error: input buffer description: elements 4 and 5 must be numbers>"},
    };
    check_cases(kSuite, t, buf, buffers, sizeof(buffers) / sizeof(buffers[0]));

    // A range outside the buffer, or a first or count that is no number, is refused by the
    // binding with a line naming it, before the render core is called; the buffer keeps its
    // bytes.
    struct Refused {
      const char* call;
      const char* line;
    };
    const Refused refused_writes[] = {
        {"InputBuffer.set_elements(b, \"y\" * 80, 0, 5)", "InputBuffer / 5 elements from 0 do not fit the buffer's 4"},
        {"InputBuffer.set_elements(b, \"y\" * 64, 3, 2)", "InputBuffer / 2 elements from 3 do not fit the buffer's 4"},
        {"InputBuffer.set_elements(b, \"y\" * 64, -1, 2)", "InputBuffer / 2 elements from -1 do not fit the buffer's 4"},
        {"InputBuffer.set_field(b, \"base\", \"y\" * 80, 0, 5)", "InputBuffer / 5 elements from 0 do not fit the buffer's 4"},
        {"InputBuffer.set_field(b, \"base\", \"y\" * 16, 2147483648, 0)",
         "InputBuffer / 0 elements from 2147483648 do not fit the buffer's 4"},
        {"InputBuffer.set_elements(b, \"y\" * 16, \"0\", 1)", "InputBuffer / first and count must be numbers"},
        {"InputBuffer.set_field(b, \"base\", \"y\" * 16, 0, null)", "InputBuffer / first and count must be numbers"},
    };
    for (const Refused& w : refused_writes) {
      std::string past;
      i32 named_lines = 0;
      i32 lines = vorn::test::count_problem_lines("", [&] {
        named_lines = vorn::test::count_problem_lines(w.line, [&] {
          past = t.eval(buf + "InputBuffer.set_elements(b, \"x\" * 64, 0, 4)\n[b, " + w.call + "]");
        });
      });
      const std::vector<u64> past_numbers = list_numbers(past);
      auto* past_store = past_numbers.empty() ? nullptr : t.renderer.device.input_store((vr::InputBuffer)past_numbers[0]);
      bool past_kept = past_store && past_store->ring.source.count >= 64;
      for (u32 k = 0; past_kept && k < 64; ++k) past_kept = past_store->ring.source.items[k] == 'x';
      EXPECT(std::string(w.call) + " answers false with one line and leaves the bytes (got " + past + ", " +
                 std::to_string(named_lines) + " of " + std::to_string(lines) + " lines)",
             past.find(", false]") != std::string::npos && named_lines == 1 && lines == 1 && past_kept);
    }

    // A buffer's name of one character is kept; destroy ends a buffer once, and 0 or a dead
    // buffer is left alone without a word.
    const u32 live_before = t.renderer.device.live_input_buffers();
    std::string named;
    i32 lines = vorn::test::count_problem_lines("", [&] {
      named = t.eval("var c = InputBuffer.create(\"b\", \"test: shader/geo\", \"Surface\", \"surface\", 2, BufferUsage.gpu)\n"
                     "var d = InputBuffer.create(\"test: shader/geo\", \"Surface\", \"surface\", 1)\n"
                     "var e = InputBuffer.create(\"\", \"test: shader/geo\", \"Surface\", \"surface\", 1, BufferUsage.gpu)\n"
                     "InputBuffer.destroy(d)\nInputBuffer.destroy(d)\nInputBuffer.destroy(0)\n[c, InputBuffer.count(d), e]");
    });
    const std::vector<u64> named_numbers = list_numbers(named);
    auto* named_store = named_numbers.empty() ? nullptr : t.renderer.device.input_store((vr::InputBuffer)named_numbers[0]);
    auto* unnamed_store = named_numbers.size() == 3 ? t.renderer.device.input_store((vr::InputBuffer)named_numbers[2]) : nullptr;
    EXPECT("the one-character name reaches the device, an empty one is none (got " + named + ")",
           named_store && named_store->desc[0] == vorn::core::id32("b") && unnamed_store && unnamed_store->desc[0] == 0);
    EXPECT("the destroyed one-element buffer is gone, the others kept, and nothing was logged",
           named_numbers.size() == 3 && named_numbers[1] == 0 && lines == 0 &&
               t.renderer.device.live_input_buffers() == live_before + 2);

    // Input buffers are plain numbers: another kind's handle whose low bits name a live buffer
    // (an entity's here) is refused by every call and leaves that buffer alive, its size and
    // bytes as they were.
    const std::string other = "var e = b + " + std::to_string((u64)vorn::core::Tag::entity << 32) + "\n";
    const char* const refused_calls[] = {
        "InputBuffer.destroy(e)",
        "InputBuffer.resize(e, 1)",
        "InputBuffer.set_elements(e, \"y\" * 16, 0, 1)",
        "InputBuffer.set_field(e, \"base\", \"y\" * 16, 0, 1)",
        "InputBuffer.set_from_block(e, 0, 0, -1)",
        "InputBuffer.count(e)",
        "InputBuffer.field_size(e, \"base\")",
    };
    for (const char* call : refused_calls) {
      std::string got = t.eval(buf + "InputBuffer.set_elements(b, \"x\" * 64, 0, 4)\n" + other +
                               "var f = Fiber.new { " + call + " }\nf.try()\n[b, InputBuffer.count(b), f.error]");
      const std::vector<u64> numbers = list_numbers(got);
      auto* live = numbers.size() >= 2 ? t.renderer.device.input_store((vr::InputBuffer)numbers[0]) : nullptr;
      bool untouched = live && numbers[1] == 4 && live->ring.source.count >= 64;
      for (u32 k = 0; untouched && k < 64; ++k) untouched = live->ring.source.items[k] == 'x';
      const std::string refusal = ", invalid input buffer]";
      EXPECT(std::string(call) + " with an entity handle aborts and leaves the buffer (got " + got + ")",
             untouched && got.size() > refusal.size() &&
                 got.compare(got.size() - refusal.size(), refusal.size(), refusal) == 0);
    }

    // A refused write leaves the buffer's bytes as they were.
    std::string kept = t.eval(buf + "InputBuffer.set_elements(b, \"x\" * 32, 2, 2)\n"
                                    "[b, InputBuffer.set_elements(b, \"y\" * 31, 2, 2), InputBuffer.stride(b)]");
    u64 handle = strtoull(kept.c_str() + 1, nullptr, 10);
    auto* store = t.renderer.device.input_store((vr::InputBuffer)handle);
    i32 stride = vr::input_buffer_stride((vr::InputBuffer)handle);
    bool as_before = store && stride >= 16;
    for (i32 e = 2; as_before && e < 4; ++e)
      for (i32 k = 0; k < 16; ++k) as_before = as_before && store->ring.source.items[e * stride + k] == 'x';
    EXPECT("a string one element short answers false and leaves the buffer as it was (got " + kept + ")",
           kept.find(", false, ") != std::string::npos && as_before);
    EXPECT("a range outside the block is logged by its text", log.has("the instance range is outside the block"));
  });
}
VORN_TEST_REGISTRAR(register_script_render_objects);

static void register_script_render_objects_game() {
  vorn::test::register_test("script.render.objects", "a game defines a basis and draws a quad", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game draws a quad", "the stored development runtime does not run projects yet");
      return;
    }
    const char* app = vorn::io::app_directory();
    std::string source = std::string(app ? app : "") + "samples/render_tests";
    if (!app || !vorn::io::exists((source + "/tests.emsl").c_str())) {
      VORN_SKIP(kSuite, "a game draws a quad", "the render test project's shader library is not built");
      return;
    }
    TempDir t;
    std::string project = t.at("render_tests");
    vorn::io::copy_path(source.c_str(), project.c_str(), true);
    vorn::io::copy_path((source + "/.engine").c_str(), (project + "/.engine").c_str(), true);
    put(project + "/vorn.project/vorn.vn", "path = " + quoted(app) + "\n");
    put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc, Geometry, Material, MaterialBasisDesc, PrimitiveType
import "vorn: bytes" for Floats

class Game {
  // The project's ".engine" folder holds its own basis rows ("vorn: material_basis/test").
  construct new(handler) {
    _ticks = 0
    var parts = handler.project.path.split("/")
    IO.db_define_root(handler.db, parts.count > 1 ? parts[0...-1].join("/") : ".", ".engine", "vorn: ")
  }

  ready() {
    Render.define_vertex_format("fixture: vertex/pos4", [1, "pos", 16, 0, 0, 1, 16])
    var desc = MaterialBasisDesc.new("fixture: vertex/pos4")
    desc.vertex("tests", "VS")
    desc.fragment("tests", "F")
    desc.cull = 0
    desc.layers.add("main")
    Material.define("fixture: basis/quad", desc)
    _material = Material.create("fixture: basis/quad")
    var corners = Floats.new(24)
    corners.set([0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1])
    _vertices = Render.create_vertex_buffer(corners, 96)
    _quad = Geometry.create(PrimitiveType.triangles, _material, 6)
    // The null device makes no device buffers: the quad then draws nothing.
    if (_vertices != 0) Geometry.set_vertex_buffer(_quad, 0, _vertices)
    var fits = _vertices == 0 || Geometry.compatibility_error(_quad, _material) == null
    Geometry.set_aabb(_quad, 0.5, 0.5, 0, 0.5, 0.5, 0)
    Geometry.set_world(_quad, [-0.5, -0.5, 0], [0, 0, 0], [1, 1, 1])
)GAME" + std::string(kGameScreen) + R"GAME(    Render.set_add(_set, _quad)
    Sys.print("fixture / quad / ready %(Material.valid(_material)) %(Geometry.valid(_quad)) %(fits) %(Render.set_get_count(_set))")
    // The basis ids of an engine basis, the project's own, a clone and the script's basis.
    var font = Material.create("vorn: material_basis/font")
    var test = Material.create("vorn: material_basis/test")
    var copy = Material.clone(test)
    Sys.print("fixture / basis ids / %([font, test, copy, _material].map {|m| Material.get_basis_id(m) }.join(" | "))")
    for (m in [font, test, copy]) Material.destroy(m)
  }

  tick(delta) {
    Render.submit_view(_set, _path, _view)
    _ticks = _ticks + 1
    Sys.print("fixture / quad / submitted %(_ticks)")
    if (_ticks >= 3) IO.shutdown()
  }

  destroy() {
    Render.destroy_set(_set)
    Geometry.destroy(_quad)
    Material.destroy(_material)
    if (_vertices != 0) Render.destroy_vertex_buffer(_vertices)
    Render.destroy_render_view(_view)
    Render.destroy_path(_path)
    Material.undefine("fixture: basis/quad")
  }
}
)GAME");
    ChildRun r = run_engine(project, {"run"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("its basis made a material and a quad that fits it, in the set",
           has(r, "fixture / quad / ready true true true 1"));
    EXPECT("it submitted on three ticks", has(r, "fixture / quad / submitted 3"));
    EXPECT("each material answers its basis id",
           has(r, "fixture / basis ids / vorn: material_basis/font | vorn: material_basis/test | vorn: material_basis/test | "
                  "fixture: basis/quad"));
    EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    if (r.exit_code != 0 || !has(r, "ready true true true 1")) spdlog::info("{}\n", r.out);
  });
}
VORN_TEST_REGISTRAR(register_script_render_objects_game);

}}  // namespace VORN_UNIT
