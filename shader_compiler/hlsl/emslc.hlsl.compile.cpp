// glslang's HLSL front end as the check of generated stages. The process
// set-up is the GLSL back end's; every check owns its shader and program.

#include "shader_compiler/hlsl/emslc.hlsl.compile.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/MachineIndependent/localintermediate.h>

#include <map>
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

namespace {

constexpr EShMessages kHlslMessages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules);

// A shader of `stage` over `text`, parsed; its log appended to `log`. Null when it
// could not be made; `parsed` says whether the text passed.
std::unique_ptr<glslang::TShader> parse_hlsl(EShLanguage stage, const std::string& text, const std::string& source_name,
                                             const std::string& entry, std::string& log, bool& parsed) {
  parsed = false;
  std::unique_ptr<glslang::TShader> shader(new (std::nothrow) glslang::TShader(stage));
  if (!shader) return nullptr;
  const char* texts[] = {text.c_str()};
  const int lengths[] = {static_cast<int>(text.size())};
  const char* names[] = {source_name.c_str()};
  shader->setStringsWithLengthsAndNames(texts, lengths, names, 1);
  shader->setEntryPoint(entry.c_str());
  shader->setSourceEntryPoint(entry.c_str());
  shader->setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
  shader->setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
  parsed = shader->parse(GetDefaultResources(), 100, false, kHlslMessages);
  log += shader->getInfoLog();
  return shader;
}

// The pipeline variables of one direction a stage declares with a semantic of its
// own (system values left out): semantic to type and interpolation.
std::map<std::string, std::string> stage_interface(const glslang::TIntermediate* stage, glslang::TStorageQualifier storage) {
  std::map<std::string, std::string> out;
  if (!stage || !stage->getTreeRoot() || !stage->getTreeRoot()->getAsAggregate()) return out;
  for (TIntermNode* global : stage->getTreeRoot()->getAsAggregate()->getSequence()) {
    glslang::TIntermAggregate* objects = global ? global->getAsAggregate() : nullptr;
    if (!objects || objects->getOp() != glslang::EOpLinkerObjects) continue;
    for (TIntermNode* node : objects->getSequence()) {
      glslang::TIntermSymbol* symbol = node ? node->getAsSymbolNode() : nullptr;
      if (!symbol) continue;
      const glslang::TType& type = symbol->getType();
      const glslang::TQualifier& q = type.getQualifier();
      if (q.storage != storage || q.builtIn != glslang::EbvNone || !q.semanticName) continue;
      std::string shape = std::string(type.getBasicTypeString().c_str()) + " vector " +
                          std::to_string(type.getVectorSize()) + " matrix " + std::to_string(type.getMatrixCols()) +
                          "x" + std::to_string(type.getMatrixRows());
      if (type.isArray()) shape += " array " + std::to_string(type.getOuterArraySize());
      if (q.flat) shape += " flat";
      if (q.nopersp) shape += " noperspective";
      if (q.centroid) shape += " centroid";
      out[q.semanticName] = shape;
    }
  }
  return out;
}

}  // namespace

