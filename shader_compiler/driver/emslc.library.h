#pragma once
// The compiled shader library file ("EMSLMETA", version 3) and its writer. One file holds a
// source's input blocks (fields grouped by resource kind, metas) and, per compile target, the
// functions sorted by name with their metas, inputs, resources and code. Every integer is a
// little-endian i32 and every text or byte block is padded to 4 bytes, so each i32 of the file
// is 4-aligned. The renderer's reader is core/runtime/render/vorn.render.library.h.

#include <cstdint>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"

namespace emslc {

constexpr int32_t kLibraryVersion = 3;

// The whole file for `module` (a parsed module root) and the targets of one run, in target
// order. Throws std::bad_variant_access for a malformed tree, std::length_error for a text or
// list that an i32 cannot count.
std::vector<uint8_t> write_library(const Node& module, const std::vector<TargetResult>& targets);

}  // namespace emslc
