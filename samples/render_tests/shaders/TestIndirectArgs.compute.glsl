#version 450
// Two draw records (count, instances, first, base instance): vertices 0-5, then 6-11; a count of 1.
layout(local_size_x = 1) in;
layout(std140) buffer TestDrawArgsIn { uvec4 args[]; } args;
layout(std140) buffer TestDrawCountIn { uvec4 count[]; } counts;
void main() {
  args.args[0] = uvec4(6u, 1u, 0u, 0u);
  args.args[1] = uvec4(6u, 1u, 6u, 0u);
  counts.count[0] = uvec4(1u, 0u, 0u, 0u);
}
