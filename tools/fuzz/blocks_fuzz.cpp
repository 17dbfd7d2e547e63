// libFuzzer entries over the blocks forms: the binary reader (`parse`, and `parse_onto` of
// the same bytes onto a live block), the text reader (`create_from_vn_text`), type
// definitions (`define`, then a block of the new type), field text read onto one row
// (`parse_fields_vn_text`, the first byte choosing the fixture type) and asset row files read
// as the asset build reads them (VN text parsed, its keys read onto a row of the asset's row
// type as authored; the first byte picks the type). Every input must be read or refused
// without touching memory outside it; a block that reads must compile back and read again.
// The fixture and asset row types are defined once at start.
// Built by tools/fuzz/run-fuzz.sh (targets blocks-binary, blocks-text, blocks-define,
// blocks-fields and blocks-rows) with the blocks sources and the few engine services they call, given here in
// their plainest form.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/vorn.runtime.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// Engine services the blocks module calls, reduced to what a single-threaded reader needs:
// no frame loop runs here, so queued deliveries are dropped.
namespace vorn::core {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::core
namespace vorn::frame {
void tick_queue(std::function<void()>) {}
u64 queued_count(Queue) { return 0; }
}  // namespace vorn::frame
namespace vorn::io {
vn::Allocator* alloc() { return vn::default_allocator(); }
bool write_file(const char*, const void*, u64) { return false; }
}  // namespace vorn::io
namespace vorn::config {
bool initialized() { return false; }
ID32 get_option(const char*, ID32 fallback) { return fallback; }
}  // namespace vorn::config
namespace vorn::wire {
UUID make_id(const char*) { return UUID{}; }
void send(const UUID&, u64, u32, u32, ID32) {}
}  // namespace vorn::wire
namespace vorn::runtime {
double now() { return 0.0; }
}  // namespace vorn::runtime
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

enum Target { kBinary, kText, kDefine, kFields, kRows };
Target g_target = kBinary;
vorn::blocks::BlockStruct g_onto = 0;
std::vector<vorn::ID32> g_fixture_types;
// The asset row types, in the order the first byte of a row input picks them (so the seeds
// "0..." to "5..." pick them in turn); each defined from the engine's own definition file.
constexpr const char* kRowTypes[] = {"ui_style", "tiles", "physics_channel", "physics_preset", "text_style", "input"};
std::vector<vorn::ID32> g_row_types;

Target target_named(const char* name) {
  if (strcmp(name, "text") == 0) return kText;
  if (strcmp(name, "define") == 0) return kDefine;
  if (strcmp(name, "fields") == 0) return kFields;
  if (strcmp(name, "rows") == 0) return kRows;
  return kBinary;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void define_fixtures() {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(VORN_SOURCE_ROOT) / "core/runtime/blocks/fixtures";
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".vn") continue;
    std::string text = read_text(entry.path());
    std::string name = "vorn: blocks/test/" + entry.path().stem().string();
    vorn::ID32 id = vorn::strings::add(name.c_str());
    if (vorn::blocks::define(id, text.data(), text.size())) g_fixture_types.push_back(id);
  }
}

// Each row type under its engine id ("vorn: asset/<name>.block"); a type the engine defined
// already is kept. A definition that no longer defines stops the program.
void define_row_types() {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(VORN_SOURCE_ROOT) / "modules/vorn/assets/asset";
  for (const char* name : kRowTypes) {
    std::string id_text = std::string("vorn: asset/") + name + ".block";
    vorn::ID32 id = vorn::strings::add(id_text.c_str());
    std::string text = read_text(dir / (std::string(name) + ".block.vn"));
    if (!vorn::blocks::has_block(id) && !vorn::blocks::define(id, text.data(), text.size())) abort();
    g_row_types.push_back(id);
  }
}

// One row file read as the asset build reads it: parsed as VN, its keys read onto a new row
// under the asset id as authored; a row that does not read is taken out again.
void read_row(vorn::blocks::BlockStruct b, vorn::ID32 asset, const char* text, u64 size) {
  using namespace vorn::blocks;
  ScopedWriteKind authored(BlockFieldModifiedKind::set);
  vorn::VNParser parser(asset, text, size);
  BlockInstance row = add(b, asset);
  if (!row) __builtin_trap();  // a fresh id on a live block gets its row
  if (parser.errors.count != 0 || !parse_fields_vn(b, row, parser.root, 0)) remove(b, row);
}

