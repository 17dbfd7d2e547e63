// The script debugger: listener and framing, breakpoints and stepping, inspection,
// value changes and evaluation at a stop.

#define _POSIX_C_SOURCE 200809L

#include "wren_debugger.h"
#include "wren_fuse.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "wren_compiler.h"
#include "wren_fixed.h"
#include "wren_opt_meta.h"
#include "wren_opt_random.h"
#include "wren_vm.h"

#define FRAME_SIZE 4096
// Room for one command, with the value text of setVar or the expression of eval.
#define INPUT_SIZE 65536
#define MAX_TEXT_LENGTH (INPUT_SIZE - 256)
#define ROW_LIMIT 310
#define ROW_BUFFER 320
#define SEND_TIMEOUT_MS 2000

// One debugger per process: the input, the current command and the frame buffer.
static char input[INPUT_SIZE];
static int inputLength;
static char command[INPUT_SIZE + 1];
static int commandLength;
static int requestId;
// The last command was an eval or setVar text whose separating newline had not arrived: a
// newline arriving next still belongs to it.
static bool skipNewline;
// The length of the command commandEnd found when it is an eval or setVar with its text
// (without the separating newline); -1 for a line.
static int framedLength;
static char frame[FRAME_SIZE];
static int frameFill;

static void sleepMs(int ms) {
  struct timespec time;
  time.tv_sec = ms / 1000;
  time.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&time, &time) == -1 && errno == EINTR) {
  }
}

static void setMode(WrenVM* vm, int mode) {
  vm->debug.mode = mode;
  vm->debug.stepping = mode != WREN_DEBUG_RUN || vm->debug.interrupt != 0;
}

// Interrupts. -------------------------------------------------------------------------

// Safe in a signal handler: two plain stores that the running interpreter reads at its
// next check point.
void wrenInterrupt(WrenVM* vm, int signal) {
  vm->debug.interrupt = signal != 0 ? signal : SIGINT;
  vm->debug.stepping = 1;
}

void wrenClearInterrupt(WrenVM* vm) {
  vm->debug.interrupt = 0;
  vm->debug.stepping = vm->debug.mode != WREN_DEBUG_RUN;
}

int wrenInterrupted(WrenVM* vm) { return vm->debug.interrupt; }

// While an interrupt stands, every check point fails the running fiber, so neither a loop
// nor a Fiber.try around it goes on.
static bool interruptFiber(WrenVM* vm, ObjFiber* fiber) {
  int signal = vm->debug.interrupt;
  if (signal == 0) return false;
  vm->debug.stepping = 1;
  if (!IS_NULL(fiber->error)) return true;
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : NULL;
  char text[48];
  if (name != NULL)
    snprintf(text, sizeof(text), "Interrupted by %s.", name);
  else
    snprintf(text, sizeof(text), "Interrupted by signal %d.", signal);
  fiber->error = wrenNewString(vm, text);
  return true;
}

// Sending. --------------------------------------------------------------------------

// Sends all bytes, waiting for room when the socket is full; a client that takes
// nothing for a while, or went away, is marked lost.
static void sendBytes(WrenVM* vm, const char* data, size_t length) {
  int socket = vm->debug.clientSocket;
  if (socket < 0 || vm->debug.clientLost) return;
  while (length > 0) {
    ssize_t sent = send(socket, data, length, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      length -= (size_t)sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd wait;
      wait.fd = socket;
      wait.events = POLLOUT;
      wait.revents = 0;
      if (poll(&wait, 1, SEND_TIMEOUT_MS) > 0 && (wait.revents & POLLOUT)) continue;
    }
    vm->debug.clientLost = 1;
    return;
  }
}

static void sendFrame(WrenVM* vm, int event) {
  char header[128];
  int length = 0;
  if (requestId != 0) length += snprintf(header + length, sizeof(header) - (size_t)length, "id: %d\n", requestId);
  length += snprintf(header + length, sizeof(header) - (size_t)length, "event: %d\nlength: %d\nfinal: %d\n", event,
                     frameFill, frameFill == FRAME_SIZE ? 0 : 1);
  sendBytes(vm, header, (size_t)length);
  sendBytes(vm, frame, (size_t)frameFill);
  frameFill = 0;
}

// Buffers data; a full buffer goes out as a frame with final 0. A flushing write sends
// what is left as the final frame (an empty one after an exactly full frame).
static int writeFrame(WrenVM* vm, int event, const char* data, int length, bool flush) {
  int taken = FRAME_SIZE - frameFill;
  if (taken > length) taken = length;
  if (taken > 0) memcpy(frame + frameFill, data, (size_t)taken);
  frameFill += taken;
  if (frameFill == FRAME_SIZE) {
    sendFrame(vm, event);
    if (flush && taken == length) sendFrame(vm, event);
  } else if (flush && taken == length) {
    sendFrame(vm, event);
  }
  return taken;
}

static void sendAll(WrenVM* vm, int event, const char* data, int length, bool flush) {
  do {
    int taken = writeFrame(vm, event, data, length, flush);
    data += taken;
    length -= taken;
  } while (length > 0);
}

static void sendText(WrenVM* vm, int event, const char* text) { sendAll(vm, event, text, (int)strlen(text), false); }

static void sendFinal(WrenVM* vm, int event) { sendAll(vm, event, "", 0, true); }

static void sendFormat(WrenVM* vm, int event, bool flush, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (length < 0) length = 0;
  if (length >= (int)sizeof(text)) length = (int)sizeof(text) - 1;
  sendAll(vm, event, text, length, flush);
}

void wrenDebuggerSendVariable(WrenVM* vm, int event, const char* name, const char* type, const char* reference,
                              const char* text) {
  if (vm->debug.clientSocket < 0) return;
  char length[32];
  snprintf(length, sizeof(length), "%d", (int)strlen(text));
  sendText(vm, event, name);
  sendText(vm, event, "|");
  sendText(vm, event, type);
  sendText(vm, event, "|");
  sendText(vm, event, reference);
  sendText(vm, event, "|");
  sendText(vm, event, length);
  sendText(vm, event, "|");
  sendText(vm, event, text);
  sendText(vm, event, "\n");
}

// Text forms. -----------------------------------------------------------------------

const char* valueTypeName(Value value) {
  static const char* kinds[] = {"Class", "Closure", "Fiber", "Fn",    "Foreign", "Instance", "List",
                                "Map",   "Module",  "Range", "Result", "Option", "String",   "Upvalue"};
  if (IS_NUM(value)) return "Num";
  if (IS_FIXED(value)) return "Fixed";
  if (IS_OBJ(value)) {
    uint32_t type = AS_OBJ(value)->type;
    return type <= OBJ_UPVALUE ? kinds[type] : "Unknown";
  }
  switch (GET_TAG(value)) {
    case TAG_NULL: return "Null";
    case TAG_FALSE:
    case TAG_TRUE: return "Bool";
    default: return "NaN";
  }
}

// Copies text, cut to the limit; answers the length written.
static int putText(char* buffer, int limit, const char* text, int length) {
  if (limit < 0) limit = 0;
  if (length > limit) length = limit;
  memcpy(buffer, text, (size_t)length);
  buffer[length] = '\0';
  return length;
}

static int putFormat(char* buffer, int limit, const char* format, ...) {
  char text[ROW_BUFFER];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (length < 0) length = 0;
  if (length >= (int)sizeof(text)) length = (int)sizeof(text) - 1;
  return putText(buffer, limit, text, length);
}

static int minInt(int a, int b) { return a < b ? a : b; }

static int sprintList(char* buffer, ObjList* list, int limit) {
  char element[ROW_BUFFER];
  int length = 1;
  buffer[0] = '[';
  for (int i = 0; i < list->elements.count; i++) {
    int room = i == 0 ? minInt(limit - 10, ROW_LIMIT) : minInt(limit - 9 - length, ROW_LIMIT);
    int elementLength = sprintVal(element, list->elements.data[i], room);
    bool full = i == 0 ? elementLength + 3 >= limit - 7 : length + elementLength + 2 >= limit - 7;
    if (full) {
      length = i == 0 ? 1 : length;
      return length + putText(buffer + length, limit - length, ", ...]", 6);
    }
    if (i > 0) {
      memcpy(buffer + length, ", ", 2);
      length += 2;
    }
    memcpy(buffer + length, element, (size_t)elementLength);
    length += elementLength;
  }
  buffer[length++] = ']';
  buffer[length] = '\0';
  return length;
}

static int sprintMap(char* buffer, ObjMap* map, int limit) {
  char key[ROW_BUFFER];
  char value[ROW_BUFFER];
  int length = 1;
  buffer[0] = '{';
  for (int i = 0; i < map->orderedKeys.count; i++) {
    Value keyValue = map->orderedKeys.data[i];
    Value entry = wrenMapGet(map, keyValue);
    if (IS_UNDEFINED(entry)) continue;
    int keyLength = sprintVal(key, keyValue, ROW_LIMIT);
    int valueLength = sprintVal(value, entry, ROW_LIMIT);
    if (length + keyLength + valueLength + 3 >= limit - 7) {
      return length + putText(buffer + length, limit - length, ", ...}", 6);
    }
    if (length > 1) {
      memcpy(buffer + length, ", ", 2);
      length += 2;
    }
    memcpy(buffer + length, key, (size_t)keyLength);
    length += keyLength;
    memcpy(buffer + length, ": ", 2);
    length += 2;
    memcpy(buffer + length, value, (size_t)valueLength);
    length += valueLength;
  }
  buffer[length++] = '}';
  buffer[length] = '\0';
  return length;
}

