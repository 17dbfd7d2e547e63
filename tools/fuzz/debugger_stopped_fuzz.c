// The debugger's commands while the VM is stopped: a small game stops at a breakpoint and
// serves the fuzzed bytes as the commands of a client on a socket pair, on this thread. The
// client's end is shut for writing after the bytes, so the session ends (and the game runs on)
// once they are used up; a thread drains the answers.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/lib/wren/wren_debugger.h"
#include "core/runtime/lib/wren/wren_vm.h"

static const char kGame[] =
    "class Point {\n"                            // 1
    "  construct new(x, y) {\n"                  // 2
    "    _x = x\n"                               // 3
    "    _y = y\n"                               // 4
    "  }\n"                                      // 5
    "  x { _x }\n"                               // 6
    "  static origin { __origin }\n"             // 7
    "  static origin=(p) { __origin = p }\n"     // 8
    "}\n"                                        // 9
    "var Out = null\n"                           // 10
    "class Game {\n"                             // 11
    "  static run() {\n"                         // 12
    "    var list = [1, \"two\", null, 4.5]\n"   // 13
    "    var map = {\"a\": 1, 2: [3]}\n"         // 14
    "    var p = Point.new(1, 2)\n"              // 15
    "    Point.origin = p\n"                     // 16
    "    var total = 0\n"                        // 17
    "    for (i in 0...2) {\n"                   // 18
    "      total = total + p.x\n"                // 19
    "    }\n"                                    // 20
    "    Out = [list, map, total]\n"             // 21
    "  }\n"                                      // 22
    "}\n";                                       // 23

static WrenLoadModuleResult loadModule(WrenVM* vm, const char* name) {
  (void)vm;
  WrenLoadModuleResult result = {0};
  if (strcmp(name, "game") == 0) {
    result.source = kGame;
    result.sourceLength = (int32_t)strlen(kGame);
  }
  return result;
}

static void writeQuiet(WrenVM* vm, const char* text, int length) { (void)vm, (void)text, (void)length; }
static void errorQuiet(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  (void)vm, (void)type, (void)module, (void)line, (void)message;
}

static void* drain(void* user) {
  int fd = *(int*)user;
  char buffer[8192];
  while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
  }
  return NULL;
}

// Evaluated text could loop for ever or start the game again: such inputs are left out.
static int mayRunLong(const uint8_t* data, size_t size) {
  static const char* const words[] = {"while", "for", "run", "Fiber", "import", "System", "construct", "Game"};
  for (size_t w = 0; w < sizeof(words) / sizeof(words[0]); w++) {
    size_t n = strlen(words[w]);
    for (size_t i = 0; i + n <= size; i++)
      if (memcmp(data + i, words[w], n) == 0) return 1;
  }
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096 || mayRunLong(data, size)) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.loadModuleFn = loadModule;
  config.writeFn = writeQuiet;
  config.errorFn = errorQuiet;
  config.debuggerEnabled = 1;
  config.breakOnUncaughtError = 1;
  WrenVM* vm = wrenNewVM(&config);
  wrenDebuggerAddBreakpoint(vm, "game", 19);
  wrenDebuggerAttach(vm, pair[0]);
  // Every session opens with a command, so the fuzzed bytes are not refused as a stray client.
  static const char opening[] = "stack \"/b\"\n";
  if (send(pair[1], opening, sizeof(opening) - 1, MSG_NOSIGNAL) < 0 ||
      (size && send(pair[1], data, size, MSG_NOSIGNAL) < 0)) {
    close(pair[1]);
    wrenFreeVM(vm);
    return 0;
  }
  shutdown(pair[1], SHUT_WR);
  pthread_t drainer;
  int reader = pair[1];
  pthread_create(&drainer, NULL, drain, &reader);
  wrenInterpret(vm, "main", "import \"game\" for Game\nGame.run()\n");
  wrenFreeVM(vm);  // closes the VM's end: the drainer sees the end
  pthread_join(drainer, NULL);
  close(pair[1]);
  return 0;
}
