#version 450
// 36 vertices (12 triangles) of a cube of side 1 around the origin.
layout(local_size_x = 64) in;
layout(std140) buffer TestStreamIn { vec4 pos[]; } data;
const int kCorners[36] = int[36](0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3);
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= 36u) return;
  int c = kCorners[i];
  data.pos[i] = vec4((c & 1) != 0 ? 0.5 : -0.5, (c & 2) != 0 ? 0.5 : -0.5, (c & 4) != 0 ? 0.5 : -0.5, 1.0);
}
