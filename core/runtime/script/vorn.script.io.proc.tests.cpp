// Cases of suite "script.proc": Regex, Proc and Process, memory streams, and Stdio (records,
// their queue and its bound, the close and the quit, standard streams of every kind, on a
// socket pair, through a child engine).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.process.h"
#include "core/runtime/io/vorn.stream.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.io.proc.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.proc");

namespace {

using namespace vorn::script;

using io::testing::g_quits;

constexpr const char* kImports =
    "import \"vorn/io\" for IO, Proc, ProcFlags, Process, Dev, Stdio, IODialogKind, Regex, RegexInfo, RegexMatch, "
    "RegexSubMatch\n";

// The stream class as a script declares it.
constexpr const char* kStreamModule =
    "class Stream {\n"
    "  foreign static memory()\n"
    "  foreign static on_data(stream, fn)\n"
    "  foreign static on_close(stream, fn)\n"
    "  foreign static write(stream, data)\n"
    "  foreign static pending(stream)\n"
    "  foreign static close(stream)\n"
    "}\n";

void ensure_services() {
  if (!vorn::strings::initialized()) vorn::strings::init();
  if (!vorn::frame::ticks_initialized()) vorn::frame::init_ticks();
  if (!vorn::stream::initialized()) vorn::stream::init();
  vorn::process::ensure();
}

struct Services {
  Services() { ensure_services(); }
};

// A host-like VM with "vorn/io" and "vorn: io/stream" loaded. A module variable `Got` (a list)
// collects what callbacks receive.
struct ProcVM : Services, io::testing::ScriptVM {
  bool imported = false;
  ProcVM() {
    imported = interpret("vorn: io/stream", kStreamModule) && interpret("proc_test", std::string(kImports) + "var Got = []\n");
  }
  // Runs source in the module "proc_test"; false on error.
  bool run(const std::string& source) {
    return interpret("proc_test", std::string("import \"vorn: io/stream\" for Stream\n") + source);
  }
  // The text form of the last line's expression after the lines before it, or
  // "<error: ...>" with the fiber's error text.
  std::string eval(const std::string& expr) {
    std::string module = "proc_eval_" + std::to_string(next++);
    std::string source = std::string(kImports) + "import \"vorn: io/stream\" for Stream\nimport \"proc_test\" for Got\n" +
                         io::testing::eval_source(expr);
    if (!interpret(module, source)) return "<compile or runtime error>";
    return text_of(module, "R");
  }
  double number(const std::string& expr) { return atof(eval(expr).c_str()); }
};

// Runs the stream service, the libuv loop and the tick queue until done() (bounded only
// against a real hang).
bool pump(const std::function<bool()>& done) {
  auto step = [] {
    vorn::stream::tick(0);
    if (vorn::runtime::uv_loop()) vorn::runtime::tick_uv();
    vorn::frame::flush_tick_queue();
  };
  step();
  return vorn::test::wait_until(done, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    step();
  });
}

void ticks(int n) {
  for (int i = 0; i < n; ++i) vorn::stream::tick(0);
}

// --- Regex ----------------------------------------------------------------------------------------

void register_regex() {
  vorn::test::register_test("script.proc", "regex results", [] {
    ProcVM t;
    EXPECT("vorn/io and the stream module load", t.imported);
    struct Case {
      const char* expr;
      const char* want;
    } cases[] = {
        // exec_ gives [count, offset, text] per group, offsets in bytes from the subject's start.
        {"Regex.new(\"[0-9]+\", Regex.g).exec_(\"a1b22\")", "[[[1, 1, 1]], [[2, 3, 22]]]"},
        {"Regex.new(\"[0-9]+\", 0).exec_(\"a1b22\")", "[[[1, 1, 1]]]"},
        {"Regex.new(\"x\", 0).exec_(\"abc\")", "null"},
        {"Regex.new(\"(a)(z)?\", 0).exec_(\"ba\")", "[[[1, 1, a], [1, 1, a], [0, 0, ]]]"},
        {"Regex.new(\"é(.)\", 0).exec_(\"aéb\")", "[[[3, 1, éb], [1, 3, b]]]"},
        // An empty match moves on by one character under g.
        {"Regex.new(\"x*\", Regex.g).exec_(\"ab\").count", "3"},
        {"Regex.new(\"b*\", Regex.g).exec_(\"abba\").map {|m| m[0][0] }.toList", "[0, 2, 0, 0]"},
        // The search goes on at the subject's end: an empty match follows one that reaches it.
        {"Regex.new(\"b*\", Regex.g).exec_(\"ab\").map {|m| m[0][0] }.toList", "[0, 1, 0]"},
        {"Regex.new(\"b+|$\", Regex.g).exec_(\"ab\").map {|m| m[0][0] }.toList", "[1, 0]"},
        {"Regex.new(\"b+\", Regex.g).exec_(\"ab\").map {|m| m[0][0] }.toList", "[1]"},
        // An empty match has its offset: [offset, count] of each.
        {"Regex.new(\"b*\", Regex.g).exec_(\"ab\").map {|m| m[0][1..0] }.toList", "[[0, 0], [1, 1], [2, 0]]"},
        {"Regex.new(\"b*\", Regex.g).exec_(\"abba\").map {|m| m[0][1..0] }.toList",
         "[[0, 0], [1, 2], [3, 0], [4, 0]]"},
        {"Regex.new(\"a(x*)\", 0).exec_(\"ba\")", "[[[1, 1, a], [0, 2, ]]]"},
        {"Regex.new(\"b*\", Regex.g).replace_str(\"ab\", \"-\")", "-a--"},
        {"Regex.new(\"b*\", Regex.g).replace_str(\"abba\", \"-\")", "-a--a-"},
        {"Regex.new(\"x*\", Regex.g).replace_str(\"ab\", \"-\")", "-a-b-"},
        // split
        {"Regex.new(\",\", Regex.g).split(\"no commas\")", "[no commas]"},
        {"Regex.new(\", *\", Regex.g).split(\"a, b,c\")", "[a, b, c]"},
        {"Regex.new(\",\", Regex.g).split(\",a,\")", "[, a, ]"},
        {"Regex.new(\",\", 0).split(\"a,b,c\")", "[a, b,c]"},
        {"Regex.new(\"-\", Regex.g).split(\"é-ü\")", "[é, ü]"},
        // replace and replace_str, "$i" naming sub matches
        {"Regex.new(\"(\\\\w+)@(\\\\w+)\", Regex.g).replace_str(\"x a@b y c@d\", \"$2 at $1\")", "x b at a y d at c"},
        {"Regex.new(\"(o)\", 0).replace_str(\"foo\", \"[$1$0$9]\")", "f[oo$9]o"},
        {"Regex.new(\"q\", Regex.g).replace_str(\"abc\", \"$1\")", "abc"},
        {"Regex.new(\"[0-9]+\", Regex.g).replace(\"a1b22\") {|s, m| m.count * 10 }", "a10b20"},
        {"Regex.new(\"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\", 0).replace_str(\"abcdefghijk\", \"$11$1\")", "ka"},
        // flags: i, m (with g), gim
        {"Regex.new(\"abc\", 0).test(\"xABCx\")", "false"},
        {"Regex.new(\"abc\", Regex.i).test(\"xABCx\")", "true"},
        {"Regex.new(\"^[a-z]+\", Regex.g).exec(\"one\\ntwo\").match.count", "1"},
        // Without m a match ending on a line feed does not let ^ match after it.
        {"Regex.new(\"^[a-z]+\\n\", Regex.g).exec(\"one\\ntwo\\n\").match.count", "1"},
        {"Regex.new(\"^[a-z]+\", Regex.g | Regex.m).exec(\"one\\ntwo\").match.map {|m| m.string }.toList",
         "[one, two]"},
        // Under g and m a match ending on a line feed lets the next line's ^ match at once.
        {"Regex.new(\"^[a-z]+\\n\", Regex.g | Regex.m).exec(\"one\\ntwo\\nx3\\n\").match.map {|m| m.count }.toList",
         "[4, 4]"},
        {"Regex.new(\"^T[a-z]+\", Regex.gim).split(\"One\\ntwo\\nthree\")", "[One\n, \n, ]"},
        {"Regex.new(\"^a\", Regex.b).test(\"a\")", "false"},
        {"Regex.gim", "11"},
        // the match classes
        {"Regex.new(\"(b)(c)\", 0).exec(\"abc\").toString",
         "- regex result: 1 matches\n  - match 0: `bc` offset:1 count:2 with 2 sub matches\n   - sub 1 = offset:1 "
         "count:1 `b`\n   - sub 2 = offset:2 count:1 `c`"},
        {"Regex.new(\"z\", 0).exec(\"abc\").toString", "- regex result: 0 matches"},
        {"Regex.new(\"(b)\", 0).exec(\"abc\")[0][1][2]", "b"},
        {"Regex.new(\"(b)\", 0).exec(\"abc\")[0][1][3]", "null"},
        {"Regex.new(\"(b)\", 0).exec(\"abc\")[0].subcount", "1"},
        {"var into = RegexInfo.new()\nRegex.new(\"a\", 0).exec(\"a\", into) == into && into.matched", "true"},
        // errors
        {"Regex.new(\"(\", 0)", "<error: unmatched '('>"},
        {"Regex.new(\"[0-9]+\", 0).exec_(12)", "<error: exec requires a string argument>"},
        {"Regex.new(null, 0)", "<error: regex pattern must be a string>"},
    };
    for (const Case& c : cases) {
      std::string got = t.eval(c.expr);
      EXPECT((std::string(c.expr) + " -> " + c.want + " (got " + got + ")").c_str(),
                 got == c.want);
    }
    // The compiler's own message for a lone parenthesis.
    std::string lone = t.eval("Regex.new(\"(\", 0)");
    EXPECT(("a lone ( aborts the fiber: " + lone).c_str(),
               lone.rfind("<error: ", 0) == 0 && lone.find("Regex") == std::string::npos);
    EXPECT("no runtime error reached the host", g_quits == 0);
  });

  vorn::test::register_test("script.proc", "regex work limit raises a fiber error", [] {
    ProcVM t;
    std::string subject = "\"" + std::string(40, 'a') + "\"";
    for (const char* method : {"exec_", "test", "split"}) {
      std::string got = t.eval("Regex.new(\"(a+)+b\\\\1\", 0)." + std::string(method) + "(" + subject + ")");
      EXPECT((std::string(method) + " at the work limit: " + got).c_str(),
                 got.find("<error: regex / the match hit the engine's work limit") == 0);
    }
    // A later search of a g walk that hits the limit raises too.
    std::string later = t.eval("Regex.new(\"x|(a+)+b\\\\1\", Regex.g).exec_(\"x\" + " + subject + ")");
    EXPECT(("g walk at the work limit: " + later).c_str(),
               later.find("<error: regex / the match hit") == 0);
    EXPECT("the same pattern matches a short subject",
               t.eval("Regex.new(\"(a+)+b\\\\1\", 0).test(\"aaba\")") == "true");
  });
}

// --- Proc and Process -----------------------------------------------------------------------------

