#pragma once
// The program bounds every target shares, checked before any back end runs: no
// recursion, constant indices inside their array, array sizes above zero,
// swizzles of at most four components, colour outputs inside the targets' range,
// parameter counts, the element count of one array, struct or local, and the
// elements a shader's struct literals zero.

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
// The elements the struct literals of one shader zero in all (a literal zeroes every element of
// its struct before its fields are set): the GLSL back end spells each element out, and the
// GLSL and HLSL compilers take some 20 to 35 MB for each 65,536 of them.
constexpr int64_t kMaxZeroedElements = 4 * kMaxArrayLength;

// Errors in declaration and walk order: parameter counts, zero-sized and oversized
// records and locals, constant indices, swizzles and colour outputs per function, then
// the struct literal that takes the shader past its zeroed elements, then one report per
// recursive cycle at its first function.
void check_program_bounds(const Node& module, std::vector<Diagnostic>& diagnostics);

}  // namespace emslc
