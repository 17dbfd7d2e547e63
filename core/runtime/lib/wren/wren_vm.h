#ifndef wren_vm_h
#define wren_vm_h

#include "wren_cells.h"
#include "wren_common.h"
#include "wren_value.h"
#include "wren_debugger.h"

typedef struct sCompiler Compiler;

// The objects freeing the VM has to visit (wrenFreeVM): classes, foreign objects (their
// finalizers), objects holding memory apart from their cell (code, modules, lists, maps, fibers
// whose arrays moved out) and objects that are blocks of their own; the rest go with their
// chunks. Kept in the order they joined; a freed one leaves a hole (NULL), and the list is
// packed when it is full and at least half holes. The collector's sweep worker makes its holes
// under lock, which the VM's thread takes to move or pack the list.
typedef struct {
  Obj** objects;
  uint32_t count;
  uint32_t capacity;
  uint32_t holes;        // made on the VM's thread
  uint32_t remoteHoles;  // made on the sweep worker, under lock
  int lock;
  bool lost;             // an object could not join: freeing the VM walks every object instead
} WrenHolders;

struct WrenHandle {
  Value value;
  WrenHandle* prev;
  WrenHandle* next;
};

// Core operators the call instructions answer without a method call.
typedef enum {
  FAST_OP_NONE = 0,
  FAST_OP_PLUS,
  FAST_OP_MINUS,
  FAST_OP_MULTIPLY,
  FAST_OP_DIVIDE,
  FAST_OP_LT,
  FAST_OP_GT,
  FAST_OP_LTE,
  FAST_OP_GTE,
  FAST_OP_EQEQ,
  FAST_OP_BANGEQ,
  FAST_OP_NEGATE,
  // Object's <fields>() (nothing to initialise) on a receiver whose class keeps it.
  FAST_OP_FIELDS,
  // Sequence steps on Range and List receivers (iterate(_), iteratorValue(_)) and
  // List add(_); every other receiver calls the method.
  FAST_OP_ITERATE,
  FAST_OP_ITERATOR_VALUE,
  FAST_OP_ADD,
  // Subscripts ([_] of a List or Map, [_]=(_) and remove(_) of a Map with a number or
  // string key); every other receiver or key calls the method.
  FAST_OP_SUBSCRIPT,
  FAST_OP_SUBSCRIPT_SET,
  FAST_OP_REMOVE
} FastOp;

// Method symbols below this can carry a fast operator.
#define FAST_OP_SYMBOLS 512

struct WrenVM {
  ObjClass* boolClass;
  ObjClass* classClass;
  ObjClass* fiberClass;
  ObjClass* fnClass;
  ObjClass* listClass;
  ObjClass* mapClass;
  ObjClass* nullClass;
  ObjClass* numClass;
  ObjClass* fixedClass;
  ObjClass* objectClass;
  ObjClass* rangeClass;
  ObjClass* resultClass;
  ObjClass* optionClass;
  ObjClass* stringClass;

  ObjFiber* fiber;
  ObjMap* modules;
  ObjMap* unloadedModules;
  ObjModule* lastModule;

  uint64_t bytesAllocated;
  uint64_t nextGC;
  Obj* first;
  Obj* last;

  // Cells of the small objects (wren_cells.h).
  WrenCells cells;
  WrenHolders holders;

  Obj** gray;
  int grayCount;
  int grayCapacity;

  // Objects on the list: counted up as they are made, set to the survivors by each of the
  // VM's own collections. Never below the true count (code that links objects back in counts
  // them), so a collection that has freed this many less the marked ones has found every
  // dead object.
  uint64_t objectCount;
  // Every object the VM's own collection marked, in the order marked (the raw memory
  // function's; markedLost once it refused to grow): their marks are cleared from here.
  Obj** marked;
  uint64_t markedCount;
  uint64_t markedCapacity;
  bool markedLost;

  Obj* tempRoots[MAX_TEMP_ROOTS];
  int numTempRoots;

  WrenHandle* handles;
  // Addresses of the live handles (open addressing, empty slots null, removed slots
  // marked), so a handle can be checked without reading it.
  WrenHandle** liveHandles;
  uint32_t liveHandleCapacity;
  uint32_t liveHandleUsed;
  Value* apiStack;
  int32_t foreignCallDepth;

  WrenConfiguration config;

  Compiler* compiler;
  SymbolTable methodNames;

