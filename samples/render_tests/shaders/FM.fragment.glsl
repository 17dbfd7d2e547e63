#version 450
// Opaque red, reading the test basis's material block (one field of every material input type)
// and its two image inputs, so that every input stays bound.
layout(location = 0) out vec4 color;
layout(std140) uniform TestMaterialIn {
  float v_float;
  vec2 v_float2;
  vec4 v_float4;
  mat4 v_mat4;
  int v_int;
  ivec2 v_int2;
  ivec4 v_int4;
  uint v_uint;
  uvec2 v_uint2;
  uvec4 v_uint4;
  float v_float_array[3];
  vec2 v_float2_array[2];
  vec4 v_float4_array[2];
  int v_int_array[3];
  uint v_uint_array[3];
  mat4 v_mat4_array[2];
  uint v_image_flags;
  uint v_image_array_flags[2];
} material;
uniform sampler2D v_image;
uniform sampler2D v_image_array[2];
void main() {
  vec4 seen = material.v_float4 + texture(v_image, vec2(0.5)) + texture(v_image_array[1], vec2(0.5));
  color = vec4(1.0, 0.0, 0.0, 1.0) + 0.0 * seen;
}
