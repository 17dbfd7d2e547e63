#include "wren_opt_meta.h"

#include <string.h>

#include "wren_vm.h"

static const char* metaModuleSource =
    "class Meta {\n"
    "  static getModuleVariables(module) {\n"
    "    if (!(module is String)) Fiber.abort(\"Module name must be a string.\")\n"
    "    var result = getModuleVariables_(module)\n"
    "    if (result != null) return result\n"
    "    Fiber.abort(\"Could not find a module named '%(module)'.\")\n"
    "  }\n"
    "\n"
    "  static eval(source) {\n"
    "    if (!(source is String)) Fiber.abort(\"Source code must be a string.\")\n"
    "    var closure = compile_(source, false, false, true)\n"
    "    if (closure == null) Fiber.abort(\"Could not compile source code.\")\n"
    "    closure.call()\n"
    "  }\n"
    "\n"
    "  static compileExpression(source) {\n"
    "    if (!(source is String)) Fiber.abort(\"Source code must be a string.\")\n"
    "    return compile_(source, false, true, true)\n"
    "  }\n"
    "\n"
    "  static compile(source) {\n"
    "    if (!(source is String)) Fiber.abort(\"Source code must be a string.\")\n"
    "    return compile_(source, false, false, true)\n"
    "  }\n"
    "\n"
    "  static compile(source, module) {\n"
    "    if (!(source is String)) Fiber.abort(\"Source code must be a string.\")\n"
    "    if (!(module is String)) Fiber.abort(\"Module name must be a string.\")\n"
    "    return compile_(source, module, false, true)\n"
    "  }\n"
    "\n"
    "  foreign static compile_(source, module, isExpression, printErrors)\n"
    "  foreign static getModuleVariables_(module)\n"
    "}\n";

const char* wrenMetaSource(void) { return metaModuleSource; }

static void metaCompile(WrenVM* vm) {
  const char* source = wrenGetSlotString(vm, 1);
  bool isExpression = wrenGetSlotBool(vm, 3);
  bool printErrors = wrenGetSlotBool(vm, 4);

  Value moduleName = NULL_VAL;
  Value moduleSlot = wrenGetSlotValue(vm, 2);
  if (IS_STRING(moduleSlot)) {
    moduleName = moduleSlot;
  } else {
    // The module of the code that called the Meta method.
    ObjFiber* fiber = vm->fiber;
    if (fiber->numFrames >= 2) {
      ObjModule* module = fiber->frames[fiber->numFrames - 2].closure->fn->module;
      if (module != NULL && module->name != NULL) moduleName = OBJ_VAL(module->name);
    }
  }
  ObjClosure* closure = wrenCompileInModule(vm, moduleName, source, 0, isExpression, printErrors);
  wrenSetSlotValue(vm, 0, closure != NULL ? OBJ_VAL(closure) : NULL_VAL);
}

static void metaGetModuleVariables(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  Value moduleValue = wrenMapGet(vm->modules, wrenGetSlotValue(vm, 1));
  if (IS_UNDEFINED(moduleValue)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  ObjModule* module = AS_MODULE(moduleValue);
  ObjList* names = wrenNewList(vm, (uint32_t)module->variableNames.count);
  wrenSetSlotValue(vm, 0, OBJ_VAL(names));
  for (int i = 0; i < names->elements.count; i++) names->elements.data[i] = NULL_VAL;
  for (int i = 0; i < names->elements.count; i++) {
    WrenName* name = module->variableNames.data[i];
    names->elements.data[i] = wrenNewStringLength(vm, name->value, name->length);
  }
}

WrenForeignMethodFn wrenMetaBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                              const char* signature) {
  (void)vm;
  ASSERT(strcmp(className, "Meta") == 0, "Should be in Meta class.");
  ASSERT(isStatic, "Should be static.");
  if (strcmp(signature, "compile_(_,_,_,_)") == 0) return metaCompile;
  if (strcmp(signature, "getModuleVariables_(_)") == 0) return metaGetModuleVariables;
  ASSERT(false, "Unknown method.");
  return NULL;
}
