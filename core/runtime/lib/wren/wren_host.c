// Host support: the live-handle registry, call-state facts, frame lookups and Options
// in slots.

#include <stdint.h>
#include <string.h>

#include "wren_debug.h"
#include "wren_vm.h"

#define HANDLE_TOMBSTONE ((WrenHandle*)(uintptr_t)1)

static uint32_t handleSlot(WrenHandle* handle, uint32_t mask) {
  uint64_t x = (uint64_t)(uintptr_t)handle;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return (uint32_t)x & mask;
}

static void liveInsert(WrenHandle** table, uint32_t capacity, WrenHandle* handle) {
  uint32_t mask = capacity - 1;
  uint32_t i = handleSlot(handle, mask);
  while (table[i] != NULL && table[i] != HANDLE_TOMBSTONE) i = (i + 1) & mask;
  table[i] = handle;
}

static void liveGrow(WrenVM* vm) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < vm->liveHandleCapacity; i++)
    if (vm->liveHandles[i] != NULL && vm->liveHandles[i] != HANDLE_TOMBSTONE) count++;
  uint32_t capacity = vm->liveHandleCapacity == 0 ? 64 : vm->liveHandleCapacity;
  while (count * 2 >= capacity) capacity *= 2;
  // The table is the VM's own bookkeeping: it does not count towards the heap.
  WrenHandle** table = (WrenHandle**)vm->config.reallocateFn(NULL, capacity * sizeof(WrenHandle*), vm->config.userData);
  ASSERT(table != NULL, "Out of memory for the handle registry.");
  memset(table, 0, capacity * sizeof(WrenHandle*));
  for (uint32_t i = 0; i < vm->liveHandleCapacity; i++) {
    WrenHandle* h = vm->liveHandles[i];
    if (h != NULL && h != HANDLE_TOMBSTONE) liveInsert(table, capacity, h);
  }
  if (vm->liveHandles != NULL) vm->config.reallocateFn(vm->liveHandles, 0, vm->config.userData);
  vm->liveHandles = table;
  vm->liveHandleCapacity = capacity;
  vm->liveHandleUsed = count;
}

void wrenLiveHandleAdd(WrenVM* vm, WrenHandle* handle) {
  if ((vm->liveHandleUsed + 1) * 4 >= vm->liveHandleCapacity * 3) liveGrow(vm);
  uint32_t mask = vm->liveHandleCapacity - 1;
  uint32_t i = handleSlot(handle, mask);
  while (vm->liveHandles[i] != NULL && vm->liveHandles[i] != HANDLE_TOMBSTONE) i = (i + 1) & mask;
  if (vm->liveHandles[i] == NULL) vm->liveHandleUsed++;
  vm->liveHandles[i] = handle;
}

static int64_t liveFind(WrenVM* vm, WrenHandle* handle) {
  if (vm->liveHandleCapacity == 0 || handle == NULL || handle == HANDLE_TOMBSTONE) return -1;
  uint32_t mask = vm->liveHandleCapacity - 1;
  uint32_t i = handleSlot(handle, mask);
  while (vm->liveHandles[i] != NULL) {
    if (vm->liveHandles[i] == handle) return i;
    i = (i + 1) & mask;
  }
  return -1;
}

void wrenLiveHandleRemove(WrenVM* vm, WrenHandle* handle) {
  int64_t i = liveFind(vm, handle);
  ASSERT(i >= 0, "Handle is not live (released twice?).");
  vm->liveHandles[i] = HANDLE_TOMBSTONE;
}

void wrenLiveHandlesFree(WrenVM* vm) {
  if (vm->liveHandles != NULL) vm->config.reallocateFn(vm->liveHandles, 0, vm->config.userData);
  vm->liveHandles = NULL;
  vm->liveHandleCapacity = 0;
  vm->liveHandleUsed = 0;
}

bool wrenIsHandleLive(WrenVM* vm, WrenHandle* handle) { return liveFind(vm, handle) >= 0; }

void wrenGetCallState(WrenVM* vm, WrenHandle* handle, WrenCallState* state) {
  state->live = wrenIsHandleLive(vm, handle) ? 1 : 0;
  ObjClosure* closure = state->live && IS_CLOSURE(handle->value) ? AS_CLOSURE(handle->value) : NULL;
  ObjFiber* fiber = vm->fiber;
  state->closure = closure != NULL;
  state->fiber = fiber != NULL;
  state->apiStack = vm->apiStack != NULL;
  state->numFrames = fiber != NULL ? fiber->numFrames : -1;
  state->stackDepth = fiber != NULL ? (int)(fiber->stackTop - fiber->stack) : -1;
  state->apiOffset = fiber != NULL && vm->apiStack != NULL ? (int)(vm->apiStack - fiber->stack) : -1;
  state->arity = closure != NULL ? closure->fn->arity : -1;
  state->foreignCallDepth = vm->foreignCallDepth;
}

