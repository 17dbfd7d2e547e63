#include <cstdio>
#include <string>

#include "core/runtime/assets/mesh/vorn.mesh.scene_child.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "shader_compiler/driver/emslc.cli.h"

namespace vorn::runtime::game::bind {

// `vorn --zede ...` compiles shaders and exits before the runtime starts (no window, no project);
// a command line the runtime would answer with the usage alone gets it here, before anything
// starts. `vorn --mesh-scene-read ...` is the engine's own child that reads one scene file
// through the library; the engine's scene reads go through such a child.
int app_main(int argc, char** argv) {
  if (vorn::mesh::scene_child_command(argc, argv)) return vorn::mesh::scene_child_main(argc, argv);
  if (emslc::is_command_line_compile(argc, argv)) return emslc::command_line_main(argc, argv);
  vorn::runtime::UsageAnswer usage;
  if (vorn::runtime::usage_answer(argc, argv, usage)) {
    FILE* to = usage.to_stderr ? stderr : stdout;
    fwrite(usage.text.data(), 1, usage.text.size(), to);
    return fflush(to) == 0 ? usage.exit_code : 1;
  }
  vorn::mesh::scene_child_install();
  return vorn::engine::run(argc, argv);
}

}  // namespace vorn::runtime::game::bind

int main(int argc, char** argv) { return vorn::runtime::game::bind::app_main(argc, argv); }