void register_proc() {
  vorn::test::register_test("script.proc", "output in order and the exit code", [] {
    ProcVM t;
    // 300 numbered lines over several reads, then exit 3.
    double h = t.number(
        "Proc.create(\"/bin/sh\", [\"-c\", \"i=0; while [ $i -lt 300 ]; do echo line $i; i=$((i+1)); done; exit 3\"], "
        "\"\", ProcFlags.pipe_output)");
    EXPECT("the child starts", h > 0);
    std::string hs = std::to_string((long long)h);
    EXPECT("pid of a live child", t.number("Proc.pid(" + hs + ")") > 0);
    EXPECT("on_output attaches",
               t.eval("Proc.on_output(" + hs + ") {|text| Got.add(text) }") == "true");
    bool ended = pump([&] { return t.eval("Proc.exit_code(" + hs + ")") != "null" && io::proc_callback_count() == 0; });
    EXPECT("the child ends and its output stream closes", ended);
    std::string want;
    for (int i = 0; i < 300; ++i) want += "line " + std::to_string(i) + "\n";
    EXPECT("every line arrives, in order", t.eval("Got.join(\"\")") == want);
    EXPECT("output arrives in fewer calls than lines", t.number("Got.count") < 300);
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("on_output once the output stream closed is refused with the error line",
             t.eval("Proc.on_output(" + hs + ") {|text| Got.add(text) }") == "false" &&
                 log.has("vorn / proc / on_output / no output stream") && io::proc_callback_count() == 0);
    }
    EXPECT("exit code 3", t.eval("Proc.exit_code(" + hs + ")") == "3");
    EXPECT("running reports the end", t.eval("Proc.running(" + hs + ")") == "false");
    EXPECT("the handle is released by running",
               t.eval("Proc.exit_code(" + hs + ")") == "null" && t.eval("Proc.pid(" + hs + ")") == "0" &&
                   t.eval("Proc.terminate(" + hs + ")") == "false" && !vorn::process::valid((unsigned)h));
  });

  vorn::test::register_test("script.proc", "flags, working folder and failures", [] {
    ProcVM t;
    struct Case {
      const char* name;
      const char* command;  // a list of strings after the program
      const char* cwd;
      int flags;
      const char* want;
    } cases[] = {
        {"error output joins standard output", "[\"-c\", \"echo out; echo err 1>&2\"]", "\"\"", 128, "out\nerr\n"},
        {"the working folder", "[\"-c\", \"pwd\"]", "\"/\"", 128, "/\n"},
        {"windows-only flags change nothing", "[\"-c\", \"echo x\"]", "\"\"", 128 | 1 | 2 | 4 | 16 | 32 | 64, "x\n"},
        {"detached starts in its own session", "[\"-c\", \"cut -d' ' -f6 /proc/$$/stat; echo $$\"]", "\"\"",
         128 | 8, "same"},
    };
    for (const Case& c : cases) {
      std::string h = t.eval(std::string("Proc.create(\"/bin/sh\", ") + c.command + ", " + c.cwd + ", " +
                             std::to_string(c.flags) + ")");
      bool attached = t.eval("Proc.on_output(" + h + ") {|text| Got.add(text) }") == "true";
      t.eval("Got.clear()");
      bool done = pump([&] { return io::proc_callback_count() == 0; });
      std::string got = t.eval("Got.join(\"\")");
      bool ok = attached && done;
      if (strcmp(c.want, "same") == 0) {
        // The session id equals the child's own pid.
        size_t nl = got.find('\n');
        ok = ok && nl != std::string::npos && got.substr(0, nl) + "\n" == got.substr(nl + 1);
      } else {
        ok = ok && got == c.want;
      }
      EXPECT((std::string(c.name) + ": " + got).c_str(), ok);
      t.eval("Proc.destroy(" + h + ")");
    }
    {
      // Without pipe_output the child's output goes to the engine's own output.
      vorn::test::LogCapture log(spdlog::level::err);
      std::string h = t.eval("Proc.create(\"/bin/true\", [], \"\", 0)");
      EXPECT("flags 0: on_output is refused with the error line",
                 h != "0" && t.eval("Proc.on_output(" + h + ") {|text| Got.add(text) }") == "false" &&
                     log.has("vorn / proc / on_output / no output stream, was the process created with "
                             "ProcFlags.pipe_output?"));
      t.eval("Proc.destroy(" + h + ")");
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("a command that does not exist gives 0",
                 t.eval("Proc.create(\"/no/such/program\", [], \"\", 128)") == "0");
    }
    EXPECT("arguments that are not strings abort the fiber",
               t.eval("Proc.create(\"/bin/echo\", [1], \"\", 128)") ==
                   "<error: process arguments must be a list of strings>");
    EXPECT("an unknown handle answers as not live",
               t.eval("[Proc.running(12345), Proc.terminate(12345), Proc.pid(12345), Proc.exit_code(12345), "
                      "Proc.destroy(12345)]") == "[false, false, 0, null, Proc]");
    EXPECT("arguments that are not a list abort the fiber, for both ways to start",
           t.eval("Proc.create(\"/bin/echo\", 5, \"\", 128)") == "<error: process arguments must be a list of strings>" &&
               t.eval("Process.run_(\"/bin/echo\", \"x\", \"\")") ==
                   "<error: process arguments must be a list of strings>");
    {
      // An argument list that is refused starts nothing: run_ would have run it to the end.
      vorn::test::TempWorkingDir here;
      const std::string dir = io::testing::temp_folder("script_proc_tmp", "refused");
      const std::string mark = dir + "/mark.sh";
      io::testing::write(mark, "#!/bin/sh\ntouch " + dir + "/ran\n");
      chmod(mark.c_str(), 0755);
      const std::string got = t.eval("Process.run_(\"" + mark + "\", 5, \"\")");
      EXPECT("a refused argument list aborts and runs nothing (got " + got + ")",
             got == "<error: process arguments must be a list of strings>" && !vorn::io::exists((dir + "/ran").c_str()));
      EXPECT("the same script runs with a list", t.eval("Process.run_(\"" + mark + "\", [], \"\")[0]") == "0" &&
                                                      vorn::io::exists((dir + "/ran").c_str()));
    }
    EXPECT("handles out of range or not numbers are not live",
           t.eval("[Proc.running(-1), Proc.pid(0), Proc.pid(8589934592), Proc.running(\"1\"), Proc.exit_code(null)]") ==
               "[false, 0, 0, false, null]");
    {
      // A second output function replaces the first; a null one is refused and keeps it.
      std::string q = t.eval("Proc.create(\"/bin/sh\", [\"-c\", \"echo late\"], \"\", 128)");
      t.eval("Got.clear()");
      const bool first = t.eval("Proc.on_output(" + q + ") {|text| Got.add(\"first \" + text) }") == "true";
      const bool second = t.eval("Proc.on_output(" + q + ") {|text| Got.add(\"second \" + text) }") == "true";
      const bool none = t.eval("Proc.on_output(" + q + ", null)") == "false";
      EXPECT("on_output twice keeps one record, a null function is refused",
             first && second && none && io::proc_callback_count() == 1);
      pump([&] { return io::proc_callback_count() == 0; });
      EXPECT("the output reaches the second function only", t.eval("Got.join(\"\")") == "second late\n");
      t.eval("Proc.destroy(" + q + ")");
    }
    // exit_code is null while the child runs; terminate ends it.
    std::string h = t.eval("Proc.create(\"/bin/sleep\", [\"10\"], \"\", 0)");
    EXPECT("exit_code is null while running",
               t.eval("Proc.exit_code(" + h + ")") == "null" && t.eval("Proc.running(" + h + ")") == "true");
    EXPECT("terminate kills and releases",
               t.eval("Proc.terminate(" + h + ")") == "true" && t.eval("Proc.running(" + h + ")") == "false");
    {
      // Two children of one VM: ending the first leaves the second answering.
      std::string first = t.eval("Proc.create(\"/bin/sleep\", [\"10\"], \"\", 0)");
      std::string second = t.eval("Proc.create(\"/bin/sleep\", [\"10\"], \"\", 0)");
      const bool ended = t.eval("Proc.terminate(" + first + ")") == "true";
      EXPECT("the second of two children still runs after the first is terminated",
             ended && t.eval("Proc.running(" + second + ")") == "true" && t.number("Proc.pid(" + second + ")") > 0);
      EXPECT("and terminates in turn", t.eval("Proc.terminate(" + second + ")") == "true");
    }
    EXPECT("no runtime error reached the host", g_quits == 0);
  });

  vorn::test::register_test("script.proc", "Process.exec", [] {
    ProcVM t;
    {
      vorn::test::LogCapture log;
      EXPECT("exec returns code, output, \"\" and the output again",
                 t.eval("Process.exec(\"/bin/sh\", [\"-c\", \"printf 'hi there'; exit 3\"])") ==
                     "[3, hi there, , hi there]");
      EXPECT("without silent the output is written", log.has("hi there"));
    }
    {
      vorn::test::LogCapture log;
      EXPECT("silent returns the output",
                 t.eval("Process.exec(\"/bin/sh\", [\"-c\", \"printf quiet-text\"], {\"silent\": true})") ==
                     "[0, quiet-text, , quiet-text]");
      EXPECT("silent writes nothing", !log.has("quiet-text"));
    }
    EXPECT("the cwd option",
               t.eval("Process.exec(\"/bin/pwd\", null, {\"cwd\": \"/\", \"silent\": true})[1]") == "/\n");
    EXPECT("a null options map counts as empty",
               t.eval("Process.exec(\"/bin/true\", [], null)") == "[0, , , ]");
    EXPECT("exec(cmd) without arguments", t.eval("Process.exec(\"/bin/false\")[0]") == "1");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("run_ of a program that does not exist",
                 t.eval("Process.run_(\"/no/such/program\", [], \"\")") == "[-255, ]");
    }
    EXPECT("one byte of output", t.eval("Process.run_(\"/bin/sh\", [\"-c\", \"printf x\"], \"\")") == "[0, x]");
    {
      // run_ keeps the child in the engine's session: its session id is not its own pid.
      std::string got = t.eval("Process.run_(\"/bin/sh\", [\"-c\", \"cut -d' ' -f6 /proc/$$/stat; echo $$\"], \"\")[1]");
      size_t nl = got.find('\n');
      EXPECT("run_ does not start the child detached (got " + got + ")",
             nl != std::string::npos && nl > 0 && got.size() > nl + 1 && got.substr(0, nl) + "\n" != got.substr(nl + 1));
    }
    EXPECT("binary output keeps every byte",
               t.eval("Process.run_(\"/bin/sh\", [\"-c\", \"printf 'a\\\\000b'\"], \"\")[1].bytes.count") == "3");
  });

  vorn::test::register_test("script.proc", "Dev and the constant classes", [] {
    ProcVM t;
    EXPECT("Dev's foreign methods do nothing and write no result",
               t.eval("[Dev.connect(), Dev.disconnect(), Dev.state(), Dev.send(\"x\"), Dev.set_()]") == "[Dev, Dev, Dev, Dev, Dev]");
    EXPECT("Dev.set stores the function internal_events calls",
               t.eval("Dev.internal_events(\"before\")\nDev.set {|text| Got.add(text) }\nDev.internal_events(\"hi\")\nGot") ==
                   "[hi]");
    for (const char* signature : {"connect()", "disconnect()", "state()", "send(_)", "set_()"})
      EXPECT(std::string("Dev.") + signature + " binds", io::bind_method(t.vm, "Dev", true, signature) != nullptr);
    EXPECT("another Dev signature binds nothing",
           !io::bind_method(t.vm, "Dev", true, "connect(_)") && !io::bind_method(t.vm, "Dev", true, "other()"));
    EXPECT("ProcFlags",
               t.eval("[ProcFlags.none, ProcFlags.setuid, ProcFlags.setgid, ProcFlags.windows_verbatim_arguments, "
                      "ProcFlags.detached, ProcFlags.windows_hide, ProcFlags.windows_hide_console, "
                      "ProcFlags.windows_hide_gui, ProcFlags.pipe_output]") == "[0, 1, 2, 4, 8, 16, 32, 64, 128]");
    EXPECT("IODialogKind",
               t.eval("[IODialogKind.open, IODialogKind.save, IODialogKind.path]") == "[0, 1, 2]");
  });

  vorn::test::register_test("script.proc", "handles stay with their VM", [] {
    ProcVM a;
    ProcVM b;
    std::string h = a.eval("Proc.create(\"/bin/sleep\", [\"10\"], \"\", 128)");
    EXPECT("another VM sees the process as not live",
               b.eval("[Proc.pid(" + h + "), Proc.running(" + h + "), Proc.terminate(" + h + "), Proc.exit_code(" + h +
                      ")]") == "[0, false, false, null]");
    EXPECT("another VM cannot attach to its output",
               b.eval("Proc.on_output(" + h + ") {|t| t }") == "false");
    EXPECT("the owner still has it", a.eval("Proc.running(" + h + ")") == "true");
    // Three memory streams of a; closing the first leaves the third a's own.
    const std::string m1 = a.eval("Stream.memory()");
    const std::string m2 = a.eval("Stream.memory()");
    const std::string m3 = a.eval("Stream.memory()");
    a.eval("Stream.close(" + m1 + ")");
    ticks(1);
    EXPECT("after a's first memory stream closes, its third is still refused in b",
           b.eval("Stream.write(" + m3 + ", \"abc\")\nStream.pending(" + m3 + ")") == "0" &&
               a.eval("Stream.pending(" + m3 + ")") == "0");
    a.eval("Stream.close(" + m2 + ")\nStream.close(" + m3 + ")");
    ticks(1);
    std::string s = a.eval("Stream.memory()");
    EXPECT("a memory stream is refused in another VM",
               b.eval("Stream.write(" + s + ", \"abc\")\nStream.pending(" + s + ")") == "0" &&
                   a.eval("Stream.write(" + s + ", \"abc\")\nStream.pending(" + s + ")") == "3");
    a.eval("Proc.terminate(" + h + ")");
    a.eval("Stream.close(" + s + ")");
    ticks(1);

    // Each VM's call handles are its own and kept; a VM's release leaves the other's.
    WrenHandle* a_call = io::call_handle(a.vm, 1);
    WrenHandle* b_call = io::call_handle(b.vm, 1);
    EXPECT("a VM's call handles are made once, one per arity",
           a_call && a_call == io::call_handle(a.vm, 1) && io::call_handle(a.vm, 0) != a_call && b_call != a_call);
    // a's child goes with a; b's child, listed after it, stays b's.
    const std::string mine = a.eval("Proc.create(\"/bin/sleep\", [\"10\"], \"\", 0)");
    const std::string theirs = b.eval("Proc.create(\"/bin/sleep\", [\"10\"], \"\", 0)");
    const pid_t mine_pid = (pid_t)a.number("Proc.pid(" + mine + ")");
    a.free_vm();
    EXPECT("releasing a VM destroys its process", !vorn::process::valid((u32)atoll(mine.c_str())));
    EXPECT("the other VM keeps its process and its call handle",
           b.eval("Proc.running(" + theirs + ")") == "true" && io::call_handle(b.vm, 1) == b_call);
    b.eval("Proc.terminate(" + theirs + ")");
    if (mine_pid > 0) ::kill(mine_pid, SIGKILL);  // a released process is let go of; this one is not needed
  });

  vorn::test::register_test("script.proc", "callbacks of a released VM are dropped", [] {
    u32 records = io::stream_record_count();
    ProcVM t;
    // Output arrives after the VM is gone: nothing calls into it and the records go away.
    std::string h = t.eval("Proc.create(\"/bin/sh\", [\"-c\", \"sleep 0.2; echo late\"], \"\", 128)");
    EXPECT("output function attached",
               t.eval("Proc.on_output(" + h + ") {|text| Got.add(text) }") == "true");
    std::string s = t.eval("Stream.memory()");
    t.eval("Stream.on_data(" + s + ") {|d| Got.add(d) }\nStream.on_close(" + s + ") { Got.add(\"closed\") }");
    t.eval("Stream.write(" + s + ", \"queued\")");
    EXPECT("the memory stream and its callbacks are counted while live", io::stream_record_count() == records + 2);
    u32 stdio_before = io::stdio_count();
    t.eval("Stdio.create()");
    EXPECT("a Stdio record exists", io::stdio_count() == stdio_before + 1);
    t.free_vm();
    EXPECT("the VM's Stdio records are destroyed", io::stdio_count() == stdio_before);
    // At most the count it began with: records an earlier case left may close meanwhile too.
    bool drained = pump([&] { return io::proc_callback_count() == 0 && io::stream_record_count() <= records; });
    EXPECT("records freed once the streams close", drained);
    EXPECT("no runtime error reached the host", g_quits == 0);
  });
}

