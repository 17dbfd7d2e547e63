#pragma once
// HLSL text of a stage's statements and expressions: the emission context one
// stage is written into, the writer of statements and expressions (calls,
// textures and images, member paths and the stage's built-ins), the helpers
// that recover an expression's type, the module's struct declarations, module
// functions with their parameter lists, and the body of a vertex or fragment
// entry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc::hlsl {

// What a member path ("block.member") is written as.
struct MemberRewrite {
  std::string text;
  std::string type;  // the member's source type
  uint8_t is_resource = 0;  // an image declared on its own
  uint8_t in_buffer = 0;    // a member read through one element of a structured buffer
  std::string indexed_text;  // "%I%" marks where an access's index brackets go
  // What follows the brackets of an array entry read from a 16-byte row of a
  // structured buffer element (".x"), else empty.
  std::string row_swizzle = {};
  uint32_t order = 0;  // when the key was first set; set_rewrite keeps it
};

using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Everything one stage's emission reads and appends to; one per job.
struct EmitContext {
  const NodeList* module = nullptr;  // the module's declarations, in order
  int32_t shader_model = 66;
  std::string stage;
  bool instanced = false;
  bool implicit_instance_map = false;
  std::unordered_map<std::string, MemberRewrite, TextHash, std::equal_to<>> member_rewrites;
  std::string declarations;  // file scope, after the pragma
  std::string resolve_functions;
  std::string derived_input_param;
  const Node* body = nullptr;
  int32_t indent = 0;  // four blanks a level
  std::array<uint32_t, 4> register_counters{};
  std::unordered_set<uint32_t> color_outputs;
  TextMap block_names;
  std::array<std::string, 3> numthreads;
  SymbolMap symbols;  // name as written to its source type
  StringSet input_names;
  StringSet declared_blocks;  // input-block structs already written
  TextMap local_renames;  // of the locals in scope
  StringSet emitted_helpers;
  StringSet shared_names;  // the groupshared variables declared so far, as written
  bool returns_output = false;  // a bare return writes "return output;"
  uint32_t rewrites_set = 0;  // keys set so far, for MemberRewrite::order
  bool reads_instance = false;  // a fragment text read the `_instance` static
  // What each local declaration replaced in `local_renames` and `symbols`, undone
  // when its block or for statement ends.
  struct Shadowed {
    bool rename = false;  // an entry of local_renames, else of symbols
    std::string name;
    std::optional<std::string> previous;
  };
  std::vector<Shadowed> shadowed;
};

// Sets the rewrite of a member path: a new key is ordered after every key set
// before it; an existing key keeps its place and takes the new fields.
void set_rewrite(EmitContext& context, const std::string& key, MemberRewrite rewrite);

// The HLSL text of a statement (no indentation, no final line feed) or an
// expression. Nodes it cannot write give "/* unsupported */".
std::string emit_node(EmitContext& context, const Node& node);

// Every struct of the module, in module order, appended to the declarations.
void emit_struct_declarations(EmitContext& context);

// The type of an expression: its recorded type, else a symbol's type, a
// rewritten member's type, a matrix constructor's or a module function's result,
// or the matrix of a product; empty when unknown. Names are not guessed from.
std::string expression_type(const EmitContext& context, const Node& node);
// The image or sampler type behind a texture expression, from its recorded type
// or the resource rewrites (the first set wins); empty when unknown.
std::string texture_type(const EmitContext& context, const Node& node);
// Whether an operand holds a swizzle of two or more components.
bool has_swizzle(const Node& node);

// The call branch of emit_node: texture and image calls, constructors,
// renamed intrinsics and module functions with resource parameters.
std::string emit_call(EmitContext& context, const Node& call);

// stage.M in the context's stage; a comment and a failing name when the stage
// has no such built-in.
std::string stage_member(EmitContext& context, std::string_view member);
// in.M and out.M; any other root gives a comment and a failing name.
std::string interface_member(std::string_view root, std::string_view member);
// input.B.F through the rewrite of "B.F"; a comment and a failing name without one.
std::string input_field(const EmitContext& context, std::string_view block, std::string_view field);
// The instance data index of the context's stage.
std::string instance_data_index(EmitContext& context);

// The text between the parentheses of a function head: image parameters with
// their sampler, input-block parameters with their image members.
std::string emit_parameters(const NodeList& declarations, const NodeList& parameters);
// A module function's whole definition and an empty line; the context's symbols,
// rewrites and return flag are as before when it returns.
std::string emit_function(EmitContext& context, const Node& function);

// The body of a vertex or fragment entry: the output structure declared, the
// prologue lines (each already indented), the statements one by one and the
// structure returned. "{}" when the function has no body.
std::string entry_body(EmitContext& context, std::string_view output_struct, std::string_view prologue,
                       const Node* body);

// `count` levels of four blanks.
std::string indentation(int32_t count);

}  // namespace emslc::hlsl
