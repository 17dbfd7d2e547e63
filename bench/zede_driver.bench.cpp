// The shader compiler's run: a 2,000-line source with 20 stage functions (8 vertex,
// 8 fragment, 4 fx) compiled for "glsl.450,glsl.450.vulkan,fx" with one thread per target,
// beside the same run one target after the other (glslang's first compile happens before).
// Target: under 300 ms in parallel. And the expansion of 200 imported files, beside reading
// those files alone. Target: under 10 ms. And the engine's built-in shader library as the build
// step compiles it (both forms), beside glslang alone compiling the GLSL of those runs. And all
// the engine's libraries for "hlsl.sm66", beside the same for "glsl.450.vulkan" (target: within
// 1.5 times). And the VFX self-tests' fx library tests.fx compiled for "fx", beside expanding and
// parsing the same source alone. Target: under 100 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <vector>

#include "core/runtime/render/vorn.render.builtin.testing.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.imports.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/front/emslc.preludes.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"

namespace { namespace VORN_UNIT {

// Lines of each function's body: 20 functions of 100 lines each.
constexpr int kZedeBenchBodyLines = 97;

std::string zede_driver_bench_source() {
  const std::string last = std::to_string(kZedeBenchBodyLines - 1);
  std::string s = "#global input Frame { float time, float4 tint }\n";
  auto body = [&](int lines, const std::string& seed) {
    s += "  float a0 = " + seed + ";\n";
    for (int k = 1; k < lines; ++k) {
      const std::string p = "a" + std::to_string(k - 1), c = std::to_string(k % 13) + ".25";
      s += "  float a" + std::to_string(k) + " = " + p + " * 0.5 + sin(" + p + " * " + c + ") - " + c + ";\n";
    }
  };
  for (int i = 0; i < 8; ++i) {
    s += "stage vertex vs" + std::to_string(i) + "(input { Frame frame }, vertex in { float3 pos }) {\n";
    body(kZedeBenchBodyLines, "input.frame.time");
    s += "  stage.pos = float4(in.pos * a" + last + ", 1.0);\n}\n";
    s += "stage fragment fs" + std::to_string(i) + "(input { Frame frame }) {\n";
    body(kZedeBenchBodyLines, "input.frame.time");
    s += "  stage.color[0] = input.frame.tint * a" + last + ";\n}\n";
  }
  for (int i = 0; i < 4; ++i) {
    s += "stage fx fx" + std::to_string(i) + "() {\n";
    body(kZedeBenchBodyLines, "stage.particle.age");
    s += "  stage.particle.age = a" + last + ";\n}\n";
  }
  return s;
}

struct ZedeDriverBenchRun {
  emslc::CompileRequest request;
  bool ok = false;
  size_t lines = 0;
  ZedeDriverBenchRun() {
    request.source = zede_driver_bench_source();
    request.path = "bench.zede";
    request.targets = {"glsl.450", "glsl.450.vulkan", "fx"};
    for (char c : request.source) lines += c == '\n';
    request.parallel = false;
    emslc::CompileResult first = emslc::compile_targets(request);  // glslang's first compile
    ok = first.status == 0 && first.targets.size() == 3 && first.targets[0].functions.size() == 16 &&
         first.targets[2].functions.size() == 4;
  }
};

ZedeDriverBenchRun& zede_driver_bench_run() {
  static ZedeDriverBenchRun r;
  return r;
}

void BM_zede_compile_targets(benchmark::State& state) {
  ZedeDriverBenchRun& r = zede_driver_bench_run();
  if (!r.ok) {
    state.SkipWithError("the source did not compile cleanly");
    return;
  }
  emslc::CompileRequest request = r.request;
  request.parallel = state.range(0) != 0;
  for (auto _ : state) {
    emslc::CompileResult result = emslc::compile_targets(request);
    benchmark::DoNotOptimize(result.library.data());
  }
  state.counters["lines"] = static_cast<double>(r.lines);
  state.SetItemsProcessed(state.iterations() * (int64_t)r.lines);
}
// Arg 1: one thread per target (and parallel back ends); Arg 0: the serial reference.
BENCHMARK(BM_zede_compile_targets)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 files of 10 lines each under one namespace, imported by one source.
struct ZedeImportBenchFiles {
  std::string dir;
  std::string source;
  emslc::ImportRegistry registry;
  ZedeImportBenchFiles() {
    char tmpl[] = "/tmp/vorn-bench-imports-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    for (int i = 0; i < 200; ++i) {
      std::ofstream out(dir + "/f" + std::to_string(i) + ".zede");
      for (int k = 0; k < 10; ++k)
        out << "float f" << i << "_" << k << "(float x) { return x * " << k << ".5; }\n";
      source += "import \"lib: f" + std::to_string(i) + "\"\n";
    }
    source += "stage fragment fs() { }\n";
    registry["lib"] = dir;
  }
  ~ZedeImportBenchFiles() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

ZedeImportBenchFiles& zede_import_bench_files() {
  static ZedeImportBenchFiles f;
  return f;
}

void BM_zede_expand_200_imports(benchmark::State& state) {
  ZedeImportBenchFiles& f = zede_import_bench_files();
  if (f.dir.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (auto _ : state) {
    emslc::ExpandedSource out;
    emslc::expand_imports(out, f.source, "main.zede", f.registry, 0);
    if (out.origins.size() != 2001) state.SkipWithError("the expansion lost lines");
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetItemsProcessed(state.iterations() * 2001);
}
BENCHMARK(BM_zede_expand_200_imports)->Unit(benchmark::kMillisecond);

// Reference: reading the same 200 files whole, nothing else.
void BM_zede_read_200_files(benchmark::State& state) {
  ZedeImportBenchFiles& f = zede_import_bench_files();
  for (auto _ : state) {
    size_t total = 0;
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(f.dir + "/f" + std::to_string(i) + ".zede", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      total += text.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_zede_read_200_files)->Unit(benchmark::kMillisecond);

// The two forms of the engine's built-in library with the build's import key and targets
// (VORN_SHADER_TARGETS of CMakeLists.txt), and every program those runs give.
struct ZedeBuiltinBenchForms {
  std::vector<emslc::CompileRequest> requests;
  std::vector<std::pair<std::string, emslc::FunctionOutput>> programs;  // target, program
  bool ok = true;
  ZedeBuiltinBenchForms() {
    for (const char* form : {"builtin", "builtin_full"}) {
      emslc::CompileRequest request = vorn::render::test::builtin_request(form);
      emslc::CompileResult result = emslc::compile_targets(request);
      ok = ok && result.status == 0;
      for (const emslc::TargetResult& t : result.targets)
        for (const emslc::FunctionOutput& f : t.functions) programs.emplace_back(t.target, f);
      requests.push_back(std::move(request));
    }
  }
};

ZedeBuiltinBenchForms& zede_builtin_bench_forms() {
  static ZedeBuiltinBenchForms f;
  return f;
}

void BM_zede_builtin_library(benchmark::State& state) {
  ZedeBuiltinBenchForms& f = zede_builtin_bench_forms();
  if (!f.ok) {
    state.SkipWithError("the built-in library did not compile");
    return;
  }
  for (auto _ : state)
    for (const emslc::CompileRequest& request : f.requests) {
      emslc::CompileResult result = emslc::compile_targets(request);
      benchmark::DoNotOptimize(result.library.data());
    }
  state.counters["programs"] = static_cast<double>(f.programs.size());
  state.SetItemsProcessed(state.iterations() * (int64_t)f.requests.size());
}
BENCHMARK(BM_zede_builtin_library)->Unit(benchmark::kMillisecond);

// Reference: glslang alone on the GLSL the two runs gave.
void BM_zede_builtin_glslang_alone(benchmark::State& state) {
  ZedeBuiltinBenchForms& f = zede_builtin_bench_forms();
  for (auto _ : state)
    for (const auto& [target, program] : f.programs) {
      if (!target.starts_with("glsl")) continue;
      emslc::FunctionOutput out;
      out.name = program.name;
      out.stage = program.stage;
      out.code = program.code;
      emslc::glsl::compile(out, emslc::glsl::parse_target(target), false, false, {});
      if (out.failed()) state.SkipWithError("a program did not compile alone");
      benchmark::DoNotOptimize(out.spirv.data());
    }
  state.SetItemsProcessed(state.iterations() * (int64_t)f.programs.size());
}
BENCHMARK(BM_zede_builtin_glslang_alone)->Unit(benchmark::kMillisecond);

// Every library the build compiles for the engine (both built-in forms and the render test
// project's "tests" library) for one target: "hlsl.sm66", beside "glsl.450.vulkan".
void zede_engine_libraries(benchmark::State& state, const char* target) {
  std::vector<emslc::CompileRequest> requests;
  for (const char* form : {"builtin", "builtin_full"}) requests.push_back(vorn::render::test::builtin_request(form));
  requests.push_back(vorn::render::test::tests_library_request());
  for (emslc::CompileRequest& r : requests) {
    r.targets = {target};
    if (emslc::compile_targets(r).status != 0) {
      state.SkipWithError("a library did not compile");
      return;
    }
  }
  for (auto _ : state)
    for (const emslc::CompileRequest& r : requests) {
      emslc::CompileResult result = emslc::compile_targets(r);
      benchmark::DoNotOptimize(result.library.data());
    }
  state.SetItemsProcessed(state.iterations() * (int64_t)requests.size());
}
void BM_zede_engine_libraries_hlsl(benchmark::State& state) { zede_engine_libraries(state, "hlsl.sm66"); }
BENCHMARK(BM_zede_engine_libraries_hlsl)->Unit(benchmark::kMillisecond);
void BM_zede_engine_libraries_vulkan_reference(benchmark::State& state) {
  zede_engine_libraries(state, "glsl.450.vulkan");
}
BENCHMARK(BM_zede_engine_libraries_vulkan_reference)->Unit(benchmark::kMillisecond);

void BM_zede_tests_fx(benchmark::State& state) {
  const emslc::CompileRequest request = vorn::render::test::tests_fx_request();
  if (emslc::compile_targets(request).status != 0) {
    state.SkipWithError("tests.fx did not compile");
    return;
  }
  for (auto _ : state) {
    emslc::CompileResult result = emslc::compile_targets(request);
    benchmark::DoNotOptimize(result.library.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_tests_fx)->Unit(benchmark::kMillisecond);

// Reference: the same source's imports expanded and the text parsed with the fx prelude, nothing
// else.
void BM_zede_tests_fx_parse_alone(benchmark::State& state) {
  const emslc::CompileRequest request = vorn::render::test::tests_fx_request();
  for (auto _ : state) {
    emslc::ExpandedSource expanded;
    emslc::expand_imports(expanded, request.source, request.path, request.imports, 0);
    emslc::NodePtr module;
    int errors = 0;
    emslc::parse_module(module, std::string(emslc::fx_prelude()) + expanded.text, 0, errors, nullptr);
    if (errors != 0) state.SkipWithError("tests.fx did not parse");
    benchmark::DoNotOptimize(module.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zede_tests_fx_parse_alone)->Unit(benchmark::kMillisecond);

}}  // namespace VORN_UNIT