// --- Stream -----------------------------------------------------------------------------------------

void register_stream() {
  vorn::test::register_test("script.proc", "memory streams", [] {
    ProcVM t;
    std::string s = t.eval("Stream.memory()");
    EXPECT("memory() gives a live stream", s != "0" && vorn::stream::valid((u32)atoll(s.c_str())));
    t.eval("Stream.on_data(" + s + ") {|d| Got.add(d) }");
    t.eval("Stream.write(" + s + ", \"hello\")");
    EXPECT("pending counts queued bytes", t.eval("Stream.pending(" + s + ")") == "5");
    ticks(1);
    EXPECT("the next tick delivers once",
               t.eval("Stream.pending(" + s + ")") == "0" && t.eval("Got") == "[hello]");
    t.eval("Got.clear()\nStream.write(" + s + ", \"ab\")\nStream.write(" + s + ", \"cd\")\nStream.write(" + s + ", \"\")");
    ticks(1);
    EXPECT("two writes arrive as one string", t.eval("Got") == "[abcd]");
    // More than one read's worth arrives whole and in order.
    t.eval("Got.clear()\nStream.write(" + s + ", (0...3000).map {|i| \"%(i),\" }.join())");
    ticks(1);
    EXPECT("a write longer than one read arrives whole",
           t.eval("Got.join(\"\") == (0...3000).map {|i| \"%(i),\" }.join()") == "true");
    t.eval("Got.clear()\nStream.write(" + s + ", \"\")");
    EXPECT("an empty write queues nothing", t.eval("Stream.pending(" + s + ")") == "0");
    t.eval("Stream.on_data(" + s + ") {|d| Got.add(\"second:\" + d) }\nStream.write(" + s + ", \"x\")");
    ticks(1);
    EXPECT("a second on_data replaces the first", t.eval("Got") == "[second:x]");
    t.eval("Got.clear()\nStream.on_close(" + s + ") { Got.add(\"closed\") }\nStream.write(" + s +
           ", \"late\")\nStream.close(" + s + ")");
    ticks(1);
    EXPECT("close calls the close function once; bytes of that frame are dropped",
               t.eval("Got") == "[closed]");
    ticks(1);
    EXPECT("a closed handle does nothing",
               t.eval("Stream.write(" + s + ", \"x\")\nStream.close(" + s + ")\n[Stream.pending(" + s + "), Got]") ==
                   "[0, [closed]]");

    // Read before any function is set: kept, and given whole to the first data function.
    std::string k = t.eval("Stream.memory()");
    t.eval("Got.clear()\nStream.write(" + k + ", \"one\")");
    ticks(1);
    t.eval("Stream.write(" + k + ", \"two\")");
    ticks(1);
    t.eval("Stream.on_data(" + k + ") {|d| Got.add(d) }");
    ticks(1);
    EXPECT("bytes read before on_data arrive in one call", t.eval("Got") == "[onetwo]");
    // With only a close function set, data that arrives is dropped.
    std::string d = t.eval("Stream.memory()");
    t.eval("Got.clear()\nStream.on_close(" + d + ") { Got.add(\"closed\") }\nStream.write(" + d + ", \"lost\")");
    ticks(1);
    t.eval("Stream.on_data(" + d + ") {|x| Got.add(x) }");
    ticks(1);
    EXPECT("bytes with no data function are dropped once callbacks are set", t.eval("Got") == "[]");
    t.eval("Stream.close(" + k + ")\nStream.close(" + d + ")");
    ticks(1);
    // A null function clears the one set: data and the close call nothing.
    std::string n = t.eval("Stream.memory()");
    t.eval("Got.clear()\nStream.on_data(" + n + ") {|x| Got.add(x) }\nStream.on_close(" + n + ") { Got.add(\"closed\") }\n"
           "Stream.on_data(" + n + ", null)\nStream.on_close(" + n + ", null)\nStream.write(" + n + ", \"gone\")\n"
           "Stream.write(" + n + ", 5)");
    const std::string pending = t.eval("Stream.pending(" + n + ")");
    ticks(1);
    t.eval("Stream.close(" + n + ")");
    ticks(1);
    EXPECT("null functions clear data and close; a number is not written", pending == "4" && t.eval("Got") == "[]");
    EXPECT("unknown handles", t.eval("[Stream.pending(999), Stream.close(999), Stream.pending(-1), "
                                     "Stream.pending(8589934592), Stream.pending(\"1\")]") == "[0, Stream, 0, 0, 0]");
    EXPECT("no runtime error reached the host", g_quits == 0);
  });

  vorn::test::register_test("script.proc", "Stream methods bind under Stream only", [] {
    ProcVM t;
    struct Case {
      const char* class_name;
      const char* signature;
      bool binds;
    } cases[] = {
        {"Stream", "memory()", true},  {"Stream", "close(_)", true},  {"Stream", "pending(_)", true},
        {"Proc", "memory()", false},   {"Streams", "close(_)", false}, {"Stream", "memory(_)", false},
        {"Stream", "read(_)", false},
    };
    for (const Case& c : cases) {
      const bool bound = bind_foreign_method(t.vm, "vorn: io/stream", c.class_name, true, c.signature) != nullptr;
      EXPECT(std::string(c.class_name) + "." + c.signature, bound == c.binds);
    }
  });

  vorn::test::register_test("script.proc", "process output through Stream", [] {
    ProcVM t;
    // A Proc output stream keeps its Proc function; Stream callbacks are refused on it.
    std::string h = t.eval("Proc.create(\"/bin/sh\", [\"-c\", \"sleep 0.1; echo a\"], \"\", 128)");
    t.eval("Proc.on_output(" + h + ") {|text| Got.add(text) }");
    u32 out = vorn::process::output((u32)atoll(h.c_str()));
    {
      vorn::test::LogCapture log(spdlog::level::err);
      t.eval("Stream.on_data(" + std::to_string(out) + ") {|d| Got.add(\"stream:\" + d) }");
      EXPECT("Stream.on_data on a Proc output stream is refused",
                 log.has("already delivers to a Proc output function"));
    }
    pump([&] { return io::proc_callback_count() == 0; });
    EXPECT("the Proc function got the output", t.eval("Got") == "[a\n]");
    t.eval("Proc.destroy(" + h + ")");
  });
}

