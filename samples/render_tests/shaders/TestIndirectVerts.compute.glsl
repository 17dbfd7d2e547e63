#version 450
// Two squares of two triangles each: the left half of the target, then the right half.
layout(local_size_x = 16) in;
layout(std140) buffer TestStreamIn { vec4 pos[]; } data;
const vec2 kSquare[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= 12u) return;
  vec2 corner = kSquare[i % 6u];
  float left = i < 6u ? -1.0 : 0.0;
  data.pos[i] = vec4(left + corner.x, corner.y * 2.0 - 1.0, 0.0, 1.0);
}