static int sprintWrapped(char* buffer, const char* prefix, Value value, int limit) {
  int prefixLength = (int)strlen(prefix);
  int length = putText(buffer, limit, prefix, prefixLength);
  if (length < prefixLength) return length;
  char inner[ROW_BUFFER];
  int innerLength = sprintVal(inner, value, limit - prefixLength - 1);
  length += putText(buffer + length, limit - length, inner, innerLength);
  length += putText(buffer + length, limit - length, ")", 1);
  return length;
}

// The short text of a value, at most limit characters (limit at most ROW_LIMIT, and
// buffer of ROW_BUFFER bytes).
int sprintVal(char* buffer, Value value, int limit) {
  buffer[0] = '\0';
  if (limit > ROW_LIMIT) limit = ROW_LIMIT;
  if (limit <= 0) return 0;
  if (IS_NUM(value)) return putFormat(buffer, limit, "%.14g", AS_NUM(value));
  if (IS_FIXED(value)) {
    char text[64];
    int length = fixed_to_text((fixed_t)AS_FIXED(value), text, 5);
    return putText(buffer, limit, text, length);
  }
  if (!IS_OBJ(value)) {
    switch (GET_TAG(value)) {
      case TAG_NULL: return putText(buffer, limit, "null", 4);
      case TAG_FALSE: return putText(buffer, limit, "false", 5);
      case TAG_TRUE: return putText(buffer, limit, "true", 4);
      default: return putText(buffer, limit, "NaN", 3);
    }
  }
  Obj* obj = AS_OBJ(value);
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: return putFormat(buffer, limit, "Class %s", ((ObjClass*)obj)->name->value);
    case OBJ_CLOSURE: {
      FnDebug* debug = ((ObjClosure*)obj)->fn->debug;
      return putFormat(buffer, limit, "Function %s", debug != NULL && debug->name != NULL ? debug->name : "");
    }
    case OBJ_FIBER: return putFormat(buffer, limit, "Fiber %p", (void*)obj);
    case OBJ_FN: return putFormat(buffer, limit, "[fn %p]", (void*)obj);
    case OBJ_FOREIGN: return putFormat(buffer, limit, "[foreign %p]", (void*)obj);
    case OBJ_INSTANCE: return putFormat(buffer, limit, "Instance of %s", obj->classObj->name->value);
    case OBJ_LIST: return limit < 8 ? putText(buffer, limit, "[...]", 5) : sprintList(buffer, (ObjList*)obj, limit);
    case OBJ_MAP: return limit < 8 ? putText(buffer, limit, "{...}", 5) : sprintMap(buffer, (ObjMap*)obj, limit);
    case OBJ_MODULE: return putFormat(buffer, limit, "[module %p]", (void*)obj);
    case OBJ_RANGE: {
      ObjRange* range = (ObjRange*)obj;
      return putFormat(buffer, limit, "Range(%.14g%s%.14g)", range->from, range->isInclusive ? ".." : "...",
                       range->to);
    }
    case OBJ_RESULT: {
      ObjResult* result = (ObjResult*)obj;
      return sprintWrapped(buffer, result->kind == 0 ? "Result(OK, " : "Result(ERR, ", result->value, limit);
    }
    case OBJ_OPTION: {
      ObjOption* option = (ObjOption*)obj;
      return sprintWrapped(buffer, option->kind == 1 ? "Option(SOME, " : "Option(NONE, ", option->value, limit);
    }
    case OBJ_STRING: {
      ObjString* string = (ObjString*)obj;
      if ((int)string->length < limit) {
        buffer[0] = '"';
        memcpy(buffer + 1, string->value, string->length);
        buffer[string->length + 1] = '"';
        buffer[string->length + 2] = '\0';
        return (int)string->length + 2;
      }
      int length = putText(buffer, limit, string->value, limit - 4 > 0 ? limit - 4 : 0);
      return length + putText(buffer + length, limit - length, "...", 3);
    }
    case OBJ_UPVALUE: return putFormat(buffer, limit, "[upvalue %p]", (void*)obj);
  }
  return putFormat(buffer, limit, "[unknown object %d]", (int)obj->type);
}

static void reportValue(WrenVM* vm, const char* name, Value value, int event) {
  char text[ROW_BUFFER];
  char reference[32];
  sprintVal(text, value, ROW_LIMIT);
  snprintf(reference, sizeof(reference), "%llX", (unsigned long long)value);
  wrenDebuggerSendVariable(vm, event, name, valueTypeName(value), reference, text);
}

// Listener and input. ---------------------------------------------------------------

bool wrenDebuggerListen(WrenVM* vm, const char* port) {
  if (vm->debug.listenSocket != -1) return true;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  struct addrinfo* address = NULL;
  int status = getaddrinfo("127.0.0.1", port, &hints, &address);
  if (status != 0) {
    char text[1024];
    snprintf(text, sizeof(text), "%s", gai_strerror(status));
    fprintf(stderr, "vorn / wren / debugger / getaddrinfo error: %s\n", text);
    return false;
  }
  int listener = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    freeaddrinfo(address);
    fprintf(stderr, "vorn / wren / debugger / cannot bind port %s (%s), most likely taken by another vorn process. "
                    "set vorn.debugger.port in the project config\n", port, strerror(errno));
    return false;
  }
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  const char* failed = NULL;
  if (bind(listener, address->ai_addr, address->ai_addrlen) != 0) {
    failed = "cannot bind";
  } else if (listen(listener, 10) != 0) {
    failed = "cannot listen on";
  }
  freeaddrinfo(address);
  if (failed != NULL) {
    fprintf(stderr,
            "vorn / wren / debugger / %s port %s (%s), most likely taken by another vorn process. set "
            "vorn.debugger.port in the project config\n",
            failed, port, strerror(errno));
    close(listener);
    vm->debug.listenSocket = -1;
    return false;
  }
  vm->debug.listenSocket = listener;
  return true;
}

static void closeClient(WrenVM* vm) {
  close(vm->debug.clientSocket);
  vm->debug.clientSocket = -1;
  vm->debug.clientLost = 0;
  inputLength = 0;
  skipNewline = false;
  frameFill = 0;
  printf("vorn / wren / debugger / connection closed\n");
  fflush(stdout);
  wrenDebuggerResetStep(vm);
  // Every user breakpoint goes with the client.
  while (vm->debug.breakpointCount > 1) {
    WrenBreakpoint* last = &vm->debug.breakpoints[vm->debug.breakpointCount - 1];
    char module[256];
    snprintf(module, sizeof(module), "%s", last->module->value);
    if (!wrenDebuggerRemoveBreakpoint(vm, module, last->line)) break;
  }
}

