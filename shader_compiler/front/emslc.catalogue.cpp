// The built-in catalogue: signatures grouped by shape, documentation texts and
// fixed result types, each table built once on first lookup.

#include "shader_compiler/front/emslc.catalogue.h"

#include <unordered_map>

#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

namespace {

using SignatureMap = std::unordered_map<std::string, BuiltinSignature, TextHash, std::equal_to<>>;
using DocMap = std::unordered_map<std::string, const char*, TextHash, std::equal_to<>>;

struct SignatureShape {
  std::vector<const char*> names;
  std::vector<BuiltinParam> params;
  const char* result;  // null: the name itself (constructors)
};

const SignatureMap& signatures() {
  static const SignatureMap table = [] {
    note_table_built("signatures");
    const BuiltinParam x{"x", "genType"}, y{"y", "genType"};
    const SignatureShape shapes[] = {
        {{"barrier"}, {}, "void"},
        {{"abs", "sign", "floor", "ceil", "round", "roundEven", "trunc", "fract", "sqrt", "inversesqrt", "exp", "exp2",
          "log", "log2", "asin", "acos", "atan", "sinh", "cosh", "tanh", "saturate", "normalize"},
         {x},
         "genType"},
        {{"sin", "cos", "tan"}, {{"angle", "genType"}}, "genType"},
        {{"atan2"}, {y, x}, "float"},
        {{"pow", "mod", "min", "max"}, {x, y}, "genType"},
        {{"clamp"}, {x, {"minVal", "genType"}, {"maxVal", "genType"}}, "genType"},
        {{"mix"}, {{"a", "genType"}, {"b", "genType"}, {"t", "genType"}}, "genType"},
        {{"step"}, {{"edge", "genType"}, x}, "genType"},
        {{"smoothstep"}, {{"edge0", "genType"}, {"edge1", "genType"}, x}, "genType"},
        {{"length"}, {x}, "float"},
        {{"distance"}, {{"p0", "genType"}, {"p1", "genType"}}, "float"},
        {{"dot"}, {x, y}, "float"},
        {{"cross"}, {{"x", "float3"}, {"y", "float3"}}, "float3"},
        {{"reflect"}, {{"I", "genType"}, {"N", "genType"}}, "genType"},
        {{"refract"}, {{"I", "genType"}, {"N", "genType"}, {"eta", "float"}}, "genType"},
        {{"faceforward"}, {{"N", "genType"}, {"I", "genType"}, {"Nref", "genType"}}, "genType"},
        {{"transpose", "inverse"}, {{"m", "matType"}}, "matType"},
        {{"determinant"}, {{"m", "matType"}}, "float"},
        {{"dFdx", "dFdy", "fwidth"}, {{"p", "genType"}}, "genType"},
        {{"isnan", "isinf"}, {x}, "bool"},
        {{"any", "all"}, {{"x", "bvec"}}, "bool"},
        {{"texture"}, {{"sampler", "imageSampler"}, {"coord", "float2"}}, "float4"},
        {{"textureLod"}, {{"sampler", "imageSampler"}, {"coord", "float2"}, {"lod", "float"}}, "float4"},
        {{"texelFetch"}, {{"sampler", "imageSampler"}, {"coord", "int2"}, {"lod", "int"}}, "float4"},
        {{"textureGather"}, {{"sampler", "imageSampler"}, {"coord", "float2"}, {"comp", "int"}}, "float4"},
        {{"textureCompare"}, {{"sampler", "imageSampler"}, {"coord", "float2"}, {"compare", "float"}}, "float"},
        {{"textureSize"}, {{"sampler", "imageSampler"}, {"lod", "int"}}, "uint2"},
        {{"bitCount", "findLSB", "findMSB"}, {{"x", "genIType"}}, "int"},
        {{"bit_extract"}, {{"value", "uint"}, {"offset", "int"}, {"bits", "int"}}, "uint"},
        {{"bit_insert"}, {{"base", "uint"}, {"insert", "uint"}, {"offset", "int"}, {"bits", "int"}}, "uint"},
        {{"bit_reverse"}, {{"value", "uint"}}, "uint"},
        {{"floatBitsToInt"}, {{"x", "float"}}, "int"},
        {{"floatBitsToUint"}, {{"x", "float"}}, "uint"},
        {{"intBitsToFloat"}, {{"x", "int"}}, "float"},
        {{"uintBitsToFloat"}, {{"x", "uint"}}, "float"},
        {{"packUnorm4x8", "packSnorm4x8"}, {{"v", "float4"}}, "uint"},
        {{"packHalf2x16"}, {{"v", "float2"}}, "uint"},
        {{"unpackUnorm4x8", "unpackSnorm4x8"}, {{"v", "uint"}}, "float4"},
        {{"unpackHalf2x16"}, {{"v", "uint"}}, "float2"},
        {{"mat2", "float2x2"}, {{"c0", "float2"}, {"c1", "float2"}}, nullptr},
        {{"mat3", "float3x3"}, {{"c0", "float3"}, {"c1", "float3"}, {"c2", "float3"}}, nullptr},
        {{"mat4", "float4x4"}, {{"c0", "float4"}, {"c1", "float4"}, {"c2", "float4"}, {"c3", "float4"}}, nullptr},
        {{"atomicAdd", "atomicMin", "atomicMax", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange"},
         {{"mem", "uint"}, {"val", "uint"}},
         "uint"},
        {{"atomicCompSwap"}, {{"mem", "uint"}, {"cmp", "uint"}, {"val", "uint"}}, "uint"},
    };
    SignatureMap m;
    for (const SignatureShape& s : shapes)
      for (const char* name : s.names) m.emplace(name, BuiltinSignature{s.result ? s.result : name, s.params});
    // Vector constructors: one parameter per component, named x, y, z, w.
    static const char* const kLetters[] = {"x", "y", "z", "w"};
    for (const char* scalar : {"float", "int", "uint", "bool"})
      for (int n = 2; n <= 4; ++n) {
        std::string name = std::string(scalar) + char('0' + n);
        BuiltinSignature sig{name, {}};
        for (int i = 0; i < n; ++i) sig.params.push_back({kLetters[i], scalar});
        m.emplace(name, std::move(sig));
      }
    return m;
  }();
  return table;
}

const DocMap& docs() {
  static const DocMap table = [] {
    note_table_built("docs");
    return DocMap{
        {"abs", "Returns the absolute value of x."},
        {"sign", "Returns 1 if x > 0, -1 if x < 0, or 0 if x == 0."},
        {"floor", "Returns the largest integer value not greater than x."},
        {"ceil", "Returns the smallest integer value not less than x."},
        {"round", "Returns x rounded to the nearest integer."},
        {"roundEven", "Returns x rounded to the nearest integer, with ties going to even."},
        {"trunc", "Returns x with its fractional part removed, rounded towards zero."},
        {"fract", "Returns the fractional part of x: `x - floor(x)`."},
        {"sqrt", "Returns the square root of x."},
        {"inversesqrt", "Returns the inverse square root of x: `1.0 / sqrt(x)`."},
        {"exp", "Returns the natural exponentiation of x: `e^x`."},
        {"exp2", "Returns 2 raised to the power x: `2^x`."},
        {"log", "Returns the natural logarithm of x."},
        {"log2", "Returns the base-2 logarithm of x."},
        {"sin", "Returns the sine of the angle (in radians)."},
        {"cos", "Returns the cosine of the angle (in radians)."},
        {"tan", "Returns the tangent of the angle (in radians)."},
        {"asin", "Returns the arc-sine of x (in radians). Domain: [-1, 1]."},
        {"acos", "Returns the arc-cosine of x (in radians). Domain: [-1, 1]."},
        {"atan", "Returns the arc-tangent of x (in radians)."},
        {"atan2", "Returns the arc-tangent of y/x using the signs of both to determine the quadrant. Result in [-pi, pi]."},
        {"sinh", "Returns the hyperbolic sine of x."},
        {"cosh", "Returns the hyperbolic cosine of x."},
        {"tanh", "Returns the hyperbolic tangent of x."},
        {"pow", "Returns x raised to the power y: `x^y`."},
        {"mod", "Returns x modulo y: `x - y * floor(x/y)`."},
        {"min", "Returns the smaller of x and y."},
        {"max", "Returns the larger of x and y."},
        {"clamp", "Constrains x to lie between minVal and maxVal: `min(max(x, minVal), maxVal)`."},
        {"mix", "Linearly interpolates between a and b by factor t: `a*(1-t) + b*t`."},
        {"step", "Returns 0 if x < edge, otherwise 1."},
        {"smoothstep",
         "Returns a smooth Hermite interpolation between 0 and 1 when edge0 < x < edge1. Result is 0 if x <= edge0, 1 "
         "if x >= edge1."},
        {"saturate", "Clamps x to [0, 1]: equivalent to `clamp(x, 0.0, 1.0)`."},
        {"length", "Returns the length of the vector x: `sqrt(dot(x, x))`."},
        {"distance", "Returns the distance between p0 and p1: `length(p1 - p0)`."},
        {"dot", "Returns the dot product of x and y."},
        {"cross", "Returns the cross product of x and y (3D vectors only)."},
        {"normalize", "Returns a unit vector in the same direction as x: `x / length(x)`."},
        {"reflect", "Returns the reflection of I with respect to N: `I - 2*dot(N,I)*N`."},
        {"refract", "Returns the refraction of I through a surface with normal N for the ratio of indices eta."},
        {"faceforward", "Returns N if dot(Nref, I) < 0, otherwise -N (orients a normal to face the viewer)."},
        {"transpose", "Returns the transpose of the matrix m."},
        {"inverse", "Returns the inverse of the matrix m."},
        {"determinant", "Returns the determinant of the matrix m."},
        {"dFdx", "Returns the partial derivative of p with respect to the window x coordinate."},
        {"dFdy", "Returns the partial derivative of p with respect to the window y coordinate."},
        {"fwidth", "Returns `abs(dFdx(p)) + abs(dFdy(p))`."},
        {"isnan", "Returns true if x holds a NaN, otherwise false."},
        {"isinf", "Returns true if x holds a positive or negative infinity, otherwise false."},
        {"any", "Returns true if any component of x is true."},
        {"all", "Returns true if all components of x are true."},
        {"texture", "Samples the texture bound to sampler at the coordinate coord."},
        {"textureLod", "Samples the texture bound to sampler at coord from the explicit mip level lod."},
        {"texelFetch", "Fetches the single texel at the integer coordinate coord of mip level lod, without filtering."},
        {"textureGather",
         "Gathers the comp-th component from the four texels nearest to coord, in offset order (0,1) (1,1) (1,0) "
         "(0,0). comp must be a literal 0 to 3. 2D, 2D array and cube only."},
        {"textureCompare",
         "Compares compare against the depth stored at coord and returns the filtered result, 1 where the "
         "comparison passes. Shadow image types only, the sampler carries the comparison function."},
        {"textureSize", "Returns the dimensions of the texture at the given mip level."},
        {"bitCount", "Returns the number of set bits in x."},
        {"findLSB", "Returns the position of the lowest set bit in x, or -1 if x == 0."},
        {"findMSB", "Returns the position of the highest set bit in x, or -1 if x == 0."},
        {"packUnorm4x8", "Packs four float values in [0,1] into a uint with 8 bits per component."},
        {"packSnorm4x8", "Packs four float values in [-1,1] into a uint with 8 bits per component."},
        {"packHalf2x16", "Packs two float values into a uint as two 16-bit floats."},
        {"unpackUnorm4x8", "Unpacks a uint with 8 bits per component into four float values in [0,1]."},
        {"unpackSnorm4x8", "Unpacks a uint with 8 bits per component into four float values in [-1,1]."},
        {"floatBitsToInt", "Reinterprets a float bit pattern as an int."},
        {"floatBitsToUint", "Reinterprets a float bit pattern as a uint."},
        {"intBitsToFloat", "Reinterprets an int bit pattern as a float."},
        {"uintBitsToFloat", "Reinterprets a uint bit pattern as a float."},
        {"atomicAdd", "Atomically adds val to mem, returns the original value."},
        {"atomicMin", "Atomically stores the smaller of mem and val in mem, returns the original value."},
        {"atomicMax", "Atomically stores the larger of mem and val in mem, returns the original value."},
        {"atomicAnd", "Atomically performs bitwise AND of mem and val, returns the original value."},
        {"atomicOr", "Atomically performs bitwise OR of mem and val, returns the original value."},
        {"atomicXor", "Atomically performs bitwise XOR of mem and val, returns the original value."},
        {"atomicExchange", "Atomically stores val in mem, returns the original value."},
        {"atomicCompSwap", "If mem == cmp, atomically stores val in mem. Returns the original value."},
    };
  }();
  return table;
}

const DocMap& result_types() {
  static const DocMap table = [] {
    note_table_built("result_types");
    DocMap m;
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"float",
         {"length", "distance", "dot", "determinant", "textureCompare", "intBitsToFloat", "uintBitsToFloat", "atan2"}},
        {"void", {"barrier"}},
        {"bool4", {"lessThan", "greaterThan", "lessThanEqual", "greaterThanEqual", "equal", "notEqual"}},
        {"bool", {"any", "all", "isnan", "isinf"}},
        {"float4",
         {"texture", "textureLod", "texelFetch", "textureGather", "textureProjLod", "unpackUnorm4x8",
          "unpackSnorm4x8"}},
        {"float2", {"unpackHalf2x16"}},
        {"uint2", {"textureSize"}},
        {"uint",
         {"atomicAdd", "atomicMin", "atomicMax", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange",
          "atomicCompSwap", "bit_extract", "bit_insert", "bit_reverse", "packUnorm4x8", "packSnorm4x8",
          "packHalf2x16", "floatBitsToUint"}},
        {"int", {"bitCount", "findLSB", "findMSB", "floatBitsToInt"}},
    };
    for (const auto& [result, names] : rows)
      for (const char* n : names) m.emplace(n, result);
    return m;
  }();
  return table;
}

const char* find_text(const DocMap& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

const BuiltinSignature* builtin_signature(std::string_view name) {
  const SignatureMap& m = signatures();
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

const char* builtin_doc(std::string_view name) { return find_text(docs(), name); }
const char* builtin_result_type(std::string_view name) { return find_text(result_types(), name); }

}  // namespace emslc
