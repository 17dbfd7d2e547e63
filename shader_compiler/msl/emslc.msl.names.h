#pragma once
// The naming and typing layer of the Metal back end: the emission context of one
// stage function, Metal type names and reserved words, declarators, the type-name
// predicates and storage forms, light expression typing, parameter lists, the
// atomic-use walks and references, texel coordinates and sampler references, the
// stage record with its built-ins and interpolation, the fragment outputs and the
// module's struct definitions. The name tables are built once, on first use, and
// only read afterwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc::msl {

// What a qualified input or member name ("in.uv", "mat.albedo") is written as.
struct InputBinding {
  std::string text;          // the Metal expression that replaces the access
  std::string type;          // the source type name
  uint8_t is_image = 0;      // an image or sampler of the entry point; 2: a sampled image array,
                             // element k the entry point's texture `<text>_<k>` and its sampler
  uint8_t device_element = 0;  // `text` reads an element of a device buffer
  std::string indexed_text;  // the expression for an indexed access ("%I%" marks the index), or empty
};

// The state the Metal emitters share while they write one stage function (or
// its instanced variant); created empty for each and never shared between threads.
struct Context {
  const NodeList* module_decls = nullptr;
  std::string stage_kind;  // "vertex", "fragment", "compute"
  bool instanced = false;
  // An instanced vertex function binds the module's InstanceMap block itself ("instance_map").
  bool bind_instance_map = false;
  OrderedTextMap<InputBinding> input_bindings;
  std::string struct_defs;
  std::string resolver_defs;
  std::string mvp_draw_input;
  const Node* body = nullptr;
  std::string entry_params;
  uint32_t indent_level = 0;
  uint32_t next_buffer = 0;
  uint32_t next_texture = 0;
  uint32_t next_location = 0;
  std::unordered_set<uint32_t> color_outputs;
  std::string local_size_x, local_size_y, local_size_z;
  SymbolMap local_types;  // local and parameter names to source type names
  StringSet reserved_locals;
  SymbolMap renames;  // source identifiers to emitted ones
  bool in_entry_body = false;
  bool writes_frag_depth = false;
  std::string stage_param;  // "thread StageFrag& stage", or empty
  std::string stage_var;    // "stage", or empty
  bool use_samplers_struct = false;
  std::vector<std::string> sampler_names;
  StringSet atomic_shared;  // threadgroup variables used atomically
  StringSet atomic_inputs;  // "B.f" keys of input-block fields used atomically (B the input's name)
  bool atomic_target = false;
  StringSet vector_padded_fields;
  StringSet declared_blocks;  // input blocks whose struct the source declares already
  // Metal functions the text needs for forms that read an argument twice ("find_msb_"), each once.
  std::string helper_defs;
  StringSet helpers;
  // What the emitters could not write as valid Metal, with source lines.
  std::vector<EmitProblem> problems;
  // The module's functions by name, taken on first use (`functions_named`, `module_functions`).
  mutable std::shared_ptr<const FunctionsByName> function_index;
};

// Every function definition of the module named `name`, in module order.
const std::vector<const Node*>& functions_named(const Context& context, std::string_view name);

// ---- Type names and reserved words

// The Metal name of a source type: vectors, matrices, images and the sampler by the
// fixed table ("vec3" "float3", "mat2x3" "float2x3", "image2DShadow" "depth2d<float>");
// doubles as floats ("dvec2" and "double2" "float2", "double" "float"). Canonical
// names ("float3", "float4x4", "bool3"), scalars, "void" and struct names pass unchanged.
std::string type_name(std::string_view name);

// Words a generated identifier must not be: Metal's reserved words, every C++14
// keyword, "main", and the names the emitters generate ("input", "output",
// "stage", "smp", "_ret", "instance_map").
const StringSet& reserved_words();
// The name, with "_" appended when it is a reserved word or ends in "_" (so two names never
// meet once escaped).
std::string safe_name(std::string_view name);
// Whether the name is one of Metal's scalar, vector or matrix type names, or "void".
bool is_metal_type_spelling(std::string_view name);

// "metal::array<T, N> name" for a count above 0, "T name[]" for -1, else "T name".
std::string declare(std::string_view type, std::string_view name, int32_t count);

// ---- Type-name predicates and storage forms

// "mat..." (at least three characters) or "float2x...", "float3x...", "float4x...".
bool is_matrix_type(std::string_view type);
// 2 to 4 for the float, int, uint and bool vectors of Metal, else 0.
int32_t vector_width(std::string_view type);
// "int", "uint", "bool", "float" and "double".
bool is_scalar_type(std::string_view type);
// "image1DArray", "image2DArray", "imageStorageArray", "image2DArrayShadow".
bool is_array_image(std::string_view type);
// "image3D" and "imageStorage3D".
bool is_3d_image(std::string_view type);
// The Metal type of an input-block field: booleans as unsigned words ("bool3" and
// "bvec3" give "uint3"), anything else by type_name.
std::string bool_storage_type(std::string_view type);
// The 16-byte element of a scalar array in an input block ("float" gives "float4"),
// or empty when the element is stored as it is.
std::string padded_element_type(std::string_view type);
// The column count and column type of a Metal float matrix name ("float3x2" gives 3
// and "float2"); false, with the outputs untouched, for any other text.
bool split_matrix_type(std::string_view type, int32_t& columns, std::string& column_type);

