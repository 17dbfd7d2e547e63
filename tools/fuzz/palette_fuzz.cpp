// Palette text: any text loads as a palette (the entries of its `colors` list, none when it
// has none) without reading outside it; the palette reloads in place under its asset id,
// answers every index and name it holds, and bakes into its atlas quarter. Each input starts
// from fresh modules, so that a crash replays alone.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.ticks.h"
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  blocks::init();
  wire::init();
  config::init();
  color_atlas::init();
  palette::init();
  const ID32 asset = strings::add("fuzz/palette.palette");
  palette::Palette p = palette::load_vn(asset, (const char*)bytes.data(), bytes.size());
  if (!palette::valid(p) || palette::find(asset).id != p.id) __builtin_trap();
  i32 n = palette::count(p);
  if (palette::get_count(asset) != n) __builtin_trap();
  for (i32 i = 0; i < n; ++i) {
    ID32 name = 0;
    glm::vec4 color;
    // An entry answers with its colour; true when it has a name.
    bool named = palette::get_entry(asset, i, &name, &color);
    glm::vec4 at = palette::color_at(p, i);
    if (named != (name != 0) || memcmp(&color, &at, sizeof at) != 0) __builtin_trap();
    // A name answers its first entry.
    i32 first = palette::index_of(p, name);
    if (name && (first < 0 || first > i)) __builtin_trap();
  }
  // The slot's quarter holds the first colours, the rest of it is cleared.
  i32 slot = palette::get_slot(p);
  if (slot >= 0) {
    std::vector<glm::vec4> row(color_atlas::width, glm::vec4(7));
    if (!palette::bake_row(slot / color_atlas::quarters, row.data(), color_atlas::width)) __builtin_trap();
    i32 quarter = color_atlas::width / color_atlas::quarters;
    const glm::vec4* mine = row.data() + (slot % color_atlas::quarters) * quarter;
    for (i32 i = 0; i < quarter; ++i) {
      glm::vec4 want = i < n ? palette::color_at(p, i) : glm::vec4(0);
      if (memcmp(&mine[i], &want, sizeof want) != 0) __builtin_trap();
    }
  }
  // Reloading keeps the handle.
  palette::Palette again = palette::load_vn(asset, (const char*)bytes.data(), bytes.size());
  if (again.id != p.id || palette::count(again) != n) __builtin_trap();
  palette::shutdown();
  color_atlas::shutdown();
  config::release_events();
  config::shutdown();
  wire::shutdown();
  blocks::shutdown();
  return 0;
}