static int parseLength(const char* text, int available, int* consumed) {
  int value = 0;
  int i = 0;
  bool negative = false;
  if (i < available && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int digits = 0;
  while (i < available && text[i] >= '0' && text[i] <= '9') {
    if (value < 100000000) value = value * 10 + (text[i] - '0');
    i++;
    digits++;
  }
  *consumed = i;
  if (digits == 0) return -2;
  return negative ? -1 : value;
}

// Finds the end of the first command in the input: a line, or for eval and setVar the
// header and exactly the given number of bytes. 0 when more bytes are needed.
static int commandEnd(void) {
  const char* text = input;
  int available = inputLength;
  if (available <= 0) return 0;
  int start = 0;
  if (text[0] == '#') {
    int i = 1;
    while (i < available && text[i] >= '0' && text[i] <= '9') i++;
    if (i > 1 && i < available && text[i] == ' ') start = i + 1;
  }
  const char* body = text + start;
  int rest = available - start;
  // Bars before the length: one for eval, two for setVar.
  int bars = 0;
  if (rest >= 5 && memcmp(body, "eval|", 5) == 0) bars = 1;
  if (rest >= 6 && memcmp(body, "setVar", 6) == 0) bars = 2;
  if (bars > 0) {
    int i = 0;
    int seen = 0;
    while (i < rest && seen < bars && body[i] != '\n') {
      if (body[i] == '|') seen++;
      i++;
    }
    if (seen < bars && i >= rest) return 0;
    if (seen == bars) {
      int consumed = 0;
      int length = parseLength(body + i, rest - i, &consumed);
      if (i + consumed >= rest) return 0;  // the length is still arriving
      if (body[i + consumed] == '|' && length >= 0 && length <= MAX_TEXT_LENGTH) {
        int end = start + i + consumed + 1 + length;
        if (end > available) return 0;
        framedLength = end;
        if (end < available && text[end] == '\n') end++;
        return end;
      }
    }
  }
  const char* newline = memchr(text, '\n', (size_t)available);
  if (newline == NULL) return 0;
  return (int)(newline - text) + 1;
}

// Moves the first complete command of the input into the command buffer.
static bool takeCommand(void) {
  if (skipNewline && inputLength > 0) {
    if (input[0] == '\n') memmove(input, input + 1, (size_t)--inputLength);
    skipNewline = false;
  }
  framedLength = -1;
  int end = commandEnd();
  if (end == 0) {
    // A buffer full of text that never completes a command is dropped.
    if (inputLength == INPUT_SIZE) inputLength = 0;
    return false;
  }
  int length = end;
  if (framedLength >= 0) {
    length = framedLength;
  } else if (length > 0 && input[length - 1] == '\n') {
    length--;
  }
  if (framedLength < 0 && length > 0 && input[length - 1] == '\r') {
    // Keep the bytes of eval and setVar texts as sent; only lines lose their CR.
    if (!(length >= 5 && (memcmp(input, "eval|", 5) == 0 || memcmp(input, "setVar", 6) == 0))) length--;
  }
  memcpy(command, input, (size_t)length);
  command[length] = '\0';
  commandLength = length;
  memmove(input, input + end, (size_t)(inputLength - end));
  inputLength -= end;
  // A framed text taken without its newline: the newline may still come (anything else
  // arriving first just clears the flag).
  skipNewline = framedLength >= 0 && end == framedLength;

  // "#<digits> " sets the request id of this command.
  requestId = 0;
  if (command[0] == '#') {
    int i = 1;
    int id = 0;
    while (command[i] >= '0' && command[i] <= '9') {
      if (id < 100000000) id = id * 10 + (command[i] - '0');
      i++;
    }
    if (i > 1 && command[i] == ' ') {
      requestId = id;
      memmove(command, command + i + 1, (size_t)(commandLength - i - 1) + 1);
      commandLength -= i + 1;
    }
  }
  return true;
}

int wrenDebuggerSplitCommands(const char* bytes, int length, int chunk, WrenDebuggerCommandFn take, void* user) {
  if (chunk < 1) chunk = 1;
  inputLength = 0;
  skipNewline = false;
  int fed = 0;
  while (fed < length) {
    int n = INPUT_SIZE - inputLength;
    if (n > chunk) n = chunk;
    if (n > length - fed) n = length - fed;
    memcpy(input + inputLength, bytes + fed, (size_t)n);
    inputLength += n;
    fed += n;
    while (takeCommand()) take(command, commandLength, requestId, user);
  }
  int left = inputLength;
  inputLength = 0;
  return left;
}

// Set once the connection's first command passed isOpening.
static bool clientOpened;

// A connection must open with one of the protocol's commands. Anything else first (an HTTP
// request line, bytes no debugger client sends) closes it before any command runs, so a
// web page or a stray tool can never reach eval or setVar.
static bool isOpening(const char* text, int length) {
  static const char* const spaced[] = {"addp ", "delp ", "source ", "stack ", "var ", "info ", "varDetail ", "setVar "};
  static const char* const bare[] = {"stack", "cont", "over", "into", "out"};
  bool known = length >= 5 && memcmp(text, "eval|", 5) == 0;
  for (size_t i = 0; !known && i < sizeof(spaced) / sizeof(spaced[0]); i++) {
    size_t n = strlen(spaced[i]);
    known = (size_t)length >= n && memcmp(text, spaced[i], n) == 0;
  }
  for (size_t i = 0; !known && i < sizeof(bare) / sizeof(bare[0]); i++) {
    size_t n = strlen(bare[i]);
    known = (size_t)length == n && memcmp(text, bare[i], n) == 0;
  }
  if (!known) return false;
  // The command's own fields (before an eval or setVar text) hold no control bytes and
  // nothing of an HTTP request line.
  int head = length;
  const char* bar = memchr(text, '|', (size_t)length);
  if (bar != NULL) head = (int)(bar - text);
  for (int i = 0; i < head; i++) {
    unsigned char c = (unsigned char)text[i];
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    if (i + 5 <= head && memcmp(text + i, "HTTP/", 5) == 0) return false;
  }
  return true;
}

// takeCommand, then the opening check on a connection's first command.
static bool takeChecked(WrenVM* vm) {
  if (!takeCommand()) return false;
  if (clientOpened) return true;
  if (!isOpening(command, commandLength)) {
    printf("vorn / wren / debugger / refused a connection that did not open with a debugger command\n");
    fflush(stdout);
    closeClient(vm);
    return false;
  }
  clientOpened = true;
  return true;
}

void wrenDebuggerAttach(WrenVM* vm, int socket) {
  if (vm->debug.clientSocket >= 0) close(vm->debug.clientSocket);
  int flags = fcntl(socket, F_GETFL, 0);
  fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  vm->debug.clientSocket = socket;
  vm->debug.clientLost = 0;
  inputLength = 0;
  skipNewline = false;
  frameFill = 0;
  clientOpened = false;
  printf("vorn / wren / debugger / connection opened\n");
  fflush(stdout);
}

static bool readLine(WrenVM* vm) {
  if (vm->debug.clientSocket >= 0 && vm->debug.clientLost) {
    closeClient(vm);
    return false;
  }
  if (vm->debug.clientSocket < 0) {
    if (vm->debug.listenSocket < 0) return false;
    int client = accept(vm->debug.listenSocket, NULL, NULL);
    if (client >= 0) wrenDebuggerAttach(vm, client);
    return false;
  }
  if (takeChecked(vm)) return true;
  if (vm->debug.clientSocket < 0 || inputLength >= INPUT_SIZE) return false;
  ssize_t received = recv(vm->debug.clientSocket, input + inputLength, (size_t)(INPUT_SIZE - inputLength), 0);
  if (received > 0) {
    inputLength += (int)received;
    return takeChecked(vm);
  }
  if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closeClient(vm);
  return false;
}

// Breakpoints. ----------------------------------------------------------------------

static int instructionLength(WrenVM* vm, ObjFn* fn, int offset) {
  return 1 + wrenGetByteCountForArguments(vm, fn->code.data, fn->constants.data, offset);
}

uint8_t wrenDebuggerSavedOpcode(WrenVM* vm, const uint8_t* address) {
  for (int i = 0; i < vm->debug.breakpointCount; i++) {
    if (vm->debug.breakpoints[i].instruction == address) return vm->debug.breakpoints[i].savedOpcode;
  }
  ASSERT(false, "found CODE_BREAKPOINT, but no breakpoint has instruction address stored.");
  return CODE_END;
}

static int findRecordAt(WrenVM* vm, const uint8_t* address) {
  for (int i = 0; i < vm->debug.breakpointCount; i++) {
    if (vm->debug.breakpoints[i].instruction == address) return i;
  }
  return -1;
}

// Writes a byte of a function's code; its fused dispatch copy follows.
static void writeCode(WrenVM* vm, ObjFn* fn, uint8_t* at, uint8_t opcode) {
  *at = opcode;
  wrenFuseRefresh(vm, fn);
}

static void unpatch(WrenVM* vm, WrenBreakpoint* record) {
  uint8_t* instruction = record->instruction;
  record->instruction = NULL;
  if (instruction != NULL) writeCode(vm, record->fn, instruction, record->savedOpcode);
  record->fn = NULL;
}

int wrenDebuggerAddBreakpoint(WrenVM* vm, const char* module, int line) {
  WrenDebugger* debug = &vm->debug;
  size_t moduleLength = strlen(module);
  for (int i = 0; i < debug->breakpointCount; i++) {
    WrenBreakpoint* record = &debug->breakpoints[i];
    if (record->line == line && wrenStringEqualsCString(record->module, module, moduleLength)) return -1;
  }
  if (debug->breakpointCount == WREN_MAX_BREAKPOINTS) {
    sendFormat(vm, 0, true, "created %i", -1);
    printf("Debugger / add breakpoint / Reached the maximum number breakpoints allowed (%d)\n", WREN_MAX_BREAKPOINTS);
    return -1;
  }
  Value name = wrenNewStringLength(vm, module, moduleLength);
  wrenPushRoot(vm, AS_OBJ(name));
  WrenHandle* handle = wrenMakeHandle(vm, name);
  wrenPopRoot(vm);
  int index = debug->breakpointCount++;
  WrenBreakpoint* record = &debug->breakpoints[index];
  record->instruction = NULL;
  record->fn = NULL;
  record->savedOpcode = 0;
  record->line = line;
  record->module = AS_STRING(name);
  record->handle = handle;
  if (index == 0) return 0;
  wrenDebuggerPatch(vm, index);
  sendFormat(vm, 0, true, "created %i", index);
  return index;
}

bool wrenDebuggerRemoveBreakpoint(WrenVM* vm, const char* module, int line) {
  WrenDebugger* debug = &vm->debug;
  size_t moduleLength = strlen(module);
  // Record 0 is the step marker, not a breakpoint: it stays whatever a client names.
  for (int i = 1; i < debug->breakpointCount; i++) {
    WrenBreakpoint* record = &debug->breakpoints[i];
    if (record->line != line || !wrenStringEqualsCString(record->module, module, moduleLength)) continue;
    unpatch(vm, record);
    wrenReleaseHandle(vm, record->handle);
    if (debug->breakpointHit == i) debug->breakpointHit = -1;
    if (i != debug->breakpointCount - 1) *record = debug->breakpoints[debug->breakpointCount - 1];
    debug->breakpointCount--;
    printf("Debugger / remove breakpoint / Removed breakpoint %d in module %s at line %d.\n", i, module, line);
    return true;
  }
  printf("Debugger / remove breakpoint / Failed to remove breakpoint in module %s at line %d: not found!\n", module,
         line);
  return false;
}

static ObjModule* findModule(WrenVM* vm, ObjString* text) {
  ObjModule* module = wrenGetModule(vm, OBJ_VAL(text));
  if (module != NULL) return module;
  if (vm->config.modulePathFn == NULL) return NULL;
  ObjMap* modules = vm->modules;
  for (uint32_t i = 0; i < modules->capacity; i++) {
    MapEntry* entry = &modules->entries[i];
    if (IS_UNDEFINED(entry->key) || !IS_STRING(entry->key) || !IS_MODULE(entry->value)) continue;
    const char* path = vm->config.modulePathFn(vm, AS_CSTRING(entry->key), NULL);
    if (path == NULL) continue;
    bool same = strcmp(path, text->value) == 0;
    free((void*)path);
    if (same) return AS_MODULE(entry->value);
  }
  return NULL;
}

void wrenDebuggerPatch(WrenVM* vm, int index) {
  WrenBreakpoint* record = &vm->debug.breakpoints[index];
  if (record->instruction != NULL) return;
  ObjModule* module = findModule(vm, record->module);
  if (module == NULL) {
    vm->debug.unresolved = 1;
    return;
  }
  for (int f = 0; f < module->functions.count; f++) {
    ObjFn* fn = (ObjFn*)module->functions.data[f];
    for (int offset = 0; offset < fn->code.count;) {
      uint8_t opcode = fn->code.data[offset];
      if (opcode == CODE_END) break;
      if (offset < fn->debug->sourceLines.count && fn->debug->sourceLines.data[offset] == record->line) {
        if (opcode == CODE_BREAKPOINT) return;
        record->savedOpcode = opcode;
        record->instruction = &fn->code.data[offset];
        record->fn = fn;
        writeCode(vm, fn, &fn->code.data[offset], CODE_BREAKPOINT);
        return;
      }
      offset += instructionLength(vm, fn, offset);
    }
  }
  printf("Debugger / patch breakpoint / didnt find instruction for breakpoint in `%s` on line `%i`\n",
         record->module->value, record->line);
  vm->debug.unresolved = 1;
}

void wrenDebuggerRepatchAll(WrenVM* vm) {
  vm->debug.needRepatch = 0;
  vm->debug.unresolved = 0;
  for (int i = 1; i < vm->debug.breakpointCount; i++) wrenDebuggerPatch(vm, i);
}

void wrenDebuggerModuleCompiled(WrenVM* vm) {
  if (vm->debug.unresolved) wrenDebuggerRepatchAll(vm);
}

static bool fnInModule(ObjModule* module, const uint8_t* address) {
  for (int f = 0; f < module->functions.count; f++) {
    ObjFn* fn = (ObjFn*)module->functions.data[f];
    if (address >= fn->code.data && address < fn->code.data + fn->code.count) return true;
  }
  return false;
}

// An unloaded module's code is left as compiled; its breakpoints wait for a reload.
void wrenDebuggerModuleUnloaded(WrenVM* vm, ObjModule* module) {
  for (int i = 0; i < vm->debug.breakpointCount; i++) {
    WrenBreakpoint* record = &vm->debug.breakpoints[i];
    if (record->instruction == NULL || !fnInModule(module, record->instruction)) continue;
    unpatch(vm, record);
    if (vm->debug.breakpointHit == i) vm->debug.breakpointHit = -1;
    if (i > 0) vm->debug.unresolved = 1;
  }
}

static void removeStepMarker(WrenVM* vm) {
  if (vm->debug.breakpointCount > 0) unpatch(vm, &vm->debug.breakpoints[0]);
}

static int lineAt(ObjFn* fn, const uint8_t* ip) {
  int offset = (int)(ip - fn->code.data);
  if (offset < 0 || offset >= fn->debug->sourceLines.count) return -1;
  return fn->debug->sourceLines.data[offset];
}

static ObjFn* stopFn(WrenVM* vm) {
  ObjFiber* fiber = vm->debug.stopFiber;
  if (fiber == NULL || fiber->numFrames == 0) return NULL;
  return fiber->frames[fiber->numFrames - 1].closure->fn;
}

static void placeStepMarker(WrenVM* vm) {
  WrenDebugger* debug = &vm->debug;
  ObjFn* fn = stopFn(vm);
  if (fn == NULL || debug->breakpointCount == 0 || debug->stopIp == NULL) return;
  int offset = (int)(debug->stopIp - fn->code.data);
  if (offset < 0 || offset >= fn->code.count) return;
  int line = lineAt(fn, debug->stopIp);
  while (offset < fn->code.count && fn->code.data[offset] != CODE_END && lineAt(fn, fn->code.data + offset) == line) {
    offset += instructionLength(vm, fn, offset);
  }
  if (offset >= fn->code.count || fn->code.data[offset] == CODE_END) return;
  if (fn->code.data[offset] == CODE_BREAKPOINT) return;
  WrenBreakpoint* marker = &debug->breakpoints[0];
  unpatch(vm, marker);
  marker->line = lineAt(fn, fn->code.data + offset);
  marker->savedOpcode = fn->code.data[offset];
  marker->instruction = &fn->code.data[offset];
  marker->fn = fn;
  writeCode(vm, fn, &fn->code.data[offset], CODE_BREAKPOINT);
}

// Lifts the record whose instruction is about to run and points the position at it.
static void restoreHit(WrenVM* vm, WrenDebugPosition* position) {
  WrenDebugger* debug = &vm->debug;
  if (debug->breakpointHit == -1) return;
  WrenBreakpoint* record = &debug->breakpoints[debug->breakpointHit];
  unpatch(vm, record);
  if (debug->breakpointHit > 0) debug->needRepatch = 1;
  position->ip--;
  position->reload = 1;
  debug->breakpointHit = -1;
}

// A breakpoint instruction the check leaves without a stop runs its own opcode.
static void leaveBreakpoint(WrenVM* vm, WrenDebugPosition* position) {
  if (position->opcode != CODE_BREAKPOINT || position->reload) return;
  if (position->ip[-1] != CODE_BREAKPOINT) return;
  int index = findRecordAt(vm, position->ip - 1);
  if (index < 0) return;
  vm->debug.breakpointHit = index;
  restoreHit(vm, position);
}

void wrenDebuggerResetStep(WrenVM* vm) {
  setMode(vm, WREN_DEBUG_RUN);
  vm->debug.stopDepth = -1;
  vm->debug.breakpointHit = -1;
  vm->debug.stopFiber = vm->fiber;
  removeStepMarker(vm);
  if (vm->debug.needRepatch) wrenDebuggerRepatchAll(vm);
}

// Inspection. -----------------------------------------------------------------------

static WrenHeapWaitHook heapWaitHook = NULL;

void wrenSetHeapWaitHook(WrenHeapWaitHook hook) { heapWaitHook = hook; }

// True when the reference names an object of the heap. The list is walked only once no
// sweep elsewhere can be unlinking from it.
static bool isLiveObject(WrenVM* vm, Value value) {
  if (!IS_OBJ(value)) return false;
  if (heapWaitHook != NULL) heapWaitHook(vm);
  Obj* target = AS_OBJ(value);
  for (Obj* obj = vm->first; obj != NULL; obj = obj->next) {
    if (obj == target) return true;
  }
  return false;
}

static bool readReference(WrenVM* vm, const char* text, Value* value) {
  unsigned long long bits = 0;
  char extra = 0;
  if (sscanf(text, "%llX%c", &bits, &extra) < 1) return false;
  if (extra != 0 && extra != ' ' && extra != '\r' && extra != '\n') return false;
  *value = (Value)bits;
  return isLiveObject(vm, *value);
}

static ObjFiber* currentFiber(WrenVM* vm) { return vm->debug.stopFiber != NULL ? vm->debug.stopFiber : vm->fiber; }

static CallFrame* frameAt(WrenVM* vm, int index, int* resolved) {
  ObjFiber* fiber = currentFiber(vm);
  if (fiber == NULL || fiber->numFrames == 0) return NULL;
  if (index < 0) index = fiber->numFrames - 1;
  if (index >= fiber->numFrames) return NULL;
  *resolved = index;
  return &fiber->frames[index];
}

static int frameLine(WrenVM* vm, int index) {
  ObjFiber* fiber = currentFiber(vm);
  CallFrame* callFrame = &fiber->frames[index];
  ObjFn* fn = callFrame->closure->fn;
  if (index == fiber->numFrames - 1 && vm->debug.stopIp != NULL) {
    int line = lineAt(fn, vm->debug.stopIp);
    if (line >= 0) return line;
  }
  return lineAt(fn, callFrame->ip - 1);
}

// A stack slot of a frame when it lies below the fiber's top.
static Value* frameSlot(WrenVM* vm, CallFrame* callFrame, int slot) {
  ObjFiber* fiber = currentFiber(vm);
  Value* address = callFrame->stackStart + slot;
  if (slot < 0 || address >= fiber->stackTop) return NULL;
  return address;
}

static Value* variableAddress(WrenVM* vm, CallFrame* callFrame, int entry) {
  FnDebug* debug = callFrame->closure->fn->debug;
  int slot = debug->variableSlots.data[entry];
  if (debug->variableIsUpvalue.data[entry]) {
    if (slot < 0 || slot >= callFrame->closure->fn->numUpvalues) return NULL;
    return callFrame->closure->upvalues[slot]->value;
  }
  return frameSlot(vm, callFrame, slot);
}

static int classEntry(ObjModule* module, const char* name, size_t length) {
  if (module == NULL) return -1;
  int index = wrenSymbolTableFind(&module->classNames, name, length);
  if (index < 0 || index >= module->classFieldNames.count || index >= module->classFieldIndices.count) return -1;
  return index;
}

static int metaclassEntry(ObjClass* classObj) {
  char name[MAX_VARIABLE_NAME * 4 + 16];
  int length = snprintf(name, sizeof(name), "%s metaclass", classObj->name->value);
  if (length < 0 || length >= (int)sizeof(name)) return -1;
  return classEntry(classObj->module, name, (size_t)length);
}

// The address of a field of the instance's class (not its ancestors).
static Value* instanceField(ObjInstance* instance, ObjClass* classObj, const char* name) {
  int entry = classEntry(classObj->module, classObj->name->value, classObj->name->length);
  if (entry < 0) return NULL;
  ObjModule* module = classObj->module;
  int field = wrenSymbolTableFind(&module->classFieldNames.data[entry], name, strlen(name));
  if (field < 0 || field >= module->classFieldIndices.data[entry].count) return NULL;
  // Indices of a class with a superclass were moved past the inherited fields when it was made.
  int slot = module->classFieldIndices.data[entry].data[field];
  if (slot < 0 || slot >= instance->obj.classObj->numFields) return NULL;
  return &instance->fields[slot];
}

static Value* staticCell(ObjClass* classObj, int metaEntry, int field) {
  ObjModule* module = classObj->module;
  int entry = classEntry(module, classObj->name->value, classObj->name->length);
  if (entry < 0 || entry >= module->classStaticCells.count) return NULL;
  if (field < 0 || field >= module->classFieldIndices.data[metaEntry].count) return NULL;
  int cell = module->classFieldIndices.data[metaEntry].data[field];
  PtrBuffer* cells = &module->classStaticCells.data[entry];
  if (cell < 0 || cell >= cells->count) return NULL;
  return ((ObjUpvalue*)cells->data[cell])->value;
}

static Value* staticField(ObjClass* classObj, const char* name) {
  int metaEntry = metaclassEntry(classObj);
  if (metaEntry < 0) return NULL;
  int field = wrenSymbolTableFind(&classObj->module->classFieldNames.data[metaEntry], name, strlen(name));
  return staticCell(classObj, metaEntry, field);
}

static Value* moduleVariable(ObjModule* module, const char* name) {
  int index = wrenSymbolTableFind(&module->variableNames, name, strlen(name));
  if (index < 0 || index >= module->variables.count) return NULL;
  return &module->variables.data[index];
}

static Value* receiverOf(WrenVM* vm, CallFrame* callFrame) {
  Value* receiver = frameSlot(vm, callFrame, 0);
  if (receiver == NULL || !(IS_CLASS(*receiver) || IS_INSTANCE(*receiver))) return NULL;
  return receiver;
}

static Value* findVariable(WrenVM* vm, CallFrame* callFrame, const char* name) {
  FnDebug* debug = callFrame->closure->fn->debug;
  int entry = wrenSymbolTableFind(&debug->variableNames, name, strlen(name));
  if (entry >= 0) return variableAddress(vm, callFrame, entry);
  Value* receiver = frameSlot(vm, callFrame, 0);
  if (name[0] == '_' && name[1] == '_') {
    if (receiver == NULL) return NULL;
    ObjClass* classObj = IS_CLASS(*receiver) ? AS_CLASS(*receiver)
                         : IS_INSTANCE(*receiver) ? AS_OBJ(*receiver)->classObj
                                                  : NULL;
    return classObj != NULL ? staticField(classObj, name) : NULL;
  }
  if (name[0] == '_') {
    if (receiver == NULL || !IS_INSTANCE(*receiver)) return NULL;
    return instanceField(AS_INSTANCE(*receiver), AS_OBJ(*receiver)->classObj, name);
  }
  Value* variable = moduleVariable(callFrame->closure->fn->module, name);
  if (variable != NULL) return variable;
  if (strcmp(name, "this") == 0) return receiverOf(vm, callFrame);
  return NULL;
}

static void handleStack(WrenVM* vm) {
  static char base[4097];
  if (sscanf(command, "stack \"%4096[^\"]\"", base) != 1) {
    sendFinal(vm, 2);
    return;
  }
  ObjFiber* fiber = currentFiber(vm);
  for (int i = 0; fiber != NULL && i < fiber->numFrames; i++) {
    ObjFn* fn = fiber->frames[i].closure->fn;
    if (fn->module == NULL || fn->module->name == NULL) continue;
    const char* path = vm->config.modulePathFn != NULL ? vm->config.modulePathFn(vm, fn->module->name->value, base)
                                                       : NULL;
    sendFormat(vm, 2, false, "%d|%s|", i, fn->module->name->value);
    if (path != NULL) sendText(vm, 2, path);
    free((void*)path);
    sendFormat(vm, 2, false, "|%s|%d\n", fn->debug->name != NULL ? fn->debug->name : "", frameLine(vm, i));
  }
  sendFinal(vm, 2);
}

static void handleSource(WrenVM* vm) {
  char name[128];
  if (sscanf(command, "source \"%127[^\"]\"", name) != 1) {
    sendFinal(vm, 3);
    return;
  }
  // Only modules that are loaded are served.
  Value nameValue = wrenNewString(vm, name);
  wrenPushRoot(vm, AS_OBJ(nameValue));
  ObjModule* module = wrenGetModule(vm, nameValue);
  wrenPopRoot(vm);
  if (module == NULL) {
    sendFinal(vm, 3);
    return;
  }
  WrenLoadModuleResult result;
  memset(&result, 0, sizeof(result));
  if (vm->config.loadModuleFn != NULL) result = vm->config.loadModuleFn(vm, name);
  if (result.source != NULL) {
    int length = result.sourceLength > 0 ? result.sourceLength : (int)strlen(result.source);
    sendAll(vm, 3, result.source, length, true);
    if (result.onComplete != NULL) result.onComplete(vm, name, result);
    return;
  }
  if (strncmp(name, "meta", 4) == 0) {
    sendAll(vm, 3, wrenMetaSource(), (int)strlen(wrenMetaSource()), true);
  } else if (strncmp(name, "random", 6) == 0) {
    sendAll(vm, 3, wrenRandomSource(), (int)strlen(wrenRandomSource()), true);
  } else if (module->source != NULL) {
    sendAll(vm, 3, module->source, (int)module->sourceLength, true);
  } else {
    sendFinal(vm, 3);
  }
}

static void handleVar(WrenVM* vm) {
  char name[65];
  int index = -1;
  int count = sscanf(command, "var \"%64[^\"]\" %d", name, &index);
  int resolved = 0;
  CallFrame* callFrame = count >= 1 ? frameAt(vm, count == 2 ? index : -1, &resolved) : NULL;
  if (callFrame != NULL && name[0] != '\0') {
    Value* value = findVariable(vm, callFrame, name);
    if (value != NULL) reportValue(vm, name, *value, 4);
  }
  sendFinal(vm, 4);
}

static void handleInfo(WrenVM* vm) {
  char word[10];
  int index = 0;
  if (sscanf(command, "info %9s %d", word, &index) != 2) return;
  bool module = strncmp(word, "module", 6) == 0;
  bool function = strncmp(word, "function", 8) == 0;
  if (!module && !function) return;
  int resolved = 0;
  CallFrame* callFrame = frameAt(vm, index, &resolved);
  if (callFrame == NULL) {
    sendFinal(vm, 4);
    return;
  }
  ObjFn* fn = callFrame->closure->fn;
  if (module) {
    ObjModule* owner = fn->module;
    for (int i = 0; owner != NULL && i < owner->variables.count && i < owner->variableNames.count; i++) {
      reportValue(vm, owner->variableNames.data[i]->value, owner->variables.data[i], 4);
    }
    sendFinal(vm, 4);
    return;
  }
  int line = frameLine(vm, resolved);
  Value* receiver = receiverOf(vm, callFrame);
  if (receiver != NULL) reportValue(vm, "this", *receiver, 4);
  FnDebug* debug = fn->debug;
  for (int i = 0; i < debug->variableNames.count; i++) {
    const char* name = debug->variableNames.data[i]->value;
    size_t length = debug->variableNames.data[i]->length;
    if (length > 0 && name[length - 1] == ' ') continue;
    if (receiver != NULL && (name[0] == '_' || strcmp(name, "this") == 0)) continue;
    if (!debug->variableIsUpvalue.data[i]) {
      int start = debug->variableStartLines.data[i];
      int end = debug->variableEndLines.data[i];
      if (!(start < line && (end == -1 || end >= line))) continue;
    }
    Value* value = variableAddress(vm, callFrame, i);
    if (value != NULL) reportValue(vm, name, *value, 4);
  }
  sendFinal(vm, 4);
}

static void detailClass(WrenVM* vm, ObjClass* classObj) {
  int metaEntry = metaclassEntry(classObj);
  if (metaEntry >= 0) {
    SymbolTable* names = &classObj->module->classFieldNames.data[metaEntry];
    for (int i = 0; i < names->count; i++) {
      Value* value = staticCell(classObj, metaEntry, i);
      if (value != NULL) reportValue(vm, names->data[i]->value, *value, 4);
    }
  }
  reportValue(vm, "attributes", classObj->attributes, 4);
  reportValue(vm, "supertype", classObj->superclass != NULL ? OBJ_VAL(classObj->superclass) : NULL_VAL, 4);
}

static void detailInstance(WrenVM* vm, ObjInstance* instance) {
  ObjClass* chain[64];
  int depth = 0;
  for (ObjClass* c = instance->obj.classObj; c != NULL && depth < 64; c = c->superclass) chain[depth++] = c;
  for (int d = depth - 1; d >= 0; d--) {
    ObjClass* classObj = chain[d];
    int entry = classEntry(classObj->module, classObj->name->value, classObj->name->length);
    if (entry < 0) continue;
    SymbolTable* names = &classObj->module->classFieldNames.data[entry];
    for (int i = 0; i < names->count; i++) {
      Value* value = instanceField(instance, classObj, names->data[i]->value);
      if (value == NULL) continue;
      char name[MAX_VARIABLE_NAME * 4 + 80];
      int marks = d < 64 ? d : 64;
      memset(name, '^', (size_t)marks);
      snprintf(name + marks, sizeof(name) - (size_t)marks, "%s", names->data[i]->value);
      reportValue(vm, name, *value, 4);
    }
  }
  reportValue(vm, "type", OBJ_VAL(instance->obj.classObj), 4);
}

static void handleVarDetail(WrenVM* vm) {
  const char* reference = command + 10;
  for (int i = 0; i < vm->debug.varDetailFns.count; i++) {
    if (((WrenVarDetailFn)vm->debug.varDetailFns.data[i])(vm, reference)) {
      sendFinal(vm, 4);
      return;
    }
  }
  Value value;
  if (!readReference(vm, reference, &value)) {
    sendFinal(vm, 4);
    return;
  }
  Obj* obj = AS_OBJ(value);
  char name[32];
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: detailClass(vm, (ObjClass*)obj); break;
    case OBJ_INSTANCE: detailInstance(vm, (ObjInstance*)obj); break;
    case OBJ_LIST: {
      ObjList* list = (ObjList*)obj;
      for (int i = 0; i < list->elements.count; i++) {
        snprintf(name, sizeof(name), "%d", i);
        reportValue(vm, name, list->elements.data[i], 4);
      }
      break;
    }
    case OBJ_MAP: {
      ObjMap* map = (ObjMap*)obj;
      char key[ROW_BUFFER];
      for (int i = 0; i < map->orderedKeys.count; i++) {
        Value entry = wrenMapGet(map, map->orderedKeys.data[i]);
        if (IS_UNDEFINED(entry)) continue;
        sprintVal(key, map->orderedKeys.data[i], ROW_LIMIT);
        reportValue(vm, key, entry, 4);
      }
      break;
    }
    case OBJ_RANGE: {
      ObjRange* range = (ObjRange*)obj;
      reportValue(vm, "from", NUM_VAL(range->from), 4);
      reportValue(vm, "to", NUM_VAL(range->to), 4);
      break;
    }
    case OBJ_RESULT: {
      ObjResult* result = (ObjResult*)obj;
      wrenDebuggerSendVariable(vm, 4, "kind", "String", "0", result->kind == 0 ? "\"OK\"" : "\"ERR\"");
      reportValue(vm, "value", result->value, 4);
      break;
    }
    case OBJ_OPTION: {
      ObjOption* option = (ObjOption*)obj;
      wrenDebuggerSendVariable(vm, 4, "kind", "String", "0", option->kind == 1 ? "\"SOME\"" : "\"NONE\"");
      reportValue(vm, "value", option->value, 4);
      break;
    }
    default: break;
  }
  sendFinal(vm, 4);
}

