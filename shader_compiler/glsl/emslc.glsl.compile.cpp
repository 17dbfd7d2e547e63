// glslang compiles of generated GLSL. glslang is initialised once per process
// and never finalised; every compile owns its shader and program objects.

#include "shader_compiler/glsl/emslc.glsl.compile.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/sema/emslc.metas.h"

namespace emslc::glsl {
namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kOpName = 5;
constexpr uint32_t kOpFunction = 54;
constexpr uint32_t kDontInline = 0x2;

// Includes never resolve: generated programs include nothing.
class NullIncluder : public glslang::TShader::Includer {
 public:
  IncludeResult* includeSystem(const char*, const char*, size_t) override { return nullptr; }
  IncludeResult* includeLocal(const char*, const char*, size_t) override { return nullptr; }
  void releaseInclude(IncludeResult*) override {}
};

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool initialise_glslang() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = glslang::InitializeProcess(); });
  return started;
}

int glslang_stage(std::string_view stage) {
  if (stage == "vertex") return EShLangVertex;
  if (stage == "compute") return EShLangCompute;
  if (stage == "geometry") return EShLangGeometry;
  return EShLangFragment;
}

namespace {

// One stage's pipeline face as its reflection gives it.
struct StageFace {
  struct Port {
    std::string name;
    int location, type, size;
  };
  struct Resource {
    std::string name;
    int set, binding;
    std::string kind;
  };
  std::vector<Port> inputs, outputs;
  std::vector<Resource> resources;
};

std::string resource_kind(const glslang::TType& type) {
  if (type.getQualifier().storage == glslang::EvqBuffer) return "storage buffer";
  if (type.getBasicType() == glslang::EbtBlock) return "uniform buffer";
  if (type.getBasicType() != glslang::EbtSampler) return "uniform";
  const glslang::TSampler& sampler = type.getSampler();
  if (sampler.isImage()) return "storage image";
  if (sampler.isPureSampler()) return "sampler";
  return sampler.isCombined() ? "sampled image" : "separate image";
}

void reflect_ports(const glslang::TProgram& program, bool inputs, std::vector<StageFace::Port>& out) {
  const int count = inputs ? program.getNumPipeInputs() : program.getNumPipeOutputs();
  for (int i = 0; i < count; ++i) {
    const glslang::TObjectReflection& port = inputs ? program.getPipeInput(i) : program.getPipeOutput(i);
    const glslang::TType* type = port.getType();
    if (!type || type->isBuiltIn() || port.name.rfind("gl_", 0) == 0) continue;
    const int location = type->getQualifier().hasLocation() ? static_cast<int>(type->getQualifier().layoutLocation) : -1;
    out.push_back({port.name, location, port.glDefineType, port.size});
  }
}

void reflect_resource(const glslang::TObjectReflection& object, std::vector<StageFace::Resource>& out) {
  const glslang::TType* type = object.getType();
  if (!type || !type->getQualifier().hasBinding()) return;
  const int set = type->getQualifier().hasSet() ? static_cast<int>(type->getQualifier().layoutSet) : 0;
  out.push_back({object.name, set, static_cast<int>(type->getQualifier().layoutBinding), resource_kind(*type)});
}

std::string port_text(const StageFace::Port& p) {
  return "`" + p.name + "` (location " + std::to_string(p.location) + ")";
}

// Vulkan links stages as separate modules: outputs meet inputs by location and type, and
// descriptors meet by set and binding, so a block a stage declares at its own binding is
// no clash. Each stage must also link on its own.
std::string link_vulkan_stages(glslang::TShader* shaders[2], EShMessages messages) {
  StageFace faces[2];
  const char* stage_names[] = {"vertex", "fragment"};
  for (int i = 0; i < 2; ++i) {
    glslang::TProgram program;
    program.addShader(shaders[i]);
    if (!program.link(messages)) return std::string(program.getInfoLog()) + "\n";
    if (!program.buildReflection(EShReflectionAllIOVariables | EShReflectionIntermediateIO | EShReflectionSeparateBuffers))
      return std::string("the ") + stage_names[i] + " stage could not be reflected\n";
    reflect_ports(program, i == 1, i == 1 ? faces[i].inputs : faces[i].outputs);
    for (int k = 0; k < program.getNumUniformBlocks(); ++k) reflect_resource(program.getUniformBlock(k), faces[i].resources);
    for (int k = 0; k < program.getNumBufferBlocks(); ++k) reflect_resource(program.getBufferBlock(k), faces[i].resources);
    for (int k = 0; k < program.getNumUniformVariables(); ++k) {
      const glslang::TType* type = program.getUniform(k).getType();
      if (type && type->isOpaque()) reflect_resource(program.getUniform(k), faces[i].resources);
    }
  }
  for (const StageFace::Port& in : faces[1].inputs) {
    if (in.location < 0) return "the fragment input " + port_text(in) + " has no location\n";
    const StageFace::Port* out = nullptr;
    for (const StageFace::Port& o : faces[0].outputs)
      if (o.location == in.location) out = &o;
    if (!out) return "the fragment input " + port_text(in) + " has no vertex output\n";
    if (out->type != in.type || out->size != in.size)
      return "the fragment input " + port_text(in) + " is not of the type of the vertex output " + port_text(*out) + "\n";
  }
  for (const StageFace::Resource& a : faces[0].resources)
    for (const StageFace::Resource& b : faces[1].resources)
      if (a.set == b.set && a.binding == b.binding && a.kind != b.kind)
        return "set " + std::to_string(a.set) + " binding " + std::to_string(a.binding) + " is a " + a.kind + " (`" +
               a.name + "`) in the vertex stage and a " + b.kind + " (`" + b.name + "`) in the fragment stage\n";
  return {};
}

}  // namespace

