#pragma once

// Block-row fields that bindings read and write by name. A field the row's type lacks, an array
// field, or (with kinds given) a field of another kind answers -1, and the binding skips it.

#include <cstring>

#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script {

inline i32 row_field(vorn::blocks::BlockStruct b, const char* name) {
  i32 f = vorn::blocks::get_field_index(b, core::hash_32(name, strlen(name)));
  return f >= 0 && !vorn::blocks::field_is_array(b, f) ? f : -1;
}

inline i32 row_field(vorn::blocks::BlockStruct b, const char* name, vorn::blocks::BlockFieldType kind, vorn::blocks::BlockFieldType alt) {
  i32 f = row_field(b, name);
  if (f < 0) return -1;
  vorn::blocks::BlockFieldType t = vorn::blocks::field_type(b, f);
  return t == kind || t == alt ? f : -1;
}

}  // namespace vorn::script
