// Built-in name tables: aliases, the four target renames, features, the lint
// advice families, the catalogue's three lookups, and the build's library of built-in calls
// (core/runtime/render/shaders/builtin_calls.zede) calling every built-in.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/front/emslc.catalogue.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("zede.builtins");

std::string text_or_null(const char* s) { return s ? std::string(s) : "<null>"; }

struct LookupRow {
  const char* name;
  const char* want;  // null: the lookup gives null
};

void run_lookup(const char* what, const char* (*lookup)(std::string_view), const std::vector<LookupRow>& rows) {
  for (const LookupRow& r : rows) {
    std::string got = text_or_null(lookup(r.name));
    EXPECT(std::string(what) + "(" + r.name + ") = " + got, got == text_or_null(r.want));
  }
}

std::string signature_text(const emslc::BuiltinSignature* s) {
  if (!s) return "<null>";
  std::string out = s->return_type + "(";
  for (size_t i = 0; i < s->params.size(); ++i) out += (i ? ", " : "") + s->params[i].name + ": " + s->params[i].type;
  return out + ")";
}

}  // namespace

static void register_zede_builtins() {
  vorn::test::register_test("zede.builtins", "aliases", [] {
    struct Row {
      const char* name;
      const char* canonical;
    };
    for (const Row& r : std::vector<Row>{{"lerp", "mix"},
                                          {"frac", "fract"},
                                          {"rsqrt", "inversesqrt"},
                                          {"ddx", "dFdx"},
                                          {"ddy", "dFdy"},
                                          {"fmod", "mod"},
                                          {"dpdx", "dpdx"},
                                          {"asfloat", "asfloat"},
                                          {"mix", "mix"},
                                          {"Lerp", "Lerp"},
                                          {"lerp2", "lerp2"},
                                          {"", ""}}) {
      std::string got = emslc::canonical_builtin_name(r.name);
      EXPECT(std::string("canonical_builtin_name(") + r.name + ") = " + got, got == r.canonical);
    }
  });

  vorn::test::register_test("zede.builtins", "target names", [] {
    run_lookup("glsl", emslc::glsl_intrinsic_name, {{"atan2", "atan"}, {"mod", nullptr}, {"mix", nullptr}, {"atan", nullptr}});
    run_lookup("hlsl", emslc::hlsl_intrinsic_name,
               {{"barrier", "GroupMemoryBarrierWithGroupSync"},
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
                {"atomicMin", nullptr},
                {"lerp", nullptr},
                {"asfloat", nullptr}});
    run_lookup("wgsl", emslc::wgsl_intrinsic_name,
               {{"inversesqrt", "inverseSqrt"},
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
                {"mix", nullptr},
                {"fract", nullptr}});
    run_lookup("msl", emslc::msl_intrinsic_name,
               {{"mod", "fmod"},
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
                {"packHalf2x16", nullptr},
                {"atan2", nullptr},
                {"barrier", nullptr}});
  });

  vorn::test::register_test("zede.builtins", "features", [] {
    run_lookup("builtin_feature", emslc::builtin_feature,
               {{"bitCount", "shader_bitops"},
                {"findLSB", "shader_bitops"},
                {"findMSB", "shader_bitops"},
                {"packUnorm4x8", "shader_packing"},
                {"packSnorm4x8", "shader_packing"},
                {"unpackUnorm4x8", "shader_packing"},
                {"unpackSnorm4x8", "shader_packing"},
                {"textureGather", "texture_gather"},
                {"packHalf2x16", nullptr},
                {"unpackHalf2x16", nullptr},
                {"countbits", nullptr},
                {"barrier", nullptr},
                {"", nullptr}});
  });

  vorn::test::register_test("zede.builtins", "lint advice", [] {
    run_lookup("backend_builtin_message", emslc::backend_builtin_message,
               {
                   // "use ZEDE canonical" with one name, from each language's spelling
                   {"ddx", "use ZEDE canonical 'dFdx'"},
                   {"dpdy", "use ZEDE canonical 'dFdy'"},
                   {"inverseSqrt", "use ZEDE canonical 'inversesqrt'"},
                   {"popcount", "use ZEDE canonical 'bitCount'"},
                   {"clz", "use ZEDE canonical 'findMSB'"},
                   {"firstTrailingBit", "use ZEDE canonical 'findLSB'"},
                   {"rint", "use ZEDE canonical 'round'"},
                   // two canonical names
                   {"asfloat", "use ZEDE canonical 'intBitsToFloat' or 'uintBitsToFloat'"},
                   // language-specific, rename
                   {"mad", "mad is HLSL-specific; rename your variable"},
                   {"select", "select is WGSL-specific; rename your variable"},
                   {"dpdyFine", "dpdyFine is WGSL-specific; rename your variable"},
                   {"remainder", "remainder is MSL-specific; rename your variable"},
                   {"imageStore", "imageStore is GLSL-specific; rename your variable"},
                   {"noise4", "noise4 is GLSL-specific; rename your variable"},
                   // language-specific with the canonical name
                   {"textureLoad", "textureLoad is WGSL-specific; use ZEDE canonical 'texelFetch'"},
                   {"textureStore", "textureStore is WGSL-specific; use ZEDE canonical 'imageStore'"},
                   {"reverse_bits", "reverse_bits is MSL-specific; use ZEDE canonical 'bit_reverse'"},
                   {"fwidthFine", "fwidthFine is GLSL-specific; use ZEDE canonical 'fwidth'"},
                   {"imageSize", "imageSize is GLSL-specific; use ZEDE canonical 'textureSize'"},
                   // texts of their own
                   {"rcp", "rcp is HLSL-specific; use '1.0/x' or rename your variable"},
                   {"mul", "mul is HLSL-specific (matrix multiply); use '*' or rename your variable"},
                   {"sincos", "sincos is HLSL-specific; use sin/cos or rename your variable"},
                   {"discard_fragment", "discard_fragment is MSL-specific; use ZEDE 'discard'"},
                   // canonical names and others are not linted
                   {"mix", nullptr},
                   {"texture", nullptr},
                   {"Mad", nullptr},
                   {"", nullptr},
               });
    // Every lint name is either written nowhere else or an alias; the alias ones advise their canonical name.
    for (const char* alias : {"lerp", "frac", "rsqrt", "ddx", "ddy", "fmod"}) {
      std::string want = "use ZEDE canonical '" + emslc::canonical_builtin_name(alias) + "'";
      EXPECT(std::string("alias ") + alias + " advises its canonical name",
             text_or_null(emslc::backend_builtin_message(alias)) == want);
    }
  });

  vorn::test::register_test("zede.builtins", "catalogue", [] {
    struct Row {
      const char* name;
      const char* signature;  // "<null>" when there is no row
      bool documented;
      const char* result;  // null: no result-type row
    };
    for (const Row& r : std::vector<Row>{
             {"barrier", "void()", false, "void"},
             {"atan2", "float(y: genType, x: genType)", true, "float"},
             {"textureSize", "uint2(sampler: imageSampler, lod: int)", true, "uint2"},
             {"lessThan", "<null>", false, "bool4"},
             {"textureProjLod", "<null>", false, "float4"},
             {"float3x3", "float3x3(c0: float3, c1: float3, c2: float3)", false, nullptr},
             {"mat2", "mat2(c0: float2, c1: float2)", false, nullptr},
             {"float3", "float3(x: float, y: float, z: float)", false, nullptr},
             {"bool4", "bool4(x: bool, y: bool, z: bool, w: bool)", false, nullptr},
             {"uint2", "uint2(x: uint, y: uint)", false, nullptr},
             {"smoothstep", "genType(edge0: genType, edge1: genType, x: genType)", true, nullptr},
             {"refract", "genType(I: genType, N: genType, eta: float)", true, nullptr},
             {"cross", "float3(x: float3, y: float3)", true, nullptr},
             {"sin", "genType(angle: genType)", true, nullptr},
             {"transpose", "matType(m: matType)", true, nullptr},
             {"any", "bool(x: bvec)", true, "bool"},
             {"findMSB", "int(x: genIType)", true, "int"},
             {"bit_insert", "uint(base: uint, insert: uint, offset: int, bits: int)", false, "uint"},
             {"unpackHalf2x16", "float2(v: uint)", false, "float2"},
             {"texelFetch", "float4(sampler: imageSampler, coord: int2, lod: int)", true, "float4"},
             {"atomicCompSwap", "uint(mem: uint, cmp: uint, val: uint)", true, "uint"},
             {"lerp", "<null>", false, nullptr},
             {"modf", "<null>", false, nullptr},
             {"Abs", "<null>", false, nullptr},
             {"", "<null>", false, nullptr},
         }) {
      std::string sig = signature_text(emslc::builtin_signature(r.name));
      EXPECT(std::string("signature of '") + r.name + "': " + sig, sig == r.signature);
      EXPECT(std::string("documentation of '") + r.name + "'", (emslc::builtin_doc(r.name) != nullptr) == r.documented);
      EXPECT(std::string("result type of '") + r.name + "'",
             text_or_null(emslc::builtin_result_type(r.name)) == text_or_null(r.result));
    }
    run_lookup("builtin_doc", emslc::builtin_doc,
               {{"sign", "Returns 1 if x > 0, -1 if x < 0, or 0 if x == 0."},
                {"mix", "Linearly interpolates between a and b by factor t: `a*(1-t) + b*t`."},
                {"textureCompare",
                 "Compares compare against the depth stored at coord and returns the filtered result, 1 where the "
                 "comparison passes. Shadow image types only, the sampler carries the comparison function."},
                {"atomicCompSwap", "If mem == cmp, atomically stores val in mem. Returns the original value."}});

    // Names come only from the rows: every documented name has a signature, and every
    // documentation text ends with a full stop.
    const char* documented[] = {
        "abs", "sign", "floor", "ceil", "round", "roundEven", "trunc", "fract", "sqrt", "inversesqrt", "exp", "exp2",
        "log", "log2", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "pow", "mod",
        "min", "max", "clamp", "mix", "step", "smoothstep", "saturate", "length", "distance", "dot", "cross",
        "normalize", "reflect", "refract", "faceforward", "transpose", "inverse", "determinant", "dFdx", "dFdy",
        "fwidth", "isnan", "isinf", "any", "all", "texture", "textureLod", "texelFetch", "textureGather",
        "textureCompare", "textureSize", "bitCount", "findLSB", "findMSB", "packUnorm4x8", "packSnorm4x8",
        "packHalf2x16", "unpackUnorm4x8", "unpackSnorm4x8", "floatBitsToInt", "floatBitsToUint", "intBitsToFloat",
        "uintBitsToFloat", "atomicAdd", "atomicMin", "atomicMax", "atomicAnd", "atomicOr", "atomicXor",
        "atomicExchange", "atomicCompSwap"};
    bool ok = true;
    std::string bad;
    for (const char* n : documented) {
      const char* doc = emslc::builtin_doc(n);
      bool good = doc && emslc::builtin_signature(n) && std::string(doc).back() == '.';
      if (!good) bad += std::string(" ") + n;
      ok = ok && good;
    }
    EXPECT("the documented names:" + bad, ok);
  });

  vorn::test::register_test("zede.builtins", "the checked library calls every built-in", [] {
    // The build validates builtin_calls.zede on every target; a built-in it does not call would
    // go unchecked. Every name the type pass knows, the aliases, the storage-image functions and
    // the preludes' flag tests must be called there, but those no target has a form of.
    const std::string source = vorn::test::get_file(std::string(vorn::test::source_root()) +
                                                    "core/runtime/render/shaders/builtin_calls.zede");
    EXPECT("the library is read", !source.empty());
    auto called = [&](const std::string& name) {
      for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
        const auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
        if (at > 0 && word(source[at - 1])) continue;
        size_t end = at + name.size();
        while (end < source.size() && source[end] == ' ') ++end;
        if (end < source.size() && source[end] == '(') return true;
      }
      return false;
    };
    // No target has a form of these: `negate` is no function anywhere, HLSL lacks `textureProjLod`,
    // WGSL's `modf` takes one argument; `_vn_textureSize` is the HLSL back end's own helper.
    const std::vector<std::string> formless{"modf", "negate", "textureProjLod", "_vn_textureSize"};
    std::vector<std::string> names = emslc::list_builtin_functions();
    for (const char* alias : {"lerp", "frac", "rsqrt", "ddx", "ddy", "fmod"}) {
      EXPECT(std::string(alias) + " is an alias", emslc::canonical_builtin_name(alias) != alias);
      names.emplace_back(alias);
    }
    for (const char* more : {"imageLoad", "imageStore", "instance_overrides"}) names.emplace_back(more);
    std::string missing;
    for (const std::string& n : names)
      if (std::find(formless.begin(), formless.end(), n) == formless.end() && !called(n)) missing += " " + n;
    EXPECT("every built-in is called; missing:" + missing, missing.empty());
    for (const std::string& n : formless) EXPECT(n + " is still a built-in the type pass knows", emslc::is_builtin_function(n));
  });
}
VORN_TEST_REGISTRAR(register_zede_builtins);

}}  // namespace VORN_UNIT
