#include "core/runtime/render/vorn.render.dxbc.h"

#include <cstring>
#include <vector>

namespace vorn::render::dxbc {

namespace {

struct Md5 {
  u32 s[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  static u32 rotl(u32 x, u32 c) { return (x << c) | (x >> (32 - c)); }
  void block(const u8* p) {
    static const u32 k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const u32 r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    u32 m[16];
    memcpy(m, p, 64);
    u32 a = s[0], b = s[1], c = s[2], d = s[3];
    for (u32 i = 0; i < 64; ++i) {
      u32 f, g;
      if (i < 16) f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * i) % 16;
      u32 t = d;
      d = c;
      c = b;
      b = b + rotl(a + f + k[i] + m[g], r[i]);
      a = t;
    }
    s[0] += a, s[1] += b, s[2] += c, s[3] += d;
  }
};

u32 word(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// Program kinds of the version token.
constexpr u32 kPixel = kProgramPixel, kVertex = kProgramVertex, kCompute = kProgramCompute;

// Operand (register) types.
constexpr u32 kTemp = 0, kInput = 1, kOutput = 2, kImmediate = 4, kSampler = 6, kResource = 7, kConstants = 8,
              kNull = 0xd, kUav = 0x1e, kThreadId = 0x20, kGroupId = 0x21, kThreadInGroup = 0x22,
              kFlatThreadInGroup = 0x23;

// Limits of what may be declared (feature level 11_0).
constexpr u32 kRegisters = 32, kTargets = 8, kMaxTemps = 4096, kConstantBuffers = 15, kMaxConstants = 4096,
              kSamplers = 16, kResources = 128, kUavs = 8;

struct Element {
  u32 reg = 0, mask = 0;
};

struct Operand {
  u32 type = 0, components = 0, mode = 0, select = 0, dims = 0;
  u32 index[3] = {};
  u32 modifier = 0;
};

// What an operand of an instruction must be.
enum Role { kSource, kDestination, kResourceSource, kSamplerSource, kUavSource, kUavDestination };

// Instructions taken, with their operand shapes.
enum Shape { kAlu, kSample, kSampleLevel, kLoad, kLoadUav, kStoreUav, kIf, kElse, kEndIf, kLoop, kEndLoop, kBreak,
             kBreakIf, kContinue, kDiscard, kReturn };
struct Opcode {
  u32 code;
  Shape shape;
  u8 destinations, sources;
};
constexpr Opcode kOpcodes[] = {
    {0x00, kAlu, 1, 2},  // add
    {0x01, kAlu, 1, 2},  // and
    {0x02, kBreak, 0, 0},
    {0x03, kBreakIf, 0, 1},
    {0x07, kContinue, 0, 0},
    {0x0d, kDiscard, 0, 1},
    {0x0e, kAlu, 1, 2},  // div
    {0x0f, kAlu, 1, 2},  // dp2
    {0x10, kAlu, 1, 2},  // dp3
    {0x11, kAlu, 1, 2},  // dp4
    {0x12, kElse, 0, 0},
    {0x15, kEndIf, 0, 0},
    {0x16, kEndLoop, 0, 0},
    {0x18, kAlu, 1, 2},  // eq
    {0x19, kAlu, 1, 1},  // exp
    {0x1a, kAlu, 1, 1},  // frc
    {0x1b, kAlu, 1, 1},  // ftoi
    {0x1c, kAlu, 1, 1},  // ftou
    {0x1d, kAlu, 1, 2},  // ge
    {0x1e, kAlu, 1, 2},  // iadd
    {0x1f, kIf, 0, 1},
    {0x20, kAlu, 1, 2},  // ieq
    {0x21, kAlu, 1, 2},  // ige
    {0x22, kAlu, 1, 2},  // ilt
    {0x23, kAlu, 1, 3},  // imad
    {0x24, kAlu, 1, 2},  // imax
    {0x25, kAlu, 1, 2},  // imin
    {0x26, kAlu, 2, 2},  // imul
    {0x27, kAlu, 1, 2},  // ine
    {0x28, kAlu, 1, 1},  // ineg
    {0x29, kAlu, 1, 2},  // ishl
    {0x2a, kAlu, 1, 2},  // ishr
    {0x2b, kAlu, 1, 1},  // itof
    {0x2d, kLoad, 1, 2},
    {0x2f, kAlu, 1, 1},  // log
    {0x30, kLoop, 0, 0},
    {0x31, kAlu, 1, 2},  // lt
    {0x32, kAlu, 1, 3},  // mad
    {0x33, kAlu, 1, 2},  // min
    {0x34, kAlu, 1, 2},  // max
    {0x36, kAlu, 1, 1},  // mov
    {0x37, kAlu, 1, 3},  // movc
    {0x38, kAlu, 1, 2},  // mul
    {0x39, kAlu, 1, 2},  // ne
    {0x3b, kAlu, 1, 1},  // not
    {0x3c, kAlu, 1, 2},  // or
    {0x3e, kReturn, 0, 0},
    {0x40, kAlu, 1, 1},  // round_ne
    {0x41, kAlu, 1, 1},  // round_ni
    {0x42, kAlu, 1, 1},  // round_pi
    {0x43, kAlu, 1, 1},  // round_z
    {0x44, kAlu, 1, 1},  // rsq
    {0x45, kSample, 1, 3},
    {0x48, kSampleLevel, 1, 4},
    {0x4b, kAlu, 1, 1},  // sqrt
    {0x4d, kAlu, 2, 1},  // sincos
    {0x4e, kAlu, 2, 2},  // udiv
    {0x4f, kAlu, 1, 2},  // ult
    {0x50, kAlu, 1, 2},  // uge
    {0x53, kAlu, 1, 2},  // umax
    {0x54, kAlu, 1, 2},  // umin
    {0x55, kAlu, 1, 2},  // ushr
    {0x56, kAlu, 1, 1},  // utof
    {0x57, kAlu, 1, 2},  // xor
    {0xa3, kLoadUav, 1, 2},
    {0xa4, kStoreUav, 1, 2},
};

// Declarations.
constexpr u32 kDclResource = 0x58, kDclConstants = 0x59, kDclSampler = 0x5a, kDclInput = 0x5f, kDclInputSgv = 0x60,
              kDclInputPs = 0x62, kDclInputPsSgv = 0x63, kDclInputPsSiv = 0x64, kDclOutput = 0x65,
              kDclOutputSiv = 0x67, kDclTemps = 0x68, kDclFlags = 0x6a, kDclThreadGroup = 0x9b, kDclUavTyped = 0x9c;

// System values a declaration may name.
constexpr u32 kNamePosition = 1, kNameVertexId = 6, kNameInstanceId = 8, kNameFrontFace = 9;

class Checker {
 public:
  Checker(const u8* bytes, u32 size, std::string& why) : bytes_(bytes), size_(size), why_(why) {}
  u32 kind() const { return kind_; }

  bool container() {
    u32 sum[4];
    checksum(bytes_, size_, sum);
    if (memcmp(sum, bytes_ + 4, 16) != 0) return fail("the container checksum does not match", 4);
    if (word(bytes_ + 20) != 1) return fail("container version other than 1", 20);
    const u32 count = word(bytes_ + 28);
    if (count == 0 || count > 64 || count > (size_ - 32) / 4) return fail("a chunk count the container cannot hold", 28);
    const u32 first = 32 + 4 * count;
    const u8* code = nullptr;
    u32 code_size = 0, code_at = 0;
    for (u32 i = 0; i < count; ++i) {
      const u32 at = word(bytes_ + 32 + 4 * i);
      if (at < first || at % 4 != 0 || at > size_ - 8) return fail("a chunk offset outside the container", 32 + 4 * i);
      const u32 n = word(bytes_ + at + 4);
      if (n > size_ - at - 8) return fail("a chunk larger than the container holds", at + 4);
      const u8* data = bytes_ + at + 8;
      const char* tag = (const char*)bytes_ + at;
      if (memcmp(tag, "SHDR", 4) == 0 || memcmp(tag, "SHEX", 4) == 0) {
        if (code) return fail("a second program chunk", at);
        code = data, code_size = n, code_at = at + 8;
      } else if (memcmp(tag, "ISGN", 4) == 0) {
        if (have_inputs_) return fail("a second input signature", at);
        have_inputs_ = true;
        if (!signature(data, n, at + 8, inputs_)) return false;
      } else if (memcmp(tag, "OSGN", 4) == 0) {
        if (have_outputs_) return fail("a second output signature", at);
        have_outputs_ = true;
        if (!signature(data, n, at + 8, outputs_)) return false;
      } else if (memcmp(tag, "OSG5", 4) == 0 || memcmp(tag, "PCSG", 4) == 0 || memcmp(tag, "ISG1", 4) == 0 ||
                 memcmp(tag, "OSG1", 4) == 0 || memcmp(tag, "PSG1", 4) == 0) {
        return fail("a signature chunk of a kind not taken (stream, patch or extended signatures)", at);
      }
      // Other chunks (resource definitions, statistics, feature flags) are not read by anyone.
    }
    if (!code) return fail("no program chunk (SHDR or SHEX)", 28);
    return program(code, code_size, code_at);
  }

 private:
  const u8* bytes_;
  u32 size_;
  std::string& why_;
  bool have_inputs_ = false, have_outputs_ = false;
  std::vector<Element> inputs_, outputs_;
  // The token stream and where it starts in the container.
  std::vector<u32> tokens_;  // an aligned copy
  u32 base_ = 0;
  u32 kind_ = 0;
  // Declared so far.
  bool temps_declared_ = false, group_declared_ = false;
  u32 temps_ = 0;
  u32 input_masks_[kRegisters] = {}, output_masks_[kRegisters] = {};
  u32 constants_[kConstantBuffers] = {};  // sizes in vectors, 0 undeclared
  u32 samplers_ = 0;                      // bit per register
  u8 resources_[kResources] = {};         // dimension, 0 undeclared
  u8 uavs_[kUavs] = {};
  u32 system_inputs_ = 0;                 // bit (type - kThreadId)

  bool fail(const char* what, u64 at) {
    why_ = std::string(what) + " at byte " + std::to_string(at);
    return false;
  }
  bool fail_token(const char* what, u32 token) { return fail(what, (u64)base_ + 4ull * token); }

  bool signature(const u8* data, u32 n, u32 at, std::vector<Element>& out) {
    if (n < 8) return fail("a signature chunk shorter than its header", at);
    const u32 count = word(data);
    if (word(data + 4) != 8) return fail("a signature whose elements do not follow its header", at + 4);
    if (count > kRegisters * 4 || count * 24ull > n - 8) return fail("more signature elements than the chunk holds", at);
    for (u32 i = 0; i < count; ++i) {
      const u8* e = data + 8 + 24 * i;
      const u32 e_at = at + 8 + 24 * i;
      const u32 name = word(e);
      if (name < 8 + 24 * count || name >= n || !memchr(data + name, 0, n - name) || data[name] == 0)
        return fail("a signature element name outside its chunk", e_at);
      const u32 system = word(e + 8), type = word(e + 12), reg = word(e + 16), masks = word(e + 20);
      if (word(e + 4) >= 32) return fail("a signature semantic index above 31", e_at + 4);
      if (system != 0 && system != kNamePosition && system != kNameVertexId && system != kNameInstanceId &&
          system != kNameFrontFace)
        return fail("a signature system value not taken", e_at + 8);
      if (type < 1 || type > 3) return fail("a signature component type other than uint, sint or float", e_at + 12);
      if (reg >= kRegisters) return fail("a signature register outside 0 to 31", e_at + 16);
      const u32 mask = masks & 0xff, used = (masks >> 8) & 0xff;
      if (mask == 0 || mask > 0xf || used > 0xf || (masks >> 16) != 0)
        return fail("a signature component mask outside x, y, z, w", e_at + 20);
      out.push_back({reg, mask});
    }
    return true;
  }

  u32 signature_mask(const std::vector<Element>& elements, u32 reg) const {
    u32 m = 0;
    for (const Element& e : elements)
      if (e.reg == reg) m |= e.mask;
    return m;
  }

  bool program(const u8* data, u32 n, u32 at) {
    if (n < 8 || n % 4 != 0) return fail("a program chunk that is not whole tokens", at);
    base_ = at;
    const u32 version = word(data);
    kind_ = version >> 16;
    const u32 major = (version >> 4) & 0xf, minor = version & 0xf;
    if (kind_ != kPixel && kind_ != kVertex && kind_ != kCompute)
      return fail("a program other than a vertex, pixel or compute one", at);
    if ((major != 4 && major != 5) || minor > 1 || (version & 0xff00) != 0)
      return fail("a shader model other than 4.0 to 5.1", at);
    if (kind_ == kCompute && major < 5) return fail("a compute program below shader model 5.0", at);
    const u32 length = word(data + 4);
    if (length < 2 || length > n / 4) return fail("a token count the program chunk does not hold", at + 4);
    tokens_.resize(length);
    memcpy(tokens_.data(), data, 4ull * length);
    return instructions();
  }

  const Opcode* find_opcode(u32 code) const {
    for (const Opcode& o : kOpcodes)
      if (o.code == code) return &o;
    return nullptr;
  }

  bool instructions() {
    const u32 count = (u32)tokens_.size();
    bool declaring = true;
    bool last_return = false;
    std::vector<u8> nesting;  // kIf, kElse (an if past its else), kLoop
    u32 loops = 0;
    u32 p = 2;
    while (p < count) {
      const u32 token = tokens_[p];
      const u32 code = token & 0x7ff;
      const u32 length = (token >> 24) & 0x7f;
      if (code == 0x35) return fail_token("custom data blocks are not taken", p);
      if (token >> 31) return fail_token("extended opcode tokens are not taken", p);
      if (length == 0 || length > count - p) return fail_token("an instruction length past the program", p);
      const u32 end = p + length;
      const u32 controls = (token >> 11) & 0x1fff;
      u32 q = p + 1;
      last_return = false;
      if (is_declaration(code)) {
        if (!declaring) return fail_token("a declaration after the first instruction", p);
        if (!declaration(code, controls, p, q, end)) return false;
      } else {
        declaring = false;
        if (kind_ == kCompute && !group_declared_) return fail_token("a compute program without its thread group", p);
        const Opcode* op = find_opcode(code);
        if (!op) return fail_token("an opcode not taken", p);
        const bool test = op->shape == kIf || op->shape == kBreakIf || op->shape == kDiscard;
        const u32 allowed = op->shape == kAlu ? 0x4u /* saturate */ : test ? 0x80u /* test non-zero */ : 0u;
        if (controls & ~allowed) return fail_token("instruction controls not taken", p);
        switch (op->shape) {
          case kIf: nesting.push_back(kIf); break;
          case kElse:
            if (nesting.empty() || nesting.back() != kIf) return fail_token("an else outside an if", p);
            nesting.back() = kElse;
            break;
          case kEndIf:
            if (nesting.empty() || nesting.back() == kLoop) return fail_token("an endif outside an if", p);
            nesting.pop_back();
            break;
          case kLoop:
            nesting.push_back(kLoop);
            ++loops;
            break;
          case kEndLoop:
            if (nesting.empty() || nesting.back() != kLoop) return fail_token("an endloop outside a loop", p);
            nesting.pop_back();
            --loops;
            break;
          case kBreak:
          case kBreakIf:
          case kContinue:
            if (loops == 0) return fail_token("a break or continue outside a loop", p);
            break;
          case kDiscard:
            if (kind_ != kPixel) return fail_token("a discard outside a pixel program", p);
            break;
          case kSample:
            if (kind_ != kPixel) return fail_token("an implicit-level sample outside a pixel program", p);
            break;
          case kReturn: last_return = true; break;
          default: break;
        }
        if (nesting.size() > 64) return fail_token("control flow nested deeper than 64", p);
        if (!operands(*op, q, end)) return false;
      }
      if (q != end) return fail_token("an instruction whose operands do not fill its length", p);
      p = end;
    }
    if (!nesting.empty()) return fail_token("an if or loop left open", count);
    if (!last_return) return fail_token("a program that does not end with ret", count);
    return true;
  }

  static bool is_declaration(u32 code) {
    return (code >= kDclResource && code <= 0x6a) || (code >= 0x93 && code <= 0xa2);
  }

  // Reads one operand's tokens from tokens_[q] (q moves past them, within `end`).
  bool read_operand(u32& q, u32 end, Operand& o, bool destination) {
    if (q >= end) return fail_token("an operand past its instruction", q);
    const u32 at = q;
    const u32 token = tokens_[q++];
    const u32 components = token & 3;
    if (components == 3) return fail_token("an operand of N components", at);
    o.components = components == 0 ? 0 : components == 1 ? 1 : 4;
    o.mode = (token >> 2) & 3;
    o.select = (token >> 4) & 0xff;
    o.type = (token >> 12) & 0xff;
    o.dims = (token >> 20) & 3;
    if (o.components == 4) {
      if (o.mode == 3) return fail_token("an operand selection mode out of range", at);
      if (o.mode == 0 && (o.select & 0xf0)) return fail_token("an operand mask past w", at);
      if (o.mode == 2 && (o.select & 0xfc)) return fail_token("an operand component past w", at);
    } else if (o.mode != 0 || o.select != 0) {
      return fail_token("a selection on an operand of fewer than four components", at);
    }
    if (o.dims == 3) return fail_token("an operand with three indices", at);
    for (u32 i = 0; i < 3; ++i) {
      const u32 form = (token >> (22 + 3 * i)) & 7;
      if (form != 0 && i < o.dims) return fail_token("a relative or 64-bit register index", at);
      if (form != 0 && i >= o.dims) return fail_token("an index form for an index the operand does not have", at);
    }
    if (token >> 31) {
      if (destination) return fail_token("a modifier on a destination", at);
      if (q >= end) return fail_token("an operand past its instruction", q);
      const u32 extended = tokens_[q++];
      if ((extended & 0x3f) != 1 || ((extended >> 6) & 0xff) > 3 || (extended >> 14) != 0)
        return fail_token("an extended operand other than a plain modifier", at + 1);
      o.modifier = (extended >> 6) & 0xff;
    }
    for (u32 i = 0; i < o.dims; ++i) {
      if (q >= end) return fail_token("an operand index past its instruction", q);
      o.index[i] = tokens_[q++];
    }
    if (o.type == kImmediate) {
      if (destination) return fail_token("an immediate destination", at);
      if (o.dims != 0 || (o.components != 1 && o.components != 4)) return fail_token("an immediate of a wrong shape", at);
      if (o.components > end - q) return fail_token("immediate values past their instruction", at);
      q += o.components;
    }
    return true;
  }

  u32 mask_of(const Operand& o) const {
    if (o.components == 1) return 1;
    if (o.mode == 0) return o.select & 0xf;
    if (o.mode == 2) return 1u << (o.select & 3);
    u32 m = 0;
    for (u32 i = 0; i < 4; ++i) m |= 1u << ((o.select >> (2 * i)) & 3);
    return m;
  }

  // An operand of an instruction against what was declared.
  bool check_operand(const Operand& o, Role role, u32 at) {
    switch (role) {
      case kResourceSource:
        if (o.type != kResource || o.dims != 1 || o.components != 4 || o.mode != 1 || o.modifier)
          return fail_token("a resource operand of a wrong shape", at);
        if (o.index[0] >= kResources || !resources_[o.index[0]]) return fail_token("a resource not declared", at);
        return true;
      case kSamplerSource:
        if (o.type != kSampler || o.dims != 1 || o.components != 0 || o.modifier)
          return fail_token("a sampler operand of a wrong shape", at);
        if (o.index[0] >= kSamplers || !(samplers_ & (1u << o.index[0]))) return fail_token("a sampler not declared", at);
        return true;
      case kUavSource:
      case kUavDestination:
        if (o.type != kUav || o.dims != 1 || o.components != 4 || o.mode != (role == kUavSource ? 1u : 0u) ||
            o.modifier || (role == kUavDestination && mask_of(o) == 0))
          return fail_token("a storage operand of a wrong shape", at);
        if (o.index[0] >= kUavs || !uavs_[o.index[0]]) return fail_token("a storage image not declared", at);
        return true;
      case kDestination:
        if (o.type == kNull) return fail_token("a null destination", at);
        if (o.components != 4 || o.mode != 0 || mask_of(o) == 0)
          return fail_token("a destination without a component mask", at);
        if (o.type == kTemp) {
          if (o.dims != 1 || o.index[0] >= temps_) return fail_token("a temporary register not declared", at);
          return true;
        }
        if (o.type == kOutput) {
          if (o.dims != 1 || o.index[0] >= kRegisters || (mask_of(o) & ~output_masks_[o.index[0]]) ||
              !output_masks_[o.index[0]])
            return fail_token("an output register or component not declared", at);
          return true;
        }
        return fail_token("a destination other than a temporary or an output", at);
      case kSource:
        if (o.type == kImmediate) return true;
        if (o.components == 4 && o.mode == 0) return fail_token("a source with a mask in place of a swizzle", at);
        switch (o.type) {
          case kTemp:
            if (o.components != 4 || o.dims != 1 || o.index[0] >= temps_)
              return fail_token("a temporary register not declared", at);
            return true;
          case kInput:
            if (o.components != 4 || o.dims != 1 || o.index[0] >= kRegisters || !input_masks_[o.index[0]] ||
                (mask_of(o) & ~input_masks_[o.index[0]]))
              return fail_token("an input register or component not declared", at);
            return true;
          case kConstants:
            if (o.components != 4 || o.dims != 2 || o.index[0] >= kConstantBuffers || !constants_[o.index[0]] ||
                o.index[1] >= constants_[o.index[0]])
              return fail_token("a constant outside its declared buffer", at);
            return true;
          case kThreadId:
          case kGroupId:
          case kThreadInGroup:
          case kFlatThreadInGroup:
            if (o.dims != 0 || !(system_inputs_ & (1u << (o.type - kThreadId))) ||
                o.components != (o.type == kFlatThreadInGroup ? 1u : 4u))
              return fail_token("a thread register not declared", at);
            return true;
          default: return fail_token("a source register of a kind not taken", at);
        }
    }
    return false;
  }

  bool operand(u32& q, u32 end, Role role) {
    Operand o;
    const u32 at = q;
    return read_operand(q, end, o, role == kDestination || role == kUavDestination) && check_operand(o, role, at);
  }

  bool operands(const Opcode& op, u32& q, u32 end) {
    switch (op.shape) {
      case kAlu: {
        // A second destination (imul, udiv, sincos) may be null.
        for (u32 i = 0; i < op.destinations; ++i) {
          Operand o;
          const u32 at = q;
          if (!read_operand(q, end, o, true)) return false;
          if (op.destinations == 2 && o.type == kNull && o.components == 0 && o.dims == 0) continue;
          if (!check_operand(o, kDestination, at)) return false;
        }
        for (u32 i = 0; i < op.sources; ++i)
          if (!operand(q, end, kSource)) return false;
        return true;
      }
      case kSample:
      case kSampleLevel: {
        if (!operand(q, end, kDestination) || !operand(q, end, kSource)) return false;
        Operand r;
        const u32 at = q;
        if (!read_operand(q, end, r, false) || !check_operand(r, kResourceSource, at)) return false;
        const u8 dim = resources_[r.index[0]];
        if (dim == 1) return fail_token("a sample of a buffer", at);
        if (!operand(q, end, kSamplerSource)) return false;
        return op.shape == kSample || operand(q, end, kSource);
      }
      case kLoad: {
        if (!operand(q, end, kDestination) || !operand(q, end, kSource)) return false;
        Operand r;
        const u32 at = q;
        if (!read_operand(q, end, r, false) || !check_operand(r, kResourceSource, at)) return false;
        if (resources_[r.index[0]] == 6) return fail_token("a load from a cube", at);
        return true;
      }
      case kLoadUav:
        return operand(q, end, kDestination) && operand(q, end, kSource) && operand(q, end, kUavSource);
      case kStoreUav:
        return operand(q, end, kUavDestination) && operand(q, end, kSource) && operand(q, end, kSource);
      case kIf:
      case kBreakIf:
      case kDiscard:
        return operand(q, end, kSource);
      default: return true;
    }
  }

  // Return types of a resource or storage declaration: one of unorm, snorm, sint, uint or float
  // for all four components.
  static bool return_types(u32 word) {
    const u32 r = word & 0xf;
    return r >= 1 && r <= 5 && word == r * 0x1111u;
  }

  // A declaration's operand: the register kind, its index count and its component count.
  bool declared_operand(u32& q, u32 end, Operand& o, u32 type, u32 dims, u32 components) {
    const u32 at = q;
    if (!read_operand(q, end, o, false)) return false;
    if (o.type != type || o.dims != dims || o.components != components || o.modifier)
      return fail_token("a declaration operand of a wrong kind", at);
    return true;
  }

  bool declaration(u32 code, u32 controls, u32 p, u32& q, u32 end) {
    Operand o;
    switch (code) {
      case kDclTemps:
        if (controls || temps_declared_) return fail_token("a second or odd temporaries declaration", p);
        if (q >= end || tokens_[q] > kMaxTemps) return fail_token("more temporaries than 4096", p);
        temps_declared_ = true;
        temps_ = tokens_[q++];
        return true;
      case kDclFlags:
        // Refactoring allowed and early depth test only.
        if (controls & ~0x5u) return fail_token("global flags not taken", p);
        return true;
      case kDclThreadGroup: {
        if (kind_ != kCompute || group_declared_ || controls) return fail_token("a thread group outside a compute program", p);
        if (end - q < 3) return fail_token("a thread group of fewer than three sizes", p);
        const u32 x = tokens_[q], y = tokens_[q + 1], z = tokens_[q + 2];
        q += 3;
        if (x < 1 || y < 1 || z < 1 || x > 1024 || y > 1024 || z > 64 || (u64)x * y * z > 1024)
          return fail_token("a thread group size outside the limits", p + 1);
        group_declared_ = true;
        return true;
      }
      case kDclConstants:
        if (controls & ~0x1u) return fail_token("constant buffer controls not taken", p);
        if (!declared_operand(q, end, o, kConstants, 2, 4)) return false;
        if (o.index[0] >= kConstantBuffers || constants_[o.index[0]]) return fail_token("a constant buffer register out of range or declared twice", p);
        if (o.index[1] < 1 || o.index[1] > kMaxConstants) return fail_token("a constant buffer size outside 1 to 4096", p);
        constants_[o.index[0]] = o.index[1];
        return true;
      case kDclSampler:
        if (controls & ~0xfu) return fail_token("sampler controls not taken", p);
        if (((controls) & 0xf) > 1) return fail_token("a sampler mode other than default or comparison", p);
        if (!declared_operand(q, end, o, kSampler, 1, 0)) return false;
        if (o.index[0] >= kSamplers || (samplers_ & (1u << o.index[0])))
          return fail_token("a sampler register out of range or declared twice", p);
        samplers_ |= 1u << o.index[0];
        return true;
      case kDclResource: {
        const u32 dim = controls & 0x1f;
        if ((controls >> 5) != 0 || !(dim == 1 || dim == 2 || dim == 3 || dim == 5 || dim == 6 || dim == 7 || dim == 8))
          return fail_token("a resource dimension not taken", p);
        if (!declared_operand(q, end, o, kResource, 1, 0)) return false;
        if (o.index[0] >= kResources || resources_[o.index[0]]) return fail_token("a resource register out of range or declared twice", p);
        if (q >= end || !return_types(tokens_[q])) return fail_token("a resource return type not taken", q);
        ++q;
        resources_[o.index[0]] = (u8)dim;
        return true;
      }
      case kDclUavTyped: {
        const u32 dim = controls & 0x1f;
        if (kind_ == kVertex) return fail_token("a storage image in a vertex program", p);
        if ((controls >> 5) & ~0x20u || !(dim == 1 || dim == 2 || dim == 3 || dim == 5 || dim == 7 || dim == 8))
          return fail_token("a storage image dimension not taken", p);
        if (!declared_operand(q, end, o, kUav, 1, 0)) return false;
        if (o.index[0] >= kUavs || uavs_[o.index[0]]) return fail_token("a storage register out of range or declared twice", p);
        if (q >= end || !return_types(tokens_[q])) return fail_token("a storage return type not taken", q);
        ++q;
        uavs_[o.index[0]] = (u8)dim;
        return true;
      }
      case kDclInput:
      case kDclInputSgv:
      case kDclInputPs:
      case kDclInputPsSgv:
      case kDclInputPsSiv: {
        const bool pixel = code == kDclInputPs || code == kDclInputPsSgv || code == kDclInputPsSiv;
        const u32 at = q;
        if (!read_operand(q, end, o, false)) return false;
        if (o.modifier) return fail_token("a modifier on a declaration", at);
        if (kind_ == kCompute) {
          if (code != kDclInput || controls || o.type < kThreadId || o.type > kFlatThreadInGroup || o.dims != 0 ||
              o.components != (o.type == kFlatThreadInGroup ? 1u : 4u) || (o.components == 4 && (o.mode != 0 || !mask_of(o))))
            return fail_token("a compute input other than a thread register", at);
          const u32 bit = 1u << (o.type - kThreadId);
          if (system_inputs_ & bit) return fail_token("a thread register declared twice", at);
          system_inputs_ |= bit;
          return true;
        }
        if (pixel != (kind_ == kPixel)) return fail_token("an input declaration of the other stage", p);
        if (o.type != kInput || o.dims != 1 || o.components != 4 || o.mode != 0 || !mask_of(o) || o.index[0] >= kRegisters)
          return fail_token("an input declaration of a wrong register", at);
        const u32 interpolation = controls & 0xf;
        if (pixel ? (interpolation < 1 || interpolation > 7 || (controls >> 4)) : controls != 0)
          return fail_token("input controls not taken", p);
        if (input_masks_[o.index[0]] & mask_of(o)) return fail_token("an input component declared twice", at);
        if ((mask_of(o) & ~signature_mask(inputs_, o.index[0])) != 0)
          return fail_token("an input register the input signature does not hold", at);
        if (code == kDclInputSgv || code == kDclInputPsSgv || code == kDclInputPsSiv) {
          if (q >= end) return fail_token("a system value past its declaration", q);
          const u32 name = tokens_[q++];
          const bool known = code == kDclInputSgv ? (name == kNameVertexId || name == kNameInstanceId)
                             : code == kDclInputPsSgv ? name == kNameFrontFace
                                                      : name == kNamePosition;
          if (!known) return fail_token("an input system value not taken", q - 1);
        }
        input_masks_[o.index[0]] |= mask_of(o);
        return true;
      }
      case kDclOutput:
      case kDclOutputSiv: {
        const u32 at = q;
        if (kind_ == kCompute || controls) return fail_token("an output declaration here", p);
        if (!read_operand(q, end, o, false)) return false;
        if (o.type != kOutput || o.dims != 1 || o.components != 4 || o.mode != 0 || !mask_of(o) || o.modifier ||
            o.index[0] >= (kind_ == kPixel ? kTargets : kRegisters))
          return fail_token("an output declaration of a wrong register", at);
        if (output_masks_[o.index[0]] & mask_of(o)) return fail_token("an output component declared twice", at);
        if ((mask_of(o) & ~signature_mask(outputs_, o.index[0])) != 0)
          return fail_token("an output register the output signature does not hold", at);
        if (code == kDclOutputSiv) {
          if (kind_ != kVertex || q >= end || tokens_[q] != kNamePosition) return fail_token("an output system value not taken", q);
          ++q;
        }
        output_masks_[o.index[0]] |= mask_of(o);
        return true;
      }
      default: return fail_token("a declaration not taken", p);
    }
  }
};

}  // namespace

void checksum(const u8* bytes, u64 size, u32 out[4]) {
  Md5 md;
  if (size < 20) {
    memcpy(out, md.s, 16);
    return;
  }
  const u8* data = bytes + 20;
  const u64 n = size - 20;
  const u64 whole = n / 64 * 64;
  for (u64 i = 0; i < whole; i += 64) md.block(data + i);
  const u64 tail = n - whole;
  const u32 bits = (u32)(n * 8);
  const u32 last = (bits >> 2) | 1;
  u8 b[64] = {};
  if (tail >= 56) {
    memcpy(b, data + whole, tail);
    b[tail] = 0x80;
    md.block(b);
    memset(b, 0, 64);
    memcpy(b, &bits, 4);
    memcpy(b + 60, &last, 4);
  } else {
    memcpy(b, &bits, 4);
    memcpy(b + 4, data + whole, tail);
    b[4 + tail] = 0x80;
    memcpy(b + 60, &last, 4);
  }
  md.block(b);
  memcpy(out, md.s, 16);
}

u32 check_container(const u8* bytes, u64 size, std::string& why, u32* program) {
  why.clear();
  if (!bytes || size < 32 || memcmp(bytes, "DXBC", 4) != 0) {
    why = "no \"DXBC\" container header at byte 0";
    return 0;
  }
  const u32 own = word(bytes + 24);
  if (own < 32 || own > size) {
    why = "a container size of " + std::to_string(own) + " bytes where " + std::to_string(size) + " are given at byte 24";
    return 0;
  }
  Checker c(bytes, own, why);
  if (!c.container()) return 0;
  if (program) *program = c.kind();
  return own;
}

}  // namespace vorn::render::dxbc
