// The bytecode dump on hand-built functions: opcodes the compiler never emits (DUP,
// BREAKPOINT) must still print by name with their operands, and the dump must step over
// them by their true length.
#include <cstdio>
#include <cstdlib>
#include <string>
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

}  // namespace

static void register_wren_debug_tests() { vorn::test::register_test("script", "dump names late opcodes", case_late_opcodes); }
VORN_TEST_REGISTRAR(register_wren_debug_tests);

}}  // namespace VORN_UNIT
