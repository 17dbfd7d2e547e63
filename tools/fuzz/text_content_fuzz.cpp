// Text content: set_text_buffer's work on random bytes, with markup on or off and an outline
// and shadow picked by the first byte. Decoding and break classes never read past the bytes,
// characters and code points agree, runs lie inside the text's spans, and the same bytes again
// skip the rebuild.
#include <cstring>
#include <functional>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// No profiler and no frame loop run here: zones do nothing, queued work is dropped, time stands
// still.
namespace vorn::profiler {
void push(const char*) {}
void pop() {}
}  // namespace vorn::profiler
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
  vorn::settings::init();
  vorn::render::internal::text_breaks_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data + 1, size - 1);
  const char* text = bytes.empty() ? nullptr : (const char*)bytes.data();
  const i32 length = (i32)bytes.size();

  vn::Allocator* a = vn::default_allocator();
  vn::Hash<vn::Array<TextAttr>*> presets(a);
  vn::Hash<u32> defs(a);
  TextData d(a);
  d.enable_markup = mode & 1;
  d.outline.enabled = (mode >> 1) & 1;
  d.shadow.radius = (mode >> 2) & 1 ? 2.0f : 0.0f;
  if (mode & 8) {
    TextAttr explicit_run;
    explicit_run.start = -3;
    explicit_run.length = (mode >> 4) - 1;
    explicit_run.type = TextAttrType::number;
    explicit_run.name = vorn::core::id32("size");
    vn::array::push(d.explicit_attrs, explicit_run);
  }
  text::build_content(&d, a, presets, defs, (mode & 16) ? "ja" : nullptr, text, length);

  if (!d.text || d.text[d.byte_length] != 0 || d.byte_length > length) __builtin_trap();
  if (d.character_count < 0 || d.character_count > d.byte_length) __builtin_trap();
  if (d.byte_length > 0 && ((i32)d.codepoints.count != d.character_count ||
                            (i32)d.character_bounds.count != d.character_count ||
                            (i32)d.line_breaks.count != d.byte_length || d.word_breaks.count != d.line_breaks.count))
    __builtin_trap();
  for (u32 c = 0; c < d.codepoints.count; ++c)
    if (d.codepoints.items[c] > 0x10FFFF) __builtin_trap();
  for (i32 c = 0; c < d.character_count; ++c)
    if (d.line_breaks.items[c] > 3 || d.word_breaks.items[c] > 2) __builtin_trap();
  for (const TextAttr& r : d.attrs) {
    if (r.span == 0) continue;
    // Markup runs lie inside the shown text's characters.
    if (r.start < 0 || r.length < 0 || r.start + r.length > d.character_count) __builtin_trap();
    if ((r.name == vorn::core::id32("size") || r.name == vorn::core::id32("header")) &&
        !(r.number >= 0 && r.number <= 65536))
      __builtin_trap();
  }
  const u32 version = d.content_version;
  text::build_content(&d, a, presets, defs, nullptr, text, length);
  if (d.content_version != version) __builtin_trap();
  if (d.text) a->deallocate(d.text);
  return 0;
}
