#version 450
// The lower left half of the target: (-1,-1), (1,-1), (-1,1); its long edge runs corner to corner.
void main() {
  vec2 corner = vec2(float(gl_VertexID == 1), float(gl_VertexID == 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