// The setVar value language. --------------------------------------------------------

static bool isMapKey(Value value) {
  return IS_BOOL(value) || IS_NULL(value) || IS_NUM(value) || IS_CLASS(value) || IS_RANGE(value) || IS_STRING(value);
}

static int skipBlanks(const char* text, int length, int at) {
  while (at < length && (text[at] == ' ' || text[at] == '\n')) at++;
  return at;
}

static bool parseAt(WrenVM* vm, const char* text, int length, int at, Value* out, int* end, int depth);

static bool parseNumber(const char* text, int length, int at, Value* out, int* end) {
  char buffer[128];
  int start = at;
  bool negative = false;
  if (at < length && text[at] == '-') {
    negative = true;
    at++;
  }
  if (at >= length) return false;
  if (at + 1 < length && text[at] == '0' && text[at + 1] == 'f') {
    int digits = at + 2;
    int stop = digits;
    while (stop < length && ((text[stop] >= '0' && text[stop] <= '9') || text[stop] == '.')) stop++;
    if (stop == digits || stop - digits >= (int)sizeof(buffer)) return false;
    memcpy(buffer, text + digits, (size_t)(stop - digits));
    buffer[stop - digits] = '\0';
    fixed_t value = fixed_from_text(buffer);
    if (value == FIXED_OVERFLOW) return false;
    if (negative) value = -value;
    *out = FIXED_VAL(value);
    *end = stop;
    return true;
  }
  if (negative && !(text[at] >= '0' && text[at] <= '9') && text[at] != 'i' && text[at] != '.') return false;
  int count = length - at;
  if (count >= (int)sizeof(buffer)) count = (int)sizeof(buffer) - 1;
  memcpy(buffer, text + at, (size_t)count);
  buffer[count] = '\0';
  char* stop = NULL;
  double number = strtod(buffer, &stop);
  if (stop == buffer) return false;
  (void)start;
  *out = NUM_VAL(negative ? -number : number);
  *end = at + (int)(stop - buffer);
  return true;
}

