// The frame loop and clock of targets that link the blocks store without a runtime: queued
// work is dropped and time stands still.
#include <functional>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::frame {
void tick_queue(std::function<void()>) {}
u64 queued_count(Queue) { return 0; }
void flush_tick_queue() {}
u64 index() { return 0; }
}  // namespace vorn::frame
namespace vorn::runtime {
double now() { return 0.0; }
}  // namespace vorn::runtime
