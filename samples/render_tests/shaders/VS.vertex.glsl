#version 450
in vec4 v_in_pos;
void main() { gl_Position = vec4(v_in_pos.xyz, 1.0); }
