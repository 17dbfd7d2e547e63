// libFuzzer entry over the command line of `vorn --zede` (`emslc::parse_command_line`): the
// input's parts between zero bytes are the arguments. Parsing refuses with a reason or gives
// options that name one input, and parsing the same arguments again gives the same options.
#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.cli.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own scheduler when linked with it
// The compiler's target threads are sized by the task scheduler, which this program leaves out.
namespace vorn::tasks::sched {
uint32_t processor_count() { return 1; }
}  // namespace vorn::tasks::sched
#endif  // VORN_FUZZ_IN_ENGINE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back((char)data[i]);
    }
  }
  if (size) args.push_back(arg);
  emslc::CommandLineOptions options, again;
  std::string error, error_again;
  const bool parsed = emslc::parse_command_line(args, options, error);
  if (parsed == !error.empty()) __builtin_trap();  // a reason exactly when refused
  if (parsed != emslc::parse_command_line(args, again, error_again) || error != error_again) __builtin_trap();
  if (parsed && (options.input != again.input || options.targets != again.targets ||
                 options.imports != again.imports || options.verbosity != again.verbosity))
    __builtin_trap();
  return 0;
}
