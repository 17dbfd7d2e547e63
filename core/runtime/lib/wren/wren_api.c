// The embedding interface: interpreting, call handles, slots, modules and variables.

#include <string.h>

#include "wren_compiler.h"
#include "wren_vm.h"

// Running.

WrenInterpretResult wrenRunClosure(WrenVM* vm, ObjClosure* closure) {
  wrenPushRoot(vm, &closure->obj);
  ObjFiber* fiber = wrenNewFiber(vm, closure);
  wrenPopRoot(vm);
  vm->apiStack = NULL;
  return wrenRunInterpreter(vm, fiber);
}

WrenInterpretResult wrenRunCurrentFiber(WrenVM* vm) {
  if (vm->fiber == NULL) return WREN_RESULT_SUCCESS;
  return wrenRunInterpreter(vm, vm->fiber);
}

WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source) {
  ObjClosure* closure = wrenCompileSource(vm, module, source, false, true);
  if (closure == NULL) return WREN_RESULT_COMPILE_ERROR;
  return wrenRunClosure(vm, closure);
}

// Handles.

WrenHandle* wrenMakeHandle(WrenVM* vm, Value value) {
  if (IS_OBJ(value)) wrenPushRoot(vm, AS_OBJ(value));
  WrenHandle* handle = (WrenHandle*)wrenReallocate(vm, NULL, 0, sizeof(WrenHandle), "WrenHandle");
  handle->value = value;
  if (IS_OBJ(value)) wrenPopRoot(vm);
  if (vm->handles != NULL) vm->handles->prev = handle;
  handle->prev = NULL;
  handle->next = vm->handles;
  vm->handles = handle;
  wrenLiveHandleAdd(vm, handle);
  return handle;
}

void wrenReleaseHandle(WrenVM* vm, WrenHandle* handle) {
  ASSERT(handle != NULL, "Handle cannot be NULL.");
  wrenLiveHandleRemove(vm, handle);
  if (vm->handles == handle) vm->handles = handle->next;
  if (handle->prev != NULL) handle->prev->next = handle->next;
  if (handle->next != NULL) handle->next->prev = handle->prev;
  handle->prev = NULL;
  handle->next = NULL;
  handle->value = NULL_VAL;
  wrenReallocate(vm, handle, 0, 0, "deallocate");
}

Value wrenMakeCallClosure(WrenVM* vm, const char* signature) {
  ASSERT(signature != NULL, "Signature cannot be NULL.");
  int length = (int)strlen(signature);
  ASSERT(length > 0, "Signature cannot be empty.");

  int numParams = 0;
  if (signature[length - 1] == ')' && length > 1) {
    for (int i = length - 1; i > 0 && signature[i] != '('; i--) {
      if (signature[i] == '_') numParams++;
    }
  }
  if (signature[0] == '[') {
    for (int i = 0; i < length && signature[i] != ']'; i++) {
      if (signature[i] == '_') numParams++;
    }
  }

  int method = wrenSymbolTableEnsure(vm, &vm->methodNames, signature, (size_t)length);

  ObjFn* fn = wrenNewFunction(vm, NULL, numParams + 1);
  wrenPushRoot(vm, &fn->obj);
  ObjClosure* closure = wrenNewClosure(vm, fn);
  wrenPushRoot(vm, &closure->obj);

  fn->arity = numParams;
  wrenByteBufferWrite(vm, &fn->code, (uint8_t)(CODE_CALL_0 + numParams));
  wrenByteBufferWrite(vm, &fn->code, (uint8_t)((method >> 8) & 0xff));
  wrenByteBufferWrite(vm, &fn->code, (uint8_t)(method & 0xff));
  wrenByteBufferWrite(vm, &fn->code, CODE_RETURN);
  wrenByteBufferWrite(vm, &fn->code, CODE_END);
  wrenIntBufferFill(vm, &fn->debug->sourceLines, 0, 5);
  wrenFunctionBindName(vm, fn, signature, length);

  wrenPopRoot(vm);
  wrenPopRoot(vm);
  return OBJ_VAL(closure);
}

WrenHandle* wrenMakeCallHandle(WrenVM* vm, const char* signature) {
  Value closure = wrenMakeCallClosure(vm, signature);
  wrenPushRoot(vm, AS_OBJ(closure));
  WrenHandle* handle = wrenMakeHandle(vm, closure);
  wrenPopRoot(vm);
  return handle;
}

