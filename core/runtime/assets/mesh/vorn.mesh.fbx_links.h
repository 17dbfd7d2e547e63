#pragma once

// Checks of an FBX file made before the parser sees it. The model hierarchy (text or binary),
// read from its connections: the parser follows model-to-model links by recursion, so a model
// that is its own ancestor, or a chain deeper than the stack holds, would take the process
// down. The array claims: the parser sizes an array's buffer from its claimed count before
// reading its values, so a few bytes could claim gigabytes.

#include <string>

#include "core/runtime/core/vn/types.h"

namespace vorn::mesh {

// Model chains may be at most this deep (real rigs stay far below).
constexpr u32 kFbxMaxModelDepth = 1024;

// False, with why in `why`, when the model links of the file's bytes loop or nest deeper than
// kFbxMaxModelDepth. Bytes this check cannot read (neither form, or a binary file whose records
// overrun it) pass: the parser refuses them itself.
bool fbx_model_links_sound(const u8* bytes, u64 size, std::string* why);

// Deflate gives at most this many bytes out per byte in (a run of longest matches, two bits
// each).
constexpr u64 kDeflateMaxRatio = 1032;

// False, with why in `why`, when an array claims more than its bytes can hold. Binary: a raw
// array whose stored length is not its count's, a deflated one that would inflate past
// kDeflateMaxRatio times its stream, or any claim past 4 GiB (the parser's 32-bit length);
// records this check cannot read pass (the parser refuses them). Text: "*N {" whose braces
// hold fewer than 2N - 1 bytes (N values and their commas).
bool fbx_arrays_sound(const u8* bytes, u64 size, std::string* why);

}  // namespace vorn::mesh
