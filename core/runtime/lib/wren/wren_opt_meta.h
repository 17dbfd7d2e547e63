#ifndef wren_opt_meta_h
#define wren_opt_meta_h

#include "wren.h"

const char* wrenMetaSource(void);
WrenForeignMethodFn wrenMetaBindForeignMethod(WrenVM* vm, const char* className, bool isStatic,
                                              const char* signature);

#endif
