// libFuzzer entry over the script compiler's calls: each input byte is a piece of a call-shaped
// expression (low four bits: call arguments, subscripts, block arguments, groupings, lists,
// maps, unary and conditional operators, commas, literals, closers, line breaks) repeated 1 to
// 128 times (high three bits), so nesting a thousand levels deep takes a few bytes. Every piece
// left open is closed at the end. The program is compiled as a module on a thread with an 8 MB
// stack, the default thread stack, where the nesting bound must hold (never run).
// No fault or stack overflow; every compile error is on a line of the program; a program
// compiles exactly when no error is reported; one made of opening pieces only that nests deeper
// than the compiler's bound is refused.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/runtime/lib/wren/wren_vm.h"

typedef struct {
  const char* text;
  const char* close;  // closes what text opens at the end; NULL for a piece that opens nothing
  int nests;          // what follows is one level deeper
  int breaks;         // may end what came before (a closer, a comma, a literal, a line break)
} Piece;

static const Piece kPieces[16] = {
    {"f.call(", ")", 1, 0},
    {"a[", "]", 1, 0},
    {"f.call {|x| ", "}", 1, 0},
    {"(", ")", 1, 0},
    {"[", "]", 1, 0},
    {"{0: ", "}", 1, 0},
    {"-", NULL, 0, 0},
    {"!", NULL, 0, 0},
    {"true ? 1 : ", NULL, 0, 0},
    {", ", NULL, 0, 1},
    {"1", NULL, 0, 1},
    {")", NULL, 0, 1},
    {"]", NULL, 0, 1},
    {"}", NULL, 0, 1},
    {"\n", NULL, 0, 1},
    {"f.call(f.call {|y| y }, ", ")", 1, 0},
};

// Nesting levels beyond which no program can compile (the compiler's bound is 1,024 levels).
enum { kRefusedDepth = 1100, kMaxPieces = 1 << 16 };

typedef struct {
  char* source;
  int lines;
  int errors;
  int bad_lines;
  int compiled;
} Run;

static void count_error(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  (void)module;
  Run* run = (Run*)wrenGetUserData(vm);
  if (type != WREN_ERROR_COMPILE) return;
  run->errors++;
  if (line < 1 || line > run->lines) run->bad_lines++;
  (void)message;
}
static void quiet_write(WrenVM* vm, const char* text, int newline) { (void)vm, (void)text, (void)newline; }

static void* compile(void* user) {
  Run* run = (Run*)user;
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.errorFn = count_error;
  config.writeFn = quiet_write;
  config.userData = run;
  WrenVM* vm = wrenNewVM(&config);
  run->compiled = wrenCompileSource(vm, "calls", run->source, false, true) != NULL;
  wrenFreeVM(vm);
  return NULL;
}

typedef struct {
  char* data;
  size_t length, cap;
} Text;

// Appends `text` and keeps the whole zero-terminated.
static void append(Text* b, const char* text) {
  const size_t n = strlen(text);
  if (b->length + n + 1 > b->cap) {
    while (b->length + n + 1 > b->cap) b->cap *= 2;
    b->data = (char*)realloc(b->data, b->cap);
  }
  memcpy(b->data + b->length, text, n + 1);
  b->length += n;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kHead[] = "var f = Fn.new {|x| x }\nvar a = [0]\nvar x = ";
  const char** closers = (const char**)malloc(sizeof(char*) * kMaxPieces);
  Text b = {(char*)malloc(64), 0, 64};
  int open = 0, depth = 0, deepest = 0, pieces = 0, broken = 0;
  append(&b, kHead);
  for (size_t i = 0; i < size && pieces < kMaxPieces; i++) {
    const Piece* piece = &kPieces[data[i] & 15];
    int repeat = 1 << (data[i] >> 5);
    for (int r = 0; r < repeat && pieces < kMaxPieces; r++, pieces++) {
      append(&b, piece->text);
      if (piece->close != NULL) closers[open++] = piece->close;
      depth += piece->nests;
      if (depth > deepest) deepest = depth;
      broken |= piece->breaks;
    }
  }
  append(&b, "1");
  while (open > 0) append(&b, closers[--open]);
  append(&b, "\n");
  char* source = b.data;
  const size_t length = b.length;

  Run run = {source, 1, 0, 0, 0};
  for (size_t i = 0; i < length; i++) run.lines += source[i] == '\n';
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  if (pthread_create(&thread, &attr, compile, &run) != 0) abort();
  pthread_join(thread, NULL);
  pthread_attr_destroy(&attr);

  if (run.bad_lines > 0) __builtin_trap();
  if (run.compiled && run.errors > 0) __builtin_trap();
  if (!run.compiled && run.errors == 0) __builtin_trap();
  if (!broken && deepest > kRefusedDepth && run.compiled) __builtin_trap();
  free(source);
  free(closers);
  return 0;
}