uint64_t wrenGetHandleBits(WrenVM* vm, WrenHandle* handle, bool* isObject) {
  if (!wrenIsHandleLive(vm, handle)) {
    if (isObject != NULL) *isObject = false;
    return 0;
  }
  if (isObject != NULL) *isObject = IS_OBJ(handle->value);
  uint64_t bits;
  memcpy(&bits, &handle->value, sizeof(bits));
  return bits;
}

uint64_t wrenGetBytesAllocated(WrenVM* vm) { return vm->bytesAllocated; }
void wrenSetTrackAllocations(WrenVM* vm, int on) { vm->config.trackAllocations = (uint8_t)on; }

void wrenReportStack(WrenVM* vm) { wrenDebugPrintStackTrace(vm, true); }

bool wrenGetFrameInfo(WrenVM* vm, int depth, const char** module, int* line, const char** function) {
  ObjFiber* fiber = vm->fiber;
  if (fiber == NULL) return false;
  for (int i = fiber->numFrames - 1; i >= 0; i--) {
    CallFrame* frame = &fiber->frames[i];
    ObjFn* fn = frame->closure->fn;
    if (fn->module == NULL || fn->module->name == NULL) continue;
    if (depth-- > 0) continue;
    if (module != NULL) *module = fn->module->name->value;
    if (line != NULL) *line = wrenGetReportLine(fn, (int)(frame->ip - fn->code.data - 1));
    if (function != NULL) *function = fn->debug->name != NULL ? fn->debug->name : "";
    return true;
  }
  return false;
}

static Value* hostSlot(WrenVM* vm, int slot) {
  if (vm->apiStack == NULL || slot < 0 || slot >= wrenGetSlotCount(vm)) return NULL;
  return &vm->apiStack[slot];
}

void wrenSetSlotNewOption(WrenVM* vm, int slot, int kind, int valueSlot) {
  Value* at = hostSlot(vm, slot);
  Value* value = kind != 0 ? hostSlot(vm, valueSlot) : NULL;
  if (at == NULL || (kind != 0 && value == NULL)) return;
  *at = wrenNewOption(vm, kind != 0 ? 1 : 0, kind != 0 ? *value : NULL_VAL);
}

int wrenGetSlotOption(WrenVM* vm, int slot, int valueSlot) {
  Value* at = hostSlot(vm, slot);
  if (at == NULL || !IS_OPTION(*at)) return -1;
  ObjOption* option = AS_OPTION(*at);
  if (option->kind != 0 && valueSlot >= 0) {
    Value* out = hostSlot(vm, valueSlot);
    if (out != NULL) *out = option->value;
  }
  return option->kind != 0 ? 1 : 0;
}

int wrenGetSlotFieldCount(WrenVM* vm, int slot) {
  Value* at = hostSlot(vm, slot);
  if (at == NULL || !IS_INSTANCE(*at)) return -1;
  return AS_OBJ(*at)->classObj->numFields;
}

void wrenGetSlotField(WrenVM* vm, int slot, int field, int outSlot) {
  Value* at = hostSlot(vm, slot);
  Value* out = hostSlot(vm, outSlot);
  if (out == NULL) return;
  if (at == NULL || !IS_INSTANCE(*at) || field < 0 || field >= AS_OBJ(*at)->classObj->numFields) {
    *out = NULL_VAL;
    return;
  }
  *out = AS_INSTANCE(*at)->fields[field];
}

void wrenGetMapKeys(WrenVM* vm, int mapSlot, int listSlot) {
  Value* map = hostSlot(vm, mapSlot);
  Value* list = hostSlot(vm, listSlot);
  if (map == NULL || list == NULL || !IS_MAP(*map) || !IS_LIST(*list)) return;
  ObjMap* m = AS_MAP(*map);
  ObjList* l = AS_LIST(*list);
  for (int i = 0; i < m->orderedKeys.count; i++) {
    Value key = m->orderedKeys.data[i];
    if (!IS_UNDEFINED(key)) wrenListInsert(vm, l, key, (uint32_t)l->elements.count);
  }
}
