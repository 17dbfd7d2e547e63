#pragma once

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

// Inline markup: **bold**, *italic*, `code`, "# headers", $icon names and [text](key=value
// ...) spans, with backslash escapes. Parsing gives the plain text and attribute spans over
// its code points. Tag keys and values are interned ids.
namespace vorn::strings {

constexpr i32 kMarkupMaxTags = 32;

struct MarkupTag {
  ID32 key_id;
  ID32 value_id;
};

struct MarkupAttr {
  i32 start;
  i32 count;
  i32 tag_count;
  MarkupTag tags[kMarkupMaxTags];
};

// Setting whose text names the default icon font.
constexpr ID32 kIconFontSetting = 0x3D7849DFu;
constexpr const char* kDefaultIconFont = "icons: font/icons";

// A negative length reads up to the zero byte. False for malformed brackets; the outputs
// then hold what was produced so far. A span keeps its first 32 tags.
bool markup_parse(const char* text, i32 length, vn::Array<char>& out, vn::Array<MarkupAttr>& attrs);
void strip_markup(const char* text, i32 length, vn::Array<char>& out);

// The icon's character as UTF-8 (zero-padded to 32 bytes) and its font; false for an
// unknown icon or a malformed icon setting.
bool icon_lookup(const char* name, char out[32], ID32* font);
// Copies the text with each $name of a known icon replaced by its character.
void icons_apply(const char* text, i32 length, vn::Array<char>& out);
// Names may start with '$'. Null / -1 for an unknown icon.
const char* icons_font(const char* name);
i32 icon_codepoint(const char* name);

}  // namespace vorn::strings
