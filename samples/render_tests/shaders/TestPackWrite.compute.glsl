#version 450
// Elements 0 to 3: scale 1, colour white.
layout(local_size_x = 4) in;
layout(std140) uniform TestConstantsIn { ivec2 size; vec4 color; } constants;
struct TestPackRow { float scale; vec4 color; };
layout(std140) buffer TestPackAIn { TestPackRow rows[]; } data;
void main() {
  uint i = gl_GlobalInvocationID.x;
  data.rows[i].scale = 1.0;
  data.rows[i].color = vec4(1.0);
}
