#pragma once

// The binder of the UI control modules ("vorn: ui/control" with `Control`, and one module per
// built-in control kind, e.g. "vorn: ui/button.control" with `UIButton`): module and class are
// compared together, then the signature. Installed as the host's row for "vorn: ui/...".

#include <string>
#include <vector>

#include "core/runtime/lib/wren/wren.h"

namespace vorn::script::ui {

WrenForeignMethodFn find(WrenVM* vm, const char* module, const char* class_name, bool is_static, const char* signature);
// The signatures bound for one class of one module, in table order.
std::vector<std::string> bound_signatures(const char* module, const char* class_name);

}  // namespace vorn::script::ui