WrenInterpretResult wrenCall(WrenVM* vm, WrenHandle* method) {
  ASSERT(method != NULL, "Method cannot be NULL.");
  ASSERT(IS_CLOSURE(method->value), "Method must be a method handle.");
  ASSERT(vm->fiber != NULL, "Must set up arguments for call first.");
  ASSERT(vm->apiStack != NULL, "Must set up arguments for call first.");
  ASSERT(vm->fiber->numFrames == 0, "Can not call from a foreign method.");

  ObjClosure* closure = AS_CLOSURE(method->value);
  ObjFiber* fiber = vm->fiber;
  ASSERT(fiber->stackTop - fiber->stack >= closure->fn->arity, "Stack must have enough arguments for method.");

  vm->apiStack = NULL;
  wrenEnsureStack(vm, fiber, closure->fn->maxSlots);
  Value* top = fiber->stack + closure->fn->maxSlots;
  for (Value* slot = fiber->stackTop; slot < top; slot++) *slot = NULL_VAL;
  fiber->stackTop = top;
  fiber->error = NULL_VAL;

  wrenAppendCallFrame(vm, fiber, closure, fiber->stack);
  WrenInterpretResult result = wrenRunInterpreter(vm, fiber);
  if (vm->fiber != NULL) vm->apiStack = vm->fiber->stack;
  return result;
}

// Slots.

// A refused slot operation: inside a foreign method the fiber fails once the
// method returns; from the host the refusal is reported through errorFn.
static void apiFault(WrenVM* vm, const char* message) {
  if (vm->foreignCallDepth > 0 && vm->fiber != NULL) {
    if (IS_NULL(vm->fiber->error)) vm->fiber->error = wrenNewString(vm, message);
  } else if (vm->config.errorFn != NULL) {
    vm->config.errorFn(vm, WREN_ERROR_RUNTIME, NULL, -1, message);
  }
}

int wrenGetSlotCount(WrenVM* vm) {
  if (vm->apiStack == NULL) return 0;
  return (int)(vm->fiber->stackTop - vm->apiStack);
}

static Value* slotAt(WrenVM* vm, int slot) {
  if (slot < 0) {
    apiFault(vm, "Slot cannot be negative.");
    return NULL;
  }
  if (slot >= wrenGetSlotCount(vm)) {
    apiFault(vm, "Not that many slots.");
    return NULL;
  }
  return &vm->apiStack[slot];
}

void wrenEnsureSlots(WrenVM* vm, int numSlots) {
  if (vm->apiStack == NULL) {
    vm->fiber = wrenNewFiber(vm, NULL);
    vm->apiStack = vm->fiber->stack;
  }
  int currentSize = (int)(vm->fiber->stackTop - vm->apiStack);
  if (currentSize >= numSlots) return;

  ObjFiber* fiber = vm->fiber;
  int needed = (int)(vm->apiStack - fiber->stack) + numSlots;
  wrenEnsureStack(vm, fiber, needed);
  Value* top = vm->apiStack + numSlots;
  for (Value* slot = fiber->stackTop; slot < top; slot++) *slot = NULL_VAL;
  fiber->stackTop = top;
}

Value wrenGetSlotValue(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  return at != NULL ? *at : NULL_VAL;
}

void wrenSetSlotValue(WrenVM* vm, int slot, Value value) {
  Value* at = slotAt(vm, slot);
  if (at != NULL) *at = value;
}

WrenType wrenGetSlotType(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return WREN_TYPE_UNKNOWN;
  Value value = *at;
  if (IS_BOOL(value)) return WREN_TYPE_BOOL;
  if (IS_NUM(value)) return WREN_TYPE_NUM;
  if (IS_FOREIGN(value)) return WREN_TYPE_FOREIGN;
  if (IS_LIST(value)) return WREN_TYPE_LIST;
  if (IS_MAP(value)) return WREN_TYPE_MAP;
  if (IS_NULL(value)) return WREN_TYPE_NULL;
  if (IS_STRING(value)) return WREN_TYPE_STRING;
  return WREN_TYPE_UNKNOWN;
}