static bool parseAt(WrenVM* vm, const char* text, int length, int at, Value* out, int* end, int depth) {
  if (at >= length) return false;
  char c = text[at];
  if (c == '"') {
    if (length - at < 2) return false;
    int i = at + 1;
    while (i < length && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i >= length) return false;
    *out = wrenNewStringLength(vm, text + at + 1, (size_t)(i - at - 1));
    *end = i + 1;
    return true;
  }
  if (length - at >= 4 && memcmp(text + at, "null", 4) == 0) {
    *out = NULL_VAL;
    *end = at + 4;
    return true;
  }
  if (length - at >= 4 && memcmp(text + at, "true", 4) == 0) {
    *out = TRUE_VAL;
    *end = at + 4;
    return true;
  }
  if (length - at >= 5 && memcmp(text + at, "false", 5) == 0) {
    *out = FALSE_VAL;
    *end = at + 5;
    return true;
  }
  if ((c >= '0' && c <= '9') || c == '-' || (length - at >= 3 && memcmp(text + at, "inf", 3) == 0)) {
    return parseNumber(text, length, at, out, end);
  }
  // Each open list or map is a temporary root; nesting stops before the roots run out.
  if ((c == '[' || c == '{') && depth >= 6) return false;
  if (c == '[') {
    ObjList* list = wrenNewList(vm, 0);
    wrenPushRoot(vm, &list->obj);
    int i = skipBlanks(text, length, at + 1);
    bool ok = false;
    for (;;) {
      if (i < length && text[i] == ']') {
        ok = true;
        i++;
        break;
      }
      Value element;
      if (!parseAt(vm, text, length, i, &element, &i, depth + 1)) break;
      if (IS_OBJ(element)) wrenPushRoot(vm, AS_OBJ(element));
      wrenValueBufferWrite(vm, &list->elements, element);
      if (IS_OBJ(element)) wrenPopRoot(vm);
      i = skipBlanks(text, length, i);
      if (i < length && text[i] == ',') i = skipBlanks(text, length, i + 1);
      else if (!(i < length && text[i] == ']')) break;
    }
    wrenPopRoot(vm);
    if (!ok) return false;
    *out = OBJ_VAL(list);
    *end = i;
    return true;
  }
  if (c == '{') {
    ObjMap* map = wrenNewMap(vm);
    wrenPushRoot(vm, &map->obj);
    int i = skipBlanks(text, length, at + 1);
    bool ok = false;
    for (;;) {
      if (i < length && text[i] == '}') {
        ok = true;
        i++;
        break;
      }
      Value key;
      if (!parseAt(vm, text, length, i, &key, &i, depth + 1) || !isMapKey(key)) break;
      if (IS_OBJ(key)) wrenPushRoot(vm, AS_OBJ(key));
      i = skipBlanks(text, length, i);
      Value value;
      bool entry = i < length && text[i] == ':' &&
                   parseAt(vm, text, length, skipBlanks(text, length, i + 1), &value, &i, depth + 1);
      if (entry) {
        if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
        wrenMapSet(vm, map, key, value);
        if (IS_OBJ(value)) wrenPopRoot(vm);
      }
      if (IS_OBJ(key)) wrenPopRoot(vm);
      if (!entry) break;
      i = skipBlanks(text, length, i);
      if (i < length && text[i] == ',') i = skipBlanks(text, length, i + 1);
      else if (!(i < length && text[i] == '}')) break;
    }
    wrenPopRoot(vm);
    if (!ok) return false;
    *out = OBJ_VAL(map);
    *end = i;
    return true;
  }
  return false;
}

