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

// Hands every object the compilers (this one and its parents) hold to mark; answers the
// bytes of their symbol tables.
uint64_t wrenMarkCompiler(Compiler* compiler, WrenGcMarkFn mark, void* context);

#endif