bool wrenGetSlotBool(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return false;
  if (!IS_BOOL(*at)) {
    apiFault(vm, "Slot must hold a bool.");
    return false;
  }
  return AS_BOOL(*at);
}

double wrenGetSlotDouble(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return 0.0;
  if (!IS_NUM(*at)) {
    apiFault(vm, "Slot must hold a number.");
    return 0.0;
  }
  return AS_NUM(*at);
}

const char* wrenGetSlotBytes(WrenVM* vm, int slot, int* length) {
  Value* at = slotAt(vm, slot);
  if (at == NULL || !IS_STRING(*at)) {
    if (at != NULL) apiFault(vm, "Slot must hold a string.");
    if (length != NULL) *length = 0;
    return "";
  }
  ObjString* string = AS_STRING(*at);
  if (length != NULL) *length = (int)string->length;
  return string->value;
}

const char* wrenGetSlotString(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return "";
  if (!IS_STRING(*at)) {
    apiFault(vm, "Slot must hold a string.");
    return "";
  }
  return AS_CSTRING(*at);
}

void* wrenGetSlotForeign(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return NULL;
  if (!IS_FOREIGN(*at)) {
    apiFault(vm, "Slot must hold a foreign instance.");
    return NULL;
  }
  return AS_FOREIGN(*at)->data;
}

WrenHandle* wrenGetSlotHandle(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  return wrenMakeHandle(vm, at != NULL ? *at : NULL_VAL);
}

void wrenSetSlotNull(WrenVM* vm, int slot) { wrenSetSlotValue(vm, slot, NULL_VAL); }
void wrenSetSlotBool(WrenVM* vm, int slot, bool value) { wrenSetSlotValue(vm, slot, BOOL_VAL(value)); }
void wrenSetSlotDouble(WrenVM* vm, int slot, double value) { wrenSetSlotValue(vm, slot, NUM_VAL(value)); }

void wrenSetSlotBytes(WrenVM* vm, int slot, const char* bytes, size_t length) {
  ASSERT(bytes != NULL, "Byte array cannot be NULL.");
  if (slotAt(vm, slot) == NULL) return;
  Value string = wrenNewStringLength(vm, bytes, length);
  vm->apiStack[slot] = string;
}

void wrenSetSlotString(WrenVM* vm, int slot, const char* text) {
  ASSERT(text != NULL, "String cannot be NULL.");
  if (slotAt(vm, slot) == NULL) return;
  Value string = wrenNewString(vm, text);
  vm->apiStack[slot] = string;
}

void wrenSetSlotNewList(WrenVM* vm, int slot) {
  if (slotAt(vm, slot) == NULL) return;
  Value list = OBJ_VAL(wrenNewList(vm, 0));
  vm->apiStack[slot] = list;
}

void wrenSetSlotNewListWithCapacity(WrenVM* vm, int slot, int count) {
  if (slotAt(vm, slot) == NULL) return;
  ObjList* list = wrenNewList(vm, 0);
  // The slot roots the list while its elements are allocated.
  vm->apiStack[slot] = OBJ_VAL(list);
  if (count <= 0) return;
  list->elements.data = (Value*)wrenReallocate(vm, NULL, 0, (size_t)count * sizeof(Value), "List.elements");
  list->elements.capacity = count;
}

void wrenSetSlotNewMap(WrenVM* vm, int slot) {
  if (slotAt(vm, slot) == NULL) return;
  Value map = OBJ_VAL(wrenNewMap(vm));
  vm->apiStack[slot] = map;
}

void wrenSetSlotNewMapWithCapacity(WrenVM* vm, int slot, int count) {
  if (slotAt(vm, slot) == NULL) return;
  vm->apiStack[slot] = OBJ_VAL(wrenNewMapWithRoom(vm, count > 0 ? (uint32_t)count : 0));
}

static Value* keyAt(WrenVM* vm, int slot);

