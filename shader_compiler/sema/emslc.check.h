#pragma once
// The check pass: rules a typed tree must meet beyond syntax and types
// (barrier placement, shared-local races, read-only parameters, input-block
// declarations and field access, helper access to stage inputs, unused
// helpers). It only reads the tree and returns its reports.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// Input block name to the names of its fields (and "<field>_flags" companions).
using KnownFields = std::unordered_map<std::string, StringSet, TextHash, std::equal_to<>>;

// Every check in its fixed order; the declaration walk's reports come first.
std::vector<Diagnostic> check_module(const Node& root);

// The whole-tree walk: reserved parameter and local names, struct and input
// block field types, textureGather calls and helpers reading `input`.
void check_declarations(const Node& node, std::vector<Diagnostic>& diagnostics);
void check_reserved_field_names(const Node& module, std::vector<Diagnostic>& diagnostics);
void check_instanced_field_types(const Node& module, std::vector<Diagnostic>& diagnostics);

void check_texture_gather(const Node& call, std::vector<Diagnostic>& diagnostics);
bool is_gather_image_type(std::string_view type);
void check_helper_stage_input(const Node& function, std::vector<Diagnostic>& diagnostics);
void check_helper_resource_ref(const Node& function, const StringSet& resource_names,
                               std::vector<Diagnostic>& diagnostics);
void check_helper_block_ref(const Node& function, const StringSet& block_parameter_names,
                            std::vector<Diagnostic>& diagnostics);
void check_input_field_access(const Node& stage_function, const KnownFields& known_fields,
                              std::vector<Diagnostic>& diagnostics);

// The 15 image and resource type names a struct field may not have.
const StringSet& image_type_names();

// The root identifier (empty when none) and member names of a member chain,
// outermost last: input.mat.albedo gives ("input", {"mat", "albedo"}).
std::pair<std::string, std::vector<std::string>> member_path(const Node* node);

}  // namespace emslc
