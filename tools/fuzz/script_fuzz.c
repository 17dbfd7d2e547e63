// The script compiler on any source (compiled as a module and as an expression, never run),
// and the debugger's value reader (the setVar and eval text) on the same bytes. A fresh VM per
// input keeps every run independent of the ones before it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/runtime/lib/wren/wren_debugger.h"
#include "core/runtime/lib/wren/wren_vm.h"

static void quiet_error(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  (void)vm, (void)type, (void)module, (void)line, (void)message;
}
static void quiet_write(WrenVM* vm, const char* text, int newline) { (void)vm, (void)text, (void)newline; }

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The compiler reads NUL-terminated text: the input up to its first zero byte.
  char* source = (char*)malloc(size + 1);
  memcpy(source, data, size);
  source[size] = 0;
  int length = (int)strlen(source);
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.errorFn = quiet_error;
  config.writeFn = quiet_write;
  WrenVM* vm = wrenNewVM(&config);
  wrenCompileSource(vm, "fuzz", source, false, false);
  wrenCompileSource(vm, "fuzz_expression", source, true, false);
  Value value = NULL_VAL;
  int end = -1;
  if (wrenDebuggerParseValue(vm, source, length, &value, &end)) {
    if (end < 0 || end > length) __builtin_trap();
    char text[256];
    sprintVal(text, value, (int)sizeof text);
  }
  wrenFreeVM(vm);
  free(source);
  return 0;
}
