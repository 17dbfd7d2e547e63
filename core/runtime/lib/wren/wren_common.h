#ifndef wren_common_h
#define wren_common_h

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Limits shared by the compiler and the runtime.
#define MAX_MODULE_VARS 65536
#define MAX_PARAMETERS 16
#define MAX_METHOD_NAME 64
#define MAX_METHOD_SIGNATURE (MAX_METHOD_NAME + (MAX_PARAMETERS * 2) + 6)
#define MAX_VARIABLE_NAME 64
#define MAX_FIELDS 255
#define MAX_TEMP_ROOTS 8
#define MAX_INTERPOLATION_NESTING 8
#define ERROR_MESSAGE_SIZE (80 + MAX_VARIABLE_NAME + 15)

// Fatal checks of VM invariants; never switched off.
#define ASSERT(condition, message)                                                                   \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      fprintf(stderr, "[%s:%d] Assert failed in %s(): %s\n", __FILE__, __LINE__, __func__, message); \
      abort();                                                                                       \
    }                                                                                                \
  } while (false)

#define UNREACHABLE()                                                                                     \
  do {                                                                                                    \
    fprintf(stderr, "[%s:%d] This code should not be reached in %s()\n", __FILE__, __LINE__, __func__); \
    abort();                                                                                              \
  } while (false)

typedef enum {
#define OPCODE(name, operands, effect) CODE_##name,
#include "wren_opcodes.h"
#undef OPCODE
  CODE_BREAKPOINT = 78,
  CODE_DUP = 79,
  CODE_COUNT = 80
} Code;

#endif