bool wrenDebuggerParseValue(WrenVM* vm, const char* text, int length, Value* out, int* end) {
  int stop = 0;
  if (!parseAt(vm, text, length, 0, out, &stop, 0)) return false;
  if (end != NULL) *end = stop;
  return true;
}

static void parseFailed(const char* text, int length) {
  printf("Debugger / set variable / couldn't parse `%.*s` as a primitive wren value.\n", length, text);
}

static void assign(WrenVM* vm, Value* target, const char* name, const char* text, int length) {
  Value value;
  if (!wrenDebuggerParseValue(vm, text, length, &value, NULL)) {
    parseFailed(text, length);
    return;
  }
  *target = value;
  reportValue(vm, name, value, 4);
}

static bool parseIndex(const char* name, long* index) {
  char* end = NULL;
  long value = strtol(name, &end, 10);
  if (end == name || *end != '\0') return false;
  *index = value;
  return true;
}

static void setOnObject(WrenVM* vm, Value object, const char* name, const char* text, int length) {
  Obj* obj = AS_OBJ(object);
  switch ((ObjType)obj->type) {
    case OBJ_CLASS: {
      Value* field = staticField((ObjClass*)obj, name);
      if (field != NULL) assign(vm, field, name, text, length);
      break;
    }
    case OBJ_INSTANCE: {
      int marks = 0;
      while (name[marks] == '^') marks++;
      ObjClass* classObj = obj->classObj;
      for (int i = 0; i < marks && classObj != NULL; i++) classObj = classObj->superclass;
      if (classObj == NULL) break;
      Value* field = instanceField((ObjInstance*)obj, classObj, name + marks);
      if (field != NULL) assign(vm, field, name, text, length);
      break;
    }
    case OBJ_LIST: {
      ObjList* list = (ObjList*)obj;
      long index = 0;
      if (!parseIndex(name, &index) || index < 0 || index >= list->elements.count) break;
      Value value;
      if (!wrenDebuggerParseValue(vm, text, length, &value, NULL)) {
        parseFailed(text, length);
        break;
      }
      // The list may not move, but its elements are read again after the parse.
      if (index < list->elements.count) {
        list->elements.data[index] = value;
        reportValue(vm, name, value, 4);
      }
      break;
    }
    case OBJ_MAP: {
      Value key;
      if (!wrenDebuggerParseValue(vm, name, (int)strlen(name), &key, NULL) || !isMapKey(key)) {
        parseFailed(name, (int)strlen(name));
        break;
      }
      if (IS_OBJ(key)) wrenPushRoot(vm, AS_OBJ(key));
      Value value;
      if (wrenDebuggerParseValue(vm, text, length, &value, NULL)) {
        if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
        wrenMapSet(vm, (ObjMap*)obj, key, value);
        reportValue(vm, name, value, 4);
        if (IS_OBJ(value)) wrenPopRoot(vm);
      } else {
        parseFailed(text, length);
      }
      if (IS_OBJ(key)) wrenPopRoot(vm);
      break;
    }
    case OBJ_RANGE: {
      ObjRange* range = (ObjRange*)obj;
      Value value;
      bool isFrom = strcmp(name, "from") == 0;
      if (!isFrom && strcmp(name, "to") != 0) break;
      if (!wrenDebuggerParseValue(vm, text, length, &value, NULL) || !IS_NUM(value)) break;
      if (isFrom) {
        range->from = AS_NUM(value);
      } else {
        range->to = AS_NUM(value);
      }
      reportValue(vm, name, value, 4);
      break;
    }
    case OBJ_RESULT:
    case OBJ_OPTION: {
      bool isResult = obj->type == OBJ_RESULT;
      Value* payload = isResult ? &((ObjResult*)obj)->value : &((ObjOption*)obj)->value;
      int32_t* kind = isResult ? &((ObjResult*)obj)->kind : &((ObjOption*)obj)->kind;
      if (strcmp(name, "value") == 0) {
        assign(vm, payload, name, text, length);
        break;
      }
      if (strcmp(name, "kind") != 0) break;
      const char* first = isResult ? "OK" : "SOME";
      const char* second = isResult ? "ERR" : "NONE";
      int firstKind = isResult ? 0 : 1;
      if (length == (int)strlen(first) && memcmp(text, first, (size_t)length) == 0) {
        *kind = firstKind;
        wrenDebuggerSendVariable(vm, 4, name, "String", "0", first);
      } else if (length == (int)strlen(second) && memcmp(text, second, (size_t)length) == 0) {
        *kind = 1 - firstKind;
        wrenDebuggerSendVariable(vm, 4, name, "String", "0", second);
      }
      break;
    }
    default: break;
  }
}