std::string link_stages(const Target& target, const std::string& vertex, const std::string& fragment) {
  initialise_glslang();
  const bool newer = target.version >= 460;
  const EShMessages messages =
      target.vulkan ? static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules) : EShMsgDefault;
  glslang::TShader vs(EShLangVertex), fs(EShLangFragment);
  glslang::TShader* shaders[] = {&vs, &fs};
  const std::string* texts[] = {&vertex, &fragment};
  const EShLanguage stages[] = {EShLangVertex, EShLangFragment};
  NullIncluder includer;
  for (int i = 0; i < 2; ++i) {
    const char* text = texts[i]->c_str();
    const int length = static_cast<int>(texts[i]->size());
    shaders[i]->setStringsWithLengths(&text, &length, 1);
    shaders[i]->setEnvInput(glslang::EShSourceGlsl, stages[i],
                            target.vulkan ? glslang::EShClientVulkan : glslang::EShClientNone, target.version);
    if (target.vulkan) {
      shaders[i]->setEnvClient(glslang::EShClientVulkan,
                               newer ? glslang::EShTargetVulkan_1_3 : glslang::EShTargetVulkan_1_2);
      shaders[i]->setEnvTarget(glslang::EShTargetSpv, newer ? glslang::EShTargetSpv_1_6 : glslang::EShTargetSpv_1_5);
    }
    if (!shaders[i]->parse(GetDefaultResources(), target.version, ENoProfile, false, false, messages, includer))
      return shaders[i]->getInfoLog();
  }
  if (target.vulkan) return link_vulkan_stages(shaders, messages);
  glslang::TProgram program;
  program.addShader(&vs);
  program.addShader(&fs);
  if (!program.link(messages)) return std::string(program.getInfoLog()) + "\n";
  if (!program.mapIO()) return "the stage interfaces do not match\n";
  return {};
}

