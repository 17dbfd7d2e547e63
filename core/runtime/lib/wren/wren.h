#ifndef wren_h
#define wren_h

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WREN_VERSION_NUMBER 4000

typedef struct WrenVM WrenVM;
typedef struct WrenHandle WrenHandle;

// Every allocation of the VM goes through this; a new size of 0 frees.
typedef void* (*WrenReallocateFn)(void* memory, size_t newSize, void* userData);

typedef void (*WrenForeignMethodFn)(WrenVM* vm);
typedef void (*WrenFinalizerFn)(void* data);

typedef const char* (*WrenResolveModuleFn)(WrenVM* vm, const char* importer, const char* name);

struct WrenLoadModuleResult;
typedef void (*WrenLoadModuleCompleteFn)(WrenVM* vm, const char* name, struct WrenLoadModuleResult result);

typedef struct WrenLoadModuleResult {
  const char* source;
  int32_t sourceLength;  // 0: NUL-terminated
  WrenLoadModuleCompleteFn onComplete;
  void* userData;
} WrenLoadModuleResult;

typedef WrenLoadModuleResult (*WrenLoadModuleFn)(WrenVM* vm, const char* name);
typedef WrenForeignMethodFn (*WrenBindForeignMethodFn)(WrenVM* vm, const char* module, const char* className,
                                                       bool isStatic, const char* signature);

typedef struct {
  WrenForeignMethodFn allocate;
  WrenFinalizerFn finalize;
} WrenForeignClassMethods;

typedef WrenForeignClassMethods (*WrenBindForeignClassFn)(WrenVM* vm, const char* module, const char* className);

typedef void (*WrenWriteFn)(WrenVM* vm, const char* text, int newline);

typedef enum {
  WREN_ERROR_COMPILE = 0,
  WREN_ERROR_RUNTIME = 1,
  WREN_ERROR_STACK_TRACE = 2
} WrenErrorType;

typedef void (*WrenErrorFn)(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message);

// kind: 0 zone begin, 1 zone end, 2 allocation, 3 free, 4 value / collection summary,
// 5 collection start, 6 collection end.
typedef void (*WrenTraceFn)(WrenVM* vm, int kind, const char* text, double number, void* pointer);
typedef void (*WrenCollectFn)(WrenVM* vm);
typedef const char* (*WrenModulePathFn)(WrenVM* vm, const char* module, const char* base);

typedef struct {
  WrenReallocateFn reallocateFn;
  WrenResolveModuleFn resolveModuleFn;
  WrenLoadModuleFn loadModuleFn;
  WrenBindForeignMethodFn bindForeignMethodFn;
  WrenBindForeignClassFn bindForeignClassFn;
  WrenWriteFn writeFn;
  WrenErrorFn errorFn;
  WrenTraceFn traceFn;
  uint8_t trackAllocations;
  WrenCollectFn collectFn;
  uint64_t initialHeapSize;
  uint64_t minHeapSize;
  int32_t heapGrowthPercent;
  uint8_t gcEnabled;
  void* userData;
  WrenModulePathFn modulePathFn;
  uint8_t debuggerEnabled;
  uint8_t breakOnUncaughtError;
} WrenConfiguration;

typedef enum {
  WREN_RESULT_SUCCESS = 0,
  WREN_RESULT_COMPILE_ERROR = 1,
  WREN_RESULT_RUNTIME_ERROR = 2
} WrenInterpretResult;

typedef enum {
  WREN_TYPE_BOOL = 0,
  WREN_TYPE_NUM = 1,
  WREN_TYPE_FOREIGN = 2,
  WREN_TYPE_LIST = 3,
  WREN_TYPE_MAP = 4,
  WREN_TYPE_NULL = 5,
  WREN_TYPE_STRING = 6,
  WREN_TYPE_UNKNOWN = 7
} WrenType;

int wrenGetVersionNumber(void);
void wrenInitConfiguration(WrenConfiguration* configuration);
WrenVM* wrenNewVM(WrenConfiguration* configuration);
void wrenFreeVM(WrenVM* vm);
// Called first thing in every wrenFreeVM, while the VM is still whole, so the embedder can
// drop what it keeps for that VM whatever path frees it. One for the process; null for none.
typedef void (*WrenFreeVMHook)(WrenVM* vm);
void wrenSetFreeVMHook(WrenFreeVMHook hook);
// Called before the debugger walks a VM's object list; returns once nothing else changes
// that list (an embedder sweeping on another thread waits for its sweep here). One for the
// process; null for none.
typedef void (*WrenHeapWaitHook)(WrenVM* vm);
void wrenSetHeapWaitHook(WrenHeapWaitHook hook);