// --- Stdio ------------------------------------------------------------------------------------------

// Runs fn with descriptor fd replaced by one end of a fresh pipe; other_end receives the
// pipe's other end.
void with_descriptor_on(int fd, int given, const std::function<void()>& fn);
void with_pipe_on(int fd, int* other_end, const std::function<void()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const bool reading = fd == 0;
  with_descriptor_on(fd, reading ? fds[0] : fds[1], fn);
  *other_end = reading ? fds[1] : fds[0];
}

// Runs fn with descriptor fd replaced by `given`, which is closed; fd is put back after.
void with_descriptor_on(int fd, int given, const std::function<void()>& fn) {
  fflush(stdout);
  const int saved = dup(fd);
  dup2(given, fd);
  close(given);
  fn();
  dup2(saved, fd);
  close(saved);
}

void register_stdio() {
  vorn::test::register_test("script.proc", "stdio through pipes", [] {
    if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
    ProcVM t;
    EXPECT("the libuv loop exists", vorn::runtime::uv_loop() != nullptr);
    int feed = -1;
    std::string h;
    // The record reads through a descriptor of its own: the engine's stays blocking.
    bool engine_blocking = false;
    with_pipe_on(0, &feed, [&] {
      h = t.eval("Stdio.create()");
      engine_blocking = (fcntl(0, F_GETFL) & O_NONBLOCK) == 0;
    });
    EXPECT("create gives a handle", h != "0" && feed >= 0);
    EXPECT("the engine's own standard input stays blocking", engine_blocking);
    t.eval("Stdio.listen(" + h + ") {|text| Got.add(text) }");
    // Two chunks before the tick queue runs reach the listener as one string.
    EXPECT("input written", write(feed, "ab", 2) == 2 && write(feed, "cd", 2) == 2);
    vorn::test::wait_until([] { return vorn::frame::queued_count(vorn::frame::Queue::tick) != 0; },
                           [] {
                             vorn::runtime::tick_uv();
                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                           });
    for (int i = 0; i < 5; ++i) vorn::runtime::tick_uv();
    vorn::frame::flush_tick_queue();
    EXPECT("chunks of one frame arrive in one call", t.eval("Got") == "[abcd]");
    // stop, then listen again with a new function.
    t.eval("Got.clear()\nStdio.stop(" + h + ")");
    EXPECT("input after stop", write(feed, "ef", 2) == 2);
    for (int i = 0; i < 5; ++i) vorn::runtime::tick_uv();
    vorn::frame::flush_tick_queue();
    EXPECT("nothing arrives while stopped", t.eval("Got") == "[]");
    t.eval("Stdio.listen(" + h + ") {|text| Got.add(\"new:\" + text) }");
    pump([&] { return t.eval("Got.count") != "0"; });
    EXPECT("listen again resumes with the new function", t.eval("Got") == "[new:ef]");
    EXPECT("one byte", write(feed, "g", 1) == 1);
    pump([&] { return t.eval("Got.count") != "1"; });
    EXPECT("a single byte is handed over too", t.eval("Got") == "[new:ef, new:g]");
    // The end of the input while listening hands nothing over.
    close(feed);
    feed = -1;
    for (int i = 0; i < 5; ++i) vorn::runtime::tick_uv();
    vorn::frame::flush_tick_queue();
    EXPECT("the input's end hands nothing over", t.eval("Got") == "[new:ef, new:g]");

    // Output: a second record with standard output on a pipe.
    int drain = -1;
    std::string o;
    with_pipe_on(1, &drain, [&] { o = t.eval("Stdio.create()"); });
    fcntl(drain, F_SETFL, O_NONBLOCK);
    t.eval("Stdio.write(" + o + ", \"\")\nStdio.write(" + o + ", \"one \")\nStdio.write(" + o + ", \"two\\u0000!\")");
    std::string out;
    pump([&] {
      char buf[64];
      ssize_t n = read(drain, buf, sizeof(buf));
      if (n > 0) out.append(buf, (size_t)n);
      return out.size() >= 9;
    });
    EXPECT("writes reach standard output in order, every byte", out == std::string("one two\0!", 9));
    // A handle from another VM is refused.
    ProcVM other;
    other.eval("Stdio.write(" + o + ", \"intruder\")\nStdio.destroy(" + o + ")");
    t.eval("Stdio.write(" + o + ", \"+\")");
    out.clear();
    pump([&] {
      char buf[64];
      ssize_t n = read(drain, buf, sizeof(buf));
      if (n > 0) out.append(buf, (size_t)n);
      return !out.empty();
    });
    EXPECT("another VM can neither write nor destroy", out == "+");
    // A handle 2^32 above or below is not the same record.
    t.eval("Stdio.write(" + o + " + 4294967296, \"high\")\nStdio.write(" + o + " - 4294967296, \"low\")\nStdio.write(" + o +
           ", \"=\")");
    out.clear();
    pump([&] {
      char buf[64];
      ssize_t n = read(drain, buf, sizeof(buf));
      if (n > 0) out.append(buf, (size_t)n);
      return out.find('=') != std::string::npos;
    });
    EXPECT("handles 2^32 away write nothing (got `" + out + "`)", out == "=");

    {
      // Standard output on a plain file: the record writes to its own copy of the descriptor.
      vorn::test::TempDir dir;
      const std::string path = dir.path + "/out.txt";
      int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Written before: the record's copy shares the engine's file position and appends.
      EXPECT("the file's first bytes", ::write(file, "head ", 5) == 5);
      fflush(stdout);
      int saved = dup(1);
      dup2(file, 1);
      std::string f = t.eval("Stdio.create()");
      dup2(saved, 1);
      close(saved);
      close(file);
      t.eval("Stdio.write(" + f + ", \"to a file\")");
      std::string written;
      pump([&] {
        written = vorn::test::get_file(path);
        return !written.empty() && written != "<missing>";
      });
      pump([&] {
        written = vorn::test::get_file(path);
        return written.size() >= 14;
      });
      EXPECT("a write with standard output on a file goes after what the engine wrote (got `" + written + "`)",
             written == "head to a file");
      t.eval("Stdio.destroy(" + f + ")");
    }
    {
      // Standard input a file open for writing too, standard output closed: the record has no
      // output, so nothing it is given lands in the input's file. The file is read once, and
      // the record's own descriptor for it goes with the record.
      vorn::test::TempDir dir;
      vorn::test::put_file(dir.at("in.txt"), "input");
      int in = ::open(dir.at("in.txt").c_str(), O_RDWR);
      fflush(stdout);
      int saved_in = dup(0), saved_out = dup(1);
      dup2(in, 0);
      close(in);
      close(1);
      // Counted with the standard ones as they are at the end (1 put back, its saved copy gone),
      // once the records destroyed before have closed theirs.
      for (int i = 0; i < 3; ++i) vorn::runtime::tick_uv();
      const int descriptors = vorn::test::open_descriptors();
      std::string c = t.eval("Stdio.create()");
      dup2(saved_out, 1);
      close(saved_out);
      t.eval("Got.clear()\nStdio.listen(" + c + ") {|text| Got.add(text) }");
      pump([&] { return t.eval("Got.count") != "0"; });
      for (int i = 0; i < 5; ++i) pump([] { return true; });
      EXPECT("the file's bytes reach the listener once", t.eval("Got") == "[input]");
      t.eval("Stdio.write(" + c + ", \"lost\")\nStdio.destroy(" + c + ")");
      for (int i = 0; i < 3; ++i) vorn::runtime::tick_uv();
      const bool input_open = fcntl(0, F_GETFD) != -1;
      EXPECT("the record's descriptor for the file is closed with it", vorn::test::open_descriptors() == descriptors);
      dup2(saved_in, 0);
      close(saved_in);
      const std::string kept = vorn::test::get_file(dir.at("in.txt"));
      EXPECT("a record made with standard output closed writes nowhere (input file `" + kept + "`)",
             c != "0" && input_open && kept == "input");
    }
    {
      // Standard input a pipe, standard output closed: the input's own descriptor, opened
      // afresh, takes a number above the standard ones (libuv ends the process when it closes
      // one of those), and output is named as closed.
      int feed = -1;
      std::string c;
      bool number_one_free = false;
      vorn::test::LogCapture log(spdlog::level::warn);
      fflush(stdout);
      const int saved_out = dup(1);
      close(1);
      with_pipe_on(0, &feed, [&] {
        c = t.eval("Stdio.create()");
        number_one_free = fcntl(1, F_GETFD) == -1;
      });
      dup2(saved_out, 1);
      close(saved_out);
      EXPECT("the record's input takes no standard number", c != "0" && number_one_free);
      EXPECT("standard output is named as closed", log.count("vorn / io / stdio / standard output is closed: writes are dropped\n") == 1);
      t.eval("Got.clear()\nStdio.listen(" + c + ") {|text| Got.add(text) }");
      EXPECT("input written", write(feed, "in", 2) == 2);
      pump([&] { return t.eval("Got.count") != "0"; });
      EXPECT("and it hears its input", t.eval("Got") == "[in]");
      t.eval("Stdio.destroy(" + c + ")");
      for (int i = 0; i < 3; ++i) vorn::runtime::tick_uv();
      close(feed);
    }
    u32 before = io::stdio_count();
    t.eval("Stdio.destroy(" + h + ")\nStdio.destroy(" + h + ")\nStdio.destroy(" + o + ")");
    EXPECT("destroy twice: the second does nothing", io::stdio_count() == before - 2);
    for (int i = 0; i < 3; ++i) vorn::runtime::tick_uv();
    {
      // The output record's descriptor was the pipe's last write end: the drain reads its end.
      char buf[8];
      ssize_t n = -1;
      pump([&] {
        n = read(drain, buf, sizeof(buf));
        return n == 0;
      });
      EXPECT("destroy closes the record's own descriptors", n == 0);
    }
    // The engine's own descriptors stay open after the pipes close.
    EXPECT("standard input and output stay open",
               fcntl(0, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1);
    EXPECT("calls on a destroyed handle do nothing",
               t.eval("Stdio.write(" + h + ", \"x\")\nStdio.listen(" + h + ") {|x| x }\nStdio.stop(" + h + ")\n1") == "1");
    close(drain);
    EXPECT("no runtime error reached the host", g_quits == 0);
  });
}

// Numbered lines of about 64 bytes, as the C++ side expects them and as a script builds them
// (the module variable P).
std::string payload_text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "payload line " + std::to_string(i) + " " + std::string(44, '.') + "\n";
  return text;
}
std::string payload_script(int lines) {
  return "var parts = []\nfor (i in 0..." + std::to_string(lines) + ") parts.add(\"payload line %(i) " +
         std::string(44, '.') + "\\n\")\nvar P = parts.join()\n";
}

