#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("process");

namespace {

using vorn::test::LogCapture;

char collected[256];
i64 collected_len = 0;

void collect(u32, const u8* bytes, i64 length, void*) {
  i64 room = (i64)sizeof(collected) - collected_len;
  i64 n = length < room ? length : room;
  if (n > 0) memcpy(collected + collected_len, bytes, (size_t)n);
  if (n > 0) collected_len += n;
}

void pump() {
  usleep(5000);
  vorn::stream::tick(0.0);
}

struct Args {
  vn::Array<const char*> list{vorn::io::alloc(), 8};
  Args(std::initializer_list<const char*> items) {
    for (const char* a : items) vn::array::push(list, a);
  }
};

vorn::process::Options piped_options() {
  vorn::process::Options o;
  o.cwd = nullptr;
  o.stdin = 1;
  o.stdout = 2;
  o.stderr = 0;
  o.stderr_to_stdout = false;
  o.background = false;
  return o;
}

// Waits for the child to end (bounded only against a hang); false when it did not.
bool wait_exit(u32 proc, i32& exitcode) {
  bool exited = false;
  vorn::test::wait_until([&] { return exited; },
                         [&] {
                           pump();
                           exited = vorn::process::wait(proc, false, &exitcode);
                         });
  return exited;
}

// The stream and process modules for one case.
struct Modules {
  Modules() {
    vorn::stream::init();
    vorn::process::init();
  }
  ~Modules() {
    vorn::process::shutdown();
    vorn::stream::shutdown();
  }
};

bool is_zombie(i32 pid) {
  std::string stat = vorn::io::testing::get("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

void spawn_case() {
  Modules m;
  using namespace vorn::process;
  collected_len = 0;
  Args args{"/bin/echo", "hello"};
  u32 proc = create(piped_options(), args.list);
  EXPECT("create returns a process", (uint32_t)proc != 0);
  u32 out = output(proc);
  EXPECT("output returns a stream", vorn::stream::valid(out));
  EXPECT("output returns the same stream again", output(proc) == out);
  EXPECT("no input pipe was asked for", input(proc) == 0 && errors(proc) == 0);
  vorn::stream::on_data(out, collect, nullptr);
  vorn::test::wait_until([&] { return !(collected_len < 5); }, pump);
  EXPECT("stdout delivers the output", collected_len >= 5 && memcmp(collected, "hello", 5) == 0);
  i32 exitcode = -255;
  bool exited = wait_exit(proc, exitcode);
  EXPECT("process exits with code zero", exited && exitcode == 0);
  EXPECT("an ended child is not running and keeps its code",
             !running(proc) && wait(proc, false, &exitcode) && exitcode == 0 && pid(proc) > 0);
  vorn::test::wait_until([&] { return !(vorn::stream::valid(out)); }, pump);
  EXPECT("the ended output stream keeps its handle", !vorn::stream::valid(out) && output(proc) == out);
  destroy(proc);
  EXPECT("process invalid after destroy", !valid(proc));
}

void run_case() {
  Modules m;
  using namespace vorn::process;
  Args args{"/bin/echo", "sync hello"};
  i64 size = 0;
  i32 exitcode = -1;
  char* out = run(piped_options(), args.list, &size, &exitcode);
  EXPECT("run returns output", out != nullptr && size >= 10);
  EXPECT("run output matches", out != nullptr && strncmp(out, "sync hello", 10) == 0);
  EXPECT("run exits with code zero", exitcode == 0);
  free_output(out);

  // The child fills its error pipe far past a pipe's size before writing its output.
  Options o = piped_options();
  o.stderr = 2;
  Args noisy{"/bin/sh", "-c", "head -c 1048576 /dev/zero >&2; echo done; exit 3"};
  out = run(o, noisy.list, &size, &exitcode);
  EXPECT("a child filling its error pipe cannot stall run",
             out && std::string(out, (size_t)size) == "done\n" && exitcode == 3);
  free_output(out);

  o.stderr = 0;
  o.stderr_to_stdout = true;
  Args both{"/bin/sh", "-c", "echo out; echo err >&2"};
  out = run(o, both.list, &size, &exitcode);
  EXPECT("stderr_to_stdout joins both in the output",
             out && std::string(out, (size_t)size) == "out\nerr\n");
  free_output(out);

  // Arguments reach the child as they are: no shell splits or expands them.
  Args literal{"/bin/echo", "a  b", "$HOME", "*", "; echo injected"};
  out = run(piped_options(), literal.list, &size, &exitcode);
  EXPECT("arguments are passed as a vector, never through a shell",
             out && std::string(out, (size_t)size) == "a  b $HOME * ; echo injected\n");
  free_output(out);

  o = piped_options();
  o.cwd = "/tmp";
  Args where{"/bin/pwd"};
  out = run(o, where.list, &size, &exitcode);
  EXPECT("the working directory is the child's", out && std::string(out, (size_t)size) == "/tmp\n");
  free_output(out);

  Args signalled{"/bin/sh", "-c", "kill -9 $$"};
  out = run(piped_options(), signalled.list, &size, &exitcode);
  EXPECT("a child killed by a signal reports minus the signal", out && exitcode == -SIGKILL);
  free_output(out);

  {
    LogCapture log(spdlog::level::trace);
    Args missing{"/no/such/program"};
    out = run(piped_options(), missing.list, &size, &exitcode);
    EXPECT("a program that cannot start gives no output and no exit code",
               out == nullptr && size == 0 && exitcode == kNoExitCode);
    EXPECT("the failed start is logged", log.has("vorn / process / create failed"));
  }
  free_output(nullptr);
}

// A bounded run from any thread: the code of an exit, minus the signal of a stop, a kill past
// the bound, no code for a program that cannot start.
void bounded_case() {
  using namespace vorn::process;
  struct Row {
    const char* what;
    const char* argv[4];
    double seconds;
    i32 code;
    bool timed_out;
  } rows[] = {
      {"an exit code comes back", {"/bin/sh", "-c", "exit 3", nullptr}, 60.0, 3, false},
      {"a child stopped by a signal answers minus the signal", {"/bin/sh", "-c", "kill -SEGV $$", nullptr}, 60.0, -SIGSEGV, false},
      {"a child past its bound is killed", {"/bin/sleep", "30", nullptr, nullptr}, 0.0, -SIGKILL, true},
      {"a program that cannot start has no code", {"/no/such/program", nullptr, nullptr, nullptr}, 60.0, kNoExitCode, false},
  };
  for (const Row& row : rows) {
    LogCapture log(spdlog::level::trace);
    bool timed_out = !row.timed_out;
    const i32 code = run_bounded(row.argv, row.seconds, &timed_out);
    EXPECT(row.what, code == row.code && timed_out == row.timed_out);
    if (row.code == kNoExitCode) EXPECT("the failed start is logged", log.has("vorn / process / create failed `/no/such/program`"));
  }
  i32 codes[2] = {1, 1};
  std::thread other([&] { codes[0] = run_bounded(rows[0].argv, 60.0, nullptr); });
  codes[1] = run_bounded(rows[0].argv, 60.0, nullptr);
  other.join();
  EXPECT("two threads run bounded children at once, each reaping its own", codes[0] == 3 && codes[1] == 3);
}

// The engine's own definition of the process block type.
const char kProcessBlockFile[] = "modules/vorn/assets/io/process.block.vn";

// The string table and block store (with the process block type) for one case.
struct BlockScope {
  bool owns_strings = !vorn::strings::initialized();
  bool owns_blocks = !vorn::blocks::initialized();
  BlockScope() {
    if (owns_strings) vorn::strings::init();
    if (owns_blocks) vorn::blocks::init();
    vorn::ID32 type = vorn::strings::add("vorn: io/process.block");
    if (!vorn::blocks::has_block(type)) {
      std::string text = vorn::test::blocks_fixture::read_source(kProcessBlockFile);
      vorn::blocks::define(type, text.data(), text.size());
    }
  }
  ~BlockScope() {
    if (owns_blocks) vorn::blocks::shutdown();
    if (owns_strings) vorn::strings::shutdown();
  }
};

void create_from_case() {
  Modules m;
  BlockScope scope;
  using namespace vorn::process;
  vorn::ID32 type = vorn::strings::add("vorn: io/process.block");
  if (!vorn::blocks::has_block(type)) {
    vorn::test::skip("process", "create_from", "vorn: io/process.block not registered", __FILE__, __LINE__);
    return;
  }
  collected_len = 0;
  vorn::blocks::BlockStruct block = vorn::blocks::create(type);
  vorn::blocks::BlockInstance row = vorn::blocks::add(block);
  i32 field = vorn::blocks::get_field_index(block, vorn::strings::add("args"));
  vorn::test::blocks_fixture::push_text(block, row, field, 0, "/bin/echo");
  vorn::test::blocks_fixture::push_text(block, row, field, 1, "fromblock");
  u32 proc = create_from(block);
  EXPECT("create_from returns a process", (uint32_t)proc != 0);
  u32 out = output(proc);
  vorn::stream::on_data(out, collect, nullptr);
  if (collected_len <= 8)
    vorn::test::wait_until([&] { return !(collected_len < 9); }, pump);
  EXPECT("stdout delivers the output",
             collected_len >= 9 && memcmp(collected, "fromblock", 9) == 0);
  i32 exitcode = -255;
  bool exited = wait_exit(proc, exitcode);
  EXPECT("process exits with code zero", exited && exitcode == 0);
  destroy(proc);

  // Modes and flags come from the row; run_from pipes the output whatever the row says.
  vorn::blocks::BlockStruct modes = vorn::blocks::create(type);
  row = vorn::blocks::add(modes);
  field = vorn::blocks::get_field_index(modes, vorn::strings::add("args"));
  vorn::test::blocks_fixture::push_text(modes, row, field, 0, "/bin/sh");
  vorn::test::blocks_fixture::push_text(modes, row, field, 1, "-c");
  vorn::test::blocks_fixture::push_text(modes, row, field, 2, "pwd; echo err >&2");
  vorn::blocks::BlockFieldValue v;
  v.type = vorn::blocks::BlockFieldType::string;
  v.as.string = vorn::strings::add("/tmp");
  vorn::blocks::field_set_value(modes, row, vorn::blocks::get_field_index(modes, vorn::strings::add("cwd")), -1, v);
  vorn::blocks::BlockFieldValue yes;
  yes.type = vorn::blocks::BlockFieldType::boolean;
  yes.as.boolean = 1;
  vorn::blocks::field_set_value(modes, row, vorn::blocks::get_field_index(modes, vorn::strings::add("stderr_to_stdout")), -1, yes);
  i64 size = 0;
  char* text = run_from(modes, &size, &exitcode);
  EXPECT("run_from takes cwd and stderr_to_stdout from the row",
             text && std::string(text, (size_t)size) == "/tmp\nerr\n" && exitcode == 0);
  free_output(text);

  vorn::blocks::BlockFieldValue mode;
  mode.type = vorn::blocks::BlockFieldType::option;
  mode.as.option = vorn::strings::add("ignore");
  vorn::blocks::field_set_value(modes, row, vorn::blocks::get_field_index(modes, vorn::strings::add("stdout")), -1, mode);
  proc = create_from(modes);
  EXPECT("an ignored output gives no stream", proc != 0 && output(proc) == 0);
  wait(proc, true, &exitcode);
  destroy(proc);

  EXPECT("a block that is not live starts nothing", create_from(0) == 0);
  vorn::blocks::destroy(modes);
  vorn::blocks::destroy(block);
}

// Closing the input stream closes the pipe: a child reading to the end of its input ends.
void input_case() {
  Modules m;
  using namespace vorn::process;
  collected_len = 0;
  Options o = piped_options();
  o.stdin = 2;
  Args args{"/bin/cat"};
  u32 proc = create(o, args.list);
  u32 in = input(proc);
  u32 out = output(proc);
  EXPECT("cat gets an input and an output stream", vorn::stream::valid(in) && vorn::stream::valid(out));
  vorn::stream::on_data(out, collect, nullptr);
  vorn::stream::write(in, "round trip", 10);
  vorn::test::wait_until([&] { return !(collected_len < 10); }, pump);
  EXPECT("what goes in comes back out", collected_len == 10 && memcmp(collected, "round trip", 10) == 0);
  EXPECT("cat waits for more input", running(proc));
  vorn::stream::close(in);
  i32 exitcode = -255;
  bool exited = wait_exit(proc, exitcode);
  EXPECT("cat ends once its input stream is closed", exited && exitcode == 0);
  destroy(proc);

  // Writing to a child that has ended: the pipe is broken, the engine goes on.
  Args quits{"/bin/true"};
  proc = create(o, quits.list);
  in = input(proc);
  wait(proc, true, &exitcode);
  vorn::stream::write(in, "nobody reads this", 17);
  pump();
  pump();
  EXPECT("a write into a broken pipe stays queued and raises no signal",
             vorn::stream::valid(in) && vorn::stream::pending(in) == 17);
  destroy(proc);
}

void failures_case() {
  Modules m;
  using namespace vorn::process;
  vn::Array<const char*> empty(vorn::io::alloc(), 8);
  {
    LogCapture log(spdlog::level::trace);
    EXPECT("an empty argument list starts nothing", create(piped_options(), empty) == 0);
    Args null_first{nullptr, "x"};
    EXPECT("a null program starts nothing", create(piped_options(), null_first.list) == 0);
    EXPECT("neither is logged", !log.has("create failed"));
  }
  {
    LogCapture log(spdlog::level::trace);
    Args missing{"/no/such/program", "x"};
    EXPECT("a missing program starts nothing", create(piped_options(), missing.list) == 0);
    EXPECT("the create failure is logged", log.has("vorn / process / create failed"));
  }
  {
    LogCapture log(spdlog::level::trace);
    Options o = piped_options();
    o.stdout = 3;
    Args echo{"/bin/echo"};
    EXPECT("a redirection without a stream starts nothing", create(o, echo.list) == 0);
    EXPECT("that failure is logged too", log.has("create failed"));
  }
  i32 code = 7;
  EXPECT("handle 0 fails quietly",
             !valid(0) && !running(0) && !wait(0, true, &code) && code == 7 && pid(0) == 0 && input(0) == 0 &&
                 output(0) == 0 && errors(0) == 0 && !vorn::process::kill(0, true));
  destroy(0);

  // Arguments after the first null are left out.
  Args cut{"/bin/echo", "kept", nullptr, "dropped"};
  i64 size = 0;
  char* out = run(piped_options(), cut.list, &size, &code);
  EXPECT("arguments end at the first null", out && std::string(out, (size_t)size) == "kept\n");
  free_output(out);
}

// Children are reaped: ended children leave no zombie, also when destroyed while running.
void reaping_case() {
  Modules m;
  using namespace vorn::process;
  Options o = piped_options();
  o.stdout = 1;
  Args sleeper{"/bin/sleep", "30"};
  u32 proc = create(o, sleeper.list);
  i32 child = (i32)pid(proc);
  EXPECT("a sleeping child runs", proc != 0 && running(proc));
  EXPECT("kill sends the signal", vorn::process::kill(proc, true));
  i32 code = 0;
  EXPECT("a killed child reports minus the signal", wait(proc, true, &code) && code == -SIGKILL);
  EXPECT("a reaped child cannot be signalled again", !vorn::process::kill(proc, true));
  EXPECT("the waited child is no zombie", !is_zombie(child));
  destroy(proc);

  // Let go of a running child: it is reaped once it ends.
  Args brief{"/bin/sh", "-c", "sleep 0.05"};
  proc = create(o, brief.list);
  child = (i32)pid(proc);
  destroy(proc);
  EXPECT("a child let go of while running is watched", detached_count() == 1);
  vorn::test::wait_until([] { return detached_count() == 0; },
                         [] {
                           usleep(5000);
                           tick(0.0);
                         });
  EXPECT("it is reaped after it ends", detached_count() == 0 && !is_zombie(child));
  errno = 0;
  EXPECT("nothing is left to wait for", waitpid(child, nullptr, WNOHANG) == -1 && errno == ECHILD);

  // Children start with the default SIGPIPE although the engine ignores it.
  Args probe{"/bin/grep", "SigIgn", "/proc/self/status"};
  i64 size = 0;
  char* out = run(piped_options(), probe.list, &size, &code);
  std::string text = out ? std::string(out, (size_t)size) : "";
  size_t at = text.find("SigIgn:");
  unsigned long long ignored = at == std::string::npos ? ~0ull : strtoull(text.c_str() + at + 7, nullptr, 16);
  EXPECT("the child does not inherit the ignored SIGPIPE",
             ignored != ~0ull && (ignored & (1ull << (SIGPIPE - 1))) == 0);
  free_output(out);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT("the engine ignores SIGPIPE", now.sa_handler == SIG_IGN);
}

void register_process() {
  vorn::test::register_test("process", "spawn", spawn_case);
  vorn::test::register_test("process", "run", run_case);
  vorn::test::register_test("process", "create_from", create_from_case);
  vorn::test::register_test("process", "input", input_case);
  vorn::test::register_test("process", "failures", failures_case);
  vorn::test::register_test("process", "reaping", reaping_case);
  vorn::test::register_test("process", "bounded run", bounded_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_process);

}}  // namespace VORN_UNIT
