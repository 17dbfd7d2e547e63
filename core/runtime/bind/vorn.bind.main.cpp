#include "core/runtime/vorn.runtime.h"
#include "shader_compiler/driver/emslc.cli.h"

namespace vorn::runtime::game::bind {

// `vorn --zede ...` compiles shaders and exits before the runtime starts (no window, no project).
int app_main(int argc, char** argv) {
  if (emslc::is_command_line_compile(argc, argv)) return emslc::command_line_main(argc, argv);
  return vorn::engine::run(argc, argv);
}

}  // namespace vorn::runtime::game::bind

int main(int argc, char** argv) { return vorn::runtime::game::bind::app_main(argc, argv); }