// What fd (non-blocking) holds now, appended to into; true once its writers are all gone.
bool read_into(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      into.append(buf, (size_t)n);
      continue;
    }
    return n == 0;
  }
}

// Reads fd (non-blocking) into `got` on a thread of its own until stopped, running `each`
// before each read.
struct Drain {
  std::string got;
  std::atomic<bool> ended{false};
  std::thread reader;
  explicit Drain(int fd, std::function<void()> each = nullptr)
      : reader([this, fd, each] {
          char buf[65536];
          for (;;) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
            if (each) each();
            const ssize_t n = read(fd, buf, sizeof(buf));
            if (n > 0) {
              got.append(buf, (size_t)n);
              continue;
            }
            if (ended) break;
          }
        }) {}
  ~Drain() { stop(); }
  // What was read, once the reader has read the last of it.
  const std::string& stop() {
    ended = true;
    if (reader.joinable()) reader.join();
    return got;
  }
};

// A record on a fresh pipe for standard output; drain is the pipe's read end (non-blocking).
std::string stdio_on_pipe(ProcVM& t, int* drain) {
  std::string h;
  with_pipe_on(1, drain, [&] { h = t.eval("Stdio.create()"); });
  fcntl(*drain, F_SETFL, O_NONBLOCK);
  return h;
}

void register_stdio_queue() {
  // After Stdio.destroy the output goes on writing what it holds at each loop run until the wait
  // has passed since the close (by the clock); what is left then is dropped with one line.
  vorn::test::register_test("script.proc", "stdio writes out what it holds after destroy", [] {
    if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
    vorn::test::NumberSettings settings({{io::kStdioWaitSetting, 5.0}});
    vorn::test::FakeClock::seconds = 1000.0;
    io::stdio_set_clock(vorn::test::FakeClock::now);
    constexpr int kLines = 16384;  // 1 MiB, sixteen times what a pipe holds
    const std::string payload = payload_text(kLines);
    for (const bool reads : {true, false}) {
      const std::string label = reads ? "a reader that takes everything: " : "a reader that takes nothing: ";
      ProcVM t;
      int drain = -1;
      const std::string h = stdio_on_pipe(t, &drain);
      vorn::test::LogCapture log(spdlog::level::warn);
      // Counted beside what other cases' outputs may still hold.
      const u32 closing = io::stdio_closing_count();
      const u64 before = io::stdio_queued_bytes();
      t.eval(payload_script(kLines) + "Stdio.write(" + h + ", P)\nStdio.destroy(" + h + ")\n0");
      const u64 held = io::stdio_queued_bytes() - before;
      EXPECT(label + "the closed output holds what the pipe did not take",
             io::stdio_closing_count() == closing + 1 && held > 0 && held < payload.size());
      std::string got;
      if (reads) {
        vorn::test::FakeClock::seconds += 4.9;
        pump([&] { return read_into(drain, got); });
      } else {
        vorn::test::FakeClock::seconds += 4.9;
        for (int i = 0; i < 3; ++i) vorn::runtime::tick_uv();
        EXPECT(label + "while the wait lasts it stays open with its bytes",
               io::stdio_closing_count() == closing + 1 && io::stdio_queued_bytes() == before + held);
        vorn::test::FakeClock::seconds += 0.1;
        vorn::runtime::tick_uv();
        EXPECT(label + "at the wait's end it closes",
               io::stdio_closing_count() == closing && io::stdio_queued_bytes() == before);
        EXPECT(label + "with one line naming the bytes dropped",
               log.count("vorn / io / stdio / " + std::to_string(held) +
                         " bytes written to standard output are dropped at its close: its reader did not take them "
                         "in the 5 s it is given (engine.stdio.wait_seconds)\n") == 1);
        pump([&] { return read_into(drain, got); });
      }
      EXPECT(label + "the bytes taken are the writes in order, every one (" + std::to_string(got.size()) + " bytes)",
             got == payload.substr(0, reads ? payload.size() : payload.size() - held));
      EXPECT(label + "no other line", log.count("vorn / io / stdio / ") == (reads ? 0u : 1u));
      close(drain);
    }
    io::stdio_set_clock(nullptr);
    {
      // At the quit what the closed outputs hold is written out, every write in turn, while
      // their reader takes it.
      ProcVM t;
      int drain = -1;
      const std::string h = stdio_on_pipe(t, &drain);
      const u32 closing = io::stdio_closing_count();
      t.eval(payload_script(kLines) + "Stdio.write(" + h + ", P)\nStdio.write(" + h + ", \"and the last\")\nStdio.destroy(" +
             h + ")\n0");
      EXPECT("two writes held at the quit", io::stdio_closing_count() == closing + 1);
      Drain reader(drain);
      io::stdio_finish();
      EXPECT("at the quit both arrive whole, in order",
             reader.stop() == payload + "and the last" && io::stdio_closing_count() == 0);
      close(drain);
    }
  });

  // Standard input the record reads itself (a file, a device, a folder): each loop run reads at
  // most 16 chunks of 64 KiB, handed over in one call of the frame, in order, until its end or
  // an error, which ends reading with one line.
  vorn::test::register_test("script.proc", "stdio reads a file or a device a loop run at a time", [] {
    if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
    constexpr size_t kRun = 16 * 65536;
    vorn::test::TempDir dir;
    std::string bytes(kRun + 3, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)('a' + (i * 7 + i / 65536) % 26);
    vorn::test::put_file(dir.at("long"), bytes);
    const std::string zeros(3 * kRun, '\0');
    struct Case {
      const char* name;
      std::string path;
      const char* calls;  // the bytes of each call, one call a loop run
      const std::string& heard;
      const char* line;  // the binding's one line, or null for none
    };
    const std::string none;
    const Case cases[] = {
        {"/dev/zero", "/dev/zero", "[1048576, 1048576, 1048576]", zeros, nullptr},
        {"/dev/full", "/dev/full", "[1048576, 1048576, 1048576]", zeros, nullptr},
        {"a file of 16 chunks and 3 bytes", dir.at("long"), "[1048576, 3]", bytes, nullptr},
        {"/dev/null", "/dev/null", "[]", none, nullptr},
        {"a folder", dir.path, "[]", none, "vorn / io / stdio / reading standard input failed (Is a directory): nothing more is read\n"},
    };
    for (const Case& c : cases) {
      ProcVM t;
      vorn::test::LogCapture log(spdlog::level::warn);
      std::string h;
      with_descriptor_on(0, ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC), [&] { h = t.eval("Stdio.create()"); });
      t.eval("Stdio.listen(" + h + ") {|text| Got.add(text) }");
      for (int run = 0; run < 3; ++run) {
        vorn::runtime::tick_uv();
        vorn::frame::flush_tick_queue();
      }
      const std::string calls = t.eval("Got.map {|s| s.bytes.count }.toList");
      EXPECT(std::string(c.name) + ": three loop runs hand over " + c.calls + " (got " + calls + ")", calls == c.calls);
      EXPECT(std::string(c.name) + ": every byte in order", t.eval("Got.join()") == c.heard);
      EXPECT(std::string(c.name) + (c.line ? std::string(": it says once: ") + c.line : std::string(": no line")),
             c.line ? log.count(c.line) == 1 && log.count("vorn / io / stdio / ") == 1 : log.count("vorn / io / stdio / ") == 0);
      t.eval("Stdio.destroy(" + h + ")");
      vorn::runtime::tick_uv();
    }
  });

  // A pipe whose reader goes while the output holds bytes: the write that fails drops them with
  // one line, and nothing is left to name at the close.
  vorn::test::register_test("script.proc", "stdio output whose reader goes while bytes wait", [] {
    if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
    ProcVM t;
    int drain = -1;
    const std::string h = stdio_on_pipe(t, &drain);
    vorn::test::LogCapture log(spdlog::level::warn);
    const u64 before = io::stdio_queued_bytes();
    const u32 closing = io::stdio_closing_count();
    t.eval(payload_script(16384) + "Stdio.write(" + h + ", P)\n0");
    EXPECT("the pipe takes some, the rest waits", io::stdio_queued_bytes() > before);
    close(drain);
    vorn::runtime::tick_uv();
    t.eval("Stdio.write(" + h + ", P)\nStdio.destroy(" + h + ")\n0");
    vorn::runtime::tick_uv();
    EXPECT("nothing is held after the failure", io::stdio_queued_bytes() == before && io::stdio_closing_count() == closing);
    EXPECT("one line names the failure, none the close",
           log.count("vorn / io / stdio / writing to standard output failed (broken pipe): what fails to be written is "
                     "dropped\n") == 1 &&
               log.count("vorn / io / stdio / ") == 1);
  });

  // A setting that is not a number in its range is its default, with one line for each value
  // met (said again only after a good value or none); a good one is taken as it is.
  vorn::test::register_test("script.proc", "stdio settings out of range", [] {
    if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
    const bool made = !vorn::settings::initialized();
    if (made) vorn::settings::init();
    struct Case {
      u32 key;
      const char* value;  // a number, or "text"/"true" for a string or a boolean
      const char* line;   // the line the value gives, or null for none
    };
    const char* kQueued = "vorn / io / stdio / engine.stdio.max_queued_bytes is ";
    const char* kWait = "vorn / io / stdio / engine.stdio.wait_seconds is ";
    const std::string queued_tail = ", not a whole number from 0 to 1125899906842624: the default 67108864 is used\n";
    const std::string wait_tail = ", not a number from 0 to 86400: the default 5 is used\n";
    const Case cases[] = {
        {io::kStdioMaxQueuedSetting, "-5", "-5"},      {io::kStdioMaxQueuedSetting, "2.5", "2.5"},
        {io::kStdioMaxQueuedSetting, "2251799813685248", "2251799813685248"},
        {io::kStdioMaxQueuedSetting, "text", "the text \"abc\""},
        {io::kStdioMaxQueuedSetting, "0", nullptr},    {io::kStdioMaxQueuedSetting, "1125899906842624", nullptr},
        {io::kStdioWaitSetting, "-1", "-1"},           {io::kStdioWaitSetting, "86401", "86401"},
        {io::kStdioWaitSetting, "true", "true"},       {io::kStdioWaitSetting, "0", nullptr},
        {io::kStdioWaitSetting, "0.25", nullptr},
    };
    for (const Case& c : cases) {
      const bool queued = c.key == io::kStdioMaxQueuedSetting;
      const std::string v = c.value;
      if (v == "text")
        vorn::settings::set_string(c.key, "abc", 3, false);
      else if (v == "true")
        vorn::settings::set_bool(c.key, true, false);
      else
        vorn::settings::set_number(c.key, atof(c.value), false);
      vorn::test::LogCapture log(spdlog::level::warn);
      // Read twice: at each record's create (the bound) and destroy (the wait).
      for (int i = 0; i < 2; ++i) {
        ProcVM t;
        int drain = -1;
        const std::string h = stdio_on_pipe(t, &drain);
        t.eval("Stdio.destroy(" + h + ")");
        close(drain);
      }
      const std::string want = c.line ? (queued ? kQueued : kWait) + std::string(c.line) + (queued ? queued_tail : wait_tail) : "";
      EXPECT(std::string(queued ? "max_queued_bytes " : "wait_seconds ") + c.value + ": " +
                 (c.line ? "one line, once: " + want : std::string("taken without a line")),
             c.line ? log.count(want) == 1 && log.count("vorn / io / stdio / ") == 1 : log.count("vorn / io / stdio / ") == 0);
      vorn::settings::remove(c.key);
      vorn::test::LogCapture quiet(spdlog::level::warn);
      ProcVM t;
      int drain = -1;
      t.eval("Stdio.destroy(" + stdio_on_pipe(t, &drain) + ")");
      close(drain);
      EXPECT(std::string(c.value) + ", then none: the default without a line", quiet.count("vorn / io / stdio / ") == 0);
    }
    if (made) vorn::settings::shutdown();
  });

  // Past engine.stdio.max_queued_bytes a write is refused whole, with one line when a run of
  // refusals starts and one naming them all when it ends; writes that fit are taken, in order.
  vorn::test::register_test("script.proc", "stdio refuses writes past its bound", [] {
    if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
    constexpr u64 kBound = 240 * 1024;
    vorn::test::NumberSettings settings({{io::kStdioMaxQueuedSetting, (double)kBound}});
    ProcVM t;
    int drain = -1;
    const std::string h = stdio_on_pipe(t, &drain);
    vorn::test::LogCapture log(spdlog::level::warn);
    // The pipe takes up to 64 KiB at the first call: a and b fit whatever it took, c does not.
    const std::string a(128 * 1024, 'a'), b(64 * 1024, 'b'), d = "dddddddddd";
    auto doubled = [](const char* name, char c, int times) {
      return fmt::format("var {} = \"{}\"\nfor (i in 0...{}) {} = {} + {}\n", name, c, times, name, name, name);
    };
    const std::string strings = doubled("A", 'a', 17) + doubled("B", 'b', 16) + doubled("C", 'c', 17);
    const u64 before = io::stdio_queued_bytes();
    t.eval(strings + "Stdio.write(" + h + ", A)\nStdio.write(" + h + ", B)\n0");
    const u64 held = io::stdio_queued_bytes() - before;
    t.eval(strings + "Stdio.write(" + h + ", C)\nStdio.write(" + h + ", C)\n0");
    EXPECT("refused writes are not queued", io::stdio_queued_bytes() - before == held && held <= kBound);
    EXPECT("the first refusal is named",
           log.count("vorn / io / stdio / standard output holds " + std::to_string(held) +
                     " bytes its reader has not taken (engine.stdio.max_queued_bytes is 245760): a write of 131072 "
                     "bytes is refused, as is each write that does not fit until it takes them\n") == 1);
    t.eval("Stdio.write(" + h + ", \"dddddddddd\")\n0");
    EXPECT("a write that fits ends the run, and one line names all it refused",
           log.count("vorn / io / stdio / 2 writes of 262144 bytes in all were refused while standard output was full\n") ==
               1 &&
               log.count("vorn / io / stdio / ") == 2);
    std::string got;
    pump([&] {
      read_into(drain, got);
      return got.size() >= a.size() + b.size() + d.size();
    });
    EXPECT("what was taken arrives in call order, nothing refused among it", got == a + b + d);
    // One write longer than the bound is taken when nothing waits.
    t.eval(payload_script(16384) + "Stdio.write(" + h + ", P)\n0");
    EXPECT("a write past the bound to an empty queue is queued", io::stdio_queued_bytes() - before > kBound);
    got.clear();
    const std::string payload = payload_text(16384);
    pump([&] {
      read_into(drain, got);
      return got.size() >= payload.size();
    });
    EXPECT("and arrives whole", got == payload && log.count("vorn / io / stdio / ") == 2);
    // A second run of refusals has its own first line, and the close ends it.
    const u32 closing = io::stdio_closing_count();
    t.eval(strings + "Stdio.write(" + h + ", A)\nStdio.write(" + h + ", B)\nStdio.write(" + h + ", C)\nStdio.destroy(" + h +
           ")\n0");
    EXPECT("the second run's first refusal is named",
           log.count("vorn / io / stdio / standard output holds ") == 2 && log.count("vorn / io / stdio / ") == 3);
    got.clear();
    pump([&] {
      read_into(drain, got);
      return io::stdio_closing_count() == closing;
    });
    EXPECT("once what it holds is out, the close names the run's refusals",
           got == a + b &&
               log.count("vorn / io / stdio / 1 writes of 131072 bytes in all were refused while standard output was full\n") ==
                   1 &&
               log.count("vorn / io / stdio / ") == 4);
    close(drain);
  });
}

