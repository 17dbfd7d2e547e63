// One target's compile: the gate after parsing and after the passes, prelude
// offsets, the back-end choice, skipped stage functions and the feature and
// requirement rules behind them; the preludes themselves pass every check.

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/driver/emslc.requirements.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.target");

namespace {



// Compiles `source` for each target in turn and returns the jobs.
std::vector<emslc::TargetJob> compile(const std::string& source, const std::vector<std::string>& targets) {
  emslc::CompileRequest request;
  request.source = source;
  request.targets = targets;
  emslc::ExpandedSource expanded{source, {}, {}};
  std::vector<emslc::TargetJob> jobs(targets.size());
  emslc::RunContext run{request, jobs, expanded};
  for (size_t i = 0; i < targets.size(); ++i) emslc::compile_target(run, i);
  return jobs;
}

// Codes of the reports that are no hint (the preludes' unused helpers are).
std::string codes(const std::vector<emslc::Diagnostic>& list) {
  std::string out;
  for (const emslc::Diagnostic& d : list)
    if (d.severity != emslc::Severity::hint) out += (out.empty() ? "" : ",") + d.code;
  return out;
}

std::vector<emslc::Diagnostic> without_hints(const std::vector<emslc::Diagnostic>& list) {
  std::vector<emslc::Diagnostic> out;
  for (const emslc::Diagnostic& d : list)
    if (d.severity != emslc::Severity::hint) out.push_back(d);
  return out;
}

std::string features_text(const emslc::TargetFeatures& f) {
  std::string out;
  for (size_t i = 0; i < f.has.size(); ++i)
    if (f.has[i]) out += (out.empty() ? "" : " ") + std::string(emslc::kFeatureNames[i]);
  return out;
}

// The requirement of the module's stage function named `name` for `target`.
std::string requirement(const std::string& source, const std::string& target, const std::string& name) {
  emslc::testing::Parsed p = emslc::testing::parse(source);
  EXPECT("parses cleanly: " + source + " " + emslc::testing::reports(p.errors), p.count == 0);
  if (!p.module) return "<no tree>";
  const emslc::NodeList& decls = p.module->as<emslc::Module>().declarations;
  for (const emslc::NodePtr& d : decls)
    if (d->kind == emslc::NodeKind::stage_function && d->as<emslc::StageFunction>().name == name)
      return emslc::requirement_name(emslc::parse_glsl_target(target), decls, *d);
  return "<no stage function>";
}

}  // namespace

