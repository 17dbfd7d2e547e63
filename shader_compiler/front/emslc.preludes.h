#pragma once
// The ZEDE texts put in front of a target's source: the built-ins a target
// language lacks, written as ordinary functions, and the fx built-ins with
// placeholder bodies. Each text begins and ends with a line feed.

#include <string_view>

namespace emslc {

const char* glsl_prelude();
const char* hlsl_prelude();
const char* wgsl_prelude();
const char* msl_prelude();
const char* fx_prelude();

// The prelude of a target name ("glsl.450", "hlsl.sm66", "wgsl", "msl", "fx");
// null for a target without one.
const char* prelude_for_target(std::string_view target);

}  // namespace emslc
