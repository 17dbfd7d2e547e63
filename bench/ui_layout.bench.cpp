// One layout run over about 10,000 items in nested rows and columns, beside a plain loop that
// visits the same items once and sums their sizes.
#include <benchmark/benchmark.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/ui/vorn.world.ui.layout.h"

namespace { namespace VORN_UNIT {

using namespace vorn::layout;

// A 1920 x 1080 column of 20 rows, each of 20 columns of 24 leaves: 10,021 items.
struct Panel {
  vn::MallocAllocator alloc;
  Context c;
  Panel() {
    init(c, &alloc);
    reserve(c, 10021);
    u32 root = add_item(c);
    set_size(c, root, 1920, 1080);
    set_contain(c, root, kColumn | kStart);
    for (u32 r = 0; r < 20; ++r) {
      u32 row = add_item(c);
      append(c, root, row);
      set_contain(c, row, kRow | kJustify);
      set_behave(c, row, kHFill);
      set_padding(c, row, 2, 2, 2, 2);
      for (u32 k = 0; k < 20; ++k) {
        u32 column = add_item(c);
        append(c, row, column);
        set_contain(c, column, kColumn | kStart);
        set_margins(c, column, 1, 0, 1, 0);
        for (u32 n = 0; n < 24; ++n) {
          u32 leaf = add_item(c);
          append(c, column, leaf);
          set_size(c, leaf, (lay_scalar)(40 + (n % 7)), 2);
          set_behave(c, leaf, n % 3 == 0 ? kHFill : kLeft);
          set_margins(c, leaf, 0, 0.5f, 0, 0.5f);
        }
      }
    }
  }
  ~Panel() { free(c); }
};

Panel& panel() {
  static Panel* p = new Panel();
  return *p;
}

void BM_layout_run_10k(benchmark::State& state) {
  Panel& p = panel();
  for (auto _ : state) {
    run(p.c);
    benchmark::DoNotOptimize(p.c.rects[p.c.count - 1]);
  }
  state.SetItemsProcessed(state.iterations() * p.c.count);
}
BENCHMARK(BM_layout_run_10k)->Unit(benchmark::kMicrosecond);

// The reference: one pass over the same items, summing their sizes.
void BM_layout_visit_10k(benchmark::State& state) {
  Panel& p = panel();
  for (auto _ : state) {
    lay_scalar sum = 0;
    for (u32 i = 0; i < p.c.count; ++i) sum += p.c.items[i].size[0] + p.c.items[i].size[1];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * p.c.count);
}
BENCHMARK(BM_layout_visit_10k)->Unit(benchmark::kMicrosecond);

}}  // namespace VORN_UNIT