// Writes the binary and text forms of one two-row block per fixture type into the two seed
// folders (run once with VORN_BLOCKS_FUZZ_SEEDS=<dir>).
void write_seeds(const char* dir) {
  using namespace vorn::blocks;
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(dir) / "blocks-binary-corpus");
  fs::create_directories(fs::path(dir) / "blocks-text-corpus");
  fs::path fixtures = fs::path(VORN_SOURCE_ROOT) / "core/runtime/blocks/fixtures";
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    std::string stem = entry.path().stem().string();
    BlockStruct b = create(vorn::strings::add(("vorn: blocks/test/" + stem).c_str()));
    if (!b) continue;
    for (u32 h = 1; h <= 2; ++h) {
      BlockInstance x = add(b, h);
      for (i32 f = 0; f < field_count(b); ++f) {
        if (field_is_array(b, f)) {
          field_array_add(b, x, f);
          field_array_add(b, x, f);
          if (h == 2) field_array_remove(b, x, f, 0);
        } else if (field_type(b, f) == BlockFieldType::number) {
          BlockFieldValue v;
          v.type = BlockFieldType::number;
          v.as.float64 = 1.5 * h;
          field_set_value(b, x, f, 0, v);
        }
      }
    }
    u64 n = 0;
    u8* bytes = compile_to_bytes(b, n);
    std::ofstream((fs::path(dir) / "blocks-binary-corpus" / stem).string(), std::ios::binary).write((const char*)bytes, (std::streamsize)n);
    free_bytes(bytes);
    char* text = compile_to_vn(b);
    std::ofstream((fs::path(dir) / "blocks-text-corpus" / stem).string(), std::ios::binary) << text;
    free(text);
    destroy(b);
  }
}

void round_trip(vorn::blocks::BlockStruct b) {
  using namespace vorn::blocks;
  u64 n = 0;
  u8* bytes = compile_to_bytes(b, n);
  BlockStruct again = parse(bytes, n);
  if (!again) __builtin_trap();  // our own bytes must read
  free_bytes(bytes);
  char* text = compile_to_vn(b);
  free(text);
  destroy(again);
  destroy(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 0; i < *argc; ++i)
    if (strncmp((*argv)[i], "-target=", 8) == 0) g_target = target_named((*argv)[i] + 8);
  if (const char* t = getenv("VORN_BLOCKS_FUZZ")) g_target = target_named(t);
#ifdef VORN_FUZZ_IN_ENGINE
  vorn::fuzz::init();  // the engine's allocators too
#else
  vn::memory_init(16u << 20);
  vorn::strings::init();
#endif
  vorn::blocks::init();
  vorn::curve::init();
  spdlog::set_level(spdlog::level::off);
  define_fixtures();
  if (g_target == kRows) define_row_types();
  std::sort(g_fixture_types.begin(), g_fixture_types.end());  // the same choice in every run
  if (const char* dir = getenv("VORN_BLOCKS_FUZZ_SEEDS")) {
    write_seeds(dir);
    exit(0);
  }
  g_onto = vorn::blocks::create(vorn::strings::add("vorn: blocks/test/test_primitives.block"));
  vorn::blocks::add(g_onto, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::blocks;
  // A copy of exactly `size` bytes, so that any read past the end is caught.
  u8* copy = (u8*)malloc(size ? size : 1);
  if (size) memcpy(copy, data, size);
  if (g_target == kBinary) {
    BlockStruct b = parse(copy, size);
    if (b) round_trip(b);
    parse_onto(g_onto, copy, size, [](BlockStruct into, u32) { return get_instance_at(into, 0); });
  } else if (g_target == kText) {
    BlockStruct b = create_from_vn_text(vorn::strings::add("<fuzz>"), (const char*)copy, size);
    if (b) round_trip(b);
  } else if (g_target == kDefine) {
    // One type id for every input: each definition after the first is a redefinition.
    static const vorn::ID32 kDefined = vorn::strings::add("vorn: blocks/fuzz/defined");
    if (define(kDefined, (const char*)copy, size)) {
      BlockStruct b = create(kDefined);
      if (!b) __builtin_trap();  // a type that defined makes blocks
      add(b, 1);
      add(b, 2);
      round_trip(b);
    }
  } else if (g_target == kRows) {
    if (size > 0) {
      BlockStruct b = create(g_row_types[copy[0] % g_row_types.size()]);
      if (!b) __builtin_trap();
      // The same text under two asset ids: each row reads alone, one beside the other.
      read_row(b, vorn::strings::add("fuzz/first"), (const char*)copy + 1, size - 1);
      read_row(b, vorn::strings::add("fuzz/second"), (const char*)copy + 1, size - 1);
      round_trip(b);
    }
  } else if (size > 0 && !g_fixture_types.empty()) {
    BlockStruct b = create(g_fixture_types[copy[0] % g_fixture_types.size()]);
    if (!b) __builtin_trap();
    BlockInstance x = add(b, 1);
    parse_fields_vn_text(b, x, (const char*)copy + 1, size - 1);
    round_trip(b);
  }
  free(copy);
  return 0;
}
