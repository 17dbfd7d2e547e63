// The fixed name tables under eight threads that make their first lookups at
// the same moment: every answer is right and every table is built once. A suite
// of its own, so that run alone its lookups are the process's first.

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/front/emslc.catalogue.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.types.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("zede.tables");

bool same(const char* got, const char* want) { return got && std::string(got) == want; }

// One lookup in each table; false at the first wrong answer.
bool lookups_right() {
  const emslc::SymbolMap& names = emslc::type_name_table();
  auto vec3 = names.find("vec3");
  const emslc::SymbolMap& calls = emslc::builtin_call_types();
  auto length = calls.find("length");
  const emslc::BuiltinSignature* cross = emslc::builtin_signature("cross");
  return emslc::canonical_builtin_name("lerp") == "mix" && same(emslc::glsl_intrinsic_name("atan2"), "atan") &&
         same(emslc::hlsl_intrinsic_name("mix"), "lerp") && same(emslc::wgsl_intrinsic_name("mod"), "mod_") &&
         same(emslc::msl_intrinsic_name("mod"), "fmod") && same(emslc::builtin_feature("textureGather"), "texture_gather") &&
         same(emslc::backend_builtin_message("mad"), "mad is HLSL-specific; rename your variable") &&
         cross && cross->params.size() == 2 && cross->return_type == "float3" &&
         same(emslc::builtin_doc("step"), "Returns 0 if x < edge, otherwise 1.") &&
         same(emslc::builtin_result_type("textureSize"), "uint2") && vec3 != names.end() && vec3->second == "float3" &&
         length != calls.end() && length->second == "float" && emslc::generic_math_builtins().contains("saturate") &&
         names.size() == 47 && calls.size() == 49 && emslc::generic_math_builtins().size() == 44;
}

}  // namespace

static void register_zede_tables() {
  vorn::test::register_test("zede.tables", "eight threads look up at once", [] {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::atomic<int>> right(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        right[i] = lookups_right() ? 1 : 0;
      });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT("thread " + std::to_string(i) + " got the right answers", right[i] == 1);
    for (const char* table : {"alias", "glsl", "hlsl", "wgsl", "msl", "feature", "lint", "signatures", "docs",
                              "result_types", "type_names", "call_types", "generic_math"})
      EXPECT(std::string("table ") + table + " built once: " + std::to_string(emslc::table_build_count(table)),
             emslc::table_build_count(table) == 1);
    EXPECT("an unknown table was never built", emslc::table_build_count("nothing") == 0);
  });
}
VORN_TEST_REGISTRAR(register_zede_tables);

}}  // namespace VORN_UNIT