// The sample's settings with the stdio wait set (nothing when wait is negative).
void stdio_settings(const std::string& project, double wait) {
  namespace pt = vorn::script::project_testing;
  pt::put(project + "/vorn.project/engine.script.settings.vn",
          "engine = {\n  project = { name = \"hello\" version = \"0.1\" }\n  release = { entry = \"game\" renderer = \"none\" }\n" +
              (wait < 0 ? std::string() : fmt::format("  stdio = {{ wait_seconds = {} }}\n", wait)) + "}\n");
}

// A game that opens its standard streams, echoes what it hears (short texts) and writes each
// tick. It ends three ticks after it heard "end\n" (so that input handed over twice would show),
// or at tick `limit`, and logs what it heard (past 64 bytes, how many) and its longest call.
std::string stdio_game(int limit) {
  return R"GAME(import "vorn/io" for IO, Stdio

class Game {
  construct new(handler) {
    _ticks = 0
    _heard = ""
    _calls = 0
    _longest = 0
    _end = null
  }

  ready() {
    _h = Stdio.create()
    Stdio.listen(_h) {|text|
      _heard = _heard + text
      _calls = _calls + 1
      if (text.bytes.count > _longest) _longest = text.bytes.count
      if (text.bytes.count <= 64) Stdio.write(_h, "echo <%(text)>\n")
    }
    Stdio.write(_h, "fixture / stdio / first write\n")
  }

  tick(delta) {
    _ticks = _ticks + 1
    Stdio.write(_h, "fixture / stdio / tick %(_ticks)\n")
    if (_end == null && _heard.endsWith("end\n")) _end = _ticks
    if ((_end != null && _ticks >= _end + 3) || _ticks >= )GAME" +
         std::to_string(limit) + R"GAME() {
      var shown = _heard.bytes.count <= 64 ? _heard : "%(_heard.bytes.count) bytes"
      Sys.print("fixture / stdio / heard [%(shown)] in %(_calls) calls, the longest %(_longest) bytes")
      Stdio.destroy(_h)
      Sys.print("fixture / stdio / last frame")
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";
}

// A copy of the sample in t for a case of child engine runs; false, with the case skipped, when
// the stored development runtime does not run projects.
bool child_project(const char* name, const vorn::script::project_testing::TempDir& t, std::string* project) {
  namespace pt = vorn::script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP("script.proc", name, "the stored development runtime does not run projects yet");
    return false;
  }
  *project = pt::copy_sample(t);
  return true;
}

// Standard streams of every kind a game may be started with: each game runs to its last frame
// and exits 0; input of a pipe, a terminal or a file reaches the listener once, an endless
// device at most 1 MiB a frame, and a stream that is closed is named in one line. Output that
// goes nowhere (a full device, a pipe whose reader has gone) is named once.
void stdio_kinds() {
  namespace pt = vorn::script::project_testing;
  pt::TempDir t;
  std::string project;
  if (!child_project("standard streams of every kind", t, &project)) return;
  const std::string input = "one\nend\n";
  const std::string in_file = t.at("input.txt"), out_file = t.at("output.txt");
  vorn::test::put_file(in_file, input);
  constexpr int kHeardBound = 600;  // ticks: a bound against a real hang only

  // The descriptors one run starts with, opened in the parent; in_child puts them on 0 and 1
  // (-1: left as the collector has it; -2: closed).
  struct Streams {
    int in = -1, out = -1;
    std::vector<int> keep;  // closed in the parent after the run
  };
  auto piped_input = [&](Streams& s) {
    int p[2];
    if (pipe(p) != 0) return;
    EXPECT("the input fits the pipe", write(p[1], input.data(), input.size()) == (ssize_t)input.size());
    close(p[1]);  // the game meets the input's end too, which it is not told of
    s.in = p[0];
    s.keep.push_back(p[0]);
  };
  enum Input { kPipe, kTerminal, kFile, kNull, kZero, kFullIn, kFolder, kClosedIn };
  enum Output { kCollector, kTerminalOut, kUnreadTerminal, kFileOut, kNullOut, kZeroOut, kFull, kFolderOut, kGoneReader, kGoneFifoReader, kClosedOut };
  enum Heard {
    kOnce,     // the input, in one call
    kTyped,    // the input, in as many calls as the terminal hands its lines over
    kNothing,  // no call
    kEndless,  // calls of at most 1 MiB each
  };
  struct Case {
    const char* name;
    Input in;
    Output out;
    Heard heard;
    const char* line;     // the end of a line of the stdio binding the run must log once, or null for none
    const char* console;  // why the console's text was dropped, or null when none was
  };
  const Case cases[] = {
      {"input from a pipe", kPipe, kCollector, kOnce, nullptr, nullptr},
      {"input from a pseudo-terminal", kTerminal, kCollector, kTyped, nullptr, nullptr},
      {"input from a regular file", kFile, kCollector, kOnce, nullptr, nullptr},
      {"input from /dev/null", kNull, kCollector, kNothing, nullptr, nullptr},
      {"input from /dev/zero", kZero, kCollector, kEndless, nullptr, nullptr},
      {"input from /dev/full", kFullIn, kCollector, kEndless, nullptr, nullptr},
      {"input from a folder", kFolder, kCollector, kNothing,
       "reading standard input failed (Is a directory): nothing more is read", nullptr},
      {"input closed", kClosedIn, kCollector, kNothing, "standard input is closed: the listener hears nothing", nullptr},
      {"output to a pseudo-terminal", kPipe, kTerminalOut, kOnce, nullptr, nullptr},
      // Its reader never reads: the engine waits for room a bounded time, and what the game
      // wrote goes at the close (no wait given).
      {"output to a pseudo-terminal nobody reads", kPipe, kUnreadTerminal, kOnce,
       " bytes written to standard output are dropped at its close: its reader did not take them in the 0 s it is given "
       "(engine.stdio.wait_seconds)",
       "had no room for 5 s"},
      {"output to a file", kPipe, kFileOut, kOnce, nullptr, nullptr},
      {"output to /dev/null", kPipe, kNullOut, kOnce, nullptr, nullptr},
      {"output to /dev/zero", kPipe, kZeroOut, kOnce, nullptr, nullptr},
      {"output to /dev/full", kPipe, kFull, kOnce,
       "writing to standard output failed (No space left on device): what fails to be written is dropped",
       "failed (No space left on device)"},
      {"output to a folder", kPipe, kFolderOut, kOnce,
       "writing to standard output failed (Bad file descriptor): what fails to be written is dropped",
       "failed (Bad file descriptor)"},
      {"output to a pipe whose reader has gone", kPipe, kGoneReader, kOnce,
       "writing to standard output failed (broken pipe): what fails to be written is dropped", "failed (Broken pipe)"},
      // A named pipe cannot be opened afresh without a reader: the record shares the description.
      {"output to a named pipe whose reader has gone", kPipe, kGoneFifoReader, kOnce,
       "writing to standard output failed (broken pipe): what fails to be written is dropped", "failed (Broken pipe)"},
      {"output closed", kPipe, kClosedOut, kOnce, "standard output is closed: writes are dropped", nullptr},
  };
  // A descriptor the run is given, kept for the parent to close after it.
  auto opened = [](Streams& s, const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC, 0600);
    s.keep.push_back(fd);
    return fd;
  };
  // A pseudo-terminal's far end, its near end in *terminal; -1 with the case skipped when there
  // is none.
  auto open_terminal = [](Streams& s, int* terminal) {
    *terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = *terminal >= 0 && grantpt(*terminal) == 0 && unlockpt(*terminal) == 0 ? ptsname(*terminal) : nullptr;
    const int far = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (far < 0) {
      if (*terminal >= 0) close(*terminal);
      VORN_SKIP("script.proc", "standard streams of every kind", "this machine gives no pseudo-terminal");
      return -1;
    }
    s.keep.insert(s.keep.end(), {*terminal, far});
    return far;
  };
  for (const Case& c : cases) {
    Streams s;
    int terminal = -1;
    switch (c.in) {
      case kPipe: piped_input(s); break;
      case kTerminal:
        s.in = open_terminal(s, &terminal);
        if (s.in < 0) continue;
        // Typed before the game starts: the terminal holds the lines until they are read.
        EXPECT("lines typed", write(terminal, input.data(), input.size()) == (ssize_t)input.size());
        break;
      case kFile: s.in = opened(s, in_file.c_str(), O_RDONLY); break;
      case kNull: s.in = opened(s, "/dev/null", O_RDONLY); break;
      case kZero: s.in = opened(s, "/dev/zero", O_RDONLY); break;
      case kFullIn: s.in = opened(s, "/dev/full", O_RDONLY); break;
      case kFolder: s.in = opened(s, t.path.c_str(), O_RDONLY); break;
      case kClosedIn: s.in = -2; break;
    }
    switch (c.out) {
      case kCollector: break;
      case kTerminalOut:
      case kUnreadTerminal:
        s.out = open_terminal(s, &terminal);
        if (s.out < 0) continue;
        fcntl(terminal, F_SETFL, O_NONBLOCK);
        break;
      case kFileOut: s.out = opened(s, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC); break;
      case kNullOut: s.out = opened(s, "/dev/null", O_WRONLY); break;
      case kZeroOut: s.out = opened(s, "/dev/zero", O_WRONLY); break;
      case kFull: s.out = opened(s, "/dev/full", O_WRONLY); break;
      case kFolderOut: s.out = opened(s, t.path.c_str(), O_RDONLY); break;
      case kGoneReader: {
        int p[2];
        if (pipe(p) == 0) {
          close(p[0]);
          s.out = p[1];
          s.keep.push_back(p[1]);
        }
        break;
      }
      case kGoneFifoReader: {
        const std::string fifo = t.at("fifo");
        unlink(fifo.c_str());
        const int reader = mkfifo(fifo.c_str(), 0600) == 0 ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        s.out = reader >= 0 ? ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        if (reader >= 0) close(reader);
        if (s.out >= 0) s.keep.push_back(s.out);
        break;
      }
      case kClosedOut: s.out = -2; break;
    }
    const int in = s.in, out = s.out;
    // A terminal the run writes to is read while it runs.
    std::unique_ptr<Drain> shown(c.out == kTerminalOut ? new Drain(terminal) : nullptr);
    // The descriptions the parent keeps: the run must leave their flags as they were.
    const int in_flags = in >= 0 ? fcntl(in, F_GETFL) : -1, out_flags = out >= 0 ? fcntl(out, F_GETFL) : -1;
    const bool hears_end = c.heard == kOnce || c.heard == kTyped;
    pt::put(project + "/game.wren", stdio_game(hears_end ? kHeardBound : 5));
    stdio_settings(project, c.out == kUnreadTerminal ? 0.0 : -1.0);
    const pt::ChildRun r = pt::run_engine(project, {"run"}, nullptr, pt::kChildHangSeconds, nullptr, [in, out] {
      signal(SIGPIPE, SIG_DFL);  // as a shell starts it: this process ignores it, and exec keeps that
      if (in == -2) close(0);
      if (in >= 0) dup2(in, 0);
      if (out == -2) close(1);
      if (out >= 0) dup2(out, 1);
    });
    const bool flags_kept = (in < 0 || fcntl(in, F_GETFL) == in_flags) && (out < 0 || fcntl(out, F_GETFL) == out_flags);
    std::string on_terminal;  // the terminal's "\r\n" line ends made "\n"
    if (shown)
      for (const char ch : shown->stop())
        if (ch != '\r') on_terminal += ch;
    for (int fd : s.keep) close(fd);
    // Where the engine's log lines went to the collector or not, the project's log file has them.
    const std::string log = vorn::test::get_file(project + "/vorn.project/logs/.log.txt");
    auto count = [&](const std::string& text) { return vorn::test::count_of(log, text); };
    const std::string label = std::string(c.name) + ": ";
    EXPECT(label + "the game runs to its last frame and exits 0 (got " + std::to_string(r.exit_code) + ")",
           r.exit_code == 0 && !r.timed_out && count("fixture / stdio / last frame\n") == 1);
    EXPECT(label + "the parent's descriptions keep their flags", flags_kept);
    // The console's lines that went nowhere are named at the end, on standard error (the collector).
    EXPECT(label + (c.console ? std::string("the console's lost text is named: ") + c.console
                              : std::string("the console loses nothing")),
           c.console ? vorn::test::count_of(r.out, std::string("vorn / log / standard output ") + c.console + ": ") == 1 &&
                           pt::has(r, " bytes of the engine's console text were dropped (the log file has every line)\n")
                     : !pt::has(r, "vorn / log / standard output"));
    const std::string size = std::to_string(input.size());
    const size_t at = log.find("fixture / stdio / heard [");
    const std::string heard = at == std::string::npos ? "" : log.substr(at, log.find(" bytes\n", at) - at);
    const size_t longest = heard.empty() ? 0 : (size_t)atoll(heard.c_str() + heard.rfind(' ') + 1);
    const char* heard_what[] = {"its input in one call", "its input", "nothing", "calls of at most 1 MiB"};
    const bool heard_right[] = {
        heard == "fixture / stdio / heard [" + input + "] in 1 calls, the longest " + size,
        heard.rfind("fixture / stdio / heard [" + input + "] in ", 0) == 0,
        heard == "fixture / stdio / heard [] in 0 calls, the longest 0",
        longest > 0 && longest <= 16 * 65536,
    };
    EXPECT(label + "it heard " + heard_what[c.heard] + " (`" + heard.substr(0, 120) + "`)", heard_right[c.heard]);
    EXPECT(label + (c.line ? std::string("it says once: ") + c.line : std::string("the binding logs nothing")),
           c.line ? count(std::string(c.line) + "\n") == 1 && count("vorn / io / stdio / ") == 1
                  : count("vorn / io / stdio / ") == 0);
    if (c.out == kCollector || c.out == kTerminalOut || c.out == kFileOut) {
      const std::string written = c.out == kCollector ? r.out : c.out == kTerminalOut ? on_terminal : vorn::test::get_file(out_file);
      const size_t first = written.find("fixture / stdio / first write\n"), tick = written.find("fixture / stdio / tick 1\n");
      const size_t echo = written.find("echo <" + input + ">\n");
      EXPECT(label + "the game's writes arrive in order",
             first != std::string::npos && tick != std::string::npos && tick > first &&
                 (c.heard != kOnce || (echo != std::string::npos && echo > first)));
    }
    if (r.exit_code != 0 || count("fixture / stdio / last frame\n") != 1) spdlog::info("{}\n{}\n", r.out, log);
  }
}

