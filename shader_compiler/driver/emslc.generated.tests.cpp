// Whole generated texts of every text target: the library of built-in calls (every built-in
// mapped, the preludes' functions it uses, the back ends' helpers, the three stages' entry
// wrappers) and the solid draw basis beside an instanced material (input blocks, vertex
// inputs, the instanced twins' wrappers), each target's text against its fixture in fixtures/
// beside this file.

#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.generated");

namespace {

constexpr const char* kShaders = "core/runtime/render/shaders";
constexpr const char* kFixtures = "shader_compiler/driver/fixtures/";
const std::vector<std::string> kTargets = {"glsl.330", "glsl.450", "glsl.450.vulkan", "hlsl.sm66", "wgsl", "msl"};

// The library that calls every built-in.
std::string builtin_calls() {
  return vorn::test::get_file(std::string(vorn::test::source_root()) + kShaders + "/builtin_calls.zede");
}

// The engine's solid basis beside an instanced material and draw block read in both stages:
// every text target but GLSL 3.30 writes the tint stages again as their instanced twins.
constexpr const char* kBasis = R"(import "vorn: draw"
import "vorn: common"
import "vorn: solid"
#material #instanced input Tint { float4 color, image2D image, float2 skew }
#draw #instanced input Place { mat4 world }
stage vertex tint_vertex(input { View view, Place place, Tint tint }, vertex in { float4 pos, float2 uv },
                         fragment out { float2 uv }) {
  stage.pos = input.view.view_projection * input.place.world * (in.pos + float4(input.tint.skew, 0.0, 0.0));
  out.uv = in.uv;
}
stage fragment tint_fragment(input { Tint tint }, fragment in { float2 uv }) {
  stage.color[0] = texture(input.tint.image, in.uv) * input.tint.color;
}
)";

// One target's outcome as one text: every function's code under a line naming it, its error
// when it failed, and the functions the target skipped with the requirement it lacks.
std::string target_text(const emslc::TargetResult& t) {
  std::string out;
  for (const emslc::FunctionOutput& f : t.functions) {
    out += "// ---- " + f.stage + " " + f.name + "\n" + f.code;
    if (!f.code.empty() && f.code.back() != '\n') out += "\n";
    if (f.failed()) out += "// ---- error: " + f.error + "\n";
  }
  for (const emslc::SkippedFunction& s : t.skipped)
    out += "// ---- skipped " + s.stage + " " + s.name + ": " + s.requirement + "\n";
  return out;
}

const char* extension(const std::string& target) {
  if (target.starts_with("glsl")) return "glsl";
  if (target.starts_with("hlsl")) return "hlsl";
  if (target.starts_with("wgsl")) return "wgsl";
  return "msl";
}

struct SourceCase {
  const char* name;    // the fixtures' first name
  std::string source;  // compiled with "vorn: " imports from the built-in shader folder
};

}  // namespace

static void register_zede_generated() {
  vorn::test::register_test("zede.generated", "every target's text, whole", [] {
    const std::vector<SourceCase> cases = {{"builtin_calls", builtin_calls()}, {"basis", kBasis}};
    for (const SourceCase& c : cases) {
      emslc::CompileRequest r;
      r.source = c.source;
      r.path = std::string(c.name) + ".zede";
      r.imports = {{"vorn", std::string(vorn::test::source_root()) + kShaders}};
      r.targets = kTargets;
      const emslc::CompileResult result = emslc::compile_targets(r);
      EXPECT(std::string(c.name) + ": every target compiles", result.status == 0 && result.targets.size() == kTargets.size());
      for (const emslc::TargetResult& t : result.targets) {
        const std::string fixture = kFixtures + std::string(c.name) + "." + t.target + "." + extension(t.target);
        const std::string diff = vorn::test::fixture_difference(fixture, target_text(t));
        EXPECT(std::string(c.name) + " on " + t.target + ", whole: " + diff, diff.empty());
      }
    }
  });

  vorn::test::register_test("zede.generated", "debug, release and parallel runs write the same text", [] {
    // The options change the binaries (SPIR-V) only: each target's text is the default run's.
    const std::vector<std::string> targets = {"glsl.450", "glsl.450.vulkan", "hlsl.sm66", "wgsl", "msl"};
    // The built-in calls and the basis beside them (its instanced twins), as one source.
    const std::string source = kBasis + builtin_calls();
    auto run = [&](bool debug, bool release, bool parallel) {
      emslc::CompileRequest r;
      r.source = source;
      r.imports = {{"vorn", std::string(vorn::test::source_root()) + kShaders}};
      r.targets = targets;
      r.debug = debug;
      r.release = release;
      r.parallel = parallel;
      return emslc::compile_targets(r);
    };
    const emslc::CompileResult plain = run(false, false, false);
    EXPECT("the default run compiles", plain.status == 0 && plain.targets.size() == targets.size());
    const struct {
      const char* name;
      bool debug, release, parallel;
    } rows[] = {{"debug", true, false, false}, {"release", false, true, false}, {"parallel", false, false, true}};
    for (const auto& row : rows) {
      const emslc::CompileResult other = run(row.debug, row.release, row.parallel);
      EXPECT(std::string(row.name) + " run compiles", other.status == 0 && other.targets.size() == plain.targets.size());
      for (size_t i = 0; i < other.targets.size() && i < plain.targets.size(); ++i) {
        const std::string diff = vorn::test::text_difference(target_text(plain.targets[i]), target_text(other.targets[i]));
        EXPECT(std::string(row.name) + " run on " + other.targets[i].target + ": " + diff, diff.empty());
      }
    }
  });

  vorn::test::register_test("zede.generated", "shader models write the same text", [] {
    // The shader model only picks the profile the text is checked under.
    emslc::CompileRequest r;
    r.source = builtin_calls();
    r.targets = {"hlsl.sm60", "hlsl.sm66", "hlsl"};
    const emslc::CompileResult result = emslc::compile_targets(r);
    EXPECT("three HLSL targets compile", result.status == 0 && result.targets.size() == 3);
    if (result.targets.size() != 3) return;
    const std::string sm66 = target_text(result.targets[1]);
    EXPECT("hlsl.sm66 has functions", !result.targets[1].functions.empty());
    for (size_t i : {size_t(0), size_t(2)}) {
      const std::string diff = vorn::test::text_difference(sm66, target_text(result.targets[i]));
      EXPECT(result.targets[i].target + " against hlsl.sm66: " + diff, diff.empty());
    }
  });
}
VORN_TEST_REGISTRAR(register_zede_generated);

}}  // namespace VORN_UNIT
