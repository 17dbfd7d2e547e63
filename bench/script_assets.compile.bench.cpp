// Image compiles from scripts: Assets.compile_images over 16 PNG images of 1024 x 1024 (one job
// per image on the task workers), beside the same 16 compiled by calling
// vorn::assets::image::compile and writing the file in a plain loop on one thread, in the same
// run. Target: the script batch at least 3x faster on 8 workers.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.tasks.h"
#include "bench/bench.wren.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"

namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr u32 kImages = 16;
constexpr u32 kSide = 1024;

void ignore_quit(int) {}

// 16 PNG files in a temporary folder and the host VM with a function compiling them all.
struct Batch {
  std::string root;
  std::vector<std::string> sources, outputs;
  WrenVM* vm = nullptr;
  WrenHandle* compiler = nullptr;
  WrenHandle* run = nullptr;
  bool ok = false;
  Batch() {
    bench::ensure_tasks();
    if (!io::alloc()) io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    if (!blocks::initialized()) blocks::init();
    char tmpl[] = "/tmp/vorn-bench-compile-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    std::vector<u8> pixels((size_t)kSide * kSide * 4);
    u32 seed = 12345;
    std::string list = "[";
    for (u32 i = 0; i < kImages; ++i) {
      for (u8& p : pixels) p = (u8)((seed = seed * 1664525u + 1013904223u) >> 24);
      sources.push_back(root + "/image" + std::to_string(i) + ".png");
      outputs.push_back(root + "/image" + std::to_string(i) + ".image");
      if (!io::image_save(sources.back().c_str(), pixels.data(), kSide, kSide, 4, false)) return;
      list += std::string(i ? ", " : "") + "[\"image" + std::to_string(i) + "\", [\"" + sources.back() + "\"], 0, 0, \"" +
              outputs.back() + "\", 3]";
    }
    list += "]";
    script::set_quit_fn(ignore_quit);
    if (!script::vm()) script::init("");
    vm = script::vm();
    std::string blocks_module = test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    std::string assets_module = test::blocks_fixture::read_source("modules/vorn/assets/assets.wren");
    std::string source = "import \"vorn: assets\" for Assets\nclass Compiler {\n  static run() { Assets.compile_images(" +
                         list + ").where {|ok| ok }.count }\n}\n";
    ok = bench::interpret_once(vm, "vorn: blocks", blocks_module) && bench::interpret_once(vm, "vorn: assets", assets_module) &&
         wrenInterpret(vm, "bench_script_compile", source.c_str()) == WREN_RESULT_SUCCESS;
    if (!ok) return;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench_script_compile", "Compiler", 0);
    compiler = wrenGetSlotHandle(vm, 0);
    run = wrenMakeCallHandle(vm, "run()");
  }
  ~Batch() {
    if (run) wrenReleaseHandle(vm, run);
    if (compiler) wrenReleaseHandle(vm, compiler);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  // How many images the script batch compiled, or -1 after a script error.
  double from_script() {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, compiler);
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) return -1;
    return wrenGetSlotDouble(vm, 0);
  }
};

Batch& batch() {
  static Batch b;
  return b;
}

void BM_ScriptCompileImagesWorkers(benchmark::State& state) {
  Batch& b = batch();
  if (!b.ok) return state.SkipWithError("the fixtures or the \"vorn: assets\" module did not load");
  spdlog::level::level_enum level = spdlog::get_level();
  spdlog::set_level(spdlog::level::warn);
  for (auto _ : state) {
    if (b.from_script() != kImages) return state.SkipWithError("an image did not compile");
  }
  spdlog::set_level(level);
  state.counters["workers"] = (double)tasks::thread_count();
  state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_ScriptCompileImagesWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptCompileImagesLoopReference(benchmark::State& state) {
  Batch& b = batch();
  if (!b.ok) return state.SkipWithError("the fixtures did not load");
  for (auto _ : state) {
    for (u32 i = 0; i < kImages; ++i) {
      assets::image::ImageSource source;
      source.path = b.sources[i].c_str();
      assets::image::ImageSettings settings;
      settings.sources = &source;
      settings.source_count = 1;
      u8* bytes = nullptr;
      u64 size = 0;
      if (!assets::image::compile(vn::default_allocator(), settings, &bytes, &size) ||
          !io::write_file(b.outputs[i].c_str(), bytes, size)) {
        free(bytes);
        return state.SkipWithError("an image did not compile");
      }
      free(bytes);
    }
  }
  state.SetItemsProcessed(state.iterations() * kImages);
}
BENCHMARK(BM_ScriptCompileImagesLoopReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}}  // namespace VORN_UNIT
