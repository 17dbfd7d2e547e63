// Inline markup: any bytes parse (or are refused) without reading past the text, and every
// attribute span lies inside the plain text's code points. The icon forms run against two
// icons defined in the settings.
#include <cstring>
#include <string>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.markup.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

void set_text(const char* key, const char* value) {
  vorn::settings::set_string(vorn::core::id32(key), value, strlen(value), false);
}

// Code points of the plain text, stepped the way the parser writes them: a lead byte and the
// bytes its form announces (one byte for a stray continuation byte), cut at the end.
int code_points(const vn::Array<char>& text) {
  int n = 0;
  for (u64 i = 0; i < text.count; ++n) {
    u8 c = (u8)text.items[i];
    u64 len = (c & 0xF8) == 0xF0 ? 4 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xE0) == 0xC0 ? 2 : 1;
    i += len < text.count - i ? len : text.count - i;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  vorn::settings::init();
  set_text("icon.test.dot", "\\ue000");
  set_text("icon.test.icon_font", "icons: font/test");
  set_text("icon.bad", "\\uzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::strings;
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  const char* text = (const char*)bytes.data();

  vn::Array<char> out{vn::default_allocator(), 1};
  vn::Array<MarkupAttr> attrs{vn::default_allocator(), 4};
  (void)markup_parse(text, (i32)size, out, attrs);
  int points = code_points(out);
  for (u64 a = 0; a < attrs.count; ++a) {
    const MarkupAttr& attr = attrs.items[a];
    if (attr.start < 0 || attr.count < 0 || attr.start + attr.count > points) __builtin_trap();
    if (attr.tag_count < 0 || attr.tag_count > kMarkupMaxTags) __builtin_trap();
  }
  vn::Array<char> iconed{vn::default_allocator(), 1};
  icons_apply(text, (i32)size, iconed);

  // The zero-terminated form (length -1) stops at the first zero byte.
  std::vector<uint8_t> terminated = vorn::fuzz::copy(data, size, true);
  vn::Array<char> out2{vn::default_allocator(), 1};
  vn::Array<MarkupAttr> attrs2{vn::default_allocator(), 4};
  markup_parse((const char*)terminated.data(), -1, out2, attrs2);
  std::string name((const char*)terminated.data());
  char glyph[32];
  vorn::ID32 font = 0;
  (void)icon_lookup(name.c_str(), glyph, &font);
  (void)icons_font(name.c_str());
  (void)icon_codepoint(name.c_str());

  return 0;
}
