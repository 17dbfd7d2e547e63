#include "wren_core.h"

#include <string.h>

// The classes that the core module declares in script. Their native methods
// are bound once the interpreter runs this source.
static const char* coreModuleSource =
    "class Bool {}\n"
    "class Fiber {}\n"
    "class Fn {}\n"
    "class Null {}\n"
    "class Num {}\n"
    "class Fixed {}\n"
    "class String {}\n"
    "class List {}\n"
    "class Map {}\n"
    "class Range {}\n"
    "class Result {}\n"
    "class Option {}\n"
    "class Sys {}\n"
    "class ClassAttributes {\n"
    "  construct new(attributes, methods) {\n"
    "    _attributes = attributes\n"
    "    _methods = methods\n"
    "  }\n"
    "  self { _attributes }\n"
    "  methods { _methods }\n"
    "}\n";

static ObjClass* defineClass(WrenVM* vm, ObjModule* module, const char* name) {
  ObjString* nameString = AS_STRING(wrenNewString(vm, name));
  wrenPushRoot(vm, &nameString->obj);
  ObjClass* classObj = wrenNewSingleClass(vm, 0, nameString, module);
  wrenDefineVariable(vm, module, name, nameString->length, OBJ_VAL(classObj), NULL);
  wrenPopRoot(vm);
  return classObj;
}

void wrenInitializeCore(WrenVM* vm) {
  ObjModule* coreModule = wrenNewModule(vm, NULL);
  wrenPushRoot(vm, &coreModule->obj);
  wrenMapSet(vm, vm->modules, NULL_VAL, OBJ_VAL(coreModule));
  wrenPopRoot(vm);

  vm->objectClass = defineClass(vm, coreModule, "Object");

  vm->classClass = defineClass(vm, coreModule, "Class");
  wrenBindSuperclass(vm, vm->classClass, vm->objectClass);

  ObjClass* objectMetaclass = defineClass(vm, coreModule, "Object metaclass");
  vm->objectClass->obj.classObj = objectMetaclass;
  objectMetaclass->obj.classObj = vm->classClass;
  vm->classClass->obj.classObj = vm->classClass;
  wrenBindSuperclass(vm, objectMetaclass, vm->classClass);

  // Compiled only: the classes come into being when the module body runs.
  wrenCompileInModule(vm, NULL_VAL, coreModuleSource, 0, false, true);
}
