// Suite "script.render": the render binder and its readers, and the `Render` and `Image`
// classes of "vorn: render" run from scripts on the recording device (which keeps what it is
// given, so buffers, images and uploads can be read back). Suite "script.render.window": the
// window and display queries against what SDL reports, in a project run with a window.

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <optional>

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/profiler/vorn.profiler.tests.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/script/vorn.script.render.tests.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.render");

namespace {

namespace vr = vorn::render;
namespace sr = vorn::script::render;
using namespace vorn::script::render::testing;
using vorn::test::LogCapture;

}  // namespace

static void register_script_render() {
  vorn::test::register_test("script.render", "binder", [] {
    auto bind = [](const char* module, const char* cls, const char* sig) {
      return vorn::script::bind_foreign_method(nullptr, module, cls, true, sig);
    };
    EXPECT("Render.create_path() binds in \"vorn: render\"", bind("vorn: render", "Render", "create_path()") != nullptr);
    EXPECT("a module that only begins with the 12 characters binds the same class",
           bind("vorn: renderer/extra", "Render", "create_path()") == bind("vorn: render", "Render", "create_path()"));
    EXPECT("the static flag is not compared", vorn::script::bind_foreign_method(nullptr, "vorn: render", "Render", false,
                                                                              "create_path()") != nullptr);
    EXPECT("Font binds nothing outside \"vorn: render/font\"", bind("vorn: render", "Font", "create(_)") == nullptr);
    EXPECT("an unknown signature binds nothing", bind("vorn: render", "Render", "create_path(_)") == nullptr);
    EXPECT("an unknown class binds nothing", bind("vorn: render", "Renderer", "create_path()") == nullptr);
    EXPECT("Render.resource_get_image(_) is Image.get_resource(_)",
           bind("vorn: render", "Render", "resource_get_image(_)") == bind("vorn: render", "Image", "get_resource(_)") &&
               bind("vorn: render", "Image", "get_resource(_)") != nullptr);
    EXPECT("all four make_key arities bind", bind("vorn: render", "Render", "make_key(_,_)") &&
                                                 bind("vorn: render", "Render", "make_key(_,_,_)") &&
                                                 bind("vorn: render", "Render", "make_key(_,_,_,_)") &&
                                                 bind("vorn: render", "Render", "make_key(_,_,_,_,_)"));

    LogCapture log;
    RenderScript t;
    EXPECT("\"vorn: render\" compiles with every foreign method bound",
           t.module_ok && !log.has("missing bind method") && !log.has("Could not find foreign method"));
    vorn::script::io::testing::ScriptVM other;
    EXPECT("a method the binder lacks stops the module",
           !other.interpret("vorn: render", "class Render {\n  foreign static no_such_method(a)\n}\n"));
  });

  vorn::test::register_test("script.render", "readers", [] {
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, "readers", "the render module did not compile");
    std::string geo = tagged(7, vorn::core::Tag::geo);
    std::string high = std::to_string((u64)vorn::core::tag(7, vorn::core::Tag::geo) | (1ull << 44));
    const Case cases[] = {
        {"Readers.material(0)", "0"},
        {"Readers.material(null)", "<error: invalid material (null)>"},
        {"Readers.material(" + geo + ")", "<error: invalid material>"},
        {"Readers.geometry(" + high + ")", "7"},
        {"Readers.geometry(7)", "<error: invalid geometry>"},
        {"Readers.geometry(-1)", "<error: invalid geometry>"},
        {"var m = Floats.new(16)\nm.set([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16])\nReaders.mat4(m)[12]", "13"},
        {"Readers.mat4(Floats.new(15))", "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>"},
        {"Readers.mat4([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15])[15]", "15"},
        {"Readers.mat4([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14])", "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>"},
        {"Readers.mat4([0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,\"x\"])",
         "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>"},
        {"Readers.mat4(\"matrix\")", "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>"},
        {"Readers.mat4(Bytes.new(64))", "<error: matrix must be a Floats.>"},
        // The x axis goes onto the y axis; the translation is the fourth column.
        {"var m = Readers.transform([5, 6, 7], [0, 0, Num.pi / 2], [1, 1, 1])\n"
         "[m[0].abs < 1e-6, (m[1] - 1).abs < 1e-6, m[12], m[13], m[14]]",
         "[true, true, 5, 6, 7]"},
        {"var m = Readers.transform([0, 0], [0, 0, 0], [2, 2])\n[m[0], m[5], m[8], m[9], m[10], m[11]]", "[2, 2, 0, 0, 0, 0]"},
        {"Readers.transform([0], [0, 0], [1, 1])", "<error: float3 arguments require at least 2 elements (x,y,?z)>"},
        // Instanced values: i32 saturates, u32 keeps the whole unsigned range.
        {"Readers.instanced(5, 1, 3000000000)", "[2147483648]"},
        {"Readers.instanced(9, 1, 3000000000)", "[3000000000]"},
        {"Readers.instanced(9, 1, 4294967295)", "[4294967295]"},
        {"Readers.instanced(9, 1, -1)", "[4294967295]"},
        {"Readers.instanced(6, 1, [1, 2, 3])", "[1, 2]"},
        {"Readers.instanced(6, 1, [1])", "<error: expected a list with the right amount!>"},
        {"Readers.instanced(2, 1, 4)", "<error: expected a list!>"},
        {"Readers.instanced(0, 3, [1, 2.5, 3])", "[1, 2.5, 3]"},
        {"Readers.instanced(0, 3, [1, \"x\", 3])", "<error: expected a number>"},
        {"Readers.instanced(1, 2, [[1, 2], [3, 4]])", "[1, 2, 3, 4]"},
        {"Readers.instanced(4, 2, [Floats.new(16), [1]])", "<error: expected a Matrix value>"},
        // Each integer vector width keeps its lanes apart (signed lanes read back as their bits).
        {"Readers.instanced(7, 1, [1, -2, 3])", "[1, 4294967294, 3]"},
        {"Readers.instanced(8, 1, [1, 2, 3, 4.7])", "[1, 2, 3, 4]"},
        {"Readers.instanced(10, 1, [4294967295, 5])", "[4294967295, 5]"},
        {"Readers.instanced(11, 1, [-1, 0, 7])", "[4294967295, 0, 7]"},
        {"Readers.instanced(12, 1, [1, 2, 3, 4])", "[1, 2, 3, 4]"},
        {"Readers.instanced(4, 1, (1..16).toList)", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]"},
        {"Readers.instanced(4, 1, \"m\")", "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>"},
        {"Readers.instanced(0, 1, \"x\")", "<error: expected a number>"},
        {"Readers.instanced(2, 2, [[1, 2, 3], [4]])", "<error: expected a list with the right amount!>"},
        {"var a = Floats.new(16)\na.set((1..16).toList)\nvar r = Readers.instanced(4, 2, [a, a])\n[r.count, r[16], r[31]]",
         "[32, 1, 16]"},
    };
    LogCapture log;
    check_cases(kSuite, t, "", cases, sizeof(cases) / sizeof(cases[0]));
    EXPECT("a short list logs the needed and the given count", log.has("expected at least 2 items in list, got 1"));
  });

  vorn::test::register_test("script.render", "paths and views", [] {
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, "paths", "the render module did not compile");
    // Three layers, two of them "a": removing "a" drops the first only; updating "b" keeps its
    // label and place.
    double path = t.number(
        "var p = Render.create_path()\n"
        "Render.path_add_render_layer(p, \"a\", RenderLayerDesc.new(\"first\"))\n"
        "Render.path_add_render_layer(p, \"b\", RenderLayerDesc.new(\"second\"))\n"
        "Render.path_add_render_layer(p, \"a\", RenderLayerDesc.new(\"third\"))\n"
        "Render.path_remove(p, \"a\")\n"
        "Render.path_remove(p, \"nothing\")\n"
        "var u = LayerUpdateDesc.new()\n"
        "u.sort = 3\n"
        "u.color(0, \"target\")\n"
        "u.clear(0, 1, 0, 0, 1)\n"
        "u.color(1, Render.view_target)\n"
        "u.depth(\"depth_buffer\")\n"
        "u.clear_depth(0.25)\n"
        "u.clear_stencil(7)\n"
        "Render.path_update(p, \"b\", u)\n"
        "p");
    const vn::Array<vr::PathLayer*>* layers = vr::path_layers((u32)(u64)path);
    bool order = layers && layers->count == 2 && layers->items[0]->id == vorn::core::id32("b") &&
                 layers->items[1]->id == vorn::core::id32("a") && layers->items[1]->label == vorn::core::id32("third");
    EXPECT("path_remove takes the first layer of that name and keeps the order", order);
    if (order) {
      auto* d = (const vr::RenderLayerDesc*)layers->items[0]->desc;
      EXPECT("path_update_ keeps the label and writes sort and the pass part",
             layers->items[0]->label == vorn::core::id32("second") && d->sort == 3 &&
                 d->dest.color[0].target_name == vorn::core::id32("target") && d->dest.color[0].load_action == 2 &&
                 d->dest.color[0].clear[0] == 1.0f && d->dest.region[2] == 1.0f);
      EXPECT("a number target is an image, the depth and stencil parts sit at their places",
             d->dest.color[1].target == 0x200000 && d->dest.color[1].target_name == 0 && d->dest.color[2].target == 0 &&
                 d->dest.depth.target_name == vorn::core::id32("depth_buffer") && d->dest.depth.clear == 0.25 &&
                 d->dest.depth.load_action == 2 && d->dest.stencil.clear == 7 && d->dest.stencil.load_action == 2 &&
                 d->dest.stencil.target == 0);
    }

    // Descriptions are read by field position: with field k holding k + 1, every part shows the
    // place it came from (a number target is an image, a number name is none).
    std::string positions = "class Positions {\n  construct new() {\n";
    for (int k = 0; k < 70; ++k) positions += "    _f" + std::to_string(k) + " = " + std::to_string(k + 1) + "\n";
    EXPECT("the positions module compiles", t.script.interpret("test: render positions", positions + "  }\n}\n"));
    t.imports += "import \"test: render positions\" for Positions\n";
    double placed = t.number(
        "var p = Render.create_path()\n"
        "Render.path_add_render_layer_(p, \"r\", Positions.new())\n"
        "Render.path_add_render_layer_(p, \"u\", RenderLayerDesc.new(\"u\"))\n"
        "Render.path_update_(p, \"u\", Positions.new())\n"
        "Render.path_add_pass_layer_(p, \"s\", Positions.new())\n"
        "p");
    // The first part of the pass read from elsewhere than its place, or "" (the pass part starts
    // at field p).
    auto misplaced = [](const vr::PassDest& d, int p) -> std::string {
      auto at = [&](int k) { return (double)(p + k + 1); };
      for (int i = 0; i < 4; ++i)
        if (d.region[i] != at(i)) return "region " + std::to_string(i);
      for (int c = 0; c < 4; ++c) {
        const vr::AttachmentColor& a = d.color[c];
        int o = 4 + 11 * c;
        std::string n = "color " + std::to_string(c);
        if (a.target != at(o) || a.target_name != 0) return n + " target";
        if (a.resolve != at(o + 1) || a.resolve_name != 0) return n + " resolve";
        for (int i = 0; i < 4; ++i)
          if (a.clear[i] != at(o + 2 + i)) return n + " clear " + std::to_string(i);
        if (a.load_action != at(o + 6) || a.store_action != at(o + 7)) return n + " load or store";
        if (a.mip != at(o + 8) || a.slice != at(o + 9) || a.extra != at(o + 10)) return n + " mip, slice or extra";
      }
      auto side = [&](const auto& a, int o, const char* n) -> std::string {
        if (a.target != at(o) || a.target_name != 0) return std::string(n) + " target";
        if (a.resolve != at(o + 1) || a.resolve_name != 0) return std::string(n) + " resolve";
        if (a.extra0 != at(o + 2) || a.clear != at(o + 3)) return std::string(n) + " setting or clear";
        if (a.load_action != at(o + 4) || a.store_action != at(o + 5)) return std::string(n) + " load or store";
        if (a.mip != at(o + 6) || a.slice != at(o + 7) || a.extra != at(o + 8)) return std::string(n) + " mip, slice or extra";
        return "";
      };
      std::string depth = side(d.depth, 48, "depth");
      return depth.empty() ? side(d.stencil, 57, "stencil") : depth;
    };
    const vn::Array<vr::PathLayer*>* placed_layers = vr::path_layers((u32)(u64)placed);
    bool three = placed_layers && placed_layers->count == 3;
    EXPECT("the positioned path holds three layers", three);
    if (three) {
      auto* r = (const vr::RenderLayerDesc*)placed_layers->items[0]->desc;
      auto* u = (const vr::RenderLayerDesc*)placed_layers->items[1]->desc;
      auto* s = (const vr::PassLayerDesc*)placed_layers->items[2]->desc;
      std::string r_wrong = misplaced(r->dest, 4), u_wrong = misplaced(u->dest, 3), s_wrong = misplaced(s->dest, 1);
      EXPECT("a render layer reads label, sort, material and tag from fields 0 to 3 and its pass part from 4 (wrong: " +
                 r_wrong + ")",
             r->label == 0 && r->sort == 2 && r->material_override == 3 && r->tag == 0 && r_wrong.empty());
      EXPECT("an update reads sort, material and tag from fields 0 to 2 and its pass part from 3 (wrong: " + u_wrong + ")",
             u->label == 0 && u->sort == 1 && u->material_override == 2 && u->tag == 0 && u_wrong.empty());
      EXPECT("a pass layer reads its material from field 0 and its pass part from 1 (wrong: " + s_wrong + ")",
             s->material == 1 && s_wrong.empty());
    }
    // Names of one character are kept; the empty tag every description starts with is none.
    double short_names = t.number(
        "var p = Render.create_path()\n"
        "Render.path_add_render_layer(p, \"a\", RenderLayerDesc.new(\"x\"))\n"
        "var d = RenderLayerDesc.new(\"y\")\nd.alt = \"t\"\nRender.path_add_render_layer(p, \"b\", d)\n"
        "p");
    const vn::Array<vr::PathLayer*>* short_layers = vr::path_layers((u32)(u64)short_names);
    bool two_short = short_layers && short_layers->count == 2;
    auto* plain_desc = two_short ? (const vr::RenderLayerDesc*)short_layers->items[0]->desc : nullptr;
    auto* tagged_desc = two_short ? (const vr::RenderLayerDesc*)short_layers->items[1]->desc : nullptr;
    EXPECT("a one-character label and tag are kept and the empty tag reads as none",
           plain_desc && plain_desc->label == vorn::core::id32("x") && plain_desc->tag == 0 &&
               tagged_desc->label == vorn::core::id32("y") && tagged_desc->tag == vorn::core::id32("t"));
    const Case cases[] = {
        {"Render.path_add_render_layer_(Render.create_path(), \"a\", LayerUpdateDesc.new())",
         "<error: a render layer description needs 70 fields, got 69>"},
        {"Render.path_add_render_layer_(Render.create_path(), \"a\", 3)",
         "<error: a render layer description needs 70 fields, got 0>"},
        {"Render.path_remove(12, \"a\")", "<error: invalid render path>"},
        {"var p = Render.create_path()\nRender.destroy_path(p)\nRender.path_remove(p, \"a\")\nRender.destroy_path(p)\n"
         "Render.valid_path(p)",
         "false"},
        {"Render.path_add_compute_layer(Render.create_path(), \"c\", \"l\", [1], [])",
         "<error: float3 arguments require at least 2 elements (x,y,?z)>"},
        {"var b = []\nfor (i in 0...129) b.addAll([\"a\", \"b\", \"c\", 0])\n"
         "Render.path_add_compute_layer(Render.create_path(), \"c\", \"l\", [1, 1], b)",
         "<error: a compute layer takes at most 128 bindings, got 129>"},
        {"Render.define_resource(\"screen\", 0)", "<error: The resource name `screen` is reserved!>"},
        {"Render.define_resource(\"target\", 0)", "<error: The resource name `target` is reserved!>"},
        {"Render.define_resource(\"shadow\", 5)", "<error: invalid image>"},
        {"Image.get_resource(\"never defined\")", "0"},
        {"Render.undefine_resource(\"never defined\")\n1", "1"},
    };
    check_cases(kSuite, t, "", cases, sizeof(cases) / sizeof(cases[0]));

    double compute = t.number(
        "var p = Render.create_path()\n"
        "Render.path_add_compute_layer(p, \"c\", \"l\", [4, 5], [\"x\", \"y\", \"z\", 9, \"extra\", \"elements\", \"left\"])\n"
        "p");
    const vn::Array<vr::PathLayer*>* compute_layers = vr::path_layers((u32)(u64)compute);
    bool one = compute_layers && compute_layers->count == 1;
    auto* cd = one ? (const vr::ComputeLayerDesc*)compute_layers->items[0]->desc : nullptr;
    EXPECT("a compute bindings list of 7 elements gives one binding, second name first",
           cd && cd->binding_count == 1 && cd->bindings[0].key0 == vorn::core::id32("y") &&
               cd->bindings[0].key1 == vorn::core::id32("x") && cd->bindings[0].handle == 9 && cd->groups[0] == 4 &&
               cd->groups[2] == 0);
    // The description is built in the scratch ring: a block left there pins the ring.
    if (vn::ScratchAllocator* ring = vn::scratch_allocator()) {
      const u64 held = ring->used();
      t.number("var p = Render.create_path()\n"
               "Render.path_add_compute_layer(p, \"c\", \"l\", [4, 5], [\"x\", \"y\", \"z\", 9])\n"
               "Fiber.new { Render.path_add_compute_layer(p, \"c\", \"m\", [1, 1], [\"x\", 2, \"z\", 0]) }.try()\n"
               "p");
      EXPECT("a compute layer's description goes back to the scratch ring, added or refused", ring->used() == held);
    } else {
      VORN_SKIP(kSuite, "a compute layer's description goes back to the scratch ring, added or refused", "no scratch ring in this run");
    }

    // A render layer with include and exclude tags, and a pass layer of a material drawing into
    // its second colour target; a dead path takes neither.
    double tagged_path = t.number(
        "var p = Render.create_path()\n"
        "Render.path_add_render_layer(p, \"lit\", [\"solid\", \"glass\"], [\"hidden\"], RenderLayerDesc.new(\"main\"))\n"
        "var pass = PassLayerDesc.new(77)\npass.color(1, \"bloom\")\npass.clear(1, 0.5, 0.25, 0, 1)\n"
        "Render.path_add_pass_layer(p, \"post\", pass)\n"
        "var dead = Render.create_path()\nRender.destroy_path(dead)\n"
        "Render.path_add_render_layer(dead, \"lit\", [\"solid\"], [], RenderLayerDesc.new(\"main\"))\n"
        "Render.path_add_pass_layer(dead, \"post\", pass)\n"
        "Render.path_add_compute_layer(dead, \"c\", \"l\", [1, 1], [])\n"
        "Render.path_update(dead, \"lit\", LayerUpdateDesc.new())\n"
        "p");
    const vn::Array<vr::PathLayer*>* tagged_layers = vr::path_layers((u32)(u64)tagged_path);
    bool two = tagged_layers && tagged_layers->count == 2;
    const vr::PathLayer* lit = two ? tagged_layers->items[0] : nullptr;
    const vr::PathLayer* post = two ? tagged_layers->items[1] : nullptr;
    EXPECT("the render layer keeps its include tags in order and its exclude tag apart",
           lit && lit->kind == vr::kLayerKindRender && lit->include.count == 2 &&
               lit->include[0] == vorn::core::id32("solid") && lit->include[1] == vorn::core::id32("glass") &&
               lit->exclude.count == 1 && lit->exclude[0] == vorn::core::id32("hidden"));
    auto* pd = post ? (const vr::PassLayerDesc*)post->desc : nullptr;
    EXPECT("the pass layer keeps its material and its second target's clear",
           post && post->kind == vr::kLayerKindPass && pd && pd->material == 77 &&
               pd->dest.color[1].target_name == vorn::core::id32("bloom") && pd->dest.color[1].clear[1] == 0.25f &&
               pd->dest.color[1].load_action == 2 && pd->dest.color[0].target_name == 0);
    const Case layer_errors[] = {
        {"Render.path_add_render_layer(Render.create_path(), \"l\", \"solid\", [], RenderLayerDesc.new(\"m\"))",
         "<error: include tags must be a list of strings.>"},
        {"Render.path_add_render_layer(Render.create_path(), \"l\", [], [\"a\", 3], RenderLayerDesc.new(\"m\"))",
         "<error: exclude tags must be a string.>"},
        {"Render.path_add_render_layer(Render.create_path(), \"l\", [], [], 3)",
         "<error: a render layer description needs 70 fields, got 0>"},
        {"Render.path_add_pass_layer(Render.create_path(), \"post\", 3)", "<error: a pass layer description needs 67 fields, got 0>"},
        {"Render.path_add_compute_layer(Render.create_path(), \"c\", \"l\", [1, 1], 5)", "<error: compute bindings must be a list>"},
        {"Render.path_add_compute_layer(Render.create_path(), \"c\", \"l\", [1, 1], [\"x\", 2, \"z\", 0])",
         "<error: compute binding name must be a string.>"},
    };
    check_cases(kSuite, t, "", layer_errors, sizeof(layer_errors) / sizeof(layer_errors[0]));
    double refused = t.number("var p = Render.create_path()\n"
                              "Fiber.new { Render.path_add_compute_layer(p, \"c\", \"l\", [1, 1], [\"x\", 2, \"z\", 0]) }.try()\n"
                              "Fiber.new { Render.path_add_render_layer(p, \"l\", [\"a\"], [7], RenderLayerDesc.new(\"m\")) }.try()\n"
                              "p");
    const vn::Array<vr::PathLayer*>* refused_layers = vr::path_layers((u32)(u64)refused);
    EXPECT("a refused compute binding or tag adds no layer", refused_layers && refused_layers->count == 0);
    // A description too short or a layer name that is no String adds nothing either, after a
    // layer of each kind went in (so nothing is left over from it).
    double refused_desc = t.number(
        "var p = Render.create_path()\n"
        "Render.path_add_render_layer_(p, \"kept\", RenderLayerDesc.new(\"kept\"))\n"
        "Render.path_add_pass_layer(p, \"post\", PassLayerDesc.new(3))\n"
        "Fiber.new { Render.path_add_render_layer_(p, \"a\", 3) }.try()\n"
        "Fiber.new { Render.path_add_render_layer(p, \"a\", [], [], LayerUpdateDesc.new()) }.try()\n"
        "Fiber.new { Render.path_add_pass_layer(p, 5, PassLayerDesc.new(3)) }.try()\n"
        "Fiber.new { Render.path_add_pass_layer(p, \"b\", 3) }.try()\n"
        "Fiber.new { Render.path_add_compute_layer(p, 5, \"l\", [1, 1], []) }.try()\n"
        "Fiber.new { Render.path_add_compute_layer(p, \"c\", 5, [1, 1], []) }.try()\n"
        "p");
    const vn::Array<vr::PathLayer*>* refused_desc_layers = vr::path_layers((u32)(u64)refused_desc);
    EXPECT("a short description or a layer or compute name that is no String adds no layer",
           refused_desc_layers && refused_desc_layers->count == 2);
    // 128 bindings is the most a compute layer takes, and all are kept.
    double most = t.number(
        "var b = []\nfor (i in 0...128) b.addAll([\"a%(i)\", \"b\", \"c\", i])\n"
        "var p = Render.create_path()\nRender.path_add_compute_layer(p, \"c\", \"l\", [1, 2, 3], b)\np");
    const vn::Array<vr::PathLayer*>* most_layers = vr::path_layers((u32)(u64)most);
    auto* most_desc = most_layers && most_layers->count == 1 ? (const vr::ComputeLayerDesc*)most_layers->items[0]->desc : nullptr;
    EXPECT("a compute layer of 128 bindings keeps the last one, and its three group counts",
           most_desc && most_desc->binding_count == 128 && most_desc->bindings[127].key1 == vorn::core::id32("a127") &&
               most_desc->bindings[127].handle == 127 && most_desc->groups[0] == 1 && most_desc->groups[1] == 2 &&
               most_desc->groups[2] == 3);
    EXPECT("undefining a resource never defined logs nothing", vorn::test::count_problem_lines("", [&] {
             t.eval("Render.undefine_resource(\"never defined\")\n1");
           }) == 0);
    // A resource refused for a null image is not defined.
    std::string nulled = t.eval("var f = Fiber.new { Render.define_resource(\"nulled\", null) }\nf.try()");
    EXPECT("define_resource of null is refused and defines nothing (got " + nulled + ")",
           nulled == "invalid image" && !vn::hash::has(t.renderer.r->_resources, vorn::core::id32("nulled")));
    // A resource defined and undefined again is gone.
    EXPECT("undefine_resource takes the image off the name",
           t.eval("var im = Image.create(ImageDesc.new(\"res\", 3, 13, 4, 4))\nRender.define_resource(\"shadow\", im)\n"
                  "var had = Image.get_resource(\"shadow\") == im\nRender.undefine_resource(\"shadow\")\n"
                  "[had, Image.get_resource(\"shadow\")]") == "[true, 0]");

    const std::string view =
        "var id = Floats.new(16)\nid.set([1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1])\n"
        "var cam = Floats.new(16)\ncam.set([1,0,0,0, 0,1,0,0, 0,0,1,0, 3,0,0,1])\n"
        "var v = Render.create_render_view(\"screen\", [0, 0, 1, 1], id, cam, 0.1, 100, null)\n";
    const Case views[] = {
        {"Render.view_set_data(v, 1, [1, 2, 3, 4])\nRender.view_set_data(v, 1, 3, 9)\nRender.view_get_data(v, 1)",
         "[1, 2, 3, 9]"},
        {"Render.view_set_data(v, -1, [1, 2, 3, 4])\nRender.view_set_data(v, 0, 4, 1)\nRender.view_get_data(v, 0)",
         "[0, 0, 0, 0]"},
        {"Render.view_get_data(v, 4)", "[0, 0, 0, 0]"},
        {"Render.view_set_data(v, 2, [1, 1, 1, 1])\nRender.render_view_set(v, \"screen\", [0, 0, 1, 1], id, cam, 0.1, 100, 0)\n"
         "Render.view_get_data(v, 2)",
         "[0, 0, 0, 0]"},
        {"Render.destroy_render_view(v)\nRender.view_set_data(v, 0, [1, 1, 1, 1])\nRender.destroy_render_view(v)\n"
         "Render.view_get_data(v, 0)",
         "[0, 0, 0, 0]"},
        {"Render.view_get_data(5, 0)", "<error: invalid render view>"},
        {"Render.create_render_view(\"screen\", [0, 0, 1], id, cam, 0.1, 100, null)",
         "<error: float4 arguments require at least 4 elements (x,y,z,w)>"},
        {"Render.create_render_view(\"screen\", 3, id, cam, 0.1, 100, null)", "<error: float4 expected a list as input>"},
        {"Render.submit_view(Render.create_set(), Render.create_path(), 12)", "<error: invalid render view>"},
        {"Render.submit(12, Render.create_path(), \"screen\", [0, 0, 1, 1], id, cam, null)", "<error: invalid render set>"},
    };
    check_cases(kSuite, t, view, views, sizeof(views) / sizeof(views[0]));

    // The view matrix is the camera's inverse; a submission turns the current pair into the
    // previous one.
    double v = t.number(view +
                        "Render.submit_view(Render.create_set(), Render.create_path(), v)\n"
                        "v");
    const vr::RenderViewData* d = vr::get_render_view((u32)(u64)v);
    EXPECT("the view is the inverse camera and submit_view keeps it as the previous pair",
           vr::render_view_valid((u32)(u64)v) && d->view.m[3][0] == -3.0f && d->prev_view.m[3][0] == -3.0f &&
               d->near_plane == 0.1f && d->far_plane == 100.0f);
    // Only the Bool true waits for the GPU.
    t.renderer.device.waits.clear();
    t.eval(view + "var s = Render.create_set()\nvar p = Render.create_path()\n"
                  "Render.submit_now(s, p, \"screen\", [0, 0, 1, 1], id, cam, null, 1)\n"
                  "Render.submit_now(s, p, \"screen\", [0, 0, 1, 1], id, cam, null, true)\n"
                  "Render.submit_now_view(s, p, v, false)\nRender.submit_now_view(s, p, v, true)\n1");
    const std::vector<u8>& waits = t.renderer.device.waits;
    EXPECT("submit_now_ waits only for the Bool true", waits == std::vector<u8>({0, 1, 0, 1}));
    t.renderer.device.waits.clear();
    EXPECT("submitting through a dead path does nothing",
           t.eval(view + "var p = Render.create_path()\nRender.destroy_path(p)\n"
                         "Render.submit_now(Render.create_set(), p, \"screen\", [0, 0, 1, 1], id, cam, null, 1)\n1") == "1");
    // A path refused after a good submission waits for nothing more.
    t.eval(view + "var s = Render.create_set()\nvar p = Render.create_path()\n"
                  "Render.submit_now(s, p, \"screen\", [0, 0, 1, 1], id, cam, null, true)\n"
                  "Fiber.new { Render.submit_now(s, 12, \"screen\", [0, 0, 1, 1], id, cam, null, true) }.try()\n"
                  "Fiber.new { Render.submit_now(12, p, \"screen\", [0, 0, 1, 1], id, cam, null, true) }.try()\n1");
    EXPECT("a submission refused for its set or path reaches no queue", t.renderer.device.waits == std::vector<u8>({1}));

    // A view moved by render_view_set keeps its previous pair until a submission through a live
    // path takes the current one.
    const std::string moved = view +
                              "var far = Floats.new(16)\nfar.set([1,0,0,0, 0,1,0,0, 0,0,1,0, 5,0,0,1])\n"
                              "Render.render_view_set(v, \"screen\", [0, 0, 1, 1], id, far, 0.1, 100, 0)\n"
                              "var s = Render.create_set()\nvar p = Render.create_path()\n"
                              "var dead = Render.create_path()\nRender.destroy_path(dead)\n";
    const char* submits[] = {"Render.submit_view(s, dead, v)\n", "Render.submit_now_view(s, dead, v, false)\n",
                             "Render.submit_view(s, p, v)\n", "Render.submit_now_view(s, p, v, false)\n"};
    for (int i = 0; i < 4; ++i) {
      double moved_view = t.number(moved + submits[i] + "v");
      const vr::RenderViewData* m = vr::get_render_view((u32)(u64)moved_view);
      bool taken = i >= 2;
      EXPECT(std::string(submits[i]) + " leaves the view at -5 and the previous pair at " + (taken ? "-5" : "-3"),
             m && m->view.m[3][0] == -5.0f && m->prev_view.m[3][0] == (taken ? -5.0f : -3.0f));
    }
    // A view keeps each edge of its region and its flags; a view part refused makes no view and
    // changes none.
    const i32 views_before = vr::render_view_count();
    double regioned = t.number(view +
                               "var w = Render.create_render_view(\"screen\", [0.5, 0.25, 0.125, 0.75], id, cam, 0.1, 100, 3)\n"
                               "Fiber.new { Render.create_render_view(\"screen\", [0, 0, 1, 1], id, \"cam\", 0.1, 100, 0) }.try()\n"
                               "Fiber.new { Render.render_view_set(w, \"other\", [0, 0, 1, 1], id, \"cam\", 0.1, 100, 0) }.try()\nw");
    const vr::RenderViewData* rg = vr::get_render_view((u32)(u64)regioned);
    EXPECT("a view keeps its region edges and flags, and a refused camera makes or changes no view",
           rg && rg->region[0] == 0.5f && rg->region[1] == 0.25f && rg->region[2] == 0.125f && rg->region[3] == 0.75f &&
               rg->flags == 3 && rg->target == vorn::core::id32("screen") && vr::render_view_count() == views_before + 2);
    // Submissions refused for their set, path or view part reach no queue.
    vr::submit_record_start();
    t.eval(view + "var s = Render.create_set()\nvar p = Render.create_path()\n"
                  "Render.submit(s, p, \"screen\", [0, 0, 1, 1], id, cam, null)\n"
                  "Fiber.new { Render.submit(s, p, \"screen\", [0, 0, 1], id, cam, null) }.try()\n"
                  "Fiber.new { Render.submit(12, p, \"screen\", [0, 0, 1, 1], id, cam, null) }.try()\n"
                  "Fiber.new { Render.submit(s, 12, \"screen\", [0, 0, 1, 1], id, cam, null) }.try()\n"
                  "Fiber.new { Render.submit_now(s, p, \"screen\", [0, 0, 1], id, cam, null, false) }.try()\n1");
    u32 submitted = 0;
    vr::submit_record_get(~0ull, nullptr, &submitted);
    vr::submit_record_stop();
    EXPECT("of five submissions only the whole one is recorded (got " + std::to_string(submitted) + ")", submitted == 1);
    // A new target, region and flags for a live view; a refused row writes no data.
    double retarget = t.number(view +
                               "Render.render_view_set_target(v, \"shadow\", [0.5, 0.25, 0.125, 0.75], 6)\n"
                               "Render.view_set_data(v, 0, [1, 2, 3, 4])\n"
                               "Fiber.new { Render.view_set_data(v, null, [5, 6, 7, 8]) }.try()\n"
                               "Fiber.new { Render.view_set_data(v, \"0\", 1, 9) }.try()\nv");
    const vr::RenderViewData* rt = vr::get_render_view((u32)(u64)retarget);
    EXPECT("render_view_set_target writes the target, each region edge and the flags; a row that is no number writes nothing",
           rt && rt->target == vorn::core::id32("shadow") && rt->region[0] == 0.5f && rt->region[1] == 0.25f &&
               rt->region[2] == 0.125f && rt->region[3] == 0.75f && rt->flags == 6 && rt->data[0][0] == 1.0f &&
               rt->data[0][1] == 2.0f && rt->data[0][3] == 4.0f);
  });

  vorn::test::register_test("script.render", "sets and queries", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "sets", "the render module did not compile");
    // Two unit boxes on the z axis at x = 0 and x = 5.
    vr::Material material = t.geo->plain;
    vr::Geometry near_box = vr::geometry::create(vr::PrimitiveType::triangles, material, 3);
    vr::Geometry far_box = vr::geometry::create(vr::PrimitiveType::triangles, material, 3);
    EXPECT("two geometries to query", near_box && far_box);
    vr::geometry::set_aabb(near_box, glm::vec3(0.0f), glm::vec3(0.5f));
    vr::geometry::set_aabb(far_box, glm::vec3(5.0f, 0.0f, 0.0f), glm::vec3(0.5f));
    std::string a = tagged(near_box, vorn::core::Tag::geo), b = tagged(far_box, vorn::core::Tag::geo);
    std::string setup = "var a = " + a + "\nvar b = " + b +
                        "\nvar s = Render.create_set()\nRender.set_add(s, a)\nRender.set_add(s, b)\nvar e = Render.create_set()\n";
    const Case cases[] = {
        {"Render.set_get_count(s)", "2"},
        // Only a live set's handle is a valid set: not its index alone, nor a geometry's handle.
        {"[Render.valid_set(s), Render.valid_set(e), Render.valid_set(a), Render.valid_set(s % 2.pow(32)), Render.valid_set(null)]",
         "[true, true, false, false, false]"},
        {"Render.set_get_geometry(s, 5)", "<error: expected a list to append to>"},
        {"Render.set_bvh_bounds(s, \"list\")", "<error: expected a list to append to>"},
        {"Render.set_get_geometry(s, [\"kept\"]).count", "3"},
        {"Render.set_bvh_ray_closest(e, [0, 0, 10], [0, 0, -1], 100)", "0"},
        {"Render.set_bvh_ray_all(e, [0, 0, 10], [0, 0, -1], 100)", "null"},
        {"Render.set_bvh_ray_all(s, [20, 0, 10], [0, 0, -1], 100)", "null"},
        {"var h = Render.set_bvh_ray_closest(s, [5, 0, 10], [0, 0, -1], 100)\n"
         "[Block.count(h), Block.field_get(h, Block.get_at(h, 0), Block.field_index(h, \"geometry\")) == b, Block.field_get(h, Block.get_at(h, 0), Block.field_index(h, \"valid\"))]",
         "[1, true, true]"},
        {"var h = Render.set_bvh_ray_closest(s, [0, 0, 10], [0, 0, -1], 100)\n"
         "(Block.field_get(h, Block.get_at(h, 0), Block.field_index(h, \"distance\")) - 9.5).abs < 1e-4",
         "true"},
        {"var h = Render.set_bvh_ray_all(s, [-10, 0, 0], [1, 0, 0], 100)\nBlock.count(h)", "2"},
        {"var q = Render.set_bvh_query_aabb(s, [], [4, -1, -1], [6, 1, 1])\n[q.count, q[0] == b]", "[1, true]"},
        {"Render.set_bvh_any_aabb(s, [10, 10, 10], [11, 11, 11])", "false"},
        // Both corners are read: a box over the far one touches it, a corner that is no point is refused.
        {"Render.set_bvh_any_aabb(s, [4, -1, -1], [6, 1, 1])", "true"},
        {"Render.set_bvh_any_aabb(s, [4, -1, -1], 7)", "<error: float3 expected a list as input>"},
        {"Render.set_bvh_bounds(s, [])", "[-0.5, -0.5, -0.5, 5.5, 0.5, 0.5]"},
        {"Render.set_bvh_bounds(e, [1])", "[1]"},
        {"Render.set_bvh_bounds_in(s, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1], [])",
         "[9.5, 19.5, 29.5, 15.5, 20.5, 30.5]"},
        {"Render.set_bvh_bounds_in(s, [0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1], [])",
         "[-0.5, -1, -1.5, 0.5, 11, 1.5]"},
        {"Render.set_bvh_bounds_in(e, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], [7])", "[7]"},
        {"Render.set_bvh_bounds_in(s, [1, 0, 0], [])", "<error: a matrix must be a Floats of 16 items or a list of 16 numbers>"},
        // A matrix refused for one item that is no number stops the call before it fills the list.
        {"var l = []\nvar f = Fiber.new { Render.set_bvh_bounds_in(s, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, \"w\"], l) }\n"
         "[f.try(), l]",
         "[a matrix must be a Floats of 16 items or a list of 16 numbers, []]"},
        // States copied from another set: the one turned off there is off here too.
        {"Render.set_geo_state(s, \"lit\", b, false)\nvar k = Render.create_set()\nRender.set_add(k, a)\n"
         "Render.set_add(k, b)\nRender.set_inherit_states(k, s)\n"
         "[Render.set_get_geo_state(k, \"lit\", b), Render.set_get_geo_state(k, \"lit\", a)]",
         "[false, true]"},
        {"Render.set_geo_state(s, \"lit\", b, false)\nvar k = Render.create_set()\nRender.set_add(k, b)\n"
         "Render.set_inherit_states(k, 0)\nRender.set_inherit_states(k, k)\nRender.set_get_geo_state(k, \"lit\", b)",
         "true"},
        {"Render.set_inherit_states(s, null)", "<error: invalid render set>"},
        {"Render.set_inherit_states(s, 5)", "<error: invalid render set>"},
        {"Render.set_get_geo_state(s, \"never set\", a)", "true"},
        {"Render.set_geo_state(s, \"shadow\", a, false)\nvar f = Render.create_set()\n"
         "Render.set_state_filter(s, \"shadow\", f)\nvar g = Render.set_get_geometry(f, [])\n[g.count, g[0] == b]",
         "[1, true]"},
        {"var d = Render.create_set()\nRender.destroy_set(d)\n"
         "[Render.valid_set(d), Render.set_get_count(d), Render.set_get_geo_state(d, \"x\", a), Render.set_bvh_bounds(d, [])]",
         "[false, 0, true, []]"},
        {"var into = Render.create_set()\n"
         "[Render.set_bvh_query_aabb_into(s, [-1, -1, -1], [6, 1, 1], null, [0, 0, 0], 0, into), Render.set_get_count(into)]",
         "[2, 2]"},
        {"Render.set_geo_state(s, \"skip\", a, false)\nvar into = Render.create_set()\n"
         "[Render.set_bvh_query_aabb_into(s, [-1, -1, -1], [6, 1, 1], \"skip\", [0, 0, 0], 0, into), "
         "Render.set_get_geo_state(into, \"skip\", a)]",
         "[1, false]"},
        {"[Render.set_is_watched(s), Render.set_watch_changes(s, true), Render.set_is_watched(s)][2]", "true"},
        {"Render.set_bvh_geo_triangle_count(s, a)", "0"},
        {"Render.set_add(s, 5)", "<error: invalid geometry>"},
        // A call refused for one argument changes nothing.
        {"var f = Fiber.new { Render.set_add(s, 5) }\n[f.try(), Render.set_get_count(s)]", "[invalid geometry, 2]"},
        {"var into = Render.create_set()\n"
         "var f = Fiber.new { Render.set_bvh_query_aabb_into(s, [-1, -1, -1], [6, 1, 1], null, 5, 0, into) }\n"
         "[f.try(), Render.set_get_count(into)]",
         "[float3 expected a list as input, 0]"},
        {"var into = Render.create_set()\n"
         "var f = Fiber.new { Render.set_bvh_query_aabb_into(s, [-1, -1, -1], [6, 1, 1], null, [0, 0, 0], \"r\", into) }\n"
         "[f.try(), Render.set_get_count(into)]",
         "[ratio must be a number., 0]"},
        {"Render.set_add(5, a)", "<error: invalid render set>"},
        {"Render.set_bvh_query_aabb(s, [], [0, 0, 0], 7)", "<error: float3 expected a list as input>"},
        {"Render.set_get_nearest_vertices_screen(s, Floats.new(16), [0], [10, 10], 4, 0)",
         "<error: float2 arguments require at least 2 elements (x,y)>"},
        {"Render.set_get_nearest_vertices_screen(e, Floats.new(16), [0, 0], [10, 10], 4, 0)", "null"},
    };
    check_cases(kSuite, t, setup, cases, sizeof(cases) / sizeof(cases[0]));
    // A hidden member: rays leave it out unless the fifth argument asks for hidden ones.
    vr::RenderSet hiding = 0;
    vr::create_set(hiding);
    vr::set_add_visible(hiding, far_box, false);
    const std::string ray = "(" + tagged(hiding, vorn::core::Tag::render_set) + ", [5, 0, 10], [0, 0, -1], 100";
    const Case hidden[] = {
        {"Render.set_bvh_ray_closest" + ray + ")", "0"},
        {"Render.set_bvh_ray_closest" + ray + ", false)", "0"},
        {"Block.count(Render.set_bvh_ray_closest" + ray + ", true))", "1"},
        {"Render.set_bvh_ray_all" + ray + ")", "null"},
        {"Render.set_bvh_ray_all" + ray + ", false)", "null"},
        {"Block.count(Render.set_bvh_ray_all" + ray + ", true))", "1"},
    };
    check_cases(kSuite, t, "", hidden, sizeof(hidden) / sizeof(hidden[0]));
    vr::destroy_set(hiding);
    vr::geometry::destroy(near_box);
    vr::geometry::destroy(far_box);
  });

  vorn::test::register_test("script.render", "a full tree answers vertices and frusta", [] {
    RenderScript t(true);
    if (!t.module_ok) return VORN_SKIP(kSuite, "full tree", "the render module did not compile");
    // The unit quad (corners 0 and 1 on x and y, z 0) in a set the script turns into a full tree.
    vr::Material material = vr::test::pos4_material(*t.geo);
    vr::VertexBuffer vb = 0;
    vr::create_vertex_buffer(&vb, vr::test::kUnitQuad, (i32)sizeof vr::test::kUnitQuad);
    vr::Vertices verts = vr::vertices_create(0);
    vr::vertices_set_buffer(verts, 0, vb, false, vr::backend::BufferKind::vertex);
    vr::Geometry quad = vr::geometry::create(vr::PrimitiveType::triangles, material, 6);
    vr::geometry::set_vertices(quad, verts, true);
    vr::geometry::set_aabb(quad, glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
    // Frusta of an orthographic box around the quad and one beside it.
    vr::Frustum around = vr::frustum_create(), beside = vr::frustum_create();
    vr::float4x4 box;
    vr::make_ortho(box, -2.0f, 2.0f, -2.0f, 2.0f, -10.0f, 10.0f);
    vr::frustum_set_matrix(around, box);
    vr::make_ortho(box, 5.0f, 6.0f, 5.0f, 6.0f, -10.0f, 10.0f);
    vr::frustum_set_matrix(beside, box);
    std::string setup = "var q = " + tagged(quad, vorn::core::Tag::geo) + "\nvar around = " + std::to_string(around) +
                        "\nvar beside = " + std::to_string(beside) +
                        "\nvar s = Render.create_set()\nRender.set_add(s, q)\n"
                        "var id = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]\n"
                        "var rows = Fn.new {|h| (0...Block.count(h)).map {|i|\n"
                        "  var x = Block.get_at(h, i)\n"
                        "  return [Block.field_get(h, x, Block.field_index(h, \"vertex_index\")), Block.field_get(h, x, Block.field_index(h, \"position\")),\n"
                        "          Block.field_get(h, x, Block.field_index(h, \"screen\")), Block.field_get(h, x, Block.field_index(h, \"geometry\")) == q,\n"
                        "          (Block.field_get(h, x, Block.field_index(h, \"distance\")) * 100).round / 100]\n"
                        "}.toList }\n";
    const char* full = "Render.set_bvh_set_type(s, 1)\n";
    // Vertices near a screen point come from a full tree only, nearest first, each corner once
    // (the quad's six vertices share four corners), at most the count asked for.
    const Case cases[] = {
        {"Render.set_get_nearest_vertices_screen(s, id, [60, 45], [100, 100], 100, 3)", "null"},
        {std::string(full) + "rows.call(Render.set_get_nearest_vertices_screen(s, id, [60, 45], [100, 100], 100, 3))", "[[1, [0, 0, 0], [50, 50], true, 11.18], [5, [1, 0, 0], [100, 50], true, 40.31], [0, [0, 1, 0], [50, 0], true, 46.1]]"},
        {std::string(full) + "Render.set_bvh_set_type(s, 7)\nrows.call(Render.set_get_nearest_vertices_screen(s, id, [52, 47], [100, 100], 10, 0))", "[[1, [0, 0, 0], [50, 50], true, 3.61]]"},
        {std::string(full) + "Render.set_bvh_set_type(s, 0)\nRender.set_get_nearest_vertices_screen(s, id, [52, 47], [100, 100], 10, 0)", "null"},
        {std::string(full) + "Render.set_remove(s, q)\n[Render.set_get_count(s), Render.set_get_nearest_vertices_screen(s, id, [52, 47], [100, 100], 10, 0), Render.set_bvh_query_frustum(s, [], around)]", "[0, null, []]"},
        {std::string(full) + "[Render.set_bvh_geo_triangle_count(s, q), Render.set_bvh_query_frustum(s, [\"kept\"], around).count, Render.set_bvh_query_frustum(s, [], beside)]", "[2, 2, []]"},
        {"[Render.set_bvh_frustum_bounds_in(s, around, id, []), Render.set_bvh_frustum_bounds_in(s, beside, id, [9]), "
         "Render.set_bvh_frustum_bounds_in(s, around, [2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1], [])]", "[[0, 0, 0, 1, 1, 0], [9], [10, 20, 30, 12, 23, 30]]"},
        {"Render.set_bvh_frustum_bounds_in(s, around, id, \"list\")", "<error: expected a list to append to>"},
        // A hit on the second triangle fills every field of its row: 0.125, 0.25 and 0.625 of its corners.
        {std::string(full) + "var h = Render.set_bvh_ray_closest(s, [0.75, 0.125, 4], [0, 0, -1], 100)\nvar x = Block.get_at(h, 0)\n"
         "[\"valid\", \"distance\", \"u\", \"v\", \"triangle\", \"area\", \"normal\", \"corner0\", \"corner1\", \"corner2\", \"centroid\", "
         "\"position\"].map {|n| Block.field_get(h, x, Block.field_index(h, n)) }.toList",
         "[true, 4, 0.25, 0.625, 1, 0.5, [0, 0, 1], [1, 1, 0], [0, 0, 0], [1, 0, 0], [0.6666666865348816, 0.3333333432674408, 0], "
         "[0.75, 0.125, 0]]"},
        // A destroyed set answers every query empty and takes nothing.
        {"var d = Render.create_set()\nRender.destroy_set(d)\nRender.set_add(d, q)\nRender.set_remove(d, q)\n"
         "Render.set_bvh_set_type(d, 1)\nRender.set_bvh_force_sync(d)\nRender.set_watch_changes(d, true)\n"
         "Render.set_geo_state(d, \"lit\", q, false)\nRender.set_state_filter(d, \"lit\", s)\nRender.set_state_filter(s, \"lit\", d)\n"
         "Render.set_inherit_states(d, s)\nRender.set_inherit_states(s, d)\n"
         "[Render.valid_set(d), Render.set_get_geometry(d, []), Render.set_is_watched(d), Render.set_get_geo_state(d, \"lit\", q), "
         "Render.set_get_count(s), Render.set_get_geo_state(s, \"lit\", q)]", "[false, [], false, true, 1, true]"},
        {"var d = Render.create_set()\nRender.destroy_set(d)\n"
         "[Render.set_bvh_ray_closest(d, [0.5, 0.5, 5], [0, 0, -1], 100), Render.set_bvh_ray_all(d, [0.5, 0.5, 5], [0, 0, -1], 100, true), "
         "Render.set_bvh_any_aabb(d, [-1, -1, -1], [2, 2, 2]), Render.set_bvh_query_aabb(d, [], [-1, -1, -1], [2, 2, 2])]", "[0, null, false, []]"},
        {"var d = Render.create_set()\nRender.destroy_set(d)\n"
         "[Render.set_bvh_query_aabb_into(d, [-1, -1, -1], [2, 2, 2], null, [0, 0, 0], 0, s), "
         "Render.set_bvh_query_aabb_into(s, [-1, -1, -1], [2, 2, 2], null, [0, 0, 0], 0, d), "
         "Render.set_bvh_bounds_in(d, id, []), Render.set_bvh_frustum_bounds_in(d, around, id, []), "
         "Render.set_bvh_query_frustum(d, [], around), Render.set_bvh_geo_triangle_count(d, q), "
         "Render.set_get_nearest_vertices_screen(d, id, [50, 50], [100, 100], 10, 0)]", "[0, 0, [], [], [], 0, null]"},
        // Last, as it moves the quad: a hit's corners and centroid follow the geometry's world place.
        {std::string(full) + "Geometry.set_world(q, [2, 3, 0], [0, 0, 0], [1, 1, 1])\n"
         "var h = Render.set_bvh_ray_closest(s, [2.75, 3.125, 4], [0, 0, -1], 100)\nvar x = Block.get_at(h, 0)\n"
         "[\"corner0\", \"corner1\", \"corner2\", \"centroid\", \"position\"].map {|n| Block.field_get(h, x, Block.field_index(h, n)) }.toList",
         "[[3, 4, 0], [2, 3, 0], [3, 3, 0], [2.666666746139526, 3.333333492279053, 0], [2.75, 3.125, 0]]"},
    };
    check_cases(kSuite, t, setup, cases, sizeof(cases) / sizeof(cases[0]));
    vr::frustum_destroy(around);
    vr::frustum_destroy(beside);
    vr::geometry::destroy(quad);
    vr::destroy_vertex_buffer(vb);
    vr::material::destroy(material);
  });

  vorn::test::register_test("script.render", "definitions, buffers and packing", [] {
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, "definitions", "the render module did not compile");
    vr::Renderer* r = t.renderer.r;
    t.eval("Render.define_sampler_state(\"six\", [1, 0, 2, 1, 0, 2])\n"
           "Render.define_sampler_state(\"seven\", [0, 0, 0, 0, 0, 0, true])\n1");
    vr::SamplerStateDesc six = vn::hash::get(r->_sampler_states, vorn::core::id32("six"), vr::SamplerStateDesc{});
    vr::SamplerStateDesc seven = vn::hash::get(r->_sampler_states, vorn::core::id32("seven"), vr::SamplerStateDesc{});
    EXPECT("six sampler values: no comparison, compare function 1",
           six.name == vorn::core::id32("six") && six.wrap_u == 1 && six.wrap_w == 2 && six.filter_mip == 2 &&
               six.compare == 0 && six.compare_function == 1);
    EXPECT("seven: element 6 turns comparison on, the function stays 1",
           seven.name == vorn::core::id32("seven") && seven.compare == 1 && seven.compare_function == 1);
    t.eval("Render.define_vertex_format(\"none\", [0, 2, 16, 8])\n"
           "Render.define_vertex_format(\"one\", [1, \"pos\", 15, 4, 1, 0])\n1");
    vr::VertexFormat none = vr::get_vertex_format(vorn::core::id32("none"));
    vr::VertexFormat one = vr::get_vertex_format(vorn::core::id32("one"));
    EXPECT("a format of no attributes still reads its slot values", none.strides[0] == 16 && none.strides[1] == 8);
    EXPECT("an attribute is name, format, offset and slot",
           one.attributes[0].name == vorn::core::id32("pos") && one.attributes[0].format == 15 &&
               one.attributes[0].offset == 4 && one.attributes[0].buffer == 1 && one.strides[0] == 0);
    // A full format: each of the 16 attributes from its own four elements, then two slots.
    t.eval("var l = [16]\nfor (i in 0...16) l.addAll([\"a%(i)\", i + 1, 4 * i, i % 2])\nl.addAll([2, 24, 12])\n"
           "Render.define_vertex_format(\"all\", l)\n1");
    vr::VertexFormat all = vr::get_vertex_format(vorn::core::id32("all"));
    bool every = all.strides[0] == 24 && all.strides[1] == 12;
    for (int i = 0; i < 16; ++i)
      every = every && all.attributes[i].name == vorn::core::id32(("a" + std::to_string(i)).c_str()) &&
              all.attributes[i].format == (u32)i + 1 && all.attributes[i].offset == 4u * i && all.attributes[i].buffer == (u32)i % 2;
    EXPECT("a format of 16 attributes keeps each one's name, format, offset and slot, and its slot values", every);
    // A false comparison element leaves comparison off.
    t.eval("Render.define_sampler_state(\"off\", [0, 1, 0, 1, 1, 0, false])\n1");
    vr::SamplerStateDesc off = vn::hash::get(r->_sampler_states, vorn::core::id32("off"), vr::SamplerStateDesc{});
    EXPECT("a false element 6 keeps comparison off",
           off.name == vorn::core::id32("off") && off.wrap_v == 1 && off.filter_mag == 1 && off.compare == 0);

    const Case cases[] = {
        {"Render.define_sampler_state(\"five\", [0, 0, 0, 0, 0])",
         "<error: Render.define_sampler_state: a sampler state needs 6 values (address u, v, w, min, mag, mip), got 5>"},
        {"Render.define_sampler_state(\"bad\", [0, 0, 3, 0, 0, 0])",
         "<error: Render.define_sampler_state: element 2 is 3, outside 0 to 2>"},
        {"Render.define_vertex_format(\"many\", [17])", "<error: Render.define_vertex_format: 17 attributes, a format holds 0 to 16>"},
        {"Render.define_vertex_format(\"short\", [1, \"pos\", 15])",
         "<error: Render.define_vertex_format: 1 attributes need 6 elements up to the slot count, got 3>"},
        // One element short: the slot count itself is missing.
        {"Render.define_vertex_format(\"short\", [1, \"pos\", 15, 4, 1])",
         "<error: Render.define_vertex_format: 1 attributes need 6 elements up to the slot count, got 5>"},
        {"Render.define_vertex_format(\"short\", [2, \"pos\", 15, 0, 0])",
         "<error: Render.define_vertex_format: 2 attributes need 10 elements up to the slot count, got 5>"},
        {"Render.undefine_vertex_format(\"never\")\nRender.undefine_sampler_state(\"never\")\nRender.undefine_compute(\"never\")\n1",
         "1"},
        // Buffers: data read back; sizes and offsets leaving the container or the buffer refused.
        {"var f = Floats.new(4)\nf.set([1, 2, 3, 4])\nvar vb = Render.create_vertex_buffer(f, 16)\n"
         "Render.vertex_buffer_update(vb, f, 4, 12, 0)\nvar back = Floats.new(4)\n"
         "Render.vertex_buffer_get_data(vb, back, 8, 0)\n[Render.vertex_buffer_get_size(vb), back.get(0), back.get(1)]",
         "[16, 4, 2]"},
        {"Render.create_vertex_buffer(Floats.new(4), 32)",
         "<error: Render.create_vertex_buffer: 32 bytes at offset 0 leave the 16 bytes of the container>"},
        {"var vb = Render.create_vertex_buffer(Floats.new(4), 16)\nRender.vertex_buffer_update(vb, Floats.new(4), 8, 12, 0)",
         "<error: Render.vertex_buffer_update: 8 bytes at offset 12 leave the 16 bytes of the container>"},
        {"var vb = Render.create_vertex_buffer(Floats.new(4), 16)\nRender.vertex_buffer_update(vb, Floats.new(8), 8, 0, 12)",
         "<error: Render.vertex_buffer_update: 8 bytes at offset 12 leave the 16 bytes of the buffer>"},
        {"var vb = Render.create_vertex_buffer(Floats.new(4), 16)\nRender.vertex_buffer_get_data(vb, Floats.new(8), 8, 12)",
         "<error: Render.vertex_buffer_get_data: 8 bytes at offset 12 leave the 16 bytes of the buffer>"},
        // A container too small for the bytes asked is refused before the device writes into it.
        {"var vb = Render.create_vertex_buffer(Floats.new(4), 16)\nRender.vertex_buffer_get_data(vb, Floats.new(2), 16, 0)",
         "<error: Render.vertex_buffer_get_data: 16 bytes at offset 0 leave the 8 bytes of the container>"},
        {"Render.create_vertex_buffer(Floats.new(4), -1)", "<error: size must be a byte count from 0 to 2147483647>"},
        {"Render.create_vertex_buffer(Bytes.new(4), 4)", "<error: data must be a Floats.>"},
        {"var ib = Render.create_index_buffer32(Uint32.new(4), 16)\n[Render.index_buffer_get_size(ib) , ib > 2.pow(32)]", "[16, true]"},
        {"Render.create_index_buffer(Uint16.new(2), 8)",
         "<error: Render.create_index_buffer: 8 bytes at offset 0 leave the 4 bytes of the container>"},
        {"Render.vertex_buffer_get_size(7)", "<error: invalid vertex buffer>"},
        {"var vb = Render.create_vertex_buffer(Floats.new(4), 16)\nRender.destroy_vertex_buffer(vb)\n"
         "Render.vertex_buffer_replace(vb, Floats.new(1), 4)\nRender.destroy_vertex_buffer(vb)\nRender.vertex_buffer_get_size(vb)",
         "0"},
        {"Render.define_vertex_format(\"empty\", [])",
         "<error: Render.define_vertex_format: the list must start with the attribute count>"},
        {"Render.define_vertex_format(\"x\", [\"one\"])", "<error: Render.define_vertex_format: element 0 must be a number>"},
        {"Render.define_vertex_format(\"x\", [1, \"pos\", \"fmt\", 0, 0, 0])",
         "<error: Render.define_vertex_format: element 2 must be a number>"},
        {"Render.define_vertex_format(\"x\", [1, 5, 15, 0, 0, 0])", "<error: attribute name must be a string.>"},
        {"Render.define_vertex_format(\"x\", [0, 2, 16])",
         "<error: Render.define_vertex_format: 2 slot values, a format holds 0 to 16 and the list has 1 after the count>"},
        {"Render.define_vertex_format(\"x\", [0, 17])",
         "<error: Render.define_vertex_format: 17 slot values, a format holds 0 to 16 and the list has 0 after the count>"},
        {"Render.define_vertex_format(\"x\", [0, -1])",
         "<error: Render.define_vertex_format: -1 slot values, a format holds 0 to 16 and the list has 0 after the count>"},
        {"Render.define_vertex_format(\"x\", [0, 1, \"wide\"])", "<error: Render.define_vertex_format: element 2 must be a number>"},
        {"Render.define_vertex_format(\"x\", 3)", "<error: a vertex format must be a list>"},
        {"Render.define_sampler_state(\"x\", [0, 0, 0, 0, 0, 0, true, 8])",
         "<error: Render.define_sampler_state: compare function 8, outside 0 to 7>"},
        {"Render.define_sampler_state(\"x\", [0, 0, 0, 0, 0, 0, true, -1])",
         "<error: Render.define_sampler_state: compare function -1, outside 0 to 7>"},
        {"Render.define_sampler_state(\"x\", [0, 0, 0, 0, 0, 0, true, \"less\"])",
         "<error: Render.define_sampler_state: element 7 must be a number>"},
        {"Render.define_sampler_state(\"x\", [0, 0, 0, 0, -1, 0])", "<error: Render.define_sampler_state: element 4 is -1, outside 0 to 1>"},
        {"Render.define_compute(\"c\", \"lib\", \"main\", 3)", "<error: the input blocks must be a list>"},
        {"Render.define_compute(\"c\", \"lib\", \"main\", [\"a\", 4])", "<error: input block name must be a string.>"},
        {"Render.define_compute(\"c\", \"lib\", \"main\", [4, \"a\"])", "<error: input block name must be a string.>"},
        {"Render.define_compute(\"c\", \"lib\", \"main\", [\"a\", \"b\"])\n1", "1"},
        // A refused span leaves the buffer's bytes and the container as they were.
        {"var f = Floats.new(4)\nf.set([1, 2, 3, 4])\nvar vb = Render.create_vertex_buffer(f, 16)\nvar g = Floats.new(4)\n"
         "g.set([5, 6, 7, 8])\nFiber.new { Render.vertex_buffer_update(vb, g, 8, 12, 0) }.try()\n"
         "Fiber.new { Render.vertex_buffer_update(vb, g, 8, 0, 12) }.try()\n"
         "var back = Floats.new(4)\nback.set([9, 9, 9, 9])\nFiber.new { Render.vertex_buffer_get_data(vb, back, 8, 12) }.try()\n"
         "var all = Floats.new(4)\nRender.vertex_buffer_get_data(vb, all, 16, 0)\n"
         "[all.get(0), all.get(3), back.get(0), back.get(1)]",
         "[1, 4, 9, 9]"},
        {"Render.dispatch(\"no library\", \"main\", 1, 2, 3)\n1", "1"},
        // Replacing a live buffer's bytes: the new bytes read back.
        {"var f = Floats.new(4)\nvar vb = Render.create_vertex_buffer(f, 16)\nvar g = Floats.new(4)\ng.set([5, 6, 7, 8])\n"
         "Render.vertex_buffer_replace(vb, g, 16)\nvar back = Floats.new(4)\nRender.vertex_buffer_get_data(vb, back, 16, 0)\n"
         "[back.get(0), back.get(3)]",
         "[5, 8]"},
        {"var u = Uint16.new(4)\nvar ib = Render.create_index_buffer(u, 8)\nvar w = Uint16.new(4)\nw.set([9, 8, 7, 6])\n"
         "Render.index_buffer_replace(ib, w, 8)\nRender.index_buffer_update(ib, w, 2, 6, 0)\nvar back = Uint16.new(4)\n"
         "Render.index_buffer_get_data(ib, back, 8, 0)\n[back.get(0), back.get(1), back.get(3)]",
         "[6, 8, 6]"},
        {"Render.pack_batch_end()", "0"},
        {"Render.pack_block_rows(0, 0, 1)", "-1"},
        {"Render.pack_batch_begin(9)", "<error: invalid image>"},
        // Each argument is checked on its own: a good one does not stand in for the next.
        {"Render.pack_block(0, 0, \"input\", 5, 0, 1, 1)", "<error: library must be a string.>"},
        {"Render.pack_block(0, 0, 5, \"library\", 0, 1, 1)", "<error: shader input must be a string.>"},
        {"Render.define_sampler_state(\"x\", 3)", "<error: a sampler state must be a list>"},
        {"Render.define_sampler_state(5, [0, 0, 0, 0, 0, 0])", "<error: sampler state name must be a string.>"},
    };
    check_cases(kSuite, t, "", cases, sizeof(cases) / sizeof(cases[0]));
    // A sampler's optional comparison: the Bool at 6 turns it on, the number at 7 names the function.
    t.eval("Render.define_sampler_state(\"eight\", [2, 1, 0, 1, 0, 1, true, 5])\n1");
    vr::SamplerStateDesc eight = vn::hash::get(r->_sampler_states, vorn::core::id32("eight"), vr::SamplerStateDesc{});
    EXPECT("eight sampler values: comparison on with function 5",
           eight.name == vorn::core::id32("eight") && eight.wrap_u == 2 && eight.wrap_v == 1 && eight.compare == 1 &&
               eight.compare_function == 5 && eight.filter_mip == 1);
    // A compute of a library that is not loaded is refused with its name.
    LogCapture compute_log;
    t.eval("Render.define_compute(\"script_compute\", \"script lib\", \"script main\", [])\n1");
    EXPECT("define_compute of an unloaded library defines nothing and says so",
           vr::compute_data(vorn::core::id32("script_compute")) == nullptr && compute_log.has("library `script lib` is not loaded"));
    t.eval("Render.define_vertex_format(\"gone\", [1, \"pos\", 15, 0, 0, 0])\nRender.undefine_vertex_format(\"gone\")\n"
           "Render.define_sampler_state(\"gone\", [0, 0, 0, 0, 0, 0])\nRender.undefine_sampler_state(\"gone\")\n1");
    EXPECT("a format and a sampler state defined and undefined again are gone",
           !vn::hash::has(r->_vertex_formats, vorn::core::id32("gone")) &&
               !vn::hash::has(r->_sampler_states, vorn::core::id32("gone")));
    EXPECT("undefining a format, sampler state or compute never defined logs nothing", vorn::test::count_problem_lines("", [&] {
             t.eval("Render.undefine_vertex_format(\"never\")\nRender.undefine_sampler_state(\"never\")\n"
                    "Render.undefine_compute(\"never\")\n1");
           }) == 0);
    EXPECT("dispatch of a library that is not loaded does nothing and logs nothing",
           vorn::test::count_problem_lines("", [&] {
             t.eval("Render.dispatch(\"no library\", \"main\", 1, 1, 1)\n1");
           }) == 0);

    // Two packs into different rows of one batch upload once, covering both and the rows between.
    std::string got = t.eval(
        "Block.define(\"test: render/packed\", \"block = { fields = [ { name = \\\"v\\\" type = \\\"float4\\\" } ] }\")\n"
        "var block = Block.create(\"test: render/packed\")\n"
        "for (i in 1..4) Block.add(block, i)\n"
        "var image = Image.create(ImageDesc.new(\"packed\", 3, 13, 4, 8))\n"
        "Render.pack_batch_begin(image)\n"
        "var a = Render.pack_block(block, image, \"input\", \"library\", 1, 1, 0)\n"
        "var b = Render.pack_block(block, image, \"input\", \"library\", 5, 1, 0)\n"
        "[a >= 0, b >= 0, Render.pack_batch_end()]");
    EXPECT("one batch of two packs uploads rows 1 to 5 once (got " + got + ")", got == "[true, true, 5]");
    size_t uploads = 0;
    for (const auto& u : t.renderer.device.image_uploads) uploads += u.y == 1 && u.height == 5 ? 1 : 0;
    EXPECT("the batch reached the device as one region replace", uploads == 1);
    // A negative row count packs into every row from the first, as 0 does: five records need a
    // second row, which a count of 1 does not give.
    std::string negative = t.eval(
        "var block = Block.create(\"test: render/packed\")\nfor (i in 1..5) Block.add(block, i)\n"
        "var image = Image.create(ImageDesc.new(\"negative\", 3, 13, 4, 8))\n"
        "[Render.pack_block(block, image, \"input\", \"library\", 0, -1, 0), "
        "Render.pack_block(block, image, \"input\", \"library\", 0, 0, 0), "
        "Render.pack_block(block, image, \"input\", \"library\", 0, 1, 0) < 0]");
    EXPECT("five records pack with a row count of -1 or 0 and not with 1 (got " + negative + ")", negative == "[5, 5, true]");
    // Rows for a record count: one record takes a row; each of the image's 4 columns holds one record.
    std::string rows = t.eval(
        "var block = Block.create(\"test: render/packed\")\n"
        "var image = Image.create(ImageDesc.new(\"rows\", 3, 13, 4, 8))\n"
        "[Render.pack_block_rows(block, image, 1), Render.pack_block_rows(block, image, 4), "
        "Render.pack_block_rows(block, image, 5), Render.pack_block_rows(block, image, 0)]");
    EXPECT("pack_block_rows gives the rows of 1, 4, 5 and 0 records (got " + rows + ")", rows == "[1, 1, 2, 0]");
    // No records need no rows: a count of 0 or less answers 0 before the block or the image is
    // looked at, so a bad block, a dead image or an image of another format answers 0 and logs
    // nothing; a count of 1 refuses each with its pack result.
    {
      vorn::test::LogCapture log(spdlog::level::err);
      std::string refused = t.eval(
          "var block = Block.create(\"test: render/packed\")\n"
          "var image = Image.create(ImageDesc.new(\"rows\", 3, 13, 4, 8))\n"
          "var bytes = Image.create(ImageDesc.new(\"bytes\", 3, 1, 4, 8))\n"
          "var out = []\n"
          "for (n in [0, -3, 1]) out.add([Render.pack_block_rows(0, image, n), Render.pack_block_rows(block, 0, n), "
          "Render.pack_block_rows(block, bytes, n)])\n"
          "out");
      EXPECT("pack_block_rows answers 0 for counts 0 and -3 whatever the block or image, and refuses them for 1 (got " + refused + ")",
             refused == "[[0, 0, 0], [0, 0, 0], [-1, -2, -5]]");
      const std::string text = log.text(), format = "target image must be rgba32Float";
      EXPECT("only the count of 1 looked at the image of another format: one format line (log: " + text + ")",
             text.find(format) != std::string::npos && text.find(format) == text.rfind(format));
    }

    // Replacing a buffer's bytes is one closed profiler zone.
    vorn::test::LaneWatch watch;
    t.eval("var vb = Render.create_vertex_buffer(Floats.new(4), 16)\nRender.vertex_buffer_replace(vb, Floats.new(4), 16)\n"
           "var ib = Render.create_index_buffer(Uint16.new(4), 8)\nRender.index_buffer_replace(ib, Uint16.new(4), 8)\n1");
    EXPECT("each replace opens the zone it closes", watch.balanced());
  });

  vorn::test::register_test("script.render", "capabilities and path vertices", [] {
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, "capabilities", "the render module did not compile");
    t.renderer.device.set_capability(vorn::core::id32("compute"), true);
    const vr::Image atlas = vr::get_gradient_atlas();
    EXPECT("the renderer has a gradient atlas", atlas != 0);
    const Case cases[] = {
        {"Render.get_gradient_atlas() == " + tagged(atlas, vorn::core::Tag::image), "true"},
        {"Render.supports(RenderCapability.compute)", "true"},
        {"Render.supports(RenderCapability.async_submit)", "false"},
        {"Render.supports(\"computer\")",
         "<error: Render.supports was asked about `computer`, which is not a capability. a name nothing answers to reads as "
         "unsupported forever, so use a `RenderCapability` member>"},
        {"Render.supports(null)", "<error: Render.supports needs a `RenderCapability`, not null>"},
        {"Render.swapchain_formats", "[1, 18]"},
        {"Render.display_dpi() == Render.display_scale() * 96", "true"},
        {"Render.window_set_title(3)", "<error: invalid string passed to window title!>"},
        {"Render.get_path_vertex_count([[0, 0]], 2, 0, 0, false, 0)", "0"},
        {"var n = Render.get_path_vertex_count([[0, 0], [10, 0]], 2, 0, 0, false, 0)\n[n > 0, n % 3]", "[true, 0]"},
        // A position stride of 1: four floats a vertex; a colour stride of 0: four floats.
        {"var p = Floats.new(24)\nvar c = Floats.new(24)\n"
         "Render.get_path_vertices(p, 0, 1, c, 0, 0, [[0, 0], [10, 0]], [1, 0.5, 0, 1], 2, 0, 0, false, 0)\n"
         "[p.get(2), p.get(3), p.get(4), c.get(1), c.get(20), c.get(21)]",
         "[0, 0, 0, 0.5, 1, 0.5]"},
        // Arrays too short for every vertex are written up to their end and no further.
        {"var p = Floats.new(10)\n"
         "Render.get_path_vertices(p, 0, 0, null, 0, 0, [[0, 0], [10, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)\n"
         "[p.get(0) != 0 || p.get(1) != 0, p.get(9)]",
         "[true, 0]"},
        {"Render.get_path_vertices(Floats.new(3), 0, 0, null, 0, 0, [[0, 0], [1, 0]], [1, 1, 1], 2, 0, 0, false, 0)",
         "<error: float4 arguments require at least 4 elements (x,y,z,w)>"},
    };
    check_cases(kSuite, t, "", cases, sizeof(cases) / sizeof(cases[0]));
    // Every argument of the path vertex calls is checked: one of the wrong kind aborts.
    const vorn::test::ArgumentSweep calls[] = {
        {"Render.get_path_vertices",
         {"Floats.new(64)", "0", "0", "Floats.new(64)", "0", "0", "[[0, 0], [10, 0]]", "[1, 1, 1, 1]", "2", "0", "0", "false", "0"}},
        {"Render.get_path_vertex_count", {"[[0, 0], [10, 0]]", "2", "0", "0", "false", "0"}},
    };
    for (const vorn::test::ArgumentSweep& c : calls) {
      std::string good = t.eval(vorn::test::sweep_call(c) + "\n\"ok\"");
      EXPECT(vorn::test::sweep_call(c) + " runs (got " + good + ")", good == "ok");
      for (const std::string& call : vorn::test::one_bad_argument(c, "Fn.new { 0 }")) {
        std::string got = t.eval(call + "\n\"ok\"");
        EXPECT(call + " aborts (got " + got + ")", got.rfind("<error:", 0) == 0);
      }
    }
    const Case refused[] = {
        {"Render.get_path_vertices(Floats.new(8), -1, 0, null, 0, 0, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)",
         "<error: position start must be a whole number, 0 or more>"},
        {"Render.get_path_vertices(Floats.new(8), 0, 3e12, null, 0, 0, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)",
         "<error: position stride must be a whole number, 0 or more>"},
        {"Render.get_path_vertices(Floats.new(8), 0, 2000000, null, 0, 0, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)",
         "<error: a stride must be 1048576 or less>"},
        {"Render.get_path_vertices(Floats.new(8), 0, 1048577, null, 0, 0, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)",
         "<error: a stride must be 1048576 or less>"},
        {"Render.get_path_vertices(Floats.new(8), 15e11, 0, null, 0, 0, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)",
         "<error: position start must be a whole number, 0 or more>"},
        {"Render.get_path_vertices(Floats.new(8), 0, 0, Floats.new(8), 0, 2000000, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0)",
         "<error: a stride must be 1048576 or less>"},
        {"Render.get_path_vertex_count(5, 2, 0, 0, false, 0)", "<error: points expected a list of [x, y] or [x, y, z] lists>"},
        {"Render.get_path_vertex_count([[0, 0], 5], 2, 0, 0, false, 0)", "<error: float3 expected a list as input>"},
    };
    check_cases(kSuite, t, "", refused, sizeof(refused) / sizeof(refused[0]));
    // A refused start leaves the arrays as they were.
    const Case untouched[] = {
        {"var p = Floats.new(24)\nvar c = Floats.new(24)\nvar bad = [\"x\", -1]\nvar runs = bad.map {|start|\n"
         "  return Fiber.new { Render.get_path_vertices(p, start, 0, c, 0, 0, [[0, 0], [10, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0) }.try()\n"
         "}.toList\n[runs.count, (0...24).all {|k| p.get(k) == 0 && c.get(k) == 0 }]",
         "[2, true]"},
        {"var p = Floats.new(24)\nvar c = Floats.new(24)\nvar bad = [\"x\", -1]\nvar runs = bad.map {|start|\n"
         "  return Fiber.new { Render.get_path_vertices(p, 0, 0, c, start, 0, [[0, 0], [10, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0) }.try()\n"
         "}.toList\n[runs.count, (0...24).all {|k| p.get(k) == 0 && c.get(k) == 0 }]",
         "[2, true]"},
        // A bad point after two good ones aborts before anything is written.
        {"var p = Floats.new(24)\nvar c = Floats.new(24)\n"
         "var run = Fiber.new { Render.get_path_vertices(p, 0, 0, c, 0, 0, [[0, 0], [10, 0], [5, \"x\"]], [1, 1, 1, 1], 2, 0, 0, false, 0) }.try()\n"
         "[run is String, (0...24).all {|k| p.get(k) == 0 && c.get(k) == 0 }]",
         "[true, true]"},
        {"Render.window_hide(false)\n\"ok\"", "ok"},
        // A colour stride of 2: six floats a vertex, the two after each colour left alone; the
        // largest stride, 1048576, is taken.
        {"var c = Floats.new(24)\nRender.get_path_vertices(Floats.new(24), 0, 0, c, 0, 2, [[0, 0], [10, 0]], [0.25, 0.5, 0.75, 1], 2, 0, 0, false, 0)\n"
         "var wide = Fiber.new { Render.get_path_vertices(Floats.new(8), 0, 1048576, Floats.new(8), 0, 1048576, [[0, 0], [1, 0]], [1, 1, 1, 1], 2, 0, 0, false, 0) }.try()\n"
         "[c.get(0), c.get(3), c.get(4), c.get(5), c.get(6), c.get(9), wide is String]",
         "[0.25, 1, 0, 0, 0.25, 1, false]"},
    };
    check_cases(kSuite, t, "", untouched, sizeof(untouched) / sizeof(untouched[0]));
    // With no renderer the swapchain formats read as none.
    vr::Renderer* was = vr::current();
    vr::set_current(nullptr);
    const std::string none = t.eval("Render.swapchain_formats");
    vr::set_current(was);
    EXPECT("with no renderer Render.swapchain_formats is [0, 0] (got " + none + ")", none == "[0, 0]");
    // The window queries answer what the SDL layer reports (zeros without a window).
    namespace bind = vorn::runtime::game::bind;
    i32 w = 0, h = 0, dw = 0, dh = 0;
    bind::window_size(&w, &h);
    bind::drawable_size(&dw, &dh);
    const std::string expected = "[" + std::to_string(w) + ", " + std::to_string(h) + ", " + std::to_string(dw) + ", " +
                                 std::to_string(dh) + ", " + std::to_string(bind::window_state()) + ", true]";
    std::string window = t.eval("[Render.window_w(), Render.window_h(), Render.drawable_w(), Render.drawable_h(), "
                                "Render.window_state(), Render.display_dpi() == Render.display_scale() * 96]");
    EXPECT("the window queries give " + expected + " (got " + window + ")", window == expected);
  });

  vorn::test::register_test("script.render", "make_key formats", [] {
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, "make_key", "the render module did not compile");
    const Case cases[] = {
        {"Render.make_key(\"Downsample {0}\", 3)", "Downsample 3"},
        {"Render.make_key(\"{0}\", 12)", "12"},
        {"Render.make_key(\"{0}\", 0.5)", "0.5"},
        {"Render.make_key(\"{0}\", -0)", "-0"},
        {"Render.make_key(\"{0}\", 0)", "0"},
        {"Render.make_key(\"{0}\", 1/0)", "Infinity"},
        {"Render.make_key(\"{0}\", 1e-7)", "0"},
        {"Render.make_key(\"{0}\", 1.0000004)", "1"},
        {"Render.make_key(\"{0}\", -2.5)", "-2.5"},
        {"Render.make_key(\"{0} {1}\", 1)", "1 {1}"},
        {"Render.make_key(\"{0} {20} {x} {\", 1)", "1 {20} {x} {"},
        {"Render.make_key(\"{1}{0}{1}\", \"a\", \"b\")", "bab"},
        {"Render.make_key(\"Cascade {0} Slice {1} {2} {3}\", \"shadow_cascades\", 2, true, null)",
         "Cascade shadow_cascades Slice 2 true null"},
        // Keys longer than the inline buffer keep every byte, across the argument that overflows it.
        {"var k = Render.make_key(\"a\" * 200 + \"{0}-{1}\", \"b\" * 100, 7)\n"
         "[k.count, k[0...200] == \"a\" * 200, k[200...300] == \"b\" * 100, k[300..-1]]",
         "[302, true, true, -7]"},
        {"Render.make_key(\"{0}\" + \"c\" * 400, 1).count", "401"},
        // One argument far longer than the inline buffer, and a placeholder of nine digits.
        {"var k = Render.make_key(\"x{0}y\", \"c\" * 5000)\n[k.count, k[1...5001] == \"c\" * 5000, k[-1]]",
         "[5002, true, y]"},
        {"Render.make_key(\"{000000001}{00000000001}\", \"a\", \"b\")", "b{00000000001}"},
        {"Render.make_key(3, 3)", "<error: Render.make_key / the format must be a String>"},
        {"Render.make_key(\"{0}\", [3])", "<error: Render.make_key / arguments must be Num, String, Bool or null>"},
    };
    check_cases(kSuite, t, "", cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.render", "images", [] {
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, "images", "the render module did not compile");
    const Case cases[] = {
        {"Image.sh_coeffs(Image.create(ImageDesc.new(\"flat\", 3, 13, 4, 4)))", "null"},
        {"var d = ImageDesc.new(\"cube\", 6, 1, 4, 4)\nd.layers = 6\nImage.sh_coeffs(Image.create(d))", "null"},
        {"Image.sh_coeffs(0)", "null"},
        {"Image.sh_coeffs(3)", "<error: invalid image>"},
        {"var i = Image.create(ImageDesc.new(\"a\", 3, 1, 4, 2))\nImage.redefine(i, ImageDesc.new(\"a\", 4, 1, 8, 2))\n"
         "[Image.get_type(i), Image.get_width(i), Image.get_height(i), Image.get_pixel_format(i)]",
         "[4, 8, 2, 1]"},
        // Pixels in, the same pixels back.
        {"var i = Image.create(ImageDesc.new(\"b\", 3, 1, 2, 1))\nvar px = Bytes.new(8)\n"
         "for (k in 0...8) px.set(k, k + 1)\nImage.update(i, 0, 0, 0, 0, 2, 1, px)\nvar back = Bytes.new(0)\n"
         "Image.get_bytes(i, back)\n[back.get(0), back.get(7)]",
         "[1, 8]"},
        {"var i = Image.create(ImageDesc.new(\"c\", 3, 1, 2, 1))\nImage.update(i, 0, 0, 0, 0, 2, 1, Bytes.new(4))\n"
         "Image.encode(i, 0, \"png\") != null",
         "true"},
        {"var i = Image.create(ImageDesc.new(\"d\", 3, 1, 2, 2))\nImage.encode(i, 0, \"gif\")", "null"},
        {"Image.encode(0, 0, \"png\")", "null"},
        {"Image.from_data(\"not an image at all\")", "null"},
        {"Image.from_data(\"\")", "null"},
        {"var i = Image.create(ImageDesc.new(\"e\", 3, 1, 2, 2))\nImage.from_data_into(i, \"garbage\", 0, 0)", "false"},
        {"var i = Image.create(ImageDesc.new(\"f\", 3, 1, 2, 2))\nImage.update(i, 0, 0, -1, 0, 1, 1, Bytes.new(4))",
         "<error: Image.update: level, slice, x, y, width and height must not be negative>"},
        {"Image.create(3)", "<error: an image description needs 10 fields, got 0>"},
        {"var i = Image.create(ImageDesc.new(\"g\", 3, 1, 2, 2))\nImage.destroy(i)\n"
         "[Image.valid(i), Image.valid(0)]",
         "[false, false]"},
        // The fallback images: one white and one clear pixel.
        {"[Image.valid(Image.white()), Image.valid(Image.zero()), Image.white() != Image.zero(), Image.get_width(Image.white()), Image.get_pixel_format(Image.zero())]", "[true, true, true, 1, 1]"},
        {"var w = Bytes.new(0)\nImage.get_bytes(Image.white(), w)\nvar z = Bytes.new(0)\nImage.get_bytes(Image.zero(), z)\n[w.length_(), w.get_uint8(0), w.get_uint8(3), z.length_(), z.get_uint8(0), z.get_uint8(3)]", "[4, 255, 255, 4, 0, 0]"},
        // A 2x1 PNG decoded into a 4x3 image at x 1, y 2: only those two pixels change.
        {"var s = Image.create(ImageDesc.new(\"s\", 3, 1, 2, 1))\nvar px = Bytes.new(8)\nfor (k in 0...8) px.set(k, 10 + k)\n"
         "Image.update(s, 0, 0, 0, 0, 2, 1, px)\nvar i = Image.create(ImageDesc.new(\"into\", 3, 1, 4, 3))\n"
         "var ok = Image.from_data_into(i, Image.encode(s, 0, \"png\"), 1, 2)\nvar back = Bytes.new(0)\nImage.get_bytes(i, back)\n"
         "[ok, back.get_uint8(36), back.get_uint8(40), back.get_uint8(43), back.get_uint8(32), back.get_uint8(20), back.get_uint8(44)]", "[true, 10, 14, 17, 0, 0, 0]"},
        {"var s = Image.create(ImageDesc.new(\"s\", 3, 1, 2, 1))\nvar f = Image.encode(s, 0, \"png\")\nvar i = Image.create(ImageDesc.new(\"into\", 3, 1, 4, 3))\n"
         "var gone = Image.create(ImageDesc.new(\"gone\", 3, 1, 4, 3))\nImage.destroy(gone)\n"
         "[Image.from_data_into(i, f, -1, 0), Image.from_data_into(i, f, 0, -1), Image.from_data_into(0, f, 0, 0), Image.from_data_into(gone, f, 0, 0), Image.from_data_into(i, f, 0, 0)]", "[false, false, false, false, true]"},
        // A 2D array of three 2x1 layers: get_bytes gives layer 0, encode finds the layer asked for.
        {"var d = ImageDesc.new(\"layers\", 4, 1, 2, 1)\nd.layers = 3\nvar i = Image.create(d)\n"
         "for (l in 0...3) {\n  var px = Bytes.new(8)\n  for (k in 0...8) px.set(k, 40 * l + k + 1)\n  Image.update(i, 0, l, 0, 0, 2, 1, px)\n}\n"
         "var back = Bytes.new(0)\nImage.get_bytes(i, back)\nvar j = Image.from_data(Image.encode(i, 2, \"png\"))\nvar two = Bytes.new(0)\nImage.get_bytes(j, two)\n"
         "[back.length_(), back.get_uint8(0), back.get_uint8(7), two.length_(), two.get_uint8(0), two.get_uint8(7), Image.encode(i, 3, \"png\"), Image.encode(i, -1, \"png\")]", "[8, 1, 8, 8, 81, 88, null, null]"},
        // A 3D image and a cube array come back whole too: slice 0 alone, and encode finds its slice.
        {"var d = ImageDesc.new(\"volume\", 8, 1, 2, 1)\nd.depth = 3\nvar i = Image.create(d)\n"
         "for (l in 0...3) {\n  var px = Bytes.new(8)\n  for (k in 0...8) px.set(k, 40 * l + k + 1)\n  Image.update(i, 0, l, 0, 0, 2, 1, px)\n}\n"
         "var back = Bytes.new(0)\nImage.get_bytes(i, back)\nvar two = Bytes.new(0)\nImage.get_bytes(Image.from_data(Image.encode(i, 2, \"png\")), two)\n"
         "[back.length_(), back.get_uint8(7), two.length_(), two.get_uint8(0), Image.encode(i, 3, \"png\")]", "[8, 8, 8, 81, null]"},
        {"var d = ImageDesc.new(\"cubes\", 7, 1, 1, 1)\nd.layers = 12\nvar i = Image.create(d)\n"
         "for (l in 0...12) {\n  var px = Bytes.new(4)\n  for (k in 0...4) px.set(k, 10 * l + k)\n  Image.update(i, 0, l, 0, 0, 1, 1, px)\n}\n"
         "var back = Bytes.new(0)\nImage.get_bytes(i, back)\nvar seven = Bytes.new(0)\nImage.get_bytes(Image.from_data(Image.encode(i, 7, \"png\")), seven)\n"
         "[back.length_(), back.get_uint8(3), seven.length_(), seven.get_uint8(0), seven.get_uint8(3)]", "[4, 3, 4, 70, 73]"},
        // One byte is enough to encode: a 1x1 r8Unorm image comes back as a grey rgba8Unorm pixel.
        {"var i = Image.create(ImageDesc.new(\"one\", 3, 37, 1, 1))\nvar px = Bytes.new(1)\npx.set(0, 201)\n"
         "Image.update(i, 0, 0, 0, 0, 1, 1, px)\nvar j = Image.from_data(Image.encode(i, 0, \"png\"))\nvar back = Bytes.new(0)\n"
         "Image.get_bytes(j, back)\n[Image.get_pixel_format(j), back.length_(), back.get_uint8(0), back.get_uint8(2), back.get_uint8(3)]",
         "[1, 4, 201, 201, 255]"},
        // Slice 0 of an array of one-byte layers is one byte.
        {"var d = ImageDesc.new(\"r8 layers\", 4, 37, 1, 1)\nd.layers = 3\nvar i = Image.create(d)\n"
         "for (l in 0...3) {\n  var px = Bytes.new(1)\n  px.set(0, 7 + l)\n  Image.update(i, 0, l, 0, 0, 1, 1, px)\n}\n"
         "var back = Bytes.new(0)\nImage.get_bytes(i, back)\n[back.length_(), back.get_uint8(0)]", "[1, 7]"},
        // A cube face is read alone: encode gives the face asked for.
        {"var d = ImageDesc.new(\"faces\", 6, 1, 1, 1)\nd.layers = 6\nvar c = Image.create(d)\n"
         "for (f in 0...6) {\n  var px = Bytes.new(4)\n  for (k in 0...4) px.set(k, 10 * f + k)\n  Image.update(c, 0, f, 0, 0, 1, 1, px)\n}\n"
         "var back = Bytes.new(0)\nImage.get_bytes(Image.from_data(Image.encode(c, 3, \"png\")), back)\n"
         "[back.length_(), back.get_uint8(0), back.get_uint8(3)]", "[4, 30, 33]"},
        // A read-back of no bytes empties what the Bytes held; no width encodes to nothing.
        {"var i = Image.create(ImageDesc.new(\"no format\", 3, 0, 2, 2))\nvar back = Bytes.new(5)\nImage.get_bytes(i, back)\n"
         "[back.length_(), Image.encode(Image.create(ImageDesc.new(\"no width\", 3, 1, 0, 2)), 0, \"png\")]", "[0, null]"},
        {"Image.get_bytes(Image.create(ImageDesc.new(\"b\", 3, 1, 2, 1)), 3)", "<error: bytes must be a Bytes.>"},
        // A cube whose faces are shorter than width x width (2x1) has no coefficients, in either float size.
        {"var sh = [13, 10].map {|format|\n  var d = ImageDesc.new(\"short faces\", 6, format, 2, 1)\n  d.layers = 6\n"
         "  return Image.sh_coeffs(Image.create(d))\n}.toList\nsh", "[null, null]"},
        // Only float cubes have coefficients: rgba8 and rgba32Uint cubes of 2x2 faces (the last of
        // float size) have none.
        {"var sh = [1, 11].map {|format|\n  var d = ImageDesc.new(\"integer faces\", 6, format, 2, 2)\n  d.layers = 6\n"
         "  return Image.sh_coeffs(Image.create(d))\n}.toList\nsh", "[null, null]"},
    };
    i32 lines = vorn::test::count_problem_lines("do not decode as an image",
                                                [&] { check_cases(kSuite, t, "", cases, sizeof(cases) / sizeof(cases[0])); });
    EXPECT("bytes that do not decode log one line each (got " + std::to_string(lines) + ")", lines == 2);
    // Mip generation reaches the device for a live image only; a script's image carries its
    // usage bits and no file flags.
    t.renderer.device.mipmaps_generated.clear();
    std::string made = t.eval("var d = ImageDesc.new(\"mips\", 3, 1, 4, 4)\nd.levels = 3\nd.usage = 5\nvar i = Image.create(d)\n"
                              "var gone = Image.create(d)\nImage.destroy(gone)\nImage.generate_mipmaps(gone)\n"
                              "Image.generate_mipmaps(0)\nImage.generate_mipmaps(i)\ni");
    const vr::Image mips = (vr::Image)strtoull(made.c_str(), nullptr, 10);
    const vr::ImageDesc mips_desc = vr::image::get_desc(mips);
    EXPECT("generate_mipmaps reaches the device for the live image alone (got " + made + ")",
           t.renderer.device.mipmaps_generated == std::vector<vr::Image>({mips}));
    EXPECT("the image has the description's levels and usage and no file flags",
           mips_desc.levels == 3 && mips_desc.usage == 5 && mips_desc.file_flags == 0);
    // A PNG of two pixels encoded and decoded again keeps them.
    std::string got = t.eval(
        "var i = Image.create(ImageDesc.new(\"h\", 3, 1, 2, 1))\nvar px = Bytes.new(8)\n"
        "px.set(0, 255)\npx.set(3, 255)\npx.set(5, 200)\npx.set(7, 255)\n"
        "Image.update(i, 0, 0, 0, 0, 2, 1, px)\nvar j = Image.from_data(Image.encode(i, 0, \"png\"))\n"
        "var back = Bytes.new(0)\nImage.get_bytes(j, back)\n"
        "[Image.get_width(j), Image.get_pixel_format(j), back.get_uint8(0), back.get_uint8(1), back.get_uint8(5), "
        "back.get_uint8(7)]");
    EXPECT("encode then from_data keeps the pixels (got " + got + ")", got == "[2, 1, 255, 0, 200, 255]");
    // An rg8Unorm image encodes as a two-channel PNG, which decodes into rg8Unorm again.
    got = t.eval(
        "var i = Image.create(ImageDesc.new(\"rg\", 3, 41, 2, 1))\nvar px = Bytes.new(4)\n"
        "px.set(0, 10)\npx.set(1, 250)\npx.set(2, 30)\npx.set(3, 40)\n"
        "Image.update(i, 0, 0, 0, 0, 2, 1, px)\nvar j = Image.from_data(Image.encode(i, 0, \"png\"))\n"
        "var back = Bytes.new(0)\nImage.get_bytes(j, back)\n"
        "[Image.get_pixel_format(j), back.length_(), back.get_uint8(0), back.get_uint8(1), back.get_uint8(2), "
        "back.get_uint8(3)]");
    EXPECT("a two-channel PNG makes an rg8Unorm image of its two channels (got " + got + ")",
           got == "[41, 4, 10, 250, 30, 40]");
    // Each format the file forms carry, encoded as KTX and read again: the same format (sRGB
    // comes back linear), the same size and every byte; a format they do not carry encodes to null.
    struct FormatRow {
      int format;
      int bytes;  // per pixel
      const char* back;
    } formats[] = {
        {1, 4, "[1, 3, 2, true]"},    {2, 4, "[1, 3, 2, true]"},    {10, 8, "[10, 3, 2, true]"},
        {13, 16, "[13, 3, 2, true]"}, {37, 1, "[37, 3, 2, true]"},  {41, 2, "[41, 3, 2, true]"},
        {47, 2, "[47, 3, 2, true]"},  {50, 4, "[50, 3, 2, true]"},  {53, 4, "[53, 3, 2, true]"},
        {56, 8, "[56, 3, 2, true]"},  {3, 4, "null"},
    };
    for (const FormatRow& f : formats) {
      const std::string n = std::to_string(f.bytes * 6);
      got = t.eval("var i = Image.create(ImageDesc.new(\"k\", 3, " + std::to_string(f.format) + ", 3, 2))\n"
                   "var px = Bytes.new(" + n + ")\nfor (k in 0..." + n + ") px.set(k, (k * 37 + 11) % 120)\n"
                   "Image.update(i, 0, 0, 0, 0, 3, 2, px)\nvar file = Image.encode(i, 0, \"ktx\")\n"
                   "var j = file == null ? null : Image.from_data(file)\nvar back = Bytes.new(0)\n"
                   "if (j != null) Image.get_bytes(j, back)\n"
                   "j == null ? null : [Image.get_pixel_format(j), Image.get_width(j), Image.get_height(j), "
                   "back.length_() == " + n + " && (0..." + n + ").all {|k| back.get_uint8(k) == px.get_uint8(k) }]");
      EXPECT("format " + std::to_string(f.format) + " through a KTX file gives " + f.back + " (got " + got + ")",
             got == f.back);
    }
    // An rgba32Float cube of 1x1 and of 2x2 faces, each face its own colour: the coefficients are
    // what sh_project gives for the same faces (a face read from the wrong slice shows).
    for (int w : {1, 2}) {
      const std::string side = std::to_string(w), texels = std::to_string(w * w);
      std::string cube = "var d = ImageDesc.new(\"cube32\", 6, 13, " + side + ", " + side +
                         ")\nd.layers = 6\nvar cube = Image.create(d)\nvar face = Bytes.new(" + std::to_string(16 * w * w) + ")\n";
      for (int f = 0; f < 6; ++f) {
        cube += "for (p in 0..." + texels + ") {\n";
        for (int c = 0; c < 3; ++c)
          cube += "  face.set_float32(16 * p + " + std::to_string(4 * c) + ", " + std::to_string(kCubeFaceColors[f][c]) + ")\n";
        cube += "  face.set_float32(16 * p + 12, 1)\n}\nImage.update(cube, 0, " + std::to_string(f) + ", 0, 0, " + side + ", " +
                side + ", face)\n";
      }
      got = t.eval(cube + "var sh = Image.sh_coeffs(cube)\nsh == null ? \"null\" : sh.join(\",\")");
      bool close = sh_matches_faces(got, kCubeFaceColors, w);
      EXPECT("sh_coeffs of an rgba32Float cube of " + side + "x" + side + " faces gives what sh_project gives for its faces (got " +
                 got + ")",
             close);
    }
  });

  vorn::test::register_test("script.render", "a game submits a path, a view and a set every tick", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game submits every tick", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: render" for Render, RenderLayerDesc
import "vorn: bytes" for Floats

class Game {
  construct new(handler) {
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? 1 : Num.fromString(quit_after)
    _ticks = 0
  }

  ready() {
)GAME" + std::string(kGameScreen) + R"GAME(    Sys.print("fixture / render / ready %(Render.valid_path(_path)) %(Render.valid_set(_set)) %(_view != 0)")
  }

  tick(delta) {
    Render.submit_view(_set, _path, _view)
    _ticks = _ticks + 1
    Sys.print(Render.make_key("fixture / render / submitted {0}", _ticks))
    if (_ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    Render.destroy_render_view(_view)
    Render.destroy_set(_set)
    Render.destroy_path(_path)
  }
}
)GAME");
    ChildRun r = run_engine(project, {"run", "--quit_after", "3"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("it made a live path, set and view at ready", has(r, "fixture / render / ready true true true"));
    EXPECT("it submitted on every tick", has(r, "fixture / render / submitted 1") && has(r, "fixture / render / submitted 3"));
    EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    if (r.exit_code != 0 || !has(r, "submitted 3")) spdlog::info("{}\n", r.out);
  });
}

