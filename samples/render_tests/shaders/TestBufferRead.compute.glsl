#version 450
// The data block's colour (plus the constants' colour) over the constants' size.
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform TestConstantsIn { ivec2 size; vec4 color; } constants;
layout(std140) uniform TestColorIn { vec4 color; } data;
layout(rgba8) uniform writeonly image2D p_tex;
void main() {
  ivec2 at = ivec2(gl_GlobalInvocationID.xy);
  if (at.x >= constants.size.x || at.y >= constants.size.y) return;
  imageStore(p_tex, at, constants.color + data.color);
}
