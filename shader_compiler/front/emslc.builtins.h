#pragma once
// Fixed name tables of the built-in functions shared by the passes and the back
// ends: aliases written in source to the canonical name, each target language's
// own name for a canonical built-in, the target feature a built-in needs, and
// the advice for variables named after a target language's built-in. Every
// table is built once, on first use, and only read afterwards, so lookups are
// safe from the parallel per-target compiles.

#include <cstdint>
#include <string>
#include <string_view>

namespace emslc {

// The canonical name of an alias written in source ("lerp" gives "mix"); any
// other name comes back unchanged. Always a fresh text.
std::string canonical_builtin_name(std::string_view name);

// A target's name for a canonical built-in; null when the target uses the
// canonical name (or the back end forms the call itself).
const char* glsl_intrinsic_name(std::string_view name);
const char* hlsl_intrinsic_name(std::string_view name);
const char* wgsl_intrinsic_name(std::string_view name);
const char* msl_intrinsic_name(std::string_view name);

// The optional target capability a canonical built-in needs, or null.
const char* builtin_feature(std::string_view name);

// The advice for a parameter or local named after a target language's built-in,
// or null when the name is not one.
const char* backend_builtin_message(std::string_view name);

// Records one build of the fixed table `table`; called by each table's builder.
void note_table_built(const char* table);
// How often the fixed table `table` was built in this process: 0 before its
// first use, 1 afterwards.
int32_t table_build_count(std::string_view table);

}  // namespace emslc
