#ifndef wren_vm_h
#define wren_vm_h

#include "wren_common.h"
#include "wren_value.h"

typedef struct sCompiler Compiler;

struct WrenHandle {
  Value value;
  WrenHandle* prev;
  WrenHandle* next;
};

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

  Obj** gray;
  int grayCount;
  int grayCapacity;

  Obj* tempRoots[MAX_TEMP_ROOTS];
  int numTempRoots;

  WrenHandle* handles;
  Value* apiStack;
  int32_t foreignCallDepth;

  WrenConfiguration config;

  Compiler* compiler;
  SymbolTable methodNames;
};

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
