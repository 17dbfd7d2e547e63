#ifndef wren_debugger_h
#define wren_debugger_h

// The VM's debugger: a loopback TCP listener serving one client, breakpoints patched
// into bytecode, stepping, inspection and evaluation at a stop.

#include <signal.h>

#include "wren_value.h"

#define WREN_MAX_BREAKPOINTS 32

typedef struct {
  uint8_t* instruction;  // patched instruction, null while not patched
  ObjFn* fn;             // the function holding it, while patched
  uint8_t savedOpcode;
  int line;
  ObjString* module;
  WrenHandle* handle;  // keeps module alive
} WrenBreakpoint;

typedef enum {
  WREN_DEBUG_STOPPED = 0,
  WREN_DEBUG_RUN = 1,
  WREN_DEBUG_OVER = 2,
  WREN_DEBUG_INTO = 3,
  WREN_DEBUG_OUT = 4,
  WREN_DEBUG_EVAL = 5,
  WREN_DEBUG_CONTINUE = 6
} WrenDebugMode;

// What the interpreter hands to the stop check and takes back when reload is set.
typedef struct {
  CallFrame* frame;
  Value* stackStart;
  uint8_t* ip;
  ObjFn* fn;
  ObjFiber* fiber;
  uint8_t reload;
  uint8_t opcode;
} WrenDebugPosition;

// Debugger state of a VM (the VM's field `debug`).
typedef struct {
  uint8_t stepping;  // mode is not run, or an interrupt: jumps, calls and returns call the check
  volatile sig_atomic_t interrupt;  // the signal that interrupts the script, 0 for none
  int listenSocket;
  int clientSocket;
  WrenBreakpoint breakpoints[WREN_MAX_BREAKPOINTS];
  int breakpointCount;
  int breakpointHit;
  uint8_t needRepatch;
  uint8_t unresolved;
  int mode;
  ObjFiber* stopFiber;
  int stopDepth;
  uint8_t* stopIp;
  PtrBuffer varDetailFns;
  PtrBuffer setVarFns;
  WrenDebugPosition evalSaved;
  ObjFiber* evalFiber;
  WrenHandle* evalKeep;  // the stopped fiber, kept alive while an evaluation runs
  int evalRequestId;
  uint8_t evalFailed;
  uint8_t clientLost;
  uint8_t stoppedOnError;
} WrenDebugger;

void wrenDebuggerInit(WrenVM* vm);
void wrenDebuggerFree(WrenVM* vm);

// The stop check of the interpreter (breakpoint instructions; while stepping also
// jumps, calls and returns).
void wrenDebuggerCheck(WrenVM* vm, WrenDebugPosition* position, int opcode);
void wrenDebuggerResetStep(WrenVM* vm);

// The opcode a breakpoint instruction at this address replaced (fatal when none).
uint8_t wrenDebuggerSavedOpcode(WrenVM* vm, const uint8_t* address);

// Runtime errors: an evaluation's failure becomes its result (true: handled); an
// uncaught error stops for a connected client.
bool wrenDebuggerEvalFailed(WrenVM* vm, ObjFiber* fiber, Value error);
void wrenDebuggerUncaughtError(WrenVM* vm);

// Module loading and unloading.
void wrenDebuggerModuleCompiled(WrenVM* vm);
void wrenDebuggerModuleUnloaded(WrenVM* vm, ObjModule* module);

int wrenDebuggerAddBreakpoint(WrenVM* vm, const char* module, int line);
// Removes the first breakpoint of that module text and line; never record 0, the step marker.
bool wrenDebuggerRemoveBreakpoint(WrenVM* vm, const char* module, int line);
void wrenDebuggerPatch(WrenVM* vm, int index);
void wrenDebuggerRepatchAll(WrenVM* vm);

// Text forms of values.
int sprintVal(char* buffer, Value value, int limit);
const char* valueTypeName(Value value);
// Parses the setVar value language; false on failure. *end receives the position after it.
bool wrenDebuggerParseValue(WrenVM* vm, const char* text, int length, Value* out, int* end);


// Takes a connected socket as the client, as an accepted connection is taken: made
// non-blocking, owned (closed with the client) and expected to open with a debugger command.
void wrenDebuggerAttach(WrenVM* vm, int socket);

// Splits bytes into commands the way a connection's input is split, feeding them `chunk`
// bytes at a time as partial reads would arrive; each complete command (its text, length and
// request id) goes to take. Returns the bytes left waiting for the rest of a command. Uses the
// connection's buffers: never while a client is connected (the fuzz target and tests).
typedef void (*WrenDebuggerCommandFn)(const char* text, int length, int requestId, void* user);
int wrenDebuggerSplitCommands(const char* bytes, int length, int chunk, WrenDebuggerCommandFn take, void* user);

#endif
