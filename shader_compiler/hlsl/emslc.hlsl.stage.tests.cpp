// HLSL texts of whole stages and module functions: the vertex and fragment
// interfaces and entries, calls of textures, images, constructors and
// intrinsics, module functions with their resources, constants, member paths,
// the type helpers, and what the writer cannot place. Every text is checked by
// glslang.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/hlsl/emslc.hlsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.hlsl.text");

namespace {

namespace h = emslc::hlsl;
namespace ht = emslc::hlsl::testing;

size_t hlslstage_count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

emslc::NodePtr hlslstage_identifier(const char* name) { return emslc::make_identifier(name); }

void register_zede_hlsl_stage_text() {
  vorn::test::register_test("zede.hlsl.text", "vertex and fragment interfaces", [] {
    auto t = ht::typed(
        "stage vertex main(vertex in { vec3 position, vec2 uv0 }, fragment out { #noperspective vec2 uv }) {\n"
        "  out.uv = in.uv0;\n"
        "}\n");
    const std::string vertex = ht::stage_source(t, "main").source;
    const std::string structs =
        "struct VSInput {\n    float3 position : POSITION;\n    float2 uv0 : UV0_;\n"
        "    uint _instance_index : SV_InstanceID;\n    uint _vertex_index : SV_VertexID;\n};\n\n"
        "struct VSOutput {\n    float4 _sv_pos : SV_Position;\n    noperspective float2 uv : UV;\n"
        "    nointerpolation uint2 _instance : INSTANCE_INDEX;\n};\n\n";
    const std::string entry =
        "VSOutput main(VSInput input)\n{\n    VSOutput output = (VSOutput)0;\n"
        "    _instance_index = input._instance_index;\n    _vertex_index = input._vertex_index;\n"
        "    output._instance.x = input._instance_index;\n    output._instance.y = _instance_index;\n"
        "    output.uv = input.uv0;\n    return output;\n}\n\n";
    EXPECT("the vertex structs and entry, byte for byte:\n" + vertex,
           vertex.find(structs) != std::string::npos && vertex.ends_with(entry));
    EXPECT("the vertex stage passes glslang: " + ht::check_error(vertex, "vertex", "main"),
           ht::check_error(vertex, "vertex", "main").empty());

    auto f = ht::typed("stage fragment main(fragment in { float4 tint }) { stage.color[0] = in.tint; }\n");
    const std::string fragment = ht::stage_source(f, "main").source;
    const std::string fragment_structs =
        "struct PSInput {\n    float4 tint : TINT;\n    nointerpolation uint2 _instance : INSTANCE_INDEX;\n};\n\n"
        "struct PSOutput {\n    float4 color0 : SV_Target0;\n};\n\n";
    const std::string fragment_entry =
        "PSOutput main(float4 _sv_frag_coord : SV_Position, PSInput input, bool _sv_front_facing : SV_IsFrontFace)\n"
        "{\n    PSOutput output = (PSOutput)0;\n    _gl_frag_coord = _sv_frag_coord;\n"
        "    _gl_front_facing = _sv_front_facing;\n    output.color0 = input.tint;\n    return output;\n}\n\n";
    EXPECT("the fragment structs and entry, byte for byte:\n" + fragment,
           fragment.find(fragment_structs) != std::string::npos && fragment.ends_with(fragment_entry) &&
               fragment.find("_instance;") == std::string::npos);
    EXPECT("the fragment stage passes glslang: " + ht::check_error(fragment, "fragment", "main"),
           ht::check_error(fragment, "fragment", "main").empty());

    // Qualifiers, semantics, block names, targets in order, no "in" block, no colour.
    auto q = ht::typed(
        "stage vertex v(vertex in { #flat float a }, fragment out { #centroid #flat float4 color2, vec2 UV, vec2 uv "
        "}) {\n  stage.pos = float4(in.a);\n}\n"
        "stage fragment f() { stage.color[1] = float4(1.0); stage.color[0] = float4(0.0); stage.color[1] = "
        "float4(2.0); }\n"
        "stage fragment g() { float x = 1.0; }\n");
    const std::string v = ht::stage_source(q, "v").source;
    std::string missing = ht::missing_pieces(
        v, {"    float a : A;\n", "    centroid float4 color2 : COLOR2_;\n    float2 UV : UV;\n    float2 uv : UV;\n",
            "    output._sv_pos = (float4)(input.a);\n"});
    EXPECT("input fields take no qualifier, the first qualifier wins, any block but in is output:\n" + missing,
           missing.empty());
    const std::string fs = ht::stage_source(q, "f").source;
    EXPECT("two targets in order:\n" + fs,
           fs.find("struct PSOutput {\n    float4 color0 : SV_Target0;\n    float4 color1 : SV_Target1;\n};") !=
               std::string::npos);
    const std::string gs = ht::stage_source(q, "g").source;
    EXPECT("no in block, no colour:\n" + gs,
           gs.find("struct PSInput {\n    nointerpolation uint2 _instance : INSTANCE_INDEX;\n};\n\n"
                   "struct PSOutput {\n};\n\n") != std::string::npos &&
               gs.find("    return output;\n}") != std::string::npos);
    EXPECT("each passes glslang", ht::check_error(fs, "fragment", "f").empty() &&
                                      ht::check_error(gs, "fragment", "g").empty());
    EXPECT("semantic names", h::semantic_name("position") == "POSITION" && h::semantic_name("uv0") == "UV0_" &&
                                 h::semantic_name("tex_coord2") == "TEX_COORD2_" && h::semantic_name("") == "");
  });

  vorn::test::register_test("zede.hlsl.text", "call rewrites", [] {
    auto t = ht::typed(
        "float4 blur(image2D src, float2 uv) { return texture(src, uv); }\n"
        "float4 reads(image2D tex, image1D line1, image3D volume, float2 uv, int2 p) {\n"
        "  float4 a = texture(tex, uv, 1.0);\n"
        "  float4 g = textureGather(tex, uv, 2);\n"
        "  float4 r = textureGather(tex, uv, 4);\n"
        "  float4 l1 = texelFetch(line1, p.x, 0);\n"
        "  float4 l2 = texelFetch(tex, p, 0);\n"
        "  float4 l3 = texelFetch(volume, int3(p, 0), 0);\n"
        "  int2 s = textureSize(tex, 0) + textureSize(tex, 1);\n"
        "  float4 b = blur(tex, uv);\n"
        "  return mix(a, g, 0.5) + r + l1 + l2 + l3 + b + float4(float(s.x));\n"
        "}\n"
        "float3 turn(float4x4 m, float3 a, float3 b, float3 c, float y, float x) {\n"
        "  float3x3 r = mat3(m);\n"
        "  float3x3 q = mat3(a, b, c);\n"
        "  float3x3 w = transpose(float3x3(a, b, c));\n"
        "  float e = atan(y, x) + atan(y) + fract(x);\n"
        "  float3 md = mod(a, b) + mod(c, x) + mod(a + b, b);\n"
        "  return r * a + q * b + w * c + vec3(e) + md;\n"
        "}\n"
        "void store(imageStorage img, int2 p, float4 v) { imageStore(img, p, v); float4 o = imageLoad(img, p); }\n"
        "float4 pick(image2D sample, float2 uv) { return texture(sample, uv) + blur(sample, uv); }\n");
    struct Row {
      const char* function;
      const char* stage;
      std::vector<std::string> want;
    } rows[] = {
        {"blur", "vertex", {"float4 blur(Texture2D<float4> src, SamplerState src_sampler, float2 uv){\n",
                            "return src.SampleLevel(src_sampler, uv, 0);"}},
        {"blur", "fragment", {"return src.Sample(src_sampler, uv);"}},
        {"reads", "fragment",
         {"float4 a = tex.Sample(tex_sampler, uv);", "float4 g = tex.GatherBlue(tex_sampler, uv);",
          "float4 r = tex.GatherRed(tex_sampler, uv);", "float4 l1 = line1.Load(int2(p.x, 0));",
          "float4 l2 = tex.Load(int3(p, 0));", "float4 l3 = volume.Load(int4(int3(p, 0), 0));",
          "int2 s = (_vn_textureSize(tex, 0) + _vn_textureSize(tex, 1));", "float4 b = blur(tex, tex_sampler, uv);",
          "lerp(a, g, 0.5)"}},
        {"turn", "vertex",
         {"float3x3 r = (float3x3)(m);", "float3x3 q = transpose(float3x3(a, b, c));",
          "float3x3 w = transpose(transpose(float3x3(a, b, c)));", "float e = ((atan2(y, x) + atan(y)) + frac(x));",
          // mod is floored, as on the other targets, not fmod's truncated remainder.
          "float3 md = ((_vn_mod(a, b) + _vn_mod(c, x)) + _vn_mod((a + b), b));", "mul(r, a)", "(float3)(e)"}},
        {"store", "compute", {"img[p] = v;", "float4 o = img[p];"}},
        {"pick", "fragment",
         {"float4 pick(Texture2D<float4> sample_, SamplerState sample__sampler, float2 uv){\n",
          "sample_.Sample(sample__sampler, uv)", "blur(sample_, sample__sampler, uv)"}},
    };
    for (const Row& row : rows) {
      h::EmitContext context = ht::context_for(t, row.stage);
      std::string text = ht::function_text(t, row.function, context);
      // A called function is defined for the check too.
      if (std::string(row.function) == "reads" || std::string(row.function) == "pick")
        text = ht::function_text(t, "blur", context) + text;
      const std::string missing = ht::missing_pieces(text, row.want);
      EXPECT(std::string(row.function) + " in a " + row.stage + " stage:\n" + missing, missing.empty());
      const std::string error =
          ht::check_error(ht::function_harness(context, "", text), row.stage, "vn_check");
      EXPECT(std::string(row.function) + " in a " + row.stage + " stage passes glslang: " + error, error.empty());
      if (std::string(row.function) == "turn")
        EXPECT("one floored remainder per pair of types:\n" + context.declarations,
               hlslstage_count(context.declarations, "float3 _vn_mod(float3 x, float3 y) { return x - y * floor(x / y); }") == 1 &&
                   hlslstage_count(context.declarations, "float3 _vn_mod(float3 x, float y) { return x - y * floor(x / y); }") == 1);
      if (std::string(row.function) == "reads")
        EXPECT("the size helpers are declared once",
               hlslstage_count(context.declarations, "int2 _vn_textureSize(Texture2D t, int lod)") == 1);
    }
    // The harness checks definitions that nothing calls.
    h::EmitContext context = ht::context_for(t, "fragment");
    EXPECT("a broken definition fails the harness",
           !ht::check_error(ht::function_harness(context, "", "float broken() { return nothing; }\n"), "fragment",
                            "vn_check")
                .empty());
  });

  vorn::test::register_test("zede.hlsl.text", "module functions and constants of a stage", [] {
    auto t = ht::typed(
        "const float PI = 3.14159;\n"
        "const float K = twice(1.0);\n"
        "float twice(float x) { return x * 2.0; }\n"
        "float f(float x) { return g(x) + f2(x); }\n"
        "float g(float x) { if (x > 10.0) { return f2(x * 0.5); } return twice(x); }\n"
        "float f2(float x) { return x; }\n"
        "float a(float x) { return c(x); }\n"
        "float b(float x) { return x; }\n"
        "float c(float x) { return x; }\n"
        "float blend(float x) { return x; }\n"
        "float blend(float x, float y) { return x + y; }\n"
        "float unused(float x) { return x; }\n"
        "#noinline float sample(float x) { return x; }\n"
        "#noinlined float near(float x) { return x; }\n"
        "stage compute c1() { float v = f(1.0) + f(2.0) + sin(1.0); float3 w = vec3(v); }\n"
        "stage compute c2() { float v = a(1.0) + b(2.0) + blend(1.0) + blend(1.0, 2.0) + sample(PI) + near(K); }\n");
    const std::string c1 = ht::stage_source(t, "c1").source;
    const std::string c2 = ht::stage_source(t, "c2").source;
    std::string missing = ht::missing_pieces(
        c1, {"float twice(float x);\nfloat f(float x);\nfloat g(float x);\nfloat f2(float x);\n\n",
             "static const float PI = 3.14159;\nstatic const float K = twice(1.0);\n\n",
             "float f(float x){\n    return (g(x) + f2(x));\n}\n\n"});
    EXPECT("the constants' calls, then the body's, then their callees', each once:\n" + missing, missing.empty());
    const size_t twice_at = c1.find("float twice(float x){"), f_at = c1.find("float f(float x){"),
                 g_at = c1.find("float g(float x){"), f2_at = c1.find("float f2(float x){");
    EXPECT("definitions in reverse discovery order, callees first:\n" + c1,
           f2_at < g_at && g_at < f_at && f_at < twice_at && twice_at != std::string::npos);
    EXPECT("no unused function, no constant without a value, no second definition",
           c1.find("unused") == std::string::npos &&
               hlslstage_count(c1, "float f(float x){") == 1 && hlslstage_count(c1, "float g(float x){") == 1);
    missing = ht::missing_pieces(
        c2, {"float twice(float x);\nfloat a(float x);\nfloat b(float x);\nfloat blend(float x);\n"
             "float blend(float x, float y);\nfloat sample_(float x);\nfloat near(float x);\nfloat c(float x);\n",
             "[noinline] float sample_(float x){", "\nfloat near(float x){", "sample_(PI)"});
    EXPECT("discovery order, overloads in module order, noinline only on definitions:\n" + missing,
           missing.empty());
    for (const auto& [text, name] : {std::pair{c1, "c1"}, std::pair{c2, "c2"}})
      EXPECT(std::string(name) + " passes glslang: " + ht::check_error(text, "compute", name),
             ht::check_error(text, "compute", name).empty());

    // The function's parameters live while it is written only.
    auto blocks = ht::typed(
        "input Material { float4 color, image2D albedo, imageStorage lut, imageSampler smp }\n"
        "float4 shade(Material m, float2 uv) { return m.color * texture(m.albedo, uv); }\n"
        "float sum(float w[], ref float total, float fixed[4]) { total += w[0] + fixed[3]; return total; }\n"
        "float4 tone(Material sample, float2 uv) { return sample.color + texture(sample.albedo, uv); }\n");
    h::EmitContext context = ht::context_for(blocks, "fragment");
    context.block_names["Material"] = "material";
    context.symbols["outer"] = "float";
    const std::string shade = ht::function_text(blocks, "shade", context);
    EXPECT("a plain block parameter brings its images and reads its data through the block:\n" + shade,
           shade.starts_with("float4 shade(Texture2D<float4> m_albedo, SamplerState m_albedo_sampler, "
                             "RWTexture2D<float4> m_lut, SamplerState m_smp, float2 uv){\n") &&
               shade.find("return (material.color * m_albedo.Sample(m_albedo_sampler, uv));") != std::string::npos);
    EXPECT("the context is as before", context.member_rewrites.empty() && context.symbols.size() == 1 &&
                                          context.symbols.contains("outer") && !context.returns_output);
    const std::string tone = ht::function_text(blocks, "tone", context);
    EXPECT("a reserved parameter name is renamed in the texts its members are written as:\n" + tone,
           tone.starts_with("float4 tone(Texture2D<float4> sample__albedo, SamplerState sample__albedo_sampler, ") &&
               tone.find("return (material.color + sample__albedo.Sample(sample__albedo_sampler, uv));") !=
                   std::string::npos);
    context.block_names.clear();
    const std::string unnamed = ht::function_text(blocks, "shade", context);
    EXPECT("without a block name the data stays as written: " + unnamed,
           unnamed.find("return (m.color * m_albedo.Sample(m_albedo_sampler, uv));") != std::string::npos);
    const std::string sum = ht::function_text(blocks, "sum", context);
    EXPECT("inout, sized arrays and an unsized one that fails visibly:\n" + sum,
           sum.starts_with("float sum(float w[/* unsized array parameter w */ vn_unsized_array_parameter_w], "
                           "inout float total, float fixed[4]){"));
    const std::string error = ht::check_error(ht::function_harness(context, "", sum), "fragment", "vn_check");
    EXPECT("the check names the unsized parameter: " + error,
           error.find("vn_unsized_array_parameter_w") != std::string::npos);
  });

  vorn::test::register_test("zede.hlsl.text", "member paths and the stage's built-ins", [] {
    h::EmitContext context;
    struct Row {
      const char* stage;
      const char* member;
      const char* want;
    } rows[] = {
        {"vertex", "pos", "output._sv_pos"},
        {"vertex", "instance_index", "_instance_index"},
        {"vertex", "instance_data_index", "_instance_index"},
        {"vertex", "frag_coord", "/* unknown stage.frag_coord */ vn_unknown_stage_frag_coord"},
        {"fragment", "instance_index", "_instance.x"},
        {"fragment", "instance_data_index", "_instance.y"},
        {"fragment", "frag_depth", "output.depth"},
        {"fragment", "front_facing", "_gl_front_facing"},
        {"compute", "local_id", "_local_id"},
        {"compute", "group_size", "uint3(8, 8, 1)"},
        {"compute", "pos", "/* unknown stage.pos */ vn_unknown_stage_pos"},
        {"fx", "pos", "/* unknown stage.pos */ vn_unknown_stage_pos"},
    };
    context.numthreads = {"8", "8", "1"};
    for (const Row& row : rows) {
      context.stage = row.stage;
      const std::string text = h::stage_member(context, row.member);
      EXPECT(std::string(row.stage) + " stage." + row.member + " = " + text, text == row.want);
    }
    EXPECT("interface roots", h::interface_member("out", "color") == "output.color" &&
                                  h::interface_member("in", "uv") == "input.uv" &&
                                  h::interface_member("foo", "bar") == "/* unresolved foo.bar */ vn_unresolved_foo_bar");

    auto t = ht::typed(
        "float4 f() { return float4(1.0); }\n"
        "stage compute c() {\n"
        "  float4 a = in.uv.xyxy; float4 b = input.tint; float4 c2 = input.material.tint.rgba;\n"
        "  float x = input.lights.color[i]; float4 z = stage.color[1u];\n"
        "  float4 k = stage.color[k2]; float q = arr[2]; float r = m[1][2]; float s = f().x;\n"
        "}\n");
    h::EmitContext c = ht::context_for(t);
    h::set_rewrite(c, "tint", h::MemberRewrite{"tint_cb.tint", "vec4", 0, 0, {}});
    h::set_rewrite(c, "in.uv", h::MemberRewrite{"input.uv_moved", "vec2", 0, 0, {}});
    h::set_rewrite(c, "input.material", h::MemberRewrite{"material_cb", "Material", 0, 0, {}});
    h::set_rewrite(c, "lights.color", h::MemberRewrite{"lights.color", "float", 0, 0, "(f(x) ? a.color%I% : b.color%I%)"});
    const emslc::Node* body = ht::body_of(t, "c");
    const std::string text = body ? h::emit_node(c, *body) : "";
    const std::string missing = ht::missing_pieces(
        text, {"float4 a = input.uv_moved.xyxy;", "float4 b = tint_cb.tint;", "float4 c2 = material_cb.tint.rgba;",
               "float x = (f(x) ? a.color[i] : b.color[i]);",
               "float4 z = output.color1;", "float4 k = /* unknown stage.color */ vn_unknown_stage_color[k2];",
               "float q = arr[2];", "float r = m[1][2];", "float s = f().x;"});
    EXPECT("member chains, indexed rewrites and plain indexing:\n" + missing, missing.empty());

    // What no rule resolves fails its record, and the message names the path.
    auto u = ht::typed("stage compute c() { float4 v = input.nothing.here; }\n");
    const std::string source = ht::stage_source(u, "c").source;
    const std::string error = ht::check_error(source, "compute", "c");
    EXPECT("an unresolved input field: " + error,
           source.find("/* unresolved input.nothing.here */ vn_unresolved_input_nothing_here") != std::string::npos &&
               error.find("vn_unresolved_input_nothing_here") != std::string::npos);
    h::EmitContext bare;
    bare.stage = "compute";
    const std::string foo = ht::check_error(
        ht::function_harness(bare, "", "float4 read() { return " + h::interface_member("foo", "bar") + "; }\n"),
        "compute", "vn_check");
    EXPECT("an unresolved interface root: " + foo, foo.find("vn_unresolved_foo_bar") != std::string::npos);
  });

  vorn::test::register_test("zede.hlsl.text", "expression helpers", [] {
    auto t = ht::typed("float4x4 world() { return float4x4(1.0); }\n");
    h::EmitContext c = ht::context_for(t);
    c.symbols["m3"] = "mat3";
    c.symbols["m4"] = "mat4";
    c.symbols["v4"] = "vec4";
    set_rewrite(c, "in.uv", h::MemberRewrite{"input.uv", "vec2", 0, 0, {}});
    set_rewrite(c, "B.F", h::MemberRewrite{"b.f", "mat4", 0, 0, {}});
    using emslc::NodeKind;
    auto call = [](const char* name, std::vector<emslc::NodePtr> args) {
      emslc::Call c{hlslstage_identifier(name), {}};
      for (auto& a : args) c.arguments.push_back(std::move(a));
      return emslc::make_node(NodeKind::call_expression, emslc::make_payload(std::move(c)), {});
    };
    auto member = [](emslc::NodePtr object, const char* name) {
      return emslc::make_node(NodeKind::member_expression,
                              emslc::make_payload(emslc::Member{std::move(object), name}), {});
    };
    auto product = [](emslc::NodePtr l, emslc::NodePtr r) {
      return emslc::make_node(NodeKind::binary_expression,
                              emslc::make_payload(emslc::Binary{emslc::BinaryOp::mul, std::move(l), std::move(r)}),
                              {});
    };
    std::vector<emslc::NodePtr> one;
    one.push_back(hlslstage_identifier("m3"));
    struct Row {
      emslc::NodePtr node;
      const char* want;
    } rows[] = {
        {call("transpose", std::move(one)), "mat3"},
        {call("transpose", {}), ""},
        {call("mat4", {}), "float4x4"},
        {call("vec4", {}), ""},
        {call("world", {}), "float4x4"},
        {product(hlslstage_identifier("m4"), hlslstage_identifier("v4")), "mat4"},
        {product(hlslstage_identifier("v4"), hlslstage_identifier("m4")), ""},
        {hlslstage_identifier("mat3"), ""},
        {hlslstage_identifier("mat_color"), ""},
        {member(member(hlslstage_identifier("input"), "B"), "F"), "mat4"},
        {member(hlslstage_identifier("in"), "uv"), "vec2"},
    };
    for (const Row& row : rows) {
      const std::string type = h::expression_type(c, *row.node);
      EXPECT("expression type " + type + ", want " + row.want, type == row.want);
    }
    // An untyped name that merely begins like a matrix type stays a product.
    h::EmitContext bare;
    EXPECT("mat_color * v stays a product",
           h::emit_node(bare, *product(hlslstage_identifier("mat_color"), hlslstage_identifier("v"))) ==
               "(mat_color * v)");

    EXPECT("swizzles", h::has_swizzle(*member(hlslstage_identifier("v"), "xy")) &&
                           !h::has_swizzle(*member(hlslstage_identifier("v"), "x")) &&
                           !h::has_swizzle(*member(hlslstage_identifier("v"), "xyzq")) &&
                           h::has_swizzle(*product(member(hlslstage_identifier("v"), "x"),
                                                   member(hlslstage_identifier("w"), "rg"))));
    // One untyped argument makes a cast of a scalar and a constructor of a vector; under a sign
    // only a swizzle inside shows it is a vector.
    auto negated = [](emslc::NodePtr operand) {
      return emslc::make_node(NodeKind::unary_expression,
                              emslc::make_payload(emslc::Unary{emslc::UnaryOp::minus, std::move(operand)}), {});
    };
    auto widened = [&](emslc::NodePtr argument) {
      std::vector<emslc::NodePtr> args;
      args.push_back(std::move(argument));
      return h::emit_node(bare, *call("float3", std::move(args)));
    };
    const std::string scalar = widened(negated(member(hlslstage_identifier("v"), "x")));
    const std::string vector = widened(negated(member(hlslstage_identifier("v"), "xyz")));
    EXPECT("float3 of a negated untyped scalar: " + scalar + "; of a negated swizzle: " + vector,
           scalar == "(float3)(-v.x)" && vector == "float3(-v.xyz)");

    // Resource rewrites with one text: the first set wins, whatever the table's order.
    h::EmitContext r;
    h::set_rewrite(r, "a.first", h::MemberRewrite{"tex", "image3D", 1, 0, {}});
    for (int i = 0; i < 64; ++i)
      h::set_rewrite(r, "b.k" + std::to_string(i), h::MemberRewrite{"tex", "image2D", 1, 0, {}});
    h::set_rewrite(r, "a.first", h::MemberRewrite{"tex", "imageCube", 1, 0, {}});
    EXPECT("texture type ties go to the first key set, which keeps its place when overwritten",
           h::texture_type(r, *hlslstage_identifier("tex")) == "imageCube");
    h::set_rewrite(r, "a.b", h::MemberRewrite{"ab", "image1D", 1, 0, {}});
    h::set_rewrite(r, "r.b", h::MemberRewrite{"rb", "image2DArray", 1, 0, {}});
    EXPECT("a chain tries neighbour pairs, then root and last member",
           h::texture_type(r, *member(member(hlslstage_identifier("r"), "a"), "b")) == "image1D" &&
               h::texture_type(r, *member(member(hlslstage_identifier("r"), "x"), "b")) == "image2DArray" &&
               h::texture_type(r, *hlslstage_identifier("none")).empty());
  });

  vorn::test::register_test("zede.hlsl.text", "mended texts", [] {
    auto t = ht::typed(
        "input Shadow { image2DShadow map, imageSamplerCompare cmp }\n"
        "#buffer input Particles { float4 pos }\n"
        "float f() { return 1.0; }\n"
        "float4x4 g() { return float4x4(1.0); }\n"
        "float3x3 k() { return float3x3(1.0); }\n"
        "float lit(Shadow s, float3 p) { return textureCompare(s.map, p.xy, p.z); }\n"
        "int3 sizes(image1D a, image2DShadow b, imageCubeShadow c, image2DArrayShadow d, imageStorageArray e) {\n"
        "  return int3(textureSize(a, 0), 0, 0) + int3(textureSize(b, 0), 0) + int3(textureSize(c, 0), 0) +\n"
        "         textureSize(d, 0) + textureSize(e, 0);\n"
        "}\n"
        "float4 first(Particles p) { return p.pos; }\n"
        "uint ids() { return stage.instance_index + stage.instance_data_index; }\n"
        "stage compute c(input { Particles parts }) { float3 v = vec3(f()); float3x3 n = mat3(g()); float4x4 w = mat4(k()) + mat4(k());\n"
        "  float4 q = first(input.parts); }\n"
        "stage fragment fs() { stage.color[0] = float4(float(ids())); stage.frag_depth = 0.5; }\n"
        "stage vertex vs(vertex in { float w[2] }, fragment out { vec2 uv[2] }) { out.uv[1] = float2(in.w[0]); }\n");
    const std::string c = ht::stage_source(t, "c").source;
    std::string missing = ht::missing_pieces(
        c, {"float3 v = (float3)(f());", "float3x3 n = (float3x3)(g());",
            "float4x4 w = (_vn_float4x4(k()) + _vn_float4x4(k()));", "float4 q = first(vn_Particles_from_row(parts[0]));"});
    EXPECT("splats and conversions evaluate their argument once; a buffer block passes its element:\n" + missing,
           missing.empty() && ht::check_error(c, "compute", "c").empty() && hlslstage_count(c, "float4x4 _vn_float4x4(float3x3 m)") == 1);

    h::EmitContext context = ht::context_for(t, "fragment");
    const std::string lit = ht::function_text(t, "lit", context);
    EXPECT("a comparison sampler member is declared as one:\n" + lit,
           lit.starts_with("float lit(Texture2D<float> s_map, SamplerComparisonState s_map_sampler, "
                           "SamplerComparisonState s_cmp, float3 p){") &&
               lit.find("s_map.SampleCmpLevelZero(s_map_sampler, p.xy, p.z)") != std::string::npos);
    const std::string sizes = ht::function_text(t, "sizes", context);
    std::string error = ht::check_error(ht::function_harness(context, "", lit + sizes), "fragment", "vn_check");
    EXPECT("comparison samplers and the size of every texture type pass glslang: " + error, error.empty());

    const std::string fs = ht::stage_source(t, "fs").source;
    missing = ht::missing_pieces(
        fs, {"static bool _gl_front_facing;\nstatic uint2 _instance;\n",
             "    _gl_front_facing = _sv_front_facing;\n    _instance = input._instance;\n",
             "return (_instance.x + _instance.y);", "    float4 color0 : SV_Target0;\n    float depth : SV_Depth;\n",
             "    output.depth = 0.5;\n"});
    EXPECT("module functions read the instance numbers; the depth is an output:\n" + missing, missing.empty());
    error = ht::check_error(fs, "fragment", "fs");
    EXPECT("the fragment stage passes glslang: " + error, error.empty());

    const std::string vs = ht::stage_source(t, "vs").source;
    missing = ht::missing_pieces(vs, {"    float w[2] : W;\n", "    float2 uv[2] : UV;\n",
                                     "    output.uv[1] = (float2)(input.w[0]);\n"});
    EXPECT("interface fields keep their array sizes:\n" + missing, missing.empty());
    error = ht::check_error(vs, "vertex", "vs");
    EXPECT("the vertex stage passes glslang: " + error, error.empty());
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_hlsl_stage_text);

}}  // namespace VORN_UNIT
