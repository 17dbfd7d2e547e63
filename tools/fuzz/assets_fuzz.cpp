// libFuzzer entries over the asset module's readers: the database image (`db::parse`), the two
// parcel forms (`release_load_parcel` from memory, `dev_load_parcel` from a file) and the
// database's side files (references, times, asset memory). Every input must be read or refused
// without touching memory outside it; an image that reads must compile, read and compile again
// to the same bytes; a refused parcel leaves no database, block or artifact behind. Each input
// gets a fresh registry.
// Built by tools/fuzz/run-fuzz.sh (targets asset-image, asset-parcel and asset-files) with the asset,
// blocks and IO sources and the few runtime services they call, given here in their plainest
// form (no frame loop, no wire, no script VM, no file watching).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.filewatch.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/script/vorn.script.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// Runtime services the asset and blocks modules call, reduced to a single-threaded reader.
namespace vorn::frame {
void tick_queue(std::function<void()>) {}
u64 queued_count(Queue) { return 0; }
}  // namespace vorn::frame
namespace vorn::config {
bool initialized() { return false; }
ID32 get_option(const char*, ID32 fallback) { return fallback; }
}  // namespace vorn::config
namespace vorn::wire {
UUID make_id(const char*) { return UUID{}; }
void send(const UUID&, u64, u32, u32, ID32) {}
WireConnection connect(const UUID&, WireFn) { return {}; }
void disconnect(i32) {}
}  // namespace vorn::wire
namespace vorn::runtime {
double now() { return 0.0; }
void filewatch_add(const char*) {}
}  // namespace vorn::runtime
namespace vorn::runtime::game {
bool booting() { return false; }
}  // namespace vorn::runtime::game
namespace vorn::script {
void unload_module(const char*) {}
}  // namespace vorn::script
namespace vorn::io {
char* process_path() { return strdup("/fuzz/bin/vorn"); }
// No variable of the environment steers a fuzz run (no prebuilt store is ever written).
char* env_get(const char*) { return nullptr; }
}  // namespace vorn::io
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

using vorn::ID32;

enum Target { kImage, kParcel, kFiles };
Target g_target = kImage;
std::string g_dev_path;

std::vector<u32> live_databases() {
  vn::Array<vorn::assets::DBData*> all(vn::default_allocator());
  vorn::assets::db::collect(all);
  std::vector<u32> out;
  for (vorn::assets::DBData* d : all) out.push_back(d->handle);
  return out;
}

void drop_new_databases(const std::vector<u32>& before) {
  for (u32 h : live_databases()) {
    bool old = false;
    for (u32 b : before) old = old || b == h;
    if (!old) vorn::assets::db::destroy(h);
  }
}

std::vector<u8> compiled(u32 handle) {
  vn::Array<u8> out(vn::default_allocator());
  vorn::assets::db::compile(handle, out);
  return std::vector<u8>(out.items, out.items + out.count);
}

void fuzz_image(const std::vector<u8>& bytes) {
  using namespace vorn::assets;
  vorn::ByteReader in(bytes.data(), bytes.size());
  u32 h = db::parse(in);
  if (!h) {
    if (in.ok()) __builtin_trap();  // a refusal always says why
    return;
  }
  if (in.offset() > bytes.size()) __builtin_trap();
  std::vector<u8> first = compiled(h);
  vorn::ByteReader again(first.data(), first.size());
  u32 h2 = db::parse(again);
  if (!h2 || !again.at_end()) __builtin_trap();  // our own image must read whole
  if (compiled(h2) != first) __builtin_trap();
  db::destroy(h2);
  db::destroy(h);
}

void fuzz_parcel(const std::vector<u8>& bytes) {
  using namespace vorn::assets;
  detail::Registry* saved = detail::swap_registry(detail::create_registry(allocator()));
  register_builtin_loaders();
  std::vector<u32> before = live_databases();
  std::vector<ID32> types;
  LoaderFn seen = [&types](ID32 type, const vn::Array<ID32>&, const vn::Array<ID32>&, ID32) { types.push_back(type); };
  bool ok;
  if (!bytes.empty() && bytes[0] == 'V' && bytes.size() > 8 && bytes[7] == 'D') {
    FILE* f = fopen(g_dev_path.c_str(), "wb");
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    ok = dev_load_parcel(g_dev_path.c_str(), 0, seen);
  } else {
    vorn::ByteReader in(bytes.data(), bytes.size());
    ok = release_load_parcel(in, seen);
    if (!ok && in.ok()) __builtin_trap();
  }
  // Refused: nothing was loaded.
  if (!ok && (live_databases().size() != before.size() || !types.empty())) __builtin_trap();
  drop_new_databases(before);
  for (ID32 type : types)
    if (vorn::blocks::BlockStruct b = get_block(type)) {
      if (vorn::blocks::valid_block(b)) vorn::blocks::destroy(b);
      register_asset_block(type, 0, false);
    }
  // The registered blocks belong to this input's registry.
  detail::Registry* mine = detail::swap_registry(saved);
  detail::destroy_registry(allocator(), mine);
}

// The database's side files, read from a private file: the first byte picks the references
// file, the times file or the asset memory file. Every read answers; the reference maps stay
// each other's reverse.
void fuzz_files(const std::vector<u8>& bytes) {
  using namespace vorn::assets;
  if (bytes.empty()) return;
  FILE* f = fopen(g_dev_path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data() + 1, 1, bytes.size() - 1, f);
  fclose(f);
  DBData d(vn::default_allocator());
  switch (bytes[0] % 3) {
    case 0: {
      db_load_refs(g_dev_path.c_str(), d);
      // Each map as a sorted list of pairs, the reverse map's turned around: the same lists.
      auto pairs_of = [](vn::Hash<vn::Array<u64>*>& map, bool turned) {
        std::vector<std::pair<u64, u64>> out;
        for (const auto& e : map)
          for (u64 v : *e.value) out.push_back(turned ? std::pair{v, e.key} : std::pair{e.key, v});
        std::sort(out.begin(), out.end());
        return out;
      };
      if (pairs_of(d.references, false) != pairs_of(d.referenced_by, true)) __builtin_trap();
      if (pairs_of(d.dependencies, false) != pairs_of(d.dependents, true)) __builtin_trap();
      for (const DBBrokenRef& b : d.broken)
        if (!b.text) __builtin_trap();
      db_clear_refs(d);
      break;
    }
    case 1: db_load_times(d, g_dev_path.c_str(), 0); break;
    default: {
      vn::Array<DBMemory> memory(vn::default_allocator());
      db_load_asset_memory(g_dev_path.c_str(), memory);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 0; i < *argc; ++i)
    if (strcmp((*argv)[i], "-target=parcel") == 0) g_target = kParcel;
    else if (strcmp((*argv)[i], "-target=files") == 0) g_target = kFiles;
  if (const char* t = getenv("VORN_ASSETS_FUZZ"))
    g_target = strcmp(t, "parcel") == 0 ? kParcel : strcmp(t, "files") == 0 ? kFiles : kImage;
  vorn::fuzz::init();
  vorn::blocks::init();
  vorn::assets::init();
  spdlog::set_level(spdlog::level::off);
  g_dev_path = vorn::fuzz::temp_folder("vorn-assets-fuzz") + "/input";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<u8> bytes = vorn::fuzz::copy(data, size);
  if (g_target == kImage)
    fuzz_image(bytes);
  else if (g_target == kParcel)
    fuzz_parcel(bytes);
  else
    fuzz_files(bytes);
  return 0;
}
