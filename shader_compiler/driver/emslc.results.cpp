#include "shader_compiler/driver/emslc.results.h"

namespace emslc {

namespace {

constexpr const char* kResourceKindNames[kResourceKindCount] = {
    "Uniform", "Storage", "Image", "ImageSampler", "ImageAndSampler", "ImageStorage", "TexelUniform", "TexelStorage",
    "Attachment"};

}  // namespace

const char* const kSlangMissing = "Slang support not compiled in, rebuild with -DEMSLC_SLANG=ON\n";

const char* resource_kind_name(ResourceKind kind) {
  auto i = static_cast<uint32_t>(kind);
  return i < (uint32_t)kResourceKindCount ? kResourceKindNames[i] : "";
}

bool compile_slang(const std::string&, const std::string&, bool, bool, const std::vector<std::string>&,
                   std::vector<FunctionOutput>& out, NodePtr& module) {
  FunctionOutput failed;
  failed.error = kSlangMissing;
  out.push_back(std::move(failed));
  module = make_node(NodeKind::module, Module{}, SourceRange{});
  return false;
}

}  // namespace emslc
