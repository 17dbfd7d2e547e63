#pragma once

// Shader containers ("DXBC", shader model 4 and 5 token streams) checked before a Direct3D 12
// pipeline call hands them to the shader translator, which trusts them: the header and its
// checksum, every chunk's place and size, the signatures, and the token stream instruction by
// instruction (lengths, operand tokens, index forms, registers within what was declared). Only a
// small, fully checked subset of the tokenized program format passes (see docs/dx12.md); anything
// else is refused with a reason. No renderer and no translator behind it (the fuzz target links
// this alone).

#include <string>

#include "core/runtime/core/vn/types.h"

namespace vorn::render::dxbc {

// The container's checksum: MD5 rounds over bytes[20..size) with the container's own last block.
void checksum(const u8* bytes, u64 size, u32 out[4]);

// A program's type, the high half of its version token.
constexpr u32 kProgramPixel = 0, kProgramVertex = 1, kProgramGeometry = 2, kProgramCompute = 5;

// The container's own size (the word at byte 24) once it passes, else 0 with `why` (one line,
// "... at byte N" where a place is known). A passing container's program type (one of the
// kinds below; a geometry program is refused) goes to `program` where one is given.
u32 check_container(const u8* bytes, u64 size, std::string& why, u32* program = nullptr);

}  // namespace vorn::render::dxbc