// With a window (a project run under a video driver), the window and display queries read
// what SDL reports for it: its size, its size in pixels and their ratio, the display's DPI,
// the window's state; hiding and showing it reach SDL.
static void register_script_render_window() {
  vorn::test::register_test("script.render.window", "the queries read the window", [] {
    constexpr const char* kSuite = "script.render.window";  // the lines EXPECT writes
    const char* what = "the queries read the window";
    namespace bind = vorn::runtime::game::bind;
    SDL_Window* window = bind::state().window;
    if (!window) return VORN_SKIP(kSuite, what, "no window (a project run under a video driver makes one)");
    RenderScript t;
    if (!t.module_ok) return VORN_SKIP(kSuite, what, "the render module did not compile");
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    float ddpi = 0.0f;
    const int display = SDL_GetWindowDisplayIndex(window);
    // A display without a DPI reads as 96.
    const double dpi = display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi > 0.0f ? ddpi : 96.0;
    // A configured window scale gives the size before it, when the pixels match the points.
    const double scale = bind::window_scale();
    const int sw = scale > 0.0 && pw == w ? (int)std::ceil(w / scale) : w, sh = scale > 0.0 && pw == w ? (int)std::ceil(h / scale) : h;
    char numbers[160];
    snprintf(numbers, sizeof numbers, "var ratio = %.17g\nvar dpi = %.17g\n", w > 0 ? (double)pw / (double)w : 0.0, dpi);
    const std::string got = t.eval(std::string(numbers) +
                                   "[Render.window_w(), Render.window_h(), Render.drawable_w(), Render.drawable_h(), "
                                   "(Render.drawable_ratio() - ratio).abs < 1e-9, (Render.display_dpi() - dpi).abs < 1e-9, "
                                   "(Render.display_scale() - dpi / 96).abs < 1e-9]");
    const std::string want = "[" + std::to_string(sw) + ", " + std::to_string(sh) + ", " + std::to_string(pw) + ", " +
                             std::to_string(ph) + ", true, true, true]";
    EXPECT("size, pixels, ratio and DPI as SDL reports them: " + want + " (got " + got + ")", w > 0 && h > 0 && got == want);
    // The window's state is the SDL layer's (active from its creation); hiding it and showing
    // it again reach SDL's flags.
    const std::string state = t.eval("Render.window_state()");
    EXPECT("the window state is the SDL layer's, not 0 (got " + state + ")",
           bind::window_state() != 0 && state == std::to_string(bind::window_state()));
    auto hidden = [&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) != 0; };
    const bool was_hidden = hidden();
    t.eval("Render.window_hide(true)");
    const bool after_hide = hidden();
    t.eval("Render.window_hide(false)");
    EXPECT("Render.window_hide(true) hides the shown window, (false) shows it again", !was_hidden && after_hide && !hidden());
  });
}

VORN_TEST_REGISTRAR(register_script_render);
VORN_TEST_REGISTRAR(register_script_render_window);

}}  // namespace VORN_UNIT
