// The compile run: refused target names stop it before any compile; status 0 and 3 runs with
// what each target result keeps; parallel and serial runs give the same library; the skipped
// and "no functions" lines; the dump file names; target jobs on threads, with compiles that
// throw and threads that cannot start.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.driver.h"
#include "shader_compiler/driver/emslc.driver.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.driver");

namespace {

using emslc::testing::capture_output;
using emslc::testing::read_whole_file;
using emslc::testing::write_text_file;

using emslc::testing::kFixtureCommon;
using emslc::testing::kFixtureMain;

bool driver_has_failing_report(const std::vector<emslc::CompileError>& errors,
                               const std::vector<emslc::Diagnostic>& diagnostics) {
  if (!errors.empty()) return true;
  for (const emslc::Diagnostic& d : diagnostics)
    if (static_cast<int32_t>(d.severity) <= 2) return true;
  return false;
}

std::string driver_function_names(const emslc::TargetResult& t) {
  std::string out;
  for (const emslc::FunctionOutput& f : t.functions) out += (out.empty() ? "" : ",") + f.name;
  return out;
}

std::vector<std::string> driver_files_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fake target compiles for the thread runner: each records the thread it ran on.
std::thread::id g_driver_ran_on[4];
void driver_fake_compile(emslc::RunContext& run, size_t i) {
  g_driver_ran_on[i] = std::this_thread::get_id();
  run.jobs[i].output.target = run.request.targets[i];
}
void driver_throwing_compile(emslc::RunContext& run, size_t i) {
  driver_fake_compile(run, i);
  if (i == 1) throw std::runtime_error("boom");
  if (i == 2) throw 7;
}
std::atomic<int> g_driver_starts{0};
std::thread driver_second_start_fails(std::function<void()> work) {
  if (g_driver_starts++ == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(work));
}

}  // namespace

