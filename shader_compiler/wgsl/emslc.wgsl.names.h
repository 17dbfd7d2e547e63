#pragma once
// The spelling and lookup layer of the WGSL back end: the emission state of one
// work item, WGSL type names and reserved words, stage attributes, the
// declaration helpers (storage formats and access, buffer member types, member
// resources), the per-instance override select, parameter lists, the small
// expression helpers, input references and expression types, and the function
// lookup with overload names. The name tables are built once, on first use, and
// only read afterwards.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// What a source access is written as in WGSL.
struct RenameEntry {
  std::string text;  // the replacement
  std::string type;  // the source type of the value
  uint16_t flags = 0;
  std::string extra;  // an element template ("%I%" marks the index), or empty
};

// An image member's own variable or flattened parameter; the type search reads only these.
constexpr uint16_t kRenameImage = 1;
// A sampled image array member: element k is its own variable `<text>_<k>` (with its sampler),
// read through a literal index.
constexpr uint16_t kRenameImageArray = 2;
// A member of a buffer input that is not material-rate instanced.
constexpr uint16_t kRenameBuffer = 256;

// Rename entries by their source key, kept in insertion order so that searches
// over the entries are deterministic (the first inserted wins). Setting an
// existing key replaces its entry in place.
using RenameMap = OrderedTextMap<RenameEntry>;

// The emission state of one WGSL work item (a stage function or its instanced
// variant), created empty and passed to every step that writes it.
struct WgslEmitter {
  const NodeList* module = nullptr;  // the module's top-level declarations
  std::string stage;                 // "vertex", "fragment", "compute"
  uint8_t instanced = 0;
  uint8_t has_instance_map = 0;  // an instanced vertex stage binds the module's InstanceMap itself
  RenameMap renames;
  std::string declarations;
  std::string helper_functions;
  std::string mvp_draw_name;
  const Node* body = nullptr;
  std::string hoisted;  // module-scope lines taken out of the entry body
  uint32_t indent = 0;
  std::array<uint32_t, 4> binding_counters{};  // global, view, material, draw
  std::unordered_set<uint32_t> color_targets;
  uint8_t writes_frag_depth = 0;
  std::string local_size_x, local_size_y, local_size_z;
  uint8_t in_entry = 0;
  uint8_t uses_nan = 0;
  StringSet local_names;     // parameters passed by pointer
  SymbolMap local_renames;   // a source name to its emitted name
  SymbolMap block_names;     // an input block's name to its module-scope variable
  StringSet declared_blocks;  // input blocks whose struct the declarations hold
  std::vector<EmitProblem> errors;  // what could not be written, with its source line
  uint32_t temporaries = 0;         // temporaries named so far
  SymbolMap atomics;                // #shared variables the body uses atomically: name to "i32" or "u32"
  uint8_t atomic_place = 0;         // set while an atomic variable is written as a place, not read
  const Node* statement = nullptr;  // the statement of a block being written
};

}  // namespace emslc