std::string check_stage_pair(const std::string& vertex, const std::string& vertex_entry, const std::string& fragment,
                             const std::string& fragment_entry) {
  if (!glsl::initialise_glslang()) return "hlsl: glslang could not be initialised\n";
  std::string log;
  bool vertex_parsed = false, fragment_parsed = false;
  auto vs = parse_hlsl(EShLangVertex, vertex, vertex_entry + ".vertex.hlsl", vertex_entry, log, vertex_parsed);
  auto ps = parse_hlsl(EShLangFragment, fragment, fragment_entry + ".fragment.hlsl", fragment_entry, log,
                       fragment_parsed);
  std::unique_ptr<glslang::TProgram> program(new (std::nothrow) glslang::TProgram);
  if (!vs || !ps || !program) return "hlsl: glslang could not create a shader object\n";
  if (!vertex_parsed || !fragment_parsed) return without_noinline_warnings(log);
  program->addShader(vs.get());
  program->addShader(ps.get());
  const bool linked = program->link(kHlslMessages);
  log += program->getInfoLog();
  log = without_noinline_warnings(log);
  if (!linked || has_complaints(log)) return log.empty() ? "hlsl: glslang did not link the pair\n" : log;
  // The pipeline joins the stages by semantic, not by position.
  const auto outputs = stage_interface(program->getIntermediate(EShLangVertex), glslang::EvqVaryingOut);
  const auto inputs = stage_interface(program->getIntermediate(EShLangFragment), glslang::EvqVaryingIn);
  std::string error;
  for (const auto& [semantic, shape] : inputs) {
    auto found = outputs.find(semantic);
    if (found == outputs.end()) error += "fragment input " + semantic + " has no vertex output\n";
    else if (found->second != shape)
      error += "fragment input " + semantic + " is " + shape + ", the vertex output " + found->second + "\n";
  }
  return error;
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
  const std::string source_name = output.name + ".hlsl";
  std::string log;
  bool passed = false;
  std::unique_ptr<glslang::TShader> shader =
      parse_hlsl(profile_stage(profile), output.code, source_name, entry, log, passed);
  std::unique_ptr<glslang::TProgram> program(new (std::nothrow) glslang::TProgram);
  if (!shader || !program) {
    output.error += "hlsl: glslang could not create a shader object, " + output.name + " was not checked\n";
    return;
  }
  if (passed) {
    program->addShader(shader.get());
    passed = program->link(kHlslMessages);
    log += program->getInfoLog();
  }
  log = without_noinline_warnings(log);
  if (!passed || has_complaints(log)) {
    if (log.empty()) log = "hlsl: glslang rejected " + source_name + " without a message\n";
    if (log.back() != '\n') log += '\n';
    output.error += log;
  }
}

std::vector<MappedRegister> mapped_registers(const std::string& text, const std::string& stage,
                                             const std::string& entry, std::string& error) {
  // Each resource type starts at its own thousand, so a binding tells its class; a
  // structured buffer is t when read-only, else u.
  static constexpr std::pair<glslang::TResourceType, char> kShifts[] = {{glslang::EResTexture, 't'},
                                                                        {glslang::EResSampler, 's'},
                                                                        {glslang::EResImage, 'u'},
                                                                        {glslang::EResUbo, 'b'},
                                                                        {glslang::EResSsbo, 0}};
  std::vector<MappedRegister> out;
  if (!glsl::initialise_glslang()) {
    error = "hlsl: glslang could not be initialised\n";
    return out;
  }
  const EShLanguage language = profile_stage(target_profile(stage, 66));
  std::unique_ptr<glslang::TShader> shader(new (std::nothrow) glslang::TShader(language));
  std::unique_ptr<glslang::TProgram> program(new (std::nothrow) glslang::TProgram);
  if (!shader || !program) {
    error = "hlsl: glslang could not create a shader object\n";
    return out;
  }
  const char* texts[] = {text.c_str()};
  shader->setStrings(texts, 1);
  shader->setEntryPoint(entry.c_str());
  shader->setSourceEntryPoint(entry.c_str());
  shader->setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
  shader->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
  shader->setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
  for (int i = 0; i < 5; ++i) shader->setShiftBinding(kShifts[i].first, static_cast<unsigned>(1000 * (i + 1)));
  bool passed = shader->parse(GetDefaultResources(), 100, false, kHlslMessages);
  std::string log = shader->getInfoLog();
  if (passed) {
    program->addShader(shader.get());
    passed = program->link(kHlslMessages) && program->mapIO() && program->buildReflection();
    log += program->getInfoLog();
  }
  if (!passed) {
    error = log.empty() ? "hlsl: glslang did not map the text\n" : log;
    return out;
  }
  auto add = [&](const glslang::TObjectReflection& r) {
    const int binding = r.getBinding();
    const glslang::TType* type = r.getType();
    if (binding < 1000 || binding >= 6000 || !type) return;
    char klass = kShifts[binding / 1000 - 1].second;
    if (!klass) klass = type->getQualifier().isReadOnly() ? 't' : 'u';
    out.push_back({r.name, klass, binding % 1000, static_cast<int32_t>(type->getQualifier().layoutSet)});
  };
  for (int i = 0; i < program->getNumUniformBlocks(); ++i) add(program->getUniformBlock(i));
  for (int i = 0; i < program->getNumBufferBlocks(); ++i) add(program->getBufferBlock(i));
  for (int i = 0; i < program->getNumUniformVariables(); ++i) add(program->getUniform(i));
  return out;
}

}  // namespace emslc::hlsl
