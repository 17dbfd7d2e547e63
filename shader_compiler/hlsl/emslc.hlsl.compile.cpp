// glslang's HLSL front end as the check of generated stages. The process
// set-up is the GLSL back end's; every check owns its shader and program.

#include "shader_compiler/hlsl/emslc.hlsl.compile.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <memory>
#include <new>

#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"

namespace emslc::hlsl {
namespace {

constexpr std::string_view kNoinlineWarning = "'noinline' : unrecognized attribute";

EShLanguage profile_stage(std::string_view profile) {
  if (profile.starts_with("vs")) return EShLangVertex;
  if (profile.starts_with("cs")) return EShLangCompute;
  return EShLangFragment;
}

// Whether a log holds anything once the noinline warnings are gone: an error,
// a warning or glslang's count line for them.
bool has_complaints(std::string_view log) {
  return log.find("ERROR") != std::string_view::npos || log.find("WARNING") != std::string_view::npos;
}

}  // namespace

bool profile_checkable(std::string_view profile) {
  if (profile.size() != 6) return false;
  const std::string_view kind = profile.substr(0, 2);
  if (kind != "vs" && kind != "ps" && kind != "cs") return false;
  return profile.substr(2, 3) == "_6_" && profile[5] >= '0' && profile[5] <= '7';
}

std::string without_noinline_warnings(std::string_view log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    end = end == std::string_view::npos ? log.size() : end + 1;
    const std::string_view line = log.substr(start, end - start);
    if (line.find(kNoinlineWarning) == std::string_view::npos) out += line;
    start = end;
  }
  return out;
}

void check_source(FunctionOutput& output, int shader_model, const std::string& entry) {
  const std::string profile = target_profile(output.stage, shader_model);
  if (!profile_checkable(profile)) {
    output.error += "unsupported shader model " + profile + "\n";
    return;
  }
  if (!glsl::initialise_glslang()) {
    output.error += "hlsl: glslang could not be initialised, " + output.name + " was not checked\n";
    return;
  }
  const EShLanguage stage = profile_stage(profile);
  std::unique_ptr<glslang::TShader> shader(new (std::nothrow) glslang::TShader(stage));
  std::unique_ptr<glslang::TProgram> program(new (std::nothrow) glslang::TProgram);
  if (!shader || !program) {
    output.error += "hlsl: glslang could not create a shader object, " + output.name + " was not checked\n";
    return;
  }
  const std::string source_name = output.name + ".hlsl";
  const char* texts[] = {output.code.c_str()};
  const int lengths[] = {static_cast<int>(output.code.size())};
  const char* names[] = {source_name.c_str()};
  shader->setStringsWithLengthsAndNames(texts, lengths, names, 1);
  shader->setEntryPoint(entry.c_str());
  shader->setSourceEntryPoint(entry.c_str());
  shader->setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
  shader->setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
  const EShMessages messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules);
  std::string log;
  bool passed = shader->parse(GetDefaultResources(), 100, false, messages);
  log += shader->getInfoLog();
  if (passed) {
    program->addShader(shader.get());
    passed = program->link(messages);
    log += program->getInfoLog();
  }
  log = without_noinline_warnings(log);
  if (!passed || has_complaints(log)) {
    if (log.empty()) log = "hlsl: glslang rejected " + source_name + " without a message\n";
    if (log.back() != '\n') log += '\n';
    output.error += log;
  }
}

}  // namespace emslc::hlsl