static void handleSetVar(WrenVM* vm) {
  char reference[64];
  char name[65];
  int length = -1;
  int offset = -1;
  if (sscanf(command, "setVar %63[^|]|%64[^|]|%i|%n", reference, name, &length, &offset) < 3 || offset < 0 ||
      length < 0 || length > commandLength - offset) {
    sendFinal(vm, 4);
    return;
  }
  const char* text = command + offset;
  for (int i = 0; i < vm->debug.setVarFns.count; i++) {
    if (((WrenSetVarFn)vm->debug.setVarFns.data[i])(vm, reference, name, text, length)) {
      sendFinal(vm, 4);
      return;
    }
  }
  Value object;
  int index = 0;
  int resolved = 0;
  if (readReference(vm, reference, &object)) {
    wrenPushRoot(vm, AS_OBJ(object));
    setOnObject(vm, object, name, text, length);
    wrenPopRoot(vm);
  } else if (sscanf(reference, "module_%i", &index) == 1) {
    CallFrame* callFrame = frameAt(vm, index, &resolved);
    Value* variable = callFrame != NULL ? moduleVariable(callFrame->closure->fn->module, name) : NULL;
    if (variable != NULL) assign(vm, variable, name, text, length);
  } else if (sscanf(reference, "function_%i", &index) == 1) {
    CallFrame* callFrame = frameAt(vm, index, &resolved);
    if (callFrame != NULL) {
      FnDebug* debug = callFrame->closure->fn->debug;
      int line = frameLine(vm, resolved);
      for (int i = 0; i < debug->variableNames.count; i++) {
        if (strcmp(debug->variableNames.data[i]->value, name) != 0) continue;
        if (!debug->variableIsUpvalue.data[i]) {
          int start = debug->variableStartLines.data[i];
          int end = debug->variableEndLines.data[i];
          if (!(start < line && (end == -1 || end >= line))) continue;
        }
        Value* variable = variableAddress(vm, callFrame, i);
        if (variable != NULL) assign(vm, variable, name, text, length);
        break;
      }
    }
  }
  sendFinal(vm, 4);
}

// Evaluation. -----------------------------------------------------------------------

static void startEval(WrenVM* vm, WrenDebugPosition* position) {
  int length = -1;
  int offset = -1;
  if (sscanf(command, "eval|%d|%n", &length, &offset) < 1 || offset < 0 || length < 0 ||
      length > commandLength - offset) {
    sendFinal(vm, 5);
    return;
  }
  if (vm->debug.stoppedOnError || position == NULL) {
    wrenDebuggerSendVariable(vm, 5, "eval", "Error", "0", "no evaluation at a runtime error stop");
    sendFinal(vm, 5);
    return;
  }
  ObjFn* fn = position->fn;
  if (fn->module == NULL || fn->module->name == NULL) {
    sendFinal(vm, 5);
    return;
  }
  char* source = (char*)wrenReallocate(vm, NULL, 0, (size_t)length + 1, "source string");
  memcpy(source, command + offset, (size_t)length);
  source[length] = '\0';
  ObjClosure* closure = wrenCompileInModule(vm, OBJ_VAL(fn->module->name), source, length, true, false);
  wrenReallocate(vm, source, 0, 0, "source string");
  if (closure == NULL) {
    sendFinal(vm, 5);
    return;
  }
  wrenPushRoot(vm, &closure->obj);
  vm->debug.evalKeep = wrenMakeHandle(vm, OBJ_VAL(position->fiber));
  ObjFiber* fiber = wrenNewFiber(vm, closure);
  wrenPopRoot(vm);
  vm->debug.evalRequestId = requestId;
  fiber->state = FIBER_TRY;
  fiber->caller = fiber;
  vm->fiber = fiber;
  // The expression returns into this copy of the first frame and leaves one frame.
  wrenAppendCallFrame(vm, fiber, closure, fiber->stack);
  vm->debug.evalFiber = fiber;
  vm->debug.evalFailed = 0;
  setMode(vm, WREN_DEBUG_EVAL);
  vm->debug.evalSaved = *position;
  position->frame->ip = position->ip;
  position->frame = &fiber->frames[fiber->numFrames - 1];
  position->stackStart = fiber->stack;
  position->ip = closure->fn->code.data;
  position->fn = closure->fn;
  position->fiber = fiber;
  position->reload = 1;
}

static void finishEval(WrenVM* vm, WrenDebugPosition* position) {
  ObjFiber* fiber = vm->debug.evalFiber;
  Value value = fiber->stackTop[-1];
  fiber->stackTop--;
  requestId = vm->debug.evalRequestId;
  if (vm->debug.evalFailed && IS_STRING(value)) {
    wrenDebuggerSendVariable(vm, 5, "eval", "Error", "0", AS_CSTRING(value));
  } else {
    reportValue(vm, "eval", value, 5);
  }
  sendFinal(vm, 5);
  requestId = 0;
  *position = vm->debug.evalSaved;
  position->reload = 1;
  vm->fiber = position->fiber;
  fiber->caller = NULL;
  vm->debug.evalFiber = NULL;
  vm->debug.evalFailed = 0;
  if (vm->debug.evalKeep != NULL) wrenReleaseHandle(vm, vm->debug.evalKeep);
  vm->debug.evalKeep = NULL;
}

// A runtime error that reaches the evaluation fiber becomes its result: the fiber is
// left with one frame and the error on its stack, and the next check answers it.
bool wrenDebuggerEvalFailed(WrenVM* vm, ObjFiber* fiber, Value error) {
  if (vm->debug.evalFiber == NULL || fiber != vm->debug.evalFiber) return false;
  fiber->error = NULL_VAL;
  fiber->numFrames = 1;
  fiber->stack[0] = error;
  fiber->stackTop = fiber->stack + 1;
  vm->fiber = fiber;
  vm->debug.evalFailed = 1;
  return true;
}

// Stopping. -------------------------------------------------------------------------

static int handleCommand(WrenVM* vm) {
  char module[256];
  int line = 0;
  if (strncmp(command, "addp", 4) == 0 && sscanf(command, "addp %255s %d", module, &line) == 2) {
    int index = wrenDebuggerAddBreakpoint(vm, module, line);
    sendFormat(vm, 0, true, "created %d\n", index);
    return 1;
  }
  if (strncmp(command, "delp", 4) == 0 && sscanf(command, "delp %255s %d", module, &line) == 2) {
    wrenDebuggerRemoveBreakpoint(vm, module, line);
    return 1;
  }
  if (strncmp(command, "source", 6) == 0) {
    handleSource(vm);
    return 1;
  }
  return 0;
}

static int handleStoppedCommand(WrenVM* vm, WrenDebugPosition* position) {
  if (strncmp(command, "stack", 5) == 0) {
    handleStack(vm);
  } else if (strncmp(command, "var ", 4) == 0) {
    handleVar(vm);
  } else if (strncmp(command, "info ", 5) == 0) {
    handleInfo(vm);
  } else if (strncmp(command, "varDetail ", 10) == 0) {
    handleVarDetail(vm);
  } else if (strncmp(command, "setVar", 6) == 0) {
    handleSetVar(vm);
  } else if (strncmp(command, "eval", 4) == 0) {
    startEval(vm, position);
  } else if (strncmp(command, "cont", 4) == 0) {
    return 1;
  } else if (strncmp(command, "over", 4) == 0) {
    return 2;
  } else if (strncmp(command, "into", 4) == 0) {
    return 3;
  } else if (strncmp(command, "out", 3) == 0) {
    return 4;
  }
  return 0;
}

// Serves commands while stopped; it rests only when no command is waiting.
static int stoppedLoop(WrenVM* vm, WrenDebugPosition* position) {
  for (;;) {
    bool served = readLine(vm);
    if (served) {
      printf("Got input cmd: \"%s\"\n", command);
      fflush(stdout);
      int code = 0;
      if (!handleCommand(vm)) code = handleStoppedCommand(vm, position);
      requestId = 0;
      if (code != 0) return code;
    }
    if (vm->debug.mode != WREN_DEBUG_STOPPED) return 0;
    if (!served) sleepMs(100);
  }
}