  // Recovery point of the running interpreter: a failed allocation jumps here and
  // becomes a runtime error of the running fiber.
  void* errorJump;
  ObjString* outOfMemory;

  // Profile names of foreign methods, shared by inheriting classes; freed with the VM.
  char** profileNames;
  int profileNameCount;
  int profileNameCapacity;

  // Core operator of each method symbol (FAST_OP_*), answered inline by the call
  // instructions when the operands are numbers (== and != also on strings).
  uint8_t fastOps[FAST_OP_SYMBOLS];

  // Moves on whenever a method table or a function's code changes: answers a class keeps
  // about its methods (ObjClass::fieldsEpoch) hold while it stands still.
  uint64_t methodEpoch;

  // Debugger state (wren_debugger.c).
  WrenDebugger debug;
};

// A fiber deeper than this many call frames fails with "Stack overflow.".
#define MAX_CALL_FRAMES 100000

void wrenPushRoot(WrenVM* vm, Obj* obj);
void wrenPopRoot(WrenVM* vm);

// Adds a module variable; answers its index, -1 when already defined, -2 when
// the module is full, -3 when a lower-case name was used before (line in *line).
int wrenDefineVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, Value value, int* line);
int wrenDeclareVariable(WrenVM* vm, ObjModule* module, const char* name, size_t length, int line);
Value wrenFindVariable(WrenVM* vm, ObjModule* module, const char* name);

ObjModule* wrenGetModule(WrenVM* vm, Value name);
ObjClosure* wrenCompileInModule(WrenVM* vm, Value name, const char* source, int length, bool isExpression,
                                bool printErrors);

// Compiles source into the named module (null: the core module) without running it.
ObjClosure* wrenCompileSource(WrenVM* vm, const char* module, const char* source, bool isExpression,
                              bool printErrors);

WrenInterpretResult wrenRunInterpreter(WrenVM* vm, ObjFiber* fiber);
WrenInterpretResult wrenRunClosure(WrenVM* vm, ObjClosure* closure);
WrenInterpretResult wrenRunCurrentFiber(WrenVM* vm);

// A closure that calls the method of the signature on slot 0 with the following slots.
Value wrenMakeCallClosure(WrenVM* vm, const char* signature);
WrenHandle* wrenMakeHandle(WrenVM* vm, Value value);
// The live-handle registry (wren_host.c).
void wrenLiveHandleAdd(WrenVM* vm, WrenHandle* handle);
void wrenLiveHandleRemove(WrenVM* vm, WrenHandle* handle);
void wrenLiveHandlesFree(WrenVM* vm);

// Imports a module by name: the loaded module, a fresh module's body closure, or
// null with the fiber's error set.
Value wrenImportModule(WrenVM* vm, Value name);
void wrenBindMethodCode(WrenVM* vm, ObjClass* classObj, ObjFn* fn);

// Module variables by script strings; errors go to the current fiber.
Value wrenGetModuleVariable(WrenVM* vm, Value moduleName, Value variableName);
Value wrenHasModuleVariable(WrenVM* vm, Value moduleName, Value variableName);
Value wrenSetModuleVariable(WrenVM* vm, Value moduleName, Value variableName, Value value);
Value wrenDefineModuleVariable(WrenVM* vm, Value moduleName, Value variableName, Value value);

// Pushes a frame for the closure with its slots from stackStart; false (fiber
// error set) when the fiber is too deep.
bool wrenPushCallFrame(WrenVM* vm, ObjFiber* fiber, ObjClosure* closure, Value* stackStart);

Value wrenGetSlotValue(WrenVM* vm, int slot);
void wrenSetSlotValue(WrenVM* vm, int slot, Value value);

// Monotonic clock in seconds.
double wrenClockSeconds(void);

static inline ObjClass* wrenGetClassInline(WrenVM* vm, Value value) {
  if (IS_NUM(value)) return vm->numClass;
  if (IS_OBJ(value)) return AS_OBJ(value)->classObj;
  if (IS_FIXED(value)) return vm->fixedClass;
  switch (GET_TAG(value)) {
    case TAG_NAN: return vm->numClass;
    case TAG_NULL: return vm->nullClass;
    case TAG_FALSE: return vm->boolClass;
    case TAG_TRUE: return vm->boolClass;
    default: break;
  }
  UNREACHABLE();
  return NULL;
}

#endif
