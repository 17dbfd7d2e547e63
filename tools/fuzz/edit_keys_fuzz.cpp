// Edit buffers: any starting bytes and any list of keys, insertions, clicks, compositions and
// cursor operations (the script of vorn.edit.tests.h) never read past the text, keep the
// cursors inside it and the undo store consistent, and never leave the first cursor inside a
// UTF-8 sequence after a key or an insertion. No renderer runs: the render text below lays the
// text out in a fixed grid (one unit per character, one per line, zero width for line breaks
// and control bytes), so rows, points and columns have geometry to walk.
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/edit/vorn.edit.tests.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

struct GridText {
  std::vector<u8> bytes;
  std::vector<i32> line_of;    // per character
  std::vector<f32> column_of;  // per character
  std::vector<f32> width_of;   // per character
  std::vector<i32> line_first; // first character of each line
  i32 lines = 0;

  void lay_out() {
    line_of.clear();
    column_of.clear();
    width_of.clear();
    line_first.assign(1, 0);
    i32 line = 0;
    f32 column = 0;
    const i32 n = (i32)bytes.size();
    for (i32 i = 0; i < n;) {
      const u8 c = bytes[(size_t)i];
      const i32 len = std::min(vorn::edit::core::lead_length(c), n - i);
      line_of.push_back(line);
      column_of.push_back(column);
      const f32 w = c == '\n' || c < 0x20 ? 0.0f : 1.0f;
      width_of.push_back(w);
      column += w;
      i += len;
      if (c == '\n' && i < n) {
        ++line;
        column = 0;
        line_first.push_back((i32)line_of.size());
      }
    }
    lines = n ? line + 1 : 0;
  }
};

GridText g_text;

}  // namespace

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
namespace vorn::render::text {

void set_enable_markup(Text, bool) {}
void set_keep_layout(Text, bool) {}
void set_text_buffer(Text text, const char* bytes, i32 length) {
  if (text != 1) return;
  g_text.bytes.assign((const u8*)bytes, (const u8*)bytes + length);
}
bool commit(Text text) {
  if (text != 1) return false;
  g_text.lay_out();
  return true;
}
glm::vec4 get_character_bounds(Text text, i32 index) {
  if (text != 1 || index < 0 || index >= (i32)g_text.line_of.size()) return glm::vec4(0);
  return glm::vec4(g_text.column_of[(size_t)index], -(f32)g_text.line_of[(size_t)index] - 1, g_text.width_of[(size_t)index], 1);
}
f32 get_line_offset(Text text, i32 line) { return text == 1 && line >= 0 && line < g_text.lines ? (f32)line : -1.0f; }
f32 get_line_pitch(Text text) { return text == 1 ? 1.0f : 0.0f; }
bool get_row(Text text, i32 row, i32& first, i32& count, glm::vec4& bounds) {
  if (text != 1 || row < 0 || row >= g_text.lines) return false;
  first = g_text.line_first[(size_t)row];
  const i32 end = row + 1 < g_text.lines ? g_text.line_first[(size_t)row + 1] : (i32)g_text.line_of.size();
  count = end - first;
  bounds = glm::vec4(0, -(f32)row - 1, (f32)count, 1);
  return true;
}
i32 get_row_of(Text text, i32 character) {
  return text == 1 && character >= 0 && character < (i32)g_text.line_of.size() ? g_text.line_of[(size_t)character] : -1;
}

}  // namespace vorn::render::text
#endif  // VORN_FUZZ_IN_ENGINE

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  g_text = GridText{};
  const vorn::edit::Buffer b = vorn::edit::create(1);
  const std::string broke = vorn::edit::testing::run_script(b, bytes.data(), bytes.size());
  vorn::edit::destroy(b);
  if (!broke.empty()) {
    fprintf(stderr, "edit-keys: %s\n", broke.c_str());
    __builtin_trap();
  }
  return 0;
}
