#version 450
// Slots 0 to 31: red i / 255, alpha 1. Slots 32 and up stay as the buffer was made.
layout(local_size_x = 64) in;
layout(std140) buffer TestPersistIn { vec4 value[]; } data;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < 32u) data.value[i] = vec4(float(i) / 255.0, 0.0, 0.0, 1.0);
}
