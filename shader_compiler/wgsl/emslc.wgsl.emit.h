#pragma once
// WGSL text of function bodies and functions: statements, expressions, built-in
// and user calls, and whole function definitions. What cannot be written as
// valid WGSL is written as a comment in place and recorded in the emitter's
// `errors` with its source line.

#include <string>

#include "shader_compiler/front/emslc.tree.h"
#include "shader_compiler/wgsl/emslc.wgsl.names.h"

namespace emslc::wgsl {

// Starts a statement that declares a workgroup variable; the enclosing block
// moves the rest of the text to the emitter's `hoisted` declarations.
inline constexpr const char* kWorkgroupMarker = "/*__wgsl_workgroup__*/";

// The WGSL text of one node: a statement without indentation or final line
// feed (a block spans lines), or an expression.
std::string emit_node(WgslEmitter& emitter, const Node& node);

// Fills the emitter's `atomics`: each #shared int or uint variable of `body` that an atomic
// built-in takes as its first argument. Their declarations become atomic<T>, plain reads
// atomicLoad and plain assignments atomicStore.
void collect_atomics(WgslEmitter& emitter, const Node* body);

// One function definition: "fn name(params) -> T {...}" and an empty line.
// Parameters the body assigns get mutable copies, `ref` parameters are read
// through their pointers, and input-block parameters' members are redirected
// for the body only.
std::string emit_function(WgslEmitter& emitter, const Node& function);

}  // namespace emslc::wgsl