// A game that writes `lines` payload lines with Stdio in its first tick and quits at the tick
// --quit_after names (without it, it runs until it is stopped).
std::string stdio_quit_game(int lines) {
  return R"GAME(import "vorn/io" for IO, Stdio

class Game {
  construct new(handler) {
    _ticks = 0
    var q = handler.flags.value("quit_after", false)
    _quit_after = q == null ? null : Num.fromString(q)
  }

  ready() { _h = Stdio.create() }

  tick(delta) {
    _ticks = _ticks + 1
    if (_ticks == 1) {
)GAME" + payload_script(lines) +
         R"GAME(      Stdio.write(_h, P)
    }
    if (_quit_after != null && _ticks >= _quit_after) IO.shutdown()
  }

  destroy() {}
}
)GAME";
}

// What a game queued with Stdio.write is written out before the engine ends, however it quits:
// the game's own quit (--quit_after) and SIGTERM; a reader that takes nothing gets what its
// pipe holds, and the rest is dropped with one line once the wait has passed. The console is
// off, so standard output carries the game's bytes alone.
void stdio_quit() {
  namespace pt = vorn::script::project_testing;
  pt::TempDir t;
  std::string project;
  if (!child_project("what Stdio queued goes out at quit", t, &project)) return;
  constexpr int kLines = 131072;  // 8 MiB: about 128 loop runs of a pipe
  const std::string payload = payload_text(kLines);
  pt::put(project + "/game.wren", stdio_quit_game(kLines));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* trigger;  // SIGTERM once this shows on standard output
    bool reads;           // standard output is the collector, else a pipe nobody reads
    int exit_code;
  };
  const Case cases[] = {
      {"--quit_after 2", {"run", "--no-log-stdout", "--quit_after", "2"}, nullptr, true, 0},
      {"SIGTERM", {"run", "--no-log-stdout"}, "payload line 0 ", true, 0},
      {"a reader that takes nothing", {"run", "--no-log-stdout", "--quit_after", "2"}, nullptr, false, 0},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.name) + ": ";
    stdio_settings(project, c.reads ? -1.0 : 0.3);
    int held[2] = {-1, -1};
    if (!c.reads && pipe2(held, O_CLOEXEC) != 0) continue;
    const int out = held[1];
    const pt::ChildRun r = pt::run_engine(project, c.args, c.trigger, pt::kChildHangSeconds, nullptr, [out] {
      if (out >= 0) dup2(out, 1);
    });
    std::string got = r.out;
    if (!c.reads) {
      close(held[1]);
      fcntl(held[0], F_SETFL, O_NONBLOCK);
      got.clear();
      read_into(held[0], got);
      close(held[0]);
    }
    const std::string log = vorn::test::get_file(project + "/vorn.project/logs/.log.txt");
    EXPECT(label + "the engine exits with " + std::to_string(c.exit_code) + " (got " + std::to_string(r.exit_code) + ")",
           r.exit_code == c.exit_code && !r.timed_out);
    const std::string dropped_line = "vorn / io / stdio / ";
    const size_t at = log.find(" bytes written to standard output are dropped at its close: ");
    const u64 dropped = at == std::string::npos ? 0 : (u64)atoll(log.c_str() + log.rfind(dropped_line, at) + dropped_line.size());
    if (c.reads) {
      EXPECT(label + "every byte arrives, in order (" + std::to_string(got.size()) + " of " +
                 std::to_string(payload.size()) + ")",
             got == payload && at == std::string::npos);
    } else {
      EXPECT(label + "one line names what was dropped once the wait passed",
             vorn::test::count_of(log, "vorn / io / stdio / ") == 1 &&
                 vorn::test::count_of(log, " bytes written to standard output are dropped at its close: its reader did "
                                           "not take them in the 0.3 s it is given (engine.stdio.wait_seconds)\n") == 1);
      EXPECT(label + "the pipe holds the first bytes, and they and the dropped ones are all of it (" +
                 std::to_string(got.size()) + " + " + std::to_string(dropped) + ")",
             dropped > 0 && got.size() + dropped == payload.size() && got == payload.substr(0, got.size()));
    }
    if (r.exit_code != c.exit_code) spdlog::info("{}\n{}\n", r.out, log);
  }
}

