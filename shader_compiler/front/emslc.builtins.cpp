// Built-in name tables: aliases, the four target renames, features and the
// lint advice. Each is a function-local static filled in row order.

#include "shader_compiler/front/emslc.builtins.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

namespace {

using NameMap = std::unordered_map<std::string, const char*, TextHash, std::equal_to<>>;
using OwnedMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct Row {
  const char* name;
  const char* text;
};

NameMap fill(const char* table, std::initializer_list<Row> rows) {
  note_table_built(table);
  NameMap map;
  map.reserve(rows.size());
  for (const Row& r : rows) map.emplace(r.name, r.text);
  return map;
}

const char* find(const NameMap& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

const SymbolMap& alias_table() {
  static const SymbolMap table = [] {
    note_table_built("alias");
    SymbolMap m;
    for (const Row& r : {Row{"lerp", "mix"}, Row{"frac", "fract"}, Row{"rsqrt", "inversesqrt"}, Row{"ddx", "dFdx"},
                         Row{"ddy", "dFdy"}, Row{"fmod", "mod"}})
      m.emplace(r.name, r.text);
    return m;
  }();
  return table;
}

const NameMap& glsl_table() {
  static const NameMap table = fill("glsl", {{"atan2", "atan"}});
  return table;
}

const NameMap& hlsl_table() {
  static const NameMap table = fill("hlsl", {
                                                {"barrier", "GroupMemoryBarrierWithGroupSync"},
                                                {"atomicAdd", "InterlockedAdd"},
                                                {"mix", "lerp"},
                                                {"fract", "frac"},
                                                {"mod", "fmod"},
                                                {"inversesqrt", "rsqrt"},
                                                {"dFdx", "ddx"},
                                                {"dFdy", "ddy"},
                                                {"floatBitsToInt", "asint"},
                                                {"floatBitsToUint", "asuint"},
                                                {"intBitsToFloat", "asfloat"},
                                                {"uintBitsToFloat", "asfloat"},
                                                {"atan2", "atan2"},
                                                {"bitCount", "countbits"},
                                                {"findLSB", "firstbitlow"},
                                                {"findMSB", "firstbithigh"},
                                            });
  return table;
}

const NameMap& wgsl_table() {
  static const NameMap table = fill("wgsl", {
                                                {"inversesqrt", "inverseSqrt"},
                                                {"dFdx", "dpdx"},
                                                {"dFdy", "dpdy"},
                                                {"atan2", "atan2"},
                                                {"bitCount", "countOneBits"},
                                                {"findLSB", "firstTrailingBit"},
                                                {"findMSB", "firstLeadingBit"},
                                                {"packUnorm4x8", "pack4x8unorm"},
                                                {"packSnorm4x8", "pack4x8snorm"},
                                                {"packHalf2x16", "pack2x16float"},
                                                {"unpackUnorm4x8", "unpack4x8unorm"},
                                                {"unpackSnorm4x8", "unpack4x8snorm"},
                                                {"unpackHalf2x16", "unpack2x16float"},
                                                {"barrier", "workgroupBarrier"},
                                                {"faceforward", "faceForward"},
                                                {"mod", "mod_"},
                                            });
  return table;
}

// ctz and clz count zero bits: the Metal back end wraps them so that the calls
// still give the set bit's position and -1 for 0.
const NameMap& msl_table() {
  static const NameMap table = fill("msl", {
                                              {"mod", "fmod"},
                                              {"inversesqrt", "rsqrt"},
                                              {"dFdx", "dfdx"},
                                              {"dFdy", "dfdy"},
                                              {"bitCount", "popcount"},
                                              {"findLSB", "ctz"},
                                              {"findMSB", "clz"},
                                              {"packUnorm4x8", "pack_float_to_unorm4x8"},
                                              {"packSnorm4x8", "pack_float_to_snorm4x8"},
                                              {"unpackUnorm4x8", "unpack_unorm4x8_to_float"},
                                              {"unpackSnorm4x8", "unpack_snorm4x8_to_float"},
                                          });
  return table;
}

const NameMap& feature_table() {
  static const NameMap table = fill("feature", {
                                                   {"bitCount", "shader_bitops"},
                                                   {"findLSB", "shader_bitops"},
                                                   {"findMSB", "shader_bitops"},
                                                   {"packUnorm4x8", "shader_packing"},
                                                   {"packSnorm4x8", "shader_packing"},
                                                   {"unpackUnorm4x8", "shader_packing"},
                                                   {"unpackSnorm4x8", "shader_packing"},
                                                   {"textureGather", "texture_gather"},
                                               });
  return table;
}

// The lint advice is assembled from a few families of wording; the table owns
// the texts, which live until process exit.
const OwnedMap& lint_table() {
  static const OwnedMap table = [] {
    note_table_built("lint");
    OwnedMap m;
    auto add = [&m](const char* name, std::string text) { m.emplace(name, std::move(text)); };
    const std::pair<std::vector<const char*>, const char*> canonical[] = {
        {{"ddx", "dpdx", "dfdx"}, "dFdx"},
        {{"ddy", "dpdy", "dfdy"}, "dFdy"},
        {{"lerp"}, "mix"},
        {{"frac"}, "fract"},
        {{"rsqrt", "inverseSqrt"}, "inversesqrt"},
        {{"fmod"}, "mod"},
        {{"asint"}, "floatBitsToInt"},
        {{"asuint"}, "floatBitsToUint"},
        {{"countbits", "countOneBits", "popcount"}, "bitCount"},
        {{"firstbitlow", "firstTrailingBit", "ctz"}, "findLSB"},
        {{"firstbithigh", "firstLeadingBit", "clz"}, "findMSB"},
        {{"fabs"}, "abs"},
        {{"fmax"}, "max"},
        {{"fmin"}, "min"},
        {{"powr"}, "pow"},
        {{"rint"}, "round"},
    };
    for (const auto& [names, target] : canonical)
      for (const char* n : names) add(n, std::string("use ZEDE canonical '") + target + "'");
    add("asfloat", "use ZEDE canonical 'intBitsToFloat' or 'uintBitsToFloat'");

    const std::pair<const char*, std::vector<const char*>> specific[] = {
        {"HLSL", {"mad", "dst", "lit", "ddx_coarse", "ddx_fine", "ddy_coarse", "ddy_fine", "f16tof32", "f32tof16"}},
        {"WGSL",
         {"select", "extractBits", "insertBits", "reverseBits", "arrayLength", "quantizeToF16", "storageBarrier",
          "workgroupBarrier", "workgroupUniformLoad", "textureSampleBias", "textureSampleGrad",
          "textureSampleCompare", "textureSampleCompareLevel", "textureNumLayers", "textureNumLevels",
          "textureNumSamples", "textureGatherCompare", "dpdxCoarse", "dpdxFine", "dpdyCoarse", "dpdyFine"}},
        {"MSL", {"remainder"}},
        {"GLSL",
         {"noise1", "noise2", "noise3", "noise4", "EmitVertex", "EndPrimitive", "memoryBarrier",
          "memoryBarrierBuffer", "memoryBarrierImage", "memoryBarrierShared", "memoryBarrierAtomicCounter",
          "groupMemoryBarrier", "imageLoad", "imageStore", "texelFetchOffset", "textureOffset", "textureProj",
          "textureProjGrad", "textureProjOffset", "textureGrad", "textureGatherOffset"}},
    };
    for (const auto& [language, names] : specific)
      for (const char* n : names) add(n, std::string(n) + " is " + language + "-specific; rename your variable");

    const struct {
      const char* language;
      const char* name;
      const char* target;
    } replaced[] = {
        {"WGSL", "textureSample", "texture"},     {"WGSL", "textureSampleLevel", "textureLod"},
        {"WGSL", "textureLoad", "texelFetch"},    {"WGSL", "textureDimensions", "textureSize"},
        {"WGSL", "textureStore", "imageStore"},   {"MSL", "extract_bits", "bit_extract"},
        {"MSL", "insert_bits", "bit_insert"},     {"MSL", "reverse_bits", "bit_reverse"},
        {"GLSL", "bitfieldExtract", "bit_extract"}, {"GLSL", "bitfieldInsert", "bit_insert"},
        {"GLSL", "bitfieldReverse", "bit_reverse"}, {"GLSL", "imageSize", "textureSize"},
        {"GLSL", "dFdxCoarse", "dFdx"},           {"GLSL", "dFdxFine", "dFdx"},
        {"GLSL", "dFdyCoarse", "dFdy"},           {"GLSL", "dFdyFine", "dFdy"},
        {"GLSL", "fwidthCoarse", "fwidth"},       {"GLSL", "fwidthFine", "fwidth"},
    };
    for (const auto& r : replaced)
      add(r.name, std::string(r.name) + " is " + r.language + "-specific; use ZEDE canonical '" + r.target + "'");

    add("rcp", "rcp is HLSL-specific; use '1.0/x' or rename your variable");
    add("mul", "mul is HLSL-specific (matrix multiply); use '*' or rename your variable");
    add("sincos", "sincos is HLSL-specific; use sin/cos or rename your variable");
    add("discard_fragment", "discard_fragment is MSL-specific; use ZEDE 'discard'");
    return m;
  }();
  return table;
}

struct BuildCounts {
  std::mutex mutex;
  std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> counts;
};

BuildCounts& build_counts() {
  static BuildCounts counts;
  return counts;
}

}  // namespace

std::string canonical_builtin_name(std::string_view name) {
  const SymbolMap& aliases = alias_table();
  auto it = aliases.find(name);
  return it == aliases.end() ? std::string(name) : it->second;
}

const char* glsl_intrinsic_name(std::string_view name) { return find(glsl_table(), name); }
const char* hlsl_intrinsic_name(std::string_view name) { return find(hlsl_table(), name); }
const char* wgsl_intrinsic_name(std::string_view name) { return find(wgsl_table(), name); }
const char* msl_intrinsic_name(std::string_view name) { return find(msl_table(), name); }
const char* builtin_feature(std::string_view name) { return find(feature_table(), name); }

const char* backend_builtin_message(std::string_view name) {
  const OwnedMap& lint = lint_table();
  auto it = lint.find(name);
  return it == lint.end() ? nullptr : it->second.c_str();
}

void note_table_built(const char* table) {
  BuildCounts& b = build_counts();
  std::lock_guard<std::mutex> lock(b.mutex);
  ++b.counts[table];
}

int32_t table_build_count(std::string_view table) {
  BuildCounts& b = build_counts();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.counts.find(table);
  return it == b.counts.end() ? 0 : it->second;
}

}  // namespace emslc