static void register_zede_target() {
  vorn::test::register_test("zede.target", "the gate and the back-end step", [] {
    {
      auto jobs = compile("void f() { int x = ; }\nstage compute cs() { float lerp; }", {"glsl.450"});
      EXPECT("a parse error stops the target with its errors and no diagnostics",
            jobs[0].status == 3 && !jobs[0].errors.empty() && jobs[0].diagnostics.empty() &&
                jobs[0].output.functions.empty() && jobs[0].output.skipped.empty() && jobs[0].module);
    }
    {
      auto jobs = compile("stage compute cs() { float lerp = 1.0; }", {"glsl.330"});
      EXPECT("a warning alone fails the target with no functions and no skipped list: " + codes(jobs[0].diagnostics),
            jobs[0].status == 3 && codes(jobs[0].diagnostics) == "backend-builtin" &&
                jobs[0].diagnostics[0].severity == emslc::Severity::warning && jobs[0].output.functions.empty() &&
                jobs[0].output.skipped.empty());
    }
    {
      auto jobs = compile("#namespace=m const float K = 1.0;\nfloat unused() { return K; }\nstage vertex vs() { }", {"glsl.450", "fx", "msl", "wgsl",
                                                                                     "hlsl.sm66", "mslx"});
      const char* want[] = {"glsl", "fx", "msl", "wgsl", "hlsl", "msl"};
      for (size_t i = 0; i < jobs.size(); ++i) {
        const emslc::TargetJob& j = jobs[i];
        bool passes = true, unused_hint = false;
        for (const emslc::Diagnostic& d : j.diagnostics) {
          passes = passes && static_cast<int>(d.severity) > 2;
          unused_hint = unused_hint || d.message == "function 'm_unused' is declared but never used";
        }
        EXPECT("information and hints pass the gate of every back end: " + j.output.target +
                  " " + codes(j.diagnostics) + (unused_hint ? " +unused" : ""),
              passes && unused_hint && codes(j.diagnostics) == "bare-namespace-ref" &&
                  (std::string(want[i]) == "fx"  // fx is built in: no fx stage function, nothing to fail
                       ? j.output.functions.empty() && j.status == 0
                       // the others are built in: the empty vertex stage compiles
                       : j.output.functions.size() == 1 && j.output.functions[0].name == "vs" &&
                             j.output.functions[0].error.empty() && j.status == 0) &&
                  !j.output.target.empty());
      }
    }
    {
      auto jobs = compile("stage vertex vs() { float3 v = 1.0; }", {"glsl.450", "hlsl.sm66", "other"});
      for (emslc::TargetJob& j : jobs) j.diagnostics = without_hints(j.diagnostics);
      bool same = jobs[0].diagnostics.size() == 1 && jobs[1].diagnostics.size() == 1 &&
                  jobs[2].diagnostics.size() == 1;
      EXPECT("two targets report one error on the same source line", same &&
                jobs[0].diagnostics[0].line - jobs[0].prelude_lines == jobs[1].diagnostics[0].line - jobs[1].prelude_lines &&
                jobs[0].prelude_lines != jobs[1].prelude_lines && jobs[2].prelude_lines == 0 &&
                jobs[2].diagnostics[0].line == 0 &&
                jobs[0].diagnostics[0].line - jobs[1].diagnostics[0].line ==
                    jobs[0].prelude_lines - jobs[1].prelude_lines);
    }
    {
      auto jobs = compile(
          "stage compute cs() { }\nstage fx fxs() { }\n#requires=[subgroups] stage vertex vs() { }\n"
          "stage fragment fs() { }",
          {"glsl.330", "glsl.450", "fx"});
      const auto& s = jobs[0].output.skipped;
      EXPECT("skipped stage functions of an old GLSL target, in source order, never fx",
            s.size() == 2 && s[0].name == "cs" && s[0].stage == "compute" && s[0].requirement == "compute" &&
                s[1].name == "vs" && s[1].stage == "vertex" && s[1].requirement == "subgroups");
      EXPECT("glsl.450 and fx skip nothing", jobs[1].output.skipped.empty() && jobs[2].output.skipped.empty());
    }
  });

  vorn::test::register_test("zede.target", "preludes pass every pass", [] {
    for (const char* target : {"glsl.450", "hlsl.sm66", "wgsl", "msl", "fx"}) {
      auto jobs = compile("", {target});
      bool clean = jobs[0].errors.empty();
      std::string bad;
      for (const emslc::Diagnostic& d : jobs[0].diagnostics)
        if (d.code != "unused-function" || d.severity != emslc::Severity::hint) bad += d.code + ": " + d.message + "; ";
      EXPECT(std::string("prelude of ") + target + " has only unused-function hints: " + bad, clean && bad.empty());
    }
  });

  vorn::test::register_test("zede.target", "feature sets and requirements", [] {
    struct FeatureCase {
      const char* target;
      const char* features;
    };
    const char* all =
        "compute storage_buffers barriers shader_bitops shader_packing subgroups texture_gather image_arrays";
    for (const FeatureCase& c : std::vector<FeatureCase>{
             {"glsl.450", all},
             {"glsl.430", "compute storage_buffers barriers shader_bitops shader_packing texture_gather image_arrays"},
             {"glsl.410", "shader_bitops shader_packing texture_gather image_arrays"},
             {"glsl.400", "shader_bitops texture_gather image_arrays"},
             {"glsl.330", "image_arrays"},
             {"glsl.310.es", "compute storage_buffers barriers shader_bitops shader_packing texture_gather image_arrays"},
             {"glsl.450.es", "compute storage_buffers barriers shader_bitops shader_packing texture_gather image_arrays"},
             {"glsl.300.es", "image_arrays"},
             {"glsl.450.vulkan", all},
             {"glsl.310.vulkan", all},
             {"glsl.450.other", all},
             {"glsl", all},
             {"glsl.x", "image_arrays"},
             {"hlsl.sm66", all},
             {"wgsl", "compute storage_buffers barriers shader_bitops shader_packing subgroups texture_gather"},
         }) {
      std::string got = features_text(emslc::parse_glsl_target(c.target));
      EXPECT(std::string("features of ") + c.target + ": " + got, got == c.features);
    }

    struct RequirementCase {
      const char* name;
      const char* source;
      const char* target;
      const char* requirement;
    };
    for (const RequirementCase& c : std::vector<RequirementCase>{
             {"compute first, before requires", "#requires=subgroups stage compute s() { }", "glsl.410", "compute"},
             {"the first unmet requires name", "#requires=[subgroups, compute] stage compute s() { }", "glsl.430",
              "subgroups"},
             {"blanks and commas separate names", "#requires=[ subgroups ,, barriers ] stage vertex s() { }",
              "glsl.430", "subgroups"},
             {"unknown names count as supported", "#requires=[teleport] stage vertex s() { }", "glsl.330", ""},
             {"a call walk through plain functions",
              "float4 g(image2D t) { return textureGather(t, float2(0.0), 0); }\nfloat4 h(image2D t) { return g(t); }\n"
              "stage vertex s(input { image2D t }) { h(input.t); }",
              "glsl.330", "texture_gather"},
             {"aliases are looked up by their canonical name", "stage vertex s() { lerp(1.0, 2.0, 0.5); }", "glsl.330",
              ""},
             {"mutual recursion ends", "int a(int x) { return b(x); }\nint b(int x) { return a(x); }\n"
              "stage vertex s() { a(1); }", "glsl.330", ""},
             {"the first unmet built-in in discovery order",
              "uint p(float4 v) { return packUnorm4x8(v); }\nint q(int v) { return bitCount(v); }\n"
              "stage vertex s() { p(float4(0.0)); q(1); }",
              "glsl.330", "shader_packing"},
             {"the same calls in the other order", "uint p(float4 v) { return packUnorm4x8(v); }\n"
              "int q(int v) { return bitCount(v); }\nstage vertex s() { q(1); p(float4(0.0)); }",
              "glsl.330", "shader_bitops"},
             {"a storage block parameter", "#buffer input B { float a[4] }\nstage fragment s(input { B b }) { }",
              "glsl.410", "storage_buffers"},
             {"a plain block parameter", "input B { float a }\nstage fragment s(input { B b }) { }", "glsl.410", ""},
             {"an image array read by a computed index, for wgsl", "input B { image2D pages[2], float a }\n"
              "stage fragment s(input { B b }) { stage.color[0] = texture(input.b.pages[int(input.b.a)], float2(0.5)); }",
              "wgsl", "image_arrays"},
             {"the same for msl", "input B { image2D pages[2], float a }\n"
              "stage fragment s(input { B b }) { stage.color[0] = texture(input.b.pages[int(input.b.a)], float2(0.5)); }",
              "msl", "image_arrays"},
             {"an image array read by literal indices, for wgsl", "input B { image2D pages[2], float a }\n"
              "stage fragment s(input { B b }) { stage.color[0] = texture(input.b.pages[1], float2(0.5)); }",
              "wgsl", ""},
             {"the same for msl", "input B { image2D pages[2], float a }\n"
              "stage fragment s(input { B b }) { stage.color[0] = texture(input.b.pages[1], float2(0.5)); }",
              "msl", ""},
             {"an image array block passed on whole, for wgsl", "input B { image2D pages[2], float a }\n"
              "float4 f(B q) { return texture(q.pages[0], float2(0.5)); }\n"
              "stage fragment s(input { B b }) { stage.color[0] = f(input.b); }",
              "wgsl", "image_arrays"},
             {"a storage image array, for wgsl", "input B { #format=rgba8 imageStorage pages[2], float a }\n"
              "stage fragment s(input { B b }) { }", "wgsl", "image_arrays"},
             {"the same block for glsl", "input B { image2D pages[2], float a }\n"
              "stage fragment s(input { B b }) { }", "glsl.450", ""},
             {"one image for wgsl", "input B { image2D page, float a[2] }\nstage fragment s(input { B b }) { }",
              "wgsl", ""},
         }) {
      std::string got = requirement(c.source, c.target, "s");
      EXPECT(std::string(c.name) + ": got '" + got + "'", got == c.requirement);
    }
  });

  vorn::test::register_test("zede.target", "threads compile alike", [] {
    const std::string source =
        "#namespace=math const float PI = 3.0;\nstruct L { float a };\nfloat unused(L l) { l.a = PI; return 1.0; }\n"
        "stage fragment fs() { barrier(); float3 v = 1.0; float lerp = 2.0; nothing(); }";
    std::vector<std::vector<emslc::TargetJob>> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
      threads.emplace_back([&, i] { results[i] = compile(source, {"glsl.450"}); });
    for (std::thread& t : threads) t.join();
    auto text = [](const std::vector<emslc::TargetJob>& jobs) {
      std::string out;
      for (const emslc::Diagnostic& d : jobs[0].diagnostics)
        out += d.code + d.message + std::to_string(d.line) + ":" + std::to_string(d.column) + ";";
      return out;
    };
    bool same = true;
    for (const auto& r : results) same = same && text(r) == text(results[0]);
    EXPECT("eight threads give the same diagnostics, checks then validation then linking: " + text(results[0]),
          same && codes(results[0][0].diagnostics) ==
                      "backend-builtin,barrier-stage,param-read-only,type-mismatch,unknown-function,bare-namespace-ref");
  });

  vorn::test::register_test("zede.target", "record helpers", [] {
    emslc::testing::Parsed p = emslc::testing::parse(
        "#instanced input I { float a }\n#instanced=false input F { float a }\n"
        "stage vertex a(input { F f, I i }) { }\nstage vertex b(input { F f }) { }\n#m #k=v stage vertex c() { }");
    const emslc::NodeList& d = p.module->as<emslc::Module>().declarations;
    EXPECT("instanced blocks", emslc::is_instanced_block(*d[0]) && !emslc::is_instanced_block(*d[1]));
    EXPECT("stage functions taking an instanced block",
          emslc::uses_instanced_block(d, *d[2]) && !emslc::uses_instanced_block(d, *d[3]));
    std::vector<emslc::Meta> metas = emslc::collect_metas(d[4]->as<emslc::StageFunction>().metas);
    EXPECT("metas in order with their values", metas.size() == 2 && metas[0].name == "m" && !metas[0].value &&
                                                  metas[1].name == "k" && metas[1].value == std::string("v"));
  });
}
VORN_TEST_REGISTRAR(register_zede_target);

}}  // namespace VORN_UNIT
