// Mesh compiles from scripts: Assets.compile_mesh of a 100,352-triangle glTF (one level of the
// whole scene) from Wren, beside the same compile called from C++ through the mesh compile
// bridge, in the same run. Target: the binding adds under 5%.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.assets.h"
#include "core/runtime/assets/mesh/vorn.mesh.gltf.h"
#include "core/runtime/assets/mesh/vorn.mesh.testing.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/render/vorn.render.mesh.compile.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"


namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kSide = 224;  // 224 x 224 quads: 100,352 triangles
constexpr const char* kAsset = "bench: mesh/grid";

void ignore_quit(int) {}

// The grid as a glTF file in a database that is the default, a mesh asset row of one level
// importing it, and the host VM with a function compiling it.
struct Compile {
  std::string root, output;
  u32 db = 0;
  blocks::BlockStruct block = 0;
  blocks::BlockInstance row = 0;
  WrenVM* vm = nullptr;
  WrenHandle* compiler = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  Compile() {
    bench::start_asset_modules();
    char tmpl[] = "/tmp/vorn-bench-mesh-compile-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    output = root + "/grid.mesh";
    mesh::testing::GltfFixture g = mesh::testing::gltf_grid(kSide);
    const std::string source = g.write_glb(root, "grid");
    db = assets::db::init();
    assets::db::set_default(db);
    assets::db::define_root(db, root.c_str(), "", "");
    assets::db::add_item(db, root.c_str(), source.c_str(), false);
    assets::DBItem item = assets::db::make_item(db, root.c_str(), source.c_str(), false);
    const std::string asset = item.asset ? item.asset : "";
    assets::db_free_item(item);
    mesh::mesh_register_gltf_importer();
    const ID32 type = strings::add("vorn: asset/mesh.block");
    if (!blocks::has_block(type)) {
      std::string text = test::blocks_fixture::read_source("modules/vorn/assets/asset/mesh.block.vn");
      blocks::define(type, text.data(), text.size());
    }
    if (!blocks::has_block(type)) return;
    block = blocks::create(type);
    row = blocks::add(block, strings::add(kAsset));
    const std::string vn = "levels = [ { id = \"lod0\" from = \"" + asset + "\" node = \"<root>\" } ]";
    blocks::parse_fields_vn_text(block, row, vn.c_str(), vn.size());
    script::set_quit_fn(ignore_quit);
    if (!script::vm()) script::init("");
    vm = script::vm();
    ok = true;
    for (const char* module : {"vorn: blocks", "vorn: assets"}) {
      if (wrenHasModule(vm, module)) continue;
      const std::string file = std::string("modules/vorn/assets/") + (module + 6) + ".wren";
      std::string text = test::blocks_fixture::read_source(file.c_str());
      ok = ok && wrenInterpret(vm, module, text.c_str()) == WREN_RESULT_SUCCESS;
    }
    const std::string code = "import \"vorn: assets\" for Assets\nclass Compiler {\n  static run() { Assets.compile_mesh(\"" +
                             std::string(kAsset) + "\", " + std::to_string(block) + ", " + std::to_string(row) + ", \"" +
                             output + "\") }\n}\n";
    ok = ok && wrenInterpret(vm, "bench_script_mesh_compile", code.c_str()) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench_script_mesh_compile", "Compiler", 0);
    compiler = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run()");
  }
  ~Compile() {
    if (run) wrenReleaseHandle(vm, run);
    if (compiler) wrenReleaseHandle(vm, compiler);
    if (block) blocks::destroy(block);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  bool from_script() {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, compiler);
    return wrenCall(vm, run) == WREN_RESULT_SUCCESS && wrenGetSlotType(vm, 0) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 0);
  }
  bool from_cpp() { return render::compile_mesh(strings::add(kAsset), block, row, output.c_str()); }
};

Compile& compile() {
  static Compile c;
  return c;
}

template <bool kScript>
void compile_mesh(benchmark::State& state) {
  Compile& c = compile();
  if (!c.ok) return state.SkipWithError("the fixture, the mesh row or the \"vorn: assets\" module did not load");
  spdlog::level::level_enum level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  for (auto _ : state) {
    if (!(kScript ? c.from_script() : c.from_cpp())) {
      spdlog::set_level(level);
      return state.SkipWithError("the mesh did not compile");
    }
  }
  spdlog::set_level(level);
  state.SetItemsProcessed(state.iterations() * kSide * kSide * 2);
}

void BM_ScriptCompileMeshWren(benchmark::State& state) { compile_mesh<true>(state); }
BENCHMARK(BM_ScriptCompileMeshWren)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptCompileMeshCppReference(benchmark::State& state) { compile_mesh<false>(state); }
BENCHMARK(BM_ScriptCompileMeshCppReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
