#include "core/runtime/core/vorn.plot.h"

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::plot {

namespace {

struct State {
  vn::Allocator* allocator;
  vn::Hash<Series> series;
  explicit State(vn::Allocator* a) : allocator(a), series(a) {}
};

State* g = nullptr;

Series* find(ID32 id) { return g ? vn::hash::get_ptr(g->series, (u64)id) : nullptr; }

void free_samples(Series& s) {
  if (s.samples) VN_DELETE(g->allocator, s.samples);
  s.samples = nullptr;
}

}  // namespace

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
}

void shutdown() {
  if (!g) return;
  for (auto& e : g->series) free_samples(e.value);
  VN_DELETE(g->allocator, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

void define(ID32 id, u32 kind, i32 history, ID32 unit) {
  if (!g) return;
  if (Series* old = find(id)) free_samples(*old);
  Series s;
  s.id = id;
  s.kind = kind;
  s.history = history;
  s.unit = unit;
  s.samples = VN_NEW_TAG(g->allocator, "define", vn::Array<Sample>, g->allocator, 8);
  vn::hash::set(g->series, (u64)id, s);
}

void record(ID32 id, f64 value) {
  Series* s = find(id);
  if (!s || !s->samples) {
    spdlog::info("vorn / plot / missing plot id {} - {}\n", id, strings::initialized() ? strings::get(id) : "<unknown>");
    return;
  }
  vn::Array<Sample>& samples = *s->samples;
  u64 frame = vorn::frame::index();
  if (s->kind == kCounter && samples.count && samples.items[samples.count - 1].frame == frame) {
    samples.items[samples.count - 1].value += value;
    return;
  }
  vn::array::push(samples, Sample{frame, value});
  if (s->history <= 0) {
    vn::array::clear(samples);
    return;
  }
  if (samples.count > (u64)s->history) vn::array::remove_ordered(samples, 0);
}

void record_defined(ID32 id, f64 value) {
  if (find(id)) record(id, value);
}

f64 latest(ID32 id) {
  Series* s = find(id);
  if (!s || !s->samples || !s->samples->count) return 0.0;
  return s->samples->items[s->samples->count - 1].value;
}

f64 latest_before(ID32 id, u64 frame) {
  Series* s = find(id);
  if (!s || !s->samples) return 0.0;
  for (u64 i = s->samples->count; i-- > 0;)
    if (s->samples->items[i].frame != frame) return s->samples->items[i].value;
  return 0.0;
}

f64 average(ID32 id) {
  Series* s = find(id);
  if (!s || !s->samples || !s->samples->count) return 0.0;
  f64 sum = 0.0;
  for (const Sample& v : *s->samples) sum += v.value;
  return sum / (f64)s->samples->count;
}

void history(ID32 id, vn::Array<Sample>& out) {
  Series* s = find(id);
  if (s && s->samples) vn::array::append(out, *s->samples);
}

void clear(ID32 id) {
  Series* s = find(id);
  if (s && s->samples) vn::array::clear(*s->samples);
}

void clear_counters() {
  if (!g) return;
  for (auto& e : g->series)
    if (e.value.kind == kCounter && e.value.samples) vn::array::clear(*e.value.samples);
}

bool remove(ID32 id) {
  Series* s = find(id);
  if (!s) return false;
  free_samples(*s);
  vn::hash::remove(g->series, (u64)id);
  return true;
}

bool info(ID32 id, u32* kind, i32* history, ID32* unit) {
  Series* s = find(id);
  if (!s) return false;
  if (kind) *kind = s->kind;
  if (history) *history = s->history;
  if (unit) *unit = s->unit;
  return true;
}

void list(vn::Array<ID32>& out) {
  if (!g) return;
  u64 want = out.count + vn::hash::size(g->series);
  if (out.capacity < want) vn::array::set_capacity(out, want);
  for (auto& e : g->series) vn::array::push(out, e.value.id);
}

}  // namespace vorn::plot
