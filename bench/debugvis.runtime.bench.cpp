// The wires and input panels' hot paths, each beside a reference in the same run:
// - the input sampler over a frame of 200 mouse moves (target: at most 2x copying the 200
//   events alone); beside it, for scale, 200 key downs of different keys (one line each);
// - the wires list over 10,000 wires, filtered and sorted, drawn in a panel frame (target: at
//   most 2x building and sorting the same rows without drawing: the clipper draws only the
//   rows in view).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <imgui.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/imgui/vorn.imgui.tests.h"
#include "core/runtime/input/vorn.input.debugvis.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/wire/vorn.wire.debugvis.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace ivis = vorn::input::debugvis;
namespace wd = vorn::wire::debugvis;

void ensure_modules() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!strings::initialized()) strings::init();
  if (!input::initialized()) input::init();
  if (!wire::running()) wire::init();
}

vn::Array<input::InputEvent>& frame_of(bool moves) {
  ensure_modules();
  static vn::Array<input::InputEvent>* events[2] = {};
  vn::Array<input::InputEvent>*& slot = events[moves ? 1 : 0];
  if (!slot) slot = new vn::Array<input::InputEvent>(vn::default_allocator());
  vn::Array<input::InputEvent>& list = *slot;
  if (list.count == 0) {
    vn::array::clear(input::events());
    for (int i = 0; i < 200; ++i) {
      if (moves)
        input::feed_mouse_move(i, 2 * i, 1, 2, (f64)i, 1);
      else
        input::feed_key_down(0x61 + i % 26, (u16)(4 + i % 26), false, 0, (f64)i, 1);
    }
    for (const input::InputEvent& e : input::events()) vn::array::push(list, e);
    vn::array::clear(input::events());
  }
  return list;
}

// Argument 1: 200 mouse moves (one merged line); 0: 200 key downs (a line each).
void BM_InputSampler200(benchmark::State& state) {
  const vn::Array<input::InputEvent>& events = frame_of(state.range(0) != 0);
  u64 frame = 0;
  for (auto _ : state) {
    ivis::sample_events(events, ++frame, 0.0);
    benchmark::DoNotOptimize(ivis::state().logged);
  }
  state.SetItemsProcessed(state.iterations() * (i64)events.count);
  ivis::clear_log();
}
BENCHMARK(BM_InputSampler200)->Arg(1)->Arg(0);

void BM_InputCopy200Events(benchmark::State& state) {
  const vn::Array<input::InputEvent>& events = frame_of(true);
  std::vector<input::InputEvent> copy(events.count);
  for (auto _ : state) {
    memcpy(copy.data(), events.items, events.count * sizeof(input::InputEvent));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * (i64)events.count);
}
BENCHMARK(BM_InputCopy200Events);

// 10,000 made wires and a filter that keeps them all.
void make_wires() {
  ensure_modules();
  static bool made = false;
  if (!made) {
    char key[48];
    for (int i = 0; i < 10000; ++i) {
      snprintf(key, sizeof key, "bench.wire.%05d", (i * 7919) % 10000);
      wire::make_id(key);
    }
    made = true;
  }
  wd::state().unnamed = false;
  strcpy(wd::state().filter.InputBuf, "bench.wire");
  wd::state().filter.Build();
}

void BM_WiresListFrame(benchmark::State& state) {
  make_wires();
  imgui::test::Frame frame(1024, ImVec2(1000, 700));
  std::vector<wd::WireRow> rows;
  auto body = [&] {
    wd::build_rows(rows);
    wd::draw_list(rows);
  };
  frame.frame(body);
  for (auto _ : state) frame.frame(body);
  state.SetItemsProcessed(state.iterations() * (i64)rows.size());
}
BENCHMARK(BM_WiresListFrame)->Unit(benchmark::kMicrosecond);

void BM_WiresRowsSorted(benchmark::State& state) {
  make_wires();
  std::vector<wd::WireRow> rows;
  for (auto _ : state) {
    wd::build_rows(rows);
    wd::sort_rows(rows, wd::kColWire, false);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * (i64)rows.size());
}
BENCHMARK(BM_WiresRowsSorted)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