void wrenSetSlotNewMapOfSlots(WrenVM* vm, int slot, int count, const int* keySlots, const int* valueSlots) {
  if (slotAt(vm, slot) == NULL) return;
  for (int i = 0; i < count; i++) {
    if (keyAt(vm, keySlots[i]) == NULL || slotAt(vm, valueSlots[i]) == NULL) return;
    if (keySlots[i] == slot || valueSlots[i] == slot) {
      apiFault(vm, "The map's slot cannot hold one of its keys or values.");
      return;
    }
  }
  ObjMap* map = wrenNewMapWithRoom(vm, count > 0 ? (uint32_t)count : 0);
  // The slot roots the map, and the other slots its keys and values, while it is filled.
  vm->apiStack[slot] = OBJ_VAL(map);
  for (int i = 0; i < count; i++) wrenMapSetUnremoved(vm, map, vm->apiStack[keySlots[i]], vm->apiStack[valueSlots[i]]);
}

void wrenSetSlotNewResult(WrenVM* vm, int slot, int kind, int valueSlot) {
  if (slotAt(vm, slot) == NULL || slotAt(vm, valueSlot) == NULL) return;
  Value result = wrenNewResult(vm, kind, vm->apiStack[valueSlot]);
  vm->apiStack[slot] = result;
}

void* wrenSetSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size) {
  Value* classValue = slotAt(vm, classSlot);
  if (slotAt(vm, slot) == NULL || classValue == NULL) return NULL;
  if (!IS_CLASS(*classValue)) {
    apiFault(vm, "Slot must hold a class.");
    return NULL;
  }
  ObjClass* classObj = AS_CLASS(*classValue);
  if (classObj->numFields != -1) {
    apiFault(vm, "Class must be a foreign class.");
    return NULL;
  }
  ObjForeign* foreign = wrenNewForeign(vm, classObj, size);
  vm->apiStack[slot] = OBJ_VAL(foreign);
  return foreign->data;
}

void wrenSetSlotHandle(WrenVM* vm, int slot, WrenHandle* handle) {
  ASSERT(handle != NULL, "Handle cannot be NULL.");
  wrenSetSlotValue(vm, slot, handle->value);
}

bool wrenSlotsEqual(WrenVM* vm, int slotA, int slotB) {
  Value* a = slotAt(vm, slotA);
  Value* b = slotAt(vm, slotB);
  if (a == NULL || b == NULL) return false;
  return wrenValuesEqual(*a, *b);
}

// Lists.

static ObjList* listAt(WrenVM* vm, int slot, const char* message) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return NULL;
  if (!IS_LIST(*at)) {
    apiFault(vm, message);
    return NULL;
  }
  return AS_LIST(*at);
}

int wrenGetListCount(WrenVM* vm, int slot) {
  ObjList* list = listAt(vm, slot, "Slot must hold a list.");
  return list != NULL ? list->elements.count : 0;
}

static int listIndex(WrenVM* vm, ObjList* list, int index) {
  uint32_t resolved = wrenValidateIndex((uint32_t)list->elements.count, index);
  if (resolved == UINT32_MAX) {
    apiFault(vm, "Index out of bounds.");
    return -1;
  }
  return (int)resolved;
}

void wrenGetListElement(WrenVM* vm, int listSlot, int index, int elementSlot) {
  ObjList* list = listAt(vm, listSlot, "Slot must hold a list.");
  if (list == NULL || slotAt(vm, elementSlot) == NULL) return;
  int at = listIndex(vm, list, index);
  if (at < 0) return;
  vm->apiStack[elementSlot] = list->elements.data[at];
}

int wrenGetListNumbers(WrenVM* vm, int slot, int start, int count, double* values, WrenType* types) {
  Value* at = slotAt(vm, slot);
  if (at == NULL || !IS_LIST(*at) || start < 0 || count < 0) return -1;
  ObjList* list = AS_LIST(*at);
  int n = list->elements.count - start;
  if (n < 0) n = 0;
  if (n > count) n = count;
  const Value* items = n > 0 ? list->elements.data + start : NULL;
  for (int i = 0; i < n; i++) {
    Value v = items[i];
    if (IS_NUM(v)) {
      types[i] = WREN_TYPE_NUM;
      values[i] = AS_NUM(v);
    } else if (IS_BOOL(v)) {
      types[i] = WREN_TYPE_BOOL;
      values[i] = AS_BOOL(v) ? 1.0 : 0.0;
    } else {
      types[i] = IS_NULL(v) ? WREN_TYPE_NULL : WREN_TYPE_UNKNOWN;
      values[i] = 0.0;
    }
  }
  return n;
}