// The second stop signal ends the process at once while the close waits for a reader that
// takes nothing (a forked child: the signal ends it).
void stdio_second_signal() {
#if defined(VORN_TEST_TSAN)
  VORN_SKIP("script.proc", "a second SIGTERM ends the wait at quit", "handlers deferred by the sanitizer");
  return;
#endif
  bool signalled = false;
  vorn::test::ChildResult r = vorn::test::run_child(
      [] {
        if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
        vorn::test::NumberSettings settings({{io::kStdioWaitSetting, 60.0}});
        vorn::runtime::set_interruptible_vm(nullptr);
        vorn::runtime::install_stop_signals();
        ProcVM t;
        int held = -1;
        const std::string h = stdio_on_pipe(t, &held);
        t.eval(payload_script(16384) + "Stdio.write(" + h + ", P)\nStdio.destroy(" + h + ")\n0");
        raise(SIGTERM);
        vorn::runtime::take_stop_signal();
        printf("fixture / draining\n");
        fflush(stdout);
        io::stdio_finish();
        printf("fixture / the wait ended by itself\n");
        fflush(stdout);
        vorn::test::child_exit(3);
      },
      vorn::test::kChildBoth,
      [&](pid_t pid, const std::string& out) {
        if (signalled || out.find("fixture / draining\n") == std::string::npos) return;
        signalled = true;
        kill(pid, SIGTERM);
      });
  EXPECT("the second SIGTERM ends the process with 128 + its number (`" + r.out.substr(0, 200) + "`)",
         signalled && r.exited && r.exit_code == 128 + SIGTERM);
}

// The peak of a process whose standard output takes nothing while its game writes 256 MiB:
// within the queue's bound and some slack, not what was written (a forked child reads its own
// VmHWM).
i64 status_kib(const char* field) {
  const std::string status = vorn::test::get_file("/proc/self/status");
  const size_t at = status.find(std::string(field) + ":");
  return at == std::string::npos ? -1 : atoll(status.c_str() + at + strlen(field) + 1);
}

void stdio_memory_bound() {
  constexpr i64 kBound = 4 << 20, kSlack = 64 << 20;
  vorn::test::ChildResult r = vorn::test::run_child(
      [] {
        if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
        vorn::test::NumberSettings settings({{io::kStdioMaxQueuedSetting, (double)kBound}});
        ProcVM t;
        int held = -1;
        const std::string h = stdio_on_pipe(t, &held);
        const i64 before = status_kib("VmRSS");
        // 1 MiB by doubling (a string times a count is slow for large counts).
        t.eval("var B = \"z\"\nfor (i in 0...20) B = B + B\nfor (i in 1..256) Stdio.write(" + h + ", B)\n0");
        for (int i = 0; i < 3; ++i) vorn::runtime::tick_uv();
        const i64 queued = (i64)io::stdio_queued_bytes();
        printf("fixture / grew %lld KiB, queued %lld\n", (long long)(status_kib("VmHWM") - before), (long long)queued);
        fflush(stdout);
      },
      vorn::test::kChildStdout);
  const size_t at = r.out.find("fixture / grew ");
  const i64 grew = at == std::string::npos ? -1 : atoll(r.out.c_str() + at + 15);
  const size_t q = r.out.find(", queued ", at == std::string::npos ? 0 : at);
  const i64 queued = q == std::string::npos ? -1 : atoll(r.out.c_str() + q + 9);
  EXPECT("the child measured its peak", r.clean() && grew >= 0);
  EXPECT("the queue stays within its bound (" + std::to_string(queued) + " bytes)", queued >= 0 && queued <= kBound);
  EXPECT("the peak grows by the bound and slack at most, not by what was written (" + std::to_string(grew) + " KiB)",
         grew >= 0 && grew * 1024 <= kBound + kSlack);
}

// Descriptors 0 and 1 on one end of a socket pair, as a supervisor starts a program: a game that
// opens Stdio hears its input and writes through it, the engine prints 20,000 console lines, and
// every line arrives; the socket's description keeps its flags during and after the run, whether
// the parent left it blocking or made it non-blocking (the console then waits for room).
void stdio_socket() {
  namespace pt = vorn::script::project_testing;
  pt::TempDir t;
  std::string project;
  if (!child_project("standard streams on a socket pair", t, &project)) return;
  pt::put(project + "/game.wren", R"GAME(import "vorn/io" for IO, Stdio

class Game {
  construct new(handler) { _ticks = 0 }

  ready() {
    _h = Stdio.create()
    Stdio.listen(_h) {|text| Stdio.write(_h, "fixture / heard <%(text)>\n") }
  }

  tick(delta) {
    _ticks = _ticks + 1
    for (i in 1..1000) Sys.print("fixture / console %(_ticks) %(i) ........................................ <end>")
    if (_ticks >= 20) IO.shutdown()
  }

  destroy() {}
}
)GAME");
  for (const bool nonblocking : {false, true}) {
    const std::string label = nonblocking ? "a socket the parent made non-blocking: " : "a blocking socket: ";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) continue;
    const int peer = sv[0], given = sv[1];
    if (nonblocking) fcntl(given, F_SETFL, fcntl(given, F_GETFL) | O_NONBLOCK);
    const int flags = fcntl(given, F_GETFL);
    fcntl(peer, F_SETFL, O_NONBLOCK);
    EXPECT(label + "input written", write(peer, "ping\n", 5) == 5);
    std::atomic<bool> changed{false};
    Drain drain(peer, [&] {
      if (fcntl(given, F_GETFL) != flags) changed = true;
    });
    const pt::ChildRun r = pt::run_engine(project, {"run"}, nullptr, pt::kChildHangSeconds, nullptr, [given] {
      dup2(given, 0);
      dup2(given, 1);
    });
    const std::string& got = drain.stop();
    const bool kept = !changed && fcntl(given, F_GETFL) == flags;
    close(peer);
    close(given);
    EXPECT(label + "the game runs to its end (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT(label + "the description keeps its flags during and after the run", kept);
    EXPECT(label + "every console line arrives whole (" + std::to_string(vorn::test::count_of(got, "<end>\n")) + ")",
           vorn::test::count_of(got, "fixture / console ") == 20000 && vorn::test::count_of(got, " <end>\n") == 20000);
    EXPECT(label + "the game heard its input and wrote back", vorn::test::count_of(got, "fixture / heard <ping\n>\n") == 1);
  }
}

// The child side of the round trip below: runs only inside the engine the test starts (the
// environment variable marks it). Echoes each input chunk framed as "<<chunk>>" until "quit".
constexpr const char* kChildVariable = "VORN_PROC_STDIO_CHILD";

void stdio_echo_child() {
  if (!getenv(kChildVariable)) return;
  if (!vorn::runtime::uv_loop()) vorn::runtime::init_uv();
  ProcVM t;
  t.run("var H = Stdio.create()\nStdio.listen(H) {|text|\n  Stdio.write(H, \"<<%(text)>>\")\n"
        "  if (text.contains(\"quit\")) Got.add(text)\n}\n");
  bool done = pump([&] { return t.eval("Got.count") != "0"; });
  // Let the last write leave before the engine exits.
  for (int i = 0; i < 20; ++i) vorn::runtime::tick_uv();
  EXPECT("the child saw quit", done);
}

void collect_output(u32, const u8* bytes, i64 length, void* user) {
  ((std::string*)user)->append((const char*)bytes, (size_t)length);
}

void stdio_round_trip() {
  char* exe = realpath("/proc/self/exe", nullptr);
  EXPECT("the engine's own path", exe != nullptr);
  if (!exe) return;
  vorn::process::Options options;
  options.stdin = vorn::process::kPipe;
  options.stdout = vorn::process::kPipe;
  options.stderr_to_stdout = true;
  vn::Array<const char*> args(vn::default_allocator());
  for (const char* a : {(const char*)exe, "--run-tests=script.proc-stdio?echo?child", (const char*)nullptr})
    vn::array::push(args, a);
  setenv(kChildVariable, "1", 1);
  u32 child = vorn::process::create(options, args);
  unsetenv(kChildVariable);
  free(exe);
  EXPECT("the child engine starts", child != 0);
  if (!child) return;
  u32 in = vorn::process::input(child);
  u32 out = vorn::process::output(child);
  std::string got;
  vorn::stream::on_data(out, collect_output, &got);
  vorn::stream::write(in, "ping\n", 5);
  bool echoed = pump([&] { return got.find("<<ping\n>>") != std::string::npos; });
  EXPECT("standard input reaches the child's listener and its write comes back", echoed);
  vorn::stream::write(in, "quit\n", 5);
  i32 code = -1;
  bool ended = pump([&] { return vorn::process::wait(child, false, &code); });
  EXPECT("the child ends with no failed check", ended && code == 0);
  EXPECT("the quit line was echoed too", got.find("<<quit\n>>") != std::string::npos);
  vorn::stream::on_data(out, nullptr, nullptr);
  vorn::process::destroy(child);
  ticks(1);
}

void register_all() {
  vorn::test::register_test("script.proc", "stdio echo child", stdio_echo_child);
  vorn::test::register_test("script.proc", "stdio round trip through a child engine", stdio_round_trip);
  vorn::test::register_test("script.proc", "standard streams of every kind", stdio_kinds);
  vorn::test::register_test("script.proc", "what Stdio queued goes out at quit", stdio_quit);
  vorn::test::register_test("script.proc", "a second SIGTERM ends the wait at quit", stdio_second_signal);
  vorn::test::register_test("script.proc", "memory stays within the stdio bound", stdio_memory_bound);
  vorn::test::register_test("script.proc", "standard streams on a socket pair", stdio_socket);
  register_regex();
  register_proc();
  register_stream();
  register_stdio();
  register_stdio_queue();
}
VORN_TEST_REGISTRAR(register_all);

}  // namespace

}}  // namespace VORN_UNIT
