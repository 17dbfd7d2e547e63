#pragma once

#include "core/runtime/core/vn/types.h"

namespace vorn::runtime {

// Builds the process logger "vorn" and its sinks from the joined command line.
void setup_logging(const char* command_line);

void init(int argc, char** argv, const char* command_line);
void destroy();

// Runtime status.
void scan_run_tests(const char* command_line);
bool run_tests_requested();
const char* run_tests_filter();
void quit(int exit_code);
bool quitting();
int exit_code();

}  // namespace vorn::runtime

namespace vorn::engine {

int run(int argc, char** argv);
int main(int argc, char** argv);
void shutdown();

}  // namespace vorn::engine
