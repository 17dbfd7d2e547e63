#ifndef wren_core_h
#define wren_core_h

#include "wren_vm.h"

// Creates the core module and its classes; called once by wrenNewVM.
void wrenInitializeCore(WrenVM* vm);
void wrenFinalizeForeign(WrenVM* vm, ObjForeign* foreign);

#endif
