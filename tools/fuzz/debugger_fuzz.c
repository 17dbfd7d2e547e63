// The debugger connection's command framing: bytes split into the same commands whether they
// arrive whole or in pieces, and every command lies inside the bytes sent.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/runtime/lib/wren/wren_debugger.h"

typedef struct {
  char* bytes;
  size_t count;
  size_t capacity;
  int commands;
} Log;

// Each command as its request id, its length and its bytes, one after another.
static void record(const char* text, int length, int id, void* user) {
  Log* log = (Log*)user;
  if (length < 0 || text[length] != '\0') __builtin_trap();
  size_t need = log->count + (size_t)length + 2 * sizeof(int);
  if (need > log->capacity) {
    log->capacity = need * 2;
    log->bytes = (char*)realloc(log->bytes, log->capacity);
  }
  memcpy(log->bytes + log->count, &id, sizeof(int));
  memcpy(log->bytes + log->count + sizeof(int), &length, sizeof(int));
  memcpy(log->bytes + log->count + 2 * sizeof(int), text, (size_t)length);
  log->count = need;
  log->commands++;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  int chunk = 1 + data[0] % 17;
  const char* bytes = (const char*)data + 1;
  int length = (int)size - 1;
  Log whole = {0}, pieces = {0};
  int leftWhole = wrenDebuggerSplitCommands(bytes, length, length, record, &whole);
  int leftPieces = wrenDebuggerSplitCommands(bytes, length, chunk, record, &pieces);
  if (leftWhole != leftPieces || whole.commands != pieces.commands || whole.count != pieces.count) __builtin_trap();
  if (whole.count && memcmp(whole.bytes, pieces.bytes, whole.count) != 0) __builtin_trap();
  if (leftWhole < 0 || leftWhole > length) __builtin_trap();
  free(whole.bytes);
  free(pieces.bytes);
  return 0;
}
