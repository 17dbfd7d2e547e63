#include "core/runtime/io/vorn.io.ply.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/strings/vorn.strings.h"

namespace vorn::io::ply {

namespace {

struct TypeInfo {
  const char* name;
  const char* alias;
  u32 size;
};

constexpr TypeInfo kTypes[] = {{"invalid", "invalid", 0}, {"char", "int8", 1},    {"uchar", "uint8", 1},
                               {"short", "int16", 2},     {"ushort", "uint16", 2}, {"int", "int32", 4},
                               {"uint", "uint32", 4},     {"float", "float32", 4}, {"double", "float64", 8}};

Type parse_type(const char* word) {
  for (u32 i = 1; i < sizeof(kTypes) / sizeof(kTypes[0]); ++i)
    if (strcmp(word, kTypes[i].name) == 0 || strcmp(word, kTypes[i].alias) == 0) return (Type)i;
  return kInvalid;
}

// Splits one header line into at most 8 words (NUL-terminated in place).
int split_words(char* line, char** words, int max) {
  int n = 0;
  char* p = line;
  while (*p && n < max) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (!*p) break;
    words[n++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    if (*p) *p++ = 0;
  }
  return n;
}

bool fail(Header& header, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(header.error, sizeof header.error, format, args);
  va_end(args);
  return false;
}

// The fewest body bytes that `count` items of the element take: a binary value takes its
// size (a list at least its count), a text value at least one character and a separator. An
// element without properties still costs a byte per item, so that no count goes unchecked.
// False when the sum overflows.
bool element_min_bytes(const Header& header, const Element& e, u64& out) {
  u64 per_item = 0;
  for (u32 k = 0; k < e.property_count; ++k) {
    const Property& prop = header.properties.items[e.first_property + k];
    per_item += header.binary ? type_size(prop.count_type != kInvalid ? prop.count_type : prop.type) : 2;
  }
  if (per_item == 0) per_item = 1;
  return !__builtin_mul_overflow(e.count, per_item, &out);
}

void copy_name(char (&out)[64], const char* text) {
  size_t n = strlen(text);
  if (n > 63) n = 63;
  memcpy(out, text, n);
  out[n] = 0;
}

// Reads values from the body, binary or ascii.
struct Reader {
  const u8* p;
  const u8* end;
  bool binary;
  bool big_endian;
  bool failed = false;

  double read(Type type) {
    if (failed) return 0.0;
    if (!binary) return read_text(type);
    u32 size = type_size(type);
    if (size == 0 || (u64)(end - p) < size) {
      failed = true;
      return 0.0;
    }
    u8 b[8];
    for (u32 i = 0; i < size; ++i) b[i] = big_endian ? p[size - 1 - i] : p[i];
    p += size;
    switch (type) {
      case kInt8: return (double)(i8)b[0];
      case kUint8: return (double)b[0];
      case kInt16: { i16 v; memcpy(&v, b, 2); return v; }
      case kUint16: { u16 v; memcpy(&v, b, 2); return v; }
      case kInt32: { i32 v; memcpy(&v, b, 4); return v; }
      case kUint32: { u32 v; memcpy(&v, b, 4); return v; }
      case kFloat32: { float v; memcpy(&v, b, 4); return v; }
      case kFloat64: { double v; memcpy(&v, b, 8); return v; }
      default: failed = true; return 0.0;
    }
  }

  double read_text(Type type) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    if (p >= end) {
      failed = true;
      return 0.0;
    }
    char word[64];
    u32 n = 0;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
      if (n < sizeof(word) - 1) word[n++] = (char)*p;
      ++p;
    }
    word[n] = 0;
    char* stop = nullptr;
    double v = type == kFloat32 || type == kFloat64 ? strtod(word, &stop) : (double)strtoll(word, &stop, 10);
    if (!stop || *stop) failed = true;
    if (type == kFloat32) v = (double)(float)v;
    return v;
  }
};

}  // namespace

