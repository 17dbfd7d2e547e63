// The bytecode dump on hand-built functions: opcodes the compiler never emits (DUP,
// BREAKPOINT) must still print by name with their operands, and the dump must step over
// them by their true length.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/test/vorn.test.h"

extern "C" {
#include "core/runtime/lib/wren/wren_debug.h"
#include "core/runtime/lib/wren/wren_value.h"
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script");

// Dumps a function whose code is `bytes` (all on line 1) and returns the text.
std::string dumpBytes(const std::vector<uint8_t>& bytes) {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  WrenVM* vm = wrenNewVM(&config);
  ObjFn* fn = wrenNewFunction(vm, nullptr, 4);
  wrenPushRoot(vm, &fn->obj);
  for (uint8_t b : bytes) {
    wrenByteBufferWrite(vm, &fn->code, b);
    wrenIntBufferWrite(vm, &fn->debug->sourceLines, 1);
  }
  fn->debug->name = nullptr;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  int at = 0;
  int lastLine = -1;
  for (int guard = 0; guard < 64; guard++) {
    int length = wrenDumpInstructionTo(out, vm, fn, at, &lastLine);
    if (length <= 0) break;
    at += length;
  }
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  wrenPopRoot(vm);
  wrenFreeVM(vm);
  return text;
}

void case_late_opcodes() {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    std::vector<std::string> lines;  // expected, in order
    const char* absent;
  };
  const Case cases[] = {
      {"DUP prints its name and count, and the next opcode follows",
       {CODE_NULL, CODE_DUP, 3, CODE_POP, CODE_END},
       {"NULL", "DUP                  3", "POP", "END"},
       "UNKNOWN"},
      {"BREAKPOINT is one byte",
       {CODE_BREAKPOINT, CODE_NULL, CODE_END},
       {"BREAKPOINT", "NULL", "END"},
       "UNKNOWN"},
      {"a byte past the table is named unknown", {80, CODE_END}, {"UNKNOWN! [80]", "END"}, "DUP"},
  };
  for (const Case& c : cases) {
    std::string dump = dumpBytes(c.code);
    size_t from = 0;
    bool ordered = true;
    for (const std::string& line : c.lines) {
      size_t found = dump.find(line, from);
      if (found == std::string::npos) {
        ordered = false;
        break;
      }
      from = found + line.size();
    }
    std::string what = std::string("dump: ") + c.what;
    EXPECT(what.c_str(), ordered && dump.find(c.absent) == std::string::npos);
  }
}

// What the host's error function hears of a run: one row per report.
struct Heard {
  int type;
  std::string module;
  int line;
  std::string message;
};

std::vector<Heard>& heard() {
  static std::vector<Heard> rows;
  return rows;
}

void hear(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  heard().push_back({(int)type, module != nullptr ? module : "(none)", line, message != nullptr ? message : ""});
}

void foreignNothing(WrenVM*) {}

// Binds the foreign methods whose name starts with "bound".
WrenForeignMethodFn bindSome(WrenVM*, const char*, const char*, bool, const char* signature) {
  return std::string(signature).rfind("bound", 0) == 0 ? foreignNothing : nullptr;
}

void case_report_lines() {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::pair<int, std::string>> frames;  // line and name of each trace row, innermost first
    int errorLine;
  };
  const Case cases[] = {
      {"an error in a constructor: the constructor's stub is named as called, at its declaration's line",
       "class A {\n  construct new() {\n    Fiber.abort(\"no\")\n  }\n}\nA.new()\n",
       {{3, "init new()"}, {2, "A.new()"}, {6, "(script)"}},
       3},
      {"a foreign method that does not bind reports its declaration's line",
       "class F {\n  foreign static boundOne()\n  foreign static missing()\n  foreign static boundTwo()\n}\n",
       {{3, "(script)"}},
       3},
      {"the first of two that do not bind",
       "class G {\n  foreign static boundOne()\n\n  foreign static first()\n  foreign static second()\n}\n",
       {{4, "(script)"}},
       4},
  };
  for (const Case& c : cases) {
    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.errorFn = hear;
    config.bindForeignMethodFn = bindSome;
    WrenVM* vm = wrenNewVM(&config);
    heard().clear();
    WrenInterpretResult result = wrenInterpret(vm, "main", c.source);
    bool ok = result == WREN_RESULT_RUNTIME_ERROR && heard().size() == c.frames.size() + 1 &&
              heard()[0].type == WREN_ERROR_RUNTIME && heard()[0].module == "main" && heard()[0].line == c.errorLine;
    std::string got;
    for (const Heard& row : heard()) got += " [" + std::to_string(row.line) + " " + row.message + "]";
    for (size_t i = 0; ok && i < c.frames.size(); i++) {
      const Heard& row = heard()[i + 1];
      ok = row.type == WREN_ERROR_STACK_TRACE && row.module == "main" && row.line == c.frames[i].first &&
           row.message == c.frames[i].second;
    }
    EXPECT((std::string("report lines: ") + c.what + ", got" + got).c_str(), ok);
    wrenFreeVM(vm);
  }
}

}  // namespace

static void register_wren_debug_tests() {
  vorn::test::register_test("script", "dump names late opcodes", case_late_opcodes);
  vorn::test::register_test("script", "error reports name each frame's line", case_report_lines);
}
VORN_TEST_REGISTRAR(register_wren_debug_tests);

}}  // namespace VORN_UNIT
