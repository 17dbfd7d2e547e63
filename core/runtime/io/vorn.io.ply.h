#pragma once

// PLY files (ascii, binary little and big endian): the header, and chosen properties of one
// element read as numbers.

#include "core/runtime/core/vn/array.h"

namespace vorn::io::ply {

enum Type : u8 { kInvalid = 0, kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kFloat32, kFloat64 };

// "char", "uchar", "short", "ushort", "int", "uint", "float", "double", or "invalid".
const char* type_name(Type type);
u32 type_size(Type type);

struct Property {
  char name[64];
  Type type;        // the value type (the item type of a list)
  Type count_type;  // kInvalid unless a list
};

struct Element {
  char name[64];
  u64 count;
  u32 first_property;  // into Header::properties
  u32 property_count;
};

struct Header {
  bool binary = false;
  bool big_endian = false;
  vn::Array<Element> elements;
  vn::Array<Property> properties;
  vn::Array<char*> comments;  // owned (free())
  vn::Array<char*> info;      // owned (free())
  u64 body_offset = 0;
  char error[160] = {};  // why the last parse_header or read_properties failed

  explicit Header(vn::Allocator* a) : elements(a), properties(a), comments(a), info(a) {}
  ~Header();
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;
};

// False when the bytes do not start with a well-formed header, or when the element counts ask
// for more values than the bytes after the header can hold; `out.error` says why.
bool parse_header(const void* data, u64 size, Header& out);

// Appends the named properties of every item of the element, interleaved in file order. False
// (nothing appended, `header.error` set) when a name is missing, is a list, or the body is short
// or malformed.
bool read_properties(const void* data, u64 size, Header& header, const char* element,
                     const char* const* names, u32 name_count, vn::Array<double>& out);

}  // namespace vorn::io::ply
