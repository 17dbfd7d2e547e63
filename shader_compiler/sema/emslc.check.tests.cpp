// The check pass on parsed, linked and typed snippets: every report with its
// exact message, severity, tag and range, the order of the steps, and the
// collectors and meta tests the pass is built on.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.uses.h"
#include "shader_compiler/sema/emslc.validate.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.check");

namespace {



struct Checked {
  emslc::testing::Parsed parsed;
  std::vector<emslc::Diagnostic> reports;
  std::vector<emslc::Diagnostic> validation;
};

// Parses, links, types and checks `source` as one target does.
Checked checked(const std::string& source) {
  Checked c;
  c.parsed = emslc::testing::parse(source);
  EXPECT("parses cleanly: " + source + " " + emslc::testing::reports(c.parsed.errors), c.parsed.count == 0);
  if (!c.parsed.module) return c;
  std::vector<emslc::Diagnostic> link;
  emslc::link_namespaces(*c.parsed.module, link);
  emslc::TypeEnv env = emslc::infer_types(*c.parsed.module, -1);
  c.reports = emslc::check_module(*c.parsed.module);
  c.validation = emslc::validate_module(*c.parsed.module, env);
  return c;
}

// "E code: message @l:c-l:c"; W for warnings, H+u for an unnecessary hint.
std::string text(const std::vector<emslc::Diagnostic>& list) {
  std::string out;
  for (const emslc::Diagnostic& d : list) {
    if (!out.empty()) out += "; ";
    out += d.severity == emslc::Severity::error     ? "E "
           : d.severity == emslc::Severity::warning ? "W "
           : d.severity == emslc::Severity::hint    ? "H"
                                                    : "I ";
    if (d.severity == emslc::Severity::hint) out += d.tag == emslc::DiagnosticTag::unnecessary ? "+u " : " ";
    out += d.code + ": " + d.message + " @" + std::to_string(d.line) + ':' + std::to_string(d.column) + '-' +
           std::to_string(d.end_line) + ':' + std::to_string(d.end_column);
  }
  return out;
}

struct CheckCase {
  const char* name;
  std::string source;
  std::string reports;
};

void run_cases(const std::vector<CheckCase>& cases, bool validation = false) {
  for (const CheckCase& c : cases) {
    Checked result = checked(c.source);
    std::string got = text(validation ? result.validation : result.reports);
    EXPECT(std::string(c.name) + ":\n  got  " + got + "\n  want " + c.reports, got == c.reports);
  }
}

const emslc::Node* first_body(const emslc::Node& module) {
  for (const emslc::NodePtr& d : module.as<emslc::Module>().declarations) {
    if (d->kind == emslc::NodeKind::function_definition && d->as<emslc::FunctionDefinition>().body)
      return d->as<emslc::FunctionDefinition>().body.get();
    if (d->kind == emslc::NodeKind::stage_function) return d->as<emslc::StageFunction>().body.get();
  }
  return nullptr;
}

std::string sorted_names(const emslc::StringSet& set, const std::vector<std::string>& probe) {
  std::string out;
  for (const std::string& p : probe)
    if (set.contains(p)) out += (out.empty() ? "" : ",") + p;
  return out + "/" + std::to_string(set.size());
}

}  // namespace