void wrenSetListElement(WrenVM* vm, int listSlot, int index, int elementSlot) {
  ObjList* list = listAt(vm, listSlot, "Slot must hold a list.");
  if (list == NULL || slotAt(vm, elementSlot) == NULL) return;
  int at = listIndex(vm, list, index);
  if (at < 0) return;
  list->elements.data[at] = vm->apiStack[elementSlot];
}

void wrenInsertInList(WrenVM* vm, int listSlot, int index, int elementSlot) {
  ObjList* list = listAt(vm, listSlot, "Must insert into a list.");
  if (list == NULL || slotAt(vm, elementSlot) == NULL) return;
  int64_t at = index;
  if (at < 0) at += (int64_t)list->elements.count + 1;
  if (at < 0 || at > list->elements.count) {
    apiFault(vm, "Index out of bounds.");
    return;
  }
  wrenListInsert(vm, list, vm->apiStack[elementSlot], (uint32_t)at);
}

// Maps.

static bool isMapKey(Value key) {
  if (IS_BOOL(key) || IS_NULL(key) || IS_NUM(key)) return true;
  return IS_CLASS(key) || IS_RANGE(key) || IS_STRING(key);
}

static ObjMap* mapAt(WrenVM* vm, int slot, const char* message) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return NULL;
  if (!IS_MAP(*at)) {
    apiFault(vm, message);
    return NULL;
  }
  return AS_MAP(*at);
}

static Value* keyAt(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at == NULL) return NULL;
  if (!isMapKey(*at)) {
    apiFault(vm, "Key must be a value type.");
    return NULL;
  }
  return at;
}

int wrenGetMapCount(WrenVM* vm, int slot) {
  ObjMap* map = mapAt(vm, slot, "Slot must hold a map.");
  return map != NULL ? (int)map->count : 0;
}

bool wrenGetMapContainsKey(WrenVM* vm, int mapSlot, int keySlot) {
  ObjMap* map = mapAt(vm, mapSlot, "Slot must hold a map.");
  if (map == NULL) return false;
  Value* key = keyAt(vm, keySlot);
  if (key == NULL) return false;
  return !IS_UNDEFINED(wrenMapGet(map, *key));
}

void wrenGetMapValue(WrenVM* vm, int mapSlot, int keySlot, int valueSlot) {
  ObjMap* map = mapAt(vm, mapSlot, "Slot must hold a map.");
  if (map == NULL || slotAt(vm, valueSlot) == NULL) return;
  Value* key = keyAt(vm, keySlot);
  if (key == NULL) return;
  Value value = wrenMapGet(map, *key);
  vm->apiStack[valueSlot] = IS_UNDEFINED(value) ? NULL_VAL : value;
}

void wrenSetMapValue(WrenVM* vm, int mapSlot, int keySlot, int valueSlot) {
  ObjMap* map = mapAt(vm, mapSlot, "Must insert into a map.");
  if (map == NULL || slotAt(vm, valueSlot) == NULL) return;
  Value* key = keyAt(vm, keySlot);
  if (key == NULL) return;
  wrenMapSet(vm, map, *key, vm->apiStack[valueSlot]);
}

void wrenRemoveMapValue(WrenVM* vm, int mapSlot, int keySlot, int removedValueSlot) {
  ObjMap* map = mapAt(vm, mapSlot, "Slot must hold a map.");
  if (map == NULL || slotAt(vm, removedValueSlot) == NULL) return;
  Value* key = keyAt(vm, keySlot);
  if (key == NULL) return;
  Value removed = wrenMapRemoveKey(vm, map, *key);
  vm->apiStack[removedValueSlot] = removed;
}

void wrenAbortFiber(WrenVM* vm, int slot) {
  Value* at = slotAt(vm, slot);
  if (at != NULL && vm->fiber != NULL) vm->fiber->error = *at;
}

// Modules.

bool wrenHasModuleAvailable(WrenVM* vm, const char* module) {
  ASSERT(module != NULL, "Module cannot be NULL.");
  if (vm->config.loadModuleFn != NULL) {
    WrenLoadModuleResult result = vm->config.loadModuleFn(vm, module);
    if (result.source != NULL) {
      if (result.onComplete != NULL) result.onComplete(vm, module, result);
      return true;
    }
    return false;
  }
  return strcmp(module, "meta") == 0 || strcmp(module, "random") == 0;
}