const char* type_name(Type type) { return (u32)type < sizeof(kTypes) / sizeof(kTypes[0]) ? kTypes[type].name : "invalid"; }
u32 type_size(Type type) { return (u32)type < sizeof(kTypes) / sizeof(kTypes[0]) ? kTypes[type].size : 0; }

Header::~Header() {
  for (char* c : comments) free(c);
  for (char* c : info) free(c);
}

bool parse_header(const void* data, u64 size, Header& out) {
  out.error[0] = 0;
  const char* text = (const char*)data;
  if (!data || size < 4 || memcmp(text, "ply", 3) != 0 || (text[3] != '\n' && text[3] != '\r'))
    return fail(out, "not a PLY file (it does not start with a `ply` line)");
  u64 at = 0;
  u32 line_number = 0;
  bool format_seen = false;
  Element* element = nullptr;
  while (at < size) {
    ++line_number;
    u64 line_end = at;
    while (line_end < size && text[line_end] != '\n') ++line_end;
    if (line_end >= size) return fail(out, "the header has no `end_header` line");
    u64 length = line_end - at;
    char line[1024];
    if (length >= sizeof(line)) return fail(out, "header line %u is longer than %u bytes", line_number, (u32)sizeof(line) - 1);
    memcpy(line, text + at, length);
    line[length] = 0;
    at = line_end + 1;
    char* words[8];
    if (strncmp(line, "comment", 7) == 0 && (line[7] == ' ' || line[7] == 0 || line[7] == '\r')) {
      char* rest = line[7] ? line + 8 : line + 7;
      size_t n = strlen(rest);
      if (n && rest[n - 1] == '\r') rest[n - 1] = 0;
      vn::array::push(out.comments, vorn::strings::dup(rest));
      continue;
    }
    if (strncmp(line, "obj_info", 8) == 0 && (line[8] == ' ' || line[8] == 0 || line[8] == '\r')) {
      char* rest = line[8] ? line + 9 : line + 8;
      size_t n = strlen(rest);
      if (n && rest[n - 1] == '\r') rest[n - 1] = 0;
      vn::array::push(out.info, vorn::strings::dup(rest));
      continue;
    }
    int n = split_words(line, words, 8);
    if (n == 0) continue;
    if (strcmp(words[0], "ply") == 0) continue;
    if (strcmp(words[0], "end_header") == 0) {
      out.body_offset = at;
      if (!format_seen) return fail(out, "the header has no `format` line");
      // Every count is weighed against the body before anything walks it.
      // (The last text value needs no separator after it.)
      u64 left = size - at;
      u64 room = out.binary ? left : left + 1;
      u64 need = 0;
      for (const Element& e : out.elements) {
        u64 bytes = 0;
        if (!element_min_bytes(out, e, bytes) || __builtin_add_overflow(need, bytes, &need) || need > room)
          return fail(out, "element `%s` has %llu items, more than the %llu bytes after the header can hold", e.name,
                      (unsigned long long)e.count, (unsigned long long)left);
      }
      return true;
    }
    if (strcmp(words[0], "format") == 0) {
      if (n < 2) return fail(out, "line %u: `format` needs a kind", line_number);
      if (strcmp(words[1], "ascii") == 0)
        out.binary = false;
      else if (strcmp(words[1], "binary_little_endian") == 0)
        out.binary = true, out.big_endian = false;
      else if (strcmp(words[1], "binary_big_endian") == 0)
        out.binary = true, out.big_endian = true;
      else
        return fail(out, "line %u: unknown format `%s`", line_number, words[1]);
      format_seen = true;
    } else if (strcmp(words[0], "element") == 0) {
      if (n < 3) return fail(out, "line %u: `element` needs a name and a count", line_number);
      char* stop = nullptr;
      errno = 0;
      unsigned long long count = strtoull(words[2], &stop, 10);
      if (!stop || *stop || words[2][0] == '-' || errno == ERANGE)
        return fail(out, "line %u: element count `%s` is not a number", line_number, words[2]);
      Element e{};
      copy_name(e.name, words[1]);
      e.count = count;
      e.first_property = (u32)out.properties.count;
      vn::array::push(out.elements, e);
      element = &out.elements.items[out.elements.count - 1];
    } else if (strcmp(words[0], "property") == 0) {
      if (!element) return fail(out, "line %u: a property before any element", line_number);
      Property prop{};
      if (n >= 5 && strcmp(words[1], "list") == 0) {
        prop.count_type = parse_type(words[2]);
        prop.type = parse_type(words[3]);
        copy_name(prop.name, words[4]);
        if (!prop.count_type || !prop.type || prop.count_type == kFloat32 || prop.count_type == kFloat64)
          return fail(out, "line %u: bad list types `%s %s`", line_number, words[2], words[3]);
      } else if (n >= 3) {
        prop.type = parse_type(words[1]);
        prop.count_type = kInvalid;
        copy_name(prop.name, words[2]);
        if (!prop.type) return fail(out, "line %u: unknown property type `%s`", line_number, words[1]);
      } else {
        return fail(out, "line %u: `property` needs a type and a name", line_number);
      }
      vn::array::push(out.properties, prop);
      element->property_count += 1;
    } else {
      return fail(out, "line %u: unknown header keyword `%s`", line_number, words[0]);
    }
  }
  return fail(out, "the header has no `end_header` line");
}