static void register_zede_check() {
  vorn::test::register_test("zede.check", "barriers and shared locals", [] {
    run_cases({
        {"two barriers in a fragment stage: one error at the first",
         "stage fragment fs() {\n  barrier();\n  barrier();\n}",
         "E barrier-stage: barrier() is only valid in a compute stage, `fs` is a fragment stage @1:2-1:11"},
        {"a shared local with a barrier in a dead branch is ordered",
         "stage compute cs() {\n  #shared float tile[64];\n  if (false) { barrier(); }\n}", ""},
        {"a barrier only in a called helper does not count",
         "void sync() { barrier(); }\nstage compute cs() {\n  #shared float tile[64];\n  sync();\n}",
         "E shared-barrier: #shared `tile` has no barrier() to order access to it, which is a race @2:2-2:25"},
        {"two shared locals without a barrier: one error at the first",
         "stage compute cs() {\n  #shared float a[4];\n  { #shared int b; }\n}",
         "E shared-barrier: #shared `a` has no barrier() to order access to it, which is a race @1:2-1:21"},
        {"a shared local declared after the barrier in a vertex stage draws the stage error only",
         "stage vertex vs() {\n  barrier();\n  #shared float t;\n}",
         "E barrier-stage: barrier() is only valid in a compute stage, `vs` is a vertex stage @1:2-1:11"},
        {"a compute stage may call barrier", "stage compute cs() { barrier(); }", ""},
    });
  });

  vorn::test::register_test("zede.check", "read-only parameters and input-block locals", [] {
    const std::string light = "struct Light { float3 color, int count };\n";
    run_cases({
        {"a member write through a struct parameter",
         light + "void f(Light l, float3 v) { l.color = v; }\nstage vertex vs() { f(Light{}, float3(0.0)); }",
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @1:28-1:39"},
        {"a ref parameter and a value-type parameter may be written",
         light + "void f(ref Light l, float4 c) { l.count = 1; c = float4(1.0); }\nstage vertex vs() { }",
         "H+u unused-function: function 'f' is declared but never used @1:0-1:63"},
        {"a local of the parameter's name in an inner block exempts it",
         light + "void f(Light l) { l.count = 2; { int l = 3; } }\nstage vertex vs() { f(Light{}); }", ""},
        {"an argument bound to a ref parameter, then compound and update writes in order",
         light + "void set(ref Light x) { }\nvoid f(Light l) {\n  set(l);\n  l.count += 1;\n  l.count++;\n}\n"
                 "stage vertex vs() { f(Light{}); }",
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @3:6-3:7; "
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @4:2-4:14; "
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @5:2-5:11"},
        {"a by-value overload of the same arity removes the ref write; another arity does not count",
         light + "void set(ref Light x) { }\nvoid set(Light x) { }\nvoid set(ref Light x, int k) { }\n"
                 "void f(Light l) { set(l); }\nstage vertex vs() { f(Light{}); }",
         ""},
        {"a plain input block as a local in a helper and in a stage",
         "input Globals { float t }\nfloat g() { Globals a; return 1.0; }\nstage vertex vs() { Globals b; g(); }",
         "E input-block-local: `Globals` is an input block and names one binding, it cannot be declared as the local "
         "`a`, read the binding through `input` or take it as a parameter @1:12-1:22; "
         "E input-block-local: `Globals` is an input block and names one binding, it cannot be declared as the local "
         "`b`, read the binding through `input` or take it as a parameter @2:20-2:30"},
        {"buffer and enabled instanced blocks may be locals; instanced=false counts as absent",
         "#buffer input B { float t }\n#instanced input I { float t }\n#instanced=false input P { float t }\n"
         "stage vertex vs() { B b; I i; P p; }",
         "E input-block-local: `P` is an input block and names one binding, it cannot be declared as the local `p`, "
         "read the binding through `input` or take it as a parameter @3:30-3:34"},
    });
  });

  vorn::test::register_test("zede.check", "declaration walk and input-block fields", [] {
    run_cases({
        {"target built-in names on a local and on helper parameters, not on stage parameters",
         "void g(float frac) { float lerp = 1.0; }\nstage fragment fs(input { float lerp }) { g(1.0); }",
         "W backend-builtin: parameter 'frac' is a backend-specific built-in name: use ZEDE canonical 'fract' @0:7-0:17; "
         "W backend-builtin: variable 'lerp' is a backend-specific built-in name: use ZEDE canonical 'mix' @0:21-0:38"},
        {"struct fields: a sampler, an unknown image type and a nested struct",
         "struct In { float a };\nstruct S { imageSampler s, image1D d, In i, float4 ok };",
         "E struct-image-field: struct field 's' cannot be an image type @1:11-1:25; "
         "E unknown-type: unknown type 'image1D' in struct 'S' @1:27-1:36; "
         "E unknown-type: unknown type 'In' in struct 'S' @1:38-1:42"},
        {"input-block fields: access modes and an unknown unbounded field",
         "const int N = 4;\ninput M { #readwrite imageStorage a, #gl.readonly imageStorageArray b, imageStorage c,\n"
         "  imageStorage3D d, flaot4 e[] }",
         "E missing-access-mode: imageStorage 'c' requires #readonly, #writeonly, or #readwrite @1:71-1:85; "
         "E unknown-type: unknown type 'flaot4' @2:20-2:30; "
         "E unsupported-unbounded-field: unbounded array field 'e' inside input block is not supported; use a stage "
         "param array instead, e.g. input { M e[] } @2:20-2:30"},
        {"reserved names in plain and instanced blocks, then instanced field types",
         "input P { float _mat_index }\n#instanced input I { float4x4 m, float4 v[4], float3x3 r, double d, float u[],\n"
         "  image2D t, imageBogus b, float _override }\n#instanced=false input F { double d }",
         "E unsupported-unbounded-field: unbounded array field 'u' inside input block is not supported; use a stage "
         "param array instead, e.g. input { I u[] } @1:68-1:77; "
         "E unknown-type: unknown type 'imageBogus' @2:13-2:25; "
         "E input-field-reserved-name: field '_mat_index' of input block 'P' uses a name the compiler appends to an "
         "#instanced block itself, so the two would collide in the emitted struct. rename the field @0:10-0:26; "
         "E input-field-reserved-name: field '_override' of input block 'I' uses a name the compiler appends to an "
         "#instanced block itself, so the two would collide in the emitted struct. rename the field @2:27-2:42; "
         "E instanced-field-type: field 'r' of #instanced block 'I' has type 'float3x3', which the instance schema "
         "cannot lay out, so the slot stride would not match the shader and every field after it would read the "
         "wrong bytes @1:46-1:56; "
         "E instanced-field-type: field 'd' of #instanced block 'I' has type 'double', which the instance schema "
         "cannot lay out, so the slot stride would not match the shader and every field after it would read the "
         "wrong bytes @1:58-1:66; "
         "E instanced-field-type: field 'u' of #instanced block 'I' is an unbounded array, which belongs to a "
         "#buffer block rather than inside one, so the slot stride would not match the shader and every field "
         "after it would read the wrong bytes @1:68-1:77"},
    });
  });

  vorn::test::register_test("zede.check", "built-in declarations", [] {
    // A bodiless declaration is linted but draws no other report.
    emslc::testing::Parsed p = emslc::testing::parse("#builtin float h(float lerp);");
    std::string got = p.module ? text(emslc::check_module(*p.module)) : "<no tree>";
    EXPECT("a bodiless declaration's parameter is linted: " + got,
          got == "W backend-builtin: parameter 'lerp' is a backend-specific built-in name: use ZEDE canonical 'mix' "
                 "@0:17-0:27");
  });

  vorn::test::register_test("zede.check", "gathers, helper access and input fields", [] {
    const std::string mat = "input Material { image2D albedo, float roughness, image3D vol }\n";
    run_cases({
        {"gather components and image types",
         mat + "const int K = 1;\nstage fragment fs(input { Material mat }) {\n"
               "  textureGather(input.mat.albedo, float2(0.0), 2u);\n"
               "  textureGather(input.mat.albedo, float2(0.0), 4);\n"
               "  textureGather(input.mat.albedo, float2(0.0), 4294967295u);\n"
               "  textureGather(input.mat.albedo, float2(0.0), K);\n"
               "  textureGather(input.mat.vol, float2(0.0), 1.0);\n"
               "  textureGather(input.mat.vol, float2(0.0));\n}",
         "E gather-component: textureGather component 4 is out of range, expected 0 to 3 @4:47-4:48; "
         "E gather-component: textureGather component 4294967295 is out of range, expected 0 to 3 @5:47-5:58; "
         "E gather-component: textureGather component must be a literal 0 to 3, it selects the channel at compile "
         "time @6:47-6:48; "
         "E gather-component: textureGather component must be a literal 0 to 3, it selects the channel at compile "
         "time @7:44-7:47; "
         "E gather-image-type: textureGather is not available for 'image3D', no backend provides a gather for it "
         "@7:16-7:29; "
         "E gather-image-type: textureGather is not available for 'image3D', no backend provides a gather for it "
         "@8:16-8:29"},
        {"helpers reading input, naming resources and block parameters",
         mat + "stage fragment fs(input { Material mat }) { a(1.0); b(mat_albedo); c(); d(); }\n"
               "float a(float x) { return input.k + input.j + x; }\n"
               "float b(image2D mat_albedo) { return 1.0; }\n"
               "float c() { mat_albedo; mat_albedo; mat; float mat_albedo = 1.0; return 1.0; }\n"
               "float d() { mat; { float mat = 1.0; } return 1.0; }",
         "E helper-input-ref: function 'a' reads stage 'input'; helpers cannot access stage inputs, pass the value "
         "or input itself as a parameter @2:26-2:31; "
         "E helper-input-ref: function 'c' uses input resource 'mat_albedo' without receiving it, pass it as a "
         "parameter @4:12-4:22; "
         "E helper-input-block-ref: function 'c' uses input block 'mat' without receiving it, pass it as a "
         "parameter @4:36-4:39"},
        {"unknown input fields, once per stage, through an index too; companions accepted",
         mat + "stage fragment fs(input { Material mat, Material ms[2], float k }) {\n"
               "  input.mat.albedo_flags; input.mat.roughnes; input.mat.roughnes;\n"
               "  input.ms[1].roughnes; input.mat.vol_flags.x; input.k;\n}\n"
               "stage fragment gs(input { Material mat }) { input.mat.roughnes; }",
         "E input-unknown-field: accessed missing or unknown field 'roughnes' on input 'mat' @2:26-2:44; "
         "E input-unknown-field: accessed missing or unknown field 'roughnes' on input 'ms' @3:2-3:22; "
         "E input-unknown-field: accessed missing or unknown field 'roughnes' on input 'mat' @5:44-5:62"},
        {"Draw.mvp with world", "input Draw { float4x4 world }\nstage vertex vs(input { Draw draw }) { input.draw.mvp; }",
         ""},
        {"Draw.mvp without world", "input Draw { float4x4 model }\nstage vertex vs(input { Draw draw }) { input.draw.mvp; }",
         "E input-unknown-field: accessed missing or unknown field 'mvp' on input 'draw' @1:39-1:53"},
    });
  });

  vorn::test::register_test("zede.check", "unused helpers and the order of the steps", [] {
    run_cases({
        {"recursion and a same-named variable count as uses; unused overloads get a hint each",
         "int r(int n) { return r(n); }\nfloat v() { return 1.0; }\nfloat u(float a) { return a; }\n"
         "float u(int a) { return 1.0; }\nfloat w() { return 1.0; }\nstage vertex vs() { float v = 1.0; v; }",
         "E recursion: function 'r' calls itself ('r' -> 'r'), no target runs recursive calls @0:22-0:26; "
         "H+u unused-function: function 'u' is declared but never used @2:0-2:30; "
         "H+u unused-function: function 'u' is declared but never used @3:0-3:30; "
         "H+u unused-function: function 'w' is declared but never used @4:0-4:25"},
        {"declaration walk first, then the steps in their order",
         "struct L { float a };\ninput G { float _override }\n"
         "void f(L l, float lerp) { l.a = 1.0; G g; }\nstage fragment fs() { barrier(); f(L{}, 1.0); }",
         "W backend-builtin: parameter 'lerp' is a backend-specific built-in name: use ZEDE canonical 'mix' @2:12-2:22; "
         "E barrier-stage: barrier() is only valid in a compute stage, `fs` is a fragment stage @3:22-3:31; "
         "E param-read-only: parameter `l` of `f` is read only, mark it `ref` to write through it @2:26-2:35; "
         "E input-block-local: `G` is an input block and names one binding, it cannot be declared as the local `g`, "
         "read the binding through `input` or take it as a parameter @2:37-2:41; "
         "E input-field-reserved-name: field '_override' of input block 'G' uses a name the compiler appends to an "
         "#instanced block itself, so the two would collide in the emitted struct. rename the field @1:10-1:25"},
    });
  });

  vorn::test::register_test("zede.check", "program bounds every target shares", [] {
    auto params = [](int n) {
      std::string list, args;
      for (int i = 0; i < n; ++i) list += (i ? ", float p" : "float p") + std::to_string(i), args += i ? ", 1.0" : "1.0";
      return "float f(" + list + ") { return p0; }\nstage fragment fs() { stage.color[0] = float4(f(" + args + ")); }";
    };
    auto record = [](int arrays, int last) {
      std::string fields;
      for (int i = 0; i < arrays; ++i) fields += "float a" + std::to_string(i) + "[65536], ";
      return "struct S { " + fields + "float b[" + std::to_string(last) + "] };\n"
             "stage fragment fs() { S s = S{}; stage.color[0] = float4(s.b[0]); }";
    };
    // Struct literals of a 65,536-element struct, each a local of its own.
    auto zeroed = [](int locals) {
      std::string body;
      for (int i = 0; i < locals; ++i) body += "  S s" + std::to_string(i) + " = S{ b = " + std::to_string(i) + ".0; };\n";
      return "struct S { float a[65535], float b };\nstage fragment fs() {\n" + body +
             "  stage.color[0] = float4(s0.b);\n}";
    };
    run_cases({
        {"four zeroed locals of 65,536 elements pass", zeroed(4), ""},
        {"a hundred zeroed locals of 65,536 elements fail once, at the fifth",
         zeroed(100),
         "E zeroed-too-large: struct literal of 'S' zeroes 65536 elements, taking the shader's struct literals to "
         "327680, more than the 262144 a shader may zero @6:9-6:22"},
        {"literals count over functions, returns and arguments; the bound itself passes, one more fails",
         "struct S { float a[65535], float b };\nstruct V { float v[65535] };\nstruct U { float u };\n"
         "S make() { return S{ b = 1.0; }; }\nfloat use(S s) { return s.b; }\n"
         "stage fragment fs() {\n  float x = use(S{ b = 2.0; });\n  V v = V{};\n  S w = S{};\n"
         "  U u = U{ u = 1.0; };\n  U k = small();\n  stage.color[0] = float4(x + w.b + u.u + k.u + v.v[0] + make().b);\n}\n"
         "U small() { return U{ u = 1.0; }; }",
         "E zeroed-too-large: struct literal of 'U' zeroes 1 element, taking the shader's struct literals to "
         "262145, more than the 262144 a shader may zero @13:19-13:32"},
        {"direct, mutual and three-way recursion, each cycle once at its first function",
         "float f(float x) { return f(x); }\nfloat g(float x) { return h(x); }\nfloat h(float x) { return g(x); }\n"
         "float a(float x) { return b(x); }\nfloat b(float x) { return c(x) + a(x); }\nfloat c(float x) { return a(x); }\n"
         "stage fragment fs() { stage.color[0] = float4(f(1.0) + g(1.0) + a(1.0)); }",
         "E recursion: function 'f' calls itself ('f' -> 'f'), no target runs recursive calls @0:26-0:30; "
         "E recursion: function 'g' calls itself ('g' -> 'h' -> 'g'), no target runs recursive calls @1:26-1:30; "
         "E recursion: function 'a' calls itself ('a' -> 'b' -> 'a'), no target runs recursive calls @3:26-3:30"},
        {"an overload calling itself is found through its argument types",
         "float f(int x) { return 1.0; }\nfloat f(float x) { return f(x * 2.0); }\n"
         "stage fragment fs() { stage.color[0] = float4(f(1.0) + f(1)); }",
         "E recursion: function 'f' calls itself ('f' -> 'f'), no target runs recursive calls @1:26-1:36"},
        {"an overload calling its namesake (scalar or array) is no recursion; a chain is none",
         "float f(float x) { return f(1); }\nfloat f(int x) { return 1.0; }\nfloat g(float x) { return f(x); }\n"
         "float h(float x) { float b[2]; return h(b); }\nfloat h(float a[2]) { return a[0]; }\n"
         "stage fragment fs() { stage.color[0] = float4(g(1.0) + h(1.0)); }",
         ""},
        {"constant indices at both ends of locals, parameters and fields",
         "struct S { float a[4] };\nfloat f(float p[2]) { return p[1] + p[2]; }\n"
         "stage fragment fs() {\n  float a[4]; S s = S{}; float b[2];\n"
         "  stage.color[0] = float4(a[0] + a[3] + a[4] + a[-1] + a[2147483647] + s.a[3] + s.a[4] + a[4u] + f(b));\n}",
         "E index-out-of-range: index 2 is outside array 'p' of 2 elements @1:36-1:40; "
         "E index-out-of-range: index 4 is outside array 'a' of 4 elements @4:40-4:44; "
         "E index-out-of-range: index -1 is outside array 'a' of 4 elements @4:47-4:52; "
         "E index-out-of-range: index 2147483647 is outside array 'a' of 4 elements @4:55-4:68; "
         "E index-out-of-range: index 4 is outside array 'a' of 4 elements @4:80-4:86; "
         "E index-out-of-range: index 4 is outside array 'a' of 4 elements @4:89-4:94"},
        {"a name declared with two sizes, a vector, a field named color and a variable index are not checked",
         "struct S { float4 color[16] };\nstage fragment fs() {\n  int i = 9;\n"
         "  if (true) { float a[4]; a[i] = 1.0; }\n  if (true) { float a[8]; a[6] = 1.0; }\n"
         "  float4 v = float4(1.0); v[3] = 1.0; S s = S{}; s.color[9] = v;\n  stage.color[0] = float4(1.0);\n}",
         ""},
        {"array sizes of zero and below in locals, fields, parameters and stage fields",
         "struct S { float a[0], float b[1] };\nfloat f(float p[0]) { return 1.0; }\n"
         "stage vertex vs(vertex out { float w[0] }) {\n  float a[-1]; float b[0]; float c[1];\n  stage.pos = float4(1.0);\n}",
         "E array-size: array 'a' has 0 elements, an array needs at least one @0:11-0:21; "
         "E array-size: array 'p' has 0 elements, an array needs at least one @1:8-1:18; "
         "E array-size: array 'w' has 0 elements, an array needs at least one @2:29-2:39; "
         "E array-size: array 'a' has -1 elements, an array needs at least one @3:2-3:14; "
         "E array-size: array 'b' has 0 elements, an array needs at least one @3:15-3:26; "
         "H+u unused-function: function 'f' is declared but never used @1:0-1:35"},
        {"swizzles of four and five components; a struct field with a long name",
         "struct S { float xyzwx };\nstage fragment fs() {\n  float4 v = float4(1.0); S s = S{};\n"
         "  float4 u = v.xyzw; float4 w = v.xyzwx; float x = s.xyzwx; float y = x.xxxxx;\n"
         "  stage.color[0] = v.rgbargba.x + u + w + y;\n}",
         "E swizzle-too-long: swizzle '.xyzwx' has 5 components, a vector has at most 4 @3:32-3:39; "
         "E swizzle-too-long: swizzle '.xxxxx' has 5 components, a vector has at most 4 @3:70-3:77; "
         "E swizzle-too-long: swizzle '.rgbargba' has 8 components, a vector has at most 4 @4:19-4:29"},
        {"colour outputs 0 to 7",
         "stage fragment fs() {\n  stage.color[0] = float4(1.0); stage.color[7] = float4(1.0);\n"
         "  stage.color[8] = float4(1.0); stage.color[-1] = float4(1.0); stage.color[2147483647] = float4(1.0);\n}",
         "E color-index: stage.color[8] is out of range, a fragment stage writes colour outputs 0 to 7 @2:2-2:16; "
         "E color-index: stage.color[-1] is out of range, a fragment stage writes colour outputs 0 to 7 @2:32-2:47; "
         "E color-index: stage.color[2147483647] is out of range, a fragment stage writes colour outputs 0 to 7 "
         "@2:63-2:86"},
        {"255 parameters pass", params(255), ""},
        {"256 parameters fail", params(256),
         "E too-many-parameters: function 'f' has 256 parameters, more than the 255 a function may have @0:0-0:2984"},
        {"a struct of 65,536 elements passes", record(0, 65536), ""},
        {"a struct of 65,537 elements fails", record(1, 1),
         "E struct-too-large: struct 'S' holds 65537 elements in its fields, more than the 65536 an array may have "
         "@0:0-0:41"},
        {"records in all: input blocks, nested records, record arrays as parameters and locals at both ends",
         "struct T { float a[300], float b };\ninput B { float k[65536], float m }\n"
         "float f(T p[300]) { return 1.0; }\n"
         "stage fragment fs() {\n  T t[217]; T u[218];\n  stage.color[0] = float4(t[0].b);\n}\n"
         "input N { T t[217] }\ninput M { T t[218] }\ninput K { U u, float k[65000] }\ninput L { V v, float k[65300] }\n"
         "struct U { float a[300], float b };\nstruct V { float a[300], float b };",
         "E unknown-type: unknown type 'T' @7:10-7:18; E unknown-type: unknown type 'T' @8:10-8:18; "
         "E unknown-type: unknown type 'U' @9:10-9:13; E unknown-type: unknown type 'V' @10:10-10:13; "
         "E struct-too-large: input block 'B' holds 65537 elements in its fields, more than the 65536 an array may "
         "have @1:0-1:35; "
         "E array-too-long: 'p' holds 90300 elements (300 of 'T'), more than the 65536 an array may have @2:8-2:16; "
         "E array-too-long: 'u' holds 65618 elements (218 of 'T'), more than the 65536 an array may have @4:12-4:21; "
         "E struct-too-large: input block 'M' holds 65618 elements in its fields, more than the 65536 an array may "
         "have @8:0-8:20; "
         "E struct-too-large: input block 'L' holds 65601 elements in its fields, more than the 65536 an array may "
         "have @10:0-10:31; "
         "H+u unused-function: function 'f' is declared but never used @2:0-2:33"},
    });
  });

  vorn::test::register_test("zede.check", "validation of returns, conditions and initialisers", [] {
    run_cases(
        {
            {"a return anywhere satisfies the function; none is reported at the definition",
             "float f(float x) { if (x > 0.0) { return x; } }\nfloat g() { }\nint h() { return; }\n"
             "void v() { return 1.0; }\nfloat k() { return 1; }",
             "E missing-return: function 'g' with return type 'float' has no return statement @1:0-1:13"},
            {"a mistyped return value", "float3 m() { return 1.0; }",
             "E return-type-mismatch: return type 'float' does not match declared return type 'float3' @0:13-0:24"},
            {"vector and matrix conditions in every statement kind",
             "struct S { float a };\nvoid f(float3 p, float4x4 m, S s, bool b) {\n"
             "  if (p) { }\n  while (m) { }\n  for (int i = 0; p; i++) { }\n  float x = p ? 1.0 : 2.0;\n"
             "  if (s) { } if (b) { } if (q) { }\n}",
             "E non-scalar-condition: if condition has type 'float3', expected bool or scalar @2:6-2:7; "
             "E non-scalar-condition: while condition has type 'float4x4', expected bool or scalar @3:9-3:10; "
             "E non-scalar-condition: for condition has type 'float3', expected bool or scalar @4:18-4:19; "
             "E non-scalar-condition: ternary condition has type 'float3', expected bool or scalar @5:12-5:13"},
            {"initialisers: arrays, exact vectors, scalars converting, struct literals skipped",
             "struct S { float a };\nvoid f(float b, float2 c, float4 a, float4 bs[4]) {\n"
             "  float x[4] = b;\n  float y[] = b;\n  float3 z = c;\n  int i = 1.5;\n  S s { a = 1.0; };\n"
             "  float4 w[2] = bs;\n}",
             "E type-mismatch: cannot initialise 'float[] x' with expression of type 'float' @2:15-2:16; "
             "E type-mismatch: cannot initialise 'float3 z' with expression of type 'float2' @4:13-4:14"},
            {"assignments and increments need a place to write",
             "struct S { float a };\nS mk() { return S{}; }\n"
             "void f(ref float y, ref float v[2], ref S s) {\n"
             "  (y + 1.0) = 2.0;\n  --1.0;\n  (y + 1.0)--;\n  mk().a = 1.0;\n  y += 1.0;\n  y++;\n  --v[1];\n  s.a = 1.0;\n}",
             "E not-assignable: assignment needs a variable, field or element to write to @3:3-3:10; "
             "E not-assignable: decrement needs a variable, field or element to write to @4:4-4:7; "
             "E not-assignable: decrement needs a variable, field or element to write to @5:3-5:10; "
             "E not-assignable: assignment needs a variable, field or element to write to @6:2-6:8"},
            {"two spellings of one type are compatible",
             "float4x4 prod(mat4 a, mat4 b) { float4x4 m = a * b; return m; }\nvoid take(float3 x) { }\n"
             "void f(mat4 a) { vec3 v = vec3(1.0); take(v); prod(a, a); }",
             ""},
        },
        true);
  });

  vorn::test::register_test("zede.check", "validation of calls and struct literals", [] {
    run_cases(
        {
            {"unknown names: an undeclared function, a struct and an image type called",
             "struct S { float a };\nconst float K = nope(1.0);\nvoid f() { undefined(g(1)); S(1.0); image2D(); }",
             "E unknown-function: call to unknown function 'g' @2:21-2:22; "
             "E unknown-function: call to unknown function 'undefined' @2:11-2:20; "
             "E unknown-function: call to unknown function 'S' @2:28-2:29; "
             "E unknown-function: call to unknown function 'image2D' @2:36-2:43"},
            {"argument count and argument types of a module function",
             "float f(float x) { return x; }\nvoid g(float3 v) { f(1.0, 2.0); f(v); f(1); float3(1.0); }",
             "E wrong-arg-count: function 'f' expects 1 argument(s), got 2 @1:19-1:20; "
             "E arg-type-mismatch: argument 1 of 'f' has type 'float3', expected 'float' @1:34-1:35"},
            {"an overload set with no match lists every candidate",
             "float f(float a) { return a; }\nfloat f(float2 a) { return 1.0; }\nvoid g(float3 v) { f(v, w); f(float2(1.0)); }",
             "E no-matching-overload: no matching overload for 'f(float3, ?)'. candidates:\n    float f(float)\n"
             "    float f(float2) @2:19-2:20"},
            {"an unknown struct-literal field",
             "struct S { float a };\nvoid f() { S s { a = 1.0; b = 2.0; }; }",
             "E unknown-field: struct 'S' has no field 'b' @1:30-1:33"},
            {"reports inside an fx stage become hints; a vertex stage keeps errors",
             "stage fx fxs() { spawn(); if (float2(1.0)) { } }\nstage vertex vs() { spawn(); }",
             "H unknown-function: call to unknown function 'spawn' @0:17-0:22; "
             "H non-scalar-condition: if condition has type 'float2', expected bool or scalar @0:30-0:41; "
             "E unknown-function: call to unknown function 'spawn' @1:20-1:25"},
        },
        true);
    emslc::Overload o{"float", {"float", "int2"}};
    EXPECT("format_overload", emslc::format_overload("f", o) == "float f(float, int2)");
    EXPECT("compatibility", emslc::types_compatible("float3", "vec3") && emslc::types_compatible("int", "bool") &&
                               emslc::types_compatible("", "float3") && !emslc::types_compatible("float3", "float4") &&
                               !emslc::types_compatible("float3", "float") && emslc::types_compatible("mat4", "float4x4"));
  });

  vorn::test::register_test("zede.check", "collectors and meta tests", [] {
    {
      Checked c = checked("float f(float c, float x) { float a; if (c) { float b; } float v[N] = x; return g(h(x)); }");
      const emslc::Node* body = first_body(*c.parsed.module);
      emslc::StringSet locals, uses;
      emslc::collect_local_names(body, locals);
      emslc::collect_identifier_uses(body, uses);
      EXPECT("local names in every scope", sorted_names(locals, {"a", "b", "v", "c"}) == "a,b,v/3");
      EXPECT("identifier uses skip array sizes, include callees",
            sorted_names(uses, {"c", "x", "g", "h", "N"}) == "c,x,g,h/4");
      int size_seen = 0;
      emslc::walk_tree(body, [&](const emslc::Node& n) {
        size_seen += n.kind == emslc::NodeKind::identifier && n.as<std::string>() == "N";
      });
      EXPECT("the tree walk visits array sizes", size_seen == 1);
    }
    {
      Checked c = checked("stage compute cs() { barrier(); #shared float t[64]; barrier(); }");
      const emslc::Node* body = first_body(*c.parsed.module);
      emslc::BarrierScan scan = emslc::scan_barrier_and_shared(body);
      const auto& statements = body->as<emslc::Block>().statements;
      EXPECT("the first barrier and a shared local after it",
            scan.barrier_call == statements[0].get() && scan.shared_declaration == statements[1].get() &&
                scan.shared_name == "t");
    }
    {
      Checked c = checked("void f(int a) { p = 1; p.x += 2; p[i]++; --p; q = 1; f().x = 1; set(p.y.z); }");
      const emslc::Node* body = first_body(*c.parsed.module);
      emslc::FunctionIndex none;
      std::vector<emslc::NameUse> writes;
      emslc::collect_writes(body, emslc::StringSet{"p"}, none, writes);
      const auto& st = body->as<emslc::Block>().statements;
      EXPECT("assignments and updates through p, without a ref callee",
            writes.size() == 4 && writes[0].node == st[0].get() && writes[1].node == st[1].get() &&
                writes[2].node == st[2].get() && writes[3].node == st[3].get() && writes[3].name == "p");
    }
    auto metas = [](const std::string& text) {
      return emslc::testing::parse(text + " input B { float a }");
    };
    auto block_metas = [](const emslc::testing::Parsed& p) -> const emslc::NodeList& {
      return p.module->as<emslc::Module>().declarations[0]->as<emslc::InputBlock>().metas;
    };
    struct MetaCase {
      const char* metas;
      bool has, enabled;
    };
    for (const MetaCase& m : std::vector<MetaCase>{{"#instanced", true, true},
                                                   {"#instanced=1", true, true},
                                                   {"#instanced=yes", true, true},
                                                   {"#instanced=False", true, true},
                                                   {"#instanced=0", true, false},
                                                   {"#instanced=false #instanced", true, false},
                                                   {"#other", false, false}}) {
      emslc::testing::Parsed p = metas(m.metas);
      EXPECT(std::string("meta tests: ") + m.metas,
            emslc::has_meta(block_metas(p), "instanced") == m.has &&
                emslc::meta_enabled(block_metas(p), "instanced") == m.enabled);
    }
    EXPECT("access modes", emslc::has_access_mode_meta(block_metas(metas("#gl.writeonly"))) &&
                              !emslc::has_access_mode_meta(block_metas(metas("#gl.readwrite"))));
    EXPECT("type-name sets", emslc::is_instanced_field_type("float4x4") && emslc::is_instanced_field_type("mat4") &&
                                !emslc::is_instanced_field_type("mat3") && !emslc::is_instanced_field_type("double") &&
                                emslc::is_known_field_type("vec4") && emslc::is_known_field_type("float4") &&
                                !emslc::is_known_field_type("image1D") && emslc::has_flags_field("image1D") &&
                                !emslc::has_flags_field("imageSampler") && !emslc::is_known_field_type("") &&
                                !emslc::has_flags_field(""));
  });
}
VORN_TEST_REGISTRAR(register_zede_check);

}}  // namespace VORN_UNIT
