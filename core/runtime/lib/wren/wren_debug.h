#ifndef wren_debug_h
#define wren_debug_h

#include <stdio.h>

#include "wren_value.h"
#include "wren_vm.h"

int wrenGetSourceLine(ObjFn* fn, int offset);
// The line an error report names: the source line, or for a foreign method's
// bind instruction the line of its declaration.
int wrenGetReportLine(ObjFn* fn, int offset);

// Reports the current fiber's error (unless stackOnly) and its frames through errorFn.
void wrenDebugPrintStackTrace(WrenVM* vm, bool stackOnly);

void wrenDumpValue(Value value);
void wrenDumpObject(Obj* obj);
int wrenDumpInstruction(WrenVM* vm, ObjFn* fn, int i, int* lastLine);
void wrenDumpCode(WrenVM* vm, ObjFn* fn);
void wrenDumpStack(ObjFiber* fiber);

// The same dumps, written to a stream of the caller's choice.
void wrenDumpValueTo(FILE* out, Value value);
void wrenDumpObjectTo(FILE* out, Obj* obj);
int wrenDumpInstructionTo(FILE* out, WrenVM* vm, ObjFn* fn, int i, int* lastLine);
void wrenDumpCodeTo(FILE* out, WrenVM* vm, ObjFn* fn);
void wrenDumpStackTo(FILE* out, ObjFiber* fiber);

#endif
