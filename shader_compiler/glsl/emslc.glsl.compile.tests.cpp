// Compiles through glslang: stages, OpenGL validation, Vulkan SPIR-V and its
// versions (debug information included), failures as data, failing texts of
// unresolved emission, and the DontInline mark of #noinline functions.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <glslang/Public/ShaderLang.h>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"
#include "shader_compiler/glsl/emslc.glsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.glsl.compile");

namespace {

namespace g = emslc::glsl;
namespace gt = emslc::glsl::testing;

constexpr const char* kFragment = "layout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n";

// Function-control words of the functions named in OpName, by name (cut at '(').
std::vector<std::pair<std::string, uint32_t>> function_controls(const std::vector<uint32_t>& w) {
  std::vector<std::pair<uint32_t, std::string>> names;
  std::vector<std::pair<std::string, uint32_t>> out;
  for (size_t i = 5; i < w.size() && (w[i] >> 16);) {
    uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
    if (op == 5 && count >= 3) {
      std::string name(reinterpret_cast<const char*>(&w[i + 2]));
      names.emplace_back(w[i + 1], name.substr(0, name.find('(')));
    }
    if (op == 54 && count >= 5)
      for (auto& [id, name] : names)
        if (id == w[i + 2]) out.emplace_back(name, w[i + 3]);
    i += count;
  }
  return out;
}

// A hand-made module: header, OpName %7 "name(", OpFunction %1 %7 None %2.
std::vector<uint32_t> tiny_module(const char* name) {
  std::vector<uint32_t> w = {0x07230203, 0x00010500, 0, 10, 0};
  std::string text = std::string(name) + "(";
  std::vector<uint32_t> literal((text.size() + 4) / 4, 0);
  std::memcpy(literal.data(), text.data(), text.size());
  w.push_back(static_cast<uint32_t>((2 + literal.size()) << 16 | 5));
  w.push_back(7);
  w.insert(w.end(), literal.begin(), literal.end());
  w.insert(w.end(), {5u << 16 | 54, 1, 7, 0, 2});
  return w;
}

void register_zede_glsl_compile() {
  vorn::test::register_test("zede.glsl.compile", "targets and stages", [] {
    struct Case {
      const char* name;
      g::Target target;
    };
    const Case targets[] = {{"glsl.450", {450, false, false}},   {"glsl.450.vulkan", {450, false, true}},
                            {"glsl.300.es", {300, true, false}}, {"glsl.310.es", {310, true, false}},
                            {"glsl", {450, false, false}},       {"", {450, false, false}},
                            {"glsl.330.other", {330, false, false}}, {"glsl.x", {0, false, false}},
                            {"a.460.vulkan.more", {460, false, false}}};
    for (const Case& c : targets) {
      g::Target t = g::parse_target(c.name);
      EXPECT(std::string("target ") + c.name,
             t.version == c.target.version && t.es == c.target.es && t.vulkan == c.target.vulkan);
    }
    EXPECT("stage numbers", g::glslang_stage("vertex") == EShLangVertex && g::glslang_stage("fragment") == EShLangFragment &&
                                g::glslang_stage("compute") == EShLangCompute &&
                                g::glslang_stage("geometry") == EShLangGeometry &&
                                g::glslang_stage("Vertex") == EShLangFragment && g::glslang_stage("fx") == EShLangFragment);

    // A geometry program compiles only as a geometry stage; an unknown stage text is a fragment stage.
    const std::string geometry =
        "layout(points) in;\nlayout(points, max_vertices = 1) out;\nvoid main() { EmitVertex(); EndPrimitive(); }\n";
    EXPECT("geometry", gt::compiled(geometry, "geometry", "glsl.450").error.empty());
    EXPECT("geometry text as a vertex stage fails", !gt::compiled(geometry, "vertex", "glsl.450").error.empty());
    const std::string depth = "void main() { gl_FragDepth = 0.5; }\n";
    EXPECT("an unknown stage is a fragment stage", gt::compiled(depth, "pixel", "glsl.450").error.empty());
    EXPECT("a fragment-only text fails as a vertex stage", !gt::compiled(depth, "vertex", "glsl.450").error.empty());
  });

  vorn::test::register_test("zede.glsl.compile", "outputs", [] {
    emslc::FunctionOutput gl = gt::compiled(kFragment, "fragment", "glsl.450");
    EXPECT("OpenGL: no error, no SPIR-V", gl.error.empty() && gl.spirv.empty() && gl.bytecode.empty());

    struct Case {
      const char* target;
      bool debug;
      uint32_t version;
    };
    const Case cases[] = {{"glsl.450.vulkan", false, 0x00010500},
                          {"glsl.450.vulkan", true, 0x00010600},
                          {"glsl.460.vulkan", false, 0x00010600}};
    for (const Case& c : cases) {
      std::string what = std::string(c.target) + (c.debug ? " with debug" : "");
      // Generating debug information must not crash: try it in a child first.
      vorn::test::ChildResult child = vorn::test::run_child(
          [&] { gt::compiled(kFragment, "fragment", c.target, c.debug, true); }, vorn::test::kChildNone);
      EXPECT(what + " compiles in a child", child.clean());
      if (!child.clean()) continue;
      for (bool optimize : {false, true}) {
        emslc::FunctionOutput out = gt::compiled(kFragment, "fragment", c.target, c.debug, optimize);
        EXPECT(what + " compiles: " + out.error, out.error.empty());
        EXPECT(what + " header", out.spirv.size() > 5 && out.spirv[0] == 0x07230203 && out.spirv[1] == c.version);
        std::string message;
        EXPECT(what + " passes spirv-val: " + message, gt::spirv_valid(out.spirv, c.version == 0x00010600, message));
        EXPECT(what + " keeps the code", out.code.ends_with(kFragment));
      }
    }

    // Failures are data: the log names the source, nothing else is filled.
    emslc::FunctionOutput bad = gt::compiled("void main() { undeclared = 1; }\n", "fragment", "glsl.450.vulkan");
    EXPECT("a parse error: " + bad.error, bad.error.find("case") != std::string::npos &&
                                              bad.error.find("undeclared") != std::string::npos && bad.spirv.empty());
    emslc::FunctionOutput unlinked = gt::compiled("void helper() {}\n", "fragment", "glsl.450");
    EXPECT("a link error: " + unlinked.error, !unlinked.error.empty() && unlinked.spirv.empty());
    EXPECT("no include resolves",
           !gt::compiled("#extension GL_GOOGLE_include_directive : require\n#include \"x.h\"\nvoid main() {}\n",
                         "fragment", "glsl.450")
                .error.empty());
  });

  vorn::test::register_test("zede.glsl.compile", "compiles on several threads", [] {
    // Each thread owns its glslang objects; the results match a compile on this thread.
    const emslc::FunctionOutput reference = gt::compiled(kFragment, "fragment", "glsl.450.vulkan");
    const emslc::FunctionOutput failed = gt::compiled("void main() { x = 1; }\n", "fragment", "glsl.450.vulkan");
    std::vector<emslc::FunctionOutput> outputs(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < outputs.size(); ++t)
      threads.emplace_back([t, &outputs] {
        outputs[t] = t % 2 ? gt::compiled("void main() { x = 1; }\n", "fragment", "glsl.450.vulkan")
                           : gt::compiled(kFragment, "fragment", "glsl.450.vulkan");
      });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < outputs.size(); ++t) {
      const emslc::FunctionOutput& want = t % 2 ? failed : reference;
      EXPECT("thread " + std::to_string(t) + " gives the same output",
             outputs[t].spirv == want.spirv && outputs[t].error == want.error);
    }
    EXPECT("the reference compiled", !reference.spirv.empty() && !failed.error.empty());
  });