static void register_zede_driver_runs() {
  vorn::test::register_test("zede.driver", "target names", [] {
    struct Name {
      const char* name;
      bool accepted;
    };
    for (const Name& n : std::vector<Name>{{"glsl", true}, {"glsl.450.vulkan", true}, {"hlsl.sm66", true},
                                           {"wgsl", true}, {"msl", true}, {"mslx-2_b", true}, {"fx", true},
                                           {"FX", false}, {"fxc", false}, {"spirv", false}, {"", false},
                                           {"glsl/../../x", false}, {"glsl 450", false}, {"msl\\x", false},
                                           {"hlsl:x", false}, {"glsl\n", false}})
      EXPECT(std::string("'") + n.name + "' accepted " + (n.accepted ? "yes" : "no"),
             emslc::is_accepted_target(n.name) == n.accepted);

    vorn::test::TempDir tmp;
    const std::vector<std::vector<std::string>> refused = {
        {"FX"}, {"fxc"}, {"spirv"}, {"glsl.450", "fx", "FX"}, {"glsl/../../x"}, {"glsl.450", "glsl.450/../../../x"}};
    for (const auto& targets : refused) {
      emslc::CompileRequest r;
      r.source = "stage compute cs() { }\nstage fx p() { stage.particle.a = 1.0; }\n";
      r.path = "s.zede";
      r.targets = targets;
      r.verbosity = 1;
      r.dump_dir = tmp.at("out");
      emslc::CompileResult result;
      auto printed = capture_output([&] { result = emslc::compile_targets(r); });
      EXPECT("refused before any compile: " + targets.back(),
             result.status == 2 && result.targets.empty() && result.library.empty() && result.errors.empty() &&
                 result.diagnostics.empty() && result.origins.size() == 2 && result.origins[1].line == 2 &&
                 printed.out.empty() && printed.err.empty() && !std::filesystem::exists(tmp.at("out")));
    }
  });

  vorn::test::register_test("zede.driver", "runs and their outcomes", [] {
    vorn::test::TempDir tmp;
    write_text_file(tmp.at("lib/common.zede"), kFixtureCommon);
    {
      emslc::CompileRequest r;
      r.source = "a\nb\nc";
      emslc::CompileResult result = emslc::compile_targets(r);
      EXPECT("no targets: status 0, no results, no library, the origins all the same",
             result.status == 0 && result.targets.empty() && result.library.empty() && result.origins.size() == 3);
    }
    emslc::CompileRequest r;
    r.source = kFixtureMain;
    r.path = tmp.at("shaders/sky.zede");
    r.imports = {{"lib", tmp.at("lib")}};
    r.targets = {"glsl.450", "glsl.450.vulkan", "fx"};
    r.parallel = true;
    emslc::CompileResult par;
    auto printed = capture_output([&] { par = emslc::compile_targets(r); });
    const std::string lib(par.library.begin(), par.library.end());
    EXPECT("three targets compile into one library: " + printed.err,
           par.status == 0 && lib.starts_with("EMSLMETAVRSN") && par.targets.size() == 3 &&
               par.targets[0].target == "glsl.450" && par.targets[1].target == "glsl.450.vulkan" &&
               par.targets[2].target == "fx" && par.targets[0].functions.size() == 2 &&
               par.targets[1].functions.size() == 2 && driver_function_names(par.targets[2]) == "spark" &&
               !driver_has_failing_report(par.errors, par.diagnostics));
    EXPECT("origins cover the imported lines first, then the file's own",
           par.origins.size() == 2 + 7 && par.origins[0].name == "lib: common" && par.origins[0].line == 1 &&
               par.origins[2].name == r.path && par.origins[2].line == 2);
    EXPECT("each target keeps its prelude line count; the result's are the last target's",
           par.targets[0].prelude_lines > 0 && par.targets[2].prelude_lines > 0 &&
               par.targets[0].prelude_lines != par.targets[2].prelude_lines &&
               par.prelude_lines == par.targets[2].prelude_lines &&
               par.diagnostics.size() == par.targets[2].diagnostics.size());
    r.parallel = false;
    emslc::CompileResult serial;
    capture_output([&] { serial = emslc::compile_targets(r); });
    EXPECT("the library bytes are the same with and without parallel", serial.status == 0 && serial.library == par.library);

    {
      // The first target fails in its back end, the last compiles.
      emslc::CompileRequest f;
      f.source = "stage fragment fs() { int i = 1; stage.color[i] = float4(1.0); }\nstage fx p() { stage.particle.a = 1.0; }\n";
      f.path = "shaders/sky.zede";
      f.targets = {"glsl.450", "fx"};
      f.dump_dir = tmp.at("out3");
      emslc::CompileResult result;
      capture_output([&] { result = emslc::compile_targets(f); });
      EXPECT("an earlier failed target gives status 3 and no library although the last compiled",
             result.status == 3 && result.library.empty() && result.targets.size() == 2 &&
                 result.targets[0].functions.size() == 1 && result.targets[0].functions[0].failed() &&
                 result.targets[1].functions.size() == 1 && !result.targets[1].functions[0].failed() &&
                 !driver_has_failing_report(result.errors, result.diagnostics));
      EXPECT("the dump is written on status 3 too",
             result.targets.size() == 2 && result.targets[1].functions.size() == 1 &&
                 read_whole_file(tmp.at("out3/sky.zede.fx.p.fx")) ==
                     std::string(result.targets[1].functions[0].bytecode.begin(),
                                 result.targets[1].functions[0].bytecode.end()) &&
                 std::filesystem::exists(tmp.at("out3/sky.zede.glsl.450.fs.glsl")));
    }
    {
      // An import that does not resolve, or names a file that is not there, fails the run although
      // every function compiles without it.
      for (const char* line : {"import \"lib: nowhere\"\n", "import \"nowhere\"\n"}) {
        emslc::CompileRequest m;
        m.source = std::string(line) + "stage fragment fs() { stage.color[0] = float4(1.0); }\n";
        m.path = tmp.at("shaders/sky.zede");
        m.imports = {{"lib", tmp.at("lib")}};
        m.targets = {"glsl.450", "wgsl"};
        emslc::CompileResult result;
        auto printed = capture_output([&] { result = emslc::compile_targets(m); });
        EXPECT(std::string("a dropped import gives status 3 and no library: ") + line + printed.err,
               result.status == 3 && result.library.empty() && result.targets.size() == 2 &&
                   result.targets[0].functions.size() == 1 && !result.targets[0].functions[0].failed() &&
                   printed.err.starts_with("import: "));
      }
    }
    {
      emslc::CompileRequest p;
      p.source = "stage fragment fs() {\n  float x = ;\n}\n";
      p.targets = {"glsl.450", "fx"};
      emslc::CompileResult result = emslc::compile_targets(p);
      const auto& t = result.targets;
      bool ok = result.status == 3 && t.size() == 2 && !t[0].errors.empty() && !t[1].errors.empty();
      EXPECT("a parse error fails every target, each keeping its own errors at its own lines",
             ok && t[0].errors[0].line - t[0].prelude_lines == 1 && t[1].errors[0].line - t[1].prelude_lines == 1 &&
                 t[0].errors[0].line != t[1].errors[0].line && result.errors.size() == t[1].errors.size() &&
                 result.errors[0].line == t[1].errors[0].line && result.prelude_lines == t[1].prelude_lines &&
                 t[0].diagnostics.empty() && t[1].functions.empty());
    }
  });

  vorn::test::register_test("zede.driver", "sources every target refuses", [] {
    // Each refused by the checks before a back end runs: a back end would write an array of this
    // length element by element, or a write without a place to go through to the device's compiler.
    struct Case {
      const char* name;
      std::string source;
      const char* code;
    };
    const std::string stage = "stage fragment fs(input { M m }) { stage.color[0] = input.m.tint; }\n";
    const Case cases[] = {
        {"a struct array of 2^31-1 floats with a literal",
         "struct S { float a[2147483647], float b };\ninput M { float4 tint }\n"
         "stage fragment fs(input { M m }) { S s = S{ b = 1.0; }; stage.color[0] = input.m.tint * s.b; }\n",
         "array-too-long"},
        {"an instanced block with such an array",
         "#instanced input M { float4 tint, float w[2147483646] }\n" + stage, "array-too-long"},
        {"a local array", "input M { float4 tint }\nstage fragment fs(input { M m }) { float a[100000]; "
                          "a[0] = 1.0; stage.color[0] = input.m.tint * a[0]; }\n",
         "array-too-long"},
        {"an assignment to a sum", "input M { float4 tint }\nstage fragment fs(input { M m }) { float y = 1.0; "
                                   "(y + 1.0) = 2.0; stage.color[0] = input.m.tint * y; }\n",
         "not-assignable"},
        {"a decrement of a literal and of a sum", "input M { float4 tint }\nstage fragment fs(input { M m }) { "
                                                  "float y = 1.0; --1.0; (y + 1.0)--; stage.color[0] = input.m.tint; }\n",
         "not-assignable"},
    };
    for (const Case& k : cases)
      for (const char* target : {"glsl.450", "glsl.450.vulkan", "hlsl", "wgsl", "msl"}) {
        emslc::CompileRequest r;
        r.source = k.source;
        r.path = "refused.zede";
        r.targets = {target};
        emslc::CompileResult result;
        capture_output([&] { result = emslc::compile_targets(r); });
        bool reported = false;
        for (const emslc::Diagnostic& d : result.diagnostics) reported = reported || d.code == k.code;
        EXPECT(std::string(k.name) + " on " + target + ": status 3 with " + k.code,
               result.status == 3 && result.library.empty() && reported);
      }
    // A struct's array field keeps its length on every target, up to the longest allowed.
    for (const char* length : {"4", "65536"})
      for (const char* target : {"glsl.450", "glsl.450.vulkan", "hlsl", "wgsl", "msl"}) {
        emslc::CompileRequest ok;
        ok.source = std::string("struct S { float a[") + length + "] };\ninput M { float4 tint }\n" +
                    "stage fragment fs(input { M m }) { S s; s.a[1] = 1.0; stage.color[0] = input.m.tint * s.a[1]; }\n";
        ok.path = "long.zede";
        ok.targets = {target};
        emslc::CompileResult got;
        auto printed = capture_output([&] { got = emslc::compile_targets(ok); });
        const std::string code = got.targets.size() == 1 && got.targets[0].functions.size() == 1
                                     ? got.targets[0].functions[0].code
                                     : std::string();
        EXPECT(std::string("a struct array of ") + length + " floats compiles on " + target + ": " + printed.err,
               got.status == 0 && code.find(length) != std::string::npos);
      }
  });

  vorn::test::register_test("zede.driver", "the deepest trees on an 8 MB stack", [] {
    // Chains and blocks close to the nesting limit go through every pass and back end on a thread
    // of 8 MB, the stack a user's or a tool's thread has: a sanitized build's frames are several
    // times an optimised build's, and every pass recurses once per level.
    auto repeat = [](std::string_view s, int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out += s;
      return out;
    };
    const std::string source = "input M { float4 tint }\nstage fragment fs(input { M m }) {\n  float x = " +
                               repeat("- ", 900) + "1.0;\n  float y = 1.0" + repeat(" + 1.0", 900) + ";\n  " +
                               repeat("{ ", 450) + "x = x + y;" + repeat(" }", 450) +
                               "\n  stage.color[0] = input.m.tint * x;\n}\n"
                               "stage fx p() { stage.particle.a = " + repeat("- ", 900) + "1.0; }\n";
    for (const char* target : {"glsl.450", "glsl.450.vulkan", "hlsl", "wgsl", "msl", "fx"}) {
      emslc::CompileRequest r;
      r.source = source;
      r.path = "deep.zede";
      r.targets = {target};
      emslc::CompileResult result;
      const bool ran = vorn::test::run_on_stack(size_t{8} << 20, [&] {
        capture_output([&] { result = emslc::compile_targets(r); });
      });
      if (!ran) {
        VORN_SKIP(kSuite, "the deepest trees on an 8 MB stack", "no thread with an 8 MB stack could start");
        return;
      }
      const bool one = result.targets.size() == 1 && result.targets[0].functions.size() == 1;
      const emslc::FunctionOutput* f = one ? &result.targets[0].functions[0] : nullptr;
      const bool compiled = f && !f->failed() && (!f->code.empty() || !f->bytecode.empty());
      EXPECT(std::string("compiles on ") + target + ": " + (result.errors.empty() ? "" : result.errors[0].message),
             result.status == 0 && compiled && !driver_has_failing_report(result.errors, result.diagnostics));
    }
  });

  vorn::test::register_test("zede.driver", "skipped and no-functions lines", [] {
    struct Case {
      const char* source;
      std::vector<std::string> targets;
      int verbosity;
      std::string printed;
    };
    const std::vector<Case> cases = {
        {"stage compute cs() { }\nstage fragment fs() { stage.color[0] = float4(1.0); }\n", {"glsl.330"}, 1,
         "zede / s.zede / skipped `cs` (compute), glsl.330 cannot express `compute`\n"},
        {"stage compute cs() { }\nstage compute cs2() { }\n", {"glsl.330", "glsl.450"}, 1,
         "zede / s.zede / skipped `cs` (compute), glsl.330 cannot express `compute`\n"
         "zede / s.zede / skipped `cs2` (compute), glsl.330 cannot express `compute`\n"
         "zede / s.zede / no functions for `glsl.330`, all 2 skipped\n"},
        {"stage compute cs() { }\n", {"glsl.330"}, 0, ""},
    };
    for (const Case& c : cases) {
      emslc::CompileRequest r;
      r.source = c.source;
      r.path = "s.zede";
      r.targets = c.targets;
      r.verbosity = c.verbosity;
      emslc::CompileResult result;
      auto printed = capture_output([&] { result = emslc::compile_targets(r); });
      std::string lines;
      size_t start = 0;
      while ((start = printed.out.find("zede / ", start)) != std::string::npos) {
        size_t end = printed.out.find('\n', start);
        lines += printed.out.substr(start, end + 1 - start);
        start = end;
      }
      EXPECT("the run's own lines for " + c.targets[0] + " at verbosity " + std::to_string(c.verbosity) + ": " + lines,
             result.status == 0 && lines == c.printed && !result.targets.empty() &&
                 !result.targets[0].skipped.empty() && result.targets[0].skipped[0].requirement == "compute");
    }
  });

  vorn::test::register_test("zede.driver", "dump files", [] {
    struct NameCase {
      const char* path;
      const char* name;
    };
    for (const NameCase& n : std::vector<NameCase>{{"shaders/sky.zede", "sky.zede"}, {"a\\b.zede", "b.zede"},
                                                   {"C:sky.zede", "sky.zede"}, {"sky.zede", "sky.zede"},
                                                   {"dir/", ""}, {"", ""}})
      EXPECT(std::string("file name of '") + n.path + "'", emslc::path_file_name(n.path) == n.name);

    vorn::test::TempDir tmp;
    emslc::FunctionOutput main;
    main.name = "main";
    main.code = "void main() {}\n";
    main.spirv = {0x07230203u, 0x00010500u};
    emslc::FunctionOutput p;
    p.name = "p";
    p.bytecode = {1, 2, 3};
    p.code = "not written for fx";
    emslc::FunctionOutput h;
    h.name = "h";
    h.code = "h";
    h.bytecode = {9};
    emslc::FunctionOutput w;
    w.name = "w";
    w.code = "w";
    emslc::FunctionOutput m;
    m.name = "m";
    m.code = "m";
    emslc::FunctionOutput nothing;
    nothing.name = "nothing";
    std::vector<emslc::TargetResult> targets = {{"glsl.450", {main, nothing}, {}}, {"fx", {p}, {}},
                                                {"hlsl.sm66", {h}, {}},           {"wgsl", {w}, {}},
                                                {"msl.2", {m}, {}}};
    emslc::CompileRequest r;
    r.path = "shaders/sky.zede";
    r.dump_dir = tmp.at("out/deep");
    write_text_file(tmp.at("out/deep/sky.zede.glsl.450.main.glsl"), "an older and much longer text than the new one\n");
    emslc::dump_generated_code(r, targets);
    const std::vector<std::string> want = {"sky.zede.fx.p.fx",         "sky.zede.glsl.450.main.glsl",
                                           "sky.zede.glsl.450.main.spv", "sky.zede.hlsl.sm66.h.dxil",
                                           "sky.zede.hlsl.sm66.h.hlsl", "sky.zede.msl.2.m.msl",
                                           "sky.zede.wgsl.w.wgsl"};
    EXPECT("one file per output kind, named base.target.function.ext", driver_files_in(r.dump_dir) == want);
    EXPECT("SPIR-V words as they lie in memory, code replacing an older file, fx bytes as they are",
           read_whole_file(tmp.at("out/deep/sky.zede.glsl.450.main.spv")) ==
                   std::string("\x03\x02\x23\x07\x00\x05\x01\x00", 8) &&
               read_whole_file(tmp.at("out/deep/sky.zede.glsl.450.main.glsl")) == main.code &&
               read_whole_file(tmp.at("out/deep/sky.zede.fx.p.fx")) == std::string("\x01\x02\x03"));
    r.output_name = "lib.emsl";
    r.dump_dir = tmp.at("named");
    emslc::dump_generated_code(r, {targets[3]});
    EXPECT("the output name replaces the source's name", driver_files_in(r.dump_dir) ==
                                                             std::vector<std::string>{"lib.emsl.wgsl.w.wgsl"});
    write_text_file(tmp.at("blocked"), "a file where the folder would go\n");
    r.dump_dir = tmp.at("blocked/out");
    bool threw = false;
    try {
      emslc::dump_generated_code(r, targets);
    } catch (const std::filesystem::filesystem_error&) {
      threw = true;
    }
    EXPECT("a dump folder that cannot be made raises the filesystem error", threw);
  });

  vorn::test::register_test("zede.driver", "target threads", [] {
    auto run_fake = [](bool parallel, size_t count, emslc::TargetCompile compile, emslc::TargetThreadStart start) {
      emslc::CompileRequest r;
      for (size_t i = 0; i < count; ++i) r.targets.push_back(std::string(1, char('a' + i)));
      r.parallel = parallel;
      emslc::ExpandedSource source;
      std::vector<emslc::TargetJob> jobs(count);
      emslc::RunContext run{r, jobs, source};
      for (std::thread::id& id : g_driver_ran_on) id = std::thread::id();
      emslc::run_target_jobs(run, compile, start);
      return jobs;
    };
    const std::thread::id self = std::this_thread::get_id();
    {
      auto jobs = run_fake(true, 3, driver_fake_compile, nullptr);
      EXPECT("parallel: each target on a thread of its own",
             jobs[2].output.target == "c" && g_driver_ran_on[0] != self && g_driver_ran_on[1] != self &&
                 g_driver_ran_on[2] != self && g_driver_ran_on[0] != g_driver_ran_on[1] &&
                 g_driver_ran_on[1] != g_driver_ran_on[2] && g_driver_ran_on[0] != g_driver_ran_on[2]);
      run_fake(true, 1, driver_fake_compile, nullptr);
      EXPECT("one target with parallel set runs on the calling thread", g_driver_ran_on[0] == self);
      run_fake(false, 3, driver_fake_compile, nullptr);
      EXPECT("without parallel every target runs on the calling thread",
             g_driver_ran_on[0] == self && g_driver_ran_on[1] == self && g_driver_ran_on[2] == self);
    }
    for (bool parallel : {true, false}) {
      auto jobs = run_fake(parallel, 4, driver_throwing_compile, nullptr);
      bool ok = jobs[0].status == 0 && jobs[0].errors.empty() && jobs[3].status == 0 && jobs[1].status == 3 &&
                jobs[2].status == 3 && jobs[1].errors.size() == 1 && jobs[2].errors.size() == 1;
      EXPECT(std::string("a throwing compile fails only its own target, ") + (parallel ? "parallel" : "serial"),
             ok && jobs[1].errors[0].message == "target `b` failed: boom" &&
                 jobs[2].errors[0].message == "target `c` failed: unknown exception" &&
                 jobs[1].errors[0].line < 0 && jobs[2].output.target == "c");
    }
    {
      g_driver_starts = 0;
      auto jobs = run_fake(true, 3, driver_fake_compile, driver_second_start_fails);
      EXPECT("a target whose thread cannot start runs on the calling thread",
             jobs[0].output.target == "a" && jobs[1].output.target == "b" && jobs[2].output.target == "c" &&
                 g_driver_ran_on[1] == self && g_driver_ran_on[0] != self && g_driver_ran_on[2] != self &&
                 g_driver_starts == 3);
    }
  });

  vorn::test::register_test("zede.driver", "programs no target runs are refused before any back end", [] {
    std::string parameters, arguments, fields;
    for (int i = 0; i < 300; ++i)
      parameters += (i ? ", float p" : "float p") + std::to_string(i), arguments += i ? ", 1.0" : "1.0";
    for (int i = 0; i < 100; ++i) fields += "float a" + std::to_string(i) + "[65536], ";
    const std::string out = "  stage.color[0] = float4(1.0);\n}\n";
    // A hundred zeroed locals of a 65,536-element struct.
    std::string zeroed_locals = "struct S { float a[65535], float b };\nstage fragment fs() {\n";
    for (int i = 0; i < 100; ++i) zeroed_locals += "  S s" + std::to_string(i) + " = S{ b = " + std::to_string(i) + ".0; };\n";
    zeroed_locals += "  stage.color[0] = float4(s0.b + s99.b);\n}\n";
    struct Refused {
      const char* name;
      std::string source;
      const char* report;  // the one line the user sees, from the file name on
    };
    const std::vector<Refused> cases = {
        {"self", "float f(float x) { return f(x); }\nstage fragment fs() { stage.color[0] = float4(f(1.0)); }\n",
         "self.zede line 1:27] function 'f' calls itself ('f' -> 'f'), no target runs recursive calls"},
        {"mutual",
         "float f(float x) { return g(x); }\nfloat g(float x) { return f(x); }\n"
         "stage fragment fs() { stage.color[0] = float4(f(1.0)); }\n",
         "mutual.zede line 1:27] function 'f' calls itself ('f' -> 'g' -> 'f'), no target runs recursive calls"},
        {"past_end", "stage fragment fs() {\n  float a[4]; a[0] = 1.0;\n  stage.color[0] = float4(a[2147483647]);\n}\n",
         "past_end.zede line 3:27] index 2147483647 is outside array 'a' of 4 elements"},
        {"before_start", "stage fragment fs() {\n  float a[4]; a[0] = 1.0;\n  stage.color[0] = float4(a[-1]);\n}\n",
         "before_start.zede line 3:27] index -1 is outside array 'a' of 4 elements"},
        {"negative_size", "stage fragment fs() {\n  float a[-1];\n" + out,
         "negative_size.zede line 2:3] array 'a' has -1 elements, an array needs at least one"},
        {"zero_size", "stage fragment fs() {\n  float a[0];\n" + out,
         "zero_size.zede line 2:3] array 'a' has 0 elements, an array needs at least one"},
        {"swizzle", "stage fragment fs() {\n  float4 v = float4(1.0);\n  stage.color[0] = float4(v.xyzwxyzw.x);\n}\n",
         "swizzle.zede line 3:27] swizzle '.xyzwxyzw' has 8 components, a vector has at most 4"},
        {"color", "stage fragment fs() {\n  stage.color[2147483647] = float4(1.0);\n}\n",
         "color.zede line 2:3] stage.color[2147483647] is out of range, a fragment stage writes colour outputs 0 to 7"},
        {"parameters",
         "float f(" + parameters + ") { return p0; }\nstage fragment fs() { stage.color[0] = float4(f(" + arguments +
             ")); }\n",
         "parameters.zede line 1:1] function 'f' has 300 parameters, more than the 255 a function may have"},
        {"record",
         "struct S { " + fields + "float b };\nstage fragment fs() {\n  S s = S{};\n  stage.color[0] = float4(s.b);\n}\n",
         "record.zede line 1:1] struct 'S' holds 6553601 elements in its fields, more than the 65536 an array may "
         "have"},
        {"zeroed", zeroed_locals,
         "zeroed.zede line 7:10] struct literal of 'S' zeroes 65536 elements, taking the shader's struct literals "
         "to 327680, more than the 262144 a shader may zero"},
    };
    vorn::test::TempDir tmp;
    for (const char* target : {"glsl.450", "hlsl.sm66", "wgsl", "msl"})
      for (const Refused& c : cases) {
        const std::string dir = tmp.path + "/" + target + "/" + c.name;
        const emslc::testing::CommandRun run = emslc::testing::run_zede_command(dir, c.name, c.source, target);
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < run.printed.size(); at = end + 1) {
          end = run.printed.find('\n', at);
          if (end == std::string::npos) end = run.printed.size();
          const std::string line = run.printed.substr(at, end - at);
          if (line.starts_with("[error: ")) lines.push_back(line);
        }
        std::error_code ec;
        const bool dumped = std::filesystem::exists(dir + "/dump", ec) && !std::filesystem::is_empty(dir + "/dump", ec);
        EXPECT(std::string(target) + " " + c.name + ": status 3, no library, no back end ran, one error line:\n" +
                   run.printed,
               run.status == 3 && run.library.empty() && !dumped && lines.size() == 1 &&
                   lines[0] == "[error: " + dir + "/shaders/" + c.report);
      }
  });
}
VORN_TEST_REGISTRAR(register_zede_driver_runs);

}}  // namespace VORN_UNIT