static bool isCallerOfStop(WrenVM* vm, ObjFiber* fiber) {
  return vm->debug.stopFiber != NULL && vm->debug.stopFiber->caller == fiber && fiber != vm->debug.stopFiber;
}

static int shouldStop(WrenVM* vm, WrenDebugPosition* position, int opcode, int depth) {
  WrenDebugger* debug = &vm->debug;
  if (!IS_NULL(position->fiber->error)) return 4;
  if (position->ip == debug->stopIp && debug->mode != WREN_DEBUG_EVAL) return 0;
  switch (debug->mode) {
    case WREN_DEBUG_RUN: goto breakpoint;
    case WREN_DEBUG_INTO:
      if (position->fiber != debug->stopFiber) return 2;
      break;
    case WREN_DEBUG_EVAL:
      if (position->fiber == debug->evalFiber && position->fiber->numFrames == 1) {
        finishEval(vm, position);
        return 2;
      }
      return 0;
    default: break;
  }
  if (isCallerOfStop(vm, position->fiber)) return 2;
  if (position->fiber == debug->stopFiber) {
    if (depth < debug->stopDepth) return 2;
    bool stepping = debug->mode == WREN_DEBUG_OVER || debug->mode == WREN_DEBUG_INTO;
    if (stepping && depth == debug->stopDepth) {
      if (opcode == CODE_JUMP || opcode == CODE_JUMP_IF) {
        uint8_t* marker = debug->breakpoints[0].instruction;
        return marker == NULL || position->ip > marker ? 2 : 0;
      }
      if (opcode == CODE_LOOP) return 2;
      if (opcode == CODE_RETURN) return 0;
    }
    if (debug->mode == WREN_DEBUG_INTO && opcode >= CODE_CALL_0 && opcode <= CODE_SUPER_16) {
      return depth == debug->stopDepth ? 0 : 2;
    }
  }
breakpoint:
  if (opcode != CODE_BREAKPOINT) return 0;
  {
    int index = findRecordAt(vm, position->ip - 1);
    if (index < 0) {
      position->fiber->error = wrenNewString(
          vm, "vorn / wren / debugger / found breakpoint bytecode without breakpoint data, need to assume invalid "
              "bytecode\n");
      return 0;
    }
    debug->breakpointHit = index;
    return index == 0 ? 2 : 3;
  }
}

static void serve(WrenVM* vm, WrenDebugPosition* position) {
  for (;;) {
    int code = stoppedLoop(vm, position);
    switch (code) {
      case 1: setMode(vm, WREN_DEBUG_CONTINUE); return;
      case 2:
        placeStepMarker(vm);
        setMode(vm, WREN_DEBUG_OVER);
        return;
      case 3:
        placeStepMarker(vm);
        setMode(vm, WREN_DEBUG_INTO);
        return;
      case 4: setMode(vm, WREN_DEBUG_OUT); return;
      default:
        if (vm->debug.mode != WREN_DEBUG_STOPPED) return;
        break;
    }
  }
}

void wrenDebuggerCheck(WrenVM* vm, WrenDebugPosition* position, int opcode) {
  WrenDebugger* debug = &vm->debug;
  position->opcode = (uint8_t)opcode;
  if (debug->interrupt != 0) {
    leaveBreakpoint(vm, position);
    interruptFiber(vm, position->fiber);
    return;
  }
  if (debug->clientSocket < 0) {
    leaveBreakpoint(vm, position);
    if (debug->mode != WREN_DEBUG_RUN && debug->evalFiber == NULL) wrenDebuggerResetStep(vm);
    return;
  }
  if (position->fn->module == NULL || position->fn->module->name == NULL) {
    leaveBreakpoint(vm, position);
    return;
  }
  int depth = position->fiber->numFrames - 1;
  int reason = shouldStop(vm, position, opcode, depth);
  if (reason == 0 && !IS_NULL(position->fiber->error)) return;  // aborted: the interpreter raises it

  if (debug->mode == WREN_DEBUG_CONTINUE && (reason == 0 || reason == 2)) {
    leaveBreakpoint(vm, position);
    if (debug->needRepatch) wrenDebuggerRepatchAll(vm);
    setMode(vm, WREN_DEBUG_RUN);
    return;
  }
  if (debug->mode == WREN_DEBUG_EVAL) {
    if (reason == 0) {
      leaveBreakpoint(vm, position);
      return;
    }
    setMode(vm, WREN_DEBUG_STOPPED);
    serve(vm, position);
    return;
  }
  if (debug->needRepatch) wrenDebuggerRepatchAll(vm);
  if (reason == 0) {
    if (debug->mode != WREN_DEBUG_STOPPED) {
      leaveBreakpoint(vm, position);
      return;
    }
  } else {
    sendFormat(vm, 1, true, "stopped %d\n", reason);
    restoreHit(vm, position);
    removeStepMarker(vm);
    debug->stopFiber = position->fiber;
    debug->stopDepth = depth;
    debug->stopIp = position->ip;
    setMode(vm, WREN_DEBUG_STOPPED);
  }
  serve(vm, position);
  leaveBreakpoint(vm, position);
}

void wrenDebuggerUncaughtError(WrenVM* vm) {
  WrenDebugger* debug = &vm->debug;
  ObjFiber* fiber = vm->fiber;
  if (debug->clientSocket < 0 || fiber == NULL || fiber->numFrames == 0 || debug->evalFiber != NULL) return;
  CallFrame* top = &fiber->frames[fiber->numFrames - 1];
  if (top->closure->fn->module == NULL || top->closure->fn->module->name == NULL) return;
  sendFormat(vm, 1, true, "stopped %d\n", 4);
  removeStepMarker(vm);
  debug->stopFiber = fiber;
  debug->stopDepth = fiber->numFrames - 1;
  debug->stopIp = top->ip > top->closure->fn->code.data ? top->ip - 1 : top->ip;
  debug->stoppedOnError = 1;
  setMode(vm, WREN_DEBUG_STOPPED);
  WrenDebugPosition position = {top, top->stackStart, debug->stopIp, top->closure->fn, fiber, 0, 0};
  stoppedLoop(vm, &position);
  debug->stoppedOnError = 0;
  wrenDebuggerResetStep(vm);
}

// Lifecycle and polling. ------------------------------------------------------------

void wrenDebuggerInit(WrenVM* vm) {
  WrenDebugger* debug = &vm->debug;
  memset(debug, 0, sizeof(*debug));
  debug->listenSocket = -1;
  debug->clientSocket = -1;
  wrenPtrBufferInit(&debug->varDetailFns);
  wrenPtrBufferInit(&debug->setVarFns);
  wrenDebuggerAddBreakpoint(vm, "stepping", 0);
  wrenDebuggerResetStep(vm);
}

void wrenDebuggerFree(WrenVM* vm) {
  wrenDebuggerClose(vm);
  for (int i = 0; i < vm->debug.breakpointCount; i++) wrenReleaseHandle(vm, vm->debug.breakpoints[i].handle);
  vm->debug.breakpointCount = 0;
  if (vm->debug.evalKeep != NULL) wrenReleaseHandle(vm, vm->debug.evalKeep);
  vm->debug.evalKeep = NULL;
  wrenPtrBufferClear(vm, &vm->debug.varDetailFns);
  wrenPtrBufferClear(vm, &vm->debug.setVarFns);
}

void wrenDebuggerClose(WrenVM* vm) {
  if (vm->debug.clientSocket >= 0) {
    close(vm->debug.clientSocket);
    vm->debug.clientSocket = -1;
  }
  if (vm->debug.listenSocket >= 0) {
    close(vm->debug.listenSocket);
    vm->debug.listenSocket = -1;
  }
  inputLength = 0;
  frameFill = 0;
}

bool wrenDebuggerPoll(WrenVM* vm) {
  if (!readLine(vm)) return false;
  handleCommand(vm);
  requestId = 0;
  return true;
}

void wrenDebuggerWaitForClient(WrenVM* vm) {
  if (vm->debug.listenSocket < 0) return;
  while (vm->debug.clientSocket < 0) {
    readLine(vm);
    if (vm->debug.clientSocket >= 0) break;
    sleepMs(100);
  }
  printf("vorn / wren / debugger / found connect... checking for messages\n");
  fflush(stdout);
  do {
    sleepMs(100);
  } while (wrenDebuggerPoll(vm));
}

void wrenDebuggerAddVarDetailFn(WrenVM* vm, WrenVarDetailFn fn) {
  wrenPtrBufferWrite(vm, &vm->debug.varDetailFns, (void*)fn);
}

void wrenDebuggerAddSetVarFn(WrenVM* vm, WrenSetVarFn fn) { wrenPtrBufferWrite(vm, &vm->debug.setVarFns, (void*)fn); }

void wrenDebuggerSetEnabled(WrenVM* vm, bool enabled) {
  vm->config.debuggerEnabled = enabled ? 1 : 0;
  if (!enabled) wrenDebuggerClose(vm);
}

bool wrenDebuggerInstanceNumber(WrenVM* vm, const char* reference, const char* className, const char* field,
                                double* out) {
  Value value;
  if (!readReference(vm, reference, &value) || !IS_INSTANCE(value)) return false;
  ObjClass* classObj = AS_OBJ(value)->classObj;
  if (strcmp(classObj->name->value, className) != 0) return false;
  Value* slot = instanceField(AS_INSTANCE(value), classObj, field);
  if (slot == NULL || !IS_NUM(*slot)) return false;
  *out = AS_NUM(*slot);
  return true;
}

bool wrenDebuggerIsListening(WrenVM* vm) { return vm->debug.listenSocket >= 0; }
bool wrenDebuggerHasClient(WrenVM* vm) { return vm->debug.clientSocket >= 0; }