  vorn::test::register_test("zede.glsl.compile", "unresolved emission fails the compile", [] {
    // Each text stands where an expression belongs; the program around it must not compile.
    gt::Typed t = gt::typed(
        "struct S { float a };\ninput Mat { image2D albedo }\n"
        "stage fragment fs() {\n  int i = 1;\n  stage.color[i] = float4(1.0);\n  stage.color[-1] = float4(1.0);\n"
        "  float4 p = stage.pos;\n  float4 q = input.mat.albedo;\n  float s = S{ a = 1.0; }.a;\n}\n"
        "float4 cube(imageCube c, float3 d) { return textureGather(c, d, 1); }\n");
    const emslc::Node* fs = gt::declaration(t, "fs");
    EXPECT("module parses", fs != nullptr);
    if (!fs) return;
    g::EmitContext c;
    c.module = &t.declarations();
    c.stage = "fragment";
    c.target = g::parse_target("glsl.330");
    std::vector<std::string> lines;
    for (const emslc::NodePtr& s : fs->as<emslc::StageFunction>().body->as<emslc::Block>().statements)
      lines.push_back(g::emit_node(c, *s));
    const std::vector<std::string> want = {
        "int i = 1",
        "/* stage.color index must be a non-negative integer literal */ = vec4(1.0)",
        "/* stage.color index must be a non-negative integer literal */ = vec4(1.0)",
        "vec4 p = /* unknown stage.pos */;",
        "vec4 q = /* unresolved input.mat.albedo */;",
        "float s = /* unsupported node */.a;"};
    for (size_t i = 0; i < want.size() && i < lines.size(); ++i) {
      std::string line = lines[i];
      if (i == 0 || i == 1 || i == 2) line = line.substr(0, line.size() - (line.ends_with(";") ? 1 : 0));
      EXPECT("text " + std::to_string(i) + ": " + line, line == want[i]);
      if (i == 0) continue;
      std::string statement = lines[i].ends_with(";") ? lines[i] : lines[i] + ";";
      for (const char* target : {"glsl.330", "glsl.450", "glsl.450.vulkan"}) {
        std::string program = std::string(std::string_view(target).ends_with("vulkan") ? "layout(location = 0) " : "") +
                              "out vec4 f_out_color0;\nvoid main() {\n  " + statement + "\n}\n";
        EXPECT("fails on " + std::string(target) + ": " + statement,
               !gt::compiled(program, "fragment", target).error.empty());
      }
    }
    EXPECT("no colour output was declared for a bad index", c.globals.empty() && c.color_locations.empty());
    // A gather the old target cannot emulate stays the built-in and fails there only.
    std::string cube = g::emit_function(c, *gt::declaration(t, "cube"));
    EXPECT("cube gather text: " + cube, cube.find("return textureGather(c, d, 1);") != std::string::npos);
    EXPECT("fails on 3.30", !gt::compiled(cube + "void main() {}\n", "fragment", "glsl.330").error.empty());
    EXPECT("compiles on 4.50", gt::compiled(cube + "void main() {}\n", "fragment", "glsl.450").error.empty());
  });

