#version 450
// Green over one 8 x 8 group.
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8) uniform writeonly image2D p_tex;
void main() { imageStore(p_tex, ivec2(gl_GlobalInvocationID.xy), vec4(0.0, 1.0, 0.0, 1.0)); }