// Runs the VM's own full collection, or the configured collectFn.
void wrenTriggerCollection(WrenVM* vm);
void wrenCollectGarbage(WrenVM* vm);
void wrenSetCollectionEnabled(WrenVM* vm, bool enabled);
bool wrenCollectionEnabled(WrenVM* vm);
// Starts the collection the heap's growth asked for, if any (as the next allocation would).
void wrenCollectIfDue(WrenVM* vm);

void* wrenGetUserData(WrenVM* vm);
void wrenSetUserData(WrenVM* vm, void* userData);

bool wrenHasModule(WrenVM* vm, const char* module);
bool wrenHasModuleAvailable(WrenVM* vm, const char* module);
void wrenUnloadModule(WrenVM* vm, const char* module);

// Compiles source into the module (null: the core module) and runs it on a new fiber.
WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source);

WrenHandle* wrenMakeCallHandle(WrenVM* vm, const char* signature);
WrenInterpretResult wrenCall(WrenVM* vm, WrenHandle* method);
void wrenReleaseHandle(WrenVM* vm, WrenHandle* handle);

// Slots. A slot below 0 or beyond the window is refused ("Slot cannot be negative.",
// "Not that many slots."); so is a typed read of a slot of another type. Inside a
// foreign method a refusal becomes the fiber's error; from the host it is reported
// through errorFn. Reads then answer a zero value and writes do nothing.
int wrenGetSlotCount(WrenVM* vm);
void wrenEnsureSlots(WrenVM* vm, int numSlots);
WrenType wrenGetSlotType(WrenVM* vm, int slot);
bool wrenGetSlotBool(WrenVM* vm, int slot);
const char* wrenGetSlotBytes(WrenVM* vm, int slot, int* length);
double wrenGetSlotDouble(WrenVM* vm, int slot);
void* wrenGetSlotForeign(WrenVM* vm, int slot);
const char* wrenGetSlotString(WrenVM* vm, int slot);
WrenHandle* wrenGetSlotHandle(WrenVM* vm, int slot);
void wrenSetSlotBool(WrenVM* vm, int slot, bool value);
void wrenSetSlotBytes(WrenVM* vm, int slot, const char* bytes, size_t length);
void wrenSetSlotDouble(WrenVM* vm, int slot, double value);
void* wrenSetSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size);
void wrenSetSlotNewList(WrenVM* vm, int slot);
// A new empty list with room for `count` elements before it grows.
void wrenSetSlotNewListWithCapacity(WrenVM* vm, int slot, int count);
void wrenSetSlotNewMap(WrenVM* vm, int slot);
// A new empty map with room for `count` entries before it grows.
void wrenSetSlotNewMapWithCapacity(WrenVM* vm, int slot, int count);
// A new map of `count` entries, the key of each from slot keySlots[i] and its value from
// valueSlots[i], set in that order (a repeated key keeps its first place and its last value);
// made with room for them. `slot` is none of those slots.
void wrenSetSlotNewMapOfSlots(WrenVM* vm, int slot, int count, const int* keySlots, const int* valueSlots);
void wrenSetSlotNewResult(WrenVM* vm, int slot, int kind, int valueSlot);
void wrenSetSlotNull(WrenVM* vm, int slot);
void wrenSetSlotString(WrenVM* vm, int slot, const char* text);
void wrenSetSlotHandle(WrenVM* vm, int slot, WrenHandle* handle);
bool wrenSlotsEqual(WrenVM* vm, int slotA, int slotB);

int wrenGetListCount(WrenVM* vm, int slot);
void wrenGetListElement(WrenVM* vm, int listSlot, int index, int elementSlot);
// Reads `count` elements of the list in `slot` from index `start` in one call: each element's
// type into `types` and, for a number, its value (a bool reads as 1 or 0; any other type as 0)
// into `values`. Answers how many were read (fewer when the list ends first), -1 without a list.
int wrenGetListNumbers(WrenVM* vm, int slot, int start, int count, double* values, WrenType* types);
void wrenSetListElement(WrenVM* vm, int listSlot, int index, int elementSlot);
void wrenInsertInList(WrenVM* vm, int listSlot, int index, int elementSlot);

int wrenGetMapCount(WrenVM* vm, int slot);
bool wrenGetMapContainsKey(WrenVM* vm, int mapSlot, int keySlot);
void wrenGetMapValue(WrenVM* vm, int mapSlot, int keySlot, int valueSlot);
void wrenSetMapValue(WrenVM* vm, int mapSlot, int keySlot, int valueSlot);
void wrenRemoveMapValue(WrenVM* vm, int mapSlot, int keySlot, int removedValueSlot);

