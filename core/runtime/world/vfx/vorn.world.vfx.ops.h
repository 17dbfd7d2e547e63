#pragma once

// The fx register machine's instruction set, shared by the shader compiler's fx back end
// (which writes stage code) and the machine (which checks, lists and runs it): opcodes,
// their operand shapes, operand class bytes, placeholders and limits.

#include <cstdint>
#include <string_view>

namespace vorn::world::vfx {

enum class Op : uint8_t {
  end = 0, add, sub, div, mul, mod, neg, and_, or_, xor_,
  eq, ne, lt, le, gt, ge, copy, bit_or, bit_xor, bit_and, shl, shr, select,
  loop_start, loop_end, loop_exit, loop_repeat, spawn, kill, print, random, random4,
  clamp, min, max, sin, cos, compose, extract, smoothstep,
  abs, sign, floor, ceil, round, trunc, fract, sqrt, inversesqrt, exp, exp2, log, log2,
  pow, tan, asin, acos, atan, atan2, dot, length, normalize, cross, mix, step, saturate,
  reflect, distance, not_, complement, oklab_mix,
};
constexpr int kOpCount = 71;

// Which operands follow the destination: `sources` register/io/constant operands, of which
// the first `immediates` are raw i32 numbers instead. `listing` is the name the disassembler
// prints, null where it prints the opcode as unknown.
struct OpShape {
  const char* name;
  uint8_t sources;
  uint8_t immediates;
  const char* listing;
};

inline constexpr OpShape kOpShapes[kOpCount] = {
    {"end", 0, 0, "end"},          {"add", 2, 0, "add"},
    {"sub", 2, 0, "sub"},          {"div", 2, 0, "div"},
    {"mul", 2, 0, "mul"},          {"mod", 2, 0, nullptr},
    {"neg", 1, 0, nullptr},        {"and", 2, 0, nullptr},
    {"or", 2, 0, nullptr},         {"xor", 2, 0, nullptr},
    {"eq", 2, 0, nullptr},         {"ne", 2, 0, nullptr},
    {"lt", 2, 0, nullptr},         {"le", 2, 0, nullptr},
    {"gt", 2, 0, nullptr},         {"ge", 2, 0, nullptr},
    {"copy", 1, 0, "copy"},        {"bit_or", 2, 0, nullptr},
    {"bit_xor", 2, 0, nullptr},    {"bit_and", 2, 0, nullptr},
    {"shl", 2, 0, nullptr},        {"shr", 2, 0, nullptr},
    {"select", 3, 0, "select"},    {"loop_start", 2, 2, "loop start"},
    {"loop_end", 1, 1, "loop end"}, {"loop_exit", 2, 1, "loop exit"},
    {"loop_repeat", 1, 1, "loop repeat"}, {"spawn", 2, 0, "spawn"},
    {"kill", 2, 0, "kill"},        {"print", 2, 0, "print"},
    {"random", 1, 0, "random"},    {"random4", 1, 0, "random"},
    {"clamp", 3, 0, nullptr},      {"min", 2, 0, nullptr},
    {"max", 2, 0, nullptr},        {"sin", 1, 0, nullptr},
    {"cos", 1, 0, nullptr},        {"compose", 4, 0, nullptr},
    {"extract", 2, 0, nullptr},    {"smoothstep", 4, 0, nullptr},
    {"abs", 1, 0, "abs"},          {"sign", 1, 0, "sign"},
    {"floor", 1, 0, "floor"},      {"ceil", 1, 0, "ceil"},
    {"round", 1, 0, "round"},      {"trunc", 1, 0, "trunc"},
    {"fract", 1, 0, "fract"},      {"sqrt", 1, 0, "sqrt"},
    {"inversesqrt", 1, 0, "inversesqrt"}, {"exp", 1, 0, "exp"},
    {"exp2", 1, 0, "exp2"},        {"log", 1, 0, "log"},
    {"log2", 1, 0, "log2"},        {"pow", 2, 0, "pow"},
    {"tan", 1, 0, "tan"},          {"asin", 1, 0, "asin"},
    {"acos", 1, 0, "acos"},        {"atan", 1, 0, "atan"},
    {"atan2", 2, 0, "atan2"},      {"dot", 2, 0, "dot"},
    {"length", 1, 0, "length"},    {"normalize", 1, 0, "normalize"},
    {"cross", 2, 0, "cross"},      {"mix", 3, 0, "mix"},
    {"step", 2, 0, "step"},        {"saturate", 1, 0, "saturate"},
    {"reflect", 2, 0, "reflect"},  {"distance", 2, 0, "distance"},
    {"not", 1, 0, "not"},          {"complement", 1, 0, "complement"},
    {"oklab_mix", 3, 0, "oklab_mix"},
};

constexpr const OpShape& op_shape(Op op) {
  return kOpShapes[static_cast<int>(op) < kOpCount ? static_cast<int>(op) : 0];
}

// Operand first bytes: temporaries 0..243, io classes 244..253, constants 254 and 255.
enum RegisterClass : uint8_t {
  RoGlobal = 244, RoSystem, RoEmitter, RoModule, RoParticle,
  RiGlobal, RiSystem, RiEmitter, RiModule, RiParticle,
};
constexpr int kMaxTemporary = 243;

// The class of an io register named `name`: by its scope prefix, written or read.
constexpr uint8_t class_for_name(std::string_view name, bool written) {
  struct ScopeClass {
    std::string_view prefix;
    uint8_t written, read;
  };
  constexpr ScopeClass kScopes[] = {{"particle.", RoParticle, RiParticle},
                                    {"module.", RoModule, RiModule},
                                    {"emitter.", RoEmitter, RiEmitter},
                                    {"system.", RoSystem, RiSystem}};
  for (const ScopeClass& s : kScopes)
    if (name.starts_with(s.prefix)) return written ? s.written : s.read;
  return written ? RoGlobal : RiGlobal;
}
constexpr uint8_t kFirstIoClass = RoGlobal;
constexpr uint8_t kLastIoClass = RiParticle;
constexpr uint8_t kConstantInt4 = 254;
constexpr uint8_t kConstantFloat4 = 255;

// Index bytes of io operands as the compiler leaves them, before patching.
constexpr uint8_t kSourcePlaceholder = 0xAA;
constexpr uint8_t kDestinationPlaceholder = 0xBB;

constexpr int kMaxLoops = 8;       // loop table entries; loop indices run 0 to kMaxLoops - 2
constexpr int kMaxLoopIndex = kMaxLoops - 2;
constexpr int kMaxSites = 128;     // patch sites of one io or option-id entry
constexpr int kMaxIoRegisters = 128;

}  // namespace vorn::world::vfx
