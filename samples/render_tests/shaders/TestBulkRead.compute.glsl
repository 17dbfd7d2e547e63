#version 450
// Pixel i of the first row: the sum of element i's two halves.
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform TestConstantsIn { ivec2 size; vec4 color; } constants;
struct TestBulkRow { vec4 a; vec4 b; };
layout(std140) buffer TestBulkIn { TestBulkRow rows[]; } data;
layout(rgba8) uniform writeonly image2D p_tex;
void main() {
  ivec2 at = ivec2(gl_GlobalInvocationID.xy);
  if (at.x >= constants.size.x || at.y >= constants.size.y) return;
  imageStore(p_tex, at, data.rows[at.x].a + data.rows[at.x].b);
}
