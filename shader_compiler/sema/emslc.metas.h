#pragma once
// Fixed questions about metas and field type names.

#include <string>
#include <string_view>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

bool has_meta(const NodeList& metas, std::string_view name);
// The first meta of the name decides: absent false, no value true, "0" or
// "false" false, anything else true.
bool meta_enabled(const NodeList& metas, std::string_view name);
bool has_access_mode_meta(const NodeList& metas);
// The value of the first meta of the name; null when it has none or is absent.
const std::string* meta_value(const NodeList& metas, std::string_view name);

// Value types an #instanced block can lay out per instance.
bool is_instanced_field_type(std::string_view type);
// Built-in types a struct or input-block field may have.
bool is_known_field_type(std::string_view type);
// Sampled image types that carry an implicit "<field>_flags" companion.
bool has_flags_field(std::string_view type);

}  // namespace emslc
