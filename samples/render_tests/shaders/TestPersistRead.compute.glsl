#version 450
// Pixel i (rows from the top, the constants' width per row) copies slot i.
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform TestConstantsIn { ivec2 size; vec4 color; } constants;
layout(std140) buffer TestPersistIn { vec4 value[]; } data;
layout(rgba8) uniform writeonly image2D p_tex;
void main() {
  ivec2 at = ivec2(gl_GlobalInvocationID.xy);
  if (at.x >= constants.size.x || at.y >= constants.size.y) return;
  imageStore(p_tex, at, data.value[at.y * constants.size.x + at.x]);
}
