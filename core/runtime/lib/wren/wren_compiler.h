#ifndef wren_compiler_h
#define wren_compiler_h

#include "wren_common.h"
#include "wren_value.h"

typedef struct sCompiler Compiler;

// Compiles source into module; answers the module body's function, or NULL
// after a compile error (reported through errorFn when printErrors is set).
ObjFn* wrenCompile(WrenVM* vm, ObjModule* module, const char* source, int length, bool isExpression,
                   bool printErrors);

// Operand bytes of the instruction at ip (code is the function's code start).
int wrenGetByteCountForArguments(WrenVM* vm, const uint8_t* bytecode, const Value* constants, int ip);

void wrenMarkCompiler(WrenVM* vm, Compiler* compiler);

#endif
