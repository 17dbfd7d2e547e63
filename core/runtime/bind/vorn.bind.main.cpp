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
  vorn::runtime::UsageAnswer usage;
  if (vorn::runtime::usage_answer(argc, argv, usage)) {
    FILE* to = usage.to_stderr ? stderr : stdout;
    fwrite(usage.text.data(), 1, usage.text.size(), to);
    return fflush(to) == 0 ? usage.exit_code : 1;
  }
  return vorn::engine::run(argc, argv);
}

}  // namespace vorn::runtime::game::bind

int main(int argc, char** argv) { return vorn::runtime::game::bind::app_main(argc, argv); }
