#ifndef wren_opt_random_h
#define wren_opt_random_h

#include "wren.h"

const char* wrenRandomSource(void);
WrenForeignClassMethods wrenRandomBindForeignClass(WrenVM* vm, const char* module, const char* className);
WrenForeignMethodFn wrenRandomBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                                const char* signature);

#endif