  vorn::test::register_test("zede.glsl.compile", "noinline", [] {
    gt::Typed t = gt::typed(
        "#noinline float sample(float x) { return x * 2.0; }\n#noinline float helper(float x) { return x + 1.0; }\n"
        "float plain(float x) { return x; }\n#noinline float unused(float x) { return x; }\n"
        "#noinline=0 float other(float x) { return x; }\n#noinline stage fragment fs() { }\n");
    g::NameSet noinline = g::collect_noinline(t.declarations());
    EXPECT("the #noinline plain functions, renamed", (noinline == g::NameSet{"helper", "other", "sample_", "unused"}));

    const std::string program =
        "float sample_(float x) { return x * 2.0; }\nfloat helper(float x) { return x + 1.0; }\n"
        "float plain(float x) { return x; }\nlayout(location = 0) out vec4 color;\n"
        "void main() { color = vec4(sample_(helper(plain(1.0)))); }\n";
    vorn::test::ChildResult child = vorn::test::run_child(
        [&] {
          emslc::FunctionOutput out = gt::compiled(program, "fragment", "glsl.450.vulkan", false, false, noinline);
          std::_Exit(out.error.empty() ? 0 : 3);
        },
        vorn::test::kChildStderr);
    EXPECT("only reached names are reported missing: " + child.out,
           child.clean() && child.out.empty());

    emslc::FunctionOutput out = gt::compiled(program, "fragment", "glsl.450.vulkan", false, false, noinline);
    EXPECT("compiles: " + out.error, out.error.empty());
    std::string marks;
    for (auto& [name, control] : function_controls(out.spirv))
      marks += name + "=" + std::to_string(control) + " ";
    EXPECT("DontInline on the #noinline functions only: " + marks,
           marks.find("sample_=2 ") != std::string::npos && marks.find("helper=2 ") != std::string::npos &&
               marks.find("plain=0 ") != std::string::npos && marks.find("main=0 ") != std::string::npos);
    std::string message;
    EXPECT("marked SPIR-V validates: " + message, gt::spirv_valid(out.spirv, false, message));

    // Hand-made words.
    std::vector<uint32_t> words = tiny_module("sample_");
    g::mark_noinline(words, {"sample_"});
    EXPECT("the named function is marked", words.back() == 2 && words[words.size() - 2] == 0x2);
    std::vector<uint32_t> other = tiny_module("sample");
    const std::vector<uint32_t> before = other;
    g::mark_noinline(other, {"sample_"}, &noinline);
    EXPECT("another name stays", other == before);
    std::vector<uint32_t> wrong = tiny_module("sample_");
    wrong[0] = 0x03022307;
    const std::vector<uint32_t> wrong_before = wrong;
    std::vector<uint32_t> short_words = {0x07230203, 0x00010500, 0, 10};
    const std::vector<uint32_t> short_before = short_words;
    vorn::test::ChildResult quiet = vorn::test::run_child(
        [&] {
          g::mark_noinline(wrong, {"sample_"});
          g::mark_noinline(short_words, {"sample_"});
          std::_Exit(wrong == wrong_before && short_words == short_before ? 0 : 3);
        },
        vorn::test::kChildStderr);
    EXPECT("a wrong magic and short words stay untouched, silently: " + quiet.out, quiet.clean() && quiet.out.empty());
    g::mark_noinline(wrong, {"sample_"});
    EXPECT("wrong magic untouched", wrong == wrong_before);

    vorn::test::ChildResult missing = vorn::test::run_child(
        [&] {
          std::vector<uint32_t> w = tiny_module("plain");
          g::NameSet reached = {"helper"};
          g::mark_noinline(w, {"helper", "unused"}, &reached);
          g::mark_noinline(w, {"gone"});
        },
        vorn::test::kChildStderr);
    EXPECT("a reached name missing from the SPIR-V is reported once, an unreached one not: " + missing.out,
           missing.out ==
               "zede: #noinline function `helper` was not found in the spirv, it is inlined as normal\n"
               "zede: #noinline function `gone` was not found in the spirv, it is inlined as normal\n");

    EXPECT("called names skip comments",
           (g::called_names("/* f( */ g (1); // h(\nk(x) 1e5(") == g::NameSet{"g", "k"}));
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_glsl_compile);

}}  // namespace VORN_UNIT
