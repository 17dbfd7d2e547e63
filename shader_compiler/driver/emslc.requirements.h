#pragma once
// What a target can express: the feature set of a target name and the first
// feature a stage function needs that the target lacks (its stage, storage
// buffer parameters, its requires metas, built-ins reachable through calls).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// compute, storage_buffers, barriers, shader_bitops, shader_packing,
// subgroups, texture_gather, image_arrays; true means the target has it.
struct TargetFeatures {
  std::array<bool, 8> has{true, true, true, true, true, true, true, true};
  // Without image_arrays, sampled image arrays read only through literal indices still have a
  // form: each element bound as an image of its own ("wgsl", "msl").
  bool split_image_arrays = false;
};
extern const char* const kFeatureNames[8];

// Every feature for any target but a versioned, non-vulkan GLSL one and
// "wgsl" and "msl", which bind no image arrays.
TargetFeatures parse_glsl_target(std::string_view target);
// Unknown feature names count as supported.
bool feature_supported(const TargetFeatures& features, std::string_view name);

bool uses_storage_buffer(const NodeList& declarations, const Node& stage_function);
// Whether an input block the stage function takes holds an array of images.
bool uses_image_array(const NodeList& declarations, const Node& stage_function);
// Whether every image array of the blocks the stage function takes is of a sampled image type
// and read only as `input.<block>.<array>[<literal>]`, the blocks never passed on whole.
bool image_arrays_split(const NodeList& declarations, const Node& stage_function);
std::vector<std::string> requires_list(const Node& stage_function);

// Called names in first-seen order, each once.
struct CallNames {
  std::vector<std::string> order;
  StringSet seen;
  void add(std::string name);
};
// Adds the canonical name of every call through a plain identifier below `node`.
void collect_calls(const Node* node, CallNames& names);
// The first unmet feature of a built-in reachable from the body, names taken
// first in, first out in discovery order; empty when none.
std::string called_requirement(const TargetFeatures& features, const NodeList& declarations,
                               const Node& stage_function);
// Empty when the target can express the function, else the first unmet need.
std::string requirement_name(const TargetFeatures& features, const NodeList& declarations,
                             const Node& stage_function);

}  // namespace emslc
