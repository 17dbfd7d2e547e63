#pragma once
// What the shader back ends produce: one FunctionOutput per compiled stage function (code,
// SPIR-V words or bytecode, inputs with their resources, metas, errors), gathered per target
// in a TargetResult; the resource kinds with their names; and the Slang entry, which this build
// does not carry and which always fails.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

enum class ResourceKind : int32_t {
  Uniform = 0,
  Storage,
  Image,
  ImageSampler,
  ImageAndSampler,
  ImageStorage,
  TexelUniform,
  TexelStorage,
  Attachment,
};
constexpr int kResourceKindCount = 9;

// The name files and logs use for a kind; "" for a value outside the nine.
const char* resource_kind_name(ResourceKind kind);

struct Resource {
  std::string name;
  std::string type;
  std::string container;
  std::string input;
  std::string target;
  int32_t binding = 0;
  int32_t array = 0;
  int32_t access = 0;
  int32_t reserved = -1;
};

struct FunctionInput {
  std::string name;
  std::string type;  // the input block it reads
  int32_t is_buffer = 1;  // 1 uniform buffer, 2 storage buffer, 0 none
  int32_t binding = -1;
  std::map<ResourceKind, std::vector<Resource>> resources;
};

struct FunctionOutput {
  std::string name;
  std::string stage;
  std::string code;
  std::vector<uint32_t> spirv;
  std::vector<uint8_t> bytecode;
  std::string error;  // empty when the function compiled
  std::vector<FunctionInput> inputs;
  std::vector<Meta> metas;
  uint32_t milliseconds = 0;

  bool failed() const { return !error.empty(); }
};

struct SkippedFunction {
  std::string name;
  std::string stage;
  std::string requirement;
};

struct TargetResult {
  std::string target;
  std::vector<FunctionOutput> functions;
  std::vector<SkippedFunction> skipped;
  // The target's own parse errors and diagnostics, lines counted in its compiled text, and
  // the line feeds of its prelude; a compile run fills them.
  std::vector<CompileError> errors{};
  std::vector<Diagnostic> diagnostics{};
  int32_t prelude_lines = 0;
};

// The message of every Slang compile in this build.
extern const char* const kSlangMissing;

// Slang sources cannot be compiled here: appends one failed output carrying kSlangMissing,
// replaces `module` with a new empty module and returns false. Reads none of its other inputs.
bool compile_slang(const std::string& source, const std::string& target, bool debug, bool release,
                   const std::vector<std::string>& search_paths, std::vector<FunctionOutput>& out, NodePtr& module);

}  // namespace emslc
