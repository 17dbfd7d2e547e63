#pragma once
// GLSL text of a program's functions: the emission context one program is
// written into, statements and expressions (calls, indexing, member accesses,
// the stage's built-ins and input references, gather emulation on old
// targets), function definitions with their parameter lists, and the small
// text helpers they share.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc::glsl {

// A GLSL target read from its name.
struct Target {
  int32_t version = 450;
  bool es = false;
  bool vulkan = false;
};

// "glsl.450" gives 450; "glsl.300.es" 300 with es; "glsl.450.vulkan" 450 with
// vulkan; a name without '.' (or empty) 450.
Target parse_target(std::string_view name);

// What a member path ("block.member") is written as.
struct Substitution {
  std::string prefix;
  std::string separator;
  std::string field;
  std::string type;  // the member's source type
  bool resource = false;  // an opaque member: prefix "_" field
  bool indexed = false;   // a member of an array of elements: prefix "[" index "]." field
  std::string index;
  std::string replacement;     // when set, the whole access
  std::string index_template;  // "%I%" marks where an access's index text goes
};

using SubstitutionTable = std::unordered_map<std::string, Substitution, TextHash, std::equal_to<>>;

// Everything one program's emission reads and appends to.
struct EmitContext {
  const NodeList* module = nullptr;  // the module's declarations, in order
  Target target;
  std::string stage;
  bool instanced = false;
  bool instance_map_active = false;
  // Desktop OpenGL's instanced vertex job: the instance may also come from the vertex index of
  // a quad list drawn in one non-instanced draw (`vn_quad_rows`, see emit_stage_program).
  bool quad_rows = false;
  SubstitutionTable substitutions;
  std::string declarations;
  std::string helper_functions;
  std::string draw_parameter;
  const Node* body = nullptr;
  std::string globals;
  std::string shared_globals;  // `#shared` variables; they follow the constants
  int32_t depth = 0;
  std::unordered_set<uint32_t> color_locations;
  StringSet helper_names;
  std::unordered_map<std::string, std::string> block_instances;
  std::array<int32_t, 4> bindings{};
};

// The GLSL text of a statement (no indentation, no final line feed) or an expression.
std::string emit_node(EmitContext& context, const Node& node);

// `in`, `out` and `stage` members: interface variables and built-ins.
std::string stage_reference(const EmitContext& context, std::string_view object, std::string_view member);
// `input.block.field` through the substitution table.
std::string input_reference(const EmitContext& context, std::string_view block, std::string_view field);
// The instance data index of the context's stage.
std::string instance_index_expr(const EmitContext& context);

// Whether the target has textureGather.
bool has_native_gather(int32_t version, bool es);
// The name of the gather helper for the image type and component; defines it in
// the context's declarations the first time.
std::string gather_helper(EmitContext& context, std::string_view image_type, int32_t component);

// The source type of an expression: its recorded type, else an opaque member's
// type from the substitution table; empty when unknown.
std::string expression_type(const EmitContext& context, const Node& node);
// The first struct of the name, or null.
const StructDef* find_struct(const NodeList& declarations, std::string_view name);
// The zero value of a type by its GLSL name alone ("vec3(0.0)", "0u", "S(0.0)").
std::string zero_value(std::string_view type);
// The zero value of a type with the module's structs spelled out field by field,
// nested structs and arrays included ("Outer(Inner(0.0, 0), float[2](0.0, 0.0))").
std::string zero_value(const NodeList& declarations, std::string_view type);
// Twice `depth` spaces.
std::string indentation(int32_t depth);

// The text between the parentheses of a function's head.
std::string parameter_list(const NodeList& declarations, const NodeList& parameters);
// A function's whole definition and two line feeds.
std::string emit_function(EmitContext& context, const Node& function);

}  // namespace emslc::glsl