namespace emslc::wgsl {

// ---- Type names, reserved words and stage attributes

// The WGSL name of a source type, taken through its canonical spelling ("vec3"
// and "float3" give "vec3f", "bool3" "vec3<bool>", "mat2x3" "mat2x3f", "double2"
// "vec2f", "image2D" "texture_2d<f32>"); names the table lacks ("bool", struct
// and block names, the storage images) come back through `escape_reserved`.
std::string type_name(std::string_view name);

// WGSL keywords and reserved words, with the enumerant and address-space names
// kept out of generated identifiers.
const StringSet& reserved_words();

// A source name as a WGSL identifier: a reserved word, "input", "output" and "_ret"
// get "_" appended; a name WGSL refuses by its form ("_" alone, a leading "__") or
// one in a generated form ("_mut_x", "_zede_nan") gets "vn" in front.
std::string escape_reserved(std::string_view name);
// A stage field's member name in the entry's structs: `escape_reserved`'s, with the members the
// back end adds ("_sv_pos", "_instance", "_vertex_index", "_instance_index", "_frag_coord",
// "_front_facing") escaped like a reserved word.
std::string stage_field_name(std::string_view name);

// The interpolation attribute of a stage field's metas, with a trailing blank,
// or empty for the default (perspective, centre).
std::string interpolation_attribute(const NodeList& metas);

// The expression standing for stage.instance_data_index in the emitter's stage.
std::string instance_data_index(const WgslEmitter& emitter);

// ---- Declaration helpers

// True when the type name contains "image".
bool is_image_type(std::string_view type);
// The WGSL texel format of a source format name; unknown names pass unchanged.
std::string storage_texel_format(std::string_view format);
// Whether the source format name is a row of that table.
bool is_storage_texel_format(std::string_view format);
// "read", "write" or "read_write" from a declaration's access metas.
std::string storage_access_mode(const NodeList& metas);
// The storage texture type of a storage image declaration from its "format"
// and access metas ("texture_storage_2d<rgba8unorm, read_write>" without any).
std::string storage_texture_type(std::string_view type, const NodeList& metas);
// The type of a member of a buffer struct: "u32" for "bool", the unsigned
// vector for a bool vector, else type_name.
std::string buffer_field_type(std::string_view type);

// Copies the last record of `source` into two resource lists for one member of
// a block, under each list's container and binding. Reads the bound places each
// time it is applied; does nothing while `enabled` is false.
struct MemberResources {
  const bool& enabled;
  std::vector<Resource>& first;
  const std::vector<Resource>& source;
  const int32_t& first_binding;
  const std::string& first_container;
  std::vector<Resource>& second;
  const int32_t& second_binding;
  const std::string& second_container;

  void operator()(std::string_view member) const;
};
using add_member_resources = MemberResources;

// ---- Instance override selection

// The WGSL expression choosing a member of an instanced block: the instance's
// own value when its override bit is set, else the shared one. A matrix member
// (by `member_type`) is chosen column by column, as select takes no matrices.
std::string instance_override_select(std::string_view member, int32_t bit, std::string_view instance,
                                     std::string_view shared, std::string_view member_type = {});

// ---- Parameter lists

// The text between the parentheses of a WGSL function head, and the first
// parameter WGSL cannot take (a `ref` image, an image array, a storage image of
// its own), named in `error`.
struct ParameterList {
  std::string text;
  std::string error;
};
ParameterList parameter_list(const NodeList& declarations, const NodeList& parameters);

// ---- Expression helpers

// Whether a built-in expecting the WGSL scalar `wgsl_scalar` needs a conversion
// around an argument of the source scalar type.
bool needs_scalar_conversion(std::string_view wgsl_scalar, std::string_view type);
// Colour swizzle letters as position letters ("rgba" gives "xyzw"); anything
// but colour letters comes back unchanged.
std::string rewrite_color_swizzle(std::string_view member);
using emslc::fill_template;

// Writes ", " before every item but the first.
struct AppendSeparator {
  bool& written;
  std::string& text;
  void operator()() const {
    if (written) text += ", ";
    written = true;
  }
};
using append_separator = AppendSeparator;

// ---- Input references and expression types

// The WGSL text of the access `first.second`: the rename's text (booleans and
// boolean vectors read back through a conversion), or a comment naming the
// access when nothing is recorded.
std::string input_reference(const WgslEmitter& emitter, std::string_view first, std::string_view second);
// The source type of an expression: its resolved type, else the type of an
// image rename its identifier or member chain names; empty when unknown.
std::string expression_type(const WgslEmitter& emitter, const Node& node);

// ---- Function lookup, overloads and names

// The first function definition named `name`: top-level, or a member of an
// input block (a block's members are searched where the block stands).
const FunctionDefinition* find_function(const NodeList& declarations, std::string_view name);
// Every definition of the name, top-level and in input blocks, in declaration order.
std::vector<const Node*> collect_functions(const NodeList& declarations, std::string_view name);
using emslc::choose_overload;
// The WGSL name of a definition: its reserved-word-safe name, or for overloads
// the name with each parameter's type (and array size), numbered when that name
// is already declared.
std::string function_name(const NodeList& declarations, const Node& function);

}  // namespace emslc::wgsl
