#version 450
// A float4 position through the draw's world matrix and the view's view-projection.
layout(std140) uniform DrawIn { mat4 world; } draw;
layout(std140) uniform ViewIn {
  mat4 projection;
  mat4 inverse_projection;
  mat4 view;
  mat4 view_projection;
  mat4 inverse_view;
  mat4 prev_view;
  mat4 prev_projection;
  vec4 camera_position;
  vec4 region;
  vec4 viewport;
  vec2 fov;
  vec2 near_far;
  vec4 data[4];
  vec2 backbuffer_size;
  uint flags;
} view;
layout(location = 0) in vec4 v_in_position;
void main() { gl_Position = view.view_projection * draw.world * v_in_position; }
