#pragma once

// The model hierarchy of an FBX file (text or binary), read from its connections before the
// parser sees the file: the parser follows model-to-model links by recursion, so a model that
// is its own ancestor, or a chain deeper than the stack holds, would take the process down.

#include <string>

#include "core/runtime/core/vn/types.h"

namespace vorn::mesh {

// Model chains may be at most this deep (real rigs stay far below).
constexpr u32 kFbxMaxModelDepth = 1024;

// False, with why in `why`, when the model links of the file's bytes loop or nest deeper than
// kFbxMaxModelDepth. Bytes this check cannot read (neither form, or a binary file whose records
// overrun it) pass: the parser refuses them itself.
bool fbx_model_links_sound(const u8* bytes, u64 size, std::string* why);

}  // namespace vorn::mesh
