#pragma once
// The program bounds every target shares, checked before any back end runs: no
// recursion, constant indices inside their array, array sizes above zero,
// swizzles of at most four components, colour outputs inside the targets' range,
// parameter counts and the element count of one array, struct or local.

#include <cstdint>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// Longer arrays (and records holding more elements in all) would be written element by
// element (literals, zeroed locals, instanced copies) into text and byte offsets no target
// compiles; no device takes such an array either.
constexpr int64_t kMaxArrayLength = 65536;
// The fewest parameters a target allows a function (WGSL's bound).
constexpr int64_t kMaxParameters = 255;
// Colour targets 0 to 7: every target's guaranteed number of colour outputs.
constexpr int64_t kColorOutputs = 8;

// Errors in declaration and walk order: parameter counts, zero-sized and oversized
// records and locals, constant indices, swizzles and colour outputs per function, then
// one report per recursive cycle at its first function.
void check_program_bounds(const Node& module, std::vector<Diagnostic>& diagnostics);

}  // namespace emslc
