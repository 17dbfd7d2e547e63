#include <cstdio>
#include <string>

#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "shader_compiler/driver/emslc.cli.h"

namespace vorn::runtime::game::bind {

// `vorn --zede ...` compiles shaders and exits before the runtime starts (no window, no project);
// a command line the runtime would answer with the usage alone gets it here, before anything
// starts.
int app_main(int argc, char** argv) {
  if (emslc::is_command_line_compile(argc, argv)) return emslc::command_line_main(argc, argv);
  std::string usage;
  if (vorn::runtime::usage_answer(argc, argv, usage)) {
    fwrite(usage.data(), 1, usage.size(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  return vorn::engine::run(argc, argv);
}

}  // namespace vorn::runtime::game::bind

int main(int argc, char** argv) { return vorn::runtime::game::bind::app_main(argc, argv); }
