// Configuration input: override text applied to registered configs, the entry list (config
// names, types and definition files under the project root) and the binary entry header.
// The first byte picks the reader, the rest is its input. Each input starts from fresh
// blocks, wire and config modules, so that a crash replays alone. What must hold: nothing is
// read outside the input; no definition outside the project root is loaded (a definition
// beside the root carries a field no other file has); every registered config compiles to
// bytes that read back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// The frame loop does not run here: queued work is dropped, time stands still.
namespace vorn::frame {
void tick_queue(std::function<void()>) {}
u64 queued_count(Queue) { return 0; }
void flush_tick_queue() {}
u64 index() { return 0; }
}  // namespace vorn::frame
namespace vorn::runtime {
double now() { return 0.0; }
}  // namespace vorn::runtime
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

namespace fs = std::filesystem;

std::string g_root;
std::string g_primitives;
constexpr const char* kPrimitivesType = "vorn: blocks/test/test_primitives.block";
constexpr const char* kListsType = "vorn: config/fuzz/lists.block";
constexpr const char kListsText[] =
    "block = { fields = [ { name = \"counts\" type = \"[int32]\" } { name = \"values\" type = \"[number]\" } "
    "{ name = \"names\" type = \"[string]\" } ] }";
constexpr const char* kOutsideField = "field_from_outside_the_project";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// <tmp>/project holds defs/*.block.vn (the block fixtures) and is the project root;
// <tmp>/outside.block.vn and <tmp>/project/../outside.block.vn must never be read.
void make_project() {
  fs::path base(vorn::fuzz::temp_folder("vorn_config_fuzz"));
  fs::create_directories(base / "project" / "defs");
  fs::path fixtures = fs::path(VORN_SOURCE_ROOT) / "core/runtime/blocks/fixtures";
  for (const auto& entry : fs::directory_iterator(fixtures))
    if (entry.path().extension() == ".vn") fs::copy_file(entry.path(), base / "project" / "defs" / entry.path().filename());
  std::ofstream(base / "outside.block.vn")
      << "block = { fields = [ { name = \"" << kOutsideField << "\" type = \"number\" default = 1 } ] }";
  g_root = (base / "project").string();
  g_primitives = read_text(fixtures / "test_primitives.block.vn");
}

void check_configs() {
  using namespace vorn;
  const ID32 outside = core::id32(kOutsideField);
  for (i32 i = 0; i < config::config_count(); ++i) {
    blocks::BlockStruct b = config::block_at(i);
    if (!b) continue;
    if (blocks::get_field_index(b, outside) >= 0) __builtin_trap();  // a definition from outside the root
    u64 n = 0;
    u8* bytes = blocks::compile_to_bytes(b, n);
    blocks::BlockStruct again = blocks::parse(bytes, n);
    if (!again) __builtin_trap();  // our own bytes must read
    blocks::free_bytes(bytes);
    blocks::destroy(again);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  make_project();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data + 1, size - 1);
  blocks::init();
  wire::init();
  config::init();
  config::set_project_root(g_root.c_str());
  // Two registered configs for override text to reach.
  ID32 type = strings::add(kPrimitivesType);
  if (blocks::define(type, g_primitives.data(), g_primitives.size())) {
    for (const char* name : {"fuzz.a", "fuzz.a.b"}) {
      blocks::BlockStruct b = blocks::create(type);
      config::register_config(name, b, blocks::add(b));
    }
  }
  // And one of array fields, which override lists fill element by element.
  ID32 lists = strings::add(kListsType);
  if (blocks::define(lists, kListsText, strlen(kListsText))) {
    blocks::BlockStruct b = blocks::create(lists);
    config::register_config("fuzz.lists", b, blocks::add(b));
  }
  switch (data[0] % 3) {
    case 0: config::apply_text("fuzz.config.vn", (const char*)bytes.data(), bytes.size()); break;
    case 1: config::load_entry_configs("fuzz.entry.vn", (const char*)bytes.data(), bytes.size()); break;
    default: config::load_entry_config_defs(bytes.data(), (i32)bytes.size()); break;
  }
  check_configs();
  config::release_events();
  config::shutdown();
  wire::shutdown();
  blocks::shutdown();
  return 0;
}