void wrenUnloadModule(WrenVM* vm, const char* module) {
  ASSERT(module != NULL, "Module cannot be NULL.");
  Value name = wrenNewString(vm, module);
  wrenPushRoot(vm, AS_OBJ(name));
  Value removed = NULL_VAL;
  if (!IS_UNDEFINED(wrenMapGet(vm->modules, name))) removed = wrenMapRemoveKey(vm, vm->modules, name);
  if (IS_MODULE(removed)) wrenDebuggerModuleUnloaded(vm, AS_MODULE(removed));
  if (IS_OBJ(removed)) wrenPushRoot(vm, AS_OBJ(removed));
  wrenMapSet(vm, vm->unloadedModules, name, removed);
  if (IS_OBJ(removed)) wrenPopRoot(vm);
  wrenPopRoot(vm);
}

static ObjModule* moduleByName(WrenVM* vm, const char* module) {
  ASSERT(module != NULL, "Module cannot be NULL.");
  Value name = wrenNewString(vm, module);
  wrenPushRoot(vm, AS_OBJ(name));
  ObjModule* found = wrenGetModule(vm, name);
  wrenPopRoot(vm);
  ASSERT(found != NULL, "Could not find module.");
  return found;
}

void wrenGetVariable(WrenVM* vm, const char* module, const char* name, int slot) {
  ASSERT(name != NULL, "Variable name cannot be NULL.");
  ObjModule* found = moduleByName(vm, module);
  int index = wrenSymbolTableFind(&found->variableNames, name, strlen(name));
  ASSERT(index != -1, "Could not find variable.");
  wrenSetSlotValue(vm, slot, found->variables.data[index]);
}

bool wrenHasVariable(WrenVM* vm, const char* module, const char* name) {
  ASSERT(name != NULL, "Variable name cannot be NULL.");
  ObjModule* found = moduleByName(vm, module);
  return wrenSymbolTableFind(&found->variableNames, name, strlen(name)) != -1;
}

// Module variables by script strings, for Sys.

static ObjModule* loadedModule(WrenVM* vm, Value moduleName) {
  ObjModule* module = wrenGetModule(vm, moduleName);
  if (module == NULL) vm->fiber->error = wrenStringFormat(vm, "Module '@' is not loaded.", moduleName);
  return module;
}

static int variableIndex(ObjModule* module, Value variableName) {
  ObjString* name = AS_STRING(variableName);
  return wrenSymbolTableFind(&module->variableNames, name->value, name->length);
}

Value wrenGetModuleVariable(WrenVM* vm, Value moduleName, Value variableName) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == NULL) return NULL_VAL;
  int index = variableIndex(module, variableName);
  if (index == -1) {
    vm->fiber->error =
        wrenStringFormat(vm, "Could not find a variable named '@' in module '@'.", variableName, moduleName);
    return NULL_VAL;
  }
  return module->variables.data[index];
}

Value wrenHasModuleVariable(WrenVM* vm, Value moduleName, Value variableName) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == NULL) return NULL_VAL;
  return BOOL_VAL(variableIndex(module, variableName) != -1);
}

Value wrenSetModuleVariable(WrenVM* vm, Value moduleName, Value variableName, Value value) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == NULL) return NULL_VAL;
  int index = variableIndex(module, variableName);
  if (index == -1) {
    vm->fiber->error =
        wrenStringFormat(vm, "Could not find a variable named '@' in module '@'.", variableName, moduleName);
    return NULL_VAL;
  }
  module->variables.data[index] = value;
  return TRUE_VAL;
}

Value wrenDefineModuleVariable(WrenVM* vm, Value moduleName, Value variableName, Value value) {
  ObjModule* module = loadedModule(vm, moduleName);
  if (module == NULL) return NULL_VAL;
  ObjString* name = AS_STRING(variableName);
  int result = wrenDefineVariable(vm, module, name->value, name->length, value, NULL);
  if (result == -1) {
    vm->fiber->error = wrenStringFormat(vm, "Variable '@' is already defined in module.", variableName);
  } else if (result == -2) {
    vm->fiber->error = wrenNewString(vm, "Too many module variables defined.");
  }
  return NULL_VAL;
}
