#pragma once

// The populators' writers: each field is looked up by name and skipped when the schema lacks
// it or the view is not live; list elements are appended one at a time and nested records are
// written through a view of their block's first instance.

#include <string>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::assets::mesh_content::write {

// Interns a file's text cut to kTextMaxBytes on a UTF-8 boundary; 0 for an empty text when
// `empty_zero`.
ID32 text(const char* s, u64 length, bool empty_zero = true);
inline ID32 text(const std::string& s, bool empty_zero = true) { return text(s.data(), s.size(), empty_zero); }

void number(const AssetView& v, const char* field, f64 value);
void boolean(const AssetView& v, const char* field, bool value);
void id(const AssetView& v, const char* field, ID32 value);
void float3(const AssetView& v, const char* field, const glm::vec3& value);
void float4(const AssetView& v, const char* field, const glm::vec4& value);
// Appends a number or an interned text to a list field.
void push_number(const AssetView& v, const char* field, f64 value);
void push_id(const AssetView& v, const char* field, ID32 value);
// Appends an element to a list of records and answers its view (invalid when it cannot be).
AssetView push_object(const AssetView& v, const char* field);
// The view of a single nested record.
AssetView object(const AssetView& v, const char* field);

// Reading back (the linking step and the populators' later passes).
i32 count(const AssetView& v, const char* field);
f64 get_number(const AssetView& v, const char* field, f64 fallback);
ID32 get_id(const AssetView& v, const char* field);
ID32 get_id_at(const AssetView& v, const char* field, i32 element);

}  // namespace vorn::assets::mesh_content::write
