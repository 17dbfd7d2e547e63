#version 450
// Pixel n of the first row: red from weights[n] of element n, times the tint's red.
layout(local_size_x = 8, local_size_y = 8) in;
layout(std140) uniform TestConstantsIn { ivec2 size; vec4 color; } constants;
struct TestArrayRow { float weights[4]; vec4 tint; };
layout(std140) buffer TestArrayBlockIn { TestArrayRow rows[]; } data;
layout(rgba8) uniform writeonly image2D p_tex;
void main() {
  ivec2 at = ivec2(gl_GlobalInvocationID.xy);
  if (at.x >= constants.size.x || at.y >= constants.size.y || at.x >= 4) return;
  imageStore(p_tex, at, vec4(data.rows[at.x].weights[at.x] * data.rows[at.x].tint.r, 0.0, 0.0, 1.0));
}
