// HLSL through glslang: the check of generated texts by profile, failures with
// the source name and line, warnings, the records of a module (instanced
// variants, skipped functions, serial and parallel runs), the shared job
// driver, and `vorn --zede` writing HLSL dumps and a library the renderer reads.

#include <sched.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/driver/emslc.cli.h"
#include "shader_compiler/driver/emslc.driver.testing.h"
#include "shader_compiler/driver/emslc.jobs.h"
#include "shader_compiler/hlsl/emslc.hlsl.driver.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/hlsl/emslc.hlsl.testing.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("zede.hlsl.compile");

namespace {

namespace h = emslc::hlsl;
namespace ht = emslc::hlsl::testing;

constexpr const char* kHlslcompCompute =
    "struct Particle { float3 pos, float life };\n"
    "#local_x=64 stage compute simulate() {\n"
    "  #shared float tile[64];\n"
    "  float x = 0.0;\n"
    "  for (int i = 0; i < 4; i++) { x += 0.5; }\n"
    "  if (x == 2.0) { x = -(-x); }\n"
    "  tile[stage.local_index] = x * float(stage.group_count.x);\n"
    "  Particle p { pos = float3(x); life = 1.0; };\n"
    "}\n";

std::string hlslcomp_names(const std::vector<emslc::FunctionOutput>& outputs) {
  std::string out;
  for (const emslc::FunctionOutput& f : outputs) out += (out.empty() ? "" : " ") + f.name;
  return out;
}

// Records equal in all but their times.
bool hlslcomp_same(const emslc::FunctionOutput& a, const emslc::FunctionOutput& b) {
  if (a.metas.size() != b.metas.size()) return false;
  for (size_t i = 0; i < a.metas.size(); ++i)
    if (a.metas[i].name != b.metas[i].name || a.metas[i].value != b.metas[i].value) return false;
  return a.name == b.name && a.stage == b.stage && a.code == b.code && a.error == b.error &&
         a.spirv == b.spirv && a.bytecode == b.bytecode && a.inputs.size() == b.inputs.size();
}

void register_zede_hlsl_compile() {
  vorn::test::register_test("zede.hlsl.compile", "every reserved word as a name passes glslang", [] {
    // Each word ZEDE takes as a local name is one local, one parameter and a function.
    std::string locals, uses, parameters;
    int32_t taken = 0;
    for (const std::string& word : h::reserved_words()) {
      if (emslc::testing::parse("void f() { float " + word + " = 1.0; }").count != 0) continue;
      locals += "  float " + word + " = 1.0;\n";
      uses += " + " + word;
      parameters += ", float " + word;
      ++taken;
    }
    // The function is called before the locals hide its name.
    const std::string source = "float g(float x" + parameters + ") { return x; }\nfloat shared(float typedef) { "
                               "return typedef; }\nstage fragment f() {\n  float first = shared(0.0);\n" + locals +
                               "  stage.color[0] = float4(first" + uses + ");\n}\n";
    auto t = ht::typed(source);
    const auto records = h::compile_module(*t.parsed.module, "hlsl.sm66", false, false, false);
    EXPECT("most words are names ZEDE takes: " + std::to_string(taken), taken > 300);
    EXPECT("the stage with every one passes: " + (records.empty() ? std::string() : records[0].error),
           records.size() == 1 && !records[0].failed());
  });

  vorn::test::register_test("zede.hlsl.compile", "checks by profile", [] {
    auto t = ht::typed(kHlslcompCompute);
    const std::string source = ht::stage_source(t, "simulate").source;
    EXPECT("the compute text opens, declares and sizes as the Direct3D side reads it:\n" + source,
           source.starts_with("#pragma pack_matrix(column_major)") &&
               source.find("register(b0, space999)") != std::string::npos &&
               source.find("[numthreads(64, 1, 1)]") != std::string::npos &&
               source.find("groupshared float tile[64];") != std::string::npos);
    const std::string whole = vorn::test::fixture_difference("shader_compiler/hlsl/fixtures/compute.hlsl", source);
    EXPECT("the compute text, whole: " + whole, whole.empty());
    const std::string passed = ht::check_error(source, "compute", "simulate");
    EXPECT("the compute text passes glslang: " + passed, passed.empty());

    struct Row {
      const char* stage;
      int model;
      const char* error;  // the start of the error; "" for a pass
    } rows[] = {{"compute", 60, ""},
                {"compute", 67, ""},
                {"compute", 68, "unsupported shader model cs_6_8\n"},
                {"compute", 5, "unsupported shader model cs_0_5\n"},
                {"vertex", 5, "unsupported shader model vs_0_5\n"},
                {"compute", 70, "unsupported shader model cs_7_0\n"}};
    for (const Row& r : rows) {
      const std::string e = ht::check_error(source, r.stage, "simulate", r.model);
      EXPECT(std::string(r.stage) + " " + std::to_string(r.model) + ": " + e,
             *r.error ? e == r.error : e.empty());
    }

    const std::string undefined = ht::check_error("void vs() {\n  float y = missing_name;\n}\n", "vertex", "vs", 66,
                                                  "A.instanced");
    EXPECT("an undefined name fails with the source name and its line: " + undefined,
           undefined.find("A.instanced.hlsl:2:") != std::string::npos &&
               undefined.find("missing_name") != std::string::npos && undefined.ends_with("\n"));
    const std::string noinline =
        ht::check_error("[noinline] float f(float x) { return x; }\nvoid vs() { float y = f(1.0); }\n", "vertex", "vs");
    EXPECT("the noinline attribute's warning is dropped: " + noinline, noinline.empty());
    const std::string no_entry = ht::check_error("void ps() { }\n", "fragment", "other");
    EXPECT("other warnings still fail: " + no_entry,
           no_entry.find("WARNING") != std::string::npos && no_entry.find("Entry point not found") != std::string::npos);
    EXPECT("the noinline filter keeps every other line",
           h::without_noinline_warnings("WARNING: a.hlsl:1: 'noinline' : unrecognized attribute \nERROR: x\nlast") ==
               "ERROR: x\nlast");
    EXPECT("checkable profiles", h::profile_checkable("ps_6_0") && h::profile_checkable("vs_6_7") &&
                                     !h::profile_checkable("gs_6_6") && !h::profile_checkable("ps_6_6x") &&
                                     !h::profile_checkable("ps_5_0"));
  });

  vorn::test::register_test("zede.hlsl.compile", "records of a module", [] {
    auto t = ht::typed(
        "#instanced input Tint { float4 color }\n"
        "#instanced=0 input Off { float4 c }\n"
        "#instanced=false input Never { float4 c }\n"
        "#instanced=1 input On { float4 c }\n"
        "#tag=x stage vertex A(input { Tint tint }) { }\n"
        "stage fragment B(input { Off o, Never n }) { float v = 1.0; }\n"
        "stage fx spark() { stage.particle.a = 1.0; }\n"
        "stage compute C(input { On on }) { }\n");
    const emslc::Node& module = *t.parsed.module;
    const auto serial = h::compile_module(module, "hlsl.sm66", false, false, false);
    const auto parallel = h::compile_module(module, "hlsl.sm66", false, false, true);
    EXPECT("A, its instanced twin, B, C and C's twin; no fx: " + hlslcomp_names(serial),
           hlslcomp_names(serial) == "A A.instanced B C C.instanced");
    std::string errors;
    for (const emslc::FunctionOutput& f : serial) errors += f.error;
    EXPECT("every text passes glslang: " + errors, errors.empty());
    if (serial.size() == 5) {
      const auto& twin = serial[1].metas;
      EXPECT("the twin's metas are the function's, then instanced without a value",
             serial[0].metas.size() == 1 && serial[0].metas[0].name == "tag" && twin.size() == 2 &&
                 twin[0].name == "tag" && twin[1].name == "instanced" && !twin[1].value &&
                 serial[1].stage == "vertex" && serial[1].code.find("VSOutput A(VSInput input)") != std::string::npos);
    }
    bool same = serial.size() == parallel.size();
    for (size_t i = 0; same && i < serial.size(); ++i) same = hlslcomp_same(serial[i], parallel[i]);
    EXPECT("serial and parallel runs give the same records", same);

    const auto old_model = h::compile_module(module, "hlsl.sm5", false, false, true);
    bool all_failed = old_model.size() == 5;
    for (const emslc::FunctionOutput& f : old_model)
      all_failed = all_failed && f.error.starts_with("unsupported shader model ") &&
                   f.error.ends_with("_0_5\n") && !f.code.empty();
    EXPECT("shader model 5 fails every record, texts kept: " + (old_model.empty() ? "" : old_model[0].error),
           all_failed && old_model[0].error == "unsupported shader model vs_0_5\n");

    auto none = ht::typed("stage fx spark() { stage.particle.a = 1.0; }\n");
    EXPECT("a module without a stage the target compiles gives no record",
           h::compile_module(*none.parsed.module, "hlsl", false, false, true).empty());

    auto failing = ht::typed("stage compute bad() { float y = missing; }\nstage compute good() { }\n");
    const auto mixed = h::compile_module(*failing.parsed.module, "hlsl.sm66", false, false, true);
    EXPECT("a failed check keeps its record in its place: " + hlslcomp_names(mixed),
           hlslcomp_names(mixed) == "bad good" && mixed[0].error.find("bad.hlsl:") != std::string::npos &&
               !mixed[0].code.empty() && mixed[1].error.empty());
  });

  vorn::test::register_test("zede.hlsl.compile", "the shared job driver", [] {
    auto t = ht::typed(
        "#instanced input Tint { float4 color }\n"
        "stage vertex a(input { Tint tint }) { }\nstage fragment b() { }\nstage compute c() { }\n");
    const emslc::NodeList& declarations = t.declarations();
    std::string jobs;
    for (const emslc::StageJob& j : emslc::list_stage_jobs(declarations, "hlsl.sm66"))
      jobs += std::to_string(j.index) + j.function->as<emslc::StageFunction>().name + (j.instanced ? "* " : " ");
    EXPECT("the job list: " + jobs, jobs == "0a 1a* 2b 3c ");
    for (bool parallel : {false, true}) {
      const auto outputs = emslc::run_stage_jobs(declarations, "hlsl.sm66", parallel, "hlsl",
                                                 [](emslc::FunctionOutput& out, const emslc::StageJob& job) {
                                                   out.code = "text of " + out.name;
                                                   out.bytecode = {1, 2};
                                                   if (job.index == 1) throw std::runtime_error("boom");
                                                   if (job.index == 2) throw 7;
                                                 });
      const std::string which = parallel ? " (parallel)" : " (serial)";
      EXPECT("whatever a job throws stays in its record" + which + ": " + hlslcomp_names(outputs),
             hlslcomp_names(outputs) == "a a.instanced b c" && outputs[0].error.empty() &&
                 outputs[1].error == "hlsl: a.instanced: boom\n" && outputs[1].bytecode.empty() &&
                 outputs[2].error == "hlsl: b: unknown failure\n" && outputs[3].error.empty() &&
                 outputs[3].code == "text of c" && outputs[1].metas.size() == 1 &&
                 outputs[1].metas[0].name == "instanced");
    }
  });

  vorn::test::register_test("zede.hlsl.compile", "job runs reuse their workers and may overlap", [] {
    auto t = ht::typed("stage compute a() { }\nstage compute b() { }\nstage compute c() { }\nstage compute d() { }\n");
    const emslc::NodeList& declarations = t.declarations();
    auto names_of = [](const std::vector<emslc::FunctionOutput>& outputs) {
      std::string text;
      for (const emslc::FunctionOutput& o : outputs) text += o.code + " ";
      return text;
    };
    const auto fill = [](emslc::FunctionOutput& out, const emslc::StageJob&) { out.code = out.name; };
    bool every = true;
    for (int round = 0; round < 50 && every; ++round)
      every = names_of(emslc::run_stage_jobs(declarations, "hlsl.sm66", true, "hlsl", fill)) == "a b c d ";
    EXPECT("fifty runs in a row fill every record in order", every);

    // One run holds the workers until a second run, started meanwhile, has finished.
    std::atomic<bool> started{false}, second_done{false};
    std::vector<emslc::FunctionOutput> first, second;
    std::thread holder([&] {
      first = emslc::run_stage_jobs(declarations, "hlsl.sm66", true, "hlsl",
                                    [&](emslc::FunctionOutput& out, const emslc::StageJob& job) {
                                      out.code = out.name;
                                      if (job.index != 0) return;
                                      started = true;
                                      vorn::test::wait_until([&] { return second_done.load(); }, [] {
                                        std::this_thread::yield();
                                      });
                                    });
    });
    const bool began = vorn::test::wait_until([&] { return started.load(); }, [] { std::this_thread::yield(); });
    if (began) second = emslc::run_stage_jobs(declarations, "hlsl.sm66", true, "hlsl", fill);
    second_done = true;
    holder.join();
    EXPECT("a run while another holds the workers completes: " + names_of(second),
           began && names_of(second) == "a b c d ");
    EXPECT("and so does the run that held them: " + names_of(first), names_of(first) == "a b c d ");
  });

  vorn::test::register_test("zede.hlsl.compile", "job runs use one thread per processor they may run on", [] {
    auto t = ht::typed("stage compute a() { }\nstage compute b() { }\nstage compute c() { }\nstage compute d() { }\n");
    const emslc::NodeList& declarations = t.declarations();
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0 || CPU_COUNT(&mask) < 2) {
      VORN_SKIP("zede.hlsl.compile", "job runs use one thread per processor they may run on",
                "the process may run on fewer than two processors");
      return;
    }
    // Workers start from an unrestricted thread first, so the pool holds more than the runs below may use.
    emslc::run_stage_jobs(declarations, "hlsl.sm66", true, "hlsl", [](emslc::FunctionOutput&, const emslc::StageJob&) {});
    for (int allowed : {1, 2}) {
      size_t threads = 0, used = 0;
      std::string names;
      bool pinned = false;
      std::thread restricted([&] {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < allowed; ++cpu)
          if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &some), ++kept;
        pinned = sched_setaffinity(0, sizeof(some), &some) == 0;
        if (!pinned) return;
        threads = emslc::stage_job_threads(4);
        std::mutex m;
        std::set<std::thread::id> seen;
        for (const emslc::FunctionOutput& o : emslc::run_stage_jobs(
                 declarations, "hlsl.sm66", true, "hlsl", [&](emslc::FunctionOutput& out, const emslc::StageJob&) {
                   out.code = out.name;
                   std::lock_guard<std::mutex> lock(m);
                   seen.insert(std::this_thread::get_id());
                 }))
          names += o.code + " ";
        used = seen.size();
      });
      restricted.join();
      const std::string n = std::to_string(allowed);
      EXPECT("a thread can be limited to processors: " + n, pinned);
      EXPECT("limited to " + n + ", four jobs take as many threads: " + std::to_string(threads),
             threads == (size_t)allowed);
      EXPECT("limited to " + n + ", a run uses no more and fills every record: " + std::to_string(used) + ", " + names,
             used >= 1 && used <= (size_t)allowed && names == "a b c d ");
    }
  });

  vorn::test::register_test("zede.hlsl.compile", "vorn --zede writes HLSL", [] {
    vorn::test::TempDir tmp;
    const std::string dir = tmp.path;
    emslc::testing::write_text_file(dir + "/shaders/post.zede",
                                    "#local_x=64 stage compute blur() { float x = 1.0; x *= 2.0; }\n"
                                    "stage compute clear() { float x = 0.0; x += 1.0; }\n");
    emslc::CommandLineOptions options;
    options.input = dir + "/shaders/post.zede";
    options.output = dir + "/post.emsl";
    options.targets = {"hlsl.sm66"};
    options.dump_dir = dir + "/dump";
    int32_t status = -1;
    const emslc::testing::CapturedOutput printed =
        emslc::testing::capture_output([&] { status = emslc::run_command_line(options); });
    EXPECT("the compile succeeds:\n" + printed.out + printed.err, status == 0);
    const std::string blur = emslc::testing::read_whole_file(dir + "/dump/post.emsl.hlsl.sm66.blur.hlsl");
    const std::string clear = emslc::testing::read_whole_file(dir + "/dump/post.emsl.hlsl.sm66.clear.hlsl");
    EXPECT("one HLSL dump per function", blur.find("[numthreads(64, 1, 1)]\nvoid blur(") != std::string::npos &&
                                             clear.find("void clear(") != std::string::npos);
    const std::string bytes = emslc::testing::read_whole_file(options.output);
    vorn::render::ZedeReadResult read = vorn::render::zede_library_read(
        vn::default_allocator(), vorn::core::hash_32("post", 4), reinterpret_cast<const u8*>(bytes.data()),
        (i64)bytes.size());
    bool texts = false;
    if (read.library) {
      using vorn::core::hash_32;
      const vorn::render::ZEDEBackend* section = vn::hash::get(read.library->backends, hash_32("hlsl.sm66", 9),
                                                               (vorn::render::ZEDEBackend*)nullptr);
      const vorn::render::ZEDEFunction* b =
          section ? vn::hash::get(section->functions, hash_32("blur", 4), (vorn::render::ZEDEFunction*)nullptr)
                  : nullptr;
      const vorn::render::ZEDEFunction* c =
          section ? vn::hash::get(section->functions, hash_32("clear", 5), (vorn::render::ZEDEFunction*)nullptr)
                  : nullptr;
      texts = b && c && vn::hash::size(section->functions) == 2 &&
              std::string(b->code, static_cast<size_t>(b->code_size)) == blur &&
              std::string(c->code, static_cast<size_t>(c->code_size)) == clear;
      vorn::render::zede_library_free(vn::default_allocator(), read.library);
    }
    EXPECT("the renderer's reader finds each function's HLSL text in the hlsl.sm66 section: " + read.error, texts);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_zede_hlsl_compile);

}}  // namespace VORN_UNIT
