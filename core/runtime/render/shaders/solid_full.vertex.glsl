#version 450
// A float4 position through the draw's model-view-projection matrix.
layout(std140) uniform DrawIn { mat4 mvp; mat4 world; mat4 normal; } draw;
layout(location = 0) in vec4 v_in_position;
void main() { gl_Position = draw.mvp * v_in_position; }
