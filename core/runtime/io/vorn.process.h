#pragma once

// Child processes: started with an argument vector (never through a shell), their standard
// input, output and error offered as streams (vorn.stream.h), or run to completion in one
// call. Handles are 32-bit; operations on a handle that is not live return 0, false or
// null. Main thread only.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::process {

// Modes of a standard stream of the child.
enum : u8 {
  kInherit = 0,   // the engine's own
  kNone = 1,      // empty input, discarded output
  kPipe = 2,      // a pipe to the engine
  kRedirect = 3,  // redirection to a caller's stream: none can be given, so the start fails
};

struct Options {
  const char* cwd = nullptr;  // null keeps the engine's
  u8 stdin = kNone;
  u8 stdout = kPipe;
  u8 stderr = kInherit;      // used only without stderr_to_stdout
  bool stderr_to_stdout = false;
  bool background = false;   // the child starts in its own session
};

struct Process {
  u32 handle = 0;
  i32 pid = 0;
  bool ended = false;  // reaped; exit_code holds its code
  i32 exit_code = 0;
  int fds[3] = {-1, -1, -1};  // engine ends of the pipes not yet handed to a stream
  u32 input = 0;
  u32 output = 0;
  u32 errors = 0;
};

// Exit code reported when a child could not be started or gave none.
constexpr i32 kNoExitCode = -255;
// A child ended by a signal reports minus the signal number (SIGKILL: -9).

// The block type of process options, and its field and mode ids.
constexpr ID32 kProcessBlock = core::id32("vorn: io/process.block");
constexpr ID32 kFieldArgs = 0x9d0aa73cu;
constexpr ID32 kFieldCwd = 0x1a51e941u;
constexpr ID32 kFieldStdin = 0xa4db129du;
constexpr ID32 kFieldStdout = 0x3b7f5ca6u;
constexpr ID32 kFieldStderr = 0xb1da39f5u;
constexpr ID32 kFieldStderrToStdout = 0x8255d3dfu;
constexpr ID32 kFieldBackground = 0x4babd89du;
constexpr ID32 kModeInherited = 0xaf3566e1u;
constexpr ID32 kModeIgnore = 0x7e3f1843u;
constexpr ID32 kModePipe = 0xf81d19f9u;
constexpr ID32 kModeRedirect = 0x173b3eb1u;

void init();
void ensure();
// Frees every record; running children are not killed.
void shutdown();
bool initialized();

// 0 when the child was not started (an empty list, a null first argument, or a failed
// start, which is logged). Arguments are read up to the first null.
u32 create(const Options& options, const vn::Array<const char*>& args);
// Options from the first row of a "vorn: io/process.block" block (its defaults row when it
// has none).
u32 create_from(blocks::BlockStruct block);
// Runs the child to its end with its standard output piped (standard error too when it is
// a pipe: drained and dropped) and returns the output, NUL-terminated, to be released with
// free_output. Null with size 0 and kNoExitCode when the child did not start.
char* run(const Options& options, const vn::Array<const char*>& args, i64* out_size, i32* out_exit_code);
char* run_from(blocks::BlockStruct block, i64* out_size, i32* out_exit_code);
void free_output(char* output);

bool valid(u32 handle);
bool running(u32 handle);
// True once the child has ended (its code is stored); block waits for it.
bool wait(u32 handle, bool block, i32* out_exit_code);
i64 pid(u32 handle);
// Streams of the child's pipes, made on the first call; 0 when that pipe was not asked for.
// Closing the input stream closes the pipe, so a child reading to the end of its input ends.
u32 input(u32 handle);
u32 output(u32 handle);
u32 errors(u32 handle);
// SIGKILL when force, else SIGTERM; false for an invalid handle or a child already reaped.
bool kill(u32 handle, bool force);
// Closes the process's streams and frees the handle; a running child goes on and is reaped
// once it ends.
void destroy(u32 handle);

// Runs argv[0] (a path, not searched) with argv, its input empty, its output and errors the
// engine's and no other file of the engine open, and waits at most `seconds` for it: past that
// it is killed (SIGKILL) and *timed_out set. Answers its exit code, minus the signal that ended
// it, or kNoExitCode when it could not start (logged). Needs no handle: any thread may call it.
i32 run_bounded(const char* const* argv, double seconds, bool* timed_out);

// Reaps ended children that the engine let go of (runs on the frame's internal section).
void tick(double dt);
// Children let go of and not yet reaped.
i32 detached_count();

}  // namespace vorn::process