void wrenGetVariable(WrenVM* vm, const char* module, const char* name, int slot);
bool wrenHasVariable(WrenVM* vm, const char* module, const char* name);

// Sets the current fiber's error to the slot's value.
void wrenAbortFiber(WrenVM* vm, int slot);


// Host support.

// True when the handle was made by this VM and not released yet; the handle itself is
// not read.
bool wrenIsHandleLive(WrenVM* vm, WrenHandle* handle);

// What a call through the handle would find. Counts are -1 when what they count is
// missing (no fiber, no API stack, no closure).
typedef struct {
  int live;              // the handle is in the live registry
  int closure;           // live and its value is a closure
  int fiber;
  int apiStack;
  int numFrames;
  int stackDepth;        // slots between the fiber's stack base and its top
  int apiOffset;         // slots between the stack base and the API stack
  int arity;             // of the closure's function
  int foreignCallDepth;
} WrenCallState;
void wrenGetCallState(WrenVM* vm, WrenHandle* handle, WrenCallState* state);

// The raw bits of a live handle's value and whether it holds an object; 0 and false
// for a handle that is not live.
uint64_t wrenGetHandleBits(WrenVM* vm, WrenHandle* handle, bool* isObject);

uint64_t wrenGetBytesAllocated(WrenVM* vm);
void wrenSetTrackAllocations(WrenVM* vm, int on);

// Reports the current fiber's frames through errorFn (stack-trace entries only).
void wrenReportStack(WrenVM* vm);

// The depth-th frame of the current fiber counted from the innermost (0) whose
// function belongs to a named module; false when there is none.
bool wrenGetFrameInfo(WrenVM* vm, int depth, const char** module, int* line, const char** function);

// Appends the map's keys, in insertion order, to the list in listSlot.
void wrenGetMapKeys(WrenVM* vm, int mapSlot, int listSlot);

// Options in slots: kind 0 none, 1 some (holding valueSlot's value).
void wrenSetSlotNewOption(WrenVM* vm, int slot, int kind, int valueSlot);
// -1 when the slot holds no Option, else its kind; a Some's value goes to valueSlot
// (when valueSlot >= 0).
int wrenGetSlotOption(WrenVM* vm, int slot, int valueSlot);

// Fields of a class instance in a slot, by position: the count is -1 for anything that is not
// an instance; a field outside the instance leaves outSlot null.
int wrenGetSlotFieldCount(WrenVM* vm, int slot);
void wrenGetSlotField(WrenVM* vm, int slot, int field, int outSlot);

// Debugger (wren_debugger.c). One listener on the loopback interface, one client;
// the host opens it, polls it once a frame and may add rows for its own values.
typedef bool (*WrenVarDetailFn)(WrenVM* vm, const char* reference);
typedef bool (*WrenSetVarFn)(WrenVM* vm, const char* reference, const char* name, const char* value, int length);
bool wrenDebuggerListen(WrenVM* vm, const char* port);
bool wrenDebuggerPoll(WrenVM* vm);
void wrenDebuggerWaitForClient(WrenVM* vm);
void wrenDebuggerSendVariable(WrenVM* vm, int event, const char* name, const char* type, const char* reference,
                              const char* text);
void wrenDebuggerClose(WrenVM* vm);
void wrenDebuggerAddVarDetailFn(WrenVM* vm, WrenVarDetailFn fn);
void wrenDebuggerAddSetVarFn(WrenVM* vm, WrenSetVarFn fn);
// The configuration switch of a running VM; off also closes the listener.
void wrenDebuggerSetEnabled(WrenVM* vm, bool enabled);
bool wrenDebuggerIsListening(WrenVM* vm);
// Reads a reference (value bits in hexadecimal) naming a live instance of the named class
// and the number in one of its own fields; false for anything else.
bool wrenDebuggerInstanceNumber(WrenVM* vm, const char* reference, const char* className, const char* field,
                                double* out);
bool wrenDebuggerHasClient(WrenVM* vm);

// Interrupts (a signal handler may call wrenInterrupt): until cleared, the running fiber
// and any fiber that runs after it fail at the next loop, call or return with the error
// "Interrupted by SIGTERM." (or the signal's name).
void wrenInterrupt(WrenVM* vm, int signal);
void wrenClearInterrupt(WrenVM* vm);
int wrenInterrupted(WrenVM* vm);

#ifdef __cplusplus
}
#endif

#endif