bool read_properties(const void* data, u64 size, Header& header, const char* element,
                     const char* const* names, u32 name_count, vn::Array<double>& out) {
  header.error[0] = 0;
  if (!data || header.body_offset > size) return fail(header, "the body is missing");
  if (name_count == 0 || name_count > 256) return fail(header, "%u properties asked for (1 to 256 can be)", name_count);
  const Element* target = nullptr;
  for (const Element& e : header.elements)
    if (strcmp(e.name, element) == 0) target = &e;
  if (!target) return fail(header, "no element `%s`", element);
  // Where each requested name sits among the element's properties.
  i32 slot_of[256];
  for (u32 i = 0; i < name_count; ++i) {
    slot_of[i] = -1;
    for (u32 k = 0; k < target->property_count; ++k) {
      const Property& prop = header.properties.items[target->first_property + k];
      if (strcmp(prop.name, names[i]) == 0 && prop.count_type == kInvalid) slot_of[i] = (i32)k;
    }
    if (slot_of[i] < 0 || slot_of[i] >= 256)
      return fail(header, "element `%s` has no plain property `%s`", element, names[i]);
  }
  Reader r{(const u8*)data + header.body_offset, (const u8*)data + size, header.binary, header.big_endian};
  u64 start = out.count;
  double item[256];
  for (const Element& e : header.elements) {
    bool wanted = &e == target;
    for (u64 i = 0; i < e.count && !r.failed; ++i) {
      for (u32 k = 0; k < e.property_count && !r.failed; ++k) {
        const Property& prop = header.properties.items[e.first_property + k];
        if (prop.count_type != kInvalid) {
          double count = r.read(prop.count_type);
          if (count < 0 || count > (double)size) {
            r.failed = true;
            break;
          }
          for (u64 c = 0; c < (u64)count && !r.failed; ++c) r.read(prop.type);
          continue;
        }
        double v = r.read(prop.type);
        if (wanted && k < 256) item[k] = v;
      }
      if (wanted && !r.failed)
        for (u32 n = 0; n < name_count; ++n) vn::array::push(out, item[slot_of[n]]);
    }
    if (wanted) break;
  }
  if (r.failed) {
    out.count = start;
    return fail(header, "the body is short or malformed at byte %llu",
                (unsigned long long)(r.p - (const u8*)data));
  }
  return true;
}

}  // namespace vorn::io::ply