// ---- Expression typing

// The source type of an expression for the emitters' decisions: its resolved type,
// else what the member map, the local types, matrix constructors, transpose and
// inverse, the comparison built-ins, the module's functions or a matrix product
// say; empty when none does.
std::string expr_type(const Context& context, const Node& node);
// Whether a member name of two or more letters from "xyzwrgba" appears along the
// operands and objects of an expression.
bool has_swizzle(const Node& node);
// The image type of an image expression: its resolved type when that names an image,
// else the type of an image binding the identifier or member chain names.
std::string image_type_of(const Context& context, const Node& node);

// ---- Parameter lists

// The text between the parentheses of a called function's Metal head, and the
// first parameter Metal cannot take (an unsized `ref` array) named in `error`.
// `ref` parameters are thread references ("thread metal::array<float, 4>& a" for
// an array), uniform input blocks constant references; a sampled image is followed
// by its sampler, an input block by its image and sampler fields.
struct ParameterList {
  std::string text;
  std::string error;
};
ParameterList emit_params(const NodeList& declarations, const NodeList& parameters);

// ---- Atomic uses

// The Metal function of an atomic built-in ("atomicOr" gives
// "atomic_fetch_or_explicit"), or null.
const char* atomic_function(std::string_view name);
// Adds the names of the #shared locals declared at or below the node.
void collect_shared_locals(const Node* node, StringSet& shared);
// note_atomic_call on the node and every node below it.
void walk_atomic_calls(const Node* node, const StringSet& shared, StringSet& atomic_variables,
                       StringSet& atomic_fields);
// For an atomic built-in call (atomicCompSwap too) with an argument: its first argument's shared local
// (whole or indexed) goes into `atomic_variables`, an input-block field
// (input.B.f, input.B[i].f, or an element of one: input.B.f[i]) as "B.f" into
// `atomic_fields`.
void note_atomic_call(const Node& node, const StringSet& shared, StringSet& atomic_variables,
                      StringSet& atomic_fields);
// B of `input.B` or `input.B[i]`, else empty.
std::string input_block_of(const Node& node);
// Whether the expression is an atomic: a shared local used atomically (whole or
// indexed), or an atomically used field of an input block (or an element of one).
bool is_atomic_ref(const Context& context, const Node& node);
// The shared locals and input-block fields that the body, or a module function it
// reaches (every overload of a called name), passes to an atomic built-in; added to
// the two sets.
void collect_atomic_uses(const NodeList& declarations, const Node* root, StringSet& shared_out,
                         StringSet& inputs_out);

// ---- Texel coordinates and samplers

// The integer coordinate arguments of a read or write of the image: "uint2(c)", "uint3(c)"
// for a 3D image, with the layer split off for array images.
std::string texel_coords(const Context& context, const Node& image, std::string_view coordinates);
// "smp." and the name inside a stage entry's body whose samplers are in the struct, else the name.
std::string sampler_ref(bool in_stage_body, bool samplers_in_struct, std::string_view name);
inline std::string expand_call_template(std::string_view pattern, std::string_view text) {
  return fill_template(pattern, text);
}

// ---- The stage record

struct StageBuiltin {
  const char* name;
  const char* type;
};
// The built-ins of a stage kind's record, in order; none for any other kind.
const std::vector<StageBuiltin>& stage_builtins(std::string_view kind);
// "StageVert", "StageFrag", "StageComp", or empty for any other kind.
std::string stage_struct_name(std::string_view kind);
// The record's struct: its built-ins, then "float4 colorN" for each colour output in
// ascending order; empty when it would have no member.
std::string emit_stage_struct(std::string_view kind, const std::unordered_set<uint32_t>& colors);
// The Metal text of `stage.<name>` in the context's stage, or the comment
// "/* unknown stage.<name> */".
std::string stage_builtin_ref(const Context& context, std::string_view name);
// The interpolation attribute of a stage field's metas ("[[flat]] "), or empty.
std::string interpolation_attribute(const NodeList& metas);
// The copies of the entry's built-in parameters into the record, one indented line each.
std::string stage_builtin_copies(std::string_view stage);
// The row of the current instance's data: "0u" in compute and fx stages,
// "stage.instance_data_index" in a fragment stage and in a vertex stage that
// binds the instance map, else "stage.instance_index".
std::string instance_index_expression(const Context& context);

// ---- Fragment outputs

// The colour targets written by the body and every module function it reaches.
void collect_color_outputs(const NodeList& declarations, const Node* body, std::unordered_set<uint32_t>& outputs);
// Whether the body or a module function it reaches reads or writes stage.frag_depth.
bool uses_frag_depth(const NodeList& declarations, const Node* body);
// "output.depth = stage.depth; " when the depth is written, then
// "output.colorN = stage.colorN; " for each colour in ascending order.
std::string fragment_output_copies(const Context& context);

// ---- Struct definitions

// Appends a Metal struct for every struct declaration of the module to the
// context's struct_defs.
void write_struct_defs(Context& context, const NodeList& declarations);

}  // namespace emslc::msl