void compile(FunctionOutput& output, const Target& target, bool debug, bool optimize, const NameSet& noinline) {
  if (!initialise_glslang()) {
    output.error = "glslang could not be initialised\n";
    return;
  }
  const EShLanguage stage = static_cast<EShLanguage>(glslang_stage(output.stage));
  const bool newer = debug || target.version >= 460;
  const EShMessages messages =
      target.vulkan ? static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules) : EShMsgDefault;

  glslang::TShader shader(stage);
  const char* texts[] = {output.code.c_str()};
  const int lengths[] = {static_cast<int>(output.code.size())};
  const char* names[] = {output.name.c_str()};
  shader.setStringsWithLengthsAndNames(texts, lengths, names, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, stage, target.vulkan ? glslang::EShClientVulkan : glslang::EShClientNone,
                     target.version);
  if (target.vulkan) {
    shader.setEnvClient(glslang::EShClientVulkan, newer ? glslang::EShTargetVulkan_1_3 : glslang::EShTargetVulkan_1_2);
    shader.setEnvTarget(glslang::EShTargetSpv, newer ? glslang::EShTargetSpv_1_6 : glslang::EShTargetSpv_1_5);
  }
  NullIncluder includer;
  if (!shader.parse(GetDefaultResources(), target.version, ENoProfile, false, false, messages, includer)) {
    output.error = shader.getInfoLog();
    return;
  }
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    output.error = program.getInfoLog();
    return;
  }
  if (!target.vulkan) return;

  glslang::TIntermediate* intermediate = program.getIntermediate(stage);
  if (!intermediate) {
    output.error = "glslang produced no intermediate for stage " + output.stage + "\n";
    return;
  }
  // The debug-info generator reads the source name and text from the intermediate and
  // crashes when they are missing.
  if (debug) {
    intermediate->setSourceFile(output.name.c_str());
    intermediate->addSourceText(output.code.data(), output.code.size());
  }
  glslang::SpvOptions options;
  options.generateDebugInfo = debug;
  options.stripDebugInfo = false;
  options.disableOptimizer = !optimize;
  options.optimizeSize = false;
  options.disassemble = false;
  options.validate = false;
  options.emitNonSemanticShaderDebugInfo = debug;
  options.emitNonSemanticShaderDebugSource = debug;
  std::vector<unsigned int> words;
  spv::SpvBuildLogger logger;
  glslang::GlslangToSpv(*intermediate, words, &logger, &options);
  output.spirv.assign(words.begin(), words.end());
  if (!noinline.empty()) {
    NameSet reached = called_names(output.code);
    mark_noinline(output.spirv, noinline, &reached);
  }
}

NameSet collect_noinline(const NodeList& declarations) {
  NameSet names;
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::function_definition) continue;
    const FunctionDefinition& f = d->as<FunctionDefinition>();
    if (has_meta(f.metas, "noinline")) names.insert(safe_name(f.name));
  }
  return names;
}

void mark_noinline(std::vector<uint32_t>& words, const NameSet& noinline, const NameSet* reached) {
  if (noinline.empty() || words.size() * 4 <= 16 || words[0] != kSpirvMagic) return;
  std::set<uint32_t> ids;
  NameSet found;
  for (size_t i = 5; i < words.size();) {
    const uint32_t count = words[i] >> 16;
    const uint32_t opcode = words[i] & 0xFFFF;
    if (count == 0) break;
    if (opcode == kOpName && count >= 3 && i + count <= words.size()) {
      const char* bytes = reinterpret_cast<const char*>(&words[i + 2]);
      const size_t limit = static_cast<size_t>(count - 2) * 4;
      size_t length = 0;
      while (length < limit && bytes[length] != '\0') ++length;
      std::string_view name(bytes, length);
      size_t paren = name.find('(');
      if (paren != std::string_view::npos) name = name.substr(0, paren);
      if (noinline.count(name)) {
        ids.insert(words[i + 1]);
        found.emplace(name);
      }
    }
    i += count;
  }
  for (const std::string& name : noinline)
    if (!found.count(name) && (!reached || reached->count(name)))
      log_error("zede: #noinline function `%s` was not found in the spirv, it is inlined as normal\n", name.c_str());
  if (ids.empty()) return;
  for (size_t i = 5; i < words.size();) {
    const uint32_t count = words[i] >> 16;
    const uint32_t opcode = words[i] & 0xFFFF;
    if (count == 0) break;
    if (opcode == kOpFunction && count >= 5 && i + count <= words.size() && ids.count(words[i + 2]))
      words[i + 3] |= kDontInline;
    i += count;
  }
}

NameSet called_names(std::string_view code) {
  NameSet names;
  size_t i = 0;
  while (i < code.size()) {
    if (code.compare(i, 2, "//") == 0) {
      size_t end = code.find('\n', i);
      i = end == std::string_view::npos ? code.size() : end;
      continue;
    }
    if (code.compare(i, 2, "/*") == 0) {
      size_t end = code.find("*/", i + 2);
      i = end == std::string_view::npos ? code.size() : end + 2;
      continue;
    }
    if (code[i] >= '0' && code[i] <= '9') {
      // A number with its suffix or exponent ("1e5", "2u") names nothing.
      while (i < code.size() && (is_identifier_char(code[i]) || code[i] == '.')) ++i;
      continue;
    }
    if (!is_identifier_char(code[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < code.size() && is_identifier_char(code[i])) ++i;
    size_t next = i;
    while (next < code.size() && (code[next] == ' ' || code[next] == '\t' || code[next] == '\n')) ++next;
    if (next < code.size() && code[next] == '(') names.emplace(code.substr(start, i - start));
  }
  return names;
}

}  // namespace emslc::glsl
